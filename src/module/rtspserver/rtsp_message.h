// RTSP request messages, response builder, method and status tables.
#pragma once

#include "zem_types.h"

#define RTSP_RESPONSE_TEXT_LEN  (1024 + 4096)   // headers plus the largest SDP
#define RTSP_SDP_BUF_LEN        4096
#define RTSP_MCAST_IP_LEN       128

namespace Ostrix {

// Transport modes of an RTP session.
enum RTP_TRANS_MODE : u32
{
    ENUM_MODE_UDP = 1,
    ENUM_MODE_TCP = 2,
    ENUM_MODE_MCAST = 3,
    ENUM_MODE_RTSP_INTERLEAVED = 4,
};

struct RTSP_METHOD_ROW
{
    i32 iCode;
    const char* pName;
};

struct RTSP_STATUS_ROW
{
    i32 iIndex;
    const char* pCode;
    const char* pPhrase;
};

// Method code of a request word (exact, case-sensitive), -1 when unknown.
i32 GetRtspMethod(const char* pName);
// Status row of an index 0..44, else NULL.
const RTSP_STATUS_ROW* GetRtspStatusMap(i32 iIndex);

// One received request: the text runs dwLength bytes from pText.
class CRtspCmdMsg
{
public:
    CRtspCmdMsg(const char* pText, u32 dwLength) : m_pText(pText), m_dwLength(dwLength), m_bRequest(0) {}

    BOOL IsRequest();
    i32  GetMethod() const;
    // The line from the first occurrence of pName to the next "\r".
    BOOL GetHeader(const char* pName, char* pOut, u32 dwCap) const;
    // The text one character after pName up to the next "\n".
    BOOL GetHeaderValue(const char* pName, char* pOut, u32 dwCap) const;
    u16  GetClientPort() const;
    RTP_TRANS_MODE GetTransportMode() const;
    // Searches stay within the request's own bytes.
    const char* Find(const char* pNeedle) const;
    const char* Text() const { return m_pText; }
    u32 Length() const { return m_dwLength; }

private:
    BOOL CopyRun(const char* pFrom, char cEnd, char* pOut, u32 dwCap) const;

    const char* m_pText;
    u32 m_dwLength;
    u32 m_bRequest;
};

class CRtspCmdResponse
{
public:
    explicit CRtspCmdResponse(const CRtspCmdMsg* pMsg);

    BOOL ConstructResponse(i32 iStatus);
    BOOL AppendContent(i32 iStatus);
    BOOL AppendText(const char* pText);
    BOOL AppendTransport(u16 wPort, BOOL bEcho, const char* pMCastAddr);
    BOOL ConstructSetupeResponse(i32 iSessionId, u16 wPort, BOOL bEcho, const char* pMCastAddr);
    BOOL ConstructConferenceSetupResponse(i32 iSessionId, u16 wPort, const char* pMCastAddr, const char* pConference);
    BOOL ConstructDecribleResponse(const char* pSDP);

    const char* GetText() const { return m_szText; }
    u32 GetLength() const { return m_dwLength; }

private:
    BOOL AppendFormat(const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
    BOOL StatusAndCSeq(i32 iStatus, const char* pEnd, const char* pLogMap, const char* pLogHeader);

    const CRtspCmdMsg* m_pMsg;
    u32 m_dwLength;
    char m_szText[RTSP_RESPONSE_TEXT_LEN];
};

} // namespace Ostrix
