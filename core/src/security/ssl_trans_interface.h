// TLS/DTLS transport interface: parameter records, the abstract transport
// CSSLTransInterface and the flat calls that make, configure and destroy
// transports.
#pragma once

#include "link_cond.h"
#include "security/openssl_api.h"
#include "zem_types.h"

// SSL_VERSION: method of a context (clients 0..6, DTLS servers 10..12).
#define SSL_VERSION_SSLV23     0
// The numbers are this interface's own selectors, so each one has to be mapped to an OpenSSL
// method where a context is made; none of them is a protocol number from the wire.
#define SSL_VERSION_SSLV2      1
#define SSL_VERSION_SSLV3      2
#define SSL_VERSION_TLSV1      3
#define SSL_VERSION_TLSV1_1    4
#define SSL_VERSION_TLSV1_2    5
#define SSL_VERSION_TLS        6
#define SSL_VERSION_DTLSV1     10
#define SSL_VERSION_DTLSV1_2   11
#define SSL_VERSION_DTLS       12

// SSL_VERIFY_MODE_*: link_cond.h.

// File types of SSL_TRANS_PARAM.
#define SSL_TRANS_FILETYPE_PEM   0
// PEM is 0, so a zeroed SSL_TRANS_PARAM selects PEM for both files. OpenSSL's own constants are 1
// for PEM and 2 for ASN.1, so these values can't go to its file calls unmapped.
#define SSL_TRANS_FILETYPE_ASN1  1

// Smallest RSA modulus the pair generators make.
#define RSA_KEY_BITS_MIN         512

// Certificate, key and verify settings of one transport set-up.
// Callers zero the record and pass sizeof(SSL_TRANS_PARAM).
struct SSL_TRANS_PARAM
{
    // Takes one of the SSL_VERIFY_MODE_* values. The four u8 fields fill four bytes; the pointers
    // behind them then start at offset 4 in a 32-bit build and at offset 8 in a 64-bit one.
    u8    byVerifyMode;
    u8    byCertificateFileType;
    u8    byPrivateKeyFileType;
    u8    byRes1;
    // The record has no destructor and only holds the three path pointers, so whoever sets them
    // keeps the strings and releases them.
    char* pUserCertificateFile;
    char* pUserPrivateKeyFile;
    char* pCACertificateFile;
    // Part of the size that callers pass. With natural alignment the record takes 4 + 3 * 4 + 128
    // = 144 bytes with 32-bit pointers and 8 + 3 * 8 + 128 = 160 with 64-bit ones, so both sides
    // must be built for the same pointer width.
    u8    byRes[128];
};

// Calendar time of a certificate date, UTC.
struct SSL_CERT_TIME
{
    u32 dwYear;
    u32 dwMonth;
    u32 dwDay;
    u32 dwHour;
    u32 dwMinute;
    u32 dwSecond;
};
// Six u32 fields of 4 bytes leave no room for padding. SSL_CERT_INFO embeds the record twice, so a
// change of its size also breaks the second assertion below.
static_assert(sizeof(SSL_CERT_TIME) == 24, "SSL_CERT_TIME is 24 bytes");

// One certificate handed to the host's certificate check callback.
struct SSL_CERT_INFO
{
    u32           dwRes;
    // Both names have 64 bytes in all, which leaves 63 characters when the string is terminated; a
    // longer distinguished name can't be held whole.
    char          szIssuer[64];
    char          szSubject[64];
    SSL_CERT_TIME struNotBefore;
    SSL_CERT_TIME struNotAfter;
    // Spare room that keeps the size fixed. A new field has to be cut out of this array, or hosts
    // built against the old layout would disagree about the record.
    u8            byRes[1024];
};
// The sum is 4 + 64 + 64 + 24 + 24 + 1024 = 1204. No member needs more than 4-byte alignment and
// the char arrays are multiples of 4, so the layout has no padding and holds for 32-bit and 64-bit
// builds alike.
static_assert(sizeof(SSL_CERT_INFO) == 1204, "SSL_CERT_INFO is 1204 bytes");

// Certificate check callback: non-zero accepts the certificate.
typedef BOOL (*SSL_VERIFY_CALLBACK)(int preverify_ok, SSL_CERT_INFO* pInfo, void* pUserData);

// The core's certificate configuration (local configuration type 20).
struct SSL_CA_CFG
{
    char                szCAPath[256];
    // Has the signature of SSL_VERIFY_CALLBACK, whose last argument is an untyped user pointer;
    // pUserData below is the matching field for it.
    SSL_VERIFY_CALLBACK fnVerifyCB;
    void*               pUserData;
    u8                  byRes[64];
};

// Records of the SM2 and SM4 crypto operations.
struct CRYPT_SM2_PARAM;
// Declared but not defined here, because the interface only passes pointers to them. Code that
// reads their fields needs the full definitions, as the key operations do by including
// crypto_params.h.
struct CRYPT_SM4_PARAM;

