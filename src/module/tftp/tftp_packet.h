// TFTP packets (read requests only): reading a received datagram and
// writing the head of a DATA packet. Numbers on the wire are big-endian.
#pragma once

#include "zem_types.h"

#define TFTP_OP_RRQ    1
#define TFTP_OP_WRQ    2
#define TFTP_OP_DATA   3
#define TFTP_OP_ACK    4
#define TFTP_OP_ERROR  5

#define TFTP_HEAD_LEN    4
#define TFTP_BLOCK_SIZE  512
#define TFTP_PACKET_MAX  (TFTP_HEAD_LEN + TFTP_BLOCK_SIZE)

// Outcome of TftpReadPacket.
#define TFTP_READ_OK         0
#define TFTP_READ_TOO_LONG   1   // more than TFTP_PACKET_MAX bytes
#define TFTP_READ_TOO_SHORT  2   // no opcode, or an ACK/ERROR without its number

// What a received datagram holds; pMsg points into the datagram.
struct TFTP_PACKET_VIEW
{
    u16         wOpcode;
    u16         wBlock;       // ACK: the block acknowledged
    u16         wErrorCode;   // ERROR
    const char* pMsg;         // ERROR: message bytes, not terminated
    u32         dwMsgLen;     // up to the first zero byte or the datagram's end
};

// Reads the datagram (never past dwLen) into pView.
i32 TftpReadPacket(const u8* pData, u32 dwLen, TFTP_PACKET_VIEW* pView);

// Writes opcode 3 and the block number into the first 4 bytes of pPacket.
void TftpWriteDataHead(u8* pPacket, u16 wBlock);
