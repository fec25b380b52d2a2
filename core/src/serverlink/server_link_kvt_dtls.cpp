// KVT server link over DTLS: set-up, receive loop, client slots, the DTLS
// pool's handshake and read jobs, sends, client close and cookies.
#include "serverlink/server_link_kvt_dtls.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "link_cond.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

// OpenSSL control numbers and flags.
#define DTLS_SSL_CTRL_SET_READ_AHEAD        41
#define DTLS_SSL_CTRL_SET_SESS_CACHE_MODE   44
#define DTLS_SSL_CTRL_LISTEN                75
#define DTLS_BIO_CTRL_DGRAM_SET_RECV_TIMEOUT 33
#define DTLS_BIO_CTRL_DGRAM_GET_PEER        46
#define DTLS_SSL_OP_COOKIE_EXCHANGE         0x2000UL
#define DTLS_SSL_VERIFY_CLIENT_ONCE         4
// Address families of the system's socket addresses, as OpenSSL fills them.
#define DTLS_SYS_AF_INET                    2
#define DTLS_SYS_AF_INET6                   10

#define DTLS_COOKIE_SECRET_LEN  16
#define DTLS_SLOW_ROUTE_MS      25
#define DTLS_SLOW_READ_MS       1000
#define DTLS_REAP_SLICE         100
#define DTLS_POOL_IDLE          60000
#define DTLS_POOL_STACK         131072
#define DTLS_DRAIN_WAIT         5000

namespace Ostrix {

namespace {

// One secret for the cookies of every DTLS link of the process.
zem::zem_cs_mutex& CookieSecretMutex()
{
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}
bool          g_bCookieSecret = false;
unsigned char g_byCookieSecret[DTLS_COOKIE_SECRET_LEN];

// The system's timeval, as the datagram BIO takes its receive time-out.
struct DTLS_TIMEVAL
{
    long tv_sec;
    long tv_usec;
};

COpenSSLAPI* Api()
{
    return GetOpenSSLAPI();
}

void MakeKey(const ZEM_ADDR_T* pClient, char* pKey, u32 dwLen)
{
    char szIP[64] = {0};
    ZEM_GetAddrStringEx(pClient, szIP, sizeof(szIP));
    szIP[sizeof(szIP) - 1] = '\0';
    snprintf(pKey, dwLen, "%s:%d", szIP, (i32)ZEM_GetAddrPort(pClient));
}

u32 Elapsed(u32 dwStart)
{
    return ZEM_GetTimeTick() - dwStart;
}

} // namespace

CServerLinkKVTDTLS::CServerLinkKVTDTLS()
    : m_hDTLSPool(nullptr), m_bStopPool(1u), m_dwPendingJobs(0), m_bInit(FALSE), m_pServerRoute(nullptr),
      m_pSSLTrans(nullptr), m_dwSSLVersion(0), m_dwIOSlice(SERVER_LINK_DTLS_IO_SLICE), m_dwNextGeneration(1),
      m_dwLastReap(0), m_bMapLockInit(FALSE)
{
    memset(&m_stLocalAddr, 0, sizeof(m_stLocalAddr));
    memset(m_struDtlsInfo, 0, sizeof(m_struDtlsInfo));
    if (ZEM_MutexCreate(&m_csMapLock) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::CServerLinkKVTDTLS, ZEM_MutexCreate m_csMapLock Failed, "
                  "syserror[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    m_bMapLockInit = TRUE;
    for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
    {
        if (ZEM_MutexCreate(&m_struDtlsInfo[i].hLock) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::CServerLinkKVTDTLS, ZEM_MutexCreate Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            for (i32 j = 0; j < i; j++)
            {
                ZEM_MutexDestroy(&m_struDtlsInfo[j].hLock);
            }
            ZEM_MutexDestroy(&m_csMapLock);
            m_bMapLockInit = FALSE;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return;
        }
    }
    m_bInit = TRUE;
}

CServerLinkKVTDTLS::~CServerLinkKVTDTLS()
{
    StopRecvThread();
    StopDTLSWork();
    delete m_pServerRoute;
    m_pServerRoute = nullptr;
    if (m_pSSLTrans != nullptr)
    {
        Interim_DestroySSLTrans(m_pSSLTrans);
        m_pSSLTrans = nullptr;
    }
    if (m_bInit)
    {
        zem::zem_guard oLock(&m_csMapLock);
        for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
        {
            ZEM_MutexDestroy(&m_struDtlsInfo[i].hLock);
        }
        oLock.release();
        m_bInit = FALSE;
    }
    if (m_bMapLockInit)
    {
        ZEM_MutexDestroy(&m_csMapLock);
        m_bMapLockInit = FALSE;
    }
}

CServerLinkBase* CServerLinkKVTDTLS::NewLink(i32 iPoolIndex, u32 dwPoolUnit)
{
    if (dwPoolUnit < sizeof(CServerLinkKVTDTLS))
    {
        return nullptr;
    }
    return new (iPoolIndex) CServerLinkKVTDTLS();
}

BOOL CServerLinkKVTDTLS::Start(void* pParams)
{
    if (!m_bInit)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_bStopPool.store(0u);
    m_hDTLSPool = ZEM_ThreadPoolFlex_Create(SERVER_LINK_DTLS_POOL_THREADS, DTLS_POOL_IDLE, DTLSThreadPoolProcess,
                                            DTLS_POOL_STACK);
    if (m_hDTLSPool == nullptr)
    {
        m_bStopPool.store(1u);
        Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::Start, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    BOOL bRet = CServerLinkKVT::Start(pParams);
    if (!bRet)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::Start, CServerLinkKVT::Start Failed");
        // The route and the context a later step left behind go with the pool.
        StopDTLSWork();
        delete m_pServerRoute;
        m_pServerRoute = nullptr;
        if (m_pSSLTrans != nullptr)
        {
            Interim_DestroySSLTrans(m_pSSLTrans);
            m_pSSLTrans = nullptr;
        }
        return FALSE;
    }
    u32 dwVersion = 0;
    if (Api() == nullptr || !Api()->GetOpenSSLVersion(&dwVersion))
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::Start, GetOpenSSLVersion Failed");
    }
    return bRet;
}

BOOL CServerLinkKVTDTLS::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::Stop", GetIndex());
    StopRecvThread();
    StopDTLSWork();
    return CServerLinkKVT::Stop();
}

