// Interim_MqttServer* calls over the MQTT managers.
#include "mqtt/mqtt_server_api.h"

#include "base/global/core_global_ctrl.h"
#include "core_errors.h"
#include "log_write.h"
#include "mqtt/mqtt_listen_session.h"
#include "mqtt/mqtt_mgr.h"
#include "mqtt/mqtt_server_session.h"

using namespace Ostrix;

namespace {

// Runs fn on the session of iMQTTHandle under its slot's write lock; NULL
// manager, lock or member failures log pName's lines and give iFail.
void LogMemberFailed(const char* pName, const char* pStep, BOOL bCommand, i32 iMQTTHandle, u32 dwCommand)
{
    if (bCommand)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, %s Failed, iMQTTHandle[%d], dwCommand[%d]", pName, pStep, iMQTTHandle, dwCommand);
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "%s, %s Failed, iMQTTHandle[%d]", pName, pStep, iMQTTHandle);
    }
}

template <typename R, typename Fn>
R WithSession(const char* pName, BOOL bCommand, i32 iMQTTHandle, u32 dwCommand, R iFail, Fn fn)
{
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, GetMqttServerMgr Failed", pName);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return iFail;
    }
    if (!pMgr->LockMember(iMQTTHandle))
    {
        LogMemberFailed(pName, "LockMember", bCommand, iMQTTHandle, dwCommand);
        return iFail;
    }
    CMqttServerSession* s = (CMqttServerSession*)pMgr->GetMember(iMQTTHandle);
    R ret = iFail;
    if (s == nullptr)
    {
        LogMemberFailed(pName, "GetMember", bCommand, iMQTTHandle, dwCommand);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    }
    else
    {
        ret = fn(s);
    }
    pMgr->UnlockMember(iMQTTHandle);
    return ret;
}

} // namespace

i32 Interim_MqttServerCreateListen(MQTT_LISTEN_PARAM* lpParam)
{
    if (lpParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerCreateListen, lpParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CMqttListenMgr* pMgr = GetMqttListenMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerCreateListen, GetMqttListenMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    i32 iHandle = pMgr->Create(lpParam);
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerCreateListen, Create Failed");
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

BOOL Interim_MqttServerDestroyListen(i32 iMQTTListenHandle)
{
    CMqttListenMgr* pMgr = GetMqttListenMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerDestroyListen, GetMqttListenMgr Failed, iMQTTListenHandle[%d]",
                  iMQTTListenHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!pMgr->Destroy(iMQTTListenHandle))
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerDestroyListen, Destroy Failed, iMQTTListenHandle[%d]",
                  iMQTTListenHandle);
        return FALSE;
    }
    Log_WriteTrace(5, "Interim_MqttServerDestroyListen, SUCC, iMQTTListenHandle[%d]", iMQTTListenHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

i32 Interim_MqttServerSend(i32 iMQTTHandle, u8 byMsgType, void* pBuf, i32 iBufLen, u8 byNaked)
{
    i32 iRet = WithSession<i32>("Interim_MqttServerSend", FALSE, iMQTTHandle, 0, -1, [&](CMqttServerSession* s) {
        return s->Send(byMsgType, pBuf, iBufLen, byNaked);
    });
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerSend, Failed, iMQTTHandle[%d], byMsgType[%d]", iMQTTHandle,
                  byMsgType);
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

BOOL Interim_MqttServerClose(i32 iMQTTHandle)
{
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerClose, GetMqttServerMgr Failed, iMQTTHandle[%d]", iMQTTHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!pMgr->Destroy(iMQTTHandle))
    {
        Log_Write(LOG_LEVEL_DBG, "Interim_MqttServerClose, Destroy Failed, iMQTTHandle[%d]", iMQTTHandle);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "Interim_MqttServerClose, Destroy Success, iMQTTHandle[%d]", iMQTTHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

void Interim_MqttServerCloseAll()
{
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerCloseAll, GetMqttServerMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    for (u32 i = 0; i < pMgr->GetTotalNum(); i++)
    {
        if (!pMgr->Destroy((i32)i))
        {
            Log_Write(LOG_LEVEL_DBG, "Interim_MqttServerCloseAll, Destroy Failed, iMQTTHandle[%d]", (i32)i);
        }
    }
    Log_WriteTrace(1, "Interim_MqttServerCloseAll, Finish");
}

i32 Interim_MqttServerGetListenHandle(i32 iMQTTListenHandle)
{
    CMqttListenMgr* pMgr = GetMqttListenMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerGetListenHandle, GetMqttListenMgr Failed, iMQTTListenHandle[%d]",
                  iMQTTListenHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    if (!pMgr->ReadLockMember(iMQTTListenHandle))
    {
        return -1;
    }
    CMqttListenSession* p = (CMqttListenSession*)pMgr->GetMember(iMQTTListenHandle);
    i32 iRet = p != nullptr ? p->GetListenHandle() : -1;
    pMgr->ReadUnlockMember(iMQTTListenHandle);
    return iRet;
}

// A session is stopped under its read lock and destroyed after the unlock.
void Interim_MqttServerCloseByListen(i32 iListenHandle)
{
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerCloseByListen, GetMqttServerMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    for (u32 i = 0; i < pMgr->GetTotalNum() && pMgr->GetCurrNum() > 0; i++)
    {
        if (pMgr->GetMember((i32)i) == nullptr || !pMgr->ReadLockMember((i32)i))
        {
            continue;
        }
        CMqttServerSession* s = (CMqttServerSession*)pMgr->GetMember((i32)i);
        BOOL bMine = s != nullptr && s->GetListenHandle() == iListenHandle;
        if (bMine)
        {
            s->StopByListen(iListenHandle);
        }
        pMgr->ReadUnlockMember((i32)i);
        if (bMine && !pMgr->Destroy((i32)i))
        {
            Log_Write(LOG_LEVEL_ERR, "Interim_MqttServerCloseByListen, Destroy Failed, iMQTTHandle[%d]", (i32)i);
        }
    }
}

BOOL Interim_MqttServerSetBuffSize(i32 iMQTTHandle, u32 dwSndMult, u32 dwRcvMult)
{
    BOOL bRet = WithSession<BOOL>("Interim_MqttServerSetBuffSize", FALSE, iMQTTHandle, 0, FALSE,
                                  [&](CMqttServerSession* s) { return s->SetBuffSize(dwSndMult, dwRcvMult); });
    if (!bRet)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_MqttServerSetBuffSize, Failed");
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

i32 Interim_MqttServerSetInfo(i32 iMQTTHandle, u32 dwCommand, void* pBuf, i32 iBufLen)
{
    return WithSession<i32>("Interim_MqttServerSetInfo", TRUE, iMQTTHandle, dwCommand, -1,
                            [&](CMqttServerSession* s) { return s->SetInfo(dwCommand, pBuf, iBufLen); });
}
