/* U-Boot responder family: devices that announce themselves from their boot
 * loader on UDP port 3802 are reported once each and answered, by broadcast
 * or multicast, until they confirm. Included by QZLanyx.h (BOOL). */
#ifndef QZLANYX_UBOOT_H
#define QZLANYX_UBOOT_H

#include <stdint.h>

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#define LANYX_UBOOT_PORT             3802
#define LANYX_UBOOT_IP_LEN           48

/* One announced device, filled from its announcement (bytes that the
 * announcement does not hold are zero). */
typedef struct tagLANYX_UBOOT_DEVICE_INFO
{
    uint8_t  byMac[6];
    uint8_t  byBlockA[24];
    char     szTextB[48];
    char     szDeviceIP[16];   /* "%u.%u.%u.%u" */
    uint16_t wDevicePort;      /* host order */
    char     szTextC[128];
    uint8_t  byDevice;
} LANYX_UBOOT_DEVICE_INFO;

/* Called once per new device on the responder's receive thread, which also
 * takes the confirmations: a LANYX_ReplyUBoot made from inside the callback
 * cannot see its device confirm. */
typedef void (*LANYX_UBOOT_DEVICE_CB)(int iHandle, LANYX_UBOOT_DEVICE_INFO* pInfo, void* pUserData);

typedef struct tagLANYX_UBOOT_SERVER_PARAM
{
    LANYX_UBOOT_DEVICE_CB fnDeviceCB;    /* may be NULL */
    char     szLocalIP[LANYX_UBOOT_IP_LEN];  /* address to listen on and send from */
    void*    pUserData;
    uint8_t  byRes[32];
} LANYX_UBOOT_SERVER_PARAM;

typedef struct tagLANYX_UBOOT_REPLY_PARAM
{
    uint8_t  byMac[6];          /* the device answered */
    char     szFirstIP[48];     /* IPv4 texts (the first 16 characters are read) */
    char     szSecondIP[48];
    uint16_t wPort;             /* host order */
    uint8_t  byMulticast;       /* 1 multicast to 239.255.255.239, 0 broadcast */
} LANYX_UBOOT_REPLY_PARAM;

#ifdef __cplusplus
static_assert(sizeof(LANYX_UBOOT_DEVICE_INFO) == 226, "LANYX_UBOOT_DEVICE_INFO");
static_assert(sizeof(LANYX_UBOOT_REPLY_PARAM) == 106, "LANYX_UBOOT_REPLY_PARAM");
#endif

/* The handle, or -1 (17 for NULL; 72 when port 3802 cannot be bound). */
LANYX_EXPORT int LANYX_StartUBootServer(LANYX_UBOOT_SERVER_PARAM* pParam);
LANYX_EXPORT BOOL LANYX_StopUBootServer(int iHandle);
/* Sends the reply to the device's port at most 9 times, 500 ms apart, and
 * returns TRUE once that device confirms; FALSE with 10 when it does not
 * (about 4.5 s). A MAC the responder does not hold (never announced, or the
 * table was full) is sent once on the last announcement's port, TRUE. Runs
 * on the caller's thread. */
LANYX_EXPORT BOOL LANYX_ReplyUBoot(int iHandle, LANYX_UBOOT_REPLY_PARAM* pParam);

#endif /* QZLANYX_UBOOT_H */