void CServerLinkKVTDTLS::WaitWorkEnd()
{
    StopRecvThread();
    StopDTLSWork();
}

// The receive thread has ended, so no job is queued any more: the running
// ones end, every slot's object is freed (its route socket still open), then
// the route stops (its answers still go out on the link's socket).
void CServerLinkKVTDTLS::StopDTLSWork()
{
    m_bStopPool.store(1u);
    if (m_hDTLSPool != nullptr)
    {
        u32 dwStart = ZEM_GetTimeTick();
        while (m_dwPendingJobs.load() != 0 && Elapsed(dwStart) < DTLS_DRAIN_WAIT)
        {
            ZEM_Sleep(1);
        }
        ZEM_ThreadPoolFlex_Destroy(m_hDTLSPool);
        m_hDTLSPool = nullptr;
    }
    if (m_bInit)
    {
        for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
        {
            DTLS_INFO* pInfo = &m_struDtlsInfo[i];
            zem::zem_guard oLock(&pInfo->hLock);
            zem::zem_guard oLock2(&m_csMapLock);
            BOOL bUsed = pInfo->bUsed;
            oLock2.release();
            if (bUsed)
            {
                FreeDtlsInfo(pInfo, FALSE, FALSE);
            }
        }
    }
    if (m_pServerRoute != nullptr)
    {
        m_pServerRoute->Stop();
    }
}

BOOL CServerLinkKVTDTLS::OpenLink()
{
    if (m_pServerRoute != nullptr)
    {
        m_pServerRoute->Stop();
        delete m_pServerRoute;
        m_pServerRoute = nullptr;
    }
    BOOL bOk = FALSE;
    do
    {
        if (!CreateSSLCTX())
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::OpenLink, CreateSSLCTX Failed", GetIndex());
            break;
        }
        if (!CreateSocket())
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::OpenLink, CreateSocket Failed", GetIndex());
            break;
        }
        if (!GetLocalAddress(&m_stLocalAddr))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::OpenLink, GetLocalAddress Failed", GetIndex());
            break;
        }
        // No address reuse: a second link on the port fails here instead of
        // taking the first one's datagrams.
        if (ZEM_Bind(GetSocket(), &m_stLocalAddr) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::OpenLink, ZEM_Bind Failed, syserror[%d], m_socket[%d]",
                      GetIndex(), ZEM_GetSystemLastError(), (i32)GetSocket());
            Pellum_SetLastError(OSTRIX_ERR_BIND);
            break;
        }
        m_pServerRoute = new (std::nothrow) CServerRoute();
        if (m_pServerRoute == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::Start, New m_pServerRoute Failed, size[%d]", GetIndex(),
                      (i32)sizeof(CServerRoute));
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            break;
        }
        SERVER_ROUTE_PARAM stRoute;
        memset(&stRoute, 0, sizeof(stRoute));
        stRoute.fnServerDTLSCreate = ServerDTLSCreate;
        stRoute.fnSendServerDTLSData = SendServerDTLSDataStatic;
        stRoute.m_fnPostDTLSServerDataCb = PostDataToDTLSStatic;
        stRoute.pUserData = this;
        if (!m_pServerRoute->Start(&stRoute))
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            break;
        }
        bOk = TRUE;
    } while (0);
    if (!bOk)
    {
        CloseLink();
        delete m_pServerRoute;
        m_pServerRoute = nullptr;
        if (m_pSSLTrans != nullptr)
        {
            Interim_DestroySSLTrans(m_pSSLTrans);
            m_pSSLTrans = nullptr;
        }
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::Start, Start Failed", GetIndex());
        return FALSE;
    }
    u32 dwWait = m_dwRecTimeOut == 0 ? SERVER_LINK_DTLS_IO_SLICE : m_dwRecTimeOut;
    m_dwIOSlice = dwWait < SERVER_LINK_DTLS_IO_SLICE ? dwWait : SERVER_LINK_DTLS_IO_SLICE;
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::Start, SUCC, m_pServerRoute[0x%lX]", GetIndex(),
              LogPtr(m_pServerRoute));
    return TRUE;
}

