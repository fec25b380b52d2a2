// Utility functions: host names, IPv4 and IPv6 texts, socket addresses.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_addr.h"
#include "zem_error.h"
#include "zem_hostinfo.h"
#include "zem_string.h"

// Output size assumed when the caller passes 0 (the documented minimum).
#define UTILS_DOMAIN_OUT_DEFAULT 128

void Utils_DomainParse(const char* pInBuf, char* pOutBuf, u32 dwOutLen)
{
    if (pInBuf == nullptr || pOutBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_DomainParse, Invalid Param, pInBuf[0x%lX], pOutBuf[0x%lX]",
                  LogPtr(pInBuf), LogPtr(pOutBuf));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    if (dwOutLen == 0)
        dwOutLen = UTILS_DOMAIN_OUT_DEFAULT;
    if (!Utils_IsDomainName(pInBuf))
    {
        if (pOutBuf != pInBuf)
            ZEM_Strscpy(pOutBuf, pInBuf, dwOutLen);
        return;
    }
    ZEM_ADDRESSINFO_T* pList = nullptr;
    if (ZEM_GetAddressInfo(pInBuf, nullptr, nullptr, &pList) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_DomainParse, ZEM_GetAddressInfo Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    if (pList == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_DomainParse, NULL == pAddressInfo, syserror[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    for (ZEM_ADDRESSINFO_T* p = pList; p != nullptr; p = p->pNext)
    {
        char szText[UTILS_DOMAIN_OUT_DEFAULT] = {0};
        if (ZEM_GetAddrStringEx(&p->stAddr, szText, sizeof(szText)) == nullptr)
            continue;
        if (strcmp(szText, "::1") == 0)
            continue;
        ZEM_Strscpy(pOutBuf, szText, dwOutLen);
        break;
    }
    if (ZEM_FreeAddressInfo(pList) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_DomainParse, ZEM_FreeAddressInfo Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
}

BOOL Utils_IsDomainName(const char* pText)
{
    if (pText == nullptr)
        return FALSE;
    BOOL bLetter = FALSE, bDot = FALSE;
    for (const char* p = pText; *p; ++p)
    {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))
            bLetter = TRUE;
        else if (*p == '.')
            bDot = TRUE;
    }
    return bLetter && bDot;
}

BOOL Utils_IsIPAddr(const char* pText, u32* pbIPv6)
{
    if (pText == nullptr || pText[0] == '\0')
        return FALSE;
    size_t nLen = strnlen(pText, 16);
    BOOL bDigitsOnly = TRUE;
    u32 dwDots = 0;
    for (size_t i = 0; i < nLen; ++i)
    {
        char c = pText[i];
        if (c == '.')
            ++dwDots;
        else if (!(c >= '0' && c <= '9') && c != ' ')
        {
            bDigitsOnly = FALSE;
            break;
        }
    }
    if (bDigitsOnly)
    {
        if (dwDots != 3)
            return FALSE;
        int a = -1, b = -1, c = -1, d = -1;
        if (sscanf(pText, "%d.%d.%d.%d", &a, &b, &c, &d) != 4)
            return FALSE;
        if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255 || d < 0 || d > 255)
            return FALSE;
        if (pbIPv6 != nullptr)
            *pbIPv6 = 0;
        return TRUE;
    }
    if (nLen < 3 || memchr(pText, ':', nLen) == nullptr)
        return FALSE;
    if (pbIPv6 != nullptr)
        *pbIPv6 = 1;
    return TRUE;
}

u32 Utils_IPStrToInt(const char* pText)
{
    if (pText == nullptr)
        return 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (sscanf(pText, "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return 0;
    return (u32)a + ((u32)b << 8) + ((u32)c << 16) + ((u32)d << 24);
}

void Utils_IntToIPStr(u32 dwIP, char* pOut)
{
    if (pOut == nullptr)
        return;
    memset(pOut, 0, 16);
    snprintf(pOut, 16, "%u.%u.%u.%u", dwIP >> 24, (dwIP >> 16) & 255, (dwIP >> 8) & 255, dwIP & 255);
}

char* Utils_IPv6BytesToStr(const u8 byAddr[16], char* pOut)
{
    if (byAddr == nullptr || pOut == nullptr)
        return pOut;
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (ZEM_MakeAddr6(byAddr, 0, &stAddr) != 0)
        return pOut;
    char szText[ZEM_ADDR_STRLEN] = {0};
    if (ZEM_GetAddrStringEx(&stAddr, szText, sizeof(szText)) != nullptr)
    {
        ZEM_StrscpyPad(pOut, szText, ZEM_ADDR_STRLEN);
    }
    return pOut;
}

i32 Utils_IPv6StrToBytes(const char* pText, u8 byAddr[16])
{
    if (byAddr == nullptr)
        return -1;
    memset(byAddr, 0, 16);
    u32 bIPv6 = 0;
    if (pText == nullptr || !Utils_IsIPAddr(pText, &bIPv6) || !bIPv6)
        return 0;
    ZEM_ADDR_T stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (ZEM_MakeAddrByString(ZEM_AF_INET6, pText, 0, &stAddr) != 0)
        return 0;
    return ZEM_GetAddr6(&stAddr, byAddr) == 0 ? 0 : -1;
}

i32 Utils_MakeAddr(i32 iFamily, const char* pIP, u16 wPort, ZEM_ADDR_T* pAddr)
{
    if (pAddr == nullptr)
        return -1;
    if (pIP == nullptr)
        return ZEM_MakeAddrByString(iFamily, nullptr, wPort, pAddr);
    char szIP[48] = {0};
    const char* pOpen = strchr(pIP, '[');
    const char* pClose = pOpen != nullptr ? strchr(pOpen, ']') : nullptr;
    if (pOpen != nullptr && strchr(pIP, ']') != nullptr)
    {
        if (pClose == nullptr || pClose == pOpen + 1)
            return -1;
        size_t n = (size_t)(pClose - pOpen - 1);
        if (n > sizeof(szIP) - 1)
            n = sizeof(szIP) - 1;
        memcpy(szIP, pOpen + 1, n);
    }
    else
    {
        ZEM_Strscpy(szIP, pIP, sizeof(szIP));
    }
    return ZEM_MakeAddrByString(iFamily, szIP, wPort, pAddr);
}

BOOL Utils_GetAddrStringPort(ZEM_ADDR_T addr, char* pText, u32 dwTextLen, u16* pwPort)
{
    if (pText == nullptr)
        return FALSE;
    char szText[ZEM_ADDR_STRLEN] = {0};
    ZEM_GetAddrStringEx(&addr, szText, sizeof(szText));
    if (dwTextLen > 0)
    {
        ZEM_StrscpyPad(pText, szText, dwTextLen);
    }
    if (pwPort != nullptr)
        *pwPort = ZEM_GetAddrPort(&addr);
    return TRUE;
}
