// NET_WEBSOCKETCLIENT_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "core_errors.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "websocket/websocket_client_session.h"
#include "websocket/websocket_export_call.h"
#include "websocket/websocket_mgr.h"

using Ostrix::CWebsocketClientMgr;
using Ostrix::CWebsocketClientSession;
using Ostrix::CWebsocketCallLine;
using Ostrix::CallSession;
using Ostrix::LockKind;

namespace {

// The slot lock judges the handle itself (46 past the table for the exclusive
// lock); the unlocked look-up refuses what is out of range. A call from the
// session's own host callback runs without the slot lock: the callback's
// thread may hold the link's async handle, which the slot's other holders
// (Start, Destroy) wait for. The session outlives its callback.
struct CWsClientCall
    : Ostrix::CSessionCallRules<CWebsocketClientMgr, CWebsocketClientSession, &GetWebsocketClientMgr,
                                Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_RESOURCE, .dwUnlockedRange = OSTRIX_ERR_INVALID_PARAM, .bSuccClears = TRUE}>
{
    static CWebsocketClientSession* OwnSession(i32 iHandle)
    {
        CWebsocketClientMgr* pMgr = GetWebsocketClientMgr();
        Ostrix::CMemberBase* p = pMgr != nullptr ? pMgr->GetMember(iHandle) : nullptr;
        return CWebsocketClientSession::InOwnCallback(p) ? dynamic_cast<CWebsocketClientSession*>(p) : nullptr;
    }
};

i32 SendImpl(const char* pName, i32 iHandle, u32 byMsgType, u32 bFin, void* pBuff, u32 dwDataLen, LockKind eLock)
{
    BOOL bRet = CallSession<CWsClientCall>(
        iHandle, eLock, FALSE, [&](CWebsocketClientSession* s) { return s->Send(byMsgType, bFin, pBuff, dwDataLen); },
        CWebsocketCallLine{pName, iHandle});
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, Failed, byMsgType[%d], bFin[%d], dwDataLen[%d], Error[%d]", iHandle, pName, byMsgType, bFin,
                  dwDataLen, Pellum_GetLastError());
    }
    return bRet;
}

} // namespace

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Create(NET_WEBSOCKETCLIENT_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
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
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CWsClientCall>(iHandle, LockKind::Read, FALSE,
                                      [](CWebsocketClientSession* s) { return s->StartHandShake(); },
                                      CWebsocketCallLine{"NET_WEBSOCKETCLIENT_Start", iHandle});
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Send(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                          unsigned int dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SendImpl("NET_WEBSOCKETCLIENT_Send", iHandle, byMsgType, bFin, pBuff, dwDataLen, LockKind::Write);
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_SendWithoutLock(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                                     unsigned int dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SendImpl("NET_WEBSOCKETCLIENT_SendWithoutLock", iHandle, byMsgType, bFin, pBuff, dwDataLen, LockKind::None);
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_SetParam(int iHandle, unsigned int byCmdType, void* lpName, unsigned int dwNameLen,
                                              void* lpValue, unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CWsClientCall>(iHandle, LockKind::Write, FALSE, [&](CWebsocketClientSession* s) {
        return s->SetWebSocketClientParam(byCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }, CWebsocketCallLine{"NET_WEBSOCKETCLIENT_SetParam", iHandle});
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_GetParam(int iHandle, unsigned int byCmdType, void* lpName, unsigned int dwNameLen,
                                              void* lpValue, unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CWsClientCall>(iHandle, LockKind::Read, FALSE, [&](CWebsocketClientSession* s) {
        return s->GetWebSocketClientParam(byCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }, CWebsocketCallLine{"NET_WEBSOCKETCLIENT_GetParam", iHandle});
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_SetHbInterval(int iHandle, unsigned int uInterval)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CWsClientCall>(iHandle, LockKind::Write, FALSE, [&](CWebsocketClientSession* s) {
        s->SetHbInterval(uInterval);
        return TRUE;
    }, CWebsocketCallLine{"NET_WEBSOCKETCLIENT_SetHbInterval", iHandle});
}

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Destroy(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    BOOL bStopped = CallSession<CWsClientCall>(iHandle, LockKind::Read, FALSE, [](CWebsocketClientSession* s) {
        s->BeginClose();
        return s->Stop();
    }, CWebsocketCallLine{"NET_WEBSOCKETCLIENT_Destroy", iHandle});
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