BOOL CServerLinkKVTDTLS::CreateSSLCTX()
{
    // The TLS fields lie in the first part of the block (before its tail).
    LINK_EX_PARAM stEx;
    memset(&stEx, 0, sizeof(stEx));
    static_assert(offsetof(LINK_EX_PARAM, byCmdAsync) <= SERVER_LINK_PARAM_SIZE - SERVER_LINK_MSG_TAIL_SIZE,
                  "TLS fields before the tail");
    memcpy(&stEx, m_byParam, offsetof(LINK_EX_PARAM, byCmdAsync));
    m_dwSSLVersion = stEx.dwSSLVersion;
    if (m_pSSLTrans != nullptr)
    {
        Interim_DestroySSLTrans(m_pSSLTrans);
        m_pSSLTrans = nullptr;
    }
    m_pSSLTrans = Interim_CreateSSLServerEx(m_dwSSLVersion, TRUE);
    if (m_pSSLTrans == nullptr)
    {
        if (GetCoreGlobalCtrl()->GetLastError() != OSTRIX_ERR_SSL_LOAD)
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        }
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateSSLCTX, Interim_CreateSSLServerEx Failed, "
                  "dwSSLVersion[%d]", GetIndex(), (i32)m_dwSSLVersion);
        return FALSE;
    }
    SSL_TRANS_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.byVerifyMode = stEx.byVerifyMode;
    stParam.byCertificateFileType = stEx.byCertificateFileType;
    stParam.byPrivateKeyFileType = stEx.byPrivateKeyFileType;
    stParam.pUserCertificateFile = stEx.pUserCertificateFile;
    stParam.pUserPrivateKeyFile = stEx.pUserPrivateKeyFile;
    stParam.pCACertificateFile = stEx.pCACertificateFile;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    if (!Interim_SetSSLServerParam(m_pSSLTrans, &stParam, (u32)sizeof(stParam)))
    {
        u32 dwCertError = 0;
        if (GetCoreGlobalCtrl()->GetLastError() == OSTRIX_ERR_CERT_REFUSED)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateSSLCTX, Interim_SetSSLServerParam Failed",
                      GetIndex());
            dwCertError = OSTRIX_ERR_CERT_REFUSED;
        }
        Interim_DestroySSLTrans(m_pSSLTrans);
        m_pSSLTrans = nullptr;
        Pellum_SetLastError(dwCertError != 0 ? dwCertError : OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateSSLCTX, Failed, dwCertError[%d]", GetIndex(),
                  (i32)dwCertError);
        return FALSE;
    }
    // The set-up's own context (the parameters replaced the shared one).
    m_pSSLTrans->SSLTrans_CTX_ctrl(DTLS_SSL_CTRL_SET_SESS_CACHE_MODE, 0, nullptr);
    m_pSSLTrans->SSLTrans_CTX_set_verify(SSL_VERIFY_PEER_VALUE | DTLS_SSL_VERIFY_CLIENT_ONCE, VerifyClientCert);
    m_pSSLTrans->SSLTrans_CTX_ctrl(DTLS_SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    m_pSSLTrans->SSLTrans_CTX_set_cookie_generate_cb(GenerateCookie);
    m_pSSLTrans->SSLTrans_CTX_set_cookie_verify_cb(VerifyCookie);
    return TRUE;
}

int CServerLinkKVTDTLS::VerifyClientCert(int preverify_ok, X509_STORE_CTX* pStoreCtx)
{
    (void)pStoreCtx;
    return preverify_ok;
}

void CServerLinkKVTDTLS::RecvData()
{
    RecData();
}

// Every datagram that waits is read at each wake; the wait is short enough
// for the handshake limit to be kept.
void CServerLinkKVTDTLS::RecData()
{
    ZEM_SOCKET s = GetSocket();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::RecData, Invalid m_socket[%d]", GetIndex(), (i32)s);
        return;
    }
    ZEM_SetNonBlock(s, TRUE);
    char* pBuf = new (std::nothrow) char[SERVER_LINK_DTLS_RECV_BUF];
    if (pBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::RecData, New Buffer Failed", GetIndex());
        return;
    }
    u32 dwSlice = m_dwRecTimeOut == 0 || m_dwRecTimeOut > DTLS_REAP_SLICE ? DTLS_REAP_SLICE : m_dwRecTimeOut;
    m_dwLastReap = ZEM_GetTimeTick();
    while (!m_bExitRecv.load())
    {
        ZEM_FD_SET_T stRead;
        ZEM_FdZero(&stRead);
        ZEM_FdSet(s, &stRead);
        ZEM_TIMEVAL_T tv;
        tv.tv_sec = 0;
        tv.tv_usec = (i32)(dwSlice * 1000);
        i32 iSelectLen = ZEM_Select((i32)(s + 1), &stRead, nullptr, nullptr, &tv);
        if (m_bExitRecv.load())
        {
            break;
        }
        if (Elapsed(m_dwLastReap) >= DTLS_REAP_SLICE)
        {
            m_dwLastReap = ZEM_GetTimeTick();
            ReapHandshakes();
        }
        if (iSelectLen == 0)
        {
            continue;
        }
        if (iSelectLen < 0 || !ZEM_FdIsSet(s, &stRead))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::RecData, ZEM_Select Failed, m_socket[%d], syserror[%d], "
                      "iSelectLen[%d]", GetIndex(), (i32)s, ZEM_GetSystemLastError(), iSelectLen);
            ZEM_Sleep(5);
            continue;
        }
        while (!m_bExitRecv.load())
        {
            ZEM_ADDR_T stFrom;
            memset(&stFrom, 0, sizeof(stFrom));
            i32 iRecv = ZEM_RecvFrom(s, pBuf, SERVER_LINK_DTLS_RECV_BUF, &stFrom);
            if (iRecv <= 0)
            {
                u32 dwErr = (u32)ZEM_GetSystemLastError();
                if (iRecv < 0 && dwErr == ZEM_WSAEWOULDBLOCK)
                {
                    break;
                }
                // An oversize datagram (10040) is dropped whole, never cut.
                Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::RecData, ZEM_RecvFrom Failed, iRecvlen[%d], "
                          "m_socket[%d], syserror[%d], iSelectLen[%d]", GetIndex(), iRecv, (i32)s, (i32)dwErr,
                          iSelectLen);
                continue;
            }
            u32 dwStart = ZEM_GetTimeTick();
            m_pServerRoute->ProcessRecvedClientData(pBuf, (u32)iRecv, &stFrom);
            u32 dwCost = Elapsed(dwStart);
            if (dwCost > DTLS_SLOW_ROUTE_MS)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::RecData, ProcessRecvedClientData, Cost[%d]ms",
                          GetIndex(), (i32)dwCost);
            }
        }
    }
    delete[] pBuf;
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::RecData, Exit", GetIndex());
}

