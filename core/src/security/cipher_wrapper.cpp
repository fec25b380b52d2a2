// Cipher wrapper CQOBEncrypt and the Interim_ crypto calls.
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_key_holder.h"
#include "security/crypto_qob.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "security/ssl_trans_interface.h"
#include "security/zlib_api.h"

namespace Ostrix {

namespace {

BOOL IsAesKeyLen(i32 iLen)
{
    return iLen == 16 || iLen == 24 || iLen == 32;
}

// Transport object for one call; the log line names the calling member.
CSSLTransInterface* NewTrans(const char* pName)
{
    CSSLTransInterface* pTrans = Interim_CreateSSLTransEx(0);
    if (pTrans == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::%s, Interim_CreateSSLTransEx Failed", pName);
    return pTrans;
}

// Output arguments of the key pair generators.
BOOL KeyPairArgsOk(const char* pName, const u8* pPubKey, const u32* pPubKeyLen, const u8* pPriKey,
                   const u32* pPriKeyLen)
{
    if (pPubKey == nullptr || pPubKeyLen == nullptr || pPriKey == nullptr || pPriKeyLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CQOBEncrypt::%s, Invalid Param, pPubKey[0x%lX], pPubKeyLen[0x%lX], pPriKey[0x%lX], "
                  "pPriKeyLen[0x%lX]",
                  pName, LogPtr(pPubKey), LogPtr(pPubKeyLen), LogPtr(pPriKey), LogPtr(pPriKeyLen));
        return FALSE;
    }
    return TRUE;
}

// Input and output buffers of an SM2 or SM4 record.
template <class PARAM>
BOOL BufArgsOk(const char* pName, const PARAM* pParam)
{
    if (pParam->pInputBuf == nullptr || pParam->pOutputBuf == nullptr || pParam->iInputBufLen == 0 ||
        pParam->iOutputBufLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CQOBEncrypt::%s, Invalid Param, pInputBuf[0x%lX], pOutputBuf[0x%lX], iInputBufLen[%d], "
                  "iOutputBufLen[%d]",
                  pName, LogPtr(pParam->pInputBuf), LogPtr(pParam->pOutputBuf), pParam->iInputBufLen,
                  pParam->iOutputBufLen);
        return FALSE;
    }
    return TRUE;
}

} // namespace

CQOBEncrypt::CQOBEncrypt()
{
    memset(m_byPriKey, 0, sizeof(m_byPriKey));
    m_dwPriKeyLen = 0;
    memset(m_byPubKey, 0, sizeof(m_byPubKey));
    m_dwPubKeyLen = 0;
    memset(m_byAesKey, 0, sizeof(m_byAesKey));
    m_iAesKeyLen = 0;
    memset(m_byAesIv, 0, sizeof(m_byAesIv));
    m_iAesIvLen = 0;
    memset(m_byPriKey2048, 0, sizeof(m_byPriKey2048));
    m_dwPriKeyLen2048 = 0;
    memset(m_byPubKey2048, 0, sizeof(m_byPubKey2048));
    m_dwPubKeyLen2048 = 0;
    memset(m_bySM2PriKey, 0, sizeof(m_bySM2PriKey));
    m_dwSM2PriKeyLen = 0;
    memset(m_bySM2PubKey, 0, sizeof(m_bySM2PubKey));
    m_dwSM2PubKeyLen = 0;
}

CQOBEncrypt::~CQOBEncrypt()
{
    // Secrets do not outlive the object.
    memset(m_byPriKey, 0, sizeof(m_byPriKey));
    memset(m_byAesKey, 0, sizeof(m_byAesKey));
    memset(m_byPriKey2048, 0, sizeof(m_byPriKey2048));
    memset(m_bySM2PriKey, 0, sizeof(m_bySM2PriKey));
}

