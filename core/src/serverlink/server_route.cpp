// Server route: per-client loopback socket pairs, the route thread that reads
// the DTLS objects' answers, and the pool that passes them to the link.
#include "serverlink/server_route.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "serverlink/server_link_base.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

#define SERVER_ROUTE_POOL_IDLE   60000
#define SERVER_ROUTE_POOL_STACK  0x20000
#define SERVER_ROUTE_IDLE_SLEEP  5
#define SERVER_ROUTE_DRAIN_WAIT  5000

namespace Ostrix {

CServerRoute::CServerRoute()
    : m_bInitLock(FALSE), m_hRouteThread(0), m_hDistributePool(nullptr), m_bExit(1u), m_dwPending(0)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    if (ZEM_MutexCreate(&m_lock) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerRoute::CServerRoute, ZEM_MutexCreate Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    m_bInitLock = TRUE;
}

CServerRoute::~CServerRoute()
{
    Stop();
    if (m_bInitLock)
    {
        ZEM_MutexDestroy(&m_lock);
        m_bInitLock = FALSE;
    }
}

BOOL CServerRoute::Start(SERVER_ROUTE_PARAM* pParam)
{
    if (!m_bInitLock)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::Start, m_bInitLock is False", LogPtr(this));
        return FALSE;
    }
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::Start, pMsg == NULL", LogPtr(this));
        return FALSE;
    }
    if (m_hRouteThread != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::Start, Already Started", LogPtr(this));
        return FALSE;
    }
    m_stParam = *pParam;
    m_bExit.store(0u);
    m_hRouteThread = ZEM_Thread_Create(RouteThread, this, SERVER_LINK_THREAD_STACK, FALSE, 0, 0);
    if (m_hRouteThread == 0)
    {
        m_bExit.store(1u);
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::Start, ZEM_Thread_Create Failed", LogPtr(this));
        return FALSE;
    }
    m_hDistributePool = ZEM_ThreadPoolFlex_Create(SERVER_ROUTE_POOL_THREADS, SERVER_ROUTE_POOL_IDLE,
                                                  DistributeThreadPoolProcess, SERVER_ROUTE_POOL_STACK);
    if (m_hDistributePool == nullptr)
    {
        m_bExit.store(1u);
        ZEM_Thread_Wait(m_hRouteThread);
        m_hRouteThread = 0;
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::Start, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  LogPtr(this), ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CServerRoute::Stop()
{
    if (!m_bInitLock)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::Stop, m_bInitLock is False", LogPtr(this));
        return FALSE;
    }
    m_bExit.store(1u);
    if (m_hRouteThread != 0)
    {
        ZEM_Thread_Wait(m_hRouteThread);
        m_hRouteThread = 0;
    }
    if (m_hDistributePool != nullptr)
    {
        // Queued answers are delivered (the pool drops what it still holds
        // at destruction, and each item owns a buffer).
        u32 dwStart = ZEM_GetTimeTick();
        while (m_dwPending.load() != 0 && ZEM_GetTimeTick() - dwStart < SERVER_ROUTE_DRAIN_WAIT)
        {
            ZEM_Sleep(1);
        }
        ZEM_ThreadPoolFlex_Destroy(m_hDistributePool);
        m_hDistributePool = nullptr;
    }
    zem::zem_guard oLock(&m_lock);
    i32 nCount = (i32)m_mapRoute.size();
    for (auto& kv : m_mapRoute)
    {
        CloseRouteSockets(&kv.second);
    }
    m_mapRoute.clear();
    oLock.release();
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CServerRoute::Stop, Finish, nCount[%d]", LogPtr(this), nCount);
    return TRUE;
}

u32 CServerRoute::GetRouteCount()
{
    if (!m_bInitLock)
    {
        return 0;
    }
    zem::zem_guard oLock(&m_lock);
    u32 n = (u32)m_mapRoute.size();
    return n;
}

