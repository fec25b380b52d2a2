// The core's small service functions: names and addresses, thread pools,
// texts and paths, hex and random texts.
#pragma once

#include "zem_addr.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

// Name resolution and addresses.
void Utils_DomainParse(const char* pInBuf, char* pOutBuf, u32 dwOutLen);
BOOL Utils_IsDomainName(const char* pText);
BOOL Utils_IsIPAddr(const char* pText, u32* pbIPv6);
u32  Utils_IPStrToInt(const char* pText);
void Utils_IntToIPStr(u32 dwIP, char* pOut);
char* Utils_IPv6BytesToStr(const u8 byAddr[16], char* pOut);
i32  Utils_IPv6StrToBytes(const char* pText, u8 byAddr[16]);
i32  Utils_MakeAddr(i32 iFamily, const char* pIP, u16 wPort, ZEM_ADDR_T* pAddr);
BOOL Utils_GetAddrStringPort(ZEM_ADDR_T addr, char* pText, u32 dwTextLen, u16* pwPort);

// Thread pools (runtime flexible pools).
ZEM_THREADPOOLFLEX_T Utils_CreateThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork, u32 dwMaxThreads);
BOOL Utils_PostWorkToThreadPool(ZEM_THREADPOOLFLEX_T hThreadPool, i32 iIgnored, void* pParam);
BOOL Utils_DestroyThreadPool(ZEM_THREADPOOLFLEX_T hThreadPool);

// Texts and paths.
const char* Utils_StrnStr(const char* pSrc, const char* pFind, u32 dwMax);
BOOL  Utils_GetSubString(const char* pSrc, u32 dwSrcLen, const char* pStart, const char* pEnd,
                         char* pOut, u32 dwOutSize);
BOOL  Utils_NormalizePath(char* pPath, u32 dwBufLen, u32 bAddSlash);
char* Utils_FormatDirPath(char* pPath);
void  Utils_RemoveDoubleSlash(char* pPath);
BOOL  Utils_MakeDirs(char* pPath);
BOOL  Utils_GetCurExeDir(char* pBuf, u32 dwBufLen);
BOOL  Utils_GetLastPathPart(const char* pPath, char* pOut);
const char* Utils_GetFileName(const char* pPath);

// Hex and random texts. HexStringToByteArray returns FALSE when a pair does
// not read as hex (that byte is left unwritten) or an argument is missing.
BOOL HexStringToByteArray(const char* pHex, u32 dwHexLen, u8* pOut, u32 dwOutLen);
void ByteArrayToHexString(const u8* pSrc, i32 nSrcLen, char* pDst, i32 nDstLen);
void Utils_GetRandomHex32(char* pOut);
void Utils_GetRandomHex16(char* pOut);
void Utils_GetRandomHex(char* pOut, u32 dwLen);
void Utils_GetRandomHexSSL(char* pOut, u32 dwLen);
u32  Utils_GetRandom(u32 bSeed);

// Others.
const char* Utils_GetMqttMsgTypeName(i32 iType);
void Utils_Assert();