int CQOBEncrypt::GeneratePublicKey(u8* pKey, u32* pKeyLen)
{
    if (pKey == nullptr || pKeyLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GeneratePublicKey, Invalid Param, pKey[0x%lX], pKeyLen[0x%lX]", LogPtr(pKey),
                  LogPtr(pKeyLen));
        return 0;
    }
    CSSLTransInterface* pTrans = NewTrans("GeneratePublicKey");
    if (pTrans == nullptr)
        return 0;
    if (pTrans->SSLTrans_GeneralRSAKey(m_byPubKey, &m_dwPubKeyLen, m_byPriKey, &m_dwPriKeyLen) != 1)
    {
        Interim_DestroySSLTrans(pTrans);
        return 0;
    }
    memcpy(pKey, m_byPubKey, m_dwPubKeyLen);
    *pKeyLen = m_dwPubKeyLen;
    Interim_DestroySSLTrans(pTrans);
    return 1;
}

int CQOBEncrypt::GeneratePublicKey2048(u8* pKey, u32* pKeyLen)
{
    if (pKey == nullptr || pKeyLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GeneratePublicKey2048, Invalid Param, pKey[0x%lX], pKeyLen[0x%lX]",
                  LogPtr(pKey), LogPtr(pKeyLen));
        return 0;
    }
    CSSLTransInterface* pTrans = NewTrans("GeneratePublicKey2048");
    if (pTrans == nullptr)
        return 0;
    if (pTrans->SSLTrans_GeneralRSAKey2048(m_byPubKey2048, &m_dwPubKeyLen2048, m_byPriKey2048, &m_dwPriKeyLen2048) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GeneratePublicKey2048, SSLTrans_GeneralRSAKey2048 Failed");
        Interim_DestroySSLTrans(pTrans);
        return 0;
    }
    memcpy(pKey, m_byPubKey2048, m_dwPubKeyLen2048);
    *pKeyLen = m_dwPubKeyLen2048;
    Interim_DestroySSLTrans(pTrans);
    return 1;
}

int CQOBEncrypt::DecryptByPrivateKey(i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf)
{
    if (pInputBuf == nullptr || pOutputBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::DecryptByPrivateKey, Invalid Param, pInputBuf[0x%lX], pOutputBuf[0x%lX]",
                  LogPtr(pInputBuf), LogPtr(pOutputBuf));
        return 0;
    }
    CSSLTransInterface* pTrans = NewTrans("DecryptByPrivateKey");
    if (pTrans == nullptr)
        return 0;
    int iRet = pTrans->SSLTrans_DecryptByPrivateKey(iInputBufLen, pInputBuf, pOutputBuf, m_byPriKey, (int)m_dwPriKeyLen);
    Interim_DestroySSLTrans(pTrans);
    return iRet;
}

int CQOBEncrypt::DecryptByPrivateKey2048(i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf)
{
    if (pInputBuf == nullptr || pOutputBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CQOBEncrypt::DecryptByPrivateKey2048, Invalid Param, pInputBuf[0x%lX], pOutputBuf[0x%lX]",
                  LogPtr(pInputBuf), LogPtr(pOutputBuf));
        return 0;
    }
    CSSLTransInterface* pTrans = NewTrans("DecryptByPrivateKey2048");
    if (pTrans == nullptr)
        return 0;
    int iRet = pTrans->SSLTrans_DecryptByPrivateKey2048(iInputBufLen, pInputBuf, pOutputBuf, m_byPriKey2048,
                                                        (int)m_dwPriKeyLen2048);
    Interim_DestroySSLTrans(pTrans);
    return iRet;
}

void CQOBEncrypt::SetPrivateKey(const u8* pKey, i32 iKeyLen)
{
    if (pKey == nullptr || iKeyLen < 1 || iKeyLen > (i32)sizeof(m_byPriKey))
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SetPrivateKey, pKey[0x%lX], iKeyLen[%d]", LogPtr(pKey), iKeyLen);
        return;
    }
    memset(m_byPriKey, 0, sizeof(m_byPriKey));
    memcpy(m_byPriKey, pKey, (size_t)iKeyLen);
    m_dwPriKeyLen = (u32)iKeyLen;
}