// ---------------------------------------------------------------------------
// Slots

DTLS_INFO* CServerLinkKVTDTLS::AllocDtlsInfo(const ZEM_ADDR_T* pClient, SSL* pSSL, u32* pdwGeneration)
{
    DTLS_INFO* pRet = nullptr;
    zem::zem_guard oLock(&m_csMapLock);
    for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
    {
        DTLS_INFO* pInfo = &m_struDtlsInfo[i];
        if (!pInfo->bUsed && pInfo->pSSL == nullptr)
        {
            pInfo->bUsed = 1;
            pInfo->pSSL = pSSL;
            pInfo->bConnected = 0;
            pInfo->dwGeneration = m_dwNextGeneration++;
            pInfo->dwStartTick = ZEM_GetTimeTick();
            pInfo->stClient = *pClient;
            pInfo->iRouteOut = -1;
            MakeKey(pClient, pInfo->szKey, sizeof(pInfo->szKey));
            *pdwGeneration = pInfo->dwGeneration;
            pRet = pInfo;
            break;
        }
    }
    return pRet;
}

DTLS_INFO* CServerLinkKVTDTLS::GetDtlsInfo(const char* pKey, BOOL bConnectedOnly, u32* pdwGeneration)
{
    DTLS_INFO* pRet = nullptr;
    zem::zem_guard oLock(&m_csMapLock);
    for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
    {
        DTLS_INFO* pInfo = &m_struDtlsInfo[i];
        if (pInfo->bUsed && pInfo->pSSL != nullptr && (!bConnectedOnly || pInfo->bConnected) &&
            strncmp(pInfo->szKey, pKey, sizeof(pInfo->szKey)) == 0)
        {
            *pdwGeneration = pInfo->dwGeneration;
            pRet = pInfo;
            break;
        }
    }
    oLock.release();
    if (pRet == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerLinkKVTDTLS::GetDtlsInfo, pRet == NULL");
    }
    return pRet;
}

SSL* CServerLinkKVTDTLS::SlotSSL(DTLS_INFO* pInfo, u32 dwGeneration)
{
    zem::zem_guard oLock(&m_csMapLock);
    SSL* pSSL = pInfo->bUsed && pInfo->dwGeneration == dwGeneration ? pInfo->pSSL : nullptr;
    return pSSL;
}

void CServerLinkKVTDTLS::FreeDtlsInfo(DTLS_INFO* pInfo, BOOL bNotify, BOOL bDelRoute)
{
    zem::zem_guard oLock(&m_csMapLock);
    SSL* pSSL = pInfo->pSSL;
    ZEM_ADDR_T stClient = pInfo->stClient;
    oLock.release();
    if (pSSL != nullptr)
    {
        if (bNotify)
        {
            Api()->SSLTrans_shutdown(pSSL, 0);
        }
        Api()->SSLTrans_free(pSSL);
    }
    zem::zem_guard oLock2(&m_csMapLock);
    pInfo->pSSL = nullptr;
    pInfo->bUsed = 0;
    pInfo->bConnected = 0;
    pInfo->bListened = 0;
    pInfo->iRouteOut = -1;
    memset(pInfo->szKey, 0, sizeof(pInfo->szKey));
    oLock2.release();
    if (bDelRoute && m_pServerRoute != nullptr)
    {
        m_pServerRoute->DelSingleRoute(&stClient);
    }
}

void CServerLinkKVTDTLS::ReapHandshakes()
{
    struct Expired
    {
        DTLS_INFO* pInfo;
        u32        dwGeneration;
    };
    std::vector<Expired> vecExpired;
    u32 dwNow = ZEM_GetTimeTick();
    zem::zem_guard oLock2(&m_csMapLock);
    for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
    {
        DTLS_INFO* pInfo = &m_struDtlsInfo[i];
        if (pInfo->bUsed && !pInfo->bConnected && dwNow - pInfo->dwStartTick >= SERVER_LINK_DTLS_HANDSHAKE_LIMIT)
        {
            vecExpired.push_back({pInfo, pInfo->dwGeneration});
        }
    }
    oLock2.release();
    for (const Expired& e : vecExpired)
    {
        // A job busy with the slot ends within one slice: the next pass takes it.
        zem::zem_guard oSlotLock(&e.pInfo->hLock, zem::zem_try_lock);
        if (!oSlotLock.IsLocked())
        {
            continue;
        }
        zem::zem_guard oLock(&m_csMapLock);
        BOOL bStill = e.pInfo->bUsed && !e.pInfo->bConnected && e.pInfo->dwGeneration == e.dwGeneration;
        char szKey[SERVER_LINK_DTLS_KEY_LEN];
        memcpy(szKey, e.pInfo->szKey, sizeof(szKey));
        oLock.release();
        if (bStill)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::ReapHandshakes, Handshake Timeout, Addr[%s]", GetIndex(),
                      szKey);
            FreeDtlsInfo(e.pInfo, FALSE, TRUE);
        }
    }
}

