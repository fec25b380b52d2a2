// KVT library wrapper: loading by name, binding by symbol, checked calls.
#include "kvt/kvt_interface.h"

#include <cstring>

#include "kvt/kvt_func_table.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_mutex.h"

namespace {

zem::zem_cs_mutex g_KvtLibMutex;
i32               g_iKvtInitCount = 0;      // under g_KvtLibMutex
std::atomic<ZEM_HANDLE> g_hKvtLib{0};       // read without the lock by the checked calls

const char* const g_pKvtSymbols[] = {
    "KVT_Create", "KVT_Destroy", "KVT_Start", "KVT_Stop", "KVT_RegisterDataCallBack", "KVT_InputData",
    "KVT_InputRawData", "KVT_SetParam", "KVT_GetStat", "KVT_SetLogFile", "KVT_RegisterDataInfoCallBack",
    "KVT_RegisterRecoveriedDataCallBack", "KVT_RegisterLogCallBack", "KVT_SetMediaSrcID", "KVT_SetMinMaxBitrate",
    "KVT_SetMediaDelay", "KVT_SetMediaNTPTimeAndTimeStamp", "KVT_SetState",
};
static_assert(sizeof(g_pKvtSymbols) / sizeof(g_pKvtSymbols[0]) == sizeof(KVT_FUNC_TABLE) / sizeof(void*),
              "one name per table entry");

// Entry i of the table (table order), read atomically: a session may call
// while another unloads at its last count.
void* KvtEntry(KVT_FUNC_TABLE* pTable, size_t i)
{
    void** pSlots = reinterpret_cast<void**>(pTable);
    return std::atomic_ref(pSlots[i]).load(std::memory_order_acquire);
}

void SetKvtEntry(KVT_FUNC_TABLE* pTable, size_t i, void* p)
{
    void** pSlots = reinterpret_cast<void**>(pTable);
    std::atomic_ref(pSlots[i]).store(p, std::memory_order_release);
}

#define KVT_ENTRY(table, field) \
    KvtEntry((table), offsetof(KVT_FUNC_TABLE, field) / sizeof(void*))

BOOL IsKvtLoaded()
{
    return g_hKvtLib.load(std::memory_order_acquire) != 0;
}

} // namespace

