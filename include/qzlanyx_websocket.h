/* WebSocket client NET_WEBSOCKETCLIENT_* and server NET_WEBSOCKETSERVER_*:
 * records, callback and exports. Included by QZLanyx.h. */
#ifndef QZLANYX_WEBSOCKET_H
#define QZLANYX_WEBSOCKET_H

#include "lanyx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message types of tagNET_WEBSOCKET_CB_DATA.dwMsgType (and the frame types of the Send calls). */
#define NET_WEBSOCKET_MSG_CONTINUATION   0
#define NET_WEBSOCKET_MSG_TEXT           1
#define NET_WEBSOCKET_MSG_BINARY         2
#define NET_WEBSOCKET_MSG_CLOSE          8
#define NET_WEBSOCKET_MSG_HANDSHAKE_OK   11   /* client: the opening handshake completed */
#define NET_WEBSOCKET_MSG_REQUEST        12   /* server: the client's opening request */
#define NET_WEBSOCKET_MSG_RECONN_START   13   /* client: a reconnect attempt begins */
#define NET_WEBSOCKET_MSG_RECONN_END     14   /* client: the reconnect thread ends with a link */
#define NET_WEBSOCKET_MSG_STATUS         0xFFFFFFFFu

/* Parameter commands (byCmdType of the SetParam and GetParam calls). */
#define ENUM_UTILS_WEBSOCKET_CUSTOM           1
#define ENUM_UTILS_WEBSOCKET_PACK_LEN         2
#define ENUM_UTILS_WEBSOCKET_REMOTE_ADDR      5
#define ENUM_UTILS_WEBSOCKET_REQ_URL          6
#define ENUM_UTILS_WEBSOCKET_USER             7
#define ENUM_UTILS_WEBSOCKET_HANDSHAKE_REPLY  8
#define ENUM_UTILS_WEBSOCKET_AUTH_MODE        9
/* Client: the server's certificate check of wss://, as ENUM_HTTP_CERTIFICATE of
 * the HTTP client: lpValue a LANYX_HTTP_CERTIFICATE (qzlanyx_httpclient.h),
 * dwValueLen its size; byVerifyMode 1 checks the server's chain against the CA
 * file and its name against the URL's host. It takes effect at the next
 * NET_WEBSOCKETCLIENT_Start (a link made before is replaced first). */
#define ENUM_UTILS_WEBSOCKET_CERTIFICATE      10
#define ENUM_UTILS_WEBSOCKET_SKIP_CLOSE       0xFF00

typedef struct tagNET_WEBSOCKET_CB_DATA
{
    unsigned int dwSize;      /* sizeof this record */
    unsigned int dwStatus;    /* client, type 8: the server's close code (0 without one); pData, dwDataLen: its reason */
    unsigned int dwDataLen;
    unsigned int dwMsgType;
    unsigned int bFin;
    void*        pData;       /* valid only during the callback */
} NET_WEBSOCKET_CB_DATA;

typedef void (*NET_WEBSOCKET_DATA_CB)(int iHandle, NET_WEBSOCKET_CB_DATA* pCBData, void* pUserData);

typedef struct tagNET_WEBSOCKETCLIENT_PARAM
{
    const char*           lpReqUrl;          /* ws://, wss://, http:// or https:// URL, NUL-terminated */
    unsigned int          dwReqUrlLen;       /* not 0 */
    unsigned char         byRelink;          /* 1: reconnect in the background after a time-out */
    unsigned char         byRes[11];
    unsigned int          dwTimeOut;         /* ms of silence; 0: 6 heartbeat ticks */
    unsigned int          dwRecvTimeOut;     /* ms, 0: 5000 */
    unsigned int          dwRelinkInterval;  /* ms, 0: 30000 */
    unsigned int          dwConnectTimeOut;  /* ms, 0: the core's default */
    unsigned int          dwSendTimeOut;     /* ms, 0: 5000 */
    NET_WEBSOCKET_DATA_CB fnCB;
    void*                 pUserData;
} NET_WEBSOCKETCLIENT_PARAM;

