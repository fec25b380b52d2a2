// HTTP server session (one accepted connection) and the manager of all of them.
#pragma once

#include <atomic>

#include "http/http_server_impl.h"
#include "long_link.h"
#include "family_session_mgr.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define HTTP_SERVER_RECV_BUFF      32768
// Longest wait of a destruction for a drain or callback still running.
#define HTTP_SERVER_STOP_WAIT_MS   5000
// Longest wait of a graceful close, after its FIN, for the peer's own close.
#define HTTP_SERVER_LINGER_MS      1000
// Sessions open at once from which a burst's memory is given back once three
// quarters of them have closed.
#define HTTP_SERVER_TRIM_BURST     256

namespace Ostrix {

class CHttpServerSession : public CMemberBase
{
public:
    CHttpServerSession();
    virtual ~CHttpServerSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    static BOOL ProcDataCBStatic(void* pSession, char* pData, u32 dwDataLen, u32 dwStatus);
    static u32  HeartbeatProxy(void* pSession);
    static BOOL HttpUpgradeCBStatic(u8* pData, u32 dwDataLen, u32 dwStatus, void* pSession);

    BOOL GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    BOOL SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    i32  ShortLinkExchange(u32 dwStreamID);
    BOOL Send(u8 byMsgType, BOOL bFin, void* pData, u32 dwDataLen);
    BOOL SetLinkForceClose();

    BOOL IsClosing() const { return m_bClosing.load() != 0; }
    // TRUE when this call set the flag.
    BOOL SetClosing() { u32 dwOld = 0; return m_bClosing.compare_exchange_strong(dwOld, 1); }
    i32  GetListenHandle() const { return m_iListenHandle; }
    // Identity of this session, distinct for every session ever started.
    u64  GetSerial() const { return m_qwSerial; }
    u32  GetState();

    // Drain work in flight (kept request bytes being served on a pool thread).
    BOOL EnterDrain();
    void LeaveDrain();
    void RunDrain();

private:
    BOOL CreateLink();
    BOOL RegisterToHeartbeatProxy();
    void UnRegisterHeartbeat();
    BOOL DoExchange();
    BOOL HttpUpgradeCB(u8* pData, u32 dwDataLen, u32 dwStatus);
    void DeleteDeprecated();
    // Waits (bounded) until no drain or receive-path call is inside the handler.
    void WaitHandlerCalls();
    static void PostDrainStatic(void* pSession);

    // A receive-path or drain call into the handler, counted while it runs.
    class CImplCall;

    HTTP_SERVER_SESSION_PARAM m_stParam;
    // The handler in use: an upgrade swaps it while other threads call into it.
    std::atomic<CServerImplBase*> m_pImpl;
    // The handler an upgrade replaced (or a failed upgrade's): deleted once no
    // call can still be inside it.
    std::atomic<CServerImplBase*> m_pDeprecatedImpl;
    // Receive-path and drain calls into a handler under way (host calls hold
    // the session's slot lock instead).
    std::atomic<i32>  m_iImplCalls;
    // The kept handler served the connection and is stopped before it goes
    // (0: a failed upgrade's, deleted as it is).
    std::atomic<u32>  m_bStopDeprecated;
    CLongLinkPrivate  m_LongLink;
    i32               m_iHeartbeatProxy;
    i32               m_iListenHandle;
    std::atomic<u32>  m_bClosing;
    // The host asked for an abortive close: nothing more is sent.
    std::atomic<u32>  m_bForceClose;
    // A graceful close under way: received bytes are read and dropped.
    std::atomic<u32>  m_bLinger;
    // The receive path ended (the peer closed, or the handler stopped it).
    std::atomic<u32>  m_bRecvEnded;
    std::atomic<u32>  m_bUpgrading;
    BOOL              m_bLinkCreated;
    u64               m_qwSerial;
    std::atomic<i32>  m_iDrainBusy;
};

} // namespace Ostrix
