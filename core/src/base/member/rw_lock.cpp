// Shared/exclusive lock: readers count themselves in under the mutex and out
// without it, a writer keeps the mutex and polls until no reader is counted.
#include "rw_lock.h"

#include <atomic>

#include "base/utils/core_utils.h"
#include "zem_sysutil.h"

namespace Ostrix {

CRWLock::CRWLock() : m_bValid(FALSE), m_iReaderCount(0), m_dwWriterDepth(0)
{
    if (ZEM_MutexCreate(&m_stMutex, 0) == 0)
    {
        m_bValid = TRUE;
    }
}

CRWLock::~CRWLock()
{
    if (m_iReaderCount.load(std::memory_order_acquire) != 0 ||
        m_dwWriterDepth.load(std::memory_order_acquire) != 0)
    {
        Utils_Assert();
    }
    if (m_bValid)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bValid = FALSE;
    }
}

BOOL CRWLock::ReadLock()
{
    if (ZEM_MutexLock(&m_stMutex) != 0)
    {
        return FALSE;
    }
    m_iReaderCount.fetch_add(1, std::memory_order_acq_rel);
    ZEM_MutexUnlock(&m_stMutex);
    return TRUE;
}

// A reader leaves without the mutex: a writer holds the mutex while it
// waits for the count to reach 0, so no reader can come in meanwhile, and
// the release order hands it the reader's work.
BOOL CRWLock::ReadUnlock()
{
    if (!m_bValid)
    {
        return FALSE;
    }
    if ((m_iReaderCount.fetch_sub(1, std::memory_order_acq_rel) - 1) < 0)
    {
        Utils_Assert();
    }
    return TRUE;
}

BOOL CRWLock::WriteLock()
{
    for (;;)
    {
        if (ZEM_MutexLock(&m_stMutex) != 0)
        {
            return FALSE;
        }
        if (m_iReaderCount.load(std::memory_order_acquire) == 0)
        {
            break;
        }
        ZEM_MutexUnlock(&m_stMutex);
        ZEM_Sleep(1);
    }
    m_dwWriterDepth.fetch_add(1, std::memory_order_acq_rel);
    return TRUE;
}

BOOL CRWLock::WriteUnlock()
{
    if (m_dwWriterDepth.load(std::memory_order_acquire) == 0)
    {
        Utils_Assert();
    }
    m_dwWriterDepth.fetch_sub(1, std::memory_order_acq_rel);
    ZEM_MutexUnlock(&m_stMutex);
    return TRUE;
}

BOOL CRWLock::TryWriteLock()
{
    if (ZEM_MutexTryLock(&m_stMutex) != 0)
    {
        return FALSE;
    }
    if (m_iReaderCount.load(std::memory_order_acquire) != 0)
    {
        ZEM_MutexUnlock(&m_stMutex);
        return FALSE;
    }
    m_dwWriterDepth.fetch_add(1, std::memory_order_acq_rel);
    return TRUE;
}

BOOL CRWLock::Lock(u32 dwMode)
{
    if (dwMode == 0)
    {
        return TRUE;
    }
    return dwMode == 1 ? ReadLock() : WriteLock();
}

BOOL CRWLock::Unlock(u32 dwMode)
{
    if (dwMode == 0)
    {
        return TRUE;
    }
    return dwMode == 1 ? ReadUnlock() : WriteUnlock();
}

i32 CRWLock::GetReaderCount()
{
    return m_iReaderCount.load(std::memory_order_acquire);
}

u32 CRWLock::GetWriterDepth()
{
    return m_dwWriterDepth.load(std::memory_order_acquire);
}

CRWLockGuard::CRWLockGuard(CRWLock* pLock, BOOL bRead) : m_bLocked(FALSE), m_bRead(FALSE), m_pLock(nullptr)
{
    if (pLock == nullptr || !pLock->CheckResource())
    {
        return;
    }
    BOOL bOk = bRead ? pLock->ReadLock() : pLock->WriteLock();
    if (bOk)
    {
        m_pLock = pLock;
        m_bRead = bRead;
        m_bLocked = TRUE;
    }
}

CRWLockGuard::~CRWLockGuard()
{
    if (m_bLocked && m_pLock != nullptr)
    {
        if (m_bRead)
        {
            m_pLock->ReadUnlock();
        }
        else
        {
            m_pLock->WriteUnlock();
        }
        m_bLocked = FALSE;
        m_pLock = nullptr;
    }
}

} // namespace Ostrix
