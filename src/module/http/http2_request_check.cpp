// Well-formedness of a received HTTP/2 request's fields.
#include "http/http2_request_check.h"

#include <cstring>

namespace {

BOOL Is(const u8* p, u32 n, const char* pWant)
{
    return n == strlen(pWant) && memcmp(p, pWant, n) == 0;
}

// Lower-case token characters only: no upper case, controls, space, colon, DEL or bytes above 0x7F.
BOOL NameOk(const u8* p, u32 n)
{
    if (n == 0) return FALSE;
    for (u32 i = 0; i < n; ++i) {
        u8 c = p[i];
        if (c <= 0x20 || c >= 0x7F || (c >= 'A' && c <= 'Z') || c == ':') return FALSE;
    }
    return TRUE;
}

// No NUL, CR or LF; no white space at either end.
BOOL ValueOk(const u8* p, u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        if (p[i] == 0 || p[i] == '\r' || p[i] == '\n') return FALSE;
    }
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
    pCheck->bHasLength = FALSE;
    pCheck->qwLength = 0;
    u32 dwMethod = 0, dwScheme = 0, dwPath = 0, dwAuthority = 0;
    BOOL bRegularSeen = FALSE;
    u32 dwPos = 0;
    while (dwLen - dwPos >= 8) {
        u32 dwNameLen = 0;
        u32 dwValueLen = 0;
        memcpy(&dwNameLen, pFields + dwPos, 4);
        memcpy(&dwValueLen, pFields + dwPos + 4, 4);
        dwPos += 8;
        if ((u64)dwNameLen + dwValueLen > dwLen - dwPos) return FALSE;
        const u8* pName = pFields + dwPos;
        const u8* pValue = pName + dwNameLen;
        dwPos += dwNameLen + dwValueLen;
        if (!ValueOk(pValue, dwValueLen)) return FALSE;
        if (dwNameLen > 0 && pName[0] == ':') {
            // Pseudo-header fields: only in the head, before every regular field, each once.
            if (bTrailer || bRegularSeen) return FALSE;
            if (Is(pName, dwNameLen, ":method")) {
                if (dwValueLen == 0) return FALSE;
                dwMethod++;
            } else if (Is(pName, dwNameLen, ":scheme")) {
                dwScheme++;
            } else if (Is(pName, dwNameLen, ":path")) {
                if (dwValueLen == 0) return FALSE;
                dwPath++;
            } else if (Is(pName, dwNameLen, ":authority")) {
                dwAuthority++;
            } else {
                return FALSE;
            }
            continue;
        }
        bRegularSeen = TRUE;
        if (!NameOk(pName, dwNameLen) || IsConnectionSpecific(pName, dwNameLen)) return FALSE;
        if (Is(pName, dwNameLen, "te") && !TeOk(pValue, dwValueLen)) return FALSE;
        if (Is(pName, dwNameLen, "content-length")) {
            u64 qwValue = 0;
            if (!ParseLength(pValue, dwValueLen, &qwValue)) return FALSE;
            if (pCheck->bHasLength && pCheck->qwLength != qwValue) return FALSE;
            pCheck->bHasLength = TRUE;
            pCheck->qwLength = qwValue;
        }
    }
    if (dwPos != dwLen) return FALSE;
    if (bTrailer) return TRUE;
    return dwMethod == 1 && dwScheme == 1 && dwPath == 1 && dwAuthority <= 1;
}
