// Client link records: link types, link conditions, the link parameter block,
// the connect condition handed to a link's Start, and the receive callback.
#pragma once

#include <cstddef>

#include "core_errors.h"
#include "zem_addr.h"
#include "zem_types.h"

// SSL_VERIFY_MODE (byVerifyMode of the TLS link parameters).
#define SSL_VERIFY_MODE_NONE       0
#define SSL_VERIFY_MODE_PEER       1
#define SSL_VERIFY_MODE_CALLBACK   2
// The server's chain against the system trust store (OpenSSL's default
// paths, SSL_CERT_FILE / SSL_CERT_DIR) and its name against the link's SNI.
#define SSL_VERIFY_MODE_SYSTEM     3

// Link types (enumLinkType).
enum ENUM_LINK_TYPE
{
    ENUM_LINK_TCP = 0,
    ENUM_LINK_UDP = 1,
    ENUM_LINK_MCAST = 2,
    ENUM_LINK_TCP_SOCKS5 = 14,
    ENUM_LINK_TCP_SOCKS5_SERVER = 16,
    ENUM_LINK_TCP_SSL = 19,
    ENUM_LINK_TCP_TLS = 20,
    ENUM_LINK_TCP_SSL_GM = 32,
};

// Server modes (dwServerMode).
#define ENUM_CLIENT_CONNECT      0   // connect to the server
#define ENUM_SERVER_TCP          1   // wrap an accepted socket
#define ENUM_SERVER_CONNECTED    2   // wrap a connected socket whose peer is given

// Transport types (m_enumTransType).
#define ENUM_TRANS_TCP    0
#define ENUM_TRANS_UDP    1
#define ENUM_TRANS_MCAST  2

// Link parameter query types (Link_GetLinkParam).
#define GET_LINK_PARAM_ALPN_SELECTED     1
#define GET_LINK_PARAM_ASYNC_LOCAL_PORT  0x10200

// Receive callback statuses.
#define LINK_RECV_STATUS_DATA    0
#define LINK_RECV_STATUS_ERROR   OSTRIX_ERR_SOCKET
#define LINK_RECV_STATUS_CLOSED  OSTRIX_ERR_PEER_CLOSED

#define LINK_ADDR_TEXT_LEN  48
#define LINK_SNI_LEN        219

// One piece of a gathered send: the pieces go out in order as one stream of bytes.
struct LINK_SEND_PIECE
{
    const char* pBuf;
    u32         dwLen;
};

// Hand-over of the sender's buffer to a gathered send: the pieces from
// dwFirstPiece on lie in it, and the sender leaves it alone from the call on.
// fnFree(pOwner) runs exactly once, whatever the result: when the link no
// longer needs those bytes (at once when they left without waiting, after the
// last posted send of them otherwise).
typedef void (*LINK_SEND_FREE_CB)(void* pOwner);
// Called once from a send completion when the queued bytes of a link fell to
// the armed mark (see CLinkAsyncIO::ArmSendDrained).
typedef void (*LINK_SEND_DRAINED_CB)(void* pUser);
struct LINK_SEND_HANDOVER
{
    u32               dwFirstPiece;
    LINK_SEND_FREE_CB fnFree;
    void*             pOwner;
};

// Basic link condition (natural LP64 layout; pointers pointer-wide).
struct LINK_COND
{
    char* pServerIP;          // dotted IPv4 or IPv6 text (any text with ':')
    char* pGroupIP;           // second address (multicast group); may be NULL
    u16   wServerPort;        // host order
    u16   wLocalPort;         // multicast bind and group port
    u32   enumLinkType;       // ENUM_LINK_TYPE
    u32   dwConnectTimeout;   // ms; 0 = the core's
    u32   dwRecvTimeout;      // ms; 0 = the core's
    u32   dwSendTimeout;      // ms; 0 = 5000
    u8    byRes1[3];
    u8    byProxyID;          // SOCKS5 proxy table index (type 14)
    u32   dwServerMode;       // ENUM_CLIENT_CONNECT / ENUM_SERVER_TCP / ENUM_SERVER_CONNECTED
    u32   socket;             // socket to wrap in server modes 1 and 2
    u32   dwCommand;          // the caller's command word; not passed to the link
    u32   dwUserValue;        // not passed to the link
    u8    byRes2[40];
};
static_assert(sizeof(LINK_COND) == 96, "LINK_COND");
static_assert(offsetof(LINK_COND, byProxyID) == 39, "byProxyID");

