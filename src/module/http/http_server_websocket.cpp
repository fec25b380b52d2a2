// WebSocket handler of an upgraded HTTP server connection.
#include "http/http_server_websocket.h"

#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "long_link.h"
#include "pellum_startup.h"
#include "qzlanyx_websocket.h"
#include "zem_string.h"

namespace {

#define WS_HTTP_CMD_PACK_LEN        10
#define WS_HTTP_CMD_HANDSHAKE_REPLY 11
#define WS_ADDR_TEXT_LEN            48

// The value of a Digest parameter: a whole name (preceded by the start of
// the parameters, a blank or a comma), then a quoted or a bare value.
BOOL GetDigestParam(const char* pParams, const char* pName, char* pOut, u32 dwOutSize)
{
    size_t uName = strlen(pName);
    for (const char* p = strstr(pParams, pName); p != nullptr; p = strstr(p + 1, pName)) {
        if (p != pParams && p[-1] != ' ' && p[-1] != ',' && p[-1] != '\t') continue;
        const char* v = p + uName;
        while (*v == ' ') ++v;
        if (*v != '=') continue;
        ++v;
        while (*v == ' ') ++v;
        const char* pEnd;
        if (*v == '"') {
            ++v;
            pEnd = strchr(v, '"');
        } else {
            pEnd = v + strcspn(v, ",\r\n ");
        }
        if (pEnd == nullptr || (u32)(pEnd - v) >= dwOutSize) return FALSE;
        memcpy(pOut, v, (size_t)(pEnd - v));
        pOut[pEnd - v] = '\0';
        return TRUE;
    }
    return FALSE;
}

} // namespace

namespace Ostrix {

CWebsocketServerImpl::CWebsocketServerImpl() : m_Conn("CWebsocketServerImpl"), m_fnCB(nullptr), m_pUserData(nullptr)
{
    memset(&m_stAuth, 0, sizeof(m_stAuth));
    m_Conn.Init(this, &CWebsocketServerImpl::SendRawStatic, &CWebsocketServerImpl::DeliverStatic,
                &CWebsocketServerImpl::OnRequestStatic);
}

CWebsocketServerImpl::~CWebsocketServerImpl() = default;

BOOL CWebsocketServerImpl::Start(void* pParam)
{
    auto* p = (HTTP_SERVER_SESSION_PARAM*)pParam;
    if (!m_Conn.HasResource()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, m_bResource is False", p ? p->iSessionHandle : -1);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, pServerParam == NULL", -1);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->pListen == nullptr || p->pListen->fnCB == nullptr || p->pLinkObj == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, fnCB == NULL|| pLinkObj == NULL", p->iSessionHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const HTTP_LISTEN_CONFIG* L = p->pListen;
    m_dwSendTimeout = L->dwSendTimeout ? L->dwSendTimeout : 5000;
    m_pUserData = L->pUserData;
    m_fnCB = L->fnCB;
    m_iSessionHandle = p->iSessionHandle;
    m_pLink = p->pLinkObj;
    if (L->byRecvTimeoutCount != 0) m_dwLimitCnt = L->byRecvTimeoutCount;
    m_Conn.SetHandle(m_iSessionHandle);
    m_Conn.SetNeedSendClose(TRUE);
    return TRUE;
}

BOOL CWebsocketServerImpl::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CWebsocketServerImpl::Stop m_bNeedSendClose=[%d]", LogPtr(this), m_Conn.NeedSendClose());
    if (!m_Conn.NeedSendClose()) {
        return TRUE;
    }
    // A link whose closing handshake did not complete is closed at once.
    if (!m_Conn.SendCloseAndWait() && m_pLink) m_pLink->SetLinkForceClose();
    return TRUE;
}

