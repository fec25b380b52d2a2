// NET_HTTPSERVER_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "http/http_listen.h"
#include "http/http_mgr.h"
#include "http/http_server_session.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"

using Ostrix::CHttpListenMgr;
using Ostrix::CHttpServerMgr;
using Ostrix::CHttpServerSession;
using Ostrix::CallSession;
using Ostrix::CallStep;
using Ostrix::LockKind;

namespace {

// A failure line; a text given with pName is a template that names the
// export first ("[%%d]%s, ...").
void LogFail(const char* pText, const char* pName, i32 iHandle, u32 dwArg)
{
    if (pName == nullptr) {
        Log_Write(LOG_LEVEL_ERR, pText, iHandle, dwArg, Pellum_GetLastError());
        return;
    }
    char szText[192];
    snprintf(szText, sizeof(szText), pText, pName);
    Log_Write(LOG_LEVEL_ERR, szText, iHandle, dwArg, Pellum_GetLastError());
}

// Without a lock a handle outside the table is a slot without a session (12).
struct CHttpServerCall : Ostrix::CSessionCallRules<CHttpServerMgr, CHttpServerSession, &GetHttpServerMgr>
{
    static BOOL Live(CHttpServerSession* s) { return !s->IsClosing(); }
};

// The lines of a call that finds no manager or cannot lock the slot (LogFail's texts).
struct CHttpServerCallLine
{
    const char* pMgrFailText;
    const char* pLockFailText;
    i32 iHandle;
    u32 dwArg;
    const char* pName;
    void operator()(CallStep eStep) const
    {
        if (eStep == CallStep::NoManager) {
            LogFail(pMgrFailText, pName, iHandle, dwArg);
        } else if (eStep == CallStep::Lock) {
            LogFail(pLockFailText, pName, iHandle, dwArg);
        }
    }
};

i32 GetParamImpl(i32 iHandle, u32 dwStreamID, u32 dwCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen,
                 BOOL bLock)
{
    const char* pName = bLock ? "NET_HTTPSERVER_GetParamV2" : "NET_HTTPSERVER_GetParamV2_WithoutLock";
    const char* pMgrFail = "[%%d]%s, GetHttpServerMgr Failed, dwCmdType[%%d], Error[%%d]";
    const char* pLockFail = "[%%d]%s, ReadLockMember Failed, dwCmdType[%%d], Error[%%d]";
    CHttpServerSession* pSeen = nullptr;
    BOOL bRet = CallSession<CHttpServerCall>(iHandle, bLock ? LockKind::Read : LockKind::None, FALSE,
                                             [&](CHttpServerSession* s) {
                                                 pSeen = s;
                                                 return s->GetHttpParam(dwCmdType, dwStreamID, lpName, dwNameLen, lpValue, dwValueLen);
                                             },
                                             CHttpServerCallLine{pMgrFail, pLockFail, iHandle, dwCmdType, pName});
    if (bRet) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    } else if (bLock) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_GetParamV2, Failed, dwCmdType[%d], Error[%d]", iHandle, dwCmdType,
                  Pellum_GetLastError());
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_GetParamV2_WithoutLock, Failed, dwCmdType[%d], Error[%d], pSession[0x%lX]",
                  iHandle, dwCmdType, Pellum_GetLastError(), LogPtr(pSeen));
    }
    return bRet;
}

i32 SetParamImpl(i32 iHandle, u32 dwStreamID, u32 dwCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen,
                 BOOL bLock)
{
    const char* pName = bLock ? "NET_HTTPSERVER_SetParamV2" : "NET_HTTPSERVER_SetParamV2_WithoutLock";
    const char* pMgrFail = "[%%d]%s, GetHttpServerMgr Failed, dwCmdType[%%d], Error[%%d]";
    const char* pLockFail = "[%%d]%s, LockMember Failed, dwCmdType[%%d], Error[%%d]";
    BOOL bRet = CallSession<CHttpServerCall>(iHandle, bLock ? LockKind::Write : LockKind::None, FALSE,
                                             [&](CHttpServerSession* s) {
                                                 return s->SetHttpParam(dwCmdType, dwStreamID, lpName, dwNameLen, lpValue, dwValueLen);
                                             },
                                             CHttpServerCallLine{pMgrFail, pLockFail, iHandle, dwCmdType, pName});
    if (bRet) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, Failed, dwCmdType[%d], Error[%d]", iHandle, pName, dwCmdType, Pellum_GetLastError());
    }
    return bRet;
}