int CQOBEncrypt::GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    return GenerateRSAKeyBits(1024, pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int CQOBEncrypt::GenerateRSAKeyBits(i32 iBits, u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    if (!KeyPairArgsOk("GenerateRSAKey", pPubKey, pPubKeyLen, pPriKey, pPriKeyLen))
        return 0;
    CSSLTransInterface* pTrans = Interim_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GenerateRSAKey, Interim_CreateSSLTransEx Failed, error[%d]",
                  GetCoreGlobalCtrl()->GetLastError());
        return 0;
    }
    const int iGen = iBits == 1024 ? pTrans->SSLTrans_GeneralRSAKey(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen)
                                   : pTrans->SSLTrans_GeneralRSAKeyBits(iBits, pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
    if (iGen != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GenerateRSAKey, SSLTrans_GeneralRSAKey FAILED");
        Interim_DestroySSLTrans(pTrans);
        return 0;
    }
    if (*pPubKeyLen <= sizeof(m_byPubKey) && *pPriKeyLen <= sizeof(m_byPriKey))
    {
        m_dwPubKeyLen = *pPubKeyLen;
        m_dwPriKeyLen = *pPriKeyLen;
        memcpy(m_byPubKey, pPubKey, m_dwPubKeyLen);
        memcpy(m_byPriKey, pPriKey, m_dwPriKeyLen);
    }
    Interim_DestroySSLTrans(pTrans);
    return 1;
}

int CQOBEncrypt::GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    if (!KeyPairArgsOk("GenerateRSAKey2048", pPubKey, pPubKeyLen, pPriKey, pPriKeyLen))
        return 0;
    CSSLTransInterface* pTrans = NewTrans("GenerateRSAKey2048");
    if (pTrans == nullptr)
        return 0;
    if (pTrans->SSLTrans_GeneralRSAKey2048(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen) != 1)
    {
        Interim_DestroySSLTrans(pTrans);
        return 0;
    }
    if (*pPubKeyLen <= sizeof(m_byPubKey2048) && *pPriKeyLen <= sizeof(m_byPriKey2048))
    {
        m_dwPubKeyLen2048 = *pPubKeyLen;
        m_dwPriKeyLen2048 = *pPriKeyLen;
        memcpy(m_byPubKey2048, pPubKey, m_dwPubKeyLen2048);
        memcpy(m_byPriKey2048, pPriKey, m_dwPriKeyLen2048);
    }
    Interim_DestroySSLTrans(pTrans);
    return 1;
}

int CQOBEncrypt::GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    if (!KeyPairArgsOk("GenerateSM2Key", pPubKey, pPubKeyLen, pPriKey, pPriKeyLen))
        return 0;
    CSSLTransInterface* pTrans = NewTrans("GenerateSM2Key");
    if (pTrans == nullptr)
        return 0;
    int iRet = pTrans->SSLTrans_GenerateSM2Key(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
    Interim_DestroySSLTrans(pTrans);
    return iRet;
}

void CQOBEncrypt::SetAesCbcKey(const u8* pKey, i32 iKeyLen)
{
    // Only whole AES key sizes: the cipher reads exactly iKeyLen bytes.
    if (pKey == nullptr || !IsAesKeyLen(iKeyLen))
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SetAesCbcKey, pKey[0x%lX], iKeyLen[%d]", LogPtr(pKey), iKeyLen);
        return;
    }
    memset(m_byAesKey, 0, sizeof(m_byAesKey));
    memcpy(m_byAesKey, pKey, (size_t)iKeyLen);
    m_iAesKeyLen = iKeyLen;
}

void CQOBEncrypt::SetAesCbcIv(const u8* pIv, i32 iIvLen)
{
    if (pIv == nullptr || iIvLen != QOB_AES_IV_SIZE)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SetAesCbcIv, pIv[0x%lX], iIvLen[%d]", LogPtr(pIv), iIvLen);
        return;
    }
    memcpy(m_byAesIv, pIv, QOB_AES_IV_SIZE);
    m_iAesIvLen = iIvLen;
}

