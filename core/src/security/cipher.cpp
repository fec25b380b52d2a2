// Symmetric ciphers of the transport object: AES (CBC, ECB, GCM), SM4,
// ChaCha20; random bytes and the DER OCTET STRING.
#include <cstring>

#include "security/crypto_iv.h"
#include "crypto_params.h"
#include "log_write.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"

namespace Ostrix {

namespace {

#define AES_BLOCK 16
#define EVP_CTRL_GCM_SET_IVLEN_VALUE 0x9
#define EVP_CTRL_GCM_GET_TAG_VALUE   0x10
#define EVP_CTRL_GCM_SET_TAG_VALUE   0x11
#define GCM_TAG_LEN 16

// Room for OpenSSL's AES_KEY (60 round words and the round count).
struct alignas(16) AesKeyStore
{
    u8 byData[256];
    AES_KEY* Get() { return reinterpret_cast<AES_KEY*>(byData); }
};

// Key bits of an AES key length: 128, 192 or 256; 0 for any other length.
int AesKeyBits(int iKeyLen)
{
    switch (iKeyLen)
    {
    case 16: return 128;
    case 24: return 192;
    case 32: return 256;
    default: return 0;
    }
}

// Argument check of the AES block calls that take any length; texts name pName.
BOOL AesArgsOk(const void* pSelf, const char* pName, const unsigned char* pKey, int iBits, BOOL bIvOk, int iKeyLen,
               int iLen)
{
    if (pKey == nullptr || iBits == 0 || !bIvOk || iLen < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, Invalid Param, iKeyLen[%d], iLen[%d]", LogPtr(pSelf), pName,
                  iKeyLen, iLen);
        return FALSE;
    }
    return TRUE;
}

// Expands the key for one direction; fails as well when the block call is absent.
BOOL AesExpandKey(const COpenSSLAPI* pApi, const void* pSelf, const char* pName, const unsigned char* pKey, int iBits,
                  BOOL bEncrypt, BOOL bHaveBlockFn, AesKeyStore* pStore)
{
    int iSet = bEncrypt ? pApi->SSLTrans_AES_set_encrypt_key(pKey, iBits, pStore->Get())
                        : pApi->SSLTrans_AES_set_decrypt_key(pKey, iBits, pStore->Get());
    if (iSet != 0 || !bHaveBlockFn)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_AES_set_%s_key Failed", LogPtr(pSelf), pName,
                  bEncrypt ? "encrypt" : "decrypt");
        return FALSE;
    }
    return TRUE;
}

} // namespace

int CSSLTrans::SSLTrans_AesCbcEncrypt(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput,
                                      int iLen, int iKeyLen, unsigned char* pIv)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    int iBits = AesKeyBits(iKeyLen);
    if (!AesArgsOk(this, "SSLTrans_AesCbcEncrypt", pKey, iBits, pIv != nullptr, iKeyLen, iLen))
        return 0;
    AesKeyStore key;
    if (!AesExpandKey(pApi, this, "SSLTrans_AesCbcEncrypt", pKey, iBits, TRUE, pApi->m_fnAESCbcEncrypt != nullptr, &key))
        return 0;
    pApi->SSLTrans_AES_cbc_encrypt(pInput, pOutput, (size_t)iLen, key.Get(), pIv, 1);
    memset(&key, 0, sizeof(key));
    return 1;
}

int CSSLTrans::SSLTrans_AesCbcDecrypt(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput,
                                      int iLen, int iKeyLen, unsigned char* pIv)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    int iBits = AesKeyBits(iKeyLen);
    if (!AesArgsOk(this, "SSLTrans_AesCbcDecrypt", pKey, iBits, pIv != nullptr, iKeyLen, iLen))
        return 0;
    AesKeyStore key;
    if (!AesExpandKey(pApi, this, "SSLTrans_AesCbcDecrypt", pKey, iBits, FALSE, pApi->m_fnAESCbcEncrypt != nullptr, &key))
        return 0;
    u8 byIv[AES_BLOCK];
    memcpy(byIv, pIv, AES_BLOCK);
    pApi->SSLTrans_AES_cbc_encrypt(pInput, pOutput, (size_t)iLen, key.Get(), byIv, 0);
    memset(&key, 0, sizeof(key));
    return 1;
}

