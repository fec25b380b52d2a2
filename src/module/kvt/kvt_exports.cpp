// LANYX_Kvt* exports of the KVT transport sessions.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "kvt/kvt_mgr.h"
#include "kvt/kvt_server_session.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"

using Ostrix::CKvtServerMgr;
using Ostrix::CKvtServerSession;
using Ostrix::CallSession;
using Ostrix::LockKind;

namespace {

CKvtServerMgr* KvtMgr()
{
    CKvtServerMgr* pMgr = GetKvtServerMgr();
    if (pMgr == nullptr)
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    return pMgr;
}

// KvtMgr sets the missing manager's code.
using CKvtCall = Ostrix::CSessionCallRules<CKvtServerMgr, CKvtServerSession, &KvtMgr, Ostrix::SessionCallCodes{.bSuccClears = TRUE}>;

BOOL InvalidParam()
{
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

} // namespace

LANYX_EXPORT int LANYX_KvtTransStart(LANYX_KVT_SERVER_COND* lpServerCond)
{
    LANYX_CHECK_INIT(-1);
    Log_Write(LOG_LEVEL_DBG, "LANYX_KvtTransStart in");
    CKvtServerMgr* pMgr = GetKvtServerMgr();
    if (pMgr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    if (lpServerCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "lpServerCond is NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iHandle = pMgr->AllocIndex2(0, lpServerCond);
    Log_Write(LOG_LEVEL_DBG, "LANYX_KvtTransStart out");
    if (iHandle < 0)
        return -1;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL LANYX_KvtTransStop(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    CKvtServerMgr* pMgr = KvtMgr();
    if (pMgr == nullptr)
        return FALSE;
    return DestroySession(pMgr, iHandle);
}

LANYX_EXPORT BOOL LANYX_KvtSetParams(int iHandle, LANYX_KVT_PARAM* lpParam)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpParam == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "LANYX_KvtSetParams param error");
        return InvalidParam();
    }
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->SetKvtParam(lpParam); });
}

LANYX_EXPORT BOOL LANYX_KvtTransConnect(int iHandle, LANYX_KVT_CONNECT_PARAM* lpParam)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpParam == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "LANYX_KvtTransConnect param error");
        return InvalidParam();
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]LANYX_KvtTransConnect in", iHandle);
    BOOL bRet = CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->ConnectRemote(lpParam); });
    Log_Write(LOG_LEVEL_DBG, "[%d]LANYX_KvtTransConnect out", iHandle);
    return bRet;
}

LANYX_EXPORT BOOL LANYX_KvtTransInputData(int iHandle, int iDataType, void* pData, uint32_t dwLen)
{
    LANYX_CHECK_INIT(FALSE);
    if (iDataType < 0 || iDataType > 6 || pData == nullptr || dwLen == 0)
        return InvalidParam();
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE,
                                 [&](CKvtServerSession* p) { return p->InputData(iDataType, (const u8*)pData, dwLen); });
}

LANYX_EXPORT BOOL LANYX_KvtTransInputRawData(int iHandle, void* pRawDesc, void* pData, uint32_t dwLen)
{
    LANYX_CHECK_INIT(FALSE);
    if (pRawDesc == nullptr || pData == nullptr)
        return InvalidParam();
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE,
                                 [&](CKvtServerSession* p) { return p->InputRawData(pRawDesc, (const u8*)pData, dwLen); });
}

LANYX_EXPORT BOOL LANYX_KvtTransGetState(int iHandle, LANYX_KVT_TRANS_STATE* lpState)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpState == nullptr || lpState->dwSize != sizeof(LANYX_KVT_TRANS_STATE))
        return InvalidParam();
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->GetState(lpState, 0); });
}

LANYX_EXPORT BOOL LANYX_KvtTransGetStateEx(int iHandle, LANYX_KVT_TRANS_STATE* lpState, uint32_t dwWhich)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpState == nullptr || lpState->dwSize != sizeof(LANYX_KVT_TRANS_STATE))
        return InvalidParam();
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->GetState(lpState, dwWhich); });
}

LANYX_EXPORT BOOL LANYX_KvtTransGetCompressInfo(int iHandle, LANYX_KVT_COMPRESS_INFO* lpInfo)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpInfo == nullptr || lpInfo->dwSize != sizeof(LANYX_KVT_COMPRESS_INFO))
        return InvalidParam();
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->GetCompressInfo(lpInfo); });
}

LANYX_EXPORT BOOL LANYX_DataTransInputNoKvt(int iHandle, int iCmd, void* pData, uint32_t dwLen)
{
    LANYX_CHECK_INIT(FALSE);
    if (iCmd < 0 || iCmd > 6 || pData == nullptr || dwLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_DataTransInputNoKvt cmd or data error!!", iHandle);
        return InvalidParam();
    }
    if (iHandle < -1 || GetKvtServerMgr() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_DataTransInputNoKvt order error!!", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE,
                                 [&](CKvtServerSession* p) { return p->DataTransInputNoKvt(iCmd, (const u8*)pData, dwLen); });
}

LANYX_EXPORT BOOL LANYX_ReStartKvtInterface(int iHandle, int iWhich)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->ReStartKvtService(iWhich); });
}

LANYX_EXPORT BOOL LANYX_SetStreamCheckPt(int iHandle, LANYX_KVT_CHECK_PT* lpCheckPt)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpCheckPt == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "LANYX_SetStreamCheckPt param error");
        return InvalidParam();
    }
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->SetCheckPt(lpCheckPt); });
}

LANYX_EXPORT BOOL LANYX_SetMediaSrcID(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->SetMediaSrcID(iWhich, dwValue1, dwValue2); });
}

LANYX_EXPORT BOOL LANYX_SetMinMaxBitrate(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2,
                                         uint32_t dwValue3)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE,
                                 [&](CKvtServerSession* p) { return p->SetMinMaxBitrate(iWhich, dwValue1, dwValue2, dwValue3); });
}

LANYX_EXPORT BOOL LANYX_SetMediaDelay(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->SetMediaDelay(iWhich, dwValue1, dwValue2); });
}

LANYX_EXPORT BOOL LANYX_SetMediaNTPTimeAndTimeStamp(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2,
                                                    uint32_t dwValue3, uint32_t dwValue4)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) {
        return p->SetMediaNTPTimeAndTimeStamp(iWhich, dwValue1, dwValue2, dwValue3, dwValue4);
    });
}

LANYX_EXPORT BOOL LANYX_SetKvtState(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2)
{
    LANYX_CHECK_INIT(FALSE);
    return CallSession<CKvtCall>(iHandle, LockKind::Write, FALSE, [&](CKvtServerSession* p) { return p->SetKvtState(iWhich, dwValue1, dwValue2); });
}
