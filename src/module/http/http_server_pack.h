// The HTTP server's response builder: status, header lines and body of one
// HTTP/1 reply.
#pragma once

#include "common/http_text_utils.h"
#include "zem_types.h"

#define HTTP_PACK_MAX_HEADERS   15
// Reply buffers up to this many bytes are kept from one reply to the next.
#define HTTP_PACK_KEEP_MAX      512
#define HTTP_PACK_LINE_LEN      5120
// A line buffer up to this size is kept by its slot between replies.
#define HTTP_PACK_KEEP_LINE     256

namespace Ostrix {

// Reply of one HTTP/1 request: status, up to 15 header lines, body. It has
// no lock: every call comes from its handler under the session's member lock
// (or from a host call that holds the session by itself).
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
    // SetHeader with known lengths (pValue NULL: remove).
    BOOL PutHeader(const char* pName, size_t uNameLen, const char* pValue, size_t uValueLen);
    BOOL StoreLine(u32 i, const char* pName, size_t uNameLen, const char* pValue, size_t uValueLen);
    void ClearLine(u32 i);

    u32         m_dwVersion;
    u32         m_dwStatus;
    u32         m_dwBodyLen;
    char*       m_apszHead[HTTP_PACK_MAX_HEADERS];  // NULL: free slot
    u32         m_adwLineLen[HTTP_PACK_MAX_HEADERS];  // strlen of each line
    char*       m_apszKeep[HTTP_PACK_MAX_HEADERS];    // each slot's buffer (the line's when in use)
    u32         m_adwKeepCap[HTTP_PACK_MAX_HEADERS];
    u8*         m_pHeaderBuff;
    u32         m_dwHeaderBuffLen;
    u8*         m_pReplyBodyBuff;
    u32         m_dwReplyBodyLen;
};

} // namespace Ostrix
