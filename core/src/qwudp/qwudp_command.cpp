// Reliable-UDP endpoint: one UDP socket, its connections and its threads.
#include "qwudp/qwudp_command.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "base/memory/memory_mgr.h"
#include "base/utils/core_utils.h"
#include "core_errors.h"
#include "log_write.h"
#include "qwudp/qwudp_conn.h"
#include "qwudp/qwudp_link_mgr.h"
#include "qwudp/qwudp_packet.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

struct LayerThreadStart
{
    u32 (*pfnProc)(void*);
    void* pParam;
};

u32 LayerThreadEntry(void* pParam)
{
    LayerThreadStart stStart = *(LayerThreadStart*)pParam;
    delete (LayerThreadStart*)pParam;
    QWUDP_MarkLayerThread();
    return stStart.pfnProc(stStart.pParam);
}

} // namespace

ZEM_HANDLE QWUDP_Thread_Create(u32 (*pfnProc)(void*), void* pParam, u32 dwStackSize)
{
    LayerThreadStart* pStart = new (std::nothrow) LayerThreadStart{pfnProc, pParam};
    if (pStart == nullptr)
        return 0;
    ZEM_HANDLE h = ZEM_Thread_Create(LayerThreadEntry, pStart, dwStackSize, 0, 0, 0);
    if (h == 0)
        delete pStart;
    return h;
}

// Builds the runtime address of a caller's address (a colon selects IPv6).
static BOOL MakeSockAddr(const QWUDP_SOCK_ADDR* pAddr, ZEM_ADDR_T* pZemAddr)
{
    char szIP[sizeof(pAddr->szIP) + 1];
    memcpy(szIP, pAddr->szIP, sizeof(pAddr->szIP));
    szIP[sizeof(pAddr->szIP)] = '\0';
    memset(pZemAddr, 0, sizeof(*pZemAddr));
    const i32 iFamily = strchr(szIP, ':') != nullptr ? ZEM_AF_INET6 : ZEM_AF_INET;
    return Utils_MakeAddr(iFamily, szIP, pAddr->wPort, pZemAddr) == 0;
}

CQWUdpCommand::CQWUdpCommand()
    : m_bStop(FALSE), m_bRecvStop(FALSE), m_bDataStop(FALSE), m_bSendStop(FALSE), m_bStopClaimed(FALSE),
      m_bLockCreated(FALSE), m_hDataSem(0), m_bSemCreated(FALSE), m_bLinkLockCreated(FALSE),
      m_bThreadLockCreated(FALSE), m_iAf(ZEM_AF_INET), m_enumMode(ENUM_QWUDP_MODE_SERVER),
      m_iTableLimit(QWUDP_MAX_HANDLE), m_hThread(0), m_hDataTransThread(0), fnRecvCB(nullptr), pUserData(nullptr),
      m_dwLinkCount(0), m_pbyDeliverBuf(nullptr), m_iRecvDataCount(0), m_bRecvOverflow(FALSE), m_iInitIndex(0),
      m_iInitUsed(0), m_iInitCount(0), m_dwInitResetTick(0), m_dwLastSweepTick(0), m_bFirstRecvLogged(FALSE),
      m_bFirstRawSendLogged(FALSE), m_wMTU(QWUDP_MTU_DEFAULT)
{
    memset(m_ahSendThread, 0, sizeof(m_ahSendThread));
    for (i32 i = 0; i < QWUDP_SEND_THREADS; ++i)
        m_astSendParam[i] = {this, i};
    for (i32 i = 0; i < QWUDP_MAX_HANDLE; ++i)
        m_aiQWUDPHandle[i].store(-1, std::memory_order_relaxed);
    for (i32 i = 0; i < QWUDP_RECV_DATA_QUEUE; ++i)
        m_aiRecvData[i] = -1;
}

CQWUdpCommand::~CQWUdpCommand()
{
    Stop();
}

BOOL CQWUdpCommand::Start(void* pParams)
{
    const i32 h = GetIndex();
    QWUDP_CREATE_RECORD* pstQWUdpLinkNew = (QWUDP_CREATE_RECORD*)pParams;
    const char* pFail = nullptr;
    if (ZEM_MutexCreate(&m_csLock) != 0)
        pFail = "[%d]CQWUdpCommand::Start, ZEM_MutexCreate m_csLock Failed, syserror[%d]";
    else if ((m_bLockCreated = TRUE, ZEM_MutexCreate(&m_csLinkLock) != 0))
        pFail = "[%d]CQWUdpCommand::Start, ZEM_MutexCreate m_csLinkLock Failed, syserror[%d]";
    else if ((m_bLinkLockCreated = TRUE, ZEM_MutexCreate(&m_csThreadLock) != 0))
        pFail = "[%d]CQWUdpCommand::Start, ZEM_MutexCreate m_csLinkLock Failed, syserror[%d]";
    else if ((m_bThreadLockCreated = TRUE, ZEM_SemCreate(&m_hDataSem, 0) != 0))
        pFail = "[%d]CQWUdpCommand::Start, ZEM_SemCreate m_csLinkLock Failed, syserror[%d]";
    if (pFail != nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, pFail, h, ZEM_GetSystemLastError());
        Stop();
        return FALSE;
    }
    m_bSemCreated = TRUE;
    if (pstQWUdpLinkNew == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::Start, pstQWUdpLinkNew == NULL", h);
        Stop();
        return FALSE;
    }
    m_iAf = pstQWUdpLinkNew->stCond.iAf == ZEM_AF_INET6 ? ZEM_AF_INET6 : ZEM_AF_INET;
    m_pbyDeliverBuf = (u8*)Memory_NewArray(QWUDP_MAX_MESSAGE);
    if (m_pbyDeliverBuf == nullptr || m_oQWSocket.CreateSocket(m_iAf) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::Start, CreateSocket Failed", h);
        Stop();
        return FALSE;
    }
    m_oQWSocket.SetNoBlock(TRUE);
    m_enumMode = pstQWUdpLinkNew->stCond.enumMode;
    m_iTableLimit = m_enumMode == ENUM_QWUDP_MODE_SERVER ? QWUDP_MAX_HANDLE : 1;
    m_bStop.store(FALSE);
    return TRUE;
}

