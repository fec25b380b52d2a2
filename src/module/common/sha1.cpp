// SHA-1 digest (FIPS 180-4) of a NUL-terminated text.
#include "common/sha1.h"

#include <cstdio>
#include <cstring>

#include "pellum_memory_text.h"
#include "zem_string.h"

namespace {

// Hashes a whole text in one call: Sha1Digest lays the padded message out as big-endian words in a
// heap buffer, runs Compress over each 16-word block, and turns the five state words into digest
// bytes by way of hex text in pOut. Nothing is kept between calls.
u32 RotateLeft(u32 dwValue, u32 dwBits)
{
    return (dwValue << dwBits) | (dwValue >> (32 - dwBits));
}

void Compress(u32 dwState[5], const u32* pBlock)
{
    u32 w[80];
    for (u32 t = 0; t < 16; ++t) w[t] = pBlock[t];
    for (u32 t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    u32 a = dwState[0], b = dwState[1], c = dwState[2], d = dwState[3], e = dwState[4];
    for (u32 t = 0; t < 80; ++t) {
        u32 f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Computed before the shifting below, which overwrites the old e and a.
        u32 tmp = RotateLeft(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = tmp;
    }
    dwState[0] += a;
    dwState[1] += b;
    dwState[2] += c;
    dwState[3] += d;
    dwState[4] += e;
}

} // namespace

void Sha1Digest(const char* pText, u8* pOut, u32* pdwLen)
{
    if (pText == nullptr || pOut == nullptr || pdwLen == nullptr) {
        return;
    }
    u32 dwLen = (u32)strlen(pText);
    // Leaves room for the 0x80 byte and 8 length bytes: 55 characters fit one block, 56 need two.
    u32 dwWords = 16 * ((dwLen + 8) / 64 + 1);
    auto* pWords = (u32*)Pellum_NewArray(dwWords * sizeof(u32));
    if (pWords == nullptr) {
        return;
    }
    memset(pWords, 0, dwWords * sizeof(u32));
    for (u32 i = 0; i < dwLen; ++i) {
        // The u8 cast stops a negative char from spreading sign bits over its neighbours.
        pWords[i / 4] |= (u32)(u8)pText[i] << (24 - 8 * (i % 4));
    }
    pWords[dwLen / 4] |= 0x80u << (24 - 8 * (dwLen % 4));
    u64 qwBits = (u64)dwLen * 8;
    pWords[dwWords - 2] = (u32)(qwBits >> 32);
    pWords[dwWords - 1] = (u32)qwBits;
    u32 dwState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (u32 i = 0; i < dwWords; i += 16) {
        Compress(dwState, pWords + i);
    }
    Pellum_DelArray(pWords);
    // Hexadecimal text first, then the digits turned into bytes in place.
    char szHex[41];
    for (u32 i = 0; i < 5; ++i) {
        snprintf(szHex + 8 * i, 9, "%08x", dwState[i]);
    }
    u32 dwSize = *pdwLen;
    u32 dwHexLen = 0;
    // Only whole groups that fit are copied: a size of 20 gives 16 digits, hence 8 bytes.
    for (u32 i = 0; i < 5 && 8 * (i + 1) <= dwSize; ++i) {
        memcpy(pOut + 8 * i, szHex + 8 * i, 8);
        dwHexLen += 8;
    }
    // Byte k lands at or before digits 2k and 2k+1, which are already read, so no unread digit is
    // overwritten.
    for (u32 k = 0; k < dwHexLen / 2; ++k) {
        char szPair[3] = {(char)pOut[2 * k], (char)pOut[2 * k + 1], '\0'};
        pOut[k] = (u8)ZEM_Strtol(szPair, nullptr, 16);
    }
    *pdwLen = dwHexLen / 2;
}
