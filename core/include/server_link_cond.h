// Server-link records: the condition that creates a server link, the message
// handed to its owner's callback, the send record, and the callback type.
// Natural LP64 layout: pointers and sockets are pointer-wide.
#pragma once

#include <cstddef>

#include "zem_types.h"

// Server-link types (byProType).
enum ENUM_SERVER_LINK_TYPE
{
    ENUM_SERVER_LINK_TCP = 0,
    ENUM_SERVER_LINK_UDP = 1,
    ENUM_SERVER_LINK_QWUDP = 9,
    ENUM_SERVER_LINK_QWUDP_STREAM = 10,
    ENUM_SERVER_LINK_KVT = 22,
    ENUM_SERVER_LINK_MQTT = 24,
    ENUM_SERVER_LINK_KVT_DTLS = 25,
};

// Message types (dwMsgType).
#define SERVER_LINK_MSG_NEW      0   // new TCP connection, or a UDP datagram
#define SERVER_LINK_MSG_DATA     1   // data, time-out or receive error on a TCP connection
#define SERVER_LINK_MSG_END      2   // the TCP connection ended

// Manager mode 1: each accepted TCP socket is handed to the owner.
#define SERVER_LINK_MODE_HANDOVER  1

#define SERVER_LINK_PARAM_SIZE     304
#define SERVER_LINK_MSG_TAIL_SIZE  44
#define SERVER_LINK_IP_LEN         128

struct SERVER_LINK_MSG;

// Owner's data callback. For a new TCP connection (type 0) FALSE refuses it:
// the server link shuts the socket down and closes it, unless the owner wrote
// ZEM_INVALID_SOCKET into the message's accepted-socket field (the owner then
// took the socket and has closed it itself). Other results are ignored.
typedef BOOL (*SERVER_LINK_DATA_CB)(void* pUserData, SERVER_LINK_MSG* pMsg);

// Condition of Interim_CreateServerLink.
struct SERVER_LINK_COND
{
    char* pIP;                  // local address text; "" = any; ':' selects IPv6
    u16   wPort;                // local port (host order)
    u8    byProType;            // ENUM_SERVER_LINK_TYPE
    u8    byManagerMode;        // 1: hand each accepted TCP socket to the owner
    u32   dwRecvTimeout;        // ms; 0 = the core's default receive time-out
    u32   dwSendTimeout;        // kept, not read here (the MQTT link's session send time-out)
    u32   dwSendBufMult;        // send buffer: 1..1023 multiplier, >= 1024 bytes, 0 keeps
    u32   dwRecvBufMult;        // receive buffer, the same
    SERVER_LINK_DATA_CB fnDataCallBack;  // required
    u32   dwCheckCmdHead;       // TCP receive mode: 1 = check the "DMBD" command head
    void* pUserData;            // first argument of every callback call
    u8    byParam[SERVER_LINK_PARAM_SIZE];  // kept; its last 44 bytes travel with TCP messages
};
static_assert(offsetof(SERVER_LINK_COND, wPort) == 8, "wPort");
static_assert(offsetof(SERVER_LINK_COND, fnDataCallBack) == 32, "fnDataCallBack");
static_assert(offsetof(SERVER_LINK_COND, pUserData) == 48, "pUserData");
static_assert(offsetof(SERVER_LINK_COND, byParam) == 56, "byParam");
static_assert(sizeof(SERVER_LINK_COND) == 360, "SERVER_LINK_COND");

// Link-specific block of a message (the secure link's words; the MQTT link
// copies its message's reserved bytes over the whole block).
struct SERVER_LINK_MSG_LINK_INFO
{
    u32 bWithoutQWUDP;      // the peer speaks plain UDP
    u32 dwStatus;           // written back by the owner (100: refresh the peer's activity)
    u32 bDestroySession;    // set by the owner: end the secure session after the callback
    u8  byRes[244];
};
static_assert(sizeof(SERVER_LINK_MSG_LINK_INFO) == 256, "SERVER_LINK_MSG_LINK_INFO");

