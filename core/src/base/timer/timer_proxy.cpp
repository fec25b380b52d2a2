// Timer proxies: an exchange thread per proxy wakes every interval and posts
// one work item per registered slot to the proxy's own flexible pool.
//
// The slot table, mutexes and count live in a reference-counted private
// record shared by the proxy object, its exchange runs and their pool
// callbacks. When the last registration leaves, or the proxy is destroyed,
// on one of the proxy's own pool threads, the exchange thread cannot be
// joined there (its pool waits for that very thread): the join and the
// release of the record are handed to a short-lived reaper thread.
//
// Callbacks may call Interim_* on their own proxy, which takes the proxy's
// member lock. So nothing waits for a callback while holding that lock: the
// destruction stops the exchange thread and joins it before the slot is
// freed, and an Interim_* call that ends a run joins it after dropping its pin
// (the slot's destruction waits for pins under the member lock).
#include "timer_proxy.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "thread_ctrl.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_threadpool_flex.h"

namespace Ostrix {

#define TIMER_PROXY_FREE_SLOT   0xFFFFFFFFu
#define TIMER_PROXY_PIN_STEP    5
#define TIMER_PROXY_TRACE_ID    1

struct CTimerProxyRun;

// Work record of one slot: the parameter of its pool work item. bBusy holds
// the generation of the exchange run that posted it, 0 when idle.
struct TIMER_PROXY_WORK
{
    u32 dwSlot;
    u32 dwRes;
    CTimerProxyPrivate* pProxy;
    std::atomic<u32> bBusy;
    u8 byRemoveOnZero;
};

struct CTimerProxyPrivate
{
    std::atomic<i32> iRef{1};
    std::atomic<i32> iProxyID{-1};
    u32 dwCount = 0;
    ZEM_MUTEX_T m_ProxyLock;
    BOOL bProxyLock = FALSE;
    CTimerProxyRun* pRun = nullptr;
    TIMER_PROXY_REGISTER* m_pMemberInfo = nullptr;
    TIMER_PROXY_WORK* m_pMemberProccess = nullptr;
    ZEM_MUTEX_T* m_pMemberLock = nullptr;
    u32 dwLocksMade = 0;
    BOOL m_bInitResource = FALSE;
    u32 m_dwTotalNum = 0;
    std::atomic<u32> dwInterval{TIMER_PROXY_MIN_INTERVAL};
    TIMER_PROXY_INTERVAL_FUNC fnGetInterval = nullptr;
    u32 dwThreadMax = 0;
    std::atomic<i32> iPin{0};
    std::atomic<u32> bStop{0};
    u32 bKeepThread = 0;
    std::atomic<u32> dwGeneration{0};
    // Exchange threads that have not finished yet (joined or not).
    std::atomic<i32> iLiveRuns{0};
};

// One exchange thread and its own exit signal.
struct CTimerProxyRun
{
    CTimerProxyPrivate* pProxy = nullptr;
    CCoreSignal m_semExit;
    std::atomic<u32> bExit{0};
    ZEM_HANDLE hThread = 0;
    u32 dwGeneration = 0;
};

// Proxy whose pool callback runs on this thread.
static thread_local CTimerProxyPrivate* t_pCallbackProxy = nullptr;
// Reaper threads still running.
static std::atomic<i32> s_iReapers{0};
// Inside an Interim_* call: a run ended there is joined once the pin is gone.
static thread_local i32 t_iDeferEnd = 0;
static thread_local CTimerProxyRun* t_pDeferredRun = nullptr;

static void ReleaseProxyRecord(CTimerProxyPrivate* p)
{
    if (p->iRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (u32 i = 0; i < p->dwLocksMade; ++i)
        ZEM_MutexDestroy(&p->m_pMemberLock[i]);
    if (p->bProxyLock)
        ZEM_MutexDestroy(&p->m_ProxyLock);
    delete[] p->m_pMemberLock;
    delete[] p->m_pMemberProccess;
    delete[] p->m_pMemberInfo;
    delete p;
}

static u32 ReaperThread(void* pParam)
{
    CTimerProxyRun* pRun = static_cast<CTimerProxyRun*>(pParam);
    CTimerProxyPrivate* p = pRun->pProxy;
    ZEM_Thread_Wait(pRun->hThread);
    delete pRun;
    ReleaseProxyRecord(p);
    s_iReapers.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

// Ends an exchange run: joins it, or hands the join to a reaper when called
// on one of the proxy's own pool threads.
static void EndRun(CTimerProxyRun* pRun)
{
    CTimerProxyPrivate* p = pRun->pProxy;
    pRun->bExit.store(1, std::memory_order_release);
    pRun->m_semExit.Post();
    if (t_pCallbackProxy == p)
    {
        s_iReapers.fetch_add(1, std::memory_order_acq_rel);
        if (ZEM_Thread_CreateDetached(ReaperThread, pRun, 0) == 0)
            return;
        s_iReapers.fetch_sub(1, std::memory_order_acq_rel);
        // No reaper: the run and the record stay allocated rather than risk a
        // wait that can never end.
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::EndRun, reaper thread failed, syserror[%d]",
                  p->iProxyID.load(std::memory_order_relaxed), ZEM_GetSystemLastError());
        return;
    }
    ZEM_Thread_Wait(pRun->hThread);
    delete pRun;
    ReleaseProxyRecord(p);
}

static void* ThreadPoolCB(void* pParam);

static u32 ExchangeThread(void* pParam)
{
    CTimerProxyRun* pRun = static_cast<CTimerProxyRun*>(pParam);
    CTimerProxyPrivate* p = pRun->pProxy;
    ZEM_THREADPOOLFLEX_T hPool = Utils_CreateThreadPool(ThreadPoolCB, p->dwThreadMax);
    if (hPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimerProxy::ExchangeThread, Utils_CreateThreadPool Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        p->iLiveRuns.fetch_sub(1, std::memory_order_acq_rel);
        return 0;
    }
    u32 dwInterval = p->dwInterval.load(std::memory_order_relaxed);
    for (;;)
    {
        if (pRun->m_semExit.TimedWait(dwInterval) || pRun->bExit.load(std::memory_order_acquire) ||
            p->bStop.load(std::memory_order_acquire))
            break;
        if (p->fnGetInterval != nullptr)
        {
            dwInterval = p->fnGetInterval();
            p->dwInterval.store(dwInterval, std::memory_order_relaxed);
        }
        for (u32 i = 0; i < p->m_dwTotalNum; ++i)
        {
            if (std::atomic_ref(p->m_pMemberInfo[i].dwSessionIndex).load(std::memory_order_acquire) == TIMER_PROXY_FREE_SLOT)
                continue;
            TIMER_PROXY_WORK& rWork = p->m_pMemberProccess[i];
            u32 dwIdle = 0;
            if (!rWork.bBusy.compare_exchange_strong(dwIdle, pRun->dwGeneration, std::memory_order_acq_rel))
            {
                Log_Write(LOG_LEVEL_ERR, "CTimerProxy::ExchangeThread, TimerProxy work is processing, iProxy[%d]", i);
                continue;
            }
            if (!Utils_PostWorkToThreadPool(hPool, 0, &rWork))
            {
                rWork.bBusy.store(0, std::memory_order_release);
                Log_Write(LOG_LEVEL_ERR, "CTimerProxy::ExchangeThread, ZEM_ThreadPoolFlex_Work Failed! iProxy[%d], syserror[%d]",
                          i, ZEM_GetSystemLastError());
            }
        }
    }
    Utils_DestroyThreadPool(hPool);
    // Items this run queued but its pool dropped are idle again.
    for (u32 i = 0; i < p->m_dwTotalNum; ++i)
    {
        u32 dwGen = pRun->dwGeneration;
        p->m_pMemberProccess[i].bBusy.compare_exchange_strong(dwGen, 0, std::memory_order_acq_rel);
    }
    p->iLiveRuns.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

// Adds one registration; the first starts the exchange thread.
static BOOL AddProxyCycle(CTimerProxyPrivate* p)
{
    zem::zem_guard oLock(&p->m_ProxyLock);
    if (p->bStop.load(std::memory_order_acquire))
    {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AddProxyCycle, proxy is being destroyed",
                  p->iProxyID.load(std::memory_order_relaxed));
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (p->dwCount == 0 && p->pRun == nullptr)
    {
        CTimerProxyRun* pRun = new (std::nothrow) CTimerProxyRun();
        BOOL bOk = pRun != nullptr && pRun->m_semExit.Create();
        if (bOk)
        {
            pRun->pProxy = p;
            pRun->dwGeneration = p->dwGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
            if (pRun->dwGeneration == 0)
                pRun->dwGeneration = p->dwGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
            p->iRef.fetch_add(1, std::memory_order_acq_rel);
            p->iLiveRuns.fetch_add(1, std::memory_order_acq_rel);
            pRun->hThread = ZEM_Thread_Create(ExchangeThread, pRun, 0, 0, 0, 0);
            if (pRun->hThread == 0)
            {
                p->iLiveRuns.fetch_sub(1, std::memory_order_acq_rel);
                p->iRef.fetch_sub(1, std::memory_order_acq_rel);
                bOk = FALSE;
            }
        }
        if (!bOk)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AddProxyCycle, ZEM_Thread_Create Failed, syserror[%d]",
                      p->iProxyID.load(std::memory_order_relaxed), ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            delete pRun;
            return FALSE;
        }
        p->pRun = pRun;
    }
    ++p->dwCount;
    return TRUE;
}

// Removes one registration; the last (without the keep flag) ends the exchange thread.
static void DelProxyCycle(CTimerProxyPrivate* p)
{
    CTimerProxyRun* pEnd = nullptr;
    zem::zem_guard oLock(&p->m_ProxyLock);
    if (p->dwCount > 0)
        --p->dwCount;
    if (p->dwCount == 0 && !p->bKeepThread && p->pRun != nullptr)
    {
        pEnd = p->pRun;
        p->pRun = nullptr;
    }
    oLock.release();
    if (pEnd == nullptr)
        return;
    if (t_iDeferEnd > 0 && t_pDeferredRun == nullptr)
        t_pDeferredRun = pEnd;
    else
        EndRun(pEnd);
}

// Clears a registered slot; the caller holds the slot's mutex.
static void CleanupMember(CTimerProxyPrivate* p, u32 dwSlot)
{
    TIMER_PROXY_WORK& rWork = p->m_pMemberProccess[dwSlot];
    if (rWork.bBusy.load(std::memory_order_acquire) != 0)
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::CleanupMember, Member is Running, dwMemeberIndex[%d]",
                  p->iProxyID.load(std::memory_order_relaxed), dwSlot);
    TIMER_PROXY_REGISTER& rInfo = p->m_pMemberInfo[dwSlot];
    std::atomic_ref(rInfo.dwSessionIndex).store(TIMER_PROXY_FREE_SLOT, std::memory_order_release);
    rInfo.pUserData = nullptr;
    rInfo.fnDataCallBack = nullptr;
    rInfo.byRemoveOnZero = 0;
    rWork.bBusy.store(0, std::memory_order_release);
    rWork.byRemoveOnZero = 0;
}

static void* ThreadPoolCB(void* pParam)
{
    TIMER_PROXY_WORK* pWork = static_cast<TIMER_PROXY_WORK*>(pParam);
    CTimerProxyPrivate* p = pWork != nullptr ? pWork->pProxy : nullptr;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimerProxy::ThreadPoolCB, pTimerProxy == NULL, dwProxyIndex[%d]",
                  pWork != nullptr ? pWork->dwSlot : 0);
        return nullptr;
    }
    CTimerProxyPrivate* pPrev = t_pCallbackProxy;
    t_pCallbackProxy = p;
    u32 dwSlot = pWork->dwSlot;
    BOOL bCleared = FALSE;
    zem::zem_guard oLock(&p->m_pMemberLock[dwSlot]);
    TIMER_PROXY_REGISTER& rInfo = p->m_pMemberInfo[dwSlot];
    if (std::atomic_ref(rInfo.dwSessionIndex).load(std::memory_order_acquire) == TIMER_PROXY_FREE_SLOT)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimerProxy::ThreadPoolCB, Invalid dwSessionIndex[%d], dwProxyIndex[%d]", -1,
                  dwSlot);
    }
    else
    {
        u32 dwRet = rInfo.fnDataCallBack(rInfo.pUserData);
        pWork->bBusy.store(0, std::memory_order_release);
        // The callback may have removed its own slot (the mutex is recursive).
        if (dwRet == 0 && pWork->byRemoveOnZero == 1 &&
            std::atomic_ref(rInfo.dwSessionIndex).load(std::memory_order_acquire) != TIMER_PROXY_FREE_SLOT)
        {
            CleanupMember(p, dwSlot);
            bCleared = TRUE;
        }
    }
    oLock.release();
    if (bCleared)
        DelProxyCycle(p);
    t_pCallbackProxy = pPrev;
    return nullptr;
}

