// HTTP client authentication: Basic and Digest (MD5, SHA-256, SM3) answers
// to a server's challenge.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/digest_challenge.h"
#include "httpclient/http_client_session.h"
#include "common/md5.h"
#include "log_write.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_sysutil.h"

#define HTTP_AUTH_TEXT_LEN  4096

namespace Ostrix {

BOOL CHttpClientSession::NeedDigestChallenge()
{
    return m_byHttpAuthen >= LANYX_HTTP_AUTHEN_DIGEST && m_byHttpAuthen <= LANYX_HTTP_AUTHEN_SM3_ONLY
           && (m_szRealm[0] == '\0' || m_szNonce[0] == '\0');
}

BOOL CHttpClientSession::ProcessBasicAuthen()
{
    char szText[512];
    i32 n = snprintf(szText, sizeof(szText), "%s:%s", m_szUserName, m_szPassword);
    if (n < 0 || n >= (i32)sizeof(szText)) {
        Log_Write(LOG_LEVEL_ERR, "CHttpClientSession::ProcessBasicAuthen, credentials too long, iLen[%d]", n);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    char szValue[1024] = "Basic ";
    i32 iRet = Pellum_Base64_Encode((const u8*)szText, n, (u8*)szValue + 6, (i32)sizeof(szValue) - 7);
    memset(szText, 0, sizeof(szText));
    if (iRet <= 0) {
        Log_Write(LOG_LEVEL_ERR, "CHttpClientSession::ProcessBasicAuthen, Pellum_Base64_Encode Failed, iRet[%d]", iRet);
        return FALSE;
    }
    szValue[6 + iRet] = '\0';
    BOOL bRet = ModifyReqHead("Authorization", szValue);
    memset(szValue, 0, sizeof(szValue));
    return bRet;
}

i32 CHttpClientSession::GetSha256DigestString(const char* pText, u32 dwLen, char* pOut)
{
    if (!Pellum_SHA256Hex((const u8*)pText, (i32)dwLen, pOut)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetSha256DigestString, Pellum_CreateSSLTrans Failed", GetIndex());
        if (Pellum_GetLastError() == OSTRIX_ERR_SUCC) Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    for (u32 i = 0; i < 64; ++i) {
        if (pOut[i] >= 'A' && pOut[i] <= 'F') pOut[i] = (char)(pOut[i] - 'A' + 'a');
    }
    pOut[64] = '\0';
    return 0;
}

BOOL CHttpClientSession::GetHasHResult(const char* pText, u32 dwLen, char* pOut)
{
    i32 id = GetIndex();
    u8 byHash = m_byDigestMode;
    if (byHash == 0) {
        if (strcasecmp(m_szAlgorithm, "SHA-256") == 0) byHash = LANYX_HTTP_DIGEST_SHA256;
        else if (strcasecmp(m_szAlgorithm, "SM3") == 0) byHash = LANYX_HTTP_DIGEST_SM3;
        else if (strcasecmp(m_szAlgorithm, "MD5") == 0) byHash = LANYX_HTTP_DIGEST_MD5;
        else {
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::GetHasHResult, unknown Algorithm [%s] error", id, m_szAlgorithm);
            return FALSE;
        }
    }
    switch (byHash) {
    case LANYX_HTTP_DIGEST_MD5:
        GetMd5DigestString(pText, dwLen, pOut);
        return TRUE;
    case LANYX_HTTP_DIGEST_SHA256:
        if (GetSha256DigestString(pText, dwLen, pOut) != 0) {
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::GetHasHResult, GetSha256DigestString error", id);
            return FALSE;
        }
        return TRUE;
    case LANYX_HTTP_DIGEST_SM3:
        if (!Pellum_SM3((const u8*)pText, (i32)dwLen, pOut)) {
            Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::GetHasHResult, Pellum_SM3 error", id);
            return FALSE;
        }
        for (u32 i = 0; i < 64; ++i) {
            if (pOut[i] >= 'A' && pOut[i] <= 'F') pOut[i] = (char)(pOut[i] - 'A' + 'a');
        }
        return TRUE;
    default:
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::GetHasHResult, unknown DigestMode [%d] error", id, m_byDigestMode);
        return FALSE;
    }
}

BOOL CHttpClientSession::ProcessDigestAuthen(const char* pChallenge)
{
    i32 id = GetIndex();
    if (pChallenge != nullptr) {
        const char* pParams = DigestChallenge_Find(pChallenge);
        char szAlg[16] = {0};
        DigestChallenge_GetParam(pParams, "algorithm", szAlg, sizeof(szAlg));
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::ProcessDigestAuthen, szAlgorithm[%s]", id, szAlg);
        BOOL bSM3 = strcasecmp(szAlg, "SM3") == 0;
        if (bSM3 && m_byHttpAuthen != LANYX_HTTP_AUTHEN_DIGEST_SM3 && m_byHttpAuthen != LANYX_HTTP_AUTHEN_SM3_ONLY) {
            Pellum_SetLastError(OSTRIX_ERR_DIGEST_SM3_REFUSED);
            return FALSE;
        }
        if (!bSM3 && m_byHttpAuthen == LANYX_HTTP_AUTHEN_SM3_ONLY) {
            Pellum_SetLastError(OSTRIX_ERR_DIGEST_NOT_SM3);
            return FALSE;
        }
        char szField[192];
        if (DigestChallenge_GetParam(pParams, "realm", szField, sizeof(m_szRealm)) == DIGEST_PARAM_FOUND)
            memcpy(m_szRealm, szField, strlen(szField) + 1);
        else
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessDigestAuthen, GetMiddleString realm failed", id);
        if (DigestChallenge_GetParam(pParams, "nonce", szField, sizeof(m_szNonce)) == DIGEST_PARAM_FOUND)
            memcpy(m_szNonce, szField, strlen(szField) + 1);
        else
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessDigestAuthen, GetMiddleString nonce failed", id);
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::ProcessDigestAuthen, m_szNonce[%s]", id, m_szNonce);
        // A list that offers "auth" is answered with it; no qop: the short form.
        if (DigestChallenge_GetParam(pParams, "qop", szField, sizeof(szField)) == DIGEST_PARAM_FOUND) {
            if (DigestChallenge_OffersAuth(szField)) memcpy(m_szQop, "auth", 5);
            else if (strlen(szField) < sizeof(m_szQop)) memcpy(m_szQop, szField, strlen(szField) + 1);
            else m_szQop[0] = '\0';
        } else {
            m_szQop[0] = '\0';
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessDigestAuthen, GetMiddleString qop failed", id);
        }
        // A challenge without an algorithm asks for MD5 (RFC 7616 section 3.3).
        if (m_byDigestMode == 0) snprintf(m_szAlgorithm, sizeof(m_szAlgorithm), "%s", szAlg[0] != '\0' ? szAlg : "MD5");
    }
    char szText[HTTP_AUTH_TEXT_LEN];
    char szHA1[65] = {0}, szHA2[65] = {0}, szResp[65] = {0};
    i32 n = snprintf(szText, sizeof(szText), "%s:%s:%s", m_szUserName, m_szRealm, m_szPassword);
    if (n < 0 || n >= (i32)sizeof(szText) || !GetHasHResult(szText, (u32)n, szHA1)) {
        memset(szText, 0, sizeof(szText));
        return FALSE;
    }
    memset(szText, 0, sizeof(szText));
    const char* pMethod = HttpClient_MethodName(m_byHttpMothod);
    if (pMethod == NULL) pMethod = "DELETE";
    n = snprintf(szText, sizeof(szText), "%s:%s", pMethod, m_szUrlPath);
    if (n < 0 || n >= (i32)sizeof(szText) || !GetHasHResult(szText, (u32)n, szHA2)) return FALSE;
    char szValue[HTTP_AUTH_TEXT_LEN];
    if (strcmp(m_szQop, "auth") == 0) {
        u32 dwCnonce = 0;
        while (dwCnonce == 0) dwCnonce = ((u32)ZEM_Rand() << 17) ^ ((u32)ZEM_Rand() << 2) ^ (u32)ZEM_Rand();
        n = snprintf(szText, sizeof(szText), "%s:%s:00000001:%u:auth:%s", szHA1, m_szNonce, dwCnonce, szHA2);
        if (n < 0 || n >= (i32)sizeof(szText) || !GetHasHResult(szText, (u32)n, szResp)) return FALSE;
        n = snprintf(szValue, sizeof(szValue),
                     "Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",algorithm=\"%s\",qop=\"auth\",nc=00000001,cnonce=\"%u\","
                     "response=\"%s\"",
                     m_szUserName, m_szRealm, m_szNonce, m_szUrlPath, m_szAlgorithm, dwCnonce, szResp);
    } else {
        n = snprintf(szText, sizeof(szText), "%s:%s:%s", szHA1, m_szNonce, szHA2);
        if (n < 0 || n >= (i32)sizeof(szText) || !GetHasHResult(szText, (u32)n, szResp)) return FALSE;
        n = snprintf(szValue, sizeof(szValue), "Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",algorithm=\"%s\",response=\"%s\"",
                     m_szUserName, m_szRealm, m_szNonce, m_szUrlPath, m_szAlgorithm, szResp);
    }
    if (n < 0 || n >= (i32)sizeof(szValue) - 20) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    snprintf(m_szLastAuth, sizeof(m_szLastAuth), "%s", szValue);
    return ModifyReqHead("Authorization", szValue);
}

BOOL CHttpClientSession::ParseAuthenticate(const char* pHead)
{
    i32 id = GetIndex();
    const char* pField = strstr(pHead, "WWW-Authenticate:");
    if (pField == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseAuthenticate, No Authenticate, ZIRBO_NETWORK_ERRORDATA", id);
        return FALSE;
    }
    size_t uRest = strlen(pField);
    if (uRest > HTTP_AUTH_TEXT_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseAuthenticate, pSubStr exceed MAX_UTILS_REQHEAD_LEN, ZIRBO_NETWORK_ERRORDATA", id);
        return FALSE;
    }
    const char* pNext = strstr(pField + 17, "WWW-Authenticate:");
    size_t uThis = pNext ? (size_t)(pNext - pField) : uRest;
    char szChallenge[HTTP_AUTH_TEXT_LEN + 1];
    memcpy(szChallenge, pField, uThis);
    szChallenge[uThis] = '\0';
    // Only the scheme of this field counts: "Digest" or "Basic" right after the name.
    const char* pScheme = szChallenge + 17;
    while (*pScheme == ' ') ++pScheme;
    if (strncasecmp(pScheme, "Digest", 6) == 0) {
        if (ProcessDigestAuthen(szChallenge)) return TRUE;
        return pNext != nullptr ? ParseAuthenticate(pNext) : FALSE;
    }
    if (strncasecmp(pScheme, "Basic", 5) == 0) {
        // Basic answers this exchange only; the mode of the session stays. A
        // host that asked for Digest never has its password sent in Basic.
        if (m_byHttpAuthen >= LANYX_HTTP_AUTHEN_DIGEST) {
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseAuthenticate, Basic refused in Digest mode[%d]", id, m_byHttpAuthen);
            return FALSE;
        }
        if (!ProcessBasicAuthen()) return FALSE;
        m_bBasicThisExchange = 1;
        return TRUE;
    }
    if (pNext != nullptr) return ParseAuthenticate(pNext);
    Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseAuthenticate, No Digest or Basic, ZIRBO_NETWORK_ERRORDATA", id);
    return FALSE;
}

} // namespace Ostrix
