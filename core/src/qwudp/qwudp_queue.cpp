// Reliable-UDP send and receive queues: packet buffers in chunks of 16,
// the send window and the 128-slot reorder array.
#include "qwudp/qwudp_queue.h"

#include <cstring>

#include "base/memory/memory_mgr.h"
#include "log_write.h"
#include "qwudp/qwudp_packet.h"
#include "qwudp/qwudp_types.h"
#include "zem_error.h"

#define QWUDP_SLOT(seq) ((seq) % QWUDP_REORDER_SLOTS)

namespace Ostrix {

// ---- send queue ----

CSndQueue::CSndQueue()
    : m_iQWUDPHandle(-1), m_pstHeadBlock(nullptr), m_pstCurBlock(nullptr), m_pstTailBlock(nullptr),
      m_pstResendBlock(nullptr), m_iTotalMallocSize(0), m_iSendBufSize(QWUDP_QUEUE_BYTES), m_dwNextSeq(0),
      m_dwMsgCount(0), m_iOneDataSize(QWUDP_PAYLOAD_DEFAULT), m_dwNeedSeq(0), m_bCreatedLock(FALSE)
{
    memset(m_apChunk, 0, sizeof(m_apChunk));
    m_bCreatedLock = ZEM_MutexCreate(&m_csLock) == 0;
    if (!m_bCreatedLock)
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::CSndQueue, ZEM_MutexCreate Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
}

CSndQueue::~CSndQueue()
{
    ReleaseQueue();
    if (m_bCreatedLock)
        ZEM_MutexDestroy(&m_csLock);
}

i32 CSndQueue::ContructSendList(QWUDP_SEND_BLOCK** ppFirst, QWUDP_SEND_BLOCK** ppLast)
{
    const u32 dwOneNewUnitBytes = (u32)sizeof(QWUDP_SEND_BLOCK) * QWUDP_CHUNK_BLOCKS;
    const u32 dwOneNewRecvBytes = (u32)(m_iOneDataSize + RUDP_DATA_HEAD_MAX) * QWUDP_CHUNK_BLOCKS;
    u8* pChunk = (u8*)Memory_NewArray(dwOneNewUnitBytes + dwOneNewRecvBytes);
    if (pChunk == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSndQueue::ContructSendList, New Failed, dwOneNewUnitBytes[%d], dwOneNewRecvBytes[%d], "
                  "m_iQWUDPHandle[%d]",
                  LogPtr(this), dwOneNewUnitBytes, dwOneNewRecvBytes, m_iQWUDPHandle);
        return QWUDP_QUEUE_ALLOC_FAILED;
    }
    memset(pChunk, 0, dwOneNewUnitBytes + dwOneNewRecvBytes);
    QWUDP_SEND_BLOCK* pBlocks = (QWUDP_SEND_BLOCK*)pChunk;
    u8* pBuf = pChunk + dwOneNewUnitBytes;
    for (u32 i = 0; i < QWUDP_CHUNK_BLOCKS; ++i)
    {
        pBlocks[i].pbyData = pBuf + i * (u32)(m_iOneDataSize + RUDP_DATA_HEAD_MAX);
        pBlocks[i].pNext = &pBlocks[(i + 1) % QWUDP_CHUNK_BLOCKS];
    }
    i32 iSlot = -1;
    for (i32 i = 0; i < QWUDP_MAX_CHUNKS; ++i)
    {
        if (m_apChunk[i] == nullptr)
        {
            iSlot = i;
            break;
        }
    }
    if (iSlot < 0)
    {
        Memory_DelArray(pChunk);
        return -1;
    }
    m_apChunk[iSlot] = pChunk;
    m_iTotalMallocSize += (i32)(dwOneNewUnitBytes + dwOneNewRecvBytes);
    *ppFirst = &pBlocks[0];
    *ppLast = &pBlocks[QWUDP_CHUNK_BLOCKS - 1];
    return 0;
}

i32 CSndQueue::IncreaseSendList()
{
    if (m_iTotalMallocSize >= m_iSendBufSize)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSndQueue::IncreaseSendList, m_iTotalMallocSize[%d] >= m_iSendBufSize[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), m_iTotalMallocSize, m_iSendBufSize, m_iQWUDPHandle);
        return -1;
    }
    QWUDP_SEND_BLOCK* pFirst = nullptr;
    QWUDP_SEND_BLOCK* pLast = nullptr;
    i32 iRet = ContructSendList(&pFirst, &pLast);
    if (iRet != 0)
        return iRet;
    pLast->pNext = m_pstTailBlock->pNext;
    m_pstTailBlock->pNext = pFirst;
    return 0;
}

