// OpenSSL entry-point table: look-up, version and the load report.
#include "security/openssl_api.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log_write.h"
#include "zem_dso.h"

namespace Ostrix {

namespace {

// One row ties an exported symbol to its function pointer in COpenSSLAPI. LoadAPI fills the slots
// from these rows, and GetSlot, GetSlotName and IsAllAPILoaded go by the same row numbers.
struct OPENSSL_SLOT_DESC
{
    // Exact exported name: handed to the symbol look-up, compared by SlotIndex and logged when a
    // tested slot is empty.
    const char* pName;
    BOOL        bSSLLib;    // resolved in the ssl library, else in the crypto library
    BOOL        bTested;    // part of the completeness check
    // Byte offset of the pointer inside COpenSSLAPI; SlotRef adds it to the object's address.
    size_t      nOffset;
};

// The row number is the slot number for GetSlot and GetSlotName, so an inserted row shifts the
// later ones. A new function needs a member in COpenSSLAPI, a row here and a matching
// OPENSSL_API_SLOT_COUNT. CRYPTO_free is listed twice, once for each library, with separate
// members. Rows with bTested 0, such as the DTLS methods, SM3, SM4 and the BN_CTX calls, can stay
// empty without failing IsAllAPILoaded, so code that uses them has to test the pointer itself.
const OPENSSL_SLOT_DESC g_struSlots[] = {
    { "SSL_library_init", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLLibraryInit) },
    { "SSLeay_version", FALSE, 1, offsetof(COpenSSLAPI, m_fnSSLeayVersion) },
    { "OpenSSL_version", FALSE, 1, offsetof(COpenSSLAPI, m_fnOpenSSLVersion) },
    { "OpenSSL_version_num", FALSE, 1, offsetof(COpenSSLAPI, m_fnOpenSSLVersionNum) },
    { "OpenSSL_add_all_ciphers", FALSE, 1, offsetof(COpenSSLAPI, m_fnOpenSSLAddAllCiphers) },
    { "OpenSSL_add_all_digests", FALSE, 1, offsetof(COpenSSLAPI, m_fnOpenSSLAddAllDigests) },
    { "SSL_CTX_set_ssl_version", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetSSLVersion) },
    { "SSLv2_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv2Method) },
    { "SSLv2_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv2ClientMethod) },
    { "SSLv2_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv2ServerMethod) },
    { "SSLv3_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv3Method) },
    { "SSLv3_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv3ClientMethod) },
    { "SSLv3_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv3ServerMethod) },
    { "SSLv23_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv23Method) },
    { "SSLv23_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv23ClientMethod) },
    { "SSLv23_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnSSLv23ServerMethod) },
    { "TLSv1_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1Method) },
    { "TLSv1_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1ClientMethod) },
    { "TLSv1_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1ServerMethod) },
    { "TLSv1_1_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1_1Method) },
    { "TLSv1_1_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1_1ClientMethod) },
    { "TLSv1_1_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1_1ServerMethod) },
    { "TLSv1_2_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1_2Method) },
    { "TLSv1_2_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1_2ClientMethod) },
    { "TLSv1_2_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSv1_2ServerMethod) },
    { "TLS_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSMethod) },
    { "TLS_client_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSClientMethod) },
    { "TLS_server_method", TRUE, 1, offsetof(COpenSSLAPI, m_fnTLSServerMethod) },
    { "DTLSv1_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1Method) },
    { "DTLSv1_client_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1ClientMethod) },
    { "DTLSv1_server_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1ServerMethod) },
    { "DTLSv1_2_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1_2Method) },
    { "DTLSv1_2_client_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1_2ClientMethod) },
    { "DTLSv1_2_server_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1_2ServerMethod) },
    { "DTLS_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSMethod) },
    { "DTLS_client_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSClientMethod) },
    { "DTLS_server_method", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSServerMethod) },
    { "SSL_CTX_load_verify_locations", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXLoadVerifyLocations) },
    { "SSL_CTX_set_verify", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetVerify) },
    { "SSL_set_verify", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetVerify) },
    { "SSL_set_verify_depth", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetVerifyDepth) },
    { "SSL_CTX_set_default_verify_paths", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetDefaultVerifyPaths) },
    { "SSL_CTX_set_session_id_context", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetSessionIdContext) },
    { "SSL_CTX_use_PrivateKey_file", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXUsePrivateKeyFile) },
    { "SSL_use_PrivateKey_file", TRUE, 1, offsetof(COpenSSLAPI, m_fnUsePrivateKeyFile) },
    { "SSL_CTX_use_certificate_file", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXUseCertificateFile) },
    { "SSL_use_certificate_file", TRUE, 1, offsetof(COpenSSLAPI, m_fnUseCertificateFile) },
    { "SSL_CTX_check_private_key", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXCheckPrivateKey) },
    { "SSL_check_private_key", TRUE, 1, offsetof(COpenSSLAPI, m_fnCheckPrivateKey) },
    { "SSL_CTX_set_alpn_protos", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetAlpnProtos) },
    { "SSL_set_alpn_protos", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetAlpnProtos) },
    { "SSL_CTX_set_alpn_select_cb", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetAlpnSelectCb) },
    { "SSL_get0_alpn_selected", TRUE, 1, offsetof(COpenSSLAPI, m_fnGet0AlpnSelected) },
    { "SSL_select_next_proto", TRUE, 1, offsetof(COpenSSLAPI, m_fnSelectNextProto) },
    { "SSL_CTX_set_cipher_list", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetCipherList) },
    { "SSL_set_cipher_list", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetCipherList) },
    { "SSL_CTX_set_cookie_generate_cb", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetCookieGenerateCb) },
    { "SSL_CTX_set_cookie_verify_cb", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetCookieVerifyCb) },
    { "SSL_get_rbio", TRUE, 1, offsetof(COpenSSLAPI, m_fnGetRbio) },
    { "SSL_get_wbio", TRUE, 1, offsetof(COpenSSLAPI, m_fnGetWbio) },
    { "SSL_CTX_set_timeout", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetTimeout) },
    { "SSL_CTX_new", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXNew) },
    { "SSL_new", TRUE, 1, offsetof(COpenSSLAPI, m_fnNew) },
    { "SSL_CTX_free", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXFree) },
    { "SSL_free", TRUE, 1, offsetof(COpenSSLAPI, m_fnFree) },
    { "SSL_CTX_ctrl", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXCtrl) },
    { "SSL_CTX_set_options", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetOptions) },
    { "SSL_ctrl", TRUE, 1, offsetof(COpenSSLAPI, m_fnCtrl) },
    { "SSL_set_options", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetOptions) },
    { "SSL_set_fd", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetFd) },
    { "SSL_connect", TRUE, 1, offsetof(COpenSSLAPI, m_fnConnect) },
    { "SSL_shutdown", TRUE, 1, offsetof(COpenSSLAPI, m_fnShutdown) },
    { "SSL_write", TRUE, 1, offsetof(COpenSSLAPI, m_fnWrite) },
    { "SSL_read", TRUE, 1, offsetof(COpenSSLAPI, m_fnRead) },
    { "SSL_accept", TRUE, 1, offsetof(COpenSSLAPI, m_fnAccept) },
    { "SSL_get_error", TRUE, 1, offsetof(COpenSSLAPI, m_fnGetError) },
    { "SSL_pending", TRUE, 1, offsetof(COpenSSLAPI, m_fnPending) },
    { "DTLSv1_listen", TRUE, 0, offsetof(COpenSSLAPI, m_fnDTLSv1Listen) },
    { "CRYPTO_malloc", TRUE, 0, offsetof(COpenSSLAPI, m_fnSSLCryptoMalloc) },
    { "CRYPTO_free", TRUE, 0, offsetof(COpenSSLAPI, m_fnSSLCryptoFree) },
    { "BIO_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioNew) },
    { "BIO_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioFree) },
    { "BIO_s_mem", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioSMem) },
    { "SSL_set_bio", TRUE, 1, offsetof(COpenSSLAPI, m_fnSetBio) },
    { "BIO_read", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioRead) },
    { "BIO_write", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioWrite) },
    { "BIO_ctrl", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioCtrl) },
    { "BIO_new_mem_buf", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioNewMemBuf) },
    { "BIO_new_dgram", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioNewDgram) },
    { "BIO_int_ctrl", FALSE, 1, offsetof(COpenSSLAPI, m_fnBioIntCtrl) },
    { "CRYPTO_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnCryptoFree) },
    { "CRYPTO_num_locks", FALSE, 1, offsetof(COpenSSLAPI, m_fnCryptoNumLocks) },
    { "CRYPTO_set_id_callback", FALSE, 1, offsetof(COpenSSLAPI, m_fnCryptoSetIdCallback) },
    { "CRYPTO_set_locking_callback", FALSE, 1, offsetof(COpenSSLAPI, m_fnCryptoSetLockingCallback) },
    { "SSL_CTX_get_cert_store", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXGetCertStore) },
    { "SSL_CTX_set_cert_store", TRUE, 1, offsetof(COpenSSLAPI, m_fnCTXSetCertStore) },
    { "X509_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509Free) },
    { "X509_getm_notBefore", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509GetmNotBefore) },
    { "X509_getm_notAfter", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509GetmNotAfter) },
    { "X509_STORE_CTX_get_current_cert", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509StoreCtxGetCurrentCert) },
    { "X509_STORE_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509StoreNew) },
    { "X509_STORE_CTX_cleanup", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509StoreCtxCleanup) },
    { "X509_STORE_add_cert", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509StoreAddCert) },
    { "X509_verify_cert", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509VerifyCert) },
    { "X509_get_issuer_name", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509GetIssuerName) },
    { "X509_NAME_oneline", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509NameOneline) },
    { "X509_get_subject_name", FALSE, 1, offsetof(COpenSSLAPI, m_fnX509GetSubjectName) },
    { "EVP_sha1", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPSha1) },
    { "EVP_sha256", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPSha256) },
    { "EVP_sha384", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPSha384) },
    { "HMAC", FALSE, 1, offsetof(COpenSSLAPI, m_fnHMAC) },
    { "EVP_sm3", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPSm3) },
    { "EVP_MD_CTX_new", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVP_MD_CTX_new) },
    { "EVP_MD_CTX_reset", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVP_MD_CTX_reset) },
    { "EVP_DigestInit_ex", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVP_DigestInit_ex) },
    { "EVP_DigestUpdate", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVP_DigestUpdate) },
    { "EVP_DigestFinal_ex", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVP_DigestFinal_ex) },
    { "EVP_MD_CTX_free", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVP_MD_CTX_free) },
    { "SHA256", FALSE, 1, offsetof(COpenSSLAPI, m_fnSHA256) },
    { "SHA256_Init", FALSE, 1, offsetof(COpenSSLAPI, m_fnSHA256Init) },
    { "SHA256_Update", FALSE, 1, offsetof(COpenSSLAPI, m_fnSHA256Update) },
    { "SHA256_Final", FALSE, 1, offsetof(COpenSSLAPI, m_fnSHA256Final) },
    { "SHA384", FALSE, 1, offsetof(COpenSSLAPI, m_fnSHA384) },
    { "SHA512", FALSE, 1, offsetof(COpenSSLAPI, m_fnSHA512) },
    { "MD5", FALSE, 1, offsetof(COpenSSLAPI, m_fnMD5) },
    { "PKCS5_PBKDF2_HMAC", FALSE, 1, offsetof(COpenSSLAPI, m_fnPKCS5PBKDF2HMAC) },
    { "BN_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnBnNew) },
    { "BN_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnBnFree) },
    { "BN_set_word", FALSE, 1, offsetof(COpenSSLAPI, m_fnBnSetWord) },
    { "RSA_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnRSANew) },
    { "RSA_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnRSAFree) },
    { "RSA_generate_key_ex", FALSE, 1, offsetof(COpenSSLAPI, m_fnRSAGenerateKeyEx) },
    { "i2d_RSAPublicKey", FALSE, 1, offsetof(COpenSSLAPI, m_fnI2dRSAPublicKey) },
    { "i2d_RSAPrivateKey", FALSE, 1, offsetof(COpenSSLAPI, m_fnI2dRSAPrivateKey) },
    { "d2i_RSAPublicKey", FALSE, 0, offsetof(COpenSSLAPI, m_fnD2iRSAPublicKey) },
    { "d2i_RSAPrivateKey", FALSE, 1, offsetof(COpenSSLAPI, m_fnD2iRSAPrivateKey) },
    { "RSA_private_decrypt", FALSE, 1, offsetof(COpenSSLAPI, m_fnRSAPrivateDecrypt) },
    { "AES_set_encrypt_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnAESSetEncryptKey) },
    { "AES_set_decrypt_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnAESSetDecryptKey) },
    { "AES_cbc_encrypt", FALSE, 1, offsetof(COpenSSLAPI, m_fnAESCbcEncrypt) },
    { "AES_ecb_encrypt", FALSE, 1, offsetof(COpenSSLAPI, m_fnAESEcbEncrypt) },
    { "d2i_PKCS12_bio", FALSE, 1, offsetof(COpenSSLAPI, m_fnD2iPKCS12Bio) },
    { "PKCS12_parse", FALSE, 1, offsetof(COpenSSLAPI, m_fnPKCS12Parse) },
    { "PKCS12_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnPKCS12Free) },
    { "RAND_bytes", FALSE, 1, offsetof(COpenSSLAPI, m_fnRANDBytes) },
    { "ERR_error_string", FALSE, 1, offsetof(COpenSSLAPI, m_fnERRErrorString) },
    { "ERR_get_error", FALSE, 1, offsetof(COpenSSLAPI, m_fnERRGetError) },
    { "EVP_sm4_cbc", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPSm4Cbc) },
    { "EVP_sm4_ecb", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPSm4Ecb) },
    { "EVP_sm4_cfb128", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPSm4Cfb128) },
    { "EVP_sm4_ofb", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPSm4Ofb) },
    { "EVP_sm4_ctr", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPSm4Ctr) },
    { "EVP_CIPHER_get_block_size", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPCipherGetBlockSize) },
    { "EVP_CIPHER_CTX_set_padding", FALSE, 0, offsetof(COpenSSLAPI, m_fnEVPCipherCtxSetPadding) },
    { "EVP_CIPHER_CTX_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPCipherCtxNew) },
    { "EVP_aes_128_gcm", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPAes128Gcm) },
    { "EVP_aes_256_gcm", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPAes256Gcm) },
    { "EVP_chacha20", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPChacha20) },
    { "EVP_EncryptInit_ex", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPEncryptInitEx) },
    { "EVP_DecryptInit_ex", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPDecryptInitEx) },
    { "EVP_CIPHER_CTX_ctrl", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPCipherCtxCtrl) },
    { "EVP_EncryptUpdate", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPEncryptUpdate) },
    { "EVP_DecryptUpdate", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPDecryptUpdate) },
    { "EVP_EncryptFinal_ex", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPEncryptFinalEx) },
    { "EVP_DecryptFinal_ex", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPDecryptFinalEx) },
    { "EVP_CIPHER_CTX_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnEVPCipherCtxFree) },
    { "EC_KEY_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyNew) },
    { "EC_KEY_new_by_curve_name", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyNewByCurveName) },
    { "EC_KEY_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyFree) },
    { "EC_POINT_free", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcPointFree) },
    { "EC_KEY_generate_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyGenerateKey) },
    { "EC_KEY_get0_public_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyGet0PublicKey) },
    { "EC_KEY_get0_private_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyGet0PrivateKey) },
    { "EC_KEY_set_public_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeySetPublicKey) },
    { "EC_KEY_set_private_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeySetPrivateKey) },
    { "EC_GROUP_new_by_curve_name", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcGroupNewByCurveName) },
    { "EC_GROUP_get0_order", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcGroupGet0Order) },
    { "EC_POINT_mul", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcPointMul) },
    { "EC_GROUP_free", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcGroupFree) },
    { "EC_GROUP_get0_cofactor", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcGroupGet0Cofactor) },
    { "EC_GROUP_get0_generator", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcGroupGet0Generator) },
    { "EC_POINT_is_at_infinity", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcPointIsAtInfinity) },
    { "EC_POINT_is_on_curve", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcPointIsOnCurve) },
    { "EC_POINT_set_affine_coordinates_GFp", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcPointSetAffineCoordinatesGfp) },
    { "EC_POINT_get_affine_coordinates_GFp", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcPointGetAffineCoordinatesGfp) },
    { "ECDH_KDF_X9_62", FALSE, 0, offsetof(COpenSSLAPI, m_fnEcdhKdfX962) },
    { "EC_KEY_get0_group", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcKeyGet0Group) },
    { "EC_GROUP_get_degree", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcGroupGetDegree) },
    { "ECDH_compute_key", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcdhComputeKey) },
    { "EC_POINT_new", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcPointNew) },
    { "EC_POINT_oct2point", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcPointOct2Point) },
    { "EC_POINT_point2oct", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcPointPoint2Oct) },
    { "EC_POINT_point2bn", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcPointPoint2Bn) },
    { "EC_POINT_bn2point", FALSE, 1, offsetof(COpenSSLAPI, m_fnEcPointBn2Point) },
    { "d2i_ECPrivateKey", FALSE, 1, offsetof(COpenSSLAPI, m_fnD2iECPrivateKey) },
    { "i2d_ECPrivateKey", FALSE, 1, offsetof(COpenSSLAPI, m_fnI2dECPrivateKey) },
    { "i2d_EC_PUBKEY", FALSE, 1, offsetof(COpenSSLAPI, m_fnI2dECPubKey) },
    { "d2i_EC_PUBKEY", FALSE, 1, offsetof(COpenSSLAPI, m_fnD2iECPubKey) },
    { "BN_CTX_new", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnCtxNew) },
    { "BN_CTX_secure_new", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnCtxSecureNew) },
    { "BN_CTX_start", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnCtxStart) },
    { "BN_CTX_get", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnCtxGet) },
    { "BN_rand_range", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnRandRange) },
    { "BN_is_zero", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnIsZero) },
    { "BN_bin2bn", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnBin2bn) },
    { "BN_bn2binpad", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnBn2binpad) },
    { "BN_CTX_end", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnCtxEnd) },
    { "BN_CTX_free", FALSE, 0, offsetof(COpenSSLAPI, m_fnBnCtxFree) },
    { "ASN1_OCTET_STRING_new", FALSE, 0, offsetof(COpenSSLAPI, m_fnAsn1OctetStringNew) },
    { "ASN1_OCTET_STRING_set", FALSE, 0, offsetof(COpenSSLAPI, m_fnAsn1OctetStringSet) },
    { "ASN1_OCTET_STRING_free", FALSE, 0, offsetof(COpenSSLAPI, m_fnAsn1OctetStringFree) },
    { "i2d_ASN1_OCTET_STRING", FALSE, 0, offsetof(COpenSSLAPI, m_fnI2dAsn1OctetString) },
    { "d2i_ASN1_OCTET_STRING", FALSE, 0, offsetof(COpenSSLAPI, m_fnD2iAsn1OctetString) },
};