#define QOB_CHECK_BUFS(name)                                                                                        \
    if (pInputBuf == nullptr || pOutputBuf == nullptr || iInputBufLen == 0 || iOutputBufLen == 0)                 \
    {                                                                                                              \
        Log_Write(LOG_LEVEL_ERR,                                                                                   \
                  "CQOBEncrypt::" name ", Invalid Param, pInputBuf[0x%lX], pOutputBuf[0x%lX], iInputBufLen[%d], "  \
                  "iOutputBufLen[%d]",                                                                             \
                  LogPtr(pInputBuf), LogPtr(pOutputBuf), iInputBufLen, iOutputBufLen);                                 \
        return 0;                                                                                                  \
    }                                                                                                              \
    CSSLTransInterface* pTrans = Interim_GetCryptionIns();                                                         \
    if (pTrans == nullptr)                                                                                         \
    {                                                                                                              \
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::" name ", Interim_GetCryptionIns Failed");                          \
        return 0;                                                                                                  \
    }

int CQOBEncrypt::AesCbcEncrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen)
{
    QOB_CHECK_BUFS("AesCbcEncrypt")
    return pTrans->SSLTrans_AesCbcEncrypt(m_byAesKey, pInputBuf, pOutputBuf, iInputBufLen, m_iAesKeyLen, m_byAesIv);
}

int CQOBEncrypt::AesCbcDecrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen)
{
    QOB_CHECK_BUFS("AesCbcDecrypt")
    return pTrans->SSLTrans_AesCbcDecrypt(m_byAesKey, pInputBuf, pOutputBuf, iInputBufLen, m_iAesKeyLen, m_byAesIv);
}

int CQOBEncrypt::AesEcbEncrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen)
{
    QOB_CHECK_BUFS("AesEcbEncrypt")
    return pTrans->SSLTrans_AesEcbEncrypt(m_byAesKey, pInputBuf, pOutputBuf, iInputBufLen, m_iAesKeyLen);
}

int CQOBEncrypt::AesEcbDecrypt(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen)
{
    QOB_CHECK_BUFS("AesEcbDecrypt")
    return pTrans->SSLTrans_AesEcbDecrypt(m_byAesKey, pInputBuf, pOutputBuf, iInputBufLen, m_iAesKeyLen);
}

int CQOBEncrypt::SM2(CRYPT_SM2_PARAM* pParam, BOOL bEncrypt)
{
    if (pParam == nullptr)
        return 0;
    i32 iNeed = bEncrypt ? CRYPT_SM2_PUBKEY_LEN : CRYPT_SM2_PRIKEY_LEN;
    if (pParam->pKey == nullptr || pParam->iKeyLen != iNeed)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SM2, Invalid Key, pKey[0x%lX], iKeyLen[%d], bEncrypt[%d]",
                  LogPtr(pParam->pKey), pParam->iKeyLen, bEncrypt);
        return 0;
    }
    if (!BufArgsOk("SM2", pParam))
        return 0;
    CSSLTransInterface* pTrans = NewTrans("SM2");
    if (pTrans == nullptr)
        return 0;
    int iRet = bEncrypt ? pTrans->SSLTrans_SM2Encrypt(pParam) : pTrans->SSLTrans_SM2Decrypt(pParam);
    Interim_DestroySSLTrans(pTrans);
    return iRet;
}

int CQOBEncrypt::GenerateSM2PublicKey(u8* pKey, u32* pKeyLen)
{
    if (pKey == nullptr || pKeyLen == nullptr)
        return 0;
    CQobCryptInterface* pOther = Interim_CreateQOBEncrypt();
    if (pOther == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GenerateSM2PublicKey, Interim_CreateQOBEncrypt Failed");
        return 0;
    }
    if (pOther->GenerateSM2Key(m_bySM2PubKey, &m_dwSM2PubKeyLen, m_bySM2PriKey, &m_dwSM2PriKeyLen) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::GenerateSM2PublicKey, GenerateSM2Key Failed");
        Interim_DestroyQOBEncrypt(pOther);
        return 0;
    }
    memcpy(pKey, m_bySM2PubKey, m_dwSM2PubKeyLen);
    *pKeyLen = m_dwSM2PubKeyLen;
    Interim_DestroyQOBEncrypt(pOther);
    return 1;
}

