// TFTP packet reader and DATA head writer.
#include "tftp/tftp_packet.h"

#include <cstring>

static u16 ReadU16(const u8* p)
{
    return (u16)((p[0] << 8) | p[1]);
}

i32 TftpReadPacket(const u8* pData, u32 dwLen, TFTP_PACKET_VIEW* pView)
{
    memset(pView, 0, sizeof(*pView));
    if (dwLen > TFTP_PACKET_MAX)
        return TFTP_READ_TOO_LONG;
    if (pData == nullptr || dwLen < 2)
        return TFTP_READ_TOO_SHORT;
    pView->wOpcode = ReadU16(pData);
    if (pView->wOpcode != TFTP_OP_ACK && pView->wOpcode != TFTP_OP_ERROR)
        return TFTP_READ_OK;
    if (dwLen < TFTP_HEAD_LEN)
        return TFTP_READ_TOO_SHORT;
    if (pView->wOpcode == TFTP_OP_ACK)
    {
        pView->wBlock = ReadU16(pData + 2);
        return TFTP_READ_OK;
    }
    pView->wErrorCode = ReadU16(pData + 2);
    const char* pMsg = (const char*)pData + TFTP_HEAD_LEN;
    u32 dwMax = dwLen - TFTP_HEAD_LEN;
    const void* pEnd = memchr(pMsg, 0, dwMax);
    pView->pMsg = pMsg;
    pView->dwMsgLen = pEnd != nullptr ? (u32)((const char*)pEnd - pMsg) : dwMax;
    return TFTP_READ_OK;
}

void TftpWriteDataHead(u8* pPacket, u16 wBlock)
{
    pPacket[0] = 0;
    pPacket[1] = TFTP_OP_DATA;
    pPacket[2] = (u8)(wBlock >> 8);
    pPacket[3] = (u8)(wBlock & 0xFF);
}
