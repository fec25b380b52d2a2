// NET_WEBSOCKETSERVER_* exports.
#include <cstddef>
#include <cstring>

#include "QZLanyx.h"
#include "core_errors.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "websocket/websocket_export_call.h"
#include "websocket/websocket_listen.h"
#include "websocket/websocket_mgr.h"
#include "websocket/websocket_server_session.h"

using Ostrix::CWebsocketListenMgr;
using Ostrix::CWebsocketServerMgr;
using Ostrix::CWebsocketServerSession;
using Ostrix::CWebsocketCallLine;
using Ostrix::CallSession;
using Ostrix::LockKind;

namespace {

// The slot lock judges the handle (a handle past the table: 46 for the write
// lock, 17 for the read lock); without a lock an unknown handle holds no session.
struct CWsServerCall
    : Ostrix::CSessionCallRules<CWebsocketServerMgr, CWebsocketServerSession, &GetWebsocketServerMgr,
                                Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_RESOURCE, .bSuccClears = TRUE}>
{
    static BOOL Live(CWebsocketServerSession* s) { return !s->IsClosing(); }
};

i32 SendImpl(const char* pName, i32 iHandle, u32 byMsgType, u32 bFin, void* pBuff, u32 dwDataLen, LockKind eLock)
{
    BOOL bRet = CallSession<CWsServerCall>(
        iHandle, eLock, FALSE, [&](CWebsocketServerSession* s) { return s->Send(byMsgType, bFin, pBuff, dwDataLen); },
        CWebsocketCallLine{pName, iHandle});
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_Send, Failed, byMsgType[%d], bFin[%d], dwDataLen[%d], Error[%d]", iHandle,
                  byMsgType, bFin, dwDataLen, Pellum_GetLastError());
    }
    return bRet;
}

} // namespace

LANYX_EXPORT int NET_WEBSOCKETSERVER_CreateListenEx(NET_WEBSOCKETSERVER_LISTEN_PARAM_EX* lpParamEx)
{
    LANYX_CHECK_INIT(-1);
    if (lpParamEx == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_WEBSOCKETSERVER_CreateListenEx, NULL == lpParamEx");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CWebsocketListenMgr* pMgr = GetWebsocketListenMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "NET_WEBSOCKETSERVER_CreateListenEx, GetWebsocketClientMgr Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    i32 iHandle = pMgr->Create(lpParamEx);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "NET_WEBSOCKETSERVER_CreateListenEx, Create Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG, "NET_WEBSOCKETSERVER_CreateListenEx, SUCC, iHandle[%d]", iHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_CreateListen(NET_WEBSOCKETSERVER_LISTEN_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
    if (lpParam == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_WEBSOCKETSERVER_CreateListen, NULL == lpParam");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    // Only the plain prefix is read: a listener made here is never TLS.
    NET_WEBSOCKETSERVER_LISTEN_PARAM_EX stEx;
    memset(&stEx, 0, sizeof(stEx));
    static_assert(offsetof(NET_WEBSOCKETSERVER_LISTEN_PARAM_EX, pUserData) == offsetof(NET_WEBSOCKETSERVER_LISTEN_PARAM, pUserData),
                  "prefix");
    memcpy(&stEx, lpParam, sizeof(NET_WEBSOCKETSERVER_LISTEN_PARAM));
    return NET_WEBSOCKETSERVER_CreateListenEx(&stEx);
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_DestroyListen(int iListenHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CWebsocketListenMgr* pMgr = GetWebsocketListenMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_DestroyListen, GetWebsocketClientMgr Failed, Error[%d]", iListenHandle,
                  Pellum_GetLastError());
        return FALSE;
    }
    if (!pMgr->Destroy(iListenHandle)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_DestroyListen, Failed, Error[%d]", iListenHandle, Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]NET_WEBSOCKETSERVER_DestroyListen, SUCC", iListenHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_Start(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    BOOL bRet = CallSession<CWsServerCall>(iHandle, LockKind::Write, FALSE,
                                           [](CWebsocketServerSession* s) { return s->SendHandShake(); },
                                           CWebsocketCallLine{"NET_WEBSOCKETSERVER_Start", iHandle});
    if (bRet) {
        Log_Write(LOG_LEVEL_DBG, "[%d]NET_WEBSOCKETSERVER_Start, SUCC", iHandle);
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_Start, Error[%d]", iHandle, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_Send(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                          unsigned int dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SendImpl("NET_WEBSOCKETSERVER_Send", iHandle, byMsgType, bFin, pBuff, dwDataLen, LockKind::Write);
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_SendWithoutLock(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                                     unsigned int dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SendImpl("NET_WEBSOCKETSERVER_SendWithoutLock", iHandle, byMsgType, bFin, pBuff, dwDataLen, LockKind::None);
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_SetParam(int iHandle, unsigned int byCmdType, void* lpName, unsigned int dwNameLen,
                                              void* lpValue, unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    BOOL bRet = CallSession<CWsServerCall>(iHandle, LockKind::Write, FALSE, [&](CWebsocketServerSession* s) {
        return s->SetParam(byCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }, CWebsocketCallLine{"NET_WEBSOCKETSERVER_SetParam", iHandle});
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_SetParam, Failed, byCmdType[%d], dwNameLen[%d], dwValueLen[%d], Error[%d]", iHandle,
                  byCmdType, dwNameLen, dwValueLen, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_GetParam(int iHandle, unsigned int byCmdType, void* lpName, unsigned int dwNameLen,
                                              void* lpValue, unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    BOOL bRet = CallSession<CWsServerCall>(iHandle, LockKind::Read, FALSE, [&](CWebsocketServerSession* s) {
        return s->GetWebSocketServerParam(byCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }, CWebsocketCallLine{"NET_WEBSOCKETSERVER_GetParam", iHandle});
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_GetParam, Failed, byCmdType[%d], dwNameLen[%d], dwValueLen[%d], Error[%d]", iHandle,
                  byCmdType, dwNameLen, dwValueLen, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int NET_WEBSOCKETSERVER_Close(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CWebsocketServerMgr* pMgr = GetWebsocketServerMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_Close, GetWebsocketClientMgr Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    if (!pMgr->Destroy(iHandle)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_WEBSOCKETSERVER_Close, Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]NET_WEBSOCKETSERVER_Close, SUCC", iHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}
