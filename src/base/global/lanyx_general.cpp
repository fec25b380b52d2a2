// General exports of the library: start and release, last error, log
// settings, local addresses, build version, initial configuration and the
// OpenSSL load path.
#include <cstdio>
#include <cstring>

#include "QZLanyx.h"
#include "depend_lib_loader.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_log.h"
#include "pellum_startup.h"

#define LANYX_VER_MAJOR  1
#define LANYX_VER_MINOR  3
#define LANYX_VER_REV    0
#define LANYX_VER_BUILD  72
#define LANYX_BUILD_DATE "2025_05_14"
#define LANYX_BUILD_KIND "debug"

#define LANYX_OPENSSL10_CRYPTO  "libcrypto.so.1.0.0"
#define LANYX_OPENSSL10_SSL     "libssl.so.1.0.0"

LANYX_EXPORT BOOL LANYX_Init(void)
{
    printf("LANYX_Init in ...\n");
    BOOL bRet = GetUtilsGlobalCtrl()->Init();
    if (bRet)
    {
        printf("LANYX_Init SUCC\n");
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    }
    else
    {
        printf("LANYX_Init Failed\n");
    }
    return bRet;
}

LANYX_EXPORT BOOL LANYX_Fini(void)
{
    return GetUtilsGlobalCtrl()->Fini();
}

LANYX_EXPORT uint32_t LANYX_GetLastError(void)
{
    return Pellum_GetLastError();
}

LANYX_EXPORT BOOL LANYX_SetLogParam(uint32_t bSwitch, uint32_t dwLogLevel, const char* sLogDir, uint32_t bAutoDel)
{
    LANYX_CHECK_INIT(FALSE);
    return GetUtilsGlobalCtrl()->SetLogParam(bSwitch, dwLogLevel, sLogDir, bAutoDel);
}

LANYX_EXPORT BOOL LANYX_SetLogToFile(uint32_t dwLogLevel, const char* sLogDir, uint32_t bAutoDel)
{
    LANYX_CHECK_INIT(FALSE);
    return GetUtilsGlobalCtrl()->SetLogToFile(dwLogLevel, sLogDir, bAutoDel);
}

LANYX_EXPORT BOOL LANYX_GetLocalIP(char strIP[16][16], uint32_t* pValidNum, uint32_t* pEnableBind)
{
    LANYX_CHECK_INIT(FALSE);
    return Pellum_GetLocalIP(strIP, pValidNum, pEnableBind);
}

LANYX_EXPORT BOOL LANYX_SetValidIP(uint32_t dwIPIndex, uint32_t bEnableBind)
{
    LANYX_CHECK_INIT(FALSE);
    return Pellum_SetValidIP(dwIPIndex, bEnableBind);
}

LANYX_EXPORT uint32_t LANYX_GetSDKBuildVersion(void)
{
    LANYX_CHECK_INIT(0);
    Log_Write(LOG_LEVEL_INF, "The QZLanyx ver is %d.%d.%d.%d, %s %s. %s", LANYX_VER_MAJOR, LANYX_VER_MINOR,
              LANYX_VER_REV, LANYX_VER_BUILD, LANYX_BUILD_DATE, LANYX_BUILD_KIND, "The QZLanyx is dynamic version.");
    return ((u32)LANYX_VER_MAJOR << 24) | ((u32)LANYX_VER_MINOR << 16) | ((u32)LANYX_VER_REV << 8) |
           (u32)LANYX_VER_BUILD;
}

// Path text of LANYX_SetSDKInitCfg types 0/1 and LANYX_SetDllLoadPath:
// non-empty and at most LANYX_MAX_DLL_PATH_TEXT characters.
static BOOL CheckPathText(const char* pPath, const char* pEmptyLog, const char* pLongLog)
{
    if (pPath[0] == '\0')
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pEmptyLog);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (strnlen(pPath, LANYX_MAX_DLL_PATH_TEXT + 1) > LANYX_MAX_DLL_PATH_TEXT)
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pLongLog);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

