// Port pools: the global TCP and UDP pools and the indexed pool manager.
#include "link/port_pool.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "zem_addr.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_string.h"

namespace Ostrix {

// Ring

CPortRing::CPortRing() : m_iHead(0), m_iTail(0)
{
    memset(m_dwSlot, 0, sizeof(m_dwSlot));
    m_bMutex = ZEM_MutexCreate(&m_stMutex, 0) == 0;
}

CPortRing::~CPortRing()
{
    if (m_bMutex)
        ZEM_MutexDestroy(&m_stMutex);
}

BOOL CPortRing::Push(u32 dwPort)
{
    zem::zem_guard stGuard(&m_stMutex);
    i32 iNext = (m_iTail + 1) % PORT_RING_SLOT_NUM;
    if (iNext == m_iHead)
        return FALSE;
    m_iTail = iNext;
    m_dwSlot[m_iTail] = dwPort;
    return TRUE;
}

u32 CPortRing::Front()
{
    zem::zem_guard stGuard(&m_stMutex);
    if (m_iHead == m_iTail)
        return 0;
    return m_dwSlot[(m_iHead + 1) % PORT_RING_SLOT_NUM];
}

void CPortRing::Pop()
{
    zem::zem_guard stGuard(&m_stMutex);
    if (m_iHead != m_iTail)
        m_iHead = (m_iHead + 1) % PORT_RING_SLOT_NUM;
}

void CPortRing::Clear()
{
    zem::zem_guard stGuard(&m_stMutex);
    m_iHead = m_iTail;
}

u32 CPortRing::Count()
{
    zem::zem_guard stGuard(&m_stMutex);
    i32 n = m_iTail - m_iHead;
    if (n < 0)
        n += PORT_RING_SLOT_NUM;
    return (u32)n;
}

// Global pools

CPortRingPool::CPortRingPool() : m_bMutex(FALSE), m_wMaxPort(0), m_wMinPort(0)
{
    m_bMutex = ZEM_MutexCreate(&m_stMutex, 0) == 0;
}

CPortRingPool::~CPortRingPool()
{
    if (m_bMutex)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutex = FALSE;
    }
}

i32 CPortRingPool::FillRange(u16 wMinPort, u16 wMaxPort)
{
    if (!m_bMutex)
        return -1;
    zem::zem_guard oLock(&m_stMutex);
    if (wMaxPort < wMinPort)
    {
        return -1;
    }
    m_Ring.Clear();
    for (u32 dwPort = wMinPort; dwPort <= wMaxPort; ++dwPort)
    {
        if (!m_Ring.Push(dwPort))
            break;
    }
    m_wMaxPort = wMaxPort;
    m_wMinPort = wMinPort;
    return 0;
}

void CPortRingPool::ClearRange()
{
    if (!m_bMutex)
        return;
    zem::zem_guard oLock(&m_stMutex);
    m_Ring.Clear();
}

u16 CPortRingPool::ProbePort(u16 wAddrFamily, BOOL bEven, i32 iSockType, i32 iProto, const char* pLogFmt)
{
    if (!m_bMutex)
        return 0;
    zem::zem_guard oLock(&m_stMutex);
    u32 n = m_Ring.Count();
    if (n == 0)
    {
        return 0;
    }
    ZEM_SOCKET s = ZEM_CreateSocket(wAddrFamily, iSockType, iProto);
    if (s == ZEM_INVALID_SOCKET)
    {
        return 0;
    }
    // The links bind with SO_REUSEADDR: probe the same way (a port of a closed link may be in TIME_WAIT).
    ZEM_SetReuseAddr(s, TRUE);
    u16 wResult = 0;
    while (n >= 1)
    {
        u32 dwPort = m_Ring.Front();
        m_Ring.Pop();
        if (bEven && (dwPort & 1))
        {
            m_Ring.Push(dwPort);
            --n;
            continue;
        }
        ZEM_ADDR_T stAddr;
        memset(&stAddr, 0, sizeof(stAddr));
        i32 iMake = -1;
        if (wAddrFamily == ZEM_AF_INET)
        {
            char szIP[16] = {0};
            LinkGlue_GetLocalIPv4Str(szIP);
            iMake = ZEM_MakeAddrByString(ZEM_AF_INET, szIP, (u16)dwPort, &stAddr);
        }
        else
        {
            u8 byIP6[16] = {0};
            LinkGlue_GetLocalIPv6(byIP6);
            iMake = ZEM_MakeAddr6(byIP6, (u16)dwPort, &stAddr);
        }
        if (iMake == 0 && ZEM_Bind(s, &stAddr) == 0)
        {
            Log_Write(LOG_LEVEL_DBG, pLogFmt, dwPort);
            wResult = (u16)dwPort;
            break;
        }
        if (iMake == 0)
        {
            // A failed bind leaves the probe usable on Linux, but start clean for the next port.
            ZEM_CloseSocket(s, FALSE);
            s = ZEM_CreateSocket(wAddrFamily, iSockType, iProto);
            if (s == ZEM_INVALID_SOCKET)
            {
                m_Ring.Push(dwPort);
                return 0;
            }
            ZEM_SetReuseAddr(s, TRUE);
        }
        m_Ring.Push(dwPort);
        --n;
    }
    ZEM_CloseSocket(s, FALSE);
    return wResult;
}