i32 CSndQueue::InitQueue()
{
    if (!m_bCreatedLock)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::InitQueue, m_bCreatedLock is False, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return 0;
    }
    zem::zem_guard oLock(&m_csLock);
    QWUDP_SEND_BLOCK* pFirst = nullptr;
    QWUDP_SEND_BLOCK* pLast = nullptr;
    i32 iRet = ContructSendList(&pFirst, &pLast);
    if (iRet == 0)
        m_pstHeadBlock = m_pstCurBlock = m_pstTailBlock = m_pstResendBlock = pFirst;
    oLock.release();
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::InitQueue, ContructSendList Failed, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return -1;
    }
    return 0;
}

i32 CSndQueue::RoomLocked()
{
    if (m_pstTailBlock == nullptr)
        return 0;
    i32 iRoom = 0;
    for (QWUDP_SEND_BLOCK* p = m_pstTailBlock->pNext; p != m_pstHeadBlock; p = p->pNext)
        ++iRoom;
    if (m_iTotalMallocSize < m_iSendBufSize)
    {
        const i32 iChunkBytes = (m_iOneDataSize + QWUDP_CHUNK_UNIT_ROOM) * QWUDP_CHUNK_BLOCKS;
        iRoom += (m_iSendBufSize - m_iTotalMallocSize + iChunkBytes - 1) / iChunkBytes * QWUDP_CHUNK_BLOCKS;
    }
    return iRoom;
}

i32 CSndQueue::GetRoom()
{
    zem::zem_guard oLock(&m_csLock);
    i32 iRoom = RoomLocked();
    return iRoom;
}

i32 CSndQueue::GetPendingCount()
{
    zem::zem_guard oLock(&m_csLock);
    i32 n = 0;
    if (m_pstHeadBlock != nullptr)
        for (QWUDP_SEND_BLOCK* p = m_pstHeadBlock; p != m_pstTailBlock; p = p->pNext)
            ++n;
    return n;
}

i32 CSndQueue::InsertDataToSendList(const u8* pbyData, i32 iDataLength, u16 wRemoteSessionId, u16 wOwnHandle,
                                    u8 byVersion, u32 dwRecognizeCode)
{
    if (pbyData == nullptr || iDataLength <= 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSndQueue::InsertDataToSendList, Invalid Param, pbyData[0x%lX], iDataLength[%d], "
                  "m_iQWUDPHandle[%d]",
                  LogPtr(this), LogPtr(pbyData), iDataLength, m_iQWUDPHandle);
        return QWUDP_QUEUE_BAD_PARAM;
    }
    zem::zem_guard oLock(m_bCreatedLock ? &m_csLock : nullptr);
    if (!oLock.IsLocked())
        return -1;
    i32 iRet = 0;
    if (m_iOneDataSize <= 0 || m_pstTailBlock == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::InsertDataToSendList, Invalid m_iOneDataSize[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), m_iOneDataSize, m_iQWUDPHandle);
        return -1;
    }
    const i32 iCount = (iDataLength + m_iOneDataSize - 1) / m_iOneDataSize;
    if (iCount > RoomLocked())
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CSndQueue::InsertDataToSendList, Buffer is Full, iCount[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), iCount, m_iQWUDPHandle);
        return QWUDP_QUEUE_NO_ROOM;
    }
    for (i32 i = 0; i < iCount; ++i)
    {
        if (m_pstTailBlock->pNext == m_pstHeadBlock)
        {
            iRet = IncreaseSendList();
            if (iRet != 0)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::InsertDataToSendList, IncreaseSendList Failed, m_iQWUDPHandle[%d]",
                          LogPtr(this), m_iQWUDPHandle);
                return iRet;
            }
        }
        QWUDP_SEND_BLOCK* p = m_pstTailBlock;
        const i32 iPayload = (i == iCount - 1) ? iDataLength - i * m_iOneDataSize : m_iOneDataSize;
        p->dwSequence = m_dwNextSeq;
        p->bySendCount = 0;
        p->bySampled = 0;
        p->dwLastSendTime = 0;
        p->dwFirstSendTime = 0;
        const i32 iHead = RUDP_BuildDataHead(p->pbyData, byVersion, RUDP_FragPosition((u32)i, (u32)iCount),
                                             wRemoteSessionId, m_dwNextSeq, m_dwNeedSeq - 1, wOwnHandle,
                                             dwRecognizeCode);
        memcpy(p->pbyData + iHead, pbyData + (size_t)i * (size_t)m_iOneDataSize, (size_t)iPayload);
        p->iDataLen = iHead + iPayload;
        ++m_dwNextSeq;
        m_pstTailBlock = p->pNext;
    }
    ++m_dwMsgCount;
    return 0;
}

