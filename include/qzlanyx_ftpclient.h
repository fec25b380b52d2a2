/* FTP upload family NET_FTP_*: records, control types and exports (passive mode).
 * Included by QZLanyx.h; hosts include QZLanyx.h. */
#ifndef QZLANYX_FTPCLIENT_H
#define QZLANYX_FTPCLIENT_H

#include "lanyx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transfer status (NET_FTP_PROGRESS.dwStatus; between transfers it holds the
 * last FTP reply code). DONE once the server confirmed the file (226 or 250);
 * dwSentBytes then holds the file's size. */
#define NET_FTP_STATUS_DONE       1
#define NET_FTP_STATUS_SENDING    2
#define NET_FTP_STATUS_LINK_LOST  3
#define NET_FTP_STATUS_FAILED     5

/* NET_FTP_Control types. */
#define NET_FTP_CONTROL_PROGRESS  1  /* out: NET_FTP_PROGRESS (at least 64 bytes) */
#define NET_FTP_CONTROL_STOP      2
#define NET_FTP_CONTROL_RESUME    3
#define NET_FTP_CONTROL_SIZE      4  /* in: name (512 bytes), out: NET_FTP_SIZE_RESULT */
#define NET_FTP_CONTROL_MKD       5  /* in: folder text */
#define NET_FTP_CONTROL_CWD       6  /* in: folder text */
#define NET_FTP_CONTROL_UTF8_ON   7
#define NET_FTP_CONTROL_UTF8_OFF  8

/* NET_FTP_InputData: four bytes 0xFF end the stream. */
#define NET_FTP_STREAM_END_MARK   0xFFFFFFFFu

typedef struct tagNET_FTP_CLIENT_PARAM
{
    char           szServer[128];   /* address text */
    unsigned short wPort;           /* 0: 21 */
    char           szUserName[64];
    char           szPassword[64];
    unsigned char  byRes[254];
} NET_FTP_CLIENT_PARAM;

typedef struct tagNET_FTP_UPLOAD_PARAM
{
    char          szLocalFile[256];
    char          szRemoteDir[256];   /* empty: where the login, or the host's last
                                         NET_FTP_CONTROL_CWD, left; a relative folder starts
                                         there too (an upload's folder change does not last) */
    unsigned int  dwResumeOffset;     /* 0: new upload; else APPE from this byte on */
    unsigned char byEncoding;         /* encoding of the names: 0 or 6 (UTF-8) as they are, 1 GB18030 */
    char          szRemoteName[128];  /* empty: the local file's name */
    unsigned char byStream;           /* 1: data comes from NET_FTP_InputData */
    unsigned int  dwStreamTotal;      /* bytes the host will stream (for the percentage) */
    unsigned char byRes[120];
} NET_FTP_UPLOAD_PARAM;

typedef struct tagNET_FTP_PROGRESS
{
    unsigned int  dwStatus;
    unsigned int  dwPercent;
    unsigned int  dwSentBytes;
    unsigned char byRes[52];
} NET_FTP_PROGRESS;

typedef struct tagNET_FTP_SIZE_RESULT
{
    unsigned int  dwReplyCode;
    unsigned int  dwSize;
    unsigned char byRes[256];
} NET_FTP_SIZE_RESULT;

#ifdef __cplusplus
static_assert(sizeof(NET_FTP_CLIENT_PARAM) == 512, "NET_FTP_CLIENT_PARAM");
static_assert(sizeof(NET_FTP_UPLOAD_PARAM) == 772, "NET_FTP_UPLOAD_PARAM");
static_assert(sizeof(NET_FTP_PROGRESS) == 64, "NET_FTP_PROGRESS");
static_assert(sizeof(NET_FTP_SIZE_RESULT) == 264, "NET_FTP_SIZE_RESULT");
#endif

/* Connects and logs in; a handle or -1. A refused login leaves the server's
 * reply code as the last error (530: account or password not accepted). */
LANYX_EXPORT int NET_FTP_CreateClient(const NET_FTP_CLIENT_PARAM* lpParam);
LANYX_EXPORT int NET_FTP_DestroyClient(int iHandle);
/* Starts one upload on a transfer thread; progress through NET_FTP_Control. */
LANYX_EXPORT int NET_FTP_UploadFile(int iHandle, const NET_FTP_UPLOAD_PARAM* lpParam);
/* Streamed upload: sends the bytes on the data link; the end mark ends it. */
LANYX_EXPORT int NET_FTP_InputData(int iHandle, const void* pData, unsigned int dwLength);
LANYX_EXPORT int NET_FTP_Control(int iHandle, unsigned int dwType, void* lpIn, unsigned int dwInLen, void* lpOut,
                              unsigned int dwOutLen);

#ifdef __cplusplus
}
#endif

#endif
