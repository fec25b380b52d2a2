// KVT server link: bound datagram socket, receive thread, datagram sends.
#include "serverlink/server_link_kvt.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

#define SERVER_LINK_KVT_DEFAULT_WAIT 1000

namespace Ostrix {

CServerLinkKVT::CServerLinkKVT() : m_iLinkHandle(-1), m_bExitRecv(0), m_hRecvThread(0) {}

CServerLinkKVT::~CServerLinkKVT()
{
    StopRecvThread();
    CloseLink();
}

CServerLinkBase* CServerLinkKVT::NewLink(i32 iPoolIndex, u32 dwPoolUnit)
{
    if (dwPoolUnit < sizeof(CServerLinkKVT))
    {
        return nullptr;
    }
    return new (iPoolIndex) CServerLinkKVT();
}

BOOL CServerLinkKVT::Start(void* pParams)
{
    m_iLinkHandle = GetIndex();
    return CServerLinkBase::Start(pParams);
}

// The receive thread is ended (woken by a shutdown, joined) before the socket
// is closed: it never reads a descriptor number handed out again.
BOOL CServerLinkKVT::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVT::Stop, m_socket[%d]", GetIndex(), (i32)GetSocket());
    StopRecvThread();
    CloseLink();
    return CServerLinkBase::Stop();
}

void CServerLinkKVT::StopWork()
{
    m_bExitRecv.store(1u);
    ZEM_SOCKET s = GetSocket();
    if (s != ZEM_INVALID_SOCKET && m_hRecvThread != 0)
    {
        ZEM_ShutDown(s, ZEM_SD_RECEIVE);
    }
}

void CServerLinkKVT::WaitWorkEnd()
{
    StopRecvThread();
}

void CServerLinkKVT::StopRecvThread()
{
    StopWork();
    if (m_hRecvThread != 0)
    {
        ZEM_Thread_Wait(m_hRecvThread);
        m_hRecvThread = 0;
    }
}

i32 CServerLinkKVT::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    ZEM_SOCKET s = GetSocket();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVT::SendData, Invalid m_socket[%d]", GetIndex(), (i32)s);
        return -1;
    }
    if (pParam == nullptr || pParam->pIP == nullptr || (pParam->pData == nullptr && pParam->dwDataLen != 0))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iFamily = strchr(pParam->pIP, ':') != nullptr ? ZEM_AF_INET6 : ZEM_AF_INET;
    ZEM_ADDR_T stTo;
    memset(&stTo, 0, sizeof(stTo));
    i32 iRet = -1;
    if (Utils_MakeAddr(iFamily, pParam->pIP, pParam->wPort, &stTo) == 0)
    {
        iRet = ZEM_SendTo(s, pParam->pData, (i32)pParam->dwDataLen, &stTo);
    }
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CServerLinkKVT::SendData, ZEM_SendTo Failed, iRet[%d], syserror[%d], m_socket[%d], Addr[%s:%d], "
                  "dwSendLen[%d]",
                  GetIndex(), iRet, ZEM_GetSystemLastError(), (i32)s, pParam->pIP, pParam->wPort,
                  (i32)pParam->dwDataLen);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return iRet;
}

