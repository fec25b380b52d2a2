// LANYX_*TFTP* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "tftp/tftp_mgr.h"
#include "tftp/tftp_server_session.h"
#include "zem_string.h"

using Ostrix::CTFTPServerMgr;
using Ostrix::CTFTPServerSession;
using Ostrix::CallSession;
using Ostrix::LockKind;

using CTftpCall = Ostrix::CSessionCallRules<CTFTPServerMgr, CTFTPServerSession, &GetTFTPServerMgr,
                                             Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_NO_MEMBER, .bSuccClears = TRUE}>;

LANYX_EXPORT int LANYX_StartTFTPServer(const char* sLocalIP, uint16_t wPort, const char* sFilePath)
{
    LANYX_CHECK_INIT(-1);
    if (sFilePath == nullptr || strnlen(sFilePath, TFTP_FILE_PATH_MAX + 1) > TFTP_FILE_PATH_MAX
        || (sLocalIP != nullptr && strnlen(sLocalIP, TFTP_LOCAL_IP_LEN) >= TFTP_LOCAL_IP_LEN)) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_StartTFTPServer, Invalid Param, sLocalIP[0x%lX], sFilePath[0x%lX]",
                  LogPtr(sLocalIP), LogPtr(sFilePath));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CTFTPServerMgr* pMgr = GetTFTPServerMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_StartTFTPServer, GetTFTPServerMgr Failed");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    LANYX_TFTP_SERVER_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    if (sLocalIP != nullptr)
        ZEM_Strscpy(stParam.szLocalIP, sLocalIP, sizeof(stParam.szLocalIP));
    ZEM_Strscpy(stParam.szFilePath, sFilePath, sizeof(stParam.szFilePath));
    stParam.wPort = wPort;
    i32 iHandle = pMgr->AllocIndex2(0, &stParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_StartTFTPServer, AllocIndex2 Failed, Addr[%s:%d], Error[%d]", stParam.szLocalIP,
                  wPort, Pellum_GetLastError());
        return -1;
    }
    Log_Write(LOG_LEVEL_DBG, "LANYX_StartTFTPServer, SUCC, iHandle[%d], Addr[%s:%d], File[%s]", iHandle,
              stParam.szLocalIP, wPort, stParam.szFilePath);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL LANYX_StopTFTPServer(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CTFTPServerMgr* pMgr = GetTFTPServerMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->FreeIndex(iHandle, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_StopTFTPServer, FreeIndex Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT BOOL LANYX_GetSendFileProgress(int iHandle, uint32_t* pPercent, uint32_t* pState)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CTftpCall>(iHandle, LockKind::Write, FALSE, [&](CTFTPServerSession* s) {
        s->GetProgress(pPercent, pState);
        return TRUE;
    });
}