BOOL CQWUdpCommand::StopWork()
{
    // Flags only: the slot's exclusive lock is held, no other slot is locked here.
    if (m_bStopClaimed.exchange(TRUE))
        return FALSE;
    m_bStop.store(TRUE);
    m_bRecvStop.store(TRUE);
    m_bDataStop.store(TRUE);
    m_bSendStop.store(TRUE);
    return TRUE;
}

void CQWUdpCommand::WaitWorkEnd()
{
    m_bStop.store(TRUE);
    m_bRecvStop.store(TRUE);
    m_bDataStop.store(TRUE);
    m_bSendStop.store(TRUE);
    // Callers waiting in a connection's send or receive give up at once.
    for (i32 i = 0; i < m_iTableLimit; ++i)
    {
        const i32 hConn = m_aiQWUDPHandle[i].load();
        if (hConn < 0)
            continue;
        CRWGuard oGuard(hConn);
        CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
        if (pConn != nullptr)
            pConn->SetStopFlag();
    }
    ZEM_HANDLE ahWait[1 + QWUDP_SEND_THREADS];
    i32 n = 0;
    // The receive thread starts send threads: it ends first.
    StopRecvThread();
    zem::zem_guard oLock(m_bThreadLockCreated ? &m_csThreadLock : nullptr);
    ahWait[n++] = m_hDataTransThread;
    m_hDataTransThread = 0;
    for (i32 i = 0; i < QWUDP_SEND_THREADS; ++i)
    {
        ahWait[n++] = m_ahSendThread[i];
        m_ahSendThread[i] = 0;
    }
    oLock.release();
    for (i32 i = 0; i < n; ++i)
        if (ahWait[i] != 0)
            ZEM_Thread_Wait(ahWait[i]);
    // The connections go while no slot is held exclusively.
    for (i32 i = 0; i < QWUDP_MAX_HANDLE && m_dwLinkCount.load() > 0; ++i)
    {
        const i32 hConn = m_aiQWUDPHandle[i].load();
        if (hConn >= 0)
            CloseQWObj(hConn, FALSE);
    }
}

void CQWUdpCommand::StopRecvThread()
{
    m_bRecvStop.store(TRUE);
    ZEM_HANDLE h = 0;
    zem::zem_guard oLock(m_bThreadLockCreated ? &m_csThreadLock : nullptr);
    h = m_hThread;
    m_hThread = 0;
    oLock.release();
    if (h != 0)
        ZEM_Thread_Wait(h);
}

