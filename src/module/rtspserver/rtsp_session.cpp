// One RTSP connection: its receive turns, request handlers and RTP sessions.
#include "rtspserver/rtsp_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "rtspserver/rtp/rtp_session.h"
#include "rtspserver/rtsp_server.h"
#include "rtspserver/rtsp_socket_io.h"
#include "rtspserver/rtspserver_mgr.h"
#include "zem_asyncio.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_time.h"

static_assert(LANYX_CAP_RTSP_SESSION == NET_RTSP_SESSIONS_MAX, "the session table holds what the header states");

namespace Ostrix {

namespace {

const char kBlankLine[] = "\r\n\r\n";

// The session whose turn the calling thread runs.
thread_local const void* tl_pTurnOf = nullptr;

// A scoped mark of the turn that runs on this thread. The destructor puts the earlier value back
// instead of clearing it, so a turn run inside another one leaves the outer mark intact, and each
// early return in Turn removes the mark without code of its own.
struct CTurnMark
{
    explicit CTurnMark(const void* p) : pWas(tl_pTurnOf) { tl_pTurnOf = p; }
    ~CTurnMark() { tl_pTurnOf = pWas; }
    const void* pWas;
};

// Address text made in the caller's buffer (never the shared one).
void AddrText(const ZEM_ADDR_T* pAddr, char* pOut, u32 dwCap)
{
    // The text is terminated whatever the conversion does: empty at first, empty again on failure,
    // and cut at the last byte at the end. That last write needs dwCap to be at least 1.
    pOut[0] = '\0';
    if (ZEM_GetAddrStringEx(pAddr, pOut, dwCap) == nullptr)
        pOut[0] = '\0';
    pOut[dwCap - 1] = '\0';
}

// Content-Length of a request head, 0 when it has none.
u32 BodyLength(const CRtspCmdMsg& rMsg)
{
    char szValue[32];
    if (!rMsg.GetHeaderValue("Content-Length", szValue, sizeof(szValue)))
        return 0;
    // Text without leading digits parses as 0 and so counts as no body, just like a negative
    // length.
    long long llLen = strtoll(szValue, nullptr, 10);
    if (llLen <= 0)
        return 0;
    // The skip counter is 32 bits wide, so a huge length is capped rather than truncated:
    // 5000000000 gives 2147483647, where a plain cast would give 705032704.
    return llLen > 0x7FFFFFFF ? 0x7FFFFFFFu : (u32)llLen;
}

} // namespace

CRtspSession::CRtspSession()
    : m_iHandle(0), m_iSocket(ZEM_INVALID_SOCKET), m_bExit(0), m_bRequestsReleased(0), m_bBusy(0), m_ChainEnded(nullptr), m_bChainSync(FALSE), m_bInChain(false),
      m_pRecvBuf(nullptr), m_dwUsed(0), m_dwRecvError(0), m_dwRecvBytes(0), m_bReadDone(false), m_TransMode(0), m_ui16ServerPort(0), m_dwSkip(0), m_dwUnits(0),
      m_dwLastActive(0), m_dwPendingSince(0), m_bPending(0), m_bEnded(0)
{
    // Zeroed parameters mean a null callback and a null server, so RaiseEvent and FreeServerPort
    // do nothing on a session whose Start never ran.
    memset(&m_struRtpsSessionParam, 0, sizeof(m_struRtpsSessionParam));
    memset(&m_struRemote, 0, sizeof(m_struRemote));
    memset(&m_struLocal, 0, sizeof(m_struLocal));
    // A negative handle means there is no RTP session; RtpSend and ProcessPause test for it.
    m_aRtpSessionHandle[0] = -1;
    m_aRtpSessionHandle[1] = -1;
    // The lock and the condition count as made only as a pair. When the condition fails, the mutex
    // is destroyed at once, so m_bChainSync alone tells Start, Stop and the destructor whether
    // both exist.
    if (ZEM_MutexCreate(&m_ChainLock) == 0)
    {
        if (ZEM_CondCreate(&m_ChainEnded) == 0)
            m_bChainSync = TRUE;
        else
            ZEM_MutexDestroy(&m_ChainLock);
    }
}

// Nothing here waits for a pending wait or a turn, and both hold a bare pointer to the session.
// Stop has to have ended the chain before the object goes.
CRtspSession::~CRtspSession()
{
    delete[] m_pRecvBuf;
    if (m_bChainSync)
    {
        ZEM_CondDestroy(&m_ChainEnded);
        ZEM_MutexDestroy(&m_ChainLock);
    }
}

// m_iSocket is taken over only after the last check that can fail. After a failed Start the socket
// therefore still belongs to the caller, and a later Stop does not close it.
BOOL CRtspSession::Start(void* pParams)
{
    if (pParams == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::Start, pParams == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bChainSync)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::Start, session lock not made");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // Copied by value, so the caller's structure need not outlive this call.
    m_struRtpsSessionParam = *(RTSP_SESSION_PARAM*)pParams;
    if (m_struRtpsSessionParam.iSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::Start, sockfd == ZEM_INVALID_SOCKET");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_struRtpsSessionParam.hQueue == 0 || m_struRtpsSessionParam.hWorkers == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::Start, no completion queue or workers");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // The socket is tied to the queue before the first wait, which ReleaseRequests posts later.
    if (ZEM_AsyncIO_BindIOHandleToQueueEx(m_struRtpsSessionParam.iSocket, m_struRtpsSessionParam.hQueue) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::Start, ZEM_AsyncIO_BindIOHandleToQueueEx, Failed, SysError[%d]",
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_iSocket = m_struRtpsSessionParam.iSocket;
    m_struRemote = m_struRtpsSessionParam.struPeerAddr;
    ZEM_GetAddrBySockFd(m_iSocket, &m_struLocal, nullptr);
    // Zero in either time-out selects its default; without this a zero would count as passed at
    // the first check.
    if (m_struRtpsSessionParam.dwRequestTimeoutMs == 0)
        m_struRtpsSessionParam.dwRequestTimeoutMs = RTSP_REQUEST_TIMEOUT_MS;
    if (m_struRtpsSessionParam.dwIdleTimeoutMs == 0)
        m_struRtpsSessionParam.dwIdleTimeoutMs = RTSP_IDLE_TIMEOUT_MS;
    // The idle clock runs from here, so a client that connects and sends nothing is timed out like
    // one that fell silent.
    m_dwLastActive.store(ZEM_GetTimeTick());
    // The table set the index before Start: events carry it from the first.
    m_iHandle.store(GetIndex(), std::memory_order_release);
    return TRUE;
}

// Ends the chain first, then the RTP sessions, then the socket and the buffer, as a running turn
// uses all of them. Called from the session's own turn it would wait for a chain that can't end
// until it returns; InTurnOf lets a caller find that out.
BOOL CRtspSession::Stop()
{
    if (m_bChainSync)
    {
        // The exit flag is set under the lock that ReleaseRequests, PostWait and Turn hold when
        // they test it. Either they see it and post nothing more, or m_bInChain is already true
        // and the loop below waits for them.
        zem::zem_guard lock(m_ChainLock);
        m_bExit.store(1, std::memory_order_release);
        // A pending wait comes back once the socket reads its end; a turn
        // under way (also one in the host's callback) is waited for.
        while (m_bInChain)
        {
            // Just the receiving side is shut, so a turn that is still answering a request can
            // send its reply.
            if (m_iSocket != ZEM_INVALID_SOCKET)
                ZEM_ShutDown(m_iSocket, ZEM_SD_RECEIVE);
            // The lock is given up while waiting, so EndChain can get in. The loop tests the flag
            // again after each wake, whether by broadcast, time-out or chance.
            ZEM_CondTimedWait(&m_ChainEnded, &m_ChainLock, RTSP_STOP_WAKE_MS);
        }
    }
    // With the chain ended, no SETUP can add a record any more. The RTP sessions go before the
    // socket closes because they were given its handle for interleaved sending.
    ReleaseRtpSessions();
    if (m_iSocket != ZEM_INVALID_SOCKET)
    {
        ZEM_ShutDown(m_iSocket, ZEM_SD_BOTH);
        ZEM_CloseSocket(m_iSocket, FALSE);
        // Marks the socket as closed, so a second Stop can't close a handle number that the system
        // has since given to something else.
        m_iSocket = ZEM_INVALID_SOCKET;
    }
    delete[] m_pRecvBuf;
    m_pRecvBuf = nullptr;
    m_dwUsed = 0;
    return TRUE;
}

void CRtspSession::ReleaseRtpSessions()
{
    // The records are swapped into a local list under the lock and worked off outside it. A second
    // caller finds an empty list, so each port goes back once, and m_SetupLock isn't held during
    // Destroy.
    std::vector<SETUP_RECORD> setups;
    {
        zem::zem_guard guard(m_SetupLock);
        setups.swap(m_Setups);
        m_aRtpSessionHandle[0] = -1;
        m_ui16ServerPort = 0;
    }
    CRtpSessionMgr* pMgr = GetRtpSessionMgr();
    CRtspServer* pServer = m_struRtpsSessionParam.pServer;
    for (const SETUP_RECORD& rec : setups)
    {
        // A record with a negative handle comes from a failed Create: there is no session to
        // destroy, but its port still has to go back.
        if (pMgr != nullptr && rec.iRtpHandle >= 0)
            pMgr->Destroy(rec.iRtpHandle);
        // The port is returned after its RTP session is destroyed; the other way round, a new
        // session could draw a port that is still in use.
        FreeServerPort(pServer, rec.wServerPort, rec.enumMode);
    }
}

void CRtspSession::FreeServerPort(CRtspServer* pServer, u16 wPort, RTP_TRANS_MODE enumMode)
{
    // Mode 4 took no port from a pool.
    if (pServer == nullptr || wPort == 0 || enumMode == ENUM_MODE_RTSP_INTERLEAVED)
        return;
    // This choice has to mirror GetServerPort, which draws from the TCP pool for TCP mode and from
    // the UDP pool for the others, multicast included. A port returned to the wrong pool would be
    // handed out for the wrong protocol.
    if (enumMode == ENUM_MODE_TCP)
        pServer->TcpPortPool().FreePort(wPort);
    else
        pServer->UdpPortPool().FreePort(wPort);
}

BOOL CRtspSession::GetAddr(ZEM_ADDR_T* pLocal, ZEM_ADDR_T* pRemote)
{
    if (pLocal == nullptr || pRemote == nullptr)
        return FALSE;
    *pLocal = m_struLocal;
    *pRemote = m_struRemote;
    return TRUE;
}

// The host's answer is dropped here. DESCRIBE, SETUP and PLAY depend on it and so call fnCB
// directly.
void CRtspSession::RaiseEvent(u32 dwEvent, void* pData)
{
    if (m_struRtpsSessionParam.fnCB != nullptr)
        m_struRtpsSessionParam.fnCB(m_iHandle.load(std::memory_order_acquire), dwEvent, pData,
                                    m_struRtpsSessionParam.pUserData);
}

// Example: 112 bytes hold a 100-byte request with Content-Length 20 and the first 12 bytes of its
// body. The request is handled, m_dwSkip becomes 20, the 12 bytes are dropped, and 0 is returned
// with m_dwSkip at 8. The next call drops those 8 before it looks for a new unit.
u32 CRtspSession::ConsumeBuffered(char* pBuf, u32 dwUsed)
{
    // Units are taken from a read position; what is left moves to the front
    // once, at the end.
    u32 dwAt = 0;
    for (;;)
    {
        char* p = pBuf + dwAt;
        u32 dwLeft = dwUsed - dwAt;
        if (m_dwSkip > 0 && dwLeft > 0)
        {
            // Drops what has arrived and remembers the rest: with m_dwSkip at 100 and 60 bytes
            // left, 40 stay to be dropped from later reads.
            u32 dwDrop = m_dwSkip < dwLeft ? m_dwSkip : dwLeft;
            dwAt += dwDrop;
            m_dwSkip -= dwDrop;
            continue;
        }
        if (dwLeft == 0 || m_dwSkip > 0)
            break;
        if (p[0] == '$')
        {
            // An interleaved frame from the client (RTCP): dropped whole,
            // also when its length runs past what has arrived.
            if (dwLeft < 4)
                break;
            // The length is two bytes, high byte first, and the 4 header bytes are added since
            // dwAt has not moved past them: 0x01 0x02 gives 4 + 258 = 262. The u8 casts keep bytes
            // above 0x7F from turning negative.
            m_dwSkip = 4 + (((u32)(u8)p[2] << 8) | (u8)p[3]);
            m_dwUnits.fetch_add(1);
            continue;
        }
        // Shorter leftovers stay in the buffer until the next read adds to them.
        if (dwLeft < 12)
            break;
        // The search is bounded by length and not by a terminator, so a zero byte sent by the
        // client doesn't stop it. Without a blank line the head is incomplete and waits for more
        // bytes.
        const char* pEnd = (const char*)memmem(p, dwLeft, kBlankLine, 4);
        if (pEnd == nullptr)
            break;
        // The blank line belongs to the request: found at offset 96, it makes a request of 100
        // bytes.
        u32 dwReq = (u32)(pEnd - p) + 4;
        CRtspCmdMsg stHead(p, dwReq);
        u32 dwBody = BodyLength(stHead);
        ProcessRTSPCmd(p, dwReq);
        // Counted whether or not the handler accepted the request, so a refused request also
        // counts as activity for the idle time-out.
        m_dwUnits.fetch_add(1);
        if (m_bExit.load(std::memory_order_acquire) != 0)
            Log_Write(LOG_LEVEL_ERR, "RTSP ProcessRTSPCmd fail.[%.*s]", (int)dwReq, p);
        dwAt += dwReq;
        // A body is not a request: its bytes are dropped as they arrive.
        m_dwSkip = dwBody;
    }
    const u32 dwLeft = dwUsed - dwAt;
    if (dwAt > 0)
    {
        // The two ranges may overlap, hence memmove. With 500 bytes used and 420 consumed, 80 move
        // to the front and bytes 80 to 499 are cleared, which ends exactly at the old fill level.
        memmove(pBuf, pBuf + dwAt, dwLeft);
        // Past the held bytes the buffer stays zero: only the vacated end is cleared.
        memset(pBuf + dwLeft, 0, dwAt);
    }
    return dwLeft;
}

// Starts the chain once. A second call returns at the flag, as two chains would run turns side by
// side on one buffer.
void CRtspSession::ReleaseRequests()
{
    {
        zem::zem_guard lock(m_ChainLock);
        if (m_bRequestsReleased.load() != 0 || m_bExit.load() != 0)
            return;
        m_bRequestsReleased.store(1, std::memory_order_release);
        // Set before the lock is left, so a Stop that comes in ahead of PostWait already waits for
        // this chain.
        m_bInChain = true;
    }
    PostWait();
}

void CRtspSession::PostWait()
{
    {
        // Also the edge that makes this turn's work visible to the next one.
        zem::zem_guard lock(m_ChainLock);
        // Cleared before the wait is posted: from here until the next readiness the sweep may
        // check the deadlines.
        m_bBusy.store(0);
        if (m_bExit.load() != 0)
        {
            EndChainLocked();
            return;
        }
    }
    // Once the post succeeds, another thread may already be running the next turn or Stop may have
    // finished, so that path returns without touching a member. After a failed post the chain is
    // still open, which keeps the session in place for the lines below.
    ZEM_SOCKET s = m_iSocket;
    if (ZEM_AsyncIO_RecvWaitEx(s, this, &CRtspSession::OnReadable) == 0)
        return;
    Log_Write(LOG_LEVEL_ERR, "CRtspSession::PostWait, ZEM_AsyncIO_RecvWaitEx, Failed, socket[%d], SysError[%d]", (int)s,
              ZEM_GetSystemLastError());
    // Keeps the sweep and Evict from closing this connection a second time.
    m_bEnded.store(1);
    if (m_bExit.load(std::memory_order_acquire) == 0)
        RaiseEvent(NET_RTSP_EVENT_DISCONNECT, nullptr);
    // Comes after the event, because Stop may go on as soon as the chain has ended.
    EndChain();
}

void CRtspSession::EndChain()
{
    zem::zem_guard lock(m_ChainLock);
    EndChainLocked();
}

// The flag changes and the broadcast goes out under the lock Stop waits with, so the wake-up can't
// fall between its test and its wait.
void CRtspSession::EndChainLocked()
{
    m_bBusy.store(0);
    m_bInChain = false;
    ZEM_CondBroadcast(&m_ChainEnded);
}

// The result of the wait is ignored: a closed or broken socket shows again in the read that
// follows, and Turn handles it there.
i32 CRtspSession::OnReadable(u32 dwError, uintptr_t dwBytes, void* pUser)
{
    (void)dwError;
    (void)dwBytes;
    auto* pSession = (CRtspSession*)pUser;
    // Set first, so CheckDeadline leaves the session alone while a read or turn is under way;
    // PostWait or EndChainLocked clears it.
    pSession->m_bBusy.store(1);
    pSession->m_bReadDone = false;
    // The read goes through the queue, which then knows when the socket has
    // nothing more; the buffer exists from here until it holds no byte.
    if (pSession->m_bExit.load() == 0 && pSession->m_bEnded.load() == 0)
    {
        if (pSession->m_pRecvBuf == nullptr)
        {
            // Zero past the held bytes, as ConsumeBuffered needs.
            pSession->m_pRecvBuf = new (std::nothrow) char[RTSP_RECV_BUF_LEN + 1]();
            // A new buffer holds nothing, so the fill level starts over with it.
            pSession->m_dwUsed = 0;
        }
        // New bytes go behind those held: with 300 held, up to 9940 more fit. Turn leaves the
        // buffer less than full, so there is room to read, and the extra last byte stays zero.
        // Once the read is posted, OnReceived carries on.
        if (pSession->m_pRecvBuf != nullptr &&
            ZEM_AsyncIO_RecvEx(pSession->m_iSocket, pSession->m_pRecvBuf + pSession->m_dwUsed,
                               RTSP_RECV_BUF_LEN - pSession->m_dwUsed, pSession, &CRtspSession::OnReceived) == 0)
            return 0;
        if (pSession->m_pRecvBuf == nullptr)
            Log_Write(LOG_LEVEL_ERR, "RTSP ProcessRTSPCmdThread. Not enough memeory.");
        // The turn reports the failed read.
        pSession->m_bReadDone = true;
        // Stands for a failed allocation as well as a failed post; any error other than 0 sends
        // Turn down its disconnect path.
        pSession->m_dwRecvError = ZEM_WSAENOBUFS;
        pSession->m_dwRecvBytes = 0;
    }
    // If the pool does not take the work, the turn runs on this thread. Dropping it would leave
    // m_bInChain set and Stop waiting without end.
    if (ZEM_ThreadPoolFlex_Work(pSession->m_struRtpsSessionParam.hWorkers, pSession) != 0)
        pSession->Turn();
    return 0;
}

i32 CRtspSession::OnReceived(u32 dwError, uintptr_t dwBytes, void* pUser)
{
    auto* pSession = (CRtspSession*)pUser;
    // The results are stored before the work is handed over, since the worker may start at once.
    pSession->m_bReadDone = true;
    pSession->m_dwRecvError = dwError;
    pSession->m_dwRecvBytes = (u32)dwBytes;
    if (ZEM_ThreadPoolFlex_Work(pSession->m_struRtpsSessionParam.hWorkers, pSession) != 0)
        pSession->Turn();
    return 0;
}

void* CRtspSession::TurnWork(void* pParam)
{
    if (pParam != nullptr)
        ((CRtspSession*)pParam)->Turn();
    return nullptr;
}

BOOL CRtspSession::InTurnOf(const CRtspSession* pSession)
{
    // The pointer is compared and not followed. On a thread that runs no turn the mark is null, so
    // the answer is FALSE.
    return pSession != nullptr && tl_pTurnOf == pSession;
}

// Each path out of a turn either posts the next wait or ends the chain, and does so last. A path
// without one of them would leave Stop waiting for a chain that nobody carries on.
void CRtspSession::Turn()
{
    CTurnMark mark(this);
    {
        zem::zem_guard lock(m_ChainLock);
        // Once Stop has begun, the turn ends without handling its bytes and without a disconnect
        // event.
        if (m_bExit.load() != 0)
        {
            EndChainLocked();
            return;
        }
    }
    if (!m_bReadDone)
    {
        // Timed out by the sweep or evicted: the connection is over.
        RaiseEvent(NET_RTSP_EVENT_DISCONNECT, nullptr);
        EndChain();
        return;
    }
    if (m_dwRecvError != 0 || m_dwRecvBytes == 0)
    {
        // The peer closed, the socket failed, or the read could not be made.
        m_bEnded.store(1);
        if (m_bExit.load(std::memory_order_acquire) == 0)
        {
            RaiseEvent(NET_RTSP_EVENT_DISCONNECT, nullptr);
            Log_Write(LOG_LEVEL_DBG, "RecvDatanAll fail. Socket maybe invalid[%d].", (int)m_iSocket);
        }
        EndChain();
        return;
    }
    // The read was placed behind the bytes held, so the fill level grows by what arrived.
    m_dwUsed += m_dwRecvBytes;
    u32 dwUnitsBefore = m_dwUnits.load();
    m_dwUsed = ConsumeBuffered(m_pRecvBuf, m_dwUsed);
    // A full buffer without one complete unit can't be read into any further, so its contents are
    // dropped and the next bytes are taken as the start of a new unit.
    if (m_dwUsed >= RTSP_RECV_BUF_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "RTSP Throw data len=%d", RTSP_RECV_BUF_LEN);
        memset(m_pRecvBuf, 0, RTSP_RECV_BUF_LEN + 1);
        m_dwUsed = 0;
    }
    // Bytes still to be dropped need no buffer, as m_dwSkip keeps their count between turns.
    if (m_dwUsed == 0)
    {
        // Between units a session holds no buffer.
        delete[] m_pRecvBuf;
        m_pRecvBuf = nullptr;
    }
    if (m_bExit.load(std::memory_order_acquire) == 0 && TimedOut(m_dwUsed, dwUnitsBefore))
    {
        RaiseEvent(NET_RTSP_EVENT_DISCONNECT, nullptr);
        EndChain();
        return;
    }
    PostWait();
}

BOOL CRtspSession::TimedOut(u32 dwUsed, u32 dwUnitsBefore)
{
    // Both clocks are brought up to date first and tested afterwards, so a unit completed in this
    // turn counts before the session is judged idle.
    u32 dwNow = ZEM_GetTimeTick();
    // A body or frame still being dropped is as unfinished as a partial head, so it falls under
    // the request time-out too.
    BOOL bPending = dwUsed > 0 || m_dwSkip > 0;
    if (m_dwUnits.load() != dwUnitsBefore)
        m_dwLastActive.store(dwNow);
    // A unit's clock starts at its first byte: later bytes do not move it.
    if (bPending && (m_bPending.load() == 0 || m_dwUnits.load() != dwUnitsBefore))
        m_dwPendingSince.store(dwNow);
    m_bPending.store(bPending ? 1 : 0);
    const char* pWhat = DeadlinePassed(dwNow);
    if (pWhat == nullptr)
        return FALSE;
    m_bEnded.store(1);
    CloseForDeadline(pWhat);
    return TRUE;
}

u32 CRtspSession::Elapsed(u32 dwNow, u32 dwSince)
{
    // Unsigned subtraction survives the wrap of the tick: from 0xFFFFFF00 to 0x00000100 gives
    // 0x200, or 512 ms. A mark 5 ms later than dwNow gives 0xFFFFFFFB, which lies in the upper
    // half and is returned as 0.
    u32 dwDiff = dwNow - dwSince;
    return dwDiff > 0x7FFFFFFFu ? 0 : dwDiff;
}

const char* CRtspSession::DeadlineOf(u32 dwNow, BOOL bPending, u32 dwPendingSince, u32 dwLastActive, u32 dwRequestMs,
                                     u32 dwIdleMs)
{
    // While a unit is pending only the request time-out counts, otherwise only the idle one. With
    // a first byte at tick 5000 and a limit of 10000, the request passes at 14999 and is over at
    // 15000, even if more bytes came at 9000.
    if (bPending)
        return Elapsed(dwNow, dwPendingSince) >= dwRequestMs ? "request not complete" : nullptr;
    return Elapsed(dwNow, dwLastActive) >= dwIdleMs ? "idle" : nullptr;
}

const char* CRtspSession::DeadlinePassed(u32 dwNow)
{
    return DeadlineOf(dwNow, m_bPending.load() != 0, m_dwPendingSince.load(), m_dwLastActive.load(),
                      m_struRtpsSessionParam.dwRequestTimeoutMs, m_struRtpsSessionParam.dwIdleTimeoutMs);
}

void CRtspSession::CloseForDeadline(const char* pWhat)
{
    char szPeer[64] = {0};
    AddrText(&m_struRemote, szPeer, 49);
    Log_Write(LOG_LEVEL_INF, "CRtspSession, %s after [%d] ms, peer[%s:%d] closed", pWhat,
              m_bPending.load() != 0 ? m_struRtpsSessionParam.dwRequestTimeoutMs : m_struRtpsSessionParam.dwIdleTimeoutMs,
              szPeer, ZEM_GetAddrPort(&m_struRemote));
    // The socket is shut but not closed, so a wait on it still comes back and its number isn't
    // reused; Stop closes it.
    ZEM_ShutDown(m_iSocket, ZEM_SD_BOTH);
}

void CRtspSession::CheckDeadline(u32 dwNow)
{
    // A busy session is skipped because its turn calls TimedOut itself; a stopping or ended one is
    // already on its way out.
    if (m_bBusy.load() != 0 || m_bExit.load() != 0 || m_bEnded.load() != 0)
        return;
    const char* pWhat = DeadlinePassed(dwNow);
    u32 dwWas = 0;
    // The exchange lets one of several callers go on, so the sweep and Evict don't both close the
    // same connection.
    if (pWhat == nullptr || !m_bEnded.compare_exchange_strong(dwWas, 1))
        return;
    // The wait sees the end: the turn it starts raises the disconnect event.
    CloseForDeadline(pWhat);
}

u32 CRtspSession::IdleFor(u32 dwNow, BOOL* pbUsed)
{
    *pbUsed = m_dwUnits.load() != 0;
    // Zero means the session is not to be evicted. The results below add 1, so a session active in
    // this very millisecond gives 1 and stays distinct; Elapsed returns at most 0x7FFFFFFF, so the
    // sum can't wrap.
    if (m_bEnded.load() != 0 || m_bExit.load() != 0)
        return 0;
    // A session that finished no request may go whatever it is sending.
    if (!*pbUsed)
        return Elapsed(dwNow, m_dwLastActive.load()) + 1;
    if (m_bPending.load() != 0)
        return 0;
    {
        // A turn may be adding or releasing records on another thread at this moment, so the list
        // is looked at under its lock.
        zem::zem_guard guard(m_SetupLock);
        if (!m_Setups.empty())
            return 0;
    }
    return Elapsed(dwNow, m_dwLastActive.load()) + 1;
}

BOOL CRtspSession::Evict()
{
    u32 dwWas = 0;
    // FALSE when the session had already timed out, failed or been evicted, so the caller knows
    // that this call closed nothing.
    if (!m_bEnded.compare_exchange_strong(dwWas, 1))
        return FALSE;
    char szPeer[64] = {0};
    AddrText(&m_struRemote, szPeer, 49);
    Log_Write(LOG_LEVEL_INF, "CRtspSession, every session taken, peer[%s:%d] closed for a new one", szPeer,
              ZEM_GetAddrPort(&m_struRemote));
    // The next receive turn fails and raises the disconnect event.
    ZEM_ShutDown(m_iSocket, ZEM_SD_BOTH);
    return TRUE;
}

void CRtspSession::ProcessRTSPCmd(const char* pText, u32 dwLength)
{
    CRtspCmdMsg stMsg(pText, dwLength);
    // A failed handler becomes an event for the host and nothing more: the connection stays open
    // and the next request is taken as usual.
    if (ProcessRtspMsgHook(&stMsg) == -1)
        RaiseEvent(NET_RTSP_EVENT_BAD_REQUEST, nullptr);
}

i32 CRtspSession::ProcessRtspMsgHook(CRtspCmdMsg* pMsg)
{
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessRtspMsgHook, pCmdMsg == NULL");
        return -1;
    }
    if (!pMsg->IsRequest())
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessRtspMsgHook, IsRequest() Check, Failed!");
        return -1;
    }
    switch (pMsg->GetMethod())
    {
    case 1: return ProcessSetup(pMsg);
    case 2: return ProcessTeardown(pMsg);
    case 3: return ProcessPlay(pMsg);
    case 4: return ProcessPause(pMsg);
    case 6: return ProcessDescribe(pMsg);
    case 8: return ProcessOptions(pMsg);
    case 12: return ProcessHeart(pMsg);
    default:
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessRtspMsgHook, Invalid RTSP Command!");
        return -1;
    }
}

