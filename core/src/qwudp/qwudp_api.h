// COM_QWUDP_* and Interim_QWUDP_* calls: the reliable-UDP layer by handle.
#pragma once

#include "qwudp/qwudp_types.h"
#include "zem_types.h"

// Endpoint or stream link from a creation condition: its handle, or -1.
i32  COM_QWUDP_Create(QWUDP_CREATE_COND* pCond);
void COM_QWUDP_Close(i32 iQWUDPHandle);
BOOL COM_QWUDP_Bind(i32 iQWUDPHandle, QWUDP_SOCK_ADDR* pAddr);
BOOL COM_QWUDP_Listen(i32 iQWUDPHandle, void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB);
// iHow 0 receive, 1 send, other values below 3 both.
BOOL COM_QWUDP_ShutDown(i32 iQWUDPHandle, i32 iHow);
BOOL COM_QWUDP_Connect(i32 iQWUDPHandle, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut);
BOOL COM_QWUDP_CloseConnect(i32 iQWUDPHandle);
BOOL COM_QWUDP_SetRecvFun(i32 iQWUDPHandle, QWUDP_RECV_DATA_CB fnRecvCB, void* pUserData);
BOOL COM_QWUDP_SetNoBlock(i32 iQWUDPHandle, BOOL bYesNo);
BOOL COM_QWUDP_GetSockBuffSize(i32 iQWUDPHandle, i32* piSndBuffSize, i32* piRcvBuffSize);
BOOL COM_QWUDP_SetSockBuffSize(i32 iQWUDPHandle, i32 iSndBuffSize, i32 iRcvBuffSize);
BOOL COM_QWUDP_SetReuseAddr(i32 iQWUDPHandle, BOOL bYesNo);
BOOL COM_QWUDP_SetMTUSize(i32 iQWUDPHandle, u16 wMTU);
BOOL COM_QWUDP_SetStreamBitrate(i32 iQWUDPHandle, u32 dwBitrate);
BOOL COM_QWUDP_SetStreamAjustParam(i32 iQWUDPHandle, QWUDP_ADJUST_PARAM* pAdjustParam);
i32  COM_QWUDP_RecvFrom(i32 iQWUDPHandle, void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut);
i32  COM_QWUDP_SendTo(i32 iQWUDPHandle, const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut);
ZEM_SOCKET COM_QWUDP_GetSocket(i32 iQWUDPHandle);

i32  Interim_QWUDP_Create(QWUDP_CREATE_COND* pCond);
BOOL Interim_QWUDP_Bind(i32 iQWUDPHandle, QWUDP_SOCK_ADDR* pAddr);
BOOL Interim_QWUDP_Listen(i32 iQWUDPHandle, void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB);
BOOL Interim_QWUDP_Close(i32 iQWUDPHandle);