namespace Ostrix {

// Purely abstract apart from its constructor and destructor. Callers reach the methods through the
// virtual table, whose slots follow the declaration order, so inserting, removing or reordering a
// method requires every user of this header to be rebuilt.
class CSSLTransInterface
{
public:
    CSSLTransInterface() {}
    // Virtual, so that deleting through a CSSLTransInterface pointer runs the destructor of the
    // implementing class.
    virtual ~CSSLTransInterface() {}

    virtual int  Reserved1() = 0;
    virtual BOOL SSLTrans_new() = 0;
    virtual BOOL SSLTrans_connect(int fdSocket) = 0;
    virtual BOOL SSLTrans_shutdown() = 0;
    virtual BOOL SSLTrans_accept(int fdSocket) = 0;
    virtual BOOL SSLTrans_accept_with_timeout(int fdSocket, int iTimeout) = 0;
    virtual BOOL SSLTrans_SynAccept_with_timeout(int fdSocket, int iTimeout) = 0;
    virtual int  SSLTrans_write(const void* pData, int iLen) = 0;
    virtual int  SSLTrans_read(void* pBuf, int iBufLen, int* pbFinish) = 0;
    virtual BOOL SSLTrans_connect_with_timeout(int fdSocket, int iTimeout) = 0;
    virtual int  SSLTrans_write_with_timeout(int fdSocket, const void* pData, int iLen, int iTimeout) = 0;
    virtual int  SSLTrans_read_with_timeout(int fdSocket, void* pBuf, int iBufLen, int iTimeout) = 0;
    virtual int  SSLTrans_read_with_BIO(const void* pIn, int iInLen, void* pOut, int iOutLen, int* piState) = 0;
    virtual int  SSLTrans_write_with_BIO(const void* pIn, int iInLen, void* pOut, int iOutLen) = 0;
    virtual BIO* SSLTrans_bio_new(const BIO_METHOD* pMethod) = 0;
    virtual const BIO_METHOD* SSLTrans_bio_s_mem() = 0;
    virtual void SSLTrans_set_bio(SSL* pSSL, BIO* pReadBio, BIO* pWriteBio) = 0;
    virtual int  SSLTrans_bio_read(BIO* pBio, void* pBuf, int iLen) = 0;
    virtual int  SSLTrans_bio_write(BIO* pBio, const void* pBuf, int iLen) = 0;
    virtual BOOL SSL_BIO_set_read_write() = 0;
    virtual BIO* SSLTrans_bio_new_dgram(int fd, int iCloseFlag) = 0;
    // OpenSSL's call of this kind takes a list of names that each follow a length byte, so "h2" is
    // the three bytes 02 68 32. It also returns 0 for success, the opposite of most OpenSSL calls.
    virtual int  SSLTrans_CTX_set_alpn_protos(const unsigned char* pProtos, unsigned int iLen) = 0;
    virtual int  SSLTrans_set_alpn_protos(const unsigned char* pProtos, unsigned int iLen) = 0;
    virtual int  SSLTrans_set_tlsext_host_name(const char* pHost) = 0;
    virtual void SSLTrans_CTX_set_alpn_select_cb(SSL_ALPN_SELECT_CB cb, void* pArg) = 0;
    // In OpenSSL's function of this kind the result points into one of the two input lists and is
    // not a copy, so the lists must outlive its use.
    virtual int  SSLTrans_select_next_proto(unsigned char** ppOut, unsigned char* pOutLen,
                                            const unsigned char* pServer, unsigned int dwServerLen,
                                            const unsigned char* pClient, unsigned int dwClientLen) = 0;
    // OpenSSL hands out the selected name as a borrowed pointer with a separate length. It is not
    // a terminated string, and the length is 0 when nothing was negotiated.
    virtual void SSLTrans_get0_alpn_selected(const unsigned char** ppData, unsigned int* pLen) = 0;
    virtual int  SSLTrans_CTX_use_certificate_file(const char* pFile, int iType) = 0;
    virtual int  SSLTrans_CTX_use_PrivateKey_file(const char* pFile, int iType) = 0;
    virtual int  SSLTrans_CTX_check_private_key() = 0;
    virtual void SSLTrans_CTX_set_verify(int iMode, SSL_VERIFY_CB cb) = 0;
    virtual int  SSLTrans_CTX_load_verify_locations(const char* pFile) = 0;
    virtual long SSLTrans_CTX_ctrl(int iCmd, long lArg, void* pArg) = 0;
    virtual int  SSLTrans_set_cipher_list(const char* pList) = 0;
    virtual int  SSLTrans_CTX_set_cipher_list(const char* pList) = 0;
    virtual int  Reserved2(void* pArg) = 0;
    virtual BOOL SSLTrans_CTX_set_ecdhparam() = 0;
    virtual void SSLTrans_CTX_set_cookie_generate_cb(SSL_COOKIE_GENERATE_CB cb) = 0;
    virtual void SSLTrans_CTX_set_cookie_verify_cb(SSL_COOKIE_VERIFY_CB cb) = 0;

