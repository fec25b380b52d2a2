// Reader/writer lock: shared readers, a polling writer, re-entrance, guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rw_lock.h"

using Ostrix::CRWLock;
using Ostrix::CRWLockGuard;
using Clock = std::chrono::steady_clock;

TEST(RWLock, WriterWaitsForBothReaders)
{
    CRWLock lock;
    ASSERT_TRUE(lock.CheckResource());
    ASSERT_TRUE(lock.ReadLock());
    std::atomic<bool> secondIn{false};
    std::atomic<bool> releaseSecond{false};
    std::thread reader([&] {
        lock.ReadLock();
        secondIn = true;
        while (!releaseSecond)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock.ReadUnlock();
    });
    while (!secondIn)
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(2, lock.GetReaderCount());

    std::atomic<bool> written{false};
    std::atomic<Clock::rep> writtenAt{0};
    std::thread writer([&] {
        lock.WriteLock();
        writtenAt = Clock::now().time_since_epoch().count();
        written = true;
        lock.WriteUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(written.load());
    lock.ReadUnlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(written.load()) << "one reader is still counted";
    Clock::time_point lastUnlock = Clock::now();
    releaseSecond = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(written.load());
    // The writer polls every millisecond; allow generous scheduling slack.
    auto delay = Clock::time_point(Clock::duration(writtenAt.load())) - lastUnlock;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(), 500);
    EXPECT_EQ(0, lock.GetReaderCount());
}

TEST(RWLock, WriterKeepsReadersAndWritersOut)
{
    CRWLock lock;
    ASSERT_TRUE(lock.WriteLock());
    std::atomic<bool> readIn{false};
    std::thread other([&] {
        EXPECT_FALSE(lock.TryWriteLock());
        lock.ReadLock();
        readIn = true;
        lock.ReadUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(readIn.load());
    // Re-entrant for the owner, reads included.
    EXPECT_TRUE(lock.WriteLock());
    EXPECT_EQ(2u, lock.GetWriterDepth());
    EXPECT_TRUE(lock.ReadLock());
    EXPECT_TRUE(lock.ReadUnlock());
    EXPECT_TRUE(lock.WriteUnlock());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(readIn.load()) << "free only after the second unlock";
    EXPECT_TRUE(lock.WriteUnlock());
    other.join();
    EXPECT_TRUE(readIn.load());
    EXPECT_EQ(0u, lock.GetWriterDepth());
}

TEST(RWLock, TryWriteLockWithReaderAndModes)
{
    CRWLock lock;
    ASSERT_TRUE(lock.ReadLock());
    EXPECT_FALSE(lock.TryWriteLock());
    EXPECT_EQ(0u, lock.GetWriterDepth());
    EXPECT_TRUE(lock.ReadUnlock());
    EXPECT_TRUE(lock.TryWriteLock());
    EXPECT_TRUE(lock.WriteUnlock());

    EXPECT_TRUE(lock.Lock(0));
    EXPECT_TRUE(lock.Unlock(0));
    EXPECT_EQ(0, lock.GetReaderCount());
    EXPECT_EQ(0u, lock.GetWriterDepth());
    EXPECT_TRUE(lock.Lock(1));
    EXPECT_EQ(1, lock.GetReaderCount());
    EXPECT_TRUE(lock.Unlock(1));
    EXPECT_TRUE(lock.Lock(2));
    EXPECT_EQ(1u, lock.GetWriterDepth());
    EXPECT_TRUE(lock.Unlock(2));
}

TEST(RWLock, ReadLockReleasedFromAnotherThread)
{
    CRWLock lock;
    lock.ReadLock();
    std::thread([&] { EXPECT_TRUE(lock.ReadUnlock()); }).join();
    EXPECT_EQ(0, lock.GetReaderCount());
    EXPECT_TRUE(lock.TryWriteLock());
    lock.WriteUnlock();
}

TEST(RWLock, Guard)
{
    CRWLock lock;
    {
        CRWLockGuard g(&lock, TRUE);
        EXPECT_TRUE(g.IsLocked());
        EXPECT_EQ(1, lock.GetReaderCount());
    }
    EXPECT_EQ(0, lock.GetReaderCount());
    {
        CRWLockGuard g(&lock, FALSE);
        EXPECT_TRUE(g.IsLocked());
        EXPECT_EQ(1u, lock.GetWriterDepth());
    }
    EXPECT_EQ(0u, lock.GetWriterDepth());
    CRWLockGuard none(nullptr, TRUE);
    EXPECT_FALSE(none.IsLocked());
}

TEST(RWLock, ManyThreadsReadAndWrite)
{
    CRWLock lock;
    long counter = 0;
    std::atomic<int> readersInsideWrite{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
            {
                if ((i + t) % 4 == 0)
                {
                    CRWLockGuard g(&lock, FALSE);
                    if (lock.GetReaderCount() != 0)
                    {
                        readersInsideWrite++;
                    }
                    ++counter;
                }
                else
                {
                    CRWLockGuard g(&lock, TRUE);
                    volatile long seen = counter;
                    (void)seen;
                }
            }
        });
    }
    for (auto& th : threads)
    {
        th.join();
    }
    EXPECT_EQ(8 * 75, counter);
    EXPECT_EQ(0, readersInsideWrite.load());
}
