// HTTP server protocol handler: HTTP/1.1 receive path, replies, heartbeat (HTTP/2 branches beside it).
#include "http/http_server_impl.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base_protocol.h"
#include "http/http_spare.h"
#include "log_write.h"
#include "long_link.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_error.h"
#include "zem_time.h"

namespace Ostrix {

// The limit of 1 and the divider of 1 make every DoExchange call a working check, and a second
// silent check in a row reports the time-out, until Start or SetHttpParam sets larger values.
CServerImplBase::CServerImplBase()
    : m_dwLastStats(0), m_dwLimitCnt(1), m_dwSendTimeout(0), m_dwRecvTimeout(0), m_dwRecvTimeOutCnt(0),
      m_dwHeartbeatTicks(1), m_dwTickCounter(0), m_iSessionHandle(-1), m_pLink(nullptr)
{
}

CServerImplBase::~CServerImplBase() = default;

// A 4-byte value of the base parameters; another length is refused (last
// error 17).
static BOOL CheckU32Param(i32 iSessionHandle, const char* pCmdName, const void* lpValue, u32 dwValueLen)
{
    // The length is compared before the caller reads the value through a u32 pointer, so a shorter
    // buffer is not read past its end.
    if (lpValue == nullptr || dwValueLen != 4) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerImplBase::SetHttpParam, %s, Invalid dwValueLen[%d]", iSessionHandle,
                  pCmdName, dwValueLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

// The two parameters shared by server handlers are stored here; any other command ends with the
// invalid-parameter error. CHttpServerImpl::SetHttpParam passes these two commands on after its
// own state check.
BOOL CServerImplBase::SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                   u32 dwValueLen)
{
    (void)dwStreamID;
    (void)lpName;
    (void)dwNameLen;
    if (dwCmdType == ENUM_HTTP_SERVER_SENDTIMEOUT) {
        if (!CheckU32Param(m_iSessionHandle, "ENUM_HTTP_SERVER_SENDTIMEOUT", lpValue, dwValueLen)) {
            return FALSE;
        }
        m_dwSendTimeout = *(u32*)lpValue;
        return TRUE;
    }
    if (dwCmdType == ENUM_HTTP_SERVER_HEARTBEATTIMES) {
        if (!CheckU32Param(m_iSessionHandle, "ENUM_HTTP_SERVER_HEARTBEATTIMES", lpValue, dwValueLen)) {
            return FALSE;
        }
        // The divider can only grow. With 30 in force, a request for 10 returns TRUE and leaves
        // 30, so one caller cannot shorten the interval another has asked for.
        if (*(u32*)lpValue > m_dwHeartbeatTicks) {
            m_dwHeartbeatTicks = *(u32*)lpValue;
        }
        return TRUE;
    }
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

// The base has no message framing, so a call that lands here fails with OSTRIX_ERR_NO_MEMBER; a
// handler that can send messages has to override it.
BOOL CServerImplBase::Send(u8 byMsgType, BOOL bFin, void* pData, u32 dwDataLen)
{
    (void)byMsgType;
    (void)bFin;
    (void)pData;
    (void)dwDataLen;
    Log_Write(LOG_LEVEL_ERR, "CServerImplBase::Send Order Error.");
    Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    return FALSE;
}

CHttpServerImpl::CHttpServerImpl()
    : m_pUrlFilterList(nullptr), m_pPack(nullptr), m_fnCB(nullptr), m_pUserData(nullptr), m_byExceptionCallState(EXCEPTION_STATE_NORMAL),
      m_dwHttpMode(HTTP_MODE_H1_ONLY), m_bSendLockCreated(FALSE), m_dwLastStreamID(0), m_bSettingsOnPreface(0),
      m_iListenHandle(-1), m_bMultipartPush(0), m_bPushHeadSent(0), m_bNeedHead(1), m_fnUpgradeCB(nullptr),
      m_pUpgradeUser(nullptr), m_bPendLockCreated(FALSE), m_bParsing(0), m_fnDrainPost(nullptr),
      m_pDrainUser(nullptr), m_dwHeadStart(0), m_bSendClosed(0), m_bFinPosted(0), m_dwQueueFullSince(0), m_pH2Format(nullptr), m_dwMaxContentLen(0), m_dwPeerInitialWindow(H2_DEFAULT_WINDOW), m_bH2Ready(0), m_bFirstData(1),
      m_bAlpnH2Offered(0), m_bH2SettingsSent(0), m_bGoawaySent(0), m_bClientPreface(0), m_bPeerSettings(0), m_bH2LockCreated(0),
      m_qwConnSendWindow(H2_DEFAULT_WINDOW), m_qwConnRecvWindow(H2_DEFAULT_WINDOW), m_pH2Flow(nullptr)
{
    // Each result is kept because the constructor cannot fail: Start refuses the session without
    // the first two locks, a missing third lock only turns HTTP/2 off, and the destructor destroys
    // just the locks that were made.
    m_bSendLockCreated = ZEM_MutexCreate(&m_stSendLock) == 0;
    m_bPendLockCreated = ZEM_MutexCreate(&m_stPendLock) == 0;
    m_bH2LockCreated = ZEM_MutexCreate(&m_stH2Lock) == 0 ? 1 : 0;
}

CHttpServerImpl::~CHttpServerImpl()
{
    // Streams go while the framing object and the locks still exist.
    DropAllStreams();
    // The framing state uses the HTTP/2 lock: it goes first.
    delete m_pH2Format;
    if (m_bSendLockCreated) ZEM_MutexDestroy(&m_stSendLock);
    if (m_bPendLockCreated) ZEM_MutexDestroy(&m_stPendLock);
    if (m_bH2LockCreated) ZEM_MutexDestroy(&m_stH2Lock);
    // The reply pack and the parser go back to the spare store they were taken from instead of
    // being deleted.
    HttpSpare_GivePack(m_pPack);
    HttpSpare_GiveParser(m_pParser.load());
}

// The caller holds m_stPendLock. The parser is taken at first need, so a connection between
// requests can do without one; on failure the result is null and the last error is
// OSTRIX_ERR_RESOURCE.
CHTTPClientReqParse* CHttpServerImpl::ParserLocked()
{
    CHTTPClientReqParse* pParser = m_pParser.load();
    if (pParser == nullptr) {
        pParser = HttpSpare_TakeParser();
        if (pParser == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ParserLocked, no memory for the request", m_iSessionHandle);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return nullptr;
        }
        // The object itself is the callback's user pointer, which HTTPClientReqParseCB casts back.
        // The body limit and the URL filter come from Start, so a parser taken before Start would
        // carry the constructor's values.
        pParser->SetParam(&CHttpServerImpl::HTTPClientReqParseCB, m_dwMaxContentLen, this, m_pUrlFilterList);
        m_pParser.store(pParser);
    }
    return pParser;
}

// The caller holds m_stPendLock. The parser is kept while m_bParsing is set, because the thread
// that claimed it uses it outside the lock, and in HTTP/2 mode.
void CHttpServerImpl::DropIdleParserLocked()
{
    CHTTPClientReqParse* pParser = m_pParser.load();
    if (pParser != nullptr && !m_bParsing && m_dwHttpMode != HTTP_MODE_H2 && pParser->IsIdle()) {
        // The member is cleared before the parser is given back, so no reader of m_pParser can
        // pick up one that another connection may take.
        m_pParser.store(nullptr);
        HttpSpare_GiveParser(pParser);
    }
}

// The reply pack is made at first need and then reused, so headers set through SetHttpParam are
// still there when ShortLinkExchange packs the reply. ShortLinkExchange gives it back once no
// request waits.
CHttpServerPack* CHttpServerImpl::Pack()
{
    if (m_pPack == nullptr) {
        m_pPack = HttpSpare_TakePack();
        if (m_pPack == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::Pack, no memory for the reply", m_iSessionHandle);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        }
    }
    return m_pPack;
}

// Copies the listener's settings into the session and picks the starting HTTP mode. All arguments
// are checked before any member is written, so a refused call leaves the object as it was.
BOOL CHttpServerImpl::Start(void* pParam)
{
    auto* p = (HTTP_SERVER_SESSION_PARAM*)pParam;
    if (p == nullptr || p->pLinkObj == nullptr || p->pListen == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::Start, pServer == NULL|| pLinkObj == NULL",
                  p ? p->iSessionHandle : -1);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // Without these two locks neither the pending bytes nor the order of sends could be guarded,
    // so the session is refused; the HTTP/2 lock is treated more mildly below.
    if (!m_bSendLockCreated || !m_bPendLockCreated) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    const HTTP_LISTEN_CONFIG* pListen = p->pListen;
    m_bSettingsOnPreface = pListen->bHttps;
    m_pLink = p->pLinkObj;
    m_fnCB = pListen->fnCB;
    m_pUserData = pListen->pUserData;
    m_iListenHandle = pListen->iListenHandle;
    m_fnUpgradeCB = p->fnUpgradeCB;
    m_pUpgradeUser = p->pUpgradeUser;
    m_iSessionHandle = p->iSessionHandle;
    m_dwHttpMode = HTTP_MODE_H1_ONLY;
    m_dwRecvTimeout = pListen->dwRecvTimeout;
    m_dwSendTimeout = pListen->dwSendTimeout;
    // A count of 0 keeps the constructor's limit of 1. A limit of 0 would make DoExchange report a
    // time-out at its first check.
    if (pListen->byRecvTimeoutCount != 0) {
        m_dwLimitCnt = pListen->byRecvTimeoutCount;
    }
    m_pUrlFilterList = pListen->pUrlFilterList;
    m_dwMaxContentLen = pListen->dwMaxContentLen;
    // A failed HTTP/2 lock does not fail the session: it goes on as HTTP_MODE_H1_ONLY, since both
    // branches that enable HTTP/2 are then skipped.
    m_bH2Ready = m_bH2LockCreated;
    if (!m_bH2Ready) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::Start, Init H2 Failed, Error[%d], sock[%d]", p->iSessionHandle,
                  Pellum_GetLastError(), p->iSocket);
    } else if (pListen->bHttps) {
        // TLS: HTTP/2 when the link selected h2 from the host's ALPN list (known at the first data).
        m_bAlpnH2Offered = pListen->byHttpVersion == 1 && pListen->dwAlpnLen != 0;
    } else if (pListen->byHttpVersion == 1) {
        // Plain listener of version 1: h2c by upgrade or by the client preface.
        m_dwHttpMode = HTTP_MODE_H1_H2C;
    }
    char szIP[64] = {0};
    u16 wPort = 0;
    m_pLink->GetRemoteAddr(szIP, &wPort, sizeof(szIP));
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::Start, SUCC, Addr[%s:%d]", m_iSessionHandle, szIP, wPort);
    return TRUE;
}

// Ends reporting and drops the streams; the locks, the parser and the pack stay until the
// destructor.
BOOL CHttpServerImpl::Stop()
{
    // Set first, so that neither ReportPeerClose nor DoExchange tells the host about a link it is
    // stopping itself: both treat REPORTED as already done.
    m_byExceptionCallState = EXCEPTION_STATE_REPORTED;
    DropAllStreams();
    // The link has gone with what it held queued.
    if (m_bQueueWasLarge.exchange(0) != 0) Pellum_ReturnFreeHeap();
    return TRUE;
}

// The record lives on this stack frame and pData is passed through uncopied, so the user's
// callback must take what it needs before it returns. Without a callback the event is dropped.
void CHttpServerImpl::CallBackDataToUser(u8* pData, u32 dwDataLen, u32 dwStatus, u32 dwStreamID)
{
    if (m_fnCB == nullptr) {
        return;
    }
    NET_HTTPSERVER_CB_DATA st;
    memset(&st, 0, sizeof(st));
    st.dwSize = sizeof(st);
    st.dwStatus = dwStatus;
    st.dwDataLen = dwDataLen;
    st.pData = pData;
    st.dwStreamID = dwStreamID;
    m_fnCB(m_iSessionHandle, &st, m_pUserData);
}

// Routes the parser's events in a fixed order: the interim 100 reply is handled here, then the h2c
// upgrade, then the WebSocket hand-over, and what none of them takes goes to the user with stream
// ID 0.
BOOL CHttpServerImpl::HTTPClientReqParseCB(u8* pData, u32 dwDataLen, u32 dwStatus, void* pUser)
{
    auto* pThis = (CHttpServerImpl*)pUser;
    if (pThis == nullptr) {
        return FALSE;
    }
    if (dwStatus == HTTP_REQ_CONTINUE) {
        static const char s_szContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // The size less one leaves out the string's terminating zero, so 25 bytes go out. The user
        // is not told of this step.
        pThis->SendNakeData((const u8*)s_szContinue, sizeof(s_szContinue) - 1);
        return TRUE;
    }
    // The upgrade is looked at only once the request is complete, because UpgradeToH2 is handed
    // that request's data.
    if (pThis->m_dwHttpMode == HTTP_MODE_H1_H2C && dwStatus == HTTP_DATA_COMPLETE) {
        if (pThis->CheckH2cUpgrade()) {
            return pThis->UpgradeToH2(pData, dwDataLen);
        }
    }
    // Swap point of the WebSocket hand-over: the session's upgrade callback
    // takes the request when a WebSocket handler can start.
    if (dwStatus == HTTP_DATA_UPGRADE && pThis->m_fnUpgradeCB != nullptr
        && pThis->m_fnUpgradeCB(pData, dwDataLen, dwStatus, pThis->m_pUpgradeUser)) {
        return TRUE;
    }
    pThis->CallBackDataToUser(pData, dwDataLen, dwStatus, 0);
    return TRUE;
}

// Sends a bodiless error reply and ends the sending side. A status without a text, a missing link
// or an already closed sending side makes it do nothing, so a connection gets at most one closing
// reply.
void CHttpServerImpl::SendRefusal(u32 dwStatus)
{
    const char* pText = dwStatus == 431 ? "431 Request Header Fields Too Large" : GetHttpStatusText(dwStatus);
    if (pText == nullptr || m_pLink == nullptr || m_bSendClosed.load()) {
        return;
    }
    char szReply[160];
    // The zero Content-Length tells the client that the reply ends with the head, and Connection:
    // close that no further reply follows.
    int iLen = snprintf(szReply, sizeof(szReply), "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", pText);
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerImpl::SendRefusal, Status[%d]", m_iSessionHandle, dwStatus);
    SendNakeData((const u8*)szReply, (u32)iLen);
    EndSending();
}

// Closes the sending side once, whichever thread asks first. With a drain callback the shutdown
// itself is posted and carried out by DrainPending; without one it is done here.
void CHttpServerImpl::EndSending()
{
    // Bytes this thread still holds back belong before the end of the stream, so they are sent
    // before the shutdown.
    if (s_pH2Holder == this) FlushH2Held();
    // The exchange lets one caller through. The flag also stops RunParseLoop and makes
    // ProHttpDataCB discard later HTTP/1.1 bytes.
    if (m_bSendClosed.exchange(1) != 0 || m_pLink == nullptr) {
        return;
    }
    if (m_fnDrainPost != nullptr) {
        // Marked before the post, because the posted call may run on another thread at once and
        // would otherwise start the parse loop instead of the shutdown.
        m_bFinPosted = 1;
        m_fnDrainPost(m_pDrainUser);
        return;
    }
    ShutdownLinkSend();
}

void CHttpServerImpl::ShutdownLinkSend()
{
    Interim_ShutdownLinkSend(QueueLink(), m_dwSendTimeout ? m_dwSendTimeout : 5000);
}

// Null when the link or its protocol object is missing; the queue helpers are handed that null as
// it is.
CLinkBase* CHttpServerImpl::QueueLink()
{
    CBaseProtocol* pProtocol = m_pLink != nullptr ? m_pLink->GetProtocolObject() : nullptr;
    return pProtocol != nullptr ? pProtocol->GetLink() : nullptr;
}

// Tells whether unsent bytes exceed HTTP_SEND_QUEUE_MAX; a queue of exactly that size is not over.
// On the way it remembers that the queue once passed the resume mark, which Stop uses to decide
// whether to return heap memory.
BOOL CHttpServerImpl::SendQueueOver()
{
    u64 qwQueued = Interim_LinkQueuedSendBytes(QueueLink());
    if (qwQueued > HTTP_SEND_QUEUE_RESUME) m_bQueueWasLarge = 1;
    return qwQueued > HTTP_SEND_QUEUE_MAX;
}

// TRUE means that the drain callback is armed and will carry on the parse loop, so the caller must
// return without clearing m_bParsing. FALSE means go on now: no callback, a queue within its
// bound, or arming failed.
BOOL CHttpServerImpl::WaitSendQueue()
{
    if (m_fnDrainPost == nullptr || !SendQueueOver()) {
        return FALSE;
    }
    // Marked before arming: the drained call may resume parsing at once.
    m_dwSendWaitSince = ZEM_GetTimeTick() | 1;
    if (Interim_ArmLinkSendDrained(QueueLink(), HTTP_SEND_QUEUE_RESUME, m_fnDrainPost, m_pDrainUser)) {
        return TRUE;
    }
    // No drained call will come, so the mark is taken back; left standing, SendQueueHeldTooLong
    // would later take it for a stalled wait.
    m_dwSendWaitSince = 0;
    return FALSE;
}

// Watches two clocks against the send time-out: the wait armed by WaitSendQueue, and a queue that
// successive heartbeat checks find over its bound with no wait running.
BOOL CHttpServerImpl::SendQueueHeldTooLong()
{
    u32 dwLimit = m_dwSendTimeout ? m_dwSendTimeout : 5000;
    u32 dwWait = m_dwSendWaitSince.load();
    // OR with 1 keeps a stored tick from being 0, which means no wait. Both sides get it, so the
    // difference cannot come out negative: a start at tick 1000 is kept as 1001, and a check at
    // tick 1000 also counts as 1001.
    if (dwWait != 0 && (ZEM_GetTimeTick() | 1) - dwWait > dwLimit) {
        return TRUE;
    }
    if (!SendQueueOver()) {
        // One check that finds the queue back within its bound restarts the second clock, so only
        // an unbroken run of bad checks counts.
        m_dwQueueFullSince = 0;
        return FALSE;
    }
    u32 dwNow = ZEM_GetTimeTick() | 1;
    // The first sighting only starts the clock; it takes a later check to report.
    if (m_dwQueueFullSince == 0) {
        m_dwQueueFullSince = dwNow;
        return FALSE;
    }
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF1 to 0x11 gives 0x20,
    // that is 32.
    return dwNow - m_dwQueueFullSince > dwLimit;
}

// Answers a request the parser rejected, if the parser names a status for it; 0 sends nothing.
// Both callers still have m_bParsing set here, which keeps DropIdleParserLocked from giving the
// parser away.
void CHttpServerImpl::RefuseFailedRequest()
{
    CHTTPClientReqParse* pParser = ClaimedParser();
    u32 dwStatus = pParser != nullptr ? pParser->GetRefuseStatus() : 0;
    if (dwStatus != 0) {
        // Sending can change the last error, so the parser's reason is put back for whoever reads
        // it next.
        u32 dwError = Pellum_GetLastError();
        SendRefusal(dwStatus);
        Pellum_SetLastError(dwError);
    }
}

// A start of 0 means no head is under way. The limit itself is still in time: with a start at 1000
// and a limit of 5000, tick 6000 passes and 6001 is overdue.
BOOL CHttpServerImpl::HeadOverdue()
{
    u32 dwStart = m_dwHeadStart.load();
    u32 dwLimit = m_dwRecvTimeout ? m_dwRecvTimeout : 5000;
    return dwStart != 0 && ZEM_GetTimeTick() - dwStart > dwLimit;
}

// Feeds kept bytes to the parser until none are left, a request waits for its reply, or sending
// has ended. The caller must have set m_bParsing; it stays set while the loop runs or waits, so a
// single thread parses at a time.
void CHttpServerImpl::RunParseLoop()
{
    // A wait for the send queue ends here (its drain runs this loop).
    m_dwSendWaitSince = 0;
    while (true) {
        zem::zem_guard oLock(&m_stPendLock);
        CHTTPClientReqParse* pParser = m_pParser.load();
        if (pParser == nullptr || !(pParser->IsReceiving() && pParser->HasPending()) || m_bSendClosed.load()) {
            // The test and the release of the claim share one hold of the lock. Bytes that arrive
            // meanwhile are either seen by this test or find m_bParsing cleared and start a loop
            // of their own; with a gap between the two they could lie unread.
            m_bParsing = 0;
            DropIdleParserLocked();
            return;
        }
        // Released before any parsing, since WriteData can run the user's callback, and that
        // callback may call GetHttpParam or SetHttpParam, which take this lock.
        oLock.release();
        // Replies the peer does not read hold the next request back (the
        // kept bytes stay within the parser's pending bound).
        if (WaitSendQueue()) {
            // m_bParsing is left set on purpose: until the drained call resumes the loop, the
            // receive path only appends.
            return;
        }
        u32 dwLen = 0;
        // The block is borrowed under the lock because the receive thread may append at the same
        // moment; EndLend marks the end of its use once the parser has read it.
        zem::zem_guard oLock2(&m_stPendLock);
        const u8* pData = pParser->LendPending(&dwLen);
        oLock2.release();
        BOOL bRet = pParser->WriteData(pData, dwLen, 0);
        pParser->EndLend();
        if (!bRet) {
            // Kept for DoExchange, which picks the reported status from it.
            m_dwLastStats = Pellum_GetLastError();
            RefuseFailedRequest();
            zem::zem_guard oLock(&m_stPendLock);
            m_bParsing = 0;
            oLock.release();
            // The failed request is reported by the next heartbeat check.
            m_dwRecvTimeOutCnt = m_dwLimitCnt;
            // Forced only when no refusal went out. SendRefusal ends the sending side itself, and
            // a forced close could cut its reply off.
            if (m_pLink && !m_bSendClosed.load()) m_pLink->SetLinkForceClose();
            return;
        }
    }
}

// The work behind the drain callback: either a posted shutdown or more parsing. The shutdown goes
// first and alone, since once sending has ended no further request is parsed.
void CHttpServerImpl::DrainPending()
{
    if (m_bFinPosted.exchange(0) != 0) {
        ShutdownLinkSend();
        return;
    }
    RunParseLoop();
}

// Receives everything the link reports, data as well as closes and errors. Data is parsed directly
// when the parser is free and nothing waits, otherwise it is queued; whatever is neither taken
// data nor a time-out ends in the closing part at the bottom.
BOOL CHttpServerImpl::ProHttpDataCB(u8* pData, u32 dwDataLen, u32 dwStatus)
{
    // Read before anything else, as later calls may overwrite the system error that the close test
    // below needs.
    i32 iSysError = ZEM_GetSystemLastError();
    m_dwLastStats = dwStatus;
    if (m_bFirstData && dwStatus == LINK_RECV_STATUS_DATA && dwDataLen > 0 && pData != nullptr) {
        // Cleared before the choice, so the mode is picked once, and ahead of the mode test, so
        // these same first bytes already take the chosen path.
        m_bFirstData = 0;
        PickModeOnFirstData(pData, dwDataLen);
    }
    if (m_dwHttpMode == HTTP_MODE_H2) {
        return ProH2DataCB(pData, dwDataLen, dwStatus, iSysError);
    }
    if (dwStatus == LINK_RECV_STATUS_DATA && dwDataLen > 0 && pData != nullptr && m_bSendClosed.load()) {
        // The reply said close: later requests are not served.
        return TRUE;
    }
    if (dwStatus == LINK_RECV_STATUS_DATA && dwDataLen > 0 && pData != nullptr) {
        // Any data counts as life and restarts the silence count of DoExchange.
        m_dwRecvTimeOutCnt = 0;
        zem::zem_guard oLock(&m_stPendLock);
        CHTTPClientReqParse* pParser = ParserLocked();
        if (pParser == nullptr) {
            m_dwLastStats = Pellum_GetLastError();
            oLock.release();
            // Raises the count to the limit so that the next heartbeat check reports.
            // m_dwLastStats then holds OSTRIX_ERR_RESOURCE from ParserLocked, which that check
            // turns into HTTP_LINK_RECV_TIMEOUT_RESOURCE.
            m_dwRecvTimeOutCnt = m_dwLimitCnt;
            return FALSE;
        }
        // Bytes that arrive while a request is parsed elsewhere or waits for
        // its reply are kept, in order, for after the reply.
        if (m_bParsing || !pParser->IsReceiving() || pParser->HasPending() || SendQueueOver()) {
            BOOL bKept = pParser->AppendPending(pData, dwDataLen);
            // This thread takes on the loop only if nobody else has it and no request waits for
            // its reply. Otherwise the running loop, or the end of the reply, picks the kept bytes
            // up.
            BOOL bRun = bKept && !m_bParsing && pParser->IsReceiving();
            if (bRun) m_bParsing = 1;
            oLock.release();
            if (bRun) {
                RunParseLoop();
            }
            if (bKept) {
                return TRUE;
            }
            // Bytes that could not be kept would leave a hole in the stream, so control falls
            // through to the closing part below instead of returning TRUE.
            m_dwLastStats = Pellum_GetLastError();
        } else {
            // The claim is made before the lock is released, so another thread cannot start
            // parsing in between. The received buffer is then parsed in place, without a copy into
            // the pending bytes.
            m_bParsing = 1;
            oLock.release();
            BOOL bRet = pParser->WriteData(pData, dwDataLen, 0);
            if (bRet) {
                // A head must be complete within the receive time-out of
                // its first receive, however slowly its bytes trickle in.
                if (!pParser->IsHeadPartial()) {
                    // A finished head stops the clock; the time a body takes is not measured by
                    // it.
                    m_dwHeadStart = 0;
                } else if (m_dwHeadStart.load() == 0) {
                    // 0 means "no head under way": a start at tick 0 counts as 1.
                    u32 dwNow = ZEM_GetTimeTick();
                    m_dwHeadStart = dwNow != 0 ? dwNow : 1;
                } else if (HeadOverdue()) {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ProHttpDataCB, Request head not complete within [%d] ms",
                              m_iSessionHandle, m_dwRecvTimeout ? m_dwRecvTimeout : 5000);
                    // Trickling bytes keep resetting the silence count, so that count alone would
                    // not end such a request; the head's own clock does.
                    SendRefusal(408);
                    zem::zem_guard oLock(&m_stPendLock);
                    m_bParsing = 0;
                    oLock.release();
                    m_dwRecvTimeOutCnt = m_dwLimitCnt;
                    return FALSE;
                }
                // Other threads may have queued bytes during WriteData. The loop takes them and
                // also clears m_bParsing.
                RunParseLoop();
                return TRUE;
            }
            m_dwLastStats = Pellum_GetLastError();
            RefuseFailedRequest();
            zem::zem_guard oLock(&m_stPendLock);
            m_bParsing = 0;
        }
    } else if (dwStatus == OSTRIX_ERR_TIMEOUT) {
        // A receive time-out is no failure here; silence is counted by DoExchange.
        return TRUE;
    }
    // The parser is read under the lock its reset takes, and not while a
    // parse runs on another thread.
    zem::zem_guard oIdle(&m_stPendLock);
    CHTTPClientReqParse* pIdleParser = m_pParser.load();
    // A close between requests is an orderly end, reported as HTTP_LINK_CLOSED. If part of a
    // request has been read or bytes are still pending, it counts as broken off.
    BOOL bIdle = dwDataLen == 0 && !m_bParsing &&
                 (pIdleParser == nullptr || (pIdleParser->IsHeadEmpty() && !pIdleParser->HasPending()));
    oIdle.release();
    if (bIdle) {
        ReportPeerClose(EXCEPTION_STATE_IDLE_CLOSE);
        return FALSE;
    }
    BOOL bClosed = dwDataLen == 0 && (dwStatus == OSTRIX_ERR_PEER_CLOSED || iSysError == 0 || iSysError == (i32)ZEM_WSAECONNRESET);
    // One below the limit leaves room for one more silent check before the time-out report. With a
    // limit of 3 the count becomes 2, the next check makes it 3, and the one after reports. The
    // guard keeps a limit of 0 from wrapping round.
    m_dwRecvTimeOutCnt = m_dwLimitCnt > 0 ? m_dwLimitCnt - 1 : 0;
    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ProHttpDataCB, Set m_dwRecvTimeOutCnt[%d], dwStatus[%d], dwDatalen[%d], iSysError[%d]",
              m_iSessionHandle, m_dwRecvTimeOutCnt.load(), dwStatus, dwDataLen, iSysError);
    if (bClosed) {
        ReportPeerClose(EXCEPTION_STATE_CUSTOM_CLOSE);
    }
    return FALSE;
}

