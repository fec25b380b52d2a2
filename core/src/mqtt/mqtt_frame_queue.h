// Record of one received MQTT frame and the FIFO of frames waiting for a session.
#pragma once

#include "mqtt/mqtt_buffer.h"
#include "zem_types.h"

namespace Ostrix {

struct MqttFrame
{
    CBuffer* pBuffer;        // the whole frame, fixed header included; the frame owns it
    u32 dwField1Offset;      // client id / topic / topic filter
    u32 dwField1Len;
    u32 dwField2Offset;      // will message / payload
    u32 dwField2Len;
    u32 dwUserNameOffset;
    u32 dwUserNameLen;
    u32 dwPasswordOffset;
    u32 dwPasswordLen;
    u32 dwHeadLen;           // fixed header, 2 to 5 bytes
    u16 wKeepAlive;
    u16 wMessageID;
    u8  byCredentialMark;
    u8  byRes[7];
    u32 iSessionIndex;
    u32 dwUserValue;

    u8  GetMsgType() const { return (u8)(pBuffer->GetBuffer()[0] >> 4); }
    u8  GetQos() const { return (u8)((pBuffer->GetBuffer()[0] & 6) >> 1); }
    u8  GetWillFlag() const { return (u8)((pBuffer->GetBuffer()[dwHeadLen + 7] >> 2) & 1); }
    const u8* GetField1() const { return pBuffer->GetBuffer() + dwField1Offset; }
    const u8* GetField2() const { return pBuffer->GetBuffer() + dwField2Offset; }
    const u8* GetUserName() const { return pBuffer->GetBuffer() + dwUserNameOffset; }
    const u8* GetPassword() const { return pBuffer->GetBuffer() + dwPasswordOffset; }
    u16 GetField1Len() const { return (u16)dwField1Len; }
    u32 GetField2Len() const { return dwField2Len; }
};

// Frames in arrival order, linked through their buffers: the queue itself
// allocates nothing and a frame record is made only when it is taken.
class CMqttFrameQueue
{
public:
    CMqttFrameQueue();
    ~CMqttFrameQueue();
    CMqttFrameQueue(const CMqttFrameQueue&) = delete;
    CMqttFrameQueue& operator=(const CMqttFrameQueue&) = delete;

    // Takes ownership of a frame's buffer, which is in no other queue.
    void Enqueue(CBuffer* pFrame, u32 dwHeadLen);
    // The oldest frame's buffer (the caller's then) and its fixed-header
    // length; nullptr when none waits.
    CBuffer* Dequeue(u32* pHeadLen);
    void Clear();
    u32  GetCount() const { return m_dwCount; }

private:
    CBuffer* m_pFirst;
    CBuffer* m_pLast;
    u32      m_dwCount;
};

} // namespace Ostrix
