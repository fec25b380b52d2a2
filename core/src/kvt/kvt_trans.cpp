// KVT transport wrapper of the core.
#include "kvt/kvt_trans.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "base/global/core_global_ctrl.h"
#include "core_errors.h"
#include "depend_lib_loader.h"
#include "kvt/kvt_api.h"
#include "log_write.h"
#include "zem_error.h"

namespace Ostrix {

namespace {
// Both under the KVT library lock.
BOOL g_bKvtLibLoaded = FALSE;
ZEM_HANDLE g_hKvtLib = ZEM_INVALID_HANDLE;
std::set<CKvtTransInterface*>& LiveObjects()
{
    static std::set<CKvtTransInterface*>* s_pLive = new std::set<CKvtTransInterface*>();
    return *s_pLive;
}

void SetKvtError(i32 iKvtRet)
{
    Pellum_SetLastError(CKvtTrans::MapKvtError(iKvtRet));
}
} // namespace

CKvtTrans::CKvtTrans() : m_iKvtHandle(-1), m_bStarted(FALSE) {}

CKvtTrans::~CKvtTrans()
{
    if (m_iKvtHandle != -1)
    {
        if (m_bStarted)
        {
            GetKvtAPI()->Stop(m_iKvtHandle, -1);
            m_bStarted = FALSE;
        }
        GetKvtAPI()->Destroy(m_iKvtHandle, -1);
        m_iKvtHandle = -1;
    }
}

u32 CKvtTrans::MapKvtError(i32 iKvtRet)
{
    if (iKvtRet == -1)
    {
        return OSTRIX_ERR_KVT_CALL_FAILED;
    }
    u32 dwRet = (u32)iKvtRet;
    if (dwRet >= 0x80000001u && dwRet < 0x80000006u)
    {
        return (dwRet & 0x7FFFFFFFu) + OSTRIX_ERR_KVT_BASE;
    }
    return dwRet;
}

BOOL CKvtTrans::LoadKvtLib()
{
    if (g_bKvtLibLoaded)
    {
        return TRUE;
    }
    if (g_hKvtLib == ZEM_INVALID_HANDLE)
    {
        g_hKvtLib = GetCoreGlobalCtrl()->LoadDSo(BASE_DLL_KVT);
        if (g_hKvtLib == ZEM_INVALID_HANDLE)
        {
            Log_Write(LOG_LEVEL_ERR, "CKvtTrans::LoadKvtLib, LoadDSo BASE_DLL_KVT Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_KVT_CALL_FAILED);
            return FALSE;
        }
    }
    if (!GetKvtAPI()->LoadAPI(g_hKvtLib))
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtTrans::LoadKvtLib, LoadAPI Failed");
    }
    g_bKvtLibLoaded = TRUE;
    return TRUE;
}

BOOL CKvtTrans::CreateKvtTrans()
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->KvtLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtTrans::CreateKvtTrans, KvtLibLock Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    BOOL bLoaded = LoadKvtLib();
    if (!pCtrl->KvtLibUnlock())
    {
        Log_Write(LOG_LEVEL_ERR, bLoaded ? "CKvtTrans::CreateKvtTrans, KvtLibUnlock Failed 2, syserror[%d]"
                                         : "CKvtTrans::CreateKvtTrans, KvtLibUnlock Failed 1, syserror[%d]",
                  ZEM_GetSystemLastError());
    }
    if (!bLoaded)
    {
        Pellum_SetLastError(OSTRIX_ERR_KVT_CALL_FAILED);
    }
    return bLoaded;
}

