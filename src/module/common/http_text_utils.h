// HTTP/1 text utilities shared by the HTTP server, client and WebSocket code.
#pragma once

#include "qzlanyx_httpserver.h"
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
// The decimal digits of dwValue and a NUL (pOut holds at least 11 bytes); the digits' count.
u32   Utils_FormatDecimal(char* pOut, u32 dwValue);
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
