/* Push-stream family: one live RTP stream pushed to a platform server over a
 * TCP connection that this side opens. Included by QZLanyx.h. */
#ifndef QZLANYX_PSTREAM_H
#define QZLANYX_PSTREAM_H

#include <stddef.h>
#include <stdint.h>

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#define NET_PSTREAM_IP_LEN        128
#define NET_PSTREAM_ID_LEN        32
#define NET_PSTREAM_HEADER_LEN    40    /* the only accepted dwHeaderLen */
#define NET_PSTREAM_OPENING_LEN   156   /* push head (116) and stream header (40) */
#define NET_PSTREAM_MAX_PACKET    65531 /* longest packet whose framed length fits the 16-bit prefix */

/* Stream header supplied by the host, sent once after the push head. */
typedef struct tagNET_PSTREAM_HEADER
{
    uint8_t byData[NET_PSTREAM_HEADER_LEN];
} NET_PSTREAM_HEADER, *LPNET_PSTREAM_HEADER;

/* Argument of NET_PSTREAM_StartPush. */
typedef struct tagNET_PSTREAM_PARAM
{
    char     szServerIP[NET_PSTREAM_IP_LEN];  /* IPv4 text, required */
    uint16_t wServerPort;                     /* required */
    uint8_t  byLinkMode;                      /* 0 (TCP) only */
    uint8_t  byPackageType;                   /* 0 only */
    uint8_t  byStreamID[NET_PSTREAM_ID_LEN];  /* copied into the push head */
    NET_PSTREAM_HEADER* pHeader;              /* required */
    uint32_t dwHeaderLen;                     /* must be 40 */
    uint8_t  byRes[84];
} NET_PSTREAM_PARAM, *LPNET_PSTREAM_PARAM;

/* Argument of NET_PSTREAM_Push: one RTP packet. */
typedef struct tagNET_PSTREAM_DATA
{
    uint8_t* pData;
    uint32_t dwDataLen;
} NET_PSTREAM_DATA, *LPNET_PSTREAM_DATA;

#ifdef __cplusplus
static_assert(offsetof(tagNET_PSTREAM_PARAM, byStreamID) == 132, "byStreamID");
static_assert(offsetof(tagNET_PSTREAM_PARAM, pHeader) == 168, "pHeader (LP64)");
#endif

/* Connects, sends the 156-byte opening; the push handle, or -1 (17 for a bad
 * record or a header length other than 40, 7 when the connect fails). */
LANYX_EXPORT int NET_PSTREAM_StartPush(NET_PSTREAM_PARAM* lpParam);
/* Sends one packet framed as '$', 0, u16 little-endian n + 4, the packet
 * (SSRC replaced); the bytes written (n + 4) or -1: 17 for a packet longer
 * than NET_PSTREAM_MAX_PACKET, 8 when the server takes nothing for 5 s. */
LANYX_EXPORT int NET_PSTREAM_Push(int lHandle, NET_PSTREAM_DATA* pData);
LANYX_EXPORT BOOL NET_PSTREAM_StopPush(int lHandle);

#endif /* QZLANYX_PSTREAM_H */
