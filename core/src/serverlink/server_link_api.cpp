// Interim_* server-link calls over the core's server-link manager.
#include "serverlink/server_link_api.h"

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "serverlink/server_link_base.h"
#include "serverlink/server_link_mgr.h"
#include "serverlink/server_link_tcp.h"
#include "zem_time.h"

using namespace Ostrix;

namespace {

CServerLinkMgr* Mgr()
{
    CServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetServerLinkMgr();
    if (pMgr == nullptr && GetCoreGlobalCtrl()->GetLastError() == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return pMgr;
}

// Runs fn on the member of iHandle under its slot's lock (shared or
// exclusive). Without a member, or when the lock fails, logs the call's
// line and returns FALSE.
template <typename Fn>
BOOL WithMember(const char* pName, i32 iHandle, BOOL bWrite, Fn fn)
{
    CServerLinkMgr* pMgr = Mgr();
    if (pMgr == nullptr)
    {
        return FALSE;
    }
    if (pMgr->GetMember(iHandle) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, GetMember Failed, iLinkHandle[%d]", pName, iHandle);
        return FALSE;
    }
    BOOL bLocked = bWrite ? pMgr->LockMember(iHandle) : pMgr->ReadLockMember(iHandle);
    if (!bLocked)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, %s Failed, iLinkHandle[%d]", pName, bWrite ? "LockMember" : "ReadLockMember",
                  iHandle);
        return FALSE;
    }
    CServerLinkBase* pLink = (CServerLinkBase*)pMgr->GetMember(iHandle);
    BOOL bRet = FALSE;
    if (pLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, GetMember Failed, iLinkHandle[%d]", pName, iHandle);
    }
    else
    {
        bRet = fn(pLink);
    }
    if (bWrite)
    {
        pMgr->UnlockMember(iHandle);
    }
    else
    {
        pMgr->ReadUnlockMember(iHandle);
    }
    return bRet;
}

// As WithMember for the calls that need a TCP server link.
template <typename Fn>
BOOL WithTcpLink(const char* pName, i32 iListenLink, i32 iStreamLink, Fn fn)
{
    BOOL bFound = FALSE;
    BOOL bRet = WithMember(pName, iListenLink, TRUE, [&](CServerLinkBase* pLink) -> BOOL {
        CServerLinkTCP* pTcp = dynamic_cast<CServerLinkTCP*>(pLink);
        if (pTcp == nullptr)
        {
            return FALSE;
        }
        bFound = TRUE;
        return fn(pTcp);
    });
    if (!bFound)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, GetMember Failed, iListenLink[%d], iStreamLink[%d]", pName, iListenLink,
                  iStreamLink);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    }
    return bRet;
}

} // namespace

i32 Interim_CreateServerLink(SERVER_LINK_COND* pCond)
{
    CServerLinkMgr* pMgr = Mgr();
    if (pMgr == nullptr)
    {
        return -1;
    }
    return pMgr->AllocIndex2((uintptr_t)pCond, pCond);
}

BOOL Interim_CloseServerLink(i32 iLinkHandle)
{
    return WithMember("Interim_CloseServerLink", iLinkHandle, FALSE,
                      [](CServerLinkBase* pLink) { return pLink->StopSever(); });
}

BOOL Interim_DestroyServerLink(i32 iLinkHandle)
{
    CServerLinkMgr* pMgr = Mgr();
    if (pMgr == nullptr)
    {
        return FALSE;
    }
    return pMgr->DestroyServerLink(iLinkHandle);
}

i32 Interim_ServerLinkSendData(i32 iLinkHandle, SERVER_LINK_SEND_PARAM* pParam)
{
    i32 iRet = -1;
    BOOL bFound = WithMember("Interim_ServerLinkSendData", iLinkHandle, FALSE, [&](CServerLinkBase* pLink) {
        iRet = pLink->SendData(pParam);
        return TRUE;
    });
    return bFound ? iRet : -1;
}

