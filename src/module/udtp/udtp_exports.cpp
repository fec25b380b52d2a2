// NET_UDTP_* exports.
#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "udtp/udtp_mgr.h"

using Ostrix::CUdtpMgr;

LANYX_EXPORT int NET_UDTP_CreateListen(NET_UDTP_PARAM* pUdtpParam)
{
    LANYX_CHECK_INIT(-1);
    if (pUdtpParam == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Create, pUdtpParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CUdtpMgr* pMgr = GetUdtpMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Create, NULL == pUdtpMgr");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)pUdtpParam, pUdtpParam);
    if (iHandle == SDK_INVALID_ID) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Create, iHandle == SDK_INVALID_ID");
        // A refused start keeps its own reason (bind 72, socket 44...).
        if (Pellum_GetLastError() == 0)
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL NET_UDTP_Destroy(int lHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CUdtpMgr* pMgr = GetUdtpMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Destroy, pMgr == NULL");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->FreeIndex(lHandle, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Destroy, lHandle[%d]", lHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}
