// NET_RTSPSERVER_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "rtspserver/rtp/rtp_session.h"
#include "rtspserver/rtsp_server.h"
#include "rtspserver/rtsp_session.h"
#include "rtspserver/rtspserver_mgr.h"
#include "zem_string.h"

using Ostrix::CRtpSession;
using Ostrix::CRtpSessionMgr;
using Ostrix::CRtspServer;
using Ostrix::CRtspServerMgr;
using Ostrix::CRtspSession;
using Ostrix::CRtspSessionMgr;
using Ostrix::CallSession;
using Ostrix::CallStep;
using Ostrix::LockKind;

namespace {

void Fail(u32 dwError, const char* pText)
{
    Log_Write(LOG_LEVEL_ERR, "%s", pText);
    Pellum_SetLastError(dwError);
}

using CRtspServerCall = Ostrix::CSessionCallRules<CRtspServerMgr, CRtspServer, &GetRtspServerMgr,
                                                   Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_NO_MEMBER,
                                                    .dwNegativeHandle = OSTRIX_ERR_INVALID_PARAM}>;

// The server calls' failure lines, naming the export.
struct CRtspServerCallLine
{
    const char* pFunc;
    void operator()(CallStep eStep) const
    {
        if (eStep == CallStep::NoManager) {
            Log_Write(LOG_LEVEL_ERR, "%s, NULL == pMgr", pFunc);
        } else if (eStep == CallStep::BadHandle) {
            Log_Write(LOG_LEVEL_ERR, "%s, lHandle < 0", pFunc);
        } else if (eStep == CallStep::NoSession) {
            Log_Write(LOG_LEVEL_ERR, "%s, NULL == pSession", pFunc);
        }
    }
};

// The exports check the manager first: without one they return 0.
using CRtspSessionCall = Ostrix::CSessionCallRules<CRtspSessionMgr, CRtspSession, &GetRtspSessionMgr>;
using CRtpSessionCall = Ostrix::CSessionCallRules<CRtpSessionMgr, CRtpSession, &GetRtpSessionMgr>;

// Looks that leave the codes to the export: a slot without a session is an
// answer, not a failure.
constexpr Ostrix::SessionCallCodes kLookCodes{.dwNoSession = 0};
using CRtspServerLook = Ostrix::CSessionCallRules<CRtspServerMgr, CRtspServer, &GetRtspServerMgr, kLookCodes>;
using CRtspSessionLook = Ostrix::CSessionCallRules<CRtspSessionMgr, CRtspSession, &GetRtspSessionMgr, kLookCodes>;
using CRtpSessionLook = Ostrix::CSessionCallRules<CRtpSessionMgr, CRtpSession, &GetRtpSessionMgr, kLookCodes>;

// The line of a slot without a session.
struct CNoSessionLine
{
    const char* pText;
    void operator()(CallStep eStep) const
    {
        if (eStep == CallStep::NoSession)
            Log_Write(LOG_LEVEL_ERR, "%s", pText);
    }
};

} // namespace

LANYX_EXPORT int32_t NET_RTSPSERVER_Create(NET_RTSPSERVER_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
    if (lpParam == nullptr)
    {
        Fail(OSTRIX_ERR_INVALID_PARAM, "NET_RTSPSERVER_Create, lpParam == NULL");
        return -1;
    }
    if (lpParam->fnCB == nullptr)
    {
        Fail(OSTRIX_ERR_INVALID_PARAM, "NET_RTSPSERVER_Create, lpParam->fnCB == NULL");
        return -1;
    }
    if (strnlen(lpParam->szListenIP, sizeof(lpParam->szListenIP)) < 7)
    {
        char szIP[sizeof(lpParam->szListenIP)];
        size_t n = strnlen(lpParam->szListenIP, sizeof(szIP) - 1);
        memcpy(szIP, lpParam->szListenIP, n);
        szIP[n] = '\0';
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_Create, szListenIP[%s], Error", szIP);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CRtspServerMgr* pMgr = GetRtspServerMgr();
    if (pMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_Create, NULL == pRtspServerMgr");
        return -1;
    }
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)lpParam, lpParam);
    if (iHandle < 0)
        return -1;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL NET_RTSPSERVER_SetParam(int32_t lHandle, uint32_t dwCmd, void* pData, uint32_t dwDataLen)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CRtspServerCall>(lHandle, LockKind::Write, FALSE,
                                        [&](CRtspServer* pServer) { return pServer->SetParam(dwCmd, pData, dwDataLen); },
                                        CRtspServerCallLine{"NET_RTSPSERVER_SetParam"});
}