i32 Interim_CloseAcceptHandle(i32 iLinkHandle, i32 iAcceptHandle)
{
    i32 iRet = -1;
    WithMember("Interim_CloseAcceptHandle", iLinkHandle, FALSE, [&](CServerLinkBase* pLink) {
        iRet = pLink->CloseSessionHandle(iAcceptHandle);
        if (iRet != 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "Interim_CloseAcceptHandle, CloseSessionHandle Failed, iLinkHandle[%d], iAcceptHandle[%d], "
                      "pLink[0x%lX]",
                      iLinkHandle, iAcceptHandle, LogPtr(pLink));
        }
        return TRUE;
    });
    return iRet;
}

i32 Interim_SetInfo(i32 iLinkHandle, i32 iAcceptHandle, u32 dwCommand, void* pBuf, u32 dwBufLen)
{
    i32 iRet = -1;
    WithMember("Interim_SetInfo", iLinkHandle, FALSE, [&](CServerLinkBase* pLink) {
        iRet = pLink->SetInfo(iAcceptHandle, dwCommand, pBuf, dwBufLen);
        return TRUE;
    });
    return iRet;
}

BOOL Interim_ExitRecvThread(i32 iListenLink, i32 iStreamLink)
{
    return WithTcpLink("Interim_ExitRecvThread", iListenLink, iStreamLink,
                       [&](CServerLinkTCP* pTcp) { return pTcp->DelAcceptIndex(iStreamLink); });
}

BOOL Interim_WaitRecvThread(i32 iListenLink, i32 iStreamLink)
{
    return WithTcpLink("Interim_WaitRecvThread", iListenLink, iStreamLink, [&](CServerLinkTCP* pTcp) {
        u32 dwStart = ZEM_GetTimeTick();
        if (pTcp->WaitSlotWorkEnd(iStreamLink, SERVER_LINK_TCP_WAIT_SLOT_MAX))
        {
            return TRUE;
        }
        Log_Write(LOG_LEVEL_ERR, "Interim_WaitRecvThread, Wait Timeout, iListenLink[%d], iStreamLink[%d], Wait[%d]ms",
                  iListenLink, iStreamLink, (i32)(ZEM_GetTimeTick() - dwStart));
        Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
        return FALSE;
    });
}

BOOL Interim_SetPreviewHandle(i32 iListenLink, i32 iStreamLink, i32 iPreviewHandle)
{
    return WithTcpLink("Interim_SetPreviewHandle", iListenLink, iStreamLink,
                       [&](CServerLinkTCP* pTcp) { return pTcp->SetPreviewHandle(iStreamLink, iPreviewHandle); });
}

BOOL Interim_SetListenPause(i32 iListenLink, u32 dwMs)
{
    return WithTcpLink("Interim_SetListenPause", iListenLink, -1, [&](CServerLinkTCP* pTcp) {
        pTcp->SetListenPause(dwMs);
        return TRUE;
    });
}

BOOL Interim_CloseDTLSClient(i32 iListenLink, ZEM_ADDR_T stPeer)
{
    BOOL bFound = FALSE;
    BOOL bRet = WithMember("Interim_CloseDTLSClient", iListenLink, TRUE, [&](CServerLinkBase* pLink) -> BOOL {
        if (pLink->GetProType() != ENUM_SERVER_LINK_KVT_DTLS)
        {
            return FALSE;
        }
        bFound = TRUE;
        return pLink->CloseDTLSClient(&stPeer);
    });
    if (!bFound)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CloseDTLSClient, GetMember Failed, iListenLink[%d]", iListenLink);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    }
    return bRet;
}

u16 Interim_GetServerLinkPort(i32 iLinkHandle)
{
    u16 wPort = 0;
    WithMember("Interim_GetServerLinkPort", iLinkHandle, FALSE, [&](CServerLinkBase* pLink) {
        wPort = pLink->GetBoundPort();
        return TRUE;
    });
    return wPort;
}
