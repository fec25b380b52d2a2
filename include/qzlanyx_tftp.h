/* TFTP server family: one file served to one device (read requests only),
 * with progress polling. Included by QZLanyx.h. */
#ifndef QZLANYX_TFTP_H
#define QZLANYX_TFTP_H

#include <stdint.h>

#include "lanyx_export.h"

/* BOOL comes from QZLanyx.h, which includes this header. */

/* States of LANYX_GetSendFileProgress. */
#define LANYX_TFTP_STATE_DONE       1
#define LANYX_TFTP_STATE_SENDING    2
#define LANYX_TFTP_STATE_TIMED_OUT  3   /* 30 s without a datagram */
#define LANYX_TFTP_STATE_ERROR      4   /* wrong block acknowledged, or an ERROR packet */

/* Serves sFilePath on UDP sLocalIP:wPort (NULL or "" = any address); the
 * handle, or -1: 17 for a NULL path, a path of 261 characters or more or an
 * IP text of 48 characters or more; 35 when the file cannot be opened; 72
 * when the port cannot be bound. */
LANYX_EXPORT int LANYX_StartTFTPServer(const char* sLocalIP, uint16_t wPort, const char* sFilePath);
LANYX_EXPORT BOOL LANYX_StopTFTPServer(int iHandle);
/* Percent acknowledged (99 until the last block is acknowledged, then 100)
 * and the state above; either pointer may be NULL. */
LANYX_EXPORT BOOL LANYX_GetSendFileProgress(int iHandle, uint32_t* pPercent, uint32_t* pState);

#endif /* QZLANYX_TFTP_H */
