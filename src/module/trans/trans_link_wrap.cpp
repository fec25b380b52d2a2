// Long link over a connected raw transfer socket.
#include "trans/trans_link_wrap.h"

#include <cstring>

#include "link_cond.h"
#include "trans/trans_base.h"
#include "zem_socket.h"

namespace Ostrix {

BOOL TransWrapSocket(CLongLinkPrivate& rLink, ZEM_SOCKET s, const NET_TRANS_PARAM* p, LONG_LINK_DATA_CB fnCB, void* pUser,
                     BOOL bStartRecv)
{
    LINK_COND_EX stCond;
    TransSocketLinkCond(&stCond, s, p);
    if (!rLink.CreateGeneralLink(&stCond, FALSE))
        return FALSE;
    return bStartRecv ? TransStartRecv(rLink, fnCB, pUser) : TRUE;
}

void TransSocketLinkCond(LINK_COND_EX* pCond, ZEM_SOCKET s, const NET_TRANS_PARAM* p)
{
    memset(pCond, 0, sizeof(*pCond));
    pCond->struCond.enumLinkType = ENUM_LINK_TCP;
    pCond->struCond.dwServerMode = ENUM_SERVER_TCP;
    pCond->struCond.socket = (u32)s;
    pCond->struCond.dwRecvTimeout = p->dwRecvTimeout;
    pCond->struCond.dwSendTimeout = p->dwSendTimeout;
}

BOOL TransStartRecv(CLongLinkPrivate& rLink, LONG_LINK_DATA_CB fnCB, void* pUser)
{
    return rLink.StartRecvThread(fnCB, pUser, TRANS_RECV_BUFF_SIZE) && rLink.EnableRecvCallback(1)
           && rLink.ResumeRecvThread();
}

i32 TransSendConnected(ZEM_SOCKET s, const NET_TRANS_SEND_PARAM* pSend, const NET_TRANS_PARAM* p)
{
    u32 dwTimeout = pSend->dwTimeout != 0 ? pSend->dwTimeout : (p->dwSendTimeout != 0 ? p->dwSendTimeout : 5000);
    // One wait per buffer: the whole buffer goes to the system in as few sends as it takes.
    i32 iSent = ZEM_Sendn(s, pSend->pBuf, (i32)pSend->dwSendLen, dwTimeout);
    return iSent > 0 ? iSent : -1;
}

} // namespace Ostrix