// Returns the length sent or -1; a partial send counts as failure, since the client would be left
// with a cut reply.
i32 CRtspSession::SendResponse(const CRtspCmdResponse& rResp)
{
    i32 iLen = (i32)rResp.GetLength();
    i32 iSent;
    {
        // Interleaved RTP sessions write to the same socket and were given this lock in
        // ProcessSetup. Holding it for the whole reply keeps a packet from landing in the middle
        // of the text.
        zem::zem_guard guard(m_SendLock);
        iSent = SendWithTimeout(m_iSocket, rResp.GetText(), (u32)iLen, 3000);
    }
    if (iSent != iLen)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::SendResponse, nSendLength[%d] != nLength[%d]", iSent, iLen);
        return -1;
    }
    return iLen;
}

// Also the plain reply of heart, PLAY, PAUSE and TEARDOWN. It turns the sent length into 0, the
// handlers' sign of success.
i32 CRtspSession::ProcessOptions(CRtspCmdMsg* pMsg)
{
    CRtspCmdResponse stResp(pMsg);
    stResp.ConstructResponse(1);
    return SendResponse(stResp) < 0 ? -1 : 0;
}

i32 CRtspSession::ProcessHeart(CRtspCmdMsg* pMsg)
{
    return ProcessOptions(pMsg);
}