i32 CWebsocketServerImpl::SendRawStatic(void* pOwner, const u8* pData, u32 dwLen)
{
    auto* pThis = (CWebsocketServerImpl*)pOwner;
    if (pThis->m_pLink == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    LINK_SEND_BUF stSend;
    stSend.pBuf = (char*)pData;
    stSend.dwBufLen = dwLen;
    stSend.dwSendLen = dwLen;
    return pThis->m_pLink->SendData(&stSend, pThis->m_dwSendTimeout ? pThis->m_dwSendTimeout : 5000);
}

void CWebsocketServerImpl::DeliverStatic(void* pOwner, u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus)
{
    auto* pThis = (CWebsocketServerImpl*)pOwner;
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CWebsocketServerImpl::CallBackDataToUser, type[%d], bFin[%d], dwDataLen[%d], dwStats[%d]",
              LogPtr(pThis), dwMsgType, bFin, dwLen, dwStatus);
    if (pThis->m_fnCB == nullptr) return;
    NET_HTTPSERVER_CB_DATA st;
    memset(&st, 0, sizeof(st));
    st.dwSize = sizeof(st);
    st.dwStatus = dwStatus;
    st.dwDataLen = dwLen;
    st.pData = (void*)pData;
    st.dwStreamID = 0;
    st.dwMsgType = dwMsgType;
    st.bFin = bFin;
    st.bWebsocket = 1;
    pThis->m_fnCB(pThis->m_iSessionHandle, &st, pThis->m_pUserData);
}

void CWebsocketServerImpl::OnRequestStatic(void* pOwner, const char* pRequest, u32 dwLen)
{
    (void)dwLen;
    ((CWebsocketServerImpl*)pOwner)->ParseAuthorization(pRequest);
}

void CWebsocketServerImpl::ParseAuthorization(const char* pRequest)
{
    if (pRequest == nullptr || pRequest[0] == '\0') return;
    const char* pDigest = strstr(pRequest, "Digest");
    if (pDigest == nullptr) return;
    // The parameters of the Authorization line only.
    char szParams[WEBSOCKET_REQ_BUFF_LEN];
    size_t uLine = strcspn(pDigest + 6, "\r\n");
    if (uLine >= sizeof(szParams)) uLine = sizeof(szParams) - 1;
    memcpy(szParams, pDigest + 6, uLine);
    szParams[uLine] = '\0';
    struct { const char* pName; char* pField; u32 dwSize; } stFields[] = {
        {"uri", m_stAuth.szUri, sizeof(m_stAuth.szUri)},
        {"username", m_stAuth.szUserName, sizeof(m_stAuth.szUserName)},
        {"realm", m_stAuth.szRealm, sizeof(m_stAuth.szRealm)},
        {"nonce", m_stAuth.szNonce, sizeof(m_stAuth.szNonce)},
        {"response", m_stAuth.szResponse, sizeof(m_stAuth.szResponse)},
        {"cnonce", m_stAuth.szCnonce, sizeof(m_stAuth.szCnonce)},
        {"algorithm", m_stAuth.szAlgorithm, sizeof(m_stAuth.szAlgorithm)},
        {"nc", m_stAuth.szNc, sizeof(m_stAuth.szNc)},
        {"qop", m_stAuth.szQop, sizeof(m_stAuth.szQop)},
    };
    for (auto& f : stFields) {
        char szValue[WEBSOCKET_REQ_BUFF_LEN];
        if (GetDigestParam(szParams, f.pName, szValue, f.dwSize)) {
            ZEM_Strscpy(f.pField, szValue, f.dwSize);
        }
    }
}

BOOL CWebsocketServerImpl::ProHttpDataCB(u8* pData, u32 dwDataLen, u32 dwStatus)
{
    m_dwLastStats = dwStatus;
    m_Conn.SetLastStats(dwStatus);
    if (dwStatus == 0) {
        if (pData == nullptr || dwDataLen == 0) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CWebsocketServerImpl::ProcDataCB, Invalid Param, pRecvdata[0x%lX], dwDatalen[%d]", LogPtr(this),
                      LogPtr(pData), dwDataLen);
            Pellum_SetLastError(OSTRIX_ERR_SOCKET);
            return FALSE;
        }
        if (!m_Conn.RecvData(pData, dwDataLen)) {
            u32 dwError = Pellum_GetLastError();
            m_Conn.SetLastStats(dwError);
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CWebsocketServerImpl::ProcDataCB, RecvData Failed, Error[%d]", LogPtr(this), dwError);
            if (m_Conn.IsHandshakeComplete() && !m_Conn.IsCloseDelivered()) {
                m_Conn.Deliver(8, 1, nullptr, 0, dwError ? dwError : OSTRIX_ERR_BAD_DATA);
            }
            return FALSE;
        }
        return TRUE;
    }
    if (dwStatus == OSTRIX_ERR_TIMEOUT) {
        return TRUE;
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CWebsocketServerImpl::ProcDataCB, Timout, m_dwRecvTimeOutCnt[%d], dwStatus[%d]", LogPtr(this),
              m_dwLimitCnt, dwStatus);
    m_Conn.OnLinkError(dwStatus);
    return FALSE;
}

