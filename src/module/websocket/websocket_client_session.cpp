// WebSocket client sessions.
#include "websocket/websocket_client_session.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/digest_answer.h"
#include "common/digest_challenge.h"
#include "core_errors.h"
#include "common/http_text_utils.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "qzlanyx_httpclient.h"
#include "timer_proxy.h"
#include "common/websocket_msg_format.h"
#include "websocket/websocket_mgr.h"
#include "zem_error.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace {

// Upper bound for one challenge slice, terminator included: ParseAuthenInfo refuses a slice of
// 4096 characters or more, so 4095 is the longest that is examined.
#define WS_CLIENT_CHALLENGE_LEN  4096

// The millisecond tick is scaled to microseconds, so the resolution stays one millisecond.
// m_qwLastSend holds this unit, which is why DoExchange multiplies the heartbeat interval by 1000
// before it compares the two.
u64 NowUs()
{
    return ZEM_GetTimeTick64() * 1000ull;
}

// The session whose host callback runs on this thread.
thread_local const void* t_pCallbackOwner = nullptr;

} // namespace

namespace Ostrix {

// A new session has no link, no timer registration (m_iProxyHandle is -1) and no callback until
// Start succeeds in its checks. m_bResource tells whether both mutexes and both semaphores could
// be made; Start refuses to run without them.
CWebsocketClientSession::CWebsocketClientSession()
    : m_iProxyHandle(-1), m_dwPort(80), m_bTls(0), m_dwVersion(13), m_Reader(FALSE), m_dwRecvTimeOut(5000),
      m_dwRecvTimeOutCnt(0), m_dwSendTimeOut(5000), m_dwConnectTimeOut(0), m_dwLimitCnt(1), m_dwLastStats(0),
      m_bHandshakeComplete(0), m_dwRecvLen(0), m_bClosing(0), m_bRelink(0), m_bReConnecting(0), m_hRelinkThread(0),
      m_dwRelinkInterval(30000), m_pUserData(nullptr), m_fnCB(nullptr), m_bResource(FALSE), m_hCloseAck(0),
      m_bNeedSendClose(0), m_qwLastSend(0), m_dwHbInterval(5000), m_bSkipClose(0), m_dwMaxPackLen(0x4000000),
      m_bDigestReady(0), m_hHandshake(0), m_byAuthMode(0), m_bServerSaidClose(0), m_dwRecvThreadId(0),
      m_bLinkCreated(FALSE), m_bRecvStarted(FALSE), m_dwLinkDone(0), m_dwClosedError(0), m_byVerifyMode(0), m_bLinkStale(0)
{
    m_szCertFile[0] = m_szKeyFile[0] = m_szCAFile[0] = '\0';
    memset(m_szHost, 0, sizeof(m_szHost));
    memset(m_szPath, 0, sizeof(m_szPath));
    memset(m_szHostValue, 0, sizeof(m_szHostValue));
    memset(m_szOrigin, 0, sizeof(m_szOrigin));
    memset(m_szHead, 0, sizeof(m_szHead));
    memset(m_szUser, 0, sizeof(m_szUser));
    memset(m_szPassword, 0, sizeof(m_szPassword));
    memset(m_szUrl, 0, sizeof(m_szUrl));
    // The four system objects are made as a set. When a later one fails, those made before it are
    // destroyed on the spot and m_bResource ends FALSE, so the destructor does not destroy them a
    // second time.
    if (ZEM_MutexCreate(&m_stMutex) == 0) {
        m_bResource = TRUE;
        if (ZEM_MutexCreate(&m_stLinkMutex) != 0) {
            m_bResource = FALSE;
            ZEM_MutexDestroy(&m_stMutex);
        } else if (ZEM_SemCreate(&m_hCloseAck, 0) != 0 || ZEM_SemCreate(&m_hHandshake, 0) != 0) {
            // The handle starts at 0, so a non-zero value here means that the first semaphore
            // exists and the second one failed.
            if (m_hCloseAck) ZEM_SemDestroy(&m_hCloseAck);
            m_bResource = FALSE;
            ZEM_MutexDestroy(&m_stLinkMutex);
            ZEM_MutexDestroy(&m_stMutex);
        }
    }
}

CWebsocketClientSession::~CWebsocketClientSession()
{
    // The link goes before the mutexes do: CloseLink locks both of them, and the receive thread
    // may use the session until the link has been stopped.
    CloseLink();
    if (m_bResource) {
        ZEM_SemDestroy(&m_hCloseAck);
        ZEM_SemDestroy(&m_hHandshake);
        ZEM_MutexDestroy(&m_stLinkMutex);
        ZEM_MutexDestroy(&m_stMutex);
    }
    // Credentials do not outlive the session in memory.
    memset(m_szPassword, 0, sizeof(m_szPassword));
}

// Runs the host's function synchronously on the calling thread: the receive thread for messages,
// the timer for status, the relink thread for reconnect notices. The structure lives on this stack
// and pData points into the caller's buffer, so both are good for the duration of the call. Until
// Start stores a function the call does nothing.
void CWebsocketClientSession::CallBack(u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus)
{
    if (m_fnCB == nullptr) return;
    NET_WEBSOCKET_CB_DATA st;
    memset(&st, 0, sizeof(st));
    st.dwSize = sizeof(st);
    st.dwStatus = dwStatus;
    st.dwDataLen = dwLen;
    st.dwMsgType = dwMsgType;
    st.bFin = bFin;
    st.pData = (void*)pData;
    // The previous mark is kept because callbacks can nest on one thread: if session A's callback
    // leads to a callback of session B, the mark is B during the inner call and A again once it
    // returns.
    const void* pPrev = t_pCallbackOwner;
    t_pCallbackOwner = static_cast<const CMemberBase*>(this);   // as the manager's table holds it
    m_fnCB(GetIndex(), &st, m_pUserData);
    t_pCallbackOwner = pPrev;
}

// The mark is thread-local, so the answer is TRUE just on the thread that is inside this session's
// callback at the moment. The pointer is compared and not dereferenced; it must be the CMemberBase
// address that CallBack stores, since a pointer to another base could differ in value.
BOOL CWebsocketClientSession::InOwnCallback(const void* pSession)
{
    return pSession != nullptr && t_pCallbackOwner == pSession;
}

BOOL CWebsocketClientSession::ParseUrl(const char* pUrl)
{
    size_t uLen = strnlen(pUrl, WEBSOCKET_CLIENT_TEXT_LEN);
    if (uLen >= WEBSOCKET_CLIENT_TEXT_LEN) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ParseUrl, Invalid pOutUrl", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const char* pRest;
    u8 bTls;
    u32 dwPort;
    if (strncmp(pUrl, "https://", 8) == 0 || strncmp(pUrl, "wss://", 6) == 0) {
        bTls = 1;
        dwPort = 443;
    } else if (strncmp(pUrl, "http://", 7) == 0 || strncmp(pUrl, "ws://", 5) == 0) {
        bTls = 0;
        dwPort = 80;
    } else {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The scheme check above has already matched a prefix with "://", so strstr cannot return null
    // here.
    pRest = strstr(pUrl, "://") + 3;
    const char* pSlash = strchr(pRest, '/');
    // The authority is the text up to the first slash, or the whole rest when there is none. It
    // must hold 1 to 127 characters to fit szAuth with its terminator.
    size_t uAuth = pSlash ? (size_t)(pSlash - pRest) : strlen(pRest);
    char szAuth[128];
    if (uAuth == 0 || uAuth >= sizeof(szAuth)) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(szAuth, pRest, uAuth);
    szAuth[uAuth] = '\0';
    // Encoding can make the path longer, so it gets a buffer of its own, and a path that cannot be
    // encoded refuses the URL.
    char szPath[WEBSOCKET_CLIENT_TEXT_LEN];
    memset(szPath, 0, sizeof(szPath));
    if (pSlash) {
        if (!Utils_UrlEncode(szPath, sizeof(szPath) - 1, pSlash, (u32)strlen(pSlash))) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ParseUrl, UrlEncode Failed", GetIndex());
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
    } else {
        ZEM_Strscpy(szPath, "/", sizeof(szPath));
    }
    char szHost[sizeof(szAuth)] = {0};
    int iPort = (int)dwPort;
    // Brackets enclose an IPv6 address, whose own colons must not be taken for the port separator,
    // so this case is tested before the plain colon. In "[::1]:8443" the closing bracket is at
    // index 4, three characters are copied, and the port text starts two places after the bracket.
    if (strchr(szAuth, ']') != nullptr) {
        if (szAuth[0] != '[') {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        const char* pClose = strchr(szAuth, ']');
        memcpy(szHost, szAuth + 1, (size_t)(pClose - szAuth - 1));
        if (pClose[1] == ':') iPort = atoi(pClose + 2);
    } else if (const char* pColon = strchr(szAuth, ':')) {
        memcpy(szHost, szAuth, (size_t)(pColon - szAuth));
        iPort = atoi(pColon + 1);
    } else {
        ZEM_Strscpy(szHost, szAuth, sizeof(szHost));
    }
    // atoi yields 0 for a port that is empty or not a number, so "host:" is refused here together
    // with ports outside 1 to 65535. A URL without a port keeps the scheme's default.
    if (szHost[0] == '\0' || strlen(szHost) >= WEBSOCKET_CLIENT_HOST_LEN || iPort <= 0 || iPort > 65535) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_Strscpy(m_szHost, szHost, sizeof(m_szHost));
    m_dwPort = (u32)iPort;
    m_bTls = bTls;
    ZEM_Strscpy(m_szPath, szPath, sizeof(m_szPath));
    ZEM_Strscpy(m_szHostValue, szHost, sizeof(m_szHostValue));
    snprintf(m_szOrigin, sizeof(m_szOrigin), "http://%s", szHost);
    return TRUE;
}

// Makes the transport connection from the current settings and marks it as present. Nothing is
// received yet: the receive thread is started separately by StartRecv. m_bLinkCreated is set on
// success alone, and the send and close paths rely on it to know whether m_LongLink may be used.
BOOL CWebsocketClientSession::CreateLink()
{
    // These buffers stand at function scope because stCond keeps pointers to them until
    // CreateGeneralLink has returned; inside the TLS block they would be gone by then.
    char szCert[WEBSOCKET_CLIENT_PATH_LEN], szKey[WEBSOCKET_CLIENT_PATH_LEN], szCA[WEBSOCKET_CLIENT_PATH_LEN];
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.struCond.pServerIP = m_szHost;
    stCond.struCond.wServerPort = (u16)m_dwPort;
    stCond.struCond.enumLinkType = m_bTls ? ENUM_LINK_TCP_SSL : ENUM_LINK_TCP;
    stCond.struCond.dwConnectTimeout = m_dwConnectTimeOut;
    stCond.struCond.dwRecvTimeout = m_dwRecvTimeOut;
    stCond.struCond.dwSendTimeout = m_dwSendTimeOut;
    stCond.struCond.dwServerMode = ENUM_CLIENT_CONNECT;
    stCond.struExParam.byLinkMode = 2;
    stCond.struExParam.dwCloseWaitTime = m_dwSendTimeOut;
    if (m_bTls) {
        LINK_EX_PARAM& ex = stCond.struExParam;
        ex.bySSLBioReadWrite = 1;
        // The server name; with the check on, the certificate must carry it.
        ZEM_Strscpy(ex.szSNI, m_szHost, sizeof(ex.szSNI));
        // A copy: the host may change the settings while a link is made.
        zem::zem_guard oLock(&m_stMutex);
        ex.byVerifyMode = m_byVerifyMode;
        memcpy(szCert, m_szCertFile, sizeof(szCert));
        memcpy(szKey, m_szKeyFile, sizeof(szKey));
        memcpy(szCA, m_szCAFile, sizeof(szCA));
        // Released before the connection is made, so a slow connect does not hold up threads that
        // need m_stMutex for sending or for new settings.
        oLock.release();
        // In mode 0 the three file pointers stay null from the memset above, even when names from
        // an earlier setting are still stored.
        if (ex.byVerifyMode == 1) {
            ex.pUserCertificateFile = szCert;
            ex.pUserPrivateKeyFile = szKey;
            ex.pCACertificateFile = szCA;
        }
    }
    if (!m_LongLink.CreateGeneralLink(&stCond, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::CreateLink, CreateGeneralLink Failed, Error[%d]", GetIndex(),
                  Pellum_GetLastError());
        return FALSE;
    }
    m_bLinkCreated = TRUE;
    return TRUE;
}

// Hands this session to the manager's shared timer, which then drives DoExchange through
// HeartbeatProxy. The timer keeps a raw pointer to the session, so BeginClose has to unregister
// it, by session index, before the session goes away.
BOOL CWebsocketClientSession::RegisterToHeartbeatProxy()
{
    CWebsocketClientMgr* pMgr = GetWebsocketClientMgr();
    i32 iProxy = pMgr ? pMgr->GetProxy() : -1;
    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.pUserData = this;
    stReg.fnDataCallBack = &CWebsocketClientSession::HeartbeatProxy;
    if (iProxy < 0 || !Pellum_RigisterTimerProxy(iProxy, &stReg)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::RegisterToHeartbeatProxy, Pellum_RigisterTimerProxy FAILED, Error[%d]",
                  GetIndex(), Pellum_GetLastError());
        m_iProxyHandle = -1;
        return FALSE;
    }
    m_iProxyHandle = iProxy;
    return TRUE;
}

// Common to the first Start and to each try of RelinkThread. It clears m_bDigestReady first, so
// that an answer prepared for an earlier challenge is not mistaken for one to the coming reply.
BOOL CWebsocketClientSession::StartLink()
{
    m_bDigestReady = 0;
    if (!CreateLink()) {
        return FALSE;
    }
    // During a reconnect the registration of the first start is still in force, and a second one
    // would be wrong. When a needed registration fails, the fresh link is taken down again, since
    // nothing would watch over it.
    if (!m_bReConnecting.load() && m_iProxyHandle < 0 && !RegisterToHeartbeatProxy()) {
        CloseLink();
        return FALSE;
    }
    m_Handshake.SetHandle(GetIndex());
    m_Reader.SetHandle(GetIndex());
    return TRUE;
}

// Checks and stores the host's parameters, then makes the link. TRUE means that the transport is
// connected; the WebSocket handshake is a separate step, done by StartHandShake. Numeric settings
// left at 0 keep their present values, which on a new session are 5000 ms for receiving and
// sending and 30000 ms between reconnect tries.
BOOL CWebsocketClientSession::Start(void* pParam)
{
    auto* p = (NET_WEBSOCKETCLIENT_PARAM*)pParam;
    i32 iIndex = GetIndex();
    if (!m_bResource) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Start, m_bResource is False", iIndex);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    const char* pFail = nullptr;
    if (p == nullptr) pFail = "[%d]CWebsocketClientSession::Start, pClientParam == NULL";
    else if (p->fnCB == nullptr) pFail = "[%d]CWebsocketClientSession::Start, fnCB == NULL";
    else if (p->byRelink > 1) pFail = "[%d]CWebsocketClientSession::Start, Invalid byRelink";
    else if (p->dwReqUrlLen == 0 || p->lpReqUrl == nullptr || !ParseUrl(p->lpReqUrl))
        pFail = "[%d]CWebsocketClientSession::Start, Invalid Param, dwReqUrlLen, lpReqUrl";
    if (pFail) {
        Log_Write(LOG_LEVEL_ERR, pFail, iIndex);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_pUserData = p->pUserData;
    m_fnCB = p->fnCB;
    m_bRelink = p->byRelink;
    if (p->dwRecvTimeOut) m_dwRecvTimeOut = p->dwRecvTimeOut;
    if (p->dwSendTimeOut) m_dwSendTimeOut = p->dwSendTimeOut;
    if (p->dwConnectTimeOut) m_dwConnectTimeOut = p->dwConnectTimeOut;
    if (p->dwRelinkInterval) m_dwRelinkInterval = p->dwRelinkInterval;
    // The time-out is counted in timer ticks. Zero selects 6 ticks: DoExchange then passes five
    // silent ticks and acts on the sixth. A partial tick is dropped by the division, and a
    // time-out shorter than one tick is raised to 1.
    m_dwLimitCnt = p->dwTimeOut ? p->dwTimeOut / WS_CLIENT_TICK_MS : 6;
    if (m_dwLimitCnt == 0) m_dwLimitCnt = 1;
    if (!StartLink()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Start, CreateLink Failed, Error[%d]", iIndex, Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::Start, SUCC, Addr[%s:%d]", iIndex, m_szHost, m_dwPort);
    return TRUE;
}

// Starts the receive thread once per link, with the callback enabled before the thread is resumed.
// m_bRecvStarted makes repeated calls harmless; CloseLink and ReplaceLink clear it so that a new
// link gets its own start.
BOOL CWebsocketClientSession::StartRecv()
{
    if (m_bRecvStarted) return TRUE;
    if (!m_LongLink.StartRecvThread(&CWebsocketClientSession::ProWebsocketDataCBStatic, this, 32768)
        || !m_LongLink.EnableRecvCallback(1) || !m_LongLink.ResumeRecvThread()) {
        m_dwLastStats = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::StartHandShake, Failed, Error[%d]", GetIndex(), m_dwLastStats.load());
        return FALSE;
    }
    m_bRecvStarted = TRUE;
    return TRUE;
}

// Sends the HTTP upgrade request as raw bytes, not as a frame. StartHandShake passes TRUE for its
// first request and FALSE for the repeat that carries the digest answer. The caller holds
// m_stLinkMutex, which keeps CloseLink from removing the link meanwhile.
BOOL CWebsocketClientSession::SendRequest(BOOL bNewKey)
{
    WEBSOCKET_CLIENT_REQ_INFO info{m_szPath, m_szHostValue, m_szOrigin, nullptr, m_dwVersion};
    u32 dwLen = 0;
    char* pReq = m_Handshake.GetClientInitContent(&info, &dwLen, bNewKey);
    if (pReq == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Start, GetClientInitContent Failed, strHandshake[0x0]", GetIndex());
        m_dwLastStats = OSTRIX_ERR_RESOURCE;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    LINK_SEND_BUF st{pReq, dwLen, dwLen};
    i32 iSent = m_LongLink.SendData(&st, m_dwSendTimeOut);
    // The request text belongs to this method and is freed before the result is examined, so both
    // outcomes release it.
    Pellum_DelArray(pReq);
    if (iSent != (i32)dwLen) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Start, SendNakeData Failed, Error[%d]", GetIndex(), Pellum_GetLastError());
        m_dwLastStats = OSTRIX_ERR_SEND_FAILED;
        // With the silence counter at its limit the next DoExchange tick treats the link as lost
        // at once, instead of waiting out the full time-out.
        m_dwRecvTimeOutCnt = m_dwLimitCnt;
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    return TRUE;
}

// Runs the upgrade as a blocking exchange with the receive thread: send the request, wait on
// m_hHandshake, then read the flags RecvHanshake has set. A 401 with a usable digest challenge
// leads to one repeat. m_stLinkMutex is held from start to end, so CloseLink on another thread
// waits until the handshake has finished or timed out.
BOOL CWebsocketClientSession::StartHandShake()
{
    zem::zem_guard oLock(&m_stLinkMutex);
    BOOL bRet = FALSE;
    do {
        // A link refused under new certificate settings is made again here.
        BOOL bStale = m_bTls && m_bLinkStale.load();
        if (m_bReConnecting.load() || m_bClosing.load() || (!m_bLinkCreated && !bStale)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::StartHandShake, Order Error.m_bReConnecting[%d], m_bClosing[%d]",
                      GetIndex(), m_bReConnecting.load(), m_bClosing.load());
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            break;
        }
        // Leftover posts would end the wait below before any new reply came. They do occur: a
        // reply that is neither 101 nor 401 is posted once by RecvHanshake and once more by
        // ProWebsocketDataCB when the failure reaches it.
        while (ZEM_SemTimedWait(&m_hHandshake, 0) == 0) {
        }
        // A link made before the certificate settings changed carries nothing.
        if (bStale) {
            // The stale mark is cleared after success, so if the new link cannot be made, the next
            // call still passes the check above and tries again.
            if (!ReplaceLink()) break;
            m_bLinkStale = 0;
        }
        if (!StartRecv() || !SendRequest(TRUE)) break;
        // Being woken does not mean success. The semaphore is posted for a 101, for a 401 and for
        // a failed link alike, and the flags read afterwards tell these apart.
        if (ZEM_SemTimedWait(&m_hHandshake, m_dwRecvTimeOut) != 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::StartHandShake, TimedWait Failed, m_dwRecvTimeOut[%d]", GetIndex(),
                      m_dwRecvTimeOut);
            Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
            break;
        }
        // The receive thread sets m_bDigestReady before it posts, so the value belongs to the
        // reply just received. By then the Authorization value has been stored in m_Handshake and
        // the repeated request can carry it.
        if (m_bDigestReady.load() && !m_bHandshakeComplete.load()) {
            if (m_bServerSaidClose.exchange(0)) {
                // The server ends the connection after its 401: a new one for the answer.
                if (!ReplaceLink() || !StartRecv()) break;
            }
            // Wake-ups of the first reply (its link's end among them) are spent.
            while (ZEM_SemTimedWait(&m_hHandshake, 0) == 0) {
            }
            if (!SendRequest(FALSE)) break;
            if (ZEM_SemTimedWait(&m_hHandshake, m_dwRecvTimeOut) != 0) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::StartHandShake again, TimedWait Failed, m_dwRecvTimeOut[%d]",
                          GetIndex(), m_dwRecvTimeOut);
                Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
                break;
            }
        }
        // The one test for success. It catches a refused upgrade, a 401 without a usable
        // challenge, a second 401 and a link that broke during the wait.
        if (!m_bHandshakeComplete.load()) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::StartHandShake, Auth Failed", GetIndex());
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            break;
        }
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::StartHandShake, CONN SUCC", GetIndex());
        bRet = TRUE;
    } while (false);
    return bRet;
}

