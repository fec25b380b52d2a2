// Raw transfer client sessions.
#include "trans/trans_client_session.h"

#include <cstring>

#include "link_cond.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "trans/trans_link_wrap.h"
#include "zem_socket.h"

namespace Ostrix {

CTransClientSession::CTransClientSession() : m_socket(-1), m_pLink(nullptr), m_bStopped(FALSE)
{
    memset(&m_struRemoteAddr, 0, sizeof(m_struRemoteAddr));
}

CTransClientSession::~CTransClientSession()
{
    if (!m_bStopped)
        Stop();
}

BOOL CTransClientSession::Start(void* pParams)
{
    if (pParams == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, pParams == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CTransBase::Start(pParams);
    NET_TRANS_PARAM* p = &m_struTransParam;
    p->szIP[sizeof(p->szIP) - 1] = '\0';
    if (p->byBind != 0 && p->byBind != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, pTransParam->byBind[%d] != 0 && != 1", p->byBind);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->byMode == TRANS_MODE_SYN)
        return StartSyn();
    if (p->byMode == TRANS_MODE_ASYN)
        return StartAsyn();
    Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, Failed, pTransParam->byMode[%d]", p->byMode);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

BOOL CTransClientSession::StartSyn()
{
    NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byType != TRANS_TYPE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, pTransParam->byType[%d]", p->byType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->byProto != TRANS_PROTO_TCP && p->byProto != TRANS_PROTO_UDP)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, pTransParam->byProto[%d]", p->byProto);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.struCond.pServerIP = p->szIP;
    stCond.struCond.wServerPort = p->wPort;
    stCond.struCond.enumLinkType = p->byProto == TRANS_PROTO_TCP ? ENUM_LINK_TCP : ENUM_LINK_UDP;
    stCond.struCond.dwConnectTimeout = p->dwConnectTimeout;
    stCond.struCond.dwRecvTimeout = p->dwRecvTimeout;
    stCond.struCond.dwSendTimeout = p->dwSendTimeout;
    m_pLink = Pellum_CreateLinkEx(&stCond, 1, nullptr);
    return m_pLink != nullptr;
}

BOOL CTransClientSession::StartAsyn()
{
    NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byType == TRANS_TYPE_CLIENT && p->byProto == TRANS_PROTO_UDP)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, UDP,  pTransParam->byType[%d]", p->byType);
        Pellum_SetLastError(OSTRIX_ERR_ASYN_MODE);
        return FALSE;
    }
    if (p->byType != TRANS_TYPE_CLIENT || p->byProto != TRANS_PROTO_TCP)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, Failed, pTransParam->byType[%d]", p->byType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->fnRecvCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, TCP, SYN, pTransParam->fnRecvCB == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    i32 iFamily = FamilyOf(p->szIP);
    if (Pellum_MakeAddr(iFamily, p->szIP, p->wPort, &m_struRemoteAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, Pellum_MakeAddr Failed, Addr[%s:%d]", p->szIP, p->wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_SOCKET s = ZEM_CreateSocket(iFamily, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, ZEM_CreateSocket, Failed");
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    if (p->byBind == 1 && ZEM_Bind(s, &m_struRemoteAddr) != 0)
    {
        ZEM_CloseSocket(s, FALSE);
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, ZEM_Bind, Failed");
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    ZEM_SetReuseAddr(s, TRUE);
    ZEM_SetNonBlock(s, TRUE);
    if (ZEM_ConnectWithTimeOut(s, &m_struRemoteAddr, p->dwConnectTimeout) != 0)
    {
        ZEM_CloseSocket(s, FALSE);
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Start, ZEM_ConnectWithTimeOut, Failed");
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    m_socket = (i32)s;
    // The long link owns the socket once it exists.
    if (!TransWrapSocket(m_LongCtrl, s, p, &CTransClientSession::RecvDataCallback, this, TRUE))
    {
        if (!m_LongCtrl.HasCreateLink())
            ZEM_CloseSocket(s, FALSE);
        else
            m_LongCtrl.Stop();
        m_socket = -1;
        u32 dwError = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CTransClientSession::Start failed, Error[%d]", GetIndex(), dwError);
        if (dwError == 0)
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CTransClientSession::RecvDataCallback(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus)
{
    auto* s = (CTransClientSession*)pUser;
    if (s->m_struTransParam.fnRecvCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::RecvDataCallbackLocal, Failed, m_struTransParam.fnRecvCB == NULL");
        return FALSE;
    }
    return s->DeliverToHost(pData, dwDataLen, dwStatus);
}

i32 CTransClientSession::Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer)
{
    (void)pPeer;
    if (pSendParam == nullptr || pSendParam->pBuf == nullptr || pSendParam->dwSendLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Send, pSendParam == NULL || pSendParam->pBuf == NULL || pSendParam->dwSendLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (m_struTransParam.byMode == TRANS_MODE_SYN)
    {
        if (m_pLink == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return -1;
        }
        return Pellum_SendDataByLink(m_pLink, (const u8*)pSendParam->pBuf, (i32)pSendParam->dwSendLen, 0);
    }
    if (m_struTransParam.byMode == TRANS_MODE_ASYN)
    {
        if (m_struTransParam.byProto != TRANS_PROTO_TCP)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Send, m_struTransParam.byProto[%d]", m_struTransParam.byProto);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        if (!m_LongCtrl.HasCreateLink() || m_socket == -1)
        {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return -1;
        }
        return TransSendConnected((ZEM_SOCKET)m_socket, pSendParam, &m_struTransParam);
    }
    Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Send, m_struTransParam.byMode[%d]", m_struTransParam.byMode);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return -1;
}

i32 CTransClientSession::Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer)
{
    (void)pPeer;
    if (pRecvParam == nullptr || pRecvParam->pBuf == nullptr || pRecvParam->dwBufLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Recv,pRecvParam == NULL || pRecvParam->pBuf == NULL || pRecvParam->dwBufLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (m_struTransParam.byMode != TRANS_MODE_SYN)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Recv, m_struTransParam.byMode[%d]", m_struTransParam.byMode);
        Pellum_SetLastError(OSTRIX_ERR_ASYN_MODE);
        return -1;
    }
    // Bytes, or -1 with the link's last error: 10 when nothing came within
    // the time-out, 73 when the peer closed.
    u32 dwRecv = 0;
    pRecvParam->dwRecvLen = 0;
    if (m_pLink == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (!Pellum_RecvDataByLink(m_pLink, (u8*)pRecvParam->pBuf, pRecvParam->dwBufLen, &dwRecv, 1) || dwRecv == 0)
        return -1;
    pRecvParam->dwRecvLen = dwRecv;
    return (i32)dwRecv;
}

i32 CTransClientSession::GetSocket()
{
    if (m_pLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::GetSocket, m_pLink == NULL");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    return (i32)Pellum_GetSockByLink(m_pLink);
}

BOOL CTransClientSession::Stop()
{
    m_bStopped = TRUE;
    BOOL bRet = FALSE;
    if (m_struTransParam.byMode == TRANS_MODE_SYN)
    {
        if (m_pLink == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Stop, m_pLink == NULL");
        }
        else
        {
            Pellum_DestroyLink(m_pLink);
            m_pLink = nullptr;
            bRet = TRUE;
        }
    }
    else if (m_struTransParam.byMode == TRANS_MODE_ASYN)
    {
        if (!m_LongCtrl.HasCreateLink())
        {
            Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Stop, m_LongCtrl.HasCreateLink() ret false");
        }
        else
        {
            m_LongCtrl.Stop();
            m_socket = -1;
            bRet = TRUE;
        }
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "CTransClientSession::Stop, m_struTransParam.byMode[%d]", m_struTransParam.byMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!bRet && Pellum_GetLastError() == 0)
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    return bRet;
}

} // namespace Ostrix
