// RTP and RTCP readers of the KVT transport sessions.
#include "kvt/kvt_packet.h"

#include <cstring>

static u32 ReadU32BE(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

static u32 ReadU32At(const u8* pData, u32 dwLen, u32 dwOffset)
{
    if (dwLen < dwOffset + 4)
        return 0;
    return ReadU32BE(pData + dwOffset);
}

u32 KvtGetRtpSsrc(const u8* pData, u32 dwLen)
{
    if (pData == nullptr || dwLen < KVT_RTP_HEAD_LEN)
        return 0;
    return ReadU32BE(pData + 8);
}

BOOL KvtReadRtpFields(const u8* pData, u32 dwLen, KVT_RTP_FIELDS* pFields)
{
    memset(pFields, 0, sizeof(*pFields));
    if (pData == nullptr || dwLen < KVT_RTP_HEAD_LEN)
        return FALSE;
    pFields->dwSsrc = ReadU32BE(pData + 8);
    pFields->byPayloadType = pData[1] & 0x7F;
    pFields->wSequence = (u16)((pData[2] << 8) | pData[3]);
    return TRUE;
}

u32 KvtGetRtcpSsrc(const u8* pData, u32 dwLen)
{
    // Version 2 without padding: the top three bits are 100.
    if (pData == nullptr || dwLen < 8 || (pData[0] & 0xE0) != 0x80)
        return 0;
    u32 dwFormat = pData[0] & 0x1F;
    switch (pData[1])
    {
    case KVT_RTCP_RR:
        return ReadU32At(pData, dwLen, 8);
    case KVT_RTCP_RTPFB:
        return (dwFormat == 1 || dwFormat == 15) ? ReadU32At(pData, dwLen, 8) : 0;
    case KVT_RTCP_PSFB:
        if (dwFormat == 1)
            return ReadU32At(pData, dwLen, 8);
        if (dwFormat == 4)
            return ReadU32At(pData, dwLen, 12);
        return 0;
    case KVT_RTCP_XR:
        return (dwLen > 8 && pData[8] == 5) ? ReadU32At(pData, dwLen, 12) : 0;
    default:
        return 0;
    }
}

BOOL KvtIsPsfbFormat4(const u8* pData, u32 dwLen)
{
    return pData != nullptr && dwLen >= 2 && pData[1] == KVT_RTCP_PSFB && (pData[0] & 0x1F) == 4;
}