// Under the link mutex: the link goes and a new one is made (no receive yet).
BOOL CWebsocketClientSession::ReplaceLink()
{
    // Clearing the flag under m_stMutex lets a locked send finish first, and later ones find no
    // link and fail. CloseLink is not used here because the caller already holds m_stLinkMutex,
    // and because its Reset would also reset m_Handshake between the first request and the digest
    // repeat.
    zem::zem_guard oLock(&m_stMutex);
    BOOL bHad = m_bLinkCreated.exchange(FALSE);
    oLock.release();
    if (bHad) {
        m_LongLink.SetLinkForceClose();
        m_LongLink.Stop();
    }
    // These values describe the old link. Left as they were, StartRecv would return without
    // starting a thread, and a partial reply would be put in front of the new one.
    m_bRecvStarted = FALSE;
    m_dwRecvThreadId = 0;
    m_dwRecvLen = 0;
    if (!CreateLink()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::StartHandShake, CreateLink Failed, Error[%d]", GetIndex(),
                  Pellum_GetLastError());
        return FALSE;
    }
    return TRUE;
}

// Stores the TLS check mode and file names for links made later; a running connection goes on
// unchanged. With mode 1 all three names are required. With mode 0 the stored names are left alone
// and CreateLink does not pass them.
BOOL CWebsocketClientSession::SetCertificate(const void* lpValue, u32 dwValueLen)
{
    i32 id = GetIndex();
    if (lpValue == nullptr || dwValueLen != sizeof(LANYX_HTTP_CERTIFICATE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_CERTIFICATE, Invalid Param, lpValue[0x%lX], dwValueLen[%d]",
                  id, LogPtr(lpValue), dwValueLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const LANYX_HTTP_CERTIFICATE* p = (const LANYX_HTTP_CERTIFICATE*)lpValue;
    if (p->byVerifyMode > 1) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_CERTIFICATE, Invalid Param, byVerifyMode[%d]",
                  id, p->byVerifyMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    struct { const char* pSrc; char* pDst; const char* pName; } files[] = {
        {p->pUserCertificateFile, m_szCertFile, "pUserCertificateFile"},
        {p->pUserPrivateKeyFile, m_szKeyFile, "pUserPrivateKeyFile"},
        {p->pCACertificateFile, m_szCAFile, "pCACertificateFile"},
    };
    // Each name is checked before the first one is copied, so a bad third name cannot leave a mix
    // of old and new files behind.
    if (p->byVerifyMode == 1) {
        for (auto& f : files) {
            if (f.pSrc == nullptr || strlen(f.pSrc) >= WEBSOCKET_CLIENT_PATH_LEN) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_CERTIFICATE, Invalid Param, %s[0x%lX]",
                          id, f.pName, LogPtr(f.pSrc));
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                return FALSE;
            }
        }
    }
    zem::zem_guard oLock(&m_stMutex);
    if (p->byVerifyMode == 1) {
        for (auto& f : files) ZEM_Strscpy(f.pDst, f.pSrc, WEBSOCKET_CLIENT_PATH_LEN);
    }
    m_byVerifyMode = p->byVerifyMode;
    oLock.release();
    // Set after the new values are in place, so a handshake that sees the mark builds its link
    // from them.
    m_bLinkStale = 1;
    return TRUE;
}

