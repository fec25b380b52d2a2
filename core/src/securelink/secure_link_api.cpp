// Interim_Secure* calls: find the listener or session, hold its slot's read
// lock for the call, forward.
#include "securelink/secure_link_api.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"
#include "core_errors.h"
#include "log_write.h"
#include "securelink/secure_link_listen.h"
#include "securelink/secure_link_mgr.h"
#include "securelink/secure_server_session.h"

using namespace Ostrix;

namespace {

// Read lock of one slot of a manager and its member as class T.
template <typename M, typename T> class CSlotRead
{
public:
    CSlotRead(M* pMgr, i32 iHandle) : m_pMgr(pMgr), m_iHandle(iHandle), m_bLocked(FALSE), m_p(nullptr)
    {
        if (m_pMgr != nullptr && m_pMgr->ReadLockMember(iHandle))
        {
            m_bLocked = TRUE;
            m_p = dynamic_cast<T*>(m_pMgr->GetMember(iHandle));
        }
    }
    ~CSlotRead()
    {
        if (m_bLocked)
            m_pMgr->ReadUnlockMember(m_iHandle);
    }
    BOOL IsLocked() const { return m_bLocked; }
    T* Get() const { return m_p; }

private:
    M*   m_pMgr;
    i32  m_iHandle;
    BOOL m_bLocked;
    T*   m_p;
};

typedef CSlotRead<CSecureLinkListenMgr, CSecureLinkListenSession> CListenRead;
typedef CSlotRead<CSecureServerLinkMgr, CSecureServerLinkSession> CSessionRead;

CSecureLinkListenMgr* ListenMgr()
{
    return GetCoreGlobalCtrl()->GetSecureLinkServerMgr();
}

CSecureServerLinkMgr* SessionMgr()
{
    return GetCoreGlobalCtrl()->GetSecureLinkMgr();
}

// Runs f on the locked listener; the lock and lookup lines carry pArgs.
template <typename F> BOOL OnListener(i32 h, const char* pCall, const char* pArgs, F f)
{
    CListenRead r(ListenMgr(), h);
    if (!r.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, ReadLockMember Failed%s", h, pCall, pArgs);
        return FALSE;
    }
    if (r.Get() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, GetMember Failed%s", h, pCall, pArgs);
        return FALSE;
    }
    return f(r.Get());
}

} // namespace

i32 Interim_SecureCreate(SECURE_CREATE_PARAM* pParam, i32 iAddressType, i32 iTransportMode)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SecureCreate, Invalid Param, pParam[0x%lX]", LogPtr(pParam));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (iAddressType >= 2 || iTransportMode >= 2)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SecureCreate, Invalid Param, iAddressType[%d], iTransportMode[%d]",
                  iAddressType, iTransportMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    SECURE_CREATE_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.fnNewArray = pParam->fnNewArray;
    stParam.fnDelArray = pParam->fnDelArray;
    stParam.fnLog = pParam->fnLog;
    stParam.dwRes[0] = pParam->dwRes[0];
    stParam.dwRes[1] = pParam->dwRes[1];
    stParam.iAddressType = iAddressType;
    stParam.iTransportMode = iTransportMode;
    if (iTransportMode != 0)
        return -1;
    CSecureLinkListenMgr* pMgr = ListenMgr();
    const i32 iHandle = pMgr != nullptr ? pMgr->Create(&stParam) : -1;
    Log_Write(LOG_LEVEL_ERR, "Interim_SecureCreate, iSecureHandle[%d], iAddressType[%d], iTransportMode[%d]", iHandle,
              iAddressType, iTransportMode);
    return iHandle;
}

BOOL Interim_SecureDestroy(i32 iSecureHandle)
{
    CSecureLinkListenMgr* pMgr = ListenMgr();
    return pMgr != nullptr ? pMgr->Destroy(iSecureHandle) : FALSE;
}

BOOL Interim_SecureServCloseRemote(i32 iSecureHandle, i32 iSessionHandle)
{
    char szArgs[64];
    snprintf(szArgs, sizeof(szArgs), ", iSecureHandle[%d]", iSessionHandle);
    return OnListener(iSecureHandle, "Interim_SecureServCloseRemote", szArgs, [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->CloseRemoteLink(iSessionHandle);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServCloseRemote, CloseRemoteLink Failed, iSecureHandle[%d]",
                      iSecureHandle, iSessionHandle);
        else
            Log_Write(LOG_LEVEL_DBG, "[%d]Interim_SecureServCloseRemote, CloseRemoteLink SUCC, iSecureHandle[%d]",
                      iSecureHandle, iSessionHandle);
        return bRet;
    });
}

