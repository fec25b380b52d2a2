// SHA-1 digest (FIPS 180-4) of a NUL-terminated text, as 20 bytes.
#pragma once

#include "zem_types.h"

// pOut holds at least 41 bytes and *pdwLen gives its size; on return its first
// 20 bytes are the digest and *pdwLen is 20. A NULL text leaves both as they are.
void Sha1Digest(const char* pText, u8* pOut, u32* pdwLen);
