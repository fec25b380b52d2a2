/* RTSP server family: an RTSP server that answers OPTIONS, DESCRIBE, SETUP,
 * PLAY, PAUSE, TEARDOWN and HEARTBEAT, raises host events, and carries the
 * host's RTP packets over UDP, multicast, a private TCP connection or the
 * RTSP connection itself. Included by QZLanyx.h (BOOL). */
#ifndef QZLANYX_RTSPSERVER_H
#define QZLANYX_RTSPSERVER_H

#include <stdint.h>

#include "lanyx_export.h"

/* Event codes of NET_RTSPSERVER_EVENT_CB. */
#define NET_RTSP_EVENT_CONNECT      1
/* After NET_RTSP_EVENT_DISCONNECT the host must call NET_RTSPSERVER_Close on
 * the session handle (from another thread than the callback's): until then
 * the session keeps its slot and its socket, which stays in CLOSE-WAIT. */
#define NET_RTSP_EVENT_DISCONNECT   2
#define NET_RTSP_EVENT_DESCRIBE     3
#define NET_RTSP_EVENT_SETUP        4
#define NET_RTSP_EVENT_PLAY         5
#define NET_RTSP_EVENT_TEARDOWN     6
#define NET_RTSP_EVENT_BAD_REQUEST  256

/* Commands of NET_RTSPSERVER_SetParam. */
#define NET_RTSP_SET_PORT_RANGE     1
#define NET_RTSP_SET_MCAST_ADDR     2
#define NET_RTSP_SET_SESSION_TIMEOUT 3  /* NET_RTSP_SESSION_TIMEOUT, for sessions accepted afterwards */

/* Session time-outs (ms). A request must be complete (head, and its body)
 * within the request time-out of its first byte; between requests a session
 * may stay silent for the idle time-out (RFC 2326's default session time-out;
 * the host's clients keep sessions alive with OPTIONS or GET_PARAMETER, and
 * interleaved RTCP frames count as activity). Either time-out closes the
 * connection and raises NET_RTSP_EVENT_DISCONNECT. */
#define NET_RTSP_REQUEST_TIMEOUT_MS  10000
#define NET_RTSP_IDLE_TIMEOUT_MS     60000
/* Shortest time-out NET_RTSP_SET_SESSION_TIMEOUT accepts. */
#define NET_RTSP_TIMEOUT_MIN_MS      100
/* Sessions at once over all servers. A connection that finds them all taken
 * closes the oldest session that has not yet finished a request, else the one
 * idle longest without an RTP session, and waits up to
 * NET_RTSP_EVICT_WAIT_MS for the host to close it (see
 * NET_RTSP_EVENT_DISCONNECT); without a free session it is closed at once. */
#define NET_RTSP_SESSIONS_MAX        1024
#define NET_RTSP_EVICT_WAIT_MS       1000
/* Worker threads that serve the sessions' requests, shared by every server
 * (see NET_RTSPSERVER_EVENT_CB): a session has no thread of its own. */
#define NET_RTSP_WORKER_THREADS      64

/* Returns FALSE to refuse a DESCRIBE, SETUP or PLAY (events 3, 4, 5). The
 * event data lives only for the duration of the call. Event 1 comes on the
 * server's accept thread; every other event on one of the family's worker
 * threads (NET_RTSP_WORKER_THREADS), not on a thread of the session: one
 * session's events come one at a time and in order, event 1 first, and
 * event 2 at most once. A callback that blocks holds a worker, and its
 * session's further requests wait behind it. NET_RTSPSERVER_Close may be
 * called from any thread: it waits for a callback of that session under
 * way; from that session's own callback it fails (last error 12). */
typedef BOOL (*NET_RTSPSERVER_EVENT_CB)(int32_t lSessionHandle, uint32_t dwEvent, void* pEventData, void* pUserData);

typedef struct tagNET_RTSPSERVER_PARAM
{
    char     szListenIP[128];   /* dotted IPv4 text */
    uint16_t wListenPort;       /* 0 = 554; below 554 refused */
    uint8_t  byRes1[2];
    NET_RTSPSERVER_EVENT_CB fnCB;
    void*    pUserData;
    uint8_t  byRes2[52];
} NET_RTSPSERVER_PARAM;

