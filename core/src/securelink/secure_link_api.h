// Interim_Secure* calls (by handle, under the slot's read lock) and the
// core-interface Pellum_Secure* calls over them.
//
// A plain-UDP peer's session goes SECURE_IDLE_TIMEOUT_MS (300 s) after the
// owner's last confirmation, or after its last datagram when the owner never
// confirmed it; one that is neither keyed nor has delivered anything to the
// owner (an opening that went no further) goes SECURE_HALF_OPEN_TIMEOUT_MS
// (10 s) after its first datagram.
#pragma once

#include "securelink/secure_link_types.h"
#include "zem_types.h"

i32  Interim_SecureCreate(SECURE_CREATE_PARAM* pParam, i32 iAddressType, i32 iTransportMode);
BOOL Interim_SecureDestroy(i32 iSecureHandle);
BOOL Interim_SecureServCloseRemote(i32 iSecureHandle, i32 iSessionHandle);
BOOL Interim_SecureServSetRecvFun(i32 iSecureHandle, SECURE_RECV_DATA_CB fnServRecvDataCB, void* pUserData);
BOOL Interim_SecureBind(i32 iSecureHandle, QWUDP_SOCK_ADDR* pAddr);
BOOL Interim_SecureShutDown(i32 iSecureHandle, i32 iHow);
BOOL Interim_SecureSetMTUSize(i32 iSecureHandle, u16 usMTUSize);
BOOL Interim_SecureGetSockBuffSize(i32 iSecureHandle, i32* piSendBufferSize, i32* piRecvBufferSize);
BOOL Interim_SecureSetSockBuffSize(i32 iSecureHandle, i32 iSendBufferSize, i32 iRecvBufferSize);
BOOL Interim_SecureSetReuseAddr(i32 iSecureHandle, BOOL bYesNo);
BOOL Interim_SecureSetNoBlock(i32 iSecureHandle, BOOL bYesNo);
i32  Interim_SecureServRecvFrom(i32 iSessionHandle, void* pBuf, i32 iBufLen, u32 nTimeOut);
i32  Interim_SecureServSendTo(i32 iSecureHandle, SECURE_SEND_DATA* pSecureSendData);
i32  Interim_SecureSetInfo(i32 iSessionHandle, u32 dwCommand, void* pBuf, i32 iBufLen);

i32  Pellum_SecureCreate(SECURE_CREATE_PARAM* pParam, i32 iAddressType, i32 iTransportMode);
BOOL Pellum_SecureDestroy(i32 iSecureHandle);
BOOL Pellum_SecureBind(i32 iSecureHandle, QWUDP_SOCK_ADDR* pAddr);
BOOL Pellum_SecureShutDown(i32 iSecureHandle, i32 iHow);
BOOL Pellum_SecureServSetRecvFun(i32 iSecureHandle, SECURE_RECV_DATA_CB fnServRecvDataCB, void* pUserData);
BOOL Pellum_SecureServCloseRemote(i32 iSecureHandle, i32 iSessionHandle);
BOOL Pellum_SecureSetMTUSize(i32 iSecureHandle, u16 usMTUSize);
BOOL Pellum_SecureSetNoBlock(i32 iSecureHandle, BOOL bYesNo);
BOOL Pellum_SecureGetSockBuffSize(i32 iSecureHandle, i32* piSendBufferSize, i32* piRecvBufferSize);
BOOL Pellum_SecureSetSockBuffSize(i32 iSecureHandle, i32 iSendBufferSize, i32 iRecvBufferSize);
BOOL Pellum_SecureSetReuseAddr(i32 iSecureHandle, BOOL bYesNo);
i32  Pellum_SecureServRecvFrom(i32 iSessionHandle, void* pBuf, i32 iBufLen, u32 nTimeOut);
i32  Pellum_SecureServSendTo(i32 iSecureHandle, SECURE_SEND_DATA* pSecureSendData);
i32  Pellum_SecureSetInfo(i32 iSessionHandle, u32 dwCommand, void* pBuf, i32 iBufLen);