// Link parameter block.
struct LINK_EX_PARAM
{
    u8    byLinkMode;             // 2: close wait and byNoAsyncSend apply
    u8    byShutdownOnClose;      // 1: shut down and pause 5 ms before the close
    u8    byRes1[2];
    u8    byNoAsyncSend;          // with byLinkMode 2: sends stay synchronous
    u8    byVerifyMode;           // TLS: SSL_VERIFY_MODE
    u8    byCertificateFileType;  // 0 PEM, 1 ASN1
    u8    byPrivateKeyFileType;   // 0 PEM, 1 ASN1
    u32   dwCloseWaitTime;        // ms (byLinkMode 2)
    u32   dwRes2;
    char* pAlpnList;              // wire form (length-prefixed names)
    u32   dwAlpnListLen;
    u32   dwRes3;
    char* pUserCertificateFile;
    char* pUserPrivateKeyFile;
    char* pCACertificateFile;
    u8    bySSLBioReadWrite;      // 1: memory-buffer TLS after the client handshake
    u8    byRes4[3];
    u32   dwSSLVersion;           // SSL_VERSION
    u8    byCmdAsync;             // 1: command-asynchronous mode
    char  szSNI[LINK_SNI_LEN];    // TLS server name, NUL-terminated
    u32   dwRes5;
    u32   dwUserID;               // shown as "UserID" in log lines
    u8    byRes6[36];
};
static_assert(sizeof(LINK_EX_PARAM) == 328, "LINK_EX_PARAM");
static_assert(offsetof(LINK_EX_PARAM, dwCloseWaitTime) == 8, "dwCloseWaitTime");
static_assert(offsetof(LINK_EX_PARAM, byCmdAsync) == 64, "byCmdAsync");

// Link condition with the parameter block.
struct LINK_COND_EX
{
    LINK_COND     struCond;
    LINK_EX_PARAM struExParam;
};
static_assert(sizeof(LINK_COND_EX) == sizeof(LINK_COND) + sizeof(LINK_EX_PARAM), "LINK_COND_EX");

// Connect condition handed by the factory to a link's Start.
struct LINK_CONNECT_COND
{
    const char* pServerIP;
    u16         wServerPort;
    u16         wRes1;
    u32         dwRes2;
    const char* pGroupIP;
    u16         wLocalPort;
    u16         wRes3;
    u32         dwRes4;
    const char* pAddrText;
    u32         dwReserved;
    u32         dwConnectTimeout;
    u32         dwRecvTimeout;
    u32         dwSendTimeout;
    u32         dwCommand;
    u32         dwServerMode;
    ZEM_SOCKET  socket;
    LINK_EX_PARAM struExParam;
};

// Local address information of a link.
struct LOCAL_IP_INFO
{
    u8  byIPv6[16];
    u8  byMAC[8];
    u32 dwIPv4;       // host byte order
    u8  byIPv6Flag;
    u8  byRes[3];
};
static_assert(sizeof(LOCAL_IP_INFO) == 32, "LOCAL_IP_INFO");

// One record of the core's SOCKS5 proxy table.
struct SOCKS5_PROXY_PARAM
{
    char szProxyIP[130];
    u16  wProxyPort;      // host order
    u8   byRes[64];
};
static_assert(sizeof(SOCKS5_PROXY_PARAM) == 196, "SOCKS5_PROXY_PARAM");
static_assert(offsetof(SOCKS5_PROXY_PARAM, wProxyPort) == 130, "proxy port at 130");

// Receive callback: (user data, data, length, status 0 / 9 / 73); FALSE stops receiving.
typedef BOOL (*LINK_RECV_CB)(void* pUserData, char* pData, u32 dwDataLen, u32 dwStatus);
