// HTTP client authentication: Basic and Digest (MD5, SHA-256, SM3) answers
// to a server's challenge.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/digest_answer.h"
#include "common/digest_challenge.h"
#include "httpclient/http_client_session.h"
#include "log_write.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_string.h"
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
        if (m_byDigestMode == 0) ZEM_Strscpy(m_szAlgorithm, szAlg[0] != '\0' ? szAlg : "MD5", sizeof(m_szAlgorithm));
    }
    const char* pMethod = HttpClient_MethodName(m_byHttpMothod);
    if (pMethod == NULL) pMethod = "DELETE";
    DIGEST_ANSWER stAnswer = {m_szAlgorithm, m_szUserName, m_szRealm, m_szPassword, pMethod, m_szUrlPath, m_szNonce,
                              strcmp(m_szQop, "auth") == 0 ? "auth" : ""};
    char szValue[HTTP_AUTH_TEXT_LEN];
    if (!DigestAnswer_Write(stAnswer, szValue, sizeof(szValue) - 20)) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::ProcessDigestAuthen, answer under Algorithm [%s] failed", id,
                  m_szAlgorithm);
        return FALSE;
    }
    ZEM_Strscpy(m_szLastAuth, szValue, sizeof(m_szLastAuth));
    return ModifyReqHead("Authorization", szValue);
}

BOOL CHttpClientSession::ParseAuthenticate(const char* pHead)
{
    i32 id = GetIndex();
    static const char s_szName[] = "WWW-Authenticate:";
    const size_t uName = sizeof(s_szName) - 1;
    const char* pField = strstr(pHead, s_szName);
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
    const char* pEnd = pField + uRest;
    // Each field in turn, up to the next one or the end of the head.
    while (true) {
        const char* pNext = (const char*)memmem(pField + uName, (size_t)(pEnd - pField) - uName, s_szName, uName);
        size_t uThis = pNext ? (size_t)(pNext - pField) : (size_t)(pEnd - pField);
        char szChallenge[HTTP_AUTH_TEXT_LEN + 1];
        memcpy(szChallenge, pField, uThis);
        szChallenge[uThis] = '\0';
        // Only the scheme of this field counts: "Digest" or "Basic" right after the name.
        const char* pScheme = szChallenge + uName;
        while (*pScheme == ' ') ++pScheme;
        if (strncasecmp(pScheme, "Digest", 6) == 0) {
            if (ProcessDigestAuthen(szChallenge)) return TRUE;
            if (pNext == nullptr) return FALSE;
        } else if (strncasecmp(pScheme, "Basic", 5) == 0) {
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
        } else if (pNext == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseAuthenticate, No Digest or Basic, ZIRBO_NETWORK_ERRORDATA", id);
            return FALSE;
        }
        pField = pNext;
    }
}

} // namespace Ostrix
