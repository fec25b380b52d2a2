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
    u32 bReadToClose;   // HTTP/1.0, or no "keep-alive" in Connection
    u32 bMultipart;     // Content-Type: multipart/
    u32 bCloseLink;     // "close" in Connection
    u32 bStatusLineOk;  // starts with "HTTP/1." and a three-digit status
    u32 dwStatus;       // the status code (0 until the status line is read)
    u32 bInterim;       // 1xx other than 101: a final reply follows
    u32 bNoBody;        // 1xx, 204 or 304: the reply ends at its head
    u32 dwEncodingAt;   // offset of the first Content-Encoding line after a CR LF (0: none)
};

// Reads the head in the first dwLen bytes of pText (NUL bytes end the text),
// in one pass over its lines up to the blank line: the body is never looked
// at. Field names and the Connection tokens match without regard to case.
// Before the blank line has arrived the lines received so far give the flags
// and the status; the framing is read only when the head is complete.
void HttpClient_ParseHead(const char* pText, u32 dwLen, HTTP_CLIENT_HEAD_INFO* pInfo);

// Offset after the first "\r\n\r\n" in pText[0, dwLen), searched from
// dwFrom (already searched bytes are not looked at again); 0 when absent.
u32 HttpClient_FindHeadEnd(const char* pText, u32 dwLen, u32 dwFrom);

#define HTTP_CHUNK_COMPLETE   1
#define HTTP_CHUNK_NEED_MORE  0
#define HTTP_CHUNK_MALFORMED  (-1)

// State of a chunked body in its first dwLen bytes: complete once the last
// chunk and the trailer section's blank line are in; malformed on a size line
// that is not hex (an extension after ';' is allowed), a size that does not fit
// 60 bits, or chunk data not followed by CR LF.
i32 HttpClient_ScanChunked(const u8* pBuf, u32 dwLen);

// Position in a chunked body that is walked as it arrives.
struct HTTP_CHUNK_CURSOR
{
    u32 dwPos;      // bytes of the body walked
    u64 qwLeft;     // data bytes left in the current chunk
    u32 dwState;    // 0 size line, 1 chunk data, 2 CR LF after the data, 3 trailer, 4 complete
};

typedef void (*HTTP_CHUNK_DATA_FN)(const u8* pData, u32 dwLen, void* pUser);

// Walks the bytes of a chunked body from the cursor up to dwLen (the body so
// far, the bytes before the cursor unchanged) and hands each run of chunk data
// to fnData as it comes, a chunk's data possibly in several runs. The result
// and the malformed cases are those of HttpClient_ScanChunked.
i32 HttpClient_WalkChunked(const u8* pBuf, u32 dwLen, HTTP_CHUNK_CURSOR* pCursor, HTTP_CHUNK_DATA_FN fnData, void* pUser);

// Decodes a chunked body in place; *pdwOutLen := the decoded length. The
// bytes after the decoded part are zeroed. FALSE when malformed or cut.
BOOL HttpClient_DecodeChunked(u8* pBuf, u32 dwLen, u32* pdwOutLen);
