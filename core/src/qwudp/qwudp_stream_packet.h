// QW stream packets: layouts, writers and checking readers.
#pragma once

#include "zem_types.h"

#define QWS_TYPE_HEART          0
#define QWS_TYPE_HEART_RET      1
#define QWS_TYPE_NONE           2
#define QWS_TYPE_DATA           3
#define QWS_TYPE_ACK            4
#define QWS_TYPE_NEW_LINK       5
#define QWS_TYPE_NEW_LINK_RET   6
#define QWS_TYPE_FIN            7
#define QWS_TYPE_FIN_RET        8
#define QWS_TYPE_UPPER_DATA     9
#define QWS_TYPE_COUNT          10

#define QWS_HEART_LEN           12
#define QWS_DATA_HEAD_LEN       16
#define QWS_ACK_HEAD_LEN        12
#define QWS_ACK_MAX_ENTRIES     10
#define QWS_ACK_MIN_ENTRIES     2
#define QWS_NEW_LINK_LEN        24
#define QWS_NEW_LINK_CODE_END   20      // the code is read from a packet at least this long
#define QWS_NEW_LINK_RET_LEN    20
#define QWS_FIN_LEN             16
#define QWS_UPPER_HEAD_LEN      10
#define QWS_UPPER_MAX           1500
#define QWS_CONTROL_HEAD_LEN    16      // length field of new-link, reply, fin and fin reply
#define QWS_NEW_LINK_MARK       0x00100000u
#define QWS_MIN_PACKET          3       // a stream packet is at least this long ...
#define QWS_FIRST_BYTE_LIMIT    128     // ... and its first byte is below this
#define QWS_MIN_DISPATCH        4       // shorter packets are ignored

// Fields of a stream data packet.
struct QWS_DATA_INFO
{
    u32 dwHeadLen;
    u32 dwPayloadLen;
    u32 dwSeq;
    u8  byRetrans;
    u16 wLink;
    const u8* pPayload;
};

// Fields of an acknowledgement; at most QWS_ACK_MAX_ENTRIES entries are copied.
struct QWS_ACK_INFO
{
    u16 wLink;
    u32 dwCode;
    u32 dwCount;        // as on the wire
    u32 adwEntry[QWS_ACK_MAX_ENTRIES];
};

// Fields of a new-link packet; code and window are 0 when the packet is too short for them.
struct QWS_NEW_LINK_INFO
{
    u16 wLink;
    u32 dwCode;
    u32 dwWindow;
};

u16  QWS_Get16(const u8* p);
u32  QWS_Get32(const u8* p);
void QWS_Put16(u8* p, u16 w);
void QWS_Put32(u8* p, u32 dw);

// A datagram of at least 3 bytes whose first byte is below 128.
BOOL QWS_IsStreamPacket(const u8* p, u32 dwLen);
// Byte 2, or -1 below 3 bytes.
i32  QWS_GetType(const u8* p, u32 dwLen);
// Bytes 4 and 5, or -1 below 6 bytes.
i32  QWS_GetLink(const u8* p, u32 dwLen);

// Writers return the packet length; the caller's buffer is large enough.
u32  QWS_WriteHeart(u8* p, u8 byType, u16 wLink, u32 dwCode);
u32  QWS_WriteDataHead(u8* p, u16 wLink, u16 wPayloadLen, u32 dwSeq);
u32  QWS_WriteAck(u8* p, u16 wLink, u32 dwCode, const u32* pdwEntry, u32 dwCount);
u32  QWS_WriteNewLink(u8* p, u16 wLink, u32 dwCode, u32 dwWindow);
u32  QWS_WriteNewLinkRet(u8* p, u16 wLocalLink, u16 wRemoteLink, u32 dwCode);
u32  QWS_WriteFin(u8* p, u8 byType, u16 wLink, u32 dwCode);
u32  QWS_WriteUpperHead(u8* p, u16 wLink, u32 dwCode);

// Stream data: type 3, a head length of at least 16 within the datagram and
// a payload-length field equal to what follows the head.
BOOL QWS_ReadData(const u8* p, u32 dwLen, QWS_DATA_INFO* pInfo);
// Acknowledgement: type 4, at least 12 bytes and 12 + 4 x n.
BOOL QWS_ReadAck(const u8* p, u32 dwLen, QWS_ACK_INFO* pInfo);
// New link: type 5 and at least 6 bytes.
BOOL QWS_ReadNewLink(const u8* p, u32 dwLen, QWS_NEW_LINK_INFO* pInfo);
// Code of a new-link reply (bytes 16..19), fin or fin reply (12..15) or
// upper data (6..9); FALSE when the packet is too short for it.
BOOL QWS_ReadCode(const u8* p, u32 dwLen, u32* pdwCode);
