// Thread pools: the runtime's flexible pools sized by the core's configuration.
#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_sysutil.h"

#define UTILS_POOL_IDLE_TIMEOUT  5000   // a burst's workers retire soon after it (and free what they cached)
#define UTILS_POOL_STACK_SIZE    0x20000

ZEM_THREADPOOLFLEX_T Utils_CreateThreadPool(ZEM_THREADPOOLFLEX_ROUTINE fnWork, u32 dwMaxThreads)
{
    if (dwMaxThreads == 0)
    {
        PELLUM_THREADPOOL_PARAM stParam = {0, 0, 0};
        GetCoreGlobalCtrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&stParam), ENUM_PELLUM_THREADPOOL_DEFAULT);
        dwMaxThreads = stParam.dwMaxCount;
    }
    ZEM_THREADPOOLFLEX_T hPool =
        ZEM_ThreadPoolFlex_Create((i32)dwMaxThreads, UTILS_POOL_IDLE_TIMEOUT, fnWork, UTILS_POOL_STACK_SIZE);
    if (hPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_CreateThreadPool, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
    }
    return hPool;
}

BOOL Utils_PostWorkToThreadPool(ZEM_THREADPOOLFLEX_T hThreadPool, i32 iIgnored, void* pParam)
{
    (void)iIgnored;
    if (hThreadPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_PostWorkToThreadPool, Invalid hThreadPool[%d]", 0);
        return FALSE;
    }
    if (ZEM_ThreadPoolFlex_Work(hThreadPool, pParam) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_PostWorkToThreadPool, ZEM_ThreadPoolFlex_Work Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL Utils_DestroyThreadPool(ZEM_THREADPOOLFLEX_T hThreadPool)
{
    if (hThreadPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Utils_DestroyThreadPool, Invalid hThreadPool[%d]", 0);
        return FALSE;
    }
    ZEM_ThreadPoolFlex_Destroy(hThreadPool);
    return TRUE;
}