    // Cryptographic operations (no connection state).
    virtual int SSLTrans_HMAC_SM3(const void* pKey, int iKeyLen, const unsigned char* pData, int iDataLen,
                                  unsigned char* pOut, unsigned int* pOutLen) = 0;
    virtual int SSLTrans_HMAC_SHA(int enumType, const void* pKey, int iKeyLen, const unsigned char* pData,
                                  int iDataLen, unsigned char* pOut, unsigned int* pOutLen) = 0;
    // The three streaming calls share the caller's context and must run in the order Init, any
    // number of Update calls, Final. A context that has been finalised needs a new Init before the
    // next message.
    virtual int SSLTrans_SHA256_Init(SHA256_CTX* pCtx) = 0;
    virtual int SSLTrans_SHA256_Update(SHA256_CTX* pCtx, const void* pData, int iLen) = 0;
    virtual int SSLTrans_SHA256_Final(unsigned char* pOut, SHA256_CTX* pCtx) = 0;
    // The one-shot digests take no output size, so pOut must have room for the full result: 32
    // bytes for SHA-256, 48 for SHA-384, 64 for SHA-512 and 16 for MD5.
    virtual int SSLTrans_SHA256(const unsigned char* pData, int iLen, unsigned char* pOut) = 0;
    virtual int SSLTrans_SHA384(const unsigned char* pData, int iLen, unsigned char* pOut) = 0;
    virtual int SSLTrans_SHA512(const unsigned char* pData, int iLen, unsigned char* pOut) = 0;
    virtual int SSLTrans_MD5(const unsigned char* pData, int iLen, unsigned char* pOut) = 0;
    // iKeyLen is the number of bytes to derive into pOutKey. Both sides need the same salt,
    // iteration count and key length to arrive at the same key.
    virtual int SSLTrans_PKCS5_PBKDF2_HMAC_SHA256(const char* pPassword, int iPasswordLen,
                                                  const unsigned char* pSalt, int iSaltLen, int iIterations,
                                                  int iKeyLen, unsigned char* pOutKey) = 0;
    virtual int SSLTrans_PKCS5_PBKDF2_HMAC_SM3(const char* pPassword, int iPasswordLen,
                                               const unsigned char* pSalt, int iSaltLen, int iIterations,
                                               int iKeyLen, unsigned char* pOutKey) = 0;
    // The length arguments are results and are not read as capacities, so each buffer must be
    // large enough beforehand; 512 bytes cover whatever is written. The DER public key is optional
    // and is made for P-256 alone.
    virtual int SSLTrans_GenerateECDHPubPriKey(int iType, unsigned char* pPubKey, u32* pPubKeyLen,
                                               unsigned char* pPriKey, u32* pPriKeyLen,
                                               unsigned char* pPubKeyDer, u32* pPubKeyDerLen) = 0;
    // The peer key is a raw encoded curve point here, such as the one returned in pPubKey by the
    // pair generator, while the private key is DER.
    virtual int SSLTrans_ECDHComputeShareKey(int iType, unsigned char* pShareKey, u32* pShareKeyLen,
                                             const unsigned char* pPriKey, int iPriKeyLen,
                                             const unsigned char* pPeerPubKey, int iPeerPubKeyLen) = 0;
    // Differs from the call above in the peer key, which is a DER public key such as the
    // generator's pPubKeyDer.
    virtual int SSLTrans_ECCDHComputeShareKey(int iType, unsigned char* pShareKey, u32* pShareKeyLen,
                                              const unsigned char* pPriKey, int iPriKeyLen,
                                              const unsigned char* pPeerPubKey, int iPeerPubKeyLen) = 0;
    virtual int SSLTrans_ChaCha20(unsigned char* pOut, u32* pOutLen, const unsigned char* pInput, int iInputLen,
                                  const unsigned char* pKey, u32 dwCounter, const unsigned char* pNonce) = 0;
    // Both keys come back as PKCS #1 DER. Each buffer needs room for up to 1024 bytes, and up to
    // 2048 in the 2048-bit variant, since the lengths are results only.
    virtual int SSLTrans_GeneralRSAKey(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                       u32* pPriKeyLen) = 0;
    // An RSA pair of iBits (512 to 1024) in the buffers of the 1024-bit pair.
    virtual int SSLTrans_GeneralRSAKeyBits(int iBits, unsigned char* pPubKey, u32* pPubKeyLen,
                                           unsigned char* pPriKey, u32* pPriKeyLen) = 0;
    virtual int SSLTrans_GeneralRSAKey2048(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                           u32* pPriKeyLen) = 0;
    // Returns 1 or 0 and not the length of the plain text, so the caller has to know the length
    // from the message itself.
    virtual int SSLTrans_DecryptByPrivateKey(int iInputLen, const unsigned char* pInput, unsigned char* pOutput,
                                             const unsigned char* pPriKey, int iPriKeyLen) = 0;
    virtual int SSLTrans_DecryptByPrivateKey2048(int iInputLen, const unsigned char* pInput,
                                                 unsigned char* pOutput, const unsigned char* pPriKey,
                                                 int iPriKeyLen) = 0;
    virtual int SSLTrans_GenerateSM2Key(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                        u32* pPriKeyLen) = 0;
    // pIv is not const, so an implementation may change it while chaining; a caller that needs the
    // initial value again should keep a copy.
    virtual int SSLTrans_AesCbcEncrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen, unsigned char* pIv) = 0;
    virtual int SSLTrans_AesCbcDecrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen, unsigned char* pIv) = 0;
    virtual int SSLTrans_AesEcbEncrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen) = 0;
    virtual int SSLTrans_AesEcbDecrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen) = 0;
    // iOutputBufLen in the record goes in as the capacity of the output buffer and comes back as
    // the length of the result. Set it again before the record is reused.
    virtual int SSLTrans_SM2Encrypt(CRYPT_SM2_PARAM* pParam) = 0;
    virtual int SSLTrans_SM2Decrypt(CRYPT_SM2_PARAM* pParam) = 0;
    virtual int SSLTrans_SM3(const unsigned char* pData, int iLen, unsigned char* pOut) = 0;
    virtual int SSLTrans_SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt) = 0;
    virtual int SSLTrans_AesGcmEncrypt(unsigned char* pOut, u32* pOutLen, unsigned char* pTag, u32 dwTagLen,
                                       u32 dwAesType, const unsigned char* pAesKey, const unsigned char* pInput,
                                       int iInputLen) = 0;
    virtual int SSLTrans_AesGcmDecrypt(unsigned char* pOut, u32* pOutLen, unsigned char* pTag, u32 dwTagLen,
                                       u32 dwAesType, const unsigned char* pAesKey, const unsigned char* pInput,
                                       int iInputLen) = 0;
    virtual int SSLTrans_RAND_Bytes(unsigned char* pBuf, int iNum) = 0;

    virtual long SSLTrans_ctrl(int iCmd, long lArg, void* pArg, long iDefault) = 0;
    virtual i32  SSLTrans_OctetStringEncode(const unsigned char* pData, i32 iDataLen, unsigned char* pOut,
                                            i32 iOutSize) = 0;
    virtual i32  SSLTrans_OctetStringDecode(const unsigned char* pDer, i32 iDerLen, unsigned char* pOut,
                                            i32 iOutSize) = 0;
    virtual SSL*     GetSSL() = 0;
    virtual SSL_CTX* GetSelfCtx() = 0;
    // Memory-BIO connection: its close_notify alert as cipher text into pOut;
    // the length, or <= 0 when there is none.
    virtual int  SSLTrans_close_notify_with_BIO(void* pOut, int iOutLen) = 0;
};

} // namespace Ostrix

