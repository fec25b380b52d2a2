/*
 * Tests the runtime's mutexes and the scope guard that locks and unlocks them. A recursive mutex
 * lets its holder lock it again, so a try from the holding thread would prove nothing. The probes
 * therefore start another thread, try the lock there, undo a success at once and join. Most checks
 * count lock levels this way: the mutex must look taken from outside until the last level is
 * released.
 */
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
        // A successful try is undone by the thread that made it, so the probe leaves the mutex as
        // it found it.
        if (ZEM_MutexTryLock(pMutex) == 0)
        {
            bTaken = true;
            ZEM_MutexUnlock(pMutex);
        }
    });
    // The join must come before bTaken is read, as it is a plain bool written by the other thread.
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
    // Three levels need three unlocks: the count goes from 3 to 2 to 1, and only at 0 can another
    // thread take the mutex.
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
    // The pause gives the thread time to reach its lock call. If it starts late, bAcquired simply
    // stays false, so a slow machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bAcquired.load());
    mtx.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bAcquired.load());
    mtx.unlock();
    // Joining waits until the thread has had the lock, so the last check needs no sleep.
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
    // The holder's try succeeds and adds a second level, which is why two unlocks follow.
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
        // The guard adds a level, making 2, and the first release brings it back to 1. Another
        // unlock by the second release or by the destructor would reach 0, and bFree would then
        // return true.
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
        // Without a release call it is the destructor that has to unlock.
        zem::zem_guard guard(&mtx);
        EXPECT_FALSE(bFree());
    }
    EXPECT_TRUE(bFree());
}


// Each mutex kind the guard takes: held for the scope, free after it.
TEST(Mutex, GuardHoldsEveryMutexKindForItsScope)
{
    ZEM_MUTEX_T stMutex;
    ASSERT_EQ(ZEM_MutexCreate(&stMutex, 0), 0);
    zem::zem_mutex m1;
    zem::zem_cs_mutex m2;
    zem::zem_recursive_mutex m3;
    // Works on anything with trylock and unlock members, so one probe serves all the mutex
    // classes.
    auto bFree = [](auto& rLock) {
        bool bTaken = false;
        std::thread t([&] {
            if (rLock.trylock() == 0)
            {
                bTaken = true;
                rLock.unlock();
            }
        });
        t.join();
        return bTaken;
    };
    // Gives the plain ZEM_MUTEX_T the two members that bFree calls.
    struct CRaw
    {
        ZEM_MUTEX_T* p;
        i32 trylock() { return ZEM_MutexTryLock(p); }
        i32 unlock() { return ZEM_MutexUnlock(p); }
    } oRaw{&stMutex};
    {
        zem::zem_guard g0(&stMutex);
        zem::zem_guard g1(m1);
        zem::zem_guard g2(m2);
        zem::zem_guard g3(m3);
        EXPECT_TRUE(g0.IsLocked() && g1.IsLocked() && g2.IsLocked() && g3.IsLocked());
        EXPECT_FALSE(bFree(oRaw));
        EXPECT_FALSE(bFree(m1));
        EXPECT_FALSE(bFree(m2));
        EXPECT_FALSE(bFree(m3));
    }
    EXPECT_TRUE(bFree(oRaw));
    EXPECT_TRUE(bFree(m1));
    EXPECT_TRUE(bFree(m2));
    EXPECT_TRUE(bFree(m3));
    {
        // A mutex not created is passed as null: nothing is locked or unlocked.
        zem::zem_guard gNull(static_cast<ZEM_MUTEX_T*>(nullptr));
        EXPECT_FALSE(gNull.IsLocked());
        gNull.release();
    }
    EXPECT_EQ(ZEM_MutexDestroy(&stMutex), 0);
}

// The try form takes only a free mutex; the adopt form unlocks once what the
// caller had locked.
TEST(Mutex, GuardTriesAndAdopts)
{
    ZEM_MUTEX_T stMutex;
    ASSERT_EQ(ZEM_MutexCreate(&stMutex, 0), 0);
    std::atomic<bool> bHeld{false};
    std::atomic<bool> bLetGo{false};
    std::thread t([&] {
        ZEM_MutexLock(&stMutex);
        bHeld = true;
        while (!bLetGo)
            std::this_thread::yield();
        ZEM_MutexUnlock(&stMutex);
    });
    // Waits until the thread owns the mutex, so the try below is certain to meet a held one. The
    // thread keeps it until bLetGo is set.
    while (!bHeld)
        std::this_thread::yield();
    {
        // This guard goes out of scope without ever having locked, so its destructor must leave
        // the other thread's lock alone.
        zem::zem_guard oTry(&stMutex, zem::zem_try_lock);
        EXPECT_FALSE(oTry.IsLocked());
    }
    bLetGo = true;
    t.join();
    {
        zem::zem_guard oTry(&stMutex, zem::zem_try_lock);
        EXPECT_TRUE(oTry.IsLocked());
        EXPECT_FALSE(TryFromOtherThread(&stMutex));
    }
    EXPECT_TRUE(TryFromOtherThread(&stMutex));
    ASSERT_EQ(ZEM_MutexLock(&stMutex), 0);
    ASSERT_EQ(ZEM_MutexLock(&stMutex), 0);
    {
        // Two levels are held and adopting adds none, so the destructor takes the count from 2 to
        // 1. Had the guard locked again, a level would remain after the unlock below and the last
        // probe would fail.
        zem::zem_guard oAdopt(&stMutex, zem::zem_adopt_lock);
        EXPECT_TRUE(oAdopt.IsLocked());
    }
    EXPECT_FALSE(TryFromOtherThread(&stMutex));  // the first level is still held
    ZEM_MutexUnlock(&stMutex);
    EXPECT_TRUE(TryFromOtherThread(&stMutex));
    EXPECT_EQ(ZEM_MutexDestroy(&stMutex), 0);
}
