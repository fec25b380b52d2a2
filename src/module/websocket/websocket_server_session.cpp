// WebSocket server sessions.
#include "websocket/websocket_server_session.h"

#include <cstring>

#include "core_errors.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "websocket/websocket_mgr.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace {

std::atomic<u64> g_qwWsSessionSerial{0};

} // namespace

namespace Ostrix {

CWebsocketServerSession::CWebsocketServerSession()
    : m_Conn("CWebsocketServerSession"), m_dwLimitCnt(1), m_dwSendTimeOut(5000), m_dwRecvTimeOut(30000),
      m_dwHeartbeatInterval(5000), m_dwLastBeat(0), m_fnCB(nullptr), m_pUserData(nullptr), m_iProxyHandle(-1), m_iListenHandle(-1),
      m_bLinkCreated(FALSE), m_qwSerial(0), m_bClosing(0)
{
    m_Conn.Init(this, &CWebsocketServerSession::SendRawStatic, &CWebsocketServerSession::DeliverStatic, nullptr);
    m_Conn.SetAnswerRefusedRequest(TRUE);
}

CWebsocketServerSession::~CWebsocketServerSession()
{
    UnRegisterHeartbeat();
    CloseLink();
}

i32 CWebsocketServerSession::SendRawStatic(void* pOwner, const u8* pData, u32 dwLen)
{
    auto* s = (CWebsocketServerSession*)pOwner;
    if (!s->m_bLinkCreated) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    LINK_SEND_BUF stSend;
    stSend.pBuf = (char*)pData;
    stSend.dwBufLen = dwLen;
    stSend.dwSendLen = dwLen;
    return s->m_LongLink.SendData(&stSend, s->m_dwSendTimeOut);
}

void CWebsocketServerSession::DeliverStatic(void* pOwner, u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus)
{
    auto* s = (CWebsocketServerSession*)pOwner;
    NET_WEBSOCKET_CB_DATA st;
    memset(&st, 0, sizeof(st));
    st.dwSize = sizeof(st);
    st.dwStatus = dwStatus;
    st.dwDataLen = dwLen;
    st.dwMsgType = dwMsgType;
    st.bFin = bFin;
    st.pData = (void*)pData;
    if (s->m_fnCB) s->m_fnCB(s->GetIndex(), &st, s->m_pUserData);
}

BOOL CWebsocketServerSession::CreateLink(WEBSOCKET_SERVER_SESSION_PARAM* p)
{
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.struCond.enumLinkType = p->bSSL ? ENUM_LINK_TCP_SSL : ENUM_LINK_TCP;
    stCond.struCond.dwRecvTimeout = m_dwRecvTimeOut;
    stCond.struCond.dwSendTimeout = m_dwSendTimeOut;
    stCond.struCond.dwServerMode = ENUM_SERVER_TCP;
    stCond.struCond.socket = p->dwSocket;
    LINK_EX_PARAM& ex = stCond.struExParam;
    ex.byLinkMode = 2;
    ex.dwCloseWaitTime = m_dwSendTimeOut;
    if (p->bSSL) {
        ex.byVerifyMode = 0;
        ex.byNoAsyncSend = 1;
        ex.byCertificateFileType = p->byCertificateFileType;
        ex.byPrivateKeyFileType = p->byPrivateKeyFileType;
        ex.pUserCertificateFile = (char*)p->pCertificateFile;
        ex.pUserPrivateKeyFile = (char*)p->pPrivateKeyFile;
        ex.bySSLBioReadWrite = 1;
        ex.dwSSLVersion = p->dwSSLVersion;
    }
    if (!m_LongLink.CreateGeneralLink(&stCond, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::CreateLink, CreateGeneralLink Failed, Error[%d], sock[%d]", GetIndex(),
                  Pellum_GetLastError(), p->dwSocket);
        return FALSE;
    }
    m_bLinkCreated = TRUE;
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::CreateLink, SUCC, sock[%d]", GetIndex(), p->dwSocket);
    p->dwSocket = WEBSOCKET_INVALID_SOCKET;
    return TRUE;
}

void CWebsocketServerSession::CloseLink()
{
    m_Conn.SetNeedSendClose(FALSE);
    if (m_bLinkCreated) {
        m_LongLink.Stop();
        m_bLinkCreated = FALSE;
        m_Conn.Reset();
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::CloseLink, Finish", GetIndex());
    }
}

BOOL CWebsocketServerSession::RegisterToHeartbeatProxy()
{
    CWebsocketServerMgr* pMgr = GetWebsocketServerMgr();
    i32 iProxy = pMgr ? pMgr->GetProxy() : -1;
    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.pUserData = this;
    stReg.fnDataCallBack = &CWebsocketServerSession::HeartbeatProxy;
    if (iProxy < 0 || !Pellum_RigisterTimerProxy(iProxy, &stReg)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::RegisterToHeartbeatProxy, Pellum_RigisterTimerProxy FAILED, Error[%d]",
                  GetIndex(), Pellum_GetLastError());
        m_iProxyHandle = -1;
        return FALSE;
    }
    m_iProxyHandle = iProxy;
    return TRUE;
}

