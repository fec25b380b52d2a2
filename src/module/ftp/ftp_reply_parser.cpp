// FTP control replies: the end of a whole reply and the passive address of a 227 reply.
#include "ftp/ftp_reply_parser.h"

#include <cstdio>
#include <cstring>

namespace {

BOOL IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reply code of a line that starts with three digits, else 0.
u32 LineCode(const char* p, u32 dwLineLen)
{
    if (dwLineLen < 3 || !IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2])) {
        return 0;
    }
    return (u32)(p[0] - '0') * 100 + (u32)(p[1] - '0') * 10 + (u32)(p[2] - '0');
}

} // namespace

BOOL FtpReply_FindEnd(const char* pText, u32 dwLen, u32* pdwCode, u32* pdwLen)
{
    if (pText == nullptr) {
        return FALSE;
    }
    u32 dwFirstCode = 0;
    BOOL bMulti = FALSE;
    u32 dwStart = 0;
    while (dwStart < dwLen) {
        const char* pNl = (const char*)memchr(pText + dwStart, '\n', dwLen - dwStart);
        if (pNl == nullptr) {
            return FALSE;
        }
        u32 dwEnd = (u32)(pNl - pText) + 1;   // past the LF
        const char* l = pText + dwStart;
        u32 dwLineLen = dwEnd - dwStart;
        u32 dwContent = dwLineLen - 1 - (dwLineLen >= 2 && l[dwLineLen - 2] == '\r' ? 1 : 0);
        u32 dwCode = LineCode(l, dwContent);
        if (dwStart == 0) {
            if (dwCode == 0 || dwCode < 100) {
                return FALSE;   // not a reply
            }
            dwFirstCode = dwCode;
            bMulti = dwContent > 3 && l[3] == '-';
            if (!bMulti) {
                break;
            }
        } else if (dwCode == dwFirstCode && (dwContent == 3 || l[3] == ' ')) {
            break;
        }
        dwStart = dwEnd;
        if (dwStart >= dwLen) {
            return FALSE;
        }
    }
    if (dwStart >= dwLen) {
        return FALSE;
    }
    const char* pNl = (const char*)memchr(pText + dwStart, '\n', dwLen - dwStart);
    if (pdwCode != nullptr) {
        *pdwCode = dwFirstCode;
    }
    if (pdwLen != nullptr) {
        *pdwLen = (u32)(pNl - pText) + 1;
    }
    return TRUE;
}

BOOL FtpReply_ParsePasv(const char* pReply, char* pAddr, u32 dwAddrSize, u16* pwPort)
{
    if (pReply == nullptr || pAddr == nullptr || dwAddrSize < 16) {
        return FALSE;
    }
    const char* pOpen = strchr(pReply, '(');
    if (pOpen == nullptr) {
        return FALSE;
    }
    const char* pClose = strchr(pOpen + 1, ')');
    if (pClose == nullptr) {
        return FALSE;
    }
    u32 dwField[6];
    const char* p = pOpen + 1;
    for (u32 i = 0; i < 6; ++i) {
        while (p < pClose && *p == ' ') ++p;
        u32 dwValue = 0, dwDigits = 0;
        while (p < pClose && IsDigit(*p) && dwDigits < 4) {
            dwValue = dwValue * 10 + (u32)(*p - '0');
            ++dwDigits;
            ++p;
        }
        while (p < pClose && *p == ' ') ++p;
        if (dwDigits == 0 || dwDigits > 3 || dwValue > 255) {
            return FALSE;
        }
        dwField[i] = dwValue;
        if (i < 5) {
            if (p >= pClose || *p != ',') {
                return FALSE;
            }
            ++p;
        } else if (p != pClose) {
            return FALSE;
        }
    }
    snprintf(pAddr, dwAddrSize, "%u.%u.%u.%u", dwField[0], dwField[1], dwField[2], dwField[3]);
    if (pwPort != nullptr) {
        *pwPort = (u16)(dwField[4] * 256 + dwField[5]);
    }
    return TRUE;
}

BOOL FtpReply_ParsePwd(const char* pReply, char* pDir, u32 dwSize)
{
    const char* p = strchr(pReply, '"');
    if (p == nullptr || dwSize == 0) {
        return FALSE;
    }
    u32 n = 0;
    for (++p; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
        if (*p == '"') {
            if (p[1] != '"') {
                pDir[n] = '\0';
                return n > 0;
            }
            ++p;
        }
        if (n + 1 >= dwSize) {
            return FALSE;
        }
        pDir[n++] = *p;
    }
    return FALSE;
}