QWUDP_SEND_BLOCK* CSndQueue::getSendBlock()
{
    zem::zem_guard oLock(&m_csLock);
    QWUDP_SEND_BLOCK* p = (m_pstCurBlock != m_pstTailBlock) ? m_pstCurBlock : nullptr;
    return p;
}

void CSndQueue::NextCur()
{
    zem::zem_guard oLock(&m_csLock);
    if (m_pstCurBlock != nullptr && m_pstCurBlock != m_pstTailBlock)
        m_pstCurBlock = m_pstCurBlock->pNext;
}

i32 CSndQueue::UpdateWindow(u32 dwAck)
{
    zem::zem_guard oLock(&m_csLock);
    if (m_pstHeadBlock == nullptr)
    {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::UpdateWindow, NULL == m_pstHeadBlock, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return -1;
    }
    while (m_pstHeadBlock != m_pstCurBlock)
    {
        if (RUDP_SeqDiff(m_pstHeadBlock->dwSequence, dwAck) > 0)
            break;
        m_pstHeadBlock = m_pstHeadBlock->pNext;
    }
    m_pstResendBlock = m_pstHeadBlock;
    return 0;
}

i32 CSndQueue::UpdateWindow(const u8* pbyData, i32 iDataLen)
{
    if (pbyData == nullptr || iDataLen < RUDP_ACK_LEN)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSndQueue::UpdateWindow, Invalid Param, pbyData[0x%lX], iDataLen[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), LogPtr(pbyData), iDataLen, m_iQWUDPHandle);
        return -1;
    }
    RUDP_HEAD stHead;
    if (!RUDP_ReadHead(pbyData, iDataLen, &stHead) || stHead.byPacketType != QWUDP_S_ACK_PACKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::UpdateWindow, Invalid byPacketType[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), pbyData[5] & 0x3F, m_iQWUDPHandle);
        return -1;
    }
    return UpdateWindow(RUDP_GetU32(pbyData + 16));
}

void CSndQueue::ResetResendBlock()
{
    zem::zem_guard oLock(&m_csLock);
    m_pstResendBlock = m_pstHeadBlock;
}

QWUDP_SEND_BLOCK* CSndQueue::GetResendBlock()
{
    zem::zem_guard oLock(&m_csLock);
    QWUDP_SEND_BLOCK* p = nullptr;
    if (m_pstResendBlock != nullptr && m_pstResendBlock != m_pstCurBlock)
    {
        p = m_pstResendBlock;
        m_pstResendBlock = p->pNext;
    }
    return p;
}

QWUDP_SEND_BLOCK* CSndQueue::GetHeadSentBlock()
{
    zem::zem_guard oLock(&m_csLock);
    QWUDP_SEND_BLOCK* p = (m_pstHeadBlock != nullptr && m_pstHeadBlock != m_pstCurBlock) ? m_pstHeadBlock : nullptr;
    return p;
}

QWUDP_SEND_BLOCK* CSndQueue::getBlockBySeq(u32 dwSeq)
{
    zem::zem_guard oLock(&m_csLock);
    QWUDP_SEND_BLOCK* pFound = nullptr;
    if (m_pstHeadBlock != nullptr)
    {
        for (QWUDP_SEND_BLOCK* p = m_pstHeadBlock; p != m_pstCurBlock; p = p->pNext)
        {
            if (p->dwSequence == dwSeq)
            {
                pFound = p;
                break;
            }
        }
    }
    return pFound;
}

u32 CSndQueue::GetSentEndSeq()
{
    zem::zem_guard oLock(&m_csLock);
    const u32 dwSeq = (m_pstCurBlock != nullptr && m_pstCurBlock != m_pstTailBlock) ? m_pstCurBlock->dwSequence : m_dwNextSeq;
    return dwSeq;
}

