// Core function interface: raw sends, thread pools, timer proxies, time-consuming
// tests, client links, server links, port pools and port multiplex lists.
#include "pellum_threads_links.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "link/link_api.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "link/port_pool.h"
#include "serverlink/server_link_api.h"
#include "base/timer/time_consuming.h"
#include "timer_proxy.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_time.h"
#include "pellum/pellum_check_init.h"

using Ostrix::CCoreGlobalCtrlBase;
using Ostrix::CCtrlBusyGuard;
using Ostrix::CLinkBase;

// Raw sends

i32 Pellum_SplittingSendWithTimeout(i32 iSockFd, const u8* pBuf, i32 iBufLen, i32 iTimeOut)
{
    if (iSockFd == -1 || pBuf == nullptr || iBufLen < 1)
    {
        Log_Write(LOG_LEVEL_INF, "Pellum_SplittingSendWithTimeout, Invalid Param, iSockFd[%d], pBuf[0x%lX], iBufLen[%d]",
                  iSockFd, LogPtr(pBuf), iBufLen);
        return -1;
    }
    i32 iSent = 0;
    i32 iLeft = iBufLen;
    i32 iTimeLeft = iTimeOut;
    for (;;)
    {
        if ((iTimeOut != -1 && iTimeLeft <= 0) || iLeft <= 0)
            return iSent;
        i32 iOnce = iLeft < PELLUM_SPLIT_SEND_PIECE ? iLeft : PELLUM_SPLIT_SEND_PIECE;
        u64 qwStart = ZEM_GetTimeTick64();
        i32 iRet = ZEM_Sendn((ZEM_SOCKET)iSockFd, pBuf + iSent, iOnce, iTimeOut == -1 ? 0xFFFFFFFFu : (u32)iTimeLeft);
        i32 iElapsed = (i32)(ZEM_GetTimeTick64() - qwStart);
        if (iRet < 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "Pellum_SplittingSendWithTimeout, ZEM_Sendn Failed, iSockFd[%d], pBuf[0x%lX], iSendOnce[%d], "
                      "iTimeOutLeft[%d], syserror[%d]",
                      iSockFd, LogPtr(pBuf), iOnce, iTimeLeft, ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return -1;
        }
        if (iRet == 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "Pellum_SplittingSendWithTimeout, ZEM_Sendn Failed, iSockFd[%d], pBuf[0x%lX], iSendOnce[%d], "
                      "iSentLen[%d], iTimeOutLeft[%d], syserror[%d]",
                      iSockFd, LogPtr(pBuf), iOnce, iRet, iTimeLeft, ZEM_GetSystemLastError());
            return iSent;
        }
        iSent += iRet;
        if (iRet != iOnce)
            return iSent;
        if (iTimeOut != -1)
            iTimeLeft -= iElapsed;
        iLeft -= iRet;
    }
}

i32 Pellum_SplittingSend(i32 iSockFd, const u8* pBuf, i32 iBufLen)
{
    if (iSockFd == -1 || pBuf == nullptr || iBufLen < 1)
        return -1;
    i32 iSent = 0;
    while (iSent < iBufLen)
    {
        i32 iOnce = iBufLen - iSent < PELLUM_SPLIT_SEND_PIECE ? iBufLen - iSent : PELLUM_SPLIT_SEND_PIECE;
        i32 iRet = ZEM_Send((ZEM_SOCKET)iSockFd, pBuf + iSent, iOnce);
        if (iRet < 0)
        {
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return -1;
        }
        if (iRet == 0)
            return iSent;
        iSent += iRet;
    }
    return iSent;
}

// Thread pools

ZEM_THREADPOOLFLEX_T Pellum_CreateThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork, u32 dwMaxThreads)
{
    PELLUM_CHECK_INIT(nullptr);
    return Utils_CreateThreadPool(fnWork, dwMaxThreads);
}

ZEM_THREADPOOLFLEX_T Pellum_CreateDefaultThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork)
{
    PELLUM_CHECK_INIT(nullptr);
    PELLUM_THREADPOOL_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    pCtrl->GetThreadPoolParam(reinterpret_cast<u32*>(&stParam), ENUM_PELLUM_THREADPOOL_DEFAULT);
    return Utils_CreateThreadPool(fnWork, stParam.dwMaxCount);
}

BOOL Pellum_PostWorkToThreadPool(ZEM_THREADPOOLFLEX_T hPool, i32 iIgnored, void* pParam)
{
    PELLUM_CHECK_INIT(FALSE);
    return Utils_PostWorkToThreadPool(hPool, iIgnored, pParam);
}

