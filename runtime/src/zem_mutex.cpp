// Recursive mutexes over pthread mutexes.
#include "zem_mutex.h"

#include "zem_error.h"

// Wraps pthread mutexes, created as recursive, in null-checked functions that return ZEM_OK or
// ZEM_ERROR, and builds the lock classes and zem_guard on top of them. The lock classes create
// their mutex in the constructor and destroy it in the destructor. A guard remembers its mutex
// only if locking succeeded, so its release undoes exactly what it took.
i32 ZEM_MutexCreate(ZEM_MUTEX_T* pMutex, u32 dwFlag)
{
    (void)dwFlag;
    if (pMutex == nullptr)
    {
        return ZEM_ERROR;
    }
    pthread_mutexattr_t stAttr;
    if (pthread_mutexattr_init(&stAttr) != 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return ZEM_ERROR;
    }
    pthread_mutexattr_settype(&stAttr, PTHREAD_MUTEX_RECURSIVE);
    int iRet = pthread_mutex_init(&pMutex->stMutex, &stAttr);
    // The attributes are needed only during init, so they are released here for both outcomes.
    pthread_mutexattr_destroy(&stAttr);
    if (iRet != 0)
    {
        // pthread_mutex_init returns its error number instead of setting errno, so iRet is passed
        // on.
        ZEM_SetSystemLastErrorFromErrno(iRet);
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

i32 ZEM_MutexDestroy(ZEM_MUTEX_T* pMutex)
{
    if (pMutex == nullptr)
    {
        return ZEM_ERROR;
    }
    pthread_mutex_destroy(&pMutex->stMutex);
    return ZEM_OK;
}

i32 ZEM_MutexLock(ZEM_MUTEX_T* pMutex)
{
    if (pMutex == nullptr)
    {
        return ZEM_ERROR;
    }
    return pthread_mutex_lock(&pMutex->stMutex) == 0 ? ZEM_OK : ZEM_ERROR;
}

// Fails at once when another thread holds the mutex; the thread that already holds it succeeds and
// goes one level deeper.
i32 ZEM_MutexTryLock(ZEM_MUTEX_T* pMutex)
{
    if (pMutex == nullptr)
    {
        return ZEM_ERROR;
    }
    return pthread_mutex_trylock(&pMutex->stMutex) == 0 ? ZEM_OK : ZEM_ERROR;
}

// Takes back one level: after two locks by a thread, others get in only after its second unlock.
i32 ZEM_MutexUnlock(ZEM_MUTEX_T* pMutex)
{
    if (pMutex == nullptr)
    {
        return ZEM_ERROR;
    }
    return pthread_mutex_unlock(&pMutex->stMutex) == 0 ? ZEM_OK : ZEM_ERROR;
}

namespace zem
{

zem_mutex::zem_mutex() { ZEM_MutexCreate(&m_stMutex, 0); }
zem_mutex::zem_mutex(u32 dwFlag) { ZEM_MutexCreate(&m_stMutex, dwFlag); }
zem_mutex::~zem_mutex() { ZEM_MutexDestroy(&m_stMutex); }
i32 zem_mutex::lock() { return ZEM_MutexLock(&m_stMutex); }
i32 zem_mutex::trylock() { return ZEM_MutexTryLock(&m_stMutex); }
i32 zem_mutex::unlock() { return ZEM_MutexUnlock(&m_stMutex); }

zem_cs_mutex::zem_cs_mutex() { ZEM_MutexCreate(&m_stMutex, 0); }
zem_cs_mutex::zem_cs_mutex(u32 dwFlag) { ZEM_MutexCreate(&m_stMutex, dwFlag); }
zem_cs_mutex::~zem_cs_mutex() { ZEM_MutexDestroy(&m_stMutex); }
i32 zem_cs_mutex::lock() { return ZEM_MutexLock(&m_stMutex); }
i32 zem_cs_mutex::trylock() { return ZEM_MutexTryLock(&m_stMutex); }
i32 zem_cs_mutex::unlock() { return ZEM_MutexUnlock(&m_stMutex); }

zem_recursive_mutex::zem_recursive_mutex() { ZEM_MutexCreate(&m_stMutex, 0); }
zem_recursive_mutex::~zem_recursive_mutex() { ZEM_MutexDestroy(&m_stMutex); }
i32 zem_recursive_mutex::lock() { return ZEM_MutexLock(&m_stMutex); }
i32 zem_recursive_mutex::trylock() { return ZEM_MutexTryLock(&m_stMutex); }
i32 zem_recursive_mutex::unlock() { return ZEM_MutexUnlock(&m_stMutex); }

zem_guard::zem_guard(ZEM_MUTEX_T* pMutex) : m_pMutex(nullptr)
{
    if (pMutex != nullptr && ZEM_MutexLock(pMutex) == ZEM_OK)
    {
        m_pMutex = pMutex;
    }
}

// The constructor finishes even when the mutex is busy, so reaching the next statement does not
// prove the lock is held.
zem_guard::zem_guard(ZEM_MUTEX_T* pMutex, zem_try_lock_t) : m_pMutex(nullptr)
{
    if (pMutex != nullptr && ZEM_MutexTryLock(pMutex) == ZEM_OK)
    {
        m_pMutex = pMutex;
    }
}

zem_guard::~zem_guard() { release(); }

void zem_guard::release()
{
    if (m_pMutex != nullptr)
    {
        ZEM_MutexUnlock(m_pMutex);
        // Cleared so that an early release() followed by the destructor unlocks once, not twice.
        m_pMutex = nullptr;
    }
}

} // namespace zem
