// LANYX_*UBoot* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "uboot/uboot_mgr.h"
#include "uboot/uboot_server_session.h"

using Ostrix::CUBootServerMgr;
using Ostrix::CUBootServerSession;
using Ostrix::CallSession;
using Ostrix::LockKind;

using CUBootCall = Ostrix::CSessionCallRules<CUBootServerMgr, CUBootServerSession, &GetUBootServerMgr,
                                              Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_NO_MEMBER, .bSuccClears = TRUE}>;

LANYX_EXPORT int LANYX_StartUBootServer(LANYX_UBOOT_SERVER_PARAM* pParam)
{
    LANYX_CHECK_INIT(-1);
    if (pParam == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_StartUBootServer, NULL == pParam");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CUBootServerMgr* pMgr = GetUBootServerMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_StartUBootServer, GetUBootServerMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    return CreateSession(pMgr, pParam, "LANYX_StartUBootServer");
}

LANYX_EXPORT BOOL LANYX_StopUBootServer(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CUBootServerMgr* pMgr = GetUBootServerMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->FreeIndex(iHandle, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_StopUBootServer, FreeIndex Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT BOOL LANYX_ReplyUBoot(int iHandle, LANYX_UBOOT_REPLY_PARAM* pParam)
{
    LANYX_CHECK_INIT(FALSE);
    if (pParam == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    BOOL bRet = CallSession<CUBootCall>(iHandle, LockKind::Write, FALSE,
                                        [&](CUBootServerSession* s) { return s->Reply(pParam); });
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_ReplyUBoot, Failed, Error[%d]", iHandle, Pellum_GetLastError());
    }
    return bRet;
}
