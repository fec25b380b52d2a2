// TLS library loading, shared contexts, per-set-up server contexts,
// certificate parameters, the client CA store and the certificate check.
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
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_mutex.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

// Process-wide state; touched only under SSLLibLock.
ZEM_HANDLE     hEAYCom = 0;
ZEM_HANDLE     hSSLCom = 0;
static std::atomic<BOOL> s_bSSLLoaded{FALSE};
static std::atomic<BOOL> s_bSSLLibInit{FALSE};
static ZEM_MUTEX_T* s_pMutexA = NULL;
static int     s_iLockCount = 0;
static SSL_SHARED_CTX s_struClientCtx;
static SSL_SHARED_CTX s_struTLSServerCtx;
static SSL_SHARED_CTX s_struDTLSServerCtx;
// Methods the shared server contexts were made with (per-set-up contexts reuse them).
static const SSL_METHOD* s_pTLSServerMethod = NULL;
static const SSL_METHOD* s_pDTLSServerMethod = NULL;
// Host-name check of verified client connections (1.1.0 and later).
typedef int (*PFN_SSL_SET1_HOST)(SSL* s, const char* hostname);
PFN_SSL_SET1_HOST s_fnSSLSet1Host = NULL;
typedef void* (*PFN_SSL_GET0_PARAM)(SSL* s);
typedef int (*PFN_PARAM_SET1_IP_ASC)(void* param, const char* ipasc);
PFN_SSL_GET0_PARAM s_fnSSLGet0Param = NULL;
PFN_PARAM_SET1_IP_ASC s_fnParamSet1IpAsc = NULL;
// CA file loaded into the shared client context ("" when the CA directory was).
static std::string s_strClientCAFile;

#define SSL_CTRL_SET_VERIFY_CERT_STORE_VALUE 106
#define SERVER_CTX_CACHE_NUM 64

struct SERVER_CTX_ENTRY
{
    BOOL        bDTLS;
    BOOL        bGM;
    u8          byVerifyMode;
    u8          byCertType;
    u8          byKeyType;
    std::string strCert;
    std::string strKey;
    std::string strCA;
    SSL_CTX*    pCtx;
};
static SERVER_CTX_ENTRY s_struServerCtx[SERVER_CTX_CACHE_NUM];
static int s_iServerCtxNum = 0;

// Helper client contexts whose store verifies connections given another CA file.
struct CLIENT_CA_ENTRY
{
    std::string strCA;
    SSL_CTX*    pCtx;
};
static CLIENT_CA_ENTRY s_struClientCA[SERVER_CTX_CACHE_NUM];
static int s_iClientCANum = 0;

static COpenSSLAPI* Api()
{
    return GetGlobalOpenSSLAPI();
}

static BOOL IsNewLib()
{
    return Api()->GetVersionNum() >= OPENSSL_VERSION_1_1_1A;
}

static int FileTypeOf(u8 byType)
{
    return byType == SSL_TRANS_FILETYPE_PEM ? SSL_FILETYPE_PEM_VALUE : SSL_FILETYPE_ASN1_VALUE;
}

// Read by the log writer's summary without the library lock.
BOOL CSSLTrans::IsSSLLoaded() { return s_bSSLLoaded.load(std::memory_order_acquire); }
BOOL CSSLTrans::IsSSLLibInit() { return s_bSSLLibInit.load(std::memory_order_acquire); }

SSL_SHARED_CTX* CSSLTrans::GetSharedCtx(BOOL bServerLink, BOOL bDTLS)
{
    if (!bServerLink)
        return &s_struClientCtx;
    return bDTLS ? &s_struDTLSServerCtx : &s_struTLSServerCtx;
}

BOOL CSSLTrans::IsDTLSVersion(u32 dwSSLVersion)
{
    return dwSSLVersion >= SSL_VERSION_DTLSV1 ? TRUE : FALSE;
}

unsigned long CSSLTrans::ThreadIdCallback()
{
    return (unsigned long)ZEM_Thread_GetSelfId();
}

void LockingCallback(int mode, int n, const char* file, int line)
{
    if (s_pMutexA == NULL || n < 0 || n >= s_iLockCount)
        return;
    if (mode & CRYPTO_LOCK_VALUE)
        ZEM_MutexLock(&s_pMutexA[n]);
    else
        ZEM_MutexUnlock(&s_pMutexA[n]);
}

