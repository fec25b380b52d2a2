// UDP server link: bound datagram socket, receive thread, datagram sends.
#include "serverlink/server_link_udp.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

#define SERVER_LINK_TRACE_ID 1
#define SERVER_LINK_WOULD_BLOCK 10035
#define SERVER_LINK_UDP_WAIT_SLICE 50

namespace Ostrix {

CServerLinkUDP::CServerLinkUDP() : m_hndRecvThread(0), m_bExit(0) {}

// The receive thread is ended before its socket is closed: a closed
// descriptor neither wakes a waiting poll nor stays unused (its number may
// be handed out again), so the thread waits in short slices and watches the
// exit flag.
CServerLinkUDP::~CServerLinkUDP()
{
    StopRecvThread();
    CloseLink();
}

BOOL CServerLinkUDP::Stop()
{
    Log_WriteTrace(SERVER_LINK_TRACE_ID, "[%d]CServerLinkUDP::Stop, m_socket[%d], Addr[%s:%d]", GetIndex(),
                   (i32)GetSocket(), m_szIP, m_wPort);
    StopRecvThread();
    CloseLink();
    return CServerLinkBase::Stop();
}

void CServerLinkUDP::StopWork()
{
    m_bExit.store(1u);
}

void CServerLinkUDP::WaitWorkEnd()
{
    StopRecvThread();
}

void CServerLinkUDP::StopRecvThread()
{
    m_bExit.store(1u);
    if (m_hndRecvThread != 0)
    {
        ZEM_Thread_Wait(m_hndRecvThread);
        m_hndRecvThread = 0;
    }
}

i32 CServerLinkUDP::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    ZEM_SOCKET s = GetSocket();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkUDP::SendData, Invalid, m_socket[%d], Addr[%s:%d]", GetIndex(), (i32)s,
                  m_szIP, m_wPort);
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
    if (Utils_MakeAddr(iFamily, pParam->pIP, pParam->wPort, &stTo) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::SendData, Invalid Addr[%s:%d]", GetIndex(), pParam->pIP,
                  pParam->wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iRet = ZEM_SendTo(s, pParam->pData, (i32)pParam->dwDataLen, &stTo);
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::SendData, ZEM_SendTo Failed, syserror[%d], m_socket[%d], Addr[%s:%d]",
                  GetIndex(), ZEM_GetSystemLastError(), (i32)s, m_szIP, m_wPort);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return iRet;
    }
    if (iRet < (i32)pParam->dwDataLen)
    {
        // A datagram sent in part is a failed send.
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::SendData, ZEM_SendTo Short, iRet[%d], dwDataLen[%d]", GetIndex(),
                  iRet, (i32)pParam->dwDataLen);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    return iRet;
}

