// Readers of an HTTP/1.1 response as it arrives: the head's framing and
// connection flags, and the chunked transfer coding (scan and in-place decode).
#pragma once

#include "zem_types.h"

// Content length of a head without one.
#define HTTP_CLIENT_LEN_UNKNOWN  (-1)
// Content length that is not a plain decimal number.
#define HTTP_CLIENT_LEN_INVALID  (-2)
// Content length above 2^63 - 1.
#define HTTP_CLIENT_LEN_OVERFLOW (-3)

struct HTTP_CLIENT_HEAD_INFO
{
    u32 bComplete;      // "\r\n\r\n" seen
    u32 dwHeadLen;      // through the blank line
    i64 iContentLen;    // HTTP_CLIENT_LEN_* or the value
    u32 bChunked;       // Transfer-Encoding: chunked (and no Content-Length)
    u32 bReadToClose;   // HTTP/1.0, or no "Connection: keep-alive"
    u32 bMultipart;     // Content-Type: multipart/
    u32 bCloseLink;     // Connection: close
    u32 bStatusLineOk;  // starts with "HTTP/1." and a three-digit status
};

// Reads the head in the first dwLen bytes of pText (NUL bytes end the text).
// The flags are read from the whole text; the framing only when complete.
void HttpClient_ParseHead(const char* pText, u32 dwLen, HTTP_CLIENT_HEAD_INFO* pInfo);

// Case-insensitive search of pNeedle within the first dwLen bytes (or up to a NUL).
const char* HttpClient_FindCaseless(const char* pText, u32 dwLen, const char* pNeedle);

#define HTTP_CHUNK_COMPLETE   1
#define HTTP_CHUNK_NEED_MORE  0
#define HTTP_CHUNK_MALFORMED  (-1)

// State of a chunked body in its first dwLen bytes: complete once the last
// chunk and the trailer section's blank line are in; malformed on a size line
// that is not hex (an extension after ';' is allowed), a size that does not fit
// 60 bits, or chunk data not followed by CR LF.
i32 HttpClient_ScanChunked(const u8* pBuf, u32 dwLen);

// Decodes a chunked body in place; *pdwOutLen := the decoded length. The
// bytes after the decoded part are zeroed. FALSE when malformed or cut.
BOOL HttpClient_DecodeChunked(u8* pBuf, u32 dwLen, u32* pdwOutLen);
