// Socket address records, text conversion and byte order.
#include "zem_addr.h"
#include "zem_error.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

i32 ZEM_AddrToSys(const ZEM_ADDR_T* pAddr, void* pSysAddr, u32* pdwSysLen)
{
    if (pAddr == NULL || pSysAddr == NULL)
        return ZEM_ERROR;
    if (pAddr->wFamily == ZEM_AF_INET)
    {
        sockaddr_in sin;
        memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_port = pAddr->wPort;
        sin.sin_addr.s_addr = pAddr->dwAddr4;
        memcpy(pSysAddr, &sin, sizeof(sin));
        if (pdwSysLen != NULL)
            *pdwSysLen = sizeof(sin);
        return ZEM_OK;
    }
    if (pAddr->wFamily == ZEM_AF_INET6)
    {
        sockaddr_in6 sin6;
        memset(&sin6, 0, sizeof(sin6));
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = pAddr->wPort;
        sin6.sin6_flowinfo = pAddr->dwAddr4;
        memcpy(&sin6.sin6_addr, pAddr->byAddr6, 16);
        sin6.sin6_scope_id = pAddr->dwScopeId;
        memcpy(pSysAddr, &sin6, sizeof(sin6));
        if (pdwSysLen != NULL)
            *pdwSysLen = sizeof(sin6);
        return ZEM_OK;
    }
    return ZEM_ERROR;
}

i32 ZEM_AddrFromSys(const void* pSysAddr, u32 dwSysLen, ZEM_ADDR_T* pAddr)
{
    if (pSysAddr == NULL || pAddr == NULL || dwSysLen < sizeof(sa_family_t))
        return ZEM_ERROR;
    sa_family_t family;
    memcpy(&family, pSysAddr, sizeof(family));
    memset(pAddr, 0, sizeof(*pAddr));
    if (family == AF_INET && dwSysLen >= sizeof(sockaddr_in))
    {
        sockaddr_in sin;
        memcpy(&sin, pSysAddr, sizeof(sin));
        pAddr->wFamily = ZEM_AF_INET;
        pAddr->wPort = sin.sin_port;
        pAddr->dwAddr4 = sin.sin_addr.s_addr;
        return ZEM_OK;
    }
    if (family == AF_INET6 && dwSysLen >= sizeof(sockaddr_in6))
    {
        sockaddr_in6 sin6;
        memcpy(&sin6, pSysAddr, sizeof(sin6));
        pAddr->wFamily = ZEM_AF_INET6;
        pAddr->wPort = sin6.sin6_port;
        pAddr->dwAddr4 = sin6.sin6_flowinfo;
        memcpy(pAddr->byAddr6, &sin6.sin6_addr, 16);
        pAddr->dwScopeId = sin6.sin6_scope_id;
        return ZEM_OK;
    }
    return ZEM_ERROR;
}

i32 ZEM_MakeAddr4(u32 dwAddr, u16 wPort, ZEM_ADDR_T* pAddr)
{
    if (pAddr == NULL)
        return ZEM_ERROR;
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->wFamily = ZEM_AF_INET;
    pAddr->wPort = htons(wPort);
    pAddr->dwAddr4 = dwAddr;
    return ZEM_OK;
}

i32 ZEM_MakeAddr6(const u8* pAddr6, u16 wPort, ZEM_ADDR_T* pAddr)
{
    if (pAddr == NULL)
        return ZEM_ERROR;
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->wFamily = ZEM_AF_INET6;
    pAddr->wPort = htons(wPort);
    if (pAddr6 != NULL)
        memcpy(pAddr->byAddr6, pAddr6, 16);
    return ZEM_OK;
}

