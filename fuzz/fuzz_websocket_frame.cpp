// Fuzz target: the WebSocket frame reader on any byte stream, fed whole and
// in pieces whose sizes the input's first byte picks; both feeds must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/websocket_frame_reader.h"

namespace {

// Summary of the frames one run delivers, kept small so that two runs can be compared without
// storing payloads.
struct Digest
{
    uint32_t frames = 0;
    uint64_t sum = 0;
    static BOOL Cb(void* u, u32 op, u32 fin, u8* p, u32 n)
    {
        auto* d = (Digest*)u;
        if (op > 15 || fin > 1 || (n > 0 && p == nullptr)) abort();
        d->frames++;
        // Multiplying by 31 makes frame order matter. From zero, op 1, fin 1 and the single byte
        // 65 give 4, then 69.
        d->sum = d->sum * 31 + op * 2 + fin + n;
        for (u32 i = 0; i < n; ++i) d->sum += p[i];
        return TRUE;
    }
};

u32 Run(const uint8_t* data, size_t size, size_t step, BOOL bMasked, Digest* d)
{
    // Each run reads its own copy, so bytes changed in place by one feed cannot reach the other.
    std::vector<uint8_t> copy(data, data + size);
    CWebsocketFrameReader reader(bMasked);
    reader.SetMaxPackLen(1 << 20);
    u32 ret = WEBSOCKET_READ_OK;
    // Stops at the first result other than OK, which is returned for comparison.
    for (size_t i = 0; i < size && ret == WEBSOCKET_READ_OK; i += step) {
        size_t n = size - i < step ? size - i : step;
        ret = reader.Feed(copy.data() + i, (u32)n, &Digest::Cb, d);
    }
    return ret;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    BOOL bMasked = (data[0] & 0x80) != 0;
    // 0x85 gives masked, step 6; the + 1 rules out step 0, which would never advance the loop.
    size_t step = (data[0] & 0x7F) + 1;
    Digest whole, pieces;
    // A step of size exceeds the size - 1 payload bytes, so one Feed takes them all.
    u32 a = Run(data + 1, size - 1, size, bMasked, &whole);
    u32 b = Run(data + 1, size - 1, step, bMasked, &pieces);
    if (a != b || whole.frames != pieces.frames || whole.sum != pieces.sum) abort();
    return 0;
}
