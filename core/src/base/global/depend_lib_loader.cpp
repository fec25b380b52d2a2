// Dependent-library loader.
#include "depend_lib_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_string.h"

namespace Ostrix {

static const u32 kMaxPath = BASE_DLL_PATH_LEN - 1;

// Each path entry holds at most kMaxPath bytes and is zero past its text.
static const size_t kPathEntry = kMaxPath + 1;

// The path tables are set and read from any thread: each entry is copied
// whole under one lock (no log line is written while it is held).
// Never destroyed: a library may be unloaded while the process ends.
static zem::zem_cs_mutex& PathTableMutex()
{
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}

static void ReadPath(char* pDst, const char* pEntry)
{
    zem::zem_guard lock(PathTableMutex());
    ZEM_StrscpyPad(pDst, pEntry, kPathEntry);
}

static void WritePath(char* pEntry, const char* pSrc)
{
    zem::zem_guard lock(PathTableMutex());
    ZEM_StrscpyPad(pEntry, pSrc, kPathEntry);
}

static BOOL IsValidIndex(i32 iDllIndex)
{
    return iDllIndex >= 0 && iDllIndex < BASE_DLL_MAX_NUM;
}

// File path of the loaded module that the name (or path) it was loaded by
// names, from the system's link map; the module stays loaded as it was.
static BOOL QueryModulePath(const char* pLoadedBy, char* pOut)
{
    void* h = dlopen(pLoadedBy, RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr)
        return FALSE;
    struct link_map* pMap = nullptr;
    BOOL bRet = FALSE;
    if (dlinfo(h, RTLD_DI_LINKMAP, &pMap) == 0 && pMap != nullptr && pMap->l_name != nullptr &&
        pMap->l_name[0] != '\0')
    {
        ZEM_StrscpyPad(pOut, pMap->l_name, kPathEntry);
        bRet = TRUE;
    }
    dlclose(h);
    return bRet;
}

CDependLibLoader::CDependLibLoader()
{
    memset(m_szDllLoadPath, 0, sizeof(m_szDllLoadPath));
    memset(m_szRealLoadPath, 0, sizeof(m_szRealLoadPath));
}

CDependLibLoader::~CDependLibLoader()
{
    memset(m_szDllLoadPath, 0, sizeof(m_szDllLoadPath));
}

void CDependLibLoader::ClearAll()
{
    zem::zem_guard lock(PathTableMutex());
    memset(m_szDllLoadPath, 0, sizeof(m_szDllLoadPath));
    memset(m_szRealLoadPath, 0, sizeof(m_szRealLoadPath));
}

void CDependLibLoader::SetDefaultPath(i32 iDllIndex, const char* pPath)
{
    if (IsValidIndex(iDllIndex) && pPath != nullptr)
        WritePath(m_szDllLoadPath[iDllIndex], pPath);
}

BOOL CDependLibLoader::SetDllLoadPath(i32 iDllIndex, const char* pPath)
{
    if (!IsValidIndex(iDllIndex) || pPath == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CDependLibLoader::SetDllLoadPath, Invalid iDllIndex[%d], pPath[0x%lX]", iDllIndex,
                  LogPtr(pPath));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "CDependLibLoader::SetDllLoadPath, iDllIndex[%d], pPath[%s]", iDllIndex, pPath);
    WritePath(m_szDllLoadPath[iDllIndex], pPath);
    return TRUE;
}

BOOL CDependLibLoader::GetDllLoadPath(i32 iDllIndex, char* pPath)
{
    if (!IsValidIndex(iDllIndex) || pPath == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CDependLibLoader::GetDllLoadPath, Invalid iDllIndex[%d], pPath[0x%lX]", iDllIndex,
                  LogPtr(pPath));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ReadPath(pPath, m_szDllLoadPath[iDllIndex]);
    return TRUE;
}

