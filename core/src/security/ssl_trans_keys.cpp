// Key operations of the transport object: RSA key pairs and PKCS #1 v1.5
// decryption, EC key pairs with ECDH on P-256, P-384 and SM2, SM2 keys and
// SM2 encryption in one buffer (C1 C3 C2).
#include <cstring>
#include <new>

#include "crypto_params.h"
#include "log_write.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"

namespace Ostrix {

namespace {

// Ample for the encodings made here: an uncompressed point takes 1 + 2 * 32 = 65 bytes on P-256
// and SM2, and 1 + 2 * 48 = 97 on P-384. DER results are checked against the same limit before
// they are copied out.
#define EC_WORK_BUF 512
// Same value as OpenSSL's enumerator for the uncompressed form, in which a point is the byte 04
// followed by the full X and Y coordinates.
#define POINT_CONVERSION_UNCOMPRESSED_VALUE 4
#define RSA_PKCS1_PADDING_VALUE 1
// The usual public exponent, 2^16 + 1. It has only two bits set, which keeps public key operations
// fast.
#define RSA_F4_VALUE 65537UL

// An unknown type gives 0, which is OpenSSL's undefined identifier. Callers test for it before
// they create a key, so a bad type ends in the same failure path as a failed creation.
int CurveNid(int iType)
{
    switch (iType)
    {
    case TYPE_SECP_256_R1: return CRYPT_NID_P256;
    case TYPE_SECP_384_R1: return CRYPT_NID_P384;
    case TYPE_SECP_SM2:    return CRYPT_NID_SM2;
    default:               return 0;
    }
}

// RSA key pair of iBits into caller buffers; pName is the operation's name.
int GenerateRSA(const void* pSelf, const char* pName, int iBits, int iWorkSize, unsigned char* pPubKey,
                u32* pPubKeyLen, unsigned char* pPriKey, u32* pPriKeyLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    // Checked before anything is allocated, so this exit has nothing to free. The length pointers
    // only receive results; their old contents are not read.
    if (pPubKey == nullptr || pPubKeyLen == nullptr || pPriKey == nullptr || pPriKeyLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, Invalid Param", LogPtr(pSelf), pName);
        return 0;
    }
    RSA* pRsa = pApi->SSLTrans_RSA_new();
    if (pRsa == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_RSA_new Failed", LogPtr(pSelf), pName);
        return 0;
    }
    BIGNUM* e = pApi->SSLTrans_BN_new();
    if (e == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_BN_new Failed", LogPtr(pSelf), pName);
        pApi->SSLTrans_RSA_free(pRsa);
        return 0;
    }
    pApi->SSLTrans_BN_set_word(e, RSA_F4_VALUE);
    // The exponent number can be freed right after this call whatever its result, because OpenSSL
    // copies it into the key.
    int iGen = pApi->SSLTrans_RSA_generate_key_ex(pRsa, iBits, e, nullptr);
    pApi->SSLTrans_BN_free(e);
    if (iGen != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_RSA_generate_key_ex Failed", LogPtr(pSelf), pName);
        pApi->SSLTrans_RSA_free(pRsa);
        return 0;
    }
    // The encodings are measured first so that they never pass the work size.
    int iPubLen = pApi->SSLTrans_i2d_RSAPublicKey(pRsa, nullptr);
    // One block serves as two halves: the public key is encoded at offset 0 and the private key at
    // offset iWorkSize. A 2048-bit private key takes about 1190 bytes, which is why that size is
    // called with 2048 and not 1024.
    u8* pWork = new (std::nothrow) u8[(size_t)iWorkSize * 2];
    // A failed allocation and an unusable length share this exit, which works because delete[]
    // accepts a null pointer.
    if (pWork == nullptr || iPubLen < 1 || iPubLen > iWorkSize)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_i2d_RSAPublicKey Failed", LogPtr(pSelf), pName);
        delete[] pWork;
        pApi->SSLTrans_RSA_free(pRsa);
        return 0;
    }
    // The encoder moves the pointer it is given past the bytes it wrote. A copy is passed so that
    // pWork still marks the start for the copy-out and for delete[].
    unsigned char* p = pWork;
    iPubLen = pApi->SSLTrans_i2d_RSAPublicKey(pRsa, &p);
    // A null output only measures. The size is compared with the half's capacity before the real
    // encoding, as the encoder itself takes no limit and would write past the block.
    int iPriLen = pApi->SSLTrans_i2d_RSAPrivateKey(pRsa, nullptr);
    if (iPubLen < 1 || iPriLen < 1 || iPriLen > iWorkSize)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_i2d_RSAPrivateKey Failed", LogPtr(pSelf), pName);
        delete[] pWork;
        pApi->SSLTrans_RSA_free(pRsa);
        return 0;
    }
    p = pWork + iWorkSize;
    iPriLen = pApi->SSLTrans_i2d_RSAPrivateKey(pRsa, &p);
    if (iPriLen < 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_i2d_RSAPrivateKey Failed", LogPtr(pSelf), pName);
        delete[] pWork;
        pApi->SSLTrans_RSA_free(pRsa);
        return 0;
    }
    // The caller's buffers are first touched here, after both encodings have succeeded, so a
    // failed call leaves keys and lengths as they were. A 1024-bit public key with this exponent
    // comes to 140 bytes.
    memcpy(pPubKey, pWork, (size_t)iPubLen);
    *pPubKeyLen = (u32)iPubLen;
    memcpy(pPriKey, pWork + iWorkSize, (size_t)iPriLen);
    *pPriKeyLen = (u32)iPriLen;
    // Zeroed before the block is given back, because its second half still holds the private key.
    memset(pWork, 0, (size_t)iWorkSize * 2);
    delete[] pWork;
    pApi->SSLTrans_RSA_free(pRsa);
    return 1;
}

