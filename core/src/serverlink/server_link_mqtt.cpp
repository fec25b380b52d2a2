// MQTT server link: embedded TCP listener, broker sessions per accepted
// connection, owner messages and calls by session handle, accept back-off.
#include "serverlink/server_link_mqtt.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "core_errors.h"
#include "log_write.h"
#include "mqtt/mqtt_mgr.h"
#include "mqtt/mqtt_server_api.h"
#include "security/ssl_trans_interface.h"
#include "zem_string.h"

#define SERVER_LINK_MQTT_TRACE_ID 1

namespace Ostrix {

CServerLinkMQTT::CServerLinkMQTT()
    : m_dwSendTimeout(0), m_dwAliveTimeout(0), m_dwIntervalTime(0), m_fnSessionCB(nullptr), m_pSessionUser(nullptr),
      m_bDestroyLink(0), m_iAcceptHandle(-1)
{
    memset(m_struCondTail, 0, sizeof(m_struCondTail));
}

CServerLinkMQTT::~CServerLinkMQTT()
{
    m_TcpLink.Stop();
}

CServerLinkBase* CServerLinkMQTT::NewLink(i32 iPoolIndex, u32 dwPoolUnit)
{
    if (dwPoolUnit < sizeof(CServerLinkMQTT))
    {
        return new (-1) CServerLinkMQTT();
    }
    return new (iPoolIndex) CServerLinkMQTT();
}

BOOL CServerLinkMQTT::Start(void* pParams)
{
    const SERVER_LINK_COND* pCond = (const SERVER_LINK_COND*)pParams;
    if (pCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::Start, pCond == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(m_byParam, pCond->byParam, sizeof(m_byParam));
    memset(m_szIP, 0, sizeof(m_szIP));
    if (pCond->pIP != nullptr)
    {
        ZEM_StrscpyPad(m_szIP, pCond->pIP, sizeof(m_szIP));
    }
    m_wPort = pCond->wPort;
    m_bIPv6 = strchr(m_szIP, ':') != nullptr ? 1 : 0;
    m_iAf = m_bIPv6 ? ZEM_AF_INET6 : ZEM_AF_INET;
    m_dwRecTimeOut = pCond->dwRecvTimeout != 0 ? pCond->dwRecvTimeout : GetCoreGlobalCtrl()->GetRecvTimeOut();
    m_dwReserved = pCond->dwSendTimeout;
    SetDataCallBack(pCond->fnDataCallBack, pCond->pUserData);
    if (!CreateMqttLink(pCond))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::Start, CreateMqttLink Failed, Addr[%s:%d]", GetIndex(), m_szIP,
                  m_wPort);
        return FALSE;
    }
    m_byManagerMode = pCond->byManagerMode;
    m_bRunning.store(1u);
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID, "[%d]CServerLinkMQTT::Start, SUCC, Addr[%s:%d], m_byManagerMode[%d]",
                   GetIndex(), m_szIP, m_wPort, m_byManagerMode);
    return TRUE;
}

