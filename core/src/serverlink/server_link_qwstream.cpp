// QW stream server link (type 10): a listening stream link whose clients
// reach the owner under the owner's stream handles.
#include "serverlink/server_link_qwstream.h"

#include <cstring>
#include <new>

#include "log_write.h"
#include "qwudp/qwudp_api.h"
#include "qwudp/qwudp_socket.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_string.h"

#define SERVER_LINK_QWSTREAM_TRACE_ID 1

namespace Ostrix {

namespace {

BOOL IsAcceptHandle(i32 iAcceptHandle)
{
    return iAcceptHandle >= 0 && iAcceptHandle < QWUDP_MAX_HANDLE;
}

} // namespace

CServerLinkQWUDPStream::CServerLinkQWUDPStream() : m_iHandle(-1), m_bStopping(FALSE)
{
    for (i32 i = 0; i < QWUDP_MAX_HANDLE; ++i)
    {
        m_aStreamHandle[i].store(-1, std::memory_order_relaxed);
        m_abySession[i].store(SESSION_NONE, std::memory_order_relaxed);
        m_abyEnded[i].store(0, std::memory_order_relaxed);
    }
}

CServerLinkQWUDPStream::~CServerLinkQWUDPStream()
{
    try
    {
        CloseLink();
    }
    catch (...)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkQWUDPStream::~CServerLinkQWUDPStream, Exception!!!");
    }
}

CServerLinkBase* CServerLinkQWUDPStream::NewLink(i32 iPoolIndex, u32 dwPoolUnit)
{
    // The stream table makes the class larger than a pool unit.
    return new (dwPoolUnit >= sizeof(CServerLinkQWUDPStream) ? iPoolIndex : -1) CServerLinkQWUDPStream();
}

void CServerLinkQWUDPStream::StopWork()
{
    m_bStopping.store(TRUE);
}

void CServerLinkQWUDPStream::WaitWorkEnd()
{
    m_bStopping.store(TRUE);
    CloseLink();
}

i32 CServerLinkQWUDPStream::CloseSessionHandle(i32 iAcceptHandle)
{
    if (!IsAcceptHandle(iAcceptHandle))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::CloseSessionHandle, Invalid iAcceptHandle[%d]", GetIndex(),
                  iAcceptHandle);
        return -1;
    }
    Log_WriteTrace(SERVER_LINK_QWSTREAM_TRACE_ID, "[%d]CServerLinkQWUDPStream::CloseSessionHandle, iAcceptHandle[%d]",
                   GetIndex(), iAcceptHandle);
    // After the end of a client was reported its link is already closed, and
    // its handle may belong to a new client: nothing is closed then.
    if (m_abyEnded[iAcceptHandle].exchange(0) != 0 || m_abySession[iAcceptHandle].exchange(SESSION_NONE) == SESSION_NONE)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CServerLinkQWUDPStream::CloseSessionHandle, No Open Session, iAcceptHandle[%d]",
                  GetIndex(), iAcceptHandle);
        return 0;
    }
    Interim_QWUDP_Close(iAcceptHandle);
    m_aStreamHandle[iAcceptHandle].store(-1);
    return 0;
}

i32 CServerLinkQWUDPStream::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    const i32 iHandle = m_iHandle.load();
    if (iHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::SendData, Invalid m_iHandle[%d]", GetIndex(), iHandle);
        return -1;
    }
    if (pParam == nullptr)
        return -1;
    QWUDP_SOCK_ADDR stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (pParam->pIP != nullptr)
        ZEM_StrscpyPad(stAddr.szIP, pParam->pIP, sizeof(stAddr.szIP));
    stAddr.wPort = pParam->wPort;
    const i32 iRet = COM_QWUDP_SendTo(pParam->iAcceptHandle, pParam->pData, (i32)pParam->dwDataLen, &stAddr, 0);
    if (iRet < 0)
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::SendData, COM_QWUDP_SendTo Failed, iAcceptHandle[%d], Addr[%s:%d]",
                  GetIndex(), pParam->iAcceptHandle, stAddr.szIP, stAddr.wPort);
    return iRet;
}

BOOL CServerLinkQWUDPStream::StartSever()
{
    const i32 iHandle = m_iHandle.load();
    Log_WriteTrace(SERVER_LINK_QWSTREAM_TRACE_ID, "[%d]CServerLinkQWUDPStream::StartSever, m_iHandle[%d]", GetIndex(),
                   iHandle);
    return Interim_QWUDP_Listen(iHandle, this, RecvQWUDPDataCB);
}

