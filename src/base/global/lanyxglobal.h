// The library's global control object: reference-counted start-up and
// release over the core, the registry of the families' managers (each made on
// its family's first call, all destroyed by the last release), the function
// tables of the run-time-loaded libraries and the initial configuration.
//
// Adding a family's manager: the slot, its getter, creator and destroyer are
// declared below. The family's module (which sees its manager class) defines
// the getter and creator with LANYX_DEFINE_MGR_GETTER, and its free accessor;
// the destroyer is defined here and deletes through the deleter recorded at
// creation, so the frame includes no family header and links no family code.
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "pellum_startup.h"
#include "zem_types.h"

struct KVT_FUNC_TABLE;
struct SOFIA_SIP_FUNC_TABLE;

// Capacities (member-table sizes) of the families' managers.
#define LANYX_CAP_TFTP_SERVER       512
#define LANYX_CAP_UBOOT_SERVER      512
#define LANYX_CAP_FTP_CLIENT        512
#define LANYX_CAP_SMTP_CLIENT       100
#define LANYX_CAP_WEBSOCKET_CLIENT  40960
#define LANYX_CAP_WEBSOCKET_LISTEN  512
#define LANYX_CAP_WEBSOCKET_SERVER  4096
#define LANYX_CAP_HTTP_CLIENT       40960
#define LANYX_CAP_HTTP_SERVER       40960
#define LANYX_CAP_HTTP_LISTEN       512
#define LANYX_CAP_H2_CLIENT         40960
#define LANYX_CAP_TRANS             10000
#define LANYX_CAP_KVT_SERVER        512
#define LANYX_CAP_SIP               128
#define LANYX_CAP_RTSP_SERVER       512
#define LANYX_CAP_RTSP_SESSION      1024
#define LANYX_CAP_RTP_SESSION       1024
#define LANYX_CAP_DOMVO_PUSH        512
#define LANYX_CAP_UDTP              20000

// TFTP server manager's timer proxy.
#define LANYX_TFTP_PROXY_MEMBERS    512
#define LANYX_TFTP_PROXY_INTERVAL   5000

// Default thread count of the two pools of the initial configuration; a
// stored count lies in 1..127.
#define LANYX_INIT_CFG_DEFAULT_THREADS  128
#define LANYX_INIT_CFG_MAX_THREADS      127

// Buffers of the run-time library loader.
#define LANYX_PATH_LEN              260
#define LANYX_DEPEND_DIR            "QZDependCom/"
#define LANYX_DEPEND_LIB_KVT        0
#define LANYX_DEPEND_LIB_SIP        1
#define LANYX_DEPEND_NAME_KVT       "libRIRod.so"
#define LANYX_DEPEND_NAME_SIP       "libsofia-sip-ua.so.0"

namespace Ostrix {

class CTFTPServerMgr;
class CUBootServerMgr;
class CFtpClientMgr;
class CSmtpClientMgr;
class CWebsocketClientMgr;
class CWebsocketListenMgr;
class CWebsocketServerMgr;
class CHttpClientMgr;
class CHttpServerMgr;
class CHttpListenMgr;
class CH2ClientMgr;
class CTransMgr;
class CKvtServerMgr;
class CSipMgr;
class CRtspServerMgr;
class CRtspSessionMgr;
class CRtpSessionMgr;
class CDomvoPushMgr;
class CUdtpMgr;

// One registry entry: the object (published with release order, read with
// acquire order) and the deleter its creator recorded.
template <class T>
struct LANYX_MGR_SLOT
{
    T* pObj = nullptr;
    void (*pfnDelete)(void*) = nullptr;

    T* Load() const { return std::atomic_ref(pObj).load(std::memory_order_acquire); }
    void Publish(T* p) { std::atomic_ref(pObj).store(p, std::memory_order_release); }
};

template <class T>
static void LanyxDeleteAs(void* p)
{
    delete static_cast<T*>(p);
}

class CUtilsGlobalCtrl : public CCtrlPellum
{
public:
    CUtilsGlobalCtrl();
    ~CUtilsGlobalCtrl() override;

