// Raw transfer TCP listener: its accept thread and NET_TRANS_Accept turn each
// connection into a session of its own.
#pragma once

#include <atomic>

#include "trans/trans_base.h"
#include "zem_addr.h"

#define TRANS_LISTEN_BACKLOG       0x7FFFFFF
#define TRANS_ACCEPT_THREAD_STACK  262144
#define TRANS_ACCEPT_POLL_MS       50

namespace Ostrix {

class CTransListenSession : public CTransBase
{
public:
    CTransListenSession();
    ~CTransListenSession() override;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;
    i32  Accept(NET_TRANS_PEER* pPeer, u32 dwTimeout) override;
    i32  Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer) override;
    i32  Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer) override;
    i32  GetSocket() override;

private:
    // bHoldRecv: the new session receives only after ReleaseHeldRecv.
    i32  AcceptOne(NET_TRANS_PEER* pPeer, u32 dwTimeout, BOOL bHoldRecv);
    static u32 AcceptThread(void* pParam);

    i32              m_socket;
    ZEM_ADDR_T       m_struLocalAddr;
    ZEM_HANDLE       m_hAcceptThread;
    std::atomic<u32> m_bRunning;
};

} // namespace Ostrix