void CWebsocketServerSession::UnRegisterHeartbeat()
{
    if (m_iProxyHandle >= 0) {
        Pellum_UnRigisterTimerProxy(m_iProxyHandle, (u32)GetIndex());
        m_iProxyHandle = -1;
    }
}

BOOL CWebsocketServerSession::StartHandShake()
{
    m_dwLimitCnt = m_dwRecvTimeOut / m_dwHeartbeatInterval;
    if (m_dwLimitCnt == 0) m_dwLimitCnt = 1;
    m_dwLastBeat = ZEM_GetTimeTick();
    if (!RegisterToHeartbeatProxy()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::StartHandShake, RegisterToHeartbeatProxy Failed, Error[%d]", GetIndex(),
                  Pellum_GetLastError());
        return FALSE;
    }
    if (!m_LongLink.StartRecvThread(&CWebsocketServerSession::ProWebsocketClientDataCBStatic, this, WEBSOCKET_RECV_BUFF)
        || !m_LongLink.EnableRecvCallback(1)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::StartHandShake, StartRecvThread Failed, Error[%d]", GetIndex(),
                  Pellum_GetLastError());
        return FALSE;
    }
    // An idle connection holds no receive buffer.
    CBaseProtocol* pProtocol = m_LongLink.GetProtocolObject();
    Interim_SetLinkRecvGiveBack(pProtocol != nullptr ? pProtocol->GetLink() : nullptr, TRUE);
    if (!m_LongLink.ResumeRecvThread()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::StartHandShake, StartRecvThread Failed, Error[%d]", GetIndex(),
                  Pellum_GetLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CWebsocketServerSession::Start(void* pParam)
{
    auto* p = (WEBSOCKET_SERVER_SESSION_PARAM*)pParam;
    if (!m_Conn.HasResource()) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, m_bResource is False", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, pServerParam == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->fnCB == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, fnCB == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_dwSendTimeOut = p->dwSendTimeOut ? p->dwSendTimeOut : 5000;
    m_dwRecvTimeOut = p->dwRecvTimeOut ? p->dwRecvTimeOut : 30000;
    m_dwHeartbeatInterval = p->dwHeartbeatInterval ? p->dwHeartbeatInterval : 5000;
    m_pUserData = p->pUserData;
    m_fnCB = p->fnCB;
    m_iListenHandle = p->iListenHandle;
    m_qwSerial = ++g_qwWsSessionSerial;
    if (m_bLinkCreated) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::Start, HasCreateLink is True, Close", GetIndex());
        CloseLink();
    }
    if (!CreateLink(p)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, CreateLink Failed, Error[%d]", GetIndex(), Pellum_GetLastError());
        return FALSE;
    }
    m_Conn.SetHandle(GetIndex());
    m_Conn.SetNeedSendClose(TRUE);
    if (!StartHandShake()) {
        u32 dwError = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::Start, StartHandShake Failed, Error[%d]", GetIndex(), dwError);
        // The link owns the socket now: its stop closes it, once.
        UnRegisterHeartbeat();
        CloseLink();
        Pellum_SetLastError(dwError ? dwError : OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::Start, SUCC", GetIndex());
    return TRUE;
}

BOOL CWebsocketServerSession::Stop()
{
    SetClosing();
    UnRegisterHeartbeat();
    if (m_bLinkCreated) {
        // A link whose closing handshake did not complete is closed at once.
        if (!m_Conn.SendCloseAndWait()) m_LongLink.SetLinkForceClose();
    }
    CloseLink();
    return TRUE;
}

BOOL CWebsocketServerSession::ProWebsocketClientDataCBStatic(void* pSession, char* pData, u32 dwDataLen, u32 dwStatus)
{
    auto* s = (CWebsocketServerSession*)pSession;
    return s ? s->ProWebsocketClientDataCB(pData, dwDataLen, dwStatus) : FALSE;
}

BOOL CWebsocketServerSession::ProWebsocketClientDataCB(char* pData, u32 dwDataLen, u32 dwStatus)
{
    m_Conn.SetLastStats(dwStatus);
    if (dwStatus == 0) {
        if (pData == nullptr || dwDataLen == 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::ProWebsocketClientDataCB, Invalid Param, pRecvdata[0x%lX], dwDatalen[%d]",
                      GetIndex(), LogPtr(pData), dwDataLen);
            Pellum_SetLastError(OSTRIX_ERR_SOCKET);
            return FALSE;
        }
        if (!m_Conn.RecvData((u8*)pData, dwDataLen)) {
            u32 dwError = Pellum_GetLastError();
            m_Conn.SetLastStats(dwError);
            Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::ProWebsocketClientDataCB, RecvData Failed, Error[%d]", GetIndex(), dwError);
            if (!m_Conn.IsCloseDelivered()) {
                m_Conn.Deliver(8, 1, nullptr, 0, dwError ? dwError : OSTRIX_ERR_BAD_DATA);
            }
            return FALSE;
        }
        return TRUE;
    }
    if (dwStatus == OSTRIX_ERR_TIMEOUT) {
        return TRUE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::ProWebsocketClientDataCB, Timout, m_dwRecvTimeOutCnt[%d], dwStatus[%d]", GetIndex(),
              m_dwLimitCnt, dwStatus);
    m_Conn.OnLinkError(dwStatus);
    return FALSE;
}

BOOL CWebsocketServerSession::DoExchange()
{
    if (!m_bLinkCreated || IsClosing()) {
        return TRUE;
    }
    u32 dwNow = ZEM_GetTimeTick();
    if (dwNow - m_dwLastBeat + WEBSOCKET_PROXY_INTERVAL / 2 < m_dwHeartbeatInterval) {
        return TRUE;
    }
    m_dwLastBeat = dwNow;
    return m_Conn.Tick(m_dwLimitCnt, FALSE);
}

u32 CWebsocketServerSession::HeartbeatProxy(void* pSession)
{
    auto* s = (CWebsocketServerSession*)pSession;
    if (s == nullptr) return TRUE;
    if (!s->DoExchange()) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CWebsocketServerSession::HeartbeatProxy, DoExchange Failed", s->GetIndex());
        return FALSE;
    }
    return TRUE;
}