// The close seen on the receive path is reported at once, so the host can
// release the session without waiting for the next heartbeat check; the
// check reports only what is still unreported.
void CHttpServerImpl::ReportPeerClose(u8 byState)
{
    u8 byOld = EXCEPTION_STATE_NORMAL;
    // Only the step from NORMAL to REPORTED earns the callback, so a close that races with the
    // heartbeat check or with Stop is not reported twice. byState merely chooses the status passed
    // on.
    if (!m_byExceptionCallState.compare_exchange_strong(byOld, EXCEPTION_STATE_REPORTED)) {
        return;
    }
    CallBackDataToUser(nullptr, 0, byState == EXCEPTION_STATE_IDLE_CLOSE ? HTTP_LINK_CLOSED : HTTP_LINK_EXCEPTION, 0);
}

// The periodic check. In order, it reports an outstanding close, ends a connection whose peer does
// not read, refuses an overdue head, and then counts silent checks up to the limit. It returns
// FALSE when it has itself reported a failed connection.
BOOL CHttpServerImpl::DoExchange()
{
    // Divides the caller's ticks: with m_dwHeartbeatTicks at 3, two calls return at once and the
    // third does the work.
    if (++m_dwTickCounter < m_dwHeartbeatTicks) {
        return TRUE;
    }
    m_dwTickCounter = 0;
    if (m_pLink == nullptr) {
        return TRUE;
    }
    u8 byState = m_byExceptionCallState.load();
    if (byState == EXCEPTION_STATE_IDLE_CLOSE || byState == EXCEPTION_STATE_CUSTOM_CLOSE) {
        if (m_byExceptionCallState.compare_exchange_strong(byState, EXCEPTION_STATE_REPORTED)) {
            CallBackDataToUser(nullptr, 0, byState == EXCEPTION_STATE_IDLE_CLOSE ? HTTP_LINK_CLOSED : HTTP_LINK_EXCEPTION, 0);
        }
        return TRUE;
    }
    if (byState == EXCEPTION_STATE_REPORTED) {
        return TRUE;
    }
    if (SendQueueHeldTooLong()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::DoExchange, Send queue past [%u] bytes for over [%d] ms",
                  m_iSessionHandle, HTTP_SEND_QUEUE_MAX, m_dwSendTimeout ? m_dwSendTimeout : 5000);
        // The report is claimed before the link is closed, so a close event set off by the forced
        // close finds REPORTED and stays silent.
        if (!m_byExceptionCallState.compare_exchange_strong(byState, EXCEPTION_STATE_REPORTED)) {
            return TRUE;
        }
        m_pLink->SetLinkForceClose();
        CallBackDataToUser(nullptr, 0, HTTP_LINK_EXCEPTION, 0);
        return FALSE;
    }
    // The count test skips a connection already marked as failed, so that it is not refused a
    // second time.
    if (HeadOverdue() && m_dwRecvTimeOutCnt < m_dwLimitCnt) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::DoExchange, Request head or preface not complete within [%d] ms",
                  m_iSessionHandle, m_dwRecvTimeout ? m_dwRecvTimeout : 5000);
        // An HTTP/1.1 status line would make no sense to an HTTP/2 peer, so there only the sending
        // side is ended.
        if (m_dwHttpMode == HTTP_MODE_H2) {
            EndSending();
        } else {
            SendRefusal(408);
        }
        // Makes the test below fail, so the time-out is reported in this same check.
        m_dwRecvTimeOutCnt = m_dwLimitCnt;
    }
    if (m_dwRecvTimeOutCnt < m_dwLimitCnt) {
        // Silence is not held against a connection that pushes parts, sends without heads, or
        // holds requests back until its send queue drains; in these cases a quiet peer is normal.
        if (m_bNeedHead && !m_bMultipartPush && m_dwSendWaitSince.load() == 0) {
            // With a limit of 3, three silent checks raise the count to 3 and the fourth reports.
            u32 dwCnt = ++m_dwRecvTimeOutCnt;
            if (dwCnt > 1) {
                Log_Write(LOG_LEVEL_DBG, "[%d]CHttpServerImpl::DoExchange, m_dwRecvTimeOutCnt[%d], m_dwLimitCnt[%d]",
                          m_iSessionHandle, dwCnt, m_dwLimitCnt);
            }
        }
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::DoExchange, Recv Timeout, m_dwRecvTimeOutCnt[%d], m_dwLimitCnt[%d]",
              m_iSessionHandle, m_dwRecvTimeOutCnt.load(), m_dwLimitCnt);
    if (!m_byExceptionCallState.compare_exchange_strong(byState, EXCEPTION_STATE_REPORTED)) {
        return TRUE;
    }
    // Whatever the receive path or a failed parse stored last decides the status: shortage of
    // memory or buffer space is told apart from a plain time-out.
    u32 dwLast = m_dwLastStats.load();
    u32 dwStatus = (dwLast == OSTRIX_ERR_RESOURCE || dwLast == OSTRIX_ERR_BUFFER_SMALL) ? HTTP_LINK_RECV_TIMEOUT_RESOURCE : HTTP_LINK_RECV_TIMEOUT;
    CallBackDataToUser(nullptr, 0, dwStatus, 0);
    return FALSE;
}

