// Core function interface: memory, text encodings, addresses, texts and byte encodings.
#pragma once

#include "zem_types.h"

// Block classes of Pellum_GetMemPoolIndex: 0-4 fixed-size core objects,
// 10-26 blocks of 32 << (class - 10) bytes.
#define PELLUM_MEMPOOL_CLASS_FIRST_BLOCK   10
#define PELLUM_MEMPOOL_CLASS_LAST_BLOCK    26
#define PELLUM_MEMPOOL_MAX_BLOCK           2097152u

// Memory
void* Pellum_NewArray(u32 dwSize);
void  Pellum_DelArray(void* p);
void* Pellum_NewMemory(u32 dwSize, u32* pdwRealSize);
void  Pellum_DelMemory(void* p);
void* Pellum_NewPoolMemory(i32 iPoolIndex, u32 dwSize);
BOOL  Pellum_DelPoolMemory(void* p);
i32   Pellum_GetMemPoolIndex(u32 enumDefaultMemPool);
i32   Pellum_CreateMemoryPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
                              u32 bReleaseOnEmpty, i32 iReleaseInterval);
BOOL  Pellum_ReleaseMemoryPool(i32 nIndex);
i32   Pellum_ReleaseAllIdleMemPool();
// Hands the heap's free pages back to the system (after a burst has ended).
void  Pellum_ReturnFreeHeap();

// Text encodings (numbers as CharEncodeConvert has them: 1 GB18030, 6 UTF-8)
BOOL Pellum_CharEncodeConvert(const u8* pInput, u32 dwInputLen, u32 dwInEncodeType,
                              u8* pOutput, u32 dwOutSize, u32 dwOutEncodeType);
BOOL Pellum_A2UTF8(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen);
BOOL Pellum_UTF82A(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen);
BOOL Pellum_IsUTF8(const u8* pData, u32 dwLen);
// strcmp-like order of pUtf8 and pText converted to UTF-8. -1 also on failure;
// a failure sets a nonzero last error, a successful comparison sets last error 0.
i32  Pellum_CompareUTF8WithA(const char* pUtf8, const char* pText);

// Addresses
u32  Pellum_IPStrToInt(const char* pText);
void Pellum_IntToIPStr(u32 dwIP, char szOut[16]);
BOOL Pellum_IsIPAddr(const char* pText);
BOOL Pellum_IsIPAddrEx(const char* pText, u32* pbIPv6);
BOOL Pellum_IsIPv6Addr(const char* pText);
BOOL Pellum_IsDomainName(const char* pText);
char* Pellum_IPv6BytesToStr(const u8 byAddr[16], char szOut[128]);
i32  Pellum_IPv6StrToBytes(const char* pText, u8 byAddr[16]);

// Texts and paths
void Pellum_GetCurExeDir(char* pBuf, u32 dwBufLen);
BOOL Pellum_NormalizePath(char* pPath, u32 dwBufLen, u32 bAddSlash);
BOOL Pellum_GetSubString(const char* pSrc, u32 dwSrcLen, const char* pStart, const char* pEnd,
                         char* pOut, u32 dwOutSize);
// pOut holds at least dwInLen bytes (RemoveCRLFEscapePlus: 3 x dwInLen).
u32  Pellum_RemoveCRLF(const u8* pIn, u32 dwInLen, u8* pOut);
u32  Pellum_RemoveCRLFEscapePlus(const u8* pIn, u32 dwInLen, u8* pOut);

// Byte encodings and random values
i32  Pellum_Base64_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
void Pellum_Base64_Decode(const u8* pIn, i32 iInLen, u8* pOut);
// The two above trust pOut to hold 3 bytes per 4 characters plus one; a
// caller that knows its output size uses the bounded form: -1 when the bytes
// and their NUL do not fit (nothing is written past iOutSize).
i32  Pellum_Base64_DecodeEx(const u8* pIn, u8* pOut, i32 iInLen);
i32  Pellum_Base64_DecodeBounded(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
// Base64 of the bytes on one line, no line breaks; the length written or -1 when it does not fit.
i32  Pellum_Base64_EncodeLine(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
// pOut holds at least 2 x iLen + 1 bytes (the caller's duty: the call has no size).
void Pellum_HexEncode(const u8* pIn, i32 iLen, u32 bUpper, char* pOut);
void Pellum_HexStringToByteArray(const char* pHex, u32 dwHexLen, u8* pOut, u32 dwOutLen);
void Pellum_ByteArrayToHexString(const u8* pSrc, i32 nSrcLen, char* pDst, i32 nDstLen);
void Pellum_GetRandomHex32(char* pOut);
void Pellum_GetRandomHex16(char* pOut);
void Pellum_GetRandomHex(char* pOut, u32 dwLen);
u32  Pellum_GetRandom(u32 bSeed);
