// Symmetric crypto provider: AES-128-CBC or SM4-CBC over one buffer, each call
// on a transport of its own.
#include "security/crypto_provider.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_iv.h"
#include "crypto_params.h"
#include "log_write.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_interface.h"

namespace Ostrix {

namespace {

// Encrypts or decrypts one caller buffer with AES-128-CBC or SM4-CBC. Both directions validate the
// parameter record, copy the IV into a local array, create a transport, run one pass through
// RunCipher and destroy the transport again, so no state is kept between calls. AES padding is
// added and removed here, while SM4 input goes to the transport exactly as the caller gave it.
// Failures on this path are logged and returned as FALSE. UnloadClientCtx stands apart from it and
// works on the shared SSL library under the global lock.
BOOL CheckParam(const char* pName, CRYPTO_PROVIDER_PARAM* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCryptoProvider::%s, pParam == NULL", pName);
        return FALSE;
    }
    // An empty input is refused along with a null one, so later code can rely on a length of at
    // least 1.
    if (pParam->pInputData == nullptr || pParam->dwInputDataLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCryptoProvider::%s, Invalid Param, pInputData[0x%lX], dwInputDataLen[%d]", pName,
                  LogPtr(pParam->pInputData), pParam->dwInputDataLen);
        return FALSE;
    }
    if (pParam->pOutputData == nullptr || pParam->dwOutputDataSize == 0 || pParam->pOutputDataLen == nullptr ||
        pParam->pKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CCryptoProvider::%s, Invalid Param, pOutputData[0x%lX], dwOutputDataSize[%d], pOutputDataLen[0x%lX]",
                  pName, LogPtr(pParam->pOutputData), pParam->dwOutputDataSize, LogPtr(pParam->pOutputDataLen));
        return FALSE;
    }
    return TRUE;
}

void FillSM4(CRYPT_SM4_PARAM* p, const CRYPTO_PROVIDER_PARAM* pParam, const u8* pIv)
{
    memset(p, 0, sizeof(*p));
    p->pInputBuf = pParam->pInputData;
    p->iInputBufLen = (i32)pParam->dwInputDataLen;
    p->pOutputBuf = pParam->pOutputData;
    // iOutputBufLen goes in as the room available; after a successful pass RunCipher reads it back
    // as the number of bytes produced.
    p->iOutputBufLen = (i32)pParam->dwOutputDataSize;
    p->pKey = pParam->pKey;
    p->iKeyLen = 16;
    p->pIv = pIv;
    p->iIvLen = 16;
    p->dwMode = CRYPT_SM4_MODE_CBC;
}

// One CBC pass of the record's cipher: AES-128 over pAesIn/iAesLen, or SM4 over
// the record's input (its length set on success).
BOOL RunCipher(CSSLTransInterface* pTrans, CRYPTO_PROVIDER_PARAM* pParam, BOOL bEncrypt, const u8* pAesIn,
               int iAesLen, u8* pIv)
{
    const char* pName = bEncrypt ? "Encrypt" : "Decrypt";
    if (pParam->byCryptoType == CRYPTO_TYPE_AES128_CBC)
    {
        // pIv is a writable pointer, which is why both callers hand over a local copy: the
        // caller's IV and the shared default stay unchanged.
        int r = bEncrypt ? pTrans->SSLTrans_AesCbcEncrypt(pParam->pKey, pAesIn, pParam->pOutputData, iAesLen, 16, pIv)
                         : pTrans->SSLTrans_AesCbcDecrypt(pParam->pKey, pAesIn, pParam->pOutputData, iAesLen, 16, pIv);
        if (r != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::%s, SSLTrans_AesCbc%s Failed, pSSLInterface[0x%lX]",
                      pParam->iSessionID, pName, pName, LogPtr(pTrans));
            return FALSE;
        }
        return TRUE;
    }
    CRYPT_SM4_PARAM stSM4;
    FillSM4(&stSM4, pParam, pIv);
    if (pTrans->SSLTrans_SM4(&stSM4, bEncrypt) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::%s, SSLTrans_SM4 Failed, pSSLInterface[0x%lX]",
                  pParam->iSessionID, pName, LogPtr(pTrans));
        return FALSE;
    }
    *pParam->pOutputDataLen = (u32)stSM4.iOutputBufLen;
    return TRUE;
}

} // namespace

