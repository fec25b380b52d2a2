// QW stream receiver: in-order delivery through a reorder pool, and
// acknowledgements with loss lists.
#include "qwudp/qwudp_stream_recv.h"

#include <cstring>

#include "base/memory/memory_mgr.h"
#include "base/utils/core_utils.h"
#include "core_errors.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

#define QWS_RECV_TRACE_ID 6
#define QWS_START_CMD_LEN 16

namespace Ostrix {

CQWUDPStream::CQWUDPStream()
    : m_dwNeedSeq(0), m_dwRecvMaxSeq(0), m_dwCheckSeq(0), m_bMutexCreated(FALSE), m_pNodes(nullptr),
      m_ppFree(nullptr), m_dwFreeCount(0), m_pHead(nullptr), m_pTail(nullptr), m_dwNodeCount(QWS_POOL_NODES_DEFAULT),
      m_bPoolReady(FALSE), m_fnRecvCB(nullptr), m_pRecvUser(nullptr), m_bCallbackAccepted(FALSE),
      m_stSock(ZEM_INVALID_SOCKET), m_wLinkNumber(0), m_dwRecognizeCode(0), m_bStop(FALSE), m_bManyLost(FALSE),
      m_dwAckCount(0), m_dwStreamFill(0), m_wLastHeartSeq(0), m_pSortBuf(nullptr), m_dwSortBufSize(0),
      m_dwSortFill(0), m_hRetSeqThread(0), m_bStopRetSeq(FALSE), m_dwStartCommand(0)
{
    memset(&m_csRUDPBuf, 0, sizeof(m_csRUDPBuf));
    memset(&m_stRemoteAddr, 0, sizeof(m_stRemoteAddr));
    memset(m_abyStreamBuf, 0, sizeof(m_abyStreamBuf));
    m_bMutexCreated = ZEM_MutexCreate(&m_csRUDPBuf) == 0;
}

CQWUDPStream::~CQWUDPStream()
{
    m_bStopRetSeq.store(TRUE);
    if (m_hRetSeqThread != 0)
    {
        ZEM_Thread_Wait(m_hRetSeqThread);
        m_hRetSeqThread = 0;
    }
    if (m_bMutexCreated)
        ZEM_MutexDestroy(&m_csRUDPBuf);
    m_bMutexCreated = FALSE;
    FreePool();
    m_pRecvUser = nullptr;
}

void CQWUDPStream::FreePool()
{
    Memory_DelArray(m_pNodes);
    Memory_DelArray(m_ppFree);
    Memory_DelArray(m_pSortBuf);
    m_pNodes = nullptr;
    m_ppFree = nullptr;
    m_pSortBuf = nullptr;
    m_pHead = m_pTail = nullptr;
    m_dwFreeCount = 0;
    m_bPoolReady = FALSE;
}

void CQWUDPStream::SetRecvCallback(QWUDP_STREAM_DATA_CB fnCB, void* pUserData)
{
    m_fnRecvCB = fnCB;
    m_pRecvUser = pUserData;
}

void CQWUDPStream::SetRemoteIP(const QWUDP_SOCK_ADDR* pRemoteAddr)
{
    if (pRemoteAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWUDPStream::SetRemoteIP, NULL == pRemoteAddr", LogPtr(this));
        return;
    }
    char szIP[sizeof(pRemoteAddr->szIP) + 1];
    memcpy(szIP, pRemoteAddr->szIP, sizeof(pRemoteAddr->szIP));
    szIP[sizeof(pRemoteAddr->szIP)] = '\0';
    const i32 iFamily = strchr(szIP, ':') != nullptr ? ZEM_AF_INET6 : ZEM_AF_INET;
    Utils_MakeAddr(iFamily, szIP, pRemoteAddr->wPort, &m_stRemoteAddr);
}

BOOL CQWUDPStream::SetRemoteWndSize(u32 dwWindow)
{
    if (dwWindow > QWS_MAX_REMOTE_WND)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWUDPStream::SetRemoteWndSize, Invalid dwWindow[%u] > %u", LogPtr(this),
                  dwWindow, (u32)QWS_MAX_REMOTE_WND);
        return FALSE;
    }
    FreePool();
    m_dwNodeCount = dwWindow + (dwWindow < QWS_POOL_SMALL_WND ? QWS_POOL_SMALL_EXTRA : QWS_POOL_LARGE_EXTRA);
    m_pNodes = (Node*)Memory_NewArray(m_dwNodeCount * (u32)sizeof(Node));
    m_ppFree = (Node**)Memory_NewArray(m_dwNodeCount * (u32)sizeof(Node*));
    if (m_pNodes == nullptr || m_ppFree == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWUDPStream::SetRemoteWndSize, New Pool Failed, m_dwNodeCount[%u]",
                  LogPtr(this), m_dwNodeCount);
        FreePool();
        return FALSE;
    }
    // The nodes are not cleared: KeepNode sets every field of a node it takes
    // before anything reads it, so a pool of up to 1.7 MB costs only the pages
    // its held packets use.
    if (!m_bMutexCreated)
        return FALSE;
    for (u32 i = 0; i < m_dwNodeCount; ++i)
        m_ppFree[i] = &m_pNodes[m_dwNodeCount - 1 - i];
    m_dwFreeCount = m_dwNodeCount;
    m_bPoolReady = TRUE;
    return TRUE;
}