int CQOBEncrypt::DecryptBySM2PrivateKey(const u8* pInputBuf, i32 iInputBufLen, u8* pOutputBuf, i32 iOutputBufLen)
{
    CRYPT_SM2_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.pInterface = this;
    stParam.pInputBuf = pInputBuf;
    stParam.iInputBufLen = iInputBufLen;
    stParam.pOutputBuf = pOutputBuf;
    stParam.iOutputBufLen = iOutputBufLen;
    stParam.pKey = m_bySM2PriKey;
    stParam.iKeyLen = (i32)m_dwSM2PriKeyLen;
    if (SM2(&stParam, FALSE) != 1)
        return -1;
    return stParam.iOutputBufLen;
}

int CQOBEncrypt::SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt)
{
    if (pParam == nullptr)
        return 0;
    if (pParam->dwMode != 1 && (pParam->pIv == nullptr || pParam->iIvLen != 16))
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SM4, Invalid Iv, pIv[0x%lX], iIvLen[%d]", LogPtr(pParam->pIv),
                  pParam->iIvLen);
        return 0;
    }
    if (pParam->pKey == nullptr || pParam->iKeyLen != 16)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SM4, Invalid Key, pKey[0x%lX], iKeyLen[%d]", LogPtr(pParam->pKey),
                  pParam->iKeyLen);
        return 0;
    }
    if (!BufArgsOk("SM4", pParam))
        return 0;
    CSSLTransInterface* pTrans = Interim_GetCryptionIns();
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::SM4, Interim_GetCryptionIns Failed");
        return 0;
    }
    return pTrans->SSLTrans_SM4(pParam, bEncrypt);
}

void* CQOBEncrypt::AlignMalloc(i32 iSize, i32 iAlign)
{
    if (iSize < 0 || iAlign <= 0 || (iAlign & (iAlign - 1)) != 0)
        return nullptr;
    i32 iTotal = iSize + iAlign + 4;
    u8* pBase = (u8*)Memory_NewArray((u32)iTotal);
    if (pBase == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::AlignMalloc, New pBasePtr Failed, iTotalAlloc[%d]", iTotal);
        return nullptr;
    }
    uintptr_t uAligned = ((uintptr_t)pBase + 4 + (uintptr_t)iAlign - 1) & ~((uintptr_t)iAlign - 1);
    u8* pAligned = (u8*)uAligned;
    if (pAligned < pBase + 4)
    {
        Log_Write(LOG_LEVEL_ERR, "CQOBEncrypt::AlignMalloc, Invalid Length, pAlignPtr[0x%lX], pBasePtr[0x%lX]",
                  LogPtr(pAligned), LogPtr(pBase));
        Memory_DelArray(pBase);
        return nullptr;
    }
    u32 dwOffset = (u32)(pAligned - pBase);
    memcpy(pAligned - 4, &dwOffset, 4);
    return pAligned;
}

void CQOBEncrypt::AlignFree(void* pPtr)
{
    if (pPtr == nullptr)
        return;
    u32 dwOffset = 0;
    memcpy(&dwOffset, (u8*)pPtr - 4, 4);
    Memory_DelArray((u8*)pPtr - dwOffset);
}

} // namespace Ostrix

using namespace Ostrix;

// The core's RSA holder; the log line names the calling function.
static CRSAKey* RSAHolder(const char* pName)
{
    CRSAKey* pKey = GetCoreGlobalCtrl()->GetRSAEncrypt();
    if (pKey == nullptr)
        Log_Write(LOG_LEVEL_ERR, "%s, GetRSAEncrypt Failed", pName);
    return pKey;
}

// Arguments of the public key calls on a wrapper object.
static BOOL PubKeyArgsOk(const char* pName, const CQobCryptInterface* pInterface, const u8* pKey, const u32* pKeyLen)
{
    if (pInterface == nullptr || pKeyLen == nullptr || pKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, Invalid Param, pInterface[0x%lX], pKeyLen[0x%lX], pKey[0x%lX]", pName,
                  LogPtr(pInterface), LogPtr(pKeyLen), LogPtr(pKey));
        return FALSE;
    }
    return TRUE;
}

