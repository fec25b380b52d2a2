// Link factory and the flat Link_* calls.
#include "link/link_api.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "link/link_base.h"
#include "link/link_glue.h"
#include "link/link_socks5.h"
#include "link/link_ssl.h"
#include "log_write.h"

#define LINK_TRACE_ID 1

using namespace Ostrix;

u32 Link_GetMaxLinkSize()
{
    size_t n = std::max({sizeof(CLinkTCP), sizeof(CLinkUDP), sizeof(CLinkMcast), sizeof(CLinkTCPSSL),
                         sizeof(CLinkTCPTLS), sizeof(CLinkTCPSocks5), sizeof(CLinkTCPSocks5Server)});
    return (u32)n;
}

static CLinkBase* NewLink(u32 enumType, BOOL bUseMemPool, u8 byProxyID)
{
    i32 iPool = -1;
    if (bUseMemPool)
        iPool = GetCoreGlobalCtrl()->GetLinkMemPoolIndex();
    switch (enumType)
    {
    case ENUM_LINK_TCP:
        return new (iPool) CLinkTCP();
    case ENUM_LINK_UDP:
        return new (iPool) CLinkUDP();
    case ENUM_LINK_MCAST:
        return new (iPool) CLinkMcast();
    case ENUM_LINK_TCP_SOCKS5:
        return new (iPool) CLinkTCPSocks5(byProxyID);
    case ENUM_LINK_TCP_SOCKS5_SERVER:
        return bUseMemPool ? new (iPool) CLinkTCPSocks5Server() : nullptr;
    case ENUM_LINK_TCP_SSL:
        return new (iPool) CLinkTCPSSL();
    case ENUM_LINK_TCP_TLS:
        return new (iPool) CLinkTCPTLS();
    case ENUM_LINK_TCP_SSL_GM:
    {
        CLinkTCPSSL* p = new (iPool) CLinkTCPSSL();
        if (p != nullptr)
            p->SetGMFlag(TRUE);
        return p;
    }
    default:
        return nullptr;
    }
}

static BOOL IsKnownType(u32 enumType, BOOL bUseMemPool)
{
    switch (enumType)
    {
    case ENUM_LINK_TCP:
    case ENUM_LINK_UDP:
    case ENUM_LINK_MCAST:
    case ENUM_LINK_TCP_SOCKS5:
    case ENUM_LINK_TCP_SSL:
    case ENUM_LINK_TCP_TLS:
    case ENUM_LINK_TCP_SSL_GM:
        return TRUE;
    case ENUM_LINK_TCP_SOCKS5_SERVER:
        return bUseMemPool;
    default:
        return FALSE;
    }
}