// Entry point of the receive thread. A receive time-out is no failure, as a quiet peer is normal,
// but it does not reset the silence counter either: DoExchange goes on counting towards the limit.
// Success without data counts as a socket error.
BOOL CWebsocketClientSession::ProWebsocketDataCBStatic(void* pSession, char* pData, u32 dwDataLen, u32 dwStatus)
{
    auto* s = (CWebsocketClientSession*)pSession;
    if (s == nullptr) return FALSE;
    if (dwStatus == OSTRIX_ERR_TIMEOUT) return TRUE;
    if (dwStatus == 0 && (pData == nullptr || dwDataLen == 0)) {
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        return FALSE;
    }
    return s->ProWebsocketDataCB(pData, dwDataLen, dwStatus);
}

// Passes received bytes on and keeps the link's health record. Bytes handled well set the silence
// counter back to 0; a failure leaves its code in m_dwLastStats, which the status callback reports
// later.
BOOL CWebsocketClientSession::ProWebsocketDataCB(char* pData, u32 dwDataLen, u32 dwStatus)
{
    m_dwLastStats = dwStatus;
    if (dwStatus == 0) {
        if (RecvData((u8*)pData, dwDataLen)) {
            m_dwRecvTimeOutCnt = 0;
            return TRUE;
        }
        m_dwLastStats = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::ProWebsocketDataCB, RecvData Failed, m_dwLastStats[%d]", GetIndex(),
                  m_dwLastStats.load());
    }
    // A waiting handshake learns of the failure at once.
    if (!m_bHandshakeComplete.load()) ZEM_SemPost(&m_hHandshake);
    // The counter is put at its limit so that the next timer tick acts on the failure without
    // further delay.
    m_dwRecvTimeOutCnt = m_dwLimitCnt;
    return FALSE;
}