BOOL CQWUDPStream::IsInit()
{
    return m_bPoolReady && m_bMutexCreated;
}

u32 CQWUDPStream::GetHeldCount()
{
    zem::zem_guard oLock(IsInit() ? &m_csRUDPBuf : nullptr);
    if (!oLock.IsLocked())
        return 0;
    const u32 dwHeld = m_dwNodeCount - m_dwFreeCount;
    return dwHeld;
}

void CQWUDPStream::PushDateToGetStreamCB(const u8* pData, i32 iType, u32 dwDataLen, u32 dwFlag)
{
    if (dwFlag != 0 || m_bStop.load() || iType == 1 || !m_bPoolReady)
        return;
    QWS_DATA_INFO stInfo;
    if (!QWS_ReadData(pData, dwDataLen, &stInfo))
        return;
    zem::zem_guard oLock(&m_csRUDPBuf);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWUDPStream::PushDateToGetStreamCB, Lock m_csRUDPBuf Failed, syserror[%d]",
                  LogPtr(this), ZEM_GetSystemLastError());
        return;
    }
    const u32 dwOldNeed = m_dwNeedSeq;
    const u32 S = stInfo.dwSeq;
    if ((i32)(S - m_dwRecvMaxSeq) > 0)
        m_dwRecvMaxSeq = S;
    const i32 D = (i32)(S - m_dwNeedSeq);
    if (D >= 1)
    {
        KeepNode(stInfo.pPayload, stInfo.dwPayloadLen, QWS_TYPE_DATA, S);
        DeliverInOrder();
        SendAck(2);
    }
    else if (D == 0)
    {
        CallbackVideoData(stInfo.pPayload, stInfo.dwPayloadLen, QWS_TYPE_DATA, S);
        m_dwNeedSeq++;
        DeliverInOrder();
    }
    else
    {
        SendAck(2);
    }
    if (m_dwNeedSeq != dwOldNeed)
        SendAck(m_bManyLost ? 2 : 1);
}

void CQWUDPStream::KeepNode(const u8* pPayload, u32 dwLen, u32 dwType, u32 dwSeq)
{
    if (dwLen >= QWS_NODE_PAYLOAD)
        return;
    for (Node* p = m_pHead; p != nullptr; p = p->pNext)
    {
        if (p->dwSeq == dwSeq)
            return;
    }
    if (m_dwFreeCount == 0)
    {
        if (m_pTail == nullptr || (i32)(dwSeq - m_pTail->dwSeq) > 0)
            return;
        Node* pLast = m_pTail;
        m_pTail = pLast->pPrev;
        if (m_pTail != nullptr)
            m_pTail->pNext = nullptr;
        else
            m_pHead = nullptr;
        pLast->bUsed = FALSE;
        m_ppFree[m_dwFreeCount++] = pLast;
    }
    Node* pNode = m_ppFree[--m_dwFreeCount];
    pNode->dwSeq = dwSeq;
    pNode->dwType = dwType;
    pNode->dwLen = dwLen;
    pNode->bUsed = TRUE;
    memcpy(pNode->abyData, pPayload, dwLen);
    Node* pAfter = m_pHead;
    while (pAfter != nullptr && (i32)(pAfter->dwSeq - dwSeq) < 0)
        pAfter = pAfter->pNext;
    pNode->pNext = pAfter;
    if (pAfter == nullptr)
    {
        pNode->pPrev = m_pTail;
        if (m_pTail != nullptr)
            m_pTail->pNext = pNode;
        else
            m_pHead = pNode;
        m_pTail = pNode;
    }
    else
    {
        pNode->pPrev = pAfter->pPrev;
        if (pAfter->pPrev != nullptr)
            pAfter->pPrev->pNext = pNode;
        else
            m_pHead = pNode;
        pAfter->pPrev = pNode;
    }
}