BOOL CWebsocketServerImpl::DoExchange()
{
    if (++m_dwTickCounter < m_dwHeartbeatTicks) {
        return TRUE;
    }
    m_dwTickCounter = 0;
    if (m_Conn.IsCloseDelivered() || !m_Conn.IsAnswered() || m_pLink == nullptr) {
        return TRUE;
    }
    return m_Conn.Tick(m_dwLimitCnt, TRUE);
}

BOOL CWebsocketServerImpl::SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                        u32 dwValueLen)
{
    switch (dwCmdType) {
    case ENUM_HTTP_SERVER_SENDTIMEOUT:
    case ENUM_HTTP_SERVER_HEARTBEATTIMES:
        return CServerImplBase::SetHttpParam(dwCmdType, dwStreamID, lpName, dwNameLen, lpValue, dwValueLen);
    case WS_HTTP_CMD_PACK_LEN:
        return m_Conn.SetPackLen(lpValue, dwValueLen);
    case WS_HTTP_CMD_HANDSHAKE_REPLY:
        return m_Conn.SetHandshakeReply(lpName, dwNameLen, lpValue, dwValueLen);
    case ENUM_HTTP_SERVER_HEADER:
        return m_Conn.SetCustom(lpName, dwNameLen, lpValue, dwValueLen);
    default:
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerImpl::SetParam, dwCmdType[%d]", m_iSessionHandle, dwCmdType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
}

i32 CWebsocketServerImpl::ShortLinkExchange(u32 dwStreamID)
{
    (void)dwStreamID;
    return m_Conn.SendHandShake(FALSE) ? TRUE : -1;
}

BOOL CWebsocketServerImpl::GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                        u32 dwValueLen)
{
    (void)dwStreamID;
    if (dwCmdType == ENUM_HTTP_SERVER_GENERAL_INFO) {
        // Copied as far as the host's buffer reaches (the older, shorter form included).
        if (lpValue == nullptr || dwValueLen < sizeof(NET_HTTPSERVER_GENERAL_INFO)) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        NET_HTTPSERVER_GENERAL_INFO_V2 st = m_stAuth;
        memset(st.szURL, 0, sizeof(st.szURL));
        m_Conn.CopyPath(st.szURL, sizeof(st.szURL));
        st.byMethod = NET_HTTPSERVER_METHOD_GET;
        memcpy(lpValue, &st, dwValueLen < sizeof(st) ? dwValueLen : sizeof(st));
        return TRUE;
    }
    if (dwCmdType == ENUM_HTTP_SERVER_PEER_ADDR || dwCmdType == ENUM_UTILS_WEBSOCKET_REMOTE_ADDR
        || dwCmdType == ENUM_HTTP_SERVER_LOCAL_ADDR) {
        if (lpValue == nullptr || dwValueLen < WS_ADDR_TEXT_LEN || m_pLink == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerImpl::GetWebSocketServerParam, ENUM_UTILS_WEBSOCKET_REMOTE_ADDR, Invalid Param, lpValue[0x%lX], dwValueLen[%d]",
                      m_iSessionHandle, LogPtr(lpValue), dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        u16 wPort = 0;
        memset(lpValue, 0, WS_ADDR_TEXT_LEN);
        if (dwCmdType == ENUM_HTTP_SERVER_LOCAL_ADDR) {
            m_pLink->GetLocalAddr((char*)lpValue, &wPort, WS_ADDR_TEXT_LEN);
        } else {
            m_pLink->GetRemoteAddr((char*)lpValue, &wPort, WS_ADDR_TEXT_LEN);
        }
        return TRUE;
    }
    if (dwCmdType == ENUM_HTTP_SERVER_HEADER || dwCmdType == ENUM_UTILS_WEBSOCKET_CUSTOM) {
        return m_Conn.GetCustom(lpName, dwNameLen, lpValue, dwValueLen);
    }
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

BOOL CWebsocketServerImpl::Send(u8 byMsgType, BOOL bFin, void* pData, u32 dwDataLen)
{
    return m_Conn.Send(byMsgType, bFin ? 1 : 0, pData, dwDataLen);
}

} // namespace Ostrix