// Rebuilds the key from PKCS #1 DER and decrypts a single block. The key size comes from the DER,
// so both public decrypt methods can share this code. The input has to be one modulus long, for
// example 128 bytes with a 1024-bit key.
int DecryptRSA(const void* pSelf, const char* pName, int iInputLen, const unsigned char* pInput,
               unsigned char* pOutput, const unsigned char* pPriKey, int iPriKeyLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    // The decoder advances this pointer while it reads; the copy leaves the argument alone.
    const unsigned char* p = pPriKey;
    // A null key or a length of 0 or less is treated like DER that does not parse, which spares a
    // separate check.
    RSA* pRsa = (pPriKey != nullptr && iPriKeyLen > 0) ? pApi->SSLTrans_d2i_RSAPrivateKey(nullptr, &p, iPriKeyLen)
                                                        : nullptr;
    if (pRsa == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_d2i_RSAPrivateKey Failed", LogPtr(pSelf), pName);
        return 0;
    }
    // Returns the plain text length, or -1 on error. PKCS #1 v1.5 padding uses at least 11 bytes,
    // so pOutput needs room for up to 117 bytes with a 1024-bit key and 245 with a 2048-bit one.
    int iRet = pApi->SSLTrans_RSA_private_decrypt(iInputLen, pInput, pOutput, pRsa, RSA_PKCS1_PADDING_VALUE);
    pApi->SSLTrans_RSA_free(pRsa);
    // A result of 0 is an empty message and counts as success.
    if (iRet == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_RSA_private_decrypt Failed", LogPtr(pSelf), pName);
        return 0;
    }
    return 1;
}