u32 CServerLinkKVTDTLS::GetUsedSlotCount()
{
    u32 n = 0;
    zem::zem_guard oLock(&m_csMapLock);
    for (i32 i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
    {
        n += m_struDtlsInfo[i].bUsed ? 1 : 0;
    }
    return n;
}

u32 CServerLinkKVTDTLS::GetRouteCount()
{
    return m_pServerRoute != nullptr ? m_pServerRoute->GetRouteCount() : 0;
}

// ---------------------------------------------------------------------------
// Route callbacks

BOOL CServerLinkKVTDTLS::ServerDTLSCreate(void* pUserData, i32 routeOut, ZEM_ADDR_T stClient)
{
    if (pUserData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::ServerDTLSCreate, NULL == pUserdata");
        return FALSE;
    }
    return ((CServerLinkKVTDTLS*)pUserData)->CreateServerDTLSLocal(routeOut, &stClient);
}

// The slot is taken first: with all 128 in use no route is kept, so routes
// never outnumber the slots plus those being removed.
BOOL CServerLinkKVTDTLS::CreateServerDTLSLocal(i32 routeOut, const ZEM_ADDR_T* pClient)
{
    char szAddr[SERVER_LINK_DTLS_KEY_LEN];
    MakeKey(pClient, szAddr, sizeof(szAddr));
    if (m_bStopPool.load() || m_pSSLTrans == nullptr)
    {
        return FALSE;
    }
    u32 dwGeneration = 0;
    DTLS_INFO* pInfo = AllocDtlsInfo(pClient, nullptr, &dwGeneration);
    if (pInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerLinkKVTDTLS::DTLSThreadPoolProcess, pDtlsInfo == NULL, Addr[%s]", szAddr);
        return FALSE;
    }
    COpenSSLAPI* p = Api();
    BIO* pBio = p->SSLTrans_bio_new_dgram(routeOut, 0);
    if (pBio == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateServerDTLSLocal, SSLTrans_bio_new_dgram Failed, "
                  "routeOut[%d]", GetIndex(), routeOut);
        zem::zem_guard oLock(&pInfo->hLock);
        FreeDtlsInfo(pInfo, FALSE, FALSE);
        return FALSE;
    }
    DTLS_TIMEVAL tv;
    tv.tv_sec = (long)(m_dwIOSlice / 1000);
    tv.tv_usec = (long)((m_dwIOSlice % 1000) * 1000);
    p->SSLTrans_BIO_ctrl(pBio, DTLS_BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &tv, 0);
    SSL* pSSL = p->SSLTrans_new(m_pSSLTrans->GetSelfCtx(), nullptr);
    if (pSSL == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateServerDTLSLocal, SSLTrans_new Failed", GetIndex());
        p->SSLTrans_bio_free(pBio, 0);
        zem::zem_guard oLock(&pInfo->hLock);
        FreeDtlsInfo(pInfo, FALSE, FALSE);
        return FALSE;
    }
    p->SSLTrans_set_bio(pSSL, pBio, pBio);
    if (p->m_fnSetOptions != nullptr)
    {
        p->SSLTrans_set_options(pSSL, DTLS_SSL_OP_COOKIE_EXCHANGE, 0);
    }
    else
    {
        p->SSLTrans_ctrl(pSSL, SSL_CTRL_OPTIONS_VALUE, (long)DTLS_SSL_OP_COOKIE_EXCHANGE, nullptr, 0);
    }
    ZEM_SetNonBlock((ZEM_SOCKET)routeOut, TRUE);
    zem::zem_guard oLock3(&pInfo->hLock);
    zem::zem_guard oLock(&m_csMapLock);
    pInfo->pSSL = pSSL;
    pInfo->iRouteOut = routeOut;
    pInfo->bListened = 0;
    oLock.release();
    oLock3.release();
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::CreateServerDTLSLocal, pSSL[0x%lX], Addr[%s]", GetIndex(),
              LogPtr(pSSL), szAddr);

    INTER_DTLS_LINK_MSG* pJob = new (std::nothrow) INTER_DTLS_LINK_MSG;
    if (pJob == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateServerDTLSLocal, New pInterDTLSLinkMsg Failed, "
                  "size[%d]", GetIndex(), (i32)sizeof(INTER_DTLS_LINK_MSG));
        zem::zem_guard oLock2(&pInfo->hLock);
        FreeDtlsInfo(pInfo, FALSE, FALSE);
        return FALSE;
    }
    memset(pJob, 0, sizeof(*pJob));
    pJob->pServer = this;
    pJob->stClient = *pClient;
    pJob->dwType = 0;
    pJob->pSSL = pSSL;
    pJob->pDtlsInfo = pInfo;
    pJob->dwGeneration = dwGeneration;
    pJob->iRouteOut = routeOut;
    if (!QueueJob(pJob))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::CreateServerDTLSLocal, ZEM_ThreadPoolFlex_Work Failed, "
                  "syserror[%d]", GetIndex(), ZEM_GetSystemLastError());
        zem::zem_guard oLock2(&pInfo->hLock);
        FreeDtlsInfo(pInfo, FALSE, FALSE);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkKVTDTLS::QueueJob(INTER_DTLS_LINK_MSG* pJob)
{
    m_dwPendingJobs++;
    if (m_bStopPool.load() || m_hDTLSPool == nullptr || ZEM_ThreadPoolFlex_Work(m_hDTLSPool, pJob) != 0)
    {
        m_dwPendingJobs--;
        delete pJob;
        return FALSE;
    }
    return TRUE;
}

