// Core function interface: raw sends, thread pools, timer proxies, time-consuming
// tests, client links, server links, port pools and port multiplex lists.
#pragma once

#include "zem_addr.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

namespace Ostrix {
class CLinkBase;
}
struct TIMER_PROXY_PARAM;
struct TIMER_PROXY_REGISTER;
struct SERVER_LINK_COND;
struct LINK_COND;
struct LINK_COND_EX;

// Piece size of the splitting senders.
#define PELLUM_SPLIT_SEND_PIECE  1460

// Receive record of Pellum_RecvDataByLinkWithTimeout.
struct LINK_RECV_PARAM
{
    u32 dwRecvType;
    u32 dwRes;
    u32 dwTimeOut;      // ms; 0: the link's own receive time-out, else the core's default
    u8  byRes[256];
};
static_assert(sizeof(LINK_RECV_PARAM) == 268, "LINK_RECV_PARAM");

// Raw sends
i32 Pellum_SplittingSendWithTimeout(i32 iSockFd, const u8* pBuf, i32 iBufLen, i32 iTimeOut);
i32 Pellum_SplittingSend(i32 iSockFd, const u8* pBuf, i32 iBufLen);

// Thread pools
ZEM_THREADPOOLFLEX_T Pellum_CreateThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork, u32 dwMaxThreads);
ZEM_THREADPOOLFLEX_T Pellum_CreateDefaultThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork);
BOOL Pellum_PostWorkToThreadPool(ZEM_THREADPOOLFLEX_T hPool, i32 iIgnored, void* pParam);
BOOL Pellum_DestroyThreadPool(ZEM_THREADPOOLFLEX_T hPool);

// Timer proxies
i32  Pellum_CreateTimerProxy(TIMER_PROXY_PARAM* pParam);
BOOL Pellum_RigisterTimerProxy(i32 iProxyID, TIMER_PROXY_REGISTER* pRegister);
BOOL Pellum_UnRigisterTimerProxy(i32 iProxyID, u32 dwSessionIndex);
void Pellum_DestroryTimerProxy(i32 iProxyID);

// Time-consuming tests
i32  Pellum_CreateTimeConsumingTest(u32 dwUser, u32 dwTagNum, const char* pName);
BOOL Pellum_DestroyTimeConsumingTest(i32 iHandle);

// Client links
Ostrix::CLinkBase* Pellum_CreateLink(LINK_COND* pCond, u32 bUseMemPool, const char* pAddrText);
Ostrix::CLinkBase* Pellum_CreateLinkEx(LINK_COND_EX* pCond, u32 bUseMemPool, const char* pAddrText);
ZEM_SOCKET Pellum_GetSockByLink(Ostrix::CLinkBase* pLink);
BOOL Pellum_ChangeConnectTypeByLink(Ostrix::CLinkBase* pLink);
BOOL Pellum_ResetLink(Ostrix::CLinkBase* pLink);
i32  Pellum_SendDataByLink(Ostrix::CLinkBase* pLink, const u8* pBuf, i32 iSendLen, u32 dwTimeOut);
BOOL Pellum_RecvDataByLinkWithTimeout(Ostrix::CLinkBase* pLink, u8* pBuf, u32 dwBufLen,
                                      u32* pdwRecvLen, LINK_RECV_PARAM* pParam);
BOOL Pellum_RecvDataByLink(Ostrix::CLinkBase* pLink, u8* pBuf, u32 dwBufLen, u32* pdwRecvLen,
                           u32 dwRecvType);
void Pellum_CloseLinkSocket(Ostrix::CLinkBase* pLink);
void Pellum_DestroyLink(Ostrix::CLinkBase* pLink);
i32  Pellum_GetLinkParam(Ostrix::CLinkBase* pLink, u32 dwType, void* lpIn, u32 dwInLen,
                         void* lpOut, u32 dwOutLen);
i32  Pellum_MakeAddr(i32 iFamily, const char* pIP, u16 wPort, ZEM_ADDR_T* pAddr);
void Pellum_DomainParse(const char* pInBuf, char* pOutBuf, u32 dwOutLen);

// Server links
i32  Pellum_CreateServerLink(SERVER_LINK_COND* pCond);
void Pellum_CloseServerLink(i32 iLinkHandle);
void Pellum_DestroyServerLink(i32 iLinkHandle);
i32  Pellum_ServerLinkSendData(i32 iLinkHandle, void* pSendParam);
i32  Pellum_CloseAcceptHandle(i32 iLinkHandle, i32 iAcceptHandle);
BOOL Pellum_ExitRecvThread(i32 iListenLink, i32 iStreamLink);
void Pellum_WaitRecvThread(i32 iListenLink, i32 iStreamLink);
void Pellum_SetPreviewHandle(i32 iListenLink, i32 iStreamLink, i32 iPreviewHandle);
i32  Pellum_SetInfo(i32 iLinkHandle, i32 iAcceptHandle, u32 dwCommand, void* pBuf, u32 dwBufLen);
BOOL Pellum_CloseDTLSClient(i32 iListenLink, ZEM_ADDR_T stPeer);

// Global port pools
void Pellum_GetTcpPortRange(u16* pwMinPort, u16* pwMaxPort);
void Pellum_SetTcpPortRange(u16 wMinPort, u16 wMaxPort);
void Pellum_SetTcpPortRangeByPtr(const u16* pwMinPort, const u16* pwMaxPort);
i32  Pellum_CreateTcpPortPool();
// 0 (no port) with last error 3 before the start-up.
u16  Pellum_GetTcpPort(u16 wFamily, u32 bEven);
void Pellum_ReleaseTcpPort(u16 wPort);
void Pellum_DestroyTcpPortPool();
i32  Pellum_CreateUdpPortPool();
u16  Pellum_GetUdpPort(u16 wFamily);
void Pellum_ReleaseUdpPort(u16 wPort);
void Pellum_DestroyUdpPortPool();
BOOL Pellum_IsUseTcpPortPool();
BOOL Pellum_IsUseUdpPortPool();

// Indexed port pools
i32  Pellum_CreateTcpPortPoolEx(const char* pLocalIP, u16 wMinPort, u16 wMaxPort, u32 bIPv6);
u16  Pellum_GetTcpPortEx(i32 iPortPool);
void Pellum_ResuseTcpPortEx(i32 iPortPool, u16 wPort);
BOOL Pellum_DestroyTcpPortPoolEx(i32 iPortPool);

// Port multiplex lists (wIsUdp 0: TCP list, else the UDP list)
i32  Pellum_IsPortMultiplex();
i32  Pellum_FindPortList(u16 wIsUdp, ZEM_ADDR_T stRemote, u16* pwPort);
i32  Pellum_FindPortListEx(u16 wIsUdp, ZEM_ADDR_T stRemote, u16* pwPort);
i32  Pellum_InsertPortList(u16 wIsUdp, ZEM_ADDR_T stRemote, u16 wPort);
i32  Pellum_DeletePortList(u16 wIsUdp, u16 wPort, ZEM_ADDR_T stRemote, u32 dwParam);