CLinkBase* Link_CreateLink(LINK_COND* pCond, BOOL bUseMemPool, const char* pAddrText)
{
    if (pCond == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    memcpy(&stCond.struCond, pCond, sizeof(LINK_COND));
    return Link_CreateLinkEx(&stCond, bUseMemPool, pAddrText);
}

CLinkBase* Link_CreateLinkEx(LINK_COND_EX* pCond, BOOL bUseMemPool, const char* pAddrText)
{
    if (pCond == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    const LINK_COND& c = pCond->struCond;
    LINK_CONNECT_COND stCC;
    memset(&stCC, 0, sizeof(stCC));
    stCC.pServerIP = c.pServerIP;
    stCC.wServerPort = c.wServerPort;
    stCC.pGroupIP = c.pGroupIP;
    stCC.wLocalPort = c.wLocalPort;
    stCC.pAddrText = pAddrText;
    stCC.dwConnectTimeout = c.dwConnectTimeout;
    stCC.dwRecvTimeout = c.dwRecvTimeout;
    stCC.dwSendTimeout = c.dwSendTimeout;
    stCC.dwCommand = 0;
    stCC.dwServerMode = c.dwServerMode;
    stCC.socket = (ZEM_SOCKET)c.socket;
    stCC.struExParam = pCond->struExParam;

    CLinkBase* pLink = nullptr;
    if (!IsKnownType(c.enumLinkType, bUseMemPool))
    {
        Log_Write(LOG_LEVEL_ERR, "Link_CreateLinkEx, Invalid enumLinkType[%d], bUseMemPool[%d]", c.enumLinkType,
                  bUseMemPool);
    }
    else
    {
        try
        {
            pLink = NewLink(c.enumLinkType, bUseMemPool, c.byProxyID);
        }
        catch (...)
        {
            Log_Write(LOG_LEVEL_ERR, "Link_CreateLinkEx, new CLink exception!!, bUseMemPool[%d], enumLinkType[%d]",
                      bUseMemPool, c.enumLinkType);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return nullptr;
        }
    }
    if (pLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Link_CreateLinkEx, new CLink Failed!, enumLinkType[%d]", c.enumLinkType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    if (!pLink->Start(&stCC))
    {
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        delete pLink;
        Pellum_SetLastError(dwErr);
        return nullptr;
    }
    return pLink;
}

ZEM_SOCKET Link_GetSockByLink(CLinkBase* pLink)
{
    if (pLink == nullptr)
    {
        Log_WriteTrace(LINK_TRACE_ID, "Link_GetSockByLink, pLink == NULL");
        return ZEM_INVALID_SOCKET;
    }
    return pLink->GetSocket();
}

BOOL Link_ChangeConnectTypeByLink(CLinkBase* pLink)
{
    if (pLink == nullptr)
    {
        Log_WriteTrace(LINK_TRACE_ID, "Link_ChangeConnectTypeByLink, pLink == NULL");
        return FALSE;
    }
    CLinkTCPTLS* pTLS = dynamic_cast<CLinkTCPTLS*>(pLink);
    if (pTLS == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Link_ChangeConnectTypeByLink, Invalid Param, pLink[0x%lX]", LogPtr(pLink));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return pTLS->ChangeConnectType();
}

void Link_CloseLinkSocket(CLinkBase* pLink)
{
    if (pLink == nullptr)
    {
        Log_WriteTrace(LINK_TRACE_ID, "Link_CloseLinkSocket, pLink == NULL");
        return;
    }
    pLink->CloseLink();
}

void Link_WakeLinkReceiver(CLinkBase* pLink)
{
    if (pLink != nullptr)
        pLink->WakeReceiver();
}

void Link_DestroyLink(CLinkBase* pLink)
{
    if (pLink == nullptr)
    {
        Log_WriteTrace(LINK_TRACE_ID, "Link_DestroyLink, pLink == NULL");
        return;
    }
    pLink->Stop();
    Log_WriteTrace(LINK_TRACE_ID, "Link_DestroyLink, SUCC, pLink[0x%lX]", LogPtr(pLink));
    delete pLink;
}

i32 Link_SendDataByLink(CLinkBase* pLink, const char* pBuf, u32 uiSendLen, u32 dwTimeout)
{
    i32 iSendLen = pLink != nullptr ? pLink->SendData(pBuf, uiSendLen, dwTimeout) : -1;
    if (iSendLen < 0 || (u32)iSendLen < uiSendLen)
    {
        Log_Write(LOG_LEVEL_INF,
                  "Link_SendDataByLink Failed, pLinkInstance[0x%lX], iSendLen[%d] != uiSendLen[%d], dwTimeout[%d]",
                  LogPtr(pLink), iSendLen, uiSendLen, dwTimeout);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return iSendLen;
}

i32 Link_SendPiecesByLink(CLinkBase* pLink, const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                          const LINK_SEND_HANDOVER* pHandOver)
{
    i32 iSendLen = -1;
    if (pLink != nullptr)
        iSendLen = pLink->SendPieces(aPieces, dwCount, dwTimeout, pHandOver);
    else if (pHandOver != nullptr)
        pHandOver->fnFree(pHandOver->pOwner);
    if (iSendLen < 0)
    {
        Log_Write(LOG_LEVEL_INF, "Link_SendPiecesByLink Failed, pLinkInstance[0x%lX], dwCount[%d], dwTimeout[%d]",
                  LogPtr(pLink), dwCount, dwTimeout);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return iSendLen;
}

BOOL Link_RecvData(CLinkBase* pLink, char* pBuf, u32 dwBufLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData)
{
    if (pLink == nullptr)
        return FALSE;
    if (!pLink->RecvData(pBuf, dwBufLen, pRecvLen, dwTimeout, bReturnOnData))
    {
        Log_WriteTrace(LINK_TRACE_ID, "Link_RecvData Failed, pLink[0x%lX], dwTimeout[%d]", LogPtr(pLink), dwTimeout);
        return FALSE;
    }
    return TRUE;
}

BOOL Link_ResetLink(CLinkBase* pLink)
{
    if (pLink == nullptr || !pLink->ResetConnect())
    {
        Log_WriteTrace(LINK_TRACE_ID, "Link_ResetLink Failed, pLink[0x%lX]", LogPtr(pLink));
        return FALSE;
    }
    return TRUE;
}

BOOL Link_AdjustRecvTimeOut(CLinkBase* pLink, i32 iRecvTimeOut)
{
    Log_WriteTrace(LINK_TRACE_ID, "Link_AdjustRecvTimeOut, pLink[0x%lX], iRecvTimeOut[%d]", LogPtr(pLink),
                   iRecvTimeOut);
    if (pLink != nullptr)
        pLink->SetRecvTimeout((u32)iRecvTimeOut);
    return TRUE;
}

i32 Link_GetLinkParam(CLinkBase* pLink, u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen)
{
    if (pLink == nullptr)
        return 0;
    return pLink->GetLinkParam(dwType, lpIn, dwInLen, lpOut, dwOutLen);
}

BOOL Link_StartRecv(CLinkBase* pLink, LINK_RECV_CB fnRecv, void* pUser, u32 dwBufSize)
{
    if (pLink == nullptr)
        return FALSE;
    if (!pLink->StartRecv(fnRecv, pUser, dwBufSize))
        return FALSE;
    return pLink->ResumeRecvThread();
}
