// Asynchronous link manager: the handle table of bindings (81920 slots, each
// with its own mutex made on first use) and the core's completion queue.
#include "link/async_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "zem_asyncio.h"
#include "zem_asyncio_pool.h"
#include "zem_error.h"
#include "zem_thread.h"

#define ASYNC_LINK_TRACE_ID   1
#define ASYNC_PRE_MEM_COUNT   100000
#define ASYNC_CHUNK_NUM       (ASYNC_MANAGER_TOTAL_NUM / ASYNC_MANAGER_CAP_STEP)

namespace Ostrix {

struct ASYNC_MANAGER_SLOT
{
    std::atomic<u32> bMutexCreated;
    ZEM_MUTEX_T   stMutex;
    i32           iIndex;      // -1 when free
    // NULL when free; written under stMutex, peeked without it.
    std::atomic<CLinkAsyncIO*> pObject;
};

CAsyncManager::CAsyncManager()
    : m_bInit(1), m_bMutex(FALSE), m_dwTotalNum(ASYNC_MANAGER_TOTAL_NUM), m_uiCurIndex(0),
      m_dwCurrentCap(ASYNC_MANAGER_CAP_STEP), m_dwCurrentCount(0), m_ppChunk(nullptr), m_hQueue(0), m_dwWorkers(0)
{
    m_ppChunk = (ASYNC_MANAGER_SLOT**)Memory_NewArray(sizeof(ASYNC_MANAGER_SLOT*) * ASYNC_CHUNK_NUM);
    if (m_ppChunk != nullptr)
        memset(m_ppChunk, 0, sizeof(ASYNC_MANAGER_SLOT*) * ASYNC_CHUNK_NUM);
    m_bMutex = ZEM_MutexCreate(&m_stMutex, 0) == 0;
    if (!m_bMutex || m_ppChunk == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CAsyncManager::CAsyncManager, ZEM_MutexCreate m_csLock Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        m_bInit = 0;
        return;
    }
    PELLUM_THREADPOOL_PARAM stParam = {0, 0, 0};
    GetCoreGlobalCtrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&stParam), ENUM_PELLUM_THREADPOOL_ASYNCIO);
    m_dwWorkers = stParam.dwMaxCount;
    m_hQueue = ZEM_AsyncIO_CreateQueueEx_New((i32)m_dwWorkers);
    if (m_hQueue == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CreateProtocolAsyncIO, ZEM_AsyncIO_CreateQueueEx2 Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutex = FALSE;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        m_bInit = 0;
        return;
    }
    ZEM_AsyncIO_UsePreMemEx(ASYNC_PRE_MEM_COUNT, TRUE);
}

CAsyncManager::~CAsyncManager()
{
    if (m_hQueue != 0)
    {
        ZEM_AsyncIO_DestroyQueueEx(m_hQueue);
        m_hQueue = 0;
    }
    if (m_ppChunk != nullptr)
    {
        for (u32 c = 0; c < ASYNC_CHUNK_NUM; ++c)
        {
            ASYNC_MANAGER_SLOT* pChunk = m_ppChunk[c];
            if (pChunk == nullptr)
                continue;
            for (u32 i = 0; i < ASYNC_MANAGER_CAP_STEP; ++i)
                if (pChunk[i].bMutexCreated)
                    ZEM_MutexDestroy(&pChunk[i].stMutex);
            Memory_DelArray(pChunk);
        }
        Memory_DelArray(m_ppChunk);
        m_ppChunk = nullptr;
    }
    if (m_bMutex)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutex = FALSE;
    }
}

ASYNC_MANAGER_SLOT* CAsyncManager::Slot(i32 iHandle, BOOL bCreate)
{
    if (m_ppChunk == nullptr || iHandle < 0 || (u32)iHandle >= m_dwTotalNum)
        return nullptr;
    u32 c = (u32)iHandle / ASYNC_MANAGER_CAP_STEP;
    ASYNC_MANAGER_SLOT* pChunk = std::atomic_ref(m_ppChunk[c]).load(std::memory_order_acquire);
    if (pChunk == nullptr)
    {
        if (!bCreate)
            return nullptr;
        // Chunks are made under m_csLock (CreateHandle holds it).
        pChunk = (ASYNC_MANAGER_SLOT*)Memory_NewArray(sizeof(ASYNC_MANAGER_SLOT) * ASYNC_MANAGER_CAP_STEP);
        if (pChunk == nullptr)
            return nullptr;
        memset(static_cast<void*>(pChunk), 0, sizeof(ASYNC_MANAGER_SLOT) * ASYNC_MANAGER_CAP_STEP);
        for (u32 i = 0; i < ASYNC_MANAGER_CAP_STEP; ++i)
            pChunk[i].iIndex = -1;
        std::atomic_ref(m_ppChunk[c]).store(pChunk, std::memory_order_release);
    }
    return &pChunk[(u32)iHandle % ASYNC_MANAGER_CAP_STEP];
}