void CSndQueue::UpdateNeedSeq(u32 dwSeq)
{
    zem::zem_guard oLock(&m_csLock);
    m_dwNeedSeq = dwSeq;
}

void CSndQueue::SetMTUSize(u16 wMTU)
{
    if (wMTU > QWUDP_MTU_OVERHEAD && m_iTotalMallocSize == 0)
        m_iOneDataSize = wMTU - QWUDP_MTU_OVERHEAD;
}

void CSndQueue::SetSendBufSize(u32 dwSize)
{
    m_iSendBufSize = dwSize != 0 ? (i32)dwSize : QWUDP_QUEUE_BYTES;
}

void CSndQueue::ReleaseQueue()
{
    zem::zem_guard oLock(m_bCreatedLock ? &m_csLock : nullptr);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSndQueue::ReleaseQueue, Lock m_csLock Failed, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return;
    }
    for (i32 i = 0; i < QWUDP_MAX_CHUNKS; ++i)
    {
        if (m_apChunk[i] != nullptr)
        {
            Memory_DelArray(m_apChunk[i]);
            m_apChunk[i] = nullptr;
        }
    }
    m_pstHeadBlock = m_pstCurBlock = m_pstTailBlock = m_pstResendBlock = nullptr;
    m_iQWUDPHandle = -1;
    m_iTotalMallocSize = 0;
    m_iSendBufSize = QWUDP_QUEUE_BYTES;
    m_dwNextSeq = 0;
    m_iOneDataSize = QWUDP_PAYLOAD_DEFAULT;
}

// ---- receive queue ----

CRecvQueue::CRecvQueue()
    : m_iQWUDPHandle(-1), m_pstCurBlock(nullptr), m_pstTailBlock(nullptr), m_pstFirstBlock(nullptr),
      m_iTotalMallocSize(0), m_iRecvBufSize(QWUDP_QUEUE_BYTES), m_iTotalBlocks(0), m_dwReadPos(0), m_dwEndPos(0), m_dwHighSeq(0),
      m_bReleased(FALSE), m_iArrayCount(0), m_iOneDataSize(QWUDP_PAYLOAD_DEFAULT), m_bCreatedLock(FALSE)
{
    memset(m_apChunk, 0, sizeof(m_apChunk));
    memset(m_apArray, 0, sizeof(m_apArray));
    m_bCreatedLock = ZEM_MutexCreate(&m_csLock) == 0;
    if (!m_bCreatedLock)
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CRecvQueue::CRecvQueue, ZEM_MutexCreate Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
}

CRecvQueue::~CRecvQueue()
{
    ReleaseQueue();
    if (m_bCreatedLock)
        ZEM_MutexDestroy(&m_csLock);
}

i32 CRecvQueue::ContructRecvList(QWUDP_RECV_BLOCK** ppFirst, QWUDP_RECV_BLOCK** ppLast)
{
    const u32 dwOneNewUnitBytes = (u32)sizeof(QWUDP_RECV_BLOCK) * QWUDP_CHUNK_BLOCKS;
    const u32 dwOneNewRecvBytes = (u32)(m_iOneDataSize + RUDP_DATA_HEAD_MAX) * QWUDP_CHUNK_BLOCKS;
    u8* pChunk = (u8*)Memory_NewArray(dwOneNewUnitBytes + dwOneNewRecvBytes);
    if (pChunk == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CRecvQueue::ContructRecvList, New Failed, dwOneNewUnitBytes[%d], dwOneNewRecvBytes[%d], "
                  "m_iQWUDPHandle[%d]",
                  LogPtr(this), dwOneNewUnitBytes, dwOneNewRecvBytes, m_iQWUDPHandle);
        return -1;
    }
    memset(pChunk, 0, dwOneNewUnitBytes + dwOneNewRecvBytes);
    QWUDP_RECV_BLOCK* pBlocks = (QWUDP_RECV_BLOCK*)pChunk;
    u8* pBuf = pChunk + dwOneNewUnitBytes;
    for (u32 i = 0; i < QWUDP_CHUNK_BLOCKS; ++i)
    {
        pBlocks[i].pbyData = pBuf + i * (u32)(m_iOneDataSize + RUDP_DATA_HEAD_MAX);
        pBlocks[i].pNext = &pBlocks[(i + 1) % QWUDP_CHUNK_BLOCKS];
    }
    i32 iSlot = -1;
    for (i32 i = 0; i < QWUDP_MAX_CHUNKS && iSlot < 0; ++i)
        if (m_apChunk[i] == nullptr)
            iSlot = i;
    if (iSlot < 0)
    {
        Memory_DelArray(pChunk);
        return -1;
    }
    m_apChunk[iSlot] = pChunk;
    m_iTotalMallocSize += (i32)dwOneNewRecvBytes;
    m_iTotalBlocks += QWUDP_CHUNK_BLOCKS;
    *ppFirst = &pBlocks[0];
    *ppLast = &pBlocks[QWUDP_CHUNK_BLOCKS - 1];
    return 0;
}

