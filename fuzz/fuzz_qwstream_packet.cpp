// Fuzz target: QW stream packets from a peer, read by the packet readers,
// a receiver's reorder pool and acknowledgements, and a sender's
// acknowledgement path. Input: a window byte pair, then datagrams, each a
// 2-byte big-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "qwudp/qwudp_stream_packet.h"
#include "qwudp/qwudp_stream_recv.h"
#include "qwudp/qwudp_stream_send.h"

using namespace Ostrix;

namespace {

u32 g_dwDelivered = 0;

BOOL OnFrame(void*, u32 dwLen, u32, void*)
{
    if (dwLen > 0xFFFF)
        abort();
    ++g_dwDelivered;
    return TRUE;
}

// The receiver's pool holds window + 50 nodes below a window of 300, else
// window + 100, and only its fullness changes what it does. A window whose
// pool the input's datagrams cannot fill acts as the smallest such window:
// that one is set instead, so no input pays for a pool of up to 1.7 MB it
// never uses. An out-of-range window stays as it is.
u32 PoolWindow(u32 dwWindow, const uint8_t* data, size_t size)
{
    if (dwWindow > QWS_MAX_REMOTE_WND)
        return dwWindow;
    u32 dwGrams = 0;
    for (size_t off = 2; off + 2 <= size; ++dwGrams)
    {
        size_t n = ((size_t)data[off] << 8) | data[off + 1];
        off += 2;
        off += n < size - off ? n : size - off;
    }
    const u32 dwNeed = dwGrams + 1;   // a pool of this many nodes is never full
    auto Nodes = [](u32 w) { return w + (w < QWS_POOL_SMALL_WND ? QWS_POOL_SMALL_EXTRA : QWS_POOL_LARGE_EXTRA); };
    if (Nodes(dwWindow) < dwNeed)
        return dwWindow;
    u32 dwLeast;
    if (dwNeed <= QWS_POOL_SMALL_EXTRA)
        dwLeast = 0;
    else if (dwNeed <= Nodes(QWS_POOL_SMALL_WND - 1))
        dwLeast = dwNeed - QWS_POOL_SMALL_EXTRA;
    else if (dwNeed <= Nodes(QWS_POOL_SMALL_WND))
        dwLeast = QWS_POOL_SMALL_WND;
    else
        dwLeast = dwNeed - QWS_POOL_LARGE_EXTRA;
    if (Nodes(dwLeast) < dwNeed || dwLeast > dwWindow)
        abort();
    return dwLeast;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_bInit = [] {
        bool b = GetCoreGlobalCtrl()->Init();
        atexit([] { GetCoreGlobalCtrl()->Fini(); });
        return b;
    }();
    (void)s_bInit;
    if (size < 2)
        return 0;
    // Acknowledgements go to an invalid socket and fail quietly.
    CQWUDPStream rx;
    rx.SetRecvCallback(OnFrame, nullptr);
    rx.SetLinkNumber(1);
    rx.SetRecognizeCode(2);
    rx.SetRemoteWndSize(PoolWindow((u32)((data[0] << 8) | data[1]) % (QWS_MAX_REMOTE_WND + 2), data, size));
    CQWClientStream tx;
    u8 reply[QWS_NEW_LINK_RET_LEN];
    QWS_WriteNewLinkRet(reply, 3, 1, 2);
    tx.ParseSynRet(reply, sizeof(reply));
    size_t off = 2;
    while (off + 2 <= size)
    {
        size_t n = ((size_t)data[off] << 8) | data[off + 1];
        off += 2;
        if (n > size - off)
            n = size - off;
        const u8* p = data + off;
        off += n;
        if (!QWS_IsStreamPacket(p, (u32)n))
            continue;
        QWS_DATA_INFO di;
        if (QWS_ReadData(p, (u32)n, &di) && (di.dwHeadLen + di.dwPayloadLen != n || di.pPayload + di.dwPayloadLen > p + n))
            abort();
        QWS_ACK_INFO ai;
        if (QWS_ReadAck(p, (u32)n, &ai) && n < QWS_ACK_HEAD_LEN + 4 * (size_t)ai.dwCount)
            abort();
        QWS_NEW_LINK_INFO ni;
        QWS_ReadNewLink(p, (u32)n, &ni);
        u32 dwCode = 0;
        QWS_ReadCode(p, (u32)n, &dwCode);
        rx.PushDateToGetStreamCB(p, 2, (u32)n, 0);
        tx.ParseAck(p, (u32)n);
    }
    return 0;
}