std::string CServerRoute::MakeKey(const ZEM_ADDR_T* pClient)
{
    char szIP[128] = {0};
    ZEM_GetAddrStringEx(pClient, szIP, sizeof(szIP));
    szIP[sizeof(szIP) - 1] = '\0';
    char szKey[256] = {0};
    snprintf(szKey, sizeof(szKey), "%s:%d", szIP, (i32)ZEM_GetAddrPort(pClient));
    return szKey;
}

void CServerRoute::CloseRouteSockets(ROUTE_INFO* pRoute)
{
    if (pRoute->routeIn != ZEM_INVALID_SOCKET)
    {
        ZEM_CloseSocket(pRoute->routeIn, FALSE);
        pRoute->routeIn = ZEM_INVALID_SOCKET;
    }
    if (pRoute->routeOut != ZEM_INVALID_SOCKET)
    {
        ZEM_CloseSocket(pRoute->routeOut, FALSE);
        pRoute->routeOut = ZEM_INVALID_SOCKET;
    }
}

BOOL CServerRoute::ProcessRecvedClientData(const char* pData, u32 dwLen, const ZEM_ADDR_T* pClient)
{
    if (!m_bInitLock || pClient == nullptr || (pData == nullptr && dwLen != 0) || m_bExit.load())
    {
        return FALSE;
    }
    std::string strKey = MakeKey(pClient);
    ROUTE_INFO stRoute;
    BOOL bFound = FALSE;
    i32 iSend = 0;
    u32 dwErr = 0;
    // The forwarding send is made under the lock: the route thread may close
    // a deleted route's sockets once the lock is free.
    zem::zem_guard oLock(&m_lock);
    auto it = m_mapRoute.find(strKey);
    if (it != m_mapRoute.end())
    {
        stRoute = it->second;
        bFound = TRUE;
        iSend = ZEM_SendTo(stRoute.routeIn, pData, (i32)dwLen, &stRoute.stOutAddr);
        dwErr = (u32)ZEM_GetSystemLastError();
    }
    oLock.release();
    if (bFound)
    {
        if (iSend < 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::ProcessRecvedClientData, ZEM_SendTo Failed, sockIn[%d], "
                      "syserror[%d], Addr[%s]", LogPtr(this), (i32)stRoute.routeIn, (i32)dwErr, strKey.c_str());
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return FALSE;
        }
        if (m_stParam.m_fnPostDTLSServerDataCb != nullptr &&
            !m_stParam.m_fnPostDTLSServerDataCb(m_stParam.pUserData, *pClient))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::ProcessRecvedClientData, m_fnPostDTLSServerDataCb Failed, "
                      "Addr[%s]", LogPtr(this), strKey.c_str());
        }
        return TRUE;
    }
    if (!MakeRoute(strKey, &stRoute, pClient))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::ProcessRecvedClientData, MakeRoute Failed, Addr[%s]",
                  LogPtr(this), strKey.c_str());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CServerRoute::ProcessRecvedClientData, MakeRoute SUCC, Addr[%s]", LogPtr(this),
              strKey.c_str());
    iSend = ZEM_SendTo(stRoute.routeIn, pData, (i32)dwLen, &stRoute.stOutAddr);
    if (iSend < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::ProcessRecvedClientData, ZEM_SendTo Failed, syserror[%d], "
                  "Addr[%s]", LogPtr(this), ZEM_GetSystemLastError(), strKey.c_str());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CServerRoute::ProcessRecvedClientData, ZEM_SendTo Succ, strKeyAddr[%s], "
              "iSendLength[%d]", LogPtr(this), strKey.c_str(), iSend);
    return TRUE;
}

