// Reliable-UDP socket: one datagram socket with a local and a remote address.
#include "qwudp/qwudp_socket.h"

#include <cstring>

#include "base/utils/core_utils.h"
#include "core_errors.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"

#define QWSOCKET_DEFAULT_BUFF 32768
#define QWSOCKET_WAIT_BLOCK_MS 5
#define QWSOCKET_SHUT_RD 0
#define QWSOCKET_SHUT_BOTH 2

namespace Ostrix {

void QWUDP_AddrText(const ZEM_ADDR_T* pAddr, char* pText, u32 dwLen, u16* pwPort)
{
    pText[0] = '\0';
    *pwPort = 0;
    if (pAddr == nullptr || (pAddr->wFamily != ZEM_AF_INET && pAddr->wFamily != ZEM_AF_INET6))
        return;
    Utils_GetAddrStringPort(*pAddr, pText, dwLen, pwPort);
}

CQWSocket::CQWSocket() : m_wLocalPort(0), m_wRemotePort(0), m_Socket(ZEM_INVALID_SOCKET), m_bRecvShut(FALSE)
{
    memset(&m_stLocalAddr, 0, sizeof(m_stLocalAddr));
    memset(&m_stRemoteAddr, 0, sizeof(m_stRemoteAddr));
}

CQWSocket::~CQWSocket()
{
    CloseSocket();
}

i32 CQWSocket::CreateSocket(i32 iAf)
{
    ZEM_SOCKET s = ZEM_CreateSocket(iAf, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::CreateSocket, ZEM_CreateSocket Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
        return -1;
    }
    // Linux reports no ICMP port-unreachable on an unconnected UDP socket:
    // nothing to switch off.
    m_Socket.store(s);
    m_bRecvShut.store(FALSE);
    return 0;
}

i32 CQWSocket::CloseSocket()
{
    ZEM_SOCKET s = m_Socket.exchange(ZEM_INVALID_SOCKET);
    if (s == ZEM_INVALID_SOCKET)
        return -1;
    i32 iRet = ZEM_CloseSocket(s, FALSE);
    if (iRet != 0)
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::CloseSocket, ZEM_CloseSocket failed, m_Socket[%d], syserror[%d]",
                  LogPtr(this), (i32)s, ZEM_GetSystemLastError());
    return iRet;
}

i32 CQWSocket::ShutDown(i32 iHow)
{
    i32 iRet = ZEM_ShutDown(m_Socket.load(), iHow);
    // An unconnected datagram socket is shut down all the same but reports
    // "not connected".
    if (iRet != 0 && ZEM_GetSystemLastError() == ZEM_WSAENOTCONN)
        iRet = 0;
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWSocket::ShutDown, ZEM_ShutDown Failed, m_Socket[%d], syserror[%d]",
                  LogPtr(this), (i32)m_Socket.load(), ZEM_GetSystemLastError());
        return iRet;
    }
    if (iHow == QWSOCKET_SHUT_RD || iHow == QWSOCKET_SHUT_BOTH)
        m_bRecvShut.store(TRUE);
    return 0;
}

i32 CQWSocket::Bind(const ZEM_ADDR_T* pAddr)
{
    if (pAddr == nullptr || ZEM_Bind(m_Socket.load(), pAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::Bind, ZEM_Bind Failed, m_Socket[%d], syserror[%d]", LogPtr(this),
                  (i32)m_Socket.load(), ZEM_GetSystemLastError());
        return -1;
    }
    m_stLocalAddr = *pAddr;
    // Port 0 asks the system for one: read back the one it gave.
    ZEM_ADDR_T stLocal;
    if (ZEM_GetAddrBySockFd(m_Socket.load(), &stLocal, nullptr) == 0)
        m_stLocalAddr = stLocal;
    m_wLocalPort = ZEM_Ntohs(m_stLocalAddr.wPort);
    return 0;
}

i32 CQWSocket::SetReuseAddr(BOOL bYesNo)
{
    return ZEM_SetReuseAddr(m_Socket.load(), bYesNo);
}

void CQWSocket::SetRemoteSock(const ZEM_ADDR_T* pAddr)
{
    m_stRemoteAddr = *pAddr;
    m_wRemotePort = ZEM_Ntohs(pAddr->wPort);
    char szIP[128];
    u16 wPort = 0;
    QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWSocket::SetRemoteSock, Addr[%s:%d], m_wRemotePort[%d]", LogPtr(this), szIP, wPort,
              m_wRemotePort);
}

void CQWSocket::GetRemoteSock(ZEM_ADDR_T* pAddr)
{
    *pAddr = m_stRemoteAddr;
}

i32 CQWSocket::SetNoBlock(BOOL)
{
    i32 iRet = ZEM_SetNonBlock(m_Socket.load(), TRUE);
    if (iRet != 0)
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::SetNoBlock, ZEM_SetNonBlock Failed, m_Socket[%d], syserror[%d]",
                  LogPtr(this), (i32)m_Socket.load(), ZEM_GetSystemLastError());
    return iRet;
}