BOOL CServerLinkKVT::StartSever()
{
    if (m_hRecvThread != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::StartSever, m_hRecvThread[%d] != ZEM_INVALID_THREAD", GetIndex(),
                  (i32)m_hRecvThread);
        return FALSE;
    }
    m_bExitRecv.store(0u);
    m_hRecvThread = ZEM_Thread_Create(StartRecvThread, this, SERVER_LINK_THREAD_STACK, FALSE, 0, 0);
    if (m_hRecvThread == 0)
    {
        m_bExitRecv.store(1u);
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::StartSever, ZEM_Thread_Create Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkKVT::OpenLink()
{
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::OpenLink, CreateSocket Failed", GetIndex());
        return FALSE;
    }
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (!GetLocalAddress(&stAddr))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::OpenLink, GetLocalAddress Failed", GetIndex());
        CloseLink();
        return FALSE;
    }
    if (ZEM_Bind(m_socket, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::OpenLink, ZEM_Bind Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        CloseLink();
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVT::OpenLink, SUCC, m_socket[%d]", GetIndex(), (i32)GetSocket());
    return TRUE;
}

// The socket takes the link's own family, so an IPv6 link binds.
BOOL CServerLinkKVT::CreateSocket()
{
    ZEM_SOCKET sNew = ZEM_CreateSocket(m_iAf, ZEM_SOCK_DGRAM, 0);
    m_socket.store(sNew);
    if (sNew == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::CreateSocket, Addr[%s:%d], syserror[%d]", GetIndex(), m_szIP,
                  m_wPort, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkKVT::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    return SetBuffSize(m_socket, dwSndMult, dwRcvMult);
}

u32 CServerLinkKVT::StartRecvThread(void* pParam)
{
    CServerLinkKVT* pLink = (CServerLinkKVT*)pParam;
    if (pLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkKVT::StartRecvThread, NULL == pLink");
        return 0;
    }
    pLink->RecvData();
    return 0;
}

void CServerLinkKVT::OnDatagram(char* pBuf, u32 dwLen, const ZEM_ADDR_T* pFrom)
{
    SERVER_LINK_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.dwMsgType = SERVER_LINK_MSG_NEW;
    stMsg.dwProType = ENUM_SERVER_LINK_KVT;
    stMsg.iAcceptHandle = m_iLinkHandle;
    stMsg.pData = pBuf;
    stMsg.dwDataLen = dwLen;
    ZEM_GetAddrStringEx(pFrom, stMsg.szPeerIP, sizeof(stMsg.szPeerIP));
    stMsg.szPeerIP[sizeof(stMsg.szPeerIP) - 1] = '\0';
    stMsg.wPeerPort = ZEM_GetAddrPort(pFrom);
    stMsg.struTail.iStreamHandle = -1;
    CallBackData(&stMsg);
}

// Each wake reads every datagram that waits; the loop waits again only
// after a pass found none, so the rate has no ceiling but the peers'.
void CServerLinkKVT::RecvData()
{
    ZEM_SOCKET s = GetSocket();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::RecvData, Invalid m_socket[%d]", GetIndex(), (i32)s);
        return;
    }
    ZEM_SetNonBlock(s, TRUE);
    char* pBuf = new (std::nothrow) char[SERVER_LINK_KVT_RECV_BUF];
    if (pBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::RecvData, New Buffer Failed, m_socket[%d]", GetIndex(), (i32)s);
        return;
    }
    memset(pBuf, 0, SERVER_LINK_KVT_RECV_BUF);
    u32 dwDirty = 0;
    while (!m_bExitRecv.load())
    {
        ZEM_FD_SET_T stRead;
        ZEM_FdZero(&stRead);
        ZEM_FdSet(s, &stRead);
        // The stop's shutdown wakes the wait; the time-out only bounds it.
        u32 dwSlice = m_dwRecTimeOut == 0 ? SERVER_LINK_KVT_DEFAULT_WAIT : m_dwRecTimeOut;
        ZEM_TIMEVAL_T tv;
        tv.tv_sec = (i32)(dwSlice / 1000);
        tv.tv_usec = (i32)((dwSlice % 1000) * 1000);
        i32 iSelectLen = ZEM_Select((i32)(s + 1), &stRead, nullptr, nullptr, &tv);
        if (m_bExitRecv.load())
        {
            break;
        }
        if (iSelectLen == 0)
        {
            continue;
        }
        if (iSelectLen < 0 || !ZEM_FdIsSet(s, &stRead))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::RecvData, ZEM_Select Failed, m_socket[%d], syserror[%d], "
                      "iSelectLen[%d]", GetIndex(), (i32)s, ZEM_GetSystemLastError(), iSelectLen);
            ZEM_Sleep(5);
            continue;
        }
        while (!m_bExitRecv.load())
        {
            memset(pBuf, 0, dwDirty);
            dwDirty = 0;
            ZEM_ADDR_T stFrom;
            memset(&stFrom, 0, sizeof(stFrom));
            i32 iRecv = ZEM_RecvFrom(s, pBuf, SERVER_LINK_KVT_RECV_BUF, &stFrom);
            if (iRecv < 0)
            {
                u32 dwErr = (u32)ZEM_GetSystemLastError();
                if (dwErr == ZEM_WSAEWOULDBLOCK)
                {
                    break;
                }
                if (dwErr != ZEM_WSAECONNRESET)
                {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkKVT::RecvData, ZEM_RecvFrom Failed, m_socket[%d], "
                              "syserror[%d], iRecvlen[%d]", GetIndex(), (i32)s, (i32)dwErr, iRecv);
                }
                continue;
            }
            if (iRecv == 0)
            {
                // An empty datagram, or a socket shut down for the stop.
                Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVT::RecvData, ZEM_RecvFrom Failed, m_socket[%d], syserror[%d]",
                          GetIndex(), (i32)s, ZEM_GetSystemLastError());
                continue;
            }
            dwDirty = (u32)iRecv;
            OnDatagram(pBuf, (u32)iRecv, &stFrom);
        }
    }
    delete[] pBuf;
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkKVT::RecvData, Exit", GetIndex());
}

} // namespace Ostrix