BOOL CQWUdpCommand::Stop()
{
    const i32 h = GetIndex();
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::Stop, in", h);
    WaitWorkEnd();
    // The connections leave the table here: they need not find their father.
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    for (i32 i = 0; i < QWUDP_MAX_HANDLE && m_dwLinkCount.load() > 0; ++i)
    {
        const i32 iConn = m_aiQWUDPHandle[i].exchange(-1);
        if (iConn < 0)
            continue;
        m_dwLinkCount.fetch_sub(1);
        {
            CRWGuard oGuard(iConn);
            CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(iConn) : nullptr;
            if (pConn != nullptr && pConn->GetFatherLink() == h)
                pConn->SetFatherLink(-1);
            else
                continue;
        }
        if (pMgr != nullptr)
            pMgr->Destroy(iConn);
    }
    m_oQWSocket.CloseSocket();
    if (m_pbyDeliverBuf != nullptr)
    {
        Memory_DelArray(m_pbyDeliverBuf);
        m_pbyDeliverBuf = nullptr;
    }
    if (m_bSemCreated)
    {
        ZEM_SemDestroy(&m_hDataSem);
        m_bSemCreated = FALSE;
    }
    if (m_bLockCreated)
    {
        ZEM_MutexDestroy(&m_csLock);
        m_bLockCreated = FALSE;
    }
    if (m_bLinkLockCreated)
    {
        ZEM_MutexDestroy(&m_csLinkLock);
        m_bLinkLockCreated = FALSE;
    }
    if (m_bThreadLockCreated)
    {
        ZEM_MutexDestroy(&m_csThreadLock);
        m_bThreadLockCreated = FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::Stop, out", h);
    return TRUE;
}

i32 CQWUdpCommand::ShutDown(i32 iHow)
{
    return m_oQWSocket.ShutDown(iHow);
}

BOOL CQWUdpCommand::Bind(QWUDP_SOCK_ADDR* pAddr)
{
    ZEM_ADDR_T stAddr;
    if (pAddr == nullptr || !MakeSockAddr(pAddr, &stAddr) || m_oQWSocket.Bind(&stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::Bind, Bind Failed, Addr[%.128s:%d]", GetIndex(),
                  pAddr != nullptr ? pAddr->szIP : "", pAddr != nullptr ? pAddr->wPort : 0);
        return FALSE;
    }
    return TRUE;
}

BOOL CQWUdpCommand::StartRecvThread()
{
    zem::zem_guard oGuard(&m_csThreadLock);
    if (m_hThread != 0)
        return TRUE;
    if (m_bStop.load())
        return FALSE;
    m_bRecvStop.store(FALSE);
    m_hThread = QWUDP_Thread_Create(QWUDP_Recv_Data_Proc, this, QWUDP_THREAD_STACK);
    if (m_hThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::StartRecvThread, ZEM_Thread_Create Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CQWUdpCommand::CreateDataTransThread()
{
    zem::zem_guard oGuard(&m_csThreadLock);
    if (m_hDataTransThread != 0)
        return TRUE;
    if (m_bStop.load())
        return FALSE;
    m_bDataStop.store(FALSE);
    m_hDataTransThread = QWUDP_Thread_Create(DataTransThread, this, QWUDP_THREAD_STACK);
    if (m_hDataTransThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::CreateDataTransThread, ZEM_Thread_Create Failed, syserror[%d]",
                  GetIndex(), ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CQWUdpCommand::CreateSendThread(i32 iIndex)
{
    const i32 k = iIndex % QWUDP_SEND_THREADS;
    zem::zem_guard oGuard(&m_csThreadLock);
    if (m_ahSendThread[k] != 0)
        return TRUE;
    if (m_bStop.load())
        return FALSE;
    m_ahSendThread[k] = QWUDP_Thread_Create(SendThreadProc, &m_astSendParam[k], QWUDP_THREAD_STACK);
    return m_ahSendThread[k] != 0;
}

BOOL CQWUdpCommand::Listen(void* pUser, QWUDP_RECV_DATA_CB fnCB)
{
    const i32 h = GetIndex();
    BOOL bRunning;
    {
        zem::zem_guard oGuard(&m_csThreadLock);
        bRunning = m_hThread != 0 || m_hDataTransThread != 0;
    }
    if (bRunning || fnCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdpCommand::Listen, Invalid Param, m_hThread[%d], fnRecvCB[0x%lX], m_hDataTransThread[%d]", h,
                  (i32)(m_hThread != 0), LogPtr((void*)fnCB), (i32)(m_hDataTransThread != 0));
        return FALSE;
    }
    pUserData.store(pUser);
    fnRecvCB.store(fnCB);
    if (!StartRecvThread())
        return FALSE;
    if (!CreateDataTransThread())
    {
        StopRecvThread();
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::Listen, SUCC, m_wPort[%d]", h, m_oQWSocket.m_wLocalPort);
    return TRUE;
}

BOOL CQWUdpCommand::SetRecvFun(QWUDP_RECV_DATA_CB fnCB, void* pUser)
{
    pUserData.store(pUser);
    fnRecvCB.store(fnCB);
    return CreateDataTransThread();
}

BOOL CQWUdpCommand::SendFin()
{
    const i32 iEnd = m_enumMode == ENUM_QWUDP_MODE_CLIENT ? 1 : m_iTableLimit;
    u32 dwVisited = 0;
    for (i32 i = 0; i < iEnd && dwVisited < m_dwLinkCount.load(); ++i)
    {
        const i32 hConn = m_aiQWUDPHandle[i].load();
        if (hConn < 0)
            continue;
        ++dwVisited;
        CRWGuard oGuard(hConn);
        CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
        if (pConn != nullptr)
            pConn->SendFin();
    }
    return TRUE;
}

i32 CQWUdpCommand::SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut)
{
    const i32 hConn = m_aiQWUDPHandle[0].load();
    if (m_enumMode == ENUM_QWUDP_MODE_CLIENT && hConn >= 0)
    {
        CRWGuard oGuard(hConn);
        CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
        return pConn != nullptr ? pConn->SendTo(pBuf, iBufLen, pAddr, nTimeOut) : -1;
    }
    return DirectSendTo(pBuf, iBufLen, pAddr);
}

i32 CQWUdpCommand::DirectSendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr)
{
    const i32 h = GetIndex();
    if (pAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::DirectSendTo, NULL == pstSockAddr, iBufLen[%d]", h, iBufLen);
        return 0;
    }
    if (!m_bFirstRawSendLogged.exchange(TRUE))
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::DirectSendTo, First Send, iBufLen[%d], Addr[%.128s:%d]", h, iBufLen,
                  pAddr->szIP, pAddr->wPort);
    ZEM_ADDR_T stAddr;
    if (!MakeSockAddr(pAddr, &stAddr))
        return -1;
    i32 iSize = m_oQWSocket.SendTo(pBuf, iBufLen, &stAddr);
    if (iSize < 0)
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::DirectSendTo, SendData Failed, iBufLen[%d], iSize[%d], Addr[%.128s:%d]",
                  h, iBufLen, iSize, pAddr->szIP, pAddr->wPort);
    return iSize;
}

BOOL CQWUdpCommand::SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize)
{
    return m_oQWSocket.SetBuffSize(iSndBuffSize, iRcvBuffSize);
}

