// Reader/writer lock: shared readers, a polling writer, re-entrance, guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_support.h"

#include "rw_lock.h"

using Ostrix::CRWLock;
using Ostrix::CRWLockGuard;
using Clock = std::chrono::steady_clock;

namespace {

// A thread that takes the lock (shared when bRead), raises in and holds the
// lock until release is raised.
std::thread HoldUntilReleased(CRWLock& lock, bool bRead, std::atomic<bool>& in, std::atomic<bool>& release)
{
    // The lambda holds lock, in and release by reference, so all three must stay alive until the
    // returned thread is joined. bRead is copied because the parameter is gone once this function
    // returns.
    return std::thread([&lock, bRead, &in, &release] {
        bRead ? lock.ReadLock() : lock.WriteLock();
        in = true;
        while (!release)
        {
            // The flag is polled, so the unlock can follow release by a millisecond or more. Tests
            // join the thread before they rely on the lock being free.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The unlock runs on the thread that locked, which matters for a write lock because
        // ownership and depth belong to one thread.
        bRead ? lock.ReadUnlock() : lock.WriteUnlock();
    });
}

} // namespace

// The reader count goes 2, 1, 0 while a writer waits, and the writer may enter only at 0. Both
// non-zero stages are checked.
TEST(RWLock, WriterWaitsForBothReaders)
{
    CRWLock lock;
    ASSERT_TRUE(lock.CheckResource());
    ASSERT_TRUE(lock.ReadLock());
    std::atomic<bool> secondIn{false};
    std::atomic<bool> releaseSecond{false};
    std::thread reader = HoldUntilReleased(lock, true, secondIn, releaseSecond);
    // Waiting for the flag settles the count at 2 before the writer starts; otherwise the writer
    // could race the second reader.
    while (!secondIn)
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(2, lock.GetReaderCount());

    std::atomic<bool> written{false};
    std::atomic<Clock::rep> writtenAt{0};
    std::thread writer([&] {
        lock.WriteLock();
        // Taken inside the lock and stored before written is raised, so the stamp marks the moment
        // of entry. It is kept as a raw tick count to fit an atomic and turned back into a time
        // point after the join.
        writtenAt = Clock::now().time_since_epoch().count();
        written = true;
        lock.WriteUnlock();
    });
    // The sleep gives the writer time to start and begin waiting. On a slow machine a late start
    // makes the next check weaker, but cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(written.load());
    lock.ReadUnlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(written.load()) << "one reader is still counted";
    // Read before the helper is told to let go, so the measured delay also includes the helper's
    // own polling sleep and its unlock.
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
    // This thread does not own the lock, so the try must fail at once, while ReadLock blocks until
    // the owner's depth is back to 0.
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
    // Depth counts nested write locks of the owner: the first WriteLock made it 1, this one 2. The
    // read pair that follows must leave both levels in place, so one WriteUnlock still leaves the
    // other thread shut out.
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

// A reader cannot upgrade: TryWriteLock fails even though the only reader is the calling thread,
// and the failed try must leave the depth at 0.
TEST(RWLock, TryWriteLockWithReaderAndModes)
{
    CRWLock lock;
    ASSERT_TRUE(lock.ReadLock());
    EXPECT_FALSE(lock.TryWriteLock());
    EXPECT_EQ(0u, lock.GetWriterDepth());
    EXPECT_TRUE(lock.ReadUnlock());
    EXPECT_TRUE(lock.TryWriteLock());
    EXPECT_TRUE(lock.WriteUnlock());

    // Mode 1 counts as a reader and mode 2 as a writer. Mode 0 is accepted by both calls, and
    // after the pair both counts are 0.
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

// A read lock is only a count, not tied to the thread that took it, so another thread may give it
// back. The successful TryWriteLock shows that nothing remains held for the first thread.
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
        // The second argument picks the mode, TRUE for read and FALSE for write. The inner braces
        // end the guard's life, so the count after them shows what its destructor gave back.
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
    // A guard over a null lock can be built and destroyed; it just reports that it holds nothing.
    CRWLockGuard none(nullptr, TRUE);
    EXPECT_FALSE(none.IsLocked());
}

// Release gives the lock back once, under an outer level the guard must not take.
TEST(RWLock, GuardReleaseGivesBackOnce)
{
    CRWLock lock;
    // This outer level makes a surplus unlock visible. The guard raises the depth to 2 and the
    // first Release drops it to 1; if the second Release or the destructor unlocked again, the
    // depth would reach 0.
    ASSERT_TRUE(lock.WriteLock());
    {
        CRWLockGuard g(&lock, FALSE);
        EXPECT_EQ(2u, lock.GetWriterDepth());
        g.Release();
        EXPECT_FALSE(g.IsLocked());
        g.Release();
        EXPECT_EQ(1u, lock.GetWriterDepth());
    }
    EXPECT_EQ(1u, lock.GetWriterDepth());
    lock.WriteUnlock();
    {
        CRWLockGuard g(&lock, TRUE);
        g.Release();
        EXPECT_EQ(0, lock.GetReaderCount());
        // The write lock can be had while the released guard is still in scope, so the guard no
        // longer counts as a reader. Its destructor must then leave the reader count at 0.
        EXPECT_TRUE(lock.TryWriteLock());
        lock.WriteUnlock();
    }
    EXPECT_EQ(0, lock.GetReaderCount());
    EXPECT_EQ(0u, lock.GetWriterDepth());
}

TEST(RWLock, ManyThreadsReadAndWrite)
{
    CRWLock lock;
    // A plain long on purpose: only the lock protects it, so two writers inside together could
    // lose an increment and miss the expected total.
    long counter = 0;
    // Readers inside their section; the lock's own count also holds a reader
    // passing through on its way to the mutex.
    std::atomic<int> readersIn{0};
    std::atomic<int> readersInsideWrite{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
            {
                // Of the 300 values of i, exactly 75 satisfy this for every t, because 300 is a
                // multiple of 4. Eight threads therefore make 8 * 75 = 600 increments.
                if ((i + t) % 4 == 0)
                {
                    CRWLockGuard g(&lock, FALSE);
                    if (readersIn.load() != 0)
                    {
                        readersInsideWrite++;
                    }
                    ++counter;
                }
                else
                {
                    CRWLockGuard g(&lock, TRUE);
                    readersIn++;
                    // volatile keeps the otherwise unused read in the program, so readers really
                    // touch the data that writers change.
                    volatile long seen = counter;
                    (void)seen;
                    readersIn--;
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

// Readers take the fast path while two writers, each nesting its write lock
// (WriteLock and TryWriteLock inside WriteLock), update a plain pair that no
// reader may see half written.
TEST(RWLock, ReadersAndTwoNestingWritersStress)
{
    constexpr int kReaders = 6;
    constexpr int kWritesEach = 2000;
    CRWLock lock;
    long first = 0;
    long second = 0;
    std::atomic<int> writersIn{0};
    std::atomic<int> readersIn{0};
    std::atomic<int> writersDone{0};
    std::atomic<int> faults{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r)
    {
        threads.emplace_back([&] {
            // Runs until both writers are done and at least 200 rounds have passed, so readers
            // overlap the whole write phase and the total is at least 6 * 200 = 1200 reads.
            for (int i = 0; writersDone.load() < 2 || i < 200; ++i)
            {
                ASSERT_TRUE(lock.ReadLock());
                readersIn++;
                // Each side first announces itself and then looks for the other: readers raise
                // readersIn before loading writersIn, writers do the reverse. With sequentially
                // consistent atomics, at least one of two overlapping threads sees the other.
                if (writersIn.load() != 0 || first != second)
                {
                    faults++;
                }
                readersIn--;
                lock.ReadUnlock();
                reads++;
                if (i % 8 == 0)
                {
                    // The pause opens gaps in which the reader count can fall to 0 and let a
                    // writer in.
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
        });
    }
    for (int w = 0; w < 2; ++w)
    {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i)
            {
                ASSERT_TRUE(lock.WriteLock());
                // fetch_add returns the previous value, so anything but 0 means another writer is
                // already inside.
                if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0)
                {
                    faults++;
                }
                // Even rounds nest with WriteLock and odd ones with TryWriteLock; both must
                // succeed for the owner and bring the depth to 2.
                BOOL bNested = (i % 2 == 0) ? lock.WriteLock() : lock.TryWriteLock();
                EXPECT_TRUE(bNested);
                EXPECT_EQ(2u, lock.GetWriterDepth());
                first = first + 1;
                for (int spin = 0; spin < 200; ++spin)
                {
                    // This fence stops compiler reordering without a processor barrier. It keeps
                    // the loop and the order of the two updates, which widens the window where
                    // first and second differ.
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                }
                second = second + 1;
                lock.WriteUnlock();
                EXPECT_EQ(1u, lock.GetWriterDepth());
                // Lowered between the inner and the outer unlock, while the lock is still held.
                // After the last unlock the next writer could enter and find a stale 1.
                writersIn--;
                lock.WriteUnlock();
                if ((i + w) % 3 == 0)
                {
                    std::this_thread::yield();
                }
            }
            writersDone++;
        });
    }
    for (auto& th : threads)
    {
        th.join();
    }
    EXPECT_EQ(0, faults.load());
    EXPECT_EQ(2L * kWritesEach, first);
    EXPECT_EQ(first, second);
    EXPECT_GE(reads.load(), kReaders * 200L);
    EXPECT_EQ(0, lock.GetReaderCount());
    EXPECT_EQ(0u, lock.GetWriterDepth());
}

// A writer waiting for one reader lets a later reader in (it polls with the
// mutex released), enters only when both have left, and then keeps a third
// reader out until it unlocks.
TEST(RWLock, ReaderArrivesWhileWriterWaits)
{
    CRWLock lock;
    ASSERT_TRUE(lock.ReadLock());
    std::atomic<bool> writerIn{false};
    std::atomic<bool> releaseWriter{false};
    std::thread writer = HoldUntilReleased(lock, false, writerIn, releaseWriter);
    // Time for the writer to reach its wait, so that the late reader really arrives after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writerIn.load());

    std::atomic<bool> lateIn{false};
    std::atomic<bool> releaseLate{false};
    std::thread late = HoldUntilReleased(lock, true, lateIn, releaseLate);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return lateIn.load(); }, 3000));
    // Two readers are counted here, this thread and the late one. Releasing one leaves the count
    // at 1, which must still hold the writer back.
    EXPECT_FALSE(writerIn.load());
    lock.ReadUnlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writerIn.load()) << "the late reader is still in";
    releaseLate = true;
    late.join();
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return writerIn.load(); }, 3000));

    std::atomic<bool> thirdIn{false};
    std::thread third([&] {
        lock.ReadLock();
        thirdIn = true;
        lock.ReadUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(thirdIn.load()) << "the writer holds the lock";
    releaseWriter = true;
    // The writer is joined first because the third reader can get in only after the writer's
    // unlock.
    writer.join();
    third.join();
    EXPECT_TRUE(thirdIn.load());
    EXPECT_EQ(0, lock.GetReaderCount());
    EXPECT_EQ(0u, lock.GetWriterDepth());
}
