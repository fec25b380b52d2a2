// The core's global control object: start-up and release, the global timer
// thread and the configuration summary.
#include "base/global/core_global_ctrl.h"
#include "base/global/core_local_net.h"
#include "security/crypto_key_holder.h"
#include "security/ssl_trans.h"
#include "security/zlib_api.h"

#include <atomic>
#include <cstring>
#include <new>

#include "link/async_manager.h"
#include "base/utils/core_utils.h"
#include "kvt/kvt_trans.h"
#include "log/log_service.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "msg_callback.h"
#include "base/thread/performance.h"
#include "timer_proxy.h"
#include "mqtt/mqtt_mgr.h"
#include "qwudp/qwudp_link_mgr.h"
#include "securelink/secure_link_mgr.h"
#include "serverlink/server_link_mgr.h"
#include "base/timer/time_consuming.h"
#include "zem_error.h"
#include "zem_heap.h"
#include "zem_init.h"
#include "zem_sync.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

#define CORE_TIMER_THREAD_STACK  0x40000
#define CORE_TIMER_SWEEP_PERIOD  1000

BOOL CORE_HEAP_WATCH::Due(u64 qwInUse, u64 qwFree, u32 dwNow)
{
    if (qwInUse > qwPeak)
        qwPeak = qwInUse;
    if (qwFree < qwFreeLow)
        qwFreeLow = qwFree;
    u64 qwFreed = qwPeak - qwInUse;
    if ((qwFreed >= CORE_HEAP_RETURN_MIN && qwFreed >= qwPeak / CORE_HEAP_RETURN_SHARE) ||
        qwFree - qwFreeLow >= CORE_HEAP_RETURN_MIN)
    {
        qwPeak = qwInUse;
        qwFreeLow = qwFree;
        dwAgainAt = (dwNow + CORE_HEAP_RETURN_AGAIN_MS) | 1;
        return TRUE;
    }
    if (dwAgainAt != 0 && (i32)(dwNow - dwAgainAt) >= 0)
    {
        dwAgainAt = 0;
        qwPeak = qwInUse;
        qwFreeLow = qwFree;
        return TRUE;
    }
    return FALSE;
}

CCoreGlobalCtrlBase::CCoreGlobalCtrlBase()
    : m_pNet(new CCoreLocalNet)
{
    m_iInitFailStep.store(CORE_INIT_STEP_NONE, std::memory_order_relaxed);
    m_iRuntimeInitDepth.store(0, std::memory_order_relaxed);
    SetDefaultParam();
}

CCoreGlobalCtrlBase::~CCoreGlobalCtrlBase()
{
    DestroyZlibAPI();
    delete m_pNet;
}

BOOL CCoreGlobalCtrlBase::IsUseLogConfigFile()
{
    Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::IsUseLogConfigFile");
    return FALSE;
}

BOOL CCoreGlobalCtrlBase::ReservedHook()
{
    return FALSE;
}

BOOL CCoreGlobalCtrlBase::IsInitDone()
{
    return m_bInitDone.load(std::memory_order_acquire) != 0;
}

void CCoreGlobalCtrlBase::SetInitFailStep(i32 iStep)
{
    m_iInitFailStep.store(iStep, std::memory_order_relaxed);
}

i32 CCoreGlobalCtrlBase::GetRuntimeInitDepth()
{
    return m_iRuntimeInitDepth.load(std::memory_order_relaxed);
}

