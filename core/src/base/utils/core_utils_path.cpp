// Paths: normalising, directory texts, making directories, the program's folder, file names.
#include <cstdio>
#include <cstring>

#include "base/utils/core_utils.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_string.h"
#include "zem_sysutil.h"

#define UTILS_PATH_BUF_LEN       261

BOOL Utils_NormalizePath(char* pPath, u32 dwBufLen, u32 bAddSlash)
{
    if (pPath == nullptr || dwBufLen < 2 || pPath[dwBufLen - 1] != '\0')
        return FALSE;
    for (char* p = pPath; *p; ++p)
    {
        if (*p == '\\')
            *p = '/';
    }
    size_t n = strlen(pPath);
    if (bAddSlash)
    {
        if ((n == 0 || pPath[n - 1] != '/') && n + 2 <= dwBufLen)
        {
            pPath[n] = '/';
            pPath[n + 1] = '\0';
        }
    }
    else if (n > 0 && pPath[n - 1] == '/')
    {
        pPath[n - 1] = '\0';
    }
    return TRUE;
}

char* Utils_FormatDirPath(char* pPath)
{
    if (pPath == nullptr)
        return nullptr;
    for (char* p = pPath; *p; ++p)
    {
        if (*p == '\\')
            *p = '/';
    }
    size_t n = strlen(pPath);
    if (n == 0)
        return pPath;
    if (pPath[n - 1] != '/')
    {
        pPath[n] = '/';
        pPath[n + 1] = '\0';
        ++n;
    }
    return pPath + n;
}

void Utils_RemoveDoubleSlash(char* pPath)
{
    if (pPath == nullptr)
        return;
    char szTmp[UTILS_PATH_BUF_LEN] = {0};
    ZEM_Strscpy(szTmp, pPath, UTILS_PATH_BUF_LEN);
    char* p = szTmp;
    while ((p = strstr(p, "//")) != nullptr)
        memmove(p, p + 1, strlen(p + 1) + 1);
    memset(pPath, 0, UTILS_PATH_BUF_LEN);
    memcpy(pPath, szTmp, strnlen(szTmp, UTILS_PATH_BUF_LEN - 1));
}

BOOL Utils_MakeDirs(char* pPath)
{
    if (pPath == nullptr)
        return FALSE;
    Utils_FormatDirPath(pPath);
    size_t n = strlen(pPath);
    for (size_t i = 1; i < n; ++i)
    {
        if (pPath[i] != '/' && pPath[i] != '\\')
            continue;
        char szDir[UTILS_PATH_BUF_LEN * 4] = {0};
        size_t nCopy = i < sizeof(szDir) - 1 ? i : sizeof(szDir) - 1;
        memcpy(szDir, pPath, nCopy);
        ZEM_MakeDir(szDir);
    }
    return TRUE;
}

BOOL Utils_GetCurExeDir(char* pBuf, u32 dwBufLen)
{
    if (pBuf == nullptr || dwBufLen < 2)
        return FALSE;
    memset(pBuf, 0, dwBufLen);
    if (ZEM_GetCurExePath(pBuf, dwBufLen) != 0)
    {
        memset(pBuf, 0, dwBufLen);
        return FALSE;
    }
    pBuf[dwBufLen - 1] = '\0';
    char* pSep = nullptr;
    for (char* p = pBuf; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            pSep = p;
    }
    if (pSep != nullptr)
        memset(pSep + 1, 0, dwBufLen - (u32)(pSep + 1 - pBuf));
    return TRUE;
}

BOOL Utils_GetLastPathPart(const char* pPath, char* pOut)
{
    if (pPath == nullptr || pOut == nullptr || pPath[0] == '\0' || strlen(pPath) >= 260)
        return FALSE;
    const char* pSep = nullptr;
    for (const char* p = pPath; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            pSep = p;
    }
    const char* pFrom = pSep != nullptr ? pSep : pPath;
    memcpy(pOut, pFrom, strlen(pFrom));
    return TRUE;
}

const char* Utils_GetFileName(const char* pPath)
{
    if (pPath == nullptr)
        return nullptr;
    const char* pName = pPath;
    for (const char* p = pPath; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            pName = p + 1;
    }
    return pName;
}