i32 CQWUdpCommand::RecvFrom(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut)
{
    const i32 hConn = m_aiQWUDPHandle[0].load();
    if (hConn >= 0)
        return RecvFromQW(hConn, pBuf, iBufLen, pAddr, nTimeOut);
    return RecvFromNoQW((u8*)pBuf, iBufLen, pAddr, nTimeOut, FALSE);
}

i32 CQWUdpCommand::RecvFromQW(i32 iQWUDPHandle, void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut)
{
    if (pAddr == nullptr || iQWUDPHandle < 0 || iQWUDPHandle >= QWUDP_MAX_HANDLE)
        return 0;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(iQWUDPHandle) : nullptr;
    return pConn != nullptr ? pConn->RecvFromWithTimeOut(pBuf, iBufLen, pAddr, nTimeOut) : 0;
}

u32 CQWUdpCommand::QWUDP_Recv_Data_Proc(void* pParam)
{
    CQWUdpCommand* p = (CQWUdpCommand*)pParam;
    ZEM_ADDR_T stAddr;
    while (!p->m_bRecvStop.load())
        p->RecvFromNoQW(p->m_abyRecvBuf, sizeof(p->m_abyRecvBuf), &stAddr, QWUDP_RECV_WAIT_MS, TRUE);
    return 0;
}

i32 CQWUdpCommand::RecvFromNoQW(u8* pBuf, i32 iBufLen, ZEM_ADDR_T* pZemAddr, u32 nTimeOut, BOOL bSweep)
{
    const i32 h = GetIndex();
    if (pZemAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::RecvFromNoQW, NULL == pZemAddr", h);
        return 0;
    }
    if (bSweep)
    {
        const u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - m_dwLastSweepTick > QWUDP_KEEPALIVE_SWEEP_MS)
        {
            CheckDoKeepLive();
            m_dwLastSweepTick = dwNow;
        }
    }
    memset(pZemAddr, 0, sizeof(*pZemAddr));
    i32 iSize = m_oQWSocket.RecvData(pBuf, iBufLen, pZemAddr, (i32)nTimeOut);
    if (iSize < 0)
    {
        ZEM_Sleep(10);
        return iSize;
    }
    if (iSize == 0)
        return 0;
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pZemAddr, szIP, sizeof(szIP), &wPort);
    if (!m_bFirstRecvLogged)
    {
        m_bFirstRecvLogged = TRUE;
        Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::RecvFromNoQW, Recv First Packet, iSize[%d], Addr[%s:%d]", h, iSize,
                  szIP, wPort);
    }
    if (RUDP_IsPacket(pBuf, iSize))
    {
        ProccessRUDPData(pBuf, iSize, pZemAddr);
        return 0;
    }
    if (!bSweep)
        return iSize;
    QWUDP_RECV_DATA_CB fnCB = fnRecvCB.load();
    if (fnCB != nullptr)
    {
        QWUDP_RECV_DATA stData;
        memset(&stData, 0, sizeof(stData));
        stData.dwMsgType = ENUM_R_LINK_STATUS_FIRST;
        stData.enumDataType = 0;
        stData.iQWUDPHandle = -1;
        memcpy(stData.szIP, szIP, sizeof(stData.szIP));
        stData.wPort = wPort;
        stData.pData = pBuf;
        stData.dwDataLen = (u32)iSize;
        fnCB(pUserData.load(), &stData);
    }
    return iSize;
}

BOOL CQWUdpCommand::InitRateLimit()
{
    const u32 dwNow = ZEM_GetTimeTick();
    if (m_iInitCount < QWUDP_INIT_BURST)
    {
        // The window opens with its first INIT, not at a stale reset.
        if (m_iInitCount == 0)
            m_dwInitResetTick = dwNow;
        ++m_iInitCount;
        return TRUE;
    }
    if (dwNow - m_dwInitResetTick <= QWUDP_INIT_BURST_MS)
        return FALSE;
    m_iInitCount = 0;
    m_dwInitResetTick = dwNow;
    return TRUE;
}

BOOL CQWUdpCommand::SynFloodContrl(const u8* pbyHead)
{
    for (i32 i = 0; i < m_iInitUsed; ++i)
    {
        if (memcmp(m_abyInitHistory[i], pbyHead, 12) == 0)
        {
            Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::SynFloodContrl, iIndex[%d], pSynData[0x%lX], dwLength[%d]",
                      GetIndex(), i, LogPtr(pbyHead), 12);
            return FALSE;
        }
    }
    memcpy(m_abyInitHistory[m_iInitIndex], pbyHead, 12);
    m_iInitIndex = (m_iInitIndex + 1) % QWUDP_INIT_HISTORY;
    if (m_iInitUsed < QWUDP_INIT_HISTORY)
        ++m_iInitUsed;
    return TRUE;
}

