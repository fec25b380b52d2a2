// HTTP/1 text utilities shared by the HTTP server, client and WebSocket code,
// and the response builder of the HTTP server.
#pragma once

#include "qzlanyx_httpserver.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define UTILS_SPACE        " "
#define UTILS_CRLF         "\r\n"
#define DOUBLE_UTILS_CRLF  "\r\n\r\n"

// Result codes of the body extractors.
#define HTTP_BODY_DONE       0
#define HTTP_BODY_ERROR      (-1)
#define HTTP_BODY_NEED_MORE  (-3)

// First occurrence of pNeedle within the first min(dwMaxLen, strlen) bytes.
char* Utils_FindStr(const char* pText, const char* pNeedle, u32 dwMaxLen);
// The same over exactly dwLen bytes (NUL bytes are data).
u8*   Utils_FindBin(const u8* pData, const char* pNeedle, u32 dwLen);
u8*   Utils_FindBinEx(const u8* pData, const u8* pNeedle, u32 dwNeedleLen, u32 dwLen);
BOOL  GetMiddleString(const char* pText, u32 dwMaxLen, const char* pStart, const char* pEnd,
                      char* pOut, u32 dwOutLen);
u8*   Utils_GetMiddleBin(const u8* pData, const char* pStart, const char* pEnd, u32 dwLen,
                         u32* pdwOutLen);
BOOL  Utils_GetHeadValue(const char* pHead, const char* pName, u32 dwNameLen, char* pOut,
                         u32 dwOutLen);
void  Utils_TrimLeadingSpace(char* pText, u32* pdwLen);
BOOL  Utils_EndsWith(const u8* pPos, u32 dwAvail, const char* pSuffix);
const char* GetHttpStatusText(u32 dwCode);
BOOL  Utils_IsValidStatusCode(u32 dwCode);
const char* Utils_GetHttpVersionText(u32 dwVersion);
BOOL  UrlDecode(char* pOut, u32 dwOutLen, const char* pIn, u32 dwInLen);
BOOL  Utils_UrlEncode(char* pOut, u32 dwOutLen, const char* pIn, u32 dwInLen);
BOOL  Utils_ParseHeadInfo(const char* pText, u32 dwLen, u32* pdwHeadLen, u32* pdwContentLen,
                          u32* pbChunked);
i32   Utils_GetHttpBody(const char* pHeadEnd, const char* pText, u32 dwMax, u32 dwTotalLen,
                        u8* pOut, u32 dwOutLen, u32* pdwOutDataLen);
i32   Utils_GetBodyByContentLength(const char* pHeadEnd, const char* pText, u32 dwMax,
                                   u32 dwTotalLen, u8* pOut, u32 dwOutLen, u32* pdwOutDataLen);
i32   Utils_GetChunkedBody(const char* pChunk, const char* pText, u32 dwMaxChunk, u32 dwTotalLen,
                           u8* pOut, u32 dwOutLen, u32* pdwOutDataLen);
u8*   Utils_FindMimePart(const u8* pBuff, const char* pMarker, u32 dwLen, u32* pdwOutLen);

#define HTTP_PACK_MAX_HEADERS   15
#define HTTP_PACK_LINE_LEN      5120

namespace Ostrix {

// Reply of one HTTP/1 request: status, up to 15 header lines, body.
class CHttpServerPack
{
public:
    CHttpServerPack();
    ~CHttpServerPack();
    CHttpServerPack(const CHttpServerPack&) = delete;
    CHttpServerPack& operator=(const CHttpServerPack&) = delete;

    BOOL SetHttpParam(u32 dwCmdType, const void* lpName, u32 dwNameLen, const void* lpValue,
                      u32 dwValueLen);
    BOOL SetHeader(const char* pName, const char* pValue);
    // Status line and header lines; NULL (out length 0) on allocation failure.
    // bWithBody: the body follows the head in the same buffer (one send).
    u8*  PackHeader(u32* pdwOutLen, BOOL bWithBody = FALSE);
    u8*  GetBody(u32* pdwOutLen);
    u32  GetStatus() const { return m_dwStatus; }
    // Line i ("" when the slot is free, NULL past the last slot).
    const char* GetLine(u32 i) const;
    void Reset();

private:
    BOOL SetBody(const void* lpValue, u32 dwValueLen, BOOL bWithLength);
    BOOL StoreLine(u32 i, const char* pName, const char* pValue);
    void ClearLine(u32 i);

    u32         m_dwVersion;
    u32         m_dwStatus;
    u32         m_dwBodyLen;
    char*       m_apszHead[HTTP_PACK_MAX_HEADERS];  // NULL: free slot
    u8*         m_pHeaderBuff;
    u32         m_dwHeaderBuffLen;
    ZEM_MUTEX_T m_stLock;
    BOOL        m_bLockCreated;
    u8*         m_pReplyBodyBuff;
    u32         m_dwReplyBodyLen;
};

} // namespace Ostrix
