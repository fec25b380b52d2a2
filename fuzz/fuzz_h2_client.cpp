// Fuzz target: the HTTP/2 client's receive path (frames for its open streams, replies dropped) and its
// check of the answer to the h2c upgrade request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_core.h"
#include "httpclient/http2_client.h"

namespace {

// Reads of the input's step over each frame's header and two bytes either
// side, where a cut changes the reader's path (a header cut anywhere, a frame
// ending at or just before a read's end); the rest of a payload in one read.
// Left out of the coverage: its loop counts are not the reader's features.
struct Reads
{
    size_t uWinEnd = 0;    // end of the window being read
    size_t uNextHead = 0;  // where the next frame's header starts

    __attribute__((no_sanitize("coverage"))) size_t Next(const uint8_t* data, size_t size, size_t at, size_t uStep)
    {
        while (uNextHead <= at + 2 && uNextHead < size) {
            size_t uLen = uNextHead + 3 <= size
                              ? ((size_t)data[uNextHead] << 16 | (size_t)data[uNextHead + 1] << 8 | data[uNextHead + 2])
                              : 0;
            uWinEnd = uNextHead + H2_FRAME_HEADER_LEN + 2;
            uNextHead += H2_FRAME_HEADER_LEN + uLen;
        }
        size_t uRead = uStep;
        if (at >= uWinEnd) {
            // Up to the window of the next header.
            size_t uWinStart = uNextHead > 2 ? uNextHead - 2 : 0;
            uRead = uWinStart > at ? uWinStart - at : uStep;
        }
        return size - at < uRead ? size - at : uRead;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000) return 0;
    u32 dwStep = (u32)data[0] + 1;  // read size
    ++data;
    --size;
    if (size <= 5119) {
        char szBuf[5120];
        memcpy(szBuf, data, size);
        szBuf[size] = '\0';
        u32 dwHead = 0;
        u32 dwAnswer = Ostrix::CH2Session::CheckUpgradeAnswer(szBuf, (u32)size, &dwHead);
        if (dwAnswer > H2_CREATE_PRIOR_KNOWLEDGE) abort();
        if (dwAnswer == H2_CREATE_OK && dwHead > size) abort();
    }
    Reads reads;
    Ostrix::CH2Session session;
    for (size_t at = 0; at < size;) {
        u32 n = (u32)reads.Next(data, size, at, dwStep);
        if (session.FeedWithoutLink(data + at, n) != H2_NO_ERROR) break;
        at += n;
    }
    return 0;
}