int CSSLTrans::SSLTrans_AesEcbEncrypt(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput,
                                      int iLen, int iKeyLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    int iBits = AesKeyBits(iKeyLen);
    if (!AesArgsOk(this, "SSLTrans_AesEcbEncrypt", pKey, iBits, TRUE, iKeyLen, iLen))
        return 0;
    AesKeyStore key;
    if (!AesExpandKey(pApi, this, "SSLTrans_AesEcbEncrypt", pKey, iBits, TRUE, pApi->m_fnAESEcbEncrypt != nullptr, &key))
        return 0;
    int iBlocks = iLen / AES_BLOCK;
    for (int i = 0; i < iBlocks; ++i)
        pApi->SSLTrans_AES_ecb_encrypt(pInput + i * AES_BLOCK, pOutput + i * AES_BLOCK, key.Get(), 1);
    int iRest = iLen % AES_BLOCK;
    if (iRest != 0)
    {
        u8 byBlock[AES_BLOCK] = {0};
        memcpy(byBlock, pInput + iBlocks * AES_BLOCK, (size_t)iRest);
        pApi->SSLTrans_AES_ecb_encrypt(byBlock, pOutput + iBlocks * AES_BLOCK, key.Get(), 1);
    }
    memset(&key, 0, sizeof(key));
    return 1;
}

int CSSLTrans::SSLTrans_AesEcbDecrypt(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput,
                                      int iLen, int iKeyLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (iLen < 0 || iLen % AES_BLOCK != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesEcbDecrypt, Invalid nLength[%d]", LogPtr(this), iLen);
        return 0;
    }
    int iBits = AesKeyBits(iKeyLen);
    if (pKey == nullptr || iBits == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesEcbDecrypt, Invalid Param, iKeyLen[%d]", LogPtr(this),
                  iKeyLen);
        return 0;
    }
    AesKeyStore key;
    if (!AesExpandKey(pApi, this, "SSLTrans_AesEcbDecrypt", pKey, iBits, FALSE, pApi->m_fnAESEcbEncrypt != nullptr, &key))
        return 0;
    for (int i = 0; i < iLen / AES_BLOCK; ++i)
        pApi->SSLTrans_AES_ecb_encrypt(pInput + i * AES_BLOCK, pOutput + i * AES_BLOCK, key.Get(), 0);
    memset(&key, 0, sizeof(key));
    return 1;
}

int CSSLTrans::SSLTrans_SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM4, pParam == NULL", LogPtr(this));
        return 0;
    }
    const EVP_CIPHER* pCipher = nullptr;
    switch (pParam->dwMode)
    {
    case CRYPT_SM4_MODE_CBC:
    case CRYPT_SM4_MODE_CBC2: pCipher = pApi->SSLTrans_EVP_sm4_cbc(); break;
    case CRYPT_SM4_MODE_ECB:  pCipher = pApi->SSLTrans_EVP_sm4_ecb(); break;
    case CRYPT_SM4_MODE_CFB:  pCipher = pApi->SSLTrans_EVP_sm4_cfb128(); break;
    case CRYPT_SM4_MODE_OFB:  pCipher = pApi->SSLTrans_EVP_sm4_ofb(); break;
    case CRYPT_SM4_MODE_CTR:  pCipher = pApi->SSLTrans_EVP_sm4_ctr(); break;
    default:
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM4, Invalid dwMode[%u]", LogPtr(this), pParam->dwMode);
        return 0;
    }
    // SM4 reads exactly 16 key bytes and, except in ECB, 16 IV bytes.
    BOOL bNeedIv = pParam->dwMode != CRYPT_SM4_MODE_ECB;
    if (pParam->pKey == nullptr || pParam->iKeyLen != 16 || (bNeedIv && (pParam->pIv == nullptr || pParam->iIvLen != 16)) ||
        pParam->iInputBufLen < 0 || (pParam->iInputBufLen > 0 && (pParam->pInputBuf == nullptr || pParam->pOutputBuf == nullptr)))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM4, Invalid Param, iKeyLen[%d], iIvLen[%d], iInputLen[%d]",
                  LogPtr(this), pParam->iKeyLen, pParam->iIvLen, pParam->iInputBufLen);
        return 0;
    }
    EVP_CIPHER_CTX* pCtx = pApi->SSLTrans_EVP_CIPHER_CTX_new();
    if (pCtx == nullptr || pCipher == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM4, EVP_CIPHER_CTX_new Failed", LogPtr(this));
        if (pCtx != nullptr)
            pApi->SSLTrans_EVP_CIPHER_CTX_free(pCtx);
        return 0;
    }
    int iRet = 0;
    const u8* pIv = bNeedIv ? pParam->pIv : nullptr;
    int iInit = bEncrypt ? pApi->SSLTrans_EVP_EncryptInit_ex(pCtx, pCipher, nullptr, pParam->pKey, pIv)
                         : pApi->SSLTrans_EVP_DecryptInit_ex(pCtx, pCipher, nullptr, pParam->pKey, pIv);
    int iOut = 0;
    if (iInit != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SM4, EVP Init_ex Failed bEncrypt[%d]", LogPtr(this), bEncrypt);
    }
    else if ((bEncrypt ? pApi->SSLTrans_EVP_EncryptUpdate(pCtx, pParam->pOutputBuf, &iOut, pParam->pInputBuf,
                                                         pParam->iInputBufLen)
                       : pApi->SSLTrans_EVP_DecryptUpdate(pCtx, pParam->pOutputBuf, &iOut, pParam->pInputBuf,
                                                         pParam->iInputBufLen)) != 1)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLTrans_SM4, EVP Update Failed, dwOutLen[%d], iInputLen[%d] bEncrypt[%d]",
                  LogPtr(this), iOut, pParam->iInputBufLen, bEncrypt);
    }
    else
    {
        pParam->iOutputBufLen = iOut;
        int iFinal = 0;
        int r = bEncrypt ? pApi->SSLTrans_EVP_EncryptFinal_ex(pCtx, pParam->pOutputBuf + iOut, &iFinal)
                         : pApi->SSLTrans_EVP_DecryptFinal_ex(pCtx, pParam->pOutputBuf + iOut, &iFinal);
        if (r != 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_SM4, EVP Final_ex Failed, dwOutLen[%d], iInputLen[%d] bEncrypt[%d]",
                      LogPtr(this), iOut, pParam->iInputBufLen, bEncrypt);
        }
        else
        {
            pParam->iOutputBufLen += iFinal;
            iRet = 1;
        }
    }
    pApi->SSLTrans_EVP_CIPHER_CTX_free(pCtx);
    return iRet;
}