// The loops below index this table up to OPENSSL_API_SLOT_COUNT: with a row too few they would
// read past its end, with a row too many the last one would not be loaded. The check does not
// notice a name paired with the wrong member.
static_assert(sizeof(g_struSlots) / sizeof(g_struSlots[0]) == OPENSSL_API_SLOT_COUNT,
              "one descriptor per slot");

// Gives the slot itself as a reference, so one helper serves both the reads and LoadAPI's store. i
// is not checked here; callers keep it below OPENSSL_API_SLOT_COUNT.
void*& SlotRef(COpenSSLAPI* pApi, u32 i)
{
    // The member is treated as a plain void pointer whatever its function type, so an offset in
    // the table must lead to a function pointer and to nothing else.
    return *reinterpret_cast<void**>(reinterpret_cast<char*>(pApi) + g_struSlots[i].nOffset);
}

// Row number of a symbol by exact, case-sensitive name. When a name is listed twice the first row
// wins: CRYPTO_free would give the ssl library's row.
int SlotIndex(const char* pName)
{
    for (u32 i = 0; i < OPENSSL_API_SLOT_COUNT; ++i)
        if (strcmp(g_struSlots[i].pName, pName) == 0)
            return (int)i;
    // Not a slot number, so it must not reach SlotRef; the names passed in this module are in the
    // table.
    return -1;
}

