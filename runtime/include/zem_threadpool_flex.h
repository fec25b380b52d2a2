// Flexible thread pool: one routine, a FIFO of parameters, threads started on
// demand and retired after an idle time-out.
#pragma once

#include "zem_types.h"

typedef void* (*ZEM_THREADPOOLFLEX_ROUTINE)(void* pParam);
// Pool handle: the address of the pool's record, 0 on failure.
typedef void* ZEM_THREADPOOLFLEX_T;

// 0 for a maximum below 1, a null routine, a negative stack size or no memory.
// Stack size 0 means 1 MB; below 64 KB it is raised to 64 KB. Starts no thread.
ZEM_THREADPOOLFLEX_T ZEM_ThreadPoolFlex_Create(i32 iMaxThreads, u32 dwIdleTimeOut,
                                               ZEM_THREADPOOLFLEX_ROUTINE pfnRoutine,
                                               i32 iStackSize);
// Queues pParam for the routine. -1 for a null pool, a pool being destroyed,
// no memory, or a pool that has no thread and cannot start one.
i32 ZEM_ThreadPoolFlex_Work(ZEM_THREADPOOLFLEX_T hPool, void* pParam);
// Always 0. Parameters still queued are dropped; waits (bounded) for the
// workers to leave. Must not be called from one of the pool's threads.
i32 ZEM_ThreadPoolFlex_Destroy(ZEM_THREADPOOLFLEX_T hPool);

// Diagnostics and tests.
i32 ZEM_ThreadPoolFlex_GetCurrCount(ZEM_THREADPOOLFLEX_T hPool);
i32 ZEM_ThreadPoolFlex_GetStackSize(ZEM_THREADPOOLFLEX_T hPool);
i32 ZEM_ThreadPoolFlex_GetIdleCount(ZEM_THREADPOOLFLEX_T hPool);
// Bound of Destroy's wait for the workers, in ms (default 10000); returns the old one.
u32 ZEM_ThreadPoolFlex_SetDestroyWait(u32 dwMilliseconds);