static unsigned long ThreadIdThunk()
{
    return CSSLTrans::ThreadIdCallback();
}

BOOL CSSLTrans::SSLInitLockArray()
{
    if (s_pMutexA != NULL)
        return TRUE;
    int iLockCount = Api()->SSLTrans_CRYPTO_num_locks(-1);
    if (iLockCount < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitLockArray, SSLTrans_CRYPTO_num_locks Failed, iLockCount[%d]",
                  iLockCount);
        return FALSE;
    }
    u32 dwSize = (u32)(sizeof(ZEM_MUTEX_T) * (size_t)iLockCount);
    ZEM_MUTEX_T* pMutex = new (std::nothrow) ZEM_MUTEX_T[iLockCount > 0 ? iLockCount : 1]();
    if (pMutex == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitLockArray, New pMutex Failed, dwSize[%d], iLockCount[%d]",
                  dwSize, iLockCount);
        return FALSE;
    }
    for (int i = 0; i < iLockCount; ++i)
    {
        if (ZEM_MutexCreate(&pMutex[i]) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitLockArray, ZEM_MutexCreate Failed, i[%d], syserror[%d]", i,
                      ZEM_GetSystemLastError());
            for (int j = 0; j < i; ++j)
                ZEM_MutexDestroy(&pMutex[j]);
            delete[] pMutex;
            return FALSE;
        }
    }
    s_iLockCount = iLockCount;
    s_pMutexA = pMutex;
    Api()->SSLTrans_CRYPTO_set_locking_callback(LockingCallback, 0);
    Api()->SSLTrans_CRYPTO_set_id_callback(ThreadIdThunk, 0);
    return TRUE;
}

BOOL CSSLTrans::LoadSSLLib()
{
    if (IsSSLLoaded())
        return TRUE;
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (hEAYCom == 0)
    {
        hEAYCom = pCtrl->LoadDSo(BASE_DLL_LIBEAY);
        if (hEAYCom == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::LoadSSLLib, LoadDSo BASE_DLL_LIBEAY Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_LOAD_LIBEAY);
            return FALSE;
        }
    }
    if (hSSLCom == 0)
    {
        hSSLCom = pCtrl->LoadDSo(BASE_DLL_SSLEASY);
        if (hSSLCom == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::LoadSSLLib, LoadDSo BASE_DLL_SSLEASY Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_LOAD_SSLEASY);
            return FALSE;
        }
        Api()->LoadAPI(hSSLCom, hEAYCom);
        CSSLCipherSink::LoadEntries(hEAYCom);
        s_fnSSLSet1Host = (PFN_SSL_SET1_HOST)ZEM_GetDsoSym(hSSLCom, "SSL_set1_host");
        s_fnSSLGet0Param = (PFN_SSL_GET0_PARAM)ZEM_GetDsoSym(hSSLCom, "SSL_get0_param");
        s_fnParamSet1IpAsc = (PFN_PARAM_SET1_IP_ASC)ZEM_GetDsoSym(hEAYCom, "X509_VERIFY_PARAM_set1_ip_asc");
        if (!Api()->IsAllAPILoaded())
            Log_Write(LOG_LEVEL_DBG, "CSSLTrans::LoadSSLLib, Not All Function Loaded!");
        if (IsNewLib())
            Api()->PrintVersionInfo(FALSE);
    }
    if (!IsSSLLibInit() && !IsNewLib())
    {
        Api()->SSLTrans_library_init(0);
        s_bSSLLibInit.store(TRUE, std::memory_order_release);
        Api()->PrintVersionInfo(FALSE);
    }
    if (!IsNewLib() && !SSLInitLockArray())
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::LoadSSLLib, SSLInitLockArray Failed");
        return FALSE;
    }
    s_bSSLLoaded.store(TRUE, std::memory_order_release);
    return TRUE;
}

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
    if ((!bServerLink && pRec->m_iLoadCount > 0) || (bServerLink && pRec->m_iLoadCount > 1))
    {
        ++pRec->m_iLoadCount;
        pCtrl->SSLLibUnlock();
        return TRUE;
    }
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

