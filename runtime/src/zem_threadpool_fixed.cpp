// Fixed thread pool: a table of 64 pools, each with up to 512 worker slots.
#include "zem_threadpool_fixed.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <new>
#include <vector>

#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_thread.h"

namespace
{

struct THREAD_POOL_S;

struct WORKER_S
{
    i32 iIndex;
    THREAD_POOL_S* pPool;
    i32 bIdle;
    std::atomic<i32> bQuit;
    ZEM_HANDLE hThread;
    ZEM_SEM_T hSem;
    ZEM_THREADPOOL_ROUTINE pfnRoutine;
    void* pParam;
};

struct THREAD_POOL_S
{
    i32 bInUse;
    std::atomic<i32> bQuit;
    u32 dwMaxCount;
    u32 dwInitCount;
    u32 dwCurrCount;
    u32 dwStackSize;
    u32 dwIdleTimeOut;
    ZEM_MUTEX_T stMutex;
    WORKER_S astWorker[MAX_THREAD_PER_THREADPOOL];
    // Handles of retired threads, joined by the next start or by Destroy.
    std::vector<ZEM_HANDLE>* pRetired;
};

bool g_bTableSetUp = false;
ZEM_MUTEX_T g_stTableMutex;
THREAD_POOL_S* g_pTable = nullptr;   // MAX_THREAD_POOL_NUM records, built once

} // namespace

static void ReapRetired(THREAD_POOL_S* p)
{
    // Called with the pool mutex held; a retired thread no longer takes it.
    if (!p->pRetired)
        return;
    for (ZEM_HANDLE h : *p->pRetired)
        ZEM_Thread_Wait(h);
    p->pRetired->clear();
}

static void ClearWorker(WORKER_S* w)
{
    w->bIdle = 0;
    w->hThread = 0;
    w->hSem = 0;
    w->pfnRoutine = nullptr;
    w->pParam = nullptr;
}

static u32 f_Thread_Svc(void* pParam)
{
    WORKER_S* w = static_cast<WORKER_S*>(pParam);
    if (!w)
    {
        ZEM_DebugOutput("!!! f_Thread_Svc pParam == NULL error, return NULL 1\n");
        return 0;
    }
    THREAD_POOL_S* p = w->pPool;
    for (;;)
    {
        const bool bForever = p->dwIdleTimeOut == ZEM_INFINITE || (u32)w->iIndex < p->dwInitCount;
        if (bForever)
        {
            if (ZEM_SemWait(&w->hSem) != 0)
                continue;
        }
        else if (ZEM_SemTimedWait(&w->hSem, p->dwIdleTimeOut) != 0)
        {
            zem::zem_guard oLock(&p->stMutex);
            if (ZEM_SemTimedWait(&w->hSem, 0) != 0)
            {
                // Retire with the mutex held until the record is free.
                ZEM_SemDestroy(&w->hSem);
                try
                {
                    p->pRetired->push_back(w->hThread);
                }
                catch (...)
                {
                }
                ClearWorker(w);
                --p->dwCurrCount;
                return 0;
            }
        }
        if (w->bQuit.load())
            return 0;
        if (w->pfnRoutine)
        {
            w->pfnRoutine(w->pParam);
            w->pfnRoutine = nullptr;
            w->pParam = nullptr;
        }
        zem::zem_guard oLock(&p->stMutex);
        w->bIdle = 1;
    }
}

// Pool mutex held.
static i32 ZEM_CreateThread_Local(THREAD_POOL_S* p)
{
    if (p->dwCurrCount == p->dwMaxCount)
    {
        ZEM_DebugOutput("!!! ZEM_CreateThread_Local (pThreadPool->nCurrCount == pThreadPool->nMaxCount) error, return -1, 1\n");
        return -1;
    }
    ReapRetired(p);
    WORKER_S* w = nullptr;
    for (u32 i = 0; i < p->dwMaxCount; ++i)
    {
        if (p->astWorker[i].hThread == 0)
        {
            w = &p->astWorker[i];
            w->iIndex = (i32)i;
            break;
        }
    }
    if (!w)
        return -1;
    w->pfnRoutine = nullptr;
    if (ZEM_SemCreate(&w->hSem, 0) != 0)
    {
        ZEM_DebugOutput("!!! ZEM_CreateThread_Local ZEM_SemCreate error, return -1 2\n");
        return -1;
    }
    w->bQuit = 0;
    w->pPool = p;
    // Handle stored before the thread can retire and hand it back.
    w->bIdle = 0;
    ZEM_HANDLE h = ZEM_Thread_Create(f_Thread_Svc, w, p->dwStackSize ? p->dwStackSize : 0x100000, 0, 0, 0);
    if (!h)
    {
        ZEM_DebugOutput("!!! ZEM_CreateThread_Local ZEM_Thread_Create error, return -1 3\n");
        ZEM_SemDestroy(&w->hSem);
        ClearWorker(w);
        return -1;
    }
    w->hThread = h;
    w->bIdle = 1;
    ++p->dwCurrCount;
    return 0;
}

