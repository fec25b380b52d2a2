// Process-wide table of OpenSSL entry points, resolved at run time.
//
// OpenSSL is never linked: the TLS library loader hands the module handles of
// the ssl and the crypto library to COpenSSLAPI::LoadAPI, which looks up every
// entry point by name. Both library generations are covered (1.0.x names such
// as SSLeay_version beside the 1.1/3.x names such as OpenSSL_version); a slot
// stays NULL when the loaded library does not export its name.
//
// Each SSLTrans_* wrapper calls its entry point when present and otherwise
// returns a fixed value (-1, NULL, nothing) or the caller's tDefault.
#pragma once

#include <cstddef>

#include "zem_types.h"

// Opaque OpenSSL types (the same tags as OpenSSL's own headers, so both may
// be included together).
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_method_st SSL_METHOD;
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef union bio_addr_st BIO_ADDR;
typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct X509_name_st X509_NAME;
typedef struct asn1_string_st ASN1_TIME;
typedef struct asn1_string_st ASN1_OCTET_STRING;
typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct engine_st ENGINE;
typedef struct bignum_st BIGNUM;
typedef struct bignum_ctx BN_CTX;
typedef struct bn_gencb_st BN_GENCB;
typedef struct rsa_st RSA;
typedef struct aes_key_st AES_KEY;
typedef struct PKCS12_st PKCS12;
typedef struct ec_key_st EC_KEY;
typedef struct ec_point_st EC_POINT;
typedef struct ec_group_st EC_GROUP;
typedef struct SHA256state_st SHA256_CTX;
struct stack_st_X509;

// Callback types of the entry points.
typedef int (*SSL_VERIFY_CB)(int preverify_ok, X509_STORE_CTX* pStoreCtx);
typedef int (*SSL_ALPN_SELECT_CB)(SSL* ssl, const unsigned char** out, unsigned char* outlen,
                                  const unsigned char* in, unsigned int inlen, void* arg);
typedef int (*SSL_COOKIE_GENERATE_CB)(SSL* ssl, unsigned char* cookie, unsigned int* cookie_len);
typedef int (*SSL_COOKIE_VERIFY_CB)(SSL* ssl, const unsigned char* cookie, unsigned int cookie_len);
typedef unsigned long (*SSL_ID_CB)(void);
typedef void (*SSL_LOCKING_CB)(int mode, int n, const char* file, int line);
typedef void* (*SSL_ECDH_KDF)(const void* in, size_t inlen, void* out, size_t* outlen);

// First library of the 1.1 interfaces (OpenSSL 1.1.1a); below it the 1.0
// interfaces are used.
#define OPENSSL_VERSION_1_1_1A   0x1010101FUL

// Library constants used by the TLS code.
#define SSL_FILETYPE_PEM_VALUE        1
#define SSL_FILETYPE_ASN1_VALUE       2
#define SSL_ERROR_NONE_VALUE          0
#define SSL_ERROR_SSL_VALUE           1
#define SSL_ERROR_WANT_READ_VALUE     2
#define SSL_ERROR_WANT_WRITE_VALUE    3
#define SSL_ERROR_SYSCALL_VALUE       5
#define SSL_ERROR_ZERO_RETURN_VALUE   6
#define SSL_CTRL_OPTIONS_VALUE        32
#define SSL_CTRL_MODE_VALUE           33
#define SSL_CTRL_SET_TLSEXT_HOSTNAME_VALUE 55
#define SSL_CTRL_SET_ECDH_AUTO_VALUE  94
#define DTLS_CTRL_HANDLE_TIMEOUT_VALUE 74
#define SSL_MODE_AUTO_RETRY_VALUE     4
#define SSL_OP_CIPHER_SERVER_PREFERENCE_VALUE 0x400000UL
#define SSL_VERIFY_NONE_VALUE         0
#define SSL_VERIFY_PEER_VALUE         1
#define SSL_VERIFY_FAIL_IF_NO_PEER_CERT_VALUE 2
#define CRYPTO_LOCK_VALUE             1

namespace Ostrix {

class COpenSSLAPI
{
public:
    // Fills every slot from the two module handles and reads the version.
    BOOL LoadAPI(ZEM_HANDLE hSSLCom, ZEM_HANDLE hEAYCom);
    BOOL GetOpenSSLVersion(u32* pdwVersion);
    u32  GetVersionNum() const { return m_dwOpenSSLVeresion; }
    BOOL IsAllAPILoaded();
    void PrintVersionInfo(BOOL bRaw);

    // SM2 over the EC primitives (key pair: 97 bytes; ciphertext C1 65, C3 32, C2 L).
    int SSLTrans_SM2CreateKeyPair(u8* pKeyPair);
    int SSLTrans_SM2Encrypt(const u8* pMsg, i32 iMsgLen, const u8* pPubKey, u8* pC1, u8* pC3, u8* pC2);
    int SSLTrans_SM2Decrypt(const u8* pC1, const u8* pC3, const u8* pC2, i32 iC2Len,
                            const u8* pPriKey, u8* pOut);

