// TLS contexts: shared and per-set-up contexts, their load counts, the certificate parameters of servers and clients.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "log_write.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_shared.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_mutex.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

// Shared contexts; touched only under SSLLibLock.
SSL_SHARED_CTX g_struClientCtx;
// TLS and DTLS servers have a record each because their contexts come from different methods and
// are counted apart. Both are static, so code elsewhere can reach them only through GetSharedCtx.
static SSL_SHARED_CTX s_struTLSServerCtx;
static SSL_SHARED_CTX s_struDTLSServerCtx;
// Methods the shared server contexts were made with (per-set-up contexts reuse them).
static const SSL_METHOD* s_pTLSServerMethod = NULL;
// Like its TLS twin, it stays NULL until NewSharedCtx has made the matching shared context. A
// server set-up therefore needs a successful CreateSSLTrans of the same kind first.
static const SSL_METHOD* s_pDTLSServerMethod = NULL;

// CA file loaded into the shared client context ("" when the CA directory was).
std::string g_strClientCAFile;

// One finished server context with the settings that went into it. All fields except pCtx form the
// lookup key, so a new setting that changes how a context is configured must be added here, to the
// comparison in GetServerSetupCtx and to KeepServerCtx. Otherwise two different set-ups would end
// up sharing one context.
struct SERVER_CTX_ENTRY
{
    BOOL        bDTLS;
    BOOL        bGM;
    u8          byVerifyMode;
    u8          byCertType;
    u8          byKeyType;
    std::string strCert;
    std::string strKey;
    // Empty unless byVerifyMode is SSL_VERIFY_MODE_PEER, because the CA file is loaded in that
    // mode only.
    std::string strCA;
    SSL_CTX*    pCtx;
};
static SERVER_CTX_ENTRY s_struServerCtx[SERVER_CTX_CACHE_NUM];
// Entries 0 to s_iServerCtxNum - 1 are in use. The number only grows: an entry is neither removed
// nor overwritten once filled.
static int s_iServerCtxNum = 0;

// Any value other than SSL_TRANS_FILETYPE_PEM becomes ASN.1, so the set-up methods check that the
// type is 0 or 1 before they come here. An unknown type would otherwise be read as ASN.1.
static int FileTypeOf(u8 byType)
{
    return byType == SSL_TRANS_FILETYPE_PEM ? SSL_FILETYPE_PEM_VALUE : SSL_FILETYPE_ASN1_VALUE;
}

// Clients have a single record, so bDTLS has no effect for them. The result points at the live
// record, not a copy, and the caller has to hold SSLLibLock while using it.
SSL_SHARED_CTX* CSSLTrans::GetSharedCtx(BOOL bServerLink, BOOL bDTLS)
{
    if (!bServerLink)
        return &g_struClientCtx;
    return bDTLS ? &s_struDTLSServerCtx : &s_struTLSServerCtx;
}

// DTLS versions are numbered above the TLS ones, so one comparison separates them. Numbers beyond
// the last DTLS version also count as DTLS here, and DTLSServerMethod turns them down later.
BOOL CSSLTrans::IsDTLSVersion(u32 dwSSLVersion)
{
    return dwSSLVersion >= SSL_VERSION_DTLSV1 ? TRUE : FALSE;
}

// Loads the library, makes sure the shared context of the requested kind exists and raises that
// kind's load count by one. The count moves only on success, so each TRUE is balanced by one
// UnloadSSLLib call for the same kind. The interface calls enter with SSLLibLock already held and
// it is taken again here, so the lock must be recursive, and every way out has to unlock once.
BOOL CSSLTrans::CreateSSLTrans(BOOL bServerLink, u32 dwSSLVersion)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::CreateSSLTrans, SSLLibLock Failed, bServerLink[%d], dwSSLVersion[%d]",
                  bServerLink, dwSSLVersion);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!LoadSSLLib())
    {
        pCtrl->SSLLibUnlock();
        return FALSE;
    }
    SSL_SHARED_CTX* pRec = GetSharedCtx(bServerLink, bServerLink && IsDTLSVersion(dwSSLVersion));
    // A client takes this short path from a count of 1, a server from a count of 2. A second
    // server creation (count 1) thus goes through SSLCtxInit again, where NewSharedCtx finds the
    // existing context and returns at once, and only the cipher list is applied anew.
    if ((!bServerLink && pRec->m_iLoadCount > 0) || (bServerLink && pRec->m_iLoadCount > 1))
    {
        ++pRec->m_iLoadCount;
        pCtrl->SSLLibUnlock();
        return TRUE;
    }
    // The record was picked with the caller's version, while SSLCtxInit picks its own from
    // dwVersion. Both must land on the same record, so the replacement used for newer libraries
    // has to remain a TLS version, not a DTLS one.
    u32 dwVersion = dwSSLVersion;
    if (IsNewLib() && dwVersion < SSL_VERSION_TLSV1)
        dwVersion = SSL_VERSION_TLS;
    if (!SSLCtxInit(bServerLink, dwVersion))
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::CreateSSLTrans, SSLCtxInit Failed, bServerLink[%d], dwSSLVersion[%d]",
                  bServerLink, dwVersion);
        pCtrl->SSLLibUnlock();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    ++pRec->m_iLoadCount;
    pCtrl->SSLLibUnlock();
    return TRUE;
}