// Internal calls (callers hold no lock; SSLLibLock is taken inside).
Ostrix::CSSLTransInterface* Interim_CreateSSLTransEx(u32 dwSSLVersion);
Ostrix::CSSLTransInterface* Interim_CreateSSLServerEx(u32 dwSSLVersion, BOOL bDTLS);
Ostrix::CSSLTransInterface* Interim_CreateSSLServerGMEx(u32 dwSSLVersion, BOOL bDTLS);
BOOL Interim_SetSSLServerParam(Ostrix::CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam,
                               u32 dwDataLen);
BOOL Interim_SetSSLClientParam(Ostrix::CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam,
                               u32 dwDataLen);
void Interim_DestroySSLTrans(Ostrix::CSSLTransInterface* pInstance);
Ostrix::CSSLTransInterface* Interim_GetCryptionIns();

// Core function interface (initialisation checked first).
Ostrix::CSSLTransInterface* Pellum_CreateSSLTrans();
Ostrix::CSSLTransInterface* Pellum_CreateSSLTransEx(u32 dwSSLVersion);
Ostrix::CSSLTransInterface* Pellum_CreateSSLServer();
Ostrix::CSSLTransInterface* Pellum_CreateSSLServerEx(u32 dwSSLVersion);
BOOL Pellum_SetSSLServerParam(Ostrix::CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam,
                              u32 dwDataLen);
BOOL Pellum_SetSSLClientParam(Ostrix::CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam,
                              u32 dwDataLen);
void Pellum_DestroySSLTrans(Ostrix::CSSLTransInterface* pSSLTrans);