void CServerLinkKVTDTLS::SendServerDTLSDataStatic(void* pUserData, char* pData, u32 dwLen, ZEM_ADDR_T stClient)
{
    if (pUserData == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "SendServerDTLSDataStatic pUserdata is null");
        return;
    }
    CServerLinkKVTDTLS* pLink = (CServerLinkKVTDTLS*)pUserData;
    i32 iRet = ZEM_SendTo(pLink->GetSocket(), pData, (i32)dwLen, &stClient);
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::SendServerDTLSDataStatic, ZEM_SendTo Failed, iBuCount[%d], "
                  "syserror[%d]", pLink->GetIndex(), (i32)dwLen, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
}

BOOL CServerLinkKVTDTLS::PostDataToDTLSStatic(void* pUserData, ZEM_ADDR_T stClient)
{
    if (pUserData == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerLinkKVTDTLS::PostDataToDTLSStatic, NULL == pUserdata");
        return FALSE;
    }
    CServerLinkKVTDTLS* pLink = (CServerLinkKVTDTLS*)pUserData;
    INTER_DTLS_LINK_MSG* pJob = new (std::nothrow) INTER_DTLS_LINK_MSG;
    if (pJob == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::PostDataToDTLSStatic, New pInterDTLSLinkMsg Failed",
                  pLink->GetIndex());
        return FALSE;
    }
    memset(pJob, 0, sizeof(*pJob));
    char szKey[SERVER_LINK_DTLS_KEY_LEN];
    MakeKey(&stClient, szKey, sizeof(szKey));
    pJob->pDtlsInfo = pLink->GetDtlsInfo(szKey, FALSE, &pJob->dwGeneration);
    if (pJob->pDtlsInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::PostDataToDTLSStatic, GetDtlsInfo Failed",
                  pLink->GetIndex());
        delete pJob;
        return FALSE;
    }
    pJob->pServer = pLink;
    pJob->stClient = stClient;
    pJob->dwType = 1;
    pJob->dwRead = 1;
    if (!pLink->QueueJob(pJob))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::PostDataToDTLSStatic, ZEM_ThreadPoolFlex_Work Failed, "
                  "syserror[%d]", pLink->GetIndex(), ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// DTLS pool

void* CServerLinkKVTDTLS::DTLSThreadPoolProcess(void* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerLinkKVTDTLS::DTLSThreadPoolProcess, NULL == Param");
        return nullptr;
    }
    INTER_DTLS_LINK_MSG stJob = *(INTER_DTLS_LINK_MSG*)pParam;
    delete (INTER_DTLS_LINK_MSG*)pParam;
    if (stJob.pServer == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerLinkKVTDTLS::DTLSThreadPoolProcess, NULL == pServer");
        return nullptr;
    }
    CServerLinkKVTDTLS* pLink = stJob.pServer;
    pLink->DTLSThreadPoolProcessLocal(&stJob);
    pLink->m_dwPendingJobs--;
    return nullptr;
}

// Each job serves the datagrams that wait for its slot: the handshake while
// it runs, then the records. A job made for an earlier client of the slot
// does nothing.
void CServerLinkKVTDTLS::DTLSThreadPoolProcessLocal(const INTER_DTLS_LINK_MSG* pJob)
{
    char szAddr[SERVER_LINK_DTLS_KEY_LEN];
    MakeKey(&pJob->stClient, szAddr, sizeof(szAddr));
    DTLS_INFO* pInfo = pJob->pDtlsInfo;
    if (pInfo == nullptr)
    {
        return;
    }
    if (pJob->dwType == 0)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerLinkKVTDTLS::DTLSThreadPoolProcess, Accept & Listen In, Addr[%s], TID[%d]",
                  szAddr, (i32)ZEM_Thread_GetSelfId());
        // The route forwards the first datagram after this job was queued.
        ZEM_FD_SET_T stRead;
        ZEM_FdZero(&stRead);
        ZEM_FdSet((ZEM_SOCKET)pJob->iRouteOut, &stRead);
        ZEM_TIMEVAL_T tv;
        tv.tv_sec = (i32)(m_dwIOSlice / 1000);
        tv.tv_usec = (i32)((m_dwIOSlice % 1000) * 1000);
        ZEM_Select(pJob->iRouteOut + 1, &stRead, nullptr, nullptr, &tv);
    }
    zem::zem_guard oLock(&pInfo->hLock);
    SSL* pSSL = SlotSSL(pInfo, pJob->dwGeneration);
    if (pSSL == nullptr || m_bStopPool.load())
    {
        return;
    }
    zem::zem_guard oLock2(&m_csMapLock);
    BOOL bConnected = pInfo->bConnected;
    oLock2.release();
    if (!bConnected)
    {
        if (!HandshakeStep(pInfo, pSSL, szAddr))
        {
            FreeDtlsInfo(pInfo, FALSE, TRUE);
        }
        return;
    }
    oLock.release();
    ReadRecords(pInfo, pJob->dwGeneration, &pJob->stClient, szAddr);
}