static const SSL_METHOD* TLSMethod(u32 v, int iServer, BOOL* pbValid)
{
    if (v >= sizeof(s_fnTLSMethods) / sizeof(s_fnTLSMethods[0]))
    {
        *pbValid = FALSE;
        return NULL;
    }
    *pbValid = TRUE;
    const COpenSSLAPI* pApi = Api();
    const PFN_METHOD fn = s_fnTLSMethods[v][iServer];
    return (pApi->*fn)(NULL);
}

static const SSL_METHOD* ClientMethod(u32 v, BOOL* pbValid)
{
    return TLSMethod(v, 0, pbValid);
}

static const SSL_METHOD* TLSServerMethod(u32 v, BOOL* pbValid)
{
    return TLSMethod(v, 1, pbValid);
}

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
    if (pRec->m_pCtx != NULL)
        return TRUE;
    BOOL bValid = FALSE;
    const SSL_METHOD* pMeth = pfnMethod(dwSSLVersion, &bValid);
    if (!bValid)
    {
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
    pRec->m_pCtx = pCtx;
    if (ppMeth != NULL)
        *ppMeth = pMeth;
    return TRUE;
}

BOOL CSSLTrans::SSLCtxInit(BOOL bServerLink, u32 dwSSLVersion)
{
    COpenSSLAPI* p = Api();
    if (!bServerLink)
    {
        if (!NewSharedCtx(&s_struClientCtx, ClientMethod, dwSSLVersion, s_struClientTexts, NULL))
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
    return s == (p != NULL ? p : "");
}

SSL_CTX* CSSLTrans::GetServerSetupCtx(const SSL_TRANS_PARAM* pSSLParam, BOOL bDTLS, BOOL* pbNew)
{
    BOOL bGM = bDTLS ? FALSE : m_bGM;
    const char* pCA = pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER ? pSSLParam->pCACertificateFile : NULL;
    for (int i = 0; i < s_iServerCtxNum; ++i)
    {
        SERVER_CTX_ENTRY& e = s_struServerCtx[i];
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
    const SSL_METHOD* pMeth = bDTLS ? s_pDTLSServerMethod : s_pTLSServerMethod;
    if (pMeth == NULL)
        return NULL;
    SSL_CTX* pCtx = Api()->SSLTrans_CTX_new(pMeth, NULL);
    if (pCtx != NULL && !bGM)
        Api()->SSLTrans_CTX_set_cipher_list(pCtx, GetCoreGlobalCtrl()->GetCipherList(), 0);
    return pCtx;
}

void CSSLTrans::KeepServerCtx(const SSL_TRANS_PARAM* pSSLParam, BOOL bDTLS, SSL_CTX* pCtx)
{
    if (s_iServerCtxNum >= SERVER_CTX_CACHE_NUM)
    {
        m_bOwnCtx = TRUE;
        return;
    }
    SERVER_CTX_ENTRY& e = s_struServerCtx[s_iServerCtxNum++];
    e.bDTLS = bDTLS;
    e.bGM = bDTLS ? FALSE : m_bGM;
    e.byVerifyMode = pSSLParam->byVerifyMode;
    e.byCertType = pSSLParam->byCertificateFileType;
    e.byKeyType = pSSLParam->byPrivateKeyFileType;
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
    if (p->SSLTrans_CTX_check_private_key(pCtx, 0) == 0)
        return pTexts[2];
    return NULL;
}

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
    if (!bNew)
    {
        ReleaseOwnCtx();
        m_pSelfCtx = pCtx;
        return TRUE;
    }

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
        if (m_bGM)
        {
            if (p->SSLTrans_CTX_set_cipher_list(pCtx, SSL_GM_CIPHER_LIST, 0) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLInitTLSServerParam, SSLTrans_CTX_set_cipher_list GM Failed");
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
        p->m_fnCTXFree != NULL ? p->m_fnCTXFree(pCtx) : (void)0;
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_PEER)
        p->SSLTrans_CTX_set_verify(pCtx, SSL_VERIFY_PEER_VALUE | SSL_VERIFY_FAIL_IF_NO_PEER_CERT_VALUE,
                                   CSSLTrans::ServerVerifyCallback);
    else
        p->SSLTrans_CTX_set_verify(pCtx, SSL_VERIFY_NONE_VALUE, NULL);

    ReleaseOwnCtx();
    KeepServerCtx(pSSLParam, FALSE, pCtx);
    m_pSelfCtx = pCtx;
    s_struTLSServerCtx.m_bCtxParamSet = TRUE;
    return TRUE;
}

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

// Store of a helper context that holds just this CA file (cached by path).
static X509_STORE* ClientCAStore(const char* pCAFile)
{
    for (int i = 0; i < s_iClientCANum; ++i)
        if (s_struClientCA[i].strCA == pCAFile)
            return Api()->m_fnCTXGetCertStore(s_struClientCA[i].pCtx);
    if (s_iClientCANum >= SERVER_CTX_CACHE_NUM || Api()->m_fnCTXGetCertStore == NULL)
        return NULL;
    BOOL bValid = FALSE;
    const SSL_METHOD* pMeth = ClientMethod(SSL_VERSION_TLS, &bValid);
    if (pMeth == NULL)
        pMeth = ClientMethod(SSL_VERSION_SSLV23, &bValid);
    SSL_CTX* pCtx = Api()->SSLTrans_CTX_new(pMeth, NULL);
    if (pCtx == NULL)
        return NULL;
    if (Api()->SSLTrans_CTX_load_verify_locations(pCtx, pCAFile, NULL, 0) != 1)
    {
        if (Api()->m_fnCTXFree != NULL)
            Api()->m_fnCTXFree(pCtx);
        return NULL;
    }
    s_struClientCA[s_iClientCANum].strCA = pCAFile;
    s_struClientCA[s_iClientCANum].pCtx = pCtx;
    ++s_iClientCANum;
    return Api()->m_fnCTXGetCertStore(pCtx);
}

BOOL CSSLTrans::UseOwnCAStore(const char* pCAFile)
{
    X509_STORE* pStore = ClientCAStore(pCAFile);
    if (pStore == NULL)
        return FALSE;
    Api()->SSLTrans_ctrl(m_pSSL, SSL_CTRL_SET_VERIFY_CERT_STORE_VALUE, 1, pStore, 0);
    return TRUE;
}

// A helper context that holds the system's default trust paths (the
// environment's SSL_CERT_FILE / SSL_CERT_DIR count); NULL when it cannot be made.
static SSL_CTX* NewSystemCACtx()
{
    if (Api()->m_fnCTXGetCertStore == NULL)
        return NULL;
    BOOL bValid = FALSE;
    const SSL_METHOD* pMeth = ClientMethod(SSL_VERSION_TLS, &bValid);
    if (pMeth == NULL)
        pMeth = ClientMethod(SSL_VERSION_SSLV23, &bValid);
    SSL_CTX* pCtx = Api()->SSLTrans_CTX_new(pMeth, NULL);
    if (pCtx == NULL)
        return NULL;
    if (Api()->SSLTrans_CTX_set_default_verify_paths(pCtx, 0) != 1)
    {
        if (Api()->m_fnCTXFree != NULL)
            Api()->m_fnCTXFree(pCtx);
        return NULL;
    }
    return pCtx;
}

// Store of the system trust context; the first caller that makes one
// publishes it (a context made at the same time by another caller is freed).
static X509_STORE* SystemCAStore()
{
    static std::atomic<SSL_CTX*> s_pSystemCtx{NULL};
    SSL_CTX* pCtx = s_pSystemCtx.load(std::memory_order_acquire);
    if (pCtx == NULL)
    {
        SSL_CTX* pNew = NewSystemCACtx();
        if (pNew == NULL)
            return NULL;
        if (s_pSystemCtx.compare_exchange_strong(pCtx, pNew, std::memory_order_acq_rel))
            pCtx = pNew;
        else if (Api()->m_fnCTXFree != NULL)
            Api()->m_fnCTXFree(pNew);
    }
    return Api()->m_fnCTXGetCertStore(pCtx);
}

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
        if (!s_struClientCtx.m_bCtxParamSet)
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
            if (p->SSLTrans_CTX_load_verify_locations(s_struClientCtx.m_pCtx, pSSLParam->pCACertificateFile, NULL, 0) != 1)
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, m_fnCTXLoadVerifyLocations Failed", ulSelf);
                Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
                return FALSE;
            }
            s_struClientCtx.m_bCtxParamSet = TRUE;
            s_strClientCAFile = pSSLParam->pCACertificateFile;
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
        p->SSLTrans_CTX_ctrl(s_struClientCtx.m_pCtx, SSL_CTRL_MODE_VALUE, SSL_MODE_AUTO_RETRY_VALUE, NULL, 0);
        p->SSLTrans_set_verify(m_pSSL, SSL_VERIFY_PEER_VALUE | SSL_VERIFY_FAIL_IF_NO_PEER_CERT_VALUE, NULL);
        p->SSLTrans_set_verify_depth(m_pSSL, 1);
        m_bVerifyPeer = TRUE;
        return TRUE;
    }
    if (pSSLParam->byVerifyMode == SSL_VERIFY_MODE_SYSTEM)
    {
        X509_STORE* pStore = SystemCAStore();
        if (pStore == NULL)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLInitClientParam, system trust store cannot be loaded", ulSelf);
            Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
            return FALSE;
        }
        p->SSLTrans_ctrl(m_pSSL, SSL_CTRL_SET_VERIFY_CERT_STORE_VALUE, 1, pStore, 0);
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
        p->SSLTrans_set_verify(m_pSSL, SSL_VERIFY_PEER_VALUE, CSSLTrans::VeritifyCallback);
        p->SSLTrans_set_verify_depth(m_pSSL, 1);
        m_bVerifyPeer = TRUE;
        return TRUE;
    }
    return TRUE;
}

