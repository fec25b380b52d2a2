// Socket address records (IPv4 and IPv6), text conversion and byte order.
#pragma once

#include <cstddef>
#include "zem_types.h"

// Family numbers kept inside every record, whatever the host system uses.
#define ZEM_AF_UNSPEC  0
#define ZEM_AF_INET    2
#define ZEM_AF_INET6   23

// Longest address text including its terminator.
#define ZEM_ADDR_STRLEN 128

// The runtime's socket address: laid out as the system's socket address of
// either family. Multi-byte values in host order unless stated.
typedef struct ZEM_ADDR_T
{
    u16 wFamily;      // 2 IPv4, 23 IPv6
    u16 wPort;        // network byte order
    u32 dwAddr4;      // IPv4: address, network order; IPv6: flow information
    u8  byAddr6[16];  // IPv6: address, network order; IPv4: zero
    u32 dwScopeId;    // IPv6: scope id; IPv4: zero
} ZEM_ADDR_T;

static_assert(sizeof(ZEM_ADDR_T) == 28, "ZEM_ADDR_T is 28 bytes");
static_assert(offsetof(ZEM_ADDR_T, wFamily) == 0, "family at 0");
static_assert(offsetof(ZEM_ADDR_T, wPort) == 2, "port at 2");
static_assert(offsetof(ZEM_ADDR_T, dwAddr4) == 4, "IPv4 address / flow info at 4");
static_assert(offsetof(ZEM_ADDR_T, byAddr6) == 8, "IPv6 address at 8");
static_assert(offsetof(ZEM_ADDR_T, dwScopeId) == 24, "scope id at 24");

// Plain form of an address.
typedef struct ZEM_ADDR_EXP_T
{
    i32 iFamily;      // 2 or 23
    u8  byAddr[16];   // IPv4: first 4 bytes, network order; IPv6: 16 bytes
    u16 wPort;        // host byte order
} ZEM_ADDR_EXP_T;

static_assert(sizeof(ZEM_ADDR_EXP_T) == 24, "ZEM_ADDR_EXP_T is 24 bytes");
static_assert(offsetof(ZEM_ADDR_EXP_T, byAddr) == 4, "address at 4");
static_assert(offsetof(ZEM_ADDR_EXP_T, wPort) == 20, "port at 20");

// Length handed to the system for a record: 16 for family 2, 28 otherwise.
inline u32 ZEM_GetAddrLen(const ZEM_ADDR_T* pAddr)
{
    return (pAddr != NULL && pAddr->wFamily == ZEM_AF_INET) ? 16u : 28u;
}

// Building and reading records. 0 / -1 unless stated.
i32 ZEM_MakeAddr4(u32 dwAddr, u16 wPort, ZEM_ADDR_T* pAddr);
i32 ZEM_MakeAddr6(const u8* pAddr6, u16 wPort, ZEM_ADDR_T* pAddr);
// Family 2 reads the text as inet_pton does (255.255.255.255 included);
// NULL or empty text gives the any-address of the family.
i32 ZEM_MakeAddrByString(i32 iFamily, const char* pText, u16 wPort, ZEM_ADDR_T* pAddr);
// Copies a system socket address (at most 28 bytes); the system's IPv6
// family number becomes 23.
i32 ZEM_MakeAddr(const void* pSysAddr, u32 dwLen, ZEM_ADDR_T* pAddr);
i32 ZEM_SetAddrPort(ZEM_ADDR_T* pAddr, u16 wPort);
i32 ZEM_GetAddr4(const ZEM_ADDR_T* pAddr, u32* pdwAddr);
i32 ZEM_GetAddr6(const ZEM_ADDR_T* pAddr, u8* pAddr6);
u16 ZEM_GetAddrPort(const ZEM_ADDR_T* pAddr);           // host order; 0 for NULL
i32 ZEM_GetAddrType(const ZEM_ADDR_T* pAddr);           // family; -1 for NULL
i32 ZEM_GetAddrExp(const ZEM_ADDR_T* pAddr, ZEM_ADDR_EXP_T* pExp);
// Peer (getpeername) first, then local (getsockname); either may be NULL.
i32 ZEM_GetAddrBySockFd(ZEM_SOCKET s, ZEM_ADDR_T* pLocal, ZEM_ADDR_T* pPeer);

// Text. NULL on bad argument, unknown family or no room.
char* ZEM_GetAddrStringEx(const ZEM_ADDR_T* pAddr, char* pBuf, u32 dwBufLen);
// Text in a 128-byte buffer of the calling thread, overwritten by that
// thread's next call.
char* ZEM_GetAddrString(const ZEM_ADDR_T* pAddr);
char* ZEM_InetNtop(i32 iFamily, const void* pAddrBytes, char* pBuf, u32 dwBufLen);
// 0 when valid; a text with ':' is IPv6 (16 bytes out), else IPv4 (4 bytes).
i32 ZEM_InetPton(const char* pText, void* pOut);

// Byte order.
u32 ZEM_Htonl(u32 dwValue);
u16 ZEM_Htons(u16 wValue);
u32 ZEM_Ntohl(u32 dwValue);
u16 ZEM_Ntohs(u16 wValue);

// Runtime-internal bridge to the system's socket addresses, for the socket and
// asynchronous I/O layers. pSysAddr points to at least 28 bytes (a
// sockaddr_storage is enough). ToSys fails (-1) for a NULL record or a family
// other than 2 and 23; FromSys fails for a NULL argument or an unknown family.
i32 ZEM_AddrToSys(const ZEM_ADDR_T* pAddr, void* pSysAddr, u32* pdwSysLen);
i32 ZEM_AddrFromSys(const void* pSysAddr, u32 dwSysLen, ZEM_ADDR_T* pAddr);