BOOL CServerLinkKVTDTLS::HandshakeStep(DTLS_INFO* pInfo, SSL* pSSL, const char* pAddr)
{
    COpenSSLAPI* p = Api();
    u32 dwTid = ZEM_Thread_GetSelfId();
    if (!pInfo->bListened)
    {
        unsigned char byPeer[SERVER_LINK_DTLS_PEER_BUF];
        memset(byPeer, 0, sizeof(byPeer));
        u32 dwStart = ZEM_GetTimeTick();
        int iRet = p->GetVersionNum() < OPENSSL_VERSION_1_1_1A
                       ? (int)p->SSLTrans_ctrl(pSSL, DTLS_SSL_CTRL_LISTEN, 0, byPeer, -1)
                       : p->SSLTrans_DTLSv1_listen(pSSL, (BIO_ADDR*)byPeer);
        if (iRet < 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, DTLS_CTRL_LISTEN Failed, "
                      "nSSLErrorCode[%d], ssl[0x%lX], Addr[%s], TID[%d]", GetIndex(),
                      p->SSLTrans_get_error(pSSL, iRet, -1), LogPtr(pSSL), pAddr, (i32)dwTid);
            return FALSE;
        }
        if (iRet == 0)
        {
            return TRUE;
        }
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, DTLS_CTRL_LISTEN, Cost[%d]ms, "
                  "ssl[0x%lX], Addr[%s], TID[%d]", GetIndex(), (i32)Elapsed(dwStart), LogPtr(pSSL), pAddr, (i32)dwTid);
        pInfo->bListened = 1;
    }
    u32 dwStart = ZEM_GetTimeTick();
    int iRet = p->SSLTrans_accept(pSSL, -1);
    if (iRet == 1)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, SSLTrans_accept, Cost[%d]ms, "
                  "ssl[0x%lX], Addr[%s], TID[%d]", GetIndex(), (i32)Elapsed(dwStart), LogPtr(pSSL), pAddr, (i32)dwTid);
        zem::zem_guard oLock(&m_csMapLock);
        pInfo->bConnected = 1;
        oLock.release();
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, Accept SUCC, {Addr[%s], ssl[0x%lX]}, "
                  "TID[%d]", GetIndex(), pAddr, LogPtr(pSSL), (i32)dwTid);
        return TRUE;
    }
    int iErr = p->SSLTrans_get_error(pSSL, iRet, -1);
    if (iRet < 0 && (iErr == SSL_ERROR_WANT_READ_VALUE || iErr == SSL_ERROR_WANT_WRITE_VALUE))
    {
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, SSLTrans_accept Failed, "
              "nSSLErrorCode[%d], Addr[%s], ssl[0x%lX], TID[%d]", GetIndex(), iErr, pAddr, LogPtr(pSSL), (i32)dwTid);
    return FALSE;
}

void CServerLinkKVTDTLS::ReadRecords(DTLS_INFO* pInfo, u32 dwGeneration, const ZEM_ADDR_T* pClient,
                                     const char* pAddr)
{
    char* pBuf = new (std::nothrow) char[SERVER_LINK_DTLS_RECV_BUF];
    if (pBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, New pRecvBuffer Failed", GetIndex());
        return;
    }
    COpenSSLAPI* p = Api();
    while (!m_bStopPool.load())
    {
        zem::zem_guard oLock(&pInfo->hLock);
        SSL* pSSL = SlotSSL(pInfo, dwGeneration);
        if (pSSL == nullptr)
        {
            oLock.release();
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, SSLTrans_read Failed, "
                      "nSSLErrorCode[%d], ssl[0x%lX]", GetIndex(), -1, LogPtr(pSSL));
            break;
        }
        u32 dwStart = ZEM_GetTimeTick();
        int iRead = p->SSLTrans_read(pSSL, pBuf, SERVER_LINK_DTLS_RECV_BUF, -1);
        int iErr = p->SSLTrans_get_error(pSSL, iRead, -1);
        u32 dwCost = Elapsed(dwStart);
        if (dwCost > DTLS_SLOW_READ_MS)
        {
            Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, SSLTrans_read Cost[%d]ms, "
                      "ssl[0x%lX], TID[%d]", GetIndex(), (i32)dwCost, LogPtr(pSSL), (i32)ZEM_Thread_GetSelfId());
        }
        if (iRead <= 0)
        {
            // Nothing more waits; a closed or broken session ends the client.
            BOOL bEnd = iErr != SSL_ERROR_WANT_READ_VALUE && iErr != SSL_ERROR_WANT_WRITE_VALUE;
            if (bEnd)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVTDTLS::DTLSThreadPoolProcess, SSLTrans_read Failed, "
                          "nSSLErrorCode[%d], ssl[0x%lX]", GetIndex(), iErr, LogPtr(pSSL));
                FreeDtlsInfo(pInfo, FALSE, TRUE);
            }
            oLock.release();
            break;
        }
        oLock.release();
        SERVER_LINK_MSG stMsg;
        memset(&stMsg, 0, sizeof(stMsg));
        stMsg.dwMsgType = SERVER_LINK_MSG_NEW;
        stMsg.dwProType = ENUM_SERVER_LINK_KVT;
        stMsg.iAcceptHandle = m_iLinkHandle;
        stMsg.pData = pBuf;
        stMsg.dwDataLen = (u32)iRead;
        ZEM_GetAddrStringEx(pClient, stMsg.szPeerIP, sizeof(stMsg.szPeerIP));
        stMsg.szPeerIP[sizeof(stMsg.szPeerIP) - 1] = '\0';
        stMsg.wPeerPort = ZEM_GetAddrPort(pClient);
        stMsg.struTail.iStreamHandle = -1;
        CallBackData(&stMsg);
    }
    (void)pAddr;
    delete[] pBuf;
}

// ---------------------------------------------------------------------------
// Sends and client close