i32 CRtspSession::ProcessDescribe(CRtspCmdMsg* pMsg)
{
    char szUrl[1024] = {0};
    char szAccept[256] = {0};
    char szPeer[64] = {0};
    pMsg->GetHeaderValue("DESCRIBE", szUrl, sizeof(szUrl));
    pMsg->GetHeaderValue("Accept", szAccept, sizeof(szAccept));
    AddrText(&m_struRemote, szPeer, 49);
    if (m_struRtpsSessionParam.fnCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessDescribe, m_struRtpsSessionParam.fnCB == NULL");
        return -1;
    }
    // All three are allocated without exceptions and tested together, and one clean-up at the end
    // frees them; deleting a null pointer does nothing.
    auto* pInfo = new (std::nothrow) NET_RTSPSERVER_DESCRIBE_INFO;
    auto* pSDP = new (std::nothrow) char[RTSP_SDP_BUF_LEN];
    auto* pResp = new (std::nothrow) CRtspCmdResponse(pMsg);
    i32 iRet = -1;
    if (pInfo != nullptr && pSDP != nullptr && pResp != nullptr)
    {
        memset(pInfo, 0, sizeof(*pInfo));
        memset(pSDP, 0, RTSP_SDP_BUF_LEN);
        // These pointers lead to buffers on this stack, so the host may use them only during the
        // callback. It fills struSDP in return, from which GenerateSDP makes the body of the
        // reply.
        pInfo->pPeerIP = szPeer;
        pInfo->wPeerPort = ZEM_GetAddrPort(&m_struRemote);
        pInfo->pUrl = szUrl;
        pInfo->pAccept = szAccept;
        if (!m_struRtpsSessionParam.fnCB(m_iHandle.load(), NET_RTSP_EVENT_DESCRIBE, pInfo,
                                         m_struRtpsSessionParam.pUserData))
            Log_Write(LOG_LEVEL_INF, "CRtspSession::ProcessDescribe, User Callback return FALSE");
        else if (!GenerateSDP(&pInfo->struSDP, pSDP))
            Log_Write(LOG_LEVEL_INF, "CRtspSession::ProcessDescribe, GenerateSDP, Failed");
        else if (!pResp->ConstructDecribleResponse(pSDP))
            Log_Write(LOG_LEVEL_INF, "CRtspSession::ProcessDescribe, ConstructDecribleResponse, Failed");
        else
        {
            zem::zem_guard guard(m_SendLock);
            i32 iSent = SendWithTimeout(m_iSocket, pResp->GetText(), pResp->GetLength(), 3000);
            iRet = iSent == (i32)pResp->GetLength() ? 0 : -1;
        }
    }
    delete pInfo;
    delete[] pSDP;
    delete pResp;
    return iRet;
}