// Bytes are HTTP text until the handshake is complete and frames from then on. The thread id is
// noted with each call so that Send and Stop can tell when they are called from within the receive
// thread.
BOOL CWebsocketClientSession::RecvData(u8* pData, u32 dwLen)
{
    m_dwRecvThreadId = ZEM_Thread_GetSelfId();
    if (m_bHandshakeComplete.load()) {
        u32 dwRet = m_Reader.Feed(pData, dwLen, &CWebsocketClientSession::FrameCBStatic, this);
        if (dwRet != WEBSOCKET_READ_OK) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::RecvData, GetMsgLenFromHead Failed, Close[%d]", GetIndex(), dwRet);
            // Taking the flag with exchange makes sure that one party sends the close frame; Stop
            // and FrameCB compete for the same flag. The reader's result doubles as the close code
            // and goes out as two big-endian bytes.
            if (m_bNeedSendClose.exchange(0)) {
                u8 by[2];
                CWebsocketMsgFormat::WriteBig16(by, (u16)dwRet);
                SendToServer(WEBSOCKET_OP_CLOSE, 1, by, 2, FALSE);
            }
            m_dwClosedError = OSTRIX_ERR_PEER_CLOSED;
            // The receive thread does not stop its own link. It leaves a note in m_dwLinkDone, and
            // DoExchange closes the link on the timer.
            m_dwLinkDone = WEBSOCKET_LINK_DONE_FAILED;
            Pellum_SetLastError(dwRet == WEBSOCKET_CLOSE_TOO_BIG ? OSTRIX_ERR_BUFFER_SMALL : OSTRIX_ERR_BAD_DATA);
            return FALSE;
        }
        return TRUE;
    }
    return RecvHanshake(pData, dwLen);
}

