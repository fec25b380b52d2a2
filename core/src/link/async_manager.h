// Asynchronous link manager: the handle table of asynchronous-I/O bindings and
// the core's completion queue.
#pragma once

#include <atomic>

#include "zem_mutex.h"
#include "zem_types.h"

#define ASYNC_MANAGER_TOTAL_NUM   81920
#define ASYNC_MANAGER_CAP_STEP    128

namespace Ostrix {

class CLinkAsyncIO;
struct ASYNC_MANAGER_SLOT;

class CAsyncManager
{
public:
    CAsyncManager();
    ~CAsyncManager();

    BOOL CheckResource() { return m_bInit && HasQueue(); }
    ZEM_HANDLE GetQueue() { return m_hQueue; }
    BOOL HasQueue() { return m_hQueue != ZEM_INVALID_HANDLE && m_hQueue != 0; }
    u32  GetWorkerCount() { return m_dwWorkers; }

    // A handle 0..81919 for the binding, or -1.
    i32  CreateHandle(CLinkAsyncIO* pObject);
    void DestroyHandle(i32 iHandle);
    BOOL LockHandle(i32 iHandle);
    void UnlockHandle(i32 iHandle);
    CLinkAsyncIO* GetObjectByHandle(i32 iHandle);
    u32  GetCurrentCount() { return m_dwCurrentCount; }
    u32  GetCurrentCap() { return m_dwCurrentCap; }

private:
    ASYNC_MANAGER_SLOT* Slot(i32 iHandle, BOOL bCreate);

    u32          m_bInit;
    ZEM_MUTEX_T  m_stMutex;       // m_csLock: guards allocation
    BOOL         m_bMutex;
    u32          m_dwTotalNum;
    u32          m_uiCurIndex;
    std::atomic<u32> m_dwCurrentCap;  // written under m_stMutex, read anywhere
    std::atomic<u32> m_dwCurrentCount;
    ASYNC_MANAGER_SLOT** m_ppChunk;  // slots in chunks of 128, made on first use
    ZEM_HANDLE   m_hQueue;
    u32          m_dwWorkers;
};

} // namespace Ostrix