void CQWUdpCommand::SendInvalidReply(const u8* pbyData, i32 iLen, const ZEM_ADDR_T* pAddr, i32 iQWUDPHandle,
                                     BOOL bStep3a)
{
    u8 byReply[RUDP_COMMON_HEAD_LEN];
    const i32 iReply = RUDP_BuildInvalidReply(pbyData, iLen, byReply);
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
    if (iReply == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdpCommand::ProccessRUDPData, Invalid byHeadLength[%d], iQWUDPHandle[%d], dwDataLen[%d], "
                  "byPacketType[%d], Addr[%s:%d]",
                  GetIndex(), pbyData[4], iQWUDPHandle, iLen, pbyData[5] & 0x3F, szIP, wPort);
        return;
    }
    i32 iSize = m_oQWSocket.SendTo(byReply, iReply, pAddr);
    if (iSize == iReply)
        return;
    if (bStep3a)
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ProccessRUDPData, SendData Failed, iQWUDPHandle[%d], Addr[%s:%d]",
                  GetIndex(), iQWUDPHandle, szIP, wPort);
    else
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CQWUdpCommand::ProccessRUDPData, SendData Failed, iQWUDPHandle[%d], iSize[%d], dwDataLen[%d], "
                  "byPacketType[%d], Addr[%s:%d]",
                  GetIndex(), iQWUDPHandle, iSize, iLen, pbyData[5] & 0x3F, szIP, wPort);
}

void CQWUdpCommand::ProccessRUDPData(const u8* pbyData, i32 iLen, const ZEM_ADDR_T* pAddr)
{
    const i32 h = GetIndex();
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
    RUDP_HEAD stHead;
    if (!RUDP_ReadHead(pbyData, iLen, &stHead))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ProccessRUDPData, Invalid dwDataLen[%d], Addr[%s:%d]", h, iLen, szIP,
                  wPort);
        return;
    }
    if (stHead.byPacketType > QWUDP_S_INVALID_PACKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ProccessRUDPData, Invalid byPacketType[%d], dwDataLen[%d], Addr[%s:%d]",
                  h, stHead.byPacketType, iLen, szIP, wPort);
        return;
    }
    if (stHead.byPacketType == QWUDP_S_INIT_PACKET)
    {
        if (m_enumMode != ENUM_QWUDP_MODE_SERVER)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ProccessRUDPData, INIT on a client, Addr[%s:%d]", h, szIP, wPort);
            return;
        }
        if (!InitRateLimit())
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ProccessRUDPData, INIT Rate Limit, Drop, Addr[%s:%d]", h, szIP,
                      wPort);
            return;
        }
        if (!SynFloodContrl(pbyData))
        {
            // A retransmitted INIT of a connection that exists is answered
            // again: its first INIT_ACK may have been lost.
            u32 dwCode = 0;
            const i32 hConn = FindQWUdpId(pAddr, &dwCode);
            if (hConn >= 0 && dwCode == stHead.dwCodeOrSeq)
            {
                CRWGuard oGuard(hConn);
                CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
                if (pConn != nullptr && !pConn->IsFin())
                    pConn->SendInitAckData();
            }
            return;
        }
        Log_Write(LOG_LEVEL_DBG,
                  "[%d]CQWUdpCommand::ProccessRUDPData, QWUDP_S_INIT_PACKET, m_wRemoteSessionId[%d], "
                  "m_dwRecognizeCode[%u], m_byRemoteVersion[%d], Addr[%s:%d]",
                  h, stHead.wSessionId, stHead.dwCodeOrSeq, stHead.byFlag, szIP, wPort);
        ManageInitPacket(pbyData, pAddr);
        return;
    }
    const i32 hConn = stHead.wSessionId;
    if (hConn >= QWUDP_MAX_HANDLE)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "[%d]CQWUdpCommand::ProccessRUDPData, Invalid iQWUDPHandle[%d], dwDataLen[%d], byPacketType[%d], "
                  "Addr[%s:%d]",
                  h, hConn, iLen, stHead.byPacketType, szIP, wPort);
        return;
    }
    BOOL bNewData = FALSE;
    i32 iDataNum = 0;
    BOOL bFound = FALSE;
    {
        CRWGuard oGuard(hConn);
        CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
        // Only this endpoint's own connections, and only from their own peer.
        if (pConn != nullptr && pConn->GetFatherLink() == h)
        {
            bFound = TRUE;
            if (!pConn->CheckAddr(pAddr))
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdpCommand::ProccessRUDPData, CheckAddr Failed, Drop, iQWUDPHandle[%d], byPacketType[%d], "
                          "Addr[%s:%d]",
                          h, hConn, stHead.byPacketType, szIP, wPort);
                return;
            }
            if (stHead.byPacketType == QWUDP_S_DATA_PACKET && stHead.byHeadLength > RUDP_DATA_HEAD_V1 &&
                iLen >= RUDP_DATA_HEAD_V2 && !pConn->CheckSameRemote(RUDP_GetU32(pbyData + 20)))
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdpCommand::ProccessRUDPData, CheckSameRemote Failed, dwRecognizeCode[%u], "
                          "iQWUDPHandle[%d], Addr[%s:%d]",
                          h, RUDP_GetU32(pbyData + 20), hConn, szIP, wPort);
                SendInvalidReply(pbyData, iLen, pAddr, hConn, TRUE);
                return;
            }
            // A closing side still takes the peer's answers to its FIN.
            if (pConn->IsFin() && stHead.byPacketType != QWUDP_S_FIN_RET_PACKET &&
                stHead.byPacketType != QWUDP_S_FIN_PACKET)
            {
                Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::ProccessRUDPData, m_bFin is TRUE, dwDataLen[%d], Addr[%s:%d]", h,
                          iLen, szIP, wPort);
                return;
            }
            if (pConn->ManageRecvData(pbyData, iLen, &bNewData, &iDataNum) != 0)
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdpCommand::ProccessRUDPData, ManageRecvData Failed, iQWUDPHandle[%d], dwDataLen[%d], "
                          "iDataNum[%d], Addr[%s:%d]",
                          h, hConn, iLen, iDataNum, szIP, wPort);
            if (bNewData && fnRecvCB.load() == nullptr)
                pConn->PostData();
        }
    }
    if (!bFound)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "[%d]CQWUdpCommand::ProccessRUDPData, poQWUdp is NULL, iQWUDPHandle[%d], dwDataLen[%d], byPacketType[%d], "
                  "Addr[%s:%d]",
                  h, hConn, iLen, stHead.byPacketType, szIP, wPort);
        if (stHead.byPacketType == QWUDP_S_DATA_PACKET && stHead.byHeadLength > RUDP_DATA_HEAD_V0)
            SendInvalidReply(pbyData, iLen, pAddr, hConn, FALSE);
        return;
    }
    if (bNewData && fnRecvCB.load() != nullptr)
        StoreRecvData(hConn, iDataNum);
}