int CSSLTrans::ServerVerifyCallback(int preverify_ok, X509_STORE_CTX* pStoreCtx)
{
    return preverify_ok;
}

// ---------------------------------------------------------------------------
// CA directory and certificate check

BOOL IsLoadCAEnabled()
{
    return TRUE;
}

BOOL GetCAPath(char* pBuf, u32 dwBufLen)
{
    if (pBuf == NULL || dwBufLen < 256)
        return FALSE;
    SSL_CA_CFG struCfg;
    memset(&struCfg, 0, sizeof(struCfg));
    if (GetCoreGlobalCtrl()->GetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struCfg))
    {
        memcpy(pBuf, struCfg.szCAPath, sizeof(struCfg.szCAPath));
        pBuf[255] = '\0';
    }
    else
    {
        pBuf[0] = '\0';
    }
    return pBuf[0] != '\0';
}

BOOL CSSLTrans::SSLTrans_CTX_Load_CA()
{
    if (s_struClientCtx.m_bCtxParamSet)
        return TRUE;
    if (IsLoadCAEnabled())
    {
        char szPath[256];
        if (!GetCAPath(szPath, sizeof(szPath)))
        {
            Log_WriteTrace(0, "CSSLTrans::SSLTrans_CTX_Load_CA, GetCAPath Failed");
            Pellum_SetLastError(OSTRIX_ERR_NO_CA_PATH);
            return FALSE;
        }
        if (s_struClientCtx.m_pCtx == NULL)
            return TRUE;   // loaded with the first client context
        ZEM_DIR_T* pDir = ZEM_OpenDir(szPath);
        if (pDir != NULL)
        {
            size_t nDirLen = strlen(szPath);
            ZEM_DIR_ENTRY_T struEntry;
            while (ZEM_ReadDir(pDir, &struEntry) == 0)
            {
                if (struEntry.stStat.dwType == ZEM_DTYPE_DIR)
                    continue;
                size_t nNameLen = strlen(struEntry.szName);
                if (nDirLen + nNameLen >= 256)
                    continue;
                char szCAName[256];
                memcpy(szCAName, szPath, nDirLen);
                memcpy(szCAName + nDirLen, struEntry.szName, nNameLen + 1);
                Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_CTX_Load_CA, szCAName[%s]", szCAName);
                if (Api()->SSLTrans_CTX_load_verify_locations(s_struClientCtx.m_pCtx, szCAName, NULL, 0) != 1)
                {
                    Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLTrans_CTX_Load_CA, SSLTrans_CTX_load_verify_locations Failed");
                    Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
                }
            }
            ZEM_CloseDir(pDir);
        }
    }
    s_struClientCtx.m_bCtxParamSet = TRUE;
    s_strClientCAFile.clear();
    return TRUE;
}

