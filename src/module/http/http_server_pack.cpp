// The HTTP server's response builder (CHttpServerPack).
#include "http/http_server_pack.h"

#include <cstdio>
#include <cstring>

#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_string.h"

namespace Ostrix {

namespace {

// The decimal digits of dwValue and a NUL; pOut holds at least 11 bytes.
void FormatDecimal(char* pOut, u32 dwValue)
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
}

void AppendText(char* p, u32* pdwPos, const char* pText, size_t uLen)
{
    memcpy(p + *pdwPos, pText, uLen);
    *pdwPos += (u32)uLen;
}

} // namespace

CHttpServerPack::CHttpServerPack()
    : m_dwVersion(0), m_dwStatus(200), m_dwBodyLen(0), m_pHeaderBuff(nullptr), m_dwHeaderBuffLen(0),
      m_pReplyBodyBuff(nullptr), m_dwReplyBodyLen(0)
{
    memset(m_apszHead, 0, sizeof(m_apszHead));
    Reset();
}

CHttpServerPack::~CHttpServerPack()
{
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        ClearLine(i);
    }
    Pellum_DelArray(m_pHeaderBuff);
    Pellum_DelArray(m_pReplyBodyBuff);
}

void CHttpServerPack::ClearLine(u32 i)
{
    if (m_apszHead[i] == nullptr) {
        return;
    }
    Pellum_DelArray(m_apszHead[i]);
    m_apszHead[i] = nullptr;
}

// Each line takes the bytes it holds; an idle reply holds none.
BOOL CHttpServerPack::StoreLine(u32 i, const char* pName, const char* pValue)
{
    ClearLine(i);
    size_t uNameLen = strlen(pName);
    size_t uValueLen = strlen(pValue);
    char* pLine = (char*)Pellum_NewArray((u32)(uNameLen + 2 + uValueLen + 1));
    if (pLine == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memcpy(pLine, pName, uNameLen);
    memcpy(pLine + uNameLen, ": ", 2);
    memcpy(pLine + uNameLen + 2, pValue, uValueLen + 1);
    m_apszHead[i] = pLine;
    return TRUE;
}

const char* CHttpServerPack::GetLine(u32 i) const
{
    if (i >= HTTP_PACK_MAX_HEADERS) {
        return nullptr;
    }
    return m_apszHead[i] ? m_apszHead[i] : "";
}

BOOL CHttpServerPack::SetHeader(const char* pName, const char* pValue)
{
    if (pName == nullptr || pName[0] == '\0') {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    size_t uNameLen = strlen(pName);
    if (pValue != nullptr && uNameLen + 2 + strlen(pValue) >= HTTP_PACK_LINE_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    auto IsLineOf = [&](const char* pLine) {
        return ZEM_Strncasecmp(pLine, pName, uNameLen) == 0 && pLine[uNameLen] == ':';
    };
    if (strcmp(pName, "WWW-Authenticate") == 0) {
        if (pValue == nullptr) {
            for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
                if (m_apszHead[i] && strncmp(m_apszHead[i], "WWW-Authenticate", 16) == 0) {
                    ClearLine(i);
                }
            }
            return TRUE;
        }
        for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
            if (m_apszHead[i] == nullptr) {
                return StoreLine(i, pName, pValue);
            }
        }
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    // A line of exactly this name is replaced; otherwise the first empty slot
    // takes it. Later lines of the same name are removed.
    i32 iSlot = -1;
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        if (m_apszHead[i] && IsLineOf(m_apszHead[i])) {
            if (iSlot < 0) {
                iSlot = (i32)i;
            } else {
                ClearLine(i);
            }
        }
    }
    if (iSlot < 0) {
        if (pValue == nullptr) {
            return TRUE;
        }
        for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
            if (m_apszHead[i] == nullptr) {
                iSlot = (i32)i;
                break;
            }
        }
    }
    if (iSlot < 0) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (pValue == nullptr) {
        ClearLine((u32)iSlot);
        return TRUE;
    }
    return StoreLine((u32)iSlot, pName, pValue);
}

