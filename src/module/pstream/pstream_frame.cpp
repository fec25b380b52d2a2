// Push head and packet framing of a push stream.
#include "pstream/pstream_frame.h"

#include <cstring>

static void PutU32BE(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

static void PutU16BE(u8* p, u16 v)
{
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}

void DomvoWritePushHead(u8* pOut, i32 iHandle, const u8* pStreamID)
{
    memset(pOut, 0, DOMVO_PUSH_HEAD_LEN);
    // Push head proper.
    memcpy(pOut, "DMBD", 4);
    PutU32BE(pOut + 4, DOMVO_PUSH_HEAD_LEN);
    PutU32BE(pOut + 8, DOMVO_PUSH_HEAD_LEN);
    pOut[12] = 0x34;
    pOut[13] = 4;
    pOut[14] = 1;
    pOut[15] = 2;
    PutU32BE(pOut + 24, 0x3003);
    // Stream head.
    memcpy(pOut + 52, "DSTM", 4);
    PutU16BE(pOut + 56, 64);
    pOut[58] = 1;
    pOut[62] = 1;
    pOut[63] = 1;
    PutU16BE(pOut + 66, DOMVO_PUSH_HEADER_LEN);
    PutU32BE(pOut + 68, (u32)iHandle);
    memcpy(pOut + 76, pStreamID, DOMVO_PUSH_ID_LEN);
}

i32 DomvoFramePacket(const u8* pData, u32 dwLen, u8* pOut, size_t nOutLen)
{
    if (pData == nullptr || dwLen == 0)
        return DOMVO_FRAME_EMPTY;
    // Compared before adding, so a length near 2^32 cannot wrap.
    if (dwLen > DOMVO_FRAME_MAX_PACKET)
        return DOMVO_FRAME_TOO_LONG;
    u32 dwTotal = dwLen + DOMVO_FRAME_PREFIX_LEN;
    if (pOut == nullptr || nOutLen < dwTotal)
        return DOMVO_FRAME_BUF_SMALL;
    pOut[0] = '$';
    pOut[1] = 0;
    pOut[2] = (u8)(dwTotal & 0xFF);
    pOut[3] = (u8)(dwTotal >> 8);
    memcpy(pOut + DOMVO_FRAME_PREFIX_LEN, pData, dwLen);
    if (dwLen >= DOMVO_RTP_MIN_LEN)
    {
        u8* pSsrc = pOut + DOMVO_FRAME_PREFIX_LEN + DOMVO_RTP_SSRC_OFFSET;
        pSsrc[0] = 0x55;
        pSsrc[1] = 0x66;
        pSsrc[2] = 0x77;
        pSsrc[3] = 0x88;
    }
    return (i32)dwTotal;
}
