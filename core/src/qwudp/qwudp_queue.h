// Reliable-UDP send and receive queues: packet buffers in chunks of 16,
// the send window and the 128-slot reorder array.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

#define QWUDP_CHUNK_BLOCKS     16
#define QWUDP_MAX_CHUNKS       128
#define QWUDP_QUEUE_BYTES      0x40000
// Bytes counted per packet of a chunk that does not exist yet: the payload
// plus this (a block record and the largest DATA header as first laid out),
// so that an empty queue offers 175 packets of 1438 bytes.
#define QWUDP_CHUNK_UNIT_ROOM  56

// Send-queue results beside 0 and -1.
#define QWUDP_QUEUE_ALLOC_FAILED 10004
#define QWUDP_QUEUE_BAD_PARAM    10005
#define QWUDP_QUEUE_NO_ROOM      10009

namespace Ostrix {

typedef struct QWUDP_SEND_BLOCK
{
    u32 dwSequence;
    u8  bySendCount;
    u8  bySampled;
    u32 dwLastSendTime;
    u32 dwFirstSendTime;
    i32 iDataLen;
    u8* pbyData;
    QWUDP_SEND_BLOCK* pNext;
} QWUDP_SEND_BLOCK;

typedef struct QWUDP_RECV_BLOCK
{
    u8  byPacketType;
    u8  byFlag;
    u8  bInArray;
    u32 dwSequence;
    i32 iDataLen;
    u8* pbyData;
    QWUDP_RECV_BLOCK* pNext;
} QWUDP_RECV_BLOCK;

class CSndQueue
{
public:
    CSndQueue();
    virtual ~CSndQueue();

    i32  InitQueue();
    i32  InsertDataToSendList(const u8* pbyData, i32 iDataLength, u16 wRemoteSessionId, u16 wOwnHandle,
                              u8 byVersion, u32 dwRecognizeCode);
    QWUDP_SEND_BLOCK* getSendBlock();
    void NextCur();
    i32  UpdateWindow(u32 dwAck);
    i32  UpdateWindow(const u8* pbyData, i32 iDataLen);
    void ResetResendBlock();
    QWUDP_SEND_BLOCK* GetResendBlock();
    // The oldest sent and unacknowledged block, or NULL.
    QWUDP_SEND_BLOCK* GetHeadSentBlock();
    QWUDP_SEND_BLOCK* getBlockBySeq(u32 dwSeq);
    void UpdateNeedSeq(u32 dwSeq);
    // Sequence of the first block not sent yet (or the next to give).
    u32  GetSentEndSeq();
    void SetMTUSize(u16 wMTU);
    void SetSendBufSize(u32 dwSize);
    void ReleaseQueue();
    // Packets that can still be queued.
    i32  GetRoom();
    // Sent blocks not yet acknowledged plus filled blocks not yet sent.
    i32  GetPendingCount();

    void SetHandle(i32 iQWUDPHandle) { m_iQWUDPHandle = iQWUDPHandle; }
    i32  GetOneDataSize() const { return m_iOneDataSize; }
    i32  GetTotalMallocSize() const { return m_iTotalMallocSize; }
    u32  GetMessageCount() const { return m_dwMsgCount; }

private:
    i32 ContructSendList(QWUDP_SEND_BLOCK** ppFirst, QWUDP_SEND_BLOCK** ppLast);
    i32 IncreaseSendList();
    i32 RoomLocked();

    i32 m_iQWUDPHandle;
    QWUDP_SEND_BLOCK* m_pstHeadBlock;
    QWUDP_SEND_BLOCK* m_pstCurBlock;
    QWUDP_SEND_BLOCK* m_pstTailBlock;
    QWUDP_SEND_BLOCK* m_pstResendBlock;
    void* m_apChunk[QWUDP_MAX_CHUNKS];
    i32 m_iTotalMallocSize;
    i32 m_iSendBufSize;
    u32 m_dwNextSeq;
    u32 m_dwMsgCount;
    i32 m_iOneDataSize;
    u32 m_dwNeedSeq;
    ZEM_MUTEX_T m_csLock;
    BOOL m_bCreatedLock;
};

class CRecvQueue
{
public:
    CRecvQueue();
    virtual ~CRecvQueue();

    i32  InitQueue();
    QWUDP_RECV_BLOCK* GetEmptyBuffer();
    // Stores a filled block by its sequence; with bAdvance moves *pdwNeedSeq
    // past every consecutive sequence held.
    i32  InsertArray(QWUDP_RECV_BLOCK* pBlock, u32* pdwNeedSeq, BOOL bAdvance);
    // Copies the next complete message: its length, 0 when none can be read;
    // *pbTaken tells whether a message left the array.
    i32  ReadPacket(u8* pbyBuffer, i32 iBufCount, BOOL* pbTaken = nullptr);
    i32  GetLostSeq(u32* pdwOut, i32 iOutBytes, u32 dwStartSeq);
    BOOL HasCompletePacket();
    void SetMTUSize(u16 wMTU);
    void SetRecvBufSize(u32 dwSize);
    void ReleaseQueue();

    void SetHandle(i32 iQWUDPHandle) { m_iQWUDPHandle = iQWUDPHandle; }
    i32  GetOneDataSize() const { return m_iOneDataSize; }
    i32  GetArrayCount() const { return m_iArrayCount; }

private:
    i32  ContructRecvList(QWUDP_RECV_BLOCK** ppFirst, QWUDP_RECV_BLOCK** ppLast);
    i32  IncreaseRecvList(QWUDP_RECV_BLOCK** ppFirst);
    BOOL HasCompleteLocked();

    i32 m_iQWUDPHandle;
    QWUDP_RECV_BLOCK* m_pstCurBlock;
    QWUDP_RECV_BLOCK* m_pstTailBlock;
    QWUDP_RECV_BLOCK* m_pstFirstBlock;
    void* m_apChunk[QWUDP_MAX_CHUNKS];
    i32 m_iTotalMallocSize;
    i32 m_iRecvBufSize;
    i32 m_iTotalBlocks;
    QWUDP_RECV_BLOCK* m_apArray[128];
    u32 m_dwReadPos;
    u32 m_dwEndPos;
    u32 m_dwHighSeq;   // highest sequence held while the array holds any
    BOOL m_bReleased;
    i32 m_iArrayCount;
    i32 m_iOneDataSize;
    ZEM_MUTEX_T m_csLock;
    BOOL m_bCreatedLock;
};

} // namespace Ostrix
