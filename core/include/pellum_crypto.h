// Core function interface: hashes, HMACs, key agreement, ciphers, CRC-32 and
// compression.
#pragma once

#include "crypto_params.h"
#include "zem_types.h"

namespace Ostrix {
class CQobCryptInterface;
}

// No result: the output is zeroed first and the last error is set on failure
// (callers check Pellum_GetLastError).
void Pellum_MD5(const u8* pData, i32 iLen, u8 byOut[16]);
void Pellum_MD5Hex(const u8* pData, i32 iLen, char szOut[32], u32 bUpper);
void Pellum_HMAC_MD5_Encrypt(const u8* pKey, i32 iKeyLen, const u8* pData, i32 iDataLen, u8 byOut[16]);
BOOL Pellum_StrSHA256(const u8* pData, i32 iLen, u8 byOut[32]);
BOOL Pellum_SHA256Hex(const u8* pData, i32 iLen, char szOut[65]);
BOOL Pellum_SM3_Original(const u8* pData, i32 iLen, u8 byOut[32]);
BOOL Pellum_SM3(const u8* pData, i32 iLen, char szOut[65]);
BOOL Pellum_HMAC_SHA256(const u8* pKey, i32 iKeyLen, const u8* pData, i32 iDataLen, u8 byOut[32], u32 dwFlag);

BOOL Pellum_ECDHComputeShareKey(i32 iType, u8* pShareKey, u32* pShareKeyLen, const u8* pPriKey, i32 iPriKeyLen,
                                const u8* pPeerPubKey, i32 iPeerPubKeyLen);
BOOL Pellum_ECCDHComputeShareKey(i32 iType, u8* pShareKey, u32* pShareKeyLen, const u8* pPriKey, i32 iPriKeyLen,
                                 const u8* pPeerPubKey, i32 iPeerPubKeyLen);
int  Pellum_CHACHA20(u8* pOut, u32* pOutLen, const u8* pInput, i32 iInputLen, const u8* pKey, u32 dwCounter,
                     const u8* pNonce);

int  Pellum_GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
int  Pellum_GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
int  Pellum_DecryptByPrivateKeyEx(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                  u8* pOutputBuf, u32* pOutputBufLen);
int  Pellum_DecryptByPrivateKeyEx2048(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                      u8* pOutputBuf, u32* pOutputBufLen);
Ostrix::CQobCryptInterface* Pellum_CreateQOBEncrypt();
void Pellum_DestroyQOBEncrypt(Ostrix::CQobCryptInterface* pEncrypt);
int  Pellum_GeneratePublicKey(Ostrix::CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen);
int  Pellum_GeneratePublicKey2048(Ostrix::CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen);
int  Pellum_DecryptByPrivateKey(Ostrix::CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf,
                                u8* pOutputBuf);
int  Pellum_DecryptByPrivateKey2048(Ostrix::CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf,
                                    u8* pOutputBuf);
int  Pellum_EncryptByAesCbc(CRYPT_AES_PARAM* pParam);
int  Pellum_DecryptByAesCbc(CRYPT_AES_PARAM* pParam);
int  Pellum_EncryptByAesEcb(CRYPT_AES_PARAM* pParam);
int  Pellum_DecryptByAesEcb(CRYPT_AES_PARAM* pParam);
int  Pellum_GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
int  Pellum_SM2Encrypt(CRYPT_SM2_PARAM* pParam);
int  Pellum_SM2Decrypt(CRYPT_SM2_PARAM* pParam);
int  Pellum_GenerateSM2PublicKey(Ostrix::CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen);
int  Pellum_DecryptBySM2PrivateKey(Ostrix::CQobCryptInterface* pInterface, const u8* pInputBuf, i32 iInputBufLen,
                                   u8* pOutputBuf, i32 iOutputBufLen);
int  Pellum_SM4Encrypt(CRYPT_SM4_PARAM* pParam);
int  Pellum_SM4Decrypt(CRYPT_SM4_PARAM* pParam);
int  Pellum_GenerateECDHKey(i32 iType, ECDH_KEY_PARAM* pParam);
int  Pellum_CRC32(u32 dwCrc, const u8* pBuf, u32 dwLen, u32* pdwCrc);
i32  Pellum_ASN1_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
i32  Pellum_ASN1_Decode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);

int  Pellum_Compress(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutLen);
int  Pellum_UnCompress(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutLen);
int  Pellum_ZlibCompress(const u8* pSrc, u32 dwSrcLen, u8* pDest, u32 dwDestSize);
int  Pellum_ZlibUnCompress(const u8* pSrc, u32 dwSrcLen, u8* pDest, u32 dwDestSize);
