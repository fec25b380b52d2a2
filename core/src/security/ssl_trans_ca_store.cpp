// TLS CA stores: helper contexts holding one CA file or the system trust paths, the client context's CA directory.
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

// Helper client contexts whose store verifies connections given another CA file.
struct CLIENT_CA_ENTRY
{
    std::string strCA;
    SSL_CTX*    pCtx;
};
static CLIENT_CA_ENTRY s_struClientCA[SERVER_CTX_CACHE_NUM];
static int s_iClientCANum = 0;

// A client helper context whose trust store fnLoad fills; NULL (and nothing
// kept) when it cannot be made or loaded.
template <class Load>
static SSL_CTX* NewTrustCtx(Load fnLoad)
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
    if (!fnLoad(pCtx))
    {
        if (Api()->m_fnCTXFree != NULL)
            Api()->m_fnCTXFree(pCtx);
        return NULL;
    }
    return pCtx;
}

// Store of a helper context that holds just this CA file (cached by path).
static X509_STORE* ClientCAStore(const char* pCAFile)
{
    for (int i = 0; i < s_iClientCANum; ++i)
        if (s_struClientCA[i].strCA == pCAFile)
            return Api()->m_fnCTXGetCertStore(s_struClientCA[i].pCtx);
    if (s_iClientCANum >= SERVER_CTX_CACHE_NUM)
        return NULL;
    SSL_CTX* pCtx = NewTrustCtx([pCAFile](SSL_CTX* p) { return Api()->SSLTrans_CTX_load_verify_locations(p, pCAFile, NULL, 0) == 1; });
    if (pCtx == NULL)
        return NULL;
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
    return NewTrustCtx([](SSL_CTX* p) { return Api()->SSLTrans_CTX_set_default_verify_paths(p, 0) == 1; });
}

// Store of the system trust context; the first caller that makes one
// publishes it (a context made at the same time by another caller is freed).
X509_STORE* SystemCAStore()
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
    if (g_struClientCtx.m_bCtxParamSet)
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
        if (g_struClientCtx.m_pCtx == NULL)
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
                if (Api()->SSLTrans_CTX_load_verify_locations(g_struClientCtx.m_pCtx, szCAName, NULL, 0) != 1)
                {
                    Log_Write(LOG_LEVEL_ERR, "CSSLTrans::SSLTrans_CTX_Load_CA, SSLTrans_CTX_load_verify_locations Failed");
                    Pellum_SetLastError(OSTRIX_ERR_CERT_REFUSED);
                }
            }
            ZEM_CloseDir(pDir);
        }
    }
    g_struClientCtx.m_bCtxParamSet = TRUE;
    g_strClientCAFile.clear();
    return TRUE;
}

void CSSLTrans::SSLTrans_CTX_Clear_CA()
{
    if (g_struClientCtx.m_bCtxParamSet && g_struClientCtx.m_pCtx != NULL)
    {
        X509_STORE* pStore = Api()->SSLTrans_X509_STORE_new(NULL);
        if (pStore != NULL)
            Api()->SSLTrans_CTX_set_cert_store(g_struClientCtx.m_pCtx, pStore);
    }
    g_struClientCtx.m_bCtxParamSet = FALSE;
    g_strClientCAFile.clear();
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

} // namespace Ostrix
