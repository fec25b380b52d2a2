// WebSocket listeners.
#include "websocket/websocket_listen.h"

#include <cstring>

#include "common/module_server_link.h"
#include "core_errors.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "websocket/websocket_mgr.h"
#include "websocket/websocket_server_session.h"
#include "zem_socket.h"
#include "zem_string.h"

namespace Ostrix {

CWebsocketListenSession::CWebsocketListenSession()
    : m_dwSendTimeOut(5000), m_dwRecvTimeOut(30000), m_dwHeartbeatInterval(5000), m_fnCB(nullptr), m_pUserData(nullptr),
      m_iServerLink(-1), m_bSSL(0), m_byVerifyMode(0), m_byCertificateFileType(0), m_byPrivateKeyFileType(0), m_dwSSLVersion(0)
{
    memset(m_szCertFile, 0, sizeof(m_szCertFile));
    memset(m_szKeyFile, 0, sizeof(m_szKeyFile));
}

CWebsocketListenSession::~CWebsocketListenSession()
{
    CleanupResource();
}

static BOOL CopyPath(i32 iIndex, const char* pField, const char* pSrc, char* pDst)
{
    if (pSrc == nullptr || strnlen(pSrc, WEBSOCKET_LISTEN_PATH_LEN) >= WEBSOCKET_LISTEN_PATH_LEN) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::Start, Invalid %s[0x%lX]", iIndex, pField, LogPtr(pSrc));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_Strscpy(pDst, pSrc, WEBSOCKET_LISTEN_PATH_LEN);
    return TRUE;
}

BOOL CWebsocketListenSession::Start(void* pParam)
{
    auto* p = (NET_WEBSOCKETSERVER_LISTEN_PARAM_EX*)pParam;
    i32 iIndex = GetIndex();
    const char* pFail = nullptr;
    if (p == nullptr) {
        pFail = "[%d]CWebsocketListenSession::Start, pServerParamEx == NULL";
    } else if (p->fnCB == nullptr) {
        pFail = "[%d]CWebsocketListenSession::Start, fnCB == NULL";
    }
    if (pFail) {
        Log_Write(LOG_LEVEL_ERR, pFail, iIndex);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->byCertificateFileType > 1 || p->byPrivateKeyFileType > 1 || p->byRes[0] != 0 || p->byRes[1] != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::Start, Invalid byCertificateFileType[%d], byPrivateKeyFileType[%d], byRes[0]=[%d], byRes[1]=[%d]",
                  iIndex, p->byCertificateFileType, p->byPrivateKeyFileType, p->byRes[0], p->byRes[1]);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->bySSL == 1) {
        if (p->dwSSLVersion > 6 || p->byVerifyMode != 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::Start, Invalid dwSSLVersion[%d] or byVerifyMode[%d]", iIndex,
                      p->dwSSLVersion, p->byVerifyMode);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (!CopyPath(iIndex, "pUserCertificateFile", p->pUserCertificateFile, m_szCertFile)
            || !CopyPath(iIndex, "pUserPrivateKeyFile", p->pUserPrivateKeyFile, m_szKeyFile)) {
            return FALSE;
        }
        m_bSSL = 1;
        m_byVerifyMode = 0;
        m_dwSSLVersion = p->dwSSLVersion;
        m_byCertificateFileType = p->byCertificateFileType;
        m_byPrivateKeyFileType = p->byPrivateKeyFileType;
    } else if (p->bySSL != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::Start, Invalid bySSL[%d]", iIndex, p->bySSL);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The settings are in place before the first connection can arrive.
    m_dwSendTimeOut = p->dwSendTimeOut ? p->dwSendTimeOut : 5000;
    m_dwRecvTimeOut = p->dwRecvTimeOut ? p->dwRecvTimeOut : 30000;
    m_dwHeartbeatInterval = p->dwHeartbeatInterval ? p->dwHeartbeatInterval : 5000;
    m_fnCB = p->fnCB;
    m_pUserData = p->pUserData;
    m_iServerLink = Module_OpenServerLink({p->szIP, p->wPort, ENUM_SERVER_LINK_TCP, SERVER_LINK_MODE_HANDOVER, 0,
                                           &CWebsocketListenSession::ServerDataCallBack, this});
    if (m_iServerLink < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::Start, Pellum_CreateServerLink Failed, Error[%d]", iIndex,
                  Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketListenSession::Start, SUCC, Addr[%.127s:%d]", iIndex, p->szIP, p->wPort);
    return TRUE;
}

BOOL CWebsocketListenSession::ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    auto* pThis = (CWebsocketListenSession*)pUserData;
    if (pThis == nullptr || pMsg == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketListenSession::ServerDataCallBack, NULL == pUserData");
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        return FALSE;
    }
    i32 iIndex = pThis->GetIndex();
    if (pMsg->dwMsgType != SERVER_LINK_MSG_NEW) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::ServerDataCallBack, Invalid dwMsgType[%d]", iIndex, pMsg->dwMsgType);
        return FALSE;
    }
    WEBSOCKET_SERVER_SESSION_PARAM st;
    memset(&st, 0, sizeof(st));
    st.dwSocket = (u32)pMsg->acceptSock;
    st.dwSendTimeOut = pThis->m_dwSendTimeOut;
    st.dwRecvTimeOut = pThis->m_dwRecvTimeOut;
    st.dwHeartbeatInterval = pThis->m_dwHeartbeatInterval;
    st.fnCB = pThis->m_fnCB;
    st.pUserData = pThis->m_pUserData;
    if (pThis->m_bSSL) {
        st.bSSL = 1;
        st.byCertificateFileType = pThis->m_byCertificateFileType;
        st.byPrivateKeyFileType = pThis->m_byPrivateKeyFileType;
        st.pCertificateFile = pThis->m_szCertFile[0] ? pThis->m_szCertFile : nullptr;
        st.pPrivateKeyFile = pThis->m_szKeyFile[0] ? pThis->m_szKeyFile : nullptr;
        st.dwSSLVersion = pThis->m_dwSSLVersion;
    }
    st.iListenHandle = iIndex;
    CWebsocketServerMgr* pMgr = GetWebsocketServerMgr();
    i32 iHandle = pMgr ? pMgr->Create(&st) : -1;
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketListenSession::ServerDataCallBack, Create Failed, Error[%d] dwMsgType[%d], sockHandle[%d]",
                  iIndex, Pellum_GetLastError(), pMsg->dwMsgType, (i32)pMsg->acceptSock);
        // A session whose link took the socket has closed it already.
        if (st.dwSocket == WEBSOCKET_INVALID_SOCKET) {
            pMsg->acceptSock = ZEM_INVALID_SOCKET;
        }
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketListenSession::ServerDataCallBack, Create SUCC, dwMsgType[%d], sockHandle[%d]", iIndex,
              pMsg->dwMsgType, (i32)pMsg->acceptSock);
    return TRUE;
}

void CWebsocketListenSession::CleanupResource()
{
    if (m_iServerLink >= 0) {
        // No new connection of this listener while its connections are freed.
        Pellum_CloseServerLink(m_iServerLink);
        CWebsocketServerMgr* pMgr = GetWebsocketServerMgr();
        if (pMgr) pMgr->DestroyByListenHandle(GetIndex());
        Pellum_DestroyServerLink(m_iServerLink);
        m_iServerLink = -1;
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketListenSession::CleanupResource, SUCC", GetIndex());
    }
}

BOOL CWebsocketListenSession::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketListenSession::Stop", GetIndex());
    CleanupResource();
    return TRUE;
}

} // namespace Ostrix
