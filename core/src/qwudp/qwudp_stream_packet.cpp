// QW stream packets: layouts, writers and checking readers.
#include "qwudp/qwudp_stream_packet.h"

#include <cstring>

u16 QWS_Get16(const u8* p)
{
    return (u16)((p[0] << 8) | p[1]);
}

u32 QWS_Get32(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

void QWS_Put16(u8* p, u16 w)
{
    p[0] = (u8)(w >> 8);
    p[1] = (u8)w;
}

void QWS_Put32(u8* p, u32 dw)
{
    p[0] = (u8)(dw >> 24);
    p[1] = (u8)(dw >> 16);
    p[2] = (u8)(dw >> 8);
    p[3] = (u8)dw;
}

BOOL QWS_IsStreamPacket(const u8* p, u32 dwLen)
{
    return p != nullptr && dwLen >= QWS_MIN_PACKET && p[0] < QWS_FIRST_BYTE_LIMIT;
}

i32 QWS_GetType(const u8* p, u32 dwLen)
{
    return (p != nullptr && dwLen >= 3) ? (i32)p[2] : -1;
}

i32 QWS_GetLink(const u8* p, u32 dwLen)
{
    return (p != nullptr && dwLen >= 6) ? (i32)QWS_Get16(p + 4) : -1;
}

static void WriteHead(u8* p, u16 wLenField, u8 byType, u16 wLink)
{
    QWS_Put16(p, wLenField);
    p[2] = byType;
    p[3] = 0;
    QWS_Put16(p + 4, wLink);
}

u32 QWS_WriteHeart(u8* p, u8 byType, u16 wLink, u32 dwCode)
{
    memset(p, 0, QWS_HEART_LEN);
    WriteHead(p, QWS_HEART_LEN, byType, wLink);
    QWS_Put32(p + 8, dwCode);
    return QWS_HEART_LEN;
}

u32 QWS_WriteDataHead(u8* p, u16 wLink, u16 wPayloadLen, u32 dwSeq)
{
    WriteHead(p, QWS_DATA_HEAD_LEN, QWS_TYPE_DATA, wLink);
    QWS_Put16(p + 6, wPayloadLen);
    QWS_Put32(p + 8, dwSeq);
    QWS_Put32(p + 12, dwSeq);
    return QWS_DATA_HEAD_LEN + wPayloadLen;
}

u32 QWS_WriteAck(u8* p, u16 wLink, u32 dwCode, const u32* pdwEntry, u32 dwCount)
{
    const u32 dwTotal = QWS_ACK_HEAD_LEN + 4 * dwCount;
    WriteHead(p, (u16)dwTotal, QWS_TYPE_ACK, wLink);
    QWS_Put32(p + 6, dwCode);
    QWS_Put16(p + 10, (u16)dwCount);
    for (u32 i = 0; i < dwCount; ++i)
        QWS_Put32(p + QWS_ACK_HEAD_LEN + 4 * i, pdwEntry[i]);
    return dwTotal;
}

u32 QWS_WriteNewLink(u8* p, u16 wLink, u32 dwCode, u32 dwWindow)
{
    memset(p, 0, QWS_NEW_LINK_LEN);
    WriteHead(p, QWS_CONTROL_HEAD_LEN, QWS_TYPE_NEW_LINK, wLink);
    QWS_Put32(p + 12, QWS_NEW_LINK_MARK);
    QWS_Put32(p + 16, dwCode);
    QWS_Put32(p + 20, dwWindow);
    return QWS_NEW_LINK_LEN;
}

u32 QWS_WriteNewLinkRet(u8* p, u16 wLocalLink, u16 wRemoteLink, u32 dwCode)
{
    memset(p, 0, QWS_NEW_LINK_RET_LEN);
    WriteHead(p, QWS_CONTROL_HEAD_LEN, QWS_TYPE_NEW_LINK_RET, wLocalLink);
    QWS_Put16(p + 6, wRemoteLink);
    QWS_Put32(p + 16, dwCode);
    return QWS_NEW_LINK_RET_LEN;
}

u32 QWS_WriteFin(u8* p, u8 byType, u16 wLink, u32 dwCode)
{
    memset(p, 0, QWS_FIN_LEN);
    WriteHead(p, QWS_CONTROL_HEAD_LEN, byType, wLink);
    QWS_Put32(p + 12, dwCode);
    return QWS_FIN_LEN;
}

u32 QWS_WriteUpperHead(u8* p, u16 wLink, u32 dwCode)
{
    WriteHead(p, QWS_UPPER_HEAD_LEN, QWS_TYPE_UPPER_DATA, wLink);
    QWS_Put32(p + 6, dwCode);
    return QWS_UPPER_HEAD_LEN;
}

BOOL QWS_ReadData(const u8* p, u32 dwLen, QWS_DATA_INFO* pInfo)
{
    if (p == nullptr || pInfo == nullptr || dwLen < QWS_DATA_HEAD_LEN || p[2] != QWS_TYPE_DATA)
        return FALSE;
    const u32 dwHead = QWS_Get16(p);
    if (dwHead < QWS_DATA_HEAD_LEN || dwHead > dwLen || QWS_Get16(p + 6) != dwLen - dwHead)
        return FALSE;
    pInfo->dwHeadLen = dwHead;
    pInfo->dwPayloadLen = dwLen - dwHead;
    pInfo->dwSeq = QWS_Get32(p + 8);
    pInfo->byRetrans = p[3];
    pInfo->wLink = QWS_Get16(p + 4);
    pInfo->pPayload = p + dwHead;
    return TRUE;
}

BOOL QWS_ReadAck(const u8* p, u32 dwLen, QWS_ACK_INFO* pInfo)
{
    if (p == nullptr || pInfo == nullptr || dwLen < QWS_ACK_HEAD_LEN || p[2] != QWS_TYPE_ACK)
        return FALSE;
    const u32 dwCount = QWS_Get16(p + 10);
    if (dwLen < QWS_ACK_HEAD_LEN + 4 * dwCount)
        return FALSE;
    pInfo->wLink = QWS_Get16(p + 4);
    pInfo->dwCode = QWS_Get32(p + 6);
    pInfo->dwCount = dwCount;
    const u32 dwCopy = dwCount < QWS_ACK_MAX_ENTRIES ? dwCount : QWS_ACK_MAX_ENTRIES;
    memset(pInfo->adwEntry, 0, sizeof(pInfo->adwEntry));
    for (u32 i = 0; i < dwCopy; ++i)
        pInfo->adwEntry[i] = QWS_Get32(p + QWS_ACK_HEAD_LEN + 4 * i);
    return TRUE;
}

BOOL QWS_ReadNewLink(const u8* p, u32 dwLen, QWS_NEW_LINK_INFO* pInfo)
{
    if (p == nullptr || pInfo == nullptr || dwLen < 6 || p[2] != QWS_TYPE_NEW_LINK)
        return FALSE;
    pInfo->wLink = QWS_Get16(p + 4);
    pInfo->dwCode = dwLen >= QWS_NEW_LINK_CODE_END ? QWS_Get32(p + 16) : 0;
    pInfo->dwWindow = dwLen >= QWS_NEW_LINK_LEN ? QWS_Get32(p + 20) : 0;
    return TRUE;
}

BOOL QWS_ReadCode(const u8* p, u32 dwLen, u32* pdwCode)
{
    if (p == nullptr || pdwCode == nullptr || dwLen < 3)
        return FALSE;
    u32 dwAt = 0;
    switch (p[2])
    {
        case QWS_TYPE_NEW_LINK_RET:
            dwAt = 16;
            break;
        case QWS_TYPE_FIN:
        case QWS_TYPE_FIN_RET:
            dwAt = 12;
            break;
        case QWS_TYPE_UPPER_DATA:
        case QWS_TYPE_ACK:
            dwAt = 6;
            break;
        default:
            return FALSE;
    }
    if (dwLen < dwAt + 4)
        return FALSE;
    *pdwCode = QWS_Get32(p + dwAt);
    return TRUE;
}