// The shared secret of a DER private key and an uncompressed peer point.
int ComputeShare(const void* pSelf, const char* pName, const char* pDot, int iType, unsigned char* pShareKey,
                 u32* pShareKeyLen, const unsigned char* pPriKey, int iPriKeyLen, const unsigned char* pPeer,
                 int iPeerLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    int iNid = CurveNid(iType);
    // The key starts with the curve of iType, which also serves a private key whose DER leaves out
    // the curve parameters.
    EC_KEY* pKey = iNid != 0 ? pApi->SSLTrans_EC_KEY_new_by_curve_name(iNid) : nullptr;
    if (pKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_EC_KEY_new_by_curve_name Failed%s", LogPtr(pSelf), pName,
                  pDot);
        return 0;
    }
    const unsigned char* p = pPriKey;
    // As pKey is already set, the decoder fills that object instead of making another, so there is
    // one key to free at the end.
    pApi->SSLTrans_d2iECPrivateKey(&pKey, &p, iPriKeyLen);
    // Must follow the decoding: DER that carries curve parameters can replace the group inside the
    // key, and a pointer fetched earlier would then be stale. The group belongs to the key and is
    // not freed here.
    const EC_GROUP* pGroup = pApi->SSLTrans_EC_KEY_get0_group(pKey);
    if (pGroup == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_EC_KEY_get0_group Failed", LogPtr(pSelf), pName);
        pApi->SSLTrans_EC_KEY_free(pKey);
        return 0;
    }
    EC_POINT* pPoint = pApi->SSLTrans_EC_POINT_new(pGroup);
    if (pPoint == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_EC_POINT_new Failed", LogPtr(pSelf), pName);
        pApi->SSLTrans_EC_KEY_free(pKey);
        return 0;
    }
    int iRet = 0;
    // Decodes the peer's bytes on the key's own curve. OpenSSL refuses a wrong length and a point
    // that is not on the curve, so a 97-byte P-384 point fails against a P-256 key.
    int r = pApi->SSLTrans_EC_POINT_oct2point(pGroup, pPoint, pPeer, (size_t)iPeerLen, nullptr);
    if (r < 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_EC_POINT_oct2point Failed, iRet[%d]", LogPtr(pSelf),
                  pName, r);
    }
    else
    {
        *pShareKeyLen = (u32)((pApi->SSLTrans_EC_GROUP_get_degree(pGroup) + 7) / 8);
        // The length stored above is the field size rounded up to bytes, (256 + 7) / 8 = 32 or
        // (384 + 7) / 8 = 48, and is set even if this call fails. The 256 is the capacity
        // announced to OpenSSL. With no derivation function the result is the raw X coordinate, so
        // callers derive their own key from it.
        if (pApi->SSLTrans_ECDH_compute_key(pShareKey, 256, pPoint, pKey, nullptr) < 1)
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_ECDH_compute_key Failed", LogPtr(pSelf), pName);
        else
            iRet = 1;
    }
    // Both outcomes meet here, so the point and the key are released once on either path. The
    // point goes first, while the key that owns its group still exists.
    pApi->SSLTrans_EC_POINT_free(pPoint);
    pApi->SSLTrans_EC_KEY_free(pKey);
    return iRet;
}

} // namespace

// Makes a fresh pair and returns it in up to three forms: the public key as a raw uncompressed
// point, the private key as DER and, on request for P-256, the public key as DER too. The outputs
// are written one after another, so after a return of 0 some may already hold data and none should
// be used.
int CSSLTrans::SSLTrans_GenerateECDHPubPriKey(int iType, unsigned char* pPubKey, u32* pPubKeyLen,
                                              unsigned char* pPriKey, u32* pPriKeyLen, unsigned char* pPubKeyDer,
                                              u32* pPubKeyDerLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    // The two DER public key pointers are left out of this check because they are optional; the
    // last step tests them.
    if (pPubKey == nullptr || pPubKeyLen == nullptr || pPriKey == nullptr || pPriKeyLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey, Invalid parameter", LogPtr(this));
        return 0;
    }
    int iNid = CurveNid(iType);
    EC_KEY* pKey = iNid != 0 ? pApi->SSLTrans_EC_KEY_new_by_curve_name(iNid) : nullptr;
    if (pKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey, SSLTrans_EC_KEY_new_by_curve_name Failed",
                  LogPtr(this));
        return 0;
    }
    if (pApi->SSLTrans_EC_KEY_generate_key(pKey) != 1)
    {
        pApi->SSLTrans_EC_KEY_free(pKey);
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey, SSLTrans_EC_KEY_generate_key Failed",
                  LogPtr(this));
        return 0;
    }
    // The point and the group are borrowed from pKey. They need no free of their own and are valid
    // only until the key is released.
    const EC_POINT* pPub = pApi->SSLTrans_EC_KEY_get0_public_key(pKey);
    const EC_GROUP* pGroup = pApi->SSLTrans_EC_KEY_get0_group(pKey);
    if (pPub == nullptr || pGroup == nullptr)
    {
        pApi->SSLTrans_EC_KEY_free(pKey);
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey, SSLTrans_EC_KEY_get0_public_key Failed",
                  LogPtr(this));
        return 0;
    }
    u8 byWork[EC_WORK_BUF];
    // Encodes into a local buffer with a known size, so the length can be checked before the
    // caller's buffer is touched. A result of 0 means failure.
    size_t n = pApi->SSLTrans_EC_POINT_point2oct(pGroup, pPub, POINT_CONVERSION_UNCOMPRESSED_VALUE, byWork,
                                                 sizeof(byWork), nullptr);
    if (n < 1 || n > EC_WORK_BUF)
    {
        pApi->SSLTrans_EC_KEY_free(pKey);
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey, SSLTrans_EC_POINT_point2oct Failed, iLen[%d]",
                  LogPtr(this), (int)n);
        return 0;
    }
    memcpy(pPubKey, byWork, n);
    *pPubKeyLen = (u32)n;
    int iRet = 1;
    unsigned char* pDer = nullptr;
    // With pDer null the encoder allocates the output itself, and that memory has to go back
    // through OpenSSL's own free function and not through delete[].
    int iLen = pApi->SSLTrans_i2dECPrivateKey(pKey, &pDer);
    if (iLen < 1 || iLen > EC_WORK_BUF)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey, SSLTrans_i2dECPrivateKey Failed, iLen[%d]",
                  LogPtr(this), iLen);
        iRet = 0;
    }
    else
    {
        memcpy(pPriKey, pDer, (size_t)iLen);
        *pPriKeyLen = (u32)iLen;
    }
    if (pDer != nullptr)
    {
        // The DER holds the private key and is zeroed before it is freed. An encoder error can
        // give a negative length, which would become a huge size_t, so it is turned into 0.
        memset(pDer, 0, iLen > 0 ? (size_t)iLen : 0);
        pApi->SSLTrans_CRYPTO_free(pDer, nullptr, 0);
    }
    // Skipped without an error for the other curves or when either pointer is null. In that case
    // pPubKeyDer and its length stay unchanged while the call still returns 1.
    if (iRet == 1 && iType == TYPE_SECP_256_R1 && pPubKeyDer != nullptr && pPubKeyDerLen != nullptr)
    {
        unsigned char* pPubDer = nullptr;
        iLen = pApi->SSLTrans_i2dECPubKey(pKey, &pPubDer);
        if (iLen < 1 || iLen > EC_WORK_BUF)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_GenerateECDHPubPriKey SSLTrans_i2dECPubKey Failed, iLen[%d]",
                      LogPtr(this), iLen);
            iRet = 0;
        }
        else
        {
            memcpy(pPubKeyDer, pPubDer, (size_t)iLen);
            *pPubKeyDerLen = (u32)iLen;
        }
        // Freed without zeroing, as it contains only the public key.
        if (pPubDer != nullptr)
            pApi->SSLTrans_CRYPTO_free(pPubDer, nullptr, 0);
    }
    pApi->SSLTrans_EC_KEY_free(pKey);
    return iRet;
}

