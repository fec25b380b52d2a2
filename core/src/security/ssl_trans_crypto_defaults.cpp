// Fallback bodies of the transport's cryptographic operations. They are weak:
// the crypto sources define the real operations and take their place at link
// time; without them every operation reports failure.
#include "ssl_trans.h"

#define LANYX_WEAK __attribute__((weak))

namespace Ostrix {

LANYX_WEAK int CSSLTrans::SSLTrans_HMAC_SM3(const void*, int, const unsigned char*, int, unsigned char*, unsigned int*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_HMAC_SHA(int, const void*, int, const unsigned char*, int, unsigned char*, unsigned int*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SHA256_Init(SHA256_CTX*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SHA256_Update(SHA256_CTX*, const void*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SHA256_Final(unsigned char*, SHA256_CTX*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SHA256(const unsigned char*, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SHA384(const unsigned char*, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SHA512(const unsigned char*, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_MD5(const unsigned char*, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_PKCS5_PBKDF2_HMAC_SHA256(const char*, int, const unsigned char*, int, int, int, unsigned char*) { return -1; }
LANYX_WEAK int CSSLTrans::SSLTrans_PKCS5_PBKDF2_HMAC_SM3(const char*, int, const unsigned char*, int, int, int, unsigned char*) { return -1; }
LANYX_WEAK int CSSLTrans::SSLTrans_GenerateECDHPubPriKey(int, unsigned char*, u32*, unsigned char*, u32*, unsigned char*, u32*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_ECDHComputeShareKey(int, unsigned char*, u32*, const unsigned char*, int, const unsigned char*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_ECCDHComputeShareKey(int, unsigned char*, u32*, const unsigned char*, int, const unsigned char*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_ChaCha20(unsigned char*, u32*, const unsigned char*, int, const unsigned char*, u32, const unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_GeneralRSAKey(unsigned char*, u32*, unsigned char*, u32*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_GeneralRSAKey2048(unsigned char*, u32*, unsigned char*, u32*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_DecryptByPrivateKey(int, const unsigned char*, unsigned char*, const unsigned char*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_DecryptByPrivateKey2048(int, const unsigned char*, unsigned char*, const unsigned char*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_GenerateSM2Key(unsigned char*, u32*, unsigned char*, u32*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_AesCbcEncrypt(const unsigned char*, const unsigned char*, unsigned char*, int, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_AesCbcDecrypt(const unsigned char*, const unsigned char*, unsigned char*, int, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_AesEcbEncrypt(const unsigned char*, const unsigned char*, unsigned char*, int, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_AesEcbDecrypt(const unsigned char*, const unsigned char*, unsigned char*, int, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SM2Encrypt(CRYPT_SM2_PARAM*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SM2Decrypt(CRYPT_SM2_PARAM*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SM3(const unsigned char*, int, unsigned char*) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_SM4(CRYPT_SM4_PARAM*, BOOL) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_AesGcmEncrypt(unsigned char*, u32*, unsigned char*, u32, u32, const unsigned char*, const unsigned char*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_AesGcmDecrypt(unsigned char*, u32*, unsigned char*, u32, u32, const unsigned char*, const unsigned char*, int) { return 0; }
LANYX_WEAK int CSSLTrans::SSLTrans_RAND_Bytes(unsigned char* pBuf, int iNum) { return GetGlobalOpenSSLAPI()->SSLTrans_RAND_Bytes(pBuf, iNum); }
LANYX_WEAK i32 CSSLTrans::SSLTrans_OctetStringEncode(const unsigned char*, i32, unsigned char*, i32) { return -1; }
LANYX_WEAK i32 CSSLTrans::SSLTrans_OctetStringDecode(const unsigned char*, i32, unsigned char*, i32) { return -1; }

} // namespace Ostrix
