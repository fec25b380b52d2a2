// Flat calls that make, configure and destroy TLS/DTLS transports.
#include "security/ssl_trans_interface.h"

#include <cstdint>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "security/ssl_trans.h"
#include "zem_error.h"

using Ostrix::CSSLTrans;
using Ostrix::CSSLTransInterface;

// Creates a client transport for versions 0 to 5; 6 and above are refused before anything is
// locked. SSLLibLock is held from raising the load count until the object is built, so no other
// thread holding the lock can change the shared client context in between.
CSSLTransInterface* Interim_CreateSSLTransEx(u32 dwSSLVersion)
{
    if (dwSSLVersion >= 6)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CreateSSLTransEx, Invalid dwSSLVersion[%d]", dwSSLVersion);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return NULL;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CreateSSLTransEx, SSLLibLock 1 Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return NULL;
    }
    // The last error is not set here, so whatever CreateSSLTrans left behind is what the caller
    // sees.
    if (!CSSLTrans::CreateSSLTrans(FALSE, dwSSLVersion))
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CreateSSLTransEx, LoadSSLLib Failed, dwSSLVersion[%d]", dwSSLVersion);
        pCtrl->SSLLibUnlock();
        return NULL;
    }
    // Placed after CreateSSLTrans, which makes sure that the shared client context exists.
    CSSLTrans::SSLTrans_CTX_Load_CA();
    // The nothrow form returns NULL instead of throwing, so the unlock below is reached even when
    // memory runs out.
    CSSLTrans* pSSLTrans = new (std::nothrow) CSSLTrans(FALSE, FALSE);
    if (pSSLTrans == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CreateSSLTransEx, New pSSLTrans Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    pCtrl->SSLLibUnlock();
    if (pSSLTrans != NULL)
        Log_WriteTrace(0, "Interim_CreateSSLTransEx, SUCC, pSSLTrans[0x%lX], dwSSLVersion[%d]", LogPtr(pSSLTrans), dwSSLVersion);
    else
        Log_Write(LOG_LEVEL_ERR, "Interim_CreateSSLTransEx, New pSSLTrans Failed, size[%d]", (int)sizeof(CSSLTrans));
    return pSSLTrans;
}

// Common part of the plain and GM server calls; pName only labels the log lines. Versions 0 to 11
// are accepted and 12 is refused. The version selects the shared context that CreateSSLTrans makes
// and counts, while bDTLS and bGM go to the constructor. Certificates come later, through
// Interim_SetSSLServerParam.
static CSSLTransInterface* CreateServer(u32 dwSSLVersion, BOOL bDTLS, BOOL bGM, const char* pName)
{
    if (dwSSLVersion >= 12)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, Invalid dwSSLVersion[%d]", pName, dwSSLVersion);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return NULL;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "%s, SSLLibLock Failed 1, syserror[%d]", pName, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return NULL;
    }
    if (!CSSLTrans::CreateSSLTrans(TRUE, dwSSLVersion))
    {
        Log_Write(LOG_LEVEL_ERR, "%s, LoadSSLLib Failed, dwSSLVersion[%d]", pName, dwSSLVersion);
        pCtrl->SSLLibUnlock();
        return NULL;
    }
    CSSLTrans* pSSLTrans = bGM ? new (std::nothrow) CSSLTrans(TRUE, bDTLS, TRUE)
                               : new (std::nothrow) CSSLTrans(TRUE, bDTLS);
    pCtrl->SSLLibUnlock();
    if (pSSLTrans == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, New pSSLTrans Failed, size[%d]", pName, (int)sizeof(CSSLTrans));
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return NULL;
    }
    Log_WriteTrace(0, "%s, SUCC, pSSLTrans[0x%lX], dwSSLVersion[%d]", pName, LogPtr(pSSLTrans), dwSSLVersion);
    return pSSLTrans;
}

CSSLTransInterface* Interim_CreateSSLServerEx(u32 dwSSLVersion, BOOL bDTLS)
{
    return CreateServer(dwSSLVersion, bDTLS, FALSE, "Interim_CreateSSLServerEx");
}

CSSLTransInterface* Interim_CreateSSLServerGMEx(u32 dwSSLVersion, BOOL bDTLS)
{
    return CreateServer(dwSSLVersion, bDTLS, TRUE, "Interim_CreateSSLServerGMEx");
}

// Checks the arguments and runs the matching server set-up under SSLLibLock, which protects the
// context cache and the shared records that the set-up reads and writes.
BOOL Interim_SetSSLServerParam(CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam, u32 dwDataLen)
{
    // The cast gives NULL both for a NULL pointer and for an object that is not a CSSLTrans, so
    // one test covers the two cases.
    CSSLTrans* pTrans = dynamic_cast<CSSLTrans*>(pSSLTrans);
    if (pTrans == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLServerParam, pSSLTrans == NULL");
        return FALSE;
    }
    // The size must match exactly, which stops a caller built with a different layout of
    // SSL_TRANS_PARAM before any field is read.
    if (pSSLParam == NULL || dwDataLen != sizeof(SSL_TRANS_PARAM))
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLServerParam, Invalid Param, pSSLParam[0x%lX], dwDataLen[%d]", LogPtr(pSSLParam),
                  dwDataLen);
        return FALSE;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLServerParam, SSLLibLock Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // The transport's own kind picks the set-up, so the caller does not have to repeat in the
    // parameters whether it is DTLS.
    BOOL bRet = pTrans->IsDTLS() ? pTrans->SSLInitDTLSServerParam(pSSLParam) : pTrans->SSLInitTLSServerParam(pSSLParam);
    if (!bRet)
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLServerParam, SSLInitTLSServerParam Failed, pSSLTrans[0x%lX]", LogPtr(pTrans));
    if (!pCtrl->SSLLibUnlock())
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLServerParam, SSLLibUnlock Failed");
    return bRet;
}