BOOL CServerRoute::MakeRoute(const std::string& strKey, ROUTE_INFO* pRoute, const ZEM_ADDR_T* pClient)
{
    if (m_stParam.fnServerDTLSCreate == nullptr)
    {
        return FALSE;
    }
    memset(pRoute, 0, sizeof(*pRoute));
    pRoute->routeIn = ZEM_INVALID_SOCKET;
    pRoute->routeOut = ZEM_INVALID_SOCKET;
    BOOL bOk = FALSE;
    do
    {
        pRoute->routeIn = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
        if (pRoute->routeIn == ZEM_INVALID_SOCKET)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::MakeRoute, ZEM_CreateSocket routeIn Failed, syserror[%d]",
                      LogPtr(this), ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
            break;
        }
        ZEM_SetNonBlock(pRoute->routeIn, TRUE);
        pRoute->routeOut = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
        if (pRoute->routeOut == ZEM_INVALID_SOCKET)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::MakeRoute, ZEM_CreateSocket routeOut Failed, syserror[%d]",
                      LogPtr(this), ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
            break;
        }
        ZEM_ADDR_T stLoop;
        memset(&stLoop, 0, sizeof(stLoop));
        if (ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &stLoop) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CServerRoute::MakeRoute, ZEM_MakeAddrByString Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            break;
        }
        if (ZEM_Bind(pRoute->routeOut, &stLoop) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::MakeRoute, ZEM_Bind Failed, syserror[%d]", LogPtr(this),
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_BIND);
            break;
        }
        if (ZEM_GetAddrBySockFd(pRoute->routeOut, &pRoute->stOutAddr, nullptr) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CServerRoute::MakeRoute, ZEM_GetAddrBySockFd Failed, syserror[%d]",
                      LogPtr(this), ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            break;
        }
        pRoute->stClient = *pClient;
        pRoute->bValid = 1;
        // The link accepts the client before the route is counted: a refused
        // client never adds a route, not even for a moment. Routes are made
        // only on the link's receive thread, so the key is still free.
        if (!m_stParam.fnServerDTLSCreate(m_stParam.pUserData, (i32)pRoute->routeOut, *pClient))
        {
            break;
        }
        zem::zem_guard oLock(&m_lock);
        m_mapRoute.emplace(strKey, *pRoute);
        oLock.release();
        bOk = TRUE;
    } while (0);
    if (!bOk)
    {
        CloseRouteSockets(pRoute);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CServerRoute::MakeRoute, SUCC, sockIn[%d], sockOut[%d], Addr[%s]", LogPtr(this),
              (i32)pRoute->routeIn, (i32)pRoute->routeOut, strKey.c_str());
    return TRUE;
}

BOOL CServerRoute::DelSingleRoute(const ZEM_ADDR_T* pClient)
{
    if (!m_bInitLock || pClient == nullptr)
    {
        return FALSE;
    }
    std::string strKey = MakeKey(pClient);
    BOOL bFound = FALSE;
    zem::zem_guard oLock(&m_lock);
    auto it = m_mapRoute.find(strKey);
    if (it != m_mapRoute.end() && it->second.bValid)
    {
        it->second.bValid = 0;
        it->second.dwDelTick = ZEM_GetTimeTick();
        bFound = TRUE;
    }
    oLock.release();
    if (bFound)
    {
        Log_Write(LOG_LEVEL_DBG, "CServerRoute::DelSingleRoute, SUCC, Addr[%s]", strKey.c_str());
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "CServerRoute::DelSingleRoute, Find Failed, Addr[%s]", strKey.c_str());
    }
    return bFound;
}

u32 CServerRoute::RouteThread(void* pParam)
{
    ((CServerRoute*)pParam)->RouteLoop();
    return 0;
}

BOOL CServerRoute::DrainRoute(ZEM_SOCKET sRouteIn, const ZEM_ADDR_T* pClient)
{
    BOOL bAny = FALSE;
    while (!m_bExit.load())
    {
        char* pBuf = new (std::nothrow) char[SERVER_ROUTE_RECV_BUF];
        if (pBuf == nullptr)
        {
            break;
        }
        i32 iRecv = ZEM_RecvFrom(sRouteIn, pBuf, SERVER_ROUTE_RECV_BUF, nullptr);
        if (iRecv <= 0)
        {
            delete[] pBuf;
            break;
        }
        bAny = TRUE;
        DistributeItem* pItem = new (std::nothrow) DistributeItem{this, pBuf, (u32)iRecv, *pClient};
        if (pItem == nullptr)
        {
            delete[] pBuf;
            continue;
        }
        m_dwPending++;
        if (ZEM_ThreadPoolFlex_Work(m_hDistributePool, pItem) != 0)
        {
            m_dwPending--;
            delete[] pItem->pBuf;
            delete pItem;
        }
    }
    return bAny;
}