void CQWUDPStream::DeliverInOrder()
{
    while (m_pHead != nullptr && m_pHead->dwSeq == m_dwNeedSeq)
    {
        Node* pNode = m_pHead;
        m_pHead = pNode->pNext;
        if (m_pHead != nullptr)
            m_pHead->pPrev = nullptr;
        else
            m_pTail = nullptr;
        CallbackVideoData(pNode->abyData, pNode->dwLen, pNode->dwType, pNode->dwSeq);
        m_dwNeedSeq = pNode->dwSeq + 1;
        pNode->bUsed = FALSE;
        m_ppFree[m_dwFreeCount++] = pNode;
    }
}

void CQWUDPStream::CallbackVideoData(const u8* pPayload, u32 dwLen, u32 dwType, u32 dwSeq)
{
    if (m_dwCheckSeq != dwSeq)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "[0x%lX]CQWUDPStream::CallbackVideoData, m_dwCheckSeq[%d] != dwSeq[%d], dwDataLen[%d], dwType[%d], "
                  "m_dwSortBufSize[%d]",
                  LogPtr(this), m_dwCheckSeq, dwSeq, dwLen, dwType, m_dwSortBufSize);
        m_dwCheckSeq = dwSeq;
    }
    m_dwCheckSeq++;
    if (dwType != QWS_TYPE_DATA || m_fnRecvCB == nullptr)
        return;
    Log_WriteTrace(QWS_RECV_TRACE_ID,
                   "[0x%lX]CQWUDPStream::CallbackVideoData, m_fnRecvCB, dwSeq[%d], dwDataLen[%d], dwType[%d], "
                   "m_dwSortBufSize[%d]",
                   LogPtr(this), dwSeq, dwLen, dwType, m_dwSortBufSize);
    if (m_fnRecvCB((void*)pPayload, dwLen, m_bCallbackAccepted ? 1 : 0, m_pRecvUser))
        m_bCallbackAccepted = TRUE;
}

u32 CQWUDPStream::GenerateSeqTableByNode(u32* pdwTable, u32 dwLimit)
{
    u32 n = 0;
    pdwTable[n++] = m_dwRecvMaxSeq;
    pdwTable[n++] = m_dwNeedSeq;
    u32 X = m_dwNeedSeq + 1;
    for (Node* p = m_pHead; p != nullptr && n < QWS_ACK_MAX_ENTRIES; p = p->pNext)
    {
        while (X != p->dwSeq && (i32)(p->dwSeq - X) > 0 && n < QWS_ACK_MAX_ENTRIES)
            pdwTable[n++] = X++;
        X++;
    }
    Log_WriteTrace(QWS_RECV_TRACE_ID, "[0x%lX]CQWUDPStream::GenerateSeqTableByNode, m_dwRecvMaxSeq[%d], dwNeedSeq[%d]",
                   LogPtr(this), m_dwRecvMaxSeq, m_dwNeedSeq);
    const u32 dwMax = dwLimit < QWS_ACK_MIN_ENTRIES ? QWS_ACK_MIN_ENTRIES : dwLimit;
    return n < dwMax ? n : dwMax;
}