typedef const SSL_METHOD* (COpenSSLAPI::*PFN_METHOD)(const SSL_METHOD*) const;

// TLS methods by version (0..6): client, then server.
static const PFN_METHOD s_fnTLSMethods[][2] = {
    {&COpenSSLAPI::SSLTrans_SSLv23_client_method, &COpenSSLAPI::SSLTrans_SSLv23_server_method},
    {&COpenSSLAPI::SSLTrans_SSLv2_client_method, &COpenSSLAPI::SSLTrans_SSLv2_server_method},
    {&COpenSSLAPI::SSLTrans_SSLv3_client_method, &COpenSSLAPI::SSLTrans_SSLv3_server_method},
    {&COpenSSLAPI::SSLTrans_TLSv1_client_method, &COpenSSLAPI::SSLTrans_TLSv1_server_method},
    {&COpenSSLAPI::SSLTrans_TLSv1_1_client_method, &COpenSSLAPI::SSLTrans_TLSv1_1_server_method},
    {&COpenSSLAPI::SSLTrans_TLSv1_2_client_method, &COpenSSLAPI::SSLTrans_TLSv1_2_server_method},
    {&COpenSSLAPI::SSLTrans_TLS_client_method, &COpenSSLAPI::SSLTrans_TLS_server_method},
};

// Looks up the method for one version; iServer is the column, 0 for client and 1 for server.
// *pbValid tells a version without a row from a method function that returned NULL, and
// NewSharedCtx logs these two cases differently. The table has seven rows, so 5 with iServer 1
// gives the TLSv1_2 server method, while 7 sets *pbValid to FALSE.
static const SSL_METHOD* TLSMethod(u32 v, int iServer, BOOL* pbValid)
{
    if (v >= sizeof(s_fnTLSMethods) / sizeof(s_fnTLSMethods[0]))
    {
        *pbValid = FALSE;
        return NULL;
    }
    *pbValid = TRUE;
    const COpenSSLAPI* pApi = Api();
    // The row number is the version itself, so inserting or reordering rows would change the
    // meaning of the version numbers callers pass.
    const PFN_METHOD fn = s_fnTLSMethods[v][iServer];
    return (pApi->*fn)(NULL);
}

const SSL_METHOD* ClientMethod(u32 v, BOOL* pbValid)
{
    return TLSMethod(v, 0, pbValid);
}

static const SSL_METHOD* TLSServerMethod(u32 v, BOOL* pbValid)
{
    return TLSMethod(v, 1, pbValid);
}

// DTLS counterpart of TLSServerMethod with the same contract for *pbValid: 10, 11 and 12 are
// known, and 13, for example, reaches the default branch and is reported as invalid.
static const SSL_METHOD* DTLSServerMethod(u32 v, BOOL* pbValid)
{
    COpenSSLAPI* p = Api();
    *pbValid = TRUE;
    switch (v)
    {
    case 10: return p->SSLTrans_DTLSv1_server_method(NULL);
    case 11: return p->SSLTrans_DTLSv1_2_server_method(NULL);
    case 12: return p->SSLTrans_DTLS_server_method(NULL);
    default: *pbValid = FALSE; return NULL;
    }
}

// Log texts of one shared context's creation in SSLCtxInit.
struct CTX_INIT_TEXTS
{
    const char* pszInvalid;  // version not in the method table (%d: version)
    const char* pszMethod;   // method chosen (%d: version)
    const char* pszNullMeth; // library has no such method
    const char* pszNewFail;  // SSLTrans_CTX_new failed
};

static const CTX_INIT_TEXTS s_struClientTexts = {
    "CSSLTrans::SSLCtxInit, Invalid dwSSLVersion[%d]", "CSSLTrans::SSLCtxInit, client method, dwSSLVersion[%d]",
    "CSSLTrans::SSLCtxInit, NULL == pMeth", "CSSLTrans::SSLCtxInit, SSLTrans_CTX_new Failed"};
static const CTX_INIT_TEXTS s_struDTLSServerTexts = {
    "CSSLTrans::SSLCtxInit, DTLS dwSSLVersion[%d], Failed", "CSSLTrans::SSLCtxInit, DTLS server method, dwSSLVersion[%d]",
    "CSSLTrans::SSLCtxInit, DTLS m_fnServerMethod(), Failed", "CSSLTrans::SSLCtxInit, DTLS SSLTrans_CTX_new Failed"};