static WORKER_S* ZEM_GetIdle_Local(THREAD_POOL_S* p)
{
    WORKER_S* pFound = nullptr;
    zem::zem_guard oLock(&p->stMutex);
    for (u32 i = 0; i < p->dwMaxCount; ++i)
    {
        WORKER_S* w = &p->astWorker[i];
        if (w->bIdle == 1 && w->hThread != 0)
        {
            w->bIdle = 0;
            pFound = w;
            break;
        }
    }
    return pFound;
}

static i32 ZEM_DestroyThread_Local(THREAD_POOL_S* p)
{
    zem::zem_guard oLock(&p->stMutex);
    ReapRetired(p);
    if (p->dwCurrCount == 0)
    {
        return -1;
    }
    WORKER_S* w = nullptr;
    for (u32 i = 0; i < MAX_THREAD_PER_THREADPOOL; ++i)
    {
        if (p->astWorker[i].hThread != 0)
        {
            w = &p->astWorker[i];
            break;
        }
    }
    if (!w)
    {
        return 0;
    }
    w->bIdle = 0;
    w->bQuit = 1;
    ZEM_SemPost(&w->hSem);
    ZEM_HANDLE h = w->hThread;
    oLock.release();
    ZEM_Thread_Wait(h);
    zem::zem_guard oLock2(&p->stMutex);
    ZEM_SemDestroy(&w->hSem);
    ClearWorker(w);
    --p->dwCurrCount;
    return 0;
}

static i32 ZEM_InitThread_Local(THREAD_POOL_S* p)
{
    if (ZEM_MutexCreate(&p->stMutex) != 0)
        return -1;
    bool bFailed = false;
    zem::zem_guard oLock(&p->stMutex);
    for (u32 i = 0; i < p->dwInitCount; ++i)
    {
        if (ZEM_CreateThread_Local(p) != 0)
        {
            ZEM_DebugOutput("!!! ZEM_InitThread_Local ZEM_CreateThread_Local error, return -1 2\n");
            bFailed = true;
            break;
        }
    }
    oLock.release();
    if (bFailed)
    {
        p->bQuit = 1;
        for (u32 i = 0; i < p->dwMaxCount; ++i)
            ZEM_DestroyThread_Local(p);
        ZEM_MutexDestroy(&p->stMutex);
        return -1;
    }
    return 0;
}

static THREAD_POOL_S* ZEM_GetIdleThreadPool_Local()
{
    THREAD_POOL_S* pFound = nullptr;
    zem::zem_guard oLock(&g_stTableMutex);
    for (int i = 0; i < MAX_THREAD_POOL_NUM; ++i)
    {
        if (!g_pTable[i].bInUse)
        {
            g_pTable[i].bInUse = 1;
            pFound = &g_pTable[i];
            break;
        }
    }
    return pFound;
}

static void GiveBack(THREAD_POOL_S* p)
{
    zem::zem_guard oLock(&g_stTableMutex);
    p->bInUse = 0;
}

i32 ZEM_ThreadPool_TableInit()
{
    if (!g_pTable)
    {
        g_pTable = new (std::nothrow) THREAD_POOL_S[MAX_THREAD_POOL_NUM];
        if (!g_pTable)
            return -1;
        for (int i = 0; i < MAX_THREAD_POOL_NUM; ++i)
        {
            g_pTable[i].bInUse = 0;
            g_pTable[i].pRetired = new (std::nothrow) std::vector<ZEM_HANDLE>;
            if (!g_pTable[i].pRetired)
                return -1;
        }
    }
    if (ZEM_MutexCreate(&g_stTableMutex) != 0)
        return -1;
    for (int i = 0; i < MAX_THREAD_POOL_NUM; ++i)
    {
        THREAD_POOL_S* p = &g_pTable[i];
        p->bInUse = 0;
        p->bQuit = 0;
        p->dwMaxCount = p->dwInitCount = p->dwCurrCount = 0;
        for (WORKER_S& w : p->astWorker)
        {
            ClearWorker(&w);
            w.bQuit = 0;
        }
    }
    g_bTableSetUp = true;
    return 0;
}

void ZEM_ThreadPool_TableFini()
{
    if (!g_bTableSetUp)
        return;
    // Pools that still exist are neither stopped nor freed.
    ZEM_MutexDestroy(&g_stTableMutex);
    g_bTableSetUp = false;
}

