// QW stream receiver: in-order delivery through a reorder pool, and
// acknowledgements with loss lists.
#pragma once

#include <atomic>

#include "qwudp/qwudp_stream_packet.h"
#include "qwudp/qwudp_types.h"
#include "zem_addr.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define QWS_POOL_NODES_DEFAULT  500
#define QWS_NODE_PAYLOAD        1500    // an early packet must be shorter than this to be held
#define QWS_POOL_SMALL_WND      300     // below: window + 50 nodes; else window + 100
#define QWS_POOL_SMALL_EXTRA    50
#define QWS_POOL_LARGE_EXTRA    100
// Largest window a new-link packet may announce; a larger one is refused.
#define QWS_MAX_REMOTE_WND      1024
#define QWS_BYTE_STREAM_BUF     2048
#define QWS_BYTE_RECORD_MAX     2000
#define QWS_RET_SEQ_SLEEP_MS    5

// Frame callback: flag 0 until a call returned TRUE, then 1; pData is valid
// only during the call.
typedef BOOL (*QWUDP_STREAM_DATA_CB)(void* pData, u32 dwDataLen, u32 dwFlag, void* pUserData);

namespace Ostrix {

class CQWUDPStream
{
public:
    CQWUDPStream();
    virtual ~CQWUDPStream();

    // One stream data packet; the link passes iType 2 and dwFlag 0.
    virtual void PushDateToGetStreamCB(const u8* pData, i32 iType, u32 dwDataLen, u32 dwFlag);

    void SetRecvCallback(QWUDP_STREAM_DATA_CB fnCB, void* pUserData);
    void SetSocket(ZEM_SOCKET s) { m_stSock = s; }
    void SetRemoteIP(const QWUDP_SOCK_ADDR* pRemoteAddr);
    void SetRemoteAddr(const ZEM_ADDR_T* pAddr) { m_stRemoteAddr = *pAddr; }
    void SetLinkNumber(u16 wLink) { m_wLinkNumber = wLink; }
    void SetRecognizeCode(u32 dwCode) { m_dwRecognizeCode = dwCode; }
    // Sizes the reorder pool from the sender's window and builds it; FALSE
    // when the window is above QWS_MAX_REMOTE_WND or the pool cannot be made.
    BOOL SetRemoteWndSize(u32 dwWindow);
    BOOL IsInit();
    void Stop() { m_bStop.store(TRUE); }
    BOOL IsStopped() { return m_bStop.load(); }
    u32  GetNodeCount() { return m_dwNodeCount; }
    // Packets held in the reorder pool, waiting for an earlier one.
    u32  GetHeldCount();

    // Kept beside the packet path; the link drives none of these.
    static u32 SendRetSeqThread(void* pParam);
    static void ByteStreamInput(void* pUserData, const u8* pData, u32 dwDataLen, u32 dwFlag);
    void SendStartCommandToDev();
    u16  GetLastHeartSeq() { return m_wLastHeartSeq; }

private:
    struct Node
    {
        u32   dwSeq;
        u32   dwType;
        u32   dwLen;
        BOOL  bUsed;
        Node* pNext;
        Node* pPrev;
        u8    abyData[QWS_NODE_PAYLOAD];
    };

    void KeepNode(const u8* pPayload, u32 dwLen, u32 dwType, u32 dwSeq);
    void DeliverInOrder();
    void CallbackVideoData(const u8* pPayload, u32 dwLen, u32 dwType, u32 dwSeq);
    void SendAck(u32 dwCredit);
    u32  GenerateSeqTableByNode(u32* pdwTable, u32 dwLimit);
    void FreePool();
    void ParseTCPData();

    u32 m_dwNeedSeq;
    u32 m_dwRecvMaxSeq;
    u32 m_dwCheckSeq;
    ZEM_MUTEX_T m_csRUDPBuf;
    BOOL m_bMutexCreated;
    Node*  m_pNodes;
    Node** m_ppFree;
    u32    m_dwFreeCount;
    Node*  m_pHead;
    Node*  m_pTail;
    u32    m_dwNodeCount;
    BOOL   m_bPoolReady;
    QWUDP_STREAM_DATA_CB m_fnRecvCB;
    void* m_pRecvUser;
    BOOL  m_bCallbackAccepted;
    ZEM_SOCKET m_stSock;
    ZEM_ADDR_T m_stRemoteAddr;
    u16   m_wLinkNumber;
    u32   m_dwRecognizeCode;
    std::atomic<BOOL> m_bStop;
    BOOL  m_bManyLost;
    u32   m_dwAckCount;
    u8    m_abyStreamBuf[QWS_BYTE_STREAM_BUF];
    u32   m_dwStreamFill;
    u16   m_wLastHeartSeq;
    u8*   m_pSortBuf;
    u32   m_dwSortBufSize;
    u32   m_dwSortFill;
    ZEM_HANDLE m_hRetSeqThread;
    std::atomic<BOOL> m_bStopRetSeq;
    u32   m_dwStartCommand;
};

} // namespace Ostrix