RTP_TRANS_MODE CRtspSession::GetProtocol(const CRtspCmdMsg* pMsg)
{
    RTP_TRANS_MODE enumMode = pMsg->GetTransportMode();
    // GetServerPort takes the mode from this member, so this has to run before it in a SETUP.
    m_TransMode.store(enumMode, std::memory_order_release);
    return enumMode;
}

// Zero means failure. A port drawn from a pool must end up in a SETUP record, which is how it gets
// back; interleaved mode shares the listening port and draws none.
u16 CRtspSession::GetServerPort()
{
    CRtspServer* pServer = m_struRtpsSessionParam.pServer;
    u16 wPort = 0;
    RTP_TRANS_MODE enumMode = (RTP_TRANS_MODE)m_TransMode.load();
    if (pServer != nullptr)
    {
        if (enumMode == ENUM_MODE_RTSP_INTERLEAVED)
            wPort = pServer->GetListenPort();
        else if (enumMode == ENUM_MODE_TCP)
            wPort = pServer->TcpPortPool().GetPort();
        else
            wPort = pServer->UdpPortPool().GetPort();
    }
    if (wPort == 0)
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::GetServerPort, m_ui16ServerPort == 0");
    return wPort;
}

// The request is checked and the host asked before a port is drawn, so those refusals leave
// nothing to give back. After that the port and the RTP session are recorded at once, the reply
// goes out, and the RTP side may accept its connection last.
i32 CRtspSession::ProcessSetup(CRtspCmdMsg* pMsg)
{
    RTP_TRANS_MODE enumMode = GetProtocol(pMsg);
    CRtpSessionMgr* pRtpMgr = GetRtpSessionMgr();
    if (pRtpMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "GetRtpSessionMgr(), Failed");
        return -1;
    }
    NET_RTSPSERVER_SETUP_INFO stInfo;
    // Without a Conference header the multicast pointers stay null, which tells the host which
    // kind of SETUP it is.
    memset(&stInfo, 0, sizeof(stInfo));
    char szConference[1024] = {0};
    char szTransport[1024] = {0};
    char szGroup[RTSP_MCAST_IP_LEN] = {0};
    u16 wGroupPort = 0;
    BOOL bConference = pMsg->GetHeaderValue("Conference", szConference, sizeof(szConference));
    if (bConference && enumMode != ENUM_MODE_MCAST)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, bConference && m_TransMode != ENUM_MODE_MCAST");
        return -1;
    }
    // In plain UDP mode packets go to the port the client names, so a SETUP without one has no
    // destination.
    if (!bConference && enumMode == ENUM_MODE_UDP && pMsg->GetClientPort() == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, client_port missing or out of range");
        return -1;
    }
    if (bConference)
    {
        if (!pMsg->GetHeaderValue("Transport", szTransport, sizeof(szTransport)))
        {
            Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, No Transport");
            return -1;
        }
        if (!GetPeerMCastAddr(szTransport, (u32)strlen(szTransport), szGroup, &wGroupPort))
        {
            Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, GetPeerMCastAddr, Failed");
            return -1;
        }
        stInfo.pConference = szConference;
        stInfo.pMCastIP = szGroup;
        stInfo.wMCastPort = wGroupPort;
        char szBind[64];
        AddrText(&m_struLocal, szBind, 49);
        stInfo.lMCastHandle = pRtpMgr->FindMCast(szGroup, wGroupPort, szBind, szConference);
        Log_Write(LOG_LEVEL_INF, "CRtspSession::ProcessSetup, GetMCast, MCastHandle[%d]", stInfo.lMCastHandle);
    }
    Log_Write(LOG_LEVEL_INF, "CRtspSession::ProcessSetup, User Callback, with SessionID[%d]", m_iHandle.load());
    if (m_struRtpsSessionParam.fnCB == nullptr ||
        !m_struRtpsSessionParam.fnCB(m_iHandle.load(), NET_RTSP_EVENT_SETUP, &stInfo, m_struRtpsSessionParam.pUserData))
    {
        Log_Write(LOG_LEVEL_INF, "CRtspSession::ProcessSetup, User Callback return FALSE");
        return -1;
    }
    // A conference SETUP ends here: it draws no port, creates no RTP session and leaves no record.
    if (bConference)
    {
        CRtspCmdResponse stResp(pMsg);
        stResp.ConstructConferenceSetupResponse(m_iHandle.load(), wGroupPort, szGroup, szConference);
        return SendResponse(stResp) < 0 ? -1 : 0;
    }
    u16 wServerPort = GetServerPort();
    if (wServerPort == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, GetServerPort(), Failed!");
        return -1;
    }
    RTP_SESSION_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.struLocalAddr = m_struLocal;
    stParam.struRemoteAddr = m_struRemote;
    stParam.dwServerPort = wServerPort;
    stParam.dwClientPort = pMsg->GetClientPort();
    stParam.enumTransMode = enumMode;
    stParam.iRtspSocket = m_iSocket;
    // Handed over with the socket, so that packets and replies sent on it take turns.
    stParam.pRtspSendLock = &m_SendLock;
    char szServerMCast[RTSP_MCAST_IP_LEN] = {0};
    CRtspServer* pServer = m_struRtpsSessionParam.pServer;
    // For multicast the destination is the server's group with the drawn port, in place of the
    // client's address.
    if (enumMode == ENUM_MODE_MCAST && pServer != nullptr)
    {
        pServer->CopyMCastAddr(szServerMCast, sizeof(szServerMCast));
        Pellum_MakeAddr(ZEM_AF_INET, szServerMCast, wServerPort, &stParam.struRemoteAddr);
    }
    // The address structure holds its port in network byte order, while dwServerPort above takes
    // the plain number.
    stParam.struLocalAddr.wPort = ZEM_Htons(wServerPort);
    i32 iRtpHandle = pRtpMgr->Create(&stParam);
    {
        zem::zem_guard guard(m_SetupLock);
        // Every SETUP's RTP session and port stay with the connection until
        // TEARDOWN or Stop; index 0 names the latest.
        m_Setups.push_back({iRtpHandle, wServerPort, enumMode});
        if (iRtpHandle >= 0)
        {
            m_aRtpSessionHandle[0] = iRtpHandle;
            m_ui16ServerPort = wServerPort;
        }
    }
    if (iRtpHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "RtpSessionMgr, Create, Failed");
        return -1;
    }
    CRtspCmdResponse stResp(pMsg);
    stResp.ConstructSetupeResponse(m_iHandle.load(), wServerPort, enumMode == ENUM_MODE_RTSP_INTERLEAVED,
                                   enumMode == ENUM_MODE_MCAST ? szServerMCast : nullptr);
    // The reply names the server port, so it has to leave before AcceptIfTcp: the client can't
    // connect to a port it hasn't been told.
    i32 iRet = SendResponse(stResp);
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, SendResponse, Failed!");
        return -1;
    }
    // The member is locked while its pointer is in use and unlocked on both branches below.
    if (pRtpMgr->LockMember(iRtpHandle))
    {
        auto* pRtp = dynamic_cast<CRtpSession*>(pRtpMgr->GetMember(iRtpHandle));
        if (pRtp != nullptr)
            iRet = pRtp->AcceptIfTcp() ? 0 : -1;
        else
            Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_SetParam, NULL == pSession");
        pRtpMgr->UnlockMember(iRtpHandle);
    }
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessSetup, Accept(), Failed!");
        return -1;
    }
    return 0;
}