// Collects the reply header in m_szHead and decides on its status line. A 401 keeps the link
// usable for a second request, a valid 101 switches the session to frames, and anything else fails
// the link.
BOOL CWebsocketClientSession::RecvHanshake(u8* pData, u32 dwLen)
{
    // The reply may come in pieces: it is judged once its header block is whole.
    u32 dwRoom = WEBSOCKET_CLIENT_HEAD_LEN - 1 - m_dwRecvLen;
    // One byte of the buffer stays free for the terminator, which strstr needs.
    u32 dwTake = dwLen < dwRoom ? dwLen : dwRoom;
    memcpy(m_szHead + m_dwRecvLen, pData, dwTake);
    m_dwRecvLen += dwTake;
    m_szHead[m_dwRecvLen] = '\0';
    char* pEnd = strstr(m_szHead, "\r\n\r\n");
    if (pEnd == nullptr) {
        // Without the blank line the method waits for more, unless the buffer is full: a header
        // block that does not fit is refused.
        if (dwTake == 0 || m_dwRecvLen >= WEBSOCKET_CLIENT_HEAD_LEN - 1) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::RecvHanshake, Invalid nLenToRecv[%d]", GetIndex(), dwTake);
            Pellum_SetLastError(OSTRIX_ERR_SOCKET);
            return FALSE;
        }
        return TRUE;
    }
    u32 dwBlock = (u32)(pEnd + 4 - m_szHead);
    u32 dwExtra = m_dwRecvLen - dwBlock;
    // Finds where the bytes behind the header start within pData. With 100 bytes held, 60 new ones
    // and a block of 150, m_dwRecvLen is 160, dwExtra is 10 and dwExtraFrom is 50. It cannot go
    // below zero, because the blank line was not complete before this piece and so at least one
    // new byte belongs to the header.
    u32 dwExtraFrom = dwTake - dwExtra;
    // Cuts off what follows, so the header searches below do not run into a body or frames. The
    // byte overwritten is in m_szHead; the first frames are read from pData.
    m_szHead[dwBlock] = '\0';
    if (ZEM_Strcasestr(m_szHead, "Connection: close") != nullptr) m_bServerSaidClose = 1;
    if (strncmp(m_szHead, "HTTP/1.1 401", 12) == 0) {
        // Auth modes 1 to 3 allow a digest answer. With mode 0 the challenge is ignored, and
        // StartHandShake ends with an authentication failure.
        m_bDigestReady = (m_byAuthMode >= 1 && m_byAuthMode <= 3) ? ProcessUnauthorized(m_szHead, dwBlock) : FALSE;
        // A body of the 401 is not awaited; the next reply starts afresh.
        m_dwRecvLen = 0;
        memset(m_szHead, 0, sizeof(m_szHead));
        ZEM_SemPost(&m_hHandshake);
        return TRUE;
    }
    if (strncmp(m_szHead, "HTTP/1.1 101", 12) != 0) {
        ZEM_SemPost(&m_hHandshake);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    BOOL bOk = m_Handshake.CompleteHandshake(m_szHead, dwBlock, TRUE, nullptr);
    m_dwRecvLen = 0;
    memset(m_szHead, 0, sizeof(m_szHead));
    if (!bOk) {
        ZEM_SemPost(&m_hHandshake);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // The order matters. Marks of an earlier connection are cleared before m_bHandshakeComplete
    // opens the way for Send, which would otherwise report the old closing error. The flag is set
    // before the post because StartHandShake reads it on waking, and the host hears of the
    // handshake before it gets the first frame.
    m_dwClosedError = 0;
    m_dwLinkDone = 0;
    m_bHandshakeComplete = 1;
    m_bNeedSendClose = 1;
    m_qwLastSend = NowUs();
    ZEM_SemPost(&m_hHandshake);
    CallBack(NET_WEBSOCKET_MSG_HANDSHAKE_OK, 1, nullptr, 0, 0);
    // Bytes behind the reply are the first frames.
    BOOL bRet = TRUE;
    // The handshake flag is set by now, so RecvData gives these bytes to the frame reader. The
    // second call covers input that did not fit into m_szHead at all.
    if (dwExtra > 0) bRet = RecvData(pData + dwExtraFrom, dwExtra);
    if (bRet && dwTake < dwLen) bRet = RecvData(pData + dwTake, dwLen - dwTake);
    return bRet;
}

BOOL CWebsocketClientSession::FrameCBStatic(void* pUser, u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen)
{
    return ((CWebsocketClientSession*)pUser)->FrameCB(dwOpcode, bFin, pPayload, dwLen);
}

// Called on the receive thread for what m_Reader has decoded. Data goes to the host, a ping is
// answered with its own payload, and a close ends reading with FALSE. Other opcodes, pongs among
// them, need no action: their arrival has already served to show that the peer is alive.
BOOL CWebsocketClientSession::FrameCB(u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen)
{
    switch (dwOpcode) {
    case WEBSOCKET_OP_CONTINUATION:
    case WEBSOCKET_OP_TEXT:
    case WEBSOCKET_OP_BINARY:
        CallBack(dwOpcode, bFin, pPayload, dwLen, 0);
        return TRUE;
    case WEBSOCKET_OP_PING:
        SendToServer(WEBSOCKET_OP_PONG, 1, pPayload, dwLen, FALSE);
        return TRUE;
    case WEBSOCKET_OP_CLOSE:
        m_dwClosedError = OSTRIX_ERR_PEER_CLOSED;
        // If the flag is still set, the server closed first and gets its code echoed. If it is
        // already taken, this frame answers our own close, and Stop may be waiting for it on
        // m_hCloseAck.
        if (m_bNeedSendClose.exchange(0)) {
            u8 by[2];
            // A payload of 03 E8 followed by "bye" has dwLen 5: dwCode becomes 1000, the echo is
            // 03 E8, and the host receives 1000 with the three bytes "bye". A close without a code
            // is echoed with an empty payload.
            u32 dwCode = dwLen >= 2 ? CWebsocketMsgFormat::ReadBig16(pPayload) : 0;
            CWebsocketMsgFormat::WriteBig16(by, (u16)dwCode);
            SendToServer(WEBSOCKET_OP_CLOSE, 1, by, dwCode ? 2 : 0, FALSE);
            Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::RecvData, CLOSE_MSG", GetIndex());
            // The server's code in dwStatus (0 without one), its reason as the data.
            CallBack(NET_WEBSOCKET_MSG_CLOSE, 1, dwLen > 2 ? pPayload + 2 : nullptr, dwLen > 2 ? dwLen - 2 : 0, dwCode);
        } else {
            ZEM_SemPost(&m_hCloseAck);
        }
        m_dwLinkDone = WEBSOCKET_LINK_DONE_CLOSED;
        if (m_bRelink) {
            // A server that went away (a restart) is reconnected at the next tick.
            m_dwRecvTimeOutCnt = m_dwLimitCnt;
        } else {
            m_bClosing = 1;
        }
        return FALSE;
    default:
        return TRUE;
    }
}

// Builds one frame and sends it whole; a partial send counts as failure. With bLock the send
// excludes CloseLink and ReplaceLink, which clear m_bLinkCreated under the same mutex. Code
// running on the receive thread passes FALSE. The frame buffer is owned here and freed on success
// and failure alike.
BOOL CWebsocketClientSession::SendToServer(u32 dwOpcode, u32 bFin, const void* pData, u32 dwLen, BOOL bLock)
{
    u32 dwFrameLen = 0;
    u8* pFrame = CWebsocketMsgFormat::FormatMessageSend(GetIndex(), bFin, TRUE, (i32)dwOpcode, dwLen, pData, &dwFrameLen);
    if (pFrame == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SendToServer, FormatMessageSend Failed", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    zem::zem_guard oLock(bLock ? &m_stMutex : nullptr);
    LINK_SEND_BUF st{(char*)pFrame, dwFrameLen, dwFrameLen};
    // Without a link the result is -1, which takes the same failure path as a broken send.
    i32 iSent = m_bLinkCreated ? m_LongLink.SendData(&st, m_dwSendTimeOut) : -1;
    oLock.release();
    Pellum_DelArray(pFrame);
    if (iSent != (i32)dwFrameLen) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SendToServer, SendNakeData Failed, Error[%d], uLenSend[%d]", GetIndex(),
                  Pellum_GetLastError(), dwFrameLen);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    // Each frame sent, of whatever kind, puts off the next heartbeat ping.
    m_qwLastSend = NowUs();
    return TRUE;
}

BOOL CWebsocketClientSession::Send(u32 byMsgType, u32 bFin, const void* pBuff, u32 dwDataLen)
{
    // Tested before the handshake flag so that the host learns why sending is impossible. The code
    // outlives CloseLink and Reset and is cleared by the next successful handshake.
    if (u32 dwClosed = m_dwClosedError.load()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Send, connection closed, Error[%d]", GetIndex(), dwClosed);
        Pellum_SetLastError(dwClosed);
        return FALSE;
    }
    if (!m_bHandshakeComplete.load()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Send, m_bHandshakeComplete is False", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // A null buffer is accepted together with length 0, which sends an empty message.
    if (pBuff == nullptr && dwDataLen != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Send, Invalid Param, dwDataLen[%d], pBuff[0x%lX]", GetIndex(), dwDataLen,
                  LogPtr(pBuff));
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    // Types 0 to 2 are continuation, text and binary. Control frames are left to the session
    // itself, which must keep track of its single close.
    if (byMsgType > 2) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Send, Invalid byMsgType[%d]", GetIndex(), byMsgType);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    // From inside the callback the receive thread sends without the mutex
    // (a handshake on another thread may hold it).
    BOOL bInCallback = m_dwRecvThreadId.load() == ZEM_Thread_GetSelfId();
    return SendToServer(byMsgType, bFin ? 1 : 0, pBuff, dwDataLen, !bInCallback);
}

// Sets one option, by command. Note where the value travels: the URL and the authentication mode
// come in lpName, the packet length and the certificate in lpValue, and the user command takes the
// name in one and the password in the other. Commands without a case here are handed to
// m_Handshake.
BOOL CWebsocketClientSession::SetWebSocketClientParam(u32 byCmdType, const void* lpName, u32 dwNameLen, const void* lpValue,
                                                      u32 dwValueLen)
{
    switch (byCmdType) {
    case ENUM_UTILS_WEBSOCKET_CUSTOM:
        return m_Handshake.SetWebSocketCustomParam(ENUM_UTILS_WEBSOCKET_CUSTOM, (const char*)lpName, dwNameLen, (const char*)lpValue,
                                                   dwValueLen);
    case ENUM_UTILS_WEBSOCKET_PACK_LEN: {
        u32 dwValue = 0;
        // The comma expression copies the value once pointer and length have passed their tests,
        // then checks its upper bound. Accepted are 14 to 0x4000000 bytes, both included.
        if (lpValue == nullptr || dwValueLen != 4 || (memcpy(&dwValue, lpValue, 4), dwValue > 0x4000000u) || dwValue < 14) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_PACK_LEN, Failed, dwValueLen[%d]",
                      GetIndex(), dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        // Kept in the session as well, because Reset has to apply it to the reader again for each
        // new connection.
        m_dwMaxPackLen = dwValue;
        m_Reader.SetMaxPackLen(dwValue);
        return TRUE;
    }
    case ENUM_UTILS_WEBSOCKET_REQ_URL: {
        if (lpName == nullptr || dwNameLen == 0 || dwNameLen > 2047) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_REQ_URL, Invalid Param, lpValue[0x%lX], dwValueLen[%d]",
                      GetIndex(), LogPtr(lpName), dwNameLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        // The name need not be terminated: the zero-filled buffer supplies the end. A new host
        // takes effect with the next link that is made, a new path with the next request.
        char szUrl[WEBSOCKET_CLIENT_TEXT_LEN] = {0};
        memcpy(szUrl, lpName, dwNameLen);
        return ParseUrl(szUrl);
    }
    case ENUM_UTILS_WEBSOCKET_USER: {
        if (lpName == nullptr || lpValue == nullptr || dwNameLen > 480 || dwValueLen > 480) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_USER, Invalid Param, dwNameLen[%d], dwValueLen[%d]",
                      GetIndex(), dwNameLen, dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        // Both buffers are wiped before copying, since the input carries no terminator. Otherwise
        // "abc" written over "secret" would read as "abcret".
        memset(m_szUser, 0, sizeof(m_szUser));
        memset(m_szPassword, 0, sizeof(m_szPassword));
        memcpy(m_szUser, lpName, dwNameLen);
        memcpy(m_szPassword, lpValue, dwValueLen);
        return TRUE;
    }
    case ENUM_UTILS_WEBSOCKET_AUTH_MODE: {
        if (lpName == nullptr || dwNameLen != 4) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        // The length must be 4, yet the mode is taken from the first byte alone.
        u8 byMode = *(const u8*)lpName;
        if (byMode > 3) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::SetWebSocketClientParam, ENUM_UTILS_WEBSOCKET_AUTH_MODE, Invalid lpValue[0x%lX] dwValueLen[%d]",
                      GetIndex(), LogPtr(lpName), dwNameLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        m_byAuthMode = byMode;
        return TRUE;
    }
    case ENUM_UTILS_WEBSOCKET_SKIP_CLOSE:
        m_bSkipClose = 1;
        return TRUE;
    case ENUM_UTILS_WEBSOCKET_CERTIFICATE:
        return SetCertificate(lpValue, dwValueLen);
    default:
        return m_Handshake.SetWebSocketCustomParam((u8)byCmdType, (const char*)lpName, dwNameLen, (const char*)lpValue, dwValueLen);
    }
}

BOOL CWebsocketClientSession::GetWebSocketClientParam(u32 byCmdType, const void* lpName, u32 dwNameLen, void* lpValue,
                                                      u32 dwValueLen)
{
    return m_Handshake.GetWebSocketCustomParam((u8)byCmdType, (const char*)lpName, dwNameLen, (char*)lpValue, dwValueLen);
}

// Pings are checked once per timer tick, so the interval is rounded down to whole ticks: two and a
// half ticks become two. Anything below one tick, zero included, becomes one tick, so 0 does not
// switch the heartbeat off.
void CWebsocketClientSession::SetHbInterval(u32 uInterval)
{
    u32 dw = uInterval / WS_CLIENT_TICK_MS * WS_CLIENT_TICK_MS;
    m_dwHbInterval = dw ? dw : WS_CLIENT_TICK_MS;
}

u32 CWebsocketClientSession::HeartbeatProxy(void* pSession)
{
    auto* s = (CWebsocketClientSession*)pSession;
    if (s == nullptr) return TRUE;
    if (!s->DoExchange()) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::HeartbeatProxy, DoExchange Failed, Error[%d]", s->GetIndex(),
                  Pellum_GetLastError());
        return FALSE;
    }
    return TRUE;
}

