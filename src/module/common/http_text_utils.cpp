// HTTP/1 text utilities: searching, header values, status texts, URL coding
// and body extraction.
#include "common/http_text_utils.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_string.h"

namespace {

size_t BoundedLen(const char* pText, u32 dwMax)
{
    const void* pNul = memchr(pText, 0, dwMax);
    return pNul ? (size_t)((const char*)pNul - pText) : dwMax;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// First byte of [p, pEnd) that is cA or cB. Both are looked for a window at
// a time, so a byte that never comes costs one window per call, not the
// whole rest of the text.
const char* FindEither(const char* p, const char* pEnd, char cA, char cB)
{
    const size_t uWindow = 64;
    while (p < pEnd) {
        size_t n = (size_t)(pEnd - p) < uWindow ? (size_t)(pEnd - p) : uWindow;
        const char* pA = (const char*)memchr(p, cA, n);
        const char* pB = cB == cA ? nullptr : (const char*)memchr(p, cB, pA ? (size_t)(pA - p) : n);
        if (pB != nullptr) {
            return pB;
        }
        if (pA != nullptr) {
            return pA;
        }
        p += n;
    }
    return nullptr;
}

char* FindCaseless(const char* pText, size_t uTextLen, const char* pNeedle, size_t uNeedleLen)
{
    if (uNeedleLen == 0) {
        return const_cast<char*>(pText);
    }
    if (uNeedleLen > uTextLen) {
        return nullptr;
    }
    // Only the places of the first byte, in either case, are compared.
    const char cLower = AsciiLower(pNeedle[0]);
    const char cUpper = AsciiUpper(cLower);
    const char* pStarts = pText + (uTextLen - uNeedleLen) + 1;
    for (const char* p = FindEither(pText, pStarts, cLower, cUpper); p != nullptr;
         p = FindEither(p + 1, pStarts, cLower, cUpper)) {
        if (ZEM_Strncasecmp(p, pNeedle, uNeedleLen) == 0) {
            return const_cast<char*>(p);
        }
    }
    return nullptr;
}

// Decimal or hexadecimal number of at most 15 digits ending at pEnd; blanks may
// follow the digits, nothing else (no sign, no junk).
BOOL ReadNumberField(const char* pBegin, const char* pEnd, i32 iBase, u32* pdwValue)
{
    while (pEnd > pBegin && (pEnd[-1] == ' ' || pEnd[-1] == '\t')) {
        --pEnd;
    }
    size_t uLen = (size_t)(pEnd - pBegin);
    if (uLen == 0 || uLen > 15) {
        return FALSE;
    }
    u64 qwValue = 0;
    for (size_t i = 0; i < uLen; ++i) {
        char c = pBegin[i];
        u32 dwDigit = 0;
        if (c >= '0' && c <= '9') {
            dwDigit = (u32)(c - '0');
        } else if (iBase == 16 && c >= 'a' && c <= 'f') {
            dwDigit = (u32)(c - 'a' + 10);
        } else if (iBase == 16 && c >= 'A' && c <= 'F') {
            dwDigit = (u32)(c - 'A' + 10);
        } else {
            return FALSE;
        }
        qwValue = qwValue * (u64)iBase + dwDigit;
    }
    if (qwValue > 0xFFFFFFFFull) {
        return FALSE;
    }
    *pdwValue = (u32)qwValue;
    return TRUE;
}

// Value of a Content-Length field from pValue (leading blanks skipped) to
// pStop; a value that is no decimal number sets last error 11.
static BOOL ReadLengthValue(const char* pValue, const char* pStop, u32* pdwValue)
{
    while (pValue < pStop && *pValue == ' ') {
        ++pValue;
    }
    if (!ReadNumberField(pValue, pStop, 10, pdwValue)) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    return TRUE;
}

struct HttpStatusText
{
    u32         dwCode;
    const char* pText;
};

const HttpStatusText g_stStatusText[] = {
    {100, "100 Continue"},
    {101, "101 Switching Protocols"},
    {200, "200 OK"},
    {201, "201 Created"},
    {202, "202 Accepted"},
    {203, "203 Non-Authoritative Information"},
    {204, "204 No Content"},
    {205, "205 Reset Content"},
    {206, "206 Partial Content"},
    {300, "300 Multiple Choices"},
    {301, "301 Moved Permanently"},
    {302, "302 Found"},
    {303, "303 See Other"},
    {304, "304 Not Modified"},
    {305, "305 Use Proxy"},
    {307, "307 Temporary Redirect"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {402, "402 Payment Required"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Method Not Allowed"},
    {406, "406 Not Acceptable"},
    {407, "407 Proxy Authentication Required"},
    {408, "408 Request Timeout"},
    {409, "409 Conflict"},
    {410, "410 Gone"},
    {411, "411 Length Required"},
    {412, "412 Precondition Failed"},
    {413, "413 Request Entity Too Large"},
    {414, "414 Request-URI Too Long"},
    {415, "415 Unsupported Media Type"},
    {416, "416 Requested Range Not Satisfiable"},
    {417, "417 Expectation Failed"},
    {500, "500 Internal Server Error"},
    {501, "501 Not Implemented"},
    {502, "502 Bad Gateway"},
    {503, "503 Service Unavailable"},
    {504, "504 Gateway Timeout"},
    {505, "505 HTTP Version Not Supported"},
    {509, "509 Bandwidth Limit Exceeded"},
};

i32 HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

char* Utils_FindStr(const char* pText, const char* pNeedle, u32 dwMaxLen)
{
    if (pText == nullptr) {
        return nullptr;
    }
    if (pNeedle == nullptr || pNeedle[0] == '\0') {
        return const_cast<char*>(pText);
    }
    size_t uTextLen = BoundedLen(pText, dwMaxLen);
    size_t uNeedleLen = strlen(pNeedle);
    if (uNeedleLen > uTextLen) {
        return nullptr;
    }
    const void* pHit = memmem(pText, uTextLen, pNeedle, uNeedleLen);
    return const_cast<char*>((const char*)pHit);
}

u8* Utils_FindBinEx(const u8* pData, const u8* pNeedle, u32 dwNeedleLen, u32 dwLen)
{
    if (pData == nullptr) {
        return nullptr;
    }
    if (pNeedle == nullptr || dwNeedleLen == 0) {
        return const_cast<u8*>(pData);
    }
    return (u8*)memmem(pData, dwLen, pNeedle, dwNeedleLen);
}

u8* Utils_FindBin(const u8* pData, const char* pNeedle, u32 dwLen)
{
    return Utils_FindBinEx(pData, (const u8*)pNeedle, pNeedle ? (u32)strlen(pNeedle) : 0, dwLen);
}

BOOL GetMiddleString(const char* pText, u32 dwMaxLen, const char* pStart, const char* pEnd,
                     char* pOut, u32 dwOutLen)
{
    if (pText == nullptr || pOut == nullptr || (pStart == nullptr && pEnd == nullptr)) {
        return FALSE;
    }
    const char* pBegin = pText;
    if (pStart != nullptr) {
        const char* pHit = Utils_FindStr(pText, pStart, dwMaxLen);
        if (pHit == nullptr) {
            return FALSE;
        }
        pBegin = pHit + strlen(pStart);
    }
    u32 dwUsed = (u32)(pBegin - pText);
    if (dwUsed > dwMaxLen) {
        return FALSE;
    }
    u32 dwRest = dwMaxLen - dwUsed;
    const char* pStop;
    if (pEnd != nullptr) {
        pStop = Utils_FindStr(pBegin, pEnd, dwRest);
        if (pStop == nullptr) {
            return FALSE;
        }
    } else {
        pStop = pBegin + BoundedLen(pBegin, dwRest);
    }
    u32 dwRetLen = (u32)(pStop - pBegin);
    if (dwRetLen >= dwOutLen) {
        Log_Write(LOG_LEVEL_ERR, "GetMiddleString Failed, dwOutLen[%d]<=dwRetLen[%d]", dwOutLen,
                  dwRetLen);
        return FALSE;
    }
    memcpy(pOut, pBegin, dwRetLen);
    pOut[dwRetLen] = '\0';
    return TRUE;
}

u8* Utils_GetMiddleBin(const u8* pData, const char* pStart, const char* pEnd, u32 dwLen,
                       u32* pdwOutLen)
{
    if (pData == nullptr || pStart == nullptr || pEnd == nullptr || pdwOutLen == nullptr) {
        return nullptr;
    }
    u8* pHit = Utils_FindBin(pData, pStart, dwLen);
    if (pHit == nullptr) {
        return nullptr;
    }
    u8* pBegin = pHit + strlen(pStart);
    u32 dwUsed = (u32)(pBegin - pData);
    if (dwUsed > dwLen) {
        return nullptr;
    }
    u8* pStop = Utils_FindBin(pBegin, pEnd, dwLen - dwUsed);
    if (pStop == nullptr) {
        return nullptr;
    }
    *pdwOutLen = (u32)(pStop - pBegin);
    return pBegin;
}

void Utils_TrimLeadingSpace(char* pText, u32* pdwLen)
{
    if (pText == nullptr) {
        return;
    }
    size_t uLen = pdwLen ? *pdwLen : strlen(pText);
    size_t uSkip = 0;
    while (uSkip < uLen && pText[uSkip] == ' ') {
        ++uSkip;
    }
    if (uSkip > 0) {
        memmove(pText, pText + uSkip, uLen - uSkip);
        pText[uLen - uSkip] = '\0';
    }
    if (pdwLen) {
        *pdwLen = (u32)(uLen - uSkip);
    }
}

BOOL Utils_GetHeadValue(const char* pHead, const char* pName, u32 dwNameLen, char* pOut,
                        u32 dwOutLen)
{
    (void)dwNameLen;
    if (pHead == nullptr || pName == nullptr || pName[0] == '\0' || pOut == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    size_t uNameLen = strlen(pName);
    size_t uHeadLen = strlen(pHead);
    const char* pHeadEnd = strstr(pHead, DOUBLE_UTILS_CRLF);
    BOOL bBoundary = strncmp(pName, "boundary", 8) == 0;
    const char* pFrom = pHead;
    while (true) {
        const char* pHit = FindCaseless(pFrom, uHeadLen - (size_t)(pFrom - pHead), pName, uNameLen);
        // The head holds no NUL before uHeadLen: what follows the hit is its length.
        if (pHit == nullptr || uHeadLen - (size_t)(pHit - pHead) <= uNameLen + 1 || (pHeadEnd && pHit > pHeadEnd)) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        const char* pValue = nullptr;
        if (bBoundary) {
            const char* pEq = strchr(pHit + uNameLen, '=');
            if (pEq == nullptr) {
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                return FALSE;
            }
            pValue = pEq + 1;
        } else {
            BOOL bLineStart = pHit == pHead || (pHit - pHead >= 2 && pHit[-2] == '\r' && pHit[-1] == '\n');
            if (!bLineStart || pHit[uNameLen] != ':') {
                pFrom = pHit + 1;
                continue;
            }
            pValue = pHit + uNameLen + 1;
        }
        const char* pStop = strstr(pValue, UTILS_CRLF);
        size_t uValueLen = pStop ? (size_t)(pStop - pValue) : strlen(pValue);
        while (uValueLen > 0 && *pValue == ' ') {
            ++pValue;
            --uValueLen;
        }
        if (uValueLen >= dwOutLen) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return FALSE;
        }
        memcpy(pOut, pValue, uValueLen);
        pOut[uValueLen] = '\0';
        return TRUE;
    }
}

BOOL Utils_EndsWith(const u8* pPos, u32 dwAvail, const char* pSuffix)
{
    if (pSuffix == nullptr || pSuffix[0] == '\0') {
        return TRUE;
    }
    size_t uLen = strlen(pSuffix);
    if (pPos == nullptr || dwAvail < uLen) {
        return FALSE;
    }
    return memcmp(pPos - uLen, pSuffix, uLen) == 0;
}

u32 Utils_FormatDecimal(char* pOut, u32 dwValue)
{
    char szRev[10];
    u32 n = 0;
    do {
        szRev[n++] = (char)('0' + dwValue % 10);
        dwValue /= 10;
    } while (dwValue != 0);
    for (u32 i = 0; i < n; ++i) {
        pOut[i] = szRev[n - 1 - i];
    }
    pOut[n] = '\0';
    return n;
}

const char* GetHttpStatusText(u32 dwCode)
{
    for (const HttpStatusText& st : g_stStatusText) {
        if (st.dwCode == dwCode) {
            return st.pText;
        }
    }
    return nullptr;
}

BOOL Utils_IsValidStatusCode(u32 dwCode)
{
    return GetHttpStatusText(dwCode) != nullptr;
}

const char* Utils_GetHttpVersionText(u32 dwVersion)
{
    return dwVersion == 0 ? "HTTP/1.1" : nullptr;
}

BOOL UrlDecode(char* pOut, u32 dwOutLen, const char* pIn, u32 dwInLen)
{
    if (pOut == nullptr || pIn == nullptr || dwOutLen < dwInLen) {
        return FALSE;
    }
    // Runs without '%' or '+' are copied whole; the next of each is looked
    // for again only once the text has gone past it.
    const char* pPct = dwInLen > 0 ? (const char*)memchr(pIn, '%', dwInLen) : nullptr;
    const char* pPlus = dwInLen > 0 ? (const char*)memchr(pIn, '+', dwInLen) : nullptr;
    u32 o = 0;
    u32 i = 0;
    while (i < dwInLen && o < dwOutLen) {
        if (pPct != nullptr && pPct < pIn + i) pPct = (const char*)memchr(pIn + i, '%', dwInLen - i);
        if (pPlus != nullptr && pPlus < pIn + i) pPlus = (const char*)memchr(pIn + i, '+', dwInLen - i);
        const char* pNext = pPct;
        if (pNext == nullptr || (pPlus != nullptr && pPlus < pNext)) pNext = pPlus;
        u32 dwRun = (pNext != nullptr ? (u32)(pNext - pIn) : dwInLen) - i;
        if (dwRun > dwOutLen - o) dwRun = dwOutLen - o;
        memcpy(pOut + o, pIn + i, dwRun);
        i += dwRun;
        o += dwRun;
        if (i >= dwInLen || o >= dwOutLen) break;
        if (pIn[i] == '+') {
            pOut[o++] = ' ';
        } else if (i + 2 < dwInLen && HexValue(pIn[i + 1]) >= 0 && HexValue(pIn[i + 2]) >= 0) {
            u8 by = (u8)(HexValue(pIn[i + 1]) * 16 + HexValue(pIn[i + 2]));
            if (isalnum(by)) {
                pOut[o++] = '%';
            } else {
                pOut[o++] = (char)by;
                i += 2;
            }
        } else {
            pOut[o++] = '%';
        }
        ++i;
    }
    if (o < dwOutLen) {
        pOut[o] = '\0';
    }
    return TRUE;
}

BOOL Utils_UrlEncode(char* pOut, u32 dwOutLen, const char* pIn, u32 dwInLen)
{
    if (pOut == nullptr || pIn == nullptr) {
        return FALSE;
    }
    static const char szHex[] = "0123456789ABCDEF";
    u32 o = 0;
    for (u32 i = 0; i < dwInLen; ++i) {
        u8 by = (u8)pIn[i];
        if (by >= 128 || by == ' ' || by == '%' || by == '+') {
            if (dwOutLen - o < 4) {
                if (o < dwOutLen) pOut[o] = '\0';
                return FALSE;
            }
            pOut[o++] = '%';
            pOut[o++] = szHex[by >> 4];
            pOut[o++] = szHex[by & 15];
        } else {
            if (dwOutLen - o < 2) {
                if (o < dwOutLen) pOut[o] = '\0';
                return FALSE;
            }
            pOut[o++] = (char)by;
        }
    }
    if (o < dwOutLen) {
        pOut[o] = '\0';
    }
    return TRUE;
}

BOOL Utils_ParseHeadInfo(const char* pText, u32 dwLen, u32* pdwHeadLen, u32* pdwContentLen,
                         u32* pbChunked)
{
    const char* pEnd = Utils_FindStr(pText, DOUBLE_UTILS_CRLF, dwLen);
    if (pEnd == nullptr || pdwHeadLen == nullptr || pdwContentLen == nullptr || pbChunked == nullptr) {
        return FALSE;
    }
    *pdwHeadLen = (u32)(pEnd - pText) + 4;
    char szValue[16] = {0};
    if (Utils_GetHeadValue(pText, "Content-Length", 14, szValue, sizeof(szValue))) {
        u32 dwValue = 0;
        if (!ReadLengthValue(szValue, szValue + strlen(szValue), &dwValue)) {
            return FALSE;
        }
        *pdwContentLen = dwValue;
        *pbChunked = 0;
    } else if (FindCaseless(pText, BoundedLen(pText, dwLen), "Transfer-Encoding: chunked", 26)) {
        *pbChunked = 1;
        *pdwContentLen = 0;
    }
    return TRUE;
}

i32 Utils_GetHttpBody(const char* pHeadEnd, const char* pText, u32 dwMax, u32 dwTotalLen, u8* pOut,
                      u32 dwOutLen, u32* pdwOutDataLen)
{
    if (pText == nullptr || pHeadEnd == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return HTTP_BODY_ERROR;
    }
    if (Utils_FindStr(pText, "Transfer-Encoding: chunked", (u32)(pHeadEnd - pText) + 4)) {
        return Utils_GetChunkedBody(pHeadEnd + 4, pText, dwMax, dwTotalLen, pOut, dwOutLen,
                                    pdwOutDataLen);
    }
    return Utils_GetBodyByContentLength(pHeadEnd, pText, dwMax, dwTotalLen, pOut, dwOutLen,
                                        pdwOutDataLen);
}

i32 Utils_GetBodyByContentLength(const char* pHeadEnd, const char* pText, u32 dwMax, u32 dwTotalLen,
                                 u8* pOut, u32 dwOutLen, u32* pdwOutDataLen)
{
    if (pdwOutDataLen == nullptr || pText == nullptr || pHeadEnd == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return HTTP_BODY_ERROR;
    }
    *pdwOutDataLen = 0;
    u32 dwHeadLen = (u32)(pHeadEnd - pText) + 4;
    const char* pField = Utils_FindStr(pText, "Content-Length:", dwHeadLen);
    if (pField == nullptr) {
        return HTTP_BODY_DONE;
    }
    const char* pValue = pField + 15;
    const char* pStop = Utils_FindStr(pValue, UTILS_CRLF, dwHeadLen - (u32)(pValue - pText));
    if (pStop == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return HTTP_BODY_ERROR;
    }
    u32 dwValue = 0;
    if (!ReadLengthValue(pValue, pStop, &dwValue)) {
        return HTTP_BODY_ERROR;
    }
    if (dwTotalLen < dwHeadLen) {
        return HTTP_BODY_NEED_MORE;
    }
    u32 dwReceived = dwTotalLen - dwHeadLen;
    if (dwReceived < dwValue) {
        return HTTP_BODY_NEED_MORE;
    }
    if (dwReceived > dwValue) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return HTTP_BODY_ERROR;
    }
    if (dwValue > dwTotalLen || dwValue > dwMax || dwValue > dwOutLen) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return HTTP_BODY_ERROR;
    }
    if (pOut == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return HTTP_BODY_ERROR;
    }
    memcpy(pOut, pText + dwHeadLen, dwValue);
    *pdwOutDataLen = dwValue;
    return HTTP_BODY_DONE;
}

i32 Utils_GetChunkedBody(const char* pChunk, const char* pText, u32 dwMaxChunk, u32 dwTotalLen,
                         u8* pOut, u32 dwOutLen, u32* pdwOutDataLen)
{
    if (pdwOutDataLen == nullptr || pText == nullptr || pChunk == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return HTTP_BODY_ERROR;
    }
    *pdwOutDataLen = 0;
    const char* pEnd = pText + dwTotalLen;
    const char* pPos = pChunk;
    u32 dwOut = 0;
    while (true) {
        if (pPos >= pEnd) {
            return HTTP_BODY_NEED_MORE;
        }
        const char* pLineEnd = (const char*)memmem(pPos, (size_t)(pEnd - pPos), UTILS_CRLF, 2);
        if (pLineEnd == nullptr) {
            return HTTP_BODY_NEED_MORE;
        }
        const char* pSizeEnd = (const char*)memchr(pPos, ';', (size_t)(pLineEnd - pPos));
        if (pSizeEnd == nullptr) {
            pSizeEnd = pLineEnd;
        }
        u32 dwSize = 0;
        if (!ReadNumberField(pPos, pSizeEnd, 16, &dwSize)) {
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return HTTP_BODY_ERROR;
        }
        if (dwSize == 0) {
            *pdwOutDataLen = dwOut;
            return HTTP_BODY_DONE;
        }
        if (dwSize >= dwMaxChunk) {
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return HTTP_BODY_ERROR;
        }
        const char* pData = pLineEnd + 2;
        if ((u64)(pEnd - pData) < (u64)dwSize + 2) {
            if (pOut) memset(pOut, 0, dwOutLen);
            *pdwOutDataLen = 0;
            return HTTP_BODY_NEED_MORE;
        }
        if (pOut == nullptr || (u64)dwOut + dwSize > dwOutLen) {
            if (pOut) memset(pOut, 0, dwOutLen);
            *pdwOutDataLen = 0;
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return HTTP_BODY_ERROR;
        }
        if (pData[dwSize] != '\r' || pData[dwSize + 1] != '\n') {
            memset(pOut, 0, dwOutLen);
            *pdwOutDataLen = 0;
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return HTTP_BODY_ERROR;
        }
        memcpy(pOut + dwOut, pData, dwSize);
        dwOut += dwSize;
        *pdwOutDataLen = dwOut;
        pPos = pData + dwSize + 2;
    }
}

u8* Utils_FindMimePart(const u8* pBuff, const char* pMarker, u32 dwLen, u32* pdwOutLen)
{
    if (pBuff == nullptr || pMarker == nullptr || pdwOutLen == nullptr) {
        return nullptr;
    }
    u8* pHit = Utils_FindBin(pBuff, pMarker, dwLen);
    if (pHit == nullptr) {
        return nullptr;
    }
    // The part's head starts after the marker: a blank line or field inside
    // the marker itself is not the part's.
    size_t uMarkerLen = strlen(pMarker);
    u8* pHead = pHit + uMarkerLen;
    u32 dwHeadOff = (u32)(pHead - pBuff);
    u8* pBlank = Utils_FindBin(pHead, DOUBLE_UTILS_CRLF, dwLen - dwHeadOff);
    u8* pField = Utils_FindBin(pHead, "Content-Length:", dwLen - dwHeadOff);
    if (pBlank == nullptr || pField == nullptr) {
        return nullptr;
    }
    const u8* pValue = pField + 15;
    u8* pStop = Utils_FindBin(pValue, UTILS_CRLF, dwLen - (u32)(pValue - pBuff));
    if (pStop == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return nullptr;
    }
    u32 dwValue = 0;
    if (!ReadLengthValue((const char*)pValue, (const char*)pStop, &dwValue)) {
        return nullptr;
    }
    u64 qwPartEnd = (u64)(pBlank - pBuff) + 4 + dwValue;
    if (qwPartEnd > dwLen) {
        return nullptr;
    }
    *pdwOutLen = (u32)(qwPartEnd - dwHeadOff);
    return pHead;
}