BOOL CKvtTrans::StartKvtService(i32 iCreateParam, u32 dwParamA, void* fnCallBack, void* pUser, u32 dwParamB)
{
    CKvtAPI* pApi = GetKvtAPI();
    m_iKvtHandle = pApi->Create(iCreateParam, -1);
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::StartKvtService, pKvt_Create Failed, m_iKvtHandle[%d]", m_iKvtHandle);
        SetKvtError(-1);
        return FALSE;
    }
    // The fixed fields of the parameter record; the rest stays zero (the
    // buffer is larger than the record so a library reading its own, wider
    // layout reads zeros).
    u8 byParam[KVT_SET_PARAM_SIZE];
    memset(byParam, 0, sizeof(byParam));
    const u32 dwOne = 1;
    memcpy(byParam + 4, &dwParamA, 4);
    memcpy(byParam + 8, &dwOne, 4);
    memcpy(byParam + 16, &dwOne, 4);
    memcpy(byParam + 20, &dwParamB, 4);
    memcpy(byParam + 164, &dwOne, 4);
    i32 iRet = pApi->SetParam(m_iKvtHandle, byParam, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::StartKvtService, pKvt_SetParam Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
    }
    iRet = pApi->RegisterDataCallBack(m_iKvtHandle, fnCallBack, pUser, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CKvtInterface::StartKvtService, pKvt_RegisterDataCallBack Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    iRet = pApi->Start(m_iKvtHandle, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::StartKvtService, pKvt_Start Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    m_bStarted = TRUE;
    return TRUE;
}

BOOL CKvtTrans::StopKvtService()
{
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::StopKvtService, Invalid m_iKvtHandle[%d]", m_iKvtHandle);
        if (GetCoreGlobalCtrl()->GetLastError() == 0)
        {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        }
        return FALSE;
    }
    CKvtAPI* pApi = GetKvtAPI();
    if (m_bStarted)
    {
        i32 iRet = pApi->Stop(m_iKvtHandle, -1);
        if (iRet != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CKvtInterface::StopKvtService, pKvt_Stop Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                      m_iKvtHandle, iRet);
            SetKvtError(iRet);
            return FALSE;
        }
        m_bStarted = FALSE;
    }
    i32 iRet = pApi->Destroy(m_iKvtHandle, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::StopKvtService, pKvt_Destroy Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    m_iKvtHandle = -1;
    return TRUE;
}

BOOL CKvtTrans::InputData(i32 iValue, void* pData, u32 dwLen)
{
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::InputData, Invalid m_iKvtHandle[%d]", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return GetKvtAPI()->InputData(m_iKvtHandle, iValue, pData, dwLen, -1) == 0;
}

