// Core function interface: hashes, HMACs, key agreement, ciphers, CRC-32 and
// compression.
#include "pellum_crypto.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_asn1.h"
#include "security/crypto_qob.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "security/ssl_trans_interface.h"
#include "security/zlib_api.h"

using Ostrix::CQobCryptInterface;
using Ostrix::CSSLTransInterface;
using Ostrix::CZlibAPI;

namespace {

void ToHex(const u8* p, u32 n, char* pOut, BOOL bUpper)
{
    const char* pDigits = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (u32 i = 0; i < n; ++i)
    {
        pOut[2 * i] = pDigits[p[i] >> 4];
        pOut[2 * i + 1] = pDigits[p[i] & 0x0F];
    }
}

CSSLTransInterface* Crypt(const char* pName)
{
    CSSLTransInterface* p = Interim_GetCryptionIns();
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "%s, Interim_GetCryptionIns Failed", pName);
    return p;
}

BOOL CoreReady()
{
    if (!GetCoreGlobalCtrl()->CheckInit())
    {
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return FALSE;
    }
    return TRUE;
}

// The zlib table once the core is started; pName names the caller in the log.
CZlibAPI* ReadyZlib(const char* pName)
{
    if (!CoreReady())
        return nullptr;
    CZlibAPI* pZlib = GetZlibAPI();
    if (pZlib == nullptr)
        Log_Write(LOG_LEVEL_ERR, "%s, GetZlibAPI Failed", pName);
    return pZlib;
}

// One zlib-format call of the table; the output length, or -1.
int ZlibCall(const char* pName, int (CZlibAPI::*pfnCall)(u8*, unsigned long*, const u8*, unsigned long, int),
             const u8* pSrc, u32 dwSrcLen, u8* pDest, u32 dwDestSize)
{
    CZlibAPI* pZlib = ReadyZlib(pName);
    if (pZlib == nullptr)
        return -1;
    unsigned long uLen = dwDestSize;
    if ((pZlib->*pfnCall)(pDest, &uLen, pSrc, dwSrcLen, -1) != ZLIB_OK)
        return -1;
    return (int)uLen;
}

} // namespace

