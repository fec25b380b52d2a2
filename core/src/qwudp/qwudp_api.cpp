// COM_QWUDP_* and Interim_QWUDP_* calls: the reliable-UDP layer by handle.
#include "qwudp/qwudp_api.h"

#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "qwudp/qwudp_base.h"
#include "qwudp/qwudp_command.h"
#include "qwudp/qwudp_conn.h"
#include "qwudp/qwudp_link.h"
#include "qwudp/qwudp_link_mgr.h"
#include "qwudp/qwudp_socket.h"

using namespace Ostrix;

#define QWUDP_SHUT_HOW_LIMIT 3

static BOOL HandleInRange(i32 iQWUDPHandle)
{
    return iQWUDPHandle >= 0 && iQWUDPHandle < QWUDP_MAX_HANDLE;
}

// Bad handle: last error 17 and the call's log line.
static BOOL CheckHandle(i32 iQWUDPHandle, const char* pCall)
{
    if (HandleInRange(iQWUDPHandle))
        return TRUE;
    Log_Write(LOG_LEVEL_ERR, "[%d]%s, Invalid iQWUDPHandle", iQWUDPHandle, pCall);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

i32 COM_QWUDP_Create(QWUDP_CREATE_COND* pCond)
{
    return Interim_QWUDP_Create(pCond);
}

void COM_QWUDP_Close(i32 iQWUDPHandle)
{
    Interim_QWUDP_Close(iQWUDPHandle);
}

BOOL COM_QWUDP_Bind(i32 iQWUDPHandle, QWUDP_SOCK_ADDR* pAddr)
{
    return Interim_QWUDP_Bind(iQWUDPHandle, pAddr);
}

BOOL COM_QWUDP_Listen(i32 iQWUDPHandle, void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB)
{
    return Interim_QWUDP_Listen(iQWUDPHandle, pUserData, fnRecvCB);
}

// The member of a handle as a T under the caller's guard, or NULL with last
// error 17.
template <class T> static T* LockedMember(const CRWGuard& oGuard, i32 iQWUDPHandle)
{
    T* p = oGuard.IsLocked() ? QWUDP_GetMember<T>(iQWUDPHandle) : nullptr;
    if (p == nullptr)
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return p;
}

BOOL COM_QWUDP_ShutDown(i32 iQWUDPHandle, i32 iHow)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_ShutDown"))
        return FALSE;
    if (iHow >= QWUDP_SHUT_HOW_LIMIT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]COM_QWUDP_ShutDown, Invalid iHow[%d]", iQWUDPHandle, iHow);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const i32 iShutDownType = (iHow == 0 || iHow == 1) ? iHow : 2;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = LockedMember<CQWUdpBase>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    p->SendFin();
    const i32 iRet = p->ShutDown(iShutDownType);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]COM_QWUDP_ShutDown, ShutDown Failed, iRet[%d], iShutDownType[%d]", iQWUDPHandle, iRet,
                  iShutDownType);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]COM_QWUDP_ShutDown, ShutDown SUCC, iShutDownType[%d]", iQWUDPHandle, iShutDownType);
    return TRUE;
}

BOOL COM_QWUDP_Connect(i32 iQWUDPHandle, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_Connect"))
        return FALSE;
    if (pAddr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle) : nullptr;
    if (p == nullptr || !p->ConnectRemote(pAddr, nTimeOut))
    {
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]COM_QWUDP_Connect, SUCC, Remote Addr[%.128s:%d]", iQWUDPHandle, pAddr->szIP, pAddr->wPort);
    return TRUE;
}

BOOL COM_QWUDP_CloseConnect(i32 iQWUDPHandle)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_CloseConnect"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpCommand* p = LockedMember<CQWUdpCommand>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    p->SendFin();
    return p->CloseClientLink();
}

BOOL COM_QWUDP_SetRecvFun(i32 iQWUDPHandle, QWUDP_RECV_DATA_CB fnRecvCB, void* pUserData)
{
    if (!HandleInRange(iQWUDPHandle))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpCommand* p = LockedMember<CQWUdpCommand>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    p->SetRecvFun(fnRecvCB, pUserData);
    return TRUE;
}

BOOL COM_QWUDP_SetNoBlock(i32 iQWUDPHandle, BOOL bYesNo)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_SetNoBlock"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpCommand* p = LockedMember<CQWUdpCommand>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    p->SetNoBlock(bYesNo);
    return TRUE;
}

BOOL COM_QWUDP_GetSockBuffSize(i32 iQWUDPHandle, i32* piSndBuffSize, i32* piRcvBuffSize)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_GetSockBuffSize"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpCommand* p = LockedMember<CQWUdpCommand>(oGuard, iQWUDPHandle);
    return p != nullptr && p->GetSockBuffSize(piSndBuffSize, piRcvBuffSize) == 0;
}

BOOL COM_QWUDP_SetSockBuffSize(i32 iQWUDPHandle, i32 iSndBuffSize, i32 iRcvBuffSize)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_SetSockBuffSize"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = LockedMember<CQWUdpBase>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    return p->SetSockBuffSize(iSndBuffSize, iRcvBuffSize);
}

BOOL COM_QWUDP_SetReuseAddr(i32 iQWUDPHandle, BOOL bYesNo)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_SetReuseAddr"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpCommand* p = LockedMember<CQWUdpCommand>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    p->SetReuseAddr(bYesNo);
    return TRUE;
}

BOOL COM_QWUDP_SetMTUSize(i32, u16)
{
    return TRUE;
}

BOOL COM_QWUDP_SetStreamBitrate(i32 iQWUDPHandle, u32 dwBitrate)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_SetStreamBitrate"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUDPLink* p = LockedMember<CQWUDPLink>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    if (!p->SetBitrate(dwBitrate))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