    BOOL IsUseLogConfigFile() override;
    void PrintCfgInfo() override;
    BOOL InitAllResource() override;
    void FiniAllResource() override;
    BOOL ReservedHook() override;

    // Getters: create the entry on first use, then return it (NULL when it
    // could not be made).
    CDomvoPushMgr*       GetDomvoPushMgr();
    CFtpClientMgr*       GetFtpClientMgr();
    CH2ClientMgr*        GetH2ClientMgr();
    CHttpClientMgr*      GetHttpClientMgr();
    CHttpListenMgr*      GetHttpListenMgr();
    CHttpServerMgr*      GetHttpServerMgr();
    CKvtServerMgr*       GetKvtServerMgr();
    CRtpSessionMgr*      GetRtpSessionMgr();
    CRtspServerMgr*      GetRtspServerMgr();
    CRtspSessionMgr*     GetRtspSessionMgr();
    CSipMgr*             GetSipMgr();
    CSmtpClientMgr*      GetSmtpClientMgr();
    CTFTPServerMgr*      GetTFTPServerMgr();
    CTransMgr*           GetTransMgr();
    CUBootServerMgr*     GetUBootServerMgr();
    CUdtpMgr*            GetUdtpMgr();
    CWebsocketClientMgr* GetWebsocketClientMgr();
    CWebsocketListenMgr* GetWebsocketListenMgr();
    CWebsocketServerMgr* GetWebsocketServerMgr();
    KVT_FUNC_TABLE*      GetKvtFuncTable();
    SOFIA_SIP_FUNC_TABLE* GetSipFuncTable();

    // Creators (TRUE when the entry exists afterwards or the init mutex could
    // not be taken; FALSE with last error 41 when it could not be made).
    BOOL CreateDomvoPushMgr();
    BOOL CreateFtpClientMgr();
    BOOL CreateH2ClientMgr();
    BOOL CreateHttpClientMgr();
    BOOL CreateHttpListenMgr();
    BOOL CreateHttpServerMgr();
    BOOL CreateKvtServerMgr();
    BOOL CreateRtpSessionMgr();
    BOOL CreateRtspServerMgr();
    BOOL CreateRtspSessionMgr();
    BOOL CreateSipMgr();
    BOOL CreateSmtpClientMgr();
    BOOL CreateTFTPServerMgr();
    BOOL CreateTransMgr();
    BOOL CreateUBootServerMgr();
    BOOL CreateUdtpMgr();
    BOOL CreateWebsocketClientMgr();
    BOOL CreateWebsocketListenMgr();
    BOOL CreateWebsocketServerMgr();
    BOOL CreateKvtFuncTable();
    BOOL CreateSipFuncTable();

    // Destroyers: delete the entry (if any) and clear the slot. Called only by
    // FiniAllResource, under the init mutex.
    void DestroyDomvoPushMgr();
    void DestroyFtpClientMgr();
    void DestroyH2ClientMgr();
    void DestroyHttpClientMgr();
    void DestroyHttpListenMgr();
    void DestroyHttpServerMgr();
    void DestroyKvtServerMgr();
    void DestroyRtpSessionMgr();
    void DestroyRtspServerMgr();
    void DestroyRtspSessionMgr();
    void DestroySipMgr();
    void DestroySmtpClientMgr();
    void DestroyTFTPServerMgr();
    void DestroyTransMgr();
    void DestroyUBootServerMgr();
    void DestroyUdtpMgr();
    void DestroyWebsocketClientMgr();
    void DestroyWebsocketListenMgr();
    void DestroyWebsocketServerMgr();
    void DestroyKvtFuncTable();
    void DestroySipFuncTable();

    // Initial configuration (72 bytes).
    void GetInitCfg(tagLANYX_INIT_CFG* pCfg);
    BOOL SetInitCfg(const tagLANYX_INIT_CFG* pCfg);

