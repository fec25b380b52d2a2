// Fixed thread pool: each worker owns a slot, a semaphore and one work item.
#pragma once

#include "zem_types.h"

#define MAX_THREAD_POOL_NUM        64
#define MAX_THREAD_PER_THREADPOOL  512

typedef void* (*ZEM_THREADPOOL_ROUTINE)(void* pParam);
// Pool handle: the address of the pool's record, 0 on failure.
typedef void* ZEM_THREADPOOL_T;

// Initial threads live until Destroy; threads added above them (up to the
// maximum, at most 512) retire after dwIdleTimeOut ms without work
// (0xFFFFFFFF: never). Stack size 0 means 1 MB. Needs ZEM_Init.
ZEM_THREADPOOL_T ZEM_ThreadPool_Create(u32 dwInitCount, u32 dwMaxCount, u32 dwStackSize,
                                       u32 dwIdleTimeOut);
ZEM_THREADPOOL_T ZEM_ThreadPool_CreateEx(u32 dwInitCount, u32 dwMaxCount, u32 dwStackSize);
ZEM_THREADPOOL_T ZEM_ThreadPool_CreateDefault(u32 dwInitCount, u32 dwMaxCount);
// 0 when a thread took the work, -1 otherwise. With bWait set, retries every
// 5 ms until a thread is free (or the pool is being destroyed).
i32 ZEM_ThreadPool_WorkEx(ZEM_THREADPOOL_T hPool, ZEM_THREADPOOL_ROUTINE pfnRoutine,
                          void* pParam, BOOL bWait);
i32 ZEM_ThreadPool_Work(ZEM_THREADPOOL_T hPool, ZEM_THREADPOOL_ROUTINE pfnRoutine, void* pParam);
// Waits for every running routine, then frees the record. -1 for null.
i32 ZEM_ThreadPool_Destroy(ZEM_THREADPOOL_T hPool);

// Table set-up and release, driven by ZEM_Init / ZEM_Fini.
i32 ZEM_ThreadPool_TableInit();
void ZEM_ThreadPool_TableFini();

// Current number of threads of a pool (diagnostics and tests); -1 for null.
i32 ZEM_ThreadPool_GetCurrCount(ZEM_THREADPOOL_T hPool);

namespace zem
{

class zem_threadpool
{
public:
    zem_threadpool() : m_hPool(0) {}
    ~zem_threadpool() {}

    // 0, or -1 when the pool could not be made.
    i32 create(u32 dwInitCount, u32 dwMaxCount);
    i32 destroy();
    i32 work(ZEM_THREADPOOL_ROUTINE pfnRoutine, void* pParam);

private:
    ZEM_THREADPOOL_T m_hPool;
};

} // namespace zem