BOOL CServerLinkMQTT::CreateMqttLink(const SERVER_LINK_COND* pCond)
{
    size_t uIPLen = pCond->pIP != nullptr ? strnlen(pCond->pIP, SERVER_LINK_IP_LEN + 1) : 0;
    if (uIPLen > SERVER_LINK_IP_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::CreateMqttLink, Invalid dwLocalIPLen[%d]", GetIndex(),
                  (i32)uIPLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_fnDataCallBack == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::CreateMqttLink, fnDataCallBack == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    SERVER_LINK_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.pIP = m_szIP;
    stCond.wPort = pCond->wPort;
    stCond.byProType = ENUM_SERVER_LINK_TCP;
    stCond.byManagerMode = SERVER_LINK_MODE_HANDOVER;
    stCond.dwSendBufMult = pCond->dwSendBufMult;
    stCond.dwRecvBufMult = pCond->dwRecvBufMult;
    stCond.fnDataCallBack = &CServerLinkMQTT::ServerDataCallBack;
    stCond.pUserData = this;
    memcpy(stCond.byParam + SERVER_LINK_PARAM_SIZE - SERVER_LINK_MSG_TAIL_SIZE,
           pCond->byParam + SERVER_LINK_PARAM_SIZE - SERVER_LINK_MSG_TAIL_SIZE, SERVER_LINK_MSG_TAIL_SIZE);
    // The session defaults are set before the listen thread starts: its
    // accept work reads them.
    memcpy(m_struCondTail, pCond->byParam + SERVER_LINK_PARAM_SIZE - SERVER_LINK_MSG_TAIL_SIZE,
           SERVER_LINK_MSG_TAIL_SIZE);
    m_dwSendTimeout = pCond->dwSendTimeout != 0 ? pCond->dwSendTimeout : SERVER_LINK_MQTT_SEND_TIMEOUT;
    m_dwAliveTimeout = pCond->dwRecvTimeout != 0 ? pCond->dwRecvTimeout : SERVER_LINK_MQTT_ALIVE_TIMEOUT;
    m_dwIntervalTime = SERVER_LINK_MQTT_INTERVAL;
    m_fnSessionCB = &CServerLinkMQTT::RecvDataCallback;
    m_pSessionUser = this;
    m_TcpLink.SetIndex(GetIndex());
    m_TcpLink.SetProType(ENUM_SERVER_LINK_TCP);
    if (!m_TcpLink.Start(&stCond))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::Start, Start Server Failed, error[%d], Addr[%s:%d]", GetIndex(),
                  GetCoreGlobalCtrl()->GetLastError(), m_szIP, m_wPort);
        return FALSE;
    }
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID, "[0x%lX]CServerLinkMQTT::Start, SUCC, m_iListenHandle[%d], Addr[%s:%d]",
                   LogPtr(this), GetIndex(), m_szIP, m_wPort);
    CSSLTransInterface* pTrans = Interim_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMQTT::CreateMqttLink, Pellum_CreateSSLTrans Failed, error[%d]",
                  GetCoreGlobalCtrl()->GetLastError());
        return FALSE;
    }
    Interim_DestroySSLTrans(pTrans);
    return TRUE;
}

BOOL CServerLinkMQTT::Stop()
{
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID, "[%d]CServerLinkMQTT::Stop, Addr[%s:%d]", GetIndex(), m_szIP, m_wPort);
    m_bRunning.store(0u);
    CloseLink();
    return TRUE;
}

void CServerLinkMQTT::StopWork()
{
    m_TcpLink.StopWork();
}

void CServerLinkMQTT::WaitWorkEnd()
{
    m_TcpLink.WaitWorkEnd();
    CloseLink();
}

BOOL CServerLinkMQTT::CloseLink()
{
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID, "[%d]CServerLinkMQTT::CloseLink, Addr[%s:%d]", GetIndex(), m_szIP,
                   m_wPort);
    if (m_bDestroyLink.exchange(1u) == 0)
    {
        m_TcpLink.Stop();
    }
    Interim_MqttServerCloseByListen(GetIndex());
    return TRUE;
}

i32 CServerLinkMQTT::CloseSessionHandle(i32 iMQTTHandle)
{
    if (iMQTTHandle < 0 || iMQTTHandle == 0x7FFFFFFF)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::CloseSessionHandle, Invalid iMQTTHandle[%d]", GetIndex(),
                  iMQTTHandle);
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkMQTT::CloseSessionHandle, iMQTTHandle[%d]", GetIndex(), iMQTTHandle);
    Interim_MqttServerClose(iMQTTHandle);
    return 0;
}

i32 CServerLinkMQTT::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    if (m_bDestroyLink.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::SendData, Link has been destoryed, m_bDestroyLink[%d]",
                  GetIndex(), m_bDestroyLink.load());
        return -1;
    }
    if (pParam == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iRet = Interim_MqttServerSend(pParam->iAcceptHandle, pParam->byMsgType, pParam->pData, (i32)pParam->dwDataLen,
                                      pParam->byNaked);
    if (iRet == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::SendData, Interim_MqttServerSend Failed, iAcceptHandle[%d], "
                  "msgType[%d], iBufLen[%d], byNaked[%d]", GetIndex(), pParam->iAcceptHandle, pParam->byMsgType,
                  (i32)pParam->dwDataLen, pParam->byNaked);
    }
    return iRet;
}

