#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zem_mutex.h"
#include "zem_sync.h"
#include "test_support.h"

using namespace std::chrono;

using LanyxTest::MsSince;

namespace
{

// Waits (bounded) until pred holds.
template <class F> bool Eventually(F pred, int iMs = 3000)
{
    auto t0 = steady_clock::now();
    while (!pred())
    {
        if (MsSince(t0) > iMs)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

} // namespace

TEST(Sem, InitialCountAndTimedWait)
{
    ZEM_SEM_T sem = 0;
    ASSERT_EQ(0, ZEM_SemCreate(&sem, 1));
    EXPECT_EQ(0, ZEM_SemWait(&sem));
    auto t0 = steady_clock::now();
    EXPECT_EQ(-1, ZEM_SemTimedWait(&sem, 0));
    EXPECT_LT(MsSince(t0), 1000); // returns at once, not after a wait
    t0 = steady_clock::now();
    EXPECT_EQ(-1, ZEM_SemTimedWait(&sem, 60));
    EXPECT_GE(MsSince(t0), 55);

    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(20));
        ZEM_SemPost(&sem);
    });
    EXPECT_EQ(0, ZEM_SemTimedWait(&sem, 5000));
    poster.join();
    EXPECT_EQ(0, ZEM_SemDestroy(&sem));
}

TEST(Sem, MaximumAndNullArguments)
{
    ZEM_SEM_T sem = 0;
    ASSERT_EQ(0, ZEM_SemCreate(&sem, 0));
    for (int i = 0; i < 65535; ++i)
        ASSERT_EQ(0, ZEM_SemPost(&sem)) << i;
    EXPECT_EQ(-1, ZEM_SemPost(&sem));
    EXPECT_EQ(0, ZEM_SemWait(&sem));
    EXPECT_EQ(0, ZEM_SemPost(&sem));
    EXPECT_EQ(0, ZEM_SemDestroy(&sem));

    EXPECT_EQ(-1, ZEM_SemCreate(nullptr, 0));
    EXPECT_EQ(-1, ZEM_SemPost(nullptr));
    EXPECT_EQ(-1, ZEM_SemWait(nullptr));
    EXPECT_EQ(-1, ZEM_SemTimedWait(nullptr, 1));
    EXPECT_EQ(-1, ZEM_SemDestroy(nullptr));
}

TEST(Sem, ClassesNegativeWaitMeansNoLimit)
{
    zem::zem_sem s;
    std::atomic<bool> bDone{false};
    std::thread waiter([&] {
        EXPECT_EQ(0, s.wait(-5));
        bDone = true;
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(0, s.post());
    waiter.join();
    EXPECT_EQ(0, s.post(3));
    EXPECT_EQ(0, s.wait(0));
    EXPECT_EQ(0, s.wait(0));
    EXPECT_EQ(0, s.wait(0));
    EXPECT_EQ(-1, s.wait(0));

    zem::zem_semaphore small(0, 2);
    EXPECT_EQ(0, small.post());
    EXPECT_EQ(0, small.post());
    EXPECT_EQ(-1, small.post());
    EXPECT_EQ(0, small.timedwait(0));
    EXPECT_EQ(0, small.wait());
    EXPECT_EQ(0, small.destroy());
}

TEST(Event, ManualResetAndTimeOut)
{
    ZEM_HANDLE h = ZEM_EventCreate(FALSE);
    ASSERT_NE(0u, h);
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(h, 20));
    ZEM_EventSet(h);
    EXPECT_EQ(0u, ZEM_EventWait(h, 0));
    EXPECT_EQ(0u, ZEM_EventWait(h, ZEM_INFINITE)); // stays set
    EXPECT_NE(0, ZEM_EventReset(h));
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(h, 0));

    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        ZEM_EventSet(h);
    });
    EXPECT_EQ(0u, ZEM_EventWait(h, 5000));
    setter.join();
    ZEM_EventDestroy(h);
    EXPECT_EQ(ZEM_WAIT_FAILED, ZEM_EventWait(0, 0));

    ZEM_HANDLE hSet = ZEM_EventCreate(TRUE);
    EXPECT_EQ(0u, ZEM_EventWait(hSet, 0));
    ZEM_EventDestroy(hSet);
}