void CPortRingPool::GiveBack(u16 wPort)
{
    if (!m_bMutex)
        return;
    zem::zem_guard oLock(&m_stMutex);
    if (wPort >= m_wMinPort && wPort <= m_wMaxPort && m_wMaxPort != 0)
        m_Ring.Push(wPort);
}

CTcpPortPool::CTcpPortPool()
{
    if (!m_bMutex)
        Log_Write(LOG_LEVEL_ERR, "CUdpPortPool::CTcpPortPool ZEM_MutexCreate Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
}

CTcpPortPool::~CTcpPortPool() {}

i32 CTcpPortPool::CreatePortPool(u16 wMinPort, u16 wMaxPort)
{
    return FillRange(wMinPort, wMaxPort);
}

void CTcpPortPool::DestroyPortPool()
{
    ClearRange();
}

u16 CTcpPortPool::GetPort(u16 wAddrFamily, BOOL bEven)
{
    return ProbePort(wAddrFamily, bEven, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP, "Get tcp port %d");
}

void CTcpPortPool::ReusePort(u16 wPort)
{
    GiveBack(wPort);
}

CUdpPortPool::CUdpPortPool()
{
    if (!m_bMutex)
        Log_Write(LOG_LEVEL_ERR, "CUdpPortPool::CUdpPortPool ZEM_MutexCreate Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
}

CUdpPortPool::~CUdpPortPool() {}

i32 CUdpPortPool::CreatePortPool(u16 wMinPort, u16 wMaxPort)
{
    return FillRange(wMinPort, wMaxPort);
}

void CUdpPortPool::DestroyPortPool()
{
    ClearRange();
}

u16 CUdpPortPool::GetPort(u16 wAddrFamily, BOOL bEven)
{
    return ProbePort(wAddrFamily, bEven, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP, "Get udp port %d");
}

void CUdpPortPool::ReusePort(u16 wPort)
{
    GiveBack(wPort);
}

// Indexed pools

CPortPool::CPortPool()
    : m_bInit(0), m_wMinPort(0), m_wMaxPort(0), m_dwCursor(0), m_wAddrFamily(0), m_wType(0), m_pPortUsedArray(nullptr)
{
    memset(m_szBindIP, 0, sizeof(m_szBindIP));
}

CPortPool::~CPortPool()
{
    if (m_bInit)
    {
        Memory_DelArray(m_pPortUsedArray);
        m_pPortUsedArray = nullptr;
        ZEM_MutexDestroy(&m_stMutex);
        m_bInit = 0;
    }
}

BOOL CPortPool::CreatePortPool(const char* pIP, u16 wAddrFamily, u16 wType, u16 wMinPort, u16 wMaxPort)
{
    if (m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::CreatePortPool, Order Error");
        return FALSE;
    }
    if (wMinPort >= wMaxPort)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::CreatePortPool, Invalid Param, wMinPort[%d], wMaxPort[%d]", wMinPort,
                  wMaxPort);
        return FALSE;
    }
    if (wAddrFamily != ZEM_AF_INET && wAddrFamily != ZEM_AF_INET6)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::CreatePortPool, Invalid wAddrFamily[%d]", wAddrFamily);
        return FALSE;
    }
    if (wType != PORT_POOL_TYPE_TCP && wType != PORT_POOL_TYPE_UDP)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::CreatePortPool, Invalid wType[%d]", wType);
        return FALSE;
    }
    if (ZEM_MutexCreate(&m_stMutex, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::CreatePortPool, ZEM_MutexCreate Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    u32 dwCount = (u32)wMaxPort - wMinPort;
    m_pPortUsedArray = (u8*)Memory_NewArray(dwCount);
    if (m_pPortUsedArray == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::CreatePortPool, New m_pPortUsedArray Failed");
        ZEM_MutexDestroy(&m_stMutex);
        return FALSE;
    }
    memset(m_pPortUsedArray, 0, dwCount);
    m_bInit = 1;
    memset(m_szBindIP, 0, sizeof(m_szBindIP));
    if (pIP != nullptr)
    {
        if (pIP[0] == '\0')
            ZEM_StrscpyPad(m_szBindIP, wAddrFamily == ZEM_AF_INET ? "0.0.0.0" : "::", sizeof(m_szBindIP));
        else
            ZEM_StrscpyPad(m_szBindIP, pIP, sizeof(m_szBindIP));
    }
    m_wMinPort = wMinPort;
    m_wMaxPort = wMaxPort;
    m_wAddrFamily = wAddrFamily;
    m_wType = wType;
    return TRUE;
}

u16 CPortPool::GetPort()
{
    if (!m_bInit)
        return 0;
    zem::zem_guard stGuard(&m_stMutex);
    i32 nCount = (i32)m_wMaxPort - (i32)m_wMinPort;
    if (nCount <= 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::GetPort, nCount[%d] <= 0", nCount);
        return 0;
    }
    BOOL bTcp = m_wType == PORT_POOL_TYPE_TCP;
    ZEM_SOCKET s = ZEM_CreateSocket(m_wAddrFamily, m_wType, bTcp ? ZEM_IPPROTO_TCP : ZEM_IPPROTO_UDP);
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPool::GetPort, ZEM_CreateSocket Failed, syserror[%d], m_wType[%d]",
                  ZEM_GetSystemLastError(), m_wType);
        return 0;
    }
    u16 wResult = 0;
    for (i32 i = 0; i < nCount; ++i)
    {
        if (m_dwCursor >= (u32)nCount)
            m_dwCursor = 0;
        if (m_pPortUsedArray[m_dwCursor])
        {
            ++m_dwCursor;
            continue;
        }
        u16 wPort = (u16)(m_wMinPort + m_dwCursor);
        ZEM_ADDR_T stAddr;
        memset(&stAddr, 0, sizeof(stAddr));
        const char* pBind = m_szBindIP[0] != '\0' ? m_szBindIP : (m_wAddrFamily == ZEM_AF_INET ? "0.0.0.0" : "::");
        if (ZEM_MakeAddrByString(m_wAddrFamily, pBind, wPort, &stAddr) == 0 && ZEM_Bind(s, &stAddr) == 0)
        {
            Log_Write(LOG_LEVEL_DBG, "CPortPool::GetPort, ZEM_Bind SUCC Addr[%s:%d], Get wPort[%d]", pBind, wPort,
                      wPort);
            m_pPortUsedArray[m_dwCursor] = 1;
            ++m_dwCursor;
            wResult = wPort;
            break;
        }
        Log_Write(LOG_LEVEL_DBG, "CPortPool::GetPort, ZEM_Bind Failed Addr[%s:%d], m_wType[%d]", pBind, wPort, m_wType);
        ++m_dwCursor;
    }
    ZEM_CloseSocket(s, FALSE);
    return wResult;
}

