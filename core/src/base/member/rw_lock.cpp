// Shared/exclusive lock: readers count themselves in under the mutex, a
// writer keeps the mutex and polls until no reader is counted.
#include "rw_lock.h"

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
    if (__atomic_load_n(&m_iReaderCount, __ATOMIC_ACQUIRE) != 0 ||
        __atomic_load_n(&m_dwWriterDepth, __ATOMIC_ACQUIRE) != 0)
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
    __atomic_add_fetch(&m_iReaderCount, 1, __ATOMIC_ACQ_REL);
    ZEM_MutexUnlock(&m_stMutex);
    return TRUE;
}

BOOL CRWLock::ReadUnlock()
{
    if (ZEM_MutexLock(&m_stMutex) != 0)
    {
        return FALSE;
    }
    if (__atomic_sub_fetch(&m_iReaderCount, 1, __ATOMIC_ACQ_REL) < 0)
    {
        Utils_Assert();
    }
    ZEM_MutexUnlock(&m_stMutex);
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
        if (__atomic_load_n(&m_iReaderCount, __ATOMIC_ACQUIRE) == 0)
        {
            break;
        }
        ZEM_MutexUnlock(&m_stMutex);
        ZEM_Sleep(1);
    }
    __atomic_add_fetch(&m_dwWriterDepth, 1, __ATOMIC_ACQ_REL);
    return TRUE;
}

BOOL CRWLock::WriteUnlock()
{
    if (__atomic_load_n(&m_dwWriterDepth, __ATOMIC_ACQUIRE) == 0)
    {
        Utils_Assert();
    }
    __atomic_sub_fetch(&m_dwWriterDepth, 1, __ATOMIC_ACQ_REL);
    ZEM_MutexUnlock(&m_stMutex);
    return TRUE;
}

BOOL CRWLock::TryWriteLock()
{
    if (ZEM_MutexTryLock(&m_stMutex) != 0)
    {
        return FALSE;
    }
    if (__atomic_load_n(&m_iReaderCount, __ATOMIC_ACQUIRE) != 0)
    {
        ZEM_MutexUnlock(&m_stMutex);
        return FALSE;
    }
    __atomic_add_fetch(&m_dwWriterDepth, 1, __ATOMIC_ACQ_REL);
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
    return __atomic_load_n(&m_iReaderCount, __ATOMIC_ACQUIRE);
}

u32 CRWLock::GetWriterDepth()
{
    return __atomic_load_n(&m_dwWriterDepth, __ATOMIC_ACQUIRE);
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
