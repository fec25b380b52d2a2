// NET_SIP_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "core_errors.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "sip/sip_mgr.h"
#include "sip/sip_session.h"
#include "zem_thread.h"

using Ostrix::CSipMgr;
using Ostrix::CSipSession;
using Ostrix::CallSession;
using Ostrix::LockKind;

namespace {

// From a callback of a session's own service thread the session is used as
// it is: a host thread holding the slot's lock may be waiting for that very
// thread.
template <u32 dwLock>
struct CSipRules : Ostrix::CSessionCallRules<CSipMgr, CSipSession, &GetSipMgr,
                                             Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_NO_MEMBER, .dwLock = dwLock, .bSuccClears = TRUE}>
{
    static CSipSession* OwnSession(i32 iHandle)
    {
        CSipSession* pOwn = CSipSession::OnServiceThread();
        return pOwn != nullptr && pOwn->GetIndex() == iHandle ? pOwn : nullptr;
    }
};

using CSipCall = CSipRules<0>;
// The exports that report a slot that cannot be locked as such.
using CSipLockCodedCall = CSipRules<OSTRIX_ERR_MEMBER_LOCK>;

u32 DestroyLater(void* pParam)
{
    i32 iHandle = (i32)(intptr_t)pParam;
    CSipMgr* pMgr = GetSipMgr();
    if (pMgr != nullptr)
        pMgr->FreeIndex(iHandle, TRUE);
    return 0;
}

} // namespace

LANYX_EXPORT int NET_SIP_Create(NET_SIP_CREATE_INPUT* lpCreateInput)
{
    LANYX_CHECK_INIT(-1);
    if (lpCreateInput == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "lpCreateInput is NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CSipMgr* pMgr = GetSipMgr();
    if (pMgr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    return CreateSession(pMgr, lpCreateInput, "NET_SIP_Create");
}

LANYX_EXPORT BOOL NET_SIP_Destroy(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CSipMgr* pMgr = GetSipMgr();
    if (pMgr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    CSipSession* pOwn = CSipSession::OnServiceThread();
    if (pOwn != nullptr && pOwn->GetIndex() == iHandle)
    {
        // From the session's own callback: a helper thread frees it once the
        // service thread has left the callback.
        if (ZEM_Thread_CreateDetached(&DestroyLater, (void*)(intptr_t)iHandle, 0) == 0)
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
        return TRUE;
    }
    return DestroySession(pMgr, iHandle);
}

LANYX_EXPORT BOOL NET_SIP_Register(int iHandle, NET_SIP_REGISTER_INPUT* lpRegisterInput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpRegisterInput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    NET_SIP_REGISTER_INPUT_EX stEx;
    memset(&stEx, 0, sizeof(stEx));
    memcpy(&stEx, lpRegisterInput, offsetof(NET_SIP_REGISTER_INPUT, byRes));
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->Register(&stEx); });
}

LANYX_EXPORT BOOL NET_SIP_Register_EX(int iHandle, NET_SIP_REGISTER_INPUT_EX* lpRegisterInput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpRegisterInput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->Register(lpRegisterInput); });
}

LANYX_EXPORT BOOL NET_SIP_UnRegister(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->UnRegister(); });
}

LANYX_EXPORT BOOL NET_SIP_Invite(int iHandle, NET_SIP_INVITE_INPUT* lpInviteInput, NET_SIP_INVITE_OUTPUT* lpInviteOutput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpInviteInput == nullptr || lpInviteOutput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->Invite(lpInviteInput, lpInviteOutput); });
}

LANYX_EXPORT BOOL NET_SIP_AnswerInvite(int iHandle, NET_SIP_ANSWER_INPUT* lpAnswerInput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpAnswerInput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->AnswerInvite(lpAnswerInput); });
}

LANYX_EXPORT BOOL NET_SIP_ClearCall(int iHandle, NET_SIP_CLEAR_INPUT* lpClearInput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpClearInput == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "lpClearInput == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (GetSipMgr() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "pSipMgr == NULL");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    char szCallId[SIP_CALL_ID_LEN];
    memcpy(szCallId, lpClearInput->szCallID, sizeof(szCallId));
    szCallId[sizeof(szCallId) - 1] = '\0';
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->ClearCall(szCallId); });
}

LANYX_EXPORT BOOL NET_SIP_SendInfo(int iHandle, NET_SIP_INFO_INPUT* lpInfoInput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpInfoInput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (GetSipMgr() == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return CallSession<CSipLockCodedCall>(iHandle, LockKind::Write, FALSE,
                                             [&](CSipSession* s) { return s->SendInfo(lpInfoInput, nullptr); });
}

LANYX_EXPORT BOOL NET_SIP_SendInfoEx(int iHandle, NET_SIP_INFO_INPUT* lpInfoInput, NET_SIP_INFO_OUTPUT* lpInfoOutput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpInfoInput == nullptr || lpInfoOutput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (GetSipMgr() == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return CallSession<CSipLockCodedCall>(iHandle, LockKind::Write, FALSE,
                                             [&](CSipSession* s) { return s->SendInfo(lpInfoInput, lpInfoOutput); });
}

LANYX_EXPORT BOOL NET_SIP_SendOption(int iHandle, NET_SIP_OPTION_INPUT* lpOptionInput, NET_SIP_OPTION_OUTPUT* lpOptionOutput)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpOptionInput == nullptr || lpOptionOutput == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_SIP_SendOption lpOptionInput or lpOptionOutput is NULL!", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (GetSipMgr() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "pSipMgr == NULL!!");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (lpOptionInput->byMode > 1)
        return FALSE;
    return CallSession<CSipLockCodedCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) {
        return lpOptionInput->byMode == 0 ? s->SendOption(lpOptionInput, lpOptionOutput)
                                          : s->SendOptionEx(lpOptionInput, lpOptionOutput);
    });
}

LANYX_EXPORT BOOL NET_SIP_SetBasicParam(int iHandle, NET_SIP_BASIC_PARAM* pBasicParam)
{
    LANYX_CHECK_INIT(FALSE);
    if (pBasicParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_SIP_SetBasicParam pBasicParam == NULL!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (GetSipMgr() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_SIP_SetBasicParam pSipMgr == NULL!!");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    u32 dwTimeOut = pBasicParam->dwTimeOut;
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) {
        s->SetTimeOutWord(dwTimeOut);
        Log_Write(LOG_LEVEL_INF, "NET_SIP_SetBasicParam set timeout is [%d]!!", dwTimeOut);
        return TRUE;
    });
}

LANYX_EXPORT BOOL NET_SIP_SetUserAgent(int iHandle, const char* pUserName, uint8_t byLen)
{
    LANYX_CHECK_INIT(FALSE);
    if (pUserName == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_SIP_SetUserAgent pUserName == NULL!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (strnlen(pUserName, 256) != byLen)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_SIP_SetUserAgent pUserName not match length!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (byLen > SIP_USER_AGENT_LEN - 1)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_SIP_SetUserAgent pUserName too large!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->SetSessionUser(pUserName); });
}

LANYX_EXPORT BOOL NET_SIP_UpdateLocalAddress(int iHandle, const char* pAddress)
{
    LANYX_CHECK_INIT(FALSE);
    if (pAddress == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return CallSession<CSipCall>(iHandle, LockKind::Write, FALSE, [&](CSipSession* s) { return s->UpdateLocalAddress(pAddress); });
}
