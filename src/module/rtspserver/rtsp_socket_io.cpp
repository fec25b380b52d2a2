// Socket helpers of the RTSP session and the RTP transmitters.
#include "rtspserver/rtsp_socket_io.h"

#include "log_write.h"
#include "zem_error.h"
#include "zem_sysutil.h"

namespace Ostrix {

namespace {

const u32 kWouldBlock = 10035;

void SplitTimeval(u32 dwMs, ZEM_TIMEVAL_T* pTv)
{
    pTv->tv_sec = (i32)(dwMs / 1000);
    pTv->tv_usec = (i32)((dwMs % 1000) * 1000);
}

// No destination: the peer the socket is connected to (no route lookup per
// datagram).
i32 SendDatagram(ZEM_SOCKET s, const ZEM_ADDR_T* pTo, const char* pBuf, u32 dwLen)
{
    return pTo == nullptr ? ZEM_Send(s, pBuf, (i32)dwLen) : ZEM_SendTo(s, pBuf, (i32)dwLen, pTo);
}

} // namespace

i32 RecvDatanAll(const ZEM_SOCKET* pSocket, char* pBuf, u32 dwLen, u32* pdwRecv, u32 dwTimeOutMs,
                 const std::atomic<u32>* pStop, u32 dwIdleLimit, BOOL bOnce)
{
    if (pSocket == nullptr || pBuf == nullptr || dwLen == 0)
        return -1;
    ZEM_SOCKET s = *pSocket;
    ZEM_SetNonBlock(s, TRUE);
    u32 dwTotal = 0;
    u32 dwIdle = 0;
    BOOL bPassRan = FALSE;
    for (;;)
    {
        if (pStop != nullptr && pStop->load(std::memory_order_acquire) != 0)
            return 0;
        if (bOnce && bPassRan)
            return 0;
        bPassRan = TRUE;
        ZEM_FD_SET_T stRead;
        ZEM_FdZero(&stRead);
        ZEM_FdSet(s, &stRead);
        ZEM_TIMEVAL_T tv;
        SplitTimeval(dwTimeOutMs, &tv);
        i32 iSel = ZEM_Select(0, &stRead, nullptr, nullptr, &tv);
        if (iSel < 0)
        {
            Log_Write(LOG_LEVEL_ERR, "Select return error. len=%d, this=%#x, socket=%d, bCloseSocket=%d, sys_err=%d",
                      dwLen, 0u, (int)s, 0, ZEM_GetSystemLastError());
            return -1;
        }
        if (iSel == 0)
        {
            ++dwIdle;
            if (dwIdleLimit != 0 && dwIdle > dwIdleLimit)
                return 1;
            continue;
        }
        i32 iGot = ZEM_Recv(s, pBuf + dwTotal, (i32)(dwLen - dwTotal));
        if (iGot > 0)
        {
            dwTotal += (u32)iGot;
            if (pdwRecv != nullptr)
                *pdwRecv += (u32)iGot;
            if (dwTotal >= dwLen)
                return 0;
            dwIdle = 0;
            continue;
        }
        if (iGot == 0)
        {
            Log_Write(LOG_LEVEL_DBG,
                      "RecvDatanAll client socket may closed. iSelectLen = %d, len=%d, this=%#x, socket=%d, "
                      "bCloseSocket=%d, sys_err=%d", iSel, dwLen, 0u, (int)s, 0, ZEM_GetSystemLastError());
            return -1;
        }
        if (ZEM_GetSystemLastError() == kWouldBlock)
            continue;
        Log_Write(LOG_LEVEL_ERR, "[RecvDatanAll] select return %d, this=%#x, socket=%d, bCloseSocket=%d, sys_err=%d",
                  iSel, 0u, (int)s, 0, ZEM_GetSystemLastError());
        return -1;
    }
}

i32 SendWithTimeout(ZEM_SOCKET s, const char* pBuf, u32 dwLen, u32 dwTimeOutMs)
{
    if (pBuf == nullptr || dwLen == 0)
        return 0;
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "(SendWithTimeout)socket is ZEM_INVALID_SOCKET.");
        return 0;
    }
    u32 dwSent = 0;
    if (dwTimeOutMs == 0xFFFFFFFFu)
    {
        while (dwSent < dwLen)
        {
            i32 iRet = ZEM_Send(s, pBuf + dwSent, (i32)(dwLen - dwSent));
            if (iRet > 0)
                dwSent += (u32)iRet;
            else if (ZEM_GetSystemLastError() == kWouldBlock)
                ZEM_USleep(1000);
            else
                return -1;
        }
        return (i32)dwSent;
    }
    i64 llLeft = dwTimeOutMs;
    while (dwSent < dwLen)
    {
        ZEM_FD_SET_T stWrite;
        ZEM_FdZero(&stWrite);
        ZEM_FdSet(s, &stWrite);
        ZEM_TIMEVAL_T tv;
        SplitTimeval((u32)llLeft, &tv);
        if (ZEM_SelectEx(0, nullptr, &stWrite, nullptr, &tv) <= 0)
        {
            Log_Write(LOG_LEVEL_ERR, "(SendWithTimeout), ZEM_SelectEx, Failed, SysError[%d]", ZEM_GetSystemLastError());
            return -1;
        }
        i32 iRet = ZEM_Send(s, pBuf + dwSent, (i32)(dwLen - dwSent));
        if (iRet > 0)
        {
            dwSent += (u32)iRet;
            continue;
        }
        if (ZEM_GetSystemLastError() == kWouldBlock && llLeft > 10)
        {
            ZEM_Sleep(10);
            llLeft -= 10;
            Log_Write(LOG_LEVEL_ERR, "(SendWithTimeout), ZEM_Send, SystemLastError is 10035, SendLen[%d], nTimeout[%d]",
                      (i32)dwLen, (i32)llLeft);
            continue;
        }
        Log_Write(LOG_LEVEL_ERR, "(SendWithTimeout), ZEM_Send, SendFailed, SendLen[%d], SysError[%d], nTimeout[%d]",
                  (i32)dwLen, ZEM_GetSystemLastError(), (i32)llLeft);
        return -1;
    }
    return (i32)dwSent;
}

i32 SendToWithTimeout(ZEM_SOCKET s, const ZEM_ADDR_T* pTo, const char* pBuf, u32 dwLen, u32 dwTimeOutSec)
{
    // A socket that does not block takes the datagram at once nearly always:
    // the writable wait runs only when it would block.
    i32 iRet = SendDatagram(s, pTo, pBuf, dwLen);
    if (iRet >= 0 || ZEM_GetSystemLastError() != kWouldBlock)
        return iRet;
    ZEM_FD_SET_T stWrite;
    ZEM_FdZero(&stWrite);
    ZEM_FdSet(s, &stWrite);
    ZEM_TIMEVAL_T tv;
    tv.tv_sec = (i32)dwTimeOutSec;
    tv.tv_usec = 0;
    if (ZEM_Select(0, nullptr, &stWrite, nullptr, &tv) <= 0)
        return -1;
    return SendDatagram(s, pTo, pBuf, dwLen);
}

} // namespace Ostrix