void Pellum_MD5(const u8* pData, i32 iLen, u8 byOut[16])
{
    if (byOut == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    memset(byOut, 0, 16);
    CSSLTransInterface* p = Crypt("Pellum_MD5");
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
        return;
    }
    if (p->SSLTrans_MD5(pData, iLen, byOut) == 0)
    {
        memset(byOut, 0, 16);
        Log_Write(LOG_LEVEL_ERR, "Pellum_MD5, SSLTrans_MD5 Failed");
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
        return;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
}

void Pellum_MD5Hex(const u8* pData, i32 iLen, char szOut[32], u32 bUpper)
{
    if (szOut == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    memset(szOut, 0, 32);
    CSSLTransInterface* p = Crypt("Pellum_MD5");
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
        return;
    }
    u8 byMd[16];
    if (p->SSLTrans_MD5(pData, iLen, byMd) == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_MD5, SSLTrans_MD5 Failed");
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
        return;
    }
    ToHex(byMd, 16, szOut, bUpper != 0);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
}

void Pellum_HMAC_MD5_Encrypt(const u8* pKey, i32 iKeyLen, const u8* pData, i32 iDataLen, u8 byOut[16])
{
    if (byOut == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return;
    }
    memset(byOut, 0, 16);
    CSSLTransInterface* p = Crypt("Pellum_HMAC_MD5_Encrypt");
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
        return;
    }
    unsigned int uLen = 0;
    if (p->SSLTrans_HMAC_SHA(CRYPT_HMAC_MD5, pKey, iKeyLen, pData, iDataLen, byOut, &uLen) == 0)
    {
        memset(byOut, 0, 16);
        Log_Write(LOG_LEVEL_ERR, "Pellum_HMAC_MD5_Encrypt, SSLTrans_HMAC_SHA Failed");
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
        return;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
}

BOOL Pellum_StrSHA256(const u8* pData, i32 iLen, u8 byOut[32])
{
    CSSLTransInterface* p = Crypt("Pellum_StrSHA256");
    if (p == nullptr)
        return FALSE;
    if (p->SSLTrans_SHA256(pData, iLen, byOut) == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_StrSHA256, SSLTrans_SHA256 Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL Pellum_SHA256Hex(const u8* pData, i32 iLen, char szOut[65])
{
    u8 byMd[32];
    if (szOut == nullptr || !Pellum_StrSHA256(pData, iLen, byMd))
        return FALSE;
    ToHex(byMd, 32, szOut, FALSE);
    szOut[64] = '\0';
    return TRUE;
}

BOOL Pellum_SM3_Original(const u8* pData, i32 iLen, u8 byOut[32])
{
    CSSLTransInterface* p = Crypt("Pellum_SM3_Original");
    if (p == nullptr)
        return FALSE;
    if (p->SSLTrans_SM3(pData, iLen, byOut) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SM3_Original, SSLTrans_SM3 Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL Pellum_SM3(const u8* pData, i32 iLen, char szOut[65])
{
    u8 byMd[32];
    if (szOut == nullptr || !Pellum_SM3_Original(pData, iLen, byMd))
        return FALSE;
    ToHex(byMd, 32, szOut, FALSE);
    szOut[64] = '\0';
    return TRUE;
}

BOOL Pellum_HMAC_SHA256(const u8* pKey, i32 iKeyLen, const u8* pData, i32 iDataLen, u8 byOut[32], u32 dwFlag)
{
    // No other form is defined: a non-zero flag is refused, never a silent success.
    if (dwFlag != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_HMAC_SHA256, Invalid dwFlag[%u]", dwFlag);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CSSLTransInterface* p = Crypt("Pellum_HMAC_SHA256");
    if (p == nullptr)
        return FALSE;
    unsigned int uLen = 0;
    if (p->SSLTrans_HMAC_SHA(CRYPT_HMAC_SHA256, pKey, iKeyLen, pData, iDataLen, byOut, &uLen) == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_HMAC_SHA256, SSLTrans_HMAC_SHA Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL Pellum_ECDHComputeShareKey(i32 iType, u8* pShareKey, u32* pShareKeyLen, const u8* pPriKey, i32 iPriKeyLen,
                                const u8* pPeerPubKey, i32 iPeerPubKeyLen)
{
    CSSLTransInterface* p = Crypt("Pellum_ECDHComputeShareKey");
    if (p == nullptr)
        return FALSE;
    if (p->SSLTrans_ECDHComputeShareKey(iType, pShareKey, pShareKeyLen, pPriKey, iPriKeyLen, pPeerPubKey,
                                        iPeerPubKeyLen) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_ECDHComputeShareKey, SSLTrans_ECDHComputeShareKey Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL Pellum_ECCDHComputeShareKey(i32 iType, u8* pShareKey, u32* pShareKeyLen, const u8* pPriKey, i32 iPriKeyLen,
                                 const u8* pPeerPubKey, i32 iPeerPubKeyLen)
{
    CSSLTransInterface* p = Interim_GetCryptionIns();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_ECDHComputeShareKey, Interim_GetCryptionIns Failed");
        return FALSE;
    }
    if (p->SSLTrans_ECCDHComputeShareKey(iType, pShareKey, pShareKeyLen, pPriKey, iPriKeyLen, pPeerPubKey,
                                         iPeerPubKeyLen) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_ECDHComputeShareKey, SSLTrans_ECDHComputeShareKey Failed");
        return FALSE;
    }
    return TRUE;
}

int Pellum_CHACHA20(u8* pOut, u32* pOutLen, const u8* pInput, i32 iInputLen, const u8* pKey, u32 dwCounter,
                    const u8* pNonce)
{
    CSSLTransInterface* p = Crypt("Pellum_CHACHA20");
    if (p == nullptr)
        return FALSE;
    return p->SSLTrans_ChaCha20(pOut, pOutLen, pInput, iInputLen, pKey, dwCounter, pNonce);
}

int Pellum_GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    return Interim_GenerateRSAKey(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int Pellum_GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    return Interim_GenerateRSAKey2048(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int Pellum_DecryptByPrivateKeyEx(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                 u8* pOutputBuf, u32* pOutputBufLen)
{
    return Interim_DecryptByPrivateKeyEx(pPriKey, dwPriKeyLen, pInputBuf, dwInputBufLen, pOutputBuf, pOutputBufLen);
}

int Pellum_DecryptByPrivateKeyEx2048(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                     u8* pOutputBuf, u32* pOutputBufLen)
{
    return Interim_DecryptByPrivateKeyEx2048(pPriKey, dwPriKeyLen, pInputBuf, dwInputBufLen, pOutputBuf,
                                             pOutputBufLen);
}

CQobCryptInterface* Pellum_CreateQOBEncrypt()
{
    return Interim_CreateQOBEncrypt();
}

void Pellum_DestroyQOBEncrypt(CQobCryptInterface* pEncrypt)
{
    Interim_DestroyQOBEncrypt(pEncrypt);
}

int Pellum_GeneratePublicKey(CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen)
{
    return Interim_GeneratePublicKey(pInterface, pKey, pKeyLen);
}

int Pellum_GeneratePublicKey2048(CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen)
{
    return Interim_GeneratePublicKey2048(pInterface, pKey, pKeyLen);
}

int Pellum_DecryptByPrivateKey(CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf)
{
    return Interim_DecryptByPrivateKey(pInterface, iInputBufLen, pInputBuf, pOutputBuf);
}

int Pellum_DecryptByPrivateKey2048(CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf,
                                   u8* pOutputBuf)
{
    return Interim_DecryptByPrivateKey2048(pInterface, iInputBufLen, pInputBuf, pOutputBuf);
}

int Pellum_EncryptByAesCbc(CRYPT_AES_PARAM* pParam) { return Interim_EncryptByAesCbc(pParam); }
int Pellum_DecryptByAesCbc(CRYPT_AES_PARAM* pParam) { return Interim_DecryptByAesCbc(pParam); }
int Pellum_EncryptByAesEcb(CRYPT_AES_PARAM* pParam) { return Interim_EncryptByAesEcb(pParam); }
int Pellum_DecryptByAesEcb(CRYPT_AES_PARAM* pParam) { return Interim_DecryptByAesEcb(pParam); }

int Pellum_GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    return Interim_GenerateSM2Key(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int Pellum_SM2Encrypt(CRYPT_SM2_PARAM* pParam) { return Interim_SM2(pParam, TRUE); }
int Pellum_SM2Decrypt(CRYPT_SM2_PARAM* pParam) { return Interim_SM2(pParam, FALSE); }

int Pellum_GenerateSM2PublicKey(CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen)
{
    return Interim_GenerateSM2PublicKey(pInterface, pKey, pKeyLen);
}

int Pellum_DecryptBySM2PrivateKey(CQobCryptInterface* pInterface, const u8* pInputBuf, i32 iInputBufLen,
                                  u8* pOutputBuf, i32 iOutputBufLen)
{
    return Interim_DecryptBySM2PrivateKey(pInterface, pInputBuf, iInputBufLen, pOutputBuf, iOutputBufLen);
}

int Pellum_SM4Encrypt(CRYPT_SM4_PARAM* pParam) { return Interim_SM4(pParam, TRUE); }
int Pellum_SM4Decrypt(CRYPT_SM4_PARAM* pParam) { return Interim_SM4(pParam, FALSE); }

int Pellum_GenerateECDHKey(i32 iType, ECDH_KEY_PARAM* pParam)
{
    return Interim_GenerateECDHKey(iType, pParam);
}

int Pellum_CRC32(u32 dwCrc, const u8* pBuf, u32 dwLen, u32* pdwCrc)
{
    return Interim_CRC32(dwCrc, pBuf, dwLen, pdwCrc);
}

i32 Pellum_ASN1_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return ASN1_Encode(pIn, iInLen, pOut, iOutSize);
}

i32 Pellum_ASN1_Decode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return ASN1_Decode(pIn, iInLen, pOut, iOutSize);
}

int Pellum_Compress(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutLen)
{
    if (ReadyZlib("Pellum_Compress") == nullptr)
        return -1;
    return GzipCompress(pIn, iInLen, pOut, iOutLen);
}

int Pellum_UnCompress(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutLen)
{
    if (ReadyZlib("Pellum_UnCompress") == nullptr)
        return -1;
    return GzipUnCompress(pIn, dwInLen, pOut, dwOutLen);
}

// The log names of the zlib-format calls are those of the gzip ones.
int Pellum_ZlibCompress(const u8* pSrc, u32 dwSrcLen, u8* pDest, u32 dwDestSize)
{
    return ZlibCall("Pellum_Compress", &CZlibAPI::ZlibCompress, pSrc, dwSrcLen, pDest, dwDestSize);
}

int Pellum_ZlibUnCompress(const u8* pSrc, u32 dwSrcLen, u8* pDest, u32 dwDestSize)
{
    return ZlibCall("Pellum_UnCompress", &CZlibAPI::ZlibUnCompress, pSrc, dwSrcLen, pDest, dwDestSize);
}
