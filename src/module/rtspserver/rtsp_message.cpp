// RTSP request lookups, response builder, method and status tables.
#include "rtspserver/rtsp_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_write.h"

namespace Ostrix {

namespace {

// Looks up fields of a received RTSP request by substring search within its length, and builds the
// text of the answer. A response keeps a pointer to its request and copies the CSeq and Transport
// lines from it, so the request must outlive it. Every answer starts with StatusAndCSeq, which
// clears the text; further headers are appended after that. The codes in this table have a gap (no
// 11), so a row is found by its name and not by its position.
const RTSP_METHOD_ROW g_stMethods[] = {
    {-1, "ERROR"}, {0, "UNKNOW"}, {1, "SETUP"}, {2, "TEARDOWN"}, {3, "PLAY"},
    {4, "PAUSE"}, {5, "RECORD"}, {6, "DESCRIBE"}, {7, "ANNOUNCE"}, {8, "OPTIONS"},
    {9, "SET_PARAMETER"}, {10, "GET_PARAMETER"}, {12, "HEARTBEAT"}, {13, "KEYIFRAME"},
    {14, "SETVIDEOPARAM"},
};

// Rows must stay in index order without gaps: GetRtspStatusMap takes the row by position and does
// not look at iIndex. Index 1 is "200 OK", index 14 is "404 Not Found".
const RTSP_STATUS_ROW g_stStatus[] = {
    {0, "100", "Continue"}, {1, "200", "OK"}, {2, "201", "Created"},
    {3, "250", "Low On Storage Space"}, {4, "300", "Multiple Choices"},
    {5, "301", "Moved Permanently"}, {6, "302", "Moved Temporarily"},
    {7, "303", "See Other"}, {8, "304", "Not Modified"}, {9, "305", "Use Proxy"},
    {10, "400", "Bad Request"}, {11, "401", "Unauthorized"}, {12, "402", "Payment Required"},
    {13, "403", "Forbidden"}, {14, "404", "Not Found"}, {15, "405", "Method Not Allowed"},
    {16, "406", "Not Acceptable"}, {17, "407", "Proxy Authentication Required"},
    {18, "408", "Request Time-out"}, {19, "409", "Conflict"}, {20, "410", "Gone"},
    {21, "411", "Length Required"}, {22, "412", "Precondition Failed"},
    {23, "413", "Request Entity Too Large"}, {24, "414", "Request-URI Too Large"},
    {25, "415", "Unsupported Media Type"}, {26, "451", "Parameter Not Understood"},
    {27, "452", "Conference Not Found"}, {28, "453", "Not Enough Bandwidth"},
    {29, "454", "Session Not Found"}, {30, "455", "Method Not Valid In This State"},
    {31, "456", "Header Field Not Valid For Resource"}, {32, "457", "Invalid Range"},
    {33, "458", "Parameter Is Read-Only"}, {34, "459", "Aggregate Operation Not Allowed"},
    {35, "460", "Only Aggregate Operation Allowed"}, {36, "461", "Unsupported Transport"},
    {37, "462", "Destination Unreachable"}, {38, "500", "Internal Server Error"},
    {39, "501", "Not Implemented"}, {40, "502", "Bad Gateway"},
    {41, "503", "Service Unavailable"}, {42, "504", "Gateway Time-out"},
    {43, "505", "RTSP Version not supported"}, {44, "551", "Option not supported"},
};

} // namespace

// Comparing the first letter spares most strcmp calls. The result -1 is also the code of the
// "ERROR" row, so that word and an unknown one look the same to the caller.
i32 GetRtspMethod(const char* pName)
{
    if (pName == nullptr)
        return -1;
    for (const RTSP_METHOD_ROW& row : g_stMethods)
        if (row.pName[0] == pName[0] && strcmp(row.pName, pName) == 0)
            return row.iCode;
    return -1;
}

const RTSP_STATUS_ROW* GetRtspStatusMap(i32 iIndex)
{
    // The limit follows the table's size: with 45 rows, 44 is the last valid index.
    if (iIndex < 0 || iIndex >= (i32)(sizeof(g_stStatus) / sizeof(g_stStatus[0])))
        return nullptr;
    return &g_stStatus[iIndex];
}

BOOL CRtspCmdMsg::IsRequest()
{
    // Responses begin with "RTSP/", requests with a method word. The length is tested first so
    // that memcmp stays inside the text; anything shorter than five bytes counts as a request.
    m_bRequest = !(m_dwLength >= 5 && memcmp(m_pText, "RTSP/", 5) == 0);
    return m_bRequest;
}

i32 CRtspCmdMsg::GetMethod() const
{
    // The first word: up to 15 characters, ended by a blank within the text
    // and holding no NUL.
    if (m_pText == nullptr || m_dwLength == 0)
        return -1;
    const char* pBlank = (const char*)memchr(m_pText, ' ', m_dwLength < 16 ? m_dwLength : 16);
    if (pBlank == nullptr || pBlank == m_pText)
        return -1;
    const size_t nWord = (size_t)(pBlank - m_pText);
    // strcmp would stop at a NUL, and "PLAY" followed by a NUL and more bytes would pass as PLAY.
    if (memchr(m_pText, '\0', nWord) != nullptr)
        return -1;
    char szWord[16];
    memcpy(szWord, m_pText, nWord);
    szWord[nWord] = '\0';
    return GetRtspMethod(szWord);
}

// Gives the first match anywhere in the request, case-sensitive and not bound to the start of a
// line or word.
const char* CRtspCmdMsg::Find(const char* pNeedle) const
{
    size_t nLen = strlen(pNeedle);
    // An empty needle counts as not found, where memmem would match it at the start.
    if (nLen == 0 || nLen > m_dwLength)
        return nullptr;
    return (const char*)memmem(m_pText, m_dwLength, pNeedle, nLen);
}

// Copies up to but not including cEnd and terminates the copy. Leaves pOut untouched on failure:
// no end character, an empty run or too little room. A long run is refused and not cut.
BOOL CRtspCmdMsg::CopyRun(const char* pFrom, char cEnd, char* pOut, u32 dwCap) const
{
    const char* pEndText = m_pText + m_dwLength;
    // GetHeaderValue can start at or past the end when the name is the last thing in the text.
    if (pFrom >= pEndText)
        return FALSE;
    const char* pEnd = (const char*)memchr(pFrom, cEnd, (size_t)(pEndText - pFrom));
    if (pEnd == nullptr)
        return FALSE;
    size_t nLen = (size_t)(pEnd - pFrom);
    // dwCap is tested for 0 before the subtraction, which would wrap. A capacity of 16 takes up to
    // 15 characters.
    if (nLen == 0 || dwCap == 0 || nLen > dwCap - 1)
        return FALSE;
    memcpy(pOut, pFrom, nLen);
    pOut[nLen] = '\0';
    return TRUE;
}

// The copy includes the name itself, as in "CSeq: 3", which lets the response builder write it
// back as a whole line.
BOOL CRtspCmdMsg::GetHeader(const char* pName, char* pOut, u32 dwCap) const
{
    if (pName == nullptr || pOut == nullptr)
        return FALSE;
    const char* p = Find(pName);
    return p != nullptr && CopyRun(p, '\r', pOut, dwCap);
}

BOOL CRtspCmdMsg::GetHeaderValue(const char* pName, char* pOut, u32 dwCap) const
{
    if (pName == nullptr || pOut == nullptr)
        return FALSE;
    const char* p = Find(pName);
    // The + 1 skips the one separator after the name. "client_port=5000-5001" gives "5000-5001",
    // with the "\r" before the line end still attached.
    return p != nullptr && CopyRun(p + strlen(pName) + 1, '\n', pOut, dwCap);
}

u16 CRtspCmdMsg::GetClientPort() const
{
    char szValue[100];
    if (!GetHeaderValue("client_port", szValue, sizeof(szValue)))
        return 0;
    // Only the first port of the pair is used, and a value without a dash is refused.
    char* pDash = strchr(szValue, '-');
    if (pDash == nullptr)
        return 0;
    *pDash = '\0';
    // A port that does not fit 16 bits is no port (never cut to one).
    char* pEnd = nullptr;
    long lPort = strtol(szValue, &pEnd, 10);
    // "5000-5001" gives 5000, "70000-70001" gives 0. Text without digits also gives 0, because
    // strtol returns 0 for it.
    return (lPort > 0 && lPort <= 65535) ? (u16)lPort : 0;
}

RTP_TRANS_MODE CRtspCmdMsg::GetTransportMode() const
{
    // Must be tested before "RTP/AVP", which is a prefix of it. A client_port marks the separate
    // TCP connection; without one the packets share the RTSP connection.
    if (Find("RTP/AVP/TCP") != nullptr)
        return Find("client_port") != nullptr ? ENUM_MODE_TCP : ENUM_MODE_RTSP_INTERLEAVED;
    if (Find("RTP/AVP") != nullptr)
        return (Find("multicast") != nullptr || Find("mcast") != nullptr) ? ENUM_MODE_MCAST : ENUM_MODE_UDP;
    // A request that names no known transport is treated as UDP, so the caller cannot tell the two
    // apart.
    return ENUM_MODE_UDP;
}

// The text is kept terminated at its length (every append writes the
// terminator), so only its first byte is set here.
CRtspCmdResponse::CRtspCmdResponse(const CRtspCmdMsg* pMsg) : m_pMsg(pMsg), m_dwLength(0)
{
    m_szText[0] = '\0';
}

// Appends within the text's capacity; a text that would not fit is refused
// and the text stays as it was.
BOOL CRtspCmdResponse::AppendFormat(const char* pFmt, ...)
{
    va_list args;
    va_start(args, pFmt);
    // Counts the terminator's byte. m_dwLength stays below the buffer size, so the room is at
    // least 1.
    u32 dwRoom = (u32)sizeof(m_szText) - m_dwLength;
    int iLen = vsnprintf(m_szText + m_dwLength, dwRoom, pFmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted to write, without the terminator. With room for 10
    // bytes, 9 characters fit and 10 are refused.
    if (iLen < 0 || (u32)iLen >= dwRoom)
    {
        // Cuts off the part that vsnprintf has already written.
        m_szText[m_dwLength] = '\0';
        Log_Write(LOG_LEVEL_ERR, "CRtspCmdResponse, text over %u bytes refused", (u32)sizeof(m_szText));
        return FALSE;
    }
    m_dwLength += (u32)iLen;
    return TRUE;
}

BOOL CRtspCmdResponse::AppendText(const char* pText)
{
    // Goes through "%s" so that percent signs in the text are not read as formats.
    return pText != nullptr && AppendFormat("%s", pText);
}

// Starts a new answer with the status line and the request's CSeq line. pEnd decides whether the
// headers end here or go on. When the CSeq is missing it returns FALSE with the status line
// already in the text, so the result must be checked before sending.
BOOL CRtspCmdResponse::StatusAndCSeq(i32 iStatus, const char* pEnd, const char* pLogMap, const char* pLogHeader)
{
    const RTSP_STATUS_ROW* pRow = GetRtspStatusMap(iStatus);
    if (pRow == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pLogMap);
        return FALSE;
    }
    m_dwLength = 0;
    m_szText[0] = '\0';
    if (!AppendFormat("RTSP/1.0 %s %s\r\n", pRow->pCode, pRow->pPhrase))
        return FALSE;
    // "CSeq: " takes six of the 15 usable characters, which leaves nine digits; a longer line
    // makes the answer fail.
    char szCSeq[16];
    if (m_pMsg == nullptr || !m_pMsg->GetHeader("CSeq", szCSeq, sizeof(szCSeq)))
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pLogHeader);
        return FALSE;
    }
    return AppendFormat("%s%s", szCSeq, pEnd);
}

