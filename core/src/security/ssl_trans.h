// CSSLTrans: one TLS or DTLS connection over a shared or per-listener
// context, with handshakes, reads and writes on sockets or memory BIOs, the
// library loading and shared contexts, certificate set-up and the CA store.
#pragma once

#include "security/openssl_api.h"
#include "security/ssl_cipher_sink.h"
#include "security/ssl_trans_interface.h"
#include "zem_mutex.h"
#include "zem_types.h"

// GM cipher suite of GM TLS servers.
#define SSL_GM_CIPHER_LIST "ECC-SM4-SM3"

namespace Ostrix {

// One process-wide context of a transport kind (client, TLS server, DTLS server).
struct SSL_SHARED_CTX
{
    SSL_CTX* m_pCtx;
    i32      m_iLoadCount;
    BOOL     m_bCtxParamSet;
    BOOL     m_bGMCipher;
};

class CSSLTrans : public CSSLTransInterface
{
public:
    CSSLTrans(BOOL bServerLink, BOOL bDTLS);
    CSSLTrans(BOOL bServerLink, BOOL bDTLS, BOOL bGM);
    virtual ~CSSLTrans();

    // Library loading and shared contexts (caller holds SSLLibLock).
    static BOOL LoadSSLLib();
    static BOOL CreateSSLTrans(BOOL bServerLink, u32 dwSSLVersion);
    static BOOL SSLCtxInit(BOOL bServerLink, u32 dwSSLVersion);
    static BOOL UnloadSSLLib(BOOL bServerLink, BOOL bDTLS);
    static BOOL IsDTLSVersion(u32 dwSSLVersion);
    static BOOL SSLInitLockArray();
    static unsigned long ThreadIdCallback();

    // CA directory and certificate check.
    static BOOL SSLTrans_CTX_Load_CA();
    static void SSLTrans_CTX_Clear_CA();
    static BOOL SSLTrans_CXT_RefreshCA();
    static int  VeritifyCallback(int preverify_ok, X509_STORE_CTX* pStoreCtx);
    static int  ServerVerifyCallback(int preverify_ok, X509_STORE_CTX* pStoreCtx);

    // Certificate parameters (caller holds SSLLibLock).
    BOOL SSLInitTLSServerParam(const SSL_TRANS_PARAM* pSSLParam);
    BOOL SSLInitDTLSServerParam(const SSL_TRANS_PARAM* pSSLParam);
    BOOL SSLInitClientParam(const SSL_TRANS_PARAM* pSSLParam);
    // Verifies this connection against the store of one CA file.
    BOOL UseOwnCAStore(const char* pCAFile);

    BOOL SSLTrans_free();
    BOOL IsDTLS() const { return m_bDTLS; }
    BOOL IsServer() const { return m_bServer; }

    // Memory-buffer mode with records collected in a cipher sink (not with every library).
    BOOL HasCipherSink() const { return m_pSink != nullptr; }
    // Encrypts the pieces in order, small ones joined into full records, then hands out every
    // pending record of the session (*pTaken, cleared when none). Plain bytes written, or -1.
    int  SSLTrans_write_gathered(const SSL_PLAIN_PIECE* aPieces, u32 dwCount, SSL_CIPHER_TAKEN* pTaken);

    // State of the process-wide records (tests and the start-up summary).
    static SSL_SHARED_CTX* GetSharedCtx(BOOL bServerLink, BOOL bDTLS);
    static BOOL IsSSLLoaded();
    static BOOL IsSSLLibInit();