// Interim_SM2 and Interim_SM4: the record and its wrapper object checked, then
// the wrapper's call (pCall names both the function and the record).
template <class PARAM>
static int RecordCall(PARAM* pParam, BOOL bEncrypt, const char* pCall,
                      int (CQobCryptInterface::*pfnCall)(PARAM*, BOOL))
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_%s, Invalid Param, lp%sParam[0x%lX]", pCall, pCall, LogPtr(pParam));
        return 0;
    }
    if (pParam->pInterface == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_%s, Invalid Param, lp%sParam[0x%lX], pInterface[0x%lX]", pCall, pCall,
                  LogPtr(pParam), LogPtr(pParam->pInterface));
        return 0;
    }
    if ((pParam->pInterface->*pfnCall)(pParam, bEncrypt) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_%s, %s Failed, iInputBufLen[%d], pEncryptInterface[0x%lX]", pCall, pCall,
                  pParam->iInputBufLen, LogPtr(pParam->pInterface));
        return 0;
    }
    return 1;
}

int Interim_GenerateRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    CRSAKey* pKey = RSAHolder("Interim_GenerateRSAKey");
    if (pKey == nullptr)
        return 0;
    return pKey->GetRSAKey(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int Interim_DecryptByPrivateKeyEx(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                  u8* pOutputBuf, u32* pOutputBufLen)
{
    CRSAKey* pKey = RSAHolder("Interim_DecryptByPrivateKeyEx");
    if (pKey == nullptr)
        return 0;
    return pKey->DecryptData(pPriKey, dwPriKeyLen, pInputBuf, dwInputBufLen, pOutputBuf, pOutputBufLen);
}

int Interim_GenerateRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    CRSAKey* pKey = RSAHolder("Interim_GenerateRSAKey2048");
    if (pKey == nullptr)
        return 0;
    return pKey->GetRSAKey2048(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

int Interim_DecryptByPrivateKeyEx2048(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                                      u8* pOutputBuf, u32* pOutputBufLen)
{
    CRSAKey* pKey = RSAHolder("Interim_DecryptByPrivateKeyEx2048");
    if (pKey == nullptr)
        return 0;
    return pKey->DecryptData2048(pPriKey, dwPriKeyLen, pInputBuf, dwInputBufLen, pOutputBuf, pOutputBufLen);
}

int Interim_GenerateSM2Key(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    CQobCryptInterface* p = Interim_CreateQOBEncrypt();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_GenerateSM2Key Failed");
        return 0;
    }
    int iRet = p->GenerateSM2Key(pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
    if (iRet != 1)
        Log_Write(LOG_LEVEL_ERR, "Interim_GenerateSM2Key, GenerateSM2Key Failed");
    Interim_DestroyQOBEncrypt(p);
    return iRet == 1;
}

int Interim_GenerateECDHKey(i32 iType, ECDH_KEY_PARAM* pParam)
{
    CECDHKey* pKey = GetCoreGlobalCtrl()->GetECDHEncrypt();
    if (pKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_GenerateECDHKey, GetECDHEncrypt Failed");
        return 0;
    }
    return pKey->GetECDHKey(iType, pParam);
}

CQobCryptInterface* Interim_CreateQOBEncrypt()
{
    return new (std::nothrow) CQOBEncrypt();
}

void Interim_DestroyQOBEncrypt(CQobCryptInterface* pEncrypt)
{
    if (pEncrypt == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_DestroyQOBEncrypt, pEncrypt == NULL");
        return;
    }
    delete pEncrypt;
}

int Interim_GeneratePublicKey(CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen)
{
    if (!PubKeyArgsOk("Interim_GeneratePublicKey", pInterface, pKey, pKeyLen))
        return 0;
    if (pInterface->GeneratePublicKey(pKey, pKeyLen) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_GeneratePublicKey, GeneratePublicKey Failed");
        return 0;
    }
    return 1;
}

int Interim_GeneratePublicKey2048(CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen)
{
    if (!PubKeyArgsOk("Interim_GeneratePublicKey2048", pInterface, pKey, pKeyLen))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (pInterface->GeneratePublicKey2048(pKey, pKeyLen) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_GeneratePublicKey2048, GeneratePublicKey2048 Failed");
        return 0;
    }
    return 1;
}

int Interim_DecryptByPrivateKey(CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf, u8* pOutputBuf)
{
    if (pInterface == nullptr || pInputBuf == nullptr || pOutputBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "Interim_DecryptByPrivateKey, Invalid Param, pInterface[0x%lX], pInputBuf[0x%lX], pOutputBuf[0x%lX]",
                  LogPtr(pInterface), LogPtr(pInputBuf), LogPtr(pOutputBuf));
        return 0;
    }
    if (pInterface->DecryptByPrivateKey(iInputBufLen, pInputBuf, pOutputBuf) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_DecryptByPrivateKey, DecryptByPrivateKey Failed, iInputBufLen[%d]", iInputBufLen);
        return 0;
    }
    return 1;
}

int Interim_DecryptByPrivateKey2048(CQobCryptInterface* pInterface, i32 iInputBufLen, const u8* pInputBuf,
                                    u8* pOutputBuf)
{
    if (pInterface == nullptr || pInputBuf == nullptr || pOutputBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "Interim_DecryptByPrivateKey2048, Invalid Param, pInterface[0x%lX], pInputBuf[0x%lX], "
                  "pOutputBuf[0x%lX]",
                  LogPtr(pInterface), LogPtr(pInputBuf), LogPtr(pOutputBuf));
        return 0;
    }
    if (pInterface->DecryptByPrivateKey2048(iInputBufLen, pInputBuf, pOutputBuf) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_DecryptByPrivateKey2048, DecryptByPrivateKey2048 Failed");
        return 0;
    }
    return 1;
}