// Builds a complete answer without further headers: the second line break in the ending is the
// blank line that closes them.
BOOL CRtspCmdResponse::ConstructResponse(i32 iStatus)
{
    return StatusAndCSeq(iStatus, "\r\n\r\n", "CRtspCmdResponse::ConstructResponse, GetRtspStatusMap, Failed!",
                         "CRtspCmdResponse::ConstructResponse, GetHeader, Failed!");
}

// Replaces the text in spite of its name, so it has to come before the other appends. The headers
// stay open for more lines.
BOOL CRtspCmdResponse::AppendContent(i32 iStatus)
{
    return StatusAndCSeq(iStatus, "\r\n", "CRtspCmdResponse::AppendContent, GetRtspStatusMap, Failed!",
                         "CRtspCmdResponse::AppendContent, GetHeader, Failed!");
}

// Repeats the client's Transport line and adds the server's choice. With port 6000, "Transport:
// RTP/AVP;client_port=5000-5001" gets ";server_port=6000-6001" at its end; the second port is the
// next one up.
BOOL CRtspCmdResponse::AppendTransport(u16 wPort, BOOL bEcho, const char* pMCastAddr)
{
    char szLine[200];
    if (m_pMsg == nullptr || !m_pMsg->GetHeader("Transport", szLine, sizeof(szLine)))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspCmdResponse::AppendTransport, GetHeader, Failed!");
        return FALSE;
    }
    // Echo comes first: with bEcho set, the port and the group address are not used.
    if (bEcho)
        return AppendFormat("%s\r\n", szLine);
    if (pMCastAddr != nullptr)
        return AppendFormat("%s;multi_addr=%s;multi_port=%d-%d;ssrc=0\r\n", szLine, pMCastAddr, wPort, wPort + 1);
    return AppendFormat("%s;server_port=%d-%d\r\n", szLine, wPort, wPort + 1);
}

