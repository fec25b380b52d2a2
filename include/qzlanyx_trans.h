/* Raw transfer family NET_TRANS_*: TCP clients, TCP listeners and UDP
 * endpoints without framing. Included by QZLanyx.h. */
#ifndef QZLANYX_TRANS_H
#define QZLANYX_TRANS_H

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* byType */
#define TRANS_TYPE_CLIENT            0
#define TRANS_TYPE_SERVER            1  /* TCP listener, or UDP endpoint with TRANS_PROTO_UDP */
#define TRANS_TERMINAL_SERVER_LINK   2  /* accepted connection (made by the library only) */
/* byProto */
#define TRANS_PROTO_TCP              0
#define TRANS_PROTO_UDP              1
/* byMode */
#define TRANS_MODE_SYN               0  /* the host pulls with NET_TRANS_Recv */
#define TRANS_MODE_ASYN              1  /* every arrival goes to fnRecvCB */

/* NET_TRANS_RECV_DATA.dwStatus (other values: the core's receive status, 10 time-out) */
#define TRANS_STATUS_DATA            0
#define TRANS_STATUS_ACCEPT          1  /* a new connection: the callback's handle is its own */
#define TRANS_STATUS_CLOSED          2

typedef struct tagNET_TRANS_RECV_DATA
{
    void*         pData;       /* valid only during the callback */
    unsigned int  dwDataLen;
    unsigned char byRes1[8];
    unsigned int  dwRecvLen;   /* dwDataLen again */
    unsigned int  dwStatus;
    unsigned char byRes2[32];
} NET_TRANS_RECV_DATA;

typedef struct tagNET_TRANS_PEER
{
    char          szPeerIP[128];  /* at most 48 characters */
    unsigned int  dwPeerPort;     /* in an accept notice: the accepted socket */
    unsigned char byRes[28];
} NET_TRANS_PEER;

typedef void (*NET_TRANS_RECV_CB)(int iHandle, NET_TRANS_RECV_DATA* pData, NET_TRANS_PEER* pPeer, void* pUserData);

typedef struct tagNET_TRANS_PARAM
{
    unsigned char     byType;
    unsigned char     byProto;
    unsigned char     byBind;    /* 1: bind to szIP:wPort before use */
    unsigned char     byMode;
    unsigned short    wPort;     /* host order */
    char              szIP[128]; /* a ':' selects IPv6 */
    unsigned int      dwSendTimeout;     /* ms */
    unsigned int      dwRecvTimeout;     /* ms */
    unsigned int      dwConnectTimeout;  /* ms */
    NET_TRANS_RECV_CB fnRecvCB;
    void*             pUserData;
    int               nSocket;   /* accepted connections only; -1 otherwise */
    unsigned char     byRes[28];
} NET_TRANS_PARAM;

typedef struct tagNET_TRANS_SEND_PARAM
{
    void*        pBuf;
    unsigned int dwSendLen;
    unsigned int dwTimeout;  /* ms, asynchronous sessions */
} NET_TRANS_SEND_PARAM;

typedef struct tagNET_TRANS_RECV_PARAM
{
    void*         pBuf;
    unsigned int  dwBufLen;
    unsigned char byRes[8];
    unsigned int  dwRecvLen;  /* written back */
} NET_TRANS_RECV_PARAM;

/* Handle, or -1. */
LANYX_EXPORT int  NET_TRANS_Create(const NET_TRANS_PARAM* pTransParam);
LANYX_EXPORT BOOL NET_TRANS_Destroy(int lHandle);
/* Bytes sent or -1; pPeer names the destination of a UDP endpoint. */
LANYX_EXPORT int  NET_TRANS_Send(int lHandle, NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer);
/* Bytes received or -1 (a UDP endpoint with nothing waiting: -1 at once; a
 * TCP pull session: last error 10 when nothing came within the receive
 * time-out, 73 when the peer closed). A send on one session does not wait
 * for a receive running on another thread. */
LANYX_EXPORT int  NET_TRANS_Recv(int lHandle, NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer);
LANYX_EXPORT int  NET_TRANS_GetSocket(int lHandle);
/* A listener's next connection as a new handle, or -1 when none came in dwTimeout ms. */
LANYX_EXPORT int  NET_TRANS_Accept(int lHandle, NET_TRANS_PEER* pPeer, unsigned int dwTimeout);

#ifdef __cplusplus
}
#endif

#endif /* QZLANYX_TRANS_H */
