// Text and number calls of the runtime.
#pragma once

#include <cstddef>

#include "zem_types.h"

// Base-10 conversions of ZEM_Strtol / ZEM_Strtol64 without end pointer.
i32 ZEM_Atoi32(const char* pText);
i64 ZEM_Atoi64(const char* pText);
// Bases 2..16 (0: prefix decides); saturates at the ends of the range; the end
// pointer (may be NULL) gets the character after the number, or pText when no
// digit was read or the base is invalid.
i32 ZEM_Strtol(const char* pText, char** ppEnd, i32 iBase);
i64 ZEM_Strtol64(const char* pText, char** ppEnd, i32 iBase);
// Writes the value in radix 2..36 into pBuf (at least 34 bytes): pBuf, or NULL
// for a bad radix or a NULL buffer. Only radix 10 writes a sign.
char* ZEM_Itoa(char* pBuf, i32 iValue, i32 iRadix);
char* ZEM_Ltoa(char* pBuf, i32 iValue, i32 iRadix);

// Differences of the first differing bytes, as unsigned values.
i32 ZEM_Strcmp(const char* pA, const char* pB);
i32 ZEM_Strncmp(const char* pA, const char* pB, size_t uCount);
// ASCII case-insensitive; the difference of the upper-cased bytes.
i32 ZEM_Strcasecmp(const char* pA, const char* pB);
i32 ZEM_Strncasecmp(const char* pA, const char* pB, size_t uCount);
char* ZEM_Strchr(const char* pText, i32 iChar);
// First occurrence within the first uCount bytes, zero bytes included.
char* ZEM_Strnchr(const char* pBuf, i32 iChar, size_t uCount);
char* ZEM_Strstr(const char* pText, const char* pPart);
char* ZEM_Strcasestr(const char* pText, const char* pPart);
// First position of the first uCount bytes of pPart in pText.
char* ZEM_Strnstr(const char* pText, const char* pPart, size_t uCount);
char* ZEM_Strcpy(char* pDst, const char* pSrc);
// Copies at most uCount bytes, pads a shorter source with zeros; a source of
// uCount bytes or more leaves the target without a terminator.
char* ZEM_Strncpy(char* pDst, const char* pSrc, size_t uCount);
// The bounded copy: at most uSize - 1 bytes of pSrc and always the terminator.
// The copied length, or ZEM_STRSCPY_TRUNCATED when the source did not fit (pDst
// then holds its first uSize - 1 bytes) or uSize is 0 or pDst is NULL (nothing
// written). A NULL source copies the empty text.
#define ZEM_STRSCPY_TRUNCATED (-1)
i64 ZEM_Strscpy(char* pDst, const char* pSrc, size_t uSize);
// ZEM_Strscpy, then zero bytes up to uSize: a fixed-size field keeps no bytes
// of what it held before.
i64 ZEM_StrscpyPad(char* pDst, const char* pSrc, size_t uSize);
// Copies allocated with malloc (free them with free), NULL when memory runs out.
char* ZEM_Strdup(const char* pText);
char* ZEM_Strndup(const char* pText, size_t uCount);
void ZEM_ZeroMemory(void* pBuf, size_t uCount);

// Pass-through entry points with the C library's behaviour.
int ZEM_CRT_atoi(const char* pText);
char* ZEM_CRT_itoa(char* pBuf, int iValue, int iRadix);
int ZEM_CRT_stricmp(const char* pA, const char* pB);
char* ZEM_CRT_strcat(char* pDst, const char* pSrc);
char* ZEM_CRT_strchr(const char* pText, int iChar);
int ZEM_CRT_strcmp(const char* pA, const char* pB);
char* ZEM_CRT_strcpy(char* pDst, const char* pSrc);
size_t ZEM_CRT_strlen(const char* pText);
int ZEM_CRT_strnicmp(const char* pA, const char* pB, size_t uCount);
char* ZEM_CRT_strncpy(char* pDst, const char* pSrc, size_t uCount);
char* ZEM_CRT_strrchr(const char* pText, int iChar);
char* ZEM_CRT_strstr(const char* pText, const char* pPart);