    // Forwarders of the log exports to the core.
    BOOL SetLogParam(u32 bSwitch, u32 dwLogLevel, const char* pLogDir, u32 bAutoDel);
    BOOL SetLogToFile(u32 dwLogLevel, const char* pLogDir, u32 bAutoDel);

    // Run-time library loader: type 0 the KVT library, 1 sofia-sip; first in
    // QZDependCom beside this library, then by bare name. The handle or 0.
    ZEM_HANDLE LoadDependLib(i32 iType);
    // The QZDependCom folder beside this library ("<dir>/QZDependCom/"), or
    // ".//QZDependCom/" when the library's own path is unknown. FALSE for a
    // NULL buffer or size 0; the text is cut to fit dwSize.
    BOOL GetLocalPath(char* pOut, u32 dwSize);
    // File name of a run-time library (type 0 or 1); FALSE for another type,
    // NULL, or a name of 260 characters or more.
    BOOL SetDependLibName(i32 iType, const char* pName);
    const char* GetDependLibName(i32 iType);

    // Takes the init mutex for a creation while the object is started. FALSE
    // leaves the mutex free and rbRet what the creation returns: TRUE when the
    // mutex could not be taken, FALSE (last error OSTRIX_ERR_NOT_INIT) when the
    // object is not started or is being released.
    BOOL LockInitStarted(BOOL& rbRet)
    {
        if (!LockInit())
        {
            rbRet = TRUE;
            return FALSE;
        }
        if (GetInitCount() == 0 || IsReleasing())
        {
            UnlockInit();
            Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
            rbRet = FALSE;
            return FALSE;
        }
        return TRUE;
    }

