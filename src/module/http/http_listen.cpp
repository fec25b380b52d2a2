// HTTP listeners.
#include "http/http_listen.h"
#include "common/module_server_link.h"
#include "http/http_mgr.h"

#include <cstring>

#include "http/http_server_session.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace Ostrix {

CHttpListenSession::CHttpListenSession()
    : m_iServerLink(-1), m_pFilters(nullptr), m_dwHeartbeatInterval(HTTP_LISTEN_DEFAULT_INTERVAL),
      m_iHandshakes(0)
{
    memset(&m_stConfig, 0, sizeof(m_stConfig));
    m_stConfig.iListenHandle = -1;
    m_stConfig.iTimerProxy = -1;
    m_stConfig.byHttpVersion = 0xFF;
    m_stConfig.dwRecvTimeout = 5000;
    m_stConfig.dwSendTimeout = 5000;
    memset(&m_stFilterList, 0, sizeof(m_stFilterList));
}

CHttpListenSession::~CHttpListenSession()
{
    Stop();
}

// Copies a certificate or key path of the listen parameters; NULL or a path of
// HTTP_LISTEN_PATH_LEN characters or more is refused (last error 17).
static BOOL CopyPath(i32 iIndex, const char* pFieldName, const char* pSrc, char* pDst)
{
    if (pSrc == nullptr || strnlen(pSrc, HTTP_LISTEN_PATH_LEN) >= HTTP_LISTEN_PATH_LEN) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Start, Invalid %s[0x%lX]", iIndex, pFieldName,
                  LogPtr(pSrc));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_Strscpy(pDst, pSrc, HTTP_LISTEN_PATH_LEN);
    return TRUE;
}

BOOL CHttpListenSession::CreateProxy()
{
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = HTTP_LISTEN_PROXY_MEMBERS;
    stParam.dwInterval = m_dwHeartbeatInterval;
    stParam.byThreadNum = HTTP_LISTEN_PROXY_THREADS;
    i32 iProxy = Pellum_CreateTimerProxy(&stParam);
    if (iProxy < 0) {
        Log_Write(LOG_LEVEL_ERR, "CHttpListenSession::CreateProxy, Pellum_CreateTimerProxy Failed, Error[%d]", Pellum_GetLastError());
        return FALSE;
    }
    m_stConfig.iTimerProxy = iProxy;
    return TRUE;
}