int CSSLTrans::SSLTrans_AesGcmEncrypt(unsigned char* pOut, u32* pOutLen, unsigned char* pTag, u32 dwTagLen,
                                      u32 dwAesType, const unsigned char* pAesKey, const unsigned char* pInput,
                                      int iInputLen)
{
    (void)dwTagLen;
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (pOut == nullptr || pInput == nullptr || pAesKey == nullptr || iInputLen <= 0 || pOutLen == nullptr ||
        pTag == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, Invalid Parameter, pOut[0x%lX], pInput[0x%lX], "
                  "pAesKey[0x%lX], iInputLen[%d]",
                  LogPtr(this), LogPtr(pOut), LogPtr(pInput), LogPtr(pAesKey), iInputLen);
        return 0;
    }
    EVP_CIPHER_CTX* pCtx = pApi->SSLTrans_EVP_CIPHER_CTX_new();
    if (pCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, EVP_CIPHER_CTX_new Failed", LogPtr(this));
        return 0;
    }
    int iRet = 0;
    int iLen = 0;
    do
    {
        if (dwAesType == 0)
        {
            const EVP_CIPHER* pCipher = pApi->SSLTrans_EVP_AES_128_GCM();
            if (pCipher == nullptr || pApi->SSLTrans_EVP_EncryptInit_ex(pCtx, pCipher, nullptr, nullptr, nullptr) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, SSLTrans_EVP_AES_128_GCM Failed",
                          LogPtr(this));
                break;
            }
        }
        if (pApi->SSLTrans_EVP_CIPHER_CTX_ctrl(pCtx, EVP_CTRL_GCM_SET_IVLEN_VALUE, CRYPT_GCM_FIXED_IV_LEN, nullptr) != 1 ||
            pApi->SSLTrans_EVP_EncryptInit_ex(pCtx, nullptr, nullptr, pAesKey, CRYPT_GCM_FIXED_IV) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, SSLTrans_EVP_EncryptInit_ex Failed",
                      LogPtr(this));
            break;
        }
        if (pApi->SSLTrans_EVP_EncryptUpdate(pCtx, pOut, &iLen, pInput, iInputLen) != 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, SSLTrans_EVP_EncryptUpdate Failed, iInputLen[%d]",
                      LogPtr(this), iInputLen);
            break;
        }
        *pOutLen = (u32)iLen;
        int iFinal = 0;
        if (pApi->SSLTrans_EVP_EncryptFinal_ex(pCtx, pOut + iLen, &iFinal) != 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, SSLTrans_EVP_EncryptFinal_ex Failed, iOutLen[%d]",
                      LogPtr(this), iLen);
            break;
        }
        if (pApi->SSLTrans_EVP_CIPHER_CTX_ctrl(pCtx, EVP_CTRL_GCM_GET_TAG_VALUE, GCM_TAG_LEN, pTag) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmEncrypt, SSLTrans_EVP_CIPHER_CTX_ctrl Failed",
                      LogPtr(this));
            break;
        }
        iRet = 1;
    } while (0);
    pApi->SSLTrans_EVP_CIPHER_CTX_free(pCtx);
    return iRet;
}

