// Fuzz target: push-stream framing of any host packet, into buffers of any size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pstream/pstream_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first two bytes choose the output size; the rest is the packet.
    if (size < 2)
        return 0;
    size_t nOut = ((size_t)data[0] << 8 | data[1]) * 2;
    const uint8_t* pkt = data + 2;
    u32 n = (u32)(size - 2);
    std::vector<uint8_t> out(nOut + 1, 0xEE);
    i32 r = DomvoFramePacket(pkt, n, out.data(), nOut);
    if (r >= 0)
    {
        // Exactly n + 4 bytes, a prefix that holds n + 4, the packet behind it.
        if ((u32)r != n + 4 || (size_t)r > nOut || r > (i32)DOMVO_FRAME_MAX_TOTAL)
            abort();
        if (out[0] != '$' || out[1] != 0 || (u32)(out[2] | out[3] << 8) != (u32)r)
            abort();
        for (u32 i = 0; i < n; ++i)
        {
            bool bSsrc = n >= DOMVO_RTP_MIN_LEN && i >= 8 && i < 12;
            if (!bSsrc && out[4 + i] != pkt[i])
                abort();
        }
    }
    else if (n != 0 && n <= DOMVO_FRAME_MAX_PACKET && n + 4 <= nOut)
    {
        abort();   // refused although it fits
    }
    if (out[nOut] != 0xEE)
        abort();   // written past the end
    uint8_t head[DOMVO_PUSH_HEAD_LEN];
    uint8_t id[DOMVO_PUSH_ID_LEN] = {};
    memcpy(id, pkt, n < sizeof(id) ? n : sizeof(id));
    DomvoWritePushHead(head, (i32)n, id);
    if (memcmp(head, "DMBD", 4) != 0 || memcmp(head + 76, id, sizeof(id)) != 0)
        abort();
    return 0;
}