i32 CRecvQueue::IncreaseRecvList(QWUDP_RECV_BLOCK** ppFirst)
{
    QWUDP_RECV_BLOCK* pFirst = nullptr;
    QWUDP_RECV_BLOCK* pLast = nullptr;
    if (ContructRecvList(&pFirst, &pLast) != 0)
        return -1;
    pLast->pNext = m_pstTailBlock->pNext;
    m_pstTailBlock->pNext = pFirst;
    m_pstTailBlock = pLast;
    *ppFirst = pFirst;
    return 0;
}

i32 CRecvQueue::InitQueue()
{
    if (!m_bCreatedLock)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CRecvQueue::InitQueue, m_bCreatedLock is False, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return 0;
    }
    zem::zem_guard oLock(&m_csLock);
    QWUDP_RECV_BLOCK* pFirst = nullptr;
    QWUDP_RECV_BLOCK* pLast = nullptr;
    i32 iRet = ContructRecvList(&pFirst, &pLast);
    if (iRet == 0)
    {
        m_pstFirstBlock = m_pstCurBlock = pFirst;
        m_pstTailBlock = pLast;
        m_bReleased = FALSE;
    }
    oLock.release();
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CRecvQueue::InitQueue, ContructRecvList Failed, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return -1;
    }
    return 0;
}

QWUDP_RECV_BLOCK* CRecvQueue::GetEmptyBuffer()
{
    zem::zem_guard oLock(&m_csLock);
    QWUDP_RECV_BLOCK* pFree = nullptr;
    QWUDP_RECV_BLOCK* p = m_pstCurBlock;
    for (i32 i = 0; p != nullptr && i < m_iTotalBlocks; ++i, p = p->pNext)
    {
        if (!p->bInArray)
        {
            pFree = p;
            break;
        }
    }
    if (pFree == nullptr && m_pstTailBlock != nullptr)
    {
        if (m_iTotalMallocSize >= m_iRecvBufSize)
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CRecvQueue::GetEmptyBuffer, m_iTotalMallocSize[%d] >= m_iRecvBufSize[%d], m_iQWUDPHandle[%d]",
                      LogPtr(this), m_iTotalMallocSize, m_iRecvBufSize, m_iQWUDPHandle);
        else
            IncreaseRecvList(&pFree);
    }
    m_pstCurBlock = pFree != nullptr ? pFree : m_pstCurBlock;
    if (pFree != nullptr)
        pFree->iDataLen = m_iOneDataSize + RUDP_DATA_HEAD_MAX;
    return pFree;
}