namespace Ostrix {

CKvtInterface::CKvtInterface() : m_iKvtHandle(-1)
{
}

BOOL CKvtInterface::LoadKvtLib(BOOL& rbAlreadyLoaded)
{
    zem::zem_guard guard(g_KvtLibMutex);
    if (g_iKvtInitCount >= 1 && IsKvtLoaded())
    {
        ++g_iKvtInitCount;
        Log_Write(LOG_LEVEL_INF, "CKvtInterface::LoadKvtLib Lib Already Load, m_iInitCount = %d", g_iKvtInitCount);
        rbAlreadyLoaded = TRUE;
        return TRUE;
    }
    KVT_FUNC_TABLE* pTable = GetKvtFuncTable();
    if (pTable == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    ZEM_HANDLE hLib = GetUtilsGlobalCtrl()->LoadDependLib(LANYX_DEPEND_LIB_KVT);
    if (hLib == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Load KWT failed[syserr: %d]", Pellum_GetSysLastError());
        Pellum_SetLastError(OSTRIX_ERR_KVT_NOT_LOADED);
        return FALSE;
    }
    for (size_t i = 0; i < sizeof(g_pKvtSymbols) / sizeof(g_pKvtSymbols[0]); ++i)
        SetKvtEntry(pTable, i, ZEM_GetDsoSym(hLib, g_pKvtSymbols[i]));
    g_hKvtLib.store(hLib, std::memory_order_release);
    ++g_iKvtInitCount;
    Log_Write(LOG_LEVEL_INF, "CKvtInterface::LoadKvtLib Load Succ, m_iInitCount = %d", g_iKvtInitCount);
    return TRUE;
}

BOOL CKvtInterface::UnloadKvtLib()
{
    Log_Write(LOG_LEVEL_INF, "UnloadKvtLib in");
    zem::zem_guard guard(g_KvtLibMutex);
    if (g_iKvtInitCount <= 0)
    {
        Log_Write(LOG_LEVEL_INF, "CKvtInterface::UnloadKvtLib, Lib Not Load");
        return TRUE;
    }
    if (g_iKvtInitCount == 1)
    {
        ZEM_HANDLE hLib = g_hKvtLib.load(std::memory_order_acquire);
        if (hLib != 0)
        {
            KVT_FUNC_TABLE* pTable = GetKvtFuncTable();
            if (pTable != nullptr)
            {
                for (size_t i = 0; i < sizeof(KVT_FUNC_TABLE) / sizeof(void*); ++i)
                    SetKvtEntry(pTable, i, nullptr);
            }
            g_hKvtLib.store(0, std::memory_order_release);
            Log_Write(LOG_LEVEL_INF, "UnloadDSo in");
            ZEM_UnloadDSo(hLib);
            Log_Write(LOG_LEVEL_INF, "UnloadDSo out");
        }
        --g_iKvtInitCount;
        Log_Write(LOG_LEVEL_DBG, "CKvtInterface::UnloadKvtLib, m_iInitCount = %d", g_iKvtInitCount);
        return TRUE;
    }
    --g_iKvtInitCount;
    Log_Write(LOG_LEVEL_INF, "CKvtInterface::UnloadKvtLib, m_iInitCount = %d", g_iKvtInitCount);
    return TRUE;
}

i32 CKvtInterface::GetInitCount()
{
    zem::zem_guard guard(g_KvtLibMutex);
    return g_iKvtInitCount;
}

u32 CKvtInterface::GetKvtErrorCode(i32 iCode)
{
    u32 dwCode = (u32)iCode;
    if (dwCode >= 0x80000001u && dwCode <= 0x80000005u)
        return (dwCode & 0x7FFFFFFFu) + OSTRIX_ERR_KVT_BASE;
    return dwCode;
}

BOOL CKvtInterface::StartKvtService(i32 iType, KVT_DATA_CB fnCallBack, void* pUser, const char* pSdp,
                                    const char* pLogPath, const LANYX_KVT_INSTANCE_PARAM* pSettings)
{
    (void)pLogPath;
    if (!IsKvtLoaded())
    {
        Log_Write(LOG_LEVEL_DBG, "KVT DLL not load");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    KVT_FUNC_TABLE* pTable = GetKvtFuncTable();
    if (pTable == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    auto pfnCreate = (PFN_KVT_Create)KVT_ENTRY(pTable, pfnKVT_Create);
    if (pfnCreate == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_Create address is null");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_iKvtHandle = pfnCreate(iType);
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT create session fail");
        Pellum_SetLastError(GetKvtErrorCode(-1));
        return FALSE;
    }

    KVT_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwProtectType = iType == KVT_TYPE_SEND ? 0x1B : 0x1F;
    stParam.bVideo = 1;
    stParam.bAudio = 1;
    stParam.dwOne = 1;
    stParam.pSdp = pSdp;
    if (pSettings != nullptr)
    {
        Log_Write(LOG_LEVEL_INF, "KvtParam type=%#x bAudio=%d bVideo=%d", pSettings->dwProtectType, pSettings->bAudio,
                  pSettings->bVideo);
        Log_Write(LOG_LEVEL_INF, "KvtParam valid=%d sendMax=%d sendMin=%d", pSettings->dwBitrateValid,
                  pSettings->dwMaxSendBitrate, pSettings->dwMinSendBitrate);
        stParam.dwProtectType = pSettings->dwProtectType;
        stParam.bVideo = pSettings->bVideo;
        stParam.bAudio = pSettings->bAudio;
        stParam.dwBitrateValid = pSettings->dwBitrateValid;
        if ((i32)pSettings->dwBitrateValid > 0)
        {
            stParam.dwMinSendBitrate = pSettings->dwMinSendBitrate;
            stParam.dwMaxSendBitrate = pSettings->dwMaxSendBitrate;
            stParam.dwValue24 = pSettings->dwValue24;
            stParam.byValue28 = pSettings->byValue28;
            stParam.byValue29 = pSettings->byValue29;
        }
        stParam.byValue140 = pSettings->byValue140;
        stParam.byValue141 = pSettings->byValue141;
        stParam.byValue142 = pSettings->byValue142;
        stParam.dwValue144 = pSettings->dwValue144;
        stParam.dwValue148 = pSettings->dwValue148;
    }
    auto pfnSetParam = (PFN_KVT_SetParam)KVT_ENTRY(pTable, pfnKVT_SetParam);
    if (pfnSetParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_SetParam address is null");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    i32 iRet = pfnSetParam(m_iKvtHandle, &stParam);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT set params fail, error=%x", (u32)iRet);
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    auto pfnRegData = (PFN_KVT_RegisterCallBack)KVT_ENTRY(pTable, pfnKVT_RegisterDataCallBack);
    if (pfnRegData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_RegisterDataCallBack address is null");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    iRet = pfnRegData(m_iKvtHandle, fnCallBack, pUser);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT Register DataCallBack fail");
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    auto pfnRegInfo = (PFN_KVT_RegisterCallBack)KVT_ENTRY(pTable, pfnKVT_RegisterDataInfoCallBack);
    if (pfnRegInfo == nullptr || pSettings == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_RegisterDataInfoCallBack address or lpParam is null");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    iRet = pfnRegInfo(m_iKvtHandle, (KVT_DATA_CB)pSettings->fnInfoCallBack, pUser);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT Register detail DataCallBack fail");
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    auto pfnStart = (PFN_KVT_Handle)KVT_ENTRY(pTable, pfnKVT_Start);
    if (pfnStart == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_Start address is null");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    iRet = pfnStart(m_iKvtHandle);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT start fail");
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtInterface::StopKvtService()
{
    Log_Write(LOG_LEVEL_ERR, "StopKvtService in");
    if (!CheckReady(nullptr))
        return FALSE;
    KVT_FUNC_TABLE* pTable = GetKvtFuncTable();
    auto pfnStop = (PFN_KVT_Handle)KVT_ENTRY(pTable, pfnKVT_Stop);
    if (pfnStop == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_Stop address is null, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_ERR, "pKvt_Stop in");
    i32 iRet = pfnStop(m_iKvtHandle);
    Log_Write(LOG_LEVEL_ERR, "pKvt_Stop out");
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT stop service fail, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    auto pfnDestroy = (PFN_KVT_Handle)KVT_ENTRY(pTable, pfnKVT_Destroy);
    if (pfnDestroy == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_Destroy address is null, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_ERR, "pKvt_Destroy in");
    iRet = pfnDestroy(m_iKvtHandle);
    Log_Write(LOG_LEVEL_ERR, "pKvt_Destroy out");
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT destroy handle fail, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    m_iKvtHandle = -1;
    return TRUE;
}

BOOL CKvtInterface::CheckReady(const char* pMissingFmt)
{
    (void)pMissingFmt;
    if (!IsKvtLoaded())
    {
        Log_Write(LOG_LEVEL_ERR, "KVT DLL not load");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT service not started");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (GetKvtFuncTable() == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtInterface::GetStat(i32 iMedia, KVT_STAT* pStat)
{
    if (!CheckReady(nullptr))
        return FALSE;
    auto pfn = (PFN_KVT_GetStat)KVT_ENTRY(GetKvtFuncTable(), pfnKVT_GetStat);
    if (pfn == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_GetStat address is null, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    i32 iRet = pfn(m_iKvtHandle, iMedia, pStat);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT get state error, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtInterface::InputData(i32 iDataType, const u8* pData, u32 dwLen)
{
    if (!CheckReady(nullptr))
        return FALSE;
    auto pfn = (PFN_KVT_InputData)KVT_ENTRY(GetKvtFuncTable(), pfnKVT_InputData);
    if (pfn == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_InputData address is null, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    i32 iRet = pfn(m_iKvtHandle, iDataType, const_cast<u8*>(pData), dwLen);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT input data Error[%d], handle = %d, datalen = %d", iRet, m_iKvtHandle, dwLen);
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtInterface::InputRawData(const void* pRawDesc, const u8* pData, u32 dwLen)
{
    if (pRawDesc == nullptr || pData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "InputRawData parameter error");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!CheckReady(nullptr))
        return FALSE;
    auto pfn = (PFN_KVT_InputRawData)KVT_ENTRY(GetKvtFuncTable(), pfnKVT_InputRawData);
    if (pfn == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT_InputRawData address is null, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    u8 byDesc[KVT_RAW_DESC_LEN];
    memcpy(byDesc, pRawDesc, sizeof(byDesc));
    KVT_RAW_DATA stData;
    stData.pData = const_cast<u8*>(pData);
    stData.dwLen = dwLen;
    i32 iRet = pfn(m_iKvtHandle, byDesc, &stData);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT input raw data error, handle = %d", m_iKvtHandle);
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtInterface::SetLogFile(const char* pPath)
{
    KVT_FUNC_TABLE* pTable = GetKvtFuncTable();
    auto pfn = pTable == nullptr ? nullptr : (PFN_KVT_SetLogFile)KVT_ENTRY(pTable, pfnKVT_SetLogFile);
    if (pfn == nullptr || pPath == nullptr)
        return TRUE;
    i32 iRet = pfn(pPath);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT SetLogFile fail");
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "KVT SetLogFile succ");
    return TRUE;
}

BOOL CKvtInterface::SetLogCallBack(LANYX_KVT_LOG_CB fnCallBack)
{
    KVT_FUNC_TABLE* pTable = GetKvtFuncTable();
    auto pfn = pTable == nullptr ? nullptr : (PFN_KVT_RegisterLogCallBack)KVT_ENTRY(pTable, pfnKVT_RegisterLogCallBack);
    if (pfn == nullptr || fnCallBack == nullptr)
        return TRUE;
    // The registration outlives the session that makes it (the library stays
    // loaded while other sessions use it), so no object pointer goes with it.
    i32 iRet = pfn((KVT_LOG_CB)fnCallBack, nullptr);
    if (iRet != KVT_OK)
    {
        Log_Write(LOG_LEVEL_ERR, "KVT SetLog callback fail");
        Pellum_SetLastError(GetKvtErrorCode(iRet));
        return FALSE;
    }
    Log_Write(LOG_LEVEL_ERR, "KVT SetLog callback succ");
    return TRUE;
}

// Setters: a missing entry point or instance is no failure.
#define KVT_SETTER_BODY(field, type, failText, ...)                                     \
    KVT_FUNC_TABLE* pTable = GetKvtFuncTable();                                         \
    auto pfn = pTable == nullptr ? nullptr : (type)KVT_ENTRY(pTable, field);            \
    if (pfn == nullptr || m_iKvtHandle == -1)                                           \
        return TRUE;                                                                    \
    i32 iRet = pfn(m_iKvtHandle, __VA_ARGS__);                                          \
    if (iRet != KVT_OK)                                                                 \
    {                                                                                   \
        Log_Write(LOG_LEVEL_ERR, failText);                                             \
        Pellum_SetLastError(GetKvtErrorCode(iRet));                                     \
        return FALSE;                                                                   \
    }                                                                                   \
    return TRUE

BOOL CKvtInterface::SetMediaSrcID(u32 dwValue1, u32 dwValue2)
{
    KVT_SETTER_BODY(pfnKVT_SetMediaSrcID, PFN_KVT_Set2, "KVT Set Media Src ID fail", dwValue1, dwValue2);
}

BOOL CKvtInterface::SetMinMaxBitrate(u32 dwValue1, u32 dwValue2, u32 dwValue3)
{
    KVT_SETTER_BODY(pfnKVT_SetMinMaxBitrate, PFN_KVT_Set3, "KVT Set MinMax Bitrate fail", dwValue1, dwValue2, dwValue3);
}

BOOL CKvtInterface::SetMediaDelay(u32 dwValue1, u32 dwValue2)
{
    KVT_SETTER_BODY(pfnKVT_SetMediaDelay, PFN_KVT_Set2, "KVT Set Media Delay fail", dwValue1, dwValue2);
}

BOOL CKvtInterface::SetMediaNTPTimeAndTimeStamp(u32 dwValue1, u32 dwValue2, u32 dwValue3, u32 dwValue4)
{
    KVT_SETTER_BODY(pfnKVT_SetMediaNTPTimeAndTimeStamp, PFN_KVT_Set4, "KVT Set Media NTP Time And TimeStamp fail",
                    dwValue1, dwValue2, dwValue3, dwValue4);
}

BOOL CKvtInterface::SetKvtState(u32 dwValue1, u32 dwValue2)
{
    KVT_SETTER_BODY(pfnKVT_SetState, PFN_KVT_Set2, "KVT Set Kvt state fail", dwValue1, dwValue2);
}

} // namespace Ostrix
