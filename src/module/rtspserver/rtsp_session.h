// One RTSP connection: its receive turns, request handlers and RTP sessions.
#pragma once

#include <atomic>
#include <vector>

#include "QZLanyx.h"
#include "family_session_mgr.h"
#include "rtspserver/rtsp_message.h"
#include "zem_mutex.h"
#include "zem_socket.h"
#include "zem_sync.h"
#include "zem_threadpool_flex.h"

#define RTSP_RECV_BUF_LEN  10240
// How long Stop waits for a session's pending readiness wait to come back
// before it wakes the wait once more.
#define RTSP_STOP_WAKE_MS  1000

namespace Ostrix {

class CRtspServer;

// Handed from the accept thread to a new session.
struct RTSP_SESSION_PARAM
{
    ZEM_SOCKET iSocket;
    ZEM_ADDR_T struPeerAddr;
    CRtspServer* pServer;
    NET_RTSPSERVER_EVENT_CB fnCB;
    void* pUserData;
    u32 dwRequestTimeoutMs;
    u32 dwIdleTimeoutMs;
    ZEM_HANDLE hQueue;                // completion queue the socket waits on
    ZEM_THREADPOOLFLEX_T hWorkers;    // workers that run the receive turns
};

class CRtspSession : public CMemberBase
{
public:
    CRtspSession();
    ~CRtspSession() override;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;

    void SetHandle(i32 iHandle) { m_iHandle.store(iHandle, std::memory_order_release); }
    // Starts receiving requests (after event 1 was raised): the socket's
    // readiness is awaited on the completion queue, and each time it is
    // readable one receive turn runs on a worker. A session has at most one
    // wait or turn at a time, so its requests are handled one by one in order.
    void ReleaseRequests();
    BOOL GetAddr(ZEM_ADDR_T* pLocal, ZEM_ADDR_T* pRemote);
    CRtspServer* GetServer() const { return m_struRtpsSessionParam.pServer; }
    i32  RtpSend(u8 byRtpTag, char* pSendBuf, u32 dwSendLen, u32 dwTimeout);
    // Eviction: how long the session has been idle (ms, 0 while a request
    // is under way or it has RTP sessions) and whether it finished a request.
    u32  IdleFor(u32 dwNow, BOOL* pbUsed);
    // Ends the connection for a new one: its next receive turn raises
    // NET_RTSP_EVENT_DISCONNECT; FALSE when it was ended before.
    BOOL Evict();
    // The server's sweep: closes the connection when a request outlived its
    // time-out or the silence between requests the idle one, unless a
    // receive turn is under way (the turn checks on its own).
    void CheckDeadline(u32 dwNow);
    // Worker routine of the receive turns (parameter: the session).
    static void* TurnWork(void* pParam);
    // TRUE on a worker while it runs pSession's turn (its callbacks among
    // them): closing the session there would wait for itself.
    static BOOL InTurnOf(const CRtspSession* pSession);

    i32 ProcessRtspMsgHook(CRtspCmdMsg* pMsg);
    i32 ProcessOptions(CRtspCmdMsg* pMsg);
    i32 ProcessDescribe(CRtspCmdMsg* pMsg);
    i32 ProcessSetup(CRtspCmdMsg* pMsg);
    i32 ProcessPlay(CRtspCmdMsg* pMsg);
    i32 ProcessPause(CRtspCmdMsg* pMsg);
    i32 ProcessTeardown(CRtspCmdMsg* pMsg);
    i32 ProcessHeart(CRtspCmdMsg* pMsg);
    void ProcessRTSPCmd(const char* pText, u32 dwLength);

