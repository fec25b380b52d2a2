/* HTTP server family NET_HTTPSERVER_*: records, callback and exports.
 * Included by QZLanyx.h; hosts include QZLanyx.h. */
#ifndef QZLANYX_HTTPSERVER_H
#define QZLANYX_HTTPSERVER_H

#include "lanyx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-connection limits (HTTP/1.1 and HTTPS alike):
 * - Send queue: a connection may hold 1 MiB of replies queued for sending
 *   (HTTP_SEND_QUEUE_MAX). Past it, further requests of that connection are
 *   not parsed until the queue is down to 256 KiB; request bytes are kept
 *   meanwhile up to 4 MiB, and the peer's silence is not counted while it
 *   reads. A peer that holds requests back (or keeps the queue past 1 MiB)
 *   for longer than the send time-out (dwSendTimeout) is closed: the host hears
 *   HTTP_LINK_EXCEPTION and closes the handle. Everything queued is freed at
 *   the close, and the heap's free pages go back to the system then (over
 *   TLS a long queue is many small records).
 * - HTTP/2 replies: a connection may hold 16 MiB of replies (H2_REPLY_HELD_MAX:
 *   queued for sending or waiting for the peer's flow-control windows). A
 *   request completed past them does not reach the host: its stream is reset
 *   with REFUSED_STREAM, which tells the client it was not processed and may
 *   be sent again.
 * - Time-outs (dwRecvTimeout, 0: 5000 ms): a request head (HTTP/1.1) and the
 *   client preface with its first SETTINGS frame (HTTP/2) must be complete
 *   within the receive time-out of their first byte. Between requests only
 *   complete requests (HTTP/1.1) or frames (HTTP/2, WebSocket) put the idle
 *   time-out off: a peer that trickles bytes is ended as a silent one is.
 * - Closing (NET_HTTPSERVER_Close with 0, or the close after a reply): what the
 *   host queued is sent first (over HTTP/2 after a GOAWAY, over TLS with a
 *   close_notify), then the connection is shut for sending and its socket
 *   closed once the peer closes or HTTP_SERVER_LINGER_MS (1000 ms) has passed.
 *   A forced close resets the connection at once. */

/* Callback statuses (tagNET_HTTPSERVER_CB_DATA.dwStatus). */
#define HTTP_DATA_COMPLETE               0
#define HTTP_DATA_PART                   1
#define HTTP_DATA_MIME_COMPLETE          2
#define HTTP_DATA_UPGRADE                0x1010
#define HTTP_LINK_RECV_TIMEOUT           0xFF00
#define HTTP_LINK_RECV_TIMEOUT_RESOURCE  0xFF01
#define HTTP_LINK_EXCEPTION              0xFF02
#define HTTP_LINK_CLOSED                 0xFFFF

/* SetParam commands. */
#define ENUM_HTTP_SERVER_VERSION             0
#define ENUM_HTTP_SERVER_STATUS              1
#define ENUM_HTTP_SERVER_DISPOSITION         2
#define ENUM_HTTP_SERVER_BOUNDARY            3
#define ENUM_HTTP_SERVER_CONTENT             4
#define ENUM_HTTP_SERVER_SENDTIMEOUT         5
#define ENUM_HTTP_SERVER_NOHEAD              6
#define ENUM_HTTP_SERVER_CONTENTWITHOUTHEAD  7
#define ENUM_HTTP_SERVER_HEARTBEATTIMES      8
#define ENUM_HTTP_SERVER_HEADER              255
/* GetParam commands (ENUM_HTTP_SERVER_HEADER reads a request header). */
#define ENUM_HTTP_SERVER_GENERAL_INFO        0
#define ENUM_HTTP_SERVER_MIME_COUNT          1
#define ENUM_HTTP_SERVER_MIME_UNIT           2
#define ENUM_HTTP_SERVER_PEER_ADDR           3
#define ENUM_HTTP_SERVER_MIME_UNIT_EX        4
#define ENUM_HTTP_SERVER_MIME_UNIT_CRLF      5
#define ENUM_HTTP_SERVER_LOCAL_ADDR          6

/* Request methods (byMethod). */
#define NET_HTTPSERVER_METHOD_GET     0
#define NET_HTTPSERVER_METHOD_PUT     1
#define NET_HTTPSERVER_METHOD_POST    2
#define NET_HTTPSERVER_METHOD_DELETE  3
#define NET_HTTPSERVER_METHOD_HEAD    4

typedef struct tagNET_HTTPSERVER_CB_DATA
{
    unsigned int dwSize;      /* sizeof this record */
    unsigned int dwStatus;
    unsigned int dwDataLen;
    void*        pData;       /* valid only during the callback */
    unsigned int dwStreamID;
    unsigned int dwMsgType;
    unsigned int bFin;
    unsigned int bWebsocket;
} NET_HTTPSERVER_CB_DATA;

typedef void (*NET_HTTPSERVER_DATA_CB)(int iHandle, NET_HTTPSERVER_CB_DATA* pCBData, void* pUserData);

typedef struct tagNET_HTTPSERVER_URL_FILTER
{
    char          szUrl[1024];  /* pattern: '*' any run, '?' one character */
    unsigned char byMethod;
    unsigned char byRes[63];
} NET_HTTPSERVER_URL_FILTER;

typedef struct tagNET_HTTPSERVER_URL_FILTER_LIST
{
    NET_HTTPSERVER_URL_FILTER* pURLFilterList;
    unsigned int               dwURLFilterListCount;  /* 1 to 32 */
    unsigned char              byRes[124];
} NET_HTTPSERVER_URL_FILTER_LIST;

typedef struct tagNET_HTTPSERVER_LISTEN_PARAM
{
    unsigned int           dwHttpVersion;
    char                   szListenIP[128];
    unsigned short         wPort;
    unsigned char          byRes1[10];
    unsigned int           dwMaxContentLen;  /* 0: 64 MiB */
    unsigned int           dwRecvTimeout;    /* ms, 0: 5000 */
    unsigned int           dwSendTimeout;    /* ms, 0: 5000 */
    NET_HTTPSERVER_DATA_CB fnCB;
    void*                  pUserData;
} NET_HTTPSERVER_LISTEN_PARAM;

typedef struct tagNET_HTTPSERVER_LISTEN_PARAM_EX
{
    unsigned int           dwHttpVersion;
    char                   szListenIP[128];
    unsigned short         wPort;
    unsigned char          byRes1[10];
    unsigned int           dwMaxContentLen;
    unsigned int           dwRecvTimeout;
    unsigned int           dwSendTimeout;
    NET_HTTPSERVER_DATA_CB fnCB;
    void*                  pUserData;
    unsigned char          byHttps;
    unsigned char          byVerifyMode;
    unsigned char          byCertificateFileType;
    unsigned char          byPrivateKeyFileType;
    const unsigned char*   pAlpn;
    unsigned int           dwAlpnLen;
    const char*            pUserCertificateFile;
    const char*            pUserPrivateKeyFile;
    const char*            pCACertificateFile;
    unsigned int           dwSSLVersion;
    unsigned int           dwHeartbeatInterval;  /* ms, 0: 5000 */
    NET_HTTPSERVER_URL_FILTER_LIST* pUrlFilterList;
    unsigned char          byRecvTimeoutCount;
    unsigned char          byRes[51];
} NET_HTTPSERVER_LISTEN_PARAM_EX;

typedef struct tagNET_HTTPSERVER_GENERAL_INFO
{
    char          szURL[2048];
    unsigned char byMethod;
    unsigned char byRes1[3];
    char          szUserName[481];
    char          szRealm[32];
    char          szNonce[192];
    char          szUri[2048];
    char          szCnonce[192];
    char          szNc[12];
    char          szQop[12];
    char          szResponse[33];
} NET_HTTPSERVER_GENERAL_INFO;

typedef struct tagNET_HTTPSERVER_GENERAL_INFO_V2
{
    char          szURL[2048];
    unsigned char byMethod;
    unsigned char byRes1[3];
    char          szUserName[481];
    char          szRealm[32];
    char          szNonce[192];
    char          szUri[2048];
    char          szCnonce[192];
    char          szNc[12];
    char          szQop[12];
    char          szResponse[65];
    char          szAlgorithm[32];
    unsigned char byRes[126];
} NET_HTTPSERVER_GENERAL_INFO_V2;

typedef struct tagNET_HTTPSERVER_MIME_UNIT
{
    char         szContentType[32];
    char         szContentDisposition[32];
    char         szName[256];
    char         szFilename[256];
    char         szRes1[32];
    char         szRes2[256];
    unsigned int dwContentLen;
    char*        pContent;  /* points into the request body, valid during the callback */
} NET_HTTPSERVER_MIME_UNIT;

typedef struct tagNET_HTTPSERVER_MIME_UNIT_EX
{
    NET_HTTPSERVER_MIME_UNIT struMime;
    unsigned int             dwHeadLen;
    char*                    pHead;
    unsigned char            byRes[128];
} NET_HTTPSERVER_MIME_UNIT_EX;

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define QZLANYX_HTTP_ASSERT static_assert
#else
#define QZLANYX_HTTP_ASSERT _Static_assert
#endif
QZLANYX_HTTP_ASSERT(sizeof(NET_HTTPSERVER_URL_FILTER) == 1088, "URL filter");
QZLANYX_HTTP_ASSERT(sizeof(NET_HTTPSERVER_GENERAL_INFO) == 5054, "general info");
QZLANYX_HTTP_ASSERT(sizeof(NET_HTTPSERVER_GENERAL_INFO_V2) == 5244, "general info v2");
#undef QZLANYX_HTTP_ASSERT
#endif

LANYX_EXPORT int  NET_HTTPSERVER_CreateListen(NET_HTTPSERVER_LISTEN_PARAM* lpStruParam);
LANYX_EXPORT int  NET_HTTPSERVER_CreateListenEx(NET_HTTPSERVER_LISTEN_PARAM_EX* lpStruParam);
LANYX_EXPORT int  NET_HTTPSERVER_DestroyListen(int iHandle);
LANYX_EXPORT int  NET_HTTPSERVER_GetParamV2(int iHandle, unsigned int dwStreamID, unsigned int dwCmdType,
                                            void* lpName, unsigned int dwNameLen, void* lpValue,
                                            unsigned int dwValueLen);
LANYX_EXPORT int  NET_HTTPSERVER_GetParamV2_WithoutLock(int iHandle, unsigned int dwStreamID,
                                                        unsigned int dwCmdType, void* lpName,
                                                        unsigned int dwNameLen, void* lpValue,
                                                        unsigned int dwValueLen);
LANYX_EXPORT int  NET_HTTPSERVER_GetParam(int iHandle, unsigned int dwCmdType, void* lpName,
                                          unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int  NET_HTTPSERVER_SetParamV2(int iHandle, unsigned int dwStreamID, unsigned int dwCmdType,
                                            void* lpName, unsigned int dwNameLen, void* lpValue,
                                            unsigned int dwValueLen);
LANYX_EXPORT int  NET_HTTPSERVER_SetParamV2_WithoutLock(int iHandle, unsigned int dwStreamID,
                                                        unsigned int dwCmdType, void* lpName,
                                                        unsigned int dwNameLen, void* lpValue,
                                                        unsigned int dwValueLen);
LANYX_EXPORT int  NET_HTTPSERVER_SetParam(int iHandle, unsigned int dwCmdType, void* lpName,
                                          unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int  NET_HTTPSERVER_ReplyV2(int iHandle, unsigned int dwStreamID, int bAutoClose);
LANYX_EXPORT int  NET_HTTPSERVER_ReplyV2_WithoutLock(int iHandle, unsigned int dwStreamID);
LANYX_EXPORT int  NET_HTTPSERVER_Reply(int iHandle, int bAutoClose);
LANYX_EXPORT int  NET_HTTPSERVER_Send(int iHandle, unsigned char byMsgType, int bFin, void* pData,
                                      unsigned int dwDataLen);
LANYX_EXPORT int  NET_HTTPSERVER_SendWithoutLock(int iHandle, unsigned char byMsgType, int bFin,
                                                 void* pData, unsigned int dwDataLen);
LANYX_EXPORT int  NET_HTTPSERVER_Close(int iHandle, int bForceClose);

#ifdef __cplusplus
}
#endif

#endif /* QZLANYX_HTTPSERVER_H */