// Names the connection whose small sends this thread is holding back. Being per thread, it leaves
// sends from other threads unheld.
thread_local const CHttpServerImpl* CHttpServerImpl::s_pH2Holder = nullptr;
// One buffer per thread, so it can hold the bytes of just one connection at a time.
thread_local std::vector<u8> CHttpServerImpl::s_H2Held;

// Sends all held bytes as one block; an empty buffer counts as success without touching the link.
BOOL CHttpServerImpl::FlushH2Held()
{
    std::vector<u8>& held = s_H2Held;   // one look-up of the thread's storage
    if (held.empty()) return TRUE;
    // A posted copy: the receiving thread goes back to reading while a worker sends (small bytes,
    // many streams; faster under load than sending from this thread).
    LINK_SEND_BUF stSend;
    stSend.pBuf = (char*)held.data();
    stSend.dwBufLen = (u32)held.size();
    stSend.dwSendLen = (u32)held.size();
    zem::zem_guard oLock(&m_stSendLock);
    i32 iRet = m_pLink->SendData(&stSend, m_dwSendTimeout ? m_dwSendTimeout : 5000);
    oLock.release();
    // A partial send is a failure too, as the peer would be left in the middle of a frame.
    BOOL bOk = iRet == (i32)held.size();
    if (!bOk) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::FlushH2Held, SendData Failed, dwSendLen[%d], syserror[%d]", m_iSessionHandle,
                  (u32)held.size(), ZEM_GetSystemLastError());
    }
    // Emptied on failure as well: sending the block again could repeat bytes that already went
    // out.
    held.clear();
    return bOk;
}