// Searches pText for pPrefix followed by a letter a..z; the number of the
// first hit is dwBase plus 0x10 per letter after a.
BOOL MatchReleaseLetter(const char* pText, const char* pPrefix, u32 dwBase, u32* pdwVersion)
{
    // A version call may give no text, which counts as no match. *pdwVersion is written on a hit
    // and otherwise keeps its value.
    if (pText == NULL)
        return FALSE;
    // Holds the prefix, one letter and the terminator: 1.1.1 takes 7 bytes. A prefix of 15
    // characters or more would push the letter out of the buffer.
    char szProbe[16];
    // Letters are tried in alphabetical order, so with several hits in the text the lowest letter
    // wins, not the leftmost. A release named without a letter does not match.
    for (char c = 'a'; c <= 'z'; ++c)
    {
        snprintf(szProbe, sizeof(szProbe), "%s%c", pPrefix, c);
        // Example: a text with 1.1.1c and the base 0x1010101F hits at c, two letters after a, and
        // gives 0x1010101F + 0x20 = 0x1010103F. For 1.0.2c and the base 0x1000201F the result is
        // 0x1000203F.
        if (strstr(pText, szProbe) != NULL)
        {
            *pdwVersion = dwBase + 0x10u * (u32)(c - 'a');
            return TRUE;
        }
    }
    return FALSE;
}