i32 CServerLinkKVTDTLS::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    ZEM_SOCKET s = GetSocket();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::SendData, Invalid m_socket[%d]", GetIndex(), (i32)s);
        return -1;
    }
    if (pParam == nullptr || pParam->pIP == nullptr || pParam->pData == nullptr || pParam->dwDataLen == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    char szKey[SERVER_LINK_DTLS_KEY_LEN];
    snprintf(szKey, sizeof(szKey), "%s:%d", pParam->pIP, (i32)pParam->wPort);
    i32 iRet = -1;
    u32 dwGeneration = 0;
    DTLS_INFO* pInfo = GetDtlsInfo(szKey, TRUE, &dwGeneration);
    if (pInfo != nullptr)
    {
        zem::zem_guard oLock(&pInfo->hLock);
        SSL* pSSL = SlotSSL(pInfo, dwGeneration);
        if (pSSL != nullptr)
        {
            iRet = Api()->SSLTrans_write(pSSL, pParam->pData, (int)pParam->dwDataLen, -1);
        }
    }
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::SendData, Failed, syserror[%d], m_socket[%d], Addr[%s:%d]",
                  GetIndex(), ZEM_GetSystemLastError(), (i32)s, pParam->pIP, (i32)pParam->wPort);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    return iRet;
}

BOOL CServerLinkKVTDTLS::CloseDTLSClient(const ZEM_ADDR_T* pPeer)
{
    if (pPeer == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    BOOL bRoute = m_pServerRoute != nullptr && m_pServerRoute->DelSingleRoute(pPeer);
    char szKey[SERVER_LINK_DTLS_KEY_LEN];
    MakeKey(pPeer, szKey, sizeof(szKey));
    u32 dwGeneration = 0;
    DTLS_INFO* pInfo = GetDtlsInfo(szKey, FALSE, &dwGeneration);
    BOOL bSlot = FALSE;
    if (pInfo != nullptr)
    {
        zem::zem_guard oLock(&pInfo->hLock);
        if (SlotSSL(pInfo, dwGeneration) != nullptr)
        {
            FreeDtlsInfo(pInfo, TRUE, FALSE);
            bSlot = TRUE;
        }
    }
    return bRoute || bSlot;
}

// ---------------------------------------------------------------------------
// Cookies: HMAC-SHA1 under the process's secret over the port and address
// of the object's read peer, the route's loopback socket.

BOOL CServerLinkKVTDTLS::CookieOf(SSL* ssl, unsigned char* pOut, unsigned int* pdwLen, BOOL bGenerate)
{
    COpenSSLAPI* p = Api();
    unsigned char bySecret[DTLS_COOKIE_SECRET_LEN];
    {
        zem::zem_guard lock(CookieSecretMutex());
        if (!g_bCookieSecret)
        {
            if (!bGenerate)
            {
                return FALSE;
            }
            if (p->SSLTrans_RAND_Bytes(g_byCookieSecret, DTLS_COOKIE_SECRET_LEN) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "CServerLinkKVTDTLS::GenerateCookie, SSLTrans_RAND_Bytes Failed");
                return FALSE;
            }
            g_bCookieSecret = true;
        }
        memcpy(bySecret, g_byCookieSecret, sizeof(bySecret));
    }
    unsigned char byPeer[SERVER_LINK_DTLS_PEER_BUF];
    memset(byPeer, 0, sizeof(byPeer));
    p->SSLTrans_BIO_ctrl(p->SSLTrans_get_rbio(ssl), DTLS_BIO_CTRL_DGRAM_GET_PEER, 0, byPeer, 0);
    u16 wFamily = 0;
    memcpy(&wFamily, byPeer, sizeof(wFamily));
    u32 dwLength = 0;
    if (wFamily == DTLS_SYS_AF_INET)
    {
        dwLength = 2 + 4;
    }
    else if (wFamily == DTLS_SYS_AF_INET6)
    {
        dwLength = 2 + 16;
    }
    else
    {
        return FALSE;
    }
    unsigned char* pBuffer = new (std::nothrow) unsigned char[dwLength];
    if (pBuffer == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, bGenerate ? "CServerLinkKVTDTLS::GenerateCookie, new pBuffer Failed, dwLength[%d]"
                                           : "CServerLinkKVTDTLS::VerifyCookie, New buffer Failed, dwLength[%d]",
                  (i32)dwLength);
        return FALSE;
    }
    // Port (network order) at 2; the IPv4 address at 4, the IPv6 one at 8.
    memcpy(pBuffer, byPeer + 2, 2);
    memcpy(pBuffer + 2, byPeer + (wFamily == DTLS_SYS_AF_INET ? 4 : 8), dwLength - 2);
    unsigned char* pMac = p->SSLTrans_HMAC(p->SSLTrans_EVP_sha1(nullptr), bySecret, DTLS_COOKIE_SECRET_LEN, pBuffer,
                                           dwLength, pOut, pdwLen, nullptr);
    delete[] pBuffer;
    return pMac != nullptr ? TRUE : FALSE;
}

int CServerLinkKVTDTLS::GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* cookie_len)
{
    return CookieOf(ssl, cookie, cookie_len, TRUE) ? 1 : 0;
}

int CServerLinkKVTDTLS::VerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int cookie_len)
{
    unsigned char byMac[64];
    unsigned int dwLen = 0;
    if (!CookieOf(ssl, byMac, &dwLen, FALSE))
    {
        return 0;
    }
    return cookie_len == dwLen && memcmp(cookie, byMac, dwLen) == 0 ? 1 : 0;
}

} // namespace Ostrix