u32 CCoreGlobalCtrlBase::GetLiveResourceMask()
{
    u32 dwMask = 0;
    if (m_bLocksCreated.load(std::memory_order_acquire))
        dwMask |= 1u << 0;
    for (u32 i = 0; i < 3; ++i)
    {
        if (TlsIndex(i) != -1)
            dwMask |= 1u << 1;
    }
    if (m_hTimerThread != ZEM_INVALID_THREAD)
        dwMask |= 1u << 2;
    if (LoadPtr(&m_pLogService) != nullptr)
        dwMask |= 1u << 3;
    const void* pMgrs[] = {m_pZlibAPI, m_pMemoryMgr, m_pTimerProxyMgr, m_pRSAKey, m_pECDHKey,
                           m_pAsyncManager, m_pServerLinkMgr, m_pSecureLinkListenMgr, m_pSecureServerLinkMgr,
                           m_pQWUDPLinkMgr, m_pMqttListenMgr, m_pMqttServerMgr, m_pMsgCallBackBase,
                           m_pTimeConsumingMgr, m_pPortPoolMgr, m_pKvtTrans, m_pSSLTrans, m_pPerformance};
    for (const void* p : pMgrs)
    {
        if (p != nullptr)
            dwMask |= 1u << 4;
    }
    for (u32 i = 0; i < PELLUM_GLOBAL_POOL_NUM; ++i)
    {
        if (std::atomic_ref(m_iGlobalPoolIndex[i]).load(std::memory_order_acquire) >= 0)
            dwMask |= 1u << 5;
    }
    if (m_bCreateMemPoolSucc)
        dwMask |= 1u << 5;
    if (m_pNet->m_TcpPortList.HasLock() || m_pNet->m_UdpPortList.HasLock())
        dwMask |= 1u << 6;
    return dwMask;
}

BOOL CCoreGlobalCtrlBase::RunInitStep(i32 iStep, PFN_INIT_STEP pfnStep)
{
    if (m_iInitFailStep.load(std::memory_order_relaxed) == iStep)
        return FALSE;
    return (this->*pfnStep)();
}

