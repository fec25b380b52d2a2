// Asynchronous link manager: the handle table of asynchronous-I/O objects and
// the core's completion queue.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class CAsyncManager
{
public:
    CAsyncManager();
    ~CAsyncManager();

    ZEM_HANDLE GetQueue() { return m_hQueue; }
    BOOL HasQueue() { return m_hQueue != ZEM_INVALID_HANDLE; }
    u32  GetWorkerCount() { return m_dwWorkers; }

private:
    ZEM_MUTEX_T m_stMutex;
    BOOL        m_bMutex;
    ZEM_HANDLE  m_hQueue;
    u32         m_dwWorkers;
};

} // namespace Ostrix