    // CSSLTransInterface
    virtual int  Reserved1() override;
    virtual BOOL SSLTrans_new() override;
    virtual BOOL SSLTrans_connect(int fdSocket) override;
    virtual BOOL SSLTrans_shutdown() override;
    virtual BOOL SSLTrans_accept(int fdSocket) override;
    virtual BOOL SSLTrans_accept_with_timeout(int fdSocket, int iTimeout) override;
    virtual BOOL SSLTrans_SynAccept_with_timeout(int fdSocket, int iTimeout) override;
    virtual int  SSLTrans_write(const void* pData, int iLen) override;
    virtual int  SSLTrans_read(void* pBuf, int iBufLen, int* pbFinish) override;
    virtual BOOL SSLTrans_connect_with_timeout(int fdSocket, int iTimeout) override;
    virtual int  SSLTrans_write_with_timeout(int fdSocket, const void* pData, int iLen, int iTimeout) override;
    virtual int  SSLTrans_read_with_timeout(int fdSocket, void* pBuf, int iBufLen, int iTimeout) override;
    virtual int  SSLTrans_read_with_BIO(const void* pIn, int iInLen, void* pOut, int iOutLen, int* piState) override;
    virtual int  SSLTrans_write_with_BIO(const void* pIn, int iInLen, void* pOut, int iOutLen) override;
    virtual BIO* SSLTrans_bio_new(const BIO_METHOD* pMethod) override;
    virtual const BIO_METHOD* SSLTrans_bio_s_mem() override;
    virtual void SSLTrans_set_bio(SSL* pSSL, BIO* pReadBio, BIO* pWriteBio) override;
    virtual int  SSLTrans_bio_read(BIO* pBio, void* pBuf, int iLen) override;
    virtual int  SSLTrans_bio_write(BIO* pBio, const void* pBuf, int iLen) override;
    virtual BOOL SSL_BIO_set_read_write() override;
    virtual BIO* SSLTrans_bio_new_dgram(int fd, int iCloseFlag) override;
    virtual int  SSLTrans_CTX_set_alpn_protos(const unsigned char* pProtos, unsigned int iLen) override;
    virtual int  SSLTrans_set_alpn_protos(const unsigned char* pProtos, unsigned int iLen) override;
    virtual int  SSLTrans_set_tlsext_host_name(const char* pHost) override;
    virtual void SSLTrans_CTX_set_alpn_select_cb(SSL_ALPN_SELECT_CB cb, void* pArg) override;
    virtual int  SSLTrans_select_next_proto(unsigned char** ppOut, unsigned char* pOutLen,
                                            const unsigned char* pServer, unsigned int dwServerLen,
                                            const unsigned char* pClient, unsigned int dwClientLen) override;
    virtual void SSLTrans_get0_alpn_selected(const unsigned char** ppData, unsigned int* pLen) override;
    virtual int  SSLTrans_CTX_use_certificate_file(const char* pFile, int iType) override;
    virtual int  SSLTrans_CTX_use_PrivateKey_file(const char* pFile, int iType) override;
    virtual int  SSLTrans_CTX_check_private_key() override;
    virtual void SSLTrans_CTX_set_verify(int iMode, SSL_VERIFY_CB cb) override;
    virtual int  SSLTrans_CTX_load_verify_locations(const char* pFile) override;
    virtual long SSLTrans_CTX_ctrl(int iCmd, long lArg, void* pArg) override;
    virtual int  SSLTrans_set_cipher_list(const char* pList) override;
    virtual int  SSLTrans_CTX_set_cipher_list(const char* pList) override;
    virtual int  Reserved2(void* pArg) override;
    virtual BOOL SSLTrans_CTX_set_ecdhparam() override;
    virtual void SSLTrans_CTX_set_cookie_generate_cb(SSL_COOKIE_GENERATE_CB cb) override;
    virtual void SSLTrans_CTX_set_cookie_verify_cb(SSL_COOKIE_VERIFY_CB cb) override;

