// Symmetric crypto provider: AES-128-CBC or SM4-CBC over one buffer with
// block padding; the default IV is CRYPT_PROVIDER_DEFAULT_IV (crypto_iv.h).
#pragma once

#include "zem_types.h"

#define CRYPTO_TYPE_AES128_CBC  0
#define CRYPTO_TYPE_SM4_CBC     1
#define CRYPTO_PADDING_ZERO     0
#define CRYPTO_PADDING_COUNT    1

struct CRYPTO_PROVIDER_PARAM
{
    u8        byCryptoType;
    i32       iSessionID;
    const u8* pKey;
    const u8* pIv;
    u8*       pInputData;
    u32       dwInputDataLen;
    u8*       pOutputData;
    u32       dwOutputDataSize;
    u32*      pOutputDataLen;
    u8        byPaddingType;
};

namespace Ostrix {

class CCryptoProvider
{
public:
    static BOOL Encrypt(CRYPTO_PROVIDER_PARAM* pParam);
    static BOOL Decrypt(CRYPTO_PROVIDER_PARAM* pParam);
    static u32  GetPaddingLen(u8 byPaddingType, u32 dwLen);
    // Gives back one load of the client TLS context.
    static BOOL UnloadClientCtx();
};

} // namespace Ostrix