void CSSLTrans::SSLTrans_CTX_Clear_CA()
{
    if (s_struClientCtx.m_bCtxParamSet && s_struClientCtx.m_pCtx != NULL)
    {
        X509_STORE* pStore = Api()->SSLTrans_X509_STORE_new(NULL);
        if (pStore != NULL)
            Api()->SSLTrans_CTX_set_cert_store(s_struClientCtx.m_pCtx, pStore);
    }
    s_struClientCtx.m_bCtxParamSet = FALSE;
    s_strClientCAFile.clear();
}

BOOL CSSLTrans::SSLTrans_CXT_RefreshCA()
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLTrans_CXT_RefreshCA, SSLLibLock Failed");
        return FALSE;
    }
    BOOL bRet = FALSE;
    if (!IsSSLLoaded())
    {
        Pellum_SetLastError(OSTRIX_ERR_SSL_NOT_LOADED);
    }
    else
    {
        SSLTrans_CTX_Clear_CA();
        bRet = SSLTrans_CTX_Load_CA();
    }
    if (!pCtrl->SSLLibUnlock())
        Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLTrans_CXT_RefreshCA, SSLLibUnlock Failed");
    return bRet;
}

static void CopyName(char* pDst, X509_NAME* pName)
{
    if (pName == NULL)
        return;
    char* pText = Api()->SSLTrans_X509_NAME_oneline(pName, NULL, 0, NULL);
    if (pText == NULL)
        return;
    size_t n = strlen(pText);
    memcpy(pDst, pText, n < 64 ? n : 64);
    Api()->SSLTrans_CRYPTO_free(pText, __FILE__, __LINE__);
}

