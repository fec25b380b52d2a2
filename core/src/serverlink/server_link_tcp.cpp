// TCP server link: listen thread, accept slots, pool work per connection and
// the "DMBD" command-head check.
#include "serverlink/server_link_tcp.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "serverlink/server_link_mgr.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_threadpool_flex.h"
#include "zem_time.h"

// Accepts TCP connections on one listening thread and serves each as a work item of the manager's
// thread pool. ListenProcess takes a slot, queues an INTER_LINK_MSG, and TCPLinkProc unpacks it
// for LinkProc, which tells the owner of the new connection and then either leaves the socket to
// it (handover mode) or receives until the end. Slots are shared state: m_bInUse reserves one,
// m_bWorkEnd says its work is over, and m_sockSlot lets StopWork wake the receiver. Stopping needs
// its order: end the listening thread, shut the sockets down, wait for the work, then destroy the
// lock.
#define SERVER_LINK_TRACE_ID 1
#define SERVER_LINK_TCP_DEFAULT_QUEUE  128
#define SERVER_LINK_ACCEPT_RATE_MS     5000

namespace Ostrix {

// One wait and one receive: 0 with data, 10 time-out, 73 peer closed, 9 error.
static u32 RecvOnce(ZEM_SOCKET s, char* pBuf, u32 dwLen, u32* pdwRecv, u32 dwTimeout)
{
    *pdwRecv = 0;
    ZEM_FD_SET_T stRead;
    ZEM_FdZero(&stRead);
    ZEM_FdSet(s, &stRead);
    ZEM_TIMEVAL_T tv;
    ZEM_MsToTimeval(dwTimeout, &tv);
    // Select wants the highest descriptor plus one. The time-out applies to this wait alone, and
    // the receive after it takes whatever is there, so a result may hold less than dwLen bytes.
    i32 iRet = ZEM_Select((i32)(s + 1), &stRead, nullptr, nullptr, &tv);
    if (iRet == 0)
    {
        return OSTRIX_ERR_TIMEOUT;
    }
    if (iRet < 0)
    {
        return OSTRIX_ERR_SOCKET;
    }
    i32 iRecv = ZEM_Recv(s, pBuf, (i32)dwLen);
    if (iRecv > 0)
    {
        *pdwRecv = (u32)iRecv;
        return 0;
    }
    // Zero bytes from a socket reported readable means that the peer closed its sending side in
    // order.
    if (iRecv == 0)
    {
        return OSTRIX_ERR_PEER_CLOSED;
    }
    return OSTRIX_ERR_SOCKET;
}

CServerLinkTCP::CServerLinkTCP()
    : m_hListenThread(0), m_dwCursor(0), m_bAcceptLock(0), m_dwSendMult(0), m_dwRecvMult(0), m_bExit(0),
      m_bCheckHead(1), m_dwListenPause(0), m_nTaskWait(0), m_nWorkCount(0)
{
    memset(&m_csAccept, 0, sizeof(m_csAccept));
    for (u32 i = 0; i < SERVER_LINK_TCP_SLOT_NUM; i++)
    {
        m_bInUse[i] = 0;
        m_iPreview[i] = -1;
        // 1 means that no work runs in the slot. GetAcceptIndex asks for this value, so a slot
        // starting at 0 would not be given out.
        m_bWorkEnd[i] = 1;
        m_sockSlot[i] = ZEM_INVALID_SOCKET;
    }
}

CServerLinkTCP::~CServerLinkTCP()
{
    if (m_hListenThread != 0)
    {
        // The flag goes up before the socket is destroyed: a failed accept then ends the loop
        // instead of being tried again.
        m_bExit.store(1u);
        DestroySocket();
        ZEM_Thread_Wait(m_hListenThread);
        m_hListenThread = 0;
    }
    // Work items use this object's members, so it has to outlive the last of them; the lock goes
    // after them because LinkProc takes it on its way out.
    while (m_nWorkCount.load() != 0)
    {
        ZEM_Sleep(5);
    }
    if (m_bAcceptLock)
    {
        ZEM_MutexDestroy(&m_csAccept);
        m_bAcceptLock = 0;
    }
}

BOOL CServerLinkTCP::Start(void* pParams)
{
    SERVER_LINK_COND* pCond = (SERVER_LINK_COND*)pParams;
    if (!m_bAcceptLock)
    {
        if (ZEM_MutexCreate(&m_csAccept) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::Start, ZEM_MutexCreate Failed, syserror[%d]", GetIndex(),
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        m_bAcceptLock = 1;
    }
    // All slots are wiped, so Start must not run while connections of an earlier run are still
    // being served. Stop waits for those.
    for (u32 i = 0; i < SERVER_LINK_TCP_SLOT_NUM; i++)
    {
        m_bInUse[i].store(0u);
        m_iPreview[i].store(-1);
        m_bWorkEnd[i].store(1u);
        m_sockSlot[i] = ZEM_INVALID_SOCKET;
    }
    if (pCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::Start, pCond == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_bCheckHead = pCond->dwCheckCmdHead;
    // Raised before the base Start, since a listening thread begun inside it would leave its loop
    // at once on finding 0. A failed start takes it back.
    m_bRunning.store(1u);
    BOOL bRet = CServerLinkBase::Start(pCond);
    if (!bRet)
    {
        m_bRunning.store(0u);
    }
    Log_WriteTrace(SERVER_LINK_TRACE_ID, "[%d]CServerLinkTCP::Start, bRet[%d], Addr[%s:%d], m_iAf[%d], m_byManagerMode[%d]",
                   GetIndex(), bRet, m_szIP, m_wPort, m_iAf, m_byManagerMode);
    return bRet;
}

BOOL CServerLinkTCP::Stop()
{
    m_bRunning.store(0u);
    Log_WriteTrace(SERVER_LINK_TRACE_ID, "[%d]CServerLinkTCP::Stop, Addr[%s:%d], m_iAf[%d], m_byManagerMode[%d]",
                   GetIndex(), m_szIP, m_wPort, m_iAf, m_byManagerMode);
    StopWork();
    WaitWorkEnd();
    // The lock may go now because WaitWorkEnd has seen the last work item out; LinkProc still
    // locks it while closing its connection.
    if (m_bAcceptLock)
    {
        ZEM_MutexDestroy(&m_csAccept);
        m_bAcceptLock = 0;
    }
    return CServerLinkBase::Stop();
}

void CServerLinkTCP::StopWork()
{
    m_bRunning.store(0u);
    // The listening thread ends first, so no further connection can enter a slot after the sweep
    // below.
    StopSever();
    // Wake the connections still receiving so that their work ends now.
    if (m_bAcceptLock)
    {
        zem::zem_guard oLock(&m_csAccept);
        for (u32 i = 0; i < SERVER_LINK_TCP_SLOT_NUM; i++)
        {
            if (m_sockSlot[i] != ZEM_INVALID_SOCKET)
            {
                // Shut down but not closed: LinkProc owns the socket and closes it after taking it
                // out of m_sockSlot. The shutdown makes its pending wait return.
                ZEM_ShutDown(m_sockSlot[i], ZEM_SD_BOTH);
            }
        }
    }
}

// Releases each slot and waits until its work is over. It must not be called from the owner's
// callback, which runs inside LinkProc: the call would then wait for itself.
void CServerLinkTCP::WaitWorkEnd()
{
    for (u32 i = 0; i < SERVER_LINK_TCP_SLOT_NUM; i++)
    {
        m_bInUse[i].store(0u);
        m_iPreview[i].store(-1);
        while (m_bWorkEnd[i].load() != 1)
        {
            ZEM_Sleep(10);
        }
    }
    // Work items of handed-over connections share slot 0: wait for all of them.
    while (m_nWorkCount.load() != 0)
    {
        ZEM_Sleep(10);
    }
}

i32 CServerLinkTCP::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    if (pParam == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    ZEM_SOCKET acceptSock = pParam->acceptSock;
    ZEM_SOCKET sListen = m_socket.load();
    // The listening socket is tested too, although the data goes out on acceptSock: once the
    // listener is gone, the link sends nothing more.
    if (sListen == ZEM_INVALID_SOCKET || acceptSock == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::SendData, Invalid Socket, m_socket[%d], acceptSock[%d]",
                  GetIndex(), (i32)sListen, (i32)acceptSock);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (!m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::SendData, Stopping, m_socket[%d], acceptSock[%d]", GetIndex(),
                  (i32)m_socket.load(), (i32)acceptSock);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    // A null pointer passes with length 0 and is refused with any other length.
    if (pParam->pData == nullptr && pParam->dwDataLen != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iSent = ZEM_Sendn(acceptSock, pParam->pData, (i32)pParam->dwDataLen, SERVER_LINK_TCP_SEND_TIMEOUT);
    // A partial send counts as a failure as much as a negative result: 600 of 1000 bytes sent
    // gives -1, and the caller does not learn how much went out.
    if (iSent < (i32)pParam->dwDataLen)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CServerLinkTCP::SendData, ZEM_Sendn Failed, acceptSock[%d], dwSendLen[%d], syserror[%d]",
                  GetIndex(), (i32)acceptSock, (i32)pParam->dwDataLen, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    return iSent;
}

BOOL CServerLinkTCP::StartSever()
{
    if (m_hListenThread != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::StartSever, Already Start, m_hListenThread[%d]", GetIndex(),
                  (i32)m_hListenThread);
        return FALSE;
    }
    // Cleared before the thread exists; a 1 left from the last StopSever would end the new loop at
    // once.
    m_bExit.store(0u);
    m_hListenThread = ZEM_Thread_Create(ListenThread, this, SERVER_LINK_THREAD_STACK, FALSE, 0, 0);
    if (m_hListenThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::StartSever, ZEM_Thread_Create Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkTCP::StopSever()
{
    Log_WriteTrace(SERVER_LINK_TRACE_ID, "[%d]CServerLinkTCP::StopSever, m_hListenThread[%d]", GetIndex(),
                   (i32)m_hListenThread);
    if (m_hListenThread != 0)
    {
        // Flag, socket, wait, in this order: the flag tells the loop to end, losing the socket
        // gets it out of accept, and the handle is cleared only when the thread is done, so
        // StartSever can tell a running thread from none.
        m_bExit.store(1u);
        DestroySocket();
        ZEM_Thread_Wait(m_hListenThread);
        m_hListenThread = 0;
    }
    return TRUE;
}

// Creates, binds and listens, but accepts nothing: that begins with the thread from StartSever.
// Once the socket exists, each failure closes it again before returning.
BOOL CServerLinkTCP::OpenLink()
{
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::OpenLink, CreateSocket Failed", GetIndex());
        return FALSE;
    }
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (!GetLocalAddress(&stAddr))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::OpenLink, GetLocalAddress Failed", GetIndex());
        CloseLink();
        return FALSE;
    }
    // Address reuse has to be set before the bind to have an effect on it.
    ZEM_SetReuseAddr(m_socket, TRUE);
    if (ZEM_Bind(m_socket, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::OpenLink, ZEM_Bind Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        CloseLink();
        return FALSE;
    }
    if (ZEM_Listen(m_socket, SERVER_LINK_TCP_BACKLOG) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::OpenLink, ZEM_Listen Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_LISTEN);
        CloseLink();
        return FALSE;
    }
    Log_WriteTrace(SERVER_LINK_TRACE_ID,
                   "[%d]CServerLinkTCP::OpenLink, SUCC, m_socket[%d], Addr[%s:%d], m_iAf[%d], m_byManagerMode[%d]",
                   GetIndex(), (i32)m_socket, m_szIP, m_wPort, m_iAf, m_byManagerMode);
    return TRUE;
}

BOOL CServerLinkTCP::CreateSocket()
{
    ZEM_SOCKET sNew = ZEM_CreateSocket(m_iAf, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    m_socket.store(sNew);
    if (sNew == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CServerLinkTCP::CreateSocket, ZEM_CreateSocket Failed, Addr[%s:%d], m_iAf[%d], syserror[%d]",
                  GetIndex(), m_szIP, m_wPort, m_iAf, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkTCP::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    // Only remembered here. ListenProcess applies the values to sockets accepted afterwards;
    // connections already open keep their buffers.
    m_dwSendMult = dwSndMult;
    m_dwRecvMult = dwRcvMult;
    return TRUE;
}

void CServerLinkTCP::SetListenPause(u32 dwMs)
{
    // The listening thread reads this at the top of its loop, so a thread already waiting in
    // accept takes that connection first and pauses after it.
    m_dwListenPause.exchange(dwMs);
}

i32 CServerLinkTCP::GetAcceptIndex()
{
    // In handover mode connections leave their slot as soon as the owner has them, so they share
    // slot 0 and nothing is reserved.
    if (m_byManagerMode == SERVER_LINK_MODE_HANDOVER)
    {
        return 0;
    }
    zem::zem_guard oLock(m_bAcceptLock ? &m_csAccept : nullptr);
    if (!oLock.IsLocked())
    {
        return -1;
    }
    i32 iFound = -1;
    // The search wraps: a free slot below the cursor is found too.
    for (u32 n = 0; n < SERVER_LINK_TCP_SLOT_NUM; n++)
    {
        u32 i = (m_dwCursor + n) % SERVER_LINK_TCP_SLOT_NUM;
        // Both flags count: DelAcceptIndex may clear m_bInUse while LinkProc is still finishing,
        // and the slot must not go to a new connection before m_bWorkEnd is 1.
        if (m_bInUse[i].load() == 0 && m_bWorkEnd[i].load() == 1)
        {
            iFound = (i32)i;
            break;
        }
    }
    if (iFound >= 0)
    {
        m_bInUse[iFound].store(1u);
        // The next search starts behind this slot, so a slot just released is not the first to be
        // reused. If slot 3 was taken, the search begins at 4, and after the last slot at 0.
        m_dwCursor = ((u32)iFound + 1) % SERVER_LINK_TCP_SLOT_NUM;
    }
    return iFound;
}

BOOL CServerLinkTCP::DelAcceptIndex(i32 iIndex)
{
    if (iIndex < 0 || iIndex >= SERVER_LINK_TCP_SLOT_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::DelAcceptIndex, Invalid index[%d]", GetIndex(), iIndex);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_byManagerMode == SERVER_LINK_MODE_HANDOVER)
    {
        return TRUE;
    }
    zem::zem_guard oLock(m_bAcceptLock ? &m_csAccept : nullptr);
    // Also ends a connection still being served: LinkProc tests this flag in its receive loop. On
    // a normal end LinkProc does not clear it, so the slot stays reserved until this call,
    // WaitWorkEnd or Start.
    m_bInUse[iIndex].store(0u);
    return TRUE;
}

BOOL CServerLinkTCP::SetPreviewHandle(i32 iIndex, i32 iPreviewHandle)
{
    if (iIndex < 0 || iIndex >= SERVER_LINK_TCP_SLOT_NUM)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_iPreview[iIndex].store(iPreviewHandle);
    return TRUE;
}

// Polls every 5 ms, so it may return a little after dwMaxWait. With 0 it answers at once: TRUE if
// the work is over, otherwise FALSE.
BOOL CServerLinkTCP::WaitSlotWorkEnd(i32 iIndex, u32 dwMaxWait)
{
    if (iIndex < 0 || iIndex >= SERVER_LINK_TCP_SLOT_NUM)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwStart = ZEM_GetTimeTick();
    while (m_bWorkEnd[iIndex].load() != 1)
    {
        if (ZEM_GetTimeTick() - dwStart >= dwMaxWait)
        {
            return FALSE;
        }
        ZEM_Sleep(5);
    }
    return TRUE;
}

// Collects the first bytes of a connection in pHead, across several chunks if need be, and decides
// what becomes of them. MORE asks for another chunk, DELIVER releases the data with or without a
// head, and END drops the connection. *pdwHeadLen carries the count from call to call and must
// start at 0.
i32 CServerLinkTCP::CheckHeadData(const char* pBuffer, u32 dwLen, u8* pHead, u32* pdwHeadLen, u32* pShiftLen)
{
    if (pBuffer == nullptr || pShiftLen == nullptr || pHead == nullptr || pdwHeadLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::CheckHeadData, Invalid Param, pBuffer[0x%lX], pShiftLen[0x%lX]",
                  GetIndex(), LogPtr(pBuffer), LogPtr(pShiftLen));
        return SERVER_LINK_HEAD_END;
    }
    *pShiftLen = 0;
    u32 dwHave = *pdwHeadLen;
    // The bytes still lacking for a full head: with 10 already held, SERVER_LINK_CMD_HEAD_LEN -
    // 10.
    u32 dwNeeded = dwHave < SERVER_LINK_CMD_HEAD_LEN ? SERVER_LINK_CMD_HEAD_LEN - dwHave : 0;
    if (dwLen < dwNeeded)
    {
        memcpy(pHead + dwHave, pBuffer, dwLen);
        *pdwHeadLen = dwHave + dwLen;
        // Fewer than 4 bytes cannot be compared yet, so they are held whatever they are. From 4 on
        // a wrong start is released at once, without waiting for a full head.
        if (*pdwHeadLen < 4 || memcmp(pHead, SERVER_LINK_CMD_HEAD_MAGIC, 4) == 0)
        {
            return SERVER_LINK_HEAD_MORE;
        }
        return SERVER_LINK_HEAD_DELIVER;
    }
    memcpy(pHead + dwHave, pBuffer, dwNeeded);
    *pdwHeadLen = SERVER_LINK_CMD_HEAD_LEN;
    if (memcmp(pHead, SERVER_LINK_CMD_HEAD_MAGIC, 4) == 0)
    {
        // Byte 12 holds the head's own length. A value below the fixed length contradicts the head
        // just read, and the connection is given up.
        u8 byCmdHeadLen = pHead[12];
        if (byCmdHeadLen < SERVER_LINK_CMD_HEAD_LEN)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::TCPLinkProc, Invalid byCmdHeadLen[%d]", GetIndex(),
                      byCmdHeadLen);
            return SERVER_LINK_HEAD_END;
        }
        *pShiftLen = dwNeeded;
    }
    // Reached with and without a head. Without one the shift is still 0, so no byte of the chunk
    // is skipped.
    return SERVER_LINK_HEAD_DELIVER;
}

u32 CServerLinkTCP::ListenThread(void* pParam)
{
    ((CServerLinkTCP*)pParam)->ListenProcess();
    return 0;
}

void CServerLinkTCP::CloseAccepted(ZEM_SOCKET s)
{
    ZEM_CloseSocket(s, FALSE);
}

void CServerLinkTCP::ListenProcess()
{
    CServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetServerLinkMgr();
    ZEM_THREADPOOLFLEX_T hPool = pMgr != nullptr ? pMgr->GetThreadPool() : nullptr;
    if (hPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::ListenProcess, GetThreadPoolHandle Failed", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    // Bounds the items queued but not yet begun. With the default of 128, accepting stops at 129
    // waiting and goes on at 128.
    u32 dwLimit = pMgr->GetMaxThreads() != 0 ? pMgr->GetMaxThreads() : SERVER_LINK_TCP_DEFAULT_QUEUE;
    u32 dwAcceptCount = 0;
    u32 dwRateStart = ZEM_GetTimeTick();
    try
    {
        while (!m_bExit.load() && m_bRunning.load())
        {
            u32 dwPause = m_dwListenPause.load();
            if (dwPause > 0)
            {
                ZEM_Sleep(dwPause);
                // The pause holds for one round; without this reset the thread would sleep before
                // every accept.
                m_dwListenPause.exchange(0u);
                Log_Write(LOG_LEVEL_INF, "[%d]CServerLinkTCP::ListenProcess, Sleep[%d]", GetIndex(), (i32)dwPause);
            }
            u32 dwWaitStart = ZEM_GetTimeTick();
            while (m_nTaskWait.load() > dwLimit && !m_bExit.load() && m_bRunning.load())
            {
                ZEM_Sleep(5);
            }
            u32 dwWaited = ZEM_GetTimeTick() - dwWaitStart;
            if (dwWaited > 500)
            {
                Log_Write(LOG_LEVEL_DBG, "CServerLinkTCP::ListenProcess, WaitThreadPool, Sleep[%d]ms", (i32)dwWaited);
            }
            // The waits above also end on a stop, so the flags are read again before a new accept.
            if (m_bExit.load() || !m_bRunning.load())
            {
                break;
            }
            ZEM_SOCKET sListen = m_socket.load();
            if (sListen == ZEM_INVALID_SOCKET)
            {
                break;
            }
            ZEM_SOCKET sockAccept = ZEM_Accept(sListen, nullptr, 0xFFFFFFFFu);
            if (sockAccept == ZEM_INVALID_SOCKET)
            {
                // Keeps a lasting accept error from turning the loop into a busy spin; after a
                // stop the loop condition ends it.
                ZEM_Sleep(5);
                continue;
            }
            // A connection that arrived during the stop is closed here, before it gets a slot or a
            // work item.
            if (m_bExit.load() || !m_bRunning.load())
            {
                CloseAccepted(sockAccept);
                break;
            }
            dwAcceptCount++;
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x10 it is 32.
            u32 dwElapsed = ZEM_GetTimeTick() - dwRateStart;
            if (dwElapsed >= SERVER_LINK_ACCEPT_RATE_MS)
            {
                // Computed in 64 bits, as the product could overflow 32. 600 accepts in 5000 ms
                // log a rate of 120.
                Log_Write(LOG_LEVEL_INF, "[%d]CServerLinkTCP::ListenProcess, Accept Rate[%d]/s, dwAcceptCount[%d]",
                          GetIndex(), (i32)((u64)dwAcceptCount * 1000 / dwElapsed), (i32)dwAcceptCount);
                dwAcceptCount = 0;
                dwRateStart = ZEM_GetTimeTick();
            }
            if (!SetBuffSize(sockAccept, m_dwSendMult, m_dwRecvMult))
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CServerLinkTCP::ListenProcess, SetBuffSize Failed, sockAccept[%d], dwSendMult[%d], "
                          "dwRecvMult[%d], ZEM_CloseSocket[%d]",
                          GetIndex(), (i32)sockAccept, (i32)m_dwSendMult, (i32)m_dwRecvMult, (i32)sockAccept);
                CloseAccepted(sockAccept);
                continue;
            }
            if (ZEM_LingerOn(sockAccept, 0) != 0)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]]CServerLinkTCP::ListenProcess, ZEM_LingerOn Failed, sockAccept[%d], syserror[%d]",
                          GetIndex(), (i32)sockAccept, ZEM_GetSystemLastError());
                CloseAccepted(sockAccept);
                continue;
            }
            INTER_LINK_MSG* pMsg = (INTER_LINK_MSG*)Memory_NewArray(sizeof(INTER_LINK_MSG));
            if (pMsg == nullptr)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CServerLinkTCP::ListenProcess, New INTER_LINK_MSG Failed, ZEM_CloseSocket[%d]",
                          GetIndex(), (i32)sockAccept);
                CloseAccepted(sockAccept);
                continue;
            }
            memset(pMsg, 0, sizeof(*pMsg));
            // Cast to the base first, because TCPLinkProc reads the field back as a
            // CServerLinkBase pointer before its dynamic_cast.
            pMsg->pServer = (CServerLinkBase*)this;
            pMsg->acceptSock = sockAccept;
            i32 iSlot = GetAcceptIndex();
            pMsg->iAcceptIndex = iSlot;
            u32 dwTaskWait = m_nTaskWait.load();
            if (dwTaskWait > dwLimit)
            {
                Log_Write(LOG_LEVEL_INF,
                          "[%d]CServerLinkTCP::ListenProcess, ZEM_Accept, socket[%d], iLinkIndex[%d], m_nTaskWait[%d]",
                          GetIndex(), (i32)sockAccept, iSlot, (i32)dwTaskWait);
            }
            BOOL bQueued = FALSE;
            if (iSlot >= 0)
            {
                // Set before queuing: a fast worker could finish first, and a 0 written after its
                // 1 would make WaitWorkEnd wait without end. The counters go up early for the same
                // reason, so that a worker's decrement cannot come first.
                m_bWorkEnd[iSlot].store(0u);
                m_nTaskWait.fetch_add(1);
                m_nWorkCount.fetch_add(1);
                if (ZEM_ThreadPoolFlex_Work(hPool, pMsg) == 0)
                {
                    bQueued = TRUE;
                }
                else
                {
                    m_nTaskWait.fetch_sub(1);
                    m_nWorkCount.fetch_sub(1);
                }
            }
            // Also taken when no slot was free. The message and the socket still belong to this
            // thread then; after a successful queuing both belong to the worker.
            if (!bQueued)
            {
                if (iSlot >= 0)
                {
                    m_bWorkEnd[iSlot].store(1u);
                    DelAcceptIndex(iSlot);
                }
                Memory_DelArray(pMsg);
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CServerLinkTCP::ListenProcess, ZEM_ThreadPoolFlex_Work failed, syserror[%d], "
                          "ZEM_CloseSocket[%d]",
                          GetIndex(), ZEM_GetSystemLastError(), (i32)sockAccept);
                CloseAccepted(sockAccept);
            }
        }
    }
    catch (...)
    {
        // An exception ends the accept loop but not the process. m_hListenThread stays set, so
        // StopSever has to run before StartSever works again.
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::ListenProcess, ZEM_Accept Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
    }
}