    virtual int SSLTrans_HMAC_SM3(const void* pKey, int iKeyLen, const unsigned char* pData, int iDataLen,
                                  unsigned char* pOut, unsigned int* pOutLen) override;
    virtual int SSLTrans_HMAC_SHA(int enumType, const void* pKey, int iKeyLen, const unsigned char* pData,
                                  int iDataLen, unsigned char* pOut, unsigned int* pOutLen) override;
    virtual int SSLTrans_SHA256_Init(SHA256_CTX* pCtx) override;
    virtual int SSLTrans_SHA256_Update(SHA256_CTX* pCtx, const void* pData, int iLen) override;
    virtual int SSLTrans_SHA256_Final(unsigned char* pOut, SHA256_CTX* pCtx) override;
    virtual int SSLTrans_SHA256(const unsigned char* pData, int iLen, unsigned char* pOut) override;
    virtual int SSLTrans_SHA384(const unsigned char* pData, int iLen, unsigned char* pOut) override;
    virtual int SSLTrans_SHA512(const unsigned char* pData, int iLen, unsigned char* pOut) override;
    virtual int SSLTrans_MD5(const unsigned char* pData, int iLen, unsigned char* pOut) override;
    virtual int SSLTrans_PKCS5_PBKDF2_HMAC_SHA256(const char* pPassword, int iPasswordLen,
                                                  const unsigned char* pSalt, int iSaltLen, int iIterations,
                                                  int iKeyLen, unsigned char* pOutKey) override;
    virtual int SSLTrans_PKCS5_PBKDF2_HMAC_SM3(const char* pPassword, int iPasswordLen,
                                               const unsigned char* pSalt, int iSaltLen, int iIterations,
                                               int iKeyLen, unsigned char* pOutKey) override;
    virtual int SSLTrans_GenerateECDHPubPriKey(int iType, unsigned char* pPubKey, u32* pPubKeyLen,
                                               unsigned char* pPriKey, u32* pPriKeyLen,
                                               unsigned char* pPubKeyDer, u32* pPubKeyDerLen) override;
    virtual int SSLTrans_ECDHComputeShareKey(int iType, unsigned char* pShareKey, u32* pShareKeyLen,
                                             const unsigned char* pPriKey, int iPriKeyLen,
                                             const unsigned char* pPeerPubKey, int iPeerPubKeyLen) override;
    virtual int SSLTrans_ECCDHComputeShareKey(int iType, unsigned char* pShareKey, u32* pShareKeyLen,
                                              const unsigned char* pPriKey, int iPriKeyLen,
                                              const unsigned char* pPeerPubKey, int iPeerPubKeyLen) override;
    virtual int SSLTrans_ChaCha20(unsigned char* pOut, u32* pOutLen, const unsigned char* pInput, int iInputLen,
                                  const unsigned char* pKey, u32 dwCounter, const unsigned char* pNonce) override;
    virtual int SSLTrans_GeneralRSAKey(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                       u32* pPriKeyLen) override;
    virtual int SSLTrans_GeneralRSAKeyBits(int iBits, unsigned char* pPubKey, u32* pPubKeyLen,
                                           unsigned char* pPriKey, u32* pPriKeyLen) override;
    virtual int SSLTrans_GeneralRSAKey2048(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                           u32* pPriKeyLen) override;
    virtual int SSLTrans_DecryptByPrivateKey(int iInputLen, const unsigned char* pInput, unsigned char* pOutput,
                                             const unsigned char* pPriKey, int iPriKeyLen) override;
    virtual int SSLTrans_DecryptByPrivateKey2048(int iInputLen, const unsigned char* pInput,
                                                 unsigned char* pOutput, const unsigned char* pPriKey,
                                                 int iPriKeyLen) override;
    virtual int SSLTrans_GenerateSM2Key(unsigned char* pPubKey, u32* pPubKeyLen, unsigned char* pPriKey,
                                        u32* pPriKeyLen) override;
    virtual int SSLTrans_AesCbcEncrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen, unsigned char* pIv) override;
    virtual int SSLTrans_AesCbcDecrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen, unsigned char* pIv) override;
    virtual int SSLTrans_AesEcbEncrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen) override;
    virtual int SSLTrans_AesEcbDecrypt(const unsigned char* pKey, const unsigned char* pInput,
                                       unsigned char* pOutput, int iLen, int iKeyLen) override;
    virtual int SSLTrans_SM2Encrypt(CRYPT_SM2_PARAM* pParam) override;
    virtual int SSLTrans_SM2Decrypt(CRYPT_SM2_PARAM* pParam) override;
    virtual int SSLTrans_SM3(const unsigned char* pData, int iLen, unsigned char* pOut) override;
    virtual int SSLTrans_SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt) override;
    virtual int SSLTrans_AesGcmEncrypt(unsigned char* pOut, u32* pOutLen, unsigned char* pTag, u32 dwTagLen,
                                       u32 dwAesType, const unsigned char* pAesKey, const unsigned char* pInput,
                                       int iInputLen) override;
    virtual int SSLTrans_AesGcmDecrypt(unsigned char* pOut, u32* pOutLen, unsigned char* pTag, u32 dwTagLen,
                                       u32 dwAesType, const unsigned char* pAesKey, const unsigned char* pInput,
                                       int iInputLen) override;
    virtual int SSLTrans_RAND_Bytes(unsigned char* pBuf, int iNum) override;

    virtual long SSLTrans_ctrl(int iCmd, long lArg, void* pArg, long iDefault) override;
    virtual i32  SSLTrans_OctetStringEncode(const unsigned char* pData, i32 iDataLen, unsigned char* pOut,
                                            i32 iOutSize) override;
    virtual i32  SSLTrans_OctetStringDecode(const unsigned char* pDer, i32 iDerLen, unsigned char* pOut,
                                            i32 iOutSize) override;
    virtual SSL*     GetSSL() override { return m_pSSL; }
    virtual SSL_CTX* GetSelfCtx() override { return m_pSelfCtx; }
    virtual int      SSLTrans_close_notify_with_BIO(void* pOut, int iOutLen) override;

