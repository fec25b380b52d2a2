// Interim_MqttServer* calls: listen, send, set, size and close broker sessions
// by handle.
#pragma once

#include "mqtt_server.h"
#include "zem_types.h"

// Listen handle, or -1 with the core's last error.
i32  Interim_MqttServerCreateListen(MQTT_LISTEN_PARAM* lpParam);
BOOL Interim_MqttServerDestroyListen(i32 iMQTTListenHandle);
// Bytes sent, or -1.
i32  Interim_MqttServerSend(i32 iMQTTHandle, u8 byMsgType, void* pBuf, i32 iBufLen, u8 byNaked);
BOOL Interim_MqttServerClose(i32 iMQTTHandle);
void Interim_MqttServerCloseAll();
// The server-link handle of a listen session, or -1.
i32  Interim_MqttServerGetListenHandle(i32 iMQTTListenHandle);
// Stops and frees every session accepted by server link iListenHandle.
void Interim_MqttServerCloseByListen(i32 iListenHandle);
BOOL Interim_MqttServerSetBuffSize(i32 iMQTTHandle, u32 dwSndMult, u32 dwRcvMult);
// 0, or -1.
i32  Interim_MqttServerSetInfo(i32 iMQTTHandle, u32 dwCommand, void* pBuf, i32 iBufLen);
