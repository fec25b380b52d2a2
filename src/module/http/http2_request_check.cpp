// Well-formedness of a received HTTP/2 request's fields.
#include "http/http2_request_check.h"

#include <cstring>

#include "common/http2_field_walk.h"

namespace {

template <u32 N>
BOOL Is(const u8* p, u32 n, const char (&szWant)[N])
{
    return n == N - 1 && memcmp(p, szWant, N - 1) == 0;
}

// Byte classes of names and values: one table look-up per byte.
enum : u8 { kNameOk = 1, kValueBad = 2 };

struct ByteClasses
{
    u8 by[256];
    ByteClasses()
    {
        for (u32 c = 0; c < 256; ++c) {
            // Lower-case token characters only: no upper case, controls, space, colon, DEL or bytes above 0x7F.
            BOOL bName = !(c <= 0x20 || c >= 0x7F || (c >= 'A' && c <= 'Z') || c == ':');
            // No NUL, CR or LF in a value.
            BOOL bValueBad = c == 0 || c == '\r' || c == '\n';
            by[c] = (u8)((bName ? kNameOk : 0) | (bValueBad ? kValueBad : 0));
        }
    }
};

const ByteClasses kClasses;

BOOL NameOk(const u8* p, u32 n)
{
    if (n == 0) return FALSE;
    u8 byAll = kNameOk;
    for (u32 i = 0; i < n; ++i) byAll &= kClasses.by[p[i]];
    return byAll != 0;
}

// No NUL, CR or LF; no white space at either end.
BOOL ValueOk(const u8* p, u32 n)
{
    u8 byAny = 0;
    for (u32 i = 0; i < n; ++i) byAny |= kClasses.by[p[i]];
    if (byAny & kValueBad) return FALSE;
    return n == 0 || (p[0] != ' ' && p[0] != '\t' && p[n - 1] != ' ' && p[n - 1] != '\t');
}

// Fields that only mean something to an HTTP/1.1 connection.
BOOL IsConnectionSpecific(const u8* p, u32 n)
{
    return Is(p, n, "connection") || Is(p, n, "keep-alive") || Is(p, n, "proxy-connection") || Is(p, n, "transfer-encoding") ||
           Is(p, n, "upgrade");
}

BOOL ParseLength(const u8* p, u32 n, u64* pqwOut)
{
    if (n == 0 || n > 19) return FALSE;
    u64 v = 0;
    for (u32 i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return FALSE;
        v = v * 10 + (u64)(p[i] - '0');
    }
    *pqwOut = v;
    return TRUE;
}

BOOL TeOk(const u8* p, u32 n)
{
    static const char kTrailers[] = "trailers";
    if (n != sizeof(kTrailers) - 1) return FALSE;
    for (u32 i = 0; i < n; ++i) {
        u8 c = p[i];
        if (c >= 'A' && c <= 'Z') c = (u8)(c + 32);
        if (c != (u8)kTrailers[i]) return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL H2CheckRequestFields(const u8* pFields, u32 dwLen, BOOL bTrailer, H2_REQUEST_CHECK* pCheck)
{
    memset(pCheck, 0, sizeof(*pCheck));
    u32 dwMethod = 0, dwScheme = 0, dwPath = 0, dwAuthority = 0;
    BOOL bRegularSeen = FALSE;
    BOOL bBad = FALSE;
    u32 dwEnd = 0;
    H2WalkFields(pFields, dwLen, [&](const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, u32 dwValueOff) {
        bBad = !ValueOk(pValue, dwValueLen);
        if (bBad) return TRUE;
        if (dwNameLen > 0 && pName[0] == ':') {
            // Pseudo-header fields: only in the head, before every regular field, each once.
            H2_FIELD_SPAN stSpan = {dwValueOff, dwValueLen};
            if (bTrailer || bRegularSeen) {
                bBad = TRUE;
            } else if (Is(pName, dwNameLen, ":method")) {
                bBad = dwValueLen == 0;
                dwMethod++;
                pCheck->stMethod = stSpan;
            } else if (Is(pName, dwNameLen, ":scheme")) {
                dwScheme++;
            } else if (Is(pName, dwNameLen, ":path")) {
                bBad = dwValueLen == 0;
                dwPath++;
                pCheck->stPath = stSpan;
            } else if (Is(pName, dwNameLen, ":authority")) {
                dwAuthority++;
                pCheck->stAuthority = stSpan;
            } else {
                bBad = TRUE;
            }
            return bBad;
        }
        bRegularSeen = TRUE;
        bBad = !NameOk(pName, dwNameLen) || IsConnectionSpecific(pName, dwNameLen) ||
               (Is(pName, dwNameLen, "te") && !TeOk(pValue, dwValueLen));
        if (!bBad && Is(pName, dwNameLen, "content-length")) {
            u64 qwValue = 0;
            bBad = !ParseLength(pValue, dwValueLen, &qwValue) || (pCheck->bHasLength && pCheck->qwLength != qwValue);
            pCheck->bHasLength = TRUE;
            pCheck->qwLength = qwValue;
        }
        return bBad;
    }, &dwEnd);
    if (bBad || dwEnd != dwLen) return FALSE;
    if (bTrailer) return TRUE;
    return dwMethod == 1 && dwScheme == 1 && dwPath == 1 && dwAuthority <= 1;
}