// The AES record calls stop on a key or IV the wrapper refuses, rather than
// running on a previous key.
static int AesCall(CRYPT_AES_PARAM* pParam, const char* pName, BOOL bCbc, BOOL bEncrypt, const char* pOpName)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, Invalid Param, lpAesParam[0x%lX]", pName, LogPtr(pParam));
        return 0;
    }
    if (pParam->pInterface == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, Invalid Param, lpAesParam[0x%lX], pInterface[0x%lX]", pName, LogPtr(pParam),
                  LogPtr(pParam->pInterface));
        return 0;
    }
    if (pParam->pKey == nullptr || !IsAesKeyLen(pParam->iKeyLen) ||
        (bCbc && (pParam->pIv == nullptr || pParam->iIvLen != QOB_AES_IV_SIZE)))
    {
        pParam->pInterface->SetAesCbcKey(pParam->pKey, pParam->iKeyLen);
        if (bCbc)
            pParam->pInterface->SetAesCbcIv(pParam->pIv, pParam->iIvLen);
        Log_Write(LOG_LEVEL_ERR, "%s, Invalid Key or Iv, iKeyLen[%d], iIvLen[%d]", pName, pParam->iKeyLen,
                  pParam->iIvLen);
        return 0;
    }
    CQobCryptInterface* p = pParam->pInterface;
    p->SetAesCbcKey(pParam->pKey, pParam->iKeyLen);
    if (bCbc)
        p->SetAesCbcIv(pParam->pIv, pParam->iIvLen);
    int iRet;
    if (bCbc)
        iRet = bEncrypt ? p->AesCbcEncrypt(pParam->pInputBuf, pParam->iInputBufLen, pParam->pOutputBuf,
                                           pParam->iOutputBufLen)
                        : p->AesCbcDecrypt(pParam->pInputBuf, pParam->iInputBufLen, pParam->pOutputBuf,
                                           pParam->iOutputBufLen);
    else
        iRet = bEncrypt ? p->AesEcbEncrypt(pParam->pInputBuf, pParam->iInputBufLen, pParam->pOutputBuf,
                                           pParam->iOutputBufLen)
                        : p->AesEcbDecrypt(pParam->pInputBuf, pParam->iInputBufLen, pParam->pOutputBuf,
                                           pParam->iOutputBufLen);
    if (iRet != 1)
    {
        if (!bCbc && bEncrypt)
            Log_Write(LOG_LEVEL_ERR, "%s, %s Failed, iInputBufLen[%d], pInterface[0x%lX]", pName, pOpName,
                      pParam->iInputBufLen, LogPtr(p));
        else
            Log_Write(LOG_LEVEL_ERR, "%s, %s Failed, iInputBufLen[%d]", pName, pOpName, pParam->iInputBufLen);
        return 0;
    }
    return 1;
}

