// Run-time library loader of the families and the frame's text checks.
#include <dlfcn.h>

#include <cstring>

#include "lanyx_text_check.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "zem_dso.h"
#include "zem_string.h"

namespace Ostrix {

// Appends pText when it fits with its terminator; FALSE (nothing written) otherwise.
static BOOL AppendIfFits(char* pOut, u32 dwSize, const char* pText)
{
    size_t nHave = strnlen(pOut, dwSize);
    size_t nAdd = strlen(pText);
    if (nHave + nAdd >= dwSize)
        return FALSE;
    memcpy(pOut + nHave, pText, nAdd + 1);
    return TRUE;
}

BOOL CUtilsGlobalCtrl::GetLocalPath(char* pOut, u32 dwSize)
{
    if (pOut == nullptr || dwSize == 0)
        return FALSE;
    pOut[0] = '\0';

    // The folder of the module that holds this code (libQZLanyx.so).
    Dl_info stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (dladdr(reinterpret_cast<void*>(&GetUtilsGlobalCtrl), &stInfo) == 0 || stInfo.dli_fname == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "CUtilsGlobalCtrl::GetLocalPath, GetModuleHandleA, Failed ");
    }
    else
    {
        char szModule[LANYX_PATH_LEN];
        memset(szModule, 0, sizeof(szModule));
        size_t nName = strlen(stInfo.dli_fname);
        if (nName == 0 || nName >= sizeof(szModule))
        {
            Log_Write(LOG_LEVEL_DBG, "CUtilsGlobalCtrl::GetLocalPath, GetModuleFileNameA, Failed ");
        }
        else
        {
            memcpy(szModule, stInfo.dli_fname, nName);
            Log_Write(LOG_LEVEL_DBG, "CUtilsGlobalCtrl::GetLocalPath, QZLanyx.dll, Path[%s] ", szModule);
            char* pSlash = strrchr(szModule, '/');
            if (pSlash != nullptr)
            {
                size_t nDir = (size_t)(pSlash - szModule);
                if (nDir + 1 < dwSize)
                {
                    memcpy(pOut, szModule, nDir);
                    pOut[nDir] = '/';
                    pOut[nDir + 1] = '\0';
                }
            }
        }
    }

    if (pOut[0] != '\0')
    {
        if (!AppendIfFits(pOut, dwSize, LANYX_DEPEND_DIR))
            pOut[0] = '\0';
    }
    if (pOut[0] == '\0')
    {
        if (strlen(".//") + strlen(LANYX_DEPEND_DIR) < dwSize)
        {
            ZEM_Strscpy(pOut, ".//", dwSize);
            strcat(pOut, LANYX_DEPEND_DIR);
        }
    }
    return TRUE;
}

BOOL CUtilsGlobalCtrl::SetDependLibName(i32 iType, const char* pName)
{
    if (pName == nullptr || strnlen(pName, LANYX_PATH_LEN) >= LANYX_PATH_LEN)
        return FALSE;
    char* pField = iType == LANYX_DEPEND_LIB_KVT ? m_szKvtLibName
                 : iType == LANYX_DEPEND_LIB_SIP ? m_szSipLibName
                                                 : nullptr;
    if (pField == nullptr)
        return FALSE;
    memset(pField, 0, LANYX_PATH_LEN);
    memcpy(pField, pName, strlen(pName));
    return TRUE;
}

const char* CUtilsGlobalCtrl::GetDependLibName(i32 iType)
{
    if (iType == LANYX_DEPEND_LIB_KVT)
        return m_szKvtLibName;
    if (iType == LANYX_DEPEND_LIB_SIP)
        return m_szSipLibName;
    return nullptr;
}

