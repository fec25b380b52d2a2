// Reading of HTTP Digest challenges.
#include "common/digest_challenge.h"

#include <cstring>
#include <strings.h>

namespace {

BOOL IsLineEnd(char c)
{
    return c == '\0' || c == '\r' || c == '\n';
}

BOOL IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Token characters of RFC 9110 section 5.6.2.
struct TokenTable
{
    bool abIs[256];
    constexpr TokenTable() : abIs()
    {
        for (int c = 0x21; c < 0x7F; ++c) abIs[c] = true;
        for (const char* p = "\"(),/:;<=>?@[\\]{}"; *p != '\0'; ++p) abIs[(unsigned char)*p] = false;
    }
};
constexpr TokenTable g_stToken;

BOOL IsTokenChar(char c)
{
    return g_stToken.abIs[(unsigned char)c];
}

} // namespace

namespace Ostrix {

const char* DigestChallenge_Find(const char* pText)
{
    if (pText == nullptr) return nullptr;
    const char* p = pText;
    if (strncasecmp(p, "WWW-Authenticate:", 17) == 0) p += 17;
    for (; !IsLineEnd(*p); ++p) {
        if ((*p != 'D' && *p != 'd') || strncasecmp(p, "Digest", 6) != 0) continue;
        BOOL bStart = p == pText || IsBlank(p[-1]) || p[-1] == ',' || p[-1] == ':';
        if (bStart && (IsBlank(p[6]) || IsLineEnd(p[6]))) return p + 6;
    }
    return nullptr;
}

u32 DigestChallenge_GetParam(const char* pParams, const char* pName, char* pOut, u32 dwOutLen)
{
    if (pOut != nullptr && dwOutLen > 0) pOut[0] = '\0';
    if (pParams == nullptr || pName == nullptr || pOut == nullptr || dwOutLen == 0) return DIGEST_PARAM_MISSING;
    size_t uName = strlen(pName);
    const char* p = pParams;
    for (;;) {
        while (IsBlank(*p) || *p == ',') ++p;
        if (IsLineEnd(*p)) return DIGEST_PARAM_MISSING;
        const char* pKey = p;
        while (IsTokenChar(*p)) ++p;
        size_t uKey = (size_t)(p - pKey);
        while (IsBlank(*p)) ++p;
        if (uKey == 0 || *p != '=') return DIGEST_PARAM_MISSING;   // a new scheme or malformed text
        ++p;
        while (IsBlank(*p)) ++p;
        BOOL bWanted = uKey == uName && strncasecmp(pKey, pName, uName) == 0;
        u32 dwLen = 0;
        BOOL bLong = FALSE;
        if (*p == '"') {
            for (++p; *p != '"'; ++p) {
                if (*p == '\\' && !IsLineEnd(p[1])) ++p;
                if (IsLineEnd(*p)) {   // the quote never ends
                    pOut[0] = '\0';
                    return DIGEST_PARAM_MISSING;
                }
                if (bWanted) {
                    if (dwLen + 1 < dwOutLen) pOut[dwLen++] = *p;
                    else bLong = TRUE;
                }
            }
            ++p;
        } else {
            for (; IsTokenChar(*p); ++p) {
                if (bWanted) {
                    if (dwLen + 1 < dwOutLen) pOut[dwLen++] = *p;
                    else bLong = TRUE;
                }
            }
        }
        if (bWanted) {
            if (bLong) {
                pOut[0] = '\0';
                return DIGEST_PARAM_TOO_LONG;
            }
            pOut[dwLen] = '\0';
            return DIGEST_PARAM_FOUND;
        }
    }
}

BOOL DigestChallenge_OffersAuth(const char* pQop)
{
    if (pQop == nullptr) return FALSE;
    const char* p = pQop;
    while (*p != '\0') {
        while (IsBlank(*p) || *p == ',') ++p;
        const char* pItem = p;
        while (*p != '\0' && *p != ',' && !IsBlank(*p)) ++p;
        if (p - pItem == 4 && strncasecmp(pItem, "auth", 4) == 0) return TRUE;
    }
    return FALSE;
}

} // namespace Ostrix
