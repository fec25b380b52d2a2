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

// Advances the write position past the copied bytes and adds no terminator. There is no bound
// check here: PackHeader must have sized the buffer for the whole reply before the first call.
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
    // The slot arrays are cleared before Reset runs, because Reset calls ClearLine on each slot,
    // and that reads the pointers and capacities to decide what to free.
    memset(m_apszHead, 0, sizeof(m_apszHead));
    memset(m_adwLineLen, 0, sizeof(m_adwLineLen));
    memset(m_apszKeep, 0, sizeof(m_apszKeep));
    memset(m_adwKeepCap, 0, sizeof(m_adwKeepCap));
    Reset();
}

CHttpServerPack::~CHttpServerPack()
{
    // ClearLine gives back only long lines and sets their pointer to null. The short buffers it
    // leaves with their slots are freed here, including those of slots that hold no line at the
    // moment.
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        ClearLine(i);
        Pellum_DelArray(m_apszKeep[i]);
    }
    Pellum_DelArray(m_pHeaderBuff);
    Pellum_DelArray(m_pReplyBodyBuff);
}

// A short line's buffer stays with its slot for the next reply's line there
// (most replies set the same headers); a long one is given back.
void CHttpServerPack::ClearLine(u32 i)
{
    // m_apszHead[i] is either null (slot empty) or equal to m_apszKeep[i], which owns the memory.
    // An empty slot may therefore still have a buffer, ready for StoreLine.
    if (m_apszHead[i] == nullptr) {
        return;
    }
    if (m_adwKeepCap[i] > HTTP_PACK_KEEP_LINE) {
        Pellum_DelArray(m_apszKeep[i]);
        m_apszKeep[i] = nullptr;
        m_adwKeepCap[i] = 0;
    }
    m_apszHead[i] = nullptr;
    // The zero length matters as much as the null pointer: PutHeader's name test checks the length
    // first and so never reads through an empty slot.
    m_adwLineLen[i] = 0;
}