void* CServerLinkTCP::TCPLinkProc(void* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkTCP::TCPLinkProc, NULL == Param");
        return nullptr;
    }
    INTER_LINK_MSG struMsgInfo;
    // Copied to the stack so that the queued block is freed at one place, whichever way the work
    // ends.
    memcpy(&struMsgInfo, pParam, sizeof(struMsgInfo));
    Memory_DelArray(pParam);
    CServerLinkTCP* pServer = dynamic_cast<CServerLinkTCP*>((CServerLinkBase*)struMsgInfo.pServer);
    if (pServer == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkTCP::TCPLinkProc, NULL == pServer, struMsgInfo.pServer[0x%lX]",
                  LogPtr(struMsgInfo.pServer));
        if (struMsgInfo.acceptSock != ZEM_INVALID_SOCKET)
        {
            ZEM_CloseSocket(struMsgInfo.acceptSock, TRUE);
        }
        return nullptr;
    }
    // The item no longer waits, which lets a listening thread held at the limit go on;
    // m_nWorkCount still counts it until LinkProc returns.
    pServer->m_nTaskWait.fetch_sub(1);
    pServer->LinkProc(&struMsgInfo);
    // The last use of pServer: once the count is 0, WaitWorkEnd or the destructor can go on and
    // the object may disappear.
    pServer->m_nWorkCount.fetch_sub(1);
    return nullptr;
}

