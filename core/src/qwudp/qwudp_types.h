// Reliable-UDP records and limits shared by the handle calls and the members.
#pragma once

#include <cstddef>

#include "zem_types.h"

#define QWUDP_MAX_HANDLE        20480   // handles are at least 0 and below this
#define QWUDP_INVALID_SESSION   65535   // remote session id: unknown or closed
#define QWUDP_LOCAL_VERSION     2
#define QWUDP_MTU_DEFAULT       1500
#define QWUDP_MTU_OVERHEAD      62      // MTU minus this is the payload of one packet
#define QWUDP_PAYLOAD_DEFAULT   (QWUDP_MTU_DEFAULT - QWUDP_MTU_OVERHEAD)
#define QWUDP_REORDER_SLOTS     128     // received packets held for reordering
// Largest message SendTo accepts: every fragment fits the reorder array at once.
#define QWUDP_MAX_MESSAGE       (QWUDP_REORDER_SLOTS * QWUDP_PAYLOAD_DEFAULT)

enum
{
    ENUM_QWUDP_MODE_SERVER = 0,
    ENUM_QWUDP_MODE_CLIENT = 1,
};

enum
{
    ENUM_QWUDP_TYPE_COMMAND = 0,
    ENUM_QWUDP_TYPE_STREAM  = 1,
};

enum
{
    ENUM_R_LINK_STATUS_FIRST = 0,
    ENUM_R_LINK_STATUS_DATA  = 1,
    ENUM_R_LINK_STATUS_STOP  = 2,
};

typedef i32 iQWUDPHandle;

typedef struct QWUDP_CREATE_COND
{
    i32 iAf;
    i32 enumType;
    i32 enumMode;
    u8  byRes[256];
} QWUDP_CREATE_COND;
static_assert(sizeof(QWUDP_CREATE_COND) == 268, "QWUDP_CREATE_COND is 268 bytes");

// What the manager receives: the condition and the creation mark
// (1: created through Interim_QWUDP_Create; 0: created for one peer).
typedef struct QWUDP_CREATE_RECORD
{
    QWUDP_CREATE_COND stCond;
    u32 dwCreateMark;
} QWUDP_CREATE_RECORD;

typedef struct QWUDP_SOCK_ADDR
{
    char szIP[128];
    u16  wPort;
} QWUDP_SOCK_ADDR;
static_assert(sizeof(QWUDP_SOCK_ADDR) == 130, "QWUDP_SOCK_ADDR is 130 bytes");

typedef struct QWUDP_RECV_DATA
{
    u32   dwMsgType;
    u32   enumDataType;
    i32   iQWUDPHandle;
    char  szIP[128];
    u16   wPort;
    void* pData;
    u32   dwDataLen;
    u8    byRes[64];
} QWUDP_RECV_DATA;
static_assert(offsetof(QWUDP_RECV_DATA, pData) == 144, "QWUDP_RECV_DATA: pointer at 144 (LP64)");
static_assert(sizeof(QWUDP_RECV_DATA) == 224, "QWUDP_RECV_DATA is 224 bytes (LP64)");

// x86-64 has one calling convention: stdcall and cdecl are the same.
typedef BOOL (*QWUDP_RECV_DATA_CB)(void* pUserData, QWUDP_RECV_DATA* pData);

typedef struct QWUDP_ADJUST_PARAM
{
    u32 dwSendWndMax;
    u32 dwOneSendWnd;
    u32 dwResendCountMax;
    u32 dwMaxGoBackTime;
} QWUDP_ADJUST_PARAM;
static_assert(sizeof(QWUDP_ADJUST_PARAM) == 16, "QWUDP_ADJUST_PARAM is 16 bytes");
