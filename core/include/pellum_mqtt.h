// Core function interface of the MQTT broker: listen, send, set, size and
// close broker sessions by handle.
#pragma once

#include "mqtt_server.h"
#include "zem_types.h"

i32  Pellum_MqttServerCreateListen(MQTT_LISTEN_PARAM* lpParam);
BOOL Pellum_MqttServerDestroyListen(i32 iMQTTListenHandle);
i32  Pellum_MqttServerSend(i32 iMQTTHandle, u8 byMsgType, void* pBuf, i32 iBufLen, u8 byNaked);
BOOL Pellum_MqttServerClose(i32 iMQTTHandle);
BOOL Pellum_MqttServerCloseAll();
BOOL Pellum_MqttServerSetBuffSize(i32 iMQTTHandle, u32 dwSndMult, u32 dwRcvMult);
i32  Pellum_MqttServerSetInfo(i32 iMQTTHandle, u32 dwCommand, void* pBuf, i32 iBufLen);
