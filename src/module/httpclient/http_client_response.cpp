// Readers of an HTTP/1.1 response head and of the chunked transfer coding.
#include "httpclient/http_client_response.h"

#include <cstring>

namespace {

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

u32 TextLen(const char* p, u32 dwMax)
{
    const void* z = memchr(p, 0, dwMax);
    return z ? (u32)((const char*)z - p) : dwMax;
}

bool SameCaseless(const char* p, u32 n, const char* pWord)
{
    u32 k = 0;
    for (; k < n && pWord[k] != '\0'; ++k) {
        if (Lower(p[k]) != pWord[k]) return false;
    }
    return k == n && pWord[k] == '\0';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The comma-separated tokens of a Connection value.
void ReadConnection(const char* p, u32 n, bool* pbClose, bool* pbKeep)
{
    u32 i = 0;
    while (i < n) {
        while (i < n && (IsBlank(p[i]) || p[i] == ',')) ++i;
        u32 b = i;
        while (i < n && p[i] != ',') ++i;
        u32 e = i;
        while (e > b && IsBlank(p[e - 1])) --e;
        if (SameCaseless(p + b, e - b, "close")) *pbClose = true;
        if (SameCaseless(p + b, e - b, "keep-alive")) *pbKeep = true;
    }
}

// Whether "chunked" is one of the codings of a Transfer-Encoding value.
bool HasChunked(const char* p, u32 n)
{
    u32 i = 0;
    while (i < n) {
        while (i < n && (IsBlank(p[i]) || p[i] == ',')) ++i;
        u32 b = i;
        while (i < n && p[i] != ',' && p[i] != ';') ++i;
        u32 e = i;
        while (e > b && IsBlank(p[e - 1])) --e;
        if (SameCaseless(p + b, e - b, "chunked")) return true;
        while (i < n && p[i] != ',') ++i;
    }
    return false;
}

i64 ReadLength(const char* p, u32 n)
{
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
    if (n == 0) return HTTP_CLIENT_LEN_INVALID;
    u64 v = 0;
    for (u32 i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return HTTP_CLIENT_LEN_INVALID;
        u64 d = (u64)(p[i] - '0');
        if (v > (0x7FFFFFFFFFFFFFFFull - d) / 10) {
            for (u32 k = i + 1; k < n; ++k) {
                if (p[k] < '0' || p[k] > '9') return HTTP_CLIENT_LEN_INVALID;
            }
            return HTTP_CLIENT_LEN_OVERFLOW;
        }
        v = v * 10 + d;
    }
    return (i64)v;
}

i32 HexDigit(u8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One size line at p (len bytes left): 1 read (*pqwSize, *pdwLineLen with
// CR LF), 0 need more, -1 malformed.
i32 ReadSizeLine(const u8* p, u32 len, u64* pqwSize, u32* pdwLineLen)
{
    const u8* pLf = (const u8*)memchr(p, '\n', len);
    if (pLf == nullptr) return len > 1024 ? -1 : 0;
    u32 dwLine = (u32)(pLf - p);
    if (dwLine == 0 || p[dwLine - 1] != '\r') return -1;
    u32 e = dwLine - 1;
    u64 v = 0;
    u32 i = 0;
    for (; i < e; ++i) {
        i32 d = HexDigit(p[i]);
        if (d < 0) break;
        if (i >= 15) return -1;
        v = (v << 4) | (u64)d;
    }
    if (i == 0) return -1;
    if (i < e && p[i] != ';' && p[i] != ' ' && p[i] != '\t') return -1;
    *pqwSize = v;
    *pdwLineLen = dwLine + 1;
    return 1;
}

// Position after the trailer section starting at p: 1 found (*pdwUsed), 0 need more.
i32 SkipTrailer(const u8* p, u32 len, u32* pdwUsed)
{
    u32 i = 0;
    while (true) {
        const u8* pLf = (const u8*)memchr(p + i, '\n', len - i);
        if (pLf == nullptr) return (len - i) > 8192 ? -1 : 0;
        u32 dwLine = (u32)(pLf - (p + i));
        if (dwLine == 0 || (dwLine == 1 && p[i] == '\r')) {
            *pdwUsed = i + dwLine + 1;
            return 1;
        }
        i += dwLine + 1;
    }
}

} // namespace

u32 HttpClient_FindHeadEnd(const char* pText, u32 dwLen, u32 dwFrom)
{
    if (pText == nullptr) return 0;
    u32 i = dwFrom > 3 ? dwFrom - 3 : 0;
    while (i + 4 <= dwLen) {
        const void* pCr = memchr(pText + i, '\r', dwLen - 3 - i);
        if (pCr == nullptr) return 0;
        i = (u32)((const char*)pCr - pText);
        if (memcmp(pText + i, "\r\n\r\n", 4) == 0) return i + 4;
        ++i;
    }
    return 0;
}

void HttpClient_ParseHead(const char* pText, u32 dwLen, HTTP_CLIENT_HEAD_INFO* pInfo)
{
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->iContentLen = HTTP_CLIENT_LEN_UNKNOWN;
    if (pText == nullptr) return;
    u32 len = TextLen(pText, dwLen);
    u32 dwEnd = HttpClient_FindHeadEnd(pText, len, 0);
    u32 dwLines = 0;   // the lines looked at: the head without its blank line, or what has arrived of it
    if (dwEnd != 0) {
        pInfo->bComplete = 1;
        pInfo->dwHeadLen = dwEnd;
        dwLines = dwEnd - 2;
    } else {
        dwLines = len;
        while (dwLines > 0 && pText[dwLines - 1] != '\n') --dwLines;
    }
    bool bStatusOk = dwLines >= 14 && memcmp(pText, "HTTP/1.", 7) == 0 && pText[7] >= '0' && pText[7] <= '9' && pText[8] == ' '
                     && pText[9] >= '0' && pText[9] <= '9' && pText[10] >= '0' && pText[10] <= '9' && pText[11] >= '0'
                     && pText[11] <= '9' && (pText[12] == ' ' || pText[12] == '\r');
    bool bHttp10 = dwLines >= 8 && memcmp(pText, "HTTP/1.0", 8) == 0;
    if (bStatusOk) pInfo->dwStatus = (u32)(pText[9] - '0') * 100 + (u32)(pText[10] - '0') * 10 + (u32)(pText[11] - '0');
    bool bClose = false, bKeep = false, bChunked = false;
    const char* pLength = nullptr;
    u32 dwLength = 0;
    u32 i = 0;
    while (i < dwLines) {
        const char* pLine = pText + i;
        const void* pEol = memchr(pLine, '\n', dwLines - i);
        u32 dwLine = pEol ? (u32)((const char*)pEol - pLine) : dwLines - i;
        bool bFirst = i == 0;
        i += dwLine + 1;
        if (dwLine > 0 && pLine[dwLine - 1] == '\r') --dwLine;
        if (bFirst) continue;
        const void* pColon = memchr(pLine, ':', dwLine);
        if (pColon == nullptr) continue;
        u32 dwName = (u32)((const char*)pColon - pLine);
        u32 b = dwName + 1;
        while (b < dwLine && IsBlank(pLine[b])) ++b;
        u32 e = dwLine;
        while (e > b && IsBlank(pLine[e - 1])) --e;
        const char* pValue = pLine + b;
        u32 dwValue = e - b;
        if (SameCaseless(pLine, dwName, "connection")) {
            ReadConnection(pValue, dwValue, &bClose, &bKeep);
        } else if (SameCaseless(pLine, dwName, "content-length")) {
            if (pLength == nullptr) {
                pLength = pValue;
                dwLength = dwValue;
            }
        } else if (SameCaseless(pLine, dwName, "transfer-encoding")) {
            if (HasChunked(pValue, dwValue)) bChunked = true;
        } else if (SameCaseless(pLine, dwName, "content-type")) {
            if (dwValue >= 10 && SameCaseless(pValue, 10, "multipart/")) pInfo->bMultipart = 1;
        } else if (SameCaseless(pLine, dwName, "content-encoding")) {
            if (pInfo->dwEncodingAt == 0 && pLine - pText >= 2 && pLine[-2] == '\r') pInfo->dwEncodingAt = (u32)(pLine - pText);
        }
    }
    pInfo->bReadToClose = bHttp10 || !bKeep;
    pInfo->bCloseLink = bClose;
    if (!pInfo->bComplete) return;
    pInfo->bStatusLineOk = bStatusOk;
    u32 s = pInfo->dwStatus;
    pInfo->bInterim = bStatusOk && s >= 100 && s <= 199 && s != 101;
    pInfo->bNoBody = bStatusOk && ((s >= 100 && s <= 199) || s == 204 || s == 304);
    if (pLength != nullptr) {
        pInfo->iContentLen = ReadLength(pLength, dwLength);
        return;
    }
    pInfo->bChunked = bChunked;
}

i32 HttpClient_ScanChunked(const u8* pBuf, u32 dwLen)
{
    if (pBuf == nullptr) return HTTP_CHUNK_MALFORMED;
    u32 i = 0;
    while (true) {
        u64 qwSize = 0;
        u32 dwLine = 0;
        i32 r = ReadSizeLine(pBuf + i, dwLen - i, &qwSize, &dwLine);
        if (r <= 0) return r < 0 ? HTTP_CHUNK_MALFORMED : HTTP_CHUNK_NEED_MORE;
        i += dwLine;
        if (qwSize == 0) {
            u32 dwUsed = 0;
            i32 t = SkipTrailer(pBuf + i, dwLen - i, &dwUsed);
            return t > 0 ? HTTP_CHUNK_COMPLETE : (t < 0 ? HTTP_CHUNK_MALFORMED : HTTP_CHUNK_NEED_MORE);
        }
        u64 qwLeft = dwLen - i;
        if (qwLeft < qwSize + 2) {
            if (qwSize > 0xFFFFFFFFull) return HTTP_CHUNK_MALFORMED;
            if (qwLeft > qwSize && pBuf[i + qwSize] != '\r') return HTTP_CHUNK_MALFORMED;
            return HTTP_CHUNK_NEED_MORE;
        }
        if (pBuf[i + qwSize] != '\r' || pBuf[i + qwSize + 1] != '\n') return HTTP_CHUNK_MALFORMED;
        i += (u32)qwSize + 2;
    }
}

i32 HttpClient_WalkChunked(const u8* pBuf, u32 dwLen, HTTP_CHUNK_CURSOR* pCursor, HTTP_CHUNK_DATA_FN fnData, void* pUser)
{
    if (pBuf == nullptr || pCursor == nullptr || pCursor->dwPos > dwLen) return HTTP_CHUNK_MALFORMED;
    HTTP_CHUNK_CURSOR& c = *pCursor;
    while (c.dwState != 4) {
        u32 dwAvail = dwLen - c.dwPos;
        const u8* p = pBuf + c.dwPos;
        if (c.dwState == 0) {
            u64 qwSize = 0;
            u32 dwLine = 0;
            i32 r = ReadSizeLine(p, dwAvail, &qwSize, &dwLine);
            if (r <= 0) return r < 0 ? HTTP_CHUNK_MALFORMED : HTTP_CHUNK_NEED_MORE;
            if (qwSize > 0xFFFFFFFFull) return HTTP_CHUNK_MALFORMED;
            c.dwPos += dwLine;
            c.qwLeft = qwSize;
            c.dwState = qwSize == 0 ? 3 : 1;
        } else if (c.dwState == 1) {
            if (dwAvail == 0) return HTTP_CHUNK_NEED_MORE;
            u32 dwRun = c.qwLeft < dwAvail ? (u32)c.qwLeft : dwAvail;
            if (fnData != nullptr) fnData(p, dwRun, pUser);
            c.dwPos += dwRun;
            c.qwLeft -= dwRun;
            if (c.qwLeft == 0) c.dwState = 2;
        } else if (c.dwState == 2) {
            if (dwAvail == 0) return HTTP_CHUNK_NEED_MORE;
            if (p[0] != '\r') return HTTP_CHUNK_MALFORMED;
            if (dwAvail < 2) return HTTP_CHUNK_NEED_MORE;
            if (p[1] != '\n') return HTTP_CHUNK_MALFORMED;
            c.dwPos += 2;
            c.dwState = 0;
        } else {
            u32 dwUsed = 0;
            i32 t = SkipTrailer(p, dwAvail, &dwUsed);
            if (t <= 0) return t < 0 ? HTTP_CHUNK_MALFORMED : HTTP_CHUNK_NEED_MORE;
            c.dwPos += dwUsed;
            c.dwState = 4;
        }
    }
    return HTTP_CHUNK_COMPLETE;
}

BOOL HttpClient_DecodeChunked(u8* pBuf, u32 dwLen, u32* pdwOutLen)
{
    *pdwOutLen = 0;
    if (pBuf == nullptr || dwLen == 0) return FALSE;
    u32 dwOut = 0;
    u32 i = 0;
    BOOL bOk = FALSE;
    while (true) {
        u64 qwSize = 0;
        u32 dwLine = 0;
        if (ReadSizeLine(pBuf + i, dwLen - i, &qwSize, &dwLine) <= 0) break;
        i += dwLine;
        if (qwSize == 0) {
            bOk = TRUE;
            break;
        }
        if ((u64)(dwLen - i) < qwSize) break;
        memmove(pBuf + dwOut, pBuf + i, (size_t)qwSize);
        dwOut += (u32)qwSize;
        i += (u32)qwSize;
        if (dwLen - i < 2 || pBuf[i] != '\r' || pBuf[i + 1] != '\n') break;
        i += 2;
    }
    if (!bOk) dwOut = 0;
    memset(pBuf + dwOut, 0, dwLen - dwOut);
    *pdwOutLen = dwOut;
    return bOk;
}
