// Readers of the RTP and RTCP packets that reach a KVT transport session from
// its peer: the SSRC that decides which KVT instance takes a packet.
#pragma once

#include "zem_types.h"

#define KVT_RTP_HEAD_LEN      12
#define KVT_RTCP_RR           201
#define KVT_RTCP_RTPFB        205
#define KVT_RTCP_PSFB         206
#define KVT_RTCP_XR           207

struct KVT_RTP_FIELDS
{
    u32 dwSsrc;
    u8  byPayloadType;
    u16 wSequence;
};

// SSRC of an RTP packet (bytes 8..11), 0 when shorter than 12 bytes.
u32 KvtGetRtpSsrc(const u8* pData, u32 dwLen);
// SSRC, payload type and sequence number; FALSE (fields zeroed) when the
// packet is shorter than an RTP head.
BOOL KvtReadRtpFields(const u8* pData, u32 dwLen, KVT_RTP_FIELDS* pFields);
// SSRC that an RTCP packet reports on (by packet type and format), or 0.
u32 KvtGetRtcpSsrc(const u8* pData, u32 dwLen);
// TRUE for a payload-specific feedback (206) of format 4.
BOOL KvtIsPsfbFormat4(const u8* pData, u32 dwLen);
