// SMTP message of a client session: header block, MIME parts, Base64 attachments, DATA phase and size check.
#include <cstdio>
#include <cstring>
#include <string>

#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "smtp/smtp_client_session.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_time.h"

#define SMTP_ATTACH_PIECE        54     // input bytes of one Base64 line (72 characters)
#define SMTP_BATCH_LIMIT         5119   // a batch is sent once its counter passes this
#define SMTP_HEADER_LINE_MAX     998    // longest header line (RFC 5322); longer lists are folded
#define SMTP_WORD_BYTES          45     // text bytes of one encoded word (60 Base64 characters, RFC 2047 2)
#define SMTP_WORD_LINE_MAX       76     // longest line that holds an encoded word
#define SMTP_BODY_B64_PIECE      57     // input bytes of one Base64 body line (76 characters)

namespace Ostrix {

// Message text on its way out: gathered in the session's send buffer and sent
// whenever it fills or Flush is called, so no text is cut; in count mode the
// bytes are only counted (the size check).
class CSmtpTextSink
{
public:
    CSmtpTextSink(CSmtpClientSession* pSession, BOOL bCountOnly)
        : m_pSession(pSession), m_bCountOnly(bCountOnly), m_dwUsed(0), m_qwCount(0), m_bFailed(FALSE)
    {
    }

    BOOL Append(const char* pData, size_t n)
    {
        m_qwCount += n;
        if (m_bCountOnly) {
            return TRUE;
        }
        while (n > 0 && !m_bFailed) {
            if (m_dwUsed == SMTP_BUFFER_LEN && !Flush()) {
                break;
            }
            size_t dwRoom = SMTP_BUFFER_LEN - m_dwUsed;
            size_t dwTake = n < dwRoom ? n : dwRoom;
            memcpy(m_pSession->m_pSendBuf + m_dwUsed, pData, dwTake);
            m_dwUsed += (u32)dwTake;
            pData += dwTake;
            n -= dwTake;
        }
        return !m_bFailed;
    }
    BOOL Append(const char* pText) { return Append(pText, strlen(pText)); }
    BOOL Append(const std::string& s) { return Append(s.data(), s.size()); }

    BOOL Flush()
    {
        if (m_bCountOnly || m_bFailed || m_dwUsed == 0) {
            return !m_bFailed;
        }
        if (!m_pSession->SendBytes(m_pSession->m_pSendBuf, m_dwUsed, FALSE)) {
            m_bFailed = TRUE;
        }
        m_dwUsed = 0;
        return !m_bFailed;
    }

    u64 Count() const { return m_qwCount; }

private:
    CSmtpClientSession* m_pSession;
    BOOL m_bCountOnly;
    u32  m_dwUsed;
    u64  m_qwCount;
    BOOL m_bFailed;
};

} // namespace Ostrix

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Name of an attachment: after the last backslash, else after the last slash, else all.
std::string AttachmentName(const std::string& strPath)
{
    size_t pos = strPath.rfind('\\');
    if (pos == std::string::npos) {
        pos = strPath.rfind('/');
    }
    return pos == std::string::npos ? strPath : strPath.substr(pos + 1);
}

BOOL HasEightBit(const char* p)
{
    for (; *p != '\0'; ++p) {
        if ((u8)*p >= 0x80) {
            return TRUE;
        }
    }
    return FALSE;
}

// Bytes of the character that starts at p: UTF-8 by its lead byte, a
// double-byte charset by its high bit; never past the text's end.
size_t CharBytes(const char* p, size_t dwLeft, BOOL bUtf8)
{
    u8 c = (u8)*p;
    size_t n = 1;
    if (bUtf8) {
        n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    } else if (c >= 0x80) {
        n = 2;
    }
    return n < dwLeft ? n : dwLeft;
}

// Where an attachment's bytes come from: an open file or the host's block.
struct ATTACH_SOURCE
{
    ZEM_FILE  hFile;
    const u8* pData;
    u32       dwSize;
};

} // namespace

