// FIFO of received MQTT frames.
#include "mqtt/mqtt_frame_queue.h"

namespace Ostrix {

CMqttFrameQueue::CMqttFrameQueue() : m_pFirst(nullptr), m_pLast(nullptr), m_dwCount(0)
{
}

CMqttFrameQueue::~CMqttFrameQueue()
{
    Clear();
}

void CMqttFrameQueue::Enqueue(CBuffer* pFrame, u32 dwHeadLen)
{
    pFrame->m_pQueueNext = nullptr;
    pFrame->m_dwQueueHeadLen = dwHeadLen;
    if (m_pLast != nullptr)
        m_pLast->m_pQueueNext = pFrame;
    else
        m_pFirst = pFrame;
    m_pLast = pFrame;
    m_dwCount++;
}

CBuffer* CMqttFrameQueue::Dequeue(u32* pHeadLen)
{
    CBuffer* pFrame = m_pFirst;
    if (pFrame == nullptr)
        return nullptr;
    m_pFirst = pFrame->m_pQueueNext;
    if (m_pFirst == nullptr)
        m_pLast = nullptr;
    m_dwCount--;
    *pHeadLen = pFrame->m_dwQueueHeadLen;
    pFrame->m_pQueueNext = nullptr;
    return pFrame;
}

void CMqttFrameQueue::Clear()
{
    while (m_pFirst != nullptr)
    {
        CBuffer* pNext = m_pFirst->m_pQueueNext;
        delete m_pFirst;
        m_pFirst = pNext;
    }
    m_pLast = nullptr;
    m_dwCount = 0;
}

} // namespace Ostrix