BOOL Pellum_DestroyThreadPool(ZEM_THREADPOOLFLEX_T hPool)
{
    PELLUM_CHECK_INIT(FALSE);
    return Utils_DestroyThreadPool(hPool);
}

// Timer proxies

i32 Pellum_CreateTimerProxy(TIMER_PROXY_PARAM* pParam)
{
    PELLUM_CHECK_INIT(-1);
    Ostrix::CTimerProxyMgr* pMgr = pCtrl->GetTimerProxyMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateTimerProxy, GetTimerProxyMgr Failed");
        return -1;
    }
    return pMgr->CreateProxy(pParam);
}

BOOL Pellum_RigisterTimerProxy(i32 iProxyID, TIMER_PROXY_REGISTER* pRegister)
{
    PELLUM_CHECK_INIT(FALSE);
    return Interim_RigisterTimerProxy(iProxyID, pRegister);
}

BOOL Pellum_UnRigisterTimerProxy(i32 iProxyID, u32 dwSessionIndex)
{
    PELLUM_CHECK_INIT(FALSE);
    return Interim_UnRigisterTimerProxy(iProxyID, dwSessionIndex);
}

void Pellum_DestroryTimerProxy(i32 iProxyID)
{
    PELLUM_CHECK_INIT();
    Ostrix::CTimerProxyMgr* pMgr = pCtrl->GetTimerProxyMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_DestroryTimerProxy, GetTimerProxyMgr Failed");
        return;
    }
    pMgr->DestroyProxy(iProxyID);
}

// Time-consuming tests

i32 Pellum_CreateTimeConsumingTest(u32 dwUser, u32 dwTagNum, const char* pName)
{
    if (dwUser == 0 || dwTagNum == 0 || dwTagNum > TIME_CONSUMING_MAX_TAG || pName == nullptr)
        return -1;
    Ostrix::CTimeConsumingMgr* pMgr = GetTimeConsumingMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateTimeConsumingTest, GetTimeConsumingMgr Failed");
        return -1;
    }
    TIME_CONSUMING_PARAM stParam;
    stParam.dwTagNum = dwTagNum;
    stParam.dwUser = dwUser;
    stParam.pName = pName;
    return pMgr->Create(&stParam);
}

BOOL Pellum_DestroyTimeConsumingTest(i32 iHandle)
{
    Ostrix::CTimeConsumingMgr* pMgr = GetTimeConsumingMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_DestroyTimeConsumingTest, GetTimeConsumingMgr Failed");
        return FALSE;
    }
    return pMgr->Destroy(iHandle);
}

// Client links

CLinkBase* Pellum_CreateLink(LINK_COND* pCond, u32 bUseMemPool, const char* pAddrText)
{
    PELLUM_CHECK_INIT(nullptr);
    return Link_CreateLink(pCond, bUseMemPool, pAddrText);
}

CLinkBase* Pellum_CreateLinkEx(LINK_COND_EX* pCond, u32 bUseMemPool, const char* pAddrText)
{
    PELLUM_CHECK_INIT(nullptr);
    return Link_CreateLinkEx(pCond, bUseMemPool, pAddrText);
}

ZEM_SOCKET Pellum_GetSockByLink(CLinkBase* pLink)
{
    PELLUM_CHECK_INIT((ZEM_SOCKET)-1);
    return Link_GetSockByLink(pLink);
}

BOOL Pellum_ChangeConnectTypeByLink(CLinkBase* pLink)
{
    PELLUM_CHECK_INIT(FALSE);
    return Link_ChangeConnectTypeByLink(pLink);
}

BOOL Pellum_ResetLink(CLinkBase* pLink)
{
    PELLUM_CHECK_INIT(FALSE);
    return Link_ResetLink(pLink);
}

i32 Pellum_SendDataByLink(CLinkBase* pLink, const u8* pBuf, i32 iSendLen, u32 dwTimeOut)
{
    PELLUM_CHECK_INIT(-1);
    return Link_SendDataByLink(pLink, (const char*)pBuf, (u32)iSendLen, dwTimeOut);
}

BOOL Pellum_RecvDataByLinkWithTimeout(CLinkBase* pLink, u8* pBuf, u32 dwBufLen, u32* pdwRecvLen,
                                      LINK_RECV_PARAM* pParam)
{
    PELLUM_CHECK_INIT(FALSE);
    if (pParam == nullptr)
        return FALSE;
    return Link_RecvData(pLink, (char*)pBuf, dwBufLen, pdwRecvLen, pParam->dwTimeOut, pParam->dwRecvType);
}