i32 CQWSocket::GetBuffSize(i32* piSndBuffSize, i32* piRcvBuffSize)
{
    u32 dwSnd = 0, dwRcv = 0;
    i32 iRet = ZEM_GetBuffSize(m_Socket.load(), &dwSnd, &dwRcv);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::GetBuffSize, ZEM_GetBuffSize Failed, m_Socket[%d], syserror[%d]",
                  LogPtr(this), (i32)m_Socket.load(), ZEM_GetSystemLastError());
        return iRet;
    }
    if (piSndBuffSize != nullptr)
        *piSndBuffSize = (i32)dwSnd;
    if (piRcvBuffSize != nullptr)
        *piRcvBuffSize = (i32)dwRcv;
    return 0;
}

BOOL CQWSocket::SetBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize)
{
    if (iSndBuffSize == 0 && iRcvBuffSize == 0)
        return TRUE;
    if (iSndBuffSize == 0)
        iSndBuffSize = QWSOCKET_DEFAULT_BUFF;
    if (iRcvBuffSize == 0)
        iRcvBuffSize = QWSOCKET_DEFAULT_BUFF;
    if (ZEM_SetBuffSize(m_Socket.load(), (u32)iSndBuffSize, (u32)iRcvBuffSize) == 0)
        return TRUE;
    Log_Write(LOG_LEVEL_ERR,
              "[0x%lX]CQWSocket::SetBuffSize, ZEM_SetBuffSize Failed, m_Socket[%d], syserror[%d], iSndBuffSize[%d], "
              "iRcvBuffSize[%d]",
              LogPtr(this), (i32)m_Socket.load(), ZEM_GetSystemLastError(), iSndBuffSize, iRcvBuffSize);
    return FALSE;
}

i32 CQWSocket::SendData(const void* pbyData, i32 iDataLength)
{
    return SendTo(pbyData, iDataLength, &m_stRemoteAddr);
}

i32 CQWSocket::SendTo(const void* pbyData, i32 iDataLength, const ZEM_ADDR_T* pAddr)
{
    if (pbyData == nullptr || iDataLength < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::SendData, Invalid Param, pbyData[0x%lX], iDataLength[%d]",
                  LogPtr(this), LogPtr(pbyData), iDataLength);
        return -1;
    }
    i32 iSize = ZEM_SendTo(m_Socket.load(), pbyData, iDataLength, pAddr);
    if (iSize != iDataLength)
    {
        char szIP[128];
        u16 wPort = 0;
        QWUDP_AddrText(pAddr, szIP, sizeof(szIP), &wPort);
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CQWSocket::SendData, ZEM_SendTo Failed, iSize[%d] != iDataLength[%d], m_Socket[%d], "
                  "syserror[%d], Addr[%s:%d]",
                  LogPtr(this), iSize, iDataLength, (i32)m_Socket.load(), ZEM_GetSystemLastError(), szIP, wPort);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return iSize;
}

i32 CQWSocket::SocketPoll(i32 iTimeOut)
{
    ZEM_SOCKET s = m_Socket.load();
    ZEM_FD_SET_T stRead;
    ZEM_FdZero(&stRead);
    ZEM_FdSet(s, &stRead);
    ZEM_TIMEVAL_T tv;
    tv.tv_sec = iTimeOut / 1000;
    tv.tv_usec = (iTimeOut % 1000) * 1000;
    i32 iSelectLen = ZEM_Select(0, &stRead, nullptr, nullptr, &tv);
    if (iSelectLen < 0 || (iSelectLen > 0 && !ZEM_FdIsSet(s, &stRead)))
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CQWSocket::SocketPoll, ZEM_Select iSelectLen[%d], m_Socket[%d], syserror[%d]",
                  LogPtr(this), iSelectLen, (i32)s, ZEM_GetSystemLastError());
    return iSelectLen;
}

i32 CQWSocket::RecvData(void* pBuf, i32 iSize, ZEM_ADDR_T* pAddr, i32 iTimeOut)
{
    if (m_bRecvShut.load())
    {
        // Always readable, never data: wait as a quiet socket would.
        ZEM_Sleep((u32)iTimeOut);
        return 0;
    }
    i32 iPoll = SocketPoll(iTimeOut);
    if (iPoll < 1)
        return iPoll;
    i32 iRet = ZEM_RecvFrom(m_Socket.load(), pBuf, iSize, pAddr);
    if (iRet >= 0)
    {
        if (iRet == 0)
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWSocket::RecvData, ZEM_RecvFrom iSize[%d] = 0, m_Socket[%d], syserror[%d]",
                      LogPtr(this), iRet, (i32)m_Socket.load(), ZEM_GetSystemLastError());
        return iRet;
    }
    u32 dwError = ZEM_GetSystemLastError();
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CQWSocket::RecvData, ZEM_RecvFrom iSize[%d] < 0, m_Socket[%d], syserror[%d]",
              LogPtr(this), iRet, (i32)m_Socket.load(), dwError);
    if (dwError == ZEM_WSAEWOULDBLOCK)
    {
        ZEM_Sleep(QWSOCKET_WAIT_BLOCK_MS);
        return 0;
    }
    if (dwError == ZEM_WSAECONNRESET && iPoll == 1)
        return 0;
    Log_Write(LOG_LEVEL_ERR,
              "[0x%lX]CQWSocket::RecvData, ZEM_RecvFrom iSize[%d], m_Socket[%d], syserror[%d], LocalPort[%d], "
              "RemotePort[%d]",
              LogPtr(this), iRet, (i32)m_Socket.load(), dwError, m_wLocalPort, m_wRemotePort);
    return iRet;
}

} // namespace Ostrix
