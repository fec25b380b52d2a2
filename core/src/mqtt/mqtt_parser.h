// MQTT 3.1.1 frame assembly from a byte stream and in-place parsing of the
// packets the broker understands.
#pragma once

#include "mqtt/mqtt_frame_queue.h"
#include "zem_types.h"

// Largest frame a connected client may send, and before its CONNECT is done.
#define MQTT_FRAME_LIMIT             (1024 * 1024)
#define MQTT_FRAME_LIMIT_CONNECTING  (64 * 1024)
// Longest client id, user name and password recorded from a CONNECT.
#define MQTT_CONNECT_FIELD_MAX       256

#define MQTT_MSG_CONNECT      1
#define MQTT_MSG_CONNACK      2
#define MQTT_MSG_PUBLISH      3
#define MQTT_MSG_PUBACK       4
#define MQTT_MSG_SUBSCRIBE    8
#define MQTT_MSG_SUBACK       9
#define MQTT_MSG_UNSUBSCRIBE  10
#define MQTT_MSG_UNSUBACK     11
#define MQTT_MSG_PINGREQ      12
#define MQTT_MSG_PINGRESP     13
#define MQTT_MSG_DISCONNECT   14

namespace Ostrix {

class CMqttParser
{
public:
    explicit CMqttParser(i32 iIndex);
    ~CMqttParser();
    CMqttParser(const CMqttParser&) = delete;
    CMqttParser& operator=(const CMqttParser&) = delete;

    void SetIndex(i32 iIndex) { m_iIndex = iIndex; }
    // Frames announced longer than this end the stream (last error 11).
    void SetFrameLimit(u32 dwLimit) { m_dwFrameLimit = dwLimit; }
    BOOL ParseByteStream(const u8* pData, u32 dwLen);
    MqttFrame GetFrame();
    void Reset();
    u32  GetQueuedCount() const { return m_FrameQueue.GetCount(); }
    u32  GetHeadCount() const { return m_dwHeadCount; }
    const char* GetLastUserName() const { return m_szUserName; }

    i32  CheckProtocolName(const MqttFrame& struFrame);
    i32  GetConnectProtocol(const MqttFrame& struFrame);
    i32  ParserConnectData(MqttFrame& struFrame);
    BOOL ParsePackage(MqttFrame& struFrame);
    BOOL ReadLength(const u8* p, u16* pLength, u32 dwRemain);
    BOOL CheckConnectFlag(const u8* pHead);
    void GetClientId(const MqttFrame& struFrame, char* pDst, u16 wMax);
    void GetUserName(const MqttFrame& struFrame, char* pDst, u16 wMax);
    void GetPassword(const MqttFrame& struFrame, char* pDst, u16 wMax);

private:
    BOOL DecodeRemainingLength(u32* pRemain, u32* pHeadLen);
    BOOL ParserPublish(MqttFrame& struFrame);
    BOOL ParserSubscribe(MqttFrame& struFrame);
    BOOL ParserUnSubscribe(MqttFrame& struFrame);
    BOOL ParserPingReq(MqttFrame& struFrame);
    BOOL ParserDisconnect(MqttFrame& struFrame);
    void DropPartialFrame();

    u8   m_byHead[5];
    u32  m_dwNeedToRecv;
    u32  m_dwHeadCount;
    char m_szUserName[260];
    i32  m_iIndex;
    CBuffer* m_pData;
    CMqttFrameQueue m_FrameQueue;
    u32  m_dwFrameLen;
    u32  m_dwFrameLimit;
};

} // namespace Ostrix