i32 SendImpl(i32 iHandle, u8 byMsgType, i32 bFin, void* pData, u32 dwDataLen, BOOL bLock)
{
    const char* pName = bLock ? "NET_HTTPSERVER_Send" : "NET_HTTPSERVER_SendWithoutLock";
    const char* pMgrFail = "[%%d]%s, GetHttpServerMgr Failed%%.0d, Error[%%d]";   // %.0d: the unused argument (0)
    const char* pLockFail = "[%%d]%s, LockMember Failed%%.0d, Error[%%d]";
    BOOL bRet = CallSession<CHttpServerCall>(iHandle, bLock ? LockKind::Write : LockKind::None, FALSE,
                                             [&](CHttpServerSession* s) { return s->Send(byMsgType, bFin, pData, dwDataLen); },
                                             CHttpServerCallLine{pMgrFail, pLockFail, iHandle, 0, pName});
    if (bRet) {
        Log_Write(LOG_LEVEL_DBG, "[%d]NET_HTTPSERVER_Send, SUCC byMsgType[%d], bFin[%d], dwDataLen[%d], Error[%d]", iHandle,
                  byMsgType, bFin, dwDataLen, Pellum_GetLastError());
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_Send, Failed, Error[%d]", iHandle, Pellum_GetLastError());
    }
    return bRet;
}

} // namespace

