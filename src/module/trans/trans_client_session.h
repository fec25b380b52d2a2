// Raw transfer client: a TCP or UDP link to a server, pulled synchronously or
// (TCP) received on a long link into the host's callback.
#pragma once

#include "long_link.h"
#include "trans/trans_base.h"
#include "zem_addr.h"

namespace Ostrix {
class CLinkBase;

class CTransClientSession : public CTransBase
{
public:
    CTransClientSession();
    ~CTransClientSession() override;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;
    i32  Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer) override;
    i32  Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer) override;
    i32  GetSocket() override;

private:
    BOOL StartSyn();
    BOOL StartAsyn();
    static BOOL RecvDataCallback(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus);

    i32              m_socket;
    ZEM_ADDR_T       m_struRemoteAddr;
    CLinkBase*       m_pLink;
    CLongLinkPrivate m_LongCtrl;
    BOOL             m_bStopped;
};

} // namespace Ostrix
