// FIFO of received MQTT frames.
#include "mqtt/mqtt_frame_queue.h"

#include <new>

#include "core_errors.h"
#include "log_write.h"

namespace Ostrix {

namespace {
const u32 MQTT_QUEUE_KEPT_SLOTS = 16;
}

CMqttFrameQueue::CMqttFrameQueue() : m_pRing(nullptr), m_dwCap(0), m_dwFirst(0), m_dwCount(0)
{
}

CMqttFrameQueue::~CMqttFrameQueue()
{
    Clear();
    delete[] m_pRing;
}

BOOL CMqttFrameQueue::Grow()
{
    const u32 dwCap = m_dwCap != 0 ? m_dwCap * 2 : 4;
    MqttFrame* pRing = new (std::nothrow) MqttFrame[dwCap];
    if (pRing == nullptr)
        return FALSE;
    for (u32 i = 0; i < m_dwCount; ++i)
        pRing[i] = m_pRing[(m_dwFirst + i) % m_dwCap];
    delete[] m_pRing;
    m_pRing = pRing;
    m_dwCap = dwCap;
    m_dwFirst = 0;
    return TRUE;
}

BOOL CMqttFrameQueue::Enqueue(const MqttFrame& struFrame)
{
    if (m_dwCount == m_dwCap && !Grow())
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttFrameQueue::Enqueue, new MqttFrameNode Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_pRing[(m_dwFirst + m_dwCount) % m_dwCap] = struFrame;
    m_dwCount++;
    return TRUE;
}

void CMqttFrameQueue::Dequeue(MqttFrame* pOut)
{
    if (m_dwCount == 0 || pOut == nullptr)
        return;
    *pOut = m_pRing[m_dwFirst];
    m_dwFirst = (m_dwFirst + 1) % m_dwCap;
    m_dwCount--;
    // A ring grown for a burst is not kept once the burst is taken.
    if (m_dwCount == 0 && m_dwCap > MQTT_QUEUE_KEPT_SLOTS)
    {
        delete[] m_pRing;
        m_pRing = nullptr;
        m_dwCap = 0;
        m_dwFirst = 0;
    }
}

void CMqttFrameQueue::Clear()
{
    for (u32 i = 0; i < m_dwCount; ++i)
        delete m_pRing[(m_dwFirst + i) % m_dwCap].pBuffer;
    m_dwFirst = 0;
    m_dwCount = 0;
}

} // namespace Ostrix