static const CTX_INIT_TEXTS s_struTLSServerTexts = {
    "CSSLTrans::SSLCtxInit, TLS dwSSLVersion[%d], Failed", "CSSLTrans::SSLCtxInit, TLS server method, dwSSLVersion[%d]",
    "CSSLTrans::SSLCtxInit, TLS m_fnServerMethod(), Failed", "CSSLTrans::SSLCtxInit, TLS SSLTrans_CTX_new Failed"};

// Makes the shared context of one kind once; the method used goes to *ppMeth when given.
static BOOL NewSharedCtx(SSL_SHARED_CTX* pRec, const SSL_METHOD* (*pfnMethod)(u32, BOOL*), u32 dwSSLVersion,
                         const CTX_INIT_TEXTS& t, const SSL_METHOD** ppMeth)
{
    // The version matters only for the call that creates the context. If the first client asked
    // for 5, a later request for 3 still gets the context made for 5, and *ppMeth is left alone so
    // that it keeps matching that context.
    if (pRec->m_pCtx != NULL)
        return TRUE;
    BOOL bValid = FALSE;
    const SSL_METHOD* pMeth = pfnMethod(dwSSLVersion, &bValid);
    if (!bValid)
    {
        // pszInvalid and pszMethod serve as the format string itself, so each must contain exactly
        // one %d. The other two texts are printed through "%s" and take no argument.
        Log_Write(LOG_LEVEL_ERR, t.pszInvalid, dwSSLVersion);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, t.pszMethod, dwSSLVersion);
    if (pMeth == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "%s", t.pszNullMeth);
        return FALSE;
    }
    SSL_CTX* pCtx = Api()->SSLTrans_CTX_new(pMeth, NULL);
    if (pCtx == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "%s", t.pszNewFail);
        return FALSE;
    }
    // The record is filled only after creation has succeeded, so after a failure m_pCtx is still
    // NULL and a later call can try again.
    pRec->m_pCtx = pCtx;
    if (ppMeth != NULL)
        *ppMeth = pMeth;
    return TRUE;
}