LANYX_EXPORT BOOL NET_RTSPSERVER_Start(int32_t lHandle)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CRtspServerCall>(lHandle, LockKind::Write, FALSE, [&](CRtspServer* pServer) { return pServer->StartWork(); },
                                        CRtspServerCallLine{"NET_RTSPSERVER_Start"});
}

LANYX_EXPORT BOOL NET_RTSPSERVER_Destroy(int32_t iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CRtspServerMgr* pMgr = GetRtspServerMgr();
    if (pMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_Destroy, NULL == pMgr");
        return FALSE;
    }
    if (iHandle < 0)
    {
        Fail(OSTRIX_ERR_INVALID_PARAM, "NET_RTSPSERVER_Destroy, iHandle < 0");
        return FALSE;
    }
    // No session may outlive its server: stop accepting, close the server's
    // sessions, then free the server.
    CRtspServer* pServer = nullptr;
    CallSession<CRtspServerLook>(iHandle, LockKind::Write, FALSE, [&](CRtspServer* p) {
        pServer = p;
        p->Release();
        return TRUE;
    });
    CRtspSessionMgr* pSessionMgr = GetRtspSessionMgr();
    if (pServer != nullptr && pSessionMgr != nullptr)
        pSessionMgr->CloseSessionsOf(pServer);
    return DestroySession(pMgr, iHandle);
}