BOOL CHttpListenSession::Start(void* pParam)
{
    auto* p = (NET_HTTPSERVER_LISTEN_PARAM_EX*)pParam;
    i32 iIndex = GetIndex();
    if (p == nullptr || p->dwMaxContentLen > HTTP_MAX_CONTENT_LEN || p->dwHttpVersion > 1) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->dwSSLVersion >= 7) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Start, Invalid dwSSLVersion[%d]", iIndex, p->dwSSLVersion);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_dwHeartbeatInterval = p->dwHeartbeatInterval ? p->dwHeartbeatInterval : HTTP_LISTEN_DEFAULT_INTERVAL;
    HTTP_LISTEN_CONFIG& C = m_stConfig;
    C.iListenHandle = iIndex;
    if (p->byRecvTimeoutCount) C.byRecvTimeoutCount = p->byRecvTimeoutCount;
    C.byHttpVersion = (u8)p->dwHttpVersion;
    C.dwSSLVersion = p->dwSSLVersion;
    if (p->byHttps == 1) {
        C.bHttps = 1;
        if (p->pAlpn != nullptr && p->dwAlpnLen >= 1 && p->dwAlpnLen <= 255) {
            memcpy(C.byAlpn, p->pAlpn, p->dwAlpnLen);
            C.dwAlpnLen = p->dwAlpnLen;
        }
        if (p->byVerifyMode > 1) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Start, Invalid byVerifyMode[%d]", iIndex, p->byVerifyMode);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        C.byVerifyMode = p->byVerifyMode;
        if (!CopyPath(iIndex, "pUserCertificateFile", p->pUserCertificateFile, C.szCertFile)) {
            return FALSE;
        }
        C.byCertificateFileType = p->byCertificateFileType;
        if (!CopyPath(iIndex, "pUserPrivateKeyFile", p->pUserPrivateKeyFile, C.szKeyFile)) {
            return FALSE;
        }
        C.byPrivateKeyFileType = p->byPrivateKeyFileType;
        if (C.byVerifyMode == 1 && !CopyPath(iIndex, "pCACertificateFile", p->pCACertificateFile, C.szCAFile)) {
            return FALSE;
        }
    } else if (p->byHttps != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Start, Invalid byHttps[%d]", iIndex, p->byHttps);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->pUrlFilterList != nullptr) {
        memcpy(&m_stFilterList, p->pUrlFilterList, sizeof(m_stFilterList));
        u32 dwCount = m_stFilterList.dwURLFilterListCount;
        m_stFilterList.pURLFilterList = nullptr;
        if (dwCount > 0 && dwCount <= HTTP_LISTEN_MAX_FILTERS && p->pUrlFilterList->pURLFilterList != nullptr) {
            m_pFilters = (NET_HTTPSERVER_URL_FILTER*)Pellum_NewArray(dwCount * sizeof(NET_HTTPSERVER_URL_FILTER));
            if (m_pFilters != nullptr) {
                memcpy(m_pFilters, p->pUrlFilterList->pURLFilterList, dwCount * sizeof(NET_HTTPSERVER_URL_FILTER));
                for (u32 i = 0; i < dwCount; ++i) m_pFilters[i].szUrl[sizeof(m_pFilters[i].szUrl) - 1] = '\0';
                m_stFilterList.pURLFilterList = m_pFilters;
            } else {
                m_stFilterList.dwURLFilterListCount = 0;
            }
        } else {
            m_stFilterList.dwURLFilterListCount = 0;
        }
    }
    C.pUrlFilterList = m_pFilters ? &m_stFilterList : nullptr;
    C.dwMaxContentLen = p->dwMaxContentLen;
    if (p->dwRecvTimeout) C.dwRecvTimeout = p->dwRecvTimeout;
    if (p->dwSendTimeout) C.dwSendTimeout = p->dwSendTimeout;
    C.fnCB = p->fnCB;
    C.pUserData = p->pUserData;
    if (!CreateProxy()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Start, CreateProxy Failed", iIndex);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_iServerLink = Module_OpenServerLink({p->szListenIP, p->wPort, ENUM_SERVER_LINK_TCP, SERVER_LINK_MODE_HANDOVER, 0,
                                           &CHttpListenSession::ServerDataCallBack, this});
    if (m_iServerLink < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Start, Pellum_CreateServerLink Failed", iIndex);
        u32 dwError = Pellum_GetLastError();
        Stop();
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    return TRUE;
}

BOOL CHttpListenSession::ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    auto* pThis = (CHttpListenSession*)pUserData;
    if (pThis == nullptr || pMsg == nullptr) {
        return FALSE;
    }
    i32 iIndex = pThis->GetIndex();
    if (pMsg->dwMsgType != SERVER_LINK_MSG_NEW) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::ServerDataCallBack, Invalid dwMsgType[%d]", iIndex, pMsg->dwMsgType);
        return FALSE;
    }
    HTTP_SERVER_SESSION_PARAM st;
    memset(&st, 0, sizeof(st));
    st.iSocket = (i32)pMsg->acceptSock;
    st.pListen = &pThis->m_stConfig;
    if (pThis->m_stConfig.bHttps) {
        // The handshake waits for the client: it must not hold the server
        // link's threads, which accept and start every other connection.
        if (!pThis->PostHandshake(&st)) {
            return FALSE;
        }
        pMsg->acceptSock = ZEM_INVALID_SOCKET;
        return TRUE;
    }
    i32 iHandle = pThis->StartSession(&st);
    // A session whose link took the socket and closed it: the server link
    // must not close that number a second time.
    if (iHandle < 0 && st.iSocket < 0) {
        pMsg->acceptSock = ZEM_INVALID_SOCKET;
    }
    return iHandle >= 0;
}

