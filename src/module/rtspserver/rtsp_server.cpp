// RTSP server: listen socket, accept thread (also the sessions' time-out
// sweep) and the two RTP port pools.
#include "rtspserver/rtsp_server.h"

#include <cstring>

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "rtspserver/rtsp_session.h"
#include "rtspserver/rtspserver_mgr.h"
#include "zem_error.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

CRtspServer::CRtspServer()
    : m_wListenPort(RTSP_DEFAULT_LISTEN_PORT), m_wBeginPort(RTSP_DEFAULT_BEGIN_PORT),
      m_wEndPort(RTSP_DEFAULT_BEGIN_PORT + RTSP_DEFAULT_PORT_SPAN), m_bStopped(1),
      m_dwRequestTimeoutMs(RTSP_REQUEST_TIMEOUT_MS), m_dwIdleTimeoutMs(RTSP_IDLE_TIMEOUT_MS),
      m_iListenSocket(ZEM_INVALID_SOCKET), m_hAcceptThread(0)
{
    memset(&m_stParams, 0, sizeof(m_stParams));
    memset(m_szListenIP, 0, sizeof(m_szListenIP));
    memset(m_szMCastAddr, 0, sizeof(m_szMCastAddr));
    ZEM_Strscpy(m_szMCastAddr, RTSP_DEFAULT_MCAST_ADDR, sizeof(m_szMCastAddr));
}

CRtspServer::~CRtspServer()
{
    Release();
}

BOOL CRtspServer::Start(void* pParams)
{
    if (pParams == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::Start, pParams == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(&m_stParams, pParams, sizeof(m_stParams));
    m_stParams.szListenIP[sizeof(m_stParams.szListenIP) - 1] = '\0';
    if (m_stParams.fnCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::Start, No User Callback");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // Dotted IPv4 text is at most 15 characters: longer texts are refused.
    size_t nIP = strlen(m_stParams.szListenIP);
    if (nIP == 0 || nIP >= sizeof(m_szListenIP))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::Start, Invalid Listen IP");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u16 wPort = m_stParams.wListenPort == 0 ? RTSP_DEFAULT_LISTEN_PORT : m_stParams.wListenPort;
    if (wPort < RTSP_DEFAULT_LISTEN_PORT)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::Start, wListenPort[%d] < 554", wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(m_szListenIP, m_stParams.szListenIP, nIP + 1);
    m_wListenPort = wPort;
    return TRUE;
}

BOOL CRtspServer::Stop()
{
    Release();
    return TRUE;
}

BOOL CRtspServer::SetParam(u32 dwCmd, void* pData, u32 dwDataLen)
{
    if (dwCmd == NET_RTSP_SET_PORT_RANGE)
    {
        if (pData != nullptr && dwDataLen == sizeof(NET_RTSP_PORT_RANGE))
        {
            auto* pRange = (const NET_RTSP_PORT_RANGE*)pData;
            m_wBeginPort = pRange->wBeginPort;
            m_wEndPort = pRange->wEndPort;
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
            return TRUE;
        }
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::SetParam, NET_RTSP_SET_PORT_RANGE, pData[%d] == NULL || dwDataLen[%d] Error",
                  pData != nullptr, dwDataLen);
    }
    else if (dwCmd == NET_RTSP_SET_MCAST_ADDR)
    {
        if (pData != nullptr && dwDataLen == sizeof(NET_RTSP_MCAST_ADDR))
        {
            auto* pAddr = (const NET_RTSP_MCAST_ADDR*)pData;
            zem::zem_guard guard(m_MCastLock);
            size_t n = strnlen(pAddr->szMCastAddr, sizeof(m_szMCastAddr) - 1);
            memcpy(m_szMCastAddr, pAddr->szMCastAddr, n);
            m_szMCastAddr[n] = '\0';
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
            return TRUE;
        }
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::SetParam, NET_RTSP_SET_MCAST_ADDR, pData[%d] == NULL || dwDataLen[%d] Error",
                  pData != nullptr, dwDataLen);
    }
    else if (dwCmd == NET_RTSP_SET_SESSION_TIMEOUT)
    {
        auto* pTimeout = (const NET_RTSP_SESSION_TIMEOUT*)pData;
        if (pData != nullptr && dwDataLen == sizeof(NET_RTSP_SESSION_TIMEOUT) &&
            (pTimeout->dwRequestMs == 0 || pTimeout->dwRequestMs >= RTSP_TIMEOUT_MIN_MS) &&
            (pTimeout->dwIdleMs == 0 || pTimeout->dwIdleMs >= RTSP_TIMEOUT_MIN_MS))
        {
            m_dwRequestTimeoutMs.store(pTimeout->dwRequestMs != 0 ? pTimeout->dwRequestMs : RTSP_REQUEST_TIMEOUT_MS);
            m_dwIdleTimeoutMs.store(pTimeout->dwIdleMs != 0 ? pTimeout->dwIdleMs : RTSP_IDLE_TIMEOUT_MS);
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
            return TRUE;
        }
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::SetParam, NET_RTSP_SET_SESSION_TIMEOUT, pData[%d] == NULL || dwDataLen[%d] Error",
                  pData != nullptr, dwDataLen);
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::SetParam, dwCmd[%d] Undefined", dwCmd);
    }
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

