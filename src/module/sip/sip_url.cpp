// Callee SIP URL texts: "sip:[user@]host:port" with a numeric IPv4 host or a
// bracketed IPv6 host.
#include <cctype>
#include <cstring>

#include "core_errors.h"
#include "pellum_startup.h"
#include "sip/sip_session.h"

namespace {

BOOL Fail()
{
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

BOOL IsV4Char(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == ',';
}

BOOL IsV6Char(char c)
{
    return isalnum((unsigned char)c) || c == ':' || c == '.' || c == ',';
}

} // namespace

BOOL SipParseUrl(const char* pUrl, char* pUser, u32 dwUserSize, char* pHost, u32 dwHostSize, u16* pwPort)
{
    if (pUrl == nullptr || pUser == nullptr || pHost == nullptr || pwPort == nullptr || dwUserSize < 64 || dwHostSize < 64)
        return Fail();
    pUser[0] = '\0';
    pHost[0] = '\0';
    *pwPort = 0;
    const char* p = strstr(pUrl, "sip:");
    if (p == nullptr)
        return Fail();
    p += 4;
    const char* pAt = strchr(p, '@');
    if (pAt != nullptr)
    {
        size_t n = (size_t)(pAt - p);
        if (n == 0 || n >= 64 || n >= dwUserSize)
            return Fail();
        memcpy(pUser, p, n);
        pUser[n] = '\0';
        if (strpbrk(pUser, " ;/?:@&=+$,") != nullptr)
        {
            pUser[0] = '\0';
            return Fail();
        }
        p = pAt + 1;
    }
    size_t n = 0;
    if (*p == '[')
    {
        ++p;
        while (p[n] != '\0' && IsV6Char(p[n]))
            ++n;
        if (p[n] != ']')
            return Fail();
    }
    else
    {
        while (p[n] != '\0' && IsV4Char(p[n]))
            ++n;
    }
    if (n == 0 || n >= 64 || n >= dwHostSize)
        return Fail();
    memcpy(pHost, p, n);
    pHost[n] = '\0';
    if (strpbrk(pHost, " ;/?@&=+$,") != nullptr)
        return Fail();
    p += n;
    if (*p == ']')
        ++p;
    if (*p != ':' || !isdigit((unsigned char)p[1]))
        return Fail();
    ++p;
    u32 dwPort = 0;
    while (isdigit((unsigned char)*p))
    {
        dwPort = dwPort * 10 + (u32)(*p - '0');
        if (dwPort > 65535)
            return Fail();
        ++p;
    }
    if (dwPort == 0)
        return Fail();
    *pwPort = (u16)dwPort;
    return TRUE;
}
