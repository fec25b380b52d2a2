// Core function interface: start-up, settings and last error.
#pragma once

#include "core_errors.h"
#include "zem_types.h"

// Core version 1.1.0.13, one byte per part, first part in the high byte.
#define PELLUM_CORE_VERSION     0x0101000D
#define PELLUM_BUILD_DATE       "2024_08_02"

// Record written by Pellum_GetValidIP.
struct VALID_IP_INFO
{
    u8  byIPIndex;
    u8  byIPv6;
    u8  byRes[2];
    u32 bEnableBind;
};
static_assert(sizeof(VALID_IP_INFO) == 8, "VALID_IP_INFO");

// Start-up and release
BOOL Pellum_SetInitCfg(u32 enumType, void* pInBuff);
BOOL Pellum_Init();
BOOL Pellum_Fini();
BOOL Pellum_PrintCfgInfo();
u32  Pellum_GetVersion();

// Last error (the setter, Pellum_SetLastError, is in core_errors.h)
u32  Pellum_GetLastError();
void Pellum_GetLastErrorEx(u32* pdwValue1, u32* pdwValue2);
void Pellum_SetLastErrorEx(u32 dwValue1, u32 dwValue2);
u32  Pellum_GetSysLastError();

// Settings of the global object
BOOL Pellum_SetSDKLocalCfg(u32 dwType, void* pInBuff);
BOOL Pellum_GetSDKLocalCfg(u32 dwType, void* pOutBuff);
BOOL Pellum_SetDllPath(i32 iDllIndex, const char* pPath);
BOOL Pellum_SetDllDir(i32 iDllIndex, const char* pDir);
ZEM_HANDLE Pellum_LoadDSo(i32 iDllIndex);
BOOL Pellum_GetNagleFlag(u32* pbNagle);
BOOL Pellum_SetNagleFlag(u32 bNagle);
u32  Pellum_GetNagleCode();
BOOL Pellum_SetConnectTimeOut(u32 dwTimeOut, u32 dwTryCount);
// 0 after writing the outputs; -1 with last error 3 before the start-up and
// with last error 17 when pdwTimeOut is NULL.
i32  Pellum_GetConnectTimeOut(u32* pdwTimeOut, u32* pdwTryCount);
u32  Pellum_GetRecvTimeOut();
BOOL Pellum_SetRecvTimeOut(u32 dwTimeOut);
u32  Pellum_GetTimeOutMode();
u32  Pellum_IsAsyncIO();

// Local addresses
BOOL Pellum_GetLocalIP(char szIP[16][16], u32* pdwValidNum, u32* pbEnableBind);
BOOL Pellum_GetLocalIPv6(u8 byIP[16][16], u32* pdwValidNum, u32* pbEnableBind);
BOOL Pellum_SetValidIP(u32 dwIPIndex, u32 bEnableBind);
BOOL Pellum_SetLocalIPv6(u32 dwIPIndex, u32 bEnableBind);
BOOL Pellum_GetValidIP(VALID_IP_INFO* pInfo);
i32  Pellum_RefreshLocalIP();
i32  Pellum_GetDefaultIPv4Str(char szIP[16]);
i32  Pellum_GetDefaultIPv6Addr(u8 byIP[16]);
u32  Pellum_IsEnableBind();
