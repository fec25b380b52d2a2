// SDP text of a DESCRIBE answer and the multicast destination of a Transport.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_write.h"
#include "rtspserver/rtsp_session.h"

namespace Ostrix {

namespace {

// Appends within dwCap; FALSE (text cut back) when it would not fit.
BOOL SdpAppend(char* pBuf, u32 dwCap, u32& rdwLen, const char* pFmt, ...) __attribute__((format(printf, 4, 5)));
BOOL SdpAppend(char* pBuf, u32 dwCap, u32& rdwLen, const char* pFmt, ...)
{
    va_list args;
    va_start(args, pFmt);
    int iLen = vsnprintf(pBuf + rdwLen, dwCap - rdwLen, pFmt, args);
    va_end(args);
    // vsnprintf reports the full length it needed. A result equal to the room left means that the
    // terminator did not fit, so it counts as too long.
    if (iLen < 0 || (u32)iLen >= dwCap - rdwLen)
    {
        pBuf[rdwLen] = '\0';
        return FALSE;
    }
    rdwLen += (u32)iLen;
    return TRUE;
}

// Bounded copy of a host field that may lack its terminating zero.
void FieldText(const char* pField, u32 dwSize, char* pOut)
{
    // strnlen stops at dwSize when the field is full and has no zero. pOut therefore needs dwSize
    // + 1 bytes.
    size_t n = strnlen(pField, dwSize);
    memcpy(pOut, pField, n);
    pOut[n] = '\0';
}

} // namespace

// Writes the session lines, then a video and an audio section for each control URL that is set.
// pSDPBuf must hold RTSP_SDP_BUF_LEN bytes; after FALSE it may contain part of the text and must
// not be sent.
BOOL CRtspSession::GenerateSDP(const NET_RTSPSERVER_SDP_INFO* pSDPInfo, char* pSDPBuf)
{
    if (pSDPInfo == nullptr || pSDPBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::GenerateSDP, pSDPInfo == NULL || pSDPBuf == NULL");
        return FALSE;
    }
    // One byte more than the host's field, for the terminator that FieldText adds.
    char szHeader[sizeof(pSDPInfo->szHeader) + 1];
    char szHeader2[sizeof(pSDPInfo->szHeader2) + 1];
    char szVideo[sizeof(pSDPInfo->szVideoControlUrl) + 1];
    char szAudio[sizeof(pSDPInfo->szAudioControlUrl) + 1];
    FieldText(pSDPInfo->szHeader, sizeof(pSDPInfo->szHeader), szHeader);
    FieldText(pSDPInfo->szHeader2, sizeof(pSDPInfo->szHeader2), szHeader2);
    FieldText(pSDPInfo->szVideoControlUrl, sizeof(pSDPInfo->szVideoControlUrl), szVideo);
    FieldText(pSDPInfo->szAudioControlUrl, sizeof(pSDPInfo->szAudioControlUrl), szAudio);
    // Without a control URL there would be no media section to describe.
    if (szVideo[0] == '\0' && szAudio[0] == '\0')
    {
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::GenerateSDP, No szVideoControlUrl or szAudioControlUrl");
        return FALSE;
    }
    u32 dwLen = 0;
    // Divides by 1000 for the t= line: 90500 becomes 90.5 and is printed as 90.500000.
    float fStart = (float)pSDPInfo->dwStartTime / 1000.0f;
    float fEnd = (float)pSDPInfo->dwEndTime / 1000.0f;
    BOOL bOk = SdpAppend(pSDPBuf, RTSP_SDP_BUF_LEN, dwLen,
                         "v=0\r\no=%s %s %s IN IP4 %s\r\ns=%s\r\nt=%f %f\r\na=appversion:3.0\r\n", "0", "0", "0",
                         "0.0.0.0", "0", (double)fStart, (double)fEnd);
    if (szVideo[0] != '\0')
    {
        // After one failed append, bOk skips the later ones, so no shorter line can slip in behind
        // a gap.
        bOk = bOk && SdpAppend(pSDPBuf, RTSP_SDP_BUF_LEN, dwLen, "m=video 0 RTP/AVP 96\r\na=control:%s\r\n", szVideo);
        // Video needs szHeader, even when szHeader2 is set; an SDP with audio alone does not.
        if (szHeader[0] == '\0')
        {
            Log_Write(LOG_LEVEL_ERR, "CRtspSession::GenerateSDP, No Header");
            return FALSE;
        }
        // When both are present, szHeader2 comes first in the line.
        if (szHeader2[0] != '\0')
            bOk = bOk && SdpAppend(pSDPBuf, RTSP_SDP_BUF_LEN, dwLen, "a=header:%s,%s\r\n", szHeader2, szHeader);
        else
            bOk = bOk && SdpAppend(pSDPBuf, RTSP_SDP_BUF_LEN, dwLen, "a=header:%s\r\n", szHeader);
    }
    if (szAudio[0] != '\0')
        bOk = bOk && SdpAppend(pSDPBuf, RTSP_SDP_BUF_LEN, dwLen, "m=audio 0 RTP/AVP 97\r\na=control:%s\r\n", szAudio);
    bOk = bOk && SdpAppend(pSDPBuf, RTSP_SDP_BUF_LEN, dwLen, "\r\n");
    if (!bOk)
        Log_Write(LOG_LEVEL_ERR, "CRtspSession::GenerateSDP, SDP over %d bytes", RTSP_SDP_BUF_LEN);
    return bOk;
}

BOOL CRtspSession::GetPeerMCastAddr(const char* pTransport, u32 dwLen, char* pGroup, u16* pwPort)
{
    if (pTransport == nullptr || pGroup == nullptr || pwPort == nullptr || dwLen == 0)
        return FALSE;
    // The text may end with a zero before dwLen; nothing after it is searched.
    size_t nText = strnlen(pTransport, dwLen);
    const char* pDest = (const char*)memmem(pTransport, nText, "destination", 11);
    if (pDest == nullptr)
        return FALSE;
    const char* pEnd = pTransport + nText;
    const char* p = pDest;
    while (p < pEnd && *p != '=')
        ++p;
    if (p >= pEnd)
        return FALSE;
    ++p;
    const char* pGroupStart = p;
    // Takes digits and dots only, so a host name that begins with a letter leaves the group empty
    // and is refused. The form of the address is not checked here.
    while (p < pEnd && ((*p >= '0' && *p <= '9') || *p == '.'))
        ++p;
    size_t nGroup = (size_t)(p - pGroupStart);
    // Text that ends right after the group has no port. The length limit leaves room for the
    // terminator.
    if (nGroup == 0 || p >= pEnd || nGroup >= RTSP_MCAST_IP_LEN)
        return FALSE;
    // Skips to the next digit whatever lies between, so the first number after the group is taken
    // as the port.
    while (p < pEnd && !(*p >= '0' && *p <= '9'))
        ++p;
    const char* pPortStart = p;
    while (p < pEnd && *p >= '0' && *p <= '9')
        ++p;
    size_t nPort = (size_t)(p - pPortStart);
    // A character must follow the port, so a number at the very end of the text is refused. At
    // most five digits fit easily into szPort and a long.
    if (nPort == 0 || p >= pEnd || nPort > 5)
        return FALSE;
    char szPort[16] = {0};
    memcpy(szPort, pPortStart, nPort);
    long lPort = strtol(szPort, nullptr, 10);
    // Five digits can still be too large for a port: 70000 passes the length check and is refused
    // here.
    if (lPort > 65535)
        return FALSE;
    memcpy(pGroup, pGroupStart, nGroup);
    pGroup[nGroup] = '\0';
    *pwPort = (u16)lPort;
    return TRUE;
}

} // namespace Ostrix
