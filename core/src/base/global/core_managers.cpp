// Lazily created core managers, library locks and library loading.
#include <atomic>
#include <new>

#include "link/async_manager.h"
#include "base/global/core_global_ctrl.h"
#include "base/global/core_local_net.h"
#include "security/crypto_key_holder.h"
#include "kvt/kvt_trans.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "mqtt/mqtt_mgr.h"
#include "msg_callback.h"
#include "link/port_pool.h"
#include "qwudp/qwudp_link_mgr.h"
#include "securelink/secure_link_mgr.h"
#include "serverlink/server_link_mgr.h"
#include "base/timer/time_consuming.h"
#include "timer_proxy.h"
#include "security/ssl_trans.h"
#include "security/zlib_api.h"

namespace Ostrix {

#define CORE_QWUDP_LINK_NUM        20480
#define CORE_MQTT_LISTEN_NUM       32
#define CORE_SECURE_LINK_NUM       20480

// Double-checked creation under the init mutex. fnMake constructs (may return
// NULL), fnCheck accepts or refuses the new object (refused ones are deleted),
// fnUse runs on the object before it is handed out: under a pin on the
// lock-free path, under the init mutex on the creating one, so the release
// cannot delete it meanwhile. With bFailFast, once a release runs on another
// thread, a caller outside a busy guard (which that release does not wait
// for) gets NULL.
template <class T, class FMake, class FCheck, class FUse>
static T* LazyCreate(CCoreGlobalCtrlBase* pCtrl, T** pp, FMake fnMake, FCheck fnCheck, FUse fnUse,
                     BOOL bFailFast = TRUE)
{
    u32 dwSlot = 0;
    T* p = pCtrl->PinPublished(pp, &dwSlot);
    if (p != nullptr)
    {
        if (bFailFast && pCtrl->IsReleasingElsewhere() && !pCtrl->IsInsideBusyGuard())
            p = nullptr;
        else
            fnUse(p);
        pCtrl->UnpinObjects(dwSlot);
        return p;
    }
    if (!pCtrl->LockInit())
        return nullptr;
    p = std::atomic_ref(*pp).load(std::memory_order_acquire);
    if (p == nullptr)
    {
        p = fnMake();
        if (p != nullptr && !fnCheck(p))
        {
            delete p;
            p = nullptr;
        }
        std::atomic_ref(*pp).store(p, std::memory_order_release);
    }
    if (p != nullptr)
        fnUse(p);
    pCtrl->UnlockInit();
    return p;
}

template <class T, class FMake, class FCheck>
static T* LazyCreate(CCoreGlobalCtrlBase* pCtrl, T** pp, FMake fnMake, FCheck fnCheck)
{
    return LazyCreate(pCtrl, pp, fnMake, fnCheck, [](T*) {});
}

template <class T> static BOOL CheckMember(T* p)
{
    return p->CheckResource();
}

static BOOL AcceptAll(void*)
{
    return TRUE;
}

CMemoryMgr* CCoreGlobalCtrlBase::GetMemoryMgr()
{
    if (!IsUseMemPool())
        return nullptr;
    // No fail-fast: threads the release stops free their objects into the
    // pools meanwhile; the manager goes last, after every such thread.
    return LazyCreate(
        this, &m_pMemoryMgr, [] { return new (std::nothrow) CMemoryMgr(); },
        [](CMemoryMgr* p) { return p->CheckResource(); }, [](CMemoryMgr*) {}, FALSE);
}

CTimerProxyMgr* CCoreGlobalCtrlBase::GetTimerProxyMgr()
{
    return LazyCreate(
        this, &m_pTimerProxyMgr, [] { return new (std::nothrow) CTimerProxyMgr(); },
        [](CTimerProxyMgr* p) { return p->CheckResource(); });
}

CSSLTrans* CCoreGlobalCtrlBase::GetSSLTrans()
{
    // The shared transport serves the stateless crypto operations only: it
    // holds no connection and takes no context load.
    return LazyCreate(
        this, &m_pSSLTrans,
        [] {
            CSSLTrans* p = new (std::nothrow) CSSLTrans(FALSE, FALSE);
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetSSLTrans, New CSSLTrans Failed");
            return p;
        },
        AcceptAll);
}

CRSAKey* CCoreGlobalCtrlBase::GetRSAEncrypt()
{
    return LazyCreate(
        this, &m_pRSAKey,
        [] {
            CRSAKey* p = new (std::nothrow) CRSAKey();
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetRSAEncrypt, New CRSAKey Failed");
            return p;
        },
        [](CRSAKey* p) { return p->Start(); });
}

CECDHKey* CCoreGlobalCtrlBase::GetECDHEncrypt()
{
    return LazyCreate(
        this, &m_pECDHKey,
        [] {
            CECDHKey* p = new (std::nothrow) CECDHKey();
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetECDHEncrypt, New CECDHKey Failed");
            return p;
        },
        [](CECDHKey* p) { return p->Start(); });
}

BOOL CCoreGlobalCtrlBase::CreateAsyncLinkMgr()
{
    CAsyncManager* p = LazyCreate(
        this, &m_pAsyncManager,
        [] {
            CAsyncManager* pNew = new (std::nothrow) CAsyncManager();
            if (pNew == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::CreateAsyncLinkMgr, New CAsyncManager Failed");
            return pNew;
        },
        AcceptAll);
    return p != nullptr;
}

CAsyncManager* CCoreGlobalCtrlBase::GetAsyncManager()
{
    return CreateAsyncLinkMgr() ? LoadPtr(&m_pAsyncManager) : nullptr;
}

BOOL CCoreGlobalCtrlBase::CreateServerLinkMgr()
{
    CServerLinkMgr* p = LazyCreate(
        this, &m_pServerLinkMgr,
        [this] {
            PELLUM_THREADPOOL_PARAM stParam = m_stThreadPool[ENUM_PELLUM_THREADPOOL_SERVERLINK];
            CServerLinkMgr* pNew = new (std::nothrow) CServerLinkMgr(stParam.dwMaxCount, stParam.dwStackSize);
            if (pNew == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::CreateServerLinkMgr, New CServerLinkMgr Failed");
            return pNew;
        },
        AcceptAll);
    return p != nullptr;
}

CServerLinkMgr* CCoreGlobalCtrlBase::GetServerLinkMgr()
{
    return CreateServerLinkMgr() ? LoadPtr(&m_pServerLinkMgr) : nullptr;
}

BOOL CCoreGlobalCtrlBase::CreatePortPoolMgr()
{
    CPortPoolMgr* p = LazyCreate(
        this, &m_pPortPoolMgr, [] { return new (std::nothrow) CPortPoolMgr(); },
        [](CPortPoolMgr* pNew) { return pNew->Init(); });
    return p != nullptr;
}

CPortPoolMgr* CCoreGlobalCtrlBase::GetPortPoolMgr()
{
    return CreatePortPoolMgr() ? LoadPtr(&m_pPortPoolMgr) : nullptr;
}

CSecureLinkListenMgr* CCoreGlobalCtrlBase::GetSecureLinkServerMgr()
{
    return LazyCreate(
        this, &m_pSecureLinkListenMgr,
        [] {
            CSecureLinkListenMgr* p = new (std::nothrow) CSecureLinkListenMgr(CORE_SECURE_LINK_NUM);
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR,
                          "CCoreGlobalCtrlBase::GetSecureLinkServerMgr, New CSecureLinkListenMgr Failed");
            return p;
        },
        CheckMember<CSecureLinkListenMgr>);
}

CSecureServerLinkMgr* CCoreGlobalCtrlBase::GetSecureLinkMgr()
{
    return LazyCreate(
        this, &m_pSecureServerLinkMgr,
        [] {
            CSecureServerLinkMgr* p = new (std::nothrow) CSecureServerLinkMgr(CORE_SECURE_LINK_NUM);
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetSecureLinkMgr, New CSecureServerLinkMgr Failed");
            return p;
        },
        CheckMember<CSecureServerLinkMgr>);
}

CMqttListenMgr* CCoreGlobalCtrlBase::GetMqttListenMgr()
{
    return LazyCreate(
        this, &m_pMqttListenMgr,
        [] {
            CMqttListenMgr* p = new (std::nothrow) CMqttListenMgr(CORE_MQTT_LISTEN_NUM);
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetMqttListenMgr, New CMqttListenMgr Failed");
            return p;
        },
        CheckMember<CMqttListenMgr>);
}

CMqttServerMgr* CCoreGlobalCtrlBase::GetMqttServerMgr()
{
    return LazyCreate(
        this, &m_pMqttServerMgr,
        [this] {
            CMqttServerMgr* p = new (std::nothrow) CMqttServerMgr(GetMaxMqttConnection());
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetMqttServerMgr, New CMqttServerMgr Failed");
            return p;
        },
        CheckMember<CMqttServerMgr>);
}

CQWUDPLinkMgr* CCoreGlobalCtrlBase::GetQWUDPLinkMgr()
{
    return LazyCreate(
        this, &m_pQWUDPLinkMgr,
        [] {
            CQWUDPLinkMgr* p = new (std::nothrow) CQWUDPLinkMgr(CORE_QWUDP_LINK_NUM);
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetQWUDPLinkMgr, New CQWUDPLinkMgr Failed");
            return p;
        },
        CheckMember<CQWUDPLinkMgr>);
}

CTimeConsumingMgr* CCoreGlobalCtrlBase::GetTimeConsumingMgr()
{
    return LazyCreate(
        this, &m_pTimeConsumingMgr,
        [] { return new (std::nothrow) CTimeConsumingMgr(TIME_CONSUMING_TEST_NUM); },
        [](CTimeConsumingMgr* p) { return p->CheckResource(); });
}

CZlibAPI* CCoreGlobalCtrlBase::GetZlibAPI()
{
    // Created and loaded once; every call retries a library not yet found.
    return LazyCreate(
        this, &m_pZlibAPI,
        [] {
            CZlibAPI* pNew = new (std::nothrow) CZlibAPI();
            if (pNew == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetZlibAPI, New CZlibAPI Failed");
            else
                pNew->LoadZlib();
            return pNew;
        },
        AcceptAll, [](CZlibAPI* pZlib) { pZlib->TryLoadZlib(); });
}

CKvtTrans* CCoreGlobalCtrlBase::GetKvtTrans()
{
    return LazyCreate(
        this, &m_pKvtTrans,
        [] {
            CKvtTrans* p = new (std::nothrow) CKvtTrans();
            if (p == nullptr)
                Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetKvtTrans, new CKvtTrans Failed");
            return p;
        },
        AcceptAll);
}

CMsgCallBackBase* CCoreGlobalCtrlBase::GetMsgCallBackBase()
{
    // Created without the init lock: it runs during start-up, when the init
    // mutex is held already, and afterwards only finds the object.
    u32 dwSlot = 0;
    CMsgCallBackBase* p = PinPublished(&m_pMsgCallBackBase, &dwSlot);
    if (p != nullptr)
    {
        if (IsReleasingElsewhere() && !IsInsideBusyGuard())
            p = nullptr;
        UnpinObjects(dwSlot);
        return p;
    }
    p = new (std::nothrow) CMsgCallBackBase();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetMsgCallBackBase, New CMsgCallBackBase Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    if (!p->CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetMsgCallBackBase, CMsgCallBackBase Failed");
        delete p;
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return nullptr;
    }
    CMsgCallBackBase* pExpected = nullptr;
    if (!std::atomic_ref(m_pMsgCallBackBase).compare_exchange_strong(pExpected, p, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        delete p;
        return pExpected;
    }
    return p;
}

COpenSSLAPI* CCoreGlobalCtrlBase::GetOpenSSLAPI()
{
    // The shared transport first; with it, the libraries are loaded once under
    // the library lock. The table is process-wide: its address is returned
    // whether or not the libraries loaded (callers test its slots).
    if (GetSSLTrans() != nullptr && !CSSLTrans::IsSSLLoaded() && SSLLibLock())
    {
        CSSLTrans::LoadSSLLib();
        SSLLibUnlock();
    }
    return GetGlobalOpenSSLAPI();
}

// Library locks

ZEM_MUTEX_T* CCoreGlobalCtrlBase::LibMutex(ZEM_MUTEX_T* pMutex)
{
    return m_bLocksCreated.load(std::memory_order_acquire) ? pMutex : nullptr;
}

static BOOL LockLib(ZEM_MUTEX_T* pMutex)
{
    return pMutex != nullptr && ZEM_MutexLock(pMutex) == 0;
}

static BOOL UnlockLib(ZEM_MUTEX_T* pMutex)
{
    return pMutex != nullptr && ZEM_MutexUnlock(pMutex) == 0;
}

BOOL CCoreGlobalCtrlBase::SSLLibLock() { return LockLib(LibMutex(&m_SSLLibMutex)); }
BOOL CCoreGlobalCtrlBase::SSLLibUnlock() { return UnlockLib(LibMutex(&m_SSLLibMutex)); }
BOOL CCoreGlobalCtrlBase::LibiconvLibLock() { return LockLib(LibMutex(&m_IconvLibMutex)); }
BOOL CCoreGlobalCtrlBase::LibiconvLibUnlock() { return UnlockLib(LibMutex(&m_IconvLibMutex)); }
BOOL CCoreGlobalCtrlBase::KvtLibLock() { return LockLib(LibMutex(&m_KvtLibMutex)); }
BOOL CCoreGlobalCtrlBase::KvtLibUnlock() { return UnlockLib(LibMutex(&m_KvtLibMutex)); }
BOOL CCoreGlobalCtrlBase::ZlibLibLock() { return LockLib(LibMutex(&m_ZlibLibMutex)); }
BOOL CCoreGlobalCtrlBase::ZlibLibUnlock() { return UnlockLib(LibMutex(&m_ZlibLibMutex)); }

// Library paths and loading

BOOL CCoreGlobalCtrlBase::SetDllLoadPath(i32 iIndex, const char* pPath)
{
    return m_DependLibLoader.SetDllLoadPath(iIndex, pPath);
}

BOOL CCoreGlobalCtrlBase::GetDllLoadPath(i32 iIndex, char* pPath)
{
    return m_DependLibLoader.GetDllLoadPath(iIndex, pPath);
}

BOOL CCoreGlobalCtrlBase::SetDllLoadDir(i32 iIndex, const char* pDir)
{
    return m_DependLibLoader.SetDllLoadDir(iIndex, pDir);
}

ZEM_HANDLE CCoreGlobalCtrlBase::LoadDSo(i32 iIndex)
{
    return m_DependLibLoader.LoadLib(iIndex);
}

ZEM_HANDLE CCoreGlobalCtrlBase::LoadDSoQuiet(i32 iIndex)
{
    return m_DependLibLoader.LoadLibQuiet(iIndex);
}

CDependLibLoader* CCoreGlobalCtrlBase::GetDependLibLoader()
{
    return &m_DependLibLoader;
}

// Port multiplex lists

BOOL CCoreGlobalCtrlBase::IsPortMultiplex()
{
    return m_pNet->m_bPortMultiplex.load(std::memory_order_acquire) != 0;
}

BOOL CCoreGlobalCtrlBase::CreatPortMultiList()
{
    if (!m_pNet->m_TcpPortList.CreatList())
        return FALSE;
    if (!m_pNet->m_UdpPortList.CreatList())
    {
        if (!m_pNet->m_TcpPortList.DeleteList())
            Log_Write(LOG_LEVEL_DBG, "CCoreGlobalCtrlBase::CreatPortMultiList, TcpPortList DeleteList Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::DestroyPortMultiList()
{
    if (!IsPortMultiplex())
        return TRUE;
    if (!m_pNet->m_TcpPortList.DeleteList())
    {
        Log_Write(LOG_LEVEL_DBG, "CCoreGlobalCtrlBase::DestroyPortMultiList, TcpPortList DeleteList Failed");
        return FALSE;
    }
    if (!m_pNet->m_UdpPortList.DeleteList())
    {
        Log_Write(LOG_LEVEL_DBG, "CCoreGlobalCtrlBase::DestroyPortMultiList, UdpPortList DeleteList Failed");
        return FALSE;
    }
    return TRUE;
}

} // namespace Ostrix

Ostrix::CMemoryMgr* GetMemoryMgr()
{
    return GetCoreGlobalCtrl()->GetMemoryMgr();
}

Ostrix::CTimerProxyMgr* GetTimerProxyMgr()
{
    return GetCoreGlobalCtrl()->GetTimerProxyMgr();
}

Ostrix::CAsyncManager* GetAsyncManager()
{
    return GetCoreGlobalCtrl()->GetAsyncManager();
}

Ostrix::CZlibAPI* GetZlibAPI()
{
    return GetCoreGlobalCtrl()->GetZlibAPI();
}

Ostrix::COpenSSLAPI* GetOpenSSLAPI()
{
    return GetCoreGlobalCtrl()->GetOpenSSLAPI();
}
