// Recursive mutexes, the scoped lock and the mutex classes.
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
    ZEM_MUTEX_T m_stMutex;
};

// Locks the mutex for the life of the guard or until release().
class zem_guard
{
public:
    explicit zem_guard(zem_cs_mutex* pMutex);
    explicit zem_guard(zem_cs_mutex& rMutex) : zem_guard(&rMutex) {}
    ~zem_guard();
    zem_guard(const zem_guard&) = delete;
    zem_guard& operator=(const zem_guard&) = delete;

    // Unlocks once when a mutex is still held, then forgets it.
    void release();

private:
    zem_cs_mutex* m_pMutex;
};

} // namespace zem
