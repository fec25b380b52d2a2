// SMTP reply scanning: the final line of a reply and the EHLO keywords.
#include "smtp/smtp_reply_reader.h"

#include <cstring>

#include "zem_string.h"

namespace {

BOOL IsDigit(char c) { return c >= '0' && c <= '9'; }

// Position of the next CR LF at or after dwFrom, or dwLen when there is none.
u32 FindCrLf(const char* p, u32 dwLen, u32 dwFrom)
{
    for (u32 i = dwFrom; i + 1 < dwLen; ++i) {
        if (p[i] == '\r' && p[i + 1] == '\n') {
            return i;
        }
    }
    return dwLen;
}

// Case-insensitive match of pKey at pos, bounded by dwLen.
BOOL MatchAt(const char* p, u32 dwLen, u32 pos, const char* pKey, u32 dwKeyLen)
{
    return pos + dwKeyLen <= dwLen && ZEM_Strncasecmp(p + pos, pKey, dwKeyLen) == 0;
}

} // namespace

BOOL SmtpReply_FindFinalLine(const char* pText, u32 dwLen, u32* pdwCode)
{
    if (pText == nullptr) {
        return FALSE;
    }
    u32 dwStart = 0;
    while (dwStart < dwLen) {
        u32 dwEnd = FindCrLf(pText, dwLen, dwStart);
        if (dwEnd == dwLen) {
            return FALSE;   // an unterminated tail is no line
        }
        u32 dwLineLen = dwEnd + 2 - dwStart;
        const char* l = pText + dwStart;
        if (dwLineLen >= 5 && IsDigit(l[0]) && IsDigit(l[1]) && IsDigit(l[2]) && (dwLineLen == 5 || l[3] == ' ')) {
            if (pdwCode != nullptr) {
                *pdwCode = (u32)(l[0] - '0') * 100 + (u32)(l[1] - '0') * 10 + (u32)(l[2] - '0');
            }
            return TRUE;
        }
        dwStart = dwEnd + 2;
    }
    return FALSE;
}

BOOL SmtpReply_FindKeyword(const char* pReply, u32 dwLen, const char* pKeyword)
{
    if (pReply == nullptr || pKeyword == nullptr) {
        return FALSE;
    }
    u32 dwKeyLen = (u32)strlen(pKeyword);
    if (dwKeyLen == 0 || dwLen < dwKeyLen) {
        return FALSE;
    }
    for (u32 i = 1; i + dwKeyLen <= dwLen; ++i) {
        if (!MatchAt(pReply, dwLen, i, pKeyword, dwKeyLen)) {
            continue;
        }
        char cBefore = pReply[i - 1];
        if (cBefore != '-' && cBefore != ' ' && cBefore != '=') {
            continue;
        }
        u32 after = i + dwKeyLen;
        if (after >= dwLen) {
            continue;
        }
        char cAfter = pReply[after];
        if (cAfter == ' ' || cAfter == '=' || (cAfter == '\r' && after + 1 < dwLen && pReply[after + 1] == '\n')) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL SmtpReply_GetSize(const char* pReply, u32 dwLen, u32* pdwSize)
{
    static const char kSize[] = "SIZE";
    const u32 dwKeyLen = 4;
    if (pReply == nullptr || dwLen < dwKeyLen) {
        return FALSE;
    }
    for (u32 i = 1; i + dwKeyLen <= dwLen; ++i) {
        if (!MatchAt(pReply, dwLen, i, kSize, dwKeyLen)) {
            continue;
        }
        char cBefore = pReply[i - 1];
        u32 after = i + dwKeyLen;
        if ((cBefore != '-' && cBefore != ' ') || after >= dwLen || (pReply[after] != ' ' && pReply[after] != '=')) {
            continue;
        }
        u32 dwValue = after + 1;
        u32 dwEnd = FindCrLf(pReply, dwLen, dwValue);
        if (dwEnd == dwLen || dwEnd == dwValue || dwEnd - dwValue >= 16) {
            return FALSE;
        }
        char szValue[16];
        memcpy(szValue, pReply + dwValue, dwEnd - dwValue);
        szValue[dwEnd - dwValue] = '\0';
        if (pdwSize != nullptr) {
            *pdwSize = (u32)ZEM_Atoi32(szValue);
        }
        return TRUE;
    }
    return FALSE;
}