// CTimerProxy

CTimerProxy::CTimerProxy(u32 dwTotalNum) : m_pProxy(new (std::nothrow) CTimerProxyPrivate())
{
    CTimerProxyPrivate* p = m_pProxy;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, New m_pMemberInfo Failed, m_dwTotalNum[%d]", -1,
                  dwTotalNum);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    p->m_dwTotalNum = dwTotalNum;
    i32 iID = -1;
    if (dwTotalNum == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, New m_pMemberInfo Failed, m_dwTotalNum[%d]", iID,
                  dwTotalNum);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    p->m_pMemberInfo = new (std::nothrow) TIMER_PROXY_REGISTER[dwTotalNum];
    if (p->m_pMemberInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, New m_pMemberInfo Failed, m_dwTotalNum[%d]", iID,
                  dwTotalNum);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    p->m_pMemberProccess = new (std::nothrow) TIMER_PROXY_WORK[dwTotalNum];
    if (p->m_pMemberProccess == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, New m_pMemberProccess Failed, m_dwTotalNum[%d]",
                  iID, dwTotalNum);
        return;
    }
    p->m_pMemberLock = new (std::nothrow) ZEM_MUTEX_T[dwTotalNum];
    if (p->m_pMemberLock == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, New m_pMemberLock Failed, m_dwTotalNum[%d]", iID,
                  dwTotalNum);
        return;
    }
    if (ZEM_MutexCreate(&p->m_ProxyLock, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, Create m_ProxyLock failed! syserror[%d]", iID,
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    p->bProxyLock = TRUE;
    for (; p->dwLocksMade < dwTotalNum; ++p->dwLocksMade)
    {
        if (ZEM_MutexCreate(&p->m_pMemberLock[p->dwLocksMade], 0) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::AllocResource, ZEM_MutexCreate Failed, syserror[%d]", iID,
                      ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return;
        }
    }
    for (u32 i = 0; i < dwTotalNum; ++i)
    {
        p->m_pMemberInfo[i].dwSessionIndex = TIMER_PROXY_FREE_SLOT;
        p->m_pMemberInfo[i].byRemoveOnZero = 0;
        p->m_pMemberInfo[i].pUserData = nullptr;
        p->m_pMemberInfo[i].fnDataCallBack = nullptr;
        TIMER_PROXY_WORK& r = p->m_pMemberProccess[i];
        r.dwSlot = i;
        r.dwRes = 0;
        r.pProxy = p;
        r.bBusy.store(0, std::memory_order_relaxed);
        r.byRemoveOnZero = 0;
    }
    p->m_bInitResource = TRUE;
}

CTimerProxy::~CTimerProxy()
{
    CTimerProxyPrivate* p = m_pProxy;
    m_pProxy = nullptr;
    if (p == nullptr)
        return;
    p->bStop.store(1, std::memory_order_release);
    CTimerProxyRun* pEnd = nullptr;
    if (p->bProxyLock)
    {
        zem::zem_guard oLock(&p->m_ProxyLock);
        pEnd = p->pRun;
        p->pRun = nullptr;
    }
    if (pEnd != nullptr)
        EndRun(pEnd);
    ReleaseProxyRecord(p);
}

CTimerProxyPrivate* CTimerProxy::DetachRun(CTimerProxyRun** ppRun)
{
    *ppRun = nullptr;
    CTimerProxyPrivate* p = m_pProxy;
    if (p == nullptr)
        return nullptr;
    p->bStop.store(1, std::memory_order_release);
    if (p->bProxyLock)
    {
        zem::zem_guard oLock(&p->m_ProxyLock);
        *ppRun = p->pRun;
        p->pRun = nullptr;
    }
    p->iRef.fetch_add(1, std::memory_order_acq_rel);
    return p;
}

BOOL CTimerProxy::CheckResource()
{
    return CMemberBase::CheckResource() && m_pProxy != nullptr;
}

BOOL CTimerProxy::Start(void* pParams)
{
    CTimerProxyPrivate* p = m_pProxy;
    if (p == nullptr)
        return 1;
    p->iProxyID.store(GetIndex(), std::memory_order_relaxed);
    const TIMER_PROXY_PARAM* pParam = static_cast<const TIMER_PROXY_PARAM*>(pParams);
    if (pParam == nullptr)
        return 1;
    u32 dwInterval = pParam->dwInterval;
    if (dwInterval < TIMER_PROXY_MIN_INTERVAL && GetCoreGlobalCtrl()->GetTimeOutMode() == 0)
        dwInterval = TIMER_PROXY_MIN_INTERVAL;
    p->dwInterval.store(dwInterval, std::memory_order_relaxed);
    p->fnGetInterval = pParam->fnGetInterval;
    p->dwThreadMax = pParam->byThreadNum;
    p->bKeepThread = pParam->byKeepThread != 0;
    return 1;
}

BOOL CTimerProxy::Stop()
{
    CTimerProxyPrivate* p = m_pProxy;
    while (p != nullptr && p->iPin.load(std::memory_order_acquire) > 0)
        ZEM_Sleep(TIMER_PROXY_PIN_STEP);
    return 1;
}

void CTimerProxy::AddPin()
{
    if (m_pProxy != nullptr)
        m_pProxy->iPin.fetch_add(1, std::memory_order_acq_rel);
}

void CTimerProxy::ReleasePin()
{
    if (m_pProxy != nullptr)
        m_pProxy->iPin.fetch_sub(1, std::memory_order_acq_rel);
}

u32 CTimerProxy::GetInterval()
{
    return m_pProxy != nullptr ? m_pProxy->dwInterval.load(std::memory_order_relaxed) : 0;
}

u32 CTimerProxy::GetThreadMax()
{
    return m_pProxy != nullptr ? m_pProxy->dwThreadMax : 0;
}

u32 CTimerProxy::GetRegisterCount()
{
    CTimerProxyPrivate* p = m_pProxy;
    if (p == nullptr || !p->bProxyLock)
        return 0;
    zem::zem_guard oLock(&p->m_ProxyLock);
    u32 n = p->dwCount;
    return n;
}

BOOL CTimerProxy::HasExchangeThread()
{
    CTimerProxyPrivate* p = m_pProxy;
    if (p == nullptr || !p->bProxyLock)
        return FALSE;
    zem::zem_guard oLock(&p->m_ProxyLock);
    BOOL b = p->pRun != nullptr;
    return b;
}

BOOL CTimerProxy::RigisterCommandIndex(TIMER_PROXY_REGISTER* pReg)
{
    CTimerProxyPrivate* p = m_pProxy;
    i32 iID = GetIndex();
    BOOL bInit = p != nullptr && p->m_bInitResource;
    u32 dwTotal = p != nullptr ? p->m_dwTotalNum : 0;
    if (pReg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CTimerProxy::RigisterCommandIndex, Invalid Param, m_bInitResource[%d], pPreviewParam[0x%lX], m_dwTotalNum[%d]",
                  iID, bInit, 0UL, dwTotal);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (pReg->dwSessionIndex >= dwTotal || !bInit)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CTimerProxy::RigisterCommandIndex, Invalid Param, m_bInitResource[%d], pPreviewParam[0x%lX], dwSessionIndex[%d], m_dwTotalNum[%d]",
                  iID, bInit, LogPtr(pReg), pReg->dwSessionIndex, dwTotal);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (pReg->fnDataCallBack == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::RigisterCommandIndex, fnDataCallBack == NULL", iID);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (!AddProxyCycle(p))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::RigisterCommandIndex, AddProxyCycle Failed", iID);
        return 0;
    }
    u32 dwSlot = pReg->dwSessionIndex;
    // Callers register while holding their session's slot lock, and a run
    // holds the timer slot's mutex while it calls the session, which may take
    // that slot lock. The registration does not wait on the mutex: on a free
    // slot the only run that can hold it is a late run of the slot's previous
    // registration, which finds the slot free and calls nothing.
    while (ZEM_MutexTryLock(&p->m_pMemberLock[dwSlot]) != 0)
        ZEM_Sleep(1);
    zem::zem_guard oLock(&p->m_pMemberLock[dwSlot], zem::zem_adopt_lock);
    TIMER_PROXY_REGISTER& rInfo = p->m_pMemberInfo[dwSlot];
    u32 dwStored = std::atomic_ref(rInfo.dwSessionIndex).load(std::memory_order_acquire);
    if (dwStored != TIMER_PROXY_FREE_SLOT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::RigisterCommandIndex, dwSessionIndex1[%d] is Used, dwSessionIndex2[%d]",
                  iID, dwStored, dwSlot);
        oLock.release();
        DelProxyCycle(p);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return 0;
    }
    rInfo.byRemoveOnZero = pReg->byRemoveOnZero;
    rInfo.pUserData = pReg->pUserData;
    rInfo.fnDataCallBack = pReg->fnDataCallBack;
    TIMER_PROXY_WORK& rWork = p->m_pMemberProccess[dwSlot];
    rWork.bBusy.store(0, std::memory_order_release);
    rWork.byRemoveOnZero = pReg->byRemoveOnZero;
    std::atomic_ref(rInfo.dwSessionIndex).store(dwSlot, std::memory_order_release);
    return 1;
}

