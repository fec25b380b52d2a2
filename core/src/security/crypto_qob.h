// Cipher wrapper CQOBEncrypt behind CQobCryptInterface and the Interim_
// crypto calls over it, the key holders and the zlib CRC-32.
#pragma once

#include "crypto_params.h"
#include "zem_types.h"

namespace Ostrix {

// Declares an abstract cipher interface, the class that implements it and free functions for
// callers. Interim_CreateQOBEncrypt hands out an interface pointer, the Interim calls that take
// such a pointer work with that object, and Interim_DestroyQOBEncrypt ends its life. The remaining
// Interim calls take no object, so the caller supplies what they need each time. Key material of
// an object sits in fixed-size arrays, each with a length field beside it.
class CQobCryptInterface
{
public:
    virtual ~CQobCryptInterface() {}
    // Only the public half goes back to the caller; there is no parameter for the private one.
    // GenerateRSAKey differs in handing over both halves.
    virtual int  GeneratePublicKey(u8* pKey, u32* pKeyLen) = 0;
    virtual int  GeneratePublicKey2048(u8* pKey, u32* pKeyLen) = 0;
    // There is no key parameter and no output size: the key has to be in the object beforehand,
    // and the caller must provide enough room for the plaintext. With RSA that is never more than
    // the modulus size, 128 bytes for a 1024-bit key.
    virtual int  DecryptByPrivateKey(i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf) = 0;
    virtual int  DecryptByPrivateKey2048(i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf) = 0;
    virtual void SetPrivateKey(const u8* pKey, i32 iKeyLen) = 0;
    virtual int  GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) = 0;
    // As GenerateRSAKey with a modulus of iBits (512 to 1024).
    virtual int  GenerateRSAKeyBits(i32 iBits, u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) = 0;
    virtual int  GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) = 0;
    virtual int  GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) = 0;
    // Key and IV are set apart from the cipher calls, so both must be in place before
    // AesCbcEncrypt or AesCbcDecrypt runs.
    virtual void SetAesCbcKey(const u8* pKey, i32 iKeyLen) = 0;
    virtual void SetAesCbcIv(const u8* pIv, i32 iIvLen) = 0;
    virtual int  AesCbcEncrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) = 0;
    virtual int  AesCbcDecrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) = 0;
    virtual int  AesEcbEncrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) = 0;
    virtual int  AesEcbDecrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) = 0;
    virtual int  SM2(CRYPT_SM2_PARAM* pParam, BOOL bEncrypt) = 0;
    virtual int  GenerateSM2PublicKey(u8* pKey, u32* pKeyLen) = 0;
    virtual int  DecryptBySM2PrivateKey(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf,
                                        i32 iOutputBufLen) = 0;
    // Key, IV, mode and buffers travel in the record, as FillSM4 in crypto_provider.cpp shows, so
    // no setter has to run first.
    virtual int  SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt) = 0;
};

// These are buffer sizes in bytes, not key sizes in bits. They bound what the arrays of
// CQOBEncrypt can hold, so a longer key encoding needs a larger value here.
#define QOB_RSA1024_PRI_SIZE  2048
#define QOB_RSA1024_PUB_SIZE  1024
// 32 bytes fit the longest AES key (AES-256); shorter keys leave part of the array unused.
#define QOB_AES_KEY_SIZE      32
#define QOB_AES_IV_SIZE       16
#define QOB_RSA2048_SIZE      2048

// The class has no lock among its members, so threads sharing one instance must arrange their own
// order between setting a key and using it.
class CQOBEncrypt : public CQobCryptInterface
{
public:
    CQOBEncrypt();
    virtual ~CQOBEncrypt();

