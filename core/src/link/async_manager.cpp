// Asynchronous link manager: the core's completion queue.
#include "async_manager.h"

#include "core_global_ctrl.h"
#include "log_write.h"
#include "zem_asyncio.h"
#include "zem_error.h"

namespace Ostrix {

CAsyncManager::CAsyncManager()
    : m_bMutex(FALSE), m_hQueue(ZEM_INVALID_HANDLE), m_dwWorkers(0)
{
    m_bMutex = ZEM_MutexCreate(&m_stMutex, 0) == 0;
    PELLUM_THREADPOOL_PARAM stParam = {0, 0, 0};
    GetCoreGlobalCtrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&stParam), ENUM_PELLUM_THREADPOOL_ASYNCIO);
    m_dwWorkers = stParam.dwMaxCount;
    m_hQueue = ZEM_AsyncIO_CreateQueueEx((i32)m_dwWorkers, 0);
    if (m_hQueue == ZEM_INVALID_HANDLE)
    {
        Log_Write(LOG_LEVEL_ERR, "CreateProtocolAsyncIO, ZEM_AsyncIO_CreateQueueEx2 Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        GetCoreGlobalCtrl()->SetLastError(OSTRIX_ERR_RESOURCE);
    }
}

CAsyncManager::~CAsyncManager()
{
    if (m_hQueue != ZEM_INVALID_HANDLE)
    {
        ZEM_AsyncIO_DestroyQueueEx(m_hQueue);
        m_hQueue = ZEM_INVALID_HANDLE;
    }
    if (m_bMutex)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutex = FALSE;
    }
}

} // namespace Ostrix