// Creates the shared context for one kind of link and, for servers, applies the configured cipher
// list. CreateSSLTrans calls it with the lock held and the library loaded, and both are needed
// because it uses Api() and the shared records directly. Only a failed creation gives FALSE; a
// rejected cipher list is logged and the context stays in use.
BOOL CSSLTrans::SSLCtxInit(BOOL bServerLink, u32 dwSSLVersion)
{
    COpenSSLAPI* p = Api();
    if (!bServerLink)
    {
        if (!NewSharedCtx(&g_struClientCtx, ClientMethod, dwSSLVersion, s_struClientTexts, NULL))
            return FALSE;
    }
    else if (IsDTLSVersion(dwSSLVersion))
    {
        if (!NewSharedCtx(&s_struDTLSServerCtx, DTLSServerMethod, dwSSLVersion, s_struDTLSServerTexts,
                          &s_pDTLSServerMethod))
            return FALSE;
        if (p->SSLTrans_CTX_set_cipher_list(s_struDTLSServerCtx.m_pCtx, GetCoreGlobalCtrl()->GetCipherList(), 0) != 1)
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLCtxInit, DTLS SSLTrans_CTX_set_cipher_list Failed");
    }
    else
    {
        if (!NewSharedCtx(&s_struTLSServerCtx, TLSServerMethod, dwSSLVersion, s_struTLSServerTexts,
                          &s_pTLSServerMethod))
            return FALSE;
        // A context flagged m_bGMCipher keeps the cipher list it already has. Without this test,
        // each further pass through here would replace it with the general list.
        if (!s_struTLSServerCtx.m_bGMCipher &&
            p->SSLTrans_CTX_set_cipher_list(s_struTLSServerCtx.m_pCtx, GetCoreGlobalCtrl()->GetCipherList(), 0) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLCtxInit, TLS SSLTrans_CTX_set_cipher_list Failed");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        }
    }
    Log_WriteTrace(0, "CSSLTrans::SSLCtxInit, SUCC, bServerLink[%d], dwSSLVersion[%d]", bServerLink, dwSSLVersion);
    return TRUE;
}

// Counterpart of CreateSSLTrans: lowers the load count of one kind. Only the number changes here;
// the shared context, the remembered server method and the cached set-ups remain for the next
// user. FALSE means that the lock could not be taken.
BOOL CSSLTrans::UnloadSSLLib(BOOL bServerLink, BOOL bDTLS)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::UnloadSSLLib, SSLLibLock Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    SSL_SHARED_CTX* pRec = GetSharedCtx(bServerLink, bDTLS);
    // The test keeps the count from going below zero, so a surplus call is logged and still
    // returns TRUE.
    if (pRec->m_iLoadCount > 0)
    {
        --pRec->m_iLoadCount;
        if (!bServerLink)
            Log_Write(LOG_LEVEL_INF, "CSSLTrans::UnloadSSLLib, m_iLoadCount[%d]", pRec->m_iLoadCount);
        else if (bDTLS)
            Log_Write(LOG_LEVEL_INF, "CSSLTrans::UnloadSSLLib, ServerLink m_iLoadCount[%d]", pRec->m_iLoadCount);
        else
            Log_Write(LOG_LEVEL_INF, "CSSLTrans::UnloadSSLLib, ServerLink, m_iLoadCount[%d]", pRec->m_iLoadCount);
    }
    else
    {
        if (!bServerLink)
            Log_Write(LOG_LEVEL_INF, "CSSLTrans::UnloadSSLLib, Lib Not Load");
        else if (bDTLS)
            Log_Write(LOG_LEVEL_INF, "CSSLTrans::UnloadSSLLib, ServerLink Lib Not Load");
        else
            Log_Write(LOG_LEVEL_INF, "CSSLTrans::UnloadSSLLib, ServerLink, Lib Not Load");
    }
    pCtrl->SSLLibUnlock();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Certificate parameters

static BOOL SameStr(const std::string& s, const char* p)
{
    // A NULL path equals an empty one, which matches how KeepServerCtx stores a missing CA file.
    return s == (p != NULL ? p : "");
}

// Finds the cached context for these settings or creates a bare one. With *pbNew FALSE the result
// is already configured and belongs to the cache. With *pbNew TRUE the caller must load CA,
// certificate and key into it, then either pass it to KeepServerCtx or free it. The caller holds
// SSLLibLock, since the cache has no lock of its own.
SSL_CTX* CSSLTrans::GetServerSetupCtx(const SSL_TRANS_PARAM* pSSLParam, BOOL bDTLS, BOOL* pbNew)
{
    BOOL bGM = bDTLS ? FALSE : m_bGM;
    // The CA path counts only when peers are verified. Two set-ups without verification that
    // differ just in pCACertificateFile therefore share one context.
    const char* pCA = pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER ? pSSLParam->pCACertificateFile : NULL;
    for (int i = 0; i < s_iServerCtxNum; ++i)
    {
        SERVER_CTX_ENTRY& e = s_struServerCtx[i];
        // Paths and settings are compared, not file contents, and paths must match character for
        // character: "a.pem" and "./a.pem" give two entries.
        if (e.bDTLS == bDTLS && e.bGM == bGM && e.byVerifyMode == pSSLParam->byVerifyMode &&
            e.byCertType == pSSLParam->byCertificateFileType && e.byKeyType == pSSLParam->byPrivateKeyFileType &&
            SameStr(e.strCert, pSSLParam->pUserCertificateFile) && SameStr(e.strKey, pSSLParam->pUserPrivateKeyFile) &&
            SameStr(e.strCA, pCA))
        {
            *pbNew = FALSE;
            return e.pCtx;
        }
    }
    *pbNew = TRUE;
    // Reuses the method of the shared context, so a per-set-up context accepts the same protocol
    // versions. NULL means no shared context of this kind has been made, and both callers report
    // that in the same way as a failed SSLTrans_CTX_new.
    const SSL_METHOD* pMeth = bDTLS ? s_pDTLSServerMethod : s_pTLSServerMethod;
    if (pMeth == NULL)
        return NULL;
    SSL_CTX* pCtx = Api()->SSLTrans_CTX_new(pMeth, NULL);
    // For GM the general list is left out because SSLInitTLSServerParam sets the GM list itself
    // once the certificate and key are in place.
    if (pCtx != NULL && !bGM)
        Api()->SSLTrans_CTX_set_cipher_list(pCtx, GetCoreGlobalCtrl()->GetCipherList(), 0);
    return pCtx;
}

// Stores a configured context for reuse and records in m_bOwnCtx who is responsible for it: the
// cache (FALSE) or this transport (TRUE). It must run only after GetServerSetupCtx reported a new
// context, otherwise the cache would hold the same key twice.
void CSSLTrans::KeepServerCtx(const SSL_TRANS_PARAM* pSSLParam, BOOL bDTLS, SSL_CTX* pCtx)
{
    // With the cache full, the context belongs to this transport alone. A later set-up with equal
    // settings will not find it and builds another one.
    if (s_iServerCtxNum >= SERVER_CTX_CACHE_NUM)
    {
        m_bOwnCtx = TRUE;
        return;
    }
    SERVER_CTX_ENTRY& e = s_struServerCtx[s_iServerCtxNum++];
    e.bDTLS = bDTLS;
    // bGM and the CA path are reduced exactly as in GetServerSetupCtx. If the two places differed,
    // an entry would never match the settings it was stored for.
    e.bGM = bDTLS ? FALSE : m_bGM;
    e.byVerifyMode = pSSLParam->byVerifyMode;
    e.byCertType = pSSLParam->byCertificateFileType;
    e.byKeyType = pSSLParam->byPrivateKeyFileType;
    // Assigning a NULL pointer to a std::string is undefined, so certificate and key paths must
    // have been checked by now. Only the CA path may be missing, and it is stored as "".
    e.strCert = pSSLParam->pUserCertificateFile;
    e.strKey = pSSLParam->pUserPrivateKeyFile;
    const char* pCA = pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER ? pSSLParam->pCACertificateFile : NULL;
    e.strCA = pCA != NULL ? pCA : "";
    e.pCtx = pCtx;
    m_bOwnCtx = FALSE;
}

// Certificate, private key and their match on a server context: NULL, or the
// text (of pTexts, in that order) of the step that failed.
static const char* CtxUseKeyPair(COpenSSLAPI* p, SSL_CTX* pCtx, const SSL_TRANS_PARAM* pSSLParam,
                                 const char* const pTexts[3])
{
    if (p->SSLTrans_CTX_use_certificate_file(pCtx, pSSLParam->pUserCertificateFile,
                                             FileTypeOf(pSSLParam->byCertificateFileType), 0) < 1)
        return pTexts[0];
    if (p->SSLTrans_CTX_use_PrivateKey_file(pCtx, pSSLParam->pUserPrivateKeyFile,
                                            FileTypeOf(pSSLParam->byPrivateKeyFileType), 0) < 1)
        return pTexts[1];
    // This compares the private key with the certificate, so it has to come after both have been
    // loaded.
    if (p->SSLTrans_CTX_check_private_key(pCtx, 0) == 0)
        return pTexts[2];
    return NULL;
}

// Gives this TLS server transport a context configured for pSSLParam. Everything is checked first,
// then a cached context is taken or a new one is configured through the local pCtx. m_pSelfCtx
// changes only once all steps have succeeded, so after a failure the transport still has its
// previous context. The caller must hold SSLLibLock.
BOOL CSSLTrans::SSLInitTLSServerParam(const SSL_TRANS_PARAM* pSSLParam)
{
    if (!m_bServer)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, m_bServer == FALSE");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam == NULL || m_pSelfCtx == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, Invalid Param, pSSLParam[%d]",
                  (int)(intptr_t)pSSLParam);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byVerifyMode > SSL_VERIFY_MODE_PEER)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, Invalid byVerifyMode[%d]", pSSLParam->byVerifyMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byCertificateFileType > 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, Invalid byCertificateFileType[%d]",
                  pSSLParam->byCertificateFileType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byPrivateKeyFileType > 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, Invalid byPrivateKeyFileType[%d]",
                  pSSLParam->byPrivateKeyFileType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->pUserCertificateFile == NULL || pSSLParam->pUserPrivateKeyFile == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, pUserCertificateFile[0x%lX], pUserPrivateKeyFile[0x%lX]",
                  LogPtr(pSSLParam->pUserCertificateFile),
                  LogPtr(pSSLParam->pUserPrivateKeyFile));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER && pSSLParam->pCACertificateFile == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, Invalid pCACertificateFile[0x%lX]",
                  LogPtr(pSSLParam->pCACertificateFile));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }

    COpenSSLAPI* p = Api();
    BOOL bNew = FALSE;
    SSL_CTX* pCtx = GetServerSetupCtx(pSSLParam, FALSE, &bNew);
    if (pCtx == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, SSLTrans_CTX_new Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // A cached context was fully configured by an earlier set-up with equal settings, so no file
    // is read again.
    if (!bNew)
    {
        ReleaseOwnCtx();
        m_pSelfCtx = pCtx;
        return TRUE;
    }

    // From here a failing step only records its text and error code. Later steps are skipped while
    // pFail is set, so the new context is freed in one place.
    u32 dwErr = 0;
    const char* pFail = NULL;
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER)
    {
        Log_Write(LOG_LEVEL_DBG, "CSSLTrans::SSLInitTLSServerParam, pCACertificateFile[%s]",
                  pSSLParam->pCACertificateFile);
        if (p->SSLTrans_CTX_load_verify_locations(pCtx, pSSLParam->pCACertificateFile, NULL, 0) != 1)
        {
            pFail = "CSSLTrans::SSLInitTLSServerParam, SSLTrans_CTX_load_verify_locations Failed";
            dwErr = OSTRIX_ERR_CERT_REFUSED;
        }
        else
        {
            // In this mode OpenSSL continues a read on a blocking transport by itself after
            // handling a handshake record, instead of returning and asking for a retry.
            p->SSLTrans_CTX_ctrl(pCtx, SSL_CTRL_MODE_VALUE, SSL_MODE_AUTO_RETRY_VALUE, NULL, 0);
        }
    }
    if (pFail == NULL)
    {
        static const char* const s_pTexts[3] = {
            "CSSLTrans::SSLInitTLSServerParam, SSLTrans_use_certificate_file Failed",
            "CSSLTrans::SSLInitTLSServerParam, SSLTrans_use_PrivateKey_file Failed",
            "CSSLTrans::SSLInitTLSServerParam, SSLTrans_check_private_key Failed"};
        pFail = CtxUseKeyPair(p, pCtx, pSSLParam, s_pTexts);
        if (pFail != NULL)
            dwErr = OSTRIX_ERR_CERT_REFUSED;
    }
    if (pFail == NULL)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "CSSLTrans::SSLInitTLSServerParam, byVerifyMode[%d], pUserCertificateFile[%s], pUserPrivateKeyFile[%s]",
                  pSSLParam->byVerifyMode, pSSLParam->pUserCertificateFile, pSSLParam->pUserPrivateKeyFile);
        // The GM list goes on last and has to be accepted. A library without that suite makes the
        // whole set-up fail with OSTRIX_ERR_INVALID_PARAM, while CA, certificate and key problems
        // give OSTRIX_ERR_CERT_REFUSED.
        if (m_bGM)
        {
            if (p->SSLTrans_CTX_set_cipher_list(pCtx, SSL_GM_CIPHER_LIST, 0) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, SSLTrans_CTX_set_cipher_list GM Failed");
                // The message is joined at compile time, so SSL_GM_CIPHER_LIST has to remain a
                // string literal macro.
                pFail = "CSSLTrans::SSLInitTLSServerParam, GM cipher suite " SSL_GM_CIPHER_LIST
                        " unavailable in the loaded library";
                dwErr = OSTRIX_ERR_INVALID_PARAM;
            }
            else
            {
                Log_Write(LOG_LEVEL_DBG, "CSSLTrans::SSLInitTLSServerParam, SSLTrans_CTX_set_cipher_list GM SUCC");
            }
        }
    }
    if (pFail != NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "%s", pFail);
        // At this point only the local pCtx refers to the new context: it is neither in the cache
        // nor in m_pSelfCtx, so freeing it cannot affect another transport.
        p->m_fnCTXFree != NULL ? p->m_fnCTXFree(pCtx) : (void)0;
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    // On a server, SSL_VERIFY_PEER alone still accepts a client that sends no certificate; the
    // second flag makes the handshake fail in that case.
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER)
        p->SSLTrans_CTX_set_verify(pCtx, SSL_VERIFY_PEER_VALUE | SSL_VERIFY_FAIL_IF_NO_PEER_CERT_VALUE,
                                   CSSLTrans::ServerVerifyCallback);
    else
        p->SSLTrans_CTX_set_verify(pCtx, SSL_VERIFY_NONE_VALUE, NULL);

    // The old context is released while m_bOwnCtx and m_pSelfCtx still describe it. KeepServerCtx
    // then rewrites the flag for the new context, so these three lines must stay in this order.
    ReleaseOwnCtx();
    KeepServerCtx(pSSLParam, FALSE, pCtx);
    m_pSelfCtx = pCtx;
    s_struTLSServerCtx.m_bCtxParamSet = TRUE;
    return TRUE;
}

