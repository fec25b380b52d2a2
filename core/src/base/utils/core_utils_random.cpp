// Random texts and numbers: hex digits from the runtime's generator or the TLS library's.
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "security/openssl_api.h"
#include "zem_sysutil.h"

static void WriteHexFromBytes(char* pOut, u32 dwLen, u8 (*fnNext)(void* pCtx), void* pCtx)
{
    static const char kDigits[] = "0123456789abcdef";
    for (u32 i = 0; i < dwLen; i += 2)
    {
        u8 by = fnNext(pCtx);
        pOut[i] = kDigits[by >> 4];
        if (i + 1 < dwLen)
            pOut[i + 1] = kDigits[by & 15];
    }
}

static u8 NextRandomByte(void*)
{
    return (u8)(ZEM_Rand() & 0xFF);
}

void Utils_GetRandomHex(char* pOut, u32 dwLen)
{
    if (pOut == nullptr)
        return;
    WriteHexFromBytes(pOut, dwLen, NextRandomByte, nullptr);
}

void Utils_GetRandomHex32(char* pOut)
{
    Utils_GetRandomHex(pOut, 32);
}

void Utils_GetRandomHex16(char* pOut)
{
    Utils_GetRandomHex(pOut, 16);
}

u32 Utils_GetRandom(u32 bSeed)
{
    (void)bSeed;  // the runtime's generator is seeded once; reseeding would repeat values
    return (u32)(ZEM_Rand() & 0x7FFF);
}

struct RANDOM_BYTES_CURSOR
{
    const u8* pBytes;
    u32       dwNext;
};

static u8 NextCursorByte(void* pCtx)
{
    RANDOM_BYTES_CURSOR* p = static_cast<RANDOM_BYTES_CURSOR*>(pCtx);
    return p->pBytes[p->dwNext++];
}

void Utils_GetRandomHexSSL(char* pOut, u32 dwLen)
{
    if (pOut == nullptr)
        return;
    // Up to 16 digits come from 8 bytes of OpenSSL's generator. Longer texts,
    // a missing library and a failed draw (any result but 1; the bytes of a
    // failed draw are not random) use the runtime's seeded generator.
    if (dwLen <= 16)
    {
        u8 byRand[8] = {0};
        if (GetOpenSSLAPI()->SSLTrans_RAND_Bytes(byRand, (int)sizeof(byRand)) == 1)
        {
            RANDOM_BYTES_CURSOR struCursor = {byRand, 0};
            WriteHexFromBytes(pOut, dwLen, NextCursorByte, &struCursor);
            memset(byRand, 0, sizeof(byRand));
            return;
        }
    }
    Utils_GetRandomHex(pOut, dwLen);
}
