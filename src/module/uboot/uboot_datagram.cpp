// U-Boot responder datagram reader and reply builder.
#include "uboot/uboot_datagram.h"

#include <cstdio>
#include <cstring>

i32 UBootReadDatagram(const u8* pData, u32 dwLen, UBOOT_DATAGRAM_VIEW* pView)
{
    memset(pView, 0, sizeof(*pView));
    if (pData == nullptr || dwLen < UBOOT_MIN_LEN)
        return UBOOT_READ_SHORT;
    if (memcmp(pData + 4, UBOOT_MAGIC, 4) != 0)
        return UBOOT_READ_MAGIC;
    pView->byCommand = pData[8];
    if (pView->byCommand != UBOOT_CMD_ANNOUNCE && pView->byCommand != UBOOT_CMD_CONFIRM)
        return UBOOT_READ_OK;
    if (dwLen < UBOOT_MIN_DEVICE_LEN)
        return UBOOT_READ_NO_MAC;
    memcpy(pView->byMac, pData + UBOOT_HEAD_LEN, UBOOT_MAC_LEN);
    return UBOOT_READ_OK;
}

void UBootReadAnnouncement(const u8* pData, u32 dwLen, LANYX_UBOOT_DEVICE_INFO* pInfo)
{
    // The body read at its fixed offsets from a zeroed copy of what arrived.
    u8 byBody[UBOOT_ANNOUNCE_BODY_LEN];
    memset(byBody, 0, sizeof(byBody));
    u32 dwBody = dwLen > UBOOT_HEAD_LEN ? dwLen - UBOOT_HEAD_LEN : 0;
    if (dwBody > sizeof(byBody))
        dwBody = sizeof(byBody);
    if (dwBody > 0)
        memcpy(byBody, pData + UBOOT_HEAD_LEN, dwBody);
    memset(pInfo, 0, sizeof(*pInfo));
    memcpy(pInfo->byMac, byBody, UBOOT_MAC_LEN);
    pInfo->byDevice = byBody[6];
    memcpy(pInfo->byBlockA, byBody + 8, sizeof(pInfo->byBlockA));
    memcpy(pInfo->szTextB, byBody + 32, sizeof(pInfo->szTextB));
    const u8* pIP = byBody + 80;
    snprintf(pInfo->szDeviceIP, sizeof(pInfo->szDeviceIP), "%u.%u.%u.%u", pIP[0], pIP[1], pIP[2], pIP[3]);
    pInfo->wDevicePort = (u16)((byBody[84] << 8) | byBody[85]);
    memcpy(pInfo->szTextC, byBody + 86, sizeof(pInfo->szTextC));
}

void UBootBuildReply(u8* pOut, const u8* pMac, u32 dwFirstIP, u32 dwSecondIP, u16 wPort)
{
    memset(pOut, 0, UBOOT_REPLY_LEN);
    pOut[3] = UBOOT_REPLY_LEN;
    memcpy(pOut + 4, UBOOT_MAGIC, 4);
    pOut[8] = UBOOT_CMD_REPLY;
    memcpy(pOut + 12, pMac, UBOOT_MAC_LEN);
    for (int i = 0; i < 4; ++i)
    {
        pOut[20 + i] = (u8)(dwFirstIP >> (8 * i));
        pOut[24 + i] = (u8)(dwSecondIP >> (8 * i));
    }
    pOut[28] = (u8)(wPort >> 8);
    pOut[29] = (u8)(wPort & 0xFF);
}