int Interim_EncryptByAesCbc(CRYPT_AES_PARAM* pParam)
{
    return AesCall(pParam, "Interim_EncryptByAesCbc", TRUE, TRUE, "AesCbcEncrypt");
}

int Interim_DecryptByAesCbc(CRYPT_AES_PARAM* pParam)
{
    return AesCall(pParam, "Interim_DecryptByAesCbc", TRUE, FALSE, "AesCbcDecrypt");
}

int Interim_EncryptByAesEcb(CRYPT_AES_PARAM* pParam)
{
    return AesCall(pParam, "Interim_EncryptByAesEcb", FALSE, TRUE, "AesEcbEncrypt");
}

int Interim_DecryptByAesEcb(CRYPT_AES_PARAM* pParam)
{
    return AesCall(pParam, "Interim_DecryptByAesEcb", FALSE, FALSE, "AesEcbDecrypt");
}

int Interim_SM2(CRYPT_SM2_PARAM* pParam, BOOL bEncrypt)
{
    return RecordCall(pParam, bEncrypt, "SM2", &CQobCryptInterface::SM2);
}

int Interim_GenerateSM2PublicKey(CQobCryptInterface* pInterface, u8* pKey, u32* pKeyLen)
{
    if (!PubKeyArgsOk("Interim_GenerateSM2PublicKey", pInterface, pKey, pKeyLen))
        return 0;
    if (pInterface->GenerateSM2PublicKey(pKey, pKeyLen) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_GenerateSM2PublicKey, GeneratePublicKey Failed");
        return 0;
    }
    return 1;
}

int Interim_DecryptBySM2PrivateKey(CQobCryptInterface* pInterface, const u8* pInputBuf, i32 iInputBufLen,
                                   u8* pOutputBuf, i32 iOutputBufLen)
{
    if (pInterface == nullptr || pInputBuf == nullptr || iInputBufLen == 0 || pOutputBuf == nullptr ||
        iOutputBufLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_DecryptBySM2PrivateKey, Invalid Param, pInterface[0x%lX], iInputBufLen[%d], iOutBufLen[%d]",
                  LogPtr(pInterface), iInputBufLen, iOutputBufLen);
        return 0;
    }
    int iRet = pInterface->DecryptBySM2PrivateKey(pInputBuf, iInputBufLen, pOutputBuf, iOutputBufLen);
    if (iRet <= 0)
        Log_Write(LOG_LEVEL_ERR, "Interim_DecryptBySM2PrivateKey, DecryptBySM2PrivateKey Failed");
    return iRet;
}

int Interim_SM4(CRYPT_SM4_PARAM* pParam, BOOL bEncrypt)
{
    return RecordCall(pParam, bEncrypt, "SM4", &CQobCryptInterface::SM4);
}

int Interim_CRC32(u32 dwCrc, const u8* pBuf, u32 dwLen, u32* pdwCrc)
{
    CZlibAPI* pZlib = GetZlibAPI();
    if (pZlib == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CRC32, GetZlibAPI Failed");
        return 0;
    }
    if (pdwCrc == nullptr)
        return 0;
    unsigned long uCrc = pZlib->ZlibCrc32(dwCrc, pBuf, dwLen, 0xFFFFFFFFUL);
    *pdwCrc = (u32)uCrc;
    if ((u32)uCrc == 0xFFFFFFFFu)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CRC32, ZlibCrc32 Failed");
        return 0;
    }
    return 1;
}