i32 CServerLinkMQTT::SetInfo(i32 iMQTTHandle, u32 dwCommand, void* pBuf, u32 dwBufLen)
{
    if (m_bDestroyLink.load() || iMQTTHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::SetInfo, Link Destoryed or Invalid Handle[%d], dwCommand[%d]",
                  GetIndex(), iMQTTHandle, dwCommand);
        return -1;
    }
    return Interim_MqttServerSetInfo(iMQTTHandle, dwCommand, pBuf, (i32)dwBufLen);
}

BOOL CServerLinkMQTT::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    BOOL bRet = m_TcpLink.EnlargeBufferSize(dwSndMult, dwRcvMult);
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID,
                   "[%d]CServerLinkMQTT::EnlargeBufferSize, SUCC, m_iAcceptHandle[%d], dwSndMult[%d], dwRcvMult[%d]",
                   GetIndex(), m_iAcceptHandle.load(), dwSndMult, dwRcvMult);
    return bRet;
}

BOOL CServerLinkMQTT::OpenLink()
{
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID, "[%d]CServerLinkMQTT::OpenLink", GetIndex());
    return TRUE;
}

BOOL CServerLinkMQTT::StartSever()
{
    return TRUE;
}

BOOL CServerLinkMQTT::CreateSocket()
{
    return TRUE;
}

u32 CServerLinkMQTT::GetAcceptDelay(u32 dwCurrNum, u32 dwTotalNum)
{
    if (dwCurrNum > dwTotalNum / 2)
    {
        if (dwCurrNum >= dwTotalNum)
        {
            return 100;
        }
        if (dwCurrNum >= dwTotalNum * 9 / 10)
        {
            return 25;
        }
        if (dwCurrNum >= dwTotalNum * 8 / 10)
        {
            return 15;
        }
        if (dwCurrNum >= dwTotalNum * 7 / 10)
        {
            return 5;
        }
    }
    return m_TcpLink.GetListenPause();
}

BOOL CServerLinkMQTT::ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    CServerLinkMQTT* p = (CServerLinkMQTT*)pUserData;
    if (p == nullptr || pMsg == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMQTT::ServerDataCallBack, NULL == pUserData");
        return FALSE;
    }
    if (pMsg->dwMsgType != SERVER_LINK_MSG_NEW)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::ServerDataCallBack, Invalid dwMsgType[%d]", p->GetIndex(),
                  pMsg->dwMsgType);
        return FALSE;
    }
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkMQTT::ServerDataCallBack, GetMqttServerMgr Failed", p->GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    u32 dwDelay = p->GetAcceptDelay(pMgr->GetCurrNum(), pMgr->GetTotalNum());
    if (dwDelay != p->m_TcpLink.GetListenPause())
    {
        p->m_TcpLink.SetListenPause(dwDelay);
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkMQTT::ServerDataCallBack, SetWait[%d]", p->GetIndex(), dwDelay);
    }
    MQTT_SERVER_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.sockHandle = (u32)pMsg->acceptSock;
    stParam.dwSendTimeout = p->m_dwSendTimeout;
    stParam.dwAliveTimeout = p->m_dwAliveTimeout;
    stParam.dwIntervalTime = p->m_dwIntervalTime;
    stParam.fnCB = p->m_fnSessionCB;
    stParam.pUserData = p->m_pSessionUser;
    stParam.iListenHandle = pMsg->iLinkHandle;
    stParam.dwUserValue = pMsg->struTail.dwRes1[1];
    stParam.byMQTTType = MQTT_SESSION_PLAIN;
    i32 iHandle = pMgr->Create(&stParam);
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::ServerDataCallBack, Create Failed, error[%d], socket[%d], "
                  "iListenHandle[%d]", p->GetIndex(), GetCoreGlobalCtrl()->GetLastError(), stParam.sockHandle,
                  stParam.iListenHandle);
        return FALSE;
    }
    Log_WriteTrace(SERVER_LINK_MQTT_TRACE_ID, "[%d]CMqttListenSession::ServerDataCallBack, Create SUCC, socket[%d], "
                   "iMQTTHandle[%d], iListenHandle[%d]", p->GetIndex(), stParam.sockHandle, iHandle,
                   stParam.iListenHandle);
    return TRUE;
}