    // Creation of one manager: the slot is tested without the lock, then made
    // under the init mutex and checked with its CheckResource. Nothing is made
    // while the object is not started (or is being released).
    template <class T>
    BOOL NewMemberMgr(LANYX_MGR_SLOT<T>& rSlot, u32 dwCapacity)
    {
        if (rSlot.Load() != nullptr)
            return TRUE;
        BOOL bRet = FALSE;
        if (!LockInitStarted(bRet))
            return bRet;
        T* pObj = rSlot.pObj;
        if (pObj == nullptr)
        {
            pObj = new (std::nothrow) T(dwCapacity);
            if (pObj == nullptr)
            {
                UnlockInit();
                Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                return FALSE;
            }
            rSlot.pfnDelete = &LanyxDeleteAs<T>;
        }
        if (!pObj->CheckResource())
        {
            rSlot.Publish(nullptr);
            delete pObj;
            UnlockInit();
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        rSlot.Publish(pObj);
        UnlockInit();
        return TRUE;
    }

    template <class T>
    static void DestroySlot(LANYX_MGR_SLOT<T>& rSlot)
    {
        T* pObj = rSlot.pObj;
        rSlot.Publish(nullptr);
        if (pObj != nullptr && rSlot.pfnDelete != nullptr)
            rSlot.pfnDelete(pObj);
    }

    // Registry entries.
    LANYX_MGR_SLOT<CTFTPServerMgr>      m_TFTPServerMgr;
    LANYX_MGR_SLOT<CUBootServerMgr>     m_UBootServerMgr;
    LANYX_MGR_SLOT<CFtpClientMgr>       m_FtpClientMgr;
    LANYX_MGR_SLOT<CSmtpClientMgr>      m_SmtpClientMgr;
    LANYX_MGR_SLOT<CWebsocketClientMgr> m_WebsocketClientMgr;
    LANYX_MGR_SLOT<CWebsocketListenMgr> m_WebsocketListenMgr;
    LANYX_MGR_SLOT<CWebsocketServerMgr> m_WebsocketServerMgr;
    LANYX_MGR_SLOT<CHttpClientMgr>      m_HttpClientMgr;
    LANYX_MGR_SLOT<CHttpServerMgr>      m_HttpServerMgr;
    LANYX_MGR_SLOT<CHttpListenMgr>      m_HttpListenMgr;
    LANYX_MGR_SLOT<CH2ClientMgr>        m_H2ClientMgr;
    LANYX_MGR_SLOT<CTransMgr>           m_TransMgr;
    LANYX_MGR_SLOT<CKvtServerMgr>       m_KvtServerMgr;
    std::atomic<KVT_FUNC_TABLE*>        m_pKvtFuncTable;
    LANYX_MGR_SLOT<CSipMgr>             m_SipMgr;
    std::atomic<SOFIA_SIP_FUNC_TABLE*>  m_pSipFuncTable;
    LANYX_MGR_SLOT<CRtspServerMgr>      m_RtspServerMgr;
    LANYX_MGR_SLOT<CRtspSessionMgr>     m_RtspSessionMgr;
    LANYX_MGR_SLOT<CRtpSessionMgr>      m_RtpSessionMgr;
    LANYX_MGR_SLOT<CDomvoPushMgr>       m_DomvoPushMgr;
    LANYX_MGR_SLOT<CUdtpMgr>            m_UdtpMgr;

private:
    // Function tables: zero-filled plain records made on first use (by the
    // family that fills them), freed as raw storage by the release.
    template <class T>
    BOOL NewFuncTable(std::atomic<T*>& rpTable)
    {
        if (rpTable.load(std::memory_order_acquire) != nullptr)
            return TRUE;
        BOOL bRet = FALSE;
        if (!LockInitStarted(bRet))
            return bRet;
        if (rpTable.load(std::memory_order_relaxed) == nullptr)
        {
            void* pMem = ::operator new(sizeof(T), std::nothrow);
            if (pMem == nullptr)
            {
                UnlockInit();
                return FALSE;
            }
            memset(pMem, 0, sizeof(T));
            rpTable.store(static_cast<T*>(pMem), std::memory_order_release);
        }
        UnlockInit();
        return TRUE;
    }

    u32  m_dwLogService;                       // reserved, always 0
    char m_szKvtLibName[LANYX_PATH_LEN];
    char m_szSipLibName[LANYX_PATH_LEN];
    char m_szLogFolder[LANYX_PATH_LEN];        // reserved
    u32  m_dwRes;
    tagLANYX_INIT_CFG m_stInitCfg;             // thread counts read/written atomically
};

} // namespace Ostrix

// The one global control object of the library (never NULL).
Ostrix::CUtilsGlobalCtrl* GetUtilsGlobalCtrl();

// An export's first line: failValue unless the library is started (last
// error 3). The busy guard is held for the export's whole duration, so that
// the last LANYX_Fini waits for it.
#define LANYX_CHECK_INIT(failValue)                                         \
    Ostrix::CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());                 \
    if (!busyGuard.IsEntered())                                             \
        return failValue

// Defines CUtilsGlobalCtrl::Get<Name> and Create<Name> for a manager class
// that the defining file sees completely (capacity LANYX_CAP_...).
#define LANYX_DEFINE_MGR_GETTER(Name, Type, Capacity)                       \
    BOOL Ostrix::CUtilsGlobalCtrl::Create##Name()                           \
    {                                                                       \
        return NewMemberMgr(m_##Name, Capacity);                            \
    }                                                                       \
    Type* Ostrix::CUtilsGlobalCtrl::Get##Name()                             \
    {                                                                       \
        Create##Name();                                                     \
        return m_##Name.Load();                                             \
    }

// Free accessors of the families built with the frame.
Ostrix::CSipMgr*         GetSipMgr();
Ostrix::CSmtpClientMgr*  GetSmtpClientMgr();
Ostrix::CFtpClientMgr*   GetFtpClientMgr();
Ostrix::CTransMgr*       GetTransMgr();
Ostrix::CUBootServerMgr* GetUBootServerMgr();
Ostrix::CTFTPServerMgr*  GetTFTPServerMgr();
Ostrix::CUdtpMgr*        GetUdtpMgr();
KVT_FUNC_TABLE*          GetKvtFuncTable();
SOFIA_SIP_FUNC_TABLE*    GetSipFuncTable();
