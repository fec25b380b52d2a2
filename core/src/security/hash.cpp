// Digests of the transport object: SHA-2, MD5 and SM3.
#include "log_write.h"
#include "security/openssl_api.h"
#include "security/ssl_trans.h"

namespace Ostrix {

// Forwards digest calls to the global OpenSSL function table and returns the outcome as an int.
// SHA-256 can also be fed in pieces: Init, then Update for each piece, then Final, all on the same
// caller-owned context. No digest state is kept in the transport object, and pOut must have room
// for the full digest.
int CSSLTrans::SSLTrans_SHA256_Init(SHA256_CTX* pCtx)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_SHA256_Init(pCtx, 0);
}

int CSSLTrans::SSLTrans_SHA256_Update(SHA256_CTX* pCtx, const void* pData, int iLen)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_SHA256_Update(pCtx, pData, (size_t)iLen, 0);
}

int CSSLTrans::SSLTrans_SHA256_Final(unsigned char* pOut, SHA256_CTX* pCtx)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_SHA256_Final(pOut, pCtx, 0);
}

int CSSLTrans::SSLTrans_SHA256(const unsigned char* pData, int iLen, unsigned char* pOut)
{
    // The one-shot call returns a pointer, so the comparison turns it into 1 for success and 0 for
    // failure, as in SHA384, SHA512 and MD5 below.
    return GetGlobalOpenSSLAPI()->SSLTrans_SHA256(pData, (size_t)iLen, pOut, nullptr) != nullptr;
}

int CSSLTrans::SSLTrans_SHA384(const unsigned char* pData, int iLen, unsigned char* pOut)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_SHA384(pData, (size_t)iLen, pOut, nullptr) != nullptr;
}

int CSSLTrans::SSLTrans_SHA512(const unsigned char* pData, int iLen, unsigned char* pOut)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_SHA512(pData, (size_t)iLen, pOut, nullptr) != nullptr;
}

int CSSLTrans::SSLTrans_MD5(const unsigned char* pData, int iLen, unsigned char* pOut)
{
    return GetGlobalOpenSSLAPI()->SSLTrans_MD5(pData, (size_t)iLen, pOut, nullptr) != nullptr;
}

int CSSLTrans::SSLTrans_SM3(const unsigned char* pData, int iLen, unsigned char* pOut)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    EVP_MD_CTX* pCtx = pApi->SSLTrans_EVP_MD_CTX_new();
    if (pCtx == nullptr)
        return 0;
    pApi->SSLTrans_EVP_MD_CTX_reset(pCtx);
    int iRet = 0;
    // A null method or a failed step skips the rest and leaves iRet at 0; the context is freed
    // either way.
    const EVP_MD* pMd = pApi->SSLTrans_EVP_sm3();
    if (pMd != nullptr && pApi->SSLTrans_EVP_DigestInit_ex(pCtx, pMd, nullptr) == 1 &&
        pApi->SSLTrans_EVP_DigestUpdate(pCtx, pData, (size_t)iLen) == 1 &&
        pApi->SSLTrans_EVP_DigestFinal_ex(pCtx, pOut, nullptr) == 1)
        iRet = 1;
    pApi->SSLTrans_EVP_MD_CTX_free(pCtx);
    return iRet;
}

} // namespace Ostrix