void CQWUDPStream::SendAck(u32 dwCredit)
{
    m_dwAckCount += dwCredit;
    if (m_dwAckCount < 2 || m_bStop.load())
        return;
    m_dwAckCount = 0;
    u32 adwTable[QWS_ACK_MAX_ENTRIES];
    const u32 dwNum = GenerateSeqTableByNode(adwTable, QWS_ACK_MAX_ENTRIES);
    m_bManyLost = dwNum >= 3;
    u8 abyAck[QWS_ACK_HEAD_LEN + 4 * QWS_ACK_MAX_ENTRIES];
    const u32 dwTotal = QWS_WriteAck(abyAck, m_wLinkNumber, m_dwRecognizeCode, adwTable, dwNum);
    const i32 iRet = ZEM_SendTo(m_stSock, abyAck, (i32)dwTotal, &m_stRemoteAddr);
    if (iRet < 0)
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CQWUDPStream::SendAck, ZEM_SendTo Failed, m_stSock[%d], dwTotalLen[%d], dwAckNum[%d], "
                  "syserror[%d]",
                  LogPtr(this), (i32)m_stSock, dwTotal, dwNum, ZEM_GetSystemLastError());
    else
        Log_WriteTrace(QWS_RECV_TRACE_ID,
                       "[0x%lX]CQWUDPStream::SendAck, ZEM_SendTo SUCC, m_stSock[%d], dwTotalLen[%d], dwAckNum[%d]",
                       LogPtr(this), (i32)m_stSock, dwTotal, dwNum);
}

u32 CQWUDPStream::SendRetSeqThread(void* pParam)
{
    CQWUDPStream* p = (CQWUDPStream*)pParam;
    if (p == nullptr)
        return 0;
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWUDPStream::SendRetSeqThread, in", LogPtr(p));
    while (!p->m_bStopRetSeq.load())
        ZEM_Sleep(QWS_RET_SEQ_SLEEP_MS);
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWUDPStream::SendRetSeqThread, Exit", LogPtr(p));
    return 0;
}

void CQWUDPStream::ByteStreamInput(void* pUserData, const u8* pData, u32 dwDataLen, u32 dwFlag)
{
    CQWUDPStream* p = (CQWUDPStream*)pUserData;
    if (p == nullptr || pData == nullptr || dwDataLen == 0 || dwFlag != 0)
        return;
    while (dwDataLen > 0)
    {
        const u32 dwRoom = QWS_BYTE_STREAM_BUF - p->m_dwStreamFill;
        const u32 dwTake = dwDataLen < dwRoom ? dwDataLen : dwRoom;
        memcpy(p->m_abyStreamBuf + p->m_dwStreamFill, pData, dwTake);
        p->m_dwStreamFill += dwTake;
        pData += dwTake;
        dwDataLen -= dwTake;
        p->ParseTCPData();
        if (p->m_dwStreamFill == QWS_BYTE_STREAM_BUF)
            p->m_dwStreamFill = 0;
    }
}

// Records: 0xEE 0xFF, u16 length L (counting itself and what follows, at
// most 2000), L - 2 more bytes; byte 6 of 1 marks a heartbeat.
void CQWUDPStream::ParseTCPData()
{
    u32 dwAt = 0;
    while (m_dwStreamFill - dwAt >= 4)
    {
        const u8* p = m_abyStreamBuf + dwAt;
        const u32 L = QWS_Get16(p + 2);
        if (p[0] != 0xEE || p[1] != 0xFF || L > QWS_BYTE_RECORD_MAX || L < 2)
        {
            dwAt++;
            continue;
        }
        if (m_dwStreamFill - dwAt < L + 2)
            break;
        if (L + 2 >= 7 && p[6] == 1)
        {
            m_wLastHeartSeq = QWS_Get16(p + 4);
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWUDPStream::ParseTCPData, Recv Heart, wSeq[%d]", LogPtr(this),
                      m_wLastHeartSeq);
        }
        dwAt += L + 2;
    }
    memmove(m_abyStreamBuf, m_abyStreamBuf + dwAt, m_dwStreamFill - dwAt);
    m_dwStreamFill -= dwAt;
}

void CQWUDPStream::SendStartCommandToDev()
{
    u8 aby[QWS_START_CMD_LEN];
    memset(aby, 0, sizeof(aby));
    QWS_Put32(aby, QWS_START_CMD_LEN);
    aby[4] = 2;
    QWS_Put32(aby + 8, m_dwStartCommand);
    QWS_Put16(aby + 12, m_wLinkNumber);
    if (ZEM_SendTo(m_stSock, aby, QWS_START_CMD_LEN, &m_stRemoteAddr) != QWS_START_CMD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CQWUDPStream::SendStartCommandToDev, ZEM_SendTo Failed, m_stSock[%d], dwTotalLen[%d], "
                  "syserror[%d]",
                  LogPtr(this), (i32)m_stSock, QWS_START_CMD_LEN, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
}

} // namespace Ostrix