int CSSLTrans::SSLTrans_ECDHComputeShareKey(int iType, unsigned char* pShareKey, u32* pShareKeyLen,
                                            const unsigned char* pPriKey, int iPriKeyLen,
                                            const unsigned char* pPeerPubKey, int iPeerPubKeyLen)
{
    // Unlike the generator, this call needs every pointer, and both input lengths must be positive
    // before they are converted or handed to the decoders.
    if (pShareKey == nullptr || pShareKeyLen == nullptr || pPriKey == nullptr || iPriKeyLen <= 0 ||
        pPeerPubKey == nullptr || iPeerPubKeyLen <= 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ECDHComputeShareKey, Invalid parameter", LogPtr(this));
        return 0;
    }
    return ComputeShare(this, "SSLTrans_ECDHComputeShareKey", "", iType, pShareKey, pShareKeyLen, pPriKey, iPriKeyLen,
                        pPeerPubKey, iPeerPubKeyLen);
}

// Turns the peer's DER key into a raw point and then runs the same computation as
// SSLTrans_ECDHComputeShareKey. The curve named in the peer's DER is used only for this
// conversion; iType and the private key decide the curve of the agreement, so a peer key from
// another curve is rejected when the point is decoded again.
int CSSLTrans::SSLTrans_ECCDHComputeShareKey(int iType, unsigned char* pShareKey, u32* pShareKeyLen,
                                             const unsigned char* pPriKey, int iPriKeyLen,
                                             const unsigned char* pPeerPubKey, int iPeerPubKeyLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (pShareKey == nullptr || pShareKeyLen == nullptr || pPriKey == nullptr || iPriKeyLen <= 0 ||
        pPeerPubKey == nullptr || iPeerPubKeyLen <= 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ECCDHComputeShareKey, Invalid parameter", LogPtr(this));
        return 0;
    }
    const unsigned char* p = pPeerPubKey;
    EC_KEY* pPeer = pApi->SSLTrans_d2iECPubKey(nullptr, &p, iPeerPubKeyLen);
    if (pPeer == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ECCDHComputeShareKey, SSLTrans_d2iECPubKey fail", LogPtr(this));
        return 0;
    }
    const EC_POINT* pPub = pApi->SSLTrans_EC_KEY_get0_public_key(pPeer);
    if (pPub == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ECCDHComputeShareKey SSLTrans_EC_KEY_get0_public_key Failed.",
                  LogPtr(this));
        pApi->SSLTrans_EC_KEY_free(pPeer);
        return 0;
    }
    const EC_GROUP* pGroup = pApi->SSLTrans_EC_KEY_get0_group(pPeer);
    if (pGroup == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ECCDHComputeShareKey, SSLTrans_EC_KEY_get0_group Failed.",
                  LogPtr(this));
        pApi->SSLTrans_EC_KEY_free(pPeer);
        return 0;
    }
    u8 byPoint[EC_WORK_BUF];
    size_t n = pApi->SSLTrans_EC_POINT_point2oct(pGroup, pPub, POINT_CONVERSION_UNCOMPRESSED_VALUE, byPoint,
                                                 sizeof(byPoint), nullptr);
    // byPoint now has its own copy of the octets, so the peer key can go before the length is
    // checked. pPub and pGroup point into it and must not be used from here on.
    pApi->SSLTrans_EC_KEY_free(pPeer);
    if (n == 0 || n > EC_WORK_BUF)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ECCDHComputeShareKey SSLTrans_EC_POINT_point2oct Failed, Retlen[%d].",
                  LogPtr(this), (int)n);
        return 0;
    }
    return ComputeShare(this, "SSLTrans_ECCDHComputeShareKey", ".", iType, pShareKey, pShareKeyLen, pPriKey,
                        iPriKeyLen, byPoint, (int)n);
}

