// Raw transfer UDP endpoints and accepted TCP connections.
#include "trans/trans_server_session.h"

#include <cstring>

#include "link_cond.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "trans/trans_link_wrap.h"
#include "zem_error.h"
#include "zem_socket.h"

namespace Ostrix {

CTransServerSession::CTransServerSession() : m_socket(-1), m_pLink(nullptr), m_bRecvHeld(FALSE), m_bStopped(FALSE)
{
    memset(&m_struAddr, 0, sizeof(m_struAddr));
}

CTransServerSession::~CTransServerSession()
{
    if (!m_bStopped)
        Stop();
}

BOOL CTransServerSession::Start(void* pParams)
{
    auto* p = (NET_TRANS_PARAM*)pParams;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, pParams == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CTransBase::Start(p);
    m_struTransParam.szIP[sizeof(m_struTransParam.szIP) - 1] = '\0';
    u8 byMode = m_struTransParam.byMode;
    if (byMode != TRANS_MODE_SYN && byMode != TRANS_MODE_ASYN)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, pTransParam->byMode[%d]", byMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (byMode == TRANS_MODE_SYN && m_struTransParam.byType == TRANS_TYPE_SERVER
        && m_struTransParam.byProto == TRANS_PROTO_UDP)
        return StartUdp();
    if (m_struTransParam.byType == TRANS_TERMINAL_SERVER_LINK && m_struTransParam.byProto == TRANS_PROTO_TCP)
        return StartAccepted(p);
    Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, pTransParam->byType[%d]", m_struTransParam.byType);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

BOOL CTransServerSession::StartUdp()
{
    NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byBind != 0 && p->byBind != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, pTransParam->byBind[%d] != 0 && != 1", p->byBind);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    i32 iFamily = FamilyOf(p->szIP);
    if (Pellum_MakeAddr(iFamily, p->szIP, p->wPort, &m_struAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, Pellum_MakeAddr Failed, Addr[%s:%d]", p->szIP, p->wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_SOCKET s = ZEM_CreateSocket(iFamily, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, ZEM_CreateSocket Failed, SysError[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    if (p->byBind == 1 && ZEM_Bind(s, &m_struAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, ZEM_Bind Failed, SysError[%d]", ZEM_GetSystemLastError());
        ZEM_CloseSocket(s, FALSE);
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    ZEM_SetReuseAddr(s, TRUE);
    ZEM_SetNonBlock(s, TRUE);
    m_socket = (i32)s;
    return TRUE;
}

BOOL CTransServerSession::StartAccepted(NET_TRANS_PARAM* pCaller)
{
    NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->nSocket == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Start, pTransParam->nSocket == INVALID_SOCKET");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_SOCKET s = (ZEM_SOCKET)p->nSocket;
    if (p->byMode == TRANS_MODE_SYN)
    {
        LINK_COND_EX stCond;
        TransSocketLinkCond(&stCond, s, p);
        m_pLink = Pellum_CreateLinkEx(&stCond, 1, nullptr);
        if (m_pLink == nullptr)
            return FALSE;
        pCaller->nSocket = -1;
        m_socket = (i32)s;
        return TRUE;
    }
    BOOL bHold = p->byRes[TRANS_RES_HOLD_RECV] != 0;
    BOOL bOk = TransWrapSocket(m_LongCtrl, s, p, &CTransServerSession::RecvDataCallback, this, !bHold);
    if (m_LongCtrl.HasCreateLink())
    {
        pCaller->nSocket = -1;
        m_socket = (i32)s;
    }
    if (!bOk)
    {
        u32 dwError = Pellum_GetLastError();
        if (m_LongCtrl.HasCreateLink())
            m_LongCtrl.Stop();
        m_socket = -1;
        Log_Write(LOG_LEVEL_ERR, "[%d]CTransServerSession::Start failed, Error[%d]", GetIndex(), dwError);
        Pellum_SetLastError(dwError != 0 ? dwError : OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_bRecvHeld = bHold;
    return TRUE;
}

void CTransServerSession::ReleaseHeldRecv()
{
    if (!m_bRecvHeld)
        return;
    m_bRecvHeld = FALSE;
    if (!TransStartRecv(m_LongCtrl, &CTransServerSession::RecvDataCallback, this))
        Log_Write(LOG_LEVEL_ERR, "[%d]CTransServerSession::ReleaseHeldRecv, StartRecvThread Failed, Error[%d]", GetIndex(),
                  Pellum_GetLastError());
}

BOOL CTransServerSession::RecvDataCallback(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus)
{
    return ((CTransServerSession*)pUser)->DeliverToHost(pData, dwDataLen, dwStatus);
}

i32 CTransServerSession::Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer)
{
    if (pSendParam == nullptr || pSendParam->pBuf == nullptr || pSendParam->dwSendLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Send, pSendParam == NULL || pSendParam->pBuf == NULL || pSendParam->dwSendLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    const NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byMode == TRANS_MODE_ASYN)
    {
        if (p->byProto != TRANS_PROTO_TCP)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Send, m_struTransParam.byProto[%d]", p->byProto);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return 0;
        }
        if (!m_LongCtrl.HasCreateLink() || m_socket == -1)
        {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return -1;
        }
        return TransSendConnected((ZEM_SOCKET)m_socket, pSendParam, &m_struTransParam);
    }
    if (p->byMode != TRANS_MODE_SYN)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Send, m_struTransParam.byMode[%d]", p->byMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (p->byProto == TRANS_PROTO_TCP)
    {
        if (m_pLink == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Send, m_pLink == NULL");
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return -1;
        }
        return Pellum_SendDataByLink(m_pLink, (const u8*)pSendParam->pBuf, (i32)pSendParam->dwSendLen, 0);
    }
    if (p->byProto == TRANS_PROTO_UDP)
    {
        if (pPeer == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Send, pPeer == NULL");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        pPeer->szPeerIP[sizeof(pPeer->szPeerIP) - 1] = '\0';
        ZEM_ADDR_T stTo;
        memset(&stTo, 0, sizeof(stTo));
        if (Pellum_MakeAddr(FamilyOf(pPeer->szPeerIP), pPeer->szPeerIP, (u16)pPeer->dwPeerPort, &stTo) != 0)
            return -1;
        return ZEM_SendTo((ZEM_SOCKET)m_socket, pSendParam->pBuf, (i32)pSendParam->dwSendLen, &stTo);
    }
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return -1;
}

i32 CTransServerSession::Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer)
{
    if (pRecvParam == nullptr || pRecvParam->pBuf == nullptr || pRecvParam->dwBufLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Recv, pRecvParam == NULL || pRecvParam->pBuf == NULL || pRecvParam->dwBufLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    const NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byMode != TRANS_MODE_SYN)
    {
        Pellum_SetLastError(OSTRIX_ERR_ASYN_MODE);
        return -1;
    }
    if (p->byProto == TRANS_PROTO_TCP)
    {
        if (pPeer != nullptr)
        {
            CopyPeerIP(pPeer->szPeerIP, p->szIP);
            pPeer->dwPeerPort = p->wPort;
        }
        // Bytes, or -1 with the link's last error (10 time-out, 73 peer closed).
        u32 dwRecv = 0;
        pRecvParam->dwRecvLen = 0;
        if (m_pLink == nullptr || !Pellum_RecvDataByLink(m_pLink, (u8*)pRecvParam->pBuf, pRecvParam->dwBufLen, &dwRecv, 1)
            || dwRecv == 0)
            return -1;
        pRecvParam->dwRecvLen = dwRecv;
        return (i32)dwRecv;
    }
    if (p->byProto == TRANS_PROTO_UDP)
    {
        if (pPeer == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Recv, pPeer == NULL");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        ZEM_ADDR_T stFrom;
        memset(&stFrom, 0, sizeof(stFrom));
        i32 iRecv = ZEM_RecvFrom((ZEM_SOCKET)m_socket, pRecvParam->pBuf, (i32)pRecvParam->dwBufLen, &stFrom);
        if (iRecv >= 0)
        {
            char szIP[128] = {0};
            ZEM_GetAddrStringEx(&stFrom, szIP, sizeof(szIP));
            memset(pPeer, 0, sizeof(*pPeer));
            CopyPeerIP(pPeer->szPeerIP, szIP);
            pPeer->dwPeerPort = ZEM_GetAddrPort(&stFrom);
            pRecvParam->dwRecvLen = (u32)iRecv;
        }
        return iRecv;
    }
    Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Recv, m_struTransParam.byProto[%d]", p->byProto);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return -1;
}

i32 CTransServerSession::GetSocket()
{
    const NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byProto == TRANS_PROTO_UDP)
        return m_socket;
    if (p->byProto == TRANS_PROTO_TCP)
    {
        if (p->byMode == TRANS_MODE_ASYN && m_LongCtrl.HasCreateLink())
            return m_socket;
        if (m_pLink == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransServerSession::GetSocket, m_pLink == NULL");
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return -1;
        }
        return (i32)Pellum_GetSockByLink(m_pLink);
    }
    Log_Write(LOG_LEVEL_ERR, "CTransServerSession::GetSocket, m_struTransParam.byProto[%d]", p->byProto);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return -1;
}

BOOL CTransServerSession::Stop()
{
    m_bStopped = TRUE;
    const NET_TRANS_PARAM* p = &m_struTransParam;
    if (p->byMode == TRANS_MODE_SYN)
    {
        if (m_pLink != nullptr)
        {
            Pellum_DestroyLink(m_pLink);
            m_pLink = nullptr;
        }
        else if (m_socket != -1 && p->byProto == TRANS_PROTO_UDP)
        {
            ZEM_CloseSocket((ZEM_SOCKET)m_socket, FALSE);
        }
        m_socket = -1;
        return TRUE;
    }
    if (p->byMode == TRANS_MODE_ASYN)
    {
        if (!m_LongCtrl.HasCreateLink())
            return FALSE;
        m_LongCtrl.Stop();
        m_socket = -1;
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "CTransServerSession::Stop, m_struTransParam.byMode[%d]", p->byMode);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

} // namespace Ostrix
