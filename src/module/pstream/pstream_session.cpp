// Push-stream sessions: connect, opening write, framed packets, timed sends.
#include "pstream/pstream_session.h"

#include <cstring>

#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "pstream/pstream_frame.h"
#include "zem_socket.h"
#include "zem_sysutil.h"

namespace Ostrix {

CDomvoPushBaseSession::CDomvoPushBaseSession(const NET_PSTREAM_PARAM* pParam)
    : m_hSocket(ZEM_INVALID_SOCKET), m_pSendBuf(nullptr), m_dwSendBufLen(0)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    if (pParam == nullptr)
        return;
    memcpy(&m_stParam, pParam, sizeof(m_stParam));
    m_stParam.szServerIP[NET_PSTREAM_IP_LEN - 1] = '\0';
    m_stParam.pHeader = nullptr;
    m_stParam.dwHeaderLen = 0;
    // Only a header of the one accepted length is copied; Start refuses the rest.
    if (pParam->pHeader != nullptr && pParam->dwHeaderLen == DOMVO_PUSH_HEADER_LEN)
    {
        auto* pCopy = (NET_PSTREAM_HEADER*)Pellum_NewArray(DOMVO_PUSH_HEADER_LEN);
        if (pCopy != nullptr)
        {
            memcpy(pCopy, pParam->pHeader, DOMVO_PUSH_HEADER_LEN);
            m_stParam.pHeader = pCopy;
            m_stParam.dwHeaderLen = DOMVO_PUSH_HEADER_LEN;
        }
    }
    else if (pParam->pHeader != nullptr || pParam->dwHeaderLen != 0)
    {
        m_stParam.dwHeaderLen = pParam->dwHeaderLen;   // kept for Start's log line
    }
}

CDomvoPushBaseSession::~CDomvoPushBaseSession()
{
    if (m_stParam.pHeader != nullptr)
        Pellum_DelArray(m_stParam.pHeader);
    m_stParam.pHeader = nullptr;
}

BOOL CDomvoPushBaseSession::Start(void* pParam)
{
    return TRUE;
}

BOOL CDomvoPushBaseSession::Stop()
{
    CloseSocket();
    return TRUE;
}