LANYX_EXPORT BOOL NET_RTSPSERVER_Close(int32_t lSessionHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CRtspSessionMgr* pMgr = GetRtspSessionMgr();
    if (pMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_Close, NULL == pMgr");
        return FALSE;
    }
    if (lSessionHandle < 0)
    {
        Fail(OSTRIX_ERR_INVALID_PARAM, "NET_RTSPSERVER_Close, lSessionHandle < 0");
        return FALSE;
    }
    // From the session's own callback the close would wait for itself.
    BOOL bOwnTurn = CallSession<CRtspSessionLook>(lSessionHandle, LockKind::Read, FALSE,
                                                  [](CRtspSession* p) { return CRtspSession::InTurnOf(p); });
    if (bOwnTurn)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_Close, called from the session's own callback, Handle[%d]", lSessionHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->FreeIndex(lSessionHandle, TRUE))
        return FALSE;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT int32_t NET_RTSPSERVER_RtpSend(int32_t lSessionHandle, uint8_t byRtpTag, char* pSendBuf,
                                            uint32_t dwSendLen, uint32_t dwTimeout)
{
    LANYX_CHECK_INIT(-1);
    CRtspSessionMgr* pMgr = GetRtspSessionMgr();
    if (pMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_RtpSend, NULL == pMgr");
        return 0;
    }
    return CallSession<CRtspSessionCall, i32>(
        lSessionHandle, LockKind::Write, -1,
        [&](CRtspSession* pSession) { return pSession->RtpSend(byRtpTag, pSendBuf, dwSendLen, dwTimeout); },
        CNoSessionLine{"NET_RTSPSERVER_RtpSend, NULL == pSession"});
}

LANYX_EXPORT int32_t NET_RTSPSERVER_CreateMCast(NET_RTSPSERVER_MCAST_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
    Log_Write(LOG_LEVEL_INF, "NET_RTSPSERVER_CreateMCast");
    CRtpSessionMgr* pRtpMgr = GetRtpSessionMgr();
    if (pRtpMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_CreateMCast, GetRtpSessionMgr(), Failed");
        return -1;
    }
    if (lpParam == nullptr)
    {
        Fail(OSTRIX_ERR_INVALID_PARAM, "NET_RTSPSERVER_CreateMCast, lpParam == NULL");
        return -1;
    }
    if (lpParam->pConference == nullptr || lpParam->dwConferenceLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_CreateMCast, pConference == NULL || dwConferenceLen[%d] <= 0",
                  lpParam->dwConferenceLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    char szGroup[RTSP_MCAST_IP_LEN];
    size_t nGroup = strnlen(lpParam->szMCastIP, sizeof(szGroup) - 1);
    memcpy(szGroup, lpParam->szMCastIP, nGroup);
    szGroup[nGroup] = '\0';
    if (nGroup < 7)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_CreateMCast, szMCastIP[%s], Error", szGroup);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    Ostrix::RTP_SESSION_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.enumTransMode = Ostrix::ENUM_MODE_MCAST;
    memcpy(stParam.szMCastAddr, szGroup, nGroup + 1);
    stParam.wMCastPort = lpParam->wMCastPort;
    stParam.pConference = lpParam->pConference;
    stParam.bHostMCast = TRUE;
    stParam.iRtspSocket = ZEM_INVALID_SOCKET;
    Log_Write(LOG_LEVEL_INF, "NET_RTSPSERVER_CreateMCast, lRtspHandle[%d]", lpParam->lRtspHandle);
    CRtspSessionMgr* pRtspMgr = GetRtspSessionMgr();
    if (pRtspMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_CreateMCast, GetRtspSessionMgr, Failed!");
        return -1;
    }
    CallStep eFailed = CallStep::None;
    BOOL bGot = CallSession<CRtspSessionLook>(
        lpParam->lRtspHandle, LockKind::Write, FALSE,
        [&](CRtspSession* pSession) { return pSession->GetAddr(&stParam.struLocalAddr, &stParam.struRemoteAddr); },
        [&](CallStep eStep) { eFailed = eStep; });
    if (eFailed == CallStep::Lock)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_CreateMCast, RtspSessionMgr->LockMember, Failed!, RtspHandle[%d]",
                  lpParam->lRtspHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (!bGot)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_CreateMCast, RtspSessionMgr->GetMember, Failed!, RtspHandle[%d]",
                  lpParam->lRtspHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    Log_Write(LOG_LEVEL_INF, "NET_RTSPSERVER_CreateMCast, GetAddr SUCC");
    char szBind[64] = "0.0.0.0";
    if (ZEM_GetAddrStringEx(&stParam.struLocalAddr, szBind, 49) == nullptr)
        ZEM_Strscpy(szBind, "0.0.0.0", sizeof(szBind));
    szBind[48] = '\0';
    u32 dwSavedError = Pellum_GetLastError();
    i32 iFound = pRtpMgr->FindMCast(szGroup, stParam.wMCastPort, szBind, lpParam->pConference);
    Pellum_SetLastError(dwSavedError);
    if (iFound >= 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "NET_RTSPSERVER_CreateMCast, MCast Has been Created, MCast IP[%s], MCast Port[%d], Bind IP[%s]",
                  szGroup, stParam.wMCastPort, szBind);
        return -1;
    }
    Log_Write(LOG_LEVEL_INF,
              "NET_RTSPSERVER_CreateMCast, MCast have not Created, MCast IP[%s], MCast Port[%d], Bind IP[%s]", szGroup,
              stParam.wMCastPort, szBind);
    i32 iHandle = pRtpMgr->Create(&stParam);
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_RTSPSERVER_CreateMCast, RtpSessionMgr, Create, Failed");
        return -1;
    }
    Log_Write(LOG_LEVEL_INF, "NET_RTSPSERVER_CreateMCast, SUCC, Ret[%d]", iHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL NET_RTSPSERVER_DestroyMCast(int32_t lMCastHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CRtpSessionMgr* pMgr = GetRtpSessionMgr();
    if (pMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_DestroyMCast, NULL == pMgr");
        return FALSE;
    }
    if (lMCastHandle < 0)
    {
        Fail(OSTRIX_ERR_INVALID_PARAM, "NET_RTSPSERVER_DestroyMCast, lMCastHandle < 0");
        return FALSE;
    }
    // Only sessions made by NET_RTSPSERVER_CreateMCast: a SETUP's session
    // belongs to its RTSP connection.
    BOOL bHostMCast = CallSession<CRtpSessionLook>(lMCastHandle, LockKind::Read, FALSE,
                                                   [](CRtpSession* pRtp) { return pRtp->IsHostMCast(); });
    if (!bHostMCast || !pMgr->Destroy(lMCastHandle))
    {
        if (!bHostMCast)
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_INF, "NET_RTSPSERVER_DestroyMCast, Destroy Failed, Handle[%d], Error[%d]", lMCastHandle,
                  Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "NET_RTSPSERVER_DestroyMCast, Destroy SUCC, Handle[%d]", lMCastHandle);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT int32_t NET_RTSPSERVER_MCastRtpSend(int32_t lMCastHandle, uint32_t dwRes, char* pBuf, uint32_t dwLen,
                                                 uint32_t dwTimeout)
{
    (void)dwRes;
    LANYX_CHECK_INIT(-1);
    CRtpSessionMgr* pMgr = GetRtpSessionMgr();
    if (pMgr == nullptr)
    {
        Fail(OSTRIX_ERR_NO_MEMBER, "NET_RTSPSERVER_MCastRtpSend, NULL == pMgr");
        return 0;
    }
    if (pBuf == nullptr || dwLen == 0 || dwLen > 0x7FFFFFFFu)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    return CallSession<CRtpSessionCall, i32>(lMCastHandle, LockKind::Write, -1,
                                             [&](CRtpSession* pRtp) { return pRtp->SendPacket(pBuf, (i32)dwLen, dwTimeout); },
                                             CNoSessionLine{"NET_RTSPSERVER_MCastRtpSend, NULL == pSession"});
}
