// SM2 public-key encryption and key-pair generation on the EC, BN and
// X9.63 KDF primitives of the loaded OpenSSL (curve 1172, SM3).
#include <cstring>

#include "crypto_params.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "security/openssl_api.h"

namespace Ostrix {

namespace {

// Creates SM2 key pairs and encrypts or decrypts byte buffers under them, returning 1 on success
// and 0 on failure. Encryption picks a random k, sends kG as C1, and stretches the coordinates of
// k times the public key into a mask that is XORed over the message. Decryption reaches the same
// point as d times C1, rebuilds the mask and accepts the result only if the digest C3 matches.
// Each method tests the function pointers it needs and its arguments first, then hands every
// handle it obtains to a local SM2Work whose destructor calls those pointers unchecked.
// Coordinates travel as 32-byte big-endian fields.
#define SM2_COORD_LEN 32

// Releases what one operation made, on every exit.
struct SM2Work
{
    // Must be set before any handle is stored, because the destructor reaches the free functions
    // through it. The struct owns whatever its pointers hold, so a copy would release the same
    // handles twice; keep one instance per call.
    const COpenSSLAPI* pApi = nullptr;
    BN_CTX*      pCtx = nullptr;
    // Tells the destructor that m_fnBnCtxStart has run on pCtx, so that the matching end call is
    // made only when there was a start.
    BOOL         bStarted = FALSE;
    EC_GROUP*    pGroup = nullptr;
    // Encryption fills four slots, decryption three and key generation one. Unused slots stay null
    // and are skipped on release.
    EC_POINT*    pPts[4] = {nullptr, nullptr, nullptr, nullptr};
    EVP_MD_CTX*  pMdCtx = nullptr;
    // Byte buffers from Memory_NewArray: encryption stores its mask here, decryption its mask and
    // the recovered plaintext.
    u8*          pArr[2] = {nullptr, nullptr};