// DTLS variant of SSLInitTLSServerParam with the same checks, cache and replacement order. It
// differs in that m_bGM plays no part, certificate verification has no callback, and any failure
// while configuring a new context is reported as OSTRIX_ERR_CERT_REFUSED.
BOOL CSSLTrans::SSLInitDTLSServerParam(const SSL_TRANS_PARAM* pSSLParam)
{
    unsigned long ulSelf = LogPtr(this);
    if (!m_bServer)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, m_bServer is False", ulSelf);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam == NULL || m_pSelfCtx == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, Invalid Param, pSSLParam[0x%lX], m_pSSL[0x%lX]",
                  ulSelf, LogPtr(pSSLParam), LogPtr(m_pSSL));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byVerifyMode > SSL_VERIFY_MODE_PEER)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, Invalid byVerifyMode[%d]", ulSelf,
                  pSSLParam->byVerifyMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byCertificateFileType > 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, Invalid byCertificateFileType[%d]", ulSelf,
                  pSSLParam->byCertificateFileType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byPrivateKeyFileType > 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, Invalid byPrivateKeyFileType[%d]", ulSelf,
                  pSSLParam->byPrivateKeyFileType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->pUserCertificateFile == NULL || pSSLParam->pUserPrivateKeyFile == NULL)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, Invalid pUserCertificateFile[0x%lX], pUserPrivateKeyFile[0x%lX]",
                  ulSelf, LogPtr(pSSLParam->pUserCertificateFile),
                  LogPtr(pSSLParam->pUserPrivateKeyFile));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER && pSSLParam->pCACertificateFile == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, Invalid pCACertificateFile[0x%lX]", ulSelf,
                  LogPtr(pSSLParam->pCACertificateFile));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }

    COpenSSLAPI* p = Api();
    BOOL bNew = FALSE;
    SSL_CTX* pCtx = GetServerSetupCtx(pSSLParam, TRUE, &bNew);
    if (pCtx == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, SSLTrans_CTX_new Failed", ulSelf);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!bNew)
    {
        ReleaseOwnCtx();
        m_pSelfCtx = pCtx;
        return TRUE;
    }
    const char* pFail = NULL;
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER)
    {
        // With NULL as callback, the library's own verification result decides. Setting this
        // before the CA is loaded does no harm, because the context is not in use until m_pSelfCtx
        // is set below.
        p->SSLTrans_CTX_set_verify(pCtx, SSL_VERIFY_PEER_VALUE | SSL_VERIFY_FAIL_IF_NO_PEER_CERT_VALUE, NULL);
        Log_Write(LOG_LEVEL_INF, "[0x%lX]CSSLTrans::SSLInitDTLSServerParam, pCACertificateFile[%s]", ulSelf,
                  pSSLParam->pCACertificateFile);
        if (p->SSLTrans_CTX_load_verify_locations(pCtx, pSSLParam->pCACertificateFile, NULL, 0) != 1)
            pFail = "CSSLTrans::SSLInitDTLSServerParam, m_fnCTXLoadVerifyLocations Failed";
        else
            p->SSLTrans_CTX_ctrl(pCtx, SSL_CTRL_MODE_VALUE, SSL_MODE_AUTO_RETRY_VALUE, NULL, 0);
    }
    else
    {
        p->SSLTrans_CTX_set_verify(pCtx, SSL_VERIFY_NONE_VALUE, NULL);
    }
    if (pFail == NULL)
    {
        static const char* const s_pTexts[3] = {"CSSLTrans::SSLInitDTLSServerParam, m_fnUseCertificateFile Failed",
                                                "CSSLTrans::SSLInitDTLSServerParam, m_fnUsePrivateKeyFile Failed",
                                                "CSSLTrans::SSLInitDTLSServerParam, m_fnCheckPrivateKey Failed"};
        pFail = CtxUseKeyPair(p, pCtx, pSSLParam, s_pTexts);
    }
    if (pFail != NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]%s", ulSelf, pFail);
        p->m_fnCTXFree != NULL ? p->m_fnCTXFree(pCtx) : (void)0;
        Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
        return FALSE;
    }
    ReleaseOwnCtx();
    KeepServerCtx(pSSLParam, TRUE, pCtx);
    m_pSelfCtx = pCtx;
    s_struDTLSServerCtx.m_bCtxParamSet = TRUE;
    return TRUE;
}

