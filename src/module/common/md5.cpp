// MD5 message digest (RFC 1321).
#include "common/md5.h"

#include <cstring>

// Computes MD5 over input that may arrive in pieces. Between calls the context carries the running
// bit count, the four chaining words and a partly filled 64-byte block. MD5Init has to come first,
// then the MD5Update calls, then MD5Final, which feeds its padding and the length back through
// MD5Update. Full blocks go through MD5Transform, which folds them into the state.
// GetMd5DigestString runs the whole sequence over one buffer and writes the digest as hex text.
#define MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The steps pass shifts from 4 to 23; a shift of 0 would make the right half shift by 32, which is
// undefined for a 32-bit value. x is evaluated twice, so it must have no side effects.
#define MD5_ROTL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))

#define MD5_STEP(f, a, b, c, d, x, s, ac)        \
    do                                           \
    {                                            \
        (a) += f((b), (c), (d)) + (x) + (u32)(ac); \
        (a) = MD5_ROTL((a), (s));                \
        (a) += (b);                              \
    } while (0)

// The 64 steps run on copies of the state, in four rounds of 16 that each read every message word
// once.
static void MD5Transform(u32 state[4], const u8 block[64])
{
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 x[16];
    // Words are built byte by byte, low byte first, so host byte order and alignment do not
    // matter: 01 02 03 04 gives 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = (u32)block[i * 4] | ((u32)block[i * 4 + 1] << 8) | ((u32)block[i * 4 + 2] << 16) |
               ((u32)block[i * 4 + 3] << 24);

    // The values are not moved between steps; the argument order rotates instead, so each step
    // updates the next variable. Every step uses the result of the one before, so none can be
    // reordered.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

    // Word order here is 1 plus 5 per step, modulo 16: 1, 6, 11, 0.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Word order here is 5 plus 3 per step, modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Word order here is 7 per step from 0, modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(LANYX_MD5_CTX* pCtx)
{
    pCtx->count[0] = 0;
    pCtx->count[1] = 0;
    pCtx->state[0] = 0x67452301;
    pCtx->state[1] = 0xefcdab89;
    pCtx->state[2] = 0x98badcfe;
    pCtx->state[3] = 0x10325476;
}

void MD5Update(LANYX_MD5_CTX* pCtx, const void* pData, u32 dwLen)
{
    const u8* pIn = static_cast<const u8*>(pData);
    // Bytes already waiting in buffer, taken from the bit count before this call changes it.
    u32 dwIndex = (pCtx->count[0] >> 3) & 0x3F;
    u32 dwBitsLow = dwLen << 3;
    pCtx->count[0] += dwBitsLow;
    // An unsigned sum smaller than what was added has wrapped, so a carry goes to the high word.
    if (pCtx->count[0] < dwBitsLow)
        pCtx->count[1]++;
    // Adds the three bits that dwLen << 3 loses: 0x20000000 bytes add 0 to the low word and 1
    // here.
    pCtx->count[1] += dwLen >> 29;

    u32 dwPartLen = 64 - dwIndex;
    u32 i = 0;
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 start the next
    // one.
    if (dwLen >= dwPartLen)
    {
        memcpy(&pCtx->buffer[dwIndex], pIn, dwPartLen);
        MD5Transform(pCtx->state, pCtx->buffer);
        for (i = dwPartLen; i + 63 < dwLen; i += 64)
            MD5Transform(pCtx->state, &pIn[i]);
        dwIndex = 0;
    }
    if (dwLen > i)
        memcpy(&pCtx->buffer[dwIndex], &pIn[i], dwLen - i);
}

static void EncodeLE(u8* pOut, const u32* pIn, u32 dwWords)
{
    for (u32 i = 0; i < dwWords; ++i)
    {
        pOut[i * 4] = (u8)(pIn[i] & 0xFF);
        pOut[i * 4 + 1] = (u8)((pIn[i] >> 8) & 0xFF);
        pOut[i * 4 + 2] = (u8)((pIn[i] >> 16) & 0xFF);
        pOut[i * 4 + 3] = (u8)((pIn[i] >> 24) & 0xFF);
    }
}

void MD5Final(u8 byDigest[16], LANYX_MD5_CTX* pCtx)
{
    static const u8 s_byPadding[64] = {0x80};
    u8 byBits[8];
    // The length is saved before padding, because MD5Update counts the padding bytes too.
    EncodeLE(byBits, pCtx->count, 2);
    u32 dwIndex = (pCtx->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, with at least one byte: 3 waiting bytes take 53, while 56 take 64 and
    // spill into another block.
    u32 dwPadLen = dwIndex < 56 ? 56 - dwIndex : 120 - dwIndex;
    MD5Update(pCtx, s_byPadding, dwPadLen);
    // These 8 bytes fill the block exactly, so the last transform has run before the state is
    // read.
    MD5Update(pCtx, byBits, 8);
    EncodeLE(pCtx->digest, pCtx->state, 4);
    memcpy(byDigest, pCtx->digest, 16);
}

void GetMd5DigestString(const void* pData, u32 dwLen, char* pOut)
{
    static const char s_szHex[] = "0123456789abcdef";
    LANYX_MD5_CTX stCtx;
    u8 byDigest[16];
    MD5Init(&stCtx);
    MD5Update(&stCtx, pData, dwLen);
    MD5Final(byDigest, &stCtx);
    for (int i = 0; i < 16; ++i)
    {
        pOut[i * 2] = s_szHex[byDigest[i] >> 4];
        pOut[i * 2 + 1] = s_szHex[byDigest[i] & 0x0F];
    }
    pOut[32] = '\0';
}
