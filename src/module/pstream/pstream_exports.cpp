// NET_PSTREAM_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pstream/pstream_mgr.h"
#include "pstream/pstream_session.h"

using Ostrix::CDomvoPushMgr;
using Ostrix::CPreviewRtpOverTcp;
using Ostrix::CallSession;
using Ostrix::CallStep;
using Ostrix::LockKind;

namespace {

CDomvoPushMgr* PushMgr()
{
    return GetDomvoPushMgr();
}

using CPushCall = Ostrix::CSessionCallRules<CDomvoPushMgr, CPreviewRtpOverTcp, &PushMgr>;

} // namespace

LANYX_EXPORT int NET_PSTREAM_StartPush(NET_PSTREAM_PARAM* lpParam)
{
    LANYX_CHECK_INIT(-1);
    if (lpParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, lpParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    // The text must end inside its field before anything reads it.
    size_t nIP = strnlen(lpParam->szServerIP, NET_PSTREAM_IP_LEN);
    if (nIP == 0 || nIP >= NET_PSTREAM_IP_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, Invalid Server IP");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (lpParam->wServerPort == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, Invalid Server Port");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (lpParam->byLinkMode != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, byLinkMode[%d]", lpParam->byLinkMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (lpParam->byPackageType != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, byPackageType[%d]", lpParam->byPackageType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CDomvoPushMgr* pMgr = GetDomvoPushMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, NULL == pVelkaLinkPushMgr");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)lpParam, lpParam);
    if (iHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StartPush, iHandle == SDK_INVALID_ID");
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT int NET_PSTREAM_Push(int lHandle, NET_PSTREAM_DATA* pData)
{
    LANYX_CHECK_INIT(-1);
    CDomvoPushMgr* pMgr = GetDomvoPushMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_Push, NULL == pMgr");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (lHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_Push, lHandle < 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_Push, pData == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pData->pData == nullptr || pData->dwDataLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_Push, pData->pData == NULL || pData->dwDataLen[%d] == 0", pData->dwDataLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    DOMVO_PUSH_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.pData = pData->pData;
    stData.dwDataLen = pData->dwDataLen;
    return CallSession<CPushCall, i32>(
        lHandle, LockKind::Write, -1, [&](CPreviewRtpOverTcp* s) { return s->SendPacket(&stData); },
        [&](CallStep eStep) {
            if (eStep == CallStep::NoSession)
                Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_Push, pSession == NULL, lHandle[%d]", lHandle);
        });
}

LANYX_EXPORT BOOL NET_PSTREAM_StopPush(int lHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CDomvoPushMgr* pMgr = GetDomvoPushMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StopPush, NULL == pMgr");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->FreeIndex(lHandle, TRUE))
    {
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_StopPush, Destroy() Failed, lHandle[%d]", lHandle);
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}
