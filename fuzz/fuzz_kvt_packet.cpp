// Fuzz target: the RTP and RTCP readers of the KVT sessions on any datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kvt/kvt_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the datagram is seen by the sanitizer.
    std::vector<uint8_t> buf(data, data + size);
    const u8* p = buf.empty() ? nullptr : buf.data();
    u32 n = (u32)size;
    u32 dwRtcp = KvtGetRtcpSsrc(p, n);
    if (dwRtcp != 0 && n < 12)
        abort();
    KVT_RTP_FIELDS f;
    BOOL bRtp = KvtReadRtpFields(p, n, &f);
    if (bRtp != (n >= KVT_RTP_HEAD_LEN) || f.dwSsrc != KvtGetRtpSsrc(p, n))
        abort();
    if (bRtp && f.byPayloadType > 0x7F)
        abort();
    volatile BOOL sink = KvtIsPsfbFormat4(p, n);
    (void)sink;
    return 0;
}