BOOL CServerLinkQWUDPStream::CreateQWUDPLink()
{
    QWUDP_CREATE_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.iAf = m_iAf;
    stCond.enumType = ENUM_QWUDP_TYPE_STREAM;
    stCond.enumMode = ENUM_QWUDP_MODE_SERVER;
    const i32 iHandle = Interim_QWUDP_Create(&stCond);
    if (iHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::CreateQWUDPLink, Interim_QWUDP_Create Failed", GetIndex());
        return FALSE;
    }
    m_iHandle.store(iHandle);
    Log_WriteTrace(SERVER_LINK_QWSTREAM_TRACE_ID, "[%d]CServerLinkQWUDPStream::CreateQWUDPLink, SUCC, m_iHandle[%d]",
                   GetIndex(), iHandle);
    return TRUE;
}

BOOL CServerLinkQWUDPStream::OpenLink()
{
    if (!CreateQWUDPLink())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::OpenLink, CreateQWUDPLink Failed", GetIndex());
        return FALSE;
    }
    ZEM_ADDR_T stLocal;
    memset(&stLocal, 0, sizeof(stLocal));
    if (!GetLocalAddress(&stLocal))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::OpenLink, GetLocalAddress Failed", GetIndex());
        CloseLink();
        return FALSE;
    }
    QWUDP_SOCK_ADDR stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    QWUDP_AddrText(&stLocal, stAddr.szIP, sizeof(stAddr.szIP), &stAddr.wPort);
    if (!Interim_QWUDP_Bind(m_iHandle.load(), &stAddr))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::OpenLink, Interim_QWUDP_Bind Failed, Addr[%s:%d]",
                  GetIndex(), stAddr.szIP, stAddr.wPort);
        CloseLink();
        return FALSE;
    }
    // The base reads its socket for the bound port.
    m_socket.store(COM_QWUDP_GetSocket(m_iHandle.load()));
    Log_WriteTrace(SERVER_LINK_QWSTREAM_TRACE_ID, "[%d]CServerLinkQWUDPStream::OpenLink, SUCC, Addr[%s:%d], m_iHandle[%d]",
                   GetIndex(), stAddr.szIP, stAddr.wPort, m_iHandle.load());
    return TRUE;
}

BOOL CServerLinkQWUDPStream::CloseLink()
{
    const i32 iHandle = m_iHandle.exchange(-1);
    Log_WriteTrace(SERVER_LINK_QWSTREAM_TRACE_ID, "[%d]CServerLinkQWUDPStream::CloseLink, m_iHandle[%d]", GetIndex(),
                   iHandle);
    // The socket belongs to the stream link.
    m_socket.store(ZEM_INVALID_SOCKET);
    if (iHandle >= 0)
        Interim_QWUDP_Close(iHandle);
    m_bRunning.store(0u);
    return TRUE;
}

BOOL CServerLinkQWUDPStream::CreateSocket()
{
    return TRUE;
}