// Each line takes the bytes it holds; an idle reply keeps only short lines'
// buffers (ClearLine).
BOOL CHttpServerPack::StoreLine(u32 i, const char* pName, size_t uNameLen, const char* pValue, size_t uValueLen)
{
    // The old line goes before the new one is built, so if the allocation below fails, the slot
    // ends up empty instead of keeping its former text. pName and pValue must not point into this
    // slot's own buffer.
    ClearLine(i);
    u32 dwNeed = (u32)(uNameLen + 2 + uValueLen + 1);
    if (m_apszKeep[i] == nullptr || m_adwKeepCap[i] < dwNeed) {
        // Short lines round up so that a slightly longer value fits next time.
        u32 dwCap = dwNeed <= HTTP_PACK_KEEP_LINE ? (dwNeed + 63u) & ~63u : dwNeed;
        // For "Content-Length" with the value "5", dwNeed is 14 + 2 + 1 + 1 = 18. If that is
        // within HTTP_PACK_KEEP_LINE, the capacity becomes (18 + 63) & ~63 = 64. A longer line
        // gets exactly what it needs, since its buffer is not kept afterwards.
        char* pNew = (char*)Pellum_NewArray(dwCap);
        if (pNew == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        Pellum_DelArray(m_apszKeep[i]);
        m_apszKeep[i] = pNew;
        m_adwKeepCap[i] = dwCap;
    }
    char* pLine = m_apszKeep[i];
    memcpy(pLine, pName, uNameLen);
    memcpy(pLine + uNameLen, ": ", 2);
    memcpy(pLine + uNameLen + 2, pValue, uValueLen);
    pLine[uNameLen + 2 + uValueLen] = '\0';
    m_apszHead[i] = pLine;
    // The stored length leaves out the terminator, 17 in the "Content-Length: 5" case, so
    // PackHeader can add it up and copy by it directly.
    m_adwLineLen[i] = (u32)(uNameLen + 2 + uValueLen);
    return TRUE;
}

// Null means the index is past the last slot, while an empty slot gives "". Removing a header
// leaves a gap, so "" does not mark the end of the lines. The pointer belongs to the slot and
// holds only until that slot is cleared or rewritten.
const char* CHttpServerPack::GetLine(u32 i) const
{
    if (i >= HTTP_PACK_MAX_HEADERS) {
        return nullptr;
    }
    return m_apszHead[i] ? m_apszHead[i] : "";
}

// A null pValue asks for the header to be removed, whereas an empty string stores a line with an
// empty value.
BOOL CHttpServerPack::SetHeader(const char* pName, const char* pValue)
{
    if (pName == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return PutHeader(pName, strlen(pName), pValue, pValue != nullptr ? strlen(pValue) : 0);
}

BOOL CHttpServerPack::PutHeader(const char* pName, size_t uNameLen, const char* pValue, size_t uValueLen)
{
    if (uNameLen == 0) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The test comes before any slot is touched, so a refused value leaves the existing line as it
    // was. Using >= leaves room for the terminator within HTTP_PACK_LINE_LEN.
    if (pValue != nullptr && uNameLen + 2 + uValueLen >= HTTP_PACK_LINE_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    // The colon's place first: most lines of another name end their name elsewhere.
    auto IsLineOf = [&](u32 i) {
        // For the name "Content-Type" (12 characters), "Content-Length: 5" has 't' at index 12 and
        // drops out without a string compare. The length test keeps that index inside the line.
        // The compare ignores case, so "content-type" replaces "Content-Type".
        return m_adwLineLen[i] > uNameLen && m_apszHead[i][uNameLen] == ':'
            && ZEM_Strncasecmp(m_apszHead[i], pName, uNameLen) == 0;
    };
    // A reply may carry several WWW-Authenticate challenges, so setting this name adds a line in
    // the first free slot instead of replacing one. A null value removes them together.
    if (uNameLen == 16 && memcmp(pName, "WWW-Authenticate", 16) == 0) {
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
                return StoreLine(i, pName, uNameLen, pValue, uValueLen);
            }
        }
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    // A line of exactly this name is replaced; otherwise the first empty slot
    // takes it. Later lines of the same name are removed.
    i32 iSlot = -1;
    // The scan runs through all slots even after a match, so that duplicates further down are
    // cleared too. This holds for removal as well as for replacement.
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        if (m_apszHead[i] && IsLineOf(i)) {
            if (iSlot < 0) {
                iSlot = (i32)i;
            } else {
                ClearLine(i);
            }
        }
    }
    if (iSlot < 0) {
        // Removing a header that is not there counts as success.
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
    // Only a set request gets here without a slot: no line has this name and all slots are in use.
    if (iSlot < 0) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (pValue == nullptr) {
        ClearLine((u32)iSlot);
        return TRUE;
    }
    return StoreLine((u32)iSlot, pName, uNameLen, pValue, uValueLen);
}

BOOL CHttpServerPack::SetBody(const void* lpValue, u32 dwValueLen, BOOL bWithLength)
{
    const char* pCmd = bWithLength ? "ENUM_HTTP_SERVER_CONTENT" : "ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD";
    BOOL bRet = TRUE;
    // m_dwReplyBodyLen is the buffer's capacity and m_dwBodyLen the bytes in use. A body of 100
    // bytes after one of 500 reuses the 500-byte buffer and changes only m_dwBodyLen.
    if (dwValueLen > m_dwReplyBodyLen) {
        Pellum_DelArray(m_pReplyBodyBuff);
        m_pReplyBodyBuff = (u8*)Pellum_NewArray(dwValueLen);
        if (m_pReplyBodyBuff == nullptr) {
            // The old buffer is already gone, so both lengths drop to zero to match the null
            // pointer. The previous body is lost.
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
        u32 dwDigits = Utils_FormatDecimal(szLen, dwValueLen);
        // The digit count is passed as the value length, so 1234 is stored as "Content-Length:
        // 1234" and replaces an earlier Content-Length line.
        bRet = PutHeader("Content-Length", 14, szLen, dwDigits);
    }
    return bRet;
}

BOOL CHttpServerPack::SetHttpParam(u32 dwCmdType, const void* lpName, u32 dwNameLen,
                                   const void* lpValue, u32 dwValueLen)
{
    // A case that breaks out falls to the common OSTRIX_ERR_INVALID_PARAM at the end. Cases that
    // return directly leave the error code to the method they call or set their own.
    switch (dwCmdType) {
    case ENUM_HTTP_SERVER_VERSION:
        // Zero is the only version accepted, and it is what Reset has already set, so nothing
        // needs storing.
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
            // The precision arguments bound both reads, so the inputs need no terminator.
            // "attachment" with length 10 and "a.txt" with length 5 give "attachment;
            // filename=a.txt".
            snprintf(szValue, sizeof(szValue), "%.*s; filename=%.*s", (int)dwNameLen,
                     (const char*)lpName, (int)dwValueLen, (const char*)lpValue);
            return SetHeader("Content-Disposition", szValue);
        }
        break;
    case ENUM_HTTP_SERVER_CONTENT:
        if (lpValue == nullptr || dwValueLen == 0) {
            // An empty body is a valid request here: it drops the body and the Content-Length line
            // but keeps the buffer for later use.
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
        // Content-Length is left untouched, so a line set earlier stays in the reply.
        return SetBody(lpValue, dwValueLen, FALSE);
    case ENUM_HTTP_SERVER_HEADER: {
        if (lpName == nullptr || dwNameLen == 0 || dwNameLen >= HTTP_PACK_LINE_LEN) {
            break;
        }
        // Name and value end at their first NUL within the given lengths.
        size_t uNameLen = strnlen((const char*)lpName, dwNameLen);
        if (lpValue == nullptr) {
            return PutHeader((const char*)lpName, uNameLen, nullptr, 0);
        }
        // The given length is what counts here, even if a NUL would end the value sooner.
        if (dwValueLen >= HTTP_PACK_LINE_LEN) {
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
            return FALSE;
        }
        size_t uValueLen = strnlen((const char*)lpValue, dwValueLen);
        return PutHeader((const char*)lpName, uNameLen, (const char*)lpValue, uValueLen);
    }
    default:
        break;
    }
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

u8* CHttpServerPack::PackHeader(u32* pdwOutLen, BOOL bWithBody)
{
    // Zeroed first, so that each failure return leaves a length of 0 beside the null pointer.
    if (pdwOutLen) *pdwOutLen = 0;
    const char* pVersion = Utils_GetHttpVersionText(m_dwVersion);
    const char* pStatus = GetHttpStatusText(m_dwStatus);
    if (pVersion == nullptr || pStatus == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    size_t uVersionLen = strlen(pVersion);
    size_t uStatusLen = strlen(pStatus);
    u32 dwTotalLen = (u32)(uVersionLen + 1 + uStatusLen + 2);
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        if (m_apszHead[i]) {
            dwTotalLen += m_adwLineLen[i] + 2;
        }
    }
    dwTotalLen += 2;
    if (bWithBody) dwTotalLen += m_dwBodyLen;
    // With a version text of 8 characters, a status text of 6, one 17-byte line and a 5-byte body,
    // the total is 17 + 19 + 2 + 5 = 43 and the buffer needs 44. The sizes added above must match
    // the writes below piece by piece.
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
    AppendText(p, &dwPos, pVersion, uVersionLen);
    p[dwPos++] = ' ';
    AppendText(p, &dwPos, pStatus, uStatusLen);
    memcpy(p + dwPos, UTILS_CRLF, 2);
    dwPos += 2;
    for (u32 i = 0; i < HTTP_PACK_MAX_HEADERS; ++i) {
        if (m_apszHead[i]) {
            size_t uLen = m_adwLineLen[i];
            memcpy(p + dwPos, m_apszHead[i], uLen);
            dwPos += (u32)uLen;
            memcpy(p + dwPos, UTILS_CRLF, 2);
            dwPos += 2;
        }
    }
    // The empty line that ends the head is written even when there are no headers.
    memcpy(p + dwPos, UTILS_CRLF, 2);
    dwPos += 2;
    if (bWithBody && m_dwBodyLen > 0 && m_pReplyBodyBuff != nullptr) {
        memcpy(p + dwPos, m_pReplyBodyBuff, m_dwBodyLen);
        dwPos += m_dwBodyLen;
    }
    // The terminator uses the extra byte and is not counted in the returned length.
    p[dwPos] = '\0';
    if (pdwOutLen) *pdwOutLen = dwPos;
    // The object keeps ownership. The next PackHeader call overwrites or replaces this buffer, and
    // Reset may free it.
    return m_pHeaderBuff;
}

u8* CHttpServerPack::GetBody(u32* pdwOutLen)
{
    // Callers must go by the length: the pointer can be non-null with a length of 0 when a buffer
    // is kept from an earlier reply.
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
    // A head or body buffer that grew past HTTP_PACK_KEEP_MAX lives only
    // while its reply is built (a gathered head carries its body); smaller
    // ones serve the next reply.
    if (m_dwHeaderBuffLen > HTTP_PACK_KEEP_MAX) {
        // Pointer and capacity are cleared together. A stale capacity would make the next
        // PackHeader skip its allocation and write through a null pointer.
        Pellum_DelArray(m_pHeaderBuff);
        m_pHeaderBuff = nullptr;
        m_dwHeaderBuffLen = 0;
    }
    if (m_dwReplyBodyLen > HTTP_PACK_KEEP_MAX) {
        Pellum_DelArray(m_pReplyBodyBuff);
        m_pReplyBodyBuff = nullptr;
        m_dwReplyBodyLen = 0;
    }
}

} // namespace Ostrix
