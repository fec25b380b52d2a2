// Flexible thread pool.
#include "zem_threadpool_flex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "zem_error.h"
#include "zem_sync.h"
#include "zem_thread.h"

namespace
{

std::atomic<u32> g_dwDestroyWait{10000};

// Shared by the handle and every worker: a straggler that outlives a bounded
// Destroy keeps the state alive until it leaves.
struct FlexCore
{
    i32 iStackSize = 0;
    std::atomic<i32> bQuit{0};
    i32 iMaxThreads = 1;
    i32 iCurrThreads = 0;                // under mtx
    std::atomic<i32> iIdleThreads{0};
    u32 dwIdleTimeOut = 0;
    ZEM_THREADPOOLFLEX_ROUTINE pfnRoutine = nullptr;
    ZEM_SEM_T hWorkSem = 0;
    std::mutex mtx;
    std::condition_variable cvExit;      // notified when iCurrThreads drops
    std::deque<void*> queue;

    ~FlexCore()
    {
        if (hWorkSem)
            ZEM_SemDestroy(&hWorkSem);
    }
};

struct FlexPool
{
    std::shared_ptr<FlexCore> core;
};

// Ends a worker: under the lock, so Work's view of the count stays exact.
void LeaveLocked(FlexCore* pCore)
{
    --pCore->iCurrThreads;
    pCore->cvExit.notify_all();
}

u32 FlexWorker(void* pParam)
{
    std::shared_ptr<FlexCore>* pRef = static_cast<std::shared_ptr<FlexCore>*>(pParam);
    std::shared_ptr<FlexCore> core = std::move(*pRef);
    delete pRef;
    FlexCore* p = core.get();

    // A new worker is counted idle by Work from its start.
    bool bCounted = true;
    for (;;)
    {
        if (p->bQuit.load())
            break;
        if (!bCounted)
            p->iIdleThreads.fetch_add(1);
        bCounted = false;
        i32 iWait = ZEM_SemTimedWait(&p->hWorkSem, p->dwIdleTimeOut);
        p->iIdleThreads.fetch_sub(1);

        std::unique_lock<std::mutex> lk(p->mtx);
        if (iWait != 0)
        {
            // Idle time-out: retire unless work arrived meanwhile (Work posts
            // under this lock, so a last try here cannot miss it).
            if (p->bQuit.load() || ZEM_SemTimedWait(&p->hWorkSem, 0) != 0)
            {
                LeaveLocked(p);
                return 0;
            }
        }
        if (p->bQuit.load())
            break;
        if (p->queue.empty())
            continue;
        void* pItem = p->queue.front();
        p->queue.pop_front();
        lk.unlock();
        p->pfnRoutine(pItem);
    }
    std::lock_guard<std::mutex> lk(p->mtx);
    LeaveLocked(p);
    return 0;
}

} // namespace

ZEM_THREADPOOLFLEX_T ZEM_ThreadPoolFlex_Create(i32 iMaxThreads, u32 dwIdleTimeOut,
                                               ZEM_THREADPOOLFLEX_ROUTINE pfnRoutine,
                                               i32 iStackSize)
{
    if (iMaxThreads < 1 || !pfnRoutine || iStackSize < 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    FlexPool* pPool = new (std::nothrow) FlexPool;
    if (!pPool)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try
    {
        pPool->core = std::make_shared<FlexCore>();
    }
    catch (...)
    {
        delete pPool;
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    FlexCore* p = pPool->core.get();
    if (iStackSize == 0)
        p->iStackSize = 0x100000;
    else if (iStackSize < 0x10000)
        p->iStackSize = 0x10000;
    else
        p->iStackSize = iStackSize;
    p->iMaxThreads = iMaxThreads;
    p->dwIdleTimeOut = dwIdleTimeOut;
    p->pfnRoutine = pfnRoutine;
    if (ZEM_SemCreate(&p->hWorkSem, 0) != 0)
    {
        delete pPool;
        return nullptr;
    }
    return pPool;
}

i32 ZEM_ThreadPoolFlex_Work(ZEM_THREADPOOLFLEX_T hPool, void* pParam)
{
    FlexPool* pPool = static_cast<FlexPool*>(hPool);
    if (!pPool)
        return -1;
    FlexCore* p = pPool->core.get();
    std::lock_guard<std::mutex> lk(p->mtx);
    if (p->bQuit.load())
        return -1;
    try
    {
        p->queue.push_back(pParam);
    }
    catch (...)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    ZEM_SemPost(&p->hWorkSem);
    // More items waiting than idle workers to take them: add a worker.
    const i32 iIdle = p->iIdleThreads.load();
    if ((i32)p->queue.size() > iIdle && p->iCurrThreads < p->iMaxThreads)
    {
        auto* pRef = new (std::nothrow) std::shared_ptr<FlexCore>(pPool->core);
        p->iIdleThreads.fetch_add(1);
        if (pRef && ZEM_Thread_CreateDetached(FlexWorker, pRef, (u32)p->iStackSize) == 1)
        {
            ++p->iCurrThreads;
        }
        else
        {
            p->iIdleThreads.fetch_sub(1);
            delete pRef;
            if (p->iCurrThreads == 0)
            {
                // Nobody can serve it: take it back, and the post with it.
                p->queue.pop_back();
                ZEM_SemTimedWait(&p->hWorkSem, 0);
                return -1;
            }
        }
    }
    return 0;
}

i32 ZEM_ThreadPoolFlex_Destroy(ZEM_THREADPOOLFLEX_T hPool)
{
    FlexPool* pPool = static_cast<FlexPool*>(hPool);
    if (!pPool)
        return 0;
    FlexCore* p = pPool->core.get();
    i32 iExpected = 0;
    if (!p->bQuit.compare_exchange_strong(iExpected, 1))
        return 0;
    {
        std::unique_lock<std::mutex> lk(p->mtx);
        for (i32 i = 0; i < p->iCurrThreads; ++i)
            ZEM_SemPost(&p->hWorkSem);
        // Queued parameters are never given to the routine.
        p->queue.clear();
        const auto tEnd = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(g_dwDestroyWait.load());
        if (!p->cvExit.wait_until(lk, tEnd, [p] { return p->iCurrThreads == 0; }))
            ZEM_DebugOutput("ZEM_ThreadPoolFlex_Destroy: %d worker(s) still busy, left to finish\n",
                            p->iCurrThreads);
    }
    delete pPool;
    return 0;
}

i32 ZEM_ThreadPoolFlex_GetCurrCount(ZEM_THREADPOOLFLEX_T hPool)
{
    FlexPool* pPool = static_cast<FlexPool*>(hPool);
    if (!pPool)
        return -1;
    std::lock_guard<std::mutex> lk(pPool->core->mtx);
    return pPool->core->iCurrThreads;
}

i32 ZEM_ThreadPoolFlex_GetIdleCount(ZEM_THREADPOOLFLEX_T hPool)
{
    FlexPool* pPool = static_cast<FlexPool*>(hPool);
    return pPool ? pPool->core->iIdleThreads.load() : -1;
}

i32 ZEM_ThreadPoolFlex_GetStackSize(ZEM_THREADPOOLFLEX_T hPool)
{
    FlexPool* pPool = static_cast<FlexPool*>(hPool);
    return pPool ? pPool->core->iStackSize : -1;
}

u32 ZEM_ThreadPoolFlex_SetDestroyWait(u32 dwMilliseconds)
{
    return g_dwDestroyWait.exchange(dwMilliseconds);
}