    // Milliseconds from dwSince to dwNow on the wrapping tick; 0 when dwSince
    // is the later one (dwNow was read before another thread moved the mark).
    static u32 Elapsed(u32 dwNow, u32 dwSince);
    // What the request or idle time-out ends at dwNow ("request not
    // complete", "idle"), NULL while neither has passed.
    static const char* DeadlineOf(u32 dwNow, BOOL bPending, u32 dwPendingSince, u32 dwLastActive, u32 dwRequestMs,
                                  u32 dwIdleMs);
    static BOOL GenerateSDP(const NET_RTSPSERVER_SDP_INFO* pSDPInfo, char* pSDPBuf);
    static BOOL GetPeerMCastAddr(const char* pTransport, u32 dwLen, char* pGroup, u16* pwPort);
    // Splits buffered bytes into requests and drops interleaved frames and
    // bodies; the bytes used afterwards. pBuf holds RTSP_RECV_BUF_LEN + 1
    // bytes, zero past dwUsed, and stays so. Exposed for the fuzz target.
    u32 ConsumeBuffered(char* pBuf, u32 dwUsed);

private:
    // Completion of the readiness wait: posts the read into the receive
    // buffer (or hands an ended session's turn to a worker).
    static i32 OnReadable(u32 dwError, uintptr_t dwBytes, void* pUser);
    // Completion of the read: hands the turn to a worker.
    static i32 OnReceived(u32 dwError, uintptr_t dwBytes, void* pUser);
    // One receive turn: the bytes read handled (complete requests, frames),
    // then the next wait posted, or the chain ended.
    void Turn();
    // Posts the next readiness wait; on failure or once Stop began, ends the
    // chain. The session must not be touched after it.
    void PostWait();
    // The chain of waits and turns ends: Stop may go on. The Locked form is
    // for a caller that holds m_ChainLock.
    void EndChain();
    void EndChainLocked();
    // Closes the connection when a request outlives its time-out or the
    // silence between requests the idle one; TRUE when it did.
    BOOL TimedOut(u32 dwUsed, u32 dwUnitsBefore);
    // What a deadline passed at dwNow ends ("request not complete", "idle"), or NULL.
    const char* DeadlinePassed(u32 dwNow);
    void CloseForDeadline(const char* pWhat);
    i32  SendResponse(const CRtspCmdResponse& rResp);
    void RaiseEvent(u32 dwEvent, void* pData);
    RTP_TRANS_MODE GetProtocol(const CRtspCmdMsg* pMsg);
    u16  GetServerPort();
    // Destroys every RTP session of the connection and gives their ports back.
    void ReleaseRtpSessions();
    static void FreeServerPort(CRtspServer* pServer, u16 wPort, RTP_TRANS_MODE enumMode);

    struct SETUP_RECORD
    {
        i32 iRtpHandle;
        u16 wServerPort;
        RTP_TRANS_MODE enumMode;
    };

    std::atomic<i32> m_iHandle;
    RTSP_SESSION_PARAM m_struRtpsSessionParam;
    ZEM_ADDR_T m_struRemote;
    ZEM_ADDR_T m_struLocal;
    ZEM_SOCKET m_iSocket;
    std::atomic<i32> m_aRtpSessionHandle[2];
    std::atomic<u32> m_bExit;
    std::atomic<u32> m_bRequestsReleased;
    std::atomic<u32> m_bBusy;              // a turn is queued or running
    ZEM_MUTEX_T m_ChainLock;               // m_bInChain; orders one turn before the next
    ZEM_COND_T m_ChainEnded;               // broadcast under m_ChainLock when the chain ends
    BOOL m_bChainSync;                     // both made by the constructor
    bool m_bInChain;                       // a wait or turn exists: Stop waits for its end
    char* m_pRecvBuf;                      // held from a read until no byte of a unit waits (RTSP_RECV_BUF_LEN + 1)
    u32 m_dwUsed;
    u32 m_dwRecvError;                     // the last read's result, for its turn
    u32 m_dwRecvBytes;
    bool m_bReadDone;                      // the turn handles a read (else an ended session)
    std::atomic<u32> m_TransMode;
    u16 m_ui16ServerPort;
    u32 m_dwSkip;                          // bytes still to drop (frame or body)
    std::atomic<u32> m_dwUnits;            // requests and interleaved frames taken
    std::atomic<u32> m_dwLastActive;       // tick: start, or the last unit taken
    std::atomic<u32> m_dwPendingSince;     // tick of a partial unit's first byte
    std::atomic<u32> m_bPending;
    std::atomic<u32> m_bEnded;             // timed out or evicted
    zem::zem_cs_mutex m_SendLock;                // responses and mode-4 packets
    zem::zem_cs_mutex m_SetupLock;                // m_Setups
    std::vector<SETUP_RECORD> m_Setups;
};

} // namespace Ostrix