i32 CHttpServerImpl::SendNakeData(const u8* pBuff, u32 dwSendLen)
{
    // An empty send succeeds before the pointer is looked at, so a reply without a body may pass
    // null.
    if (dwSendLen == 0) {
        return 0;
    }
    if (pBuff == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SendNakeData, NULL == pBuff, dwSendLen[%d]", m_iSessionHandle, dwSendLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    LINK_SEND_PIECE stPiece = {(const char*)pBuff, dwSendLen};
    return SendNakePieces(&stPiece, 1);
}

// Sends one or two pieces as a unit, with any held bytes of this thread in front. It owns the
// hand-over from the call on: the buffer is freed here when refused or copied, and otherwise its
// release passes to the link. The result counts only the caller's own bytes.
i32 CHttpServerImpl::SendNakePieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, const LINK_SEND_HANDOVER* pHandOver)
{
    if (dwCount == 0 || dwCount > 2) {
        if (pHandOver != nullptr) pHandOver->fnFree(pHandOver->pOwner);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    u32 dwTotal = 0;
    for (u32 i = 0; i < dwCount; i++) dwTotal += aPieces[i].dwLen;
    // Room for the two pieces allowed above plus the held bytes.
    LINK_SEND_PIECE aAll[3];
    u32 dwAll = 0;
    u32 dwHeld = 0;
    std::vector<u8>* pHeld = nullptr;
    if (s_pH2Holder == this) {
        // Small sends of the receiving thread are held (in order); a large one takes them along in front.
        pHeld = &s_H2Held;
        std::vector<u8>& held = *pHeld;
        if (dwTotal < H2_HOLD_MAX) {
            for (u32 i = 0; i < dwCount; i++) held.insert(held.end(), aPieces[i].pBuf, aPieces[i].pBuf + aPieces[i].dwLen);
            // The bytes are now copied into the held buffer, so the caller's memory can be freed
            // at once.
            if (pHandOver != nullptr) pHandOver->fnFree(pHandOver->pOwner);
            // A held send counts as sent in full; an error in the later send shows up in the call
            // that flushes.
            if (held.size() < H2_HOLD_MAX) return (i32)dwTotal;
            return FlushH2Held() ? (i32)dwTotal : -1;
        }
        dwHeld = (u32)held.size();
        if (dwHeld != 0) aAll[dwAll++] = {(const char*)held.data(), dwHeld};
    }
    LINK_SEND_HANDOVER stHandOver;
    if (pHandOver != nullptr) {
        stHandOver = *pHandOver;
        // The held bytes take slot 0 and move the caller's pieces up, so an index of 0 becomes 1.
        // Unshifted, the hand-over would point at the held bytes.
        stHandOver.dwFirstPiece += dwAll;
    }
    for (u32 i = 0; i < dwCount; i++) aAll[dwAll++] = aPieces[i];
    // The lock covers the whole list, so pieces from two threads cannot mix on the wire.
    zem::zem_guard oLock(&m_stSendLock);
    i32 iRet = m_pLink->SendPieces(aAll, dwAll, m_dwSendTimeout ? m_dwSendTimeout : 5000,
                                   pHandOver != nullptr ? &stHandOver : nullptr);
    oLock.release();
    if (dwHeld != 0) {
        // Cleared only after the send, because aAll points into this buffer.
        pHeld->clear();
        // The link counts held and new bytes together: with 100 held and 5000 new it must return
        // 5100, and the caller is told 5000.
        if (iRet != (i32)(dwHeld + dwTotal)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SendNakePieces, SendPieces Failed, dwSendLen[%d], syserror[%d]",
                      m_iSessionHandle, dwHeld + dwTotal, ZEM_GetSystemLastError());
            return -1;
        }
        return (i32)dwTotal;
    }
    return iRet;
}

