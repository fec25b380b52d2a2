// TCP server link: a listen thread accepts connections, gives each an accept
// slot and queues it to the manager's pool, where a pool thread hands it to
// the owner (manager mode 1) or receives on it and reports every chunk.
#pragma once

#include <atomic>

#include "serverlink/server_link_base.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define SERVER_LINK_TCP_SLOT_NUM      4096
#define SERVER_LINK_TCP_RECV_BUF      10240
#define SERVER_LINK_TCP_BACKLOG       0x7ffffff
#define SERVER_LINK_CMD_HEAD_LEN      52
#define SERVER_LINK_CMD_HEAD_MAGIC    "DMBD"
#define SERVER_LINK_TCP_SEND_TIMEOUT  5000
// Bound of Interim_WaitRecvThread's wait for a slot's work.
#define SERVER_LINK_TCP_WAIT_SLOT_MAX 2000

// CheckHeadData results.
#define SERVER_LINK_HEAD_DELIVER  0
#define SERVER_LINK_HEAD_END      1
#define SERVER_LINK_HEAD_MORE     2

namespace Ostrix {

class CServerLinkTCP : public CServerLinkBase
{
public:
    CServerLinkTCP();
    virtual ~CServerLinkTCP();

    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL StartSever() override;
    virtual BOOL StopSever() override;
    virtual BOOL OpenLink() override;
    virtual BOOL CreateSocket() override;
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) override;
    // Ends the listen thread and wakes the receiving connections.
    virtual void StopWork() override;
    // Waits until every pool work item of this link has ended.
    virtual void WaitWorkEnd() override;

    // Pool work routine (parameter: an INTER_LINK_MSG).
    static void* TCPLinkProc(void* pParam);

    i32  GetAcceptIndex();
    BOOL DelAcceptIndex(i32 iIndex);
    BOOL SetPreviewHandle(i32 iIndex, i32 iPreviewHandle);
    // Waits (5 ms polls) until the slot's work has ended, at most dwMaxWait ms;
    // TRUE when it ended.
    BOOL WaitSlotWorkEnd(i32 iIndex, u32 dwMaxWait);
    // Head of the stream: SERVER_LINK_HEAD_DELIVER / _END / _MORE (see the .cpp).
    i32  CheckHeadData(const char* pBuffer, u32 dwLen, u8* pHead, u32* pdwHeadLen, u32* pShiftLen);

    // Listen pause (ms, slept once before the next accept round).
    u32  GetListenPause() { return m_dwListenPause.load(); }
    void SetListenPause(u32 dwMs);
    u32  GetTaskWait() { return m_nTaskWait.load(); }

private:
    static u32 ListenThread(void* pParam);
    void ListenProcess();
    void LinkProc(INTER_LINK_MSG* pMsg);
    void CloseAccepted(ZEM_SOCKET s);

    ZEM_HANDLE   m_hListenThread;
    std::atomic<u32> m_bInUse[SERVER_LINK_TCP_SLOT_NUM];
    std::atomic<i32> m_iPreview[SERVER_LINK_TCP_SLOT_NUM];
    u32          m_dwCursor;
    ZEM_MUTEX_T  m_csAccept;
    u32          m_bAcceptLock;
    u32          m_dwSendMult;
    u32          m_dwRecvMult;
    std::atomic<u32> m_bWorkEnd[SERVER_LINK_TCP_SLOT_NUM];
    std::atomic<u32> m_bExit;
    u32          m_bCheckHead;
    std::atomic<u32> m_dwListenPause;
    std::atomic<u32> m_nTaskWait;
    std::atomic<u32> m_nWorkCount;      // work items queued or running (Stop waits for 0)
    ZEM_SOCKET   m_sockSlot[SERVER_LINK_TCP_SLOT_NUM];  // receive-mode sockets, shut down by Stop
};

} // namespace Ostrix
