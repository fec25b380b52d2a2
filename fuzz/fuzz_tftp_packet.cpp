// Fuzz target: the TFTP packet reader on any datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tftp/tftp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TFTP_PACKET_VIEW v;
    i32 r = TftpReadPacket(data, (u32)size, &v);
    if (r == TFTP_READ_OK && v.pMsg != nullptr)
    {
        // The message lies inside the datagram.
        const uint8_t* p = (const uint8_t*)v.pMsg;
        if (p < data || p + v.dwMsgLen > data + size)
            abort();
        uint8_t sum = 0;
        for (u32 i = 0; i < v.dwMsgLen; ++i)
            sum = (uint8_t)(sum ^ p[i]);
        volatile uint8_t sink = sum;
        (void)sink;
    }
    return 0;
}