i32 CRtspSession::ProcessPlay(CRtspCmdMsg* pMsg)
{
    NET_RTSPSERVER_PLAY_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    char szValue[1024];
    // Scale decides when present, otherwise one of the two spellings of Range is required. atoi
    // reads the whole part, so 2.0 gives 2; with Range alone iScale stays 0.
    if (pMsg->GetHeaderValue("Scale", szValue, sizeof(szValue)))
        stInfo.iScale = atoi(szValue);
    else if (!pMsg->GetHeaderValue("Range:npt", szValue, sizeof(szValue)) &&
             !pMsg->GetHeaderValue("Range: npt", szValue, sizeof(szValue)))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessPlay, Unkonow Param");
        return -1;
    }
    if (m_struRtpsSessionParam.fnCB == nullptr ||
        !m_struRtpsSessionParam.fnCB(m_iHandle.load(), NET_RTSP_EVENT_PLAY, &stInfo, m_struRtpsSessionParam.pUserData))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessPlay, Callback Return False");
        return -1;
    }
    return ProcessOptions(pMsg);
}

i32 CRtspSession::ProcessPause(CRtspCmdMsg* pMsg)
{
    // PAUSE needs an RTP session from an earlier SETUP. A conference SETUP creates none, so on its
    // own it isn't enough.
    if (m_aRtpSessionHandle[0].load() < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::ProcessPause, pMsg == NULL || m_aRtpSessionHandle[0] < 0");
        return -1;
    }
    return ProcessOptions(pMsg);
}