BOOL CKvtTrans::InputRawData(void* lpPackParam, void* pData, u32 dwLen)
{
    if (lpPackParam == nullptr || pData == nullptr || dwLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::InputRawData, Invalid Param, lpPackParam[0x%lX], pData[0x%lX]",
                  LogPtr(lpPackParam), LogPtr(pData));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::InputRawData, Invalid m_iKvtHandle[%d]", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    u8 byPack[KVT_PACK_PARAM_SIZE];
    memcpy(byPack, lpPackParam, sizeof(byPack));
    KVT_RAW_RECORD stData = {pData, dwLen};
    i32 iRet = GetKvtAPI()->InputRawData(m_iKvtHandle, byPack, &stData, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::InputRawData, pKvt_InputRawData Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtTrans::GetState(i32 iValue, void* pStat)
{
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::GetState, Invalid m_iKvtHandle[%d]", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    i32 iRet = GetKvtAPI()->GetStat(m_iKvtHandle, iValue, pStat, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::GetState, pKvt_GetStat Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtTrans::SetNotifyParam(void* pParam)
{
    if (m_iKvtHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::SetNotifyParam, Invalid m_iKvtHandle[%d]", m_iKvtHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    i32 iRet = GetKvtAPI()->SetNotifyParam(m_iKvtHandle, pParam, -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CKvtInterface::SetNotifyParam, pKvt_SetNotifyParam Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    return TRUE;
}

BOOL CKvtTrans::GetVersion(u8* pVersion)
{
    if (pVersion == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::GetVersion, pVersion is NULL");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    char szText[KVT_VERSION_TEXT_LEN];
    memset(szText, 0, sizeof(szText));
    i32 iRet = GetKvtAPI()->GetVersion(szText, sizeof(szText), -1);
    if (iRet != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::GetVersion, pKvt_GetVersion Failed, m_iKvtHandle[%d], iKvtRet[%d]",
                  m_iKvtHandle, iRet);
        SetKvtError(iRet);
        return FALSE;
    }
    szText[sizeof(szText) - 1] = '\0';
    const char* pV = strpbrk(szText, "vV");
    if (pV == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtInterface::GetVersion, No v, m_iKvtHandle[%d]", m_iKvtHandle);
        return FALSE;
    }
    u8 byResult[4] = {0, 0, 0, 0};
    if (strncasecmp(pV, "V1.3.0", 6) != 0)
    {
        byResult[3] = 3;
        Log_Write(LOG_LEVEL_INF, "CKvtInterface::GetVersion, szKvtVersion[%s]", szText);
    }
    // Components end at the next "." or, failing that, at " build"; reading
    // stops when neither follows.
    const char* p = pV + 1;
    for (u32 i = 0; i < 4; i++)
    {
        const char* pDot = strchr(p, '.');
        const char* pBuild = strstr(p, " build");
        const char* pEnd = pDot != nullptr ? pDot : pBuild;
        if (pEnd == nullptr)
        {
            break;
        }
        byResult[i] = (u8)strtoul(p, nullptr, 10);
        p = pEnd + (pEnd == pDot ? 1 : 6);
        if (pEnd != pDot)
        {
            break;
        }
    }
    memcpy(pVersion, byResult, sizeof(byResult));
    return TRUE;
}

CKvtTransInterface* Pellum_CreateKvtTrans()
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->CheckInit())
    {
        return nullptr;
    }
    if (!pCtrl->KvtLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateKvtTrans, KvtLibLock Failed 1, syserror[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    if (!CKvtTrans::CreateKvtTrans())
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateKvtTrans, CreateKvtTrans Failed");
        if (!pCtrl->KvtLibUnlock())
        {
            Log_Write(LOG_LEVEL_ERR, "Pellum_CreateKvtTrans, KvtLibUnlock Failed 1, syserror[%d]",
                      ZEM_GetSystemLastError());
        }
        return nullptr;
    }
    CKvtTrans* pTrans = new (std::nothrow) CKvtTrans();
    if (pTrans != nullptr)
    {
        try
        {
            LiveObjects().insert(pTrans);
        }
        catch (...)
        {
            delete pTrans;
            pTrans = nullptr;
        }
    }
    if (!pCtrl->KvtLibUnlock())
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateKvtTrans, KvtLibUnlock Failed 2, syserror[%d]", ZEM_GetSystemLastError());
    }
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateKvtTrans, New pKvtTrans Failed, size[%d]", (i32)sizeof(CKvtTrans));
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    Log_Write(LOG_LEVEL_DBG, "Pellum_CreateKvtTrans, SUCC, pKvtTrans[0x%lX]", LogPtr(pTrans));
    char szVersion[KVT_VERSION_TEXT_LEN];
    memset(szVersion, 0, sizeof(szVersion));
    GetKvtAPI()->GetVersion(szVersion, sizeof(szVersion), -1);
    szVersion[sizeof(szVersion) - 1] = '\0';
    Log_Write(LOG_LEVEL_DBG, "CKvtAPI::LoadAPI,KvtVersion[%s]", szVersion);
    return pTrans;
}

void Pellum_DestroyKvtTrans(CKvtTransInterface* pKvtTrans)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->CheckInit())
    {
        return;
    }
    if (!pCtrl->KvtLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_DestroyKvtTrans, KvtLibLock Failed, syserror[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    // Only objects this call made are deleted: a foreign pointer is never
    // looked into.
    auto it = LiveObjects().find(pKvtTrans);
    if (pKvtTrans == nullptr || it == LiveObjects().end())
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_DestroyKvtTrans, pKvtTrans == NULL");
    }
    else
    {
        LiveObjects().erase(it);
        delete pKvtTrans;
    }
    if (!pCtrl->KvtLibUnlock())
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_DestroyKvtTrans, KvtLibUnlock Failed, syserror[%d]", ZEM_GetSystemLastError());
    }
}

} // namespace Ostrix