BOOL CTimerProxy::UnRigisterCommandIndex(u32 dwSessionIndex)
{
    CTimerProxyPrivate* p = m_pProxy;
    i32 iID = GetIndex();
    BOOL bInit = p != nullptr && p->m_bInitResource;
    u32 dwTotal = p != nullptr ? p->m_dwTotalNum : 0;
    if (dwSessionIndex >= dwTotal || !bInit)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CTimerProxy::UnRigisterCommandIndex, Invalid Param, nSessionIndex[%d], m_dwTotalNum[%d], m_bInitResource[%d]",
                  iID, dwSessionIndex, dwTotal, bInit);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    zem::zem_guard oLock(&p->m_pMemberLock[dwSessionIndex]);
    if (std::atomic_ref(p->m_pMemberInfo[dwSessionIndex].dwSessionIndex).load(std::memory_order_acquire) == TIMER_PROXY_FREE_SLOT)
    {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[%d]CTimerProxy::UnRigisterCommandIndex, Invalid dwSessionIndex[%d]", iID,
                  dwSessionIndex);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    CleanupMember(p, dwSessionIndex);
    oLock.release();
    DelProxyCycle(p);
    return 1;
}

// CTimerProxyMgr

// Stops the exchange thread of a proxy and waits for it (and for any run that
// another thread is still ending) with the member lock released, then frees
// the slot. Its callbacks may call Interim_* until its pools are gone. On one
// of the proxy's own pool threads the join goes to a reaper instead.
static void FreeProxy(CTimerProxyMgr* pMgr, i32 iProxyID)
{
    CTimerProxyPrivate* p = nullptr;
    CTimerProxyRun* pEnd = nullptr;
    if (pMgr->LockMember(iProxyID))
    {
        CTimerProxy* pProxy = static_cast<CTimerProxy*>(pMgr->GetMember(iProxyID));
        if (pProxy != nullptr)
            p = pProxy->DetachRun(&pEnd);
        pMgr->UnlockMember(iProxyID);
    }
    if (p != nullptr)
    {
        if (pEnd != nullptr)
            EndRun(pEnd);
        if (t_pCallbackProxy != p)
        {
            while (p->iLiveRuns.load(std::memory_order_acquire) > 0)
                ZEM_Sleep(1);
        }
        ReleaseProxyRecord(p);
    }
    pMgr->FreeIndex(iProxyID, TRUE);
}