// Shared by the callers of GetGlobalOpenSSLAPI; its slots read as NULL until LoadAPI has run.
COpenSSLAPI g_struOpenSSLAPI;   // zero-filled static table

} // namespace

// Name that belongs to a slot number. NULL marks a number out of range, so a loop over the slots
// can end on it.
const char* COpenSSLAPI::GetSlotName(u32 dwIndex)
{
    return dwIndex < OPENSSL_API_SLOT_COUNT ? g_struSlots[dwIndex].pName : NULL;
}

// NULL means either a number out of range or an empty slot; GetSlotName tells the two apart.
void* COpenSSLAPI::GetSlot(u32 dwIndex) const
{
    if (dwIndex >= OPENSSL_API_SLOT_COUNT)
        return NULL;
    // SlotRef wants a non-const object because LoadAPI stores through it; here the slot is just
    // read.
    return SlotRef(const_cast<COpenSSLAPI*>(this), dwIndex);
}

// Fills the slots from the two libraries, then works out the version. TRUE means that the look-ups
// were made, not that they found everything: IsAllAPILoaded answers that. The handles are neither
// kept nor closed here, and the libraries must stay loaded as long as the pointers are used.
BOOL COpenSSLAPI::LoadAPI(ZEM_HANDLE hSSLCom, ZEM_HANDLE hEAYCom)
{
    // Both handles are needed, as the table has rows for either library. On this FALSE return the
    // slots keep what they held before.
    if (hSSLCom == 0 || hEAYCom == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::LoadAPI, hSSLCom[%d], hEAYCom[%d]",
                  (int)(intptr_t)hSSLCom, (int)(intptr_t)hEAYCom);
        return FALSE;
    }

    // Results are stored without a test, and a second LoadAPI overwrites the whole table, so no
    // pointer from an earlier library is left behind.
    for (u32 i = 0; i < OPENSSL_API_SLOT_COUNT; ++i)
    {
        // For example, SSL_new is looked up through hSSLCom and RSA_new through hEAYCom.
        ZEM_HANDLE hLib = g_struSlots[i].bSSLLib ? hSSLCom : hEAYCom;
        SlotRef(this, i) = ZEM_GetDsoSym(hLib, g_struSlots[i].pName);
    }

    // Has to follow the loop, because GetOpenSSLVersion calls through the slots just filled. An
    // unknown version is logged but does not fail the load; m_dwOpenSSLVeresion then keeps its
    // previous value.
    if (!GetOpenSSLVersion(&m_dwOpenSSLVeresion))
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::LoadAPI, GetOpenSSLVersion Failed, m_dwOpenSSLVeresion[0x%X]",
                  m_dwOpenSSLVeresion);
    else
        Log_Write(LOG_LEVEL_DBG, "COpenSSLAPI::LoadAPI, m_dwOpenSSLVeresion[0x%X]", m_dwOpenSSLVeresion);
    return TRUE;
}