void CQWUdpCommand::ManageInitPacket(const u8* pbyData, const ZEM_ADDR_T* pAddr)
{
    RUDP_HEAD stHead;
    RUDP_ReadHead(pbyData, RUDP_COMMON_HEAD_LEN, &stHead);
    const i32 hConn = CreateQWObj(pAddr, stHead.byFlag, stHead.wSessionId, stHead.dwCodeOrSeq);
    if (hConn < 0)
    {
        char szIP[128];
        u16 wPort = 0;
        QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ManageInitPacket, CreateQWObj Failed, Addr[%s:%d]", GetIndex(), szIP,
                  wPort);
        return;
    }
    CRWGuard oGuard(hConn);
    CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
    if (pConn != nullptr)
        pConn->SendInitAckData();
}

i32 CQWUdpCommand::FindQWUdpId(const ZEM_ADDR_T* pAddr, u32* pdwCode)
{
    u32 dwVisited = 0;
    for (i32 i = 0; i < m_iTableLimit && dwVisited < m_dwLinkCount.load(); ++i)
    {
        const i32 hConn = m_aiQWUDPHandle[i].load();
        if (hConn < 0)
            continue;
        ++dwVisited;
        CRWGuard oGuard(hConn);
        CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
        if (pConn != nullptr && pConn->CheckAddr(pAddr))
        {
            *pdwCode = pConn->GetRecognizeCode();
            return hConn;
        }
    }
    return -1;
}

void CQWUdpCommand::ReportStop(i32 iQWUDPHandle)
{
    QWUDP_RECV_DATA_CB fnCB = fnRecvCB.load();
    if (fnCB == nullptr)
        return;
    QWUDP_RECV_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.dwMsgType = ENUM_R_LINK_STATUS_STOP;
    stData.enumDataType = 1;
    stData.iQWUDPHandle = iQWUDPHandle;
    fnCB(pUserData.load(), &stData);
}

i32 CQWUdpCommand::CreateQWObj(const ZEM_ADDR_T* pAddr, u8 byVersion, u16 wSession, u32 dwCode)
{
    const i32 h = GetIndex();
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
    u32 dwOldCode = 0;
    const i32 hOld = FindQWUdpId(pAddr, &dwOldCode);
    if (hOld >= 0)
    {
        if (dwOldCode == dwCode)
        {
            Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::CreateQWObj, CheckSameRemote SUCC, iQWUDPHandle[%d], Addr[%s:%d]", h,
                      hOld, szIP, wPort);
            return hOld;
        }
        ReportStop(hOld);
        CloseQWObj(hOld, FALSE);
    }
    if (!StartRecvThread())
        return -1;
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    QWUDP_CREATE_RECORD stRecord;
    memset(&stRecord, 0, sizeof(stRecord));
    stRecord.stCond.iAf = m_iAf;
    stRecord.stCond.enumType = ENUM_QWUDP_TYPE_COMMAND;
    stRecord.stCond.enumMode = m_enumMode;
    stRecord.dwCreateMark = 0;
    const i32 hConn = pMgr != nullptr ? pMgr->Create(&stRecord) : -1;
    if (hConn < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::CreateQWObj, Create Failed", h);
        return -1;
    }
    i32 iIndex = -1;
    {
        zem::zem_guard oGuard(&m_csLinkLock);
        if (oGuard.IsLocked())
        {
            for (i32 i = 0; i < m_iTableLimit; ++i)
            {
                if (m_aiQWUDPHandle[i].load() < 0)
                {
                    iIndex = i;
                    break;
                }
            }
        }
        if (iIndex >= 0)
        {
            // Set up before the entry is seen: the send threads walk the table.
            CRWGuard oConnGuard(hConn);
            CQWUdp* pConn = oConnGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
            if (pConn != nullptr)
            {
                pConn->SetRemoteVersion(byVersion);
                pConn->SetRemoteSessionId(wSession);
                pConn->SetRecognizeCode(dwCode);
                pConn->SetFatherLink(h);
                pConn->SetSocket(m_oQWSocket.GetSocket());
                pConn->SetRemoteAddr(pAddr);
                pConn->SetLocalPort(m_oQWSocket.m_wLocalPort);
                pConn->SetMode(m_enumMode);
                m_aiQWUDPHandle[iIndex].store(hConn);
                m_dwLinkCount.fetch_add(1);
            }
            else
                iIndex = -1;
        }
    }
    if (iIndex < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::CreateQWObj, m_aiQWUDPHandle is Full, iIndex[%d], Destroy iQWUDPHandle[%d]",
                  h, iIndex, hConn);
        pMgr->Destroy(hConn);
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG,
              "[%d]CQWUdpCommand::CreateQWObj, iQWUDPHandle[%d], m_wRemoteSessionId[%d], m_dwRecognizeCode[%u], Addr[%s:%d]",
              h, hConn, wSession, dwCode, szIP, wPort);
    if (!CreateSendThread(iIndex))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::CreateQWObj, CreateSendThread Failed, syserror[%d], Destroy, iQWUDPHandle[%d]",
                  h, ZEM_GetSystemLastError(), hConn);
        CloseQWObj(hConn, FALSE);
        return -1;
    }
    return hConn;
}