    virtual int  GeneratePublicKey(u8* pKey, u32* pKeyLen) override;
    virtual int  GeneratePublicKey2048(u8* pKey, u32* pKeyLen) override;
    virtual int  DecryptByPrivateKey(i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf) override;
    virtual int  DecryptByPrivateKey2048(i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf) override;
    virtual void SetPrivateKey(const u8* pKey, i32 iKeyLen) override;
    virtual int  GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) override;
    virtual int  GenerateRSAKeyBits(i32 iBits, u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) override;
    virtual int  GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) override;
    virtual int  GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen) override;
    virtual void SetAesCbcKey(const u8* pKey, i32 iKeyLen) override;
    virtual void SetAesCbcIv(const u8* pIv, i32 iIvLen) override;
    virtual int  AesCbcEncrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) override;
    virtual int  AesCbcDecrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) override;
    virtual int  AesEcbEncrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) override;
    virtual int  AesEcbDecrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen) override;
    virtual int  SM2(CRYPT_SM2_PARAM* pParam, BOOL bEncrypt) override;
    virtual int  GenerateSM2PublicKey(u8* pKey, u32* pKeyLen) override;
    virtual int  DecryptBySM2PrivateKey(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf,
                                        i32 iOutputBufLen) override;
    virtual int  SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt) override;

    // Not part of the interface, so callers holding a CQobCryptInterface pointer cannot reach it.
    // A block from AlignMalloc goes back through AlignFree.
    void* AlignMalloc(i32 iSize, i32 iAlign);
    void  AlignFree(void* pPtr);

private:
    u8  m_byPriKey[QOB_RSA1024_PRI_SIZE];
    u32 m_dwPriKeyLen;
    u8  m_byPubKey[QOB_RSA1024_PUB_SIZE];
    u32 m_dwPubKeyLen;
    u8  m_byAesKey[QOB_AES_KEY_SIZE];
    i32 m_iAesKeyLen;
    u8  m_byAesIv[QOB_AES_IV_SIZE];
    i32 m_iAesIvLen;
    u8  m_byPriKey2048[QOB_RSA2048_SIZE];
    u32 m_dwPriKeyLen2048;
    u8  m_byPubKey2048[QOB_RSA2048_SIZE];
    u32 m_dwPubKeyLen2048;
    u8  m_bySM2PriKey[CRYPT_SM2_PRIKEY_LEN];
    u32 m_dwSM2PriKeyLen;
    u8  m_bySM2PubKey[CRYPT_SM2_PUBKEY_LEN];
    u32 m_dwSM2PubKeyLen;
};

} // namespace Ostrix

int  Interim_GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
// The private key comes as bytes with each call, unlike Interim_DecryptByPrivateKey, which relies
// on the object passed in.
int  Interim_DecryptByPrivateKeyEx(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                   u8* pOutputBuf, u32* pOutputBufLen);
int  Interim_GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
int  Interim_DecryptByPrivateKeyEx2048(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf,
                                       u32 dwInputBufLen, u8* pOutputBuf, u32* pOutputBufLen);
int  Interim_GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
int  Interim_GenerateECDHKey(i32 iType, ECDH_KEY_PARAM* pParam);
// The caller owns the returned object and gives it back through Interim_DestroyQOBEncrypt.
Ostrix::CQobCryptInterface* Interim_CreateQOBEncrypt();
void Interim_DestroyQOBEncrypt(Ostrix::CQobCryptInterface* pEncrypt);
int  Interim_GeneratePublicKey(Ostrix::CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen);
int  Interim_DecryptByPrivateKey(Ostrix::CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf,
                                 u8* pOutputBuf);
int  Interim_GeneratePublicKey2048(Ostrix::CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen);
int  Interim_DecryptByPrivateKey2048(Ostrix::CQobCryptInterface* pInterface, i32 iInputBufLen,
                                     const u8* pInputBuf, u8* pOutputBuf);
int  Interim_EncryptByAesCbc(CRYPT_AES_PARAM* pParam);
int  Interim_DecryptByAesCbc(CRYPT_AES_PARAM* pParam);
int  Interim_EncryptByAesEcb(CRYPT_AES_PARAM* pParam);
int  Interim_DecryptByAesEcb(CRYPT_AES_PARAM* pParam);
int  Interim_SM2(CRYPT_SM2_PARAM* pParam, BOOL bEncrypt);
int  Interim_GenerateSM2PublicKey(Ostrix::CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen);
int  Interim_DecryptBySM2PrivateKey(Ostrix::CQobCryptInterface* pInterface, const u8* pInputBuf,
                                    i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen);
int  Interim_SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt);
// dwCrc is the running value: in the zlib scheme it starts at 0, and passing the result of one
// chunk in with the next gives the same sum as one call over both. The checksum comes back through
// pdwCrc, apart from the return value.
int  Interim_CRC32(u32 dwCrc, const u8* pBuf, u32 dwLen, u32* pdwCrc);