TEST(Event, WaitMultiple)
{
    ZEM_HANDLE h[3] = {ZEM_EventCreate(FALSE), ZEM_EventCreate(FALSE), ZEM_EventCreate(FALSE)};
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWaitMultiple(3, h, FALSE, 10));
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        ZEM_EventSet(h[2]);
    });
    EXPECT_EQ(2u, ZEM_EventWaitMultiple(3, h, FALSE, 5000));
    setter.join();
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWaitMultiple(3, h, TRUE, 10));
    ZEM_EventSet(h[0]);
    ZEM_EventSet(h[1]);
    EXPECT_EQ(0u, ZEM_EventWaitMultiple(3, h, TRUE, 1000));
    EXPECT_EQ(ZEM_WAIT_FAILED, ZEM_EventWaitMultiple(0, h, FALSE, 0));
    for (ZEM_HANDLE e : h)
        ZEM_EventDestroy(e);
}

class CondFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ZEM_MutexCreate(&m_mtx));
        ASSERT_EQ(0, ZEM_CondCreate(&m_cond));
    }
    void TearDown() override
    {
        ZEM_CondDestroy(&m_cond);
        ZEM_MutexDestroy(&m_mtx);
    }
    // Starts n waiters, each with the given time-out; returns once all wait.
    void StartWaiters(int n, u32 dwTimeOut)
    {
        for (int i = 0; i < n; ++i)
        {
            m_threads.emplace_back([this, dwTimeOut] {
                ZEM_MutexLock(&m_mtx);
                ++m_iWaiting;
                i32 iRet = ZEM_CondTimedWait(&m_cond, &m_mtx, dwTimeOut);
                // The mutex is held again here: check it is ours.
                EXPECT_EQ(0, ZEM_MutexTryLock(&m_mtx));
                ZEM_MutexUnlock(&m_mtx);
                if (iRet == 0)
                    ++m_iWoken;
                else
                    ++m_iTimedOut;
                ZEM_MutexUnlock(&m_mtx);
            });
        }
        ASSERT_TRUE(Eventually([&] {
            ZEM_MutexLock(&m_mtx);
            bool b = m_iWaiting == n;
            ZEM_MutexUnlock(&m_mtx);
            return b;
        }));
    }
    void JoinAll()
    {
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }

    ZEM_MUTEX_T m_mtx;
    ZEM_COND_T m_cond = nullptr;
    int m_iWaiting = 0;
    std::atomic<int> m_iWoken{0};
    std::atomic<int> m_iTimedOut{0};
    std::vector<std::thread> m_threads;
};

TEST_F(CondFixture, TwoQuickSignalsWakeTwoWaiters)
{
    StartWaiters(2, 3000);
    ZEM_MutexLock(&m_mtx);
    EXPECT_EQ(0, ZEM_CondSignal(&m_cond));
    EXPECT_EQ(0, ZEM_CondSignal(&m_cond));
    ZEM_MutexUnlock(&m_mtx);
    JoinAll();
    EXPECT_EQ(2, m_iWoken.load());
    EXPECT_EQ(0, m_iTimedOut.load());
}

TEST_F(CondFixture, OneSignalWakesExactlyOne)
{
    StartWaiters(2, 300);
    ZEM_MutexLock(&m_mtx);
    EXPECT_EQ(0, ZEM_CondSignal(&m_cond));
    ZEM_MutexUnlock(&m_mtx);
    JoinAll();
    EXPECT_EQ(1, m_iWoken.load());
    EXPECT_EQ(1, m_iTimedOut.load());
}

TEST_F(CondFixture, BroadcastWakesAllThenNothingLingers)
{
    StartWaiters(3, 5000);
    ZEM_MutexLock(&m_mtx);
    EXPECT_EQ(0, ZEM_CondBroadcast(&m_cond));
    ZEM_MutexUnlock(&m_mtx);
    JoinAll();
    EXPECT_EQ(3, m_iWoken.load());
    // A later wait is not woken by the earlier broadcast.
    ZEM_MutexLock(&m_mtx);
    EXPECT_EQ(-1, ZEM_CondTimedWait(&m_cond, &m_mtx, 20));
    ZEM_MutexUnlock(&m_mtx);
}

