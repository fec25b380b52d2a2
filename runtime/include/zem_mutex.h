// Recursive mutexes, the mutex classes and zem_guard, the one scoped lock over them.
#pragma once

#include <pthread.h>

#include "zem_types.h"

// A recursive mutex held by value inside the record that owns it. The holder
// may lock it again and must unlock it as often as it locked it.
typedef struct ZEM_MUTEX_T
{
    pthread_mutex_t stMutex;
} ZEM_MUTEX_T;

// 0 on success; -1 when the mutex cannot be initialised. The flag has no effect.
i32 ZEM_MutexCreate(ZEM_MUTEX_T* pMutex, u32 dwFlag = 0);
// -1 for NULL, else 0. The mutex must not be locked.
i32 ZEM_MutexDestroy(ZEM_MUTEX_T* pMutex);
// Waits until the calling thread holds the mutex; -1 for NULL, else 0.
i32 ZEM_MutexLock(ZEM_MUTEX_T* pMutex);
// 0 when taken (one more level for the holder), -1 when another thread holds
// it or for NULL.
i32 ZEM_MutexTryLock(ZEM_MUTEX_T* pMutex);
// Releases one level; -1 for NULL, else 0.
i32 ZEM_MutexUnlock(ZEM_MUTEX_T* pMutex);

namespace zem
{

class zem_mutex
{
public:
    zem_mutex();
    explicit zem_mutex(u32 dwFlag);
    ~zem_mutex();
    zem_mutex(const zem_mutex&) = delete;
    zem_mutex& operator=(const zem_mutex&) = delete;

    i32 lock();
    i32 trylock();
    i32 unlock();

private:
    friend class zem_guard;
    ZEM_MUTEX_T m_stMutex;
};

// Same shape and behaviour as zem_mutex; the type zem_guard locks.
class zem_cs_mutex
{
public:
    zem_cs_mutex();
    explicit zem_cs_mutex(u32 dwFlag);
    ~zem_cs_mutex();
    zem_cs_mutex(const zem_cs_mutex&) = delete;
    zem_cs_mutex& operator=(const zem_cs_mutex&) = delete;

    i32 lock();
    i32 trylock();
    i32 unlock();

private:
    friend class zem_guard;
    ZEM_MUTEX_T m_stMutex;
};

class zem_recursive_mutex
{
public:
    zem_recursive_mutex();
    virtual ~zem_recursive_mutex();
    zem_recursive_mutex(const zem_recursive_mutex&) = delete;
    zem_recursive_mutex& operator=(const zem_recursive_mutex&) = delete;

    i32 lock();
    i32 trylock();
    i32 unlock();

private:
    friend class zem_guard;
    ZEM_MUTEX_T m_stMutex;
};

// Tag for a guard that only tries the mutex (never waits).
struct zem_try_lock_t
{
};
inline constexpr zem_try_lock_t zem_try_lock{};
// Tag for a guard that takes over a mutex the caller already holds.
struct zem_adopt_lock_t
{
};
inline constexpr zem_adopt_lock_t zem_adopt_lock{};

// The scoped lock of every runtime mutex: locks in the constructor, unlocks
// in the destructor or at release(). A null mutex (one not created) is not
// locked.
class zem_guard
{
public:
    explicit zem_guard(ZEM_MUTEX_T* pMutex);
    explicit zem_guard(ZEM_MUTEX_T& rMutex) : zem_guard(&rMutex) {}
    // Takes the mutex only when no other thread holds it; IsLocked tells.
    zem_guard(ZEM_MUTEX_T* pMutex, zem_try_lock_t);
    // Unlocks, at its end, a mutex the caller has already locked once.
    zem_guard(ZEM_MUTEX_T* pMutex, zem_adopt_lock_t) : m_pMutex(pMutex) {}
    explicit zem_guard(zem_mutex* pMutex) : zem_guard(pMutex != nullptr ? &pMutex->m_stMutex : nullptr) {}
    explicit zem_guard(zem_mutex& rMutex) : zem_guard(&rMutex.m_stMutex) {}
    explicit zem_guard(zem_cs_mutex* pMutex) : zem_guard(pMutex != nullptr ? &pMutex->m_stMutex : nullptr) {}
    explicit zem_guard(zem_cs_mutex& rMutex) : zem_guard(&rMutex.m_stMutex) {}
    explicit zem_guard(zem_recursive_mutex& rMutex) : zem_guard(&rMutex.m_stMutex) {}
    ~zem_guard();
    zem_guard(const zem_guard&) = delete;
    zem_guard& operator=(const zem_guard&) = delete;

    // TRUE while the guard holds its mutex.
    BOOL IsLocked() const { return m_pMutex != nullptr ? TRUE : FALSE; }
    // Unlocks once when a mutex is still held, then forgets it.
    void release();

private:
    ZEM_MUTEX_T* m_pMutex;
};

} // namespace zem