i32 CRecvQueue::InsertArray(QWUDP_RECV_BLOCK* pBlock, u32* pdwNeedSeq, BOOL bAdvance)
{
    zem::zem_guard oLock(&m_csLock);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CRecvQueue::InsertArray, Lock m_csLock Failed, m_iQWUDPHandle[%d], syserror[%d]",
                  LogPtr(this), m_iQWUDPHandle, ZEM_GetSystemLastError());
        return -1;
    }
    const u32 dwSeq = pBlock->dwSequence;
    const i32 iAhead = RUDP_SeqDiff(dwSeq, *pdwNeedSeq);
    const u32 dwSlot = QWUDP_SLOT(dwSeq);
    if (iAhead < 0 || iAhead >= QWUDP_REORDER_SLOTS || m_apArray[dwSlot] != nullptr)
    {
        // Outside the window, or the slot still holds an unread packet: the
        // peer sends it again once the reader has made room.
        Log_Write(LOG_LEVEL_DBG,
                  "[0x%lX]CRecvQueue::InsertArray, The Seq is Already Exist, Drop the Packet, dwSequence[%d], "
                  "dwSlotSeq[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), dwSeq, m_apArray[dwSlot] != nullptr ? (i32)m_apArray[dwSlot]->dwSequence : -1,
                  m_iQWUDPHandle);
        return 0;
    }
    if (m_iArrayCount == 0)
    {
        // Nothing held: reading starts at the first sequence needed.
        m_dwReadPos = QWUDP_SLOT(*pdwNeedSeq);
        m_dwHighSeq = dwSeq;
    }
    m_apArray[dwSlot] = pBlock;
    pBlock->bInArray = 1;
    if (RUDP_SeqDiff(dwSeq, m_dwHighSeq) > 0)
        m_dwHighSeq = dwSeq;
    m_dwEndPos = QWUDP_SLOT(m_dwHighSeq + 1);
    ++m_iArrayCount;
    if (pBlock == m_pstCurBlock)
        m_pstCurBlock = pBlock->pNext;
    if (bAdvance)
    {
        for (i32 i = 0; i < QWUDP_REORDER_SLOTS; ++i)
        {
            QWUDP_RECV_BLOCK* p = m_apArray[QWUDP_SLOT(*pdwNeedSeq)];
            if (p == nullptr || p->dwSequence != *pdwNeedSeq)
                break;
            ++*pdwNeedSeq;
        }
    }
    return 0;
}

BOOL CRecvQueue::HasCompleteLocked()
{
    if (m_bReleased)
        return FALSE;
    u32 dwPos = m_dwReadPos;
    const QWUDP_RECV_BLOCK* pFirst = m_apArray[dwPos];
    if (pFirst == nullptr)
        return FALSE;
    for (u32 i = 0; i < QWUDP_REORDER_SLOTS; ++i)
    {
        const QWUDP_RECV_BLOCK* p = m_apArray[(dwPos + i) % QWUDP_REORDER_SLOTS];
        if (p == nullptr || p->dwSequence != pFirst->dwSequence + i)
            return FALSE;
        if (p->byFlag == RUDP_FRAG_LAST || p->byFlag == RUDP_FRAG_WHOLE)
            return TRUE;
    }
    return FALSE;
}

BOOL CRecvQueue::HasCompletePacket()
{
    zem::zem_guard oLock(&m_csLock);
    BOOL b = HasCompleteLocked();
    return b;
}

i32 CRecvQueue::ReadPacket(u8* pbyBuffer, i32 iBufCount, BOOL* pbTaken)
{
    if (pbTaken != nullptr)
        *pbTaken = FALSE;
    if (pbyBuffer == nullptr || iBufCount <= 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CRecvQueue::ReadPacket, Invalid Param, pbyBuffer[0x%lX], iBufCount[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), LogPtr(pbyBuffer), iBufCount, m_iQWUDPHandle);
        return 0;
    }
    zem::zem_guard oLock(&m_csLock);
    if (!HasCompleteLocked())
    {
        return 0;
    }
    const BOOL bNoBegin = m_apArray[m_dwReadPos]->byFlag != RUDP_FRAG_WHOLE &&
                          m_apArray[m_dwReadPos]->byFlag != RUDP_FRAG_FIRST;
    if (bNoBegin)
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CRecvQueue::ReadPacket, Packet with No Begin Unit, Drop It, iBufCount[%d], m_dwReadPos[%d], "
                  "m_iQWUDPHandle[%d]",
                  LogPtr(this), iBufCount, m_dwReadPos, m_iQWUDPHandle);
    // The whole message is measured before anything is copied or cleared.
    u32 dwBlocks = 0;
    i32 iTotal = 0;
    for (u32 i = 0; i < QWUDP_REORDER_SLOTS; ++i)
    {
        const QWUDP_RECV_BLOCK* p = m_apArray[(m_dwReadPos + i) % QWUDP_REORDER_SLOTS];
        if (p->pbyData == nullptr || p->iDataLen < RUDP_DATA_HEAD_V0 || p->pbyData[4] > p->iDataLen)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CRecvQueue::ReadPacket, Invalid Data, iDataLen[%d], pbyData[0x%lX], m_dwReadPos[%d], "
                      "m_iQWUDPHandle[%d]",
                      LogPtr(this), p->iDataLen, LogPtr(p->pbyData), m_dwReadPos, m_iQWUDPHandle);
            return 0;
        }
        iTotal += p->iDataLen - p->pbyData[4];
        ++dwBlocks;
        if (p->byFlag == RUDP_FRAG_LAST || p->byFlag == RUDP_FRAG_WHOLE)
            break;
    }
    if (!bNoBegin && iTotal > iBufCount)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CRecvQueue::ReadPacket, Data Length[%d] > Buffer Length[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), iTotal, iBufCount, m_iQWUDPHandle);
        return 0;
    }
    i32 iCopied = 0;
    for (u32 i = 0; i < dwBlocks; ++i)
    {
        QWUDP_RECV_BLOCK* p = m_apArray[m_dwReadPos];
        const i32 iPayload = p->iDataLen - p->pbyData[4];
        if (!bNoBegin)
            memcpy(pbyBuffer + iCopied, p->pbyData + p->pbyData[4], (size_t)iPayload);
        iCopied += iPayload;
        p->bInArray = 0;
        --m_iArrayCount;
        m_apArray[m_dwReadPos] = nullptr;
        m_dwReadPos = (m_dwReadPos + 1) % QWUDP_REORDER_SLOTS;
    }
    oLock.release();
    if (pbTaken != nullptr)
        *pbTaken = TRUE;
    if (bNoBegin)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CRecvQueue::ReadPacket, Drop an Error Pack, iBufCount[%d], m_iQWUDPHandle[%d]",
                  LogPtr(this), iBufCount, m_iQWUDPHandle);
        return 0;
    }
    return iCopied;
}

