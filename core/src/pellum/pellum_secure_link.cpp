// Core function interface: the secure-link calls, each behind the init check.
#include "base/global/core_global_ctrl.h"
#include "securelink/secure_link_api.h"

namespace {

BOOL CoreReady()
{
    return GetCoreGlobalCtrl()->CheckInit();
}

} // namespace

i32 Pellum_SecureCreate(SECURE_CREATE_PARAM* pParam, i32 iAddressType, i32 iTransportMode)
{
    return CoreReady() ? Interim_SecureCreate(pParam, iAddressType, iTransportMode) : -1;
}

BOOL Pellum_SecureDestroy(i32 iSecureHandle)
{
    return CoreReady() ? Interim_SecureDestroy(iSecureHandle) : FALSE;
}

BOOL Pellum_SecureBind(i32 iSecureHandle, QWUDP_SOCK_ADDR* pAddr)
{
    return CoreReady() ? Interim_SecureBind(iSecureHandle, pAddr) : FALSE;
}

BOOL Pellum_SecureShutDown(i32 iSecureHandle, i32 iHow)
{
    return CoreReady() ? Interim_SecureShutDown(iSecureHandle, iHow) : FALSE;
}

BOOL Pellum_SecureServSetRecvFun(i32 iSecureHandle, SECURE_RECV_DATA_CB fnServRecvDataCB, void* pUserData)
{
    return CoreReady() ? Interim_SecureServSetRecvFun(iSecureHandle, fnServRecvDataCB, pUserData) : FALSE;
}

BOOL Pellum_SecureServCloseRemote(i32 iSecureHandle, i32 iSessionHandle)
{
    return CoreReady() ? Interim_SecureServCloseRemote(iSecureHandle, iSessionHandle) : FALSE;
}

BOOL Pellum_SecureSetMTUSize(i32 iSecureHandle, u16 usMTUSize)
{
    return CoreReady() ? Interim_SecureSetMTUSize(iSecureHandle, usMTUSize) : FALSE;
}

BOOL Pellum_SecureSetNoBlock(i32 iSecureHandle, BOOL bYesNo)
{
    return CoreReady() ? Interim_SecureSetNoBlock(iSecureHandle, bYesNo) : FALSE;
}

BOOL Pellum_SecureGetSockBuffSize(i32 iSecureHandle, i32* piSendBufferSize, i32* piRecvBufferSize)
{
    return CoreReady() ? Interim_SecureGetSockBuffSize(iSecureHandle, piSendBufferSize, piRecvBufferSize) : FALSE;
}

BOOL Pellum_SecureSetSockBuffSize(i32 iSecureHandle, i32 iSendBufferSize, i32 iRecvBufferSize)
{
    return CoreReady() ? Interim_SecureSetSockBuffSize(iSecureHandle, iSendBufferSize, iRecvBufferSize) : FALSE;
}

BOOL Pellum_SecureSetReuseAddr(i32 iSecureHandle, BOOL bYesNo)
{
    return CoreReady() ? Interim_SecureSetReuseAddr(iSecureHandle, bYesNo) : FALSE;
}

i32 Pellum_SecureServRecvFrom(i32 iSessionHandle, void* pBuf, i32 iBufLen, u32 nTimeOut)
{
    return CoreReady() ? Interim_SecureServRecvFrom(iSessionHandle, pBuf, iBufLen, nTimeOut) : -1;
}

i32 Pellum_SecureServSendTo(i32 iSecureHandle, SECURE_SEND_DATA* pSecureSendData)
{
    return CoreReady() ? Interim_SecureServSendTo(iSecureHandle, pSecureSendData) : -1;
}

i32 Pellum_SecureSetInfo(i32 iSessionHandle, u32 dwCommand, void* pBuf, i32 iBufLen)
{
    return CoreReady() ? Interim_SecureSetInfo(iSessionHandle, dwCommand, pBuf, iBufLen) : -1;
}