void CPortPool::FreePort(u16 wPort)
{
    if (!m_bInit)
        return;
    zem::zem_guard stGuard(&m_stMutex);
    if (wPort >= m_wMinPort && wPort < m_wMaxPort)
        m_pPortUsedArray[wPort - m_wMinPort] = 0;
}

// Manager

CPortPoolMgr::CPortPoolMgr() : m_bInit(FALSE), m_dwRes(0)
{
    memset(m_pPool, 0, sizeof(m_pPool));
}

CPortPoolMgr::~CPortPoolMgr()
{
    for (auto& p : m_pPool)
    {
        delete p;
        p = nullptr;
    }
    if (m_bInit)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bInit = FALSE;
    }
}

BOOL CPortPoolMgr::Init()
{
    if (m_bInit)
    {
        Log_Write(LOG_LEVEL_DBG, "CPortPoolMgr::Init, Already Inited");
        return TRUE;
    }
    if (ZEM_MutexCreate(&m_stMutex, 0) != 0)
    {
        Log_Write(LOG_LEVEL_DBG, "CPortPoolMgr::Init, ZEM_MutexCreate Failed, syserror[%d]", ZEM_GetSystemLastError());
        return FALSE;
    }
    m_bInit = TRUE;
    return TRUE;
}

i32 CPortPoolMgr::CreatePortPool(const char* pIP, u16 wAddrFamily, u16 wType, u16 wMinPort, u16 wMaxPort)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::CreatePortPool, Not Inited");
        return -1;
    }
    if (wMaxPort <= wMinPort)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::CreatePortPool, wMaxPort[%d] <= wMinPort[%d]", wMaxPort, wMinPort);
        return -1;
    }
    zem::zem_guard stGuard(&m_stMutex);
    for (i32 i = 0; i < PORT_POOL_MGR_MAX_NUM; ++i)
    {
        if (m_pPool[i] != nullptr)
            continue;
        CPortPool* pPool = new (std::nothrow) CPortPool();
        if (pPool == nullptr)
            break;
        if (!pPool->CreatePortPool(pIP, wAddrFamily, wType, wMinPort, wMaxPort))
        {
            Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::CreatePortPool, Failed, i[%d]", i);
            delete pPool;
            break;
        }
        m_pPool[i] = pPool;
        Log_Write(LOG_LEVEL_DBG, "CPortPoolMgr::CreatePortPool, SUCC, handle[%d]", i);
        return i;
    }
    Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::CreatePortPool, Failed");
    return -1;
}