// One timer tick: finish a link marked as done, send a ping when one is due, then count silence.
// While a reconnect is running or no link exists, the tick does nothing.
BOOL CWebsocketClientSession::DoExchange()
{
    if (m_bReConnecting.load() || !m_bLinkCreated) {
        return TRUE;
    }
    // Taken with exchange so that each end of a link is handled once. It comes before the closing
    // test below because a server's close without relink sets m_bClosing, and its link still has
    // to be taken down.
    if (u32 dwDone = m_dwLinkDone.exchange(0)) {
        // The close frames are exchanged (or ours went out after a hostile
        // frame): the link goes now; a failure is reported once.
        CloseLink();
        if (dwDone == WEBSOCKET_LINK_DONE_FAILED && !m_bClosing.load()) {
            CallBack(NET_WEBSOCKET_MSG_STATUS, 1, nullptr, 0, m_dwLastStats.load());
        }
        if (m_bRelink && !m_bClosing.load()) {
            // Relink returns without action unless the counter has reached its limit, so it is
            // raised here first.
            m_dwRecvTimeOutCnt = m_dwLimitCnt;
            Relink();
        } else {
            m_bClosing = 1;
        }
        return TRUE;
    }
    if (m_bClosing.load()) {
        return TRUE;
    }
    if (m_bHandshakeComplete.load() && m_dwHbInterval > 0 && NowUs() - m_qwLastSend.load() >= (u64)m_dwHbInterval * 1000) {
        SendToServer(WEBSOCKET_OP_PING, 1, nullptr, 0, TRUE);
        // Set again even when the ping failed, so that a broken link is tried once per interval
        // and not at each tick.
        m_qwLastSend = NowUs();
    }
    // Counts ticks since data last arrived. With a limit of 6 the counter goes from 0 to 5 in five
    // ticks that return here, and the sixth goes on to report the loss.
    if (++m_dwRecvTimeOutCnt < m_dwLimitCnt) {
        return TRUE;
    }
    CallBack(NET_WEBSOCKET_MSG_STATUS, 1, nullptr, 0, m_dwLastStats.load());
    Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::DoExchange, TIMEOUT, Error[%d], m_dwLastStats[%d]", GetIndex(),
              Pellum_GetLastError(), m_dwLastStats.load());
    if (m_bRelink) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::DoExchange, Relink()", GetIndex());
        Relink();
    } else {
        // The peer has gone silent, so a later Stop sends no close frame and does not wait for an
        // answer to one.
        m_bNeedSendClose = 0;
    }
    return FALSE;
}