BOOL Interim_SecureServSetRecvFun(i32 iSecureHandle, SECURE_RECV_DATA_CB fnServRecvDataCB, void* pUserData)
{
    char szArgs[96];
    snprintf(szArgs, sizeof(szArgs), ", fnServRecvDataCB[0x%lX], pUserData[0x%lX]", LogPtr((void*)fnServRecvDataCB),
             LogPtr(pUserData));
    return OnListener(iSecureHandle, "Interim_SecureServSetRecvFun", szArgs, [&](CSecureLinkListenSession* p) {
        if (!p->SetDataCB(fnServRecvDataCB, pUserData))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServSetRecvFun, SetDataCB Failed%s", iSecureHandle, szArgs);
            return FALSE;
        }
        Log_Write(LOG_LEVEL_DBG, "[%d]Interim_SecureServSetRecvFun, SetDataCB SUCC%s", iSecureHandle, szArgs);
        return TRUE;
    });
}

BOOL Interim_SecureBind(i32 iSecureHandle, QWUDP_SOCK_ADDR* pAddr)
{
    return OnListener(iSecureHandle, "Interim_SecureBind", "", [&](CSecureLinkListenSession* p) {
        if (!p->Bind(pAddr))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureBind, Bind Failed", iSecureHandle);
            return FALSE;
        }
        if (pAddr != nullptr)
            Log_Write(LOG_LEVEL_DBG, "[%d]Interim_SecureBind, Bind SUCC, Addr[%.128s:%d]", iSecureHandle, pAddr->szIP,
                      pAddr->wPort);
        return TRUE;
    });
}

BOOL Interim_SecureShutDown(i32 iSecureHandle, i32 iHow)
{
    char szArgs[48];
    snprintf(szArgs, sizeof(szArgs), ", iHow[%d]", iHow);
    return OnListener(iSecureHandle, "Interim_SecureShutDown", szArgs, [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->ShutDown(iHow);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureShutDown, ShutDown Failed, iHow[%d]", iSecureHandle, iHow);
        else
            Log_Write(LOG_LEVEL_DBG, "[%d]Interim_SecureShutDown, ShutDown SUCC, iHow[%d]", iSecureHandle, iHow);
        return bRet;
    });
}

BOOL Interim_SecureSetMTUSize(i32 iSecureHandle, u16 usMTUSize)
{
    char szArgs[48];
    snprintf(szArgs, sizeof(szArgs), ", usMTUSize[%d]", usMTUSize);
    return OnListener(iSecureHandle, "Interim_SecureSetMTUSize", szArgs, [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->SetMTUSize(usMTUSize);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureSetMTUSize, SetMTUSize Failed, usMTUSize[%d]", iSecureHandle,
                      usMTUSize);
        return bRet;
    });
}

BOOL Interim_SecureGetSockBuffSize(i32 iSecureHandle, i32* piSendBufferSize, i32* piRecvBufferSize)
{
    return OnListener(iSecureHandle, "Interim_SecureGetSockBuffSize", "", [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->GetSockBuffSize(piSendBufferSize, piRecvBufferSize);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureGetSockBuffSize, GetSockBuffSize Failed", iSecureHandle);
        return bRet;
    });
}

BOOL Interim_SecureSetSockBuffSize(i32 iSecureHandle, i32 iSendBufferSize, i32 iRecvBufferSize)
{
    char szArgs[96];
    snprintf(szArgs, sizeof(szArgs), ", iSendBufferSize[%d], iRecvBufferSize[%d]", iSendBufferSize, iRecvBufferSize);
    return OnListener(iSecureHandle, "Interim_SecureSetSockBuffSize", szArgs, [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->SetSockBuffSize(iSendBufferSize, iRecvBufferSize);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureSetSockBuffSize, SetSockBuffSize Failed%s", iSecureHandle,
                      szArgs);
        else
            Log_Write(LOG_LEVEL_DBG, "[%d]Interim_SecureSetSockBuffSize, SetSockBuffSize SUCC%s", iSecureHandle, szArgs);
        return bRet;
    });
}

BOOL Interim_SecureSetReuseAddr(i32 iSecureHandle, BOOL bYesNo)
{
    char szArgs[48];
    snprintf(szArgs, sizeof(szArgs), ", bYesNo[%d]", bYesNo);
    return OnListener(iSecureHandle, "Interim_SecureSetReuseAddr", szArgs, [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->SetReuseAddr(bYesNo);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureSetReuseAddr, SetReuseAddr Failed, bYesNo[%d]", iSecureHandle,
                      bYesNo);
        return bRet;
    });
}