BOOL CHttpServerPack::SetBody(const void* lpValue, u32 dwValueLen, BOOL bWithLength)
{
    const char* pCmd = bWithLength ? "ENUM_HTTP_SERVER_CONTENT" : "ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD";
    BOOL bRet = TRUE;
    if (dwValueLen > m_dwReplyBodyLen) {
        Pellum_DelArray(m_pReplyBodyBuff);
        m_pReplyBodyBuff = (u8*)Pellum_NewArray(dwValueLen);
        if (m_pReplyBodyBuff == nullptr) {
            m_dwReplyBodyLen = 0;
            m_dwBodyLen = 0;
            Log_Write(LOG_LEVEL_ERR,
                      "CHttpServerPack::SetHttpParam, %s, New m_pReplyBodyBuff Failed, m_dwReplyBodyLen[%d]",
                      pCmd, dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            bRet = FALSE;
        } else {
            m_dwReplyBodyLen = dwValueLen;
        }
    }
    if (bRet) {
        // Only the body's own bytes are read back (m_dwBodyLen of them).
        if (dwValueLen > 0) memcpy(m_pReplyBodyBuff, lpValue, dwValueLen);
        m_dwBodyLen = dwValueLen;
    }
    if (bRet && bWithLength) {
        char szLen[16];
        FormatDecimal(szLen, dwValueLen);
        bRet = SetHeader("Content-Length", szLen);
    }
    return bRet;
}

BOOL CHttpServerPack::SetHttpParam(u32 dwCmdType, const void* lpName, u32 dwNameLen,
                                   const void* lpValue, u32 dwValueLen)
{
    switch (dwCmdType) {
    case ENUM_HTTP_SERVER_VERSION:
        if (lpValue != nullptr && dwValueLen == 4 && *(const u32*)lpValue == 0) {
            return TRUE;
        }
        break;
    case ENUM_HTTP_SERVER_STATUS:
        if (lpValue != nullptr && dwValueLen == 4 && Utils_IsValidStatusCode(*(const u32*)lpValue)) {
            m_dwStatus = *(const u32*)lpValue;
            return TRUE;
        }
        break;
    case ENUM_HTTP_SERVER_DISPOSITION:
        if (lpName != nullptr && lpValue != nullptr && dwNameLen >= 1 && dwNameLen <= 64
            && dwValueLen >= 1 && dwValueLen <= 255) {
            char szValue[320] = {0};
            snprintf(szValue, sizeof(szValue), "%.*s; filename=%.*s", (int)dwNameLen,
                     (const char*)lpName, (int)dwValueLen, (const char*)lpValue);
            return SetHeader("Content-Disposition", szValue);
        }
        break;
    case ENUM_HTTP_SERVER_CONTENT:
        if (lpValue == nullptr || dwValueLen == 0) {
            m_dwBodyLen = 0;
            return SetHeader("Content-Length", nullptr);
        }
        return SetBody(lpValue, dwValueLen, TRUE);
    case ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD:
        if (lpValue == nullptr || dwValueLen == 0) {
            Log_Write(LOG_LEVEL_ERR,
                      "CHttpServerPack::SetHttpParam, ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD, Invalid Param, lpValue[0x%lX], dwValueLen[%d]",
                      LogPtr(lpValue), dwValueLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        return SetBody(lpValue, dwValueLen, FALSE);
    case ENUM_HTTP_SERVER_HEADER: {
        if (lpName == nullptr || dwNameLen == 0 || dwNameLen >= HTTP_PACK_LINE_LEN) {
            break;
        }
        char szName[HTTP_PACK_LINE_LEN];
        size_t uNameLen = strnlen((const char*)lpName, dwNameLen);
        memcpy(szName, lpName, uNameLen);
        szName[uNameLen] = '\0';
        if (lpValue == nullptr) {
            return SetHeader(szName, nullptr);
        }
        if (dwValueLen >= HTTP_PACK_LINE_LEN) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return FALSE;
        }
        char szValue[HTTP_PACK_LINE_LEN];
        size_t uValueLen = strnlen((const char*)lpValue, dwValueLen);
        memcpy(szValue, lpValue, uValueLen);
        szValue[uValueLen] = '\0';
        return SetHeader(szName, szValue);
    }
    default:
        break;
    }
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

u8* CHttpServerPack::PackHeader(u32* pdwOutLen, BOOL bWithBody)
{
    if (pdwOutLen) *pdwOutLen = 0;
    const char* pVersion = Utils_GetHttpVersionText(m_dwVersion);
    const char* pStatus = GetHttpStatusText(m_dwStatus);
    if (pVersion == nullptr || pStatus == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    u32 dwTotalLen = (u32)(strlen(pVersion) + 1 + strlen(pStatus) + 2);
    for (const char* pLine : m_apszHead) {
        if (pLine) {
            dwTotalLen += (u32)strlen(pLine) + 2;
        }
    }
    dwTotalLen += 2;
    if (bWithBody) dwTotalLen += m_dwBodyLen;
    if (m_dwHeaderBuffLen < dwTotalLen + 1) {
        Pellum_DelArray(m_pHeaderBuff);
        m_pHeaderBuff = (u8*)Pellum_NewArray(dwTotalLen + 1);
        m_dwHeaderBuffLen = m_pHeaderBuff ? dwTotalLen + 1 : 0;
        if (m_pHeaderBuff == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "CHttpServerPack::PackHeader, New m_pHeaderBuff Failed, dwTotalLen[%d]",
                      dwTotalLen);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return nullptr;
        }
    }
    char* p = (char*)m_pHeaderBuff;
    u32 dwPos = 0;
    AppendText(p, &dwPos, pVersion, strlen(pVersion));
    p[dwPos++] = ' ';
    AppendText(p, &dwPos, pStatus, strlen(pStatus));
    memcpy(p + dwPos, UTILS_CRLF, 2);
    dwPos += 2;
    for (const char* pLine : m_apszHead) {
        if (pLine) {
            size_t uLen = strlen(pLine);
            memcpy(p + dwPos, pLine, uLen);
            dwPos += (u32)uLen;
            memcpy(p + dwPos, UTILS_CRLF, 2);
            dwPos += 2;
        }
    }
    memcpy(p + dwPos, UTILS_CRLF, 2);
    dwPos += 2;
    if (bWithBody && m_dwBodyLen > 0 && m_pReplyBodyBuff != nullptr) {
        memcpy(p + dwPos, m_pReplyBodyBuff, m_dwBodyLen);
        dwPos += m_dwBodyLen;
    }
    p[dwPos] = '\0';
    if (pdwOutLen) *pdwOutLen = dwPos;
    return m_pHeaderBuff;
}

u8* CHttpServerPack::GetBody(u32* pdwOutLen)
{
    if (pdwOutLen) *pdwOutLen = m_dwBodyLen;
    return m_pReplyBodyBuff;
}

void CHttpServerPack::Reset()
{
    m_dwVersion = 0;
    m_dwStatus = 200;
    m_dwBodyLen = 0;
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        ClearLine(i);
    }
    // The buffers keep their bytes: a head is written whole with its end,
    // a body is read back to m_dwBodyLen.
}

} // namespace Ostrix