LANYX_EXPORT int NET_HTTPSERVER_CreateListenEx(NET_HTTPSERVER_LISTEN_PARAM_EX* lpStruParam)
{
    LANYX_CHECK_INIT(-1);
    if (lpStruParam == nullptr || lpStruParam->fnCB == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_CreateListenEx, NULL == lpStruParam || NULL == lpStruParam->fnCB");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CHttpListenMgr* pMgr = GetHttpListenMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_CreateListenEx, GetHttpListenMgr Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    NET_HTTPSERVER_URL_FILTER_LIST* pList = lpStruParam->pUrlFilterList;
    if (pList != nullptr) {
        if (pList->dwURLFilterListCount == 0 || pList->dwURLFilterListCount > HTTP_LISTEN_MAX_FILTERS
            || pList->pURLFilterList == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_CreateListenEx, Invalid dwURLFilterListCount[%d]", pList->dwURLFilterListCount);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        for (u32 i = 0; i < pList->dwURLFilterListCount; ++i) {
            if (pList->pURLFilterList[i].szUrl[0] == '\0') {
                Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_CreateListenEx, Invalid Filter URL, i[%d]", i);
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                return -1;
            }
        }
    }
    i32 iHandle = pMgr->Create(lpStruParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_CreateListenEx, Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    char szIP[129] = {0};
    memcpy(szIP, lpStruParam->szListenIP, 128);
    Log_Write(LOG_LEVEL_DBG, "NET_HTTPSERVER_CreateListenEx, SUCC, iHandle[%d], Addr[%s:%d], byHttps[%d], byVerifyMode[%d], dwSSLVersion[%d]",
              iHandle, szIP, lpStruParam->wPort, lpStruParam->byHttps, lpStruParam->byVerifyMode, lpStruParam->dwSSLVersion);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT int NET_HTTPSERVER_CreateListen(NET_HTTPSERVER_LISTEN_PARAM* lpStruParam)
{
    LANYX_CHECK_INIT(-1);
    if (lpStruParam == nullptr || lpStruParam->fnCB == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_CreateListen, NULL == lpStruParam || NULL == lpStruParam->fnCB");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    NET_HTTPSERVER_LISTEN_PARAM_EX stEx;
    memset(&stEx, 0, sizeof(stEx));
    static_assert(offsetof(NET_HTTPSERVER_LISTEN_PARAM_EX, pUserData) == offsetof(NET_HTTPSERVER_LISTEN_PARAM, pUserData),
                  "prefix");
    memcpy(&stEx, lpStruParam, sizeof(NET_HTTPSERVER_LISTEN_PARAM));
    return NET_HTTPSERVER_CreateListenEx(&stEx);
}

LANYX_EXPORT int NET_HTTPSERVER_DestroyListen(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CHttpListenMgr* pMgr = GetHttpListenMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_DestroyListen, GetHttpListenMgr Failed, Error[%d]", Pellum_GetLastError());
        return FALSE;
    }
    if (!pMgr->Destroy(iHandle)) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPSERVER_DestroyListen, Destroy Failed, iHandle[%d], Error[%d]", iHandle,
                  Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "NET_HTTPSERVER_DestroyListen, SUCC, iHandle[%d]", iHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT int NET_HTTPSERVER_GetParamV2(int iHandle, unsigned int dwStreamID, unsigned int dwCmdType, void* lpName,
                                           unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    return GetParamImpl(iHandle, dwStreamID, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen, TRUE);
}

LANYX_EXPORT int NET_HTTPSERVER_GetParamV2_WithoutLock(int iHandle, unsigned int dwStreamID, unsigned int dwCmdType,
                                                       void* lpName, unsigned int dwNameLen, void* lpValue,
                                                       unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    return GetParamImpl(iHandle, dwStreamID, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen, FALSE);
}

LANYX_EXPORT int NET_HTTPSERVER_GetParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen,
                                         void* lpValue, unsigned int dwValueLen)
{
    return NET_HTTPSERVER_GetParamV2(iHandle, 0, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
}

LANYX_EXPORT int NET_HTTPSERVER_SetParamV2(int iHandle, unsigned int dwStreamID, unsigned int dwCmdType, void* lpName,
                                           unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SetParamImpl(iHandle, dwStreamID, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen, TRUE);
}

LANYX_EXPORT int NET_HTTPSERVER_SetParamV2_WithoutLock(int iHandle, unsigned int dwStreamID, unsigned int dwCmdType,
                                                       void* lpName, unsigned int dwNameLen, void* lpValue,
                                                       unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SetParamImpl(iHandle, dwStreamID, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen, FALSE);
}

LANYX_EXPORT int NET_HTTPSERVER_SetParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen,
                                         void* lpValue, unsigned int dwValueLen)
{
    return NET_HTTPSERVER_SetParamV2(iHandle, 0, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
}

LANYX_EXPORT int NET_HTTPSERVER_ReplyV2(int iHandle, unsigned int dwStreamID, int bAutoClose)
{
    LANYX_CHECK_INIT(-1);
    u64 qwSerial = 0;
    i32 iRet = CallSession<CHttpServerCall, i32>(
        iHandle, LockKind::Write, -1,
        [&](CHttpServerSession* s) {
            qwSerial = s->GetSerial();
            return s->ShortLinkExchange(dwStreamID);
        },
        CHttpServerCallLine{"[%d]NET_HTTPSERVER_ReplyV2, GetHttpServerMgr Failed, dwStreamID[%d], Error[%d]",
                            "[%d]NET_HTTPSERVER_ReplyV2, LockMember Failed, dwStreamID[%d], Error[%d]", iHandle, dwStreamID,
                            nullptr});
    u32 dwError = Pellum_GetLastError();
    if (iRet < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_ReplyV2, Failed, bAutoClose[%d], dwStreamID[%d], Error[%d]", iHandle,
                  bAutoClose, dwStreamID, dwError);
    } else {
        Log_Write(LOG_LEVEL_DBG, "[%d]NET_HTTPSERVER_ReplyV2, SUCC, bAutoClose[%d], dwStreamID[%d]", iHandle, bAutoClose,
                  dwStreamID);
    }
    // Close only the session that was answered: the handle may have been
    // freed and given to a new connection since the lock was released.
    if (bAutoClose && qwSerial != 0) {
        CHttpServerMgr* pMgr = GetHttpServerMgr();
        if (pMgr) pMgr->Destroy(iHandle, qwSerial);
        Pellum_SetLastError(dwError);
    }
    return iRet;
}

LANYX_EXPORT int NET_HTTPSERVER_ReplyV2_WithoutLock(int iHandle, unsigned int dwStreamID)
{
    LANYX_CHECK_INIT(-1);
    i32 iRet = CallSession<CHttpServerCall, i32>(
        iHandle, LockKind::None, -1, [&](CHttpServerSession* s) { return s->ShortLinkExchange(dwStreamID); },
        CHttpServerCallLine{"[%d]NET_HTTPSERVER_ReplyV2_WithoutLock, GetHttpServerMgr Failed, dwStreamID[%d], Error[%d]", "",
                            iHandle, dwStreamID, nullptr});
    if (iRet < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_ReplyV2_WithoutLock, Failed, dwStreamID[%d], Error[%d]", iHandle, dwStreamID,
                  Pellum_GetLastError());
    }
    return iRet;
}

LANYX_EXPORT int NET_HTTPSERVER_Reply(int iHandle, int bAutoClose)
{
    return NET_HTTPSERVER_ReplyV2(iHandle, 0, bAutoClose);
}

LANYX_EXPORT int NET_HTTPSERVER_Send(int iHandle, unsigned char byMsgType, int bFin, void* pData, unsigned int dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SendImpl(iHandle, byMsgType, bFin, pData, dwDataLen, TRUE);
}

LANYX_EXPORT int NET_HTTPSERVER_SendWithoutLock(int iHandle, unsigned char byMsgType, int bFin, void* pData,
                                                unsigned int dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return SendImpl(iHandle, byMsgType, bFin, pData, dwDataLen, FALSE);
}

LANYX_EXPORT int NET_HTTPSERVER_Close(int iHandle, int bForceClose)
{
    LANYX_CHECK_INIT(FALSE);
    CHttpServerMgr* pMgr = GetHttpServerMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_Close, GetHttpListenMgr Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    BOOL bForced = FALSE;
    if (bForceClose) {
        CallSession<CHttpServerCall>(iHandle, LockKind::Write, FALSE, [&](CHttpServerSession* s) {
            bForced = s->SetLinkForceClose();
            if (!bForced) {
                Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_Close, SetLinkForceClose Failed, Error[%d]", iHandle,
                          Pellum_GetLastError());
            }
            return bForced;
        }, [&](CallStep eStep) {
            if (eStep == CallStep::NoSession) {
                Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPSERVER_Close, GetMember Failed, Error[%d]", iHandle, 12);
            }
        });
    }
    BOOL bRet = pMgr->Destroy(iHandle);
    Log_Write(LOG_LEVEL_DBG, "[%d]NET_HTTPSERVER_Close, bRet[%d], bForceClose[%d], bSetLinkForceClose[%d]", iHandle, bRet,
              bForceClose, bForced);
    return bRet;
}