void CRtspServer::CopyMCastAddr(char* pOut, u32 dwCap)
{
    zem::zem_guard guard(m_MCastLock);
    size_t n = strnlen(m_szMCastAddr, dwCap - 1);
    memcpy(pOut, m_szMCastAddr, n);
    pOut[n] = '\0';
}

BOOL CRtspServer::StartWork()
{
    if (m_bStopped.load() == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, Have Started!");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (m_wBeginPort == 0 || m_wEndPort == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, BeginPort[%d] == 0 || EndPort[%d] == 0", m_wBeginPort,
                  m_wEndPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_wBeginPort >= m_wEndPort)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, BeginPort[%d] >= EndPort[%d]", m_wBeginPort, m_wEndPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!StartListen())
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, StartListen() Failed!");
        Release();
        return FALSE;
    }
    if (m_UdpPortPool.CreatePortPairs(m_wBeginPort, m_wEndPort) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, UDP CreatePortPairs() Failed!");
        Release();
        return FALSE;
    }
    if (m_TcpPortPool.CreatePortPairs(m_wBeginPort, m_wEndPort) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, TCP CreatePortPairs() Failed!");
        Release();
        return FALSE;
    }
    m_bStopped.store(0);
    m_hAcceptThread = ZEM_Thread_Create(&CRtspServer::ServerAcceptThread, this, 256 * 1024, 0, 0, 0);
    if (m_hAcceptThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartWork, ZEM_Thread_Create Failed!");
        m_bStopped.store(1);
        Release();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL CRtspServer::StartListen()
{
    m_iListenSocket = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, 0);
    if (m_iListenSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartListen, ZEM_CreateSocket, Failed!");
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    u32 dwError = OSTRIX_ERR_SUCC;
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (ZEM_SetReuseAddr(m_iListenSocket, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartListen, ZEM_SetReuseAddr, Failed!");
        dwError = OSTRIX_ERR_SOCKET_OPTION;
    }
    else if (Pellum_MakeAddr(ZEM_AF_INET, m_szListenIP, m_wListenPort, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartListen, Pellum_MakeAddr, Failed!");
        dwError = OSTRIX_ERR_SOCKET_OPTION;
    }
    else if (ZEM_Bind(m_iListenSocket, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartListen, ZEM_Bind, Failed!, SysError[%d]", ZEM_GetSystemLastError());
        dwError = OSTRIX_ERR_BIND;
    }
    else if (ZEM_Listen(m_iListenSocket, 24) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::StartListen, ZEM_Listen, Failed!, SysError[%d]", ZEM_GetSystemLastError());
        dwError = OSTRIX_ERR_LISTEN;
    }
    if (dwError == OSTRIX_ERR_SUCC)
        return TRUE;
    ZEM_CloseSocket(m_iListenSocket, FALSE);
    m_iListenSocket = ZEM_INVALID_SOCKET;
    Pellum_SetLastError(dwError);
    return FALSE;
}

void CRtspServer::Release()
{
    Log_Write(LOG_LEVEL_DBG, "CRtspServer::Release");
    m_bStopped.store(1);
    if (m_hAcceptThread != 0)
    {
        ZEM_Thread_Wait(m_hAcceptThread);
        m_hAcceptThread = 0;
    }
    m_TcpPortPool.Reset();
    m_UdpPortPool.Reset();
    if (m_iListenSocket != ZEM_INVALID_SOCKET)
    {
        ZEM_CloseSocket(m_iListenSocket, FALSE);
        m_iListenSocket = ZEM_INVALID_SOCKET;
    }
}

u32 CRtspServer::ServerAcceptThread(void* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::ServerAcceptThread, pParams == NULL");
        return 0;
    }
    ((CRtspServer*)pParam)->AcceptLoop();
    return 0;
}

void CRtspServer::AcceptLoop()
{
    u32 dwLastSweep = ZEM_GetTimeTick();
    while (m_bStopped.load() == 0)
    {
        ZEM_ADDR_T stPeer;
        memset(&stPeer, 0, sizeof(stPeer));
        ZEM_SOCKET s = ZEM_Accept(m_iListenSocket, &stPeer, RTSP_SWEEP_MS);
        if (s != ZEM_INVALID_SOCKET)
            StartSession(s, stPeer);
        u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - dwLastSweep < RTSP_SWEEP_MS)
            continue;
        dwLastSweep = dwNow;
        CRtspSessionMgr* pMgr = GetRtspSessionMgr();
        if (pMgr != nullptr)
            pMgr->CheckDeadlines(this);
    }
    Log_Write(LOG_LEVEL_DBG, "CRtspServer::ServerAcceptThread, Thread Exit!");
}

void CRtspServer::StartSession(ZEM_SOCKET s, const ZEM_ADDR_T& rPeer)
{
    Log_Write(LOG_LEVEL_DBG, "CRtspServer::ServerAcceptThread, Accept SUCC, socket[%d]", (int)s);
    ZEM_ADDR_T stLocal;
    memset(&stLocal, 0, sizeof(stLocal));
    ZEM_GetAddrBySockFd(s, &stLocal, nullptr);
    char szLocal[64] = {0};
    ZEM_GetAddrStringEx(&stLocal, szLocal, sizeof(szLocal));
    Log_Write(LOG_LEVEL_DBG, "CRtspServer::ServerAcceptThread, Socket[%d], with LocalIP[%s]", (int)s, szLocal);
    ZEM_SetBuffSize(s, 524288, 524288);
    Log_Write(LOG_LEVEL_DBG, "CRtspServer::ServerAcceptThread, Set Socket[%d] Buffer Size[%d] [%d]", (int)s, 524288, 131072);
    if (ZEM_SetReuseAddr(s, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::ServerAcceptThread, ZEM_SetReuseAddr, Failed, SysError[%d]",
                  ZEM_GetSystemLastError());
        ZEM_CloseSocket(s, FALSE);
        return;
    }
    if (ZEM_SetTimeOut(s, 5000, 5000) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::ServerAcceptThread, ZEM_SetTimeOut, Failed, SysError[%d]",
                  ZEM_GetSystemLastError());
        ZEM_CloseSocket(s, FALSE);
        return;
    }
    RTSP_SESSION_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.iSocket = s;
    stParam.struPeerAddr = rPeer;
    stParam.pServer = this;
    stParam.fnCB = m_stParams.fnCB;
    stParam.pUserData = m_stParams.pUserData;
    stParam.dwRequestTimeoutMs = m_dwRequestTimeoutMs.load();
    stParam.dwIdleTimeoutMs = m_dwIdleTimeoutMs.load();
    CRtspSessionMgr* pMgr = GetRtspSessionMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::ServerAcceptThread, GetRtspSessionMgr Failed");
        ZEM_CloseSocket(s, FALSE);
        return;
    }
    stParam.hQueue = pMgr->Queue();
    stParam.hWorkers = pMgr->Workers();
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)&stParam, &stParam);
    // Every slot taken: an idle or never-used session makes room, once its
    // host has closed it.
    if (iHandle == -1 && pMgr->EvictOne())
    {
        u32 dwStart = ZEM_GetTimeTick();
        while (iHandle == -1 && m_bStopped.load() == 0 && ZEM_GetTimeTick() - dwStart < RTSP_EVICT_WAIT_MS)
        {
            ZEM_Sleep(2);
            iHandle = pMgr->AllocIndex2((uintptr_t)&stParam, &stParam);
        }
    }
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::ServerAcceptThread, Create Failed");
        ZEM_CloseSocket(s, FALSE);
        return;
    }
    // The session is only released under its slot lock: the host may close
    // it from another thread meanwhile.
    CRtspSession* pSession = nullptr;
    if (pMgr->ReadLockMember(iHandle))
    {
        pSession = dynamic_cast<CRtspSession*>(pMgr->GetMember(iHandle));
        if (pSession != nullptr)
            pSession->SetHandle(iHandle);
        pMgr->ReadUnlockMember(iHandle);
    }
    if (m_stParams.fnCB != nullptr)
    {
        NET_RTSPSERVER_CONNECT_INFO stInfo;
        memset(&stInfo, 0, sizeof(stInfo));
        ZEM_GetAddrStringEx(&rPeer, stInfo.szPeerIP, 49);
        stInfo.szPeerIP[48] = '\0';
        stInfo.wPeerPort = ZEM_GetAddrPort(&rPeer);
        m_stParams.fnCB(iHandle, NET_RTSP_EVENT_CONNECT, &stInfo, m_stParams.pUserData);
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspServer::ServerAcceptThread, No User Callback!");
    }
    if (pMgr->ReadLockMember(iHandle))
    {
        pSession = dynamic_cast<CRtspSession*>(pMgr->GetMember(iHandle));
        if (pSession != nullptr && pSession->GetServer() == this)
            pSession->ReleaseRequests();
        pMgr->ReadUnlockMember(iHandle);
    }
}

} // namespace Ostrix