typedef struct tagNET_RTSP_PORT_RANGE
{
    uint16_t wBeginPort;
    uint16_t wEndPort;          /* exclusive */
    uint8_t  byRes[12];
} NET_RTSP_PORT_RANGE;

/* Data of NET_RTSP_SET_SESSION_TIMEOUT; 0 keeps a time-out's default, values
 * below NET_RTSP_TIMEOUT_MIN_MS are refused. */
typedef struct tagNET_RTSP_SESSION_TIMEOUT
{
    uint32_t dwRequestMs;
    uint32_t dwIdleMs;
    uint8_t  byRes[8];
} NET_RTSP_SESSION_TIMEOUT;

typedef struct tagNET_RTSP_MCAST_ADDR
{
    char    szMCastAddr[128];
    uint8_t byRes[32];
} NET_RTSP_MCAST_ADDR;

typedef struct tagNET_RTSPSERVER_CONNECT_INFO
{
    char     szPeerIP[128];
    uint16_t wPeerPort;         /* host order */
    uint8_t  byRes[30];
} NET_RTSPSERVER_CONNECT_INFO;

/* Filled by the host in event 3. */
typedef struct tagNET_RTSPSERVER_SDP_INFO
{
    uint32_t dwStartTime;       /* ms */
    uint32_t dwEndTime;         /* ms */
    char     szHeader[256];     /* required with a video URL */
    char     szHeader2[64];     /* written before szHeader when not empty */
    char     szVideoControlUrl[512];
    char     szAudioControlUrl[908];
} NET_RTSPSERVER_SDP_INFO;

typedef struct tagNET_RTSPSERVER_DESCRIBE_INFO
{
    char*    pPeerIP;
    uint16_t wPeerPort;
    uint8_t  byRes[2];
    char*    pUrl;              /* text after "DESCRIBE ", ends with "\r" */
    char*    pAccept;           /* value of "Accept", same form */
    NET_RTSPSERVER_SDP_INFO struSDP;
} NET_RTSPSERVER_DESCRIBE_INFO;

typedef struct tagNET_RTSPSERVER_SETUP_INFO
{
    uint32_t dwRes;
    char*    pConference;       /* NULL for an ordinary SETUP */
    int32_t  lMCastHandle;      /* existing multicast session, -1 none */
    char*    pMCastIP;
    uint16_t wMCastPort;
    uint8_t  byRes[14];
} NET_RTSPSERVER_SETUP_INFO;

typedef struct tagNET_RTSPSERVER_PLAY_INFO
{
    uint8_t  byRes1[12];
    int32_t  iScale;
    uint8_t  byRes2[16];
} NET_RTSPSERVER_PLAY_INFO;

typedef struct tagNET_RTSPSERVER_MCAST_PARAM
{
    char     szMCastIP[128];
    uint16_t wMCastPort;
    uint8_t  byRes1[2];
    char*    pConference;
    uint32_t dwConferenceLen;
    int32_t  lRtspHandle;
} NET_RTSPSERVER_MCAST_PARAM;

LANYX_EXPORT int32_t NET_RTSPSERVER_Create(NET_RTSPSERVER_PARAM* lpParam);
LANYX_EXPORT BOOL    NET_RTSPSERVER_SetParam(int32_t lHandle, uint32_t dwCmd, void* pData, uint32_t dwDataLen);
LANYX_EXPORT BOOL    NET_RTSPSERVER_Start(int32_t lHandle);
LANYX_EXPORT BOOL    NET_RTSPSERVER_Destroy(int32_t iHandle);
LANYX_EXPORT BOOL    NET_RTSPSERVER_Close(int32_t lSessionHandle);
LANYX_EXPORT int32_t NET_RTSPSERVER_RtpSend(int32_t lSessionHandle, uint8_t byRtpTag, char* pSendBuf,
                                            uint32_t dwSendLen, uint32_t dwTimeout);
LANYX_EXPORT int32_t NET_RTSPSERVER_CreateMCast(NET_RTSPSERVER_MCAST_PARAM* lpParam);
LANYX_EXPORT BOOL    NET_RTSPSERVER_DestroyMCast(int32_t lMCastHandle);
LANYX_EXPORT int32_t NET_RTSPSERVER_MCastRtpSend(int32_t lMCastHandle, uint32_t dwRes, char* pBuf,
                                                 uint32_t dwLen, uint32_t dwTimeout);

#endif /* QZLANYX_RTSPSERVER_H */
