// Shared/exclusive lock: readers count themselves in and out with one atomic
// each, a writer keeps the mutex and polls until no reader is counted.
#include "rw_lock.h"

#include <atomic>

#include "base/utils/core_utils.h"
#include "zem_sysutil.h"

namespace Ostrix {

CRWLock::CRWLock() : m_bValid(FALSE), m_iReaderCount(0), m_dwWriterDepth(0), m_dwWriterFlag(0)
{
    if (ZEM_MutexCreate(&m_stMutex, 0) == 0)
    {
        m_bValid = TRUE;
    }
}

CRWLock::~CRWLock()
{
    if (m_iReaderCount.load(std::memory_order_acquire) != 0 ||
        m_dwWriterDepth.load(std::memory_order_relaxed) != 0)
    {
        Utils_Assert();
    }
    if (m_bValid)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bValid = FALSE;
    }
}

// The reader's count-in and the writer's flag form a Dekker pair: each side
// stores its own word and then loads the other's, both seq_cst, so at least
// one of them sees the other (acquire/release alone would let both loads read
// the old values and let a reader and the writer in together).
BOOL CRWLock::ReadLock()
{
    if (!m_bValid)
    {
        return FALSE;
    }
    if (m_dwWriterFlag.load(std::memory_order_relaxed) == 0)
    {
        m_iReaderCount.fetch_add(1, std::memory_order_seq_cst);
        if (m_dwWriterFlag.load(std::memory_order_seq_cst) == 0)
        {
            return TRUE;
        }
        m_iReaderCount.fetch_sub(1, std::memory_order_release);
    }
    // A writer holds or is checking: count in under the mutex, which the
    // writer keeps while it holds (its owner gets in at once, re-entrantly).
    zem::zem_guard oLock(&m_stMutex);
    if (!oLock.IsLocked())
    {
        return FALSE;
    }
    m_iReaderCount.fetch_add(1, std::memory_order_acq_rel);
    return TRUE;
}

// A reader leaves without the mutex; the release order hands its work to the
// writer that next sees the count at 0.
BOOL CRWLock::ReadUnlock()
{
    if (!m_bValid)
    {
        return FALSE;
    }
    if ((m_iReaderCount.fetch_sub(1, std::memory_order_release) - 1) < 0)
    {
        Utils_Assert();
    }
    return TRUE;
}

// Called with the mutex held. The depth changes only under the mutex, by its
// owner: a non-zero depth means this thread already holds the write lock.
// Otherwise the flag is raised and kept only when no reader is counted.
BOOL CRWLock::EnterWithMutex()
{
    u32 dwDepth = m_dwWriterDepth.load(std::memory_order_relaxed);
    if (dwDepth != 0)
    {
        m_dwWriterDepth.store(dwDepth + 1, std::memory_order_relaxed);
        return TRUE;
    }
    m_dwWriterFlag.store(1, std::memory_order_seq_cst);
    if (m_iReaderCount.load(std::memory_order_seq_cst) == 0)
    {
        m_dwWriterDepth.store(1, std::memory_order_relaxed);
        return TRUE;
    }
    m_dwWriterFlag.store(0, std::memory_order_release);
    return FALSE;
}

BOOL CRWLock::WriteLock()
{
    for (;;)
    {
        if (ZEM_MutexLock(&m_stMutex) != 0)
        {
            return FALSE;
        }
        if (EnterWithMutex())
        {
            return TRUE;
        }
        ZEM_MutexUnlock(&m_stMutex);
        ZEM_Sleep(1);
    }
}

BOOL CRWLock::WriteUnlock()
{
    u32 dwDepth = m_dwWriterDepth.load(std::memory_order_relaxed);
    if (dwDepth == 0)
    {
        Utils_Assert();
        return FALSE;
    }
    m_dwWriterDepth.store(dwDepth - 1, std::memory_order_relaxed);
    if (dwDepth == 1)
    {
        m_dwWriterFlag.store(0, std::memory_order_release);
    }
    ZEM_MutexUnlock(&m_stMutex);
    return TRUE;
}

BOOL CRWLock::TryWriteLock()
{
    if (ZEM_MutexTryLock(&m_stMutex) != 0)
    {
        return FALSE;
    }
    if (EnterWithMutex())
    {
        return TRUE;
    }
    ZEM_MutexUnlock(&m_stMutex);
    return FALSE;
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
    return m_dwWriterDepth.load(std::memory_order_relaxed);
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

CRWLockGuard::~CRWLockGuard() { Release(); }

void CRWLockGuard::Release()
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
