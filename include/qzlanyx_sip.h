/* SIP user agent family NET_SIP_*: records, event callback and exports.
 * Included by QZLanyx.h; hosts include QZLanyx.h. */
#ifndef QZLANYX_SIP_H
#define QZLANYX_SIP_H

#include <stdint.h>

#include "lanyx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Link types of NET_SIP_CREATE_INPUT. */
#define NET_SIP_LINK_UDP  0
#define NET_SIP_LINK_TCP  1

/* SIP over TCP: each connection a peer opens to the agent must deliver its
 * first complete message within NET_SIP_TCP_FIRST_MESSAGE_MS of being opened,
 * and each further one within NET_SIP_TCP_IDLE_MS of the one before; bytes
 * of an unfinished message extend neither, so a peer that trickles bytes or
 * stays silent is closed. At most NET_SIP_TCP_CONNECTIONS_MAX accepted
 * connections are kept: past it, the ones longest without a complete message
 * go first (on a tie, one that never sent any), so a new client is still
 * served. A closed peer connects again for its next request. */
#define NET_SIP_TCP_FIRST_MESSAGE_MS 10000
#define NET_SIP_TCP_IDLE_MS          120000
#define NET_SIP_TCP_CONNECTIONS_MAX  256

/* Event types handed to NET_SIP_EVENT_CB. */
#define NET_SIP_EVENT_INVITE        0  /* new call or re-INVITE; the return (200, 590, other) decides */
#define NET_SIP_EVENT_CONNECTED     1  /* call established */
#define NET_SIP_EVENT_CLOSED        2  /* call ended or ringing call over; code = status */
#define NET_SIP_EVENT_INFO          3  /* INFO received, or 200 to our INFO */
#define NET_SIP_EVENT_ANSWERED      4  /* first 200 to our INVITE; return 200 accepts */
#define NET_SIP_EVENT_REGISTER      5  /* REGISTER answered (code = status), 408 when given up */
#define NET_SIP_EVENT_OPTION_RECV   6  /* OPTIONS outside a dialog; return 200 answers */
#define NET_SIP_EVENT_OPTION_ANSWER 7  /* 200 to our OPTIONS */
#define NET_SIP_EVENT_OPTION_CLOSED 8  /* OPTIONS dialog ended */

/* Host return of event 0 that rings the call (180) instead of answering it. */
#define NET_SIP_RING  590

/* Body reference of events 3 and 7 (from offset 64). */
typedef struct tagNET_SIP_BODY_INFO
{
    const void* pBody;
    uint32_t    dwBodyLen;
    uint32_t    dwCSeq;
    const char* pContentType;
    uint32_t    dwContentTypeLen;
} NET_SIP_BODY_INFO;

/* OPTIONS received outside a dialog (event 6, in place of the SDP); the host
 * may set a reply body with pReplyBody and dwReplyBodyLen. */
typedef struct tagNET_SIP_OPTION_RECV
{
    uint32_t    dwCSeq;
    const char* pContentType;
    uint32_t    dwContentTypeLen;
    const void* pBody;
    uint32_t    dwBodyLen;
    const void* pReplyBody;
    uint32_t    dwReplyBodyLen;
} NET_SIP_OPTION_RECV;

/* The one record of every event, valid during the callback only. */
typedef struct tagNET_SIP_EVENT_PARAM
{
    char szCallID[64];
    union
    {
        struct
        {
            char szText[256];     /* From URL (INVITE), status phrase (REGISTER), Request-URI (OPTIONS) */
            union
            {
                char                szSdp[16384];
                NET_SIP_OPTION_RECV stOption;
            } unData;
        } stText;
        NET_SIP_BODY_INFO stBody;  /* events 3 and 7 */
        struct
        {
            char szSdp[16384];     /* peer's SDP (event 4, and event 1 of our call) */
            char szServer[24];     /* peer's Server, else User-Agent text */
        } stAnswer;
    } unArea;
    char    szUserAgent[24];       /* caller's User-Agent (INVITE) */
    uint8_t byRes[40];
} NET_SIP_EVENT_PARAM;

typedef int (*NET_SIP_EVENT_CB)(int iHandle, int iType, int iCode, NET_SIP_EVENT_PARAM* pParam, void* pUserData);

typedef struct tagNET_SIP_CREATE_INPUT
{
    char             szIP[128];       /* local address, IPv4 or IPv6 without brackets */
    uint16_t         wPort;           /* local SIP port, not 0 */
    char             szUserName[64];  /* local user; none of " ;/?@&=+$," */
    uint32_t         enLinkType;      /* NET_SIP_LINK_UDP or NET_SIP_LINK_TCP */
    NET_SIP_EVENT_CB fnEventCallBack;
    void*            pUserData;
    uint8_t          byRes[32];
} NET_SIP_CREATE_INPUT;

typedef struct tagNET_SIP_REGISTER_INPUT
{
    char     szServerIP[128];
    uint16_t wServerPort;
    char     szUserName[64];
    char     szPassword[64];
    uint32_t dwExpires;      /* seconds; 0 = 600 */
    uint32_t dwInterval;     /* keep-alive and retry seconds; 0 = 5 */
    uint8_t  byRes[32];
} NET_SIP_REGISTER_INPUT;