// Client counterpart of Interim_SetSSLServerParam. The lock is needed here too, because the first
// verifying client may load its CA into the context that all clients share.
BOOL Interim_SetSSLClientParam(CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam, u32 dwDataLen)
{
    CSSLTrans* pTrans = dynamic_cast<CSSLTrans*>(pSSLTrans);
    if (pTrans == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLClientParam, pSSLTrans == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pSSLParam == NULL || dwDataLen != sizeof(SSL_TRANS_PARAM))
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLClientParam, Invalid Param, pSSLParam[0x%lX], dwDataLen[%d], pSSLTrans[0x%lX]",
                  LogPtr(pSSLParam), dwDataLen, LogPtr(pTrans));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->SSLLibLock())
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLClientParam, SSLLibLock Failed, syserror[%d], pSSLTrans[0x%lX]",
                  ZEM_GetSystemLastError(), LogPtr(pTrans));
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    BOOL bRet = pTrans->SSLInitClientParam(pSSLParam);
    if (!bRet)
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLClientParam, SSLInitClientParam Failed, pSSLTrans[0x%lX]", LogPtr(pTrans));
    // A failed unlock sets the last error but does not change the result: bRet still tells whether
    // the settings were applied.
    if (!pCtrl->SSLLibUnlock())
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_SetSSLClientParam, SSLLibUnlock Failed, syserror[%d], pSSLTrans[0x%lX]",
                  ZEM_GetSystemLastError(), LogPtr(pTrans));
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    }
    return bRet;
}

// Deletes the transport, after which the caller's pointer must not be used. The delete runs under
// SSLLibLock so that it cannot overlap with a creation or set-up on another thread that works on
// the same shared contexts.
void Interim_DestroySSLTrans(CSSLTransInterface* pInstance)
{
    Log_WriteTrace(0, "Interim_DestroySSLTrans, pInstance[0x%lX]", LogPtr(pInstance));
    CSSLTrans* pTrans = dynamic_cast<CSSLTrans*>(pInstance);
    if (pTrans == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_DestroySSLTrans, pSSLTrans == NULL");
        return;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl->SSLLibLock())
    {
        delete pTrans;
        if (!pCtrl->SSLLibUnlock())
            Log_Write(LOG_LEVEL_ERR, "Interim_DestroySSLTrans, SSLLibUnlock Failed, syserror[%d]", ZEM_GetSystemLastError());
        return;
    }
    Log_Write(LOG_LEVEL_ERR, "Interim_DestroySSLTrans, SSLLibLock Failed, syserror[%d]", ZEM_GetSystemLastError());
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    // The object is deleted even when the lock cannot be had, so on both paths the caller has
    // given it up.
    delete pTrans;
}

// Returns the core's own transport object and creates nothing; it only makes sure that the library
// is loaded first. No load count is raised here.
CSSLTransInterface* Interim_GetCryptionIns()
{
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    // This first look is made without the lock, so two threads may both find the library missing
    // and call LoadSSLLib in turn. That method therefore has to cope with being called again, as
    // it also does for every CreateSSLTrans.
    if (!CSSLTrans::IsSSLLoaded())
    {
        if (!pCtrl->SSLLibLock())
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return NULL;
        }
        if (!CSSLTrans::LoadSSLLib())
        {
            pCtrl->SSLLibUnlock();
            return NULL;
        }
        if (!pCtrl->SSLLibUnlock())
            return NULL;
    }
    return pCtrl->GetSSLTrans();
}

// Gate for the Pellum_ calls below: until the core is initialised they return NULL or FALSE, or do
// nothing, without reaching the Interim_ functions. The Interim_ functions do not make this check
// themselves.
static BOOL CoreReady()
{
    return GetCoreGlobalCtrl()->CheckInit();
}

CSSLTransInterface* Pellum_CreateSSLTrans()
{
    // Version 0 stands for the SSLv23 row of the method table, unless CreateSSLTrans replaces it
    // for a newer library.
    return CoreReady() ? Interim_CreateSSLTransEx(0) : NULL;
}

CSSLTransInterface* Pellum_CreateSSLTransEx(u32 dwSSLVersion)
{
    return CoreReady() ? Interim_CreateSSLTransEx(dwSSLVersion) : NULL;
}

CSSLTransInterface* Pellum_CreateSSLServer()
{
    // Goes through the public Ex call, so the core check simply runs twice.
    return CoreReady() ? Pellum_CreateSSLServerEx(0) : NULL;
}

CSSLTransInterface* Pellum_CreateSSLServerEx(u32 dwSSLVersion)
{
    // Always passes FALSE for bDTLS, so the transport is built as a TLS one; the choice of DTLS or
    // GM exists only in the Interim_ calls.
    return CoreReady() ? Interim_CreateSSLServerEx(dwSSLVersion, FALSE) : NULL;
}

BOOL Pellum_SetSSLServerParam(CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam, u32 dwDataLen)
{
    return CoreReady() ? Interim_SetSSLServerParam(pSSLTrans, pSSLParam, dwDataLen) : FALSE;
}

BOOL Pellum_SetSSLClientParam(CSSLTransInterface* pSSLTrans, const SSL_TRANS_PARAM* pSSLParam, u32 dwDataLen)
{
    return CoreReady() ? Interim_SetSSLClientParam(pSSLTrans, pSSLParam, dwDataLen) : FALSE;
}

void Pellum_DestroySSLTrans(CSSLTransInterface* pSSLTrans)
{
    // Before initialisation the call returns without deleting, and the object stays as it is.
    if (CoreReady())
        Interim_DestroySSLTrans(pSSLTrans);
}
