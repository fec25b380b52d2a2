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

// Value of a field at a line start, matched case-insensitively; the value
// runs to the line end without its leading blanks. nullptr when absent.
const char* FieldValue(const char* pHead, u32 dwLen, const char* pName, u32* pdwValueLen)
{
    u32 n = (u32)strlen(pName);
    u32 i = 0;
    while (i < dwLen) {
        const char* pLine = pHead + i;
        const void* pEol = memchr(pLine, '\n', dwLen - i);
        u32 dwLine = pEol ? (u32)((const char*)pEol - pLine) : dwLen - i;
        if (i != 0 && dwLine > n && pLine[n] == ':') {
            bool bSame = true;
            for (u32 k = 0; k < n && bSame; ++k) bSame = Lower(pLine[k]) == Lower(pName[k]);
            if (bSame) {
                u32 b = n + 1;
                while (b < dwLine && (pLine[b] == ' ' || pLine[b] == '\t')) ++b;
                u32 e = dwLine;
                if (e > b && pLine[e - 1] == '\r') --e;
                *pdwValueLen = e - b;
                return pLine + b;
            }
        }
        i += dwLine + 1;
    }
    return nullptr;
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

const char* HttpClient_FindCaseless(const char* pText, u32 dwLen, const char* pNeedle)
{
    if (pText == nullptr || pNeedle == nullptr) return nullptr;
    u32 n = (u32)strlen(pNeedle);
    u32 len = TextLen(pText, dwLen);
    if (n == 0 || n > len) return nullptr;
    for (u32 i = 0; i + n <= len; ++i) {
        u32 k = 0;
        while (k < n && Lower(pText[i + k]) == Lower(pNeedle[k])) ++k;
        if (k == n) return pText + i;
    }
    return nullptr;
}

void HttpClient_ParseHead(const char* pText, u32 dwLen, HTTP_CLIENT_HEAD_INFO* pInfo)
{
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->iContentLen = HTTP_CLIENT_LEN_UNKNOWN;
    if (pText == nullptr) return;
    u32 len = TextLen(pText, dwLen);
    pInfo->bReadToClose = HttpClient_FindCaseless(pText, len, "HTTP/1.0") != nullptr
                          || HttpClient_FindCaseless(pText, len, "Connection: keep-alive") == nullptr;
    pInfo->bMultipart = HttpClient_FindCaseless(pText, len, "Content-Type: multipart/") != nullptr;
    pInfo->bCloseLink = HttpClient_FindCaseless(pText, len, "Connection: close") != nullptr;
    const char* pEnd = nullptr;
    for (u32 i = 0; i + 4 <= len; ++i) {
        if (memcmp(pText + i, "\r\n\r\n", 4) == 0) {
            pEnd = pText + i;
            break;
        }
    }
    if (pEnd == nullptr) return;
    pInfo->bComplete = 1;
    pInfo->dwHeadLen = (u32)(pEnd - pText) + 4;
    pInfo->bStatusLineOk = pInfo->dwHeadLen >= 12 && memcmp(pText, "HTTP/1.", 7) == 0 && pText[8] == ' '
                           && pText[9] >= '0' && pText[9] <= '9' && pText[10] >= '0' && pText[10] <= '9'
                           && pText[11] >= '0' && pText[11] <= '9';
    u32 dwHead = pInfo->dwHeadLen - 2;
    u32 dwValue = 0;
    const char* pValue = FieldValue(pText, dwHead, "Content-Length", &dwValue);
    if (pValue != nullptr) {
        pInfo->iContentLen = ReadLength(pValue, dwValue);
        return;
    }
    const char* pTe = FieldValue(pText, dwHead, "Transfer-Encoding", &dwValue);
    if (pTe != nullptr && HttpClient_FindCaseless(pTe, dwValue, "chunked") != nullptr) pInfo->bChunked = 1;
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
