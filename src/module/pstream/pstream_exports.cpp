// NET_PSTREAM_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pstream/pstream_mgr.h"
#include "pstream/pstream_session.h"

using Ostrix::CCtrlBusyGuard;
using Ostrix::CDomvoPushMgr;
using Ostrix::CPreviewRtpOverTcp;

#define PSTREAM_CHECK_INIT(failValue)                       \
    CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());         \
    if (!busyGuard.IsEntered())                             \
        return failValue

LANYX_EXPORT int NET_PSTREAM_StartPush(NET_PSTREAM_PARAM* lpParam)
{
    PSTREAM_CHECK_INIT(-1);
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
    CDomvoPushMgr* pMgr = GetUtilsGlobalCtrl()->GetDomvoPushMgr();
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
    PSTREAM_CHECK_INIT(-1);
    CDomvoPushMgr* pMgr = GetUtilsGlobalCtrl()->GetDomvoPushMgr();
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
    if (!pMgr->LockMember(lHandle))
        return -1;
    auto* pSession = dynamic_cast<CPreviewRtpOverTcp*>(pMgr->GetMember(lHandle));
    if (pSession == nullptr)
    {
        pMgr->UnlockMember(lHandle);
        Log_Write(LOG_LEVEL_ERR, "NET_PSTREAM_Push, pSession == NULL, lHandle[%d]", lHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    DOMVO_PUSH_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.pData = pData->pData;
    stData.dwDataLen = pData->dwDataLen;
    i32 iRet = pSession->SendPacket(&stData);
    pMgr->UnlockMember(lHandle);
    return iRet;
}

LANYX_EXPORT BOOL NET_PSTREAM_StopPush(int lHandle)
{
    PSTREAM_CHECK_INIT(FALSE);
    CDomvoPushMgr* pMgr = GetUtilsGlobalCtrl()->GetDomvoPushMgr();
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