    // Call-through wrappers.
    int SSLTrans_library_init(int tDefault) const { return m_fnSSLLibraryInit ? m_fnSSLLibraryInit() : tDefault; }
    int SSLTrans_CTX_set_ssl_version(SSL_CTX* ctx, const SSL_METHOD* meth, int tDefault) const { return m_fnCTXSetSSLVersion ? m_fnCTXSetSSLVersion(ctx, meth) : tDefault; }
    const SSL_METHOD* SSLTrans_SSLv2_client_method(const SSL_METHOD* tDefault) const { return m_fnSSLv2ClientMethod ? m_fnSSLv2ClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_SSLv2_server_method(const SSL_METHOD* tDefault) const { return m_fnSSLv2ServerMethod ? m_fnSSLv2ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_SSLv3_client_method(const SSL_METHOD* tDefault) const { return m_fnSSLv3ClientMethod ? m_fnSSLv3ClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_SSLv3_server_method(const SSL_METHOD* tDefault) const { return m_fnSSLv3ServerMethod ? m_fnSSLv3ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_SSLv23_client_method(const SSL_METHOD* tDefault) const { return m_fnSSLv23ClientMethod ? m_fnSSLv23ClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_SSLv23_server_method(const SSL_METHOD* tDefault) const { return m_fnSSLv23ServerMethod ? m_fnSSLv23ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLSv1_client_method(const SSL_METHOD* tDefault) const { return m_fnTLSv1ClientMethod ? m_fnTLSv1ClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLSv1_server_method(const SSL_METHOD* tDefault) const { return m_fnTLSv1ServerMethod ? m_fnTLSv1ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLSv1_1_client_method(const SSL_METHOD* tDefault) const { return m_fnTLSv1_1ClientMethod ? m_fnTLSv1_1ClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLSv1_1_server_method(const SSL_METHOD* tDefault) const { return m_fnTLSv1_1ServerMethod ? m_fnTLSv1_1ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLSv1_2_client_method(const SSL_METHOD* tDefault) const { return m_fnTLSv1_2ClientMethod ? m_fnTLSv1_2ClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLSv1_2_server_method(const SSL_METHOD* tDefault) const { return m_fnTLSv1_2ServerMethod ? m_fnTLSv1_2ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLS_client_method(const SSL_METHOD* tDefault) const { return m_fnTLSClientMethod ? m_fnTLSClientMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_TLS_server_method(const SSL_METHOD* tDefault) const { return m_fnTLSServerMethod ? m_fnTLSServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_DTLSv1_server_method(const SSL_METHOD* tDefault) const { return m_fnDTLSv1ServerMethod ? m_fnDTLSv1ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_DTLSv1_2_server_method(const SSL_METHOD* tDefault) const { return m_fnDTLSv1_2ServerMethod ? m_fnDTLSv1_2ServerMethod() : tDefault; }
    const SSL_METHOD* SSLTrans_DTLS_server_method(const SSL_METHOD* tDefault) const { return m_fnDTLSServerMethod ? m_fnDTLSServerMethod() : tDefault; }
    int SSLTrans_CTX_load_verify_locations(SSL_CTX* ctx, const char* file, const char* path, int tDefault) const { return m_fnCTXLoadVerifyLocations ? m_fnCTXLoadVerifyLocations(ctx, file, path) : tDefault; }
    void SSLTrans_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_VERIFY_CB cb) const { if (m_fnCTXSetVerify != NULL) m_fnCTXSetVerify(ctx, mode, cb); }
    void SSLTrans_set_verify(SSL* ssl, int mode, SSL_VERIFY_CB cb) const { if (m_fnSetVerify != NULL) m_fnSetVerify(ssl, mode, cb); }
    void SSLTrans_set_verify_depth(SSL* ssl, int depth) const { if (m_fnSetVerifyDepth != NULL) m_fnSetVerifyDepth(ssl, depth); }
    int SSLTrans_CTX_set_default_verify_paths(SSL_CTX* ctx, int tDefault) const { return m_fnCTXSetDefaultVerifyPaths ? m_fnCTXSetDefaultVerifyPaths(ctx) : tDefault; }
    int SSLTrans_CTX_use_PrivateKey_file(SSL_CTX* ctx, const char* file, int type, int tDefault) const { return m_fnCTXUsePrivateKeyFile ? m_fnCTXUsePrivateKeyFile(ctx, file, type) : tDefault; }
    int SSLTrans_use_PrivateKey_file(SSL* ssl, const char* file, int type, int tDefault) const { return m_fnUsePrivateKeyFile ? m_fnUsePrivateKeyFile(ssl, file, type) : tDefault; }
    int SSLTrans_CTX_use_certificate_file(SSL_CTX* ctx, const char* file, int type, int tDefault) const { return m_fnCTXUseCertificateFile ? m_fnCTXUseCertificateFile(ctx, file, type) : tDefault; }
    int SSLTrans_use_certificate_file(SSL* ssl, const char* file, int type, int tDefault) const { return m_fnUseCertificateFile ? m_fnUseCertificateFile(ssl, file, type) : tDefault; }
    int SSLTrans_CTX_check_private_key(const SSL_CTX* ctx, int tDefault) const { return m_fnCTXCheckPrivateKey ? m_fnCTXCheckPrivateKey(ctx) : tDefault; }
    int SSLTrans_check_private_key(const SSL* ssl, int tDefault) const { return m_fnCheckPrivateKey ? m_fnCheckPrivateKey(ssl) : tDefault; }
    int SSLTrans_CTX_set_alpn_protos(SSL_CTX* ctx, const unsigned char* protos, unsigned int len, int tDefault) const { return m_fnCTXSetAlpnProtos ? m_fnCTXSetAlpnProtos(ctx, protos, len) : tDefault; }
    int SSLTrans_set_alpn_protos(SSL* ssl, const unsigned char* protos, unsigned int len, int tDefault) const { return m_fnSetAlpnProtos ? m_fnSetAlpnProtos(ssl, protos, len) : tDefault; }
    void SSLTrans_CTX_set_alpn_select_cb(SSL_CTX* ctx, SSL_ALPN_SELECT_CB cb, void* arg) const { if (m_fnCTXSetAlpnSelectCb != NULL) m_fnCTXSetAlpnSelectCb(ctx, cb, arg); }
    void SSLTrans_get0_alpn_selected(const SSL* ssl, const unsigned char** data, unsigned int* len) const { if (m_fnGet0AlpnSelected != NULL) m_fnGet0AlpnSelected(ssl, data, len); }
    int SSLTrans_select_next_proto(unsigned char** out, unsigned char* outlen, const unsigned char* server, unsigned int server_len, const unsigned char* client, unsigned int client_len, int tDefault) const { return m_fnSelectNextProto ? m_fnSelectNextProto(out, outlen, server, server_len, client, client_len) : tDefault; }
    int SSLTrans_CTX_set_cipher_list(SSL_CTX* ctx, const char* str, int tDefault) const { return m_fnCTXSetCipherList ? m_fnCTXSetCipherList(ctx, str) : tDefault; }
    int SSLTrans_set_cipher_list(SSL* ssl, const char* str, int tDefault) const { return m_fnSetCipherList ? m_fnSetCipherList(ssl, str) : tDefault; }
    void SSLTrans_CTX_set_cookie_generate_cb(SSL_CTX* ctx, SSL_COOKIE_GENERATE_CB cb) const { if (m_fnCTXSetCookieGenerateCb != NULL) m_fnCTXSetCookieGenerateCb(ctx, cb); }
    void SSLTrans_CTX_set_cookie_verify_cb(SSL_CTX* ctx, SSL_COOKIE_VERIFY_CB cb) const { if (m_fnCTXSetCookieVerifyCb != NULL) m_fnCTXSetCookieVerifyCb(ctx, cb); }
    // NULL when the entry is missing (defined beside the DTLS server link).
    BIO* SSLTrans_get_rbio(const SSL* ssl) const;
    SSL_CTX* SSLTrans_CTX_new(const SSL_METHOD* meth, SSL_CTX* tDefault) const { return m_fnCTXNew ? m_fnCTXNew(meth) : tDefault; }
    SSL* SSLTrans_new(SSL_CTX* ctx, SSL* tDefault) const { return m_fnNew ? m_fnNew(ctx) : tDefault; }
    void SSLTrans_free(SSL* ssl) const { if (m_fnFree != NULL) m_fnFree(ssl); }
    long SSLTrans_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg, long tDefault) const { return m_fnCTXCtrl ? m_fnCTXCtrl(ctx, cmd, larg, parg) : tDefault; }
    unsigned long SSLTrans_CTX_set_options(SSL_CTX* ctx, unsigned long op, unsigned long tDefault) const { return m_fnCTXSetOptions ? m_fnCTXSetOptions(ctx, op) : tDefault; }
    long SSLTrans_ctrl(SSL* ssl, int cmd, long larg, void* parg, long tDefault) const { return m_fnCtrl ? m_fnCtrl(ssl, cmd, larg, parg) : tDefault; }
    unsigned long SSLTrans_set_options(SSL* ssl, unsigned long op, unsigned long tDefault) const { return m_fnSetOptions ? m_fnSetOptions(ssl, op) : tDefault; }
    int SSLTrans_set_fd(SSL* ssl, int fd, int tDefault) const { return m_fnSetFd ? m_fnSetFd(ssl, fd) : tDefault; }
    int SSLTrans_connect(SSL* ssl, int tDefault) const { return m_fnConnect ? m_fnConnect(ssl) : tDefault; }
    int SSLTrans_shutdown(SSL* ssl, int tDefault) const { return m_fnShutdown ? m_fnShutdown(ssl) : tDefault; }
    int SSLTrans_write(SSL* ssl, const void* buf, int num, int tDefault) const { return m_fnWrite ? m_fnWrite(ssl, buf, num) : tDefault; }
    int SSLTrans_read(SSL* ssl, void* buf, int num, int tDefault) const { return m_fnRead ? m_fnRead(ssl, buf, num) : tDefault; }
    int SSLTrans_accept(SSL* ssl, int tDefault) const { return m_fnAccept ? m_fnAccept(ssl) : tDefault; }
    int SSLTrans_get_error(const SSL* ssl, int ret, int tDefault) const { return m_fnGetError ? m_fnGetError(ssl, ret) : tDefault; }
    int SSLTrans_pending(const SSL* ssl, int tDefault) const { return m_fnPending ? m_fnPending(ssl) : tDefault; }
    int SSLTrans_DTLSv1_listen(SSL* ssl, BIO_ADDR* peer, int tDefault) const { return m_fnDTLSv1Listen ? m_fnDTLSv1Listen(ssl, peer) : tDefault; }
    // -1 when the entry is missing (defined beside the DTLS server link).
    int SSLTrans_DTLSv1_listen(SSL* ssl, BIO_ADDR* peer) const;
    BIO* SSLTrans_bio_new(const BIO_METHOD* type, BIO* tDefault) const { return m_fnBioNew ? m_fnBioNew(type) : tDefault; }
    int SSLTrans_bio_free(BIO* a, int tDefault) const { return m_fnBioFree ? m_fnBioFree(a) : tDefault; }
    const BIO_METHOD* SSLTrans_bio_s_mem(const BIO_METHOD* tDefault) const { return m_fnBioSMem ? m_fnBioSMem() : tDefault; }
    void SSLTrans_set_bio(SSL* ssl, BIO* rbio, BIO* wbio) const { if (m_fnSetBio != NULL) m_fnSetBio(ssl, rbio, wbio); }
    int SSLTrans_bio_read(BIO* b, void* data, int dlen, int tDefault) const { return m_fnBioRead ? m_fnBioRead(b, data, dlen) : tDefault; }
    int SSLTrans_bio_write(BIO* b, const void* data, int dlen, int tDefault) const { return m_fnBioWrite ? m_fnBioWrite(b, data, dlen) : tDefault; }
    long SSLTrans_bio_ctrl(BIO* bp, int cmd, long larg, void* parg, long tDefault) const { return m_fnBioCtrl ? m_fnBioCtrl(bp, cmd, larg, parg) : tDefault; }
    // tDefault when the entry is missing (defined beside the DTLS server link).
    long SSLTrans_BIO_ctrl(BIO* bp, int cmd, long larg, void* parg, long tDefault) const;
    BIO* SSLTrans_bio_new_dgram(int fd, int close_flag) const { return m_fnBioNewDgram ? m_fnBioNewDgram(fd, close_flag) : NULL; }
    void SSLTrans_CRYPTO_free(void* ptr, const char* file, int line) const { if (m_fnCryptoFree != NULL) m_fnCryptoFree(ptr, file, line); }
    int SSLTrans_CRYPTO_num_locks(int tDefault) const { return m_fnCryptoNumLocks ? m_fnCryptoNumLocks() : tDefault; }
    int SSLTrans_CRYPTO_set_id_callback(SSL_ID_CB cb, int iDefault) const { if (m_fnCryptoSetIdCallback == NULL) return iDefault; m_fnCryptoSetIdCallback(cb); return 0; }
    int SSLTrans_CRYPTO_set_locking_callback(SSL_LOCKING_CB cb, int iDefault) const { if (m_fnCryptoSetLockingCallback == NULL) return iDefault; m_fnCryptoSetLockingCallback(cb); return 0; }
    void SSLTrans_CTX_set_cert_store(SSL_CTX* ctx, X509_STORE* store) const { if (m_fnCTXSetCertStore != NULL) m_fnCTXSetCertStore(ctx, store); }
    ASN1_TIME* SSLTrans_X509_getm_notBefore(const X509* x, ASN1_TIME* tDefault) const { return m_fnX509GetmNotBefore ? m_fnX509GetmNotBefore(x) : tDefault; }
    ASN1_TIME* SSLTrans_X509_getm_notAfter(const X509* x, ASN1_TIME* tDefault) const { return m_fnX509GetmNotAfter ? m_fnX509GetmNotAfter(x) : tDefault; }
    X509* SSLTrans_X509_STORE_CTX_get_current_cert(X509_STORE_CTX* ctx, X509* tDefault) const { return m_fnX509StoreCtxGetCurrentCert ? m_fnX509StoreCtxGetCurrentCert(ctx) : tDefault; }
    X509_STORE* SSLTrans_X509_STORE_new(X509_STORE* tDefault) const { return m_fnX509StoreNew ? m_fnX509StoreNew() : tDefault; }
    X509_NAME* SSLTrans_X509_get_issuer_name(const X509* a, X509_NAME* tDefault) const { return m_fnX509GetIssuerName ? m_fnX509GetIssuerName(a) : tDefault; }
    char* SSLTrans_X509_NAME_oneline(const X509_NAME* a, char* buf, int size, char* tDefault) const { return m_fnX509NameOneline ? m_fnX509NameOneline(a, buf, size) : tDefault; }
    X509_NAME* SSLTrans_X509_get_subject_name(const X509* a, X509_NAME* tDefault) const { return m_fnX509GetSubjectName ? m_fnX509GetSubjectName(a) : tDefault; }
    const EVP_MD* SSLTrans_EVP_sha1(const EVP_MD* tDefault) const { return m_fnEVPSha1 ? m_fnEVPSha1() : tDefault; }
    const EVP_MD* SSLTrans_EVP_sha256(const EVP_MD* tDefault) const { return m_fnEVPSha256 ? m_fnEVPSha256() : tDefault; }
    const EVP_MD* SSLTrans_EVP_sha384(const EVP_MD* tDefault) const { return m_fnEVPSha384 ? m_fnEVPSha384() : tDefault; }
    unsigned char* SSLTrans_HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* d, size_t n, unsigned char* md, unsigned int* md_len, unsigned char* tDefault) const { return m_fnHMAC ? m_fnHMAC(evp_md, key, key_len, d, n, md, md_len) : tDefault; }
    const EVP_MD* SSLTrans_EVP_sm3() const { return m_fnEVPSm3 ? m_fnEVPSm3() : NULL; }
    EVP_MD_CTX* SSLTrans_EVP_MD_CTX_new() const { return m_fnEVP_MD_CTX_new ? m_fnEVP_MD_CTX_new() : NULL; }
    int SSLTrans_EVP_MD_CTX_reset(EVP_MD_CTX* ctx) const { return m_fnEVP_MD_CTX_reset ? m_fnEVP_MD_CTX_reset(ctx) : (int)-1; }
    int SSLTrans_EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) const { return m_fnEVP_DigestInit_ex ? m_fnEVP_DigestInit_ex(ctx, type, impl) : (int)-1; }
    int SSLTrans_EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) const { return m_fnEVP_DigestUpdate ? m_fnEVP_DigestUpdate(ctx, d, cnt) : (int)-1; }
    int SSLTrans_EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) const { return m_fnEVP_DigestFinal_ex ? m_fnEVP_DigestFinal_ex(ctx, md, s) : (int)-1; }
    void SSLTrans_EVP_MD_CTX_free(EVP_MD_CTX* ctx) const { if (m_fnEVP_MD_CTX_free != NULL) m_fnEVP_MD_CTX_free(ctx); }
    unsigned char* SSLTrans_SHA256(const unsigned char* d, size_t n, unsigned char* md, unsigned char* tDefault) const { return m_fnSHA256 ? m_fnSHA256(d, n, md) : tDefault; }
    int SSLTrans_SHA256_Init(SHA256_CTX* c, int tDefault) const { return m_fnSHA256Init ? m_fnSHA256Init(c) : tDefault; }
    int SSLTrans_SHA256_Update(SHA256_CTX* c, const void* data, size_t len, int tDefault) const { return m_fnSHA256Update ? m_fnSHA256Update(c, data, len) : tDefault; }
    int SSLTrans_SHA256_Final(unsigned char* md, SHA256_CTX* c, int tDefault) const { return m_fnSHA256Final ? m_fnSHA256Final(md, c) : tDefault; }
    unsigned char* SSLTrans_SHA384(const unsigned char* d, size_t n, unsigned char* md, unsigned char* tDefault) const { return m_fnSHA384 ? m_fnSHA384(d, n, md) : tDefault; }
    unsigned char* SSLTrans_SHA512(const unsigned char* d, size_t n, unsigned char* md, unsigned char* tDefault) const { return m_fnSHA512 ? m_fnSHA512(d, n, md) : tDefault; }
    unsigned char* SSLTrans_MD5(const unsigned char* d, size_t n, unsigned char* md, unsigned char* tDefault) const { return m_fnMD5 ? m_fnMD5(d, n, md) : tDefault; }
    int SSLTrans_PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, const EVP_MD* digest, int keylen, unsigned char* out, int tDefault) const { return m_fnPKCS5PBKDF2HMAC ? m_fnPKCS5PBKDF2HMAC(pass, passlen, salt, saltlen, iter, digest, keylen, out) : tDefault; }
    BIGNUM* SSLTrans_BN_new() const { return m_fnBnNew ? m_fnBnNew() : NULL; }
    void SSLTrans_BN_free(BIGNUM* a) const { if (m_fnBnFree != NULL) m_fnBnFree(a); }
    int SSLTrans_BN_set_word(BIGNUM* a, unsigned long w) const { return m_fnBnSetWord ? m_fnBnSetWord(a, w) : (int)-1; }
    RSA* SSLTrans_RSA_new() const { return m_fnRSANew ? m_fnRSANew() : NULL; }
    void SSLTrans_RSA_free(RSA* r) const { if (m_fnRSAFree != NULL) m_fnRSAFree(r); }
    int SSLTrans_RSA_generate_key_ex(RSA* rsa, int bits, BIGNUM* e, BN_GENCB* cb) const { return m_fnRSAGenerateKeyEx ? m_fnRSAGenerateKeyEx(rsa, bits, e, cb) : (int)-1; }
    int SSLTrans_i2d_RSAPublicKey(const RSA* a, unsigned char** out) const { return m_fnI2dRSAPublicKey ? m_fnI2dRSAPublicKey(a, out) : (int)-1; }
    int SSLTrans_i2d_RSAPrivateKey(const RSA* a, unsigned char** out) const { return m_fnI2dRSAPrivateKey ? m_fnI2dRSAPrivateKey(a, out) : (int)-1; }
    RSA* SSLTrans_d2i_RSAPrivateKey(RSA** a, const unsigned char** in, long len) const { return m_fnD2iRSAPrivateKey ? m_fnD2iRSAPrivateKey(a, in, len) : NULL; }
    int SSLTrans_RSA_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) const { return m_fnRSAPrivateDecrypt ? m_fnRSAPrivateDecrypt(flen, from, to, rsa, padding) : (int)-1; }
    int SSLTrans_AES_set_encrypt_key(const unsigned char* userKey, const int bits, AES_KEY* key) const { return m_fnAESSetEncryptKey ? m_fnAESSetEncryptKey(userKey, bits, key) : (int)-1; }
    int SSLTrans_AES_set_decrypt_key(const unsigned char* userKey, const int bits, AES_KEY* key) const { return m_fnAESSetDecryptKey ? m_fnAESSetDecryptKey(userKey, bits, key) : (int)-1; }
    void SSLTrans_AES_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length, const AES_KEY* key, unsigned char* ivec, const int enc) const { if (m_fnAESCbcEncrypt != NULL) m_fnAESCbcEncrypt(in, out, length, key, ivec, enc); }
    void SSLTrans_AES_ecb_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key, const int enc) const { if (m_fnAESEcbEncrypt != NULL) m_fnAESEcbEncrypt(in, out, key, enc); }
    int SSLTrans_RAND_Bytes(unsigned char* buf, int num) const { return m_fnRANDBytes ? m_fnRANDBytes(buf, num) : (int)-1; }
    const EVP_CIPHER* SSLTrans_EVP_sm4_cbc() const { return m_fnEVPSm4Cbc ? m_fnEVPSm4Cbc() : NULL; }
    const EVP_CIPHER* SSLTrans_EVP_sm4_ecb() const { return m_fnEVPSm4Ecb ? m_fnEVPSm4Ecb() : NULL; }
    const EVP_CIPHER* SSLTrans_EVP_sm4_cfb128() const { return m_fnEVPSm4Cfb128 ? m_fnEVPSm4Cfb128() : NULL; }
    const EVP_CIPHER* SSLTrans_EVP_sm4_ofb() const { return m_fnEVPSm4Ofb ? m_fnEVPSm4Ofb() : NULL; }
    const EVP_CIPHER* SSLTrans_EVP_sm4_ctr() const { return m_fnEVPSm4Ctr ? m_fnEVPSm4Ctr() : NULL; }
    EVP_CIPHER_CTX* SSLTrans_EVP_CIPHER_CTX_new() const { return m_fnEVPCipherCtxNew ? m_fnEVPCipherCtxNew() : NULL; }
    const EVP_CIPHER* SSLTrans_EVP_AES_128_GCM() const { return m_fnEVPAes128Gcm ? m_fnEVPAes128Gcm() : NULL; }
    const EVP_CIPHER* SSLTrans_EVP_CHACHA20() const { return m_fnEVPChacha20 ? m_fnEVPChacha20() : NULL; }
    int SSLTrans_EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv) const { return m_fnEVPEncryptInitEx ? m_fnEVPEncryptInitEx(ctx, cipher, impl, key, iv) : (int)-1; }
    int SSLTrans_EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv) const { return m_fnEVPDecryptInitEx ? m_fnEVPDecryptInitEx(ctx, cipher, impl, key, iv) : (int)-1; }
    int SSLTrans_EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) const { return m_fnEVPCipherCtxCtrl ? m_fnEVPCipherCtxCtrl(ctx, type, arg, ptr) : (int)-1; }
    int SSLTrans_EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) const { return m_fnEVPEncryptUpdate ? m_fnEVPEncryptUpdate(ctx, out, outl, in, inl) : (int)-1; }
    int SSLTrans_EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) const { return m_fnEVPDecryptUpdate ? m_fnEVPDecryptUpdate(ctx, out, outl, in, inl) : (int)-1; }
    int SSLTrans_EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) const { return m_fnEVPEncryptFinalEx ? m_fnEVPEncryptFinalEx(ctx, out, outl) : (int)-1; }
    int SSLTrans_EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) const { return m_fnEVPDecryptFinalEx ? m_fnEVPDecryptFinalEx(ctx, out, outl) : (int)-1; }
    void SSLTrans_EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) const { if (m_fnEVPCipherCtxFree != NULL) m_fnEVPCipherCtxFree(ctx); }
    EC_KEY* SSLTrans_EC_KEY_new_by_curve_name(int nid) const { return m_fnEcKeyNewByCurveName ? m_fnEcKeyNewByCurveName(nid) : NULL; }
    void SSLTrans_EC_KEY_free(EC_KEY* key) const { if (m_fnEcKeyFree != NULL) m_fnEcKeyFree(key); }
    void SSLTrans_EC_POINT_free(EC_POINT* point) const { if (m_fnEcPointFree != NULL) m_fnEcPointFree(point); }
    int SSLTrans_EC_KEY_generate_key(EC_KEY* key) const { return m_fnEcKeyGenerateKey ? m_fnEcKeyGenerateKey(key) : (int)-1; }
    const EC_POINT* SSLTrans_EC_KEY_get0_public_key(const EC_KEY* key) const { return m_fnEcKeyGet0PublicKey ? m_fnEcKeyGet0PublicKey(key) : NULL; }
    const EC_GROUP* SSLTrans_EC_KEY_get0_group(const EC_KEY* key) const { return m_fnEcKeyGet0Group ? m_fnEcKeyGet0Group(key) : NULL; }
    int SSLTrans_EC_GROUP_get_degree(const EC_GROUP* group) const { return m_fnEcGroupGetDegree ? m_fnEcGroupGetDegree(group) : (int)-1; }
    int SSLTrans_ECDH_compute_key(void* out, size_t outlen, const EC_POINT* pub_key, const EC_KEY* ecdh, SSL_ECDH_KDF kdf) const { return m_fnEcdhComputeKey ? m_fnEcdhComputeKey(out, outlen, pub_key, ecdh, kdf) : (int)-1; }
    EC_POINT* SSLTrans_EC_POINT_new(const EC_GROUP* group) const { return m_fnEcPointNew ? m_fnEcPointNew(group) : NULL; }
    int SSLTrans_EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* p, const unsigned char* buf, size_t len, BN_CTX* ctx) const { return m_fnEcPointOct2Point ? m_fnEcPointOct2Point(group, p, buf, len, ctx) : (int)-1; }
    size_t SSLTrans_EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* p, int form, unsigned char* buf, size_t len, BN_CTX* ctx) const { return m_fnEcPointPoint2Oct ? m_fnEcPointPoint2Oct(group, p, form, buf, len, ctx) : (size_t)-1; }
    EC_KEY* SSLTrans_d2iECPrivateKey(EC_KEY** key, const unsigned char** in, long len) const { return m_fnD2iECPrivateKey ? m_fnD2iECPrivateKey(key, in, len) : NULL; }
    int SSLTrans_i2dECPrivateKey(const EC_KEY* key, unsigned char** out) const { return m_fnI2dECPrivateKey ? m_fnI2dECPrivateKey(key, out) : (int)-1; }
    int SSLTrans_i2dECPubKey(const EC_KEY* a, unsigned char** pp) const { return m_fnI2dECPubKey ? m_fnI2dECPubKey(a, pp) : (int)-1; }
    EC_KEY* SSLTrans_d2iECPubKey(EC_KEY** a, const unsigned char** pp, long length) const { return m_fnD2iECPubKey ? m_fnD2iECPubKey(a, pp, length) : NULL; }
    ASN1_OCTET_STRING* SSLTrans_ASN1_OCTET_STRING_new() const { return m_fnAsn1OctetStringNew ? m_fnAsn1OctetStringNew() : NULL; }
    int SSLTrans_ASN1_OCTET_STRING_set(ASN1_OCTET_STRING* str, const unsigned char* data, int len) const { return m_fnAsn1OctetStringSet ? m_fnAsn1OctetStringSet(str, data, len) : (int)-1; }
    void SSLTrans_ASN1_OCTET_STRING_free(ASN1_OCTET_STRING* a) const { if (m_fnAsn1OctetStringFree != NULL) m_fnAsn1OctetStringFree(a); }
    int SSLTrans_i2d_ASN1_OCTET_STRING(const ASN1_OCTET_STRING* a, unsigned char** out) const { return m_fnI2dAsn1OctetString ? m_fnI2dAsn1OctetString(a, out) : (int)-1; }
    ASN1_OCTET_STRING* SSLTrans_d2i_ASN1_OCTET_STRING(ASN1_OCTET_STRING** a, const unsigned char** in, long len) const { return m_fnD2iAsn1OctetString ? m_fnD2iAsn1OctetString(a, in, len) : NULL; }

    // Entry point name of a slot in table order (0 .. OPENSSL_API_SLOT_COUNT-1);
    // NULL beyond the table.
    static const char* GetSlotName(u32 dwIndex);
    // Address held by slot dwIndex (NULL when empty or beyond the table).
    void* GetSlot(u32 dwIndex) const;

    u32 m_dwOpenSSLVeresion;
    // Entry-point slots, in table order.
    int (*m_fnSSLLibraryInit)(void);
    const char* (*m_fnSSLeayVersion)(int t);
    const char* (*m_fnOpenSSLVersion)(int t);
    unsigned long (*m_fnOpenSSLVersionNum)(void);
    void (*m_fnOpenSSLAddAllCiphers)(void);
    void (*m_fnOpenSSLAddAllDigests)(void);
    int (*m_fnCTXSetSSLVersion)(SSL_CTX* ctx, const SSL_METHOD* meth);
    const SSL_METHOD* (*m_fnSSLv2Method)(void);
    const SSL_METHOD* (*m_fnSSLv2ClientMethod)(void);
    const SSL_METHOD* (*m_fnSSLv2ServerMethod)(void);
    const SSL_METHOD* (*m_fnSSLv3Method)(void);
    const SSL_METHOD* (*m_fnSSLv3ClientMethod)(void);
    const SSL_METHOD* (*m_fnSSLv3ServerMethod)(void);
    const SSL_METHOD* (*m_fnSSLv23Method)(void);
    const SSL_METHOD* (*m_fnSSLv23ClientMethod)(void);
    const SSL_METHOD* (*m_fnSSLv23ServerMethod)(void);
    const SSL_METHOD* (*m_fnTLSv1Method)(void);
    const SSL_METHOD* (*m_fnTLSv1ClientMethod)(void);
    const SSL_METHOD* (*m_fnTLSv1ServerMethod)(void);
    const SSL_METHOD* (*m_fnTLSv1_1Method)(void);
    const SSL_METHOD* (*m_fnTLSv1_1ClientMethod)(void);
    const SSL_METHOD* (*m_fnTLSv1_1ServerMethod)(void);
    const SSL_METHOD* (*m_fnTLSv1_2Method)(void);
    const SSL_METHOD* (*m_fnTLSv1_2ClientMethod)(void);
    const SSL_METHOD* (*m_fnTLSv1_2ServerMethod)(void);
    const SSL_METHOD* (*m_fnTLSMethod)(void);
    const SSL_METHOD* (*m_fnTLSClientMethod)(void);
    const SSL_METHOD* (*m_fnTLSServerMethod)(void);
    const SSL_METHOD* (*m_fnDTLSv1Method)(void);
    const SSL_METHOD* (*m_fnDTLSv1ClientMethod)(void);
    const SSL_METHOD* (*m_fnDTLSv1ServerMethod)(void);
    const SSL_METHOD* (*m_fnDTLSv1_2Method)(void);
    const SSL_METHOD* (*m_fnDTLSv1_2ClientMethod)(void);
    const SSL_METHOD* (*m_fnDTLSv1_2ServerMethod)(void);
    const SSL_METHOD* (*m_fnDTLSMethod)(void);
    const SSL_METHOD* (*m_fnDTLSClientMethod)(void);
    const SSL_METHOD* (*m_fnDTLSServerMethod)(void);
    int (*m_fnCTXLoadVerifyLocations)(SSL_CTX* ctx, const char* file, const char* path);
    void (*m_fnCTXSetVerify)(SSL_CTX* ctx, int mode, SSL_VERIFY_CB cb);
    void (*m_fnSetVerify)(SSL* ssl, int mode, SSL_VERIFY_CB cb);
    void (*m_fnSetVerifyDepth)(SSL* ssl, int depth);
    int (*m_fnCTXSetDefaultVerifyPaths)(SSL_CTX* ctx);
    int (*m_fnCTXSetSessionIdContext)(SSL_CTX* ctx, const unsigned char* sid, unsigned int len);
    int (*m_fnCTXUsePrivateKeyFile)(SSL_CTX* ctx, const char* file, int type);
    int (*m_fnUsePrivateKeyFile)(SSL* ssl, const char* file, int type);
    int (*m_fnCTXUseCertificateFile)(SSL_CTX* ctx, const char* file, int type);
    int (*m_fnUseCertificateFile)(SSL* ssl, const char* file, int type);
    int (*m_fnCTXCheckPrivateKey)(const SSL_CTX* ctx);
    int (*m_fnCheckPrivateKey)(const SSL* ssl);
    int (*m_fnCTXSetAlpnProtos)(SSL_CTX* ctx, const unsigned char* protos, unsigned int len);
    int (*m_fnSetAlpnProtos)(SSL* ssl, const unsigned char* protos, unsigned int len);
    void (*m_fnCTXSetAlpnSelectCb)(SSL_CTX* ctx, SSL_ALPN_SELECT_CB cb, void* arg);
    void (*m_fnGet0AlpnSelected)(const SSL* ssl, const unsigned char** data, unsigned int* len);
    int (*m_fnSelectNextProto)(unsigned char** out, unsigned char* outlen, const unsigned char* server, unsigned int server_len, const unsigned char* client, unsigned int client_len);
    int (*m_fnCTXSetCipherList)(SSL_CTX* ctx, const char* str);
    int (*m_fnSetCipherList)(SSL* ssl, const char* str);
    void (*m_fnCTXSetCookieGenerateCb)(SSL_CTX* ctx, SSL_COOKIE_GENERATE_CB cb);
    void (*m_fnCTXSetCookieVerifyCb)(SSL_CTX* ctx, SSL_COOKIE_VERIFY_CB cb);
    BIO* (*m_fnGetRbio)(const SSL* ssl);
    BIO* (*m_fnGetWbio)(const SSL* ssl);
    long (*m_fnCTXSetTimeout)(SSL_CTX* ctx, long t);
    SSL_CTX* (*m_fnCTXNew)(const SSL_METHOD* meth);
    SSL* (*m_fnNew)(SSL_CTX* ctx);
    void (*m_fnCTXFree)(SSL_CTX* ctx);
    void (*m_fnFree)(SSL* ssl);
    long (*m_fnCTXCtrl)(SSL_CTX* ctx, int cmd, long larg, void* parg);
    unsigned long (*m_fnCTXSetOptions)(SSL_CTX* ctx, unsigned long op);
    long (*m_fnCtrl)(SSL* ssl, int cmd, long larg, void* parg);
    unsigned long (*m_fnSetOptions)(SSL* ssl, unsigned long op);
    int (*m_fnSetFd)(SSL* ssl, int fd);
    int (*m_fnConnect)(SSL* ssl);
    int (*m_fnShutdown)(SSL* ssl);
    int (*m_fnWrite)(SSL* ssl, const void* buf, int num);
    int (*m_fnRead)(SSL* ssl, void* buf, int num);
    int (*m_fnAccept)(SSL* ssl);
    int (*m_fnGetError)(const SSL* ssl, int ret);
    int (*m_fnPending)(const SSL* ssl);
    int (*m_fnDTLSv1Listen)(SSL* ssl, BIO_ADDR* peer);
    void* (*m_fnSSLCryptoMalloc)(size_t num, const char* file, int line);
    void (*m_fnSSLCryptoFree)(void* ptr, const char* file, int line);
    BIO* (*m_fnBioNew)(const BIO_METHOD* type);
    int (*m_fnBioFree)(BIO* a);
    const BIO_METHOD* (*m_fnBioSMem)(void);
    void (*m_fnSetBio)(SSL* ssl, BIO* rbio, BIO* wbio);
    int (*m_fnBioRead)(BIO* b, void* data, int dlen);
    int (*m_fnBioWrite)(BIO* b, const void* data, int dlen);
    long (*m_fnBioCtrl)(BIO* bp, int cmd, long larg, void* parg);
    BIO* (*m_fnBioNewMemBuf)(const void* buf, int len);
    BIO* (*m_fnBioNewDgram)(int fd, int close_flag);
    long (*m_fnBioIntCtrl)(BIO* bp, int cmd, long larg, int iarg);
    void (*m_fnCryptoFree)(void* ptr, const char* file, int line);
    int (*m_fnCryptoNumLocks)(void);
    void (*m_fnCryptoSetIdCallback)(SSL_ID_CB cb);
    void (*m_fnCryptoSetLockingCallback)(SSL_LOCKING_CB cb);
    X509_STORE* (*m_fnCTXGetCertStore)(const SSL_CTX* ctx);
    void (*m_fnCTXSetCertStore)(SSL_CTX* ctx, X509_STORE* store);
    void (*m_fnX509Free)(X509* a);
    ASN1_TIME* (*m_fnX509GetmNotBefore)(const X509* x);
    ASN1_TIME* (*m_fnX509GetmNotAfter)(const X509* x);
    X509* (*m_fnX509StoreCtxGetCurrentCert)(X509_STORE_CTX* ctx);
    X509_STORE* (*m_fnX509StoreNew)(void);
    void (*m_fnX509StoreCtxCleanup)(X509_STORE_CTX* ctx);
    int (*m_fnX509StoreAddCert)(X509_STORE* store, X509* x);
    int (*m_fnX509VerifyCert)(X509_STORE_CTX* ctx);
    X509_NAME* (*m_fnX509GetIssuerName)(const X509* a);
    char* (*m_fnX509NameOneline)(const X509_NAME* a, char* buf, int size);
    X509_NAME* (*m_fnX509GetSubjectName)(const X509* a);
    const EVP_MD* (*m_fnEVPSha1)(void);
    const EVP_MD* (*m_fnEVPSha256)(void);
    const EVP_MD* (*m_fnEVPSha384)(void);
    unsigned char* (*m_fnHMAC)(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* d, size_t n, unsigned char* md, unsigned int* md_len);
    const EVP_MD* (*m_fnEVPSm3)(void);
    EVP_MD_CTX* (*m_fnEVP_MD_CTX_new)(void);
    int (*m_fnEVP_MD_CTX_reset)(EVP_MD_CTX* ctx);
    int (*m_fnEVP_DigestInit_ex)(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl);
    int (*m_fnEVP_DigestUpdate)(EVP_MD_CTX* ctx, const void* d, size_t cnt);
    int (*m_fnEVP_DigestFinal_ex)(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s);
    void (*m_fnEVP_MD_CTX_free)(EVP_MD_CTX* ctx);
    unsigned char* (*m_fnSHA256)(const unsigned char* d, size_t n, unsigned char* md);
    int (*m_fnSHA256Init)(SHA256_CTX* c);
    int (*m_fnSHA256Update)(SHA256_CTX* c, const void* data, size_t len);
    int (*m_fnSHA256Final)(unsigned char* md, SHA256_CTX* c);
    unsigned char* (*m_fnSHA384)(const unsigned char* d, size_t n, unsigned char* md);
    unsigned char* (*m_fnSHA512)(const unsigned char* d, size_t n, unsigned char* md);
    unsigned char* (*m_fnMD5)(const unsigned char* d, size_t n, unsigned char* md);
    int (*m_fnPKCS5PBKDF2HMAC)(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, const EVP_MD* digest, int keylen, unsigned char* out);
    BIGNUM* (*m_fnBnNew)(void);
    void (*m_fnBnFree)(BIGNUM* a);
    int (*m_fnBnSetWord)(BIGNUM* a, unsigned long w);
    RSA* (*m_fnRSANew)(void);
    void (*m_fnRSAFree)(RSA* r);
    int (*m_fnRSAGenerateKeyEx)(RSA* rsa, int bits, BIGNUM* e, BN_GENCB* cb);
    int (*m_fnI2dRSAPublicKey)(const RSA* a, unsigned char** out);
    int (*m_fnI2dRSAPrivateKey)(const RSA* a, unsigned char** out);
    RSA* (*m_fnD2iRSAPublicKey)(RSA** a, const unsigned char** in, long len);
    RSA* (*m_fnD2iRSAPrivateKey)(RSA** a, const unsigned char** in, long len);
    int (*m_fnRSAPrivateDecrypt)(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
    int (*m_fnAESSetEncryptKey)(const unsigned char* userKey, const int bits, AES_KEY* key);
    int (*m_fnAESSetDecryptKey)(const unsigned char* userKey, const int bits, AES_KEY* key);
    void (*m_fnAESCbcEncrypt)(const unsigned char* in, unsigned char* out, size_t length, const AES_KEY* key, unsigned char* ivec, const int enc);
    void (*m_fnAESEcbEncrypt)(const unsigned char* in, unsigned char* out, const AES_KEY* key, const int enc);
    PKCS12* (*m_fnD2iPKCS12Bio)(BIO* bp, PKCS12** p12);
    int (*m_fnPKCS12Parse)(PKCS12* p12, const char* pass, EVP_PKEY** pkey, X509** cert, struct stack_st_X509** ca);
    void (*m_fnPKCS12Free)(PKCS12* a);
    int (*m_fnRANDBytes)(unsigned char* buf, int num);
    char* (*m_fnERRErrorString)(unsigned long e, char* buf);
    unsigned long (*m_fnERRGetError)(void);
    const EVP_CIPHER* (*m_fnEVPSm4Cbc)(void);
    const EVP_CIPHER* (*m_fnEVPSm4Ecb)(void);
    const EVP_CIPHER* (*m_fnEVPSm4Cfb128)(void);
    const EVP_CIPHER* (*m_fnEVPSm4Ofb)(void);
    const EVP_CIPHER* (*m_fnEVPSm4Ctr)(void);
    int (*m_fnEVPCipherGetBlockSize)(const EVP_CIPHER* cipher);
    int (*m_fnEVPCipherCtxSetPadding)(EVP_CIPHER_CTX* c, int pad);
    EVP_CIPHER_CTX* (*m_fnEVPCipherCtxNew)(void);
    const EVP_CIPHER* (*m_fnEVPAes128Gcm)(void);
    const EVP_CIPHER* (*m_fnEVPAes256Gcm)(void);
    const EVP_CIPHER* (*m_fnEVPChacha20)(void);
    int (*m_fnEVPEncryptInitEx)(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv);
    int (*m_fnEVPDecryptInitEx)(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv);
    int (*m_fnEVPCipherCtxCtrl)(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr);
    int (*m_fnEVPEncryptUpdate)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl);
    int (*m_fnEVPDecryptUpdate)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl);
    int (*m_fnEVPEncryptFinalEx)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl);
    int (*m_fnEVPDecryptFinalEx)(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl);
    void (*m_fnEVPCipherCtxFree)(EVP_CIPHER_CTX* ctx);
    EC_KEY* (*m_fnEcKeyNew)(void);
    EC_KEY* (*m_fnEcKeyNewByCurveName)(int nid);
    void (*m_fnEcKeyFree)(EC_KEY* key);
    void (*m_fnEcPointFree)(EC_POINT* point);
    int (*m_fnEcKeyGenerateKey)(EC_KEY* key);
    const EC_POINT* (*m_fnEcKeyGet0PublicKey)(const EC_KEY* key);
    const BIGNUM* (*m_fnEcKeyGet0PrivateKey)(const EC_KEY* key);
    int (*m_fnEcKeySetPublicKey)(EC_KEY* key, const EC_POINT* pub);
    int (*m_fnEcKeySetPrivateKey)(EC_KEY* key, const BIGNUM* prv);
    EC_GROUP* (*m_fnEcGroupNewByCurveName)(int nid);
    const BIGNUM* (*m_fnEcGroupGet0Order)(const EC_GROUP* group);
    int (*m_fnEcPointMul)(const EC_GROUP* group, EC_POINT* r, const BIGNUM* n, const EC_POINT* q, const BIGNUM* m, BN_CTX* ctx);
    void (*m_fnEcGroupFree)(EC_GROUP* group);
    const BIGNUM* (*m_fnEcGroupGet0Cofactor)(const EC_GROUP* group);
    const EC_POINT* (*m_fnEcGroupGet0Generator)(const EC_GROUP* group);
    int (*m_fnEcPointIsAtInfinity)(const EC_GROUP* group, const EC_POINT* p);
    int (*m_fnEcPointIsOnCurve)(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx);
    int (*m_fnEcPointSetAffineCoordinatesGfp)(const EC_GROUP* group, EC_POINT* p, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx);
    int (*m_fnEcPointGetAffineCoordinatesGfp)(const EC_GROUP* group, const EC_POINT* p, BIGNUM* x, BIGNUM* y, BN_CTX* ctx);
    int (*m_fnEcdhKdfX962)(unsigned char* out, size_t outlen, const unsigned char* Z, size_t Zlen, const unsigned char* sinfo, size_t sinfolen, const EVP_MD* md);
    const EC_GROUP* (*m_fnEcKeyGet0Group)(const EC_KEY* key);
    int (*m_fnEcGroupGetDegree)(const EC_GROUP* group);
    int (*m_fnEcdhComputeKey)(void* out, size_t outlen, const EC_POINT* pub_key, const EC_KEY* ecdh, SSL_ECDH_KDF kdf);
    EC_POINT* (*m_fnEcPointNew)(const EC_GROUP* group);
    int (*m_fnEcPointOct2Point)(const EC_GROUP* group, EC_POINT* p, const unsigned char* buf, size_t len, BN_CTX* ctx);
    size_t (*m_fnEcPointPoint2Oct)(const EC_GROUP* group, const EC_POINT* p, int form, unsigned char* buf, size_t len, BN_CTX* ctx);
    BIGNUM* (*m_fnEcPointPoint2Bn)(const EC_GROUP* group, const EC_POINT* p, int form, BIGNUM* ret, BN_CTX* ctx);
    EC_POINT* (*m_fnEcPointBn2Point)(const EC_GROUP* group, const BIGNUM* bn, EC_POINT* p, BN_CTX* ctx);
    EC_KEY* (*m_fnD2iECPrivateKey)(EC_KEY** key, const unsigned char** in, long len);
    int (*m_fnI2dECPrivateKey)(const EC_KEY* key, unsigned char** out);
    int (*m_fnI2dECPubKey)(const EC_KEY* a, unsigned char** pp);
    EC_KEY* (*m_fnD2iECPubKey)(EC_KEY** a, const unsigned char** pp, long length);
    BN_CTX* (*m_fnBnCtxNew)(void);
    BN_CTX* (*m_fnBnCtxSecureNew)(void);
    void (*m_fnBnCtxStart)(BN_CTX* ctx);
    BIGNUM* (*m_fnBnCtxGet)(BN_CTX* ctx);
    int (*m_fnBnRandRange)(BIGNUM* rnd, const BIGNUM* range);
    int (*m_fnBnIsZero)(const BIGNUM* a);
    BIGNUM* (*m_fnBnBin2bn)(const unsigned char* s, int len, BIGNUM* ret);
    int (*m_fnBnBn2binpad)(const BIGNUM* a, unsigned char* to, int tolen);
    void (*m_fnBnCtxEnd)(BN_CTX* ctx);
    void (*m_fnBnCtxFree)(BN_CTX* c);
    ASN1_OCTET_STRING* (*m_fnAsn1OctetStringNew)(void);
    int (*m_fnAsn1OctetStringSet)(ASN1_OCTET_STRING* str, const unsigned char* data, int len);
    void (*m_fnAsn1OctetStringFree)(ASN1_OCTET_STRING* a);
    int (*m_fnI2dAsn1OctetString)(const ASN1_OCTET_STRING* a, unsigned char** out);
    ASN1_OCTET_STRING* (*m_fnD2iAsn1OctetString)(ASN1_OCTET_STRING** a, const unsigned char** in, long len);
};

} // namespace Ostrix

#define OPENSSL_API_SLOT_COUNT 213

// The process-wide table (a static object, zero until LoadAPI).
Ostrix::COpenSSLAPI* GetGlobalOpenSSLAPI();