LANYX_EXPORT BOOL LANYX_SetSDKInitCfg(uint32_t enumType, void* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "LANYX_SetSDKInitCfg, Param Error, pParam is NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (enumType == LANYX_INIT_CFG_LIBEAY_PATH || enumType == LANYX_INIT_CFG_SSLEAY_PATH)
    {
        const char* pPath = static_cast<const char*>(pParam);
        if (!CheckPathText(pPath, "LANYX_SetSDKInitCfg, sPath is 0", "LANYX_SetSDKInitCfg, sPath is too long"))
            return FALSE;
        BOOL bLibeay = enumType == LANYX_INIT_CFG_LIBEAY_PATH;
        const char* pName = bLibeay ? "BASE_DLL_LIBEAY" : "BASE_DLL_SSLEASY";
        BOOL bRet = Pellum_SetDllPath(bLibeay ? BASE_DLL_LIBEAY : BASE_DLL_SSLEASY, pPath);
        if (bRet)
            Log_Write(LOG_LEVEL_INF, "LANYX_SetSDKInitCfg, Pellum_SetDllPath, SUCC, %s, szSSLPath[%s]", pName, pPath);
        else
            Log_Write(LOG_LEVEL_ERR, "LANYX_SetSDKInitCfg, Failed, %s, szSSLPath[%s]", pName, pPath);
        return bRet;
    }
    if (enumType == LANYX_INIT_CFG_THREAD_POOL)
    {
        tagLANYX_INIT_CFG stCfg;
        memcpy(&stCfg, pParam, sizeof(stCfg));
        return GetUtilsGlobalCtrl()->SetInitCfg(&stCfg);
    }
    Log_Write(LOG_LEVEL_ERR, "LANYX_SetSDKInitCfg, Param Error, enumType[%d]", enumType);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

// "<folder>/<file>" with every backslash of the folder turned into '/', one
// separator between the two, in a buffer of LANYX_PATH_LEN bytes.
static BOOL BuildLibPath(const char* pDir, const char* pFile, char szOut[LANYX_PATH_LEN])
{
    memset(szOut, 0, LANYX_PATH_LEN);
    size_t nDir = strnlen(pDir, LANYX_PATH_LEN);
    size_t nFile = strlen(pFile);
    if (nDir + 1 + nFile >= LANYX_PATH_LEN)
        return FALSE;
    for (size_t i = 0; i < nDir; ++i)
        szOut[i] = pDir[i] == '\\' ? '/' : pDir[i];
    if (nDir > 0 && szOut[nDir - 1] != '/')
        szOut[nDir++] = '/';
    memcpy(szOut + nDir, pFile, nFile + 1);
    return TRUE;
}

LANYX_EXPORT BOOL LANYX_SetDllLoadPath(uint32_t dwDllType, const char* sPath)
{
    LANYX_CHECK_INIT(FALSE);
    if (sPath == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "LANYX_SetDllLoadPath, Param Error, sDllName is NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!CheckPathText(sPath, "LANYX_SetDllLoadPath, sPath is 0", "LANYX_SetDllLoadPath, sPath is too long"))
        return FALSE;
    if (dwDllType != LANYX_DLL_TYPE_OPENSSL)
    {
        Log_Write(LOG_LEVEL_ERR, "LANYX_SetDllLoadPath, Param Error, dwDllType[%d]", dwDllType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }

    char szPath[LANYX_PATH_LEN];
    if (!BuildLibPath(sPath, LANYX_OPENSSL10_CRYPTO, szPath) || !Pellum_SetDllPath(BASE_DLL_LIBEAY, szPath))
    {
        Log_Write(LOG_LEVEL_ERR, "LANYX_SetDllLoadPath, Failed, LIBEAY32_SDK, szSSLPath[%s]", szPath);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "LANYX_SetDllLoadPath, Pellum_SetDllPath, SUCC, LIBEAY32_SDK, szSSLPath[%s]", szPath);

    if (!BuildLibPath(sPath, LANYX_OPENSSL10_SSL, szPath) || !Pellum_SetDllPath(BASE_DLL_SSLEASY, szPath))
    {
        Log_Write(LOG_LEVEL_ERR, "LANYX_SetDllLoadPath, Failed, SSLEAY32_SDK, szSSLPath[%s]", szPath);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "LANYX_SetDllLoadPath, Pellum_SetDllPath, SUCC, SSLEAY32_SDK, szSSLPath[%s]", szPath);
    return TRUE;
}