int CSSLTrans::SSLTrans_AesGcmDecrypt(unsigned char* pOut, u32* pOutLen, unsigned char* pTag, u32 dwTagLen,
                                      u32 dwAesType, const unsigned char* pAesKey, const unsigned char* pInput,
                                      int iInputLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (pOut == nullptr || pInput == nullptr || pAesKey == nullptr || iInputLen <= 0 || pOutLen == nullptr ||
        pTag == nullptr || dwTagLen == 0 || dwTagLen > GCM_TAG_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, Invalid parameter", LogPtr(this));
        return 0;
    }
    EVP_CIPHER_CTX* pCtx = pApi->SSLTrans_EVP_CIPHER_CTX_new();
    if (pCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, EVP_CIPHER_CTX_new Failed", LogPtr(this));
        return 0;
    }
    int iRet = 0;
    int iLen = 0;
    do
    {
        if (dwAesType == 0)
        {
            const EVP_CIPHER* pCipher = pApi->SSLTrans_EVP_AES_128_GCM();
            if (pCipher == nullptr || pApi->SSLTrans_EVP_DecryptInit_ex(pCtx, pCipher, nullptr, nullptr, nullptr) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, SSLTrans_EVP_DecryptInit_ex Failed",
                          LogPtr(this));
                break;
            }
        }
        if (pApi->SSLTrans_EVP_CIPHER_CTX_ctrl(pCtx, EVP_CTRL_GCM_SET_IVLEN_VALUE, CRYPT_GCM_FIXED_IV_LEN, nullptr) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, SSLTrans_EVP_CIPHER_CTX_ctrl Failed",
                      LogPtr(this));
            break;
        }
        if (pApi->SSLTrans_EVP_DecryptInit_ex(pCtx, nullptr, nullptr, pAesKey, CRYPT_GCM_FIXED_IV) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, SSLTrans_EVP_DecryptInit_ex Failed",
                      LogPtr(this));
            break;
        }
        if (pApi->SSLTrans_EVP_DecryptUpdate(pCtx, pOut, &iLen, pInput, iInputLen) != 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, SSLTrans_EVP_DecryptUpdate Failed, dwOutLen[%d], "
                      "iInputLen[%d]",
                      LogPtr(this), iLen, iInputLen);
            break;
        }
        *pOutLen = (u32)iLen;
        if (pApi->SSLTrans_EVP_CIPHER_CTX_ctrl(pCtx, EVP_CTRL_GCM_SET_TAG_VALUE, (int)dwTagLen, pTag) != 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, SSLTrans_EVP_CIPHER_CTX_ctrl Failed, dwTagLen[%d]",
                      LogPtr(this), dwTagLen);
            break;
        }
        int iFinal = 0;
        if (pApi->SSLTrans_EVP_DecryptFinal_ex(pCtx, pOut + iLen, &iFinal) != 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_AesGcmDecrypt, SSLTrans_EVP_DecryptFinal_ex Failed, dwOutLen[%d]",
                      LogPtr(this), iLen);
            break;
        }
        *pOutLen += (u32)iFinal;
        iRet = 1;
    } while (0);
    pApi->SSLTrans_EVP_CIPHER_CTX_free(pCtx);
    return iRet;
}