u16 CPortPoolMgr::GetPort(i32 nPortPool)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::GetPort, Not Inited");
        return 0;
    }
    if (nPortPool < 0 || nPortPool >= PORT_POOL_MGR_MAX_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::GetPort, Invalid nPortPool[%d]", nPortPool);
        return 0;
    }
    zem::zem_guard stGuard(&m_stMutex);
    u16 wPort = m_pPool[nPortPool] != nullptr ? m_pPool[nPortPool]->GetPort() : 0;
    if (wPort == 0)
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::GetPort, Failed");
    return wPort;
}

void CPortPoolMgr::ResusePort(i32 nPortPool, u16 wPort)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::ResusePort, Not Inited");
        return;
    }
    if (nPortPool < 0 || nPortPool >= PORT_POOL_MGR_MAX_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::ResusePort, Invalid nPortPool[%d]", nPortPool);
        return;
    }
    zem::zem_guard stGuard(&m_stMutex);
    if (m_pPool[nPortPool] != nullptr)
        m_pPool[nPortPool]->FreePort(wPort);
}

BOOL CPortPoolMgr::DestroyPortPool(i32 nPortPool)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::DestroyPortPool, Not Inited");
        return FALSE;
    }
    if (nPortPool < 0 || nPortPool >= PORT_POOL_MGR_MAX_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::DestroyPortPool, Invalid nPortPool[%d]", nPortPool);
        return FALSE;
    }
    zem::zem_guard stGuard(&m_stMutex);
    if (m_pPool[nPortPool] == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortPoolMgr::DestroyPortPool, Invalid nPortPool[%d], Not Find", nPortPool);
        return FALSE;
    }
    delete m_pPool[nPortPool];
    m_pPool[nPortPool] = nullptr;
    return TRUE;
}

} // namespace Ostrix