BOOL CRtspCmdResponse::ConstructSetupeResponse(i32 iSessionId, u16 wPort, BOOL bEcho, const char* pMCastAddr)
{
    // Status index 1 is "200 OK".
    if (!AppendContent(1))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspCmdResponse::ConstructSetupeResponse, AppendContent, Failed!");
        return FALSE;
    }
    if (!AppendFormat("Session: %d\r\n", iSessionId))
        return FALSE;
    AppendTransport(wPort, bEcho, pMCastAddr);
    // The empty line that ends the headers.
    return AppendText("\r\n");
}

BOOL CRtspCmdResponse::ConstructConferenceSetupResponse(i32 iSessionId, u16 wPort, const char* pMCastAddr,
                                                        const char* pConference)
{
    if (!AppendContent(1))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspCmdResponse::ConstructConferenceSetupResponse, AppendContent, Failed!");
        return FALSE;
    }
    if (!AppendFormat("Session: %d\r\n", iSessionId))
        return FALSE;
    AppendTransport(wPort, FALSE, pMCastAddr);
    // The leading line break ends the headers, and the conference text follows as the body; a null
    // conference leaves just an empty line there.
    return AppendFormat("\r\n%s\r\n", pConference != nullptr ? pConference : "");
}

// A null SDP is refused before the text is touched, so an earlier answer stays in place.
BOOL CRtspCmdResponse::ConstructDecribleResponse(const char* pSDP)
{
    if (pSDP == nullptr)
        return FALSE;
    if (!AppendContent(1))
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspCmdResponse::ConstructDecribleResponse, AppendContent, Failed!");
        return FALSE;
    }
    // Content-Length counts the bytes of the SDP alone, after the blank line. An SDP that does not
    // fit together with its headers is refused as a whole.
    return AppendFormat("Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s", (int)strlen(pSDP), pSDP);
}

} // namespace Ostrix
