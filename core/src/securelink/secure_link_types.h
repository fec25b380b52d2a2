// Secure-link wire heads, records and limits shared by the session, the
// listener, the flat calls and the type-9 server link.
#pragma once

#include <cstddef>

#include "qwudp/qwudp_types.h"
#include "zem_types.h"

#define SECURE_HELLO_MAGIC          "DMSC"
#define SECURE_CMD_MAGIC            "DMBD"
#define SECURE_MAGIC_LEN            4
#define SECURE_HELLO_HEAD_LEN       36
#define SECURE_CMD_HEAD_LEN         52
#define SECURE_CMD_INFO_LEN         280
#define SECURE_CMD_VERSION          4
#define SECURE_HELLO_VERSION        1
#define SECURE_RECV_BUF_LEN         8192
#define SECURE_PRIKEY_BUF_LEN       1024
#define SECURE_LINKKEY_BUF_LEN      128
#define SECURE_MAX_ENC_KEY_LEN      128
#define SECURE_PUBKEY_BUF_LEN       256
#define SECURE_AES_KEY_LEN          16
#define SECURE_AES_BLOCK            16
#define SECURE_TOKEN_LEN            16
#define SECURE_TOKEN_FIELD_LEN      17
#define SECURE_TOKEN_COMPARE_LEN    12  // bytes 12..15 carry the sender's sequence
#define SECURE_RECV_BLOCK_LEN       256
#define SECURE_CMD_HEARTBEAT        4097
#define SECURE_STATUS_CONTINUE      100
#define SECURE_STATUS_KEYED         200
#define SECURE_CMD_SETINFO_USE_TOKEN 1
#define SECURE_LINK_TABLE_NUM       20480
#define SECURE_IDLE_TIMEOUT_MS      300000u
// A plain-UDP session that is neither keyed nor has delivered anything to its
// owner goes this long after its first datagram.
#define SECURE_HALF_OPEN_TIMEOUT_MS 10000u
#define SECURE_SWEEP_INTERVAL_MS    1000u
#define SECURE_NAKE_SEND_TIMEOUT    5000
#define SECURE_HELLO_PKG_ASK_KEY    0
#define SECURE_HELLO_PKG_LINK_KEY   1

// Hello parse results other than 1 (success).
#define SECURE_HELLO_RESULT_OK      1
#define SECURE_HELLO_RESULT_FLAG1   10000
#define SECURE_HELLO_RESULT_FLAG2   10001
#define SECURE_HELLO_RESULT_FLAG3   10002
#define SECURE_HELLO_RESULT_BAD     14

// Network and host order swap each other on this little-endian target.
inline u16 SecureSwap16(u16 w) { return __builtin_bswap16(w); }
inline u32 SecureSwap32(u32 dw) { return __builtin_bswap32(dw); }

// Results of CSecureServerLinkSession::InputData.
enum ENUM_PROCDATA_STATUS
{
    ENUM_PROCDATA_SUCC = 0,
    ENUM_PROCDATA_DESTROY_SESSION = 1,
    ENUM_PROCDATA_PARAM_ERROR = 2,
    ENUM_PROCDATA_UPDATE_TIME = 3,
};

// Head of a hello frame; multi-byte fields in network order on the wire.
struct SUITE_COMMU_HELLO
{
    char szMagic[4];
    u16  wHeadLen;
    u8   byVersion;
    u8   byPackageType;
    u32  dwFlag1;
    u32  dwFlag2;
    u32  dwFlag3;
    u32  dwStatus;
    u8   byRes[12];
};
static_assert(sizeof(SUITE_COMMU_HELLO) == SECURE_HELLO_HEAD_LEN, "SUITE_COMMU_HELLO is 36 bytes");

// Head of a command frame; multi-byte fields in network order on the wire.
struct SECURE_CMD_HEAD
{
    char szMagic[4];
    u32  dwLength;
    u32  dwDataLen;
    u8   byCmdHeadLen;
    u8   byVersion;
    u8   byInfoFlag;
    u8   byExtra;
    u32  dwSequence;
    u32  dwRes1;
    u32  dwCommand;
    u32  dwParam;
    u8   byToken[SECURE_TOKEN_LEN];
    u8   byRes2[4];
};
static_assert(sizeof(SECURE_CMD_HEAD) == SECURE_CMD_HEAD_LEN, "SECURE_CMD_HEAD is 52 bytes");
static_assert(offsetof(SECURE_CMD_HEAD, byToken) == 32, "SECURE_CMD_HEAD token at 32");