// Tries up to three sources in turn: the numeric call, the text of OpenSSL_version and the text of
// SSLeay_version. It depends on loaded slots, and writes *pdwVersion on success only.
BOOL COpenSSLAPI::GetOpenSSLVersion(u32* pdwVersion)
{
    if (pdwVersion == NULL)
        return FALSE;

    // The library's own number needs no parsing, so the texts are consulted just when this entry
    // point is absent.
    if (m_fnOpenSSLVersionNum != NULL)
    {
        *pdwVersion = (u32)m_fnOpenSSLVersionNum();
        Log_Write(LOG_LEVEL_DBG, "COpenSSLAPI::GetOpenSSLVersion, m_fnOpenSSLVersionNum, OpensslVersion[0x%X]",
                  *pdwVersion);
        return TRUE;
    }
    // Version texts, newer call first: the release they name and its base number.
    const struct
    {
        // Copied from the slots on each call, so the array follows a later LoadAPI; a static array
        // would keep the pointers of the first call.
        const char* (*pfnText)(int t);
        const char* pName;
        // Release to look for in the text; MatchReleaseLetter adds the letter to it.
        const char* pPrefix;
        // Number of the release with the letter a. OpenSSL keeps the patch level just above the
        // last hex digit, so one letter further adds 0x10, and the final F, the mark of a release,
        // stays.
        u32         dwBase;
    } struTexts[] = {
        {m_fnOpenSSLVersion, "m_fnOpenSSLVersion", "1.1.1", 0x1010101Fu},
        {m_fnSSLeayVersion, "m_fnSSLeayVersion", "1.0.2", 0x1000201Fu},
    };
    for (const auto& t : struTexts)
    {
        // An absent call is passed over, which leaves the other text to try.
        if (t.pfnText == NULL)
            continue;
        // Argument 0 asks OpenSSL for the version line itself, the text that names the release,
        // and not for build details.
        const char* pText = t.pfnText(0);
        // A missing text is logged as an empty one, because passing NULL for %s is undefined.
        Log_Write(LOG_LEVEL_DBG, "COpenSSLAPI::GetOpenSSLVersion, %s, OpensslVersion[%s]", t.pName,
                  pText != NULL ? pText : "");
        // A text without the expected release is no failure yet; the loop goes on with the next
        // call.
        if (MatchReleaseLetter(pText, t.pPrefix, t.dwBase, pdwVersion))
            return TRUE;
    }
    // Reached when both text calls are absent, but also when one was there and its text did not
    // match. The pointers in the line separate the cases: a non-zero one belongs to a call whose
    // text was read in vain.
    Log_Write(LOG_LEVEL_ERR,
              "COpenSSLAPI::GetOpenSSLVersion, m_fnSSLeayVersion[0x%lX] or m_fnOpenSSLVersion[0x%lX] or "
              "m_fnOpenSSLVersionNum[0x%lX] Unload",
              LogPtr(m_fnSSLeayVersion), LogPtr(m_fnOpenSSLVersion),
              LogPtr(m_fnOpenSSLVersionNum));
    return FALSE;
}