typedef struct tagNET_SIP_REGISTER_INPUT_EX
{
    char     szServerIP[128];
    uint16_t wServerPort;
    char     szUserName[64];
    char     szPassword[64];
    uint32_t dwExpires;
    uint32_t dwInterval;
    char     szCallID[64];   /* empty: generated */
    uint8_t  byMargin;       /* re-registration margin, seconds; 0 keeps the session's */
    char     szAuthUserName[64]; /* empty: the user name */
    uint8_t  byRes[63];
} NET_SIP_REGISTER_INPUT_EX;

typedef struct tagNET_SIP_INVITE_INPUT
{
    char        szCallID[64];   /* empty: new call; else re-INVITE of that call */
    char        szUrl[256];     /* sip:[user@]host:port, IPv6 host in brackets */
    const char* pSdp;           /* offer, at most 16384 characters */
} NET_SIP_INVITE_INPUT;

typedef struct tagNET_SIP_INVITE_OUTPUT
{
    char    szCallID[64];
    uint8_t byRes[32];
} NET_SIP_INVITE_OUTPUT;

typedef struct tagNET_SIP_ANSWER_INPUT
{
    char        szCallID[64];
    uint32_t    dwAnswer;       /* non-zero accepts, 0 declines */
    const char* pSdp;           /* required when accepting */
} NET_SIP_ANSWER_INPUT;

typedef struct tagNET_SIP_CLEAR_INPUT
{
    char szCallID[64];
} NET_SIP_CLEAR_INPUT;

typedef struct tagNET_SIP_INFO_INPUT
{
    char        szCallID[64];
    const void* pBody;
    uint32_t    dwBodyLen;      /* below 16384 */
    uint32_t    dwContentType;  /* low byte: content type code (NET_SIP_SendInfoEx) */
} NET_SIP_INFO_INPUT;

typedef struct tagNET_SIP_INFO_OUTPUT
{
    uint32_t dwCSeq;
    uint8_t  byRes[28];
} NET_SIP_INFO_OUTPUT;

typedef struct tagNET_SIP_OPTION_INPUT
{
    char        szCallID[64];   /* empty: a new dialog (mode 0) or Call-ID (mode 1) */
    char        szUrl[256];
    const void* pBody;          /* may be NULL with dwBodyLen 0: an OPTIONS without body */
    uint32_t    dwBodyLen;      /* below 16384 */
    uint8_t     byContentType;
    uint8_t     byMode;         /* 0 through a call leg, 1 stand-alone request */
} NET_SIP_OPTION_INPUT;

typedef struct tagNET_SIP_OPTION_OUTPUT
{
    char     szCallID[64];
    uint32_t dwCSeq;
    uint8_t  byRes[28];
} NET_SIP_OPTION_OUTPUT;

typedef struct tagNET_SIP_BASIC_PARAM
{
    uint32_t dwTimeOut;         /* call-leg answer time-out, ms (5000 at least); any response of the peer ends the wait */
    uint8_t  byRes[60];
} NET_SIP_BASIC_PARAM;

LANYX_EXPORT int  NET_SIP_Create(NET_SIP_CREATE_INPUT* lpCreateInput);
LANYX_EXPORT BOOL NET_SIP_Destroy(int iHandle);
LANYX_EXPORT BOOL NET_SIP_Register(int iHandle, NET_SIP_REGISTER_INPUT* lpRegisterInput);
LANYX_EXPORT BOOL NET_SIP_Register_EX(int iHandle, NET_SIP_REGISTER_INPUT_EX* lpRegisterInput);
LANYX_EXPORT BOOL NET_SIP_UnRegister(int iHandle);
LANYX_EXPORT BOOL NET_SIP_Invite(int iHandle, NET_SIP_INVITE_INPUT* lpInviteInput, NET_SIP_INVITE_OUTPUT* lpInviteOutput);
LANYX_EXPORT BOOL NET_SIP_AnswerInvite(int iHandle, NET_SIP_ANSWER_INPUT* lpAnswerInput);
LANYX_EXPORT BOOL NET_SIP_ClearCall(int iHandle, NET_SIP_CLEAR_INPUT* lpClearInput);
LANYX_EXPORT BOOL NET_SIP_SendInfo(int iHandle, NET_SIP_INFO_INPUT* lpInfoInput);
LANYX_EXPORT BOOL NET_SIP_SendInfoEx(int iHandle, NET_SIP_INFO_INPUT* lpInfoInput, NET_SIP_INFO_OUTPUT* lpInfoOutput);
LANYX_EXPORT BOOL NET_SIP_SendOption(int iHandle, NET_SIP_OPTION_INPUT* lpOptionInput, NET_SIP_OPTION_OUTPUT* lpOptionOutput);
LANYX_EXPORT BOOL NET_SIP_SetBasicParam(int iHandle, NET_SIP_BASIC_PARAM* pBasicParam);
LANYX_EXPORT BOOL NET_SIP_SetUserAgent(int iHandle, const char* pUserName, uint8_t byLen);
LANYX_EXPORT BOOL NET_SIP_UpdateLocalAddress(int iHandle, const char* pAddress);

#ifdef __cplusplus
}
#endif

#endif /* QZLANYX_SIP_H */