BOOL Interim_SecureSetNoBlock(i32 iSecureHandle, BOOL bYesNo)
{
    char szArgs[48];
    snprintf(szArgs, sizeof(szArgs), ", bYesNo[%d]", bYesNo);
    return OnListener(iSecureHandle, "Interim_SecureSetNoBlock", szArgs, [&](CSecureLinkListenSession* p) {
        const BOOL bRet = p->SetNoBlock(bYesNo);
        if (!bRet)
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureSetNoBlock, SetNoBlock Failed, bYesNo[%d]", iSecureHandle,
                      bYesNo);
        return bRet;
    });
}

i32 Interim_SecureServRecvFrom(i32 iSessionHandle, void* pBuf, i32 iBufLen, u32 nTimeOut)
{
    CSessionRead r(SessionMgr(), iSessionHandle);
    if (!r.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServRecvFrom, ReadLockMember Failed, iBufLen[%d], nTimeOut[%d]",
                  iSessionHandle, iBufLen, nTimeOut);
        return -1;
    }
    if (r.Get() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServRecvFrom, GetMember Failed, iBufLen[%d], nTimeOut[%d]",
                  iSessionHandle, iBufLen, nTimeOut);
        return -1;
    }
    const i32 iRet = r.Get()->RecvData(pBuf, (u32)iBufLen, nTimeOut);
    if (iRet == -1)
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServRecvFrom, RecvData Failed, iBufLen[%d], nTimeOut[%d]",
                  iSessionHandle, iBufLen, nTimeOut);
    return iRet;
}

i32 Interim_SecureServSendTo(i32 iSecureHandle, SECURE_SEND_DATA* pSecureSendData)
{
    SECURE_SEND_DATA* s = pSecureSendData;
    if (s == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServSendTo, pSecureSendData == NULL", iSecureHandle);
        return -1;
    }
    if (s->iSessionID == -1)
    {
        CListenRead r(ListenMgr(), iSecureHandle);
        if (!r.IsLocked())
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServSendTo, No Use QWUDP, ReadLockMember Failed", iSecureHandle);
            return -1;
        }
        if (r.Get() == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServSendTo, No Use QWUDP, pServerLink == NULL", iSecureHandle);
            return -1;
        }
        const i32 iOutLen = r.Get()->SendTo(s->pData, (i32)s->dwDataLen, s->pstSockAddr, s->dwTimeOut);
        if (iOutLen == -1)
        {
            if (s->pstSockAddr == nullptr)
                Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServSendTo, No Use QWUDP, iOutLen = -1, SendData Failed",
                          iSecureHandle);
            else
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]Interim_SecureServSendTo, No Use QWUDP, iOutLen = -1, SendData Failed, Addr[%.128s:%d]",
                          iSecureHandle, s->pstSockAddr->szIP, s->pstSockAddr->wPort);
        }
        return iOutLen;
    }
    CSessionRead r(SessionMgr(), s->iSessionID);
    if (!r.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureServSendTo, Use QWUDP, ReadLockMember Failed, iSessionID[%d]",
                  iSecureHandle, s->iSessionID);
        return -1;
    }
    if (r.Get() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]Interim_SecureServSendTo, Use QWUDP, iSessionID[%d], pServerLink == NULL, dwSequence[0x%X]",
                  iSecureHandle, s->iSessionID, s->dwSequence);
        return -1;
    }
    const i32 iRet = r.Get()->SendData(s);
    if (iRet == -1)
    {
        if (s->pstSockAddr == nullptr)
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]Interim_SecureServSendTo, Use QWUDP, SendData Failed, iSessionID[%d], pstSockAddr is NULL",
                      iSecureHandle, s->iSessionID);
        else
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]Interim_SecureServSendTo, Use QWUDP, SendData Failed, iSessionID[%d], Addr[%.128s:%d]",
                      iSecureHandle, s->iSessionID, s->pstSockAddr->szIP, s->pstSockAddr->wPort);
    }
    return iRet;
}

i32 Interim_SecureSetInfo(i32 iSessionHandle, u32 dwCommand, void* pBuf, i32 iBufLen)
{
    CSessionRead r(SessionMgr(), iSessionHandle);
    if (!r.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureSetInfo, ReadLockMember Failed, dwCommand[%d], iBufLen[%d]",
                  iSessionHandle, dwCommand, iBufLen);
        return -1;
    }
    if (r.Get() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_SecureSetInfo, GetMember Failed, dwCommand[%d], iBufLen[%d]",
                  iSessionHandle, dwCommand, iBufLen);
        return -1;
    }
    const i32 iRet = r.Get()->SetInfo(dwCommand, pBuf, iBufLen);
    Log_WriteTrace(7, "[%d]Interim_SecureSetInfo, SetInfo, iRet[%d], dwCommand[%d], iBufLen[%d]", iSessionHandle, iRet,
                   dwCommand, iBufLen);
    return iRet;
}
