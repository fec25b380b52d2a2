// Host and adapter information: adapters, MAC, interface counters, host name
// and name resolution. Lists belong to the caller until the matching free.
#pragma once

#include "zem_types.h"
#include "zem_addr.h"

struct hostent;

#define ZEM_ADAPTER_NAME_LEN   260
#define ZEM_ADAPTER_DESC_LEN   132
#define ZEM_ADAPTER_MAC_LEN    8

// Adapter types (the numbers the adapter listing reports).
#define ZEM_ADAPTER_TYPE_OTHER      1
#define ZEM_ADAPTER_TYPE_ETHERNET   6
#define ZEM_ADAPTER_TYPE_PPP        23
#define ZEM_ADAPTER_TYPE_LOOPBACK   24
#define ZEM_ADAPTER_TYPE_IEEE80211  71
#define ZEM_ADAPTER_TYPE_TUNNEL     131

// One address of an adapter. IPv4 nodes hold address and mask as dotted
// texts; IPv6 nodes hold the 16 address bytes and a zero mask.
typedef struct ZEM_ADAPTER_ADDR_T
{
    struct ZEM_ADAPTER_ADDR_T* pNext;
    union
    {
        char szAddr[16];
        u8   byAddr[16];
    };
    union
    {
        char szMask[16];
        u8   byMask[16];
    };
} ZEM_ADAPTER_ADDR_T;

typedef struct ZEM_ADAPTER_INFO_T
{
    struct ZEM_ADAPTER_INFO_T* pNext;
    u32                 dwIndex;
    char                szName[ZEM_ADAPTER_NAME_LEN];
    char                szDescription[ZEM_ADAPTER_DESC_LEN];
    u32                 dwMacLen;
    u8                  byMac[ZEM_ADAPTER_MAC_LEN];
    u32                 dwType;
    u32                 dwDhcpEnabled;
    ZEM_ADAPTER_ADDR_T* pIpAddrList;
    ZEM_ADAPTER_ADDR_T* pGatewayList;
    ZEM_ADAPTER_ADDR_T* pDhcpServerList;
    ZEM_ADAPTER_ADDR_T* pIpv6AddrList;
} ZEM_ADAPTER_INFO_T;

typedef struct ZEM_ADDRESSINFO_T
{
    i32         iFlags;
    i32         iFamily;      // 2 or 23
    i32         iSockType;
    i32         iProtocol;
    ZEM_ADDR_T  stAddr;       // port included
    char*       pszCanonName; // owned by the record, or NULL
    struct ZEM_ADDRESSINFO_T* pNext;
} ZEM_ADDRESSINFO_T;

// Flags of the hints record (the system's address-lookup flags).
#define ZEM_AI_PASSIVE      0x1
#define ZEM_AI_CANONNAME    0x2
#define ZEM_AI_NUMERICHOST  0x4

typedef struct ZEM_IF_STAT_T
{
    u8  byReserved[260];  // neither read nor written
    u32 dwIndex;          // set by the caller
    u32 dwSpeed;          // bits per second
    u32 dwInBytes;
    u32 dwInPkts;
    u32 dwOutBytes;
    u32 dwOutPkts;
} ZEM_IF_STAT_T;

static_assert(sizeof(ZEM_IF_STAT_T) == 284, "ZEM_IF_STAT_T is 284 bytes");

// 0 with the list (NULL when nothing is known); -1 when memory ran out.
// One record per interface with an IPv4 address (name, index, MAC, type,
// IPv4 addresses with masks, IPv4 default gateways, IPv6 addresses); when no
// interface has one, one record per interface with an IPv6 address.
i32 ZEM_GetAdapterInfo(ZEM_ADAPTER_INFO_T** ppList);
i32 ZEM_FreeAdapterInfo(ZEM_ADAPTER_INFO_T* pList);
// MAC of the adapter whose first IPv4 address is pIp. *pdwLen holds the
// buffer's length on entry and the MAC's length on return; a MAC longer
// than the buffer fails with 122 (nothing written).
i32 ZEM_GetMacAddr(const char* pIp, u8* pMac, u32* pdwLen);
// Counters of interface pStat->dwIndex (wrapped to 32 bits).
i32 ZEM_GetIfStat(ZEM_IF_STAT_T* pStat);
// pHints may be NULL; only its flags, family, socket type and protocol count.
i32 ZEM_GetAddressInfo(const char* pHost, const char* pService,
                       const ZEM_ADDRESSINFO_T* pHints, ZEM_ADDRESSINFO_T** ppList);
i32 ZEM_FreeAddressInfo(ZEM_ADDRESSINFO_T* pList);
// The host entry lives in storage of the calling thread until its next lookup.
struct hostent* ZEM_GetAddressByName(const char* pName);
i32 ZEM_GetHostName(char* pBuf, u32 dwLen);
