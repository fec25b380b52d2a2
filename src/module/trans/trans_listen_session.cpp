// Raw transfer TCP listeners.
#include "trans/trans_listen_session.h"

#include <cstring>

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "trans/trans_mgr.h"
#include "trans/trans_server_session.h"
#include "zem_socket.h"
#include "zem_thread.h"

namespace Ostrix {

CTransListenSession::CTransListenSession() : m_socket(-1), m_hAcceptThread(0), m_bRunning(0)
{
    memset(&m_struLocalAddr, 0, sizeof(m_struLocalAddr));
}

CTransListenSession::~CTransListenSession()
{
    Stop();
}

BOOL CTransListenSession::Start(void* pParams)
{
    auto* p = (NET_TRANS_PARAM*)pParams;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, pParams == NULL!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const char* pFail = nullptr;
    if (p->byType != TRANS_TYPE_SERVER)
        pFail = "CTransListenSession::Start, pTransParam->byType[%d]";
    else if (p->byMode != TRANS_MODE_SYN && p->byMode != TRANS_MODE_ASYN)
        pFail = "CTransListenSession::Start, pTransParam->byMode[%d]";
    else if (p->byBind != 0 && p->byBind != 1)
        pFail = "CTransListenSession::Start, pTransParam->byBind[%d] != 0 && != 1";
    else if (p->byProto != TRANS_PROTO_TCP && p->byProto != TRANS_PROTO_UDP)
        pFail = "CTransListenSession::Start, pTransParam->byProto[%d] != TRANS_PROTO_TCP && !=TRANS_PROTO_UDP";
    if (pFail != nullptr)
    {
        u32 dwValue = p->byType != TRANS_TYPE_SERVER ? p->byType
                      : (p->byMode > 1 ? p->byMode : (p->byBind > 1 ? p->byBind : p->byProto));
        Log_Write(LOG_LEVEL_ERR, pFail, dwValue);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CTransBase::Start(p);
    NET_TRANS_PARAM* q = &m_struTransParam;
    q->szIP[sizeof(q->szIP) - 1] = '\0';
    i32 iFamily = FamilyOf(q->szIP);
    if (Pellum_MakeAddr(iFamily, q->szIP, q->wPort, &m_struLocalAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, Pellum_MakeAddr Failed, Addr[%s:%d]", q->szIP, q->wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (q->byProto == TRANS_PROTO_UDP)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, pTransParam->byProto[%d]", q->byProto);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_SOCKET s = ZEM_CreateSocket(iFamily, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, ZEM_CreateSocket, Failed");
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    u32 dwError = 0;
    ZEM_SetReuseAddr(s, TRUE);
    ZEM_SetNonBlock(s, TRUE);
    if (q->byBind == 1 && ZEM_Bind(s, &m_struLocalAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, ZEM_Bind, Failed");
        dwError = OSTRIX_ERR_BIND;
    }
    else if (q->fnRecvCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, pTransParam->fnRecvCB == NULL");
        dwError = OSTRIX_ERR_INVALID_PARAM;
    }
    else if (ZEM_Listen(s, TRANS_LISTEN_BACKLOG) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, ZEM_Listen, Failed");
        dwError = OSTRIX_ERR_LISTEN;
    }
    if (dwError == 0)
    {
        m_socket = (i32)s;
        m_bRunning.store(1);
        m_hAcceptThread = ZEM_Thread_Create(&CTransListenSession::AcceptThread, this, TRANS_ACCEPT_THREAD_STACK, 0, 0, 0);
        if (m_hAcceptThread == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Start, ZEM_Thread_Create, Failed!");
            m_bRunning.store(0);
            m_socket = -1;
            dwError = OSTRIX_ERR_RESOURCE;
        }
    }
    if (dwError != 0)
    {
        ZEM_CloseSocket(s, FALSE);
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    return TRUE;
}

i32 CTransListenSession::Accept(NET_TRANS_PEER* pPeer, u32 dwTimeout)
{
    return AcceptOne(pPeer, dwTimeout, FALSE);
}

i32 CTransListenSession::AcceptOne(NET_TRANS_PEER* pPeer, u32 dwTimeout, BOOL bHoldRecv)
{
    ZEM_ADDR_T stPeer;
    memset(&stPeer, 0, sizeof(stPeer));
    ZEM_SOCKET s = ZEM_Accept((ZEM_SOCKET)m_socket, &stPeer, dwTimeout);
    if (s == ZEM_INVALID_SOCKET)
        return -1;
    CTransMgr* pMgr = GetTransMgr();
    if (pMgr == nullptr)
    {
        ZEM_CloseSocket(s, FALSE);
        Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Accept, GetTransServerMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    ZEM_SetNonBlock(s, TRUE);
    NET_TRANS_PARAM stParam = m_struTransParam;
    stParam.byType = TRANS_TERMINAL_SERVER_LINK;
    stParam.byProto = TRANS_PROTO_TCP;
    stParam.nSocket = (i32)s;
    stParam.wPort = ZEM_GetAddrPort(&stPeer);
    memset(stParam.szIP, 0, sizeof(stParam.szIP));
    char szIP[128] = {0};
    ZEM_GetAddrStringEx(&stPeer, szIP, sizeof(szIP));
    CopyPeerIP(stParam.szIP, szIP);
    memset(stParam.byRes, 0, sizeof(stParam.byRes));
    stParam.byRes[TRANS_RES_HOLD_RECV] = bHoldRecv ? 1 : 0;
    if (pPeer != nullptr)
    {
        memset(pPeer, 0, sizeof(*pPeer));
        CopyPeerIP(pPeer->szPeerIP, szIP);
        pPeer->dwPeerPort = (u32)s;
    }
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)&stParam, &stParam);
    // A session that was not made leaves the socket here: closed once.
    if (iHandle < 0 && stParam.nSocket != -1)
    {
        u32 dwError = Pellum_GetLastError();
        ZEM_CloseSocket(s, FALSE);
        Pellum_SetLastError(dwError);
    }
    return iHandle;
}

u32 CTransListenSession::AcceptThread(void* pParam)
{
    auto* self = (CTransListenSession*)pParam;
    while (self->m_bRunning.load())
    {
        NET_TRANS_PEER stPeer;
        memset(&stPeer, 0, sizeof(stPeer));
        i32 iHandle = self->AcceptOne(&stPeer, TRANS_ACCEPT_POLL_MS, self->m_struTransParam.byMode == TRANS_MODE_ASYN);
        if (iHandle < 0)
            continue;
        NET_TRANS_RECV_DATA stData;
        memset(&stData, 0, sizeof(stData));
        stData.dwStatus = TRANS_STATUS_ACCEPT;
        self->m_struTransParam.fnRecvCB(iHandle, &stData, &stPeer, self->m_struTransParam.pUserData);
        if (self->m_struTransParam.byMode != TRANS_MODE_ASYN)
            continue;
        // Data of the new connection follows its accept notice.
        CTransMgr* pMgr = GetTransMgr();
        if (pMgr != nullptr && pMgr->LockMember(iHandle))
        {
            auto* pSession = dynamic_cast<CTransServerSession*>((CTransBase*)pMgr->GetMember(iHandle));
            if (pSession != nullptr)
                pSession->ReleaseHeldRecv();
            pMgr->UnlockMember(iHandle);
        }
    }
    return 0;
}

BOOL CTransListenSession::Stop()
{
    m_bRunning.store(0);
    if (m_hAcceptThread != 0)
    {
        ZEM_Thread_Wait(m_hAcceptThread);
        m_hAcceptThread = 0;
    }
    if (m_socket != -1)
    {
        ZEM_CloseSocket((ZEM_SOCKET)m_socket, FALSE);
        m_socket = -1;
    }
    return TRUE;
}

i32 CTransListenSession::Send(NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer)
{
    (void)pSendParam;
    (void)pPeer;
    Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Send, Failed, Do not call this");
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return -1;
}

i32 CTransListenSession::Recv(NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer)
{
    (void)pRecvParam;
    (void)pPeer;
    Log_Write(LOG_LEVEL_ERR, "CTransListenSession::Recv, Failed, Do not call this");
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return -1;
}

i32 CTransListenSession::GetSocket()
{
    return m_socket;
}

} // namespace Ostrix
