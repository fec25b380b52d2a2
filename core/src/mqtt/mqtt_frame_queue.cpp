// FIFO of received MQTT frames.
#include "mqtt/mqtt_frame_queue.h"

#include <cstring>
#include <new>

#include "core_errors.h"
#include "log_write.h"

namespace Ostrix {

CMqttFrameQueue::CMqttFrameQueue() : m_pHead(&m_struSentinel), m_pTail(&m_struSentinel), m_dwCount(0)
{
    memset(&m_struSentinel, 0, sizeof(m_struSentinel));
}

CMqttFrameQueue::~CMqttFrameQueue()
{
    Clear();
}

BOOL CMqttFrameQueue::Enqueue(const MqttFrame& struFrame)
{
    MqttFrameNode* pNode = new (std::nothrow) MqttFrameNode();
    if (pNode == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttFrameQueue::Enqueue, new MqttFrameNode Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    pNode->struFrame = struFrame;
    pNode->pNext = nullptr;
    m_pTail->pNext = pNode;
    m_pTail = pNode;
    m_dwCount++;
    return TRUE;
}

void CMqttFrameQueue::Dequeue(MqttFrame* pOut)
{
    MqttFrameNode* pFirst = m_pHead->pNext;
    if (pFirst == nullptr || pOut == nullptr)
        return;
    *pOut = pFirst->struFrame;
    m_pHead->pNext = pFirst->pNext;
    if (m_pTail == pFirst)
        m_pTail = m_pHead;
    delete pFirst;
    m_dwCount--;
}

void CMqttFrameQueue::Clear()
{
    MqttFrameNode* pNode = m_pHead->pNext;
    while (pNode != nullptr)
    {
        MqttFrameNode* pNext = pNode->pNext;
        delete pNode->struFrame.pBuffer;
        delete pNode;
        pNode = pNext;
    }
    m_pHead->pNext = nullptr;
    m_pTail = m_pHead;
    m_dwCount = 0;
}

} // namespace Ostrix
