// RUDP packet layout: recognition, the common header, builders and readers.
#pragma once

#include "zem_types.h"

#define RUDP_COMMON_HEAD_LEN   12
#define RUDP_INIT_ACK_LEN      14
#define RUDP_ACK_LEN           20
#define RUDP_DATA_HEAD_V0      16
#define RUDP_DATA_HEAD_V1      20
#define RUDP_DATA_HEAD_V2      28
#define RUDP_DATA_HEAD_MAX     RUDP_DATA_HEAD_V2

enum
{
    QWUDP_S_DATA_PACKET     = 0,
    QWUDP_S_INIT_PACKET     = 1,
    QWUDP_S_INIT_ACK_PACKET = 2,
    QWUDP_S_RESERVED_PACKET = 3,
    QWUDP_S_ACK_PACKET      = 4,
    QWUDP_S_FIN_PACKET      = 5,
    QWUDP_S_FIN_RET_PACKET  = 6,
    QWUDP_S_HEART_PACKET    = 7,
    QWUDP_S_HEART_RET_PACKET = 8,
    QWUDP_S_INVALID_PACKET  = 9,
};

// Fragment positions of DATA (bits 6-7 of byte 5).
enum
{
    RUDP_FRAG_FIRST  = 0,
    RUDP_FRAG_MIDDLE = 1,
    RUDP_FRAG_LAST   = 2,
    RUDP_FRAG_WHOLE  = 3,
};

// The common header as read.
typedef struct RUDP_HEAD
{
    u8  byHeadLength;
    u8  byPacketType;   // low six bits of byte 5
    u8  byFlag;         // top two bits: version, or fragment position in DATA
    u16 wSessionId;
    u32 dwCodeOrSeq;    // recognize code, or the sequence of DATA
} RUDP_HEAD;

u32  RUDP_GetU32(const u8* p);
u16  RUDP_GetU16(const u8* p);
void RUDP_PutU32(u8* p, u32 dwValue);
void RUDP_PutU16(u8* p, u16 wValue);

// At least 12 bytes that begin with "RUDP".
BOOL RUDP_IsPacket(const u8* pbyData, i32 iLen);
// The common header of an RUDP packet; FALSE when it is none.
BOOL RUDP_ReadHead(const u8* pbyData, i32 iLen, RUDP_HEAD* pHead);
// DATA header length of a negotiated version (0: 16, 1: 20, 2 and up: 28).
i32  RUDP_DataHeadLength(u8 byVersion);
// Fragment position of piece i of n.
u8   RUDP_FragPosition(u32 i, u32 n);
// Signed order of two sequences: > 0 when a is later than b.
inline i32 RUDP_SeqDiff(u32 a, u32 b) { return (i32)(a - b); }

// A 12-byte packet of a type other than DATA; returns 12.
i32 RUDP_BuildControl(u8* pbyOut, u8 byType, u8 byVersion, u16 wSessionId, u32 dwRecognizeCode);
// INIT_ACK with the answering handle; returns 14.
i32 RUDP_BuildInitAck(u8* pbyOut, u8 byVersion, u16 wSessionId, u32 dwRecognizeCode, u16 wOwnHandle);
// ACK: highest sequence received and cumulative acknowledgement; returns 20.
i32 RUDP_BuildAck(u8* pbyOut, u8 byVersion, u16 wSessionId, u32 dwRecognizeCode, u32 dwHighSeq, u32 dwCumAck);
// DATA header for the version; returns its length.
i32 RUDP_BuildDataHead(u8* pbyOut, u8 byVersion, u8 byFrag, u16 wSessionId, u32 dwSequence, u32 dwAck,
                       u16 wOwnHandle, u32 dwRecognizeCode);
// The invalid-session reply to a DATA packet with a 20- or 28-byte header;
// 12, or 0 when the packet gives no address for a reply.
i32 RUDP_BuildInvalidReply(const u8* pbyData, i32 iLen, u8* pbyOut);