typedef struct tagNET_WEBSOCKETSERVER_LISTEN_PARAM
{
    char                  szIP[128];
    unsigned short        wPort;
    unsigned char         byRes[2];              /* 0 */
    unsigned int          dwSendTimeOut;         /* ms, 0: 5000 */
    unsigned int          dwRecvTimeOut;         /* ms of silence, 0: 30000: only the opening
                                                    request and complete frames end a silence,
                                                    bytes alone do not; it runs from the connect */
    unsigned int          dwHeartbeatInterval;   /* ms, 0: 5000 (checked in steps of 1 s) */
    unsigned int          dwRes;
    NET_WEBSOCKET_DATA_CB fnCB;
    void*                 pUserData;
} NET_WEBSOCKETSERVER_LISTEN_PARAM;

typedef struct tagNET_WEBSOCKETSERVER_LISTEN_PARAM_EX
{
    char                  szIP[128];
    unsigned short        wPort;
    unsigned char         byRes[2];
    unsigned int          dwSendTimeOut;
    unsigned int          dwRecvTimeOut;
    unsigned int          dwHeartbeatInterval;
    unsigned int          dwRes;
    NET_WEBSOCKET_DATA_CB fnCB;
    void*                 pUserData;
    unsigned char         bySSL;                 /* 0 plain, 1 TLS */
    unsigned char         byVerifyMode;          /* 0 */
    unsigned char         byCertificateFileType; /* 0 or 1 */
    unsigned char         byPrivateKeyFileType;  /* 0 or 1 */
    const char*           pUserCertificateFile;
    const char*           pUserPrivateKeyFile;
    unsigned int          dwRes2;
    unsigned int          dwSSLVersion;          /* 0..6 */
    unsigned char         byRes2[60];
} NET_WEBSOCKETSERVER_LISTEN_PARAM_EX;

LANYX_EXPORT int NET_WEBSOCKETCLIENT_Create(NET_WEBSOCKETCLIENT_PARAM* lpParam);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_Start(int iHandle);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_Send(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                          unsigned int dwDataLen);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_SendWithoutLock(int iHandle, unsigned int byMsgType, unsigned int bFin,
                                                     void* pBuff, unsigned int dwDataLen);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_SetParam(int iHandle, unsigned int byCmdType, void* lpName,
                                              unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_GetParam(int iHandle, unsigned int byCmdType, void* lpName,
                                              unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_SetHbInterval(int iHandle, unsigned int uInterval);
LANYX_EXPORT int NET_WEBSOCKETCLIENT_Destroy(int iHandle);

LANYX_EXPORT int NET_WEBSOCKETSERVER_CreateListen(NET_WEBSOCKETSERVER_LISTEN_PARAM* lpParam);
LANYX_EXPORT int NET_WEBSOCKETSERVER_CreateListenEx(NET_WEBSOCKETSERVER_LISTEN_PARAM_EX* lpParamEx);
LANYX_EXPORT int NET_WEBSOCKETSERVER_DestroyListen(int iListenHandle);
LANYX_EXPORT int NET_WEBSOCKETSERVER_Start(int iHandle);
LANYX_EXPORT int NET_WEBSOCKETSERVER_Send(int iHandle, unsigned int byMsgType, unsigned int bFin, void* pBuff,
                                          unsigned int dwDataLen);
LANYX_EXPORT int NET_WEBSOCKETSERVER_SendWithoutLock(int iHandle, unsigned int byMsgType, unsigned int bFin,
                                                     void* pBuff, unsigned int dwDataLen);
LANYX_EXPORT int NET_WEBSOCKETSERVER_SetParam(int iHandle, unsigned int byCmdType, void* lpName,
                                              unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int NET_WEBSOCKETSERVER_GetParam(int iHandle, unsigned int byCmdType, void* lpName,
                                              unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int NET_WEBSOCKETSERVER_Close(int iHandle);

#ifdef __cplusplus
}
#endif

#endif /* QZLANYX_WEBSOCKET_H */