// Serves one connection from the NEW message to the END message on a pool thread. The owner's
// answer to NEW decides: a refusal closes the socket, handover leaves it to the owner, otherwise
// this thread receives until a stop, an error or the peer's close.
void CServerLinkTCP::LinkProc(INTER_LINK_MSG* pInfo)
{
    const i32 iSlot = pInfo->iAcceptIndex;
    const ZEM_SOCKET sock = pInfo->acceptSock;
    // Headroom in front of the receive area: bytes held back by the head
    // check are put back there before delivery.
    char szBuf[SERVER_LINK_CMD_HEAD_LEN + SERVER_LINK_TCP_RECV_BUF];
    char* pRecv = szBuf + SERVER_LINK_CMD_HEAD_LEN;
    SERVER_LINK_MSG* pMsg = (SERVER_LINK_MSG*)Memory_NewArray(sizeof(SERVER_LINK_MSG));
    if (pMsg == nullptr)
    {
        ZEM_CloseSocket(sock, TRUE);
        m_bWorkEnd[iSlot].store(1u);
        return;
    }
    // Rebuilds the message before each callback, since the owner may have changed its fields, and
    // picks up the stream handle set for the slot meanwhile.
    auto InitMsg = [&](u32 dwType) {
        memset(pMsg, 0, sizeof(*pMsg));
        pMsg->dwMsgType = dwType;
        pMsg->dwProType = ENUM_SERVER_LINK_TCP;
        pMsg->iLinkHandle = GetIndex();
        pMsg->iAcceptHandle = iSlot;
        pMsg->pData = pRecv;
        pMsg->acceptSock = sock;
        memcpy(&pMsg->struTail, m_byParam + SERVER_LINK_PARAM_SIZE - SERVER_LINK_MSG_TAIL_SIZE,
               SERVER_LINK_MSG_TAIL_SIZE);
        pMsg->struTail.iStreamHandle = m_iPreview[iSlot].load();
    };

    InitMsg(SERVER_LINK_MSG_NEW);
    pMsg->struTail.iStreamHandle = -1;
    if (!CallBackData(pMsg))
    {
        // An owner that already took and closed the socket says so by
        // clearing the field; the socket is closed exactly once.
        if (pMsg->acceptSock == sock)
        {
            ZEM_ShutDown(sock, ZEM_SD_BOTH);
            ZEM_Sleep(5);
            ZEM_CloseSocket(sock, FALSE);
        }
        if (m_byManagerMode != SERVER_LINK_MODE_HANDOVER)
        {
            DelAcceptIndex(iSlot);
        }
        m_bWorkEnd[iSlot].store(1u);
        Memory_DelArray(pMsg);
        return;
    }
    if (m_byManagerMode == SERVER_LINK_MODE_HANDOVER)
    {
        // The socket stays open and now belongs to the owner, so just the work item ends here.
        m_bWorkEnd[iSlot].store(1u);
        Memory_DelArray(pMsg);
        return;
    }

    m_iPreview[iSlot].store(-1);
    ZEM_LingerOn(sock, 0);
    zem::zem_guard oLock(&m_csAccept);
    // Published under the lock StopWork sweeps with. StopWork clears m_bRunning before its sweep,
    // so a socket entered too late to be shut down meets the cleared flag at the loop's first
    // test.
    m_sockSlot[iSlot] = sock;
    oLock.release();
    BOOL bCheck = m_bCheckHead;
    u8 byHead[SERVER_LINK_CMD_HEAD_LEN];
    u32 dwHeadLen = 0;
    u32 dwLastResult = 0;
    while (!m_bExit.load() && m_bInUse[iSlot].load() && m_bRunning.load())
    {
        u32 dwRecv = 0;
        u32 dwResult = RecvOnce(sock, pRecv, SERVER_LINK_TCP_RECV_BUF, &dwRecv, m_dwRecTimeOut);
        // Data that arrived together with a stop is dropped, not delivered.
        if (m_bExit.load() || !m_bRunning.load())
        {
            break;
        }
        if (dwResult != 0)
        {
            // Keeps the last result that was not 0, a time-out included, for the END message; data
            // received later does not reset it.
            dwLastResult = dwResult;
            // Bytes held back waiting for a head that never completed.
            if (bCheck && dwResult != OSTRIX_ERR_TIMEOUT && dwHeadLen > 0 &&
                (dwHeadLen < 4 || memcmp(byHead, SERVER_LINK_CMD_HEAD_MAGIC, 4) != 0))
            {
                InitMsg(SERVER_LINK_MSG_DATA);
                // Held bytes go out before the status. If a peer sends 2 bytes and closes, the
                // owner gets 2 bytes of data, then an empty message with status 73.
                memcpy(pRecv, byHead, dwHeadLen);
                pMsg->dwDataLen = dwHeadLen;
                CallBackData(pMsg);
                dwHeadLen = 0;
            }
            InitMsg(SERVER_LINK_MSG_DATA);
            // A time-out reaches the owner as an empty data message with status 10, and receiving
            // goes on.
            pMsg->dwStats = dwResult;
            pMsg->dwDataLen = 0;
            CallBackData(pMsg);
            if (dwResult == OSTRIX_ERR_PEER_CLOSED)
            {
                break;
            }
            if (dwResult == OSTRIX_ERR_SOCKET)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkTCP::TCPLinkProc DoRealRecvEx Failed, ZIRBO_NETWORK_RECV_ERROR",
                          GetIndex());
                break;
            }
            continue;
        }
        if (bCheck)
        {
            u32 dwPrior = dwHeadLen;
            u32 dwShift = 0;
            i32 iHead = CheckHeadData(pRecv, dwRecv, byHead, &dwHeadLen, &dwShift);
            if (iHead == SERVER_LINK_HEAD_END)
            {
                break;
            }
            if (iHead == SERVER_LINK_HEAD_MORE)
            {
                continue;
            }
            InitMsg(SERVER_LINK_MSG_DATA);
            if (memcmp(byHead, SERVER_LINK_CMD_HEAD_MAGIC, 4) == 0 && dwHeadLen == SERVER_LINK_CMD_HEAD_LEN)
            {
                // The head is cut off and the rest delivered. With 10 bytes held and 100 received,
                // the shift is SERVER_LINK_CMD_HEAD_LEN - 10; a chunk that just completes the head
                // gives a length of 0.
                pMsg->pData = pRecv + dwShift;
                pMsg->dwDataLen = dwRecv - dwShift;
                memcpy(pMsg->byCmdHeadInfo, byHead + 32, 16);
            }
            else
            {
                // No command head: the bytes of earlier chunks held by the
                // check go out in front of this chunk.
                u32 dwKeep = dwPrior < dwHeadLen ? dwPrior : dwHeadLen;
                // Only bytes of earlier chunks are put back, as byHead also holds the start of
                // this one. With 3 held and 5 received, 3 are copied and 8 are delivered from
                // pRecv - 3.
                memcpy(pRecv - dwKeep, byHead, dwKeep);
                pMsg->pData = pRecv - dwKeep;
                pMsg->dwDataLen = dwRecv + dwKeep;
            }
            CallBackData(pMsg);
            // The head is looked for once per connection; later chunks go out as they come.
            bCheck = FALSE;
            continue;
        }
        InitMsg(SERVER_LINK_MSG_DATA);
        pMsg->dwDataLen = dwRecv;
        CallBackData(pMsg);
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkTCP::TCPLinkProc, Stop Real Recv, ZEM_CloseSocket[%d]", GetIndex(),
              (i32)sock);
    zem::zem_guard oLock2(&m_csAccept);
    // Taken out before the close: the system may give the same number to a new socket, which
    // StopWork would then shut down by mistake.
    m_sockSlot[iSlot] = ZEM_INVALID_SOCKET;
    oLock2.release();
    ZEM_CloseSocket(sock, FALSE);
    m_iPreview[iSlot].store(-1);
    InitMsg(SERVER_LINK_MSG_END);
    // No data goes with END, and acceptSock merely names the connection: the socket is closed
    // already and must not be closed again.
    pMsg->pData = nullptr;
    pMsg->dwStats = dwLastResult;
    CallBackData(pMsg);
    Pellum_SetLastError(dwLastResult);
    Memory_DelArray(pMsg);
    // Set last, after the final callback, because WaitSlotWorkEnd and GetAcceptIndex take it to
    // mean that nothing uses the slot any more.
    m_bWorkEnd[iSlot].store(1u);
}

} // namespace Ostrix
