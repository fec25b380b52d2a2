// Port pools: the global TCP and UDP pools and the numbered pool manager.
#include "port_pool.h"

#include <cstring>
#include <new>

#include "core_utils.h"
#include "log_write.h"
#include "zem_addr.h"
#include "zem_error.h"
#include "zem_socket.h"

namespace Ostrix {

#define PORT_POOL_SOCK_STREAM 1
#define PORT_POOL_SOCK_DGRAM  2

CTcpPortPool::CTcpPortPool()
    : m_bMutex(FALSE), m_wMinPort(0), m_wMaxPort(0), m_pbyFree(nullptr), m_dwCursor(0)
{
    m_bMutex = ZEM_MutexCreate(&m_stMutex, 0) == 0;
}

CTcpPortPool::~CTcpPortPool()
{
    DestroyPortPool();
    if (m_bMutex)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutex = FALSE;
    }
}

i32 CTcpPortPool::SocketType() const
{
    return PORT_POOL_SOCK_STREAM;
}

i32 CTcpPortPool::CreatePortPool(u16 wMinPort, u16 wMaxPort)
{
    if (wMaxPort < wMinPort || !m_bMutex)
        return -1;
    u32 dwCount = (u32)wMaxPort - wMinPort + 1;
    u8* pFree = new (std::nothrow) u8[dwCount];
    if (pFree == nullptr)
        return -1;
    memset(pFree, 1, dwCount);
    ZEM_MutexLock(&m_stMutex);
    delete[] m_pbyFree;
    m_pbyFree = pFree;
    m_wMinPort = wMinPort;
    m_wMaxPort = wMaxPort;
    m_dwCursor = 0;
    ZEM_MutexUnlock(&m_stMutex);
    return 0;
}

void CTcpPortPool::DestroyPortPool()
{
    if (!m_bMutex)
        return;
    ZEM_MutexLock(&m_stMutex);
    delete[] m_pbyFree;
    m_pbyFree = nullptr;
    m_wMinPort = m_wMaxPort = 0;
    m_dwCursor = 0;
    ZEM_MutexUnlock(&m_stMutex);
}

u16 CTcpPortPool::TakeFreePort()
{
    if (m_pbyFree == nullptr)
        return 0;
    u32 dwCount = (u32)m_wMaxPort - m_wMinPort + 1;
    for (u32 i = 0; i < dwCount; ++i)
    {
        u32 dwSlot = (m_dwCursor + i) % dwCount;
        if (m_pbyFree[dwSlot])
        {
            m_pbyFree[dwSlot] = 0;
            m_dwCursor = (dwSlot + 1) % dwCount;
            return (u16)(m_wMinPort + dwSlot);
        }
    }
    return 0;
}

u16 CTcpPortPool::GetPort(u16 wAddrFamily, BOOL bEven)
{
    if (!m_bMutex)
        return 0;
    ZEM_MutexLock(&m_stMutex);
    u16 wPort = 0;
    u32 dwCount = m_pbyFree != nullptr ? (u32)m_wMaxPort - m_wMinPort + 1 : 0;
    for (u32 dwTry = 0; dwTry < dwCount; ++dwTry)
    {
        u16 w = TakeFreePort();
        if (w == 0)
            break;
        if (bEven && (w & 1))
        {
            m_pbyFree[w - m_wMinPort] = 1;
            continue;
        }
        // Keep only a port that a test socket of the family can bind.
        ZEM_SOCKET s = ZEM_CreateSocket(wAddrFamily, SocketType(), 0);
        BOOL bBound = FALSE;
        if (s != ZEM_INVALID_SOCKET)
        {
            ZEM_ADDR_T stAddr;
            if (Utils_MakeAddr(wAddrFamily, nullptr, w, &stAddr) == 0 && ZEM_Bind(s, &stAddr) == 0)
                bBound = TRUE;
            ZEM_CloseSocket(s, FALSE);
        }
        if (bBound)
        {
            wPort = w;
            break;
        }
        m_pbyFree[w - m_wMinPort] = 1;
    }
    ZEM_MutexUnlock(&m_stMutex);
    return wPort;
}

void CTcpPortPool::ReusePort(u16 wPort)
{
    if (!m_bMutex)
        return;
    ZEM_MutexLock(&m_stMutex);
    if (m_pbyFree != nullptr && wPort >= m_wMinPort && wPort <= m_wMaxPort)
        m_pbyFree[wPort - m_wMinPort] = 1;
    ZEM_MutexUnlock(&m_stMutex);
}

CUdpPortPool::CUdpPortPool() {}

CUdpPortPool::~CUdpPortPool() {}

i32 CUdpPortPool::SocketType() const
{
    return PORT_POOL_SOCK_DGRAM;
}

CPortPoolMgr::CPortPoolMgr() : m_bInit(FALSE)
{
    memset(m_pPool, 0, sizeof(m_pPool));
}

CPortPoolMgr::~CPortPoolMgr()
{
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

} // namespace Ostrix