int CSSLTrans::SSLTrans_ChaCha20(unsigned char* pOut, u32* pOutLen, const unsigned char* pInput, int iInputLen,
                                 const unsigned char* pKey, u32 dwCounter, const unsigned char* pNonce)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (pOut == nullptr || pOutLen == nullptr || pInput == nullptr || iInputLen <= 0 || pKey == nullptr ||
        pNonce == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ChaCha20, Invalid parameter", LogPtr(this));
        return 0;
    }
    EVP_CIPHER_CTX* pCtx = pApi->SSLTrans_EVP_CIPHER_CTX_new();
    if (pCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ChaCha20, SSLTrans_EVP_CIPHER_CTX_new Failed", LogPtr(this));
        return 0;
    }
    u8 byIv[16];
    byIv[0] = (u8)(dwCounter & 0xFF);
    byIv[1] = (u8)((dwCounter >> 8) & 0xFF);
    byIv[2] = (u8)((dwCounter >> 16) & 0xFF);
    byIv[3] = (u8)((dwCounter >> 24) & 0xFF);
    memcpy(byIv + 4, pNonce, 12);
    int iRet = 0;
    int iLen = 0;
    do
    {
        const EVP_CIPHER* pCipher = pApi->SSLTrans_EVP_CHACHA20();
        if (pCipher == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ChaCha20, SSLTrans_EVP_CHACHA20, Failed", LogPtr(this));
            break;
        }
        if (pApi->SSLTrans_EVP_DecryptInit_ex(pCtx, pCipher, nullptr, pKey, byIv) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ChaCha20, SSLTrans_EVP_DecryptInit_ex, Failed",
                      LogPtr(this));
            break;
        }
        if (pApi->SSLTrans_EVP_DecryptUpdate(pCtx, pOut, &iLen, pInput, iInputLen) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ChaCha20, SSLTrans_EVP_DecryptUpdate Failed, InputLen[%d]",
                      LogPtr(this), iInputLen);
            break;
        }
        *pOutLen = (u32)iLen;
        int iFinal = 0;
        if (pApi->SSLTrans_EVP_DecryptFinal_ex(pCtx, pOut + iLen, &iFinal) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_ChaCha20, SSLTrans_EVP_DecryptFinal_ex Failed, dwOutLen[%d]",
                      LogPtr(this), iLen);
            break;
        }
        *pOutLen += (u32)iFinal;
        iRet = 1;
    } while (0);
    pApi->SSLTrans_EVP_CIPHER_CTX_free(pCtx);
    return iRet;
}

int CSSLTrans::SSLTrans_RAND_Bytes(unsigned char* pBuf, int iNum)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_RAND_Bytes(pBuf, iNum);
}

i32 CSSLTrans::SSLTrans_OctetStringEncode(const unsigned char* pData, i32 iDataLen, unsigned char* pOut, i32 iOutSize)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    ASN1_OCTET_STRING* pOs = pApi->SSLTrans_ASN1_OCTET_STRING_new();
    if (pOs == nullptr)
        return -1;
    i32 iRet = -1;
    if (pApi->SSLTrans_ASN1_OCTET_STRING_set(pOs, pData, iDataLen) == 1)
    {
        int n = pApi->SSLTrans_i2d_ASN1_OCTET_STRING(pOs, nullptr);
        if (n >= 1 && n <= iOutSize && pOut != nullptr)
        {
            unsigned char* p = pOut;
            if (pApi->SSLTrans_i2d_ASN1_OCTET_STRING(pOs, &p) >= 1)
                iRet = n;
        }
    }
    pApi->SSLTrans_ASN1_OCTET_STRING_free(pOs);
    return iRet;
}

i32 CSSLTrans::SSLTrans_OctetStringDecode(const unsigned char* pDer, i32 iDerLen, unsigned char* pOut, i32 iOutSize)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    if (pDer == nullptr || iDerLen < 1 || pOut == nullptr)
        return -1;
    const unsigned char* p = pDer;
    ASN1_OCTET_STRING* pOs = pApi->SSLTrans_d2i_ASN1_OCTET_STRING(nullptr, &p, iDerLen);
    if (pOs == nullptr)
        return -1;
    // ASN1_STRING layout: int length, int type, unsigned char* data.
    struct AsnString
    {
        int            length;
        int            type;
        unsigned char* data;
    };
    const AsnString* pStr = reinterpret_cast<const AsnString*>(pOs);
    i32 iRet = -1;
    if (pStr->length >= 1 && pStr->length <= iOutSize)
    {
        memcpy(pOut, pStr->data, (size_t)pStr->length);
        iRet = pStr->length;
    }
    pApi->SSLTrans_ASN1_OCTET_STRING_free(pOs);
    return iRet;
}

} // namespace Ostrix