CTimerProxyMgr::CTimerProxyMgr() : CMemberMgrBase(TIMER_PROXY_MAX_NUM) {}

CTimerProxyMgr::~CTimerProxyMgr()
{
    for (u32 i = 0; i < TIMER_PROXY_MAX_NUM; ++i)
    {
        if (GetMember((i32)i) != nullptr)
            FreeProxy(this, (i32)i);
    }
    // Runs ended from inside callbacks are joined by reapers; wait for them.
    while (s_iReapers.load(std::memory_order_acquire) > 0)
        ZEM_Sleep(TIMER_PROXY_PIN_STEP);
}

CMemberBase* CTimerProxyMgr::NewMemoryObject(uintptr_t dwCond)
{
    CTimerProxy* p = new (-1) CTimerProxy((u32)dwCond);
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimerProxyMgr::NewMemoryObject, new CTimerProxy exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CTimerProxyMgr::CreateProxy(TIMER_PROXY_PARAM* p)
{
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    PELLUM_THREADPOOL_PARAM stPool = {0, 0, 0};
    GetCoreGlobalCtrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&stPool), ENUM_PELLUM_THREADPOOL_TIMERPROXY);
    if (stPool.dwMaxCount > 0 && p->byThreadNum > stPool.dwMaxCount)
        p->byThreadNum = (u8)stPool.dwMaxCount;
    i32 iProxyID = AllocIndex2(p->dwTotalNum, p);
    Log_WriteTrace(TIMER_PROXY_TRACE_ID, "CTimerProxyMgr::CreateProxy, iProxyID[%d]", iProxyID);
    return iProxyID;
}