i32 CAsyncManager::CreateHandle(CLinkAsyncIO* pObject)
{
    if (pObject == nullptr)
    {
        Log_WriteTrace(ASYNC_LINK_TRACE_ID, "CAsyncManager::CreateHandle, pObject == NULL");
        return -1;
    }
    zem::zem_guard oLock(m_bInit ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "CAsyncManager::CreateHandle, ZEM_MutexLock Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        return -1;
    }
    i32 iHandle = -1;
    u32 dwScan = m_dwCurrentCap;
    for (u32 n = 0; n < dwScan && iHandle < 0; ++n)
    {
        if (m_uiCurIndex >= m_dwCurrentCap)
        {
            if (m_dwCurrentCount < m_dwCurrentCap || m_dwCurrentCap >= m_dwTotalNum)
            {
                if (n + 1 == dwScan)
                    Log_WriteTrace(ASYNC_LINK_TRACE_ID,
                                   "CAsyncManager::CreateHandle, RestIndex, m_dwCurrentCap[%d], m_uiCurIndex[%d], "
                                   "m_dwTotalNum[%d]",
                                   m_dwCurrentCap.load(), m_uiCurIndex, m_dwTotalNum);
                m_uiCurIndex = 0;
            }
            else
            {
                m_dwCurrentCap.store(std::min(m_dwCurrentCap.load() + ASYNC_MANAGER_CAP_STEP, m_dwTotalNum));
                dwScan = m_dwCurrentCap;
            }
        }
        u32 dwIndex = m_uiCurIndex++;
        ASYNC_MANAGER_SLOT* pSlot = Slot((i32)dwIndex, TRUE);
        if (pSlot == nullptr || pSlot->pObject.load(std::memory_order_relaxed) != nullptr)
            continue;
        if (!pSlot->bMutexCreated)
        {
            if (ZEM_MutexCreate(&pSlot->stMutex, 0) != 0)
            {
                Log_Write(LOG_LEVEL_ERR, "CAsyncManager::CreateHandle, ZEM_MutexCreate Failed, syserror[%d]",
                          ZEM_GetSystemLastError());
                Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                continue;
            }
            pSlot->bMutexCreated.store(1, std::memory_order_release);
        }
        // A free slot's mutex is held only by a late completion of the
        // binding that had the slot or by its destroy; such a slot is passed
        // over, so that no caller, whatever locks it holds, waits here for a
        // completion callback.
        zem::zem_guard oSlotLock(&pSlot->stMutex, zem::zem_try_lock);
        if (!oSlotLock.IsLocked())
            continue;
        if (pSlot->pObject.load(std::memory_order_relaxed) == nullptr)
        {
            pSlot->iIndex = (i32)dwIndex;
            pSlot->pObject.store(pObject, std::memory_order_release);
            m_dwCurrentCount.fetch_add(1);
            iHandle = (i32)dwIndex;
            Log_WriteTrace(ASYNC_LINK_TRACE_ID,
                           "CAsyncManager::CreateHandle, m_dwCurrentCap[%d], m_dwCurrentCount[%d], iHandle[%d]",
                           m_dwCurrentCap.load(), m_dwCurrentCount.load(), iHandle);
        }
    }
    return iHandle;
}

void CAsyncManager::DestroyHandle(i32 iHandle)
{
    if (iHandle < 0 || (u32)iHandle >= m_dwTotalNum)
    {
        Log_WriteTrace(ASYNC_LINK_TRACE_ID, "CAsyncManager::DestroyHandle, Invalid Param, iHandle[%d], m_dwTotalNum[%d]",
                       iHandle, m_dwTotalNum);
        return;
    }
    ASYNC_MANAGER_SLOT* pSlot = Slot(iHandle, FALSE);
    if (pSlot == nullptr || pSlot->pObject.load(std::memory_order_acquire) == nullptr)
    {
        Log_WriteTrace(ASYNC_LINK_TRACE_ID,
                       "CAsyncManager::DestroyHandle, pCallClass is NULL, iHandle[%d], m_dwTotalNum[%d]", iHandle,
                       m_dwTotalNum);
        return;
    }
    zem::zem_guard oLock(pSlot->bMutexCreated ? &pSlot->stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "CAsyncManager::DestroyHandle, LockMember Failed, iHandle[%d], syserror[%d]", iHandle,
                  ZEM_GetSystemLastError());
        return;
    }
    pSlot->iIndex = -1;
    pSlot->pObject.store(nullptr, std::memory_order_release);
    m_dwCurrentCount.fetch_sub(1);
    Log_WriteTrace(ASYNC_LINK_TRACE_ID,
                   "CAsyncManager::DestroyHandle, m_dwCurrentCap[%d], m_dwCurrentCount[%d], iHandle[%d]",
                   m_dwCurrentCap.load(), m_dwCurrentCount.load(), iHandle);
}

BOOL CAsyncManager::LockHandle(i32 iHandle)
{
    ASYNC_MANAGER_SLOT* pSlot = Slot(iHandle, FALSE);
    if (pSlot == nullptr || !pSlot->bMutexCreated.load(std::memory_order_acquire))
        return FALSE;
    return ZEM_MutexLock(&pSlot->stMutex) == 0;
}

void CAsyncManager::UnlockHandle(i32 iHandle)
{
    ASYNC_MANAGER_SLOT* pSlot = Slot(iHandle, FALSE);
    if (pSlot != nullptr && pSlot->bMutexCreated)
        ZEM_MutexUnlock(&pSlot->stMutex);
}

CLinkAsyncIO* CAsyncManager::GetObjectByHandle(i32 iHandle)
{
    if (iHandle < 0 || (u32)iHandle >= m_dwTotalNum)
    {
        Log_Write(LOG_LEVEL_ERR, "CAsyncManager::GetObjectByHandle, Invalid Param, iHandle[%d], m_dwTotalNum[%d]",
                  iHandle, m_dwTotalNum);
        return nullptr;
    }
    ASYNC_MANAGER_SLOT* pSlot = Slot(iHandle, FALSE);
    return pSlot != nullptr ? pSlot->pObject.load(std::memory_order_acquire) : nullptr;
}

} // namespace Ostrix