// Takes the dead link down and leaves the reconnecting to a thread, since tries and pauses would
// block the timer. m_bReConnecting is set before the link is closed, so that other ticks and
// StartHandShake keep away in the meantime.
void CWebsocketClientSession::Relink()
{
    if (m_bReConnecting.load() || m_dwRecvTimeOutCnt.load() < m_dwLimitCnt) return;
    m_dwRecvTimeOutCnt = 0;
    m_bReConnecting = 1;
    if (m_hRelinkThread) {
        // The earlier thread clears m_bReConnecting before its last callback, so it may still be
        // inside that callback; its handle is released here before a new one replaces it.
        ZEM_Thread_Wait(m_hRelinkThread);
        m_hRelinkThread = 0;
    }
    CloseLink();
    // Stop may have begun while the old link was being closed; no thread is started for a session
    // that is going away.
    if (m_bClosing.load()) {
        m_bReConnecting = 0;
        return;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::Relink, Callback RECONN_START, Start ReConnectThread...", GetIndex());
    m_hRelinkThread = ZEM_Thread_Create(&CWebsocketClientSession::RelinkThread, this, 0x40000, 0, 0, 0);
    if (m_hRelinkThread == 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::Relink, ZEM_Thread_Create Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        m_bReConnecting = 0;
    }
}

// Tries to make a link until one succeeds or the session is closing, announcing each try to the
// host. It restores the transport alone; the handshake is left to the host once it has heard of
// the end of the reconnect.
u32 CWebsocketClientSession::RelinkThread(void* pSession)
{
    auto* s = (CWebsocketClientSession*)pSession;
    while (!s->m_bClosing.load()) {
        s->CallBack(NET_WEBSOCKET_MSG_RECONN_START, 1, nullptr, 0, 0);
        if (s->StartLink()) {
            Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::RelinkThread, SUCC", s->GetIndex());
            break;
        }
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::RelinkThread, Failed, m_dwRelinkInterval[%d]", s->GetIndex(),
                  s->m_dwRelinkInterval);
        // The pause is cut into one-second steps so that closing is noticed within about a second:
        // the default of 30000 gives 30 steps, and 2500 gives two. An interval below 1000 yields
        // no step, so the next line sleeps it in one go and keeps the loop from spinning.
        for (u32 i = 0; i < s->m_dwRelinkInterval / 1000 && !s->m_bClosing.load(); ++i) ZEM_Sleep(1000);
        if (s->m_dwRelinkInterval < 1000) ZEM_Sleep(s->m_dwRelinkInterval);
    }
    // Cleared before the host hears type 14: it answers with Start, which a
    // set flag would refuse.
    s->m_bReConnecting = 0;
    // The loop also ends when the session is closing. Without a link there is no reconnect to
    // announce.
    if (s->m_bLinkCreated) s->CallBack(NET_WEBSOCKET_MSG_RECONN_END, 1, nullptr, 0, 0);
    return 0;
}

// Ends the background work of the session. The flag makes RelinkThread leave its loop, and the
// timer registration goes before the wait because a tick could start another relink thread. Both
// handles are cleared, so a second call finds nothing to do.
void CWebsocketClientSession::BeginClose()
{
    m_bClosing = 1;
    CWebsocketClientMgr* pMgr = GetWebsocketClientMgr();
    if (m_iProxyHandle >= 0 && pMgr) {
        Pellum_UnRigisterTimerProxy(m_iProxyHandle, (u32)GetIndex());
        m_iProxyHandle = -1;
    }
    if (m_hRelinkThread) {
        ZEM_Thread_Wait(m_hRelinkThread);
        m_hRelinkThread = 0;
    }
}

// Closes in order: background work first, then the closing handshake with the server, then the
// link.
BOOL CWebsocketClientSession::Stop()
{
    m_bClosing = 1;
    // Relink raises m_bReConnecting some time before it has a thread handle. Waiting up to ten
    // times 100 ms lets the handle appear, so that BeginClose can wait for that thread.
    for (u32 i = 0; m_bReConnecting.load() && m_hRelinkThread == 0 && i < 10; ++i) ZEM_Sleep(100);
    BeginClose();
    // The flag is already taken when the server closed first or the link was given up, and then no
    // close frame is due.
    if (m_bNeedSendClose.exchange(0)) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::Stop, m_bNeedSendClose is True", GetIndex());
        if (!m_bSkipClose) {
            u8 by[2];
            CWebsocketMsgFormat::WriteBig16(by, WEBSOCKET_CLOSE_NORMAL);
            BOOL bInCallback = m_dwRecvThreadId.load() == ZEM_Thread_GetSelfId();
            // On the receive thread the answer cannot be awaited, because that same thread would
            // have to read it. Other threads wait up to 3 seconds, and without an answer the host
            // gets a time-out status and the link is closed by force.
            if (SendToServer(WEBSOCKET_OP_CLOSE, 1, by, 2, !bInCallback) && !bInCallback
                && ZEM_SemTimedWait(&m_hCloseAck, 3000) != 0) {
                CallBack(NET_WEBSOCKET_MSG_STATUS, 1, nullptr, 0, OSTRIX_ERR_TIMEOUT);
                m_LongLink.SetLinkForceClose();
            }
        }
    }
    CloseLink();
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::Stop, Finish", GetIndex());
    return TRUE;
}

// Returns the state of one connection to its start. Target, credentials and options stay, and so
// does m_dwClosedError, from which Send still tells the host why the last connection ended.
void CWebsocketClientSession::Reset()
{
    m_Handshake.Reset();
    m_bHandshakeComplete = 0;
    m_bNeedSendClose = 0;
    memset(m_szHead, 0, sizeof(m_szHead));
    m_dwRecvLen = 0;
    m_Reader.Reset();
    m_Reader.SetMaxPackLen(m_dwMaxPackLen);
    m_qwLastSend = NowUs();
}

void CWebsocketClientSession::CloseLink()
{
    // m_stLinkMutex is taken before m_stMutex, the same order as in StartHandShake with
    // ReplaceLink and CreateLink. Reversing it in one place could deadlock the two threads.
    zem::zem_guard oLock(&m_stLinkMutex);
    // A locked send in progress ends first; none starts on this link after.
    zem::zem_guard oLock2(&m_stMutex);
    m_bNeedSendClose = 0;
    // The exchange lets one caller do the teardown; a repeated call finds FALSE and leaves.
    // m_stMutex is released before the link is stopped, so waiting senders can go on and fail.
    BOOL bHad = m_bLinkCreated.exchange(FALSE);
    oLock2.release();
    if (bHad) {
        m_LongLink.Stop();
        m_bRecvStarted = FALSE;
        m_dwRecvThreadId = 0;
        // Comes after the link has been stopped, because the receive thread writes to the header
        // buffer and the reader that are cleared here.
        Reset();
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketClientSession::CloseLink, SUCC", GetIndex());
    }
}