ZEM_THREADPOOL_T ZEM_ThreadPool_Create(u32 dwInitCount, u32 dwMaxCount, u32 dwStackSize,
                                       u32 dwIdleTimeOut)
{
    if (dwMaxCount > MAX_THREAD_PER_THREADPOOL)
    {
        ZEM_DebugOutput("!!! ZEM_ThreadPool_Create nMaxCount > MAX_THREAD_PER_THREADPOOL error, return -1 1\n");
        return nullptr;
    }
    THREAD_POOL_S* p = g_bTableSetUp ? ZEM_GetIdleThreadPool_Local() : nullptr;
    if (!p)
    {
        ZEM_DebugOutput("!!! ZEM_ThreadPool_Create ZEM_GetIdleThreadPool_Local error, return -1 2\n");
        return nullptr;
    }
    p->dwInitCount = dwInitCount;
    p->dwMaxCount = dwMaxCount;
    p->dwStackSize = dwStackSize;
    p->dwIdleTimeOut = dwIdleTimeOut;
    p->dwCurrCount = 0;
    p->bQuit = 0;
    if (dwInitCount > dwMaxCount || ZEM_InitThread_Local(p) != 0)
    {
        ZEM_DebugOutput("!!! ZEM_ThreadPool_Create ZEM_InitThread_Local error, return -1 3\n");
        GiveBack(p);
        return nullptr;
    }
    p->bQuit = 0;
    return p;
}

ZEM_THREADPOOL_T ZEM_ThreadPool_CreateEx(u32 dwInitCount, u32 dwMaxCount, u32 dwStackSize)
{
    return ZEM_ThreadPool_Create(dwInitCount, dwMaxCount, dwStackSize, ZEM_INFINITE);
}

ZEM_THREADPOOL_T ZEM_ThreadPool_CreateDefault(u32 dwInitCount, u32 dwMaxCount)
{
    return ZEM_ThreadPool_Create(dwInitCount, dwMaxCount, 0, ZEM_INFINITE);
}

i32 ZEM_ThreadPool_WorkEx(ZEM_THREADPOOL_T hPool, ZEM_THREADPOOL_ROUTINE pfnRoutine,
                          void* pParam, BOOL bWait)
{
    THREAD_POOL_S* p = static_cast<THREAD_POOL_S*>(hPool);
    if (!p || !pfnRoutine)
    {
        ZEM_DebugOutput("!!! ZEM_ThreadPool_Work param error, return -1 1\n");
        return -1;
    }
    for (;;)
    {
        if (p->bQuit.load())
            return -1;
        zem::zem_guard oLock(&p->stMutex);
        WORKER_S* w = ZEM_GetIdle_Local(p);
        if (!w && p->dwCurrCount < p->dwMaxCount)
        {
            if (ZEM_CreateThread_Local(p) != 0)
            {
                return -1;
            }
            w = ZEM_GetIdle_Local(p);
        }
        if (w)
        {
            w->pfnRoutine = pfnRoutine;
            w->pParam = pParam;
            ZEM_SemPost(&w->hSem);
            return 0;
        }
        oLock.release();
        if (!bWait)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

i32 ZEM_ThreadPool_Work(ZEM_THREADPOOL_T hPool, ZEM_THREADPOOL_ROUTINE pfnRoutine, void* pParam)
{
    return ZEM_ThreadPool_WorkEx(hPool, pfnRoutine, pParam, FALSE);
}

i32 ZEM_ThreadPool_Destroy(ZEM_THREADPOOL_T hPool)
{
    THREAD_POOL_S* p = static_cast<THREAD_POOL_S*>(hPool);
    if (!p)
    {
        ZEM_DebugOutput("!!! ZEM_ThreadPool_Destroy pThreadPool == NULL return\n");
        return -1;
    }
    p->bQuit = 1;
    for (u32 i = 0; i < p->dwMaxCount; ++i)
        ZEM_DestroyThread_Local(p);
    zem::zem_guard oLock(&p->stMutex);
    ReapRetired(p);
    oLock.release();
    ZEM_MutexDestroy(&p->stMutex);
    if (g_bTableSetUp)
        GiveBack(p);
    else
        p->bInUse = 0;
    return 0;
}

i32 ZEM_ThreadPool_GetCurrCount(ZEM_THREADPOOL_T hPool)
{
    THREAD_POOL_S* p = static_cast<THREAD_POOL_S*>(hPool);
    if (!p)
        return -1;
    zem::zem_guard oLock(&p->stMutex);
    i32 n = (i32)p->dwCurrCount;
    return n;
}

namespace zem
{

i32 zem_threadpool::create(u32 dwInitCount, u32 dwMaxCount)
{
    m_hPool = ZEM_ThreadPool_CreateDefault(dwInitCount, dwMaxCount);
    return m_hPool ? 0 : -1;
}

i32 zem_threadpool::destroy()
{
    i32 iRet = ZEM_ThreadPool_Destroy(m_hPool);
    m_hPool = nullptr;
    return iRet;
}

i32 zem_threadpool::work(ZEM_THREADPOOL_ROUTINE pfnRoutine, void* pParam)
{
    return ZEM_ThreadPool_Work(m_hPool, pfnRoutine, pParam);
}

} // namespace zem
