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
    : m_pKvtFuncTable(nullptr),
      m_pSipFuncTable(nullptr),
      m_dwLogService(0),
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
    DestroyUBootServerMgr();
    DestroyTFTPServerMgr();
    DestroyFtpClientMgr();
    DestroySmtpClientMgr();
    DestroyWebsocketClientMgr();
    DestroyWebsocketListenMgr();
    DestroyWebsocketServerMgr();
    DestroyHttpClientMgr();
    DestroyHttpListenMgr();
    DestroyHttpServerMgr();
    DestroyH2ClientMgr();
    DestroyTransMgr();
    DestroyKvtServerMgr();
    DestroyKvtFuncTable();
    DestroySipMgr();
    DestroySipFuncTable();
    // Sessions first: their Stop gives ports back to their server.
    DestroyRtspSessionMgr();
    DestroyRtspServerMgr();
    DestroyRtpSessionMgr();
    DestroyDomvoPushMgr();
    DestroyUdtpMgr();
    // The core's release ends with the process-wide last-error words at 0:
    // the last LANYX_Fini leaves 0 behind, whatever came before LANYX_Init.
    Pellum_Fini();
}


// Function tables are plain records made by NewFuncTable: freed as raw
// storage, so the release needs no family header.
void CUtilsGlobalCtrl::DestroyKvtFuncTable()
{
    ::operator delete(m_pKvtFuncTable.exchange(nullptr, std::memory_order_acq_rel));
}

void CUtilsGlobalCtrl::DestroySipFuncTable()
{
    ::operator delete(m_pSipFuncTable.exchange(nullptr, std::memory_order_acq_rel));
}

// Destroyers: each deletes through the deleter its creator recorded.
void CUtilsGlobalCtrl::DestroyDomvoPushMgr()       { DestroySlot(m_DomvoPushMgr); }
void CUtilsGlobalCtrl::DestroyFtpClientMgr()       { DestroySlot(m_FtpClientMgr); }
void CUtilsGlobalCtrl::DestroyH2ClientMgr()        { DestroySlot(m_H2ClientMgr); }
void CUtilsGlobalCtrl::DestroyHttpClientMgr()      { DestroySlot(m_HttpClientMgr); }
void CUtilsGlobalCtrl::DestroyHttpListenMgr()      { DestroySlot(m_HttpListenMgr); }
void CUtilsGlobalCtrl::DestroyHttpServerMgr()      { DestroySlot(m_HttpServerMgr); }
void CUtilsGlobalCtrl::DestroyKvtServerMgr()       { DestroySlot(m_KvtServerMgr); }
void CUtilsGlobalCtrl::DestroyRtpSessionMgr()      { DestroySlot(m_RtpSessionMgr); }
void CUtilsGlobalCtrl::DestroyRtspServerMgr()      { DestroySlot(m_RtspServerMgr); }
void CUtilsGlobalCtrl::DestroyRtspSessionMgr()     { DestroySlot(m_RtspSessionMgr); }
void CUtilsGlobalCtrl::DestroySipMgr()             { DestroySlot(m_SipMgr); }
void CUtilsGlobalCtrl::DestroySmtpClientMgr()      { DestroySlot(m_SmtpClientMgr); }
void CUtilsGlobalCtrl::DestroyTFTPServerMgr()      { DestroySlot(m_TFTPServerMgr); }
void CUtilsGlobalCtrl::DestroyTransMgr()           { DestroySlot(m_TransMgr); }
void CUtilsGlobalCtrl::DestroyUBootServerMgr()     { DestroySlot(m_UBootServerMgr); }
void CUtilsGlobalCtrl::DestroyUdtpMgr()            { DestroySlot(m_UdtpMgr); }
void CUtilsGlobalCtrl::DestroyWebsocketClientMgr() { DestroySlot(m_WebsocketClientMgr); }
void CUtilsGlobalCtrl::DestroyWebsocketListenMgr() { DestroySlot(m_WebsocketListenMgr); }
void CUtilsGlobalCtrl::DestroyWebsocketServerMgr() { DestroySlot(m_WebsocketServerMgr); }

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