BOOL CServerLinkMQTT::RecvDataCallback(i32 iMQTTHandle, MQTT_SERVER_MSG* pMsg, void* pUserData)
{
    CServerLinkMQTT* p = (CServerLinkMQTT*)pUserData;
    if (pMsg == nullptr || p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMQTT::RecvDataCallback, Invalid Param, pData[0x%lX], pUserData[0x%lX], "
                  "iMQTTHandle[%d]", LogPtr(pMsg), LogPtr(pUserData), iMQTTHandle);
        return FALSE;
    }
    p->m_iAcceptHandle.store(iMQTTHandle);
    SERVER_LINK_MSG stLinkMsg;
    SERVER_LINK_MSG* pLinkMsg = &stLinkMsg;
    memset(pLinkMsg, 0, sizeof(*pLinkMsg));
    pLinkMsg->dwMsgType = SERVER_LINK_MSG_NEW;
    pLinkMsg->dwProType = ENUM_SERVER_LINK_MQTT;
    pLinkMsg->iLinkHandle = p->GetIndex();
    pLinkMsg->iAcceptHandle = iMQTTHandle;
    pLinkMsg->byMqttMsgType = (u8)pMsg->dwMsgType;
    pLinkMsg->pData = (char*)pMsg->pData;
    pLinkMsg->dwDataLen = pMsg->dwDataLen;
    pLinkMsg->dwStats = pMsg->dwStats;
    memcpy(pLinkMsg->szClientId, pMsg->szClientId, sizeof(pLinkMsg->szClientId));
    memcpy(pLinkMsg->szUserName, pMsg->szUserName, sizeof(pLinkMsg->szUserName));
    memcpy(pLinkMsg->szPeerIP, pMsg->szPeerIP, sizeof(pLinkMsg->szPeerIP));
    pLinkMsg->wPeerPort = pMsg->wPeerPort;
    memcpy(pLinkMsg->szLocalIP, pMsg->szLocalIP, sizeof(pLinkMsg->szLocalIP));
    pLinkMsg->wLocalPort = pMsg->wLocalPort;
    pLinkMsg->dwMessageID = pMsg->dwMessageID;
    memcpy(&pLinkMsg->struLinkInfo, pMsg->byRes, sizeof(pLinkMsg->struLinkInfo));
    pLinkMsg->acceptSock = ZEM_INVALID_SOCKET;
    pLinkMsg->dwSubscribeFlag = pMsg->dwSubscribeFlag;
    pLinkMsg->byUserFlag = pMsg->byUserFlag;
    ZEM_StrscpyPad(pLinkMsg->szTopic, pMsg->szTopic, sizeof(pLinkMsg->szTopic));
    pLinkMsg->fnSetInfoProxy = (void*)pMsg->fnSetInfoProxy;
    pLinkMsg->pSession = pMsg->pSession;
    pLinkMsg->fnLinkSetInfoProxy = (void*)&CServerLinkMQTT::SetServerLinkInfoProxy;
    pLinkMsg->pServerLink = p;
    pLinkMsg->struTail.dwUserValue = pMsg->dwUserValue;
    pLinkMsg->struTail.iStreamHandle = -1;
    pLinkMsg->struTail.byCryptoType = pMsg->byCryptoType;
    return p->CallBackData(pLinkMsg);
}

i32 CServerLinkMQTT::SetServerLinkInfoProxy(u32 dwCommand, void* pBuf, i32 iBufLen, void* pServerLink)
{
    (void)iBufLen;
    CServerLinkMQTT* p = (CServerLinkMQTT*)pServerLink;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMQTT::SetServerLinkInfoProxy, pSession NULL");
        return -1;
    }
    if (dwCommand == SERVER_LINK_MQTT_CMD_ACCEPT_DELAY && pBuf != nullptr)
    {
        u32 dwDelay = 0;
        memcpy(&dwDelay, pBuf, sizeof(dwDelay));
        p->m_TcpLink.SetListenPause(dwDelay);
        return 0;
    }
    return -1;
}

} // namespace Ostrix
