// LANYX_GetPakageInfo: asks an upgrade server for the package of a firmware
// code over the library's own HTTP client.
#include <cstdio>
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"

static_assert(sizeof(LANYX_PACKAGE_COND) == 324, "LANYX_PACKAGE_COND");
static_assert(sizeof(LANYX_PACKAGE_INFO) == 1024, "LANYX_PACKAGE_INFO");

// The value of "key": "value" (the value starts 3 characters after the key's
// end and ends before the next quote); at most dwOutLen - 1 bytes are copied
// and the field is terminated. FALSE leaves pOut untouched.
BOOL GetJsonStringValue(const char* pText, const char* pKey, char* pOut, u32 dwOutLen)
{
    const char* pHit = strstr(pText, pKey);
    if (pHit == nullptr) return FALSE;
    const char* pValue = pHit + strlen(pKey);
    for (u32 i = 0; i < 3; ++i) {
        if (*pValue == '\0') return FALSE;
        ++pValue;
    }
    const char* pEnd = strchr(pValue, '"');
    if (pEnd == nullptr) return FALSE;
    size_t n = (size_t)(pEnd - pValue);
    if (n > dwOutLen - 1) n = dwOutLen - 1;
    memcpy(pOut, pValue, n);
    pOut[n] = '\0';
    return TRUE;
}

LANYX_EXPORT int LANYX_GetPakageInfo(LANYX_PACKAGE_COND* lpCond, LANYX_PACKAGE_INFO* lpInfo)
{
    {
        Ostrix::CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());
        if (!busyGuard.IsEntered()) return FALSE;
    }
    if (lpCond == nullptr || lpInfo == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_GetPakageInfo, Invalid Param, lpCond[0x%lX], lpInfo[0x%lX]", LogPtr(lpCond), LogPtr(lpInfo));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (lpCond->dwSize != sizeof(LANYX_PACKAGE_COND)) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_GetPakageInfo, Invalid dwSize[%d]", lpCond->dwSize);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szServer[191] = {0};
    memcpy(szServer, lpCond->szServerAddr, sizeof(lpCond->szServerAddr));
    char szCode[129] = {0};
    memcpy(szCode, lpCond->szFirmwareCode, sizeof(lpCond->szFirmwareCode));
    char szAddr[128] = {0};
    Pellum_DomainParse(szServer, szAddr, sizeof(szAddr));
    if (szAddr[0] == '\0') memcpy(szAddr, szServer, strnlen(szServer, sizeof(szAddr) - 1));
    int h = NET_HTTPCLIENT_Create();
    if (h < 0) {
        Log_Write(LOG_LEVEL_ERR, "LANYX_GetPakageInfo, NET_HTTPCLIENT_Create Failed, Error[%d]", Pellum_GetLastError());
        return FALSE;
    }
    auto Fail = [&](const char* pText) {
        u32 dwErr = Pellum_GetLastError();
        NET_HTTPCLIENT_Destroy(h);
        Pellum_SetLastError(dwErr);
        Log_Write(LOG_LEVEL_ERR, "%s", pText);
        return FALSE;
    };
    if (!NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_PARAM, (void*)"Cache-Control", 13, (void*)"no-cache", 8))
        return Fail("LANYX_GetPakageInfo, NET_HTTPCLIENT_SetParam Cache-Control Failed");
    if (!NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_PARAM, (void*)"Content-Type", 12, (void*)"application/x-www-form-urlencoded", 33))
        return Fail("LANYX_GetPakageInfo, NET_HTTPCLIENT_SetParam Content-Type Failed");
    char szBody[256];
    i32 n = snprintf(szBody, sizeof(szBody), "firmwareCode=%s", szCode);
    if (n < 0 || n >= (i32)sizeof(szBody)) n = (i32)sizeof(szBody) - 1;
    if (!NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_BODY, nullptr, 0, szBody, (u32)n))
        return Fail("LANYX_GetPakageInfo, NET_HTTPCLIENT_SetParam ENUM_HTTP_BODY Failed");
    char szUrl[256];
    BOOL bV6 = strchr(szAddr, ':') != nullptr;
    snprintf(szUrl, sizeof(szUrl), bV6 ? "http://[%s]:%d/%s/" : "http://%s:%d/%s/", szAddr, lpCond->wPort, "upgrade/package/query");
    LANYX_HTTP_SHORT_EXCHANGE_EX stEx;
    memset(&stEx, 0, sizeof(stEx));
    stEx.lpReqUrl = szUrl;
    stEx.dwReqUrlLen = (u32)strlen(szUrl);
    stEx.byHttpMethod = LANYX_HTTP_METHOD_POST;
    if (!NET_HTTPCLIENT_ShortLinkExchange(h, &stEx)) {
        u32 dwErr = Pellum_GetLastError();
        NET_HTTPCLIENT_Destroy(h);
        Pellum_SetLastError(dwErr);
        Log_Write(LOG_LEVEL_ERR, "LANYX_GetPakageInfo, NET_HTTPCLIENT_ShortLinkExchange Failed, Error[%d]", dwErr);
        return FALSE;
    }
    char* pRecv = (char*)Pellum_NewArray(stEx.dwOutBufLen + 1);
    if (pRecv == nullptr) {
        NET_HTTPCLIENT_Destroy(h);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "LANYX_GetPakageInfo, New pRecvBuf Failed, dwOutBufLen[%d]", stEx.dwOutBufLen);
        return FALSE;
    }
    if (stEx.dwOutBufLen) memcpy(pRecv, stEx.lpOutBuf, stEx.dwOutBufLen);
    pRecv[stEx.dwOutBufLen] = '\0';
    NET_HTTPCLIENT_Destroy(h);
    lpInfo->dwSize = sizeof(LANYX_PACKAGE_INFO);
    GetJsonStringValue(pRecv, "firmwareCode", lpInfo->szFirmwareCode, sizeof(lpInfo->szFirmwareCode));
    GetJsonStringValue(pRecv, "version", lpInfo->szVersion, sizeof(lpInfo->szVersion));
    BOOL bUrl = GetJsonStringValue(pRecv, "packageUrl", lpInfo->szPackageUrl, sizeof(lpInfo->szPackageUrl));
    BOOL bRet = FALSE;
    if (bUrl) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
        bRet = TRUE;
    } else {
        char szCodeValue[32] = {0};
        BOOL bCode = GetJsonStringValue(pRecv, "resultCode", szCodeValue, sizeof(szCodeValue));
        Pellum_SetLastError(bCode && strcmp(szCodeValue, "-4") == 0 ? OSTRIX_ERR_NO_PACKAGE : OSTRIX_ERR_BAD_DATA);
    }
    Pellum_DelArray(pRecv);
    return bRet;
}
