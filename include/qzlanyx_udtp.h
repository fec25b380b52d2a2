/* UDTP family NET_UDTP_*: servers of files, host objects and pictures in byte
 * ranges over UDP. Included by QZLanyx.h. */
#ifndef QZLANYX_UDTP_H
#define QZLANYX_UDTP_H

#include "lanyx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Content types the request callback writes. */
#define BY_FILE  1  /* output: a local file path, zero-terminated */
#define BY_OBJ   2  /* output: an object key, zero-terminated; length: the object's size */
#define BY_PIC   3  /* output: the picture bytes; length: their number */

/* Size of the request callback's output buffer. */
#define UDTP_OUTPUT_BUF_LEN  204801

/* Limits every server holds against its peers. */
/* A request's "Timeout: " is cut to this wait (ms) and number of waits. */
#define NET_UDTP_WAIT_MS_MAX        5000
#define NET_UDTP_WAITS_MAX          30
/* To a peer that has not answered (no later request of its transfer, no
 * acknowledgement) at most this many times the bytes it sent go out: its
 * first pass ends early, the last datagram marked "Sent-All: yes", and the
 * client gets the rest by asking for it. Such a peer gets no resend and its
 * transfer ends this many ms after the pass. */
#define NET_UDTP_UNANSWERED_FACTOR  3
#define NET_UDTP_UNANSWERED_MS      3000
/* Transfers running at once, process-wide (each has a work thread); a request
 * that would start one more is dropped. */
#define NET_UDTP_TASKS_MAX          64
/* Requests waiting for a worker, process-wide; further ones are dropped. */
#define NET_UDTP_QUEUE_MAX          1024
/* Finished transfers and idle file sessions are released at this period (ms). */
#define NET_UDTP_IDLE_PERIOD_MS     5000

/* Object send results. */
#define UDTP_OBJ_SEND_ALL      1
#define UDTP_OBJ_SEND_PART     2
#define UDTP_OBJ_SEND_NOTHING  3

typedef struct tagUDTP_OBJ_RANGE
{
    char*         pKey;      /* owned by the library, valid during the call */
    unsigned int  dwKeyLen;
    unsigned int  dwBegin;
    unsigned int  dwEnd;
    unsigned char byRes[24];
} UDTP_OBJ_RANGE;

/* Called with content type -1, a 204801-byte buffer and its length. */
typedef int (*NET_UDTP_REQUEST_CB)(const char* pRequest, unsigned int dwRequestLen, int* pContentType,
                                   char* pOutBuf, unsigned int* pdwOutLen, void* pUserData);
/* The host stores a pointer to the range's bytes and their number; the
 * library copies them and never frees the pointer. */
typedef int (*TavObjReadCb)(UDTP_OBJ_RANGE* pRange, void** ppData, unsigned int* pdwLen, void* pUserData);
typedef int (*TavObjSendCb)(UDTP_OBJ_RANGE* pRange, unsigned int dwResult, void* pUserData);

typedef struct tagNET_UDTP_PARAM
{
    unsigned short      wPort;          /* host order */
    char                szAddress[130]; /* a ':' selects IPv6 */
    NET_UDTP_REQUEST_CB fnRequestCallBack;
    TavObjReadCb        fnObjReadCallBack;
    TavObjSendCb        fnObjSendCallBack;
    void*               pUserData;
    unsigned char       byRes[32];
} NET_UDTP_PARAM;

/* Handle, or -1. */
LANYX_EXPORT int  NET_UDTP_CreateListen(NET_UDTP_PARAM* pUdtpParam);
LANYX_EXPORT BOOL NET_UDTP_Destroy(int lHandle);

#ifdef __cplusplus
}
#endif

#endif /* QZLANYX_UDTP_H */
