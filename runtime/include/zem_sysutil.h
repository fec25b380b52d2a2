// Host utilities: sleeping, processors, memory, UUIDs, random numbers,
// diagnostics output and code-page conversion.
#pragma once

#include <string>

#include "zem_types.h"

// Per-processor times in 100-nanosecond units.
typedef struct ZEM_CPU_TIMES_T
{
    u64 ullIdleTime;
    u64 ullKernelTime;
    u64 ullUserTime;
    u64 ullDpcTime;
    u64 ullInterruptTime;
    u64 aullReserved[2];
} ZEM_CPU_TIMES_T;
static_assert(sizeof(ZEM_CPU_TIMES_T) == 56, "ZEM_CPU_TIMES_T is 56 bytes");

// Byte counts of the host's memory.
typedef struct ZEM_MEMORY_STATUS_T
{
    u64 ullTotalPhys;
    u64 ullAvailPhys;
    u64 ullTotalPageFile;
    u64 ullAvailPageFile;
    u64 ullTotalVirtual;
    u64 ullAvailVirtual;
} ZEM_MEMORY_STATUS_T;
static_assert(sizeof(ZEM_MEMORY_STATUS_T) == 48, "ZEM_MEMORY_STATUS_T is 48 bytes");

// A UUID as 16 bytes: three words in host order, then 8 bytes.
typedef struct ZEM_UUID_T
{
    u32 dwData1;
    u16 wData2;
    u16 wData3;
    u8 abyData4[8];
} ZEM_UUID_T;
static_assert(sizeof(ZEM_UUID_T) == 16, "ZEM_UUID_T is 16 bytes");

#define ZEM_UUID_STRING_LEN 37  // 36 characters and the terminator

void ZEM_Sleep(u32 dwMilliSeconds);
// Sleeps whole milliseconds; under 1000 microseconds it only yields.
void ZEM_USleep(u64 ullMicroSeconds);
u32 ZEM_GetCPUNumber();
// *pdwSize in: bytes of pTimes; out: bytes needed. -1 when pTimes is NULL or
// too small (the needed size is stored), or the times cannot be read.
i32 ZEM_GetCPUTimes(ZEM_CPU_TIMES_T* pTimes, u32* pdwSize);
i32 ZEM_GetMemoryStatus(ZEM_MEMORY_STATUS_T* pStatus);
// A random (version 4) UUID; -1 when no random bytes can be had.
i32 ZEM_CreateUUID(ZEM_UUID_T* pUuid);
// Upper-case text form; -1 when dwLen is below 37 (text and terminator).
i32 ZEM_UUIDToString(const ZEM_UUID_T* pUuid, char* pBuf, u32 dwLen);
// 0..32767 from a per-thread generator seeded from getrandom.
i32 ZEM_Rand();

// Diagnostics output (stderr, only when QZLANYX_DEBUG is set).
void ZEM_OutputDebugString(const char* pText);
// Formats at most 5118 bytes and adds a line feed.
void ZEM_OutputDebugFormat(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats at most 5119 bytes, no line feed.
void ZEM_OutputDebug(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));

// Conversion between UTF-8 and the local code page (the codeset of the
// LC_CTYPE locale; UTF-8 when the locale names plain ASCII). Characters the
// target lacks become '?'. NULL gives an empty string.
std::string ZEM_UTF8ToLocal(const char* pText);
std::string ZEM_LocalToUTF8(const char* pText);