int CSSLTrans::SSLTrans_GeneralRSAKey(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                      u32* pPriKeyLen)
{
    // The first 1024 is the modulus size in bits, the second the limit in bytes for each encoded
    // key.
    return GenerateRSA(this, "SSLTrans_GeneralRSAKey", 1024, 1024, pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int CSSLTrans::SSLTrans_GeneralRSAKeyBits(int iBits, unsigned char* pPubKey, u32* pPubKeyLen,
                                          unsigned char* pPriKey, u32* pPriKeyLen)
{
    // The upper bound keeps both encodings within the 1024-byte halves used below: 512, 768 and
    // 1024 pass, while 511 and 2048 are refused. Larger keys go through
    // SSLTrans_GeneralRSAKey2048.
    if (iBits < RSA_KEY_BITS_MIN || iBits > 1024)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GeneralRSAKeyBits, Invalid iBits[%d]", LogPtr(this), iBits);
        return 0;
    }
    return GenerateRSA(this, "SSLTrans_GeneralRSAKeyBits", iBits, 1024, pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int CSSLTrans::SSLTrans_GeneralRSAKey2048(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                          u32* pPriKeyLen)
{
    return GenerateRSA(this, "SSLTrans_GeneralRSAKey2048", 2048, 2048, pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int CSSLTrans::SSLTrans_DecryptByPrivateKey(int iInputLen, const unsigned char* pInput, unsigned char* pOutput,
                                            const unsigned char* pPriKey, int iPriKeyLen)
{
    return DecryptRSA(this, "SSLTrans_DecryptByPrivateKey", iInputLen, pInput, pOutput, pPriKey, iPriKeyLen);
}

int CSSLTrans::SSLTrans_DecryptByPrivateKey2048(int iInputLen, const unsigned char* pInput, unsigned char* pOutput,
                                                const unsigned char* pPriKey, int iPriKeyLen)
{
    // The same work as SSLTrans_DecryptByPrivateKey; only the name in the log differs, since the
    // modulus size is read from the key.
    return DecryptRSA(this, "SSLTrans_DecryptByPrivateKey2048", iInputLen, pInput, pOutput, pPriKey, iPriKeyLen);
}

// Works with raw keys of fixed size and not with DER. The caller provides CRYPT_SM2_PUBKEY_LEN and
// CRYPT_SM2_PRIKEY_LEN bytes, and all four pointers must be valid.
int CSSLTrans::SSLTrans_GenerateSM2Key(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                       u32* pPriKeyLen)
{
    u8 byPair[CRYPT_SM2_KEYPAIR_LEN];
    if (GetGlobalOpenSSLAPI()->SSLTrans_SM2CreateKeyPair(byPair) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_GenerateSM2Key Failed", LogPtr(this));
        return 0;
    }
    // The pair is laid out with the private key first and the public key directly behind it, so
    // the public half starts at CRYPT_SM2_PRIKEY_LEN.
    memcpy(pPubKey, byPair + CRYPT_SM2_PRIKEY_LEN, CRYPT_SM2_PUBKEY_LEN);
    memcpy(pPriKey, byPair, CRYPT_SM2_PRIKEY_LEN);
    *pPubKeyLen = CRYPT_SM2_PUBKEY_LEN;
    *pPriKeyLen = CRYPT_SM2_PRIKEY_LEN;
    // The local copy contains the private key, so it is cleared before the stack frame is left.
    memset(byPair, 0, sizeof(byPair));
    return 1;
}

int CSSLTrans::SSLTrans_SM2Encrypt(CRYPT_SM2_PARAM* pParam)
{
    // The length test also catches a private key passed by mistake where the two sizes differ. An
    // empty message is refused, as at least one byte is required.
    if (pParam == nullptr || pParam->pKey == nullptr || pParam->iKeyLen != CRYPT_SM2_PUBKEY_LEN ||
        pParam->pInputBuf == nullptr || pParam->pOutputBuf == nullptr || pParam->iInputBufLen < 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM2Encrypt, Invalid Param", LogPtr(this));
        return 0;
    }
    // The cipher text is longer than the message by a fixed amount, C1 plus C3, so the space
    // needed is known before the encryption runs.
    if (pParam->iOutputBufLen < pParam->iInputBufLen + CRYPT_SM2_OVERHEAD)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM2Encrypt, lpSM2Param->iOutputBufLen[%d]", LogPtr(this),
                  pParam->iOutputBufLen);
        return 0;
    }
    u8* pOut = pParam->pOutputBuf;
    // The three parts are written straight to their places in the one output buffer: C1 at the
    // start, C3 and C2 at their offsets. C2 is as long as the message, and SSLTrans_SM2Decrypt
    // relies on the same offsets.
    int r = GetGlobalOpenSSLAPI()->SSLTrans_SM2Encrypt(pParam->pInputBuf, pParam->iInputBufLen, pParam->pKey, pOut,
                                                      pOut + CRYPT_SM2_C3_OFFSET, pOut + CRYPT_SM2_C2_OFFSET);
    // The field changes from capacity to result length. This happens whatever r is, so only the
    // return value tells whether the buffer holds a cipher text.
    pParam->iOutputBufLen = pParam->iInputBufLen + CRYPT_SM2_OVERHEAD;
    return r == 1;
}

int CSSLTrans::SSLTrans_SM2Decrypt(CRYPT_SM2_PARAM* pParam)
{
    if (pParam == nullptr || pParam->pKey == nullptr || pParam->iKeyLen != CRYPT_SM2_PRIKEY_LEN ||
        pParam->pInputBuf == nullptr || pParam->pOutputBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM2Decrypt, Invalid Param", LogPtr(this));
        return 0;
    }
    // Shorter than C1 and C3: nothing to read.
    if (pParam->iInputBufLen < CRYPT_SM2_OVERHEAD)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM2Decrypt, lpSM2Param->iInputBufLen[%d]", LogPtr(this),
                  pParam->iInputBufLen);
        return 0;
    }
    // What remains after C1 and C3 is C2, whose length equals that of the plain text. Input of
    // exactly CRYPT_SM2_OVERHEAD bytes gives 0 and still goes on to the decryption call.
    i32 n = pParam->iInputBufLen - CRYPT_SM2_OVERHEAD;
    if (pParam->iOutputBufLen < n)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM2Decrypt, lpSM2Param->iOutputBufLen[%d]", LogPtr(this),
                  pParam->iOutputBufLen);
        return 0;
    }
    const u8* pIn = pParam->pInputBuf;
    // Takes the input apart at the offsets used for encryption. Cipher text in the order C1 C2 C3
    // has to be rearranged by the caller first, or the wrong bytes are taken for C3.
    int r = GetGlobalOpenSSLAPI()->SSLTrans_SM2Decrypt(pIn, pIn + CRYPT_SM2_C3_OFFSET, pIn + CRYPT_SM2_C2_OFFSET, n,
                                                      pParam->pKey, pParam->pOutputBuf);
    // Reports the plain text length, again without regard to r, and overwrites the capacity that
    // the caller had set.
    pParam->iOutputBufLen = n;
    return r == 1;
}

} // namespace Ostrix