BOOL Pellum_RecvDataByLink(CLinkBase* pLink, u8* pBuf, u32 dwBufLen, u32* pdwRecvLen, u32 dwRecvType)
{
    LINK_RECV_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwRecvType = dwRecvType;
    return Pellum_RecvDataByLinkWithTimeout(pLink, pBuf, dwBufLen, pdwRecvLen, &stParam);
}

void Pellum_CloseLinkSocket(CLinkBase* pLink)
{
    PELLUM_CHECK_INIT();
    Link_CloseLinkSocket(pLink);
}

void Pellum_DestroyLink(CLinkBase* pLink)
{
    PELLUM_CHECK_INIT();
    Link_DestroyLink(pLink);
}

i32 Pellum_GetLinkParam(CLinkBase* pLink, u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen)
{
    PELLUM_CHECK_INIT(FALSE);
    return Link_GetLinkParam(pLink, dwType, lpIn, dwInLen, lpOut, dwOutLen);
}

i32 Pellum_MakeAddr(i32 iFamily, const char* pIP, u16 wPort, ZEM_ADDR_T* pAddr)
{
    PELLUM_CHECK_INIT(-1);
    if (pAddr == nullptr || (iFamily != 2 && iFamily != 23) || Utils_MakeAddr(iFamily, pIP, wPort, pAddr) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    return 0;
}

void Pellum_DomainParse(const char* pInBuf, char* pOutBuf, u32 dwOutLen)
{
    PELLUM_CHECK_INIT();
    Utils_DomainParse(pInBuf, pOutBuf, dwOutLen);
}

// Server links

i32 Pellum_CreateServerLink(SERVER_LINK_COND* pCond)
{
    return Interim_CreateServerLink(pCond);
}

void Pellum_CloseServerLink(i32 iLinkHandle)
{
    Interim_CloseServerLink(iLinkHandle);
}

void Pellum_DestroyServerLink(i32 iLinkHandle)
{
    Interim_DestroyServerLink(iLinkHandle);
}

i32 Pellum_ServerLinkSendData(i32 iLinkHandle, void* pSendParam)
{
    return Interim_ServerLinkSendData(iLinkHandle, static_cast<SERVER_LINK_SEND_PARAM*>(pSendParam));
}

i32 Pellum_CloseAcceptHandle(i32 iLinkHandle, i32 iAcceptHandle)
{
    return Interim_CloseAcceptHandle(iLinkHandle, iAcceptHandle);
}

BOOL Pellum_ExitRecvThread(i32 iListenLink, i32 iStreamLink)
{
    return Interim_ExitRecvThread(iListenLink, iStreamLink);
}

void Pellum_WaitRecvThread(i32 iListenLink, i32 iStreamLink)
{
    Interim_WaitRecvThread(iListenLink, iStreamLink);
}

void Pellum_SetPreviewHandle(i32 iListenLink, i32 iStreamLink, i32 iPreviewHandle)
{
    Interim_SetPreviewHandle(iListenLink, iStreamLink, iPreviewHandle);
}

i32 Pellum_SetInfo(i32 iLinkHandle, i32 iAcceptHandle, u32 dwCommand, void* pBuf, u32 dwBufLen)
{
    return Interim_SetInfo(iLinkHandle, iAcceptHandle, dwCommand, pBuf, dwBufLen);
}

BOOL Pellum_CloseDTLSClient(i32 iListenLink, ZEM_ADDR_T stPeer)
{
    return Interim_CloseDTLSClient(iListenLink, stPeer);
}

// Global port pools

void Pellum_GetTcpPortRange(u16* pwMinPort, u16* pwMaxPort)
{
    PELLUM_CHECK_INIT();
    pCtrl->GetTcpPortRange(pwMinPort, pwMaxPort);
}

void Pellum_SetTcpPortRange(u16 wMinPort, u16 wMaxPort)
{
    PELLUM_CHECK_INIT();
    pCtrl->SetTcpPortRange(wMinPort, wMaxPort);
}

void Pellum_SetTcpPortRangeByPtr(const u16* pwMinPort, const u16* pwMaxPort)
{
    if (pwMinPort == nullptr || pwMaxPort == nullptr)
        return;
    GetCoreGlobalCtrl()->SetTcpPortRange(*pwMinPort, *pwMaxPort);
}

i32 Pellum_CreateTcpPortPool()
{
    PELLUM_CHECK_INIT(-1);
    return pCtrl->CreateTcpPortPool();
}

u16 Pellum_GetTcpPort(u16 wFamily, u32 bEven)
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->GetTcpPort(wFamily, bEven);
}

