// Fuzz target: the HTTP/2 client's receive path (frames for its open streams, replies dropped) and its
// check of the answer to the h2c upgrade request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_core.h"
#include "httpclient/http2_client.h"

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
    Ostrix::CH2Session session;
    for (size_t at = 0; at < size; at += dwStep) {
        u32 n = (u32)(size - at < dwStep ? size - at : dwStep);
        if (session.FeedWithoutLink(data + at, n) != H2_NO_ERROR) break;
    }
    return 0;
}
