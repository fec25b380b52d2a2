// Digest answers: HA1, HA2 and the response under MD5, SHA-256 or SM3, and the Authorization value.
#include "common/digest_answer.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/md5.h"
#include "core_errors.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"

namespace Ostrix {

namespace {

const u32 DIGEST_TEXT_LEN = 4096;
const char* const DIGEST_NC = "00000001";

void ToLower(char* pText)
{
    for (char* c = pText; *c; ++c) {
        if (*c >= 'A' && *c <= 'F') *c = (char)(*c - 'A' + 'a');
    }
}

// Hashes the text snprintf made, or fails when it did not fit.
BOOL HashText(const char* pAlgorithm, const char* pText, i32 n, char pOut[65])
{
    if (n < 0 || n >= (i32)DIGEST_TEXT_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    return DigestAnswer_Hash(pAlgorithm, pText, (u32)n, pOut);
}

} // namespace

BOOL DigestAnswer_Hash(const char* pAlgorithm, const char* pText, u32 dwLen, char pOut[65])
{
    pOut[0] = '\0';
    BOOL bOk = FALSE;
    if (strcasecmp(pAlgorithm, "MD5") == 0) {
        GetMd5DigestString(pText, dwLen, pOut);
        return TRUE;
    }
    if (strcasecmp(pAlgorithm, "SHA-256") == 0) bOk = Pellum_SHA256Hex((const u8*)pText, (i32)dwLen, pOut);
    else if (strcasecmp(pAlgorithm, "SM3") == 0) bOk = Pellum_SM3((const u8*)pText, (i32)dwLen, pOut);
    else {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    if (!bOk) {
        pOut[0] = '\0';
        if (Pellum_GetLastError() == OSTRIX_ERR_SUCC) Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    pOut[64] = '\0';
    ToLower(pOut);
    return TRUE;
}

BOOL DigestAnswer_Write(const DIGEST_ANSWER& st, char* pOut, u32 dwOutLen)
{
    char szText[DIGEST_TEXT_LEN];
    char szHa1[65] = {0}, szHa2[65] = {0}, szResponse[65] = {0};
    i32 n = snprintf(szText, sizeof(szText), "%s:%s:%s", st.pUser, st.pRealm, st.pPassword);
    BOOL bOk = HashText(st.pAlgorithm, szText, n, szHa1);
    memset(szText, 0, sizeof(szText));
    if (!bOk) return FALSE;
    n = snprintf(szText, sizeof(szText), "%s:%s", st.pMethod, st.pUri);
    if (!HashText(st.pAlgorithm, szText, n, szHa2)) return FALSE;
    BOOL bQop = strcmp(st.pQop, "auth") == 0;
    char szCnonce[17] = {0};
    if (bQop) {
        Pellum_GetRandomHex(szCnonce, 16);
        ToLower(szCnonce);
        n = snprintf(szText, sizeof(szText), "%s:%s:%s:%s:auth:%s", szHa1, st.pNonce, DIGEST_NC, szCnonce, szHa2);
    } else {
        n = snprintf(szText, sizeof(szText), "%s:%s:%s", szHa1, st.pNonce, szHa2);
    }
    memset(szHa1, 0, sizeof(szHa1));
    if (!HashText(st.pAlgorithm, szText, n, szResponse)) return FALSE;
    if (bQop) {
        n = snprintf(pOut, dwOutLen,
                     "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", algorithm=\"%s\", qop=\"auth\", "
                     "nc=%s, cnonce=\"%s\", response=\"%s\"",
                     st.pUser, st.pRealm, st.pNonce, st.pUri, st.pAlgorithm, DIGEST_NC, szCnonce, szResponse);
    } else {
        n = snprintf(pOut, dwOutLen, "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", algorithm=\"%s\", response=\"%s\"",
                     st.pUser, st.pRealm, st.pNonce, st.pUri, st.pAlgorithm, szResponse);
    }
    if (n < 0 || (u32)n >= dwOutLen) {
        if (dwOutLen > 0) pOut[0] = '\0';
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    return TRUE;
}

} // namespace Ostrix
