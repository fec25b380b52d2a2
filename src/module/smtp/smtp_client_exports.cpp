// NET_SMTPCLIENT_* and LANYX_SMTPCLIENT_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "smtp/smtp_mgr.h"
#include "smtp/smtp_client_session.h"

using Ostrix::CSmtpClientMgr;
using Ostrix::CSmtpClientSession;
using Ostrix::CallSession;
using Ostrix::LockKind;

using CSmtpCall = Ostrix::CSessionCallRules<CSmtpClientMgr, CSmtpClientSession, &GetSmtpClientMgr, Ostrix::SessionCallCodes{.bSuccClears = TRUE}>;

LANYX_EXPORT int NET_SMTPCLIENT_Create(const NET_SMTPCLIENT_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
    if (lpParam == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CSmtpClientMgr* pMgr = GetSmtpClientMgr();
    if (pMgr == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    return CreateSession(pMgr, (void*)lpParam, "NET_SMTPCLIENT_Create");
}

LANYX_EXPORT int NET_SMTPCLIENT_Destroy(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CSmtpClientMgr* pMgr = GetSmtpClientMgr();
    if (pMgr == nullptr) {
        return FALSE;
    }
    return DestroySession(pMgr, iHandle);
}

LANYX_EXPORT int NET_SMTPCLIENT_AddRecipient(int iHandle, unsigned int dwType, const char* pAddress, const char* pName)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CSmtpCall>(iHandle, LockKind::Write, FALSE, [&](CSmtpClientSession* s) { return s->AddRecipient(dwType, pAddress, pName); });
}

LANYX_EXPORT int NET_SMTPCLIENT_AddAttachment(int iHandle, unsigned int dwType, const char* pPathOrName,
                                              const void* pData, unsigned int dwLength)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CSmtpCall>(iHandle, LockKind::Write, FALSE,
                                  [&](CSmtpClientSession* s) { return s->AddAttachment(dwType, pPathOrName, pData, dwLength); });
}

LANYX_EXPORT int NET_SMTPCLIENT_SetMailBody(int iHandle, const NET_SMTPCLIENT_MAIL_BODY* lpBody)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CSmtpCall>(iHandle, LockKind::Write, FALSE, [&](CSmtpClientSession* s) { return s->SetMailBody(lpBody); });
}

LANYX_EXPORT int NET_SMTPCLIENT_SendMail(int iHandle, NET_SMTPCLIENT_PROGRESS_CB fnProgress, void* pUser)
{
    LANYX_CHECK_INIT(FALSE);
    BOOL bRet = CallSession<CSmtpCall>(iHandle, LockKind::Write, FALSE, [&](CSmtpClientSession* s) { return s->SendMail(fnProgress, pUser); });
    if (!bRet) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_SMTPCLIENT_SendMail, Failed, Error[%d]", iHandle, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int LANYX_SMTPCLIENT_Create(const NET_SMTPCLIENT_PARAM* lpParam)
{
    return NET_SMTPCLIENT_Create(lpParam);
}

LANYX_EXPORT int LANYX_SMTPCLIENT_Destroy(int iHandle)
{
    return NET_SMTPCLIENT_Destroy(iHandle);
}

LANYX_EXPORT int LANYX_SMTPCLIENT_AddRecipient(int iHandle, unsigned int dwType, const char* pAddress, const char* pName)
{
    return NET_SMTPCLIENT_AddRecipient(iHandle, dwType, pAddress, pName);
}

LANYX_EXPORT int LANYX_SMTPCLIENT_AddAttachment(int iHandle, unsigned int dwType, const char* pPathOrName,
                                                const void* pData, unsigned int dwLength)
{
    return NET_SMTPCLIENT_AddAttachment(iHandle, dwType, pPathOrName, pData, dwLength);
}

LANYX_EXPORT int LANYX_SMTPCLIENT_SetMailText(int iHandle, const char* pText)
{
    LANYX_CHECK_INIT(FALSE);
    if (pText == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    NET_SMTPCLIENT_MAIL_BODY stBody;
    memset(&stBody, 0, sizeof(stBody));
    stBody.dwType = NET_SMTPCLIENT_BODY_TEXT;
    stBody.pText = pText;
    stBody.dwLength = (unsigned int)strlen(pText);
    return NET_SMTPCLIENT_SetMailBody(iHandle, &stBody);
}

LANYX_EXPORT int LANYX_SMTPCLIENT_SendMail(int iHandle)
{
    return NET_SMTPCLIENT_SendMail(iHandle, nullptr, nullptr);
}