// Applies verification settings to one client connection. Unlike servers, all clients share
// g_struClientCtx, so certificate, key, CA store and verify mode go on m_pSSL, which must already
// exist. Each mode has its own block and return; m_bVerifyPeer becomes TRUE only where
// verification was switched on.
BOOL CSSLTrans::SSLInitClientParam(const SSL_TRANS_PARAM* pSSLParam)
{
    unsigned long ulSelf = LogPtr(this);
    unsigned long ulSSL = LogPtr(m_pSSL);
    COpenSSLAPI* p = Api();
    if (m_bServer)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, m_bServer is True", ulSelf);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam == NULL || m_pSSL == NULL || m_pSelfCtx == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, Invalid Param, pSSLParam[0x%lX], m_pSSL[0x%lX]",
                  ulSelf, LogPtr(pSSLParam), ulSSL);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // Mutual authentication: the server is checked against a CA and the client presents its own
    // certificate. The file types are checked in this block only, because the other modes load
    // neither a client certificate nor a key.
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER)
    {
        if (pSSLParam->byCertificateFileType > 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, Invalid byCertificateFileType[%d], m_pSSL[0x%lX]",
                      ulSelf, pSSLParam->byCertificateFileType, ulSSL);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (pSSLParam->byPrivateKeyFileType > 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, byPrivateKeyFileType[%d], m_pSSL[0x%lX]",
                      ulSelf, pSSLParam->byPrivateKeyFileType, ulSSL);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        // While the shared context has no CA, the caller has to name one, and it is loaded there
        // once. After that pCACertificateFile may be NULL, and the connection then relies on what
        // the shared context holds.
        if (!g_struClientCtx.m_bCtxParamSet)
        {
            if (pSSLParam->pCACertificateFile == NULL)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, Invalid pCACertificateFile[0x%lX]", ulSelf,
                          LogPtr(pSSLParam->pCACertificateFile));
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                return FALSE;
            }
            Log_Write(LOG_LEVEL_INF, "[0x%lX]CSSLTrans::SSLInitClientParam, pCACertificateFile[%s]", ulSelf,
                      pSSLParam->pCACertificateFile);
            if (p->SSLTrans_CTX_load_verify_locations(g_struClientCtx.m_pCtx, pSSLParam->pCACertificateFile, NULL, 0) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, m_fnCTXLoadVerifyLocations Failed", ulSelf);
                Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
                return FALSE;
            }
            g_struClientCtx.m_bCtxParamSet = TRUE;
            g_strClientCAFile = pSSLParam->pCACertificateFile;
        }
        // The connection is verified against its own CA file alone, whatever
        // the shared store took in before (another link's CA, the CA folder).
        if (pSSLParam->pCACertificateFile != NULL && !UseOwnCAStore(pSSLParam->pCACertificateFile))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, m_fnCTXLoadVerifyLocations Failed", ulSelf);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        if (pSSLParam->pUserCertificateFile == NULL || pSSLParam->pUserPrivateKeyFile == NULL)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLInitClientParam, pUserCertificateFile[0x%lX], pUserPrivateKeyFile[0x%lX], m_pSSL[0x%lX]",
                      ulSelf, LogPtr(pSSLParam->pUserCertificateFile),
                      LogPtr(pSSLParam->pUserPrivateKeyFile), ulSSL);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        // Loaded into the connection rather than the shared context, so other clients do not
        // present this certificate. The key follows, and the match check comes last because it
        // needs both.
        if (p->SSLTrans_use_certificate_file(m_pSSL, pSSLParam->pUserCertificateFile,
                                             FileTypeOf(pSSLParam->byCertificateFileType), 0) < 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, SSLTrans_use_certificate_file Failed, m_pSSL[0x%lX]",
                      ulSelf, ulSSL);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        if (p->SSLTrans_use_PrivateKey_file(m_pSSL, pSSLParam->pUserPrivateKeyFile,
                                            FileTypeOf(pSSLParam->byPrivateKeyFileType), 0) < 1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, SSLTrans_use_PrivateKey_file Failed, m_pSSL[0x%lX]",
                      ulSelf, ulSSL);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        if (p->SSLTrans_check_private_key(m_pSSL, 0) == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, SSLTrans_check_private_key Failed, m_pSSL[0x%lX]",
                      ulSelf, ulSSL);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        p->SSLTrans_CTX_ctrl(g_struClientCtx.m_pCtx, SSL_CTRL_MODE_VALUE, SSL_MODE_AUTO_RETRY_VALUE, NULL, 0);
        // OpenSSL evaluates SSL_VERIFY_FAIL_IF_NO_PEER_CERT on servers only; for this client,
        // SSL_VERIFY_PEER is what ends the handshake when the server's certificate does not
        // verify.
        p->SSLTrans_set_verify(m_pSSL, SSL_VERIFY_PEER_VALUE | SSL_VERIFY_FAIL_IF_NO_PEER_CERT_VALUE, NULL);
        // Limits the length of the chain: a server certificate that needs more intermediates than
        // depth 1 allows is refused even if its root is trusted.
        p->SSLTrans_set_verify_depth(m_pSSL, 1);
        m_bVerifyPeer = TRUE;
        return TRUE;
    }
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_SYSTEM)
    {
        X509_STORE* pStore = SystemCAStore();
        // Without a trust store the set-up fails, rather than leaving the connection without the
        // verification that was asked for.
        if (pStore == NULL)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, system trust store cannot be loaded", ulSelf);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        // The 1 makes the connection take its own reference to the store. With 0 it would take
        // over the caller's reference and drop it when the connection is freed.
        p->SSLTrans_ctrl(m_pSSL, SSL_CTRL_SET_VERIFY_CERT_STORE_VALUE, 1, pStore, 0);
        // No depth is set here, unlike in the other two modes, so the library's default limit
        // applies to chains that end in a system root.
        p->SSLTrans_set_verify(m_pSSL, SSL_VERIFY_PEER_VALUE, NULL);
        m_bVerifyPeer = TRUE;
        return TRUE;
    }
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_CALLBACK)
    {
        if (pSSLParam->pCACertificateFile != NULL && !UseOwnCAStore(pSSLParam->pCACertificateFile))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, m_fnCTXLoadVerifyLocations Failed", ulSelf);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        // OpenSSL calls the callback during chain verification, and its return value decides
        // whether the handshake goes on. The CA file is optional in this mode; when given, it
        // becomes the connection's own store first.
        p->SSLTrans_set_verify(m_pSSL, SSL_VERIFY_PEER_VALUE, CSSLTrans::VeritifyCallback);
        p->SSLTrans_set_verify_depth(m_pSSL, 1);
        m_bVerifyPeer = TRUE;
        return TRUE;
    }
    // Any other mode leaves the connection and m_bVerifyPeer as they were and counts as success.
    return TRUE;
}

} // namespace Ostrix
