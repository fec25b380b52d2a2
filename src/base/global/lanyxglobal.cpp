// The library's global control object and its family-manager registry.
#include "lanyxglobal.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "log_write.h"
#include "pellum_log.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "zem_string.h"

// The host's names for the general codes are the core's numbers.
static_assert(LANYX_ERR_SUCC == OSTRIX_ERR_SUCC && LANYX_ERR_NOT_INIT == OSTRIX_ERR_NOT_INIT &&
                  LANYX_ERR_NO_MEMBER == OSTRIX_ERR_NO_MEMBER && LANYX_ERR_INVALID_PARAM == OSTRIX_ERR_INVALID_PARAM &&
                  LANYX_ERR_RESOURCE == OSTRIX_ERR_RESOURCE,
              "host error codes differ from the core table");

namespace Ostrix {

CUtilsGlobalCtrl::CUtilsGlobalCtrl()
    : m_dwLogService(0),
      m_dwRes(0)
{
    printf("[0x%lX]CUtilsGlobalCtrl::CUtilsGlobalCtrl, in ...\n", LogPtr(this));
    memset(m_szKvtLibName, 0, sizeof(m_szKvtLibName));
    memset(m_szSipLibName, 0, sizeof(m_szSipLibName));
    ZEM_Strscpy(m_szKvtLibName, LANYX_DEPEND_NAME_KVT, sizeof(m_szKvtLibName));
    ZEM_Strscpy(m_szSipLibName, LANYX_DEPEND_NAME_SIP, sizeof(m_szSipLibName));
    memset(m_szLogFolder, 0, sizeof(m_szLogFolder));
    memset(&m_stInitCfg, 0, sizeof(m_stInitCfg));
    m_stInitCfg.dwHttpServerReleaseThreads = LANYX_INIT_CFG_DEFAULT_THREADS;
    m_stInitCfg.dwH2ClientReleaseThreads = LANYX_INIT_CFG_DEFAULT_THREADS;
}

// Managers left alive by a host that never released stay untouched.
CUtilsGlobalCtrl::~CUtilsGlobalCtrl() = default;

BOOL CUtilsGlobalCtrl::IsUseLogConfigFile()
{
    return 0;
}

void CUtilsGlobalCtrl::PrintCfgInfo()
{
}

BOOL CUtilsGlobalCtrl::ReservedHook()
{
    return 0;
}

BOOL CUtilsGlobalCtrl::InitAllResource()
{
    printf("[0x%lX]CUtilsGlobalCtrl::InitAllResource in ...\n", LogPtr(this));
    if (!Pellum_Init())
    {
        printf("[0x%lX]CUtilsGlobalCtrl::InitAllResource, Pellum_Init Failed\n", LogPtr(this));
        return FALSE;
    }
    printf("CUtilsGlobalCtrl::InitAllResource SUCC\n");
    return TRUE;
}

void CUtilsGlobalCtrl::FiniAllResource()
{
    DestroyFamilyObjects();
    // The core's release ends with the process-wide last-error words at 0:
    // the last LANYX_Fini leaves 0 behind, whatever came before LANYX_Init.
    Pellum_Fini();
}

// The family registry.

BOOL CUtilsGlobalCtrl::CreateFamilyObject(const LANYX_FAMILY_DESC& rDesc)
{
    const char* pszName = LanyxFamilyName(rDesc.eId);
    if (pszName == nullptr || rDesc.pszName == nullptr || strcmp(pszName, rDesc.pszName) != 0 ||
        rDesc.pfnCreate == nullptr || rDesc.pfnDestroy == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CUtilsGlobalCtrl::CreateFamilyObject, entry %s is not line %u of the family table",
                  rDesc.pszName != nullptr ? rDesc.pszName : "(null)", (u32)rDesc.eId);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    LANYX_FAMILY_SLOT& rSlot = m_aFamily[rDesc.eId];
    if (rSlot.Load() != nullptr)
        return TRUE;
    BOOL bRet = FALSE;
    if (!LockInitStarted(bRet))
        return bRet;
    if (rSlot.pObj == nullptr)
    {
        void* pObj = rDesc.pfnCreate(rDesc.dwCapacity);
        if (pObj == nullptr)
        {
            UnlockInit();
            return FALSE;
        }
        rSlot.pDesc = &rDesc;
        rSlot.Publish(pObj);
    }
    UnlockInit();
    return TRUE;
}

void CUtilsGlobalCtrl::DestroyFamilyObjects()
{
    for (LANYX_FAMILY_SLOT& rSlot : m_aFamily)
    {
        void* pObj = rSlot.pObj;
        rSlot.Publish(nullptr);
        if (pObj != nullptr && rSlot.pDesc != nullptr)
            rSlot.pDesc->pfnDestroy(pObj);
        rSlot.pDesc = nullptr;
    }
}

// Initial configuration.

void CUtilsGlobalCtrl::GetInitCfg(tagLANYX_INIT_CFG* pCfg)
{
    if (pCfg == nullptr)
        return;
    memset(pCfg, 0, sizeof(*pCfg));
    pCfg->dwHttpServerReleaseThreads = std::atomic_ref(m_stInitCfg.dwHttpServerReleaseThreads).load(std::memory_order_relaxed);
    pCfg->dwH2ClientReleaseThreads = std::atomic_ref(m_stInitCfg.dwH2ClientReleaseThreads).load(std::memory_order_relaxed);
}

BOOL CUtilsGlobalCtrl::SetInitCfg(const tagLANYX_INIT_CFG* pCfg)
{
    if (pCfg == nullptr)
        return FALSE;
    if (pCfg->dwHttpServerReleaseThreads >= 1 && pCfg->dwHttpServerReleaseThreads <= LANYX_INIT_CFG_MAX_THREADS)
        std::atomic_ref(m_stInitCfg.dwHttpServerReleaseThreads).store(pCfg->dwHttpServerReleaseThreads, std::memory_order_relaxed);
    if (pCfg->dwH2ClientReleaseThreads >= 1 && pCfg->dwH2ClientReleaseThreads <= LANYX_INIT_CFG_MAX_THREADS)
        std::atomic_ref(m_stInitCfg.dwH2ClientReleaseThreads).store(pCfg->dwH2ClientReleaseThreads, std::memory_order_relaxed);
    return TRUE;
}

// Log forwarders.

BOOL CUtilsGlobalCtrl::SetLogParam(u32 bSwitch, u32 dwLogLevel, const char* pLogDir, u32 bAutoDel)
{
    return Pellum_SetLogParam(bSwitch, dwLogLevel, pLogDir, bAutoDel);
}

BOOL CUtilsGlobalCtrl::SetLogToFile(u32 dwLogLevel, const char* pLogDir, u32 bAutoDel)
{
    return Pellum_SetLogFile(dwLogLevel, pLogDir, bAutoDel);
}

} // namespace Ostrix

// Built when the library is loaded, destroyed at process exit.
static Ostrix::CUtilsGlobalCtrl g_UtilsGlobalCtrl;

Ostrix::CUtilsGlobalCtrl* GetUtilsGlobalCtrl()
{
    return &g_UtilsGlobalCtrl;
}