// Builds one HTTP/2 frame and returns the payload length without the 9 header bytes: a payload of
// 300 sends 309 and returns 300.
i32 CHttpServerImpl::SendDataWithH2Header(const u8* pData, u32 dwLen, u8 byType, u8 byFlags, u32 dwStreamID)
{
    // 16384 is the frame size every HTTP/2 peer must accept; a longer payload has to be split by
    // the caller.
    if (dwLen > 16384) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SendDataWithH2Header, Invalid dwSendLen[%d], byType[%d]", m_iSessionHandle,
                  dwLen, byType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    // Header and payload in one send: one unit on the wire (and one TLS record).
    std::vector<u8> frame(9 + (size_t)dwLen);
    // Length in 24 bits, type, flags, then the stream ID, each high byte first. A length of 300
    // becomes 00 01 2C. The mask clears the reserved top bit of the ID.
    u8 byHead[9] = {(u8)(dwLen >> 16), (u8)(dwLen >> 8), (u8)dwLen, byType, byFlags, (u8)((dwStreamID >> 24) & 0x7F),
                    (u8)(dwStreamID >> 16), (u8)(dwStreamID >> 8), (u8)dwStreamID};
    memcpy(frame.data(), byHead, sizeof(byHead));
    if (dwLen) {
        // Null matters only when there is a payload; a frame of zero length may come without data.
        if (pData == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        memcpy(frame.data() + 9, pData, dwLen);
    }
    i32 iRet = SendNakeData(frame.data(), (u32)frame.size());
    if (iRet != (i32)frame.size()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SendDataWithH2Header, SendNakeData Failed, dwSendLen[%d], Error[%d], syserror[%d]",
                  m_iSessionHandle, dwLen, Pellum_GetLastError(), ZEM_GetSystemLastError());
        return -1;
    }
    return (i32)dwLen;
}

