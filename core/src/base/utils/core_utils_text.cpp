// Utility functions: thread pools, texts and paths, hex and random texts.
#include <cstdio>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "security/openssl_api.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_sysutil.h"
#include "zem_time.h"

#define UTILS_POOL_IDLE_TIMEOUT  30000
#define UTILS_POOL_STACK_SIZE    0x20000
#define UTILS_PATH_BUF_LEN       261

ZEM_THREADPOOLFLEX_T Utils_CreateThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork, u32 dwMaxThreads)
{
    if (dwMaxThreads == 0)
    {
        PELLUM_THREADPOOL_PARAM stParam = {0, 0, 0};
        GetCoreGlobalCtrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&stParam), ENUM_PELLUM_THREADPOOL_DEFAULT);
        dwMaxThreads = stParam.dwMaxCount;
    }
    ZEM_THREADPOOLFLEX_T hPool =
        ZEM_ThreadPoolFlex_Create((i32)dwMaxThreads, UTILS_POOL_IDLE_TIMEOUT, fnWork, UTILS_POOL_STACK_SIZE);
    if (hPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_CreateThreadPool, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
    }
    return hPool;
}

BOOL Utils_PostWorkToThreadPool(ZEM_THREADPOOLFLEX_T hThreadPool, i32 iIgnored, void* pParam)
{
    (void)iIgnored;
    if (hThreadPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_PostWorkToThreadPool, Invalid hThreadPool[%d]", 0);
        return FALSE;
    }
    if (ZEM_ThreadPoolFlex_Work(hThreadPool, pParam) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_PostWorkToThreadPool, ZEM_ThreadPoolFlex_Work Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL Utils_DestroyThreadPool(ZEM_THREADPOOLFLEX_T hThreadPool)
{
    if (hThreadPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_DestroyThreadPool, Invalid hThreadPool[%d]", 0);
        return FALSE;
    }
    ZEM_ThreadPoolFlex_Destroy(hThreadPool);
    return TRUE;
}

const char* Utils_StrnStr(const char* pSrc, const char* pFind, u32 dwMax)
{
    if (pSrc == nullptr)
        return nullptr;
    if (pFind == nullptr || pFind[0] == '\0')
        return pSrc;
    size_t nSrc = strnlen(pSrc, dwMax);
    size_t nFind = strlen(pFind);
    if (nFind > nSrc)
        return nullptr;
    for (size_t i = 0; i + nFind <= nSrc; ++i)
    {
        if (memcmp(pSrc + i, pFind, nFind) == 0)
            return pSrc + i;
    }
    return nullptr;
}

BOOL Utils_GetSubString(const char* pSrc, u32 dwSrcLen, const char* pStart, const char* pEnd, char* pOut,
                        u32 dwOutSize)
{
    if (pSrc == nullptr || pOut == nullptr || (pStart == nullptr && pEnd == nullptr))
        return FALSE;
    size_t nSrc = strnlen(pSrc, dwSrcLen);
    const char* pBegin = pSrc;
    if (pStart != nullptr)
    {
        const char* pFound = Utils_StrnStr(pSrc, pStart, (u32)nSrc);
        if (pFound == nullptr)
            return FALSE;
        pBegin = pFound + strlen(pStart);
    }
    const char* pLimit = pSrc + nSrc;
    const char* pStop = pLimit;
    if (pEnd != nullptr)
    {
        const char* pFound = Utils_StrnStr(pBegin, pEnd, (u32)(pLimit - pBegin));
        if (pFound == nullptr)
            return FALSE;
        pStop = pFound;
    }
    size_t nPart = (size_t)(pStop - pBegin);
    if (nPart >= dwOutSize)
        return FALSE;
    memcpy(pOut, pBegin, nPart);
    pOut[nPart] = '\0';
    return TRUE;
}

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
    strncpy(szTmp, pPath, UTILS_PATH_BUF_LEN - 1);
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

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

BOOL HexStringToByteArray(const char* pHex, u32 dwHexLen, u8* pOut, u32 dwOutLen)
{
    if (pHex == nullptr || pOut == nullptr)
        return FALSE;
    BOOL bOk = TRUE;
    u32 dwIn = 0, dwOut = 0;
    while (dwIn + 2 <= dwHexLen && dwOut < dwOutLen && pHex[dwIn] != '\0' && pHex[dwIn + 1] != '\0')
    {
        int hi = HexValue(pHex[dwIn]);
        int lo = HexValue(pHex[dwIn + 1]);
        if (hi < 0 || lo < 0)
        {
            // A bad pair is reported; its byte is left as the caller had it.
            Log_Write(LOG_LEVEL_ERR, "HexStringToByteArray, sscanf Failed");
            bOk = FALSE;
        }
        else
        {
            pOut[dwOut] = (u8)((hi << 4) | lo);
        }
        dwIn += 2;
        ++dwOut;
    }
    return bOk;
}

void ByteArrayToHexString(const u8* pSrc, i32 nSrcLen, char* pDst, i32 nDstLen)
{
    if (pDst == nullptr || nDstLen <= 0)
        return;
    memset(pDst, 0, (size_t)nDstLen);
    if (pSrc == nullptr || nSrcLen < 0 || nSrcLen > nDstLen / 2)
    {
        Log_Write(LOG_LEVEL_ERR, "ByteArrayToHexString, Invalid Length, nSrcLen[%d], nDstLen[%d]", nSrcLen, nDstLen);
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    for (i32 i = 0; i < nSrcLen; ++i)
    {
        pDst[2 * i] = kDigits[pSrc[i] >> 4];
        pDst[2 * i + 1] = kDigits[pSrc[i] & 15];
    }
    if (2 * nSrcLen < nDstLen)
        pDst[2 * nSrcLen] = '\0';
}

static void WriteHexFromBytes(char* pOut, u32 dwLen, u8 (*fnNext)(void* pCtx), void* pCtx)
{
    static const char kDigits[] = "0123456789abcdef";
    for (u32 i = 0; i < dwLen; i += 2)
    {
        u8 by = fnNext(pCtx);
        pOut[i] = kDigits[by >> 4];
        if (i + 1 < dwLen)
            pOut[i + 1] = kDigits[by & 15];
    }
}

static u8 NextRandomByte(void*)
{
    return (u8)(ZEM_Rand() & 0xFF);
}

void Utils_GetRandomHex(char* pOut, u32 dwLen)
{
    if (pOut == nullptr)
        return;
    WriteHexFromBytes(pOut, dwLen, NextRandomByte, nullptr);
}

void Utils_GetRandomHex32(char* pOut)
{
    Utils_GetRandomHex(pOut, 32);
}

void Utils_GetRandomHex16(char* pOut)
{
    Utils_GetRandomHex(pOut, 16);
}

u32 Utils_GetRandom(u32 bSeed)
{
    (void)bSeed;  // the runtime's generator is seeded once; reseeding would repeat values
    return (u32)(ZEM_Rand() & 0x7FFF);
}

const char* Utils_GetMqttMsgTypeName(i32 iType)
{
    switch (iType)
    {
    case 1: return "MSG_CONNECT";
    case 2: return "MSG_CONNACK";
    case 3: return "MSG_PUBLISH";
    case 4: return "MSG_PUBLISH_ACK";
    case 8: return "MSG_SUBSCRIBE";
    case 9: return "MSG_SUBSCRIBE_ACK";
    case 10: return "MSG_UNSUBSCRIBE";
    case 11: return "MSG_UNSUBSCRIBE_ACK";
    case 12: return "MSG_PINGREQ";
    case 13: return "MSG_PINGRSP";
    case 14: return "MSG_DISCONNECT";
    case 96: return "MSG_PRIVATE_SESSION_KEY_SEARCH";
    case 101: return "MSG_PRIVATE_ERROR";
    case 111: return "MSG_PRIVATE_INIT_AUTH_CONTEXT";
    default: return "NULL";
    }
}

void Utils_Assert()
{
    Log_Write(LOG_LEVEL_ERR, "Utils_Assert!");
}

struct RANDOM_BYTES_CURSOR
{
    const u8* pBytes;
    u32       dwNext;
};

static u8 NextCursorByte(void* pCtx)
{
    RANDOM_BYTES_CURSOR* p = static_cast<RANDOM_BYTES_CURSOR*>(pCtx);
    return p->pBytes[p->dwNext++];
}

void Utils_GetRandomHexSSL(char* pOut, u32 dwLen)
{
    if (pOut == nullptr)
        return;
    // Up to 16 digits come from 8 bytes of OpenSSL's generator. Longer texts,
    // a missing library and a failed draw (any result but 1; the bytes of a
    // failed draw are not random) use the runtime's seeded generator.
    if (dwLen <= 16)
    {
        u8 byRand[8] = {0};
        if (GetOpenSSLAPI()->SSLTrans_RAND_Bytes(byRand, (int)sizeof(byRand)) == 1)
        {
            RANDOM_BYTES_CURSOR struCursor = {byRand, 0};
            WriteHexFromBytes(pOut, dwLen, NextCursorByte, &struCursor);
            memset(byRand, 0, sizeof(byRand));
            return;
        }
    }
    Utils_GetRandomHex(pOut, dwLen);
}