BOOL CWebsocketServerSession::SendHandShake()
{
    return m_Conn.SendHandShake(TRUE);
}

BOOL CWebsocketServerSession::Send(u32 byMsgType, u32 bFin, void* pBuff, u32 dwDataLen)
{
    return m_Conn.Send(byMsgType, bFin, pBuff, dwDataLen);
}

BOOL CWebsocketServerSession::SetParam(u32 byCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen)
{
    switch (byCmdType) {
    case ENUM_UTILS_WEBSOCKET_CUSTOM:
        return m_Conn.SetCustom(lpName, dwNameLen, lpValue, dwValueLen);
    case ENUM_UTILS_WEBSOCKET_PACK_LEN:
        return m_Conn.SetPackLen(lpValue, dwValueLen);
    case ENUM_UTILS_WEBSOCKET_HANDSHAKE_REPLY:
        return m_Conn.SetHandshakeReply(lpName, dwNameLen, lpValue, dwValueLen);
    default:
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
}

BOOL CWebsocketServerSession::GetWebSocketServerParam(u32 byCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen)
{
    if (byCmdType == ENUM_UTILS_WEBSOCKET_REMOTE_ADDR) {
        if (lpValue == nullptr || dwValueLen < 48) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerSession::GetWebSocketServerParam, ENUM_UTILS_WEBSOCKET_REMOTE_ADDR, Invalid Param, lpValue[0x%lX], dwValueLen[%d]",
                      GetIndex(), LogPtr(lpValue), dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        u16 wPort = 0;
        memset(lpValue, 0, 48);
        m_LongLink.GetRemoteAddr((char*)lpValue, &wPort, 48);
        return TRUE;
    }
    if (byCmdType == ENUM_UTILS_WEBSOCKET_REQ_URL) {
        return m_Conn.GetReqUrl(lpValue, dwValueLen);
    }
    if (byCmdType != ENUM_UTILS_WEBSOCKET_CUSTOM) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return m_Conn.GetCustom(lpName, dwNameLen, lpValue, dwValueLen);
}

} // namespace Ostrix
