// Fuzz target: the HTTP/2 frame reader on a byte stream cut into reads, each header block then HPACK-decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/http2_frame_reader.h"
#include "common/http2_hpack.h"

namespace {

struct State
{
    // One table serves all header blocks of an input, so entries added by one block can be
    // referenced by the next.
    Ostrix::CDynamicStable table;
    const uint8_t* pBegin;
    const uint8_t* pEnd;
    u32 dwSum;
};

void Field(const u8* pName, u32 dwNameLen, const u8*, u32 dwValueLen, void* pUser)
{
    ((State*)pUser)->dwSum += dwNameLen + dwValueLen + (dwNameLen ? pName[0] : 0);
}

u32 OnFrame(const H2_FRAME* f, void* pUser)
{
    State* s = (State*)pUser;
    // Only a HEADERS event may carry a payload longer than its dwWireLen.
    if (f->dwLen > f->dwWireLen && f->byType != H2_FRAME_HEADERS) abort();
    if (f->dwLen > H2_DEFAULT_BLOCK_LIMIT) abort();
    // The decoder's result is handed back to the reader as the callback's own.
    if (f->byType == H2_FRAME_HEADERS) return HpackDecodeBlock(f->pPayload, f->dwLen, &s->table, Field, s);
    // Reading each byte makes a wrong payload pointer or length show under a memory checker.
    for (u32 i = 0; i < f->dwLen; ++i) s->dwSum += f->pPayload[i];
    return H2_NO_ERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000) return 0;
    u32 dwStep = (u32)data[0] + 1;  // read size
    ++data;
    --size;
    CH2FrameReader reader(1024, 4096);
    State s;
    s.pBegin = data;
    s.pEnd = data + size;
    s.dwSum = 0;
    for (size_t pos = 0; pos < size; pos += dwStep) {
        // The last read is shortened: 600 bytes at step 256 go in as 256, 256 and 88.
        u32 n = (u32)((size - pos) < dwStep ? (size - pos) : dwStep);
        if (reader.Feed(data + pos, n, OnFrame, &s) != H2_NO_ERROR) break;
    }
    // The volatile store keeps the compiler from dropping the sum, and with it the payload reads.
    volatile u32 sink = s.dwSum;
    (void)sink;
    return 0;
}