// TRUE when the slots marked bTested are filled; the optional ones are not looked at. It stops at
// the first empty slot and logs its name, so one call names a single function even if more are
// absent. The reordering decides which one is named, not the result.
BOOL COpenSSLAPI::IsAllAPILoaded()
{
    // Table order, except that SSL_get_rbio/SSL_get_wbio follow BIO_new_dgram
    // and ECDH_compute_key follows i2d_ECPrivateKey.
    static const int s_iRbio = SlotIndex("SSL_get_rbio");
    // These look-ups run once, on the first call, and stay right because the table is constant.
    // The names must match rows of g_struSlots to the letter: after a renaming in the table alone,
    // SlotIndex would give -1 and the comparisons in the loop would miss the row.
    static const int s_iWbio = SlotIndex("SSL_get_wbio");
    static const int s_iEcdh = SlotIndex("ECDH_compute_key");
    static const int s_iDgram = SlotIndex("BIO_new_dgram");
    static const int s_iI2dEc = SlotIndex("i2d_ECPrivateKey");

    // One place per row is enough, since a row is entered at most once: the three moved ones are
    // skipped in the walk and added behind their anchors.
    int aiOrder[OPENSSL_API_SLOT_COUNT];
    int n = 0;
    for (int i = 0; i < OPENSSL_API_SLOT_COUNT; ++i)
    {
        // Leaves out the optional rows and the three moved ones, which are added back below.
        if (!g_struSlots[i].bTested || i == s_iRbio || i == s_iWbio || i == s_iEcdh)
            continue;
        aiOrder[n++] = i;
        // The anchor itself must be marked bTested. Otherwise the walk would skip it, and
        // SSL_get_rbio and SSL_get_wbio would drop out of the check with it.
        if (i == s_iDgram)
        {
            // With SSL_get_rbio and BIO_new both empty, BIO_new is the name logged, although
            // SSL_get_rbio stands earlier in the table.
            aiOrder[n++] = s_iRbio;
            aiOrder[n++] = s_iWbio;
        }
        else if (i == s_iI2dEc)
        {
            // The same arrangement with i2d_ECPrivateKey as the anchor: with ECDH_compute_key and
            // EC_POINT_new both empty, EC_POINT_new is logged.
            aiOrder[n++] = s_iEcdh;
        }
    }
    for (int k = 0; k < n; ++k)
    {
        // k is the place in the checking order, aiOrder[k] the row number that SlotRef and the
        // table need.
        if (SlotRef(this, (u32)aiOrder[k]) == NULL)
        {
            Log_Write(LOG_LEVEL_DBG, "COpenSSLAPI::IsAllAPILoaded, Function[%s] Unload", g_struSlots[aiOrder[k]].pName);
            return FALSE;
        }
    }
    return TRUE;
}

