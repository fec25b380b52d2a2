// LANYX_*UBoot* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "uboot/uboot_server_mgr.h"
#include "uboot/uboot_server_session.h"

using Ostrix::CCtrlBusyGuard;
using Ostrix::CUBootServerMgr;
using Ostrix::CUBootServerSession;

#define UBOOT_CHECK_INIT(failValue)                         \
    CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());         \
    if (!busyGuard.IsEntered())                             \
        return failValue

LANYX_EXPORT int LANYX_StartUBootServer(LANYX_UBOOT_SERVER_PARAM* pParam)
{
    UBOOT_CHECK_INIT(-1);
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
    i32 iHandle = pMgr->AllocIndex2(0, pParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_StartUBootServer, AllocIndex2 Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL LANYX_StopUBootServer(int iHandle)
{
    UBOOT_CHECK_INIT(FALSE);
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
    UBOOT_CHECK_INIT(FALSE);
    if (pParam == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CUBootServerMgr* pMgr = GetUBootServerMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->LockMember(iHandle))
        return FALSE;
    auto* pSession = dynamic_cast<CUBootServerSession*>(pMgr->GetMember(iHandle));
    BOOL bRet = FALSE;
    if (pSession == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    } else {
        bRet = pSession->Reply(pParam);
    }
    pMgr->UnlockMember(iHandle);
    if (bRet) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_ReplyUBoot, Failed, Error[%d]", iHandle, Pellum_GetLastError());
    }
    return bRet;
}
