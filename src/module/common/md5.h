// MD5 (RFC 1321) and its lower-case hex digest text.
#pragma once

#include "zem_types.h"

struct LANYX_MD5_CTX
{
    u32 count[2];     // bit count, low word first
    u32 state[4];
    u8  buffer[64];
    u8  digest[16];
};
static_assert(sizeof(LANYX_MD5_CTX) == 104, "LANYX_MD5_CTX");

void MD5Init(LANYX_MD5_CTX* pCtx);
void MD5Update(LANYX_MD5_CTX* pCtx, const void* pData, u32 dwLen);
// Writes the digest into the context's digest field and into byDigest; the
// context is not cleared.
void MD5Final(u8 byDigest[16], LANYX_MD5_CTX* pCtx);
// 32 lower-case hex digits and a NUL into pOut (at least 33 bytes).
void GetMd5DigestString(const void* pData, u32 dwLen, char* pOut);
