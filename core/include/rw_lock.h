// Shared/exclusive lock on one recursive runtime mutex, a reader count and a writer flag.
#pragma once

#include <atomic>

#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

// Readers count themselves in with one atomic add and take the mutex only
// when a writer holds the lock or is checking for readers; a writer keeps the
// mutex while it holds the lock and polls (1 ms, mutex released between
// polls) for readers to leave. The write lock is re-entrant for its owner.
// The reader count includes a reader passing through on its way to the mutex.
class CRWLock
{
public:
    CRWLock();
    virtual ~CRWLock();

    BOOL CheckResource() const { return m_bValid; }
    BOOL ReadLock();
    BOOL ReadUnlock();
    BOOL WriteLock();
    BOOL WriteUnlock();
    // Never waits: 0 when another thread holds the mutex or a reader is counted.
    BOOL TryWriteLock();
    // Mode 0: nothing; 1: read; anything else: write.
    BOOL Lock(u32 dwMode);
    BOOL Unlock(u32 dwMode);

    i32 GetReaderCount();
    u32 GetWriterDepth();

private:
    BOOL EnterWithMutex();

    ZEM_MUTEX_T  m_stMutex;
    BOOL         m_bValid;
    std::atomic<i32> m_iReaderCount;
    // Written only by the mutex owner.
    std::atomic<u32> m_dwWriterDepth;
    // Non-zero while a writer holds the lock or checks for readers.
    std::atomic<u32> m_dwWriterFlag;
};

// Scoped holder of a CRWLock, the reader/writer counterpart of zem_guard:
// takes the read (bRead) or write lock, gives it back at its end or at
// Release(). A null lock or one without its mutex is not taken.
class CRWLockGuard
{
public:
    CRWLockGuard(CRWLock* pLock, BOOL bRead);
    virtual ~CRWLockGuard();
    CRWLockGuard(const CRWLockGuard&) = delete;
    CRWLockGuard& operator=(const CRWLockGuard&) = delete;

    BOOL IsLocked() const { return m_bLocked; }
    // Gives the lock back once when still held, then forgets it.
    void Release();

private:
    BOOL     m_bLocked;
    BOOL     m_bRead;
    CRWLock* m_pLock;
};

} // namespace Ostrix
