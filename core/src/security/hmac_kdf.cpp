// HMACs and PBKDF2 of the transport object.
#include "crypto_params.h"

#include <atomic>
#include "log_write.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"
#include "zem_dso.h"

namespace Ostrix {

// Computes HMACs and derives keys from passwords by picking a digest method and handing it to the
// global OpenSSL table. The methods come from that table except MD5, which is looked up in the
// library behind hEAYCom and cached. A missing method is logged and stops the work: the HMAC
// functions then return 0, the PBKDF2 functions -1. Since -1 is non-zero, a PBKDF2 result has to
// be compared with 1.
extern ZEM_HANDLE hEAYCom;

namespace {

typedef const EVP_MD* (*PFN_EVP_MD)(void);

// The table has no slot for the MD5 digest method: it is looked up by name
// in the loaded crypto library (the handle never changes once loaded).
const EVP_MD* GetMd5Method()
{
    // Threads arriving together may each do the lookup; they store the same address, so no lock is
    // needed.
    static std::atomic<PFN_EVP_MD> s_fnMd5{nullptr};
    PFN_EVP_MD fn = s_fnMd5.load(std::memory_order_acquire);
    // While the handle is 0 no lookup is tried. A null result is not final either: the next call
    // finds the cache still empty and tries again.
    if (fn == nullptr && hEAYCom != 0)
    {
        fn = (PFN_EVP_MD)ZEM_GetDsoSym(hEAYCom, "EVP_md5");
        s_fnMd5.store(fn, std::memory_order_release);
    }
    return fn != nullptr ? fn() : nullptr;
}

} // namespace

int CSSLTrans::SSLTrans_HMAC_SM3(const void* pKey, int iKeyLen, const unsigned char* pData, int iDataLen,
                                 unsigned char* pOut, unsigned int* pOutLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    const EVP_MD* pMd = pApi->SSLTrans_EVP_sm3();
    if (pMd == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_HMAC_SM3, SSLTrans_EVP_sm3 Failed", LogPtr(this));
        return 0;
    }
    // The table call returns a pointer to the MAC or null, which becomes 1 or 0. An SM3 MAC takes
    // 32 bytes in pOut.
    return pApi->SSLTrans_HMAC(pMd, pKey, iKeyLen, pData, (size_t)iDataLen, pOut, pOutLen, nullptr) != nullptr;
}

int CSSLTrans::SSLTrans_HMAC_SHA(int enumType, const void* pKey, int iKeyLen, const unsigned char* pData,
                                 int iDataLen, unsigned char* pOut, unsigned int* pOutLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    const EVP_MD* pMd = nullptr;
    switch (enumType)
    {
    case CRYPT_HMAC_SHA256: pMd = pApi->SSLTrans_EVP_sha256(nullptr); break;
    case CRYPT_HMAC_SHA1:   pMd = pApi->SSLTrans_EVP_sha1(nullptr); break;
    case CRYPT_HMAC_MD5:    pMd = GetMd5Method(); break;
    case CRYPT_HMAC_SHA384: pMd = pApi->SSLTrans_EVP_sha384(nullptr); break;
    // An unknown type returns here, so the null check below only sees known types whose method
    // could not be obtained.
    default:
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_SSLHMAC, Invalid enumType[%d]", LogPtr(this),
                  enumType);
        return 0;
    }
    if (pMd == nullptr)
    {
        if (enumType == CRYPT_HMAC_SHA256)
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_HMAC_SHA, SSLTrans_EVP_sha256 Failed",
                      LogPtr(this));
        else
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_HMAC_SHA, SSLTrans_EVP_sha1 Failed",
                      LogPtr(this));
        return 0;
    }
    return pApi->SSLTrans_HMAC(pMd, pKey, iKeyLen, pData, (size_t)iDataLen, pOut, pOutLen, nullptr) != nullptr;
}

// PBKDF2 over the digest pMd; a missing digest is logged as pName's pMdCall.
static int Pbkdf2With(const COpenSSLAPI* pApi, const EVP_MD* pMd, const void* pSelf, const char* pName,
                      const char* pMdCall, const char* pPassword, int iPasswordLen, const unsigned char* pSalt,
                      int iSaltLen, int iIterations, int iKeyLen, unsigned char* pOutKey)
{
    // pSelf, pName and pMdCall serve only this log line. Returning here keeps a null method from
    // reaching the derivation call.
    if (pMd == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, %s Failed", LogPtr(pSelf), pName, pMdCall);
        return -1;
    }
    // Fills pOutKey with iKeyLen bytes, which may exceed the digest size: 48 bytes with SHA-256
    // take two 32-byte blocks, the second one cut short.
    return pApi->SSLTrans_PKCS5_PBKDF2_HMAC(pPassword, iPasswordLen, pSalt, iSaltLen, iIterations, pMd, iKeyLen,
                                            pOutKey, -1);
}

int CSSLTrans::SSLTrans_PKCS5_PBKDF2_HMAC_SHA256(const char* pPassword, int iPasswordLen, const unsigned char* pSalt,
                                                 int iSaltLen, int iIterations, int iKeyLen, unsigned char* pOutKey)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    // The method is fetched before the call and may be null; Pbkdf2With makes that test for both
    // digests.
    return Pbkdf2With(pApi, pApi->SSLTrans_EVP_sha256(nullptr), this, "SSLTrans_PKCS5_PBKDF2_HMAC_SHA256",
                      "SSLTrans_EVP_sha256", pPassword, iPasswordLen, pSalt, iSaltLen, iIterations, iKeyLen, pOutKey);
}

int CSSLTrans::SSLTrans_PKCS5_PBKDF2_HMAC_SM3(const char* pPassword, int iPasswordLen, const unsigned char* pSalt,
                                              int iSaltLen, int iIterations, int iKeyLen, unsigned char* pOutKey)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    return Pbkdf2With(pApi, pApi->SSLTrans_EVP_sm3(), this, "SSLTrans_PKCS5_PBKDF2_HMAC_SM3", "SSLTrans_EVP_sm3",
                      pPassword, iPasswordLen, pSalt, iSaltLen, iIterations, iKeyLen, pOutKey);
}

} // namespace Ostrix