BOOL COM_QWUDP_SetStreamAjustParam(i32 iQWUDPHandle, QWUDP_ADJUST_PARAM* pAdjustParam)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_SetStreamAjustParam"))
        return FALSE;
    if (pAdjustParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]COM_QWUDP_SetStreamAjustParam, pAdjustParam is NULL", iQWUDPHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CRWGuard oGuard(iQWUDPHandle);
    CQWUDPLink* p = LockedMember<CQWUDPLink>(oGuard, iQWUDPHandle);
    if (p == nullptr)
        return FALSE;
    if (!p->SetAjustParam(pAdjustParam))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

i32 COM_QWUDP_RecvFrom(i32 iQWUDPHandle, void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_RecvFrom"))
        return -1;
    CRWGuard oGuard(iQWUDPHandle);
    if (!oGuard.IsLocked())
        return 0;
    CQWUdpBase* p = QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle);
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    const i32 iRet = p->RecvFrom(pBuf, iBufLen, &stAddr, nTimeOut);
    if (iRet < 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        return iRet;
    }
    if (iRet >= 1 && pAddr != nullptr)
        QWUDP_AddrText(&stAddr, pAddr->szIP, sizeof(pAddr->szIP), &pAddr->wPort);
    return iRet;
}

i32 COM_QWUDP_SendTo(i32 iQWUDPHandle, const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_SendTo"))
        return -1;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle) : nullptr;
    if (p == nullptr)
        return -1;
    const i32 iRet = p->SendTo(pBuf, iBufLen, pAddr, nTimeOut);
    if (iRet < 0)
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    return iRet;
}

ZEM_SOCKET COM_QWUDP_GetSocket(i32 iQWUDPHandle)
{
    if (!CheckHandle(iQWUDPHandle, "COM_QWUDP_GetSocket"))
        return ZEM_INVALID_SOCKET;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle) : nullptr;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]COM_QWUDP_GetSocket, Failed", iQWUDPHandle);
        return ZEM_INVALID_SOCKET;
    }
    return p->GetSocket();
}

i32 Interim_QWUDP_Create(QWUDP_CREATE_COND* pCond)
{
    if (pCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_QWUDP_Create, NULL == pCond");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pCond->enumMode != ENUM_QWUDP_MODE_SERVER && pCond->enumMode != ENUM_QWUDP_MODE_CLIENT)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_QWUDP_Create, Invalid enumMode[%d]", pCond->enumMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pCond->enumType != ENUM_QWUDP_TYPE_COMMAND && pCond->enumType != ENUM_QWUDP_TYPE_STREAM)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_QWUDP_Create, Invalid enumType[%d]", pCond->enumType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    QWUDP_CREATE_RECORD stRecord;
    memcpy(&stRecord.stCond, pCond, sizeof(stRecord.stCond));
    stRecord.dwCreateMark = 1;
    const i32 iQWUDPHandle = pMgr != nullptr ? pMgr->Create(&stRecord) : -1;
    if (iQWUDPHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_QWUDP_Create, Create Failed, iAf[%d], enumType[%d]", pCond->iAf, pCond->enumType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG, "Interim_QWUDP_Create, SUCC, iQWUDPHandle[%d], iAf[%d], enumType[%d]", iQWUDPHandle,
              pCond->iAf, pCond->enumType);
    return iQWUDPHandle;
}

BOOL Interim_QWUDP_Bind(i32 iQWUDPHandle, QWUDP_SOCK_ADDR* pAddr)
{
    if (!CheckHandle(iQWUDPHandle, "Interim_QWUDP_Bind"))
        return FALSE;
    if (pAddr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle) : nullptr;
    if (p == nullptr || !p->Bind(pAddr))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_QWUDP_Bind, Failed, Addr[%.128s:%d]", iQWUDPHandle, pAddr->szIP, pAddr->wPort);
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    return TRUE;
}

BOOL Interim_QWUDP_Listen(i32 iQWUDPHandle, void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB)
{
    if (!CheckHandle(iQWUDPHandle, "Interim_QWUDP_Listen"))
        return FALSE;
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdpBase* p = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle) : nullptr;
    if (p == nullptr || !p->Listen(pUserData, fnRecvCB))
    {
        Pellum_SetLastError(OSTRIX_ERR_LISTEN);
        return FALSE;
    }
    return TRUE;
}

BOOL Interim_QWUDP_Close(i32 iQWUDPHandle)
{
    if (!CheckHandle(iQWUDPHandle, "Interim_QWUDP_Close"))
        return FALSE;
    {
        CRWGuard oGuard(iQWUDPHandle);
        CQWUdpBase* p = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdpBase>(iQWUDPHandle) : nullptr;
        if (p != nullptr)
        {
            p->SendFin();
            const i32 iFatherLink = p->GetFatherLink();
            if (iFatherLink >= 0)
            {
                CQWUdpBase* pFather = QWUDP_GetMember<CQWUdpBase>(iFatherLink);
                if (pFather != nullptr)
                    pFather->CloseChildLink(iQWUDPHandle);
                Log_Write(LOG_LEVEL_DBG, "[%d]Interim_QWUDP_Close SUCC, With iFatherLink[%d]", iQWUDPHandle, iFatherLink);
                return TRUE;
            }
        }
    }
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    const BOOL bRet = pMgr != nullptr && pMgr->Destroy(iQWUDPHandle);
    if (bRet)
        Log_Write(LOG_LEVEL_DBG, "[%d]Interim_QWUDP_Close SUCC", iQWUDPHandle);
    else
        Log_Write(LOG_LEVEL_ERR, "[%d]Interim_QWUDP_Close Failed", iQWUDPHandle);
    return bRet;
}