// Logs the library's version text as one line. It reads the text calls afresh and uses neither
// m_dwOpenSSLVeresion nor the numeric call, so it also works for a release whose number could not
// be worked out. bRaw chooses Log_WriteRaw over a debug-level Log_Write.
void COpenSSLAPI::PrintVersionInfo(BOOL bRaw)
{
    // snprintf keeps the line within these 512 bytes, so a longer version text is cut.
    char szLine[512];
    // The newer call is asked first; SSLeay_version gets its turn just when that slot is empty.
    if (m_fnOpenSSLVersion != NULL)
    {
        const char* pText = m_fnOpenSSLVersion(0);
        snprintf(szLine, sizeof(szLine), "OpenSSL: OpenSSL Version[%s]", pText != NULL ? pText : "");
    }
    else if (m_fnSSLeayVersion != NULL)
    {
        const char* pText = m_fnSSLeayVersion(0);
        snprintf(szLine, sizeof(szLine), "OpenSSL: SSLeay Version[%s]", pText != NULL ? pText : "");
    }
    else
    {
        // Neither text call is there, for instance before LoadAPI has run; the line then shows two
        // empty pointers.
        snprintf(szLine, sizeof(szLine), "OpenSSL: m_fnSSLeayVersion[0x%lX], m_fnOpenSSLVersion[0x%lX] Unload",
                 LogPtr(m_fnSSLeayVersion), LogPtr(m_fnOpenSSLVersion));
    }
    // The finished line is passed as an argument of %s, so a percent sign in the library's text is
    // not taken for a format.
    if (bRaw)
        Log_WriteRaw("%s", szLine);
    else
        Log_Write(LOG_LEVEL_DBG, "%s", szLine);
}

} // namespace Ostrix

// The way to the shared table from other modules; the RSA holder parses, decrypts with and frees
// its keys through it. The result is not NULL even before loading, so a pointer test on it does
// not tell whether LoadAPI has run.
Ostrix::COpenSSLAPI* GetGlobalOpenSSLAPI()
{
    // A static object: callers share it and must not free it.
    return &Ostrix::g_struOpenSSLAPI;
}
