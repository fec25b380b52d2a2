// The library's global control object and its family-manager registry.
#include "lanyxglobal.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "ftp/ftp_client_mgr.h"
#include "kvt/kvt_func_table.h"
#include "log_write.h"
#include "pellum_log.h"
#include "pellum_threads_links.h"
#include "sip/sip_mgr.h"
#include "smtp/smtp_client_mgr.h"
#include "tftp/tftp_server_mgr.h"
#include "timer_proxy.h"
#include "trans/trans_mgr.h"
#include "uboot/uboot_server_mgr.h"
#include "udtp/udtp_mgr.h"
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
    strcpy(m_szKvtLibName, LANYX_DEPEND_NAME_KVT);
    strcpy(m_szSipLibName, LANYX_DEPEND_NAME_SIP);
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
    Pellum_Fini();
    // From here on the last error is the process-wide one: calls that failed
    // during the release, on any thread, read "not initialised".
    Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
}

// Managers of the families built with the frame.
} // namespace Ostrix

LANYX_DEFINE_MGR_GETTER(UBootServerMgr, Ostrix::CUBootServerMgr, LANYX_CAP_UBOOT_SERVER)
LANYX_DEFINE_MGR_GETTER(FtpClientMgr, Ostrix::CFtpClientMgr, LANYX_CAP_FTP_CLIENT)
LANYX_DEFINE_MGR_GETTER(SmtpClientMgr, Ostrix::CSmtpClientMgr, LANYX_CAP_SMTP_CLIENT)
LANYX_DEFINE_MGR_GETTER(TransMgr, Ostrix::CTransMgr, LANYX_CAP_TRANS)
LANYX_DEFINE_MGR_GETTER(SipMgr, Ostrix::CSipMgr, LANYX_CAP_SIP)
LANYX_DEFINE_MGR_GETTER(UdtpMgr, Ostrix::CUdtpMgr, LANYX_CAP_UDTP)

namespace Ostrix {

// The TFTP server manager has no resource check and owns a timer proxy.
BOOL CUtilsGlobalCtrl::CreateTFTPServerMgr()
{
    if (m_TFTPServerMgr.Load() != nullptr)
        return TRUE;
    BOOL bRet = FALSE;
    if (!LockInitStarted(bRet))
        return bRet;
    if (m_TFTPServerMgr.pObj != nullptr)
    {
        UnlockInit();
        return TRUE;
    }
    CTFTPServerMgr* pMgr = new (std::nothrow) CTFTPServerMgr(LANYX_CAP_TFTP_SERVER);
    if (pMgr == nullptr)
    {
        UnlockInit();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "Utils Create TFTP Server Mgr no enough memory");
        return FALSE;
    }
    m_TFTPServerMgr.pfnDelete = &LanyxDeleteAs<CTFTPServerMgr>;
    m_TFTPServerMgr.pObj = pMgr;

    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = LANYX_TFTP_PROXY_MEMBERS;
    stParam.dwInterval = LANYX_TFTP_PROXY_INTERVAL;
    i32 iProxyID = Pellum_CreateTimerProxy(&stParam);
    pMgr->SetTimerProxyID(iProxyID);
    if (iProxyID == -1)
    {
        DestroyTFTPServerMgr();
        UnlockInit();
        return FALSE;
    }
    m_TFTPServerMgr.Publish(pMgr);
    UnlockInit();
    return TRUE;
}

CTFTPServerMgr* CUtilsGlobalCtrl::GetTFTPServerMgr()
{
    CreateTFTPServerMgr();
    return m_TFTPServerMgr.Load();
}

void CUtilsGlobalCtrl::DestroyTFTPServerMgr()
{
    CTFTPServerMgr* pMgr = m_TFTPServerMgr.pObj;
    if (pMgr != nullptr && pMgr->GetTimerProxyID() != -1)
    {
        Pellum_DestroryTimerProxy(pMgr->GetTimerProxyID());
        pMgr->SetTimerProxyID(-1);
    }
    DestroySlot(m_TFTPServerMgr);
}

// Function tables: zero-filled on first use, filled by the families' bindings.
template <class T>
BOOL CUtilsGlobalCtrl::NewFuncTable(std::atomic<T*>& rpTable)
{
    if (rpTable.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    BOOL bRet = FALSE;
    if (!LockInitStarted(bRet))
        return bRet;
    if (rpTable.load(std::memory_order_relaxed) == nullptr)
    {
        T* pTable = new (std::nothrow) T;
        if (pTable == nullptr)
        {
            UnlockInit();
            return FALSE;
        }
        memset(pTable, 0, sizeof(T));
        rpTable.store(pTable, std::memory_order_release);
    }
    UnlockInit();
    return TRUE;
}

BOOL CUtilsGlobalCtrl::CreateKvtFuncTable()
{
    return NewFuncTable(m_pKvtFuncTable);
}

BOOL CUtilsGlobalCtrl::CreateSipFuncTable()
{
    return NewFuncTable(m_pSipFuncTable);
}

KVT_FUNC_TABLE* CUtilsGlobalCtrl::GetKvtFuncTable()
{
    CreateKvtFuncTable();
    return m_pKvtFuncTable.load(std::memory_order_acquire);
}

SOFIA_SIP_FUNC_TABLE* CUtilsGlobalCtrl::GetSipFuncTable()
{
    CreateSipFuncTable();
    return m_pSipFuncTable.load(std::memory_order_acquire);
}

void CUtilsGlobalCtrl::DestroyKvtFuncTable()
{
    KVT_FUNC_TABLE* pTable = m_pKvtFuncTable.exchange(nullptr, std::memory_order_acq_rel);
    delete pTable;
}

void CUtilsGlobalCtrl::DestroySipFuncTable()
{
    SOFIA_SIP_FUNC_TABLE* pTable = m_pSipFuncTable.exchange(nullptr, std::memory_order_acq_rel);
    delete pTable;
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

Ostrix::CSipMgr* GetSipMgr()                 { return GetUtilsGlobalCtrl()->GetSipMgr(); }
Ostrix::CSmtpClientMgr* GetSmtpClientMgr()   { return GetUtilsGlobalCtrl()->GetSmtpClientMgr(); }
Ostrix::CFtpClientMgr* GetFtpClientMgr()     { return GetUtilsGlobalCtrl()->GetFtpClientMgr(); }
Ostrix::CTransMgr* GetTransMgr()             { return GetUtilsGlobalCtrl()->GetTransMgr(); }
Ostrix::CUBootServerMgr* GetUBootServerMgr() { return GetUtilsGlobalCtrl()->GetUBootServerMgr(); }
Ostrix::CTFTPServerMgr* GetTFTPServerMgr()   { return GetUtilsGlobalCtrl()->GetTFTPServerMgr(); }
Ostrix::CUdtpMgr* GetUdtpMgr()               { return GetUtilsGlobalCtrl()->GetUdtpMgr(); }
KVT_FUNC_TABLE* GetKvtFuncTable()            { return GetUtilsGlobalCtrl()->GetKvtFuncTable(); }
SOFIA_SIP_FUNC_TABLE* GetSipFuncTable()      { return GetUtilsGlobalCtrl()->GetSipFuncTable(); }
