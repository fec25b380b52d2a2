// Parameter records and selectors of the crypto operations (transport
// ciphers, cipher wrapper, key holders).
#pragma once

#include "zem_types.h"

namespace Ostrix {
class CQobCryptInterface;
}

// Curves of the EC key operations (ECDH_KEY_TYPE).
enum ECDH_KEY_TYPE
{
    TYPE_SECP_256_R1 = 2,
    TYPE_SECP_384_R1 = 3,
    TYPE_SECP_SM2    = 16,
};

// OpenSSL curve numbers of the selectors above.
#define CRYPT_NID_P256  415
#define CRYPT_NID_P384  715
#define CRYPT_NID_SM2   1172

// Digest selectors of SSLTrans_HMAC_SHA.
#define CRYPT_HMAC_SHA256  1
#define CRYPT_HMAC_SHA1    2
#define CRYPT_HMAC_MD5     3
#define CRYPT_HMAC_SHA384  7

// SM4 modes (CRYPT_SM4_PARAM::dwMode).
#define CRYPT_SM4_MODE_CBC    0
#define CRYPT_SM4_MODE_ECB    1
#define CRYPT_SM4_MODE_CFB    2
#define CRYPT_SM4_MODE_OFB    3
#define CRYPT_SM4_MODE_CTR    4
#define CRYPT_SM4_MODE_CBC2   5

// Sizes of the SM2 forms.
#define CRYPT_SM2_PRIKEY_LEN   32
#define CRYPT_SM2_PUBKEY_LEN   65
#define CRYPT_SM2_KEYPAIR_LEN  97
#define CRYPT_SM2_C3_OFFSET    65
#define CRYPT_SM2_C2_OFFSET    97
#define CRYPT_SM2_OVERHEAD     97

// SM2 encryption or decryption of one buffer.
struct CRYPT_SM2_PARAM
{
    Ostrix::CQobCryptInterface* pInterface;
    const u8*                   pInputBuf;
    i32                         iInputBufLen;
    u8*                         pOutputBuf;
    i32                         iOutputBufLen;   // in: buffer size, out: output length
    const u8*                   pKey;            // public point to encrypt, private scalar to decrypt
    i32                         iKeyLen;
};

// SM4 in one of the modes above.
struct CRYPT_SM4_PARAM
{
    Ostrix::CQobCryptInterface* pInterface;
    const u8*                   pInputBuf;
    i32                         iInputBufLen;
    u8*                         pOutputBuf;
    i32                         iOutputBufLen;   // out: output length
    const u8*                   pKey;
    i32                         iKeyLen;
    const u8*                   pIv;
    i32                         iIvLen;
    u32                         dwMode;
};

// AES through the cipher wrapper.
struct CRYPT_AES_PARAM
{
    Ostrix::CQobCryptInterface* pInterface;
    const u8*                   pInputBuf;
    i32                         iInputBufLen;
    u8*                         pOutputBuf;
    i32                         iOutputBufLen;
    const u8*                   pKey;
    i32                         iKeyLen;
    const u8*                   pIv;
    i32                         iIvLen;
};

// A caller's copy of one EC key pair from the EC key holder.
struct ECDH_KEY_PARAM
{
    u8* pPriKeyBuf;
    u8* pPubKeyBuf;
    u32 dwPriKeyBufSize;
    u32 dwPubKeyBufSize;
    u32 dwPriKeyLen;
    u32 dwPubKeyLen;
    u32 dwKeyType;   // P-256: 1 DER SubjectPublicKeyInfo, else the point; SM2: 4 point, 5 second form
};

#define ECDH_KEY_FORM_P256_DER   1
#define ECDH_KEY_FORM_SM2_POINT  4
#define ECDH_KEY_FORM_SM2_OTHER  5
