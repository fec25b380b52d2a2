// The core's configuration records and setting types: initial configuration,
// thread-pool and pool parameters, local configuration, local address entries.
#pragma once

#include "zem_types.h"

// Initial configuration types (SetInitConfig).
#define ENUM_PELLUM_INIT_CFG_ABILITY     1
#define ENUM_PELLUM_INIT_CFG_MEMPOOL     2
#define ENUM_PELLUM_INIT_CFG_THREADPOOL  3

// Thread-pool record types (GetThreadPoolParam).
#define ENUM_PELLUM_THREADPOOL_DEFAULT     0
#define ENUM_PELLUM_THREADPOOL_MSGCB       1
#define ENUM_PELLUM_THREADPOOL_SERVERLINK  3
#define ENUM_PELLUM_THREADPOOL_TIMERPROXY  4
#define ENUM_PELLUM_THREADPOOL_ASYNCIO     5
#define PELLUM_THREADPOOL_TYPE_NUM         6

// Sizes of the kept records.
#define PELLUM_ABILITY_CFG_WORDS   33
#define PELLUM_MEMPOOL_CFG_WORDS   65
#define PELLUM_MEMPOOL_PARAM_NUM   27
#define PELLUM_GLOBAL_POOL_NUM     23
#define PELLUM_PROXY_NUM           32
#define PELLUM_PROXY_RECORD_SIZE   196
#define PELLUM_PROXY_TABLE_SIZE    (PELLUM_PROXY_NUM * PELLUM_PROXY_RECORD_SIZE)
#define PELLUM_TRACE_ID_NUM        32
#define PELLUM_LOG_SERVICE_NUM     16
#define PELLUM_PERFORMANCE_NUM     16
#define PELLUM_LOCAL_IP_NUM        128
// CA record of local configuration type 20: char[256], callback, user pointer, 64 reserved bytes.
#define PELLUM_CA_CFG_SIZE         (256 + sizeof(void*) * 2 + 64)

// Local configuration types (SetSDKLocalCfg / GetSDKLocalCfg).
#define PELLUM_LOCAL_CFG_TCP_PORT_RANGE   0
#define PELLUM_LOCAL_CFG_UDP_PORT_RANGE   1
#define PELLUM_LOCAL_CFG_INVALID_8        8
#define PELLUM_LOCAL_CFG_CHAR_CONVERT     13
#define PELLUM_LOCAL_CFG_PROXY_TABLE      14
#define PELLUM_LOCAL_CFG_LOG_CALLBACK     15
#define PELLUM_LOCAL_CFG_CA               20
#define PELLUM_LOCAL_CFG_PORT_MULTIPLEX   21
#define PELLUM_LOCAL_CFG_TIMEOUT_MODE     22

// Port range record of local configuration types 0 and 1.
struct PELLUM_PORT_RANGE
{
    u16 wMinPort;
    u16 wMaxPort;
};
static_assert(sizeof(PELLUM_PORT_RANGE) == 4, "port range record");

// Log callback record of local configuration type 15.
struct PELLUM_LOG_CALLBACK_CFG
{
    u16   wReserved;
    u8    byLogLevel;
    u8    byRes[5];
    void* fnCallBack;
    void* pUser;
};

// Character-conversion function of local configuration type 13.
typedef i32 (*PELLUM_CHAR_CONVERT_FUNC)(const char* pIn, u32 dwInLen, u32 dwInType,
                                        char* pOut, u32 dwOutLen, u32 dwOutType);

// Log hook: every formatted line goes here instead of the log service while set.
typedef void (*PELLUM_LOG_HOOK)(i32 iLevel, const char* pFile, i32 iLine, const char* pText);

// Thread-pool record: stack size, a word nothing reads, maximum thread count.
struct PELLUM_THREADPOOL_PARAM
{
    u32 dwStackSize;
    u32 dwReserved;
    u32 dwMaxCount;
};
static_assert(sizeof(PELLUM_THREADPOOL_PARAM) == 12, "thread-pool record");

// Pool parameter record.
struct PELLUM_MEMPOOL_PARAM
{
    u32 dwMaxMemberSize;
    u32 dwOnceAllocCount;
    u32 dwMaxAllocCount;
    u32 bReleaseOnEmpty;
    i32 iReleaseInterval;
};
static_assert(sizeof(PELLUM_MEMPOOL_PARAM) == 20, "pool parameter record");

// Local address table entries.
struct PELLUM_LOCAL_IPV4_ENTRY
{
    u8   byMac[6];
    u8   byRes;
    u8   byValid;
    u32  dwAddr;
    char szIP[16];
};
static_assert(sizeof(PELLUM_LOCAL_IPV4_ENTRY) == 28, "IPv4 entry");

struct PELLUM_LOCAL_IPV6_ENTRY
{
    u8 byMac[6];
    u8 byRes;
    u8 byValid;
    u8 byAddr[16];
};
static_assert(sizeof(PELLUM_LOCAL_IPV6_ENTRY) == 24, "IPv6 entry");
