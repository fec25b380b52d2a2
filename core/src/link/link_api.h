// Link factory and the flat Link_* calls on client links.
#pragma once

#include "link_cond.h"
#include "zem_types.h"

namespace Ostrix {
class CLinkBase;
}

Ostrix::CLinkBase* Link_CreateLink(LINK_COND* pCond, BOOL bUseMemPool, const char* pAddrText);
Ostrix::CLinkBase* Link_CreateLinkEx(LINK_COND_EX* pCond, BOOL bUseMemPool, const char* pAddrText);
ZEM_SOCKET Link_GetSockByLink(Ostrix::CLinkBase* pLink);
BOOL Link_ChangeConnectTypeByLink(Ostrix::CLinkBase* pLink);
void Link_CloseLinkSocket(Ostrix::CLinkBase* pLink);
// Wakes the link's blocked receiver; the socket stays open.
void Link_WakeLinkReceiver(Ostrix::CLinkBase* pLink);
void Link_DestroyLink(Ostrix::CLinkBase* pLink);
u32  Link_GetMaxLinkSize();
i32  Link_SendDataByLink(Ostrix::CLinkBase* pLink, const char* pBuf, u32 uiSendLen, u32 dwTimeout);
i32  Link_SendPiecesByLink(Ostrix::CLinkBase* pLink, const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                           const LINK_SEND_HANDOVER* pHandOver);
BOOL Link_RecvData(Ostrix::CLinkBase* pLink, char* pBuf, u32 dwBufLen, u32* pRecvLen, u32 dwTimeout,
                   BOOL bReturnOnData);
BOOL Link_ResetLink(Ostrix::CLinkBase* pLink);
BOOL Link_AdjustRecvTimeOut(Ostrix::CLinkBase* pLink, i32 iRecvTimeOut);
i32  Link_GetLinkParam(Ostrix::CLinkBase* pLink, u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen);
// Binds the link for stream receive and posts the first receive (asynchronous mode).
BOOL Link_StartRecv(Ostrix::CLinkBase* pLink, LINK_RECV_CB fnRecv, void* pUser, u32 dwBufSize);
