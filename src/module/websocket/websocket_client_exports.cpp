// NET_WEBSOCKETCLIENT_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "core_errors.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "websocket/websocket_client_session.h"

using Ostrix::CCtrlBusyGuard;
using Ostrix::CWebsocketClientMgr;
using Ostrix::CWebsocketClientSession;

#define WSCLIENT_CHECK_INIT(failValue)                      \
    CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());         \
    if (!busyGuard.IsEntered())                             \
        return failValue

namespace {

enum LockKind { LOCK_NONE, LOCK_READ, LOCK_WRITE };

template <class F>
BOOL WithClient(const char* pName, i32 iHandle, LockKind eLock, F fn)
{
    CWebsocketClientMgr* pMgr = GetWebsocketClientMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, GetWebsocketClientMgr Failed, Error[%d]", iHandle, pName, Pellum_GetLastError());
        return FALSE;
    }
    // The slot lock judges the handle itself (46 past the table for the
    // exclusive lock); the unlocked look-up refuses what is out of range.
    if (eLock == LOCK_NONE && (iHandle < 0 || (u32)iHandle >= pMgr->GetTotalNum())) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // A call from the session's own host callback runs without the slot lock:
    // the callback's thread may hold the link's async handle, which the slot's
    // other holders (Start, Destroy) wait for. The session outlives its callback.
    if (eLock != LOCK_NONE && CWebsocketClientSession::InOwnCallback(pMgr->GetMember(iHandle))) {
        eLock = LOCK_NONE;
    }
    BOOL bLocked = TRUE;
    if (eLock == LOCK_READ) bLocked = pMgr->ReadLockMember(iHandle);
    if (eLock == LOCK_WRITE) bLocked = pMgr->LockMember(iHandle);
    if (!bLocked) return FALSE;
    auto* s = dynamic_cast<CWebsocketClientSession*>(pMgr->GetMember(iHandle));
    BOOL bRet = FALSE;
    if (s == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    } else {
        bRet = fn(s);
    }
    if (eLock == LOCK_READ) pMgr->ReadUnlockMember(iHandle);
    if (eLock == LOCK_WRITE) pMgr->UnlockMember(iHandle);
    if (bRet) Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return bRet;
}

i32 SendImpl(const char* pName, i32 iHandle, u32 byMsgType, u32 bFin, void* pBuff, u32 dwDataLen, LockKind eLock)
{
    BOOL bRet = WithClient(pName, iHandle, eLock, [&](CWebsocketClientSession* s) { return s->Send(byMsgType, bFin, pBuff, dwDataLen); });
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, Failed, byMsgType[%d], bFin[%d], dwDataLen[%d], Error[%d]", iHandle, pName, byMsgType, bFin,
                  dwDataLen, Pellum_GetLastError());
    }
    return bRet;
}

} // namespace

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Create(NET_WEBSOCKETCLIENT_PARAM* lpParam)
{
    WSCLIENT_CHECK_INIT(-1);
    CWebsocketClientMgr* pMgr = GetWebsocketClientMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "NET_WEBSOCKETCLIENT_Create, GetWebsocketClientMgr Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    i32 iHandle = pMgr->Create(lpParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "NET_WEBSOCKETCLIENT_Create, Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG, "NET_WEBSOCKETCLIENT_Create, SUCC, iHandle[%d]", iHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Start(int iHandle)
{
    WSCLIENT_CHECK_INIT(FALSE);
    return WithClient("NET_WEBSOCKETCLIENT_Start", iHandle, LOCK_READ, [](CWebsocketClientSession* s) { return s->StartHandShake(); });
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Send(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                          unsigned int dwDataLen)
{
    WSCLIENT_CHECK_INIT(FALSE);
    return SendImpl("NET_WEBSOCKETCLIENT_Send", iHandle, byMsgType, bFin, pBuff, dwDataLen, LOCK_WRITE);
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_SendWithoutLock(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                                     unsigned int dwDataLen)
{
    WSCLIENT_CHECK_INIT(FALSE);
    return SendImpl("NET_WEBSOCKETCLIENT_SendWithoutLock", iHandle, byMsgType, bFin, pBuff, dwDataLen, LOCK_NONE);
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_SetParam(int iHandle, unsigned int byCmdType, void* lpName, unsigned int dwNameLen,
                                              void* lpValue, unsigned int dwValueLen)
{
    WSCLIENT_CHECK_INIT(FALSE);
    return WithClient("NET_WEBSOCKETCLIENT_SetParam", iHandle, LOCK_WRITE, [&](CWebsocketClientSession* s) {
        return s->SetWebSocketClientParam(byCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    });
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_GetParam(int iHandle, unsigned int byCmdType, void* lpName, unsigned int dwNameLen,
                                              void* lpValue, unsigned int dwValueLen)
{
    WSCLIENT_CHECK_INIT(FALSE);
    return WithClient("NET_WEBSOCKETCLIENT_GetParam", iHandle, LOCK_READ, [&](CWebsocketClientSession* s) {
        return s->GetWebSocketClientParam(byCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    });
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_SetHbInterval(int iHandle, unsigned int uInterval)
{
    WSCLIENT_CHECK_INIT(FALSE);
    return WithClient("NET_WEBSOCKETCLIENT_SetHbInterval", iHandle, LOCK_WRITE, [&](CWebsocketClientSession* s) {
        s->SetHbInterval(uInterval);
        return TRUE;
    });
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Destroy(int iHandle)
{
    WSCLIENT_CHECK_INIT(FALSE);
    BOOL bStopped = WithClient("NET_WEBSOCKETCLIENT_Destroy", iHandle, LOCK_READ, [](CWebsocketClientSession* s) {
        s->BeginClose();
        return s->Stop();
    });
    if (!bStopped) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETCLIENT_Destroy, Stop Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    CWebsocketClientMgr* pMgr = GetWebsocketClientMgr();
    if (pMgr == nullptr || !pMgr->Destroy(iHandle)) {
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]NET_WEBSOCKETCLIENT_Destroy, SUCC", iHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}
