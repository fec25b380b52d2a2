// Raw transfer server side: a UDP endpoint, or one accepted TCP connection
// (pulled synchronously or received on a long link).
#pragma once

#include "long_link.h"
#include "trans/trans_base.h"
#include "zem_addr.h"

namespace Ostrix {
class CLinkBase;

class CTransServerSession : public CTransBase
{
public:
    CTransServerSession();
    ~CTransServerSession() override;

    // An accepted connection's socket belongs to the session once its link
    // exists: the record's nSocket is then set to -1 for the caller.
    BOOL Start(void* pParams) override;
    BOOL Stop() override;
    i32  Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer) override;
    i32  Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer) override;
    i32  GetSocket() override;
    // Starts the receive thread held back at Start (asynchronous, accepted).
    void ReleaseHeldRecv();

private:
    BOOL StartUdp();
    BOOL StartAccepted(NET_TRANS_PARAM* pCaller);
    static BOOL RecvDataCallback(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus);

    i32              m_socket;
    ZEM_ADDR_T       m_struAddr;
    CLinkBase*       m_pLink;
    CLongLinkPrivate m_LongCtrl;
    BOOL             m_bRecvHeld;
    BOOL             m_bStopped;
};

} // namespace Ostrix