void CTimerProxyMgr::DestroyProxy(i32 iProxyID)
{
    Log_WriteTrace(TIMER_PROXY_TRACE_ID, "CTimerProxyMgr::DestroyProxy, iProxyID[%d]", iProxyID);
    FreeProxy(this, iProxyID);
}

CTimerProxyMgr* CreateTimerProxyMgr()
{
    CTimerProxyMgr* p = new (std::nothrow) CTimerProxyMgr();
    if (p != nullptr && !p->CheckResource())
    {
        delete p;
        p = nullptr;
    }
    return p;
}

void DestroyTimerProxyMgr(CTimerProxyMgr* pMgr)
{
    delete pMgr;
}

} // namespace Ostrix

using Ostrix::CTimerProxy;
using Ostrix::CTimerProxyMgr;

// Pins the proxy of iProxyID under its member lock; NULL when none.
static CTimerProxy* PinProxy(CTimerProxyMgr* pMgr, i32 iProxyID)
{
    CTimerProxy* pProxy = nullptr;
    if (pMgr->LockMember(iProxyID))
    {
        pProxy = static_cast<CTimerProxy*>(pMgr->GetMember(iProxyID));
        if (pProxy != nullptr)
            pProxy->AddPin();
        pMgr->UnlockMember(iProxyID);
    }
    return pProxy;
}