BOOL CQWUdpCommand::DeleteHandle(i32 iQWUDPHandle)
{
    zem::zem_guard oGuard(&m_csLinkLock);
    if (!oGuard.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::DeleteHandle, Lock m_csLinkLock Failed", GetIndex());
        return FALSE;
    }
    BOOL bDelSucc = FALSE;
    for (i32 i = 0; i < QWUDP_MAX_HANDLE; ++i)
    {
        i32 iExpected = iQWUDPHandle;
        if (m_aiQWUDPHandle[i].compare_exchange_strong(iExpected, -1))
        {
            m_dwLinkCount.fetch_sub(1);
            bDelSucc = TRUE;
            break;
        }
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::DeleteHandle, iQWUDPHandle[%d], bDelSucc[%d]", GetIndex(), iQWUDPHandle,
              bDelSucc);
    return bDelSucc;
}

BOOL CQWUdpCommand::CloseQWObj(i32 iQWUDPHandle, BOOL bCloseThread)
{
    if (iQWUDPHandle < 0)
        return FALSE;
    if (bCloseThread)
        StopRecvThread();
    // Out of the table first and fatherless: its Stop then needs no lock of
    // this endpoint's slot (which a destroy of the endpoint may hold).
    DeleteHandle(iQWUDPHandle);
    {
        CRWGuard oGuard(iQWUDPHandle);
        CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(iQWUDPHandle) : nullptr;
        if (pConn != nullptr && pConn->GetFatherLink() == GetIndex())
            pConn->SetFatherLink(-1);
    }
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    return pMgr != nullptr && pMgr->Destroy(iQWUDPHandle);
}

BOOL CQWUdpCommand::CloseClientLink()
{
    CloseQWObj(m_aiQWUDPHandle[0].load(), TRUE);
    return TRUE;
}

BOOL CQWUdpCommand::ConnectRemote(QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut)
{
    const i32 h = GetIndex();
    ZEM_ADDR_T stAddr;
    i32 hConn = -1;
    if (pAddr != nullptr && MakeSockAddr(pAddr, &stAddr))
        hConn = CreateQWObj(&stAddr, QWUDP_LOCAL_VERSION, QWUDP_INVALID_SESSION, 0);
    if (hConn < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ConnectRemote, CreateQWObj Failed", h);
        return FALSE;
    }
    if (!ConnectRemote(nTimeOut))
    {
        CloseQWObj(m_aiQWUDPHandle[0].load(), TRUE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ConnectRemote, ConnectRemote Failed, nTimeOut[%d]", h, nTimeOut);
        return FALSE;
    }
    return TRUE;
}

BOOL CQWUdpCommand::ConnectRemote(u32 nTimeOut)
{
    const i32 h = GetIndex();
    const u32 dwCode = (u32)(ZEM_TimeNow() / 1000);
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::ConnectRemote, m_dwRecognizeCode[%u], nTimeOut[%d]", h, dwCode, nTimeOut);
    const i32 hConn = m_aiQWUDPHandle[0].load();
    CRWGuard oGuard(hConn);
    CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
    if (pConn == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CQWUdpCommand::ConnectRemote, GetMember Failed, m_aiQWUDPHandle[0][%d]", h, hConn);
        return FALSE;
    }
    pConn->SetRecognizeCode(dwCode);
    const u32 dwStart = ZEM_GetTimeTick();
    while (!m_bStop.load())
    {
        pConn->SendInitData();
        const u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - dwStart >= nTimeOut)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUdpCommand::ConnectRemote, Timeout, iTimeCount[%d], iTimeCountBase[%d], nTimeOut[%d]", h,
                      dwNow, dwStart, nTimeOut);
            return FALSE;
        }
        pConn->CondTimeWait(QWUDP_CONNECT_STEP_MS);
        if (pConn->HaveRecvInitAck())
            return TRUE;
    }
    return FALSE;
}

