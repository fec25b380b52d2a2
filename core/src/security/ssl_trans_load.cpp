// TLS library loading: the libraries, their entry points and the lock array of the older libraries.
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

// Process-wide state; touched only under SSLLibLock.
ZEM_HANDLE     hEAYCom = 0;
ZEM_HANDLE     hSSLCom = 0;
static std::atomic<BOOL> s_bSSLLoaded{FALSE};
static std::atomic<BOOL> s_bSSLLibInit{FALSE};
static ZEM_MUTEX_T* s_pMutexA = NULL;
static int     s_iLockCount = 0;

// Host-name check of verified client connections (1.1.0 and later).
typedef int (*PFN_SSL_SET1_HOST)(SSL* s, const char* hostname);
PFN_SSL_SET1_HOST s_fnSSLSet1Host = NULL;
typedef void* (*PFN_SSL_GET0_PARAM)(SSL* s);
typedef int (*PFN_PARAM_SET1_IP_ASC)(void* param, const char* ipasc);
PFN_SSL_GET0_PARAM s_fnSSLGet0Param = NULL;
PFN_PARAM_SET1_IP_ASC s_fnParamSet1IpAsc = NULL;

// Read by the log writer's summary without the library lock.
BOOL CSSLTrans::IsSSLLoaded() { return s_bSSLLoaded.load(std::memory_order_acquire); }
BOOL CSSLTrans::IsSSLLibInit() { return s_bSSLLibInit.load(std::memory_order_acquire); }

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

} // namespace Ostrix
