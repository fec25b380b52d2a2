// Fuzz target: RUDP packets from a peer, read by the header reader, the
// invalid-session reply and one connection's receive path and reassembly.
// Input: datagrams, each a 2-byte big-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/global/core_global_ctrl.h"
#include "qwudp/qwudp_conn.h"
#include "qwudp/qwudp_packet.h"

using namespace Ostrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The core starts once and stops at exit, before its objects go.
    static bool s_bInit = [] {
        bool b = GetCoreGlobalCtrl()->Init();
        atexit([] { GetCoreGlobalCtrl()->Fini(); });
        return b;
    }();
    (void)s_bInit;
    CQWUdp* pConn = new (-1) CQWUdp();
    if (pConn == nullptr || !pConn->Start(nullptr))
    {
        delete pConn;
        return 0;
    }
    pConn->SetRecognizeCode(0x12345678);
    pConn->SetRemoteSessionId(7);
    pConn->SetRemoteVersion(2);
    static uint8_t s_byMsg[QWUDP_MAX_MESSAGE];
    size_t off = 0;
    while (off + 2 <= size)
    {
        size_t n = ((size_t)data[off] << 8) | data[off + 1];
        off += 2;
        if (n > size - off)
            n = size - off;
        const uint8_t* p = data + off;
        off += n;
        RUDP_HEAD h;
        if (!RUDP_ReadHead(p, (i32)n, &h))
            continue;
        uint8_t byReply[12];
        if (RUDP_BuildInvalidReply(p, (i32)n, byReply) > 12)
            abort();
        BOOL bNew = FALSE;
        i32 iNum = 0;
        pConn->ManageRecvData(p, (i32)n, &bNew, &iNum);
        QWUDP_RECV_DATA rec;
        while (pConn->DeliverRecvData(s_byMsg, sizeof(s_byMsg), &rec))
        {
            if (rec.dwDataLen > sizeof(s_byMsg))
                abort();
        }
    }
    delete pConn;
    return 0;
}