// Gives 1 to 16, never 0: input that already fills its blocks gets one whole extra block. A length
// of 20 gives 16 - 4 = 12, and 32 gives 16 - 0 = 16. Count padding needs this, since the last byte
// must always state a pad length.
u32 CCryptoProvider::GetPaddingLen(u8 byPaddingType, u32 dwLen)
{
    (void)byPaddingType;
    return 16 - (dwLen % 16);
}

BOOL CCryptoProvider::Encrypt(CRYPTO_PROVIDER_PARAM* pParam)
{
    if (!CheckParam("Encrypt", pParam))
        return FALSE;
    u8 byIv[16];
    memcpy(byIv, pParam->pIv != nullptr ? pParam->pIv : CRYPT_PROVIDER_DEFAULT_IV, 16);
    u32 n = pParam->dwInputDataLen;
    u8* pPadded = nullptr;
    if (pParam->byCryptoType != CRYPTO_TYPE_SM4_CBC)
    {
        u32 p = GetPaddingLen(pParam->byPaddingType, n);
        u8 byFill;
        if (pParam->byPaddingType == CRYPTO_PADDING_ZERO)
            byFill = 0;
        else if (pParam->byPaddingType == CRYPTO_PADDING_COUNT && pParam->byCryptoType == CRYPTO_TYPE_AES128_CBC)
            byFill = (u8)p;
        else
        {
            Log_Write(LOG_LEVEL_ERR, "CCryptoProvider::Encrypt, Invalid Param, byPaddingType[%d]", pParam->byPaddingType);
            return FALSE;
        }
        // Only zero padding can reach this test with an unknown cipher type, because the count
        // branch above already demands AES.
        if (pParam->byCryptoType != CRYPTO_TYPE_AES128_CBC)
        {
            Log_Write(LOG_LEVEL_ERR, "CCryptoProvider::Encrypt, Invalid Param, byCryptoType[%d]", pParam->byCryptoType);
            return FALSE;
        }
        if (n + p > pParam->dwOutputDataSize)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Encrypt, dwOutputDataSize[%d] < dwLen[%d]", pParam->iSessionID,
                      pParam->dwOutputDataSize, n + p);
            return FALSE;
        }
        // The padding goes into a copy: the caller's input buffer is never written.
        pPadded = new (std::nothrow) u8[n + p];
        if (pPadded == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Encrypt, New Buffer Failed", pParam->iSessionID);
            return FALSE;
        }
        memcpy(pPadded, pParam->pInputData, n);
        memset(pPadded + n, byFill, p);
        n += p;
        // The data is whole blocks by now, so the ciphertext length is already known: CBC output
        // is as long as its input. With zero padding the caller's length field is left as it was.
        if (pParam->byPaddingType == CRYPTO_PADDING_COUNT)
            *pParam->pOutputDataLen = n;
    }
    else if (pParam->dwOutputDataSize < n + GetPaddingLen(0, n))
    {
        // SM4 input is not padded here, but the output must have room for the rounded-up size: 20
        // bytes of input need at least 32.
        Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Encrypt, dwOutputDataSize[%d] < dwLen[%d]", pParam->iSessionID,
                  pParam->dwOutputDataSize, n + GetPaddingLen(0, n));
        return FALSE;
    }
    CSSLTransInterface* pTrans = Pellum_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Encrypt, Pellum_CreateSSLTransEx Failed", pParam->iSessionID);
        delete[] pPadded;
        return FALSE;
    }
    // For SM4, pPadded is null and n is the raw length; RunCipher uses neither in that case, and
    // delete[] accepts the null.
    BOOL bRet = RunCipher(pTrans, pParam, TRUE, pPadded, (int)n, byIv);
    Pellum_DestroySSLTrans(pTrans);
    delete[] pPadded;
    return bRet;
}

