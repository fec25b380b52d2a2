// U-Boot responder datagrams on UDP port 3802: reading announcements and
// confirmations, building the 160-byte reply. Numbers are big-endian.
#pragma once

#include "QZLanyx.h"
#include "zem_types.h"

#define UBOOT_MAGIC             "QVWS"
#define UBOOT_HEAD_LEN          12
#define UBOOT_MIN_LEN           13    // a head and at least one body byte
#define UBOOT_MAC_LEN           6
#define UBOOT_MIN_DEVICE_LEN    (UBOOT_HEAD_LEN + UBOOT_MAC_LEN)
#define UBOOT_ANNOUNCE_BODY_LEN 214   // the last field ends at body byte 213
#define UBOOT_REPLY_LEN         160

#define UBOOT_CMD_ANNOUNCE  1
#define UBOOT_CMD_REPLY     2
#define UBOOT_CMD_CONFIRM   3

// Outcome of UBootReadDatagram.
#define UBOOT_READ_OK        0
#define UBOOT_READ_SHORT     1   // under 13 bytes
#define UBOOT_READ_MAGIC     2   // not "QVWS"
#define UBOOT_READ_NO_MAC    3   // an announcement or confirmation under 18 bytes

struct UBOOT_DATAGRAM_VIEW
{
    u8 byCommand;
    u8 byMac[UBOOT_MAC_LEN];   // commands 1 and 3
};

// Reads the head (and the MAC of commands 1 and 3), never past dwLen.
i32 UBootReadDatagram(const u8* pData, u32 dwLen, UBOOT_DATAGRAM_VIEW* pView);

// Fills the device record from an announcement of dwLen bytes (at least
// UBOOT_MIN_DEVICE_LEN); fields beyond the datagram's end are zero.
void UBootReadAnnouncement(const u8* pData, u32 dwLen, LANYX_UBOOT_DEVICE_INFO* pInfo);

// Writes the reply: addresses as Pellum_IPStrToInt gives them (first octet
// in the low byte, so they land in network order), the port in host order.
void UBootBuildReply(u8* pOut, const u8* pMac, u32 dwFirstIP, u32 dwSecondIP, u16 wPort);
