// Base of the raw transfer sessions: the creation record and the slot order
// the exports call through.
#pragma once

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "zem_mutex.h"
#include "zem_types.h"

// Receive buffer of an asynchronous session's long link.
#define TRANS_RECV_BUFF_SIZE   32768
// Longest peer address text written into NET_TRANS_PEER.
#define TRANS_PEER_IP_LEN      48
// Internal mark in byRes of an accepted connection's record: the receive
// thread waits for ResumeRecv (the accept notice goes first).
#define TRANS_RES_HOLD_RECV    0

namespace Ostrix {

class CTransBase : public CMemberBase
{
public:
    CTransBase();
    ~CTransBase() override;

    // Copies the record (NULL: nothing); TRUE.
    BOOL Start(void* pParams) override;
    BOOL Stop() override;
    virtual i32 Accept(NET_TRANS_PEER* pPeer, u32 dwTimeout);
    virtual i32 Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer) = 0;
    virtual i32 Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer) = 0;
    virtual i32 GetSocket();

    u8 GetType() { return m_struTransParam.byType; }
    // Sends and receives on one session are serialised each on its own, so a
    // blocking receive never holds up a send from another thread.
    zem::zem_cs_mutex& SendLock() { return m_csSend; }
    zem::zem_cs_mutex& RecvLock() { return m_csRecv; }
    NET_TRANS_PARAM GetParam() { return m_struTransParam; }

protected:
    // Hands one long-link arrival to the host's callback; FALSE ends the
    // receive thread (no callback, the connection ended or failed).
    BOOL DeliverToHost(char* pData, u32 dwDataLen, u32 dwStatus);
    // Peer address text of a record, cut to TRANS_PEER_IP_LEN characters.
    static void CopyPeerIP(char* pOut, const char* pIP);
    // Address family of an address text: 23 when it holds a ':', else 2.
    static i32 FamilyOf(const char* pIP);

    NET_TRANS_PARAM m_struTransParam;

private:
    zem::zem_cs_mutex m_csSend;
    zem::zem_cs_mutex m_csRecv;
};

} // namespace Ostrix