// Every live route is watched: the routeIn sockets go through the wait in
// sets of 64, and the thread sleeps only after a pass that found nothing
// (with a single set it waits in the wait instead).
void CServerRoute::RouteLoop()
{
    struct Watched
    {
        ZEM_SOCKET s;
        ZEM_ADDR_T stClient;
    };
    std::vector<Watched> vecWatch;
    while (!m_bExit.load())
    {
        vecWatch.clear();
        u32 dwNow = ZEM_GetTimeTick();
        zem::zem_guard oLock(&m_lock);
        for (auto it = m_mapRoute.begin(); it != m_mapRoute.end();)
        {
            ROUTE_INFO& r = it->second;
            if (r.bValid)
            {
                vecWatch.push_back({r.routeIn, r.stClient});
                ++it;
            }
            else if (dwNow - r.dwDelTick >= SERVER_ROUTE_REMOVE_DELAY)
            {
                CloseRouteSockets(&r);
                it = m_mapRoute.erase(it);
            }
            else
            {
                ++it;
            }
        }
        oLock.release();
        BOOL bAny = FALSE;
        // All routes in one set: the wait itself is the idle pause, so an
        // answer goes out as soon as it is written.
        BOOL bOneSet = vecWatch.size() <= ZEM_FD_SETSIZE;
        for (size_t iBase = 0; iBase < vecWatch.size() && !m_bExit.load(); iBase += ZEM_FD_SETSIZE)
        {
            ZEM_FD_SET_T stRead;
            ZEM_FdZero(&stRead);
            ZEM_SOCKET sMax = 0;
            size_t iEnd = iBase + ZEM_FD_SETSIZE < vecWatch.size() ? iBase + ZEM_FD_SETSIZE : vecWatch.size();
            for (size_t i = iBase; i < iEnd; i++)
            {
                ZEM_FdSet(vecWatch[i].s, &stRead);
                sMax = vecWatch[i].s > sMax ? vecWatch[i].s : sMax;
            }
            ZEM_TIMEVAL_T tv = {0, bOneSet ? SERVER_ROUTE_IDLE_SLEEP * 1000 : 0};
            if (ZEM_Select((i32)(sMax + 1), &stRead, nullptr, nullptr, &tv) <= 0)
            {
                bAny |= bOneSet;
                continue;
            }
            for (size_t i = iBase; i < iEnd; i++)
            {
                if (ZEM_FdIsSet(vecWatch[i].s, &stRead))
                {
                    bAny |= DrainRoute(vecWatch[i].s, &vecWatch[i].stClient);
                }
            }
        }
        if (!bAny)
        {
            ZEM_Sleep(SERVER_ROUTE_IDLE_SLEEP);
        }
    }
}

void* CServerRoute::DistributeThreadPoolProcess(void* pParam)
{
    DistributeItem* pItem = (DistributeItem*)pParam;
    if (pItem != nullptr)
    {
        CServerRoute* pRoute = pItem->pRoute;
        pRoute->DistributeThreadPoolProcessLocal(pItem);
        delete[] pItem->pBuf;
        delete pItem;
        pRoute->m_dwPending--;
    }
    return nullptr;
}

void CServerRoute::DistributeThreadPoolProcessLocal(DistributeItem* pItem)
{
    if (m_stParam.fnSendServerDTLSData != nullptr)
    {
        m_stParam.fnSendServerDTLSData(m_stParam.pUserData, pItem->pBuf, pItem->dwLen, pItem->stClient);
    }
}

} // namespace Ostrix