BOOL CCoreGlobalCtrlBase::InitAllResource()
{
    if (!RunInitStep(CORE_INIT_STEP_ZEM_INIT, &CCoreGlobalCtrlBase::StepZemInit))
        return FALSE;

    static const struct
    {
        i32 iStep;
        PFN_INIT_STEP pfnStep;
    } kSteps[] = {
        {CORE_INIT_STEP_CREATE_LOCKS, &CCoreGlobalCtrlBase::CreateLocks},
        {CORE_INIT_STEP_CLEAR_TRACE, &CCoreGlobalCtrlBase::StepClearTrace},
        {CORE_INIT_STEP_MEMPOOL, &CCoreGlobalCtrlBase::StepMemPool},
        {CORE_INIT_STEP_LOG_SERVICE, &CCoreGlobalCtrlBase::CreateLogService},
        {CORE_INIT_STEP_PERFORMANCE, &CCoreGlobalCtrlBase::CreatePerformance},
        {CORE_INIT_STEP_TLS_SLOTS, &CCoreGlobalCtrlBase::StepTlsSlots},
        {CORE_INIT_STEP_MSGCALLBACK, &CCoreGlobalCtrlBase::StepMsgCallBack},
        {CORE_INIT_STEP_TIMER_PROXY, &CCoreGlobalCtrlBase::StepTimerProxy},
        {CORE_INIT_STEP_ASYNC_LINK, &CCoreGlobalCtrlBase::StepAsyncLink},
        {CORE_INIT_STEP_PORT_LIST_LOCK, &CCoreGlobalCtrlBase::StepPortListLock},
        {CORE_INIT_STEP_TIMER_THREAD, &CCoreGlobalCtrlBase::StepTimerThread},
        {CORE_INIT_STEP_LOCAL_IP, &CCoreGlobalCtrlBase::StepLocalIP},
    };
    for (const auto& rStep : kSteps)
    {
        if (!RunInitStep(rStep.iStep, rStep.pfnStep))
        {
            FiniAllResource();
            return FALSE;
        }
    }
    m_bInitDone.store(1, std::memory_order_release);
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepZemInit()
{
    if (ZEM_Init() != 0)
        return FALSE;
    m_iRuntimeInitDepth.fetch_add(1, std::memory_order_relaxed);
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::CreateLocks()
{
    ZEM_MUTEX_T* pLocks[] = {&m_pNet->m_LocalIPMutex,    &m_SSLLibMutex, &m_IconvLibMutex, &m_LogServiceMutex,
                             &m_TraceMutex,      &m_KvtLibMutex, &m_ZlibLibMutex,  &m_PerformanceMutex};
    const size_t nLocks = sizeof(pLocks) / sizeof(pLocks[0]);
    for (size_t i = 0; i < nLocks; ++i)
    {
        if (ZEM_MutexCreate(pLocks[i], 0) != 0)
        {
            while (i > 0)
                ZEM_MutexDestroy(pLocks[--i]);
            m_bLocksCreated.store(0, std::memory_order_release);
            return FALSE;
        }
    }
    m_bLocksCreated.store(1, std::memory_order_release);
    return TRUE;
}

void CCoreGlobalCtrlBase::DestroyLocks()
{
    if (!m_bLocksCreated.load(std::memory_order_acquire))
        return;
    m_bLocksCreated.store(0, std::memory_order_release);
    ZEM_MUTEX_T* pLocks[] = {&m_pNet->m_LocalIPMutex,    &m_IconvLibMutex, &m_SSLLibMutex,  &m_LogServiceMutex,
                             &m_TraceMutex,      &m_KvtLibMutex,   &m_ZlibLibMutex, &m_PerformanceMutex};
    for (ZEM_MUTEX_T* p : pLocks)
        ZEM_MutexDestroy(p);
}

BOOL CCoreGlobalCtrlBase::StepClearTrace()
{
    return ClearTraceID();
}

BOOL CCoreGlobalCtrlBase::StepMemPool()
{
    if (!IsUseMemPool())
        return TRUE;
    return CreateGlobalMemoryPool();
}

static void CorePrintCfgInfo(void* pUser)
{
    static_cast<CCoreGlobalCtrlBase*>(pUser)->PrintCfgInfo();
}

BOOL CCoreGlobalCtrlBase::CreateLogService()
{
    CLogService* pService = Log_CreateService();
    if (pService == nullptr)
        return FALSE;
    pService->SetLevelHint(&m_iCoreLogLevelHint);
    StorePtr(&m_pLogService, pService);
    Log_SetFileOpenCallBack(pService, CorePrintCfgInfo, this);
    return TRUE;
}

void CCoreGlobalCtrlBase::DestroyLogService()
{
    CLogService* pService = LoadPtr(&m_pLogService);
    if (pService == nullptr)
        return;
    // Unpublish, then wait for the writes that pinned it before: a pin never
    // spans more than one write, which does not block. Later writes see NULL.
    std::atomic_ref(m_pLogService).store(static_cast<CLogService*>(nullptr), std::memory_order_seq_cst);
    WaitUnpinned();
    Log_DestroyService(pService);
}

void CCoreGlobalCtrlBase::WaitUnpinned()
{
    for (u32 dwSlot = 0; dwSlot < CORE_PIN_SLOTS; ++dwSlot)
    {
        for (u32 dwSpin = 0; m_ObjectPins[dwSlot].dwCount.load(std::memory_order_seq_cst) != 0; ++dwSpin)
            ZEM_Sleep(dwSpin < 100 ? 0 : 1);
    }
}

BOOL CCoreGlobalCtrlBase::CreatePerformance()
{
    if (LoadPtr(&m_pPerformance) != nullptr)
        return TRUE;
    CPerformanceBase* p = CreatePerformanceBase();
    if (p == nullptr)
        return FALSE;
    StorePtr(&m_pPerformance, p);
    return TRUE;
}

void CCoreGlobalCtrlBase::DestroyPerformance()
{
    CPerformanceBase* p = LoadPtr(&m_pPerformance);
    if (p == nullptr)
        return;
    StorePtr(&m_pPerformance, static_cast<CPerformanceBase*>(nullptr));
    DestroyPerformanceBase(p);
}

BOOL CCoreGlobalCtrlBase::StepTlsSlots()
{
    for (u32 i = 0; i < 3; ++i)
    {
        if (std::atomic_ref(m_iTlsIndex[i]).load(std::memory_order_acquire) != -1)
            continue;
        u32 dwSlot = ZEM_ThreadTls_Create();
        if ((i32)dwSlot == -1)
        {
            Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, ZEM_ThreadTls_Create Failed");
            return FALSE;
        }
        std::atomic_ref(m_iTlsIndex[i]).store((i32)dwSlot, std::memory_order_release);
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepMsgCallBack()
{
    if (GetMsgCallBackBase() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, GetMsgCallBackBase Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepTimerProxy()
{
    if (GetTimerProxyMgr() == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, GetTimerProxyMgr Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepAsyncLink()
{
    if (!IsAsyncIO())
        return TRUE;
    if (!CreateAsyncLinkMgr())
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, CreateAsyncLinkMgr Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepPortListLock()
{
    if (!m_pNet->m_TcpPortList.CreateLock() || !m_pNet->m_UdpPortList.CreateLock())
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, PortList CreateLock Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepTimerThread()
{
    if (m_hTimerThread != ZEM_INVALID_THREAD || !IsUseMemPool())
        return TRUE;
    m_bTimerStop.store(0, std::memory_order_release);
    m_hTimerWake = ZEM_EventCreate(FALSE);
    if (m_hTimerWake == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, ZEM_EventCreate Failed");
        return FALSE;
    }
    m_hTimerThread = ZEM_Thread_Create(TimerThread, this, CORE_TIMER_THREAD_STACK, 0, 0, 0);
    if (m_hTimerThread == ZEM_INVALID_THREAD)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::InitAllResource, ZEM_Thread_Create Failed");
        ZEM_EventDestroy(m_hTimerWake);
        m_hTimerWake = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::StepLocalIP()
{
    // Read the adapters now even within 4 s of an earlier reading: the release
    // cleared the tables. The result never fails the start-up.
    zem::zem_guard oLock(&m_pNet->m_LocalIPMutex);
    if (oLock.IsLocked())
    {
        UpdateLocalIP();
    }
    return TRUE;
}

u32 CCoreGlobalCtrlBase::TimerThread(void* pParam)
{
    CCoreGlobalCtrlBase* pThis = static_cast<CCoreGlobalCtrlBase*>(pParam);
    CORE_HEAP_WATCH stHeap;
    // Sleeps a whole sweep period; the stop sets the event and ends the wait at once.
    while (!pThis->m_bTimerStop.load(std::memory_order_acquire))
    {
        u32 dwWait = ZEM_EventWait(pThis->m_hTimerWake, CORE_TIMER_SWEEP_PERIOD);
        if (dwWait == 0)
            continue;
        if (dwWait != ZEM_WAIT_TIMEOUT)
            ZEM_Sleep(CORE_TIMER_SWEEP_PERIOD);
        if (!pThis->m_bTimerStop.load(std::memory_order_acquire))
        {
            pThis->ReleaseAllIdleMemPool(TRUE);
            u64 qwFree = 0;
            const u64 qwInUse = ZEM_Heap_Usage(&qwFree);
            if (stHeap.Due(qwInUse, qwFree, ZEM_GetTimeTick()))
            {
                pThis->ReleaseAllIdleMemPool(FALSE);
                Memory_ReturnFree();
                pThis->m_dwHeapReturns.fetch_add(1, std::memory_order_release);
            }
            pThis->m_dwSweeps.fetch_add(1, std::memory_order_release);
        }
    }
    Log_Write(LOG_LEVEL_DBG, "CCoreGlobalCtrlBase::TimerThread, Last Log Print");
    return 0;
}

void CCoreGlobalCtrlBase::FiniAllResource()
{
    if (m_hTimerThread != ZEM_INVALID_THREAD)
    {
        m_bTimerStop.store(1, std::memory_order_release);
        ZEM_EventSet(m_hTimerWake);
        ZEM_Thread_Wait(m_hTimerThread);
        m_bTimerStop.store(0, std::memory_order_release);
        m_hTimerThread = ZEM_INVALID_THREAD;
        ZEM_EventDestroy(m_hTimerWake);
        m_hTimerWake = 0;
    }

    DestroyManagers();

    for (u32 i = 0; i < 3; ++i)
    {
        i32 iSlot = std::atomic_ref(m_iTlsIndex[i]).exchange(-1, std::memory_order_acq_rel);
        if (iSlot != -1)
            ZEM_ThreadTls_Destroy((u32)iSlot);
    }

    DestroyPortMultiList();
    m_pNet->m_TcpPortList.DestroyLock();
    m_pNet->m_UdpPortList.DestroyLock();

    DestroyLocks();

    ReleaseGlobalMemoryPool();
    DestroyMemoryMgr();

    SetDefaultParam();

    if (m_iRuntimeInitDepth.load(std::memory_order_relaxed) > 0)
    {
        m_iRuntimeInitDepth.fetch_sub(1, std::memory_order_relaxed);
        ZEM_Fini();
    }
}

// Unpublishes a lazily created manager and deletes it once no getter holds
// a pin on it (getters pin their lock-free fast path).
template <class T> static void DestroyUnderInit(CCoreGlobalCtrlBase* pCtrl, T** pp)
{
    if (!pCtrl->LockInit())
        return;
    T* p = std::atomic_ref(*pp).exchange(static_cast<T*>(nullptr), std::memory_order_seq_cst);
    if (p != nullptr)
    {
        pCtrl->WaitUnpinned();
        delete p;
    }
    pCtrl->UnlockInit();
}

void CCoreGlobalCtrlBase::DestroyManagers()
{
    // Server links first: the links of the core server extensions still
    // close their listeners and endpoints through the managers below.
    DestroyUnderInit(this, &m_pServerLinkMgr);
    DestroyUnderInit(this, &m_pMqttListenMgr);
    DestroyUnderInit(this, &m_pMqttServerMgr);
    DestroyUnderInit(this, &m_pSecureLinkListenMgr);
    DestroyUnderInit(this, &m_pSecureServerLinkMgr);
    // Open endpoints and links stop while their manager can still be found.
    if (CQWUDPLinkMgr* pQWUDP = LoadPtr(&m_pQWUDPLinkMgr))
        pQWUDP->DestroyAll();
    DestroyUnderInit(this, &m_pQWUDPLinkMgr);
    DestroyUnderInit(this, &m_pPortPoolMgr);
    DestroyUnderInit(this, &m_pTimeConsumingMgr);
    DestroyUnderInit(this, &m_pTimerProxyMgr);
    DestroyUnderInit(this, &m_pAsyncManager);
    DestroyUnderInit(this, &m_pKvtTrans);
    DestroyUnderInit(this, &m_pRSAKey);
    DestroyUnderInit(this, &m_pECDHKey);
    DestroyUnderInit(this, &m_pSSLTrans);
    DestroyPerformance();
    DestroyUnderInit(this, &m_pMsgCallBackBase);
    DestroyLogService();
    DestroyZlibAPI();
}

void CCoreGlobalCtrlBase::DestroyZlibAPI()
{
    DestroyUnderInit(this, &m_pZlibAPI);
}

void CCoreGlobalCtrlBase::DestroyMemoryMgr()
{
    if (!IsUseMemPool())
        return;
    DestroyUnderInit(this, &m_pMemoryMgr);
}

BOOL CCoreGlobalCtrlBase::ReleaseAllIdleMemPool(BOOL bTimer)
{
    CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CCoreGlobalCtrlBase::ReleaseAllIdleMemPool, GetMemoryMgr Failed",
                  LogPtr(this));
        return FALSE;
    }
    pMgr->ReleaseAllIdleMemoryPool(bTimer);
    return TRUE;
}

// Records that get a global pool, in creation order.
static const i32 kPoolCreateOrder[] = {6, 0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                       19, 20, 21, 22, 23, 24, 25, 26};
static_assert(sizeof(kPoolCreateOrder) / sizeof(kPoolCreateOrder[0]) == PELLUM_GLOBAL_POOL_NUM,
              "one index per global pool");

// Slot of a record in the global pool index array: records 0-4 at 0-4, record
// 6 at 5, records 10-26 at 6-22; -1 for records without a pool.
static i32 GlobalPoolSlot(i32 iRecord)
{
    if (iRecord >= 0 && iRecord <= 4)
        return iRecord;
    if (iRecord == 6)
        return 5;
    if (iRecord >= 10 && iRecord <= 26)
        return iRecord - 4;
    return -1;
}

BOOL CCoreGlobalCtrlBase::CreateGlobalMemoryPool()
{
    CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::CreateGlobalMemoryPool, GetMemoryMgr Failed");
        return FALSE;
    }
    for (i32 iRecord : kPoolCreateOrder)
    {
        const PELLUM_MEMPOOL_PARAM& r = m_stPoolParam[iRecord];
        i32 iIndex = pMgr->CreateMemoryPool(r.dwMaxMemberSize, r.dwOnceAllocCount, r.dwMaxAllocCount,
                                            r.bReleaseOnEmpty, r.iReleaseInterval);
        std::atomic_ref(m_iGlobalPoolIndex[GlobalPoolSlot(iRecord)]).store(iIndex < 0 ? -1 : iIndex, std::memory_order_release);
    }
    m_bCreateMemPoolSucc = 1;
    return TRUE;
}

void CCoreGlobalCtrlBase::ReleaseGlobalMemoryPool()
{
    CMemoryMgr* pMgr = IsUseMemPool() ? GetMemoryMgr() : LoadPtr(&m_pMemoryMgr);
    if (pMgr != nullptr)
    {
        static const i32 kReleaseOrder[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                            22, 23, 24, 25, 26, 6,  4,  3,  2,  1,  0};
        for (i32 iRecord : kReleaseOrder)
        {
            i32 iSlot = GlobalPoolSlot(iRecord);
            i32 iIndex = std::atomic_ref(m_iGlobalPoolIndex[iSlot]).exchange(-1, std::memory_order_acq_rel);
            if (iIndex >= 0)
                pMgr->ReleaseMemoryPool(iIndex);
        }
    }
    m_bCreateMemPoolSucc = 0;
}

i32 CCoreGlobalCtrlBase::GetGlobalMemPoolIndex(i32 enumDefaultMemPool)
{
    i32 iSlot = GlobalPoolSlot(enumDefaultMemPool);
    if (iSlot < 0 || !IsUseMemPool())
        return -1;
    return std::atomic_ref(m_iGlobalPoolIndex[iSlot]).load(std::memory_order_acquire);
}

i32 CCoreGlobalCtrlBase::GetLinkMemPoolIndex()
{
    return GetGlobalMemPoolIndex(4);
}

void CCoreGlobalCtrlBase::PrintCfgInfo()
{
    // Runs on the log writer too (file open); it reads only what exists and
    // never creates or waits, so a release waiting for the writer cannot hang.
    CLogService* pService = LoadPtr(&m_pLogService);
    if (pService != nullptr)
        pService->PrintParam();
    if (LoadPtr(&m_pZlibAPI) == nullptr)
        Log_WriteRaw("Pellum: pZipAPI is NULL");
    // The OpenSSL table is described once its libraries are loaded; the
    // summary never loads them itself.
    if (LoadPtr(&m_pSSLTrans) != nullptr && CSSLTrans::IsSSLLoaded())
        GetGlobalOpenSSLAPI()->PrintVersionInfo(TRUE);
    else
        Log_WriteRaw("Pellum: pOpenSSLAPI is NULL");
    Log_WriteRaw("Pellum: MemInfo, UseMemPool[%d]", IsUseMemPool());
    Log_WriteRaw("Pellum: ThreadInfo, ENUM_PELLUM_THREADPOOL_DEFAULT, dwMaxCount[%d]",
                 m_stThreadPool[ENUM_PELLUM_THREADPOOL_DEFAULT].dwMaxCount);
    Log_WriteRaw("Pellum: ThreadInfo, ENUM_PELLUM_THREADPOOL_MSGCB, dwMaxCount[%d]",
                 m_stThreadPool[ENUM_PELLUM_THREADPOOL_MSGCB].dwMaxCount);
    Log_WriteRaw("Pellum: ThreadInfo, ENUM_PELLUM_THREADPOOL_SERVERLINK, dwMaxCount[%d]",
                 m_stThreadPool[ENUM_PELLUM_THREADPOOL_SERVERLINK].dwMaxCount);
    Log_WriteRaw("Pellum: ThreadInfo, ENUM_PELLUM_THREADPOOL_TIMERPROXY, dwMaxCount[%d]",
                 m_stThreadPool[ENUM_PELLUM_THREADPOOL_TIMERPROXY].dwMaxCount);
    Log_WriteRaw("Pellum: ThreadInfo, ENUM_PELLUM_THREADPOOL_ASYNCIO, dwMaxCount[%d]",
                 m_stThreadPool[ENUM_PELLUM_THREADPOOL_ASYNCIO].dwMaxCount);
    Log_WriteRaw("Pellum: AbilityInfo, dwMaxMqttConnection[%d]", m_dwAbilityCfg[0]);
}

} // namespace Ostrix

Ostrix::CCoreGlobalCtrlBase* GetCoreGlobalCtrl()
{
    // Never destroyed: a host that leaves main without the last release still
    // has the core's threads running on it while static objects go away.
    static Ostrix::CCoreGlobalCtrlBase* s_pCoreGlobalCtrl = new Ostrix::CCoreGlobalCtrlBase;
    return s_pCoreGlobalCtrl;
}
