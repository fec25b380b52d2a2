// RUDP packet layout: recognition, the common header, builders and readers.
#include "qwudp/qwudp_packet.h"

#include <cstring>

#define RUDP_TYPE_MASK   0x3F
#define RUDP_FLAG_SHIFT  6
#define RUDP_NO_CODE     0xFFFFFFFFu

static const u8 s_byMagic[4] = {'R', 'U', 'D', 'P'};

u32 RUDP_GetU32(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

u16 RUDP_GetU16(const u8* p)
{
    return (u16)(((u32)p[0] << 8) | (u32)p[1]);
}

void RUDP_PutU32(u8* p, u32 dwValue)
{
    p[0] = (u8)(dwValue >> 24);
    p[1] = (u8)(dwValue >> 16);
    p[2] = (u8)(dwValue >> 8);
    p[3] = (u8)dwValue;
}

void RUDP_PutU16(u8* p, u16 wValue)
{
    p[0] = (u8)(wValue >> 8);
    p[1] = (u8)wValue;
}

BOOL RUDP_IsPacket(const u8* pbyData, i32 iLen)
{
    return pbyData != nullptr && iLen >= RUDP_COMMON_HEAD_LEN && memcmp(pbyData, s_byMagic, 4) == 0;
}

BOOL RUDP_ReadHead(const u8* pbyData, i32 iLen, RUDP_HEAD* pHead)
{
    if (!RUDP_IsPacket(pbyData, iLen))
        return FALSE;
    pHead->byHeadLength = pbyData[4];
    pHead->byPacketType = pbyData[5] & RUDP_TYPE_MASK;
    pHead->byFlag = (u8)(pbyData[5] >> RUDP_FLAG_SHIFT);
    pHead->wSessionId = RUDP_GetU16(pbyData + 6);
    pHead->dwCodeOrSeq = RUDP_GetU32(pbyData + 8);
    return TRUE;
}

i32 RUDP_DataHeadLength(u8 byVersion)
{
    if (byVersion == 0)
        return RUDP_DATA_HEAD_V0;
    if (byVersion == 1)
        return RUDP_DATA_HEAD_V1;
    return RUDP_DATA_HEAD_V2;
}

u8 RUDP_FragPosition(u32 i, u32 n)
{
    if (n == 1)
        return RUDP_FRAG_WHOLE;
    if (i == 0)
        return RUDP_FRAG_FIRST;
    if (i + 1 == n)
        return RUDP_FRAG_LAST;
    return RUDP_FRAG_MIDDLE;
}

static void PutCommon(u8* pbyOut, u8 byHeadLen, u8 byType, u8 byFlag, u16 wSessionId, u32 dwCodeOrSeq)
{
    memcpy(pbyOut, s_byMagic, 4);
    pbyOut[4] = byHeadLen;
    pbyOut[5] = (u8)((byType & RUDP_TYPE_MASK) | ((byFlag & 3) << RUDP_FLAG_SHIFT));
    RUDP_PutU16(pbyOut + 6, wSessionId);
    RUDP_PutU32(pbyOut + 8, dwCodeOrSeq);
}

i32 RUDP_BuildControl(u8* pbyOut, u8 byType, u8 byVersion, u16 wSessionId, u32 dwRecognizeCode)
{
    PutCommon(pbyOut, RUDP_COMMON_HEAD_LEN, byType, byVersion, wSessionId, dwRecognizeCode);
    return RUDP_COMMON_HEAD_LEN;
}

i32 RUDP_BuildInitAck(u8* pbyOut, u8 byVersion, u16 wSessionId, u32 dwRecognizeCode, u16 wOwnHandle)
{
    PutCommon(pbyOut, RUDP_COMMON_HEAD_LEN, QWUDP_S_INIT_ACK_PACKET, byVersion, wSessionId, dwRecognizeCode);
    RUDP_PutU16(pbyOut + 12, wOwnHandle);
    return RUDP_INIT_ACK_LEN;
}

i32 RUDP_BuildAck(u8* pbyOut, u8 byVersion, u16 wSessionId, u32 dwRecognizeCode, u32 dwHighSeq, u32 dwCumAck)
{
    PutCommon(pbyOut, RUDP_COMMON_HEAD_LEN, QWUDP_S_ACK_PACKET, byVersion, wSessionId, dwRecognizeCode);
    RUDP_PutU32(pbyOut + 12, dwHighSeq);
    RUDP_PutU32(pbyOut + 16, dwCumAck);
    return RUDP_ACK_LEN;
}

i32 RUDP_BuildDataHead(u8* pbyOut, u8 byVersion, u8 byFrag, u16 wSessionId, u32 dwSequence, u32 dwAck,
                       u16 wOwnHandle, u32 dwRecognizeCode)
{
    i32 iHeadLen = RUDP_DataHeadLength(byVersion);
    memset(pbyOut, 0, (size_t)iHeadLen);
    PutCommon(pbyOut, (u8)iHeadLen, QWUDP_S_DATA_PACKET, byFrag, wSessionId, dwSequence);
    RUDP_PutU32(pbyOut + 12, dwAck);
    if (iHeadLen >= RUDP_DATA_HEAD_V1)
    {
        RUDP_PutU16(pbyOut + 16, wOwnHandle);
        pbyOut[18] = (u8)(byVersion & 0x0F);
    }
    if (iHeadLen >= RUDP_DATA_HEAD_V2)
        RUDP_PutU32(pbyOut + 20, dwRecognizeCode);
    return iHeadLen;
}

i32 RUDP_BuildInvalidReply(const u8* pbyData, i32 iLen, u8* pbyOut)
{
    RUDP_HEAD stHead;
    if (!RUDP_ReadHead(pbyData, iLen, &stHead) || stHead.byPacketType != QWUDP_S_DATA_PACKET)
        return 0;
    u32 dwCode;
    if (stHead.byHeadLength == RUDP_DATA_HEAD_V2 && iLen >= RUDP_DATA_HEAD_V2)
        dwCode = RUDP_GetU32(pbyData + 20);
    else if (stHead.byHeadLength == RUDP_DATA_HEAD_V1 && iLen >= RUDP_DATA_HEAD_V1)
        dwCode = RUDP_NO_CODE;
    else
        return 0;
    u16 wSession = RUDP_GetU16(pbyData + 16);
    u8 byVersion = pbyData[18] & 3;
    return RUDP_BuildControl(pbyOut, QWUDP_S_INVALID_PACKET, byVersion, wSession, dwCode);
}
