#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zem_mutex.h"

namespace
{

// Tries the lock from another thread and reports whether it was taken.
bool TryFromOtherThread(ZEM_MUTEX_T* pMutex)
{
    bool bTaken = false;
    std::thread t([&] {
        if (ZEM_MutexTryLock(pMutex) == 0)
        {
            bTaken = true;
            ZEM_MutexUnlock(pMutex);
        }
    });
    t.join();
    return bTaken;
}

} // namespace

TEST(Mutex, NullArgumentsFail)
{
    EXPECT_EQ(ZEM_MutexCreate(nullptr, 0), -1);
    EXPECT_EQ(ZEM_MutexDestroy(nullptr), -1);
    EXPECT_EQ(ZEM_MutexLock(nullptr), -1);
    EXPECT_EQ(ZEM_MutexTryLock(nullptr), -1);
    EXPECT_EQ(ZEM_MutexUnlock(nullptr), -1);
}

TEST(Mutex, RecursionAndTryLockAcrossThreads)
{
    ZEM_MUTEX_T stMutex;
    ASSERT_EQ(ZEM_MutexCreate(&stMutex, 0), 0);
    ASSERT_EQ(ZEM_MutexLock(&stMutex), 0);
    ASSERT_EQ(ZEM_MutexLock(&stMutex), 0);      // second level, no block
    ASSERT_EQ(ZEM_MutexTryLock(&stMutex), 0);   // third level by the holder
    EXPECT_FALSE(TryFromOtherThread(&stMutex));
    ZEM_MutexUnlock(&stMutex);
    EXPECT_FALSE(TryFromOtherThread(&stMutex));
    ZEM_MutexUnlock(&stMutex);
    EXPECT_FALSE(TryFromOtherThread(&stMutex));  // one level still held
    ZEM_MutexUnlock(&stMutex);
    EXPECT_TRUE(TryFromOtherThread(&stMutex));
    EXPECT_EQ(ZEM_MutexDestroy(&stMutex), 0);
}

TEST(Mutex, OtherThreadBlocksUntilAllLevelsReleased)
{
    zem::zem_mutex mtx;
    std::atomic<bool> bAcquired{false};
    ASSERT_EQ(mtx.lock(), 0);
    ASSERT_EQ(mtx.lock(), 0);
    std::thread t([&] {
        mtx.lock();
        bAcquired = true;
        mtx.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bAcquired.load());
    mtx.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bAcquired.load());
    mtx.unlock();
    t.join();
    EXPECT_TRUE(bAcquired.load());
}

TEST(Mutex, ClassesLockTryLockUnlock)
{
    zem::zem_mutex m1(7);
    zem::zem_cs_mutex m2;
    zem::zem_recursive_mutex m3;
    EXPECT_EQ(m1.trylock(), 0);
    EXPECT_EQ(m1.unlock(), 0);
    EXPECT_EQ(m2.lock(), 0);
    EXPECT_EQ(m2.trylock(), 0);
    EXPECT_EQ(m2.unlock(), 0);
    EXPECT_EQ(m2.unlock(), 0);
    EXPECT_EQ(m3.lock(), 0);
    EXPECT_EQ(m3.unlock(), 0);
}

TEST(Mutex, GuardReleaseUnlocksOnce)
{
    zem::zem_cs_mutex mtx;
    auto bFree = [&] {
        bool bTaken = false;
        std::thread t([&] {
            if (mtx.trylock() == 0)
            {
                bTaken = true;
                mtx.unlock();
            }
        });
        t.join();
        return bTaken;
    };
    mtx.lock();  // an outer level that the guard must not release
    {
        zem::zem_guard guard(&mtx);
        EXPECT_FALSE(bFree());
        guard.release();
        guard.release();  // nothing more
        EXPECT_FALSE(bFree());
    }
    EXPECT_FALSE(bFree());  // destructor after release unlocked nothing
    mtx.unlock();
    EXPECT_TRUE(bFree());
    {
        zem::zem_guard guard(&mtx);
        EXPECT_FALSE(bFree());
    }
    EXPECT_TRUE(bFree());
}
