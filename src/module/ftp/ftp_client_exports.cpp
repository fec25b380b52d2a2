// NET_FTP_* exports; they leave the last error as the session set it.
#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "ftp/ftp_mgr.h"
#include "ftp/ftp_client_session.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"

using Ostrix::CFtpClientMgr;
using Ostrix::CFtpClientSession;
using Ostrix::CallSession;
using Ostrix::LockKind;

using CFtpCall = Ostrix::CSessionCallRules<CFtpClientMgr, CFtpClientSession, &GetFtpClientMgr,
                                            Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_NO_MEMBER}>;

LANYX_EXPORT int NET_FTP_CreateClient(const NET_FTP_CLIENT_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
    CFtpClientMgr* pMgr = GetFtpClientMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    i32 iHandle = pMgr->AllocIndex2(0, (void*)lpParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "NET_FTP_CreateClient, AllocIndex2 Failed, Error[%d]", Pellum_GetLastError());
    }
    return iHandle;
}

LANYX_EXPORT int NET_FTP_DestroyClient(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CFtpClientMgr* pMgr = GetFtpClientMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return pMgr->FreeIndex(iHandle, TRUE);
}

LANYX_EXPORT int NET_FTP_UploadFile(int iHandle, const NET_FTP_UPLOAD_PARAM* lpParam)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CFtpCall>(iHandle, LockKind::Write, FALSE, [&](CFtpClientSession* s) { return s->UploadFile(lpParam); });
}

LANYX_EXPORT int NET_FTP_InputData(int iHandle, const void* pData, unsigned int dwLength)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CFtpCall>(iHandle, LockKind::Write, FALSE, [&](CFtpClientSession* s) { return s->InputData(pData, dwLength); });
}

LANYX_EXPORT int NET_FTP_Control(int iHandle, unsigned int dwType, void* lpIn, unsigned int dwInLen, void* lpOut,
                                 unsigned int dwOutLen)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CFtpCall>(iHandle, LockKind::Write, FALSE,
                                  [&](CFtpClientSession* s) { return s->UploadControl(dwType, lpIn, dwInLen, lpOut, dwOutLen); });
}