static BOOL GetTimeZone(char* pSign, i32* piHours, i32* piMinutes)
{
    ZEM_TIME_T tNow = ZEM_TimeNow();
    ZEM_TIME_EXP_T stGmt, stLocal;
    memset(&stGmt, 0, sizeof(stGmt));
    memset(&stLocal, 0, sizeof(stLocal));
    ZEM_TimeToExpTimeGMT(tNow, &stGmt);
    ZEM_TimeToExpTimeLocal(tNow, &stLocal);
    ZEM_TIME_T tGmt = 0, tLocal = 0;
    ZEM_ExpTimeToTime(&stGmt, &tGmt);
    ZEM_ExpTimeToTime(&stLocal, &tLocal);
    *pSign = tLocal >= tGmt ? '+' : '-';
    i64 llDiff = tLocal >= tGmt ? tLocal - tGmt : tGmt - tLocal;
    ZEM_TIME_EXP_T stDiff;
    memset(&stDiff, 0, sizeof(stDiff));
    ZEM_TimeToExpTimeGMT(llDiff, &stDiff);
    *piHours = stDiff.tm_hour;
    *piMinutes = stDiff.tm_min;
    return TRUE;
}

namespace Ostrix {

const char* CSmtpClientSession::CharsetName()
{
    switch (m_dwCharset) {
    case NET_SMTPCLIENT_CHARSET_ASCII: return "US-ASCII";
    case NET_SMTPCLIENT_CHARSET_UTF8: return "utf-8";
    case NET_SMTPCLIENT_CHARSET_GB2312: return "gb2312";
    default:
        Log_Write(LOG_LEVEL_ERR, "Charset type[%d] is not support", m_dwCharset);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
}

const char* CSmtpClientSession::HeaderCharsetName() const
{
    // Text that is not ASCII cannot be US-ASCII: it is labelled UTF-8, as attachment names are.
    return m_dwCharset == NET_SMTPCLIENT_CHARSET_GB2312 ? "gb2312" : "utf-8";
}

BOOL CSmtpClientSession::BodyIs8Bit() const
{
    return HasEightBit(m_pBodyBuf);
}

std::string CSmtpClientSession::HeaderText(const char* pText, BOOL bPhrase, size_t dwLead)
{
    std::string strOut;
    if (!HasEightBit(pText)) {
        // A display name with specials is a quoted string (RFC 5322 3.2.4).
        if (!bPhrase || strpbrk(pText, "()<>[]:;@\\,.\"") == nullptr) {
            return pText;
        }
        strOut = "\"";
        for (const char* p = pText; *p != '\0'; ++p) {
            if (*p == '"' || *p == '\\') {
                strOut += '\\';
            }
            strOut += *p;
        }
        return strOut + "\"";
    }
    // Encoded words of whole characters; a line that holds one stays within
    // 76 characters, so the first word fits after dwLead characters and the
    // others go on folded lines of their own (RFC 2047 2, 5).
    const char* pCharset = HeaderCharsetName();
    BOOL bUtf8 = m_dwCharset != NET_SMTPCLIENT_CHARSET_GB2312;
    size_t dwOverhead = strlen(pCharset) + 7;   // "=?" charset "?B?" ... "?="
    size_t dwLeft = strlen(pText);
    while (dwLeft > 0) {
        size_t dwColumn = strOut.empty() ? dwLead : 1;
        size_t dwRoom = SMTP_WORD_LINE_MAX > dwColumn + dwOverhead ? SMTP_WORD_LINE_MAX - dwColumn - dwOverhead : 0;
        size_t dwBytes = dwRoom / 4 * 3;
        if (dwBytes > SMTP_WORD_BYTES) {
            dwBytes = SMTP_WORD_BYTES;
        }
        if (dwBytes < 4 && strOut.empty()) {
            strOut = "\r\n";   // no room left on this line: all words on folded lines
            dwLead = 1;
            continue;
        }
        size_t n = 0;
        while (n < dwLeft) {
            size_t c = CharBytes(pText + n, dwLeft - n, bUtf8);
            if (n > 0 && n + c > dwBytes) {
                break;
            }
            n += c;
        }
        char szB64[SMTP_WORD_BYTES / 3 * 4 + 8];
        i32 iLen = Pellum_Base64_EncodeLine((const u8*)pText, (i32)n, (u8*)szB64, sizeof(szB64));
        if (!strOut.empty()) {
            strOut += strOut == "\r\n" ? " " : "\r\n ";
        }
        strOut += std::string("=?") + pCharset + "?B?" + std::string(szB64, iLen > 0 ? (size_t)iLen : 0) + "?=";
        pText += n;
        dwLeft -= n;
    }
    return strOut;
}

BOOL CSmtpClientSession::BuildMailHead(CSmtpTextSink& rSink)
{
    char szLine[512];
    ZEM_TIME_EXP_T stLocal;
    memset(&stLocal, 0, sizeof(stLocal));
    ZEM_TimeToExpTimeLocal(ZEM_TimeNow(), &stLocal);
    char cSign = '+';
    i32 iHours = 0, iMinutes = 0;
    GetTimeZone(&cSign, &iHours, &iMinutes);
    snprintf(szLine, sizeof(szLine), "Date: %d %s %d %d:%d:%d %c%02d%02d\r\n", stLocal.tm_mday,
             kMonths[(u32)stLocal.tm_mon % 12], stLocal.tm_year + 1900, stLocal.tm_hour, stLocal.tm_min, stLocal.tm_sec,
             cSign, iHours, iMinutes);
    rSink.Append(szLine);
    if (m_szSender[0] == '\0') {
        return FALSE;
    }
    rSink.Append("From: ");
    rSink.Append(HeaderText(m_szSenderName, TRUE, 6));
    rSink.Append(" <");
    rSink.Append(m_szSender);
    rSink.Append(">\r\n");
    if (m_bReadReceipt) {
        rSink.Append("Disposition-Notification-To: ");
        rSink.Append(m_szSender);
        rSink.Append("\r\n");
    }
    rSink.Append("X-Priority: 3 (Normal)\r\n");
    const struct {
        const std::vector<RECIPIENT>* pList;
        const char* pHead;
    } lists[] = {{&m_vecTo, "To: "}, {&m_vecCc, "Cc: "}};
    for (const auto& l : lists) {
        if (l.pList->empty()) {
            continue;
        }
        rSink.Append(l.pHead);
        size_t dwLine = strlen(l.pHead);
        for (size_t i = 0; i < l.pList->size(); ++i) {
            const RECIPIENT& r = (*l.pList)[i];
            BOOL bEncoded = HasEightBit(r.strName.c_str());
            if (i > 0) {
                rSink.Append(",");
                ++dwLine;
                // Encoded words begin a folded line, so theirs stays within 76 characters.
                if (bEncoded || dwLine + r.strName.size() + r.strAddress.size() + 5 > SMTP_HEADER_LINE_MAX) {
                    rSink.Append("\r\n ");
                    dwLine = 1;
                }
            }
            std::string strName = HeaderText(r.strName.c_str(), TRUE, dwLine);
            std::string strEntry = strName + (strName != r.strName ? " <" : "<") + r.strAddress + ">";
            rSink.Append(strEntry);
            size_t dwFold = strEntry.rfind("\r\n");
            dwLine = dwFold == std::string::npos ? dwLine + strEntry.size() : strEntry.size() - dwFold - 2;
        }
        rSink.Append("\r\n");
    }
    rSink.Append(m_szSubject[0] != '\0' ? "Subject: " : "Subject:  ");
    rSink.Append(HeaderText(m_szSubject, FALSE, 9));
    rSink.Append("\r\n");
    const char* pCharset = CharsetName();
    if (pCharset == nullptr) {
        return FALSE;
    }
    rSink.Append("MIME-Version: 1.0\r\n");
    // The body's label says what it holds: 7bit text, 8bit for a server that
    // takes it (8BITMIME), else Base64.
    const char* pCte = !BodyIs8Bit() ? "7bit" : m_b8BitMime ? "8bit" : "base64";
    if (!m_vecAttach.empty()) {
        rSink.Append("Content-Type: multipart/mixed; boundary=\"" SMTP_MIME_BOUNDARY "\"\r\n\r\n");
        rSink.Append("--" SMTP_MIME_BOUNDARY "\r\n");
        rSink.Append(m_bHtml ? "Content-type: text/html; charset=" : "Content-type: text/plain; charset=");
        rSink.Append(pCharset);
        rSink.Append("\r\nContent-Transfer-Encoding: ");
        rSink.Append(pCte);
        rSink.Append("\r\n");
    } else {
        rSink.Append(m_bHtml ? "Content-Type: text/html; charset=\"" : "Content-type: text/plain; charset=\"");
        rSink.Append(pCharset);
        rSink.Append("\"\r\nContent-Transfer-Encoding: ");
        rSink.Append(pCte);
        rSink.Append("\r\n");
    }
    return rSink.Append("\r\n");
}

BOOL CSmtpClientSession::EncodeAttachmentName(const std::string& strName, std::string& rOut)
{
    u8 byName[SMTP_NAME_BUFFER_LEN];
    u32 dwNameLen = 0;
    const char* pPrefix = "=?UTF-8?B?";
    switch (m_dwCharset) {
    case NET_SMTPCLIENT_CHARSET_ASCII:
    case NET_SMTPCLIENT_CHARSET_GB2312:
        if (strName.size() >= SMTP_NAME_BUFFER_LEN) {
            break;
        }
        memcpy(byName, strName.data(), strName.size());
        dwNameLen = (u32)strName.size();
        if (m_dwCharset == NET_SMTPCLIENT_CHARSET_GB2312) {
            pPrefix = "=?gb2312?B?";
        }
        break;
    case NET_SMTPCLIENT_CHARSET_UTF8:
        if (strName.size() >= SMTP_NAME_BUFFER_LEN
            || !Pellum_A2UTF8((const u8*)strName.data(), (u32)strName.size(), byName, sizeof(byName) - 1, &dwNameLen)) {
            dwNameLen = SMTP_NAME_BUFFER_LEN;
        }
        break;
    default:
        Log_Write(LOG_LEVEL_ERR, "Charset type[%d] is not support", m_dwCharset);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szB64[SMTP_NAME_BUFFER_LEN];
    if (dwNameLen >= SMTP_NAME_BUFFER_LEN || strName.size() >= SMTP_NAME_BUFFER_LEN
        || (dwNameLen > 0 && Pellum_Base64_EncodeLine(byName, (i32)dwNameLen, (u8*)szB64, sizeof(szB64)) < 0)) {
        Log_Write(LOG_LEVEL_ERR, "Attachment name[%.64s...] does not fit the %d-byte name buffers", strName.c_str(),
                  SMTP_NAME_BUFFER_LEN);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (dwNameLen == 0) {
        szB64[0] = '\0';
    }
    rOut = std::string(pPrefix) + szB64 + "?=";
    return TRUE;
}

BOOL CSmtpClientSession::ReportProgress(u32 dwPercent)
{
    if (m_fnProgress != nullptr && !m_fnProgress(GetIndex(), dwPercent, m_pUser)) {
        Log_Write(LOG_LEVEL_ERR, "Process Callback Return False");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::SendBody(CSmtpTextSink& rSink)
{
    if (BodyIs8Bit() && !m_b8BitMime) {
        const u8* pBody = (const u8*)m_pBodyBuf;
        size_t dwLeft = strlen(m_pBodyBuf);
        while (dwLeft > 0) {
            size_t n = dwLeft < SMTP_BODY_B64_PIECE ? dwLeft : SMTP_BODY_B64_PIECE;
            char szLine[SMTP_BODY_B64_PIECE / 3 * 4 + 4];
            i32 iLen = Pellum_Base64_EncodeLine(pBody, (i32)n, (u8*)szLine, sizeof(szLine));
            rSink.Append(szLine, iLen > 0 ? (size_t)iLen : 0);
            rSink.Append("\r\n");
            pBody += n;
            dwLeft -= n;
        }
        rSink.Append("\r\n");
        return rSink.Flush();
    }
    // A line that begins with '.' gets one more (RFC 5321 4.5.2), so the body
    // arrives as it was and never ends the DATA phase early.
    const char* p = m_pBodyBuf;
    BOOL bLineStart = TRUE;
    const char* pRun = p;
    for (; *p != '\0'; ++p) {
        if (bLineStart && *p == '.') {
            rSink.Append(pRun, (size_t)(p - pRun));
            rSink.Append(".");
            pRun = p;
        }
        bLineStart = *p == '\n';
    }
    rSink.Append(pRun, (size_t)(p - pRun));
    rSink.Append("\r\n");
    return rSink.Flush();
}

BOOL CSmtpClientSession::SendAttachment(CSmtpTextSink& rSink, const ATTACHMENT& rAttach)
{
    std::string strEncoded;
    if (!EncodeAttachmentName(AttachmentName(rAttach.strPath), strEncoded)) {
        return FALSE;
    }
    rSink.Append("--" SMTP_MIME_BOUNDARY "\r\nContent-Type: application/x-msdownload; name=\"");
    rSink.Append(strEncoded);
    rSink.Append("\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"");
    rSink.Append(strEncoded);
    rSink.Append("\"\r\n\r\n");
    if (!rSink.Flush()) {
        return FALSE;
    }
    ATTACH_SOURCE src = {ZEM_INVALID_FILE, rAttach.pData, rAttach.dwLength};
    if (rAttach.iType == NET_SMTPCLIENT_ATTACH_FILE) {
        src.hFile = ZEM_OpenFile(rAttach.strPath.c_str(), ZEM_FOPEN_READ | ZEM_FOPEN_BINARY, 0);
        if (src.hFile == ZEM_INVALID_FILE) {
            Pellum_SetLastError(OSTRIX_ERR_FILE);
            Log_Write(LOG_LEVEL_ERR, "Open attachment file FAILED, sys err[%d]", ZEM_GetSystemLastError());
            return FALSE;
        }
        ZEM_FILESTAT_T stStat;
        memset(&stStat, 0, sizeof(stStat));
        ZEM_FileStat(src.hFile, &stStat);
        src.dwSize = (u32)stStat.qwSize;
    }
    BOOL bOk = TRUE;
    u32 dwPieces = src.dwSize / SMTP_ATTACH_PIECE + 1;
    u32 dwTaken = 0;
    u32 dwBatch = 0;
    u32 dwLastReport = (u32)-1;
    for (u32 i = 0; i < dwPieces && bOk; ++i) {
        u8 byPiece[SMTP_ATTACH_PIECE];
        u32 dwWant = src.dwSize - dwTaken < SMTP_ATTACH_PIECE ? src.dwSize - dwTaken : SMTP_ATTACH_PIECE;
        u32 dwGot = dwWant;
        if (src.hFile != ZEM_INVALID_FILE) {
            if (dwWant > 0 && (ZEM_ReadFile(src.hFile, byPiece, dwWant, &dwGot) != 0 || dwGot != dwWant)) {
                Pellum_SetLastError(OSTRIX_ERR_FILE);
                Log_Write(LOG_LEVEL_ERR, "Read attachment file FAILED, sys err[%d]", ZEM_GetSystemLastError());
                bOk = FALSE;
                break;
            }
        } else if (dwWant > 0) {
            memcpy(byPiece, src.pData + dwTaken, dwWant);
        }
        dwTaken += dwGot;
        char szLine[SMTP_ATTACH_PIECE / 3 * 4 + 4];
        i32 iLen = dwGot > 0 ? Pellum_Base64_Encode(byPiece, (i32)dwGot, (u8*)szLine, sizeof(szLine)) : 0;
        rSink.Append(szLine, iLen > 0 ? (size_t)iLen : 0);
        bOk = rSink.Append("\r\n", 2);
        dwBatch += dwGot + 2;
        if (bOk && dwBatch > SMTP_BATCH_LIMIT) {
            dwBatch = 0;
            u32 dwPercent = src.dwSize == 0 ? 100 : (u32)((u64)dwTaken * 100 / src.dwSize);
            bOk = rSink.Flush() && ReportProgress(dwPercent);
            dwLastReport = dwPercent;
        }
    }
    if (bOk && dwBatch > 0) {
        bOk = rSink.Flush();
    }
    if (bOk && dwLastReport != 100) {
        bOk = ReportProgress(100);
    }
    if (src.hFile != ZEM_INVALID_FILE) {
        ZEM_CloseFile(src.hFile);
    }
    return bOk;
}

BOOL CSmtpClientSession::DoData()
{
    if (!SendCommand(SMTP_STEP_DATA, "DATA\r\n") || !ReceiveResponse(SMTP_STEP_DATA)) {
        Log_Write(LOG_LEVEL_ERR, "DATA Request failed");
        return FALSE;
    }
    CSmtpTextSink sink(this, FALSE);
    if (!BuildMailHead(sink) || !sink.Flush() || !SendBody(sink)) {
        return FALSE;
    }
    for (const ATTACHMENT& a : m_vecAttach) {
        if (!SendAttachment(sink, a)) {
            return FALSE;
        }
    }
    if (!m_vecAttach.empty() && !(sink.Append("\r\n--" SMTP_MIME_BOUNDARY "--\r\n") && sink.Flush())) {
        return FALSE;
    }
    if (!SendCommand(SMTP_STEP_DATA_END, "\r\n.\r\n") || !ReceiveResponse(SMTP_STEP_DATA_END)) {
        Log_Write(LOG_LEVEL_ERR, "doDATA Mail end failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::CheckAttachment(u32 dwCount)
{
    u64 qwTotal = 0;
    for (const ATTACHMENT& a : m_vecAttach) {
        std::string strEncoded;
        if (!EncodeAttachmentName(AttachmentName(a.strPath), strEncoded)) {
            return FALSE;
        }
        if (a.iType == NET_SMTPCLIENT_ATTACH_FILE) {
            ZEM_FILE hFile = ZEM_OpenFile(a.strPath.c_str(), ZEM_FOPEN_READ | ZEM_FOPEN_BINARY, 0);
            if (hFile == ZEM_INVALID_FILE) {
                Pellum_SetLastError(OSTRIX_ERR_FILE);
                Log_Write(LOG_LEVEL_ERR, "Open attachment file FAILED, sys err[%d]", ZEM_GetSystemLastError());
                return FALSE;
            }
            ZEM_FILESTAT_T stStat;
            memset(&stStat, 0, sizeof(stStat));
            ZEM_FileStat(hFile, &stStat);
            ZEM_CloseFile(hFile);
            qwTotal += (u32)stStat.qwSize;
        } else {
            qwTotal += a.dwLength;
        }
    }
    u64 qwEstimate = qwTotal == 0 ? 0 : (qwTotal + 2) / 3 * 4 + ((qwTotal - 1) / SMTP_ATTACH_PIECE) * 2;
    if (m_szSender[0] != '\0') {
        qwEstimate += strlen(m_szSender) + 14;
    }
    for (const std::vector<RECIPIENT>* pList : {&m_vecTo, &m_vecCc, &m_vecBcc}) {
        for (const RECIPIENT& r : *pList) {
            qwEstimate += 12 + r.strAddress.size();
        }
    }
    qwEstimate += 6;
    CSmtpTextSink counter(this, TRUE);
    if (!BuildMailHead(counter)) {
        return FALSE;
    }
    u64 qwBody = strlen(m_pBodyBuf);
    if (BodyIs8Bit() && !m_b8BitMime) {
        qwBody = (qwBody + 2) / 3 * 4 + (qwBody / SMTP_BODY_B64_PIECE + 1) * 2;
    }
    qwEstimate += counter.Count() + qwBody + 2 + dwCount + 512;
    if (qwEstimate > m_dwMaxAllowedSize) {
        Pellum_SetLastError(OSTRIX_ERR_SMTP_TOO_LARGE);
        Log_Write(LOG_LEVEL_ERR,
                  "ATTACHMENT IS TOO LARGE, dwTotalBase64Size[%llu], dwTotalSize[%llu], m_dwMaxAllowedSize[%d]",
                  (unsigned long long)qwEstimate, (unsigned long long)qwTotal, m_dwMaxAllowedSize);
        return FALSE;
    }
    return TRUE;
}

} // namespace Ostrix