// Sends the reply prepared through SetHttpParam, then readies the connection for the next request.
// The result is the body length, or -1 on failure.
i32 CHttpServerImpl::ShortLinkExchange(u32 dwStreamID)
{
    if (m_pLink == nullptr || !m_pLink->HasCreateLink()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ShortLinkExchange, HasCreateLink Failed, dwStreamID[%d]",
                  m_iSessionHandle, dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    u8 byState = m_byExceptionCallState.load();
    // Once the close has been reported, the host may be letting go of the session, so no reply is
    // started.
    if (byState == EXCEPTION_STATE_IDLE_CLOSE || byState == EXCEPTION_STATE_REPORTED) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ShortLinkExchange, Invalid m_byExceptionCallState[%d], dwStreamID[%d]",
                  m_iSessionHandle, byState, dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (m_dwHttpMode == HTTP_MODE_H2) {
        if (dwStreamID == 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ShortLinkExchange, 0 == dwStreamID", m_iSessionHandle);
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return 0;
        }
        i32 iRet = H2ShortExchange(dwStreamID);
        // The stream is released whether or not the exchange succeeded, so one stream gets one
        // reply.
        m_pH2Format->ReleaseStream(dwStreamID);
        return iRet;
    }
    u32 dwBodyLen = 0;
    CHttpServerPack* pPack = Pack();
    if (pPack == nullptr) {
        return -1;
    }
    // Later parts of a multipart push, and sends after ENUM_HTTP_SERVER_NOHEAD, carry a body alone
    // and do not depend on a request waiting for its reply.
    if ((m_bMultipartPush && m_bPushHeadSent) || !m_bNeedHead) {
        u8* pBody = pPack->GetBody(&dwBodyLen);
        i32 iRet = SendNakeData(pBody, dwBodyLen);
        pPack->Reset();
        return iRet;
    }
    // What the request asks of its reply, read under the parser's lock.
    BOOL bCanSend = FALSE;
    BOOL bNoBody = FALSE;
    BOOL bClose = FALSE;
    {
        // The answers are copied into locals so that the lock is not held during the sends below,
        // which may block up to the send time-out.
        zem::zem_guard oLock(&m_stPendLock);
        CHTTPClientReqParse* pParser = m_pParser.load();
        if (pParser != nullptr && pParser->CanSendData()) {
            bCanSend = TRUE;
            // A HEAD request gets the head alone (its Content-Length is the body's).
            bNoBody = pParser->IsHeadRequest();
            bClose = pParser->WantsClose();
        }
    }
    if (!bCanSend) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ShortLinkExchange, CanSendData Failed, dwStreamID[%d]",
                  m_iSessionHandle, dwStreamID);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    u32 dwHeadLen = 0;
    u8* pBody = pPack->GetBody(&dwBodyLen);
    // Must come before PackHeader, which writes the header list out.
    if (bClose) pPack->SetHeader("Connection", "close");
    // A small body goes out in the head's buffer: one send, one segment.
    BOOL bGather = bNoBody || dwBodyLen <= HTTP_REPLY_GATHER_MAX;
    // The second argument asks for the body behind the head. For HEAD it is off although bGather
    // is set, so the head goes out alone and no second send follows.
    u8* pHead = pPack->PackHeader(&dwHeadLen, bGather && !bNoBody);
    i32 iRet = -1;
    if (pHead != nullptr) {
        i32 iSent = SendNakeData(pHead, dwHeadLen);
        if (iSent == (i32)dwHeadLen) {
            if (bGather) {
                // The body was sent with the head, or left out for HEAD; either way its length is
                // the result, so a HEAD reply for a 500-byte body returns 500.
                iRet = (i32)dwBodyLen;
            } else {
                iRet = SendNakeData(pBody, dwBodyLen);
            }
            // From now on the branch above sends each further part without a head.
            if (m_bMultipartPush) m_bPushHeadSent = 1;
        } else {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::ShortLinkExchange, Send head Failed, dwHeadLen[%d], iSent[%d], syserror[%d]",
                      m_iSessionHandle, dwHeadLen, iSent, ZEM_GetSystemLastError());
            // Keeps a more exact error if a lower layer has set one.
            if (Pellum_GetLastError() == OSTRIX_ERR_SUCC) Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        }
    }
    pPack->Reset();
    if (bClose) {
        // The connection ends with this reply; requests behind it are dropped.
        EndSending();
    }
    // The next request is parsed once this reply is on the wire.
    zem::zem_guard oLock2(&m_stPendLock);
    // Read again, because the lock was released during the send.
    CHTTPClientReqParse* pParser = m_pParser.load();
    if (pParser != nullptr) pParser->Reset();
    // Resetting the parser opens it for the next request while pipelined bytes stay pending. If
    // there are any, the parse claim is taken under this same lock, so the receive thread cannot
    // start on them too.
    BOOL bClaim = !m_bParsing && pParser != nullptr && pParser->HasPending() && !m_bSendClosed.load();
    if (bClaim) m_bParsing = 1;
    if (!bClaim) DropIdleParserLocked();
    oLock2.release();
    if (!bClaim && !m_bMultipartPush) {
        // No request waits behind this reply: the connection is idle and keeps no reply buffers.
        HttpSpare_GivePack(m_pPack);
        m_pPack = nullptr;
    }
    if (bClaim) {
        if (m_fnDrainPost != nullptr) {
            // Posted rather than run here: parsing may call the user's callback, which would then
            // run inside the callback or thread that is still sending this reply.
            m_fnDrainPost(m_pDrainUser);
        } else {
            zem::zem_guard oLock(&m_stPendLock);
            // With nobody to run the loop the claim is given up again; the next received bytes
            // join the pending ones and start it.
            m_bParsing = 0;
        }
    }
    return iRet;
}