i32 CRecvQueue::GetLostSeq(u32* pdwOut, i32 iOutBytes, u32 dwStartSeq)
{
    if (pdwOut == nullptr || iOutBytes < 4)
        return 0;
    zem::zem_guard oLock(&m_csLock);
    const i32 iMax = iOutBytes / 4;
    i32 n = 0;
    u32 dwSeq = m_apArray[m_dwReadPos] != nullptr ? m_apArray[m_dwReadPos]->dwSequence : dwStartSeq;
    u32 dwPos = m_dwReadPos;
    // One lap of the array at most: a full array has nothing lost.
    for (i32 i = 0; i < QWUDP_REORDER_SLOTS && n < iMax && !m_bReleased; ++i)
    {
        if (i > 0 && dwPos == m_dwEndPos)
            break;
        if (m_apArray[dwPos] == nullptr)
            pdwOut[n++] = dwSeq;
        dwPos = (dwPos + 1) % QWUDP_REORDER_SLOTS;
        ++dwSeq;
    }
    oLock.release();
    return n * 4;
}

void CRecvQueue::SetMTUSize(u16 wMTU)
{
    if (wMTU > QWUDP_MTU_OVERHEAD && m_iTotalMallocSize == 0)
        m_iOneDataSize = wMTU - QWUDP_MTU_OVERHEAD;
}

void CRecvQueue::SetRecvBufSize(u32 dwSize)
{
    m_iRecvBufSize = dwSize != 0 ? (i32)dwSize : QWUDP_QUEUE_BYTES;
}

void CRecvQueue::ReleaseQueue()
{
    zem::zem_guard oLock(m_bCreatedLock ? &m_csLock : nullptr);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CRecvQueue::ReleaseQueue, Lock m_csLock Failed, m_iQWUDPHandle[%d]", LogPtr(this),
                  m_iQWUDPHandle);
        return;
    }
    m_bReleased = TRUE;
    for (i32 i = 0; i < QWUDP_MAX_CHUNKS; ++i)
    {
        if (m_apChunk[i] != nullptr)
        {
            Memory_DelArray(m_apChunk[i]);
            m_apChunk[i] = nullptr;
        }
    }
    m_pstCurBlock = m_pstTailBlock = m_pstFirstBlock = nullptr;
    memset(m_apArray, 0, sizeof(m_apArray));
    m_dwReadPos = 0;
    m_dwEndPos = 0;
    m_iArrayCount = 0;
    m_iTotalMallocSize = 0;
    m_iTotalBlocks = 0;
    m_iRecvBufSize = QWUDP_QUEUE_BYTES;
    m_iOneDataSize = QWUDP_PAYLOAD_DEFAULT;
    m_iQWUDPHandle = -1;
    m_bReleased = FALSE;
}

} // namespace Ostrix