static void FillCertTime(SSL_CERT_TIME* pOut, i64 llSeconds)
{
    ZEM_TIME_EXP_T struExp;
    memset(&struExp, 0, sizeof(struExp));
    ZEM_TimeToExpTimeTZ(ZEM_TimeFromSeconds(llSeconds), 0, &struExp);
    pOut->dwYear = (u32)(struExp.tm_year + 1900);
    pOut->dwMonth = (u32)(struExp.tm_mon + 1);
    pOut->dwDay = (u32)struExp.tm_mday;
    pOut->dwHour = (u32)struExp.tm_hour;
    pOut->dwMinute = (u32)struExp.tm_min;
    pOut->dwSecond = (u32)struExp.tm_sec;
}

int CSSLTrans::VeritifyCallback(int preverify_ok, X509_STORE_CTX* pStoreCtx)
{
    COpenSSLAPI* p = Api();
    X509* pCert = p->SSLTrans_X509_STORE_CTX_get_current_cert(pStoreCtx, NULL);
    SSL_CERT_INFO struInfo;
    memset(&struInfo, 0, sizeof(struInfo));
    if (pCert != NULL)
    {
        CopyName(struInfo.szIssuer, p->SSLTrans_X509_get_issuer_name(pCert, NULL));
        CopyName(struInfo.szSubject, p->SSLTrans_X509_get_subject_name(pCert, NULL));
    }
    ASN1_TIME* pNotBefore = pCert != NULL ? p->SSLTrans_X509_getm_notBefore(pCert, NULL) : NULL;
    ASN1_TIME* pNotAfter = pCert != NULL ? p->SSLTrans_X509_getm_notAfter(pCert, NULL) : NULL;
    if (pNotBefore == NULL || pNotAfter == NULL)
        return 0;
    FillCertTime(&struInfo.struNotBefore, ASN1TimeToTime(pNotBefore));
    FillCertTime(&struInfo.struNotAfter, ASN1TimeToTime(pNotAfter));

    int iRet = preverify_ok;
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl->SSLLibLock())
    {
        SSL_CA_CFG struCfg;
        memset(&struCfg, 0, sizeof(struCfg));
        if (pCtrl->GetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struCfg) && struCfg.fnVerifyCB != NULL)
            iRet = struCfg.fnVerifyCB(preverify_ok, &struInfo, struCfg.pUserData) ? 1 : 0;
        if (!pCtrl->SSLLibUnlock())
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::VeritifyCallback, SSLLibUnlock Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
    }
    return iRet;
}

// ---------------------------------------------------------------------------
// Certificate times

// Public layout of the library's ASN.1 string (1.0 to 3.x).
struct ASN1_STRING_VIEW
{
    int            length;
    int            type;
    unsigned char* data;
    long           flags;
};

