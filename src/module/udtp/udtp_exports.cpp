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
        Pellum_SetLastError(17);
        return -1;
    }
    CUdtpMgr* pMgr = GetUdtpMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Create, NULL == pUdtpMgr");
        Pellum_SetLastError(12);
        return -1;
    }
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)pUdtpParam, pUdtpParam);
    if (iHandle == SDK_INVALID_ID) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Create, iHandle == SDK_INVALID_ID");
        // A refused start keeps its own reason (bind 72, socket 44...).
        if (Pellum_GetLastError() == 0)
            Pellum_SetLastError(41);
        return -1;
    }
    Pellum_SetLastError(0);
    return iHandle;
}

LANYX_EXPORT BOOL NET_UDTP_Destroy(int lHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CUdtpMgr* pMgr = GetUdtpMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Destroy, pMgr == NULL");
        Pellum_SetLastError(12);
        return FALSE;
    }
    if (!pMgr->FreeIndex(lHandle, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "NET_UDTP_Destroy, lHandle[%d]", lHandle);
        Pellum_SetLastError(17);
        return FALSE;
    }
    Pellum_SetLastError(0);
    return TRUE;
}
