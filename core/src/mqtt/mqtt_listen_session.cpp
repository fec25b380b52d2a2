// MQTT listen session: its TCP server link and the accept callback.
#include "mqtt/mqtt_listen_session.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "core_errors.h"
#include "log_write.h"
#include "mqtt/mqtt_mgr.h"
#include "serverlink/server_link_api.h"

namespace Ostrix {

CMqttListenSession::CMqttListenSession()
    : m_dwSendTimeout(0), m_dwAliveTimeout(0), m_dwIntervalTime(0), m_fnCB(nullptr), m_pUserData(nullptr),
      m_iListenHandle(-1), m_bRunning(0)
{
}

CMqttListenSession::~CMqttListenSession()
{
    m_bRunning.store(0);
    CleanupResource();
}

BOOL CMqttListenSession::Start(void* pParams)
{
    const MQTT_LISTEN_PARAM* pParam = (const MQTT_LISTEN_PARAM*)pParams;
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::Start, pServerParam == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pParam->fnCB == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::Start, fnCB == NULL", GetIndex());
        return FALSE;
    }
    m_dwSendTimeout = pParam->dwSendTimeout != 0 ? pParam->dwSendTimeout : 5000;
    m_dwAliveTimeout = pParam->dwAliveTimeout != 0 ? pParam->dwAliveTimeout : 90000;
    m_dwIntervalTime = pParam->dwIntervalTime != 0 ? pParam->dwIntervalTime : 5000;
    m_fnCB = pParam->fnCB;
    m_pUserData = pParam->pUserData;
    char szIP[MQTT_IP_LEN];
    memcpy(szIP, pParam->szIP, sizeof(szIP));
    szIP[sizeof(szIP) - 1] = '\0';
    SERVER_LINK_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.pIP = szIP;
    stCond.wPort = pParam->wPort;
    stCond.byProType = ENUM_SERVER_LINK_TCP;
    stCond.byManagerMode = SERVER_LINK_MODE_HANDOVER;
    stCond.fnDataCallBack = &CMqttListenSession::ServerDataCallBack;
    stCond.pUserData = this;
    m_bRunning.store(1);
    m_iListenHandle = Interim_CreateServerLink(&stCond);
    if (m_iListenHandle == -1)
    {
        m_bRunning.store(0);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::Start, Interim_CreateServerLink Failed, error[%d], Addr[%s:%d]",
                  GetIndex(), GetCoreGlobalCtrl()->GetLastError(), szIP, pParam->wPort);
        return FALSE;
    }
    Log_WriteTrace(1, "[0x%lX]CMqttListenSession::Start, SUCC, m_iListenHandle[%d], Addr[%s:%d]", LogPtr(this),
                   m_iListenHandle, szIP, pParam->wPort);
    return TRUE;
}

BOOL CMqttListenSession::Stop()
{
    Log_WriteTrace(1, "[0x%lX]CMqttListenSession::Stop, in, m_iListenHandle[%d]", LogPtr(this), m_iListenHandle);
    m_bRunning.store(0);
    CleanupResource();
    Log_WriteTrace(1, "[0x%lX]CMqttListenSession::Stop, Finish, m_iListenHandle[%d]", LogPtr(this), m_iListenHandle);
    return TRUE;
}

void CMqttListenSession::CleanupResource()
{
    Log_WriteTrace(1, "[%d]CMqttListenSession::CleanupResource, m_iListenHandle[%d]", GetIndex(), m_iListenHandle);
    if (m_iListenHandle != -1)
    {
        Interim_DestroyServerLink(m_iListenHandle);
        m_iListenHandle = -1;
    }
}

BOOL CMqttListenSession::ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    CMqttListenSession* p = (CMqttListenSession*)pUserData;
    if (p == nullptr || pMsg == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        Log_Write(LOG_LEVEL_ERR, "CMqttListenSession::ServerDataCallBack, NULL == pUserData");
        return FALSE;
    }
    if (!p->m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::ServerDataCallBack, Stopping", p->GetIndex());
        return FALSE;
    }
    if (pMsg->dwMsgType != SERVER_LINK_MSG_NEW)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::ServerDataCallBack, Invalid dwMsgType[%d]", p->GetIndex(),
                  pMsg->dwMsgType);
        return FALSE;
    }
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttListenSession::ServerDataCallBack, GetMqttServerMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    MQTT_SERVER_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.sockHandle = (u32)pMsg->acceptSock;
    stParam.dwSendTimeout = p->m_dwSendTimeout;
    stParam.dwAliveTimeout = p->m_dwAliveTimeout;
    stParam.dwIntervalTime = p->m_dwIntervalTime;
    stParam.iListenHandle = pMsg->iLinkHandle;
    stParam.fnCB = p->m_fnCB;
    stParam.pUserData = p->m_pUserData;
    stParam.byMQTTType = MQTT_SESSION_PLAIN;
    i32 iHandle = pMgr->Create(&stParam);
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttListenSession::ServerDataCallBack, Create Failed, error[%d], socket[%d], "
                  "iListenHandle[%d]", p->GetIndex(), GetCoreGlobalCtrl()->GetLastError(), stParam.sockHandle,
                  stParam.iListenHandle);
        return FALSE;
    }
    Log_WriteTrace(1, "[%d]CMqttListenSession::ServerDataCallBack, Create SUCC, socket[%d], iMQTTHandle[%d], "
                   "iListenHandle[%d]", p->GetIndex(), stParam.sockHandle, iHandle, stParam.iListenHandle);
    return TRUE;
}

} // namespace Ostrix