BOOL CServerLinkUDP::StartSever()
{
    if (m_hndRecvThread != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::StartSever, Already Start, m_hndRecvThread[%d]", GetIndex(),
                  (i32)m_hndRecvThread);
        return FALSE;
    }
    m_bExit.store(0u);
    m_hndRecvThread = ZEM_Thread_Create(RecvThread, this, SERVER_LINK_THREAD_STACK, FALSE, 0, 0);
    if (m_hndRecvThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CServerLinkUDP::StartSever, ZEM_Thread_Create Failed, m_socket[%d], Addr[%s:%d], syserror[%d]",
                  GetIndex(), (i32)m_socket, m_szIP, m_wPort, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkUDP::OpenLink()
{
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::OpenLink, CreateSocket Failed", GetIndex());
        return FALSE;
    }
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (!GetLocalAddress(&stAddr))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::OpenLink, GetLocalAddress Failed", GetIndex());
        CloseLink();
        return FALSE;
    }
    if (ZEM_Bind(m_socket, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::OpenLink, ZEM_Bind socket[%d] Failed, syserror[%d], Addr[%s:%d]",
                  GetIndex(), (i32)m_socket, ZEM_GetSystemLastError(), m_szIP, m_wPort);
        CloseLink();
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkUDP::CreateSocket()
{
    ZEM_SOCKET sNew = ZEM_CreateSocket(m_iAf, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    m_socket.store(sNew);
    if (sNew == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::CreateSocket, ZEM_CreateSocket Failed, Addr[%s:%d], syserror[%d]",
                  GetIndex(), m_szIP, m_wPort, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    // Owners may answer by broadcast (the system refuses such sends otherwise).
    if (m_iAf == ZEM_AF_INET && ZEM_SetBroadcast(sNew) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::CreateSocket, ZEM_SetBroadcast Failed, Addr[%s:%d], syserror[%d]",
                  GetIndex(), m_szIP, m_wPort, ZEM_GetSystemLastError());
    }
    return TRUE;
}

BOOL CServerLinkUDP::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    Log_WriteTrace(SERVER_LINK_TRACE_ID, "[%d]CServerLinkUDP::EnlargeBufferSize, SUCC, m_socket[%d], Addr[%s:%d]",
                   GetIndex(), (i32)m_socket, m_szIP, m_wPort);
    return SetBuffSize(m_socket, dwSndMult, dwRcvMult);
}

u32 CServerLinkUDP::RecvThread(void* pParam)
{
    ((CServerLinkUDP*)pParam)->RecData();
    return 0;
}

void CServerLinkUDP::RecData()
{
    ZEM_SOCKET s = GetSocket();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::RecData, Invalid m_socket[%d], Addr[%s:%d]", GetIndex(), (i32)s,
                  m_szIP, m_wPort);
        return;
    }
    ZEM_SetNonBlock(s, TRUE);
    char* pBuf = new (std::nothrow) char[SERVER_LINK_UDP_RECV_BUF];
    SERVER_LINK_MSG* pMsg = new (std::nothrow) SERVER_LINK_MSG;
    if (pBuf == nullptr || pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkUDP::RecData, New Buffer Failed, m_socket[%d], Addr[%s:%d]",
                  GetIndex(), (i32)s, m_szIP, m_wPort);
        delete[] pBuf;
        delete pMsg;
        return;
    }
    u32 dwLeft = m_dwRecTimeOut;
    // The buffer is all zero before each receive: only the bytes of the last
    // datagram are cleared again.
    memset(pBuf, 0, SERVER_LINK_UDP_RECV_BUF);
    u32 dwDirty = 0;
    while (!m_bExit.load())
    {
        memset(pBuf, 0, dwDirty);
        dwDirty = 0;
        ZEM_ADDR_T stFrom;
        memset(&stFrom, 0, sizeof(stFrom));
        ZEM_FD_SET_T stRead;
        ZEM_FdZero(&stRead);
        ZEM_FdSet(s, &stRead);
        u32 dwSlice = dwLeft < SERVER_LINK_UDP_WAIT_SLICE ? dwLeft : SERVER_LINK_UDP_WAIT_SLICE;
        ZEM_TIMEVAL_T tv;
        tv.tv_sec = (i32)(dwSlice / 1000);
        tv.tv_usec = (i32)((dwSlice % 1000) * 1000);
        i32 iSelectLen = ZEM_Select((i32)(s + 1), &stRead, nullptr, nullptr, &tv);
        if (iSelectLen == 0)
        {
            dwLeft -= dwSlice;
            if (dwLeft > 0 && !m_bExit.load())
            {
                continue;
            }
        }
        dwLeft = m_dwRecTimeOut;
        if (m_bExit.load())
        {
            break;
        }
        if (iSelectLen > 0)
        {
            i32 iRecv = ZEM_RecvFrom(s, pBuf, SERVER_LINK_UDP_RECV_BUF, &stFrom);
            if (iRecv < 0)
            {
                i32 iErr = ZEM_GetSystemLastError();
                if (iErr != SERVER_LINK_WOULD_BLOCK)
                {
                    Log_Write(LOG_LEVEL_ERR,
                              "[%d]CServerLinkUDP::RecData, ZEM_RecvFrom Failed, m_socket[%d], Addr[%s:%d], syserror[%d]",
                              GetIndex(), (i32)s, m_szIP, m_wPort, iErr);
                    if (GetSocket() == ZEM_INVALID_SOCKET)
                    {
                        // The socket was closed under us (stop in progress).
                        ZEM_Sleep(5);
                    }
                }
            }
            else if (iRecv == 0)
            {
                Log_Write(LOG_LEVEL_DBG,
                          "[%d]CServerLinkUDP::RecData, ZEM_RecvFrom return 0, m_socket[%d], Addr[%s:%d], syserror[%d]",
                          GetIndex(), (i32)s, m_szIP, m_wPort, ZEM_GetSystemLastError());
            }
            else
            {
                dwDirty = (u32)iRecv;
                memset(pMsg, 0, sizeof(*pMsg));
                pMsg->dwMsgType = SERVER_LINK_MSG_NEW;
                pMsg->dwProType = ENUM_SERVER_LINK_UDP;
                pMsg->iAcceptHandle = -1;
                pMsg->pData = pBuf;
                pMsg->dwDataLen = (u32)iRecv;
                ZEM_GetAddrStringEx(&stFrom, pMsg->szPeerIP, sizeof(pMsg->szPeerIP));
                pMsg->szPeerIP[sizeof(pMsg->szPeerIP) - 1] = '\0';
                pMsg->wPeerPort = ZEM_GetAddrPort(&stFrom);
                pMsg->struTail.iStreamHandle = -1;
                CallBackData(pMsg);
            }
        }
        else if (iSelectLen < 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CServerLinkUDP::RecData, ZEM_Select Failed, iSelectLen[%d], m_dwRecTimeOut[%d], m_socket[%d], "
                      "Addr[%s:%d], syserror[%d]",
                      GetIndex(), iSelectLen, (i32)m_dwRecTimeOut, (i32)s, m_szIP, m_wPort, ZEM_GetSystemLastError());
            ZEM_Sleep(5);
        }
        else
        {
            Log_WriteTrace(SERVER_LINK_TRACE_ID,
                           "[%d]CServerLinkUDP::RecData, ZEM_Select Timeout, m_dwRecTimeOut[%d], m_socket[%d], "
                           "Addr[%s:%d], syserror[%d]",
                           GetIndex(), (i32)m_dwRecTimeOut, (i32)s, m_szIP, m_wPort, ZEM_GetSystemLastError());
        }
    }
    delete[] pBuf;
    delete pMsg;
    Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkUDP::RecData, Exit, m_socket[%d], Addr[%s:%d]", GetIndex(), (i32)s, m_szIP,
              m_wPort);
}

} // namespace Ostrix