// Drops the pin of an Interim_* call, then ends the run the call stopped.
static void UnpinProxy(CTimerProxy* pProxy)
{
    pProxy->ReleasePin();
    if (--Ostrix::t_iDeferEnd == 0 && Ostrix::t_pDeferredRun != nullptr)
    {
        Ostrix::CTimerProxyRun* pRun = Ostrix::t_pDeferredRun;
        Ostrix::t_pDeferredRun = nullptr;
        Ostrix::EndRun(pRun);
    }
}

namespace {

// Runs fnCall on the pinned proxy of iProxyID after the id and manager checks
// (pFunc names the caller in the log); fnMissing logs a proxy that is gone.
template <class FCALL, class FMISSING>
BOOL CallProxy(const char* pFunc, i32 iProxyID, FCALL fnCall, FMISSING fnMissing)
{
    if (iProxyID == SDK_INVALID_ID)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, iProxyID == SDK_INVALID_ID", pFunc);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    CTimerProxyMgr* pMgr = GetTimerProxyMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, GetTimerProxyMgr Failed", iProxyID, pFunc);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return 0;
    }
    CTimerProxy* pProxy = PinProxy(pMgr, iProxyID);
    if (pProxy == nullptr)
    {
        fnMissing();
        return 0;
    }
    ++Ostrix::t_iDeferEnd;
    BOOL bRet = fnCall(pProxy);
    UnpinProxy(pProxy);
    return bRet;
}

} // namespace

BOOL Interim_RigisterTimerProxy(i32 iProxyID, TIMER_PROXY_REGISTER* p)
{
    return CallProxy(
        "Interim_RigisterTimerProxy", iProxyID, [&](CTimerProxy* pProxy) { return pProxy->RigisterCommandIndex(p); },
        [&] { Log_Write(LOG_LEVEL_ERR, "[%d]Interim_RigisterTimerProxy, pProxy == NULL", iProxyID); });
}

BOOL Interim_UnRigisterTimerProxy(i32 iProxyID, u32 dwSessionIndex)
{
    return CallProxy(
        "Interim_UnRigisterTimerProxy", iProxyID,
        [&](CTimerProxy* pProxy) { return pProxy->UnRigisterCommandIndex(dwSessionIndex); },
        [&] {
            Log_Write(LOG_LEVEL_ERR, "[%d]Interim_UnRigisterTimerProxy, pProxy == NULL, iRigisterID[%d]", iProxyID,
                      dwSessionIndex);
        });
}