u32 ReadTimeDigits(const char** ppText, u32 dwCount)
{
    u32 dwValue = 0;
    for (u32 i = 0; i < dwCount; ++i)
    {
        char c = **ppText;
        if (c < '0' || c > '9')
            return 0;
        dwValue = dwValue * 10 + (u32)(c - '0');
        ++*ppText;
    }
    return dwValue;
}

static BOOL IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly dwCount digits into *pdwValue within [dwMin, dwMax].
static BOOL ReadField(const char** pp, u32 dwCount, u32 dwMin, u32 dwMax, u32* pdwValue)
{
    for (u32 i = 0; i < dwCount; ++i)
        if (!IsDigit((*pp)[i]))
            return FALSE;
    u32 v = ReadTimeDigits(pp, dwCount);
    if (v < dwMin || v > dwMax)
        return FALSE;
    *pdwValue = v;
    return TRUE;
}

static i64 DaysFromCivil(i64 y, u32 m, u32 d)
{
    y -= m <= 2 ? 1 : 0;
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const i64 yoe = y - era * 400;
    const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static u32 DaysInMonth(u32 y, u32 m)
{
    static const u32 s_adwDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return s_adwDays[m - 1];
}

i64 ASN1TimeToTime(const ASN1_TIME* pTime)
{
    if (pTime == NULL)
        return 0;
    const ASN1_STRING_VIEW* pView = reinterpret_cast<const ASN1_STRING_VIEW*>(pTime);
    BOOL bGeneralized = FALSE;
    if (pView->type == 24)
        bGeneralized = TRUE;
    else if (pView->type != 23)
        return 0;
    if (pView->data == NULL || pView->length < 0 || strlen((const char*)pView->data) != (size_t)pView->length)
        return 0;

    const char* p = (const char*)pView->data;
    u32 dwYear = 0, dwMonth = 0, dwDay = 0, dwHour = 0, dwMinute = 0, dwSecond = 0;
    if (bGeneralized)
    {
        if (!ReadField(&p, 4, 0, 9999, &dwYear))
            return 0;
    }
    else
    {
        if (!ReadField(&p, 2, 0, 99, &dwYear))
            return 0;
        dwYear += dwYear < 50 ? 2000 : 1900;
    }
    if (!ReadField(&p, 2, 1, 12, &dwMonth) || !ReadField(&p, 2, 1, 31, &dwDay) ||
        !ReadField(&p, 2, 0, 23, &dwHour) || !ReadField(&p, 2, 0, 59, &dwMinute))
        return 0;
    if (IsDigit(*p) && !ReadField(&p, 2, 0, 59, &dwSecond))
        return 0;
    if (dwDay > DaysInMonth(dwYear, dwMonth))
        return 0;
    if (bGeneralized)
    {
        while (*p == '.' || *p == ',' || IsDigit(*p))
            ++p;
        if (*p == '\0')
        {
            struct tm struTm;
            memset(&struTm, 0, sizeof(struTm));
            struTm.tm_year = (int)dwYear - 1900;
            struTm.tm_mon = (int)dwMonth - 1;
            struTm.tm_mday = (int)dwDay;
            struTm.tm_hour = (int)dwHour;
            struTm.tm_min = (int)dwMinute;
            struTm.tm_sec = (int)dwSecond;
            struTm.tm_isdst = -1;
            time_t t = mktime(&struTm);
            if (t == (time_t)-1)
                return 0;
            return (i64)t;
        }
    }
    i64 llOffsetMin = 0;
    if (*p == 'Z')
    {
        ++p;
    }
    else if (*p == '+' || *p == '-')
    {
        BOOL bNeg = *p == '-';
        ++p;
        u32 dwZoneHour = 0, dwZoneMin = 0;
        if (!ReadField(&p, 2, 0, 12, &dwZoneHour) || !ReadField(&p, 2, 0, 59, &dwZoneMin))
            return 0;
        llOffsetMin = (i64)dwZoneHour * 60 + dwZoneMin;
        if (bNeg)
            llOffsetMin = -llOffsetMin;
    }
    else
    {
        return 0;
    }
    if (*p != '\0')
        return 0;
    i64 llDays = DaysFromCivil((i64)dwYear, dwMonth, dwDay);
    i64 llSeconds = llDays * 86400 + (i64)dwHour * 3600 + (i64)dwMinute * 60 + dwSecond;
    return llSeconds - llOffsetMin * 60;
}

} // namespace Ostrix