BOOL CCryptoProvider::Decrypt(CRYPTO_PROVIDER_PARAM* pParam)
{
    if (!CheckParam("Decrypt", pParam))
        return FALSE;
    // CBC ciphertext consists of whole 16-byte blocks. Together with the non-zero check this makes
    // the length at least 16, so the padding check further down cannot step in front of the
    // buffer.
    if (pParam->dwInputDataLen % 16 != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCryptoProvider::Decrypt, Invalid Param, dwInputDataLen[%d]", pParam->dwInputDataLen);
        return FALSE;
    }
    if (pParam->byCryptoType != CRYPTO_TYPE_AES128_CBC && pParam->byCryptoType != CRYPTO_TYPE_SM4_CBC)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Decrypt, Invalid byCryptoType[%d]", pParam->iSessionID,
                  pParam->byCryptoType);
        return FALSE;
    }
    // The room must cover the full ciphertext, because the padding is decrypted into the output
    // before it is cut off.
    if (pParam->dwOutputDataSize < pParam->dwInputDataLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Decrypt, dwOutputDataSize[%d] < dwInputDataLen[%d]",
                  pParam->iSessionID, pParam->dwOutputDataSize, pParam->dwInputDataLen);
        return FALSE;
    }
    u8 byIv[16];
    BOOL bDefault = pParam->pIv == nullptr || pParam->pIv[0] == 0;
    memcpy(byIv, bDefault ? CRYPT_PROVIDER_DEFAULT_IV : pParam->pIv, 16);
    CSSLTransInterface* pTrans = Pellum_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Decrypt, Pellum_CreateSSLTransEx Failed", pParam->iSessionID);
        return FALSE;
    }
    BOOL bOk = RunCipher(pTrans, pParam, FALSE, pParam->pInputData, (int)pParam->dwInputDataLen, byIv);
    Pellum_DestroySSLTrans(pTrans);
    if (!bOk)
        return FALSE;
    // Only AES count padding is checked and stripped here. Zero padding stays in the output, since
    // trailing zeros cannot be told apart from data.
    if (pParam->byPaddingType == CRYPTO_PADDING_COUNT && pParam->byCryptoType == CRYPTO_TYPE_AES128_CBC)
    {
        u32 dwLen = pParam->dwInputDataLen;
        u8 c = pParam->pOutputData[dwLen - 1];
        if (c == 0 || c > 16)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CCryptoProvider::Decrypt, Invalid byPaddingChar[%d], dwInputDataLen[%d]",
                      pParam->iSessionID, c, dwLen);
            return FALSE;
        }
        // All c trailing bytes must equal c. For 32 decrypted bytes ending in twelve bytes of 12,
        // the reported length becomes 32 - 12 = 20. On a mismatch the decrypted bytes are still in
        // the output buffer, but the length is not set.
        for (u32 i = 1; i <= c; ++i)
        {
            u8 b = pParam->pOutputData[dwLen - i];
            if (b != c)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CCryptoProvider::Decrypt, byOtherChar[%d] != byPaddingChar[%d], dwInputDataLen[%d], i[%d]",
                          pParam->iSessionID, b, c, dwLen, i);
                return FALSE;
            }
        }
        *pParam->pOutputDataLen = dwLen - c;
    }
    return TRUE;
}

BOOL CCryptoProvider::UnloadClientCtx()
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    // Without the lock nothing is unloaded. Once taken, it is released whether or not the
    // unloading succeeded.
    if (!pCtrl->SSLLibLock())
        return FALSE;
    BOOL bRet = CSSLTrans::UnloadSSLLib(FALSE, FALSE);
    pCtrl->SSLLibUnlock();
    return bRet;
}

} // namespace Ostrix