i32 CRtspSession::ProcessTeardown(CRtspCmdMsg* pMsg)
{
    // The host hears of it while the RTP sessions still exist and can stop sending. After the
    // release RtpSend fails with OSTRIX_ERR_NO_MEMBER until a new SETUP.
    RaiseEvent(NET_RTSP_EVENT_TEARDOWN, nullptr);
    // The RTP sessions end with the stream; the connection stays open.
    ReleaseRtpSessions();
    return ProcessOptions(pMsg);
}

i32 CRtspSession::RtpSend(u8 byRtpTag, char* pSendBuf, u32 dwSendLen, u32 dwTimeout)
{
    if (byRtpTag != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::RtpSend, byRtpTag[%d] != 0", byRtpTag);
        return -1;
    }
    // Read once into a local, so the checks, the lock and the unlock below use the same handle
    // even if a SETUP or TEARDOWN changes the member meanwhile.
    i32 iRtp = m_aRtpSessionHandle[0].load();
    if (iRtp < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::RtpSend, m_aRtpSessionHandle[%d] < 0", byRtpTag);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    // The upper bound is there because SendPacket takes a signed length, in which a larger value
    // would turn negative.
    if (pSendBuf == nullptr || dwSendLen == 0 || dwSendLen > 0x7FFFFFFFu)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::RtpSend, pSendBuf == NULL || dwSendLen <= 0");
        return -1;
    }
    CRtpSessionMgr* pMgr = GetRtpSessionMgr();
    if (pMgr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::RtpSend, GetRtpSessionMgr(), Failed");
        return -1;
    }
    // The RTP session may have been destroyed since the handle was read; the lock is what guards
    // against using it then.
    if (!pMgr->LockMember(iRtp))
        return -1;
    i32 iRet = -1;
    auto* pRtp = dynamic_cast<CRtpSession*>(pMgr->GetMember(iRtp));
    if (pRtp != nullptr)
        iRet = pRtp->SendPacket(pSendBuf, (i32)dwSendLen, dwTimeout);
    pMgr->UnlockMember(iRtp);
    return iRet;
}

} // namespace Ostrix