BOOL CServerLinkQWUDPStream::EnlargeBufferSize(u32, u32)
{
    const i32 iHandle = m_iHandle.load();
    if (iHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::EnlargeBufferSize, Invalid m_iHandle[%d]", GetIndex(),
                  iHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    const BOOL bRet = COM_QWUDP_SetSockBuffSize(iHandle, SERVER_LINK_QWSTREAM_SND_BUF, SERVER_LINK_QWSTREAM_RCV_BUF);
    Log_WriteTrace(SERVER_LINK_QWSTREAM_TRACE_ID, "[%d]CServerLinkQWUDPStream::EnlargeBufferSize, m_iHandle[%d], bRet[%d]",
                   GetIndex(), iHandle, bRet);
    // The system caps the sizes (net.core.wmem_max, rmem_max): the ones obtained are logged.
    u32 dwSnd = 0, dwRcv = 0;
    ZEM_GetBuffSize(COM_QWUDP_GetSocket(iHandle), &dwSnd, &dwRcv);
    Log_Write(LOG_LEVEL_DBG,
              "[%d]CServerLinkQWUDPStream::EnlargeBufferSize, Asked Snd[%d] Rcv[%d], Obtained Snd[%u] Rcv[%u]",
              GetIndex(), SERVER_LINK_QWSTREAM_SND_BUF, SERVER_LINK_QWSTREAM_RCV_BUF, dwSnd, dwRcv);
    return bRet;
}

i32 CServerLinkQWUDPStream::SetStreamHandle(i32 iAcceptHandle, i32 iStreamHandle)
{
    if (IsAcceptHandle(iAcceptHandle))
        m_aStreamHandle[iAcceptHandle].store(iStreamHandle);
    return iAcceptHandle;
}

i32 CServerLinkQWUDPStream::GetStreamHandle(i32 iAcceptHandle)
{
    return IsAcceptHandle(iAcceptHandle) ? m_aStreamHandle[iAcceptHandle].load() : -1;
}

BOOL CServerLinkQWUDPStream::RecvQWUDPDataCB(void* pUserData, QWUDP_RECV_DATA* pStruData)
{
    CServerLinkQWUDPStream* pServerLink = (CServerLinkQWUDPStream*)pUserData;
    if (pServerLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkQWUDPStream::RecvQWUDPDataCB, pServerLink == NULL");
        return FALSE;
    }
    return pServerLink->ProcessRecvedData(pStruData);
}

BOOL CServerLinkQWUDPStream::ProcessRecvedData(QWUDP_RECV_DATA* pStruData)
{
    if (pStruData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::ProcessRecvedData, NULL == pStruData", GetIndex());
        return TRUE;
    }
    if (m_bStopping.load())
        return FALSE;
    SERVER_LINK_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    const i32 iAccept = pStruData->iQWUDPHandle;
    stMsg.iAcceptHandle = iAccept;
    stMsg.pData = (char*)pStruData->pData;
    stMsg.dwDataLen = pStruData->dwDataLen;
    memcpy(stMsg.szPeerIP, pStruData->szIP, sizeof(stMsg.szPeerIP));
    stMsg.szPeerIP[sizeof(stMsg.szPeerIP) - 1] = '\0';
    stMsg.wPeerPort = pStruData->wPort;
    stMsg.struTail.iStreamHandle = -1;
    if (pStruData->enumDataType == 0)
    {
        stMsg.dwProType = ENUM_SERVER_LINK_UDP;
        stMsg.dwMsgType = SERVER_LINK_MSG_NEW;
        CallBackData(&stMsg);
        return TRUE;
    }
    if (pStruData->enumDataType != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::ProcessRecvedData, Invalid enumDataType[%d]", GetIndex(),
                  pStruData->enumDataType);
        return FALSE;
    }
    stMsg.dwProType = ENUM_SERVER_LINK_QWUDP_STREAM;
    const BOOL bValid = IsAcceptHandle(iAccept);
    switch (pStruData->dwMsgType)
    {
        case ENUM_R_LINK_STATUS_FIRST:
        {
            stMsg.dwMsgType = SERVER_LINK_MSG_NEW;
            stMsg.struTail.iStreamHandle = bValid ? m_aStreamHandle[iAccept].load() : -1;
            const BOOL bTaken = CallBackData(&stMsg);
            const i32 iStream = stMsg.struTail.iStreamHandle;
            if (!bTaken)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CServerLinkQWUDPStream::ProcessRecvedData, PushDataToCallBack Failed, iStreamHandle[%d], "
                          "iAcceptHandle[%d]",
                          GetIndex(), iStream, iAccept);
                if (bValid)
                    m_abySession[iAccept].store(SESSION_REFUSED);
                return FALSE;
            }
            i32 iExpected = -1;
            if (iStream == -1 || !bValid || !m_aStreamHandle[iAccept].compare_exchange_strong(iExpected, iStream))
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CServerLinkQWUDPStream::ProcessRecvedData, Invalid Param, iStreamHandle[%d], "
                          "iAcceptHandle[%d]",
                          GetIndex(), iStream, iAccept);
                if (bValid)
                    m_abySession[iAccept].store(SESSION_REFUSED);
                return FALSE;
            }
            m_abySession[iAccept].store(SESSION_OPEN);
            return TRUE;
        }
        case ENUM_R_LINK_STATUS_DATA:
        case ENUM_R_LINK_STATUS_STOP:
        {
            const BOOL bStop = pStruData->dwMsgType == ENUM_R_LINK_STATUS_STOP;
            const i32 iStream = bValid ? m_aStreamHandle[iAccept].load() : -1;
            if (iStream == -1)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::ProcessRecvedData, %s, Invalid Param, iAcceptHandle[%d]",
                          GetIndex(), bStop ? "ENUM_R_LINK_STATUS_STOP" : "ENUM_R_LINK_STATUS_DATA", iAccept);
                if (bStop && bValid && m_abySession[iAccept].exchange(SESSION_NONE) == SESSION_REFUSED)
                    Interim_QWUDP_Close(iAccept);
                return FALSE;
            }
            stMsg.dwMsgType = bStop ? SERVER_LINK_MSG_END : SERVER_LINK_MSG_DATA;
            stMsg.struTail.iStreamHandle = iStream;
            CallBackData(&stMsg);
            if (bStop)
            {
                // The entry is cleared and the link closed here: a later client
                // given the same handle starts clean.
                m_aStreamHandle[iAccept].store(-1);
                m_abyEnded[iAccept].store(1);
                if (m_abySession[iAccept].exchange(SESSION_NONE) != SESSION_NONE)
                    Interim_QWUDP_Close(iAccept);
            }
            return TRUE;
        }
        default:
            Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDPStream::ProcessRecvedData, Invalid dwMsgType[%d]", GetIndex(),
                      pStruData->dwMsgType);
            return FALSE;
    }
}

} // namespace Ostrix