// Copy of the last 44 bytes of the condition's parameter block.
struct SERVER_LINK_MSG_TAIL
{
    u32 dwUserValue;
    u32 dwRes1[2];
    i32 iStreamHandle;      // TCP: the accept slot's preview handle (-1 none); QW streams: the owner's stream handle
    u8  byCryptoType;
    u8  byRes2[27];
};
static_assert(sizeof(SERVER_LINK_MSG_TAIL) == SERVER_LINK_MSG_TAIL_SIZE, "SERVER_LINK_MSG_TAIL");

// Record handed to the owner's callback; zeroed before each use.
struct SERVER_LINK_MSG
{
    u32   dwMsgType;        // SERVER_LINK_MSG_*
    u32   dwProType;        // the server-link type; 1 for a plain datagram
    i32   iLinkHandle;      // the server link's handle (TCP; 0 from UDP)
    i32   iAcceptHandle;    // accept slot (TCP); -1 for none
    u8    byMqttMsgType;    // MQTT message code
    u8    byRes1[3];
    char* pData;            // valid only during the call
    u32   dwDataLen;
    u32   dwStats;          // 0 data, 10 time-out, 73 peer closed, 9 socket error; type 2: last non-zero result
    char  szClientId[256];
    union
    {
        char szUserName[256];
        u8   byCmdHeadInfo[16];  // TCP command-head check: bytes 32..47 of the head
    };
    char  szPeerIP[SERVER_LINK_IP_LEN];
    u16   wPeerPort;
    char  szLocalIP[SERVER_LINK_IP_LEN];
    u16   wLocalPort;
    u32   dwMessageID;
    SERVER_LINK_MSG_LINK_INFO struLinkInfo;
    ZEM_SOCKET acceptSock;  // accepted socket (TCP)
    u32   dwSubscribeFlag;
    u8    byUserFlag;
    char  szTopic[512];
    void* fnSetInfoProxy;   // the MQTT session's settings proxy
    void* pSession;         // and its session
    void* fnLinkSetInfoProxy;  // the server link's own settings proxy
    void* pServerLink;      // and the server link
    SERVER_LINK_MSG_TAIL struTail;
};
static_assert(offsetof(SERVER_LINK_MSG, pData) == 24, "pData");
static_assert(offsetof(SERVER_LINK_MSG, szClientId) == 40, "szClientId");
static_assert(offsetof(SERVER_LINK_MSG, szPeerIP) == 552, "szPeerIP");
static_assert(offsetof(SERVER_LINK_MSG, struTail) == 1632, "struTail");
static_assert(offsetof(SERVER_LINK_MSG, acceptSock) == 1072, "acceptSock");
static_assert(sizeof(SERVER_LINK_MSG) == 1680, "SERVER_LINK_MSG");

// Send record of Interim_ServerLinkSendData; callers zero it.
struct SERVER_LINK_SEND_PARAM
{
    char* pIP;              // destination text (UDP)
    u16   wPort;            // destination port (UDP, host order)
    i32   iAcceptHandle;    // the accepted session's handle; -1 for none
    u32   dwTimeout;
    u32   dwCommand;
    u32   dwSequence;
    u32   dwParam;
    u8    byInfoFlag;
    u8    byExtra;
    u8    byNaked;          // send without framing
    u8    byMsgType;
    char* pData;
    u32   dwDataLen;
    ZEM_SOCKET acceptSock;  // accepted socket to send on (TCP)
};
static_assert(offsetof(SERVER_LINK_SEND_PARAM, iAcceptHandle) == 12, "iAcceptHandle");
static_assert(offsetof(SERVER_LINK_SEND_PARAM, pData) == 40, "pData");
static_assert(offsetof(SERVER_LINK_SEND_PARAM, acceptSock) == 56, "acceptSock");
static_assert(sizeof(SERVER_LINK_SEND_PARAM) == 64, "SERVER_LINK_SEND_PARAM");

// Internal record queued from the TCP listen thread to the pool.
struct INTER_LINK_MSG
{
    void*      pServer;     // the CServerLinkTCP
    u32        dwRes;
    i32        iAcceptIndex;
    ZEM_SOCKET acceptSock;
    u8         byRes[24];
};