ZEM_HANDLE CUtilsGlobalCtrl::LoadDependLib(i32 iType)
{
    const char* pName = GetDependLibName(iType);
    if (pName == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }

    char szTempPath[LANYX_PATH_LEN];
    memset(szTempPath, 0, sizeof(szTempPath));
    GetLocalPath(szTempPath, sizeof(szTempPath));
    Log_Write(LOG_LEVEL_INF, "GetLocalPath, cTempPath[%s] ", szTempPath);

    // Folder and name together must fit the path buffer; otherwise only the
    // bare name is tried.
    if (AppendIfFits(szTempPath, sizeof(szTempPath), pName))
    {
        ZEM_HANDLE hDso = ZEM_LoadDSo(szTempPath);
        if (hDso != 0)
        {
            Log_Write(LOG_LEVEL_INF, "GlobalCtrl load [%s]  success and get handle[%#lx]", szTempPath,
                      (unsigned long)hDso);
            return hDso;
        }
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "GlobalCtrl load, path too long for [%s%s]", szTempPath, pName);
    }

    ZEM_HANDLE hDso = ZEM_LoadDSo(pName);
    if (hDso != 0)
        Log_Write(LOG_LEVEL_INF, "GlobalCtrl load2 [%s]  success and get handle[%#lx]", pName, (unsigned long)hDso);
    else
        Log_Write(LOG_LEVEL_ERR, "GlobalCtrl load2 [%s]  failed and get handle[%#lx]", pName, (unsigned long)hDso);
    return hDso;
}

} // namespace Ostrix

// Text checks.

static BOOL IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static u32 HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return (u32)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (u32)(c - 'a' + 10);
    return (u32)(c - 'A' + 10);
}

BOOL Utils_IsHexString(const char* pText, u32 n)
{
    if (pText == nullptr || n == 0)
        return FALSE;
    for (u32 i = 0; i < n; ++i)
    {
        if (!IsHexDigit(pText[i]))
            return FALSE;
    }
    return TRUE;
}

// Offset of the CR LF that ends the line starting at dwPos, or -1 when the
// buffer holds no such CR LF.
static i64 FindLineEnd(const char* pBody, u32 dwLen, u32 dwPos)
{
    for (u32 i = dwPos; i + 1 < dwLen; ++i)
    {
        if (pBody[i] == '\r' && pBody[i + 1] == '\n')
            return (i64)i;
    }
    return -1;
}

// Longest chunk-size in hex digits (the size is a 32-bit value).
#define CHUNK_SIZE_MAX_DIGITS 8

BOOL Utils_IsChunkedBodyComplete(const char* pBody, u32 dwLen)
{
    if (pBody == nullptr)
        return FALSE;
    u32 dwPos = 0;
    for (;;)
    {
        // chunk-size [ chunk-ext ] CRLF
        i64 iEnd = FindLineEnd(pBody, dwLen, dwPos);
        if (iEnd < 0)
            return FALSE;
        u32 dwLineEnd = (u32)iEnd;
        u32 dwDigits = 0;
        u64 qwSize = 0;
        while (dwPos + dwDigits < dwLineEnd && IsHexDigit(pBody[dwPos + dwDigits]))
        {
            qwSize = (qwSize << 4) | HexValue(pBody[dwPos + dwDigits]);
            ++dwDigits;
        }
        if (dwDigits == 0 || dwDigits > CHUNK_SIZE_MAX_DIGITS)
            return FALSE;
        char cNext = pBody[dwPos + dwDigits];
        if (dwPos + dwDigits < dwLineEnd && cNext != ';' && cNext != ' ' && cNext != '\t')
            return FALSE;
        dwPos = dwLineEnd + 2;

        if (qwSize == 0)
        {
            // trailer fields, each ending with CR LF, then an empty line
            for (;;)
            {
                iEnd = FindLineEnd(pBody, dwLen, dwPos);
                if (iEnd < 0)
                    return FALSE;
                if ((u32)iEnd == dwPos)
                    return TRUE;
                dwPos = (u32)iEnd + 2;
            }
        }

        // chunk-data CRLF
        u64 qwNeed = (u64)dwPos + qwSize + 2;
        if (qwNeed > dwLen)
            return FALSE;
        u32 dwDataEnd = (u32)(dwPos + qwSize);
        if (pBody[dwDataEnd] != '\r' || pBody[dwDataEnd + 1] != '\n')
            return FALSE;
        dwPos = dwDataEnd + 2;
    }
}