BOOL CDependLibLoader::GetRealLoadPath(i32 iDllIndex, char* pPath)
{
    if (!IsValidIndex(iDllIndex) || pPath == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ReadPath(pPath, m_szRealLoadPath[iDllIndex]);
    return TRUE;
}

BOOL CDependLibLoader::SetDllLoadDir(i32 iDllIndex, const char* pDir)
{
    if (!IsValidIndex(iDllIndex) || pDir == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CDependLibLoader::SetDllLoadDir, Invalid iDllIndex[%d], pDir[0x%lX]", iDllIndex,
                  LogPtr(pDir));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szDir[BASE_DLL_PATH_LEN + 1] = {0};
    ZEM_Strscpy(szDir, pDir, kPathEntry);
    for (char* p = szDir; *p; ++p)
    {
        if (*p == '\\')
            *p = '/';
    }
    size_t nDir = strlen(szDir);
    if (nDir > 0 && szDir[nDir - 1] != '/')
    {
        szDir[nDir] = '/';
        szDir[nDir + 1] = '\0';
    }
    char szOld[BASE_DLL_PATH_LEN] = {0};
    ReadPath(szOld, m_szDllLoadPath[iDllIndex]);
    char szName[BASE_DLL_PATH_LEN] = {0};
    ZEM_StrscpyPad(szName, Utils_GetFileName(szOld), kPathEntry);
    char szPath[BASE_DLL_PATH_LEN * 2 + 2] = {0};
    snprintf(szPath, sizeof(szPath), "%s%s", szDir, szName);
    WritePath(m_szDllLoadPath[iDllIndex], szPath);
    char szNew[BASE_DLL_PATH_LEN] = {0};
    ZEM_StrscpyPad(szNew, szPath, kPathEntry);
    Log_Write(LOG_LEVEL_DBG, "CDependLibLoader::SetDllLoadDir, iDllIndex[%d], pDir[%s], Path[%s]", iDllIndex, szDir,
              szNew);
    return TRUE;
}

BOOL CDependLibLoader::GetDllFileName(i32 iDllIndex, char* pFileName)
{
    if (!IsValidIndex(iDllIndex) || pFileName == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CDependLibLoader::GetDllFileName, Invalid iDllIndex[%d], pFileName[0x%lX]",
                  iDllIndex, LogPtr(pFileName));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szPath[BASE_DLL_PATH_LEN] = {0};
    ReadPath(szPath, m_szDllLoadPath[iDllIndex]);
    if (szPath[0] == '\0')
    {
        Log_Write(LOG_LEVEL_ERR, "CDependLibLoader::GetDllFileName, Empty Path, iDllIndex[%d]", iDllIndex);
        return FALSE;
    }
    ZEM_StrscpyPad(pFileName, Utils_GetFileName(szPath), kPathEntry);
    return TRUE;
}

ZEM_HANDLE CDependLibLoader::LoadDSo(const char* pPath)
{
    if (pPath == nullptr)
        return ZEM_INVALID_HANDLE;
    ZEM_HANDLE h = ZEM_LoadDSo(pPath);
    if (h == ZEM_INVALID_HANDLE)
    {
        Log_Write(LOG_LEVEL_ERR, "CDependLibLoader::LoadDSo, syserror[%d], pPath[%s]", ZEM_GetSystemLastError(),
                  pPath);
    }
    return h;
}

ZEM_HANDLE CDependLibLoader::LoadDSoQuiet(const char* pPath)
{
    if (pPath == nullptr)
        return ZEM_INVALID_HANDLE;
    return ZEM_LoadDSo(pPath);
}

ZEM_HANDLE CDependLibLoader::LoadLib(i32 iDllIndex)
{
    return LoadLibInner(iDllIndex, FALSE);
}

ZEM_HANDLE CDependLibLoader::LoadLibQuiet(i32 iDllIndex)
{
    return LoadLibInner(iDllIndex, TRUE);
}

#define LOADER_LOG(...)                           \
    do                                            \
    {                                             \
        if (!bQuiet)                              \
            Log_Write(__VA_ARGS__);               \
    } while (0)

ZEM_HANDLE CDependLibLoader::LoadLibInner(i32 iDllIndex, BOOL bQuiet)
{
    if (!IsValidIndex(iDllIndex))
    {
        LOADER_LOG(LOG_LEVEL_ERR, "CDependLibLoader::LoadLib, Invalid iDllIndex[%d]", iDllIndex);
        return ZEM_INVALID_HANDLE;
    }
    char szConfigured[BASE_DLL_PATH_LEN] = {0};
    ReadPath(szConfigured, m_szDllLoadPath[iDllIndex]);
    if (szConfigured[0] == '\0')
    {
        LOADER_LOG(LOG_LEVEL_ERR, "CDependLibLoader::LoadLib, Path is NULL, iDllIndex[%d]", iDllIndex);
        return ZEM_INVALID_HANDLE;
    }
    char szFullPath[BASE_DLL_PATH_LEN] = {0};
    char szFileName[BASE_DLL_PATH_LEN] = {0};
    ZEM_StrscpyPad(szFullPath, szConfigured, kPathEntry);
    ZEM_StrscpyPad(szFileName, Utils_GetFileName(szFullPath), kPathEntry);
    if (szFileName[0] == '\0')
    {
        LOADER_LOG(LOG_LEVEL_ERR, "CDependLibLoader::LoadLib, GetDllFileName Failed, iDllIndex[%d], m_szDllLoadPath[%s]",
                   iDllIndex, szConfigured);
        return ZEM_INVALID_HANDLE;
    }

    ZEM_HANDLE hModule = ZEM_INVALID_HANDLE;
    const char* pLoadedBy = nullptr;
    for (int iPass = 0; iPass < 2; ++iPass)
    {
        hModule = bQuiet ? LoadDSoQuiet(szFullPath) : LoadDSo(szFullPath);
        if (hModule != ZEM_INVALID_HANDLE)
        {
            LOADER_LOG(LOG_LEVEL_DBG, "CDependLibLoader::LoadLib, Load Step1 SUCC, iDllIndex[%d], szFullPath[%s]",
                       iDllIndex, szFullPath);
            pLoadedBy = szFullPath;
            break;
        }
        LOADER_LOG(LOG_LEVEL_ERR, "CDependLibLoader::LoadLib, Load Step1 Failed, iDllIndex[%d], szFullPath[%s]",
                   iDllIndex, szFullPath);

        hModule = bQuiet ? LoadDSoQuiet(szFileName) : LoadDSo(szFileName);
        if (hModule != ZEM_INVALID_HANDLE)
        {
            LOADER_LOG(LOG_LEVEL_DBG, "CDependLibLoader::LoadLib, Load Step3 SUCC, iDllIndex[%d], szFileName[%s]",
                       iDllIndex, szFileName);
            pLoadedBy = szFileName;
            break;
        }
        LOADER_LOG(LOG_LEVEL_ERR, "CDependLibLoader::LoadLib, Load Step3 Failed, iDllIndex[%d], szFileName[%s]",
                   iDllIndex, szFileName);

        if (iPass > 0 || (iDllIndex != BASE_DLL_SSLEASY && iDllIndex != BASE_DLL_LIBEAY))
            break;
        // Second pass: the 1.1 names beside the executable.
        ZEM_StrscpyPad(szFileName, iDllIndex == BASE_DLL_SSLEASY ? BASE_DLL_NAME_SSL11 : BASE_DLL_NAME_CRYPTO11, kPathEntry);
        char szDir[BASE_DLL_PATH_LEN] = {0};
        Utils_GetCurExeDir(szDir, sizeof(szDir));
        char szPath[BASE_DLL_PATH_LEN * 2] = {0};
        snprintf(szPath, sizeof(szPath), "%s%s", szDir, szFileName);
        ZEM_StrscpyPad(szFullPath, szPath, kPathEntry);
    }
    if (hModule == ZEM_INVALID_HANDLE)
    {
        char szRealBefore[BASE_DLL_PATH_LEN] = {0};
        ReadPath(szRealBefore, m_szRealLoadPath[iDllIndex]);
        LOADER_LOG(LOG_LEVEL_ERR, "CDependLibLoader::LoadLib, Failed, iDllIndex[%d], m_szRealLoadPath[%s]", iDllIndex,
                   szRealBefore);
        return ZEM_INVALID_HANDLE;
    }
    char szReal[BASE_DLL_PATH_LEN] = {0};
    if (QueryModulePath(pLoadedBy, szReal))
    {
        WritePath(m_szRealLoadPath[iDllIndex], szReal);
        LOADER_LOG(LOG_LEVEL_DBG,
                   "CDependLibLoader::LoadLib, ZEM_LoadDSo SUCC, iDllIndex[%d], m_szDllLoadPath[%s], m_szRealLoadPath[%s]",
                   iDllIndex, szConfigured, szReal);
    }
    return hModule;
}

void CDependLibLoader::PrintDllLoadPath(i32 iDllIndex)
{
    if (!IsValidIndex(iDllIndex))
        return;
    char szPath[BASE_DLL_PATH_LEN] = {0};
    char szReal[BASE_DLL_PATH_LEN] = {0};
    ReadPath(szPath, m_szDllLoadPath[iDllIndex]);
    ReadPath(szReal, m_szRealLoadPath[iDllIndex]);
    Log_Write(LOG_LEVEL_DBG,
              "CDependLibLoader::PrintDllLoadPath, iDllIndex[%d], m_szDllLoadPath[%s], m_szRealLoadPath[%s]", iDllIndex,
              szPath, szReal);
}

void CDependLibLoader::PrintAllDllLoadPath()
{
    for (i32 i = 0; i < BASE_DLL_MAX_NUM; ++i)
        PrintDllLoadPath(i);
}

} // namespace Ostrix