// Block put before delivered data when a frame asks for it (host order).
struct SECURE_CMD_INFO
{
    char szMagic[4];
    u32  dwCommand;
    u32  dwSequence;
    u32  dwParam;
    u8   byRes1[4];
    u8   byExtra;
    u8   byToken[SECURE_TOKEN_COMPARE_LEN];
    u8   byRes2[244];
    u8   byVersion;
    u8   byRes3[2];
};
static_assert(sizeof(SECURE_CMD_INFO) == SECURE_CMD_INFO_LEN, "SECURE_CMD_INFO is 280 bytes");
static_assert(offsetof(SECURE_CMD_INFO, byToken) == 21, "SECURE_CMD_INFO token at 21");
static_assert(offsetof(SECURE_CMD_INFO, byVersion) == 277, "SECURE_CMD_INFO version at 277");

// What the data callback receives; natural LP64 layout.
struct SECURE_RECV_DATA
{
    char* pData;            // valid only during the call
    u32   dwDataLen;
    char  szIP[128];
    u16   wPort;
    u32   bDestroy;         // written by the callback: end the session after the call
    u8    byRes[SECURE_RECV_BLOCK_LEN];  // command frames: the session's token in the first 16 bytes
    u32   dwStatus;         // written by the callback: 100 refreshes the peer's activity time
};
static_assert(offsetof(SECURE_RECV_DATA, szIP) == 12, "SECURE_RECV_DATA szIP");
static_assert(sizeof(SECURE_RECV_DATA) == 408, "SECURE_RECV_DATA is 408 bytes (LP64)");

// x86-64 has one calling convention: cdecl and stdcall are the same.
typedef void (*SECURE_RECV_DATA_CB)(i32 iSecureHandle, SECURE_RECV_DATA* pData, void* pUserData);

// What a sender passes to Interim_SecureServSendTo.
struct SECURE_SEND_DATA
{
    QWUDP_SOCK_ADDR* pstSockAddr;  // destination; may be NULL for a QWUDP connection
    i32   iSessionID;       // the session's handle; -1 sends unframed through the listener
    u32   dwTimeOut;
    u32   dwCommand;
    u32   dwSequence;
    u32   dwParam;
    u8    byInfoFlag;
    u8    byExtra;
    u8    bNake;            // 1: unframed even on a keyed session
    char* pData;
    u32   dwDataLen;
};
static_assert(offsetof(SECURE_SEND_DATA, pData) == 32, "SECURE_SEND_DATA pData");
static_assert(sizeof(SECURE_SEND_DATA) == 48, "SECURE_SEND_DATA is 48 bytes (LP64)");

// Creation parameter of one session.
struct SECURE_SERVER_LINK_PARAM
{
    u32   dwRes;
    i32   iListenHandle;    // the listener's endpoint
    char  szIP[128];
    u16   wPort;
    u8    bWithoutQWUDP;    // 1: the peer speaks plain UDP to the endpoint
    void* pData;            // first datagram
    u32   dwDataLen;
    SECURE_RECV_DATA_CB fnDataCB;
    void* pUserData;
    i32   iQWUDPHandle;     // where the session answers: its connection, or the endpoint
};
static_assert(offsetof(SECURE_SERVER_LINK_PARAM, pData) == 144, "SECURE_SERVER_LINK_PARAM pData");
static_assert(sizeof(SECURE_SERVER_LINK_PARAM) == 184, "SECURE_SERVER_LINK_PARAM is 184 bytes (LP64)");

typedef void* (*SECURE_NEW_ARRAY_FN)(u32 dwSize);
typedef void  (*SECURE_DEL_ARRAY_FN)(void* p);
typedef i32   (*SECURE_LOG_FN)(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...);

// Creation record of a listener.
struct SECURE_CREATE_PARAM
{
    SECURE_NEW_ARRAY_FN fnNewArray;
    SECURE_DEL_ARRAY_FN fnDelArray;
    SECURE_LOG_FN       fnLog;
    u32   dwRes[2];
    i32   iAddressType;     // 1 IPv6, 0 IPv4
    i32   iTransportMode;   // 0 only
};
static_assert(sizeof(SECURE_CREATE_PARAM) == 40, "SECURE_CREATE_PARAM is 40 bytes (LP64)");

// One entry of a listener's table, indexed by the session's handle.
struct SECURE_LINK_INFO
{
    u32  bUsed;
    i32  iQWUDPHandle;      // the peer's connection, the endpoint for a plain-UDP peer, -1 free
    char szIP[128];
    u16  wPort;
    u32  dwLastProcessTime; // tick of the last activity the owner confirmed; 0 never
    u32  dwLastRecvTime;    // tick of the last secure datagram (plain-UDP peers)
    u32  dwFirstRecvTime;   // tick of the entry's first datagram
};