i32 CDomvoPushBaseSession::SendPacket(DOMVO_PUSH_DATA* pPushData)
{
    if (pPushData == nullptr || pPushData->pData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CVelkaLinkPushBaseSession::SendPacket, pPushData == NULL || pPushData->pData == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pPushData->dwDataLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CVelkaLinkPushBaseSession::SendPacket, pPushData->dwDataLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iRet = SendWithTimeout(m_hSocket, pPushData->pData, pPushData->dwDataLen, DOMVO_SEND_TIMEOUT_MS);
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CVelkaLinkPushBaseSession::SendPacket, SendWithTimeout, return[%d]", iRet);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return iRet;
}

// The socket is non-blocking once connected, so a send never waits past the
// time-out however little room the peer leaves.
i32 CDomvoPushBaseSession::SendWithTimeout(ZEM_SOCKET hSock, const u8* pBuf, u32 dwLen, u32 dwTimeOutMs)
{
    if (pBuf == nullptr || dwLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[CVelkaLinkPushBaseSession::SendWithTimeout] pBuf == NULL || length[%d] == 0", dwLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (hSock == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[CVelkaLinkPushBaseSession::SendWithTimeout] socket is ZEM_INVALID_SOCKET.");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    u32 dwSent = 0;
    while (dwSent < dwLen)
    {
        ZEM_FD_SET_T stWrite;
        ZEM_FD_ZERO(&stWrite);
        ZEM_FD_SET(hSock, &stWrite);
        ZEM_TIMEVAL_T stTime;
        stTime.tv_sec = (i32)(dwTimeOutMs / 1000);
        stTime.tv_usec = (i32)((dwTimeOutMs % 1000) * 1000);
        if (ZEM_Select(0, nullptr, &stWrite, nullptr, &stTime) <= 0 || !ZEM_FD_ISSET(hSock, &stWrite))
            return -1;
        i32 iRet = ZEM_Send(hSock, pBuf + dwSent, (i32)(dwLen - dwSent));
        if (iRet < 1)
        {
            u32 dwSys = Pellum_GetSysLastError();
            if (iRet < 0 && dwSys == 10035)
                continue;   // writable yet full again: wait once more
            Log_Write(LOG_LEVEL_ERR, "[CVelkaLinkPushBaseSession::SendWithTimeout] ZEM_Send, Failed, SysError[%d]", dwSys);
            return -1;
        }
        dwSent += (u32)iRet;
    }
    return (i32)dwSent;
}

CDomvoTcpPushSession::~CDomvoTcpPushSession()
{
    CloseSocket();
}

BOOL CDomvoTcpPushSession::Start(void* pParam)
{
    return CDomvoPushBaseSession::Start(pParam);
}

BOOL CDomvoTcpPushSession::Stop()
{
    return CDomvoPushBaseSession::Stop();
}

BOOL CDomvoTcpPushSession::CreateSocket()
{
    m_hSocket = ZEM_CreateSocket(2, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    if (m_hSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[CVelkaLinkTcpSession::CreateSocket] Create socket fail! System error = %d",
                  Pellum_GetSysLastError());
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    ZEM_SetBuffSize(m_hSocket, DOMVO_SOCK_SEND_BUF, DOMVO_SOCK_RECV_BUF);
    return TRUE;
}

void CDomvoTcpPushSession::CloseSocket()
{
    if (m_hSocket == ZEM_INVALID_SOCKET)
        return;
    ZEM_ShutDown(m_hSocket, ZEM_SD_BOTH);
    ZEM_Sleep(DOMVO_CLOSE_SLEEP_MS);
    ZEM_CloseSocket(m_hSocket, FALSE);
    m_hSocket = ZEM_INVALID_SOCKET;
}

BOOL CDomvoTcpPushSession::DoConnect()
{
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (Pellum_MakeAddr(2, m_stParam.szServerIP, m_stParam.wServerPort, &stAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[CVelkaLinkTcpPushSession::DoConnect] Pellum_MakeAddr, Failed, SysError[%d]",
                  Pellum_GetSysLastError());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (ZEM_ConnectWithTimeOut(m_hSocket, &stAddr, DOMVO_CONNECT_TIMEOUT_MS) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[CVelkaLinkTcpPushSession::DoConnect] ZEM_ConnectWithTimeOut, Failed, SysError[%d]",
                  Pellum_GetSysLastError());
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    ZEM_SetNonBlock(m_hSocket, TRUE);
    return TRUE;
}

CPreviewRtpOverTcp::~CPreviewRtpOverTcp()
{
    FreeSendBuffer();
}

void CPreviewRtpOverTcp::FreeSendBuffer()
{
    if (m_pSendBuf != nullptr)
        Pellum_DelArray(m_pSendBuf);
    m_pSendBuf = nullptr;
    m_dwSendBufLen = 0;
}

BOOL CPreviewRtpOverTcp::Start(void* pParam)
{
    if (m_stParam.pHeader == nullptr || m_stParam.dwHeaderLen != DOMVO_PUSH_HEADER_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "CVelkaLinkTcpPushSession::Start, pHeader == NULL || dwHeaderLen[%d] != 40",
                  m_stParam.dwHeaderLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "CVelkaLinkTcpPushSession::Start, CreateSocket, Failed!");
        return FALSE;
    }
    if (!DoConnect())
    {
        u32 dwError = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::Start] DoConnect() Failed, SysError[%d]", Pellum_GetSysLastError());
        CloseSocket();
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    if (m_pSendBuf == nullptr)
    {
        m_pSendBuf = (u8*)Pellum_NewArray(DOMVO_SEND_BUFFER_LEN);
        if (m_pSendBuf == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::Start] New SendBuffer Failed");
            CloseSocket();
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        m_dwSendBufLen = DOMVO_SEND_BUFFER_LEN;
    }
    if (!PackHead(m_pSendBuf, DOMVO_PUSH_OPENING_LEN))
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::Start] PackHead() Failed!");
        CloseSocket();
        FreeSendBuffer();
        return FALSE;
    }
    DOMVO_PUSH_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.pData = m_pSendBuf;
    stData.dwDataLen = DOMVO_PUSH_OPENING_LEN;
    if (CDomvoPushBaseSession::SendPacket(&stData) != DOMVO_PUSH_OPENING_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::Start] SendPacket() Failed!");
        CloseSocket();
        FreeSendBuffer();
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    return TRUE;
}

BOOL CPreviewRtpOverTcp::PackHead(u8* pBuff, u32 dwBufLen)
{
    if (pBuff == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::PackHead], NULL == pBuff");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // The header is copied behind the head only when the buffer holds both.
    if (dwBufLen < DOMVO_PUSH_OPENING_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::PackHead], dwBufLen[%d] < dwAllHeadLen[%d]", dwBufLen,
                  DOMVO_PUSH_OPENING_LEN);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    DomvoWritePushHead(pBuff, GetIndex(), m_stParam.byStreamID);
    memcpy(pBuff + DOMVO_PUSH_HEAD_LEN, m_stParam.pHeader, DOMVO_PUSH_HEADER_LEN);
    return TRUE;
}

i32 CPreviewRtpOverTcp::SendPacket(DOMVO_PUSH_DATA* pPushData)
{
    if (pPushData == nullptr || pPushData->pData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::SendPacket] pPushData == NULL || pPushData->pData == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pPushData->dwDataLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::SendPacket] dwDataLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (m_pSendBuf == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    // Every packet that fits the prefix also fits the 64 KiB send buffer.
    i32 iFramed = DomvoFramePacket(pPushData->pData, pPushData->dwDataLen, m_pSendBuf, m_dwSendBufLen);
    if (iFramed < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[CPreviewRtpOverTcp::SendPacket] dwDataLen[%u] too long for the 16-bit prefix",
                  pPushData->dwDataLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    DOMVO_PUSH_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.pData = m_pSendBuf;
    stData.dwDataLen = (u32)iFramed;
    return CDomvoPushBaseSession::SendPacket(&stData);
}

BOOL CPreviewRtpOverTcp::Stop()
{
    FreeSendBuffer();
    Log_Write(LOG_LEVEL_DBG, "[CPreviewRtpOverTcp::Stop]");
    return CDomvoTcpPushSession::Stop();
}

} // namespace Ostrix