i32 CHttpListenSession::StartSession(HTTP_SERVER_SESSION_PARAM* pParam)
{
    i32 iIndex = GetIndex();
    i32 iSocket = pParam->iSocket;
    CHttpServerMgr* pMgr = GetHttpServerMgr();
    if (pMgr == nullptr) {
        return -1;
    }
    i32 iHandle = pMgr->Create(pParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::ServerDataCallBack, Create Failed, Error[%d], Socket[%d]", iIndex,
                  Pellum_GetLastError(), iSocket);
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CHttpListenSession::ServerDataCallBack, Create SUCC, Socket[%d], iHandle[%d]", iIndex,
              iSocket, iHandle);
    return iHandle;
}

namespace {
struct HTTP_HANDSHAKE_WORK
{
    CHttpListenSession* pListen;
    HTTP_SERVER_SESSION_PARAM stParam;
};
} // namespace

BOOL CHttpListenSession::PostHandshake(const HTTP_SERVER_SESSION_PARAM* pParam)
{
    CHttpListenMgr* pMgr = GetHttpListenMgr();
    ZEM_THREADPOOLFLEX_T hPool = pMgr ? pMgr->GetHandshakePool() : nullptr;
    auto* pWork = (HTTP_HANDSHAKE_WORK*)Pellum_NewArray(sizeof(HTTP_HANDSHAKE_WORK));
    if (hPool == nullptr || pWork == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::PostHandshake, no handshake pool or memory, Socket[%d]", GetIndex(),
                  pParam->iSocket);
        Pellum_DelArray(pWork);
        return FALSE;
    }
    pWork->pListen = this;
    pWork->stParam = *pParam;
    ++m_iHandshakes;
    if (ZEM_ThreadPoolFlex_Work(hPool, pWork) != 0) {
        --m_iHandshakes;
        Pellum_DelArray(pWork);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::PostHandshake, ZEM_ThreadPoolFlex_Work Failed, Socket[%d]", GetIndex(),
                  pParam->iSocket);
        return FALSE;
    }
    return TRUE;
}

void* CHttpListenSession::HandshakeWork(void* pParam)
{
    auto* pWork = (HTTP_HANDSHAKE_WORK*)pParam;
    CHttpListenSession* pListen = pWork->pListen;
    HTTP_SERVER_SESSION_PARAM st = pWork->stParam;
    Pellum_DelArray(pWork);
    i32 iSocket = st.iSocket;
    if (pListen->StartSession(&st) < 0 && st.iSocket >= 0) {
        // The listener took the socket from the server link: it closes it.
        ZEM_ShutDown((ZEM_SOCKET)iSocket, ZEM_SD_BOTH);
        ZEM_CloseSocket((ZEM_SOCKET)iSocket, FALSE);
    }
    --pListen->m_iHandshakes;
    return nullptr;
}

// Handshakes already posted end within their time-out; the listener's
// settings they read stay until then.
void CHttpListenSession::WaitHandshakes()
{
    u32 dwStart = ZEM_GetTimeTick();
    while (m_iHandshakes.load() > 0) {
        if (ZEM_GetTimeTick() - dwStart > 30000) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpListenSession::Stop, [%d] handshakes still running", GetIndex(),
                      m_iHandshakes.load());
            break;
        }
        ZEM_Sleep(5);
    }
}

BOOL CHttpListenSession::Stop()
{
    // The configuration stays as it is until no accept and no session reads it.
    if (m_stConfig.iTimerProxy >= 0) {
        Pellum_DestroryTimerProxy(m_stConfig.iTimerProxy);
    }
    if (m_iServerLink >= 0) {
        Pellum_CloseServerLink(m_iServerLink);
        WaitHandshakes();
        CHttpServerMgr* pMgr = GetHttpServerMgr();
        if (pMgr) pMgr->DestroyByListenHandle(GetIndex());
        Pellum_DestroyServerLink(m_iServerLink);
        m_iServerLink = -1;
    }
    m_stConfig.iTimerProxy = -1;
    m_stConfig.pUrlFilterList = nullptr;
    memset(&m_stFilterList, 0, sizeof(m_stFilterList));
    if (m_pFilters) {
        Pellum_DelArray(m_pFilters);
        m_pFilters = nullptr;
    }
    return TRUE;
}

} // namespace Ostrix