namespace
{

// Reads an IPv6 text into 16 bytes: white space ignored, at most one gap,
// embedded dotted IPv4 in a part of 7 to 15 characters.
bool ReadIpv6(const char* pText, u8* pOut)
{
    size_t len = strlen(pText);
    if (len >= 256)
        return false;
    char copy[256];
    size_t n = 0;
    for (size_t i = 0; i < len; ++i)
        if (!isspace((unsigned char)pText[i]))
            copy[n++] = pText[i];
    copy[n] = '\0';

    size_t colons = 0;
    for (size_t i = 0; i < n; ++i)
        if (copy[i] == ':')
            ++colons;
    if (colons > 9)
        return false;

    u16 groups[8] = {0};
    int count = 0;
    int gap = -1;
    size_t parts = colons + 1;
    const char* p = copy;
    for (size_t part = 0; part < parts; ++part)
    {
        const char* end = strchr(p, ':');
        size_t plen = end ? (size_t)(end - p) : strlen(p);
        if (plen == 0)
        {
            if (part != 0 && part != parts - 1)
            {
                if (gap >= 0)
                    return false;
                gap = count;
            }
        }
        else if (plen <= 4)
        {
            u32 v = 0;
            for (size_t i = 0; i < plen; ++i)
            {
                char c = p[i];
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else return false;
                v = v * 16 + (u32)d;
            }
            if (count >= 8)
                return false;
            groups[count++] = (u16)v;
        }
        else if (plen >= 7 && plen <= 15)
        {
            u32 b[4] = {0};
            int nb = 0;
            bool digit = false;
            for (size_t i = 0; i < plen; ++i)
            {
                char c = p[i];
                if (c >= '0' && c <= '9')
                {
                    if (nb == 0) nb = 1;
                    b[nb - 1] = b[nb - 1] * 10 + (u32)(c - '0');
                    if (b[nb - 1] > 255)
                        return false;
                    digit = true;
                }
                else if (c == '.')
                {
                    if (!digit || nb >= 4)
                        return false;
                    ++nb;
                    digit = false;
                }
                else
                    return false;
            }
            if (nb != 4 || !digit)
                return false;
            if (count >= 7)
                return false;
            groups[count++] = (u16)((b[0] << 8) | b[1]);
            groups[count++] = (u16)((b[2] << 8) | b[3]);
        }
        else
            return false;
        if (end == NULL)
            break;
        p = end + 1;
    }

    if (count < 8)
    {
        if (gap < 0)
            return false;
        u16 full[8] = {0};
        int tail = count - gap;
        for (int i = 0; i < gap; ++i)
            full[i] = groups[i];
        for (int i = 0; i < tail; ++i)
            full[8 - tail + i] = groups[gap + i];
        memcpy(groups, full, sizeof(groups));
    }
    for (int i = 0; i < 8; ++i)
    {
        pOut[2 * i] = (u8)(groups[i] >> 8);
        pOut[2 * i + 1] = (u8)(groups[i] & 0xFF);
    }
    return true;
}

// Strict dotted-decimal IPv4 reader: four decimal parts, each 0..255.
bool ReadIpv4(const char* pText, u8* pOut)
{
    u32 parts[4] = {0};
    int begun = 0;
    bool lastDigit = false;
    for (const char* p = pText; *p; ++p)
    {
        if (*p >= '0' && *p <= '9')
        {
            if (!lastDigit)
            {
                if (begun >= 4)
                    return false;
                ++begun;
            }
            parts[begun - 1] = parts[begun - 1] * 10 + (u32)(*p - '0');
            if (parts[begun - 1] > 255)
                return false;
            lastDigit = true;
        }
        else if (*p == '.')
        {
            if (!lastDigit || begun >= 4)
                return false;
            lastDigit = false;
        }
        else
            return false;
    }
    if (begun != 4 || !lastDigit)
        return false;
    for (int i = 0; i < 4; ++i)
        pOut[i] = (u8)parts[i];
    return true;
}

bool Ipv4Text(const u8* b, char* pOut, size_t dwLen)
{
    char tmp[16];
    int n = snprintf(tmp, sizeof(tmp), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (n < 0 || (size_t)n + 1 > dwLen)
        return false;
    memcpy(pOut, tmp, (size_t)n + 1);
    return true;
}

bool Ipv6Text(const u8* b, char* pOut, size_t dwLen)
{
    u16 g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = (u16)((b[2 * i] << 8) | b[2 * i + 1]);
    int best = -1, bestLen = 0;
    for (int i = 0; i < 8;)
    {
        if (g[i] != 0)
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0)
            ++j;
        if (j - i > bestLen)
        {
            best = i;
            bestLen = j - i;
        }
        i = j;
    }
    if (bestLen < 2)
        best = -1;

    char tmp[ZEM_ADDR_STRLEN];
    size_t n = 0;
    bool embedded = best == 0 && (bestLen == 6 || (bestLen == 5 && g[5] == 0xFFFF));
    for (int i = 0; i < 8; ++i)
    {
        if (best >= 0 && i >= best && i < best + bestLen)
        {
            if (i == best)
            {
                tmp[n++] = ':';
                if (i + bestLen == 8)
                    tmp[n++] = ':';
            }
            continue;
        }
        if (embedded && i == 6)
        {
            tmp[n++] = ':';
            n += (size_t)snprintf(tmp + n, sizeof(tmp) - n, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
            break;
        }
        if (i != 0)
            tmp[n++] = ':';
        n += (size_t)snprintf(tmp + n, sizeof(tmp) - n, "%x", g[i]);
    }
    tmp[n] = '\0';
    if (n + 1 > dwLen)
        return false;
    memcpy(pOut, tmp, n + 1);
    return true;
}

} // namespace

i32 ZEM_MakeAddrByString(i32 iFamily, const char* pText, u16 wPort, ZEM_ADDR_T* pAddr)
{
    if (pAddr == NULL)
        return ZEM_ERROR;
    memset(pAddr, 0, sizeof(*pAddr));
    if (pText != NULL && pText[0] != '\0')
    {
        if (iFamily == ZEM_AF_INET)
        {
            // inet_aton takes the shorter dotted forms and octal and hex parts
            // and, unlike inet_addr, can give 255.255.255.255.
            in_addr in;
            if (inet_aton(pText, &in) == 0)
                return ZEM_ERROR;
            pAddr->dwAddr4 = in.s_addr;
        }
        else if (iFamily == ZEM_AF_INET6)
        {
            if (!ReadIpv6(pText, pAddr->byAddr6))
                return ZEM_ERROR;
        }
        else
            return ZEM_ERROR;
    }
    else if (iFamily != ZEM_AF_INET && iFamily != ZEM_AF_INET6)
        return ZEM_ERROR;
    pAddr->wFamily = (u16)iFamily;
    pAddr->wPort = htons(wPort);
    return ZEM_OK;
}

i32 ZEM_MakeAddr(const void* pSysAddr, u32 dwLen, ZEM_ADDR_T* pAddr)
{
    if (pSysAddr == NULL || dwLen == 0 || pAddr == NULL)
        return ZEM_ERROR;
    memset(pAddr, 0, sizeof(*pAddr));
    memcpy(pAddr, pSysAddr, dwLen < sizeof(*pAddr) ? dwLen : sizeof(*pAddr));
    if (dwLen >= sizeof(sa_family_t))
    {
        sa_family_t family;
        memcpy(&family, pSysAddr, sizeof(family));
        if (family == AF_INET6)
            pAddr->wFamily = ZEM_AF_INET6;
    }
    return ZEM_OK;
}

i32 ZEM_SetAddrPort(ZEM_ADDR_T* pAddr, u16 wPort)
{
    if (pAddr == NULL)
        return ZEM_ERROR;
    pAddr->wPort = htons(wPort);
    return ZEM_OK;
}

i32 ZEM_GetAddr4(const ZEM_ADDR_T* pAddr, u32* pdwAddr)
{
    if (pAddr == NULL || pdwAddr == NULL || pAddr->wFamily != ZEM_AF_INET)
        return ZEM_ERROR;
    *pdwAddr = pAddr->dwAddr4;
    return ZEM_OK;
}

i32 ZEM_GetAddr6(const ZEM_ADDR_T* pAddr, u8* pAddr6)
{
    if (pAddr == NULL || pAddr6 == NULL || pAddr->wFamily == ZEM_AF_INET)
        return ZEM_ERROR;
    memcpy(pAddr6, pAddr->byAddr6, 16);
    return ZEM_OK;
}

u16 ZEM_GetAddrPort(const ZEM_ADDR_T* pAddr)
{
    return pAddr == NULL ? 0 : ntohs(pAddr->wPort);
}

i32 ZEM_GetAddrType(const ZEM_ADDR_T* pAddr)
{
    return pAddr == NULL ? ZEM_ERROR : (i32)pAddr->wFamily;
}

i32 ZEM_GetAddrExp(const ZEM_ADDR_T* pAddr, ZEM_ADDR_EXP_T* pExp)
{
    if (pAddr == NULL || pExp == NULL)
        return ZEM_ERROR;
    memset(pExp, 0, sizeof(*pExp));
    pExp->iFamily = pAddr->wFamily;
    pExp->wPort = ntohs(pAddr->wPort);
    if (pAddr->wFamily == ZEM_AF_INET)
        memcpy(pExp->byAddr, &pAddr->dwAddr4, 4);
    else
        memcpy(pExp->byAddr, pAddr->byAddr6, 16);
    return ZEM_OK;
}

namespace
{

// One end of a socket by getpeername or getsockname (pfnName) into pOut.
i32 SockEnd(ZEM_SOCKET s, int (*pfnName)(int, sockaddr*, socklen_t*), ZEM_ADDR_T* pOut)
{
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    memset(&ss, 0, sizeof(ss));
    if (pfnName((int)s, (sockaddr*)&ss, &len) != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return ZEM_ERROR;
    }
    if (ZEM_AddrFromSys(&ss, len, pOut) != 0)
        ZEM_MakeAddr(&ss, len, pOut);
    return ZEM_OK;
}

} // namespace

i32 ZEM_GetAddrBySockFd(ZEM_SOCKET s, ZEM_ADDR_T* pLocal, ZEM_ADDR_T* pPeer)
{
    if (pLocal == NULL && pPeer == NULL)
        return ZEM_ERROR;
    if (pPeer != NULL && SockEnd(s, getpeername, pPeer) != ZEM_OK)
        return ZEM_ERROR;
    if (pLocal != NULL && SockEnd(s, getsockname, pLocal) != ZEM_OK)
        return ZEM_ERROR;
    return ZEM_OK;
}

char* ZEM_InetNtop(i32 iFamily, const void* pAddrBytes, char* pBuf, u32 dwBufLen)
{
    if (pAddrBytes == NULL || pBuf == NULL || dwBufLen == 0)
        return NULL;
    bool ok;
    if (iFamily == ZEM_AF_INET)
        ok = Ipv4Text((const u8*)pAddrBytes, pBuf, dwBufLen);
    else if (iFamily == ZEM_AF_INET6)
        ok = Ipv6Text((const u8*)pAddrBytes, pBuf, dwBufLen);
    else
        return NULL;
    return ok ? pBuf : NULL;
}

char* ZEM_GetAddrStringEx(const ZEM_ADDR_T* pAddr, char* pBuf, u32 dwBufLen)
{
    if (pAddr == NULL)
        return NULL;
    if (pAddr->wFamily == ZEM_AF_INET)
        return ZEM_InetNtop(ZEM_AF_INET, &pAddr->dwAddr4, pBuf, dwBufLen);
    if (pAddr->wFamily == ZEM_AF_INET6)
        return ZEM_InetNtop(ZEM_AF_INET6, pAddr->byAddr6, pBuf, dwBufLen);
    return NULL;
}

char* ZEM_GetAddrString(const ZEM_ADDR_T* pAddr)
{
    static thread_local char s_szText[ZEM_ADDR_STRLEN];
    return ZEM_GetAddrStringEx(pAddr, s_szText, sizeof(s_szText));
}

i32 ZEM_InetPton(const char* pText, void* pOut)
{
    if (pText == NULL || pOut == NULL)
        return ZEM_ERROR;
    if (strchr(pText, ':') != NULL)
        return ReadIpv6(pText, (u8*)pOut) ? ZEM_OK : ZEM_ERROR;
    return ReadIpv4(pText, (u8*)pOut) ? ZEM_OK : ZEM_ERROR;
}

u32 ZEM_Htonl(u32 dwValue) { return htonl(dwValue); }
u16 ZEM_Htons(u16 wValue) { return htons(wValue); }
u32 ZEM_Ntohl(u32 dwValue) { return ntohl(dwValue); }
u16 ZEM_Ntohs(u16 wValue) { return ntohs(wValue); }
