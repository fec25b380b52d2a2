// Core function interface of the MQTT broker over the Interim_MqttServer* calls.
#include "pellum_mqtt.h"

#include "log_write.h"
#include "mqtt/mqtt_server_api.h"
#include "pellum/pellum_check_init.h"

i32 Pellum_MqttServerCreateListen(MQTT_LISTEN_PARAM* lpParam)
{
    PELLUM_CHECK_INIT(-1);
    i32 iRet = Interim_MqttServerCreateListen(lpParam);
    Log_WriteTrace(1, "Pellum_MqttServerCreateListen, iRet[%d]", iRet);
    return iRet;
}

BOOL Pellum_MqttServerDestroyListen(i32 iMQTTListenHandle)
{
    PELLUM_CHECK_INIT(FALSE);
    BOOL bRet = Interim_MqttServerDestroyListen(iMQTTListenHandle);
    Log_WriteTrace(1, "Pellum_MqttServerDestroyListen, bRet[%d], iMQTTListenHandle[%d]", bRet, iMQTTListenHandle);
    return bRet;
}

i32 Pellum_MqttServerSend(i32 iMQTTHandle, u8 byMsgType, void* pBuf, i32 iBufLen, u8 byNaked)
{
    PELLUM_CHECK_INIT(-1);
    return Interim_MqttServerSend(iMQTTHandle, byMsgType, pBuf, iBufLen, byNaked);
}

BOOL Pellum_MqttServerClose(i32 iMQTTHandle)
{
    PELLUM_CHECK_INIT(FALSE);
    BOOL bRet = Interim_MqttServerClose(iMQTTHandle);
    Log_WriteTrace(5, "Pellum_MqttServerClose, bRet[%d], iMQTTHandle[%d]", bRet, iMQTTHandle);
    return bRet;
}

BOOL Pellum_MqttServerCloseAll()
{
    PELLUM_CHECK_INIT(FALSE);
    Log_WriteTrace(1, "Pellum_MqttServerCloseAll");
    Interim_MqttServerCloseAll();
    return TRUE;
}

BOOL Pellum_MqttServerSetBuffSize(i32 iMQTTHandle, u32 dwSndMult, u32 dwRcvMult)
{
    PELLUM_CHECK_INIT(FALSE);
    return Interim_MqttServerSetBuffSize(iMQTTHandle, dwSndMult, dwRcvMult);
}

i32 Pellum_MqttServerSetInfo(i32 iMQTTHandle, u32 dwCommand, void* pBuf, i32 iBufLen)
{
    PELLUM_CHECK_INIT(-1);
    return Interim_MqttServerSetInfo(iMQTTHandle, dwCommand, pBuf, iBufLen);
}