u32 CQWUdpCommand::SendThreadProc(void* pParam)
{
    QWUDP_SEND_THREAD_PARAM* pSend = (QWUDP_SEND_THREAD_PARAM*)pParam;
    CQWUdpCommand* p = pSend->pCommand;
    while (!p->m_bSendStop.load())
    {
        u32 dwVisited = 0;
        for (i32 i = pSend->iIndex; i < p->m_iTableLimit && !p->m_bSendStop.load(); i += QWUDP_SEND_THREADS)
        {
            const i32 hConn = p->m_aiQWUDPHandle[i].load();
            if (hConn < 0)
                continue;
            CRWGuard oGuard(hConn);
            CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
            if (pConn != nullptr)
            {
                pConn->ResendData();
                pConn->SendDataToSocket();
            }
            if (++dwVisited >= p->m_dwLinkCount.load())
                break;
        }
        ZEM_Sleep(QWUDP_SEND_STEP_MS);
    }
    return 0;
}

i32 CQWUdpCommand::StoreRecvData(i32 iQWUDPHandle, i32 iDataNum)
{
    {
        zem::zem_guard oGuard(&m_csLock);
        for (i32 i = 0; i < iDataNum; ++i)
        {
            if (m_iRecvDataCount >= QWUDP_RECV_DATA_QUEUE)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CQWUdpCommand::StoreRecvData, Invalid m_iRecvDataCount[%d], iDataNum[%d], iQWUDPHandle[%d]",
                          GetIndex(), m_iRecvDataCount, iDataNum, iQWUDPHandle);
                // The data-transfer thread sweeps every connection once the
                // queue drains, so nothing is left behind.
                m_bRecvOverflow.store(TRUE);
                break;
            }
            m_aiRecvData[m_iRecvDataCount++] = iQWUDPHandle;
        }
    }
    ZEM_SemPost(&m_hDataSem);
    return m_bRecvOverflow.load() ? -1 : 0;
}

i32 CQWUdpCommand::GetRecvDataSessionId()
{
    zem::zem_guard oGuard(&m_csLock);
    if (m_iRecvDataCount <= 0)
        return -1;
    const i32 h = m_aiRecvData[0];
    memmove(&m_aiRecvData[0], &m_aiRecvData[1], sizeof(i32) * (size_t)(m_iRecvDataCount - 1));
    m_aiRecvData[--m_iRecvDataCount] = -1;
    return h;
}

void CQWUdpCommand::DeliverOne(i32 iQWUDPHandle)
{
    QWUDP_RECV_DATA_CB fnCB = fnRecvCB.load();
    if (fnCB == nullptr)
        return;
    // One message at a time, the callback outside the connection's slot lock:
    // it may call back into this connection.
    while (!m_bDataStop.load())
    {
        QWUDP_RECV_DATA stData;
        BOOL bGot = FALSE;
        {
            CRWGuard oGuard(iQWUDPHandle);
            CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(iQWUDPHandle) : nullptr;
            if (pConn != nullptr && pConn->GetFatherLink() == GetIndex())
                bGot = pConn->DeliverRecvData(m_pbyDeliverBuf, QWUDP_MAX_MESSAGE, &stData);
        }
        if (!bGot)
            return;
        fnCB(pUserData.load(), &stData);
    }
}

u32 CQWUdpCommand::DataTransThread(void* pParam)
{
    CQWUdpCommand* p = (CQWUdpCommand*)pParam;
    while (!p->m_bDataStop.load())
    {
        i32 hConn = p->GetRecvDataSessionId();
        if (hConn < 0)
        {
            if (p->m_bRecvOverflow.exchange(FALSE))
            {
                for (i32 i = 0; i < p->m_iTableLimit && !p->m_bDataStop.load(); ++i)
                {
                    const i32 hAny = p->m_aiQWUDPHandle[i].load();
                    if (hAny >= 0)
                        p->DeliverOne(hAny);
                }
                continue;
            }
            if (ZEM_SemTimedWait(&p->m_hDataSem, 100) != 0)
                continue;
            hConn = p->GetRecvDataSessionId();
            if (hConn < 0)
                continue;
        }
        p->DeliverOne(hConn);
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CQWUdpCommand::DataTransThread, Exit", p->GetIndex());
    return 0;
}

void CQWUdpCommand::CheckDoKeepLive()
{
    const BOOL bServer = m_enumMode == ENUM_QWUDP_MODE_SERVER;
    const i32 iEnd = bServer ? m_iTableLimit : 1;
    u32 dwVisited = 0;
    const u32 dwCount = m_dwLinkCount.load();
    for (i32 i = 0; i < iEnd && dwVisited < dwCount; ++i)
    {
        const i32 hConn = m_aiQWUDPHandle[i].load();
        if (hConn < 0)
            continue;
        ++dwVisited;
        BOOL bEnded = FALSE;
        {
            CRWGuard oGuard(hConn);
            CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(hConn) : nullptr;
            bEnded = pConn != nullptr && pConn->CheckDoKeepLive();
        }
        if (!bEnded)
            continue;
        ReportStop(hConn);
        if (bServer)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CQWUdpCommand::CheckDoKeepLive, Timeout, Destroy iQWUDPHandle[%d], dwLinkCount[%d], iIndex[%d]",
                      GetIndex(), hConn, m_dwLinkCount.load(), i);
            CloseQWObj(hConn, FALSE);
        }
    }
}

} // namespace Ostrix