    // Members that are still null are skipped, so an early return at any stage releases just what
    // had been obtained by then. BIGNUMs taken from pCtx do not appear here because the context
    // owns them.
    ~SM2Work()
    {
        for (EC_POINT* p : pPts)
            if (p != nullptr)
                pApi->m_fnEcPointFree(p);
        if (pGroup != nullptr)
            pApi->m_fnEcGroupFree(pGroup);
        if (pMdCtx != nullptr)
            pApi->m_fnEVP_MD_CTX_free(pMdCtx);
        if (pCtx != nullptr)
        {
            // The end call has to come before the free, since it works on the context that the
            // free destroys.
            if (bStarted)
                pApi->m_fnBnCtxEnd(pCtx);
            pApi->m_fnBnCtxFree(pCtx);
        }
        for (u8* p : pArr)
        {
            if (p != nullptr)
                Memory_DelArray(p);
        }
    }
};

// Stops at the first nonzero byte. A count of zero or less yields TRUE, but both callers pass a
// length of at least 1.
BOOL AllZero(const u8* p, i32 n)
{
    for (i32 i = 0; i < n; ++i)
        if (p[i] != 0)
            return FALSE;
    return TRUE;
}

} // namespace

// Writes 97 bytes to pKeyPair: the private scalar d in bytes 0 to 31, the marker 0x04 in byte 32,
// X in 33 to 64 and Y in 65 to 96. The part starting at pKeyPair + 32 therefore has the layout
// that SSLTrans_SM2Encrypt reads as pPubKey, and the first 32 bytes are what SSLTrans_SM2Decrypt
// reads as pPriKey. The buffer stays untouched unless every step succeeds.
int COpenSSLAPI::SSLTrans_SM2CreateKeyPair(u8* pKeyPair)
{
    // This test also covers the functions the SM2Work destructor calls, so it has to stay ahead of
    // the declaration of w. A new handle type in SM2Work needs its free function listed in each
    // method that uses it.
    if (!m_fnBnCtxSecureNew || !m_fnBnCtxStart || !m_fnBnCtxGet || !m_fnBnCtxEnd || !m_fnBnCtxFree ||
        !m_fnEcGroupNewByCurveName || !m_fnEcGroupGet0Order || !m_fnEcPointNew || !m_fnEcPointFree ||
        !m_fnEcGroupFree || !m_fnBnRandRange || !m_fnBnIsZero || !m_fnEcPointMul ||
        !m_fnEcPointGetAffineCoordinatesGfp || !m_fnBnBn2binpad || !m_fnEVP_MD_CTX_free || pKeyPair == nullptr)
        return 0;
    SM2Work w;
    w.pApi = this;
    // The secure variant takes its BIGNUMs from OpenSSL's secure heap when the process has set one
    // up; d, the private key, lives in this context.
    w.pCtx = m_fnBnCtxSecureNew();
    if (w.pCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair, m_fnBnCtxSecureNew failed");
        return 0;
    }
    m_fnBnCtxStart(w.pCtx);
    w.bStarted = TRUE;
    BIGNUM* d = m_fnBnCtxGet(w.pCtx);
    BIGNUM* x = m_fnBnCtxGet(w.pCtx);
    BIGNUM* y = m_fnBnCtxGet(w.pCtx);
    // Once m_fnBnCtxGet fails, later calls on that context return null too, so testing the last
    // result covers the earlier ones. A new BIGNUM added after y would have to become the one
    // tested.
    if (y == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnBnCtxGet failed");
        return 0;
    }
    w.pGroup = m_fnEcGroupNewByCurveName(CRYPT_NID_SM2);
    if (w.pGroup == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnEcGroupNewByCurveName failed");
        return 0;
    }
    // The group owns this order; it must not be freed here and is valid only while w.pGroup lives.
    const BIGNUM* n = m_fnEcGroupGet0Order(w.pGroup);
    if (n == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnEcGroupGet0Order failed");
        return 0;
    }
    w.pPts[0] = m_fnEcPointNew(w.pGroup);
    if (w.pPts[0] == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnEcPointNew failed");
        return 0;
    }
    // m_fnBnRandRange returns a value from 0 to n - 1. Zero is drawn again because it would put
    // the public point at infinity, which has no affine coordinates, so d ends up between 1 and n
    // - 1.
    do
    {
        if (m_fnBnRandRange(d, n) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnBnRandRange failed");
            return 0;
        }
    } while (m_fnBnIsZero(d));
    // The scalar in the third argument multiplies the group's generator, and the two nulls drop
    // the optional second term, so the result is dG, the public point.
    if (m_fnEcPointMul(w.pGroup, w.pPts[0], d, nullptr, nullptr, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnEcPointMul failed");
        return 0;
    }
    if (m_fnEcPointGetAffineCoordinatesGfp(w.pGroup, w.pPts[0], x, y, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnEcPointGetAffineCoordinatesGfp failed");
        return 0;
    }
    u8 byD[SM2_COORD_LEN], byX[SM2_COORD_LEN], byY[SM2_COORD_LEN];
    // Pads on the left with zeros to a fixed width: a value of 5 becomes 31 zero bytes and then
    // 05. Without the padding a short number would shift the fields that follow. The call returns
    // the width on success, hence the comparison with 32.
    if (m_fnBnBn2binpad(d, byD, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnBnBn2binpad pBnd failed");
        return 0;
    }
    if (m_fnBnBn2binpad(x, byX, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnBnBn2binpad pBnX failed");
        return 0;
    }
    if (m_fnBnBn2binpad(y, byY, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2CreateKeyPair,m_fnBnBn2binpad pBnY failed");
        return 0;
    }
    // Copying starts only after all three conversions have succeeded, so the caller never sees
    // half a key pair.
    memcpy(pKeyPair, byD, SM2_COORD_LEN);
    pKeyPair[32] = 0x04;
    memcpy(pKeyPair + 33, byX, SM2_COORD_LEN);
    memcpy(pKeyPair + 65, byY, SM2_COORD_LEN);
    memset(byD, 0, sizeof(byD));
    return 1;
}

// Needs pC1 to hold CRYPT_SM2_PUBKEY_LEN bytes, pC3 32 bytes and pC2 iMsgLen bytes; pPubKey is 65
// bytes, a marker followed by X and Y. An empty message is refused. C1 is written before the
// digest is computed, so after a return of 0 the output buffers may be partly filled and must be
// ignored.
int COpenSSLAPI::SSLTrans_SM2Encrypt(const u8* pMsg, i32 iMsgLen, const u8* pPubKey, u8* pC1, u8* pC3, u8* pC2)
{
    if (!m_fnBnCtxNew || !m_fnBnCtxStart || !m_fnBnCtxGet || !m_fnBnCtxEnd || !m_fnBnCtxFree ||
        !m_fnEcGroupNewByCurveName || !m_fnEcGroupGet0Order || !m_fnEcGroupGet0Cofactor ||
        !m_fnEcGroupGet0Generator || !m_fnEcPointNew || !m_fnEcPointFree || !m_fnEcGroupFree ||
        !m_fnEVP_MD_CTX_new || !m_fnEVP_MD_CTX_free || !m_fnBnBin2bn || !m_fnEcPointSetAffineCoordinatesGfp ||
        !m_fnEcPointMul || !m_fnEcPointIsAtInfinity || !m_fnBnRandRange || !m_fnBnIsZero ||
        !m_fnEcPointGetAffineCoordinatesGfp || !m_fnBnBn2binpad || !m_fnEcdhKdfX962 || !m_fnEVPSm3 ||
        !m_fnEVP_DigestInit_ex || !m_fnEVP_DigestUpdate || !m_fnEVP_DigestFinal_ex)
        return 0;
    if (iMsgLen < 1 || pMsg == nullptr || pPubKey == nullptr || pC1 == nullptr || pC3 == nullptr || pC2 == nullptr)
        return 0;
    SM2Work w;
    w.pApi = this;
    // The length was checked to be at least 1 above, so the cast to u32 cannot turn a negative
    // value into a huge size. The buffer takes the mask, one byte for each message byte.
    u8* t = (u8*)Memory_NewArray((u32)iMsgLen);
    if (t == nullptr)
        return 0;
    w.pArr[0] = t;
    w.pCtx = m_fnBnCtxNew();
    if (w.pCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnCtxNew get pCtx failed");
        return 0;
    }
    m_fnBnCtxStart(w.pCtx);
    w.bStarted = TRUE;
    BIGNUM* k = m_fnBnCtxGet(w.pCtx);
    BIGNUM* x1 = m_fnBnCtxGet(w.pCtx);
    BIGNUM* y1 = m_fnBnCtxGet(w.pCtx);
    BIGNUM* X = m_fnBnCtxGet(w.pCtx);
    BIGNUM* Y = m_fnBnCtxGet(w.pCtx);
    BIGNUM* x2 = m_fnBnCtxGet(w.pCtx);
    BIGNUM* y2 = m_fnBnCtxGet(w.pCtx);
    if (y2 == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnCtxGet pBnY2 failed");
        return 0;
    }
    w.pGroup = m_fnEcGroupNewByCurveName(CRYPT_NID_SM2);
    if (w.pGroup == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcGroupNewByCurveName failed");
        return 0;
    }
    // Entry i is the message for slot i of w.pPts, so the order here must match the aliases
    // assigned after the loop.
    static const char* s_pPtText[4] = {
        "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointNew get pPubKeyPt  failed",
        "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointNew get pC1Pt failed",
        "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointNew get pSPt failed",
        "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointNew get pEcPt failed"};
    for (int i = 0; i < 4; ++i)
    {
        w.pPts[i] = m_fnEcPointNew(w.pGroup);
        if (w.pPts[i] == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "%s", s_pPtText[i]);
            return 0;
        }
    }
    EC_POINT* pPB = w.pPts[0];
    EC_POINT* pC1Pt = w.pPts[1];
    EC_POINT* pS = w.pPts[2];
    EC_POINT* pEc = w.pPts[3];
    w.pMdCtx = m_fnEVP_MD_CTX_new();
    if (w.pMdCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEVP_MD_CTX_new failed");
        return 0;
    }
    // X is read from bytes 1 to 32 and Y, below, from bytes 33 to 64; byte 0 is the marker and is
    // stepped over.
    if (m_fnBnBin2bn(pPubKey + 1, SM2_COORD_LEN, X) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnBin2bn szPubKeyX failed");
        return 0;
    }
    if (m_fnBnBin2bn(pPubKey + 33, SM2_COORD_LEN, Y) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnBin2bn  szPubKeyY failed");
        return 0;
    }
    const BIGNUM* n = m_fnEcGroupGet0Order(w.pGroup);
    if (n == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcGroupGet0Order failed");
        return 0;
    }
    const BIGNUM* h = m_fnEcGroupGet0Cofactor(w.pGroup);
    if (h == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcGroupGet0Cofactor get pBnCofactor failed");
        return 0;
    }
    const EC_POINT* G = m_fnEcGroupGet0Generator(w.pGroup);
    if (G == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcGroupGet0Generator get pGenerator failed");
        return 0;
    }
    if (m_fnEcPointSetAffineCoordinatesGfp(w.pGroup, pPB, X, Y, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointSetAffineCoordinatesGfp failed");
        return 0;
    }
    // With a null generator scalar, only the second term counts: S = h times the public point. A
    // result at infinity means the point lies in the small cofactor subgroup, and the key is
    // refused.
    if (m_fnEcPointMul(w.pGroup, pS, nullptr, pPB, h, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointMul pSPt failed");
        return 0;
    }
    if (m_fnEcPointIsAtInfinity(w.pGroup, pS) == 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointIsAtInfinity failed");
        return 0;
    }
    u8 byZ[2 * SM2_COORD_LEN];
    const EVP_MD* pSm3 = m_fnEVPSm3();
    // Repeats with a fresh k until the mask has a nonzero byte. On leaving, pC1Pt, byZ and t all
    // belong to the same k, which the steps after the loop rely on.
    for (;;)
    {
        do
        {
            if (m_fnBnRandRange(k, n) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnRandRange failed");
                return 0;
            }
        } while (m_fnBnIsZero(k));
        // C1 = kG, the value that lets the holder of d find the shared point without knowing k.
        if (m_fnEcPointMul(w.pGroup, pC1Pt, k, nullptr, nullptr, w.pCtx) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointMul pC1Pt failed");
            return 0;
        }
        // The shared point is k times the public point. As the public point is dG, this equals d
        // times C1, which is how decryption gets it.
        if (m_fnEcPointMul(w.pGroup, pEc, nullptr, pPB, k, w.pCtx) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointMul pEcPt failed");
            return 0;
        }
        if (m_fnEcPointGetAffineCoordinatesGfp(w.pGroup, pEc, x2, y2, w.pCtx) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointGetAffineCoordinatesGfp pEcPt failed");
            return 0;
        }
        // byZ holds x2 in its first half and y2 in its second. The key derivation takes all 64
        // bytes, while the digest uses the halves separately.
        if (m_fnBnBn2binpad(x2, byZ, SM2_COORD_LEN) != SM2_COORD_LEN)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnBn2binpad pBnX2 failed");
            return 0;
        }
        if (m_fnBnBn2binpad(y2, byZ + SM2_COORD_LEN, SM2_COORD_LEN) != SM2_COORD_LEN)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnBn2binpad pBnY2 failed");
            return 0;
        }
        // Stretches byZ to iMsgLen bytes in SM3 blocks of 32, with no shared info: a 40-byte
        // message takes one full block and 8 bytes of a second. Decryption must use the same
        // inputs to obtain the same mask.
        if (m_fnEcdhKdfX962(t, (size_t)iMsgLen, byZ, sizeof(byZ), nullptr, 0, pSm3) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcdhKdfX962 failed");
            return 0;
        }
        // An all-zero mask would leave C2 equal to the message, and SSLTrans_SM2Decrypt rejects
        // such a mask. The retry matters for short input: for a one-byte message about 1 draw in
        // 256 gives a zero mask.
        if (!AllZero(t, iMsgLen))
            break;
    }
    if (m_fnEcPointGetAffineCoordinatesGfp(w.pGroup, pC1Pt, x1, y1, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnEcPointGetAffineCoordinatesGfp pC1Pt failed");
        return 0;
    }
    // The marker and the two coordinates fill bytes 0 to 64, and the copy to pC1 takes the whole
    // array, so this relies on CRYPT_SM2_PUBKEY_LEN being 65.
    u8 byC1[CRYPT_SM2_PUBKEY_LEN];
    byC1[0] = 0x04;
    if (m_fnBnBn2binpad(x1, byC1 + 1, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnBn2binpad pBnC1X failed");
        return 0;
    }
    if (m_fnBnBn2binpad(y1, byC1 + 33, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Encrypt,m_fnBnBn2binpad pBnC1Y failed");
        return 0;
    }
    memcpy(pC1, byC1, sizeof(byC1));
    // C3 = SM3(x2, message, y2). The order has to match the digest in SSLTrans_SM2Decrypt, and the
    // plaintext goes in, not C2.
    if (m_fnEVP_DigestInit_ex(w.pMdCtx, pSm3, nullptr) != 1 ||
        m_fnEVP_DigestUpdate(w.pMdCtx, byZ, SM2_COORD_LEN) != 1 ||
        m_fnEVP_DigestUpdate(w.pMdCtx, pMsg, (size_t)iMsgLen) != 1 ||
        m_fnEVP_DigestUpdate(w.pMdCtx, byZ + SM2_COORD_LEN, SM2_COORD_LEN) != 1 ||
        m_fnEVP_DigestFinal_ex(w.pMdCtx, pC3, nullptr) != 1)
        return 0;
    // The digest has already read the message, and each byte is read before its output is written,
    // so pC2 may be the same buffer as pMsg.
    for (i32 i = 0; i < iMsgLen; ++i)
        pC2[i] = pMsg[i] ^ t[i];
    memset(byZ, 0, sizeof(byZ));
    return 1;
}

// Expects C1 as 65 bytes, C3 and pPriKey as 32 bytes each, and room for iC2Len bytes at pOut.
// Plaintext is built in a private buffer and copied to pOut only after C3 matches, so every
// failure leaves pOut unchanged.
int COpenSSLAPI::SSLTrans_SM2Decrypt(const u8* pC1, const u8* pC3, const u8* pC2, i32 iC2Len, const u8* pPriKey,
                                     u8* pOut)
{
    if (!m_fnBnCtxNew || !m_fnBnCtxStart || !m_fnBnCtxGet || !m_fnBnCtxEnd || !m_fnBnCtxFree ||
        !m_fnEcGroupNewByCurveName || !m_fnEcGroupGet0Cofactor || !m_fnEcPointNew || !m_fnEcPointFree ||
        !m_fnEcGroupFree || !m_fnEVP_MD_CTX_new || !m_fnEVP_MD_CTX_free || !m_fnBnBin2bn ||
        !m_fnEcPointSetAffineCoordinatesGfp || !m_fnEcPointIsOnCurve || !m_fnEcPointMul ||
        !m_fnEcPointIsAtInfinity || !m_fnEcPointGetAffineCoordinatesGfp || !m_fnBnBn2binpad || !m_fnEcdhKdfX962 ||
        !m_fnEVPSm3 || !m_fnEVP_DigestInit_ex || !m_fnEVP_DigestUpdate || !m_fnEVP_DigestFinal_ex)
        return 0;
    // pC2 and pOut may be null here when iC2Len is zero or negative, as those lengths are turned
    // away further down before either pointer is used.
    if (pC1 == nullptr || pC3 == nullptr || pPriKey == nullptr || (iC2Len > 0 && (pC2 == nullptr || pOut == nullptr)))
        return 0;
    SM2Work w;
    w.pApi = this;
    w.pCtx = m_fnBnCtxNew();
    if (w.pCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnCtxNew get pCtx failed");
        return 0;
    }
    m_fnBnCtxStart(w.pCtx);
    w.bStarted = TRUE;
    BIGNUM* d = m_fnBnCtxGet(w.pCtx);
    BIGNUM* x1 = m_fnBnCtxGet(w.pCtx);
    BIGNUM* y1 = m_fnBnCtxGet(w.pCtx);
    BIGNUM* x2 = m_fnBnCtxGet(w.pCtx);
    BIGNUM* y2 = m_fnBnCtxGet(w.pCtx);
    // As the last BIGNUM taken, y2 stands for all five: a failure on an earlier one would make
    // this one null as well.
    if (y2 == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnCtxGet get pBnY2 failed");
        return 0;
    }
    w.pGroup = m_fnEcGroupNewByCurveName(CRYPT_NID_SM2);
    if (w.pGroup == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcGroupNewByCurveName failed");
        return 0;
    }
    static const char* s_pPtText[3] = {"COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointNew get pC1Pt failed",
                                       "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointNew get pSPt failed",
                                       "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointNew get pEcPt failed"};
    for (int i = 0; i < 3; ++i)
    {
        w.pPts[i] = m_fnEcPointNew(w.pGroup);
        if (w.pPts[i] == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "%s", s_pPtText[i]);
            return 0;
        }
    }
    EC_POINT* pC1Pt = w.pPts[0];
    EC_POINT* pS = w.pPts[1];
    EC_POINT* pEc = w.pPts[2];
    w.pMdCtx = m_fnEVP_MD_CTX_new();
    if (w.pMdCtx == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEVP_MD_CTX_new failed");
        return 0;
    }
    if (m_fnBnBin2bn(pPriKey, SM2_COORD_LEN, d) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnBin2bn szPriKey failed");
        return 0;
    }
    if (m_fnBnBin2bn(pC1 + 1, SM2_COORD_LEN, x1) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnBin2bn szC1X failed");
        return 0;
    }
    if (m_fnBnBin2bn(pC1 + 33, SM2_COORD_LEN, y1) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnBin2bn szC1Y failed");
        return 0;
    }
    if (m_fnEcPointSetAffineCoordinatesGfp(w.pGroup, pC1Pt, x1, y1, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointSetAffineCoordinatesGfp failed");
        return 0;
    }
    // C1 comes from the caller, so its coordinates need not satisfy the curve equation. The check
    // must stay ahead of the multiplication by d, so that the private key is applied only to a
    // point on this curve.
    if (m_fnEcPointIsOnCurve(w.pGroup, pC1Pt, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointIsOnCurve failed");
        return 0;
    }
    const BIGNUM* h = m_fnEcGroupGet0Cofactor(w.pGroup);
    if (h == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcGroupGet0Cofactor failed");
        return 0;
    }
    // The same cofactor test that encryption applies to the public key, here made on C1.
    if (m_fnEcPointMul(w.pGroup, pS, nullptr, pC1Pt, h, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointMul pSPt failed");
        return 0;
    }
    if (m_fnEcPointIsAtInfinity(w.pGroup, pS) == 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointIsAtInfinity failed");
        return 0;
    }
    // d times C1 is d times kG, the same point that encryption computed as k times dG, so x2 and
    // y2 agree on both sides.
    if (m_fnEcPointMul(w.pGroup, pEc, nullptr, pC1Pt, d, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointMul pEcPt failed");
        return 0;
    }
    if (m_fnEcPointGetAffineCoordinatesGfp(w.pGroup, pEc, x2, y2, w.pCtx) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcPointGetAffineCoordinatesGfp failed");
        return 0;
    }
    u8 byZ[2 * SM2_COORD_LEN];
    if (m_fnBnBn2binpad(x2, byZ, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnBn2binpad pBnX2 failed");
        return 0;
    }
    if (m_fnBnBn2binpad(y2, byZ + SM2_COORD_LEN, SM2_COORD_LEN) != SM2_COORD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnBnBn2binpad pBnY2 failed");
        return 0;
    }
    // Negative lengths have to be stopped before the cast to u32 below: -1 would become
    // 4294967295.
    if (iC2Len < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,Pellum_NewArray t failed");
        return 0;
    }
    // An empty C2 is an error, in line with encryption refusing an empty message. It also keeps
    // AllZero from being asked about zero bytes.
    if (iC2Len == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,flag is wrong");
        return 0;
    }
    const EVP_MD* pSm3 = m_fnEVPSm3();
    u8* t = (u8*)Memory_NewArray((u32)iC2Len);
    if (t == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,Pellum_NewArray t failed");
        return 0;
    }
    w.pArr[0] = t;
    if (m_fnEcdhKdfX962(t, (size_t)iC2Len, byZ, sizeof(byZ), nullptr, 0, pSm3) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,m_fnEcdhKdfX962 failed");
        return 0;
    }
    // Encryption never sends a ciphertext made with an all-zero mask, so meeting one means the
    // input did not come from a matching call. There is no k to redraw here, hence failure and not
    // a retry.
    if (AllZero(t, iC2Len))
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,flag is wrong");
        return 0;
    }
    u8* M = (u8*)Memory_NewArray((u32)iC2Len);
    if (M == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,Pellum_NewArray M failed");
        return 0;
    }
    w.pArr[1] = M;
    // XOR with the same mask undoes the encryption: 0x41 under mask byte 0x13 was sent as 0x52,
    // and 0x52 with 0x13 gives 0x41 again.
    for (i32 i = 0; i < iC2Len; ++i)
        M[i] = pC2[i] ^ t[i];
    u8 u[32];
    // Recomputes the digest over x2, the candidate plaintext and y2. A wrong key or a changed C1
    // or C2 gives different input here and so shows up in the comparison with C3.
    if (m_fnEVP_DigestInit_ex(w.pMdCtx, pSm3, nullptr) != 1 ||
        m_fnEVP_DigestUpdate(w.pMdCtx, byZ, SM2_COORD_LEN) != 1 ||
        m_fnEVP_DigestUpdate(w.pMdCtx, M, (size_t)iC2Len) != 1 ||
        m_fnEVP_DigestUpdate(w.pMdCtx, byZ + SM2_COORD_LEN, SM2_COORD_LEN) != 1 ||
        m_fnEVP_DigestFinal_ex(w.pMdCtx, u, nullptr) != 1)
        return 0;
    // Nothing after the digest needs the shared coordinates, so they are overwritten before the
    // comparison splits the paths.
    memset(byZ, 0, sizeof(byZ));
    if (memcmp(u, pC3, 32) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "COpenSSLAPI::SSLTrans_SM2Decrypt,memcmp failed");
        // The SM2Work destructor frees M without clearing it, so the rejected plaintext is
        // overwritten here, and the accepted one after its copy to pOut.
        memset(M, 0, (size_t)iC2Len);
        return 0;
    }
    memcpy(pOut, M, (size_t)iC2Len);
    memset(M, 0, (size_t)iC2Len);
    return 1;
}

} // namespace Ostrix