TEST_F(CondFixture, SignalWithoutWaiterIsLostAndTimeOutHoldsMutex)
{
    ZEM_MutexLock(&m_mtx);
    EXPECT_EQ(0, ZEM_CondSignal(&m_cond));
    auto t0 = steady_clock::now();
    EXPECT_EQ(-1, ZEM_CondTimedWait(&m_cond, &m_mtx, 40));
    EXPECT_GE(MsSince(t0), 35);
    // Still held by this thread: another thread cannot take it.
    std::thread other([&] { EXPECT_EQ(-1, ZEM_MutexTryLock(&m_mtx)); });
    other.join();
    ZEM_MutexUnlock(&m_mtx);
}

TEST_F(CondFixture, ManyRoundsNoLostWakeUp)
{
    // Producer/consumer on a counter: every signal must reach a waiter.
    int iItems = 0, iTaken = 0;
    const int kItems = 2000;
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c)
    {
        consumers.emplace_back([&] {
            ZEM_MutexLock(&m_mtx);
            for (;;)
            {
                while (iItems == 0 && iTaken < kItems)
                    ZEM_CondTimedWait(&m_cond, &m_mtx, 5000);
                if (iTaken >= kItems)
                    break;
                --iItems;
                ++iTaken;
            }
            ZEM_MutexUnlock(&m_mtx);
        });
    }
    for (int i = 0; i < kItems; ++i)
    {
        ZEM_MutexLock(&m_mtx);
        ++iItems;
        ZEM_CondSignal(&m_cond);
        ZEM_MutexUnlock(&m_mtx);
    }
    ZEM_MutexLock(&m_mtx);
    ZEM_CondBroadcast(&m_cond);
    ZEM_MutexUnlock(&m_mtx);
    auto t0 = steady_clock::now();
    for (;;)
    {
        ZEM_MutexLock(&m_mtx);
        bool bDone = iTaken >= kItems;
        ZEM_CondBroadcast(&m_cond);
        ZEM_MutexUnlock(&m_mtx);
        if (bDone || MsSince(t0) > 10000)
            break;
        std::this_thread::sleep_for(milliseconds(1));
    }
    for (auto& t : consumers)
        t.join();
    EXPECT_EQ(kItems, iTaken);
}

TEST(Cond, NullArguments)
{
    ZEM_COND_T c = nullptr;
    ZEM_MUTEX_T m;
    ZEM_MutexCreate(&m);
    EXPECT_EQ(-1, ZEM_CondCreate(nullptr));
    EXPECT_EQ(-1, ZEM_CondSignal(&c));
    EXPECT_EQ(-1, ZEM_CondBroadcast(nullptr));
    EXPECT_EQ(-1, ZEM_CondWait(&c, &m));
    EXPECT_EQ(-1, ZEM_CondDestroy(&c));
    ASSERT_EQ(0, ZEM_CondCreate(&c));
    EXPECT_EQ(-1, ZEM_CondTimedWait(&c, nullptr, 1));
    EXPECT_EQ(0, ZEM_CondDestroy(&c));
    ZEM_MutexDestroy(&m);
}

TEST(NetEvent, SelectAndEnumerateOnSocketPair)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ZEM_HANDLE hEv = ZEM_EventCreate(FALSE);
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hEv, ZEM_FD_READ | ZEM_FD_CLOSE));
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hEv, 0)); // nothing to read yet
    ZEM_NETWORK_EVENTS_T st;
    ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], hEv, &st));
    EXPECT_EQ(0, st.lNetworkEvents);

    ASSERT_EQ(1, (int)write(fds[1], "x", 1));
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hEv, ZEM_FD_READ | ZEM_FD_CLOSE));
    EXPECT_EQ(0u, ZEM_EventWait(hEv, 0));
    ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], hEv, &st));
    EXPECT_EQ(ZEM_FD_READ, st.lNetworkEvents & ZEM_FD_READ);
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hEv, 0)); // enumeration resets the event

    EXPECT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], 0, 0)); // association removed
    EXPECT_EQ(-1, ZEM_NetEventSelect(ZEM_INVALID_SOCKET, hEv, ZEM_FD_READ));
    EXPECT_EQ(-1, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], hEv, nullptr));
    close(fds[0]);
    close(fds[1]);
    ZEM_EventDestroy(hEv);
}