// Most settings shape a reply, so under HTTP/1.1 they are accepted only while a request waits for
// one. After the check, shared settings go to the base, HTTP/2 settings to the stream, and the
// rest to the reply pack.
BOOL CHttpServerImpl::SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                   u32 dwValueLen)
{
    BOOL bCanSend = FALSE;
    {
        zem::zem_guard oLock(&m_stPendLock);
        CHTTPClientReqParse* pParser = m_pParser.load();
        bCanSend = pParser != nullptr && pParser->CanSendData();
    }
    // Exceptions are HTTP/2, where replies belong to streams, a push whose head is out, and a
    // connection without heads. ENUM_HTTP_SERVER_NOHEAD itself is let through at any time, since
    // it creates the last of these.
    if (m_dwHttpMode != HTTP_MODE_H2 && !bCanSend && !(m_bMultipartPush && m_bPushHeadSent)
        && m_bNeedHead && dwCmdType != ENUM_HTTP_SERVER_NOHEAD) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SetHttpParam, Invalid Param, dwCmdType[%d], m_bNeedHead[%d]",
                  m_iSessionHandle, dwCmdType, m_bNeedHead);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    switch (dwCmdType) {
    case ENUM_HTTP_SERVER_SENDTIMEOUT:
    case ENUM_HTTP_SERVER_HEARTBEATTIMES:
        return CServerImplBase::SetHttpParam(dwCmdType, dwStreamID, lpName, dwNameLen, lpValue, dwValueLen);
    case ENUM_HTTP_SERVER_VERSION:
        if (dwValueLen > 4 && lpValue != nullptr) {
            u32 dwValue = *(u32*)lpValue;
            if (dwValue == 0) {
                m_dwHttpMode = HTTP_MODE_H1_ONLY;
                return TRUE;
            }
            if (dwValue == 1) {
                m_dwHttpMode = HTTP_MODE_H1_H2C;
                return TRUE;
            }
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SetHttpParam, Invalid Value[%d]", m_iSessionHandle, dwValue);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        break;
    case ENUM_HTTP_SERVER_BOUNDARY: {
        if (lpValue == nullptr || dwValueLen == 0 || dwValueLen > 128) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SetHttpParam, ENUM_HTTP_SERVER_BOUNDARY, Invalid dwValueLen[%d]",
                      m_iSessionHandle, dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        CHttpServerPack* pPack = Pack();
        if (pPack == nullptr) {
            return FALSE;
        }
        // Set only once the pack exists, so a failed call does not leave the connection in push
        // mode.
        m_bMultipartPush = 1;
        char szBoundary[128] = {0};
        // At most 127 bytes are copied, so the last zero stays as terminator. The fixed text has
        // 26 characters, so the result is at most 153 and fits szType.
        memcpy(szBoundary, lpValue, dwValueLen < 127 ? dwValueLen : 127);
        char szType[200];
        snprintf(szType, sizeof(szType), "multipart/mixed; boundary=%s", szBoundary);
        return pPack->SetHttpParam(ENUM_HTTP_SERVER_HEADER, "Content-Type", 12, szType, (u32)strlen(szType));
    }
    case ENUM_HTTP_SERVER_NOHEAD:
        m_bNeedHead = FALSE;
        return TRUE;
    default:
        break;
    }
    if (m_dwHttpMode == HTTP_MODE_H2) {
        // Stream 0 stands for the connection itself in HTTP/2 and can carry no reply.
        if (dwStreamID == 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::SetHttpParam, 0 == dwStreamID", m_iSessionHandle);
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        return m_pH2Format->SetHttpParam(dwStreamID, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }
    CHttpServerPack* pPack = Pack();
    return pPack != nullptr && pPack->SetHttpParam(dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
}

// Reads from the current request or the link. A break out of the switch means bad arguments or an
// unknown command and leads to the common error at the end; the other paths return their own
// result.
BOOL CHttpServerImpl::GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                   u32 dwValueLen)
{
    BOOL bH2 = m_dwHttpMode == HTTP_MODE_H2;
    // The parser's answers are read under its lock (a parser is made for the
    // call when the connection is between requests).
    auto withParser = [this](auto fnRead) -> BOOL {
        // Held while the reader copies into the caller's buffer, so a reply on another thread
        // cannot reset the parser halfway through.
        zem::zem_guard oLock(&m_stPendLock);
        CHTTPClientReqParse* pParser = ParserLocked();
        return pParser != nullptr && fnRead(pParser);
    };
    switch (dwCmdType) {
    case ENUM_HTTP_SERVER_GENERAL_INFO:
        if (lpValue == nullptr || dwValueLen < sizeof(NET_HTTPSERVER_GENERAL_INFO)) break;
        if (bH2) {
            if (dwStreamID == 0) { Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER); return FALSE; }
            // Both record forms open with the fields the framing fills.
            memset(lpValue, 0, dwValueLen == sizeof(NET_HTTPSERVER_GENERAL_INFO_V2) ? dwValueLen : sizeof(NET_HTTPSERVER_GENERAL_INFO));
            return m_pH2Format->GetGeneralInfo(dwStreamID, (NET_HTTPSERVER_GENERAL_INFO*)lpValue);
        }
        // The exact size picks the newer record; any other sufficient size is filled as the basic
        // one.
        if (dwValueLen == sizeof(NET_HTTPSERVER_GENERAL_INFO_V2)) {
            return withParser([&](CHTTPClientReqParse* p) { return p->GetGeneralInfo((NET_HTTPSERVER_GENERAL_INFO_V2*)lpValue); });
        }
        return withParser([&](CHTTPClientReqParse* p) { return p->GetGeneralInfo((NET_HTTPSERVER_GENERAL_INFO*)lpValue); });
    case ENUM_HTTP_SERVER_MIME_COUNT:
        if (lpValue == nullptr || dwValueLen != 4) break;
        if (bH2) return FALSE;
        return withParser([&](CHTTPClientReqParse* p) {
            *(u32*)lpValue = p->GetMimeCount();
            return TRUE;
        });
    case ENUM_HTTP_SERVER_MIME_UNIT:
    case ENUM_HTTP_SERVER_MIME_UNIT_CRLF:
        // The buffer is an array of records, so its length must be a whole multiple of the record
        // size, and at least one.
        if (lpValue == nullptr || dwValueLen == 0 || dwValueLen % sizeof(NET_HTTPSERVER_MIME_UNIT) != 0) break;
        return withParser([&](CHTTPClientReqParse* p) {
            return p->GetMimeCount((NET_HTTPSERVER_MIME_UNIT*)lpValue, dwValueLen, dwCmdType == ENUM_HTTP_SERVER_MIME_UNIT_CRLF);
        });
    case ENUM_HTTP_SERVER_MIME_UNIT_EX:
        if (lpValue == nullptr || dwValueLen == 0 || dwValueLen % sizeof(NET_HTTPSERVER_MIME_UNIT_EX) != 0) break;
        return withParser([&](CHTTPClientReqParse* p) {
            return p->GetMimeContentEx((NET_HTTPSERVER_MIME_UNIT_EX*)lpValue, dwValueLen, FALSE);
        });
    case ENUM_HTTP_SERVER_PEER_ADDR:
    case ENUM_HTTP_SERVER_LOCAL_ADDR: {
        // 48 bytes are cleared below, so a smaller buffer is refused. The port is read but not
        // handed back.
        if (lpValue == nullptr || dwValueLen < 48 || m_pLink == nullptr) break;
        u16 wPort = 0;
        memset(lpValue, 0, 48);
        if (dwCmdType == ENUM_HTTP_SERVER_PEER_ADDR) {
            m_pLink->GetRemoteAddr((char*)lpValue, &wPort, dwValueLen);
        } else {
            m_pLink->GetLocalAddr((char*)lpValue, &wPort, dwValueLen);
        }
        return TRUE;
    }
    case ENUM_HTTP_SERVER_HEADER: {
        if (lpName == nullptr || dwNameLen == 0 || lpValue == nullptr || dwValueLen == 0) break;
        if (bH2) {
            if (dwStreamID == 0) { Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER); return FALSE; }
            // The name ends at its first zero byte or at dwNameLen, whichever comes first: "Host"
            // passed with a length of 5, terminator included, is looked up with 4.
            return m_pH2Format->GetValueByContentName(dwStreamID, (const char*)lpName, (u32)strnlen((const char*)lpName, dwNameLen),
                                                    (char*)lpValue, dwValueLen);
        }
        char szName[256];
        // The name need not be terminated, so it is copied and closed with a zero; anything past
        // 255 bytes is cut off.
        u32 dwLen = dwNameLen < sizeof(szName) - 1 ? dwNameLen : (u32)sizeof(szName) - 1;
        memcpy(szName, lpName, dwLen);
        szName[dwLen] = '\0';
        szName[strnlen(szName, dwLen)] = '\0';
        return withParser([&](CHTTPClientReqParse* p) { return p->GetValueByContentName(szName, dwLen, (char*)lpValue, dwValueLen); });
    }
    default:
        break;
    }
    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerImpl::GetHttpParam Failed, dwCmdType[%d], dwStreamID[%d], dwNameLen[%d], dwValueLen[%d]",
              m_iSessionHandle, dwCmdType, dwStreamID, dwNameLen, dwValueLen);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

} // namespace Ostrix