void Pellum_ReleaseTcpPort(u16 wPort)
{
    PELLUM_CHECK_INIT();
    pCtrl->ReleaseTcpPort(wPort);
}

void Pellum_DestroyTcpPortPool()
{
    PELLUM_CHECK_INIT();
    pCtrl->DestroyTcpPortPool();
}

i32 Pellum_CreateUdpPortPool()
{
    PELLUM_CHECK_INIT(-1);
    return pCtrl->CreateUdpPortPool();
}

u16 Pellum_GetUdpPort(u16 wFamily)
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->GetUdpPort(wFamily, FALSE);
}

void Pellum_ReleaseUdpPort(u16 wPort)
{
    PELLUM_CHECK_INIT();
    pCtrl->ReleaseUdpPort(wPort);
}

void Pellum_DestroyUdpPortPool()
{
    PELLUM_CHECK_INIT();
    pCtrl->DestroyUdpPortPool();
}

BOOL Pellum_IsUseTcpPortPool()
{
    PELLUM_CHECK_INIT(FALSE);
    return pCtrl->IsUseTcpPortPool();
}

BOOL Pellum_IsUseUdpPortPool()
{
    PELLUM_CHECK_INIT(FALSE);
    return pCtrl->IsUseUdpPortPool();
}

// Indexed port pools

i32 Pellum_CreateTcpPortPoolEx(const char* pLocalIP, u16 wMinPort, u16 wMaxPort, u32 bIPv6)
{
    PELLUM_CHECK_INIT(-1);
    Ostrix::CPortPoolMgr* pMgr = pCtrl->GetPortPoolMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateTcpPortPoolEx, GetPortPoolMgr Failed");
        return -1;
    }
    return pMgr->CreatePortPool(pLocalIP, bIPv6 ? 23 : 2, 1, wMinPort, wMaxPort);
}

u16 Pellum_GetTcpPortEx(i32 iPortPool)
{
    PELLUM_CHECK_INIT(0);
    Ostrix::CPortPoolMgr* pMgr = pCtrl->GetPortPoolMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_GetTcpPortEx, GetPortPoolMgr Failed");
        return 0;
    }
    return pMgr->GetPort(iPortPool);
}

void Pellum_ResuseTcpPortEx(i32 iPortPool, u16 wPort)
{
    PELLUM_CHECK_INIT();
    Ostrix::CPortPoolMgr* pMgr = pCtrl->GetPortPoolMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_ResuseTcpPortEx, GetPortPoolMgr Failed");
        return;
    }
    pMgr->ResusePort(iPortPool, wPort);
}

BOOL Pellum_DestroyTcpPortPoolEx(i32 iPortPool)
{
    PELLUM_CHECK_INIT(FALSE);
    Ostrix::CPortPoolMgr* pMgr = pCtrl->GetPortPoolMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_DestroyTcpPortPoolEx, GetPortPoolMgr Failed");
        return FALSE;
    }
    return pMgr->DestroyPortPool(iPortPool);
}

// Port multiplex lists

i32 Pellum_IsPortMultiplex()
{
    PELLUM_CHECK_INIT(-1);
    return pCtrl->IsPortMultiplex();
}

i32 Pellum_FindPortList(u16 wIsUdp, ZEM_ADDR_T stRemote, u16* pwPort)
{
    PELLUM_CHECK_INIT(-1);
    return LinkGlue_FindPortList(wIsUdp == 0 ? 0 : 1, Core_MakeRemoteKey(stRemote), pwPort);
}

i32 Pellum_FindPortListEx(u16 wIsUdp, ZEM_ADDR_T stRemote, u16* pwPort)
{
    PELLUM_CHECK_INIT(-1);
    if (pwPort == nullptr)
        return FALSE;
    LinkGlue_FindPortList(wIsUdp == 0 ? 0 : 1, Core_MakeRemoteKey(stRemote), pwPort);
    return *pwPort != 0;
}

i32 Pellum_InsertPortList(u16 wIsUdp, ZEM_ADDR_T stRemote, u16 wPort)
{
    PELLUM_CHECK_INIT(-1);
    return LinkGlue_InsertPortList(wIsUdp == 0 ? 0 : 1, Core_MakeRemoteKey(stRemote), wPort);
}

i32 Pellum_DeletePortList(u16 wIsUdp, u16 wPort, ZEM_ADDR_T stRemote, u32 dwParam)
{
    PELLUM_CHECK_INIT(-1);
    BOOL bEmptied = FALSE;
    (void)dwParam;
    return LinkGlue_DeletePortList(wIsUdp == 0 ? 0 : 1, wPort, Core_MakeRemoteKey(stRemote), &bEmptied);
}