// ---- Digest answer (RFC 7616 with qop) ----

BOOL CWebsocketClientSession::ProcessUnauthorized(const char* pReply, u32 dwLen)
{
    (void)dwLen;
    if (strncmp(pReply, "HTTP/1.1 ", 9) == 0) {
        const char* p = pReply + 9;
        while (*p == ' ') ++p;
        if (strncmp(p, "401", 3) != 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteClientHandshake, No 401, nIterator[%d]", GetIndex(),
                      (i32)(p - pReply));
            return FALSE;
        }
    }
    return ParseAuthenInfo(pReply);
}

// A server may offer several challenges. They are tried in the order received and the first that
// ProcessDigestAuthen accepts wins, so with auth mode 1 an SM3 offer is passed over for an MD5 one
// behind it.
BOOL CWebsocketClientSession::ParseAuthenInfo(const char* pText)
{
    const char* pHead = strstr(pText, "WWW-Authenticate:");
    if (pHead == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ParseAuthenInfo, No WWW-Authenticate, ZIRBO_NETWORK_ERRORDATA", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    while (pHead != nullptr) {
        // The search resumes 17 characters on, the length of "WWW-Authenticate:", so it does not
        // find the same header again. Each slice runs to the next such header, or to the end of
        // the text for the last one.
        const char* pNext = strstr(pHead + 17, "WWW-Authenticate:");
        size_t uLen = pNext ? (size_t)(pNext - pHead) : strlen(pHead);
        if (uLen >= WS_CLIENT_CHALLENGE_LEN) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ParseAuthenInfo, Authenticate length[%d], ZIRBO_NETWORK_ERRORDATA",
                      GetIndex(), (i32)uLen);
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return FALSE;
        }
        char szChallenge[WS_CLIENT_CHALLENGE_LEN] = {0};
        memcpy(szChallenge, pHead, uLen);
        if (strstr(szChallenge, "Digest") != nullptr && ProcessDigestAuthen(szChallenge)) {
            return TRUE;
        }
        pHead = pNext;
    }
    Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ParseAuthenInfo, No Digest, ZIRBO_NETWORK_ERRORDATA", GetIndex());
    Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    return FALSE;
}

// Separates three outcomes: a value that is too long sets OSTRIX_ERR_INVALID_PARAM, a missing
// required one sets OSTRIX_ERR_BAD_DATA, and a missing optional one returns FALSE without a log
// entry or an error code.
BOOL CWebsocketClientSession::GetFieldStr(char* pOut, u32 dwMaxLen, const char* pText, const char* pKey, BOOL bRequired)
{
    u32 dwRet = DigestChallenge_GetParam(DigestChallenge_Find(pText), pKey, pOut, dwMaxLen);
    if (dwRet == DIGEST_PARAM_TOO_LONG) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::GetFieldStr, Invalid %s Length > MAX_UTILS_REALM_LEN[%d]", GetIndex(), pKey,
                  dwMaxLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (dwRet != DIGEST_PARAM_FOUND) {
        if (bRequired) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::GetFieldStr, No %s", GetIndex(), pKey);
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        }
        return FALSE;
    }
    return TRUE;
}

// Turns one challenge into an Authorization value and stores it in m_Handshake, from where the
// repeated request takes it. Each refusal returns FALSE, and ParseAuthenInfo goes on to the next
// challenge.
BOOL CWebsocketClientSession::ProcessDigestAuthen(const char* pChallenge)
{
    if (pChallenge == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ProcessDigestAuthen, pAuthenStr is NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    char szRealm[32], szNonce[192], szQop[64], szAlgorithm[32];
    if (!GetFieldStr(szRealm, sizeof(szRealm), pChallenge, "realm", TRUE)
        || !GetFieldStr(szNonce, sizeof(szNonce), pChallenge, "nonce", TRUE)
        || !GetFieldStr(szQop, sizeof(szQop), pChallenge, "qop", TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ProcessDigestAuthen, Lost Auth Param", GetIndex());
        // The code for an overlong field is kept, and any other cause is reported as bad data.
        if (Pellum_GetLastError() != OSTRIX_ERR_INVALID_PARAM) Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // The answer is for qop "auth", the one quality offered lists must hold.
    if (!DigestChallenge_OffersAuth(szQop)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ProcessDigestAuthen, qop[%s] without auth", GetIndex(), szQop);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // The server may have offered a list such as "auth,auth-int", but an answer names a single
    // quality, so the list is replaced by the one used.
    ZEM_Strscpy(szQop, "auth", sizeof(szQop));
    // No algorithm means MD5 (RFC 7616 section 3.3); an empty one SHA-256.
    u32 dwAlg = DigestChallenge_GetParam(DigestChallenge_Find(pChallenge), "algorithm", szAlgorithm, sizeof(szAlgorithm));
    if (dwAlg == DIGEST_PARAM_TOO_LONG) {
        GetFieldStr(szAlgorithm, sizeof(szAlgorithm), pChallenge, "algorithm", TRUE);   // logs and sets 17
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ProcessDigestAuthen, Lost Auth Param", GetIndex());
        return FALSE;
    }
    if (dwAlg == DIGEST_PARAM_MISSING) ZEM_Strscpy(szAlgorithm, "MD5", sizeof(szAlgorithm));
    if (szAlgorithm[0] == '\0') ZEM_Strscpy(szAlgorithm, "SHA-256", sizeof(szAlgorithm));
    // Brings the known names to one spelling, "sha-256" to "SHA-256" for example, because the
    // comparison below is case-sensitive. An unknown name stays as it is and is left for
    // DigestAnswer_Write to refuse.
    for (const char* pName : {"MD5", "SHA-256", "SM3"}) {
        if (strcasecmp(szAlgorithm, pName) == 0) ZEM_Strscpy(szAlgorithm, pName, sizeof(szAlgorithm));
    }
    BOOL bSm3 = strcmp(szAlgorithm, "SM3") == 0;
    // Mode 1 accepts algorithms other than SM3, mode 2 accepts both kinds, and mode 3 accepts SM3
    // alone.
    if ((bSm3 && m_byAuthMode != 2 && m_byAuthMode != 3) || (!bSm3 && m_byAuthMode == 3)) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::ProcessDigestAuthen Auth Mode not compatible, szAlgorithm[%s], m_byAuthMode[%d]",
                  GetIndex(), szAlgorithm, m_byAuthMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_szUser[0] == '\0' || m_szPassword[0] == '\0') {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ProcessDigestAuthen, No UserName or Password", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_CREDENTIALS);
        return FALSE;
    }
    // The digest covers the method and the path, so both must match the request that is sent: a
    // GET with the same m_szPath that SendRequest uses.
    DIGEST_ANSWER stAnswer = {szAlgorithm, m_szUser, szRealm, m_szPassword, "GET", m_szPath, szNonce, szQop};
    char szValue[4096];
    if (!DigestAnswer_Write(stAnswer, szValue, sizeof(szValue))) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketClientSession::ProcessDigestAuthen, Invalid szAlgorithm[%s]", GetIndex(), szAlgorithm);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // 13 is the length of "Authorization". The value goes in through the same custom-header
    // command that the host can use.
    return SetWebSocketClientParam(ENUM_UTILS_WEBSOCKET_CUSTOM, "Authorization", 13, szValue, (u32)strlen(szValue));
}

} // namespace Ostrix