private:
    BOOL NewDataBuf();
    // Timed accepts: data buffer, non-blocking socket and the socket set on m_pSSL;
    // frees the connection on failure (log texts name pName).
    BOOL PrepareTimedAccept(int fdSocket, const char* pName);
    // Completed server handshake: memory BIOs in place and the socket kept.
    BOOL AcceptDone(int fdSocket);
    void Init(BOOL bServerLink, BOOL bDTLS);
    // Context of a server set-up: one per distinct certificate/key/CA/verify set.
    SSL_CTX* GetServerSetupCtx(const SSL_TRANS_PARAM* pSSLParam, BOOL bDTLS, BOOL* pbNew);
    void KeepServerCtx(const SSL_TRANS_PARAM* pSSLParam, BOOL bDTLS, SSL_CTX* pCtx);
    void ReleaseOwnCtx();

    BOOL            m_bServer;
    SSL_CTX*        m_pSelfCtx;
    SSL_SHARED_CTX* m_pSharedCtx;
    SSL*            m_pSSL;
    u8*             m_pDataBuf;
    u32             m_dwDataBufLen;
    u32             m_dwDataLen;
    int             m_iSocket;
    BIO*            m_pReadBIO;
    BIO*            m_pWriteBIO;
    BOOL            m_bDTLS;
    // Verification asked for on this client connection (host name check with SNI).
    BOOL            m_bVerifyPeer;
    // Context made for this transport alone (freed with it).
    BOOL            m_bOwnCtx;
    // GM TLS server transport ("ECC-SM4-SM3").
    BOOL            m_bGM;
    // One lock for SSL_read and SSL_write of the connection (memory-BIO and socket mode).
    ZEM_MUTEX_T     m_BioMutex;
    BOOL            m_bBioMutex;
    // Write side of the memory-buffer mode when the library takes a custom BIO.
    CSSLCipherSink* m_pSink;
};

// The transport's concrete object when it has a cipher sink, else NULL.
CSSLTrans* SSLTrans_WithCipherSink(CSSLTransInterface* pTrans);

// CA directory switch and path of the core's certificate configuration.
BOOL IsLoadCAEnabled();
BOOL GetCAPath(char* pBuf, u32 dwBufLen);

// Certificate times: ASN.1 UTCTime/GeneralizedTime to seconds since 1970 UTC.
i64 ASN1TimeToTime(const ASN1_TIME* pTime);
u32 ReadTimeDigits(const char** ppText, u32 dwCount);

// Lock callback of libraries below 1.1.1a.
void LockingCallback(int mode, int n, const char* file, int line);

} // namespace Ostrix
