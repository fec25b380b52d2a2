/*
 * Exercises the ZEM semaphores, events, condition variables and socket-event selection with real
 * threads, socket pairs and loopback TCP. Waits that should succeed get generous limits, mostly
 * seconds, while waits that should time out are kept short. The condition tests share a fixture
 * whose mutex guards the count of waiters, so signals go out only once the expected threads are
 * waiting. The network tests tie a socket to an event, make the socket ready through its peer,
 * wait on the event and enumerate what happened. They drop the selection before closing the
 * socket, except where closing a selected socket is the point.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit.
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
    // The first wait took the only count, so a time-out of 0 has to poll and fail.
    EXPECT_EQ(-1, ZEM_SemTimedWait(&sem, 0));
    EXPECT_LT(MsSince(t0), 1000); // returns at once, not after a wait
    t0 = steady_clock::now();
    EXPECT_EQ(-1, ZEM_SemTimedWait(&sem, 60));
    // The 5 ms below the requested 60 allow for timer rounding.
    EXPECT_GE(MsSince(t0), 55);

    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(20));
        ZEM_SemPost(&sem);
    });
    // The 5000 ms are only a ceiling; the post after about 20 ms ends the wait.
    EXPECT_EQ(0, ZEM_SemTimedWait(&sem, 5000));
    poster.join();
    EXPECT_EQ(0, ZEM_SemDestroy(&sem));
}

TEST(Sem, MaximumAndNullArguments)
{
    ZEM_SEM_T sem = 0;
    ASSERT_EQ(0, ZEM_SemCreate(&sem, 0));
    // 65535 posts from zero reach the maximum and the next is refused. The wait after it takes one
    // count, which makes room for one more post.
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
        // A negative time-out blocks without limit, whereas 0 polls. If -5 were treated as a poll,
        // this wait would fail and bDone would already be true at the check after 30 ms.
        EXPECT_EQ(0, s.wait(-5));
        bDone = true;
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(0, s.post());
    waiter.join();
    // One call adds three counts: the next three polls succeed and the fourth fails.
    EXPECT_EQ(0, s.post(3));
    EXPECT_EQ(0, s.wait(0));
    EXPECT_EQ(0, s.wait(0));
    EXPECT_EQ(0, s.wait(0));
    EXPECT_EQ(-1, s.wait(0));

    // Starts at 0 with a maximum of 2, so the third post is refused.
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
    // The argument is the initial state: FALSE starts unset, TRUE (used for hSet below) starts
    // set.
    ZEM_HANDLE h = ZEM_EventCreate(FALSE);
    ASSERT_NE(0u, h);
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(h, 20));
    ZEM_EventSet(h);
    EXPECT_EQ(0u, ZEM_EventWait(h, 0));
    EXPECT_EQ(0u, ZEM_EventWait(h, ZEM_INFINITE)); // stays set
    // Success is non-zero here, unlike the semaphore calls, which return 0.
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
    // The result is the index of the set handle, here 2 for h[2].
    EXPECT_EQ(2u, ZEM_EventWaitMultiple(3, h, FALSE, 5000));
    setter.join();
    // Only h[2] is set, which is not enough when all are required.
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWaitMultiple(3, h, TRUE, 10));
    ZEM_EventSet(h[0]);
    ZEM_EventSet(h[1]);
    // h[2] was set before the earlier waits and is not set again, so this passes only if those
    // waits left it set.
    EXPECT_EQ(0u, ZEM_EventWaitMultiple(3, h, TRUE, 1000));
    EXPECT_EQ(ZEM_WAIT_FAILED, ZEM_EventWaitMultiple(0, h, FALSE, 0));
    for (ZEM_HANDLE e : h)
        ZEM_EventDestroy(e);
}

// Gives each test its own mutex, condition and set of waiter threads. A waiter raises m_iWaiting
// while holding the mutex, and the wait then releases it. Whoever holds the mutex and sees the
// full count therefore knows that the counted threads have entered their wait, so a signal sent
// from then on cannot come too early.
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
                // The mutex is recursive, so the try above added a second level. This unlock drops
                // that level only, and the last one in the thread releases the mutex.
                ZEM_MutexUnlock(&m_mtx);
                if (iRet == 0)
                    ++m_iWoken;
                else
                    ++m_iTimedOut;
                ZEM_MutexUnlock(&m_mtx);
            });
        }
        // m_iWaiting is not lowered again, so comparing it with n suits one StartWaiters call per
        // test.
        ASSERT_TRUE(Eventually([&] {
            ZEM_MutexLock(&m_mtx);
            bool b = m_iWaiting == n;
            ZEM_MutexUnlock(&m_mtx);
            return b;
        }));
    }
    // Call this before reading the result counters and before the test ends, since the threads
    // still use the mutex and condition that TearDown destroys.
    void JoinAll()
    {
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }

    ZEM_MUTEX_T m_mtx;
    ZEM_COND_T m_cond = nullptr;
    // A plain int, so it is read and written only under m_mtx.
    int m_iWaiting = 0;
    std::atomic<int> m_iWoken{0};
    std::atomic<int> m_iTimedOut{0};
    std::vector<std::thread> m_threads;
};

TEST_F(CondFixture, TwoQuickSignalsWakeTwoWaiters)
{
    StartWaiters(2, 3000);
    ZEM_MutexLock(&m_mtx);
    // Both signals go out under one hold of the mutex, so neither waiter can run between them. If
    // the second merged into the first, one waiter would time out after 3 seconds and the counts
    // would be 1 and 1.
    EXPECT_EQ(0, ZEM_CondSignal(&m_cond));
    EXPECT_EQ(0, ZEM_CondSignal(&m_cond));
    ZEM_MutexUnlock(&m_mtx);
    JoinAll();
    EXPECT_EQ(2, m_iWoken.load());
    EXPECT_EQ(0, m_iTimedOut.load());
}

TEST_F(CondFixture, OneSignalWakesExactlyOne)
{
    // The waiter that gets no signal must run into its time-out before JoinAll can return, so the
    // limit is short.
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
    // If the broadcast had left a spare wake-up behind, this wait would return 0.
    EXPECT_EQ(-1, ZEM_CondTimedWait(&m_cond, &m_mtx, 20));
    ZEM_MutexUnlock(&m_mtx);
}

TEST_F(CondFixture, SignalWithoutWaiterIsLostAndTimeOutHoldsMutex)
{
    ZEM_MutexLock(&m_mtx);
    // The signal succeeds without a waiter but is not stored, so the wait below still times out.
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
    // Rounds of four waiters and four items: the items come with one signal
    // each once all four wait, and nothing else wakes them; a wait that runs
    // into its bound is a lost wake-up and fails the test.
    const int kWaiters = 4;
    const int kRounds = 300;
    // These three counters are plain ints guarded by m_mtx. iLost is atomic because the producer
    // also reads it without the mutex.
    int iItems = 0, iWaiting = 0, iTaken = 0;
    std::atomic<int> iLost{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kWaiters; ++c)
    {
        consumers.emplace_back([&] {
            ZEM_MutexLock(&m_mtx);
            for (int r = 0; r < kRounds && iLost.load() == 0; ++r)
            {
                ++iWaiting;
                // A wake-up alone is no proof of an item, so the count is checked again after each
                // wait.
                while (iItems == 0)
                {
                    if (ZEM_CondTimedWait(&m_cond, &m_mtx, 2000) != 0)
                    {
                        // Both sides test iLost in their loops, so one lost wake-up ends the whole
                        // test instead of leaving threads stuck.
                        ++iLost;
                        break;
                    }
                }
                --iWaiting;
                if (iItems > 0)
                {
                    --iItems;
                    ++iTaken;
                }
                // Wait for the round's end before waiting again.
                int iRoundEnd = (r + 1) * kWaiters;
                // Round 0 ends at 4 items taken, round 1 at 8. Without this pause a fast consumer
                // could start its next round early and take an item meant for a thread still
                // waking up. It polls instead of waiting on the condition, so it cannot absorb a
                // signal.
                while (iTaken < iRoundEnd && iLost.load() == 0)
                {
                    ZEM_MutexUnlock(&m_mtx);
                    std::this_thread::yield();
                    ZEM_MutexLock(&m_mtx);
                }
            }
            ZEM_MutexUnlock(&m_mtx);
        });
    }
    for (int r = 0; r < kRounds && iLost.load() == 0; ++r)
    {
        for (;;)
        {
            ZEM_MutexLock(&m_mtx);
            // Both conditions are needed: just after a round is signalled iWaiting is still 4
            // until the first consumer runs, and only iTaken shows that the round is unfinished.
            // This break keeps the mutex held for the code after the loop.
            if (iWaiting == kWaiters && iTaken == r * kWaiters)
                break;
            ZEM_MutexUnlock(&m_mtx);
            std::this_thread::yield();
            if (iLost.load() != 0)
                break;
        }
        // This exit is taken only with the mutex released. iLost is raised under the mutex, and
        // the thread that raises it lowers iWaiting before unlocking and never waits again, so a
        // full count of waiters means iLost is still 0.
        if (iLost.load() != 0)
            break;
        iItems += kWaiters;
        // One signal per waiter, all sent before the mutex is released, so the four wake-ups must
        // be kept apart.
        for (int i = 0; i < kWaiters; ++i)
            ZEM_CondSignal(&m_cond);
        ZEM_MutexUnlock(&m_mtx);
    }
    for (auto& t : consumers)
        t.join();
    EXPECT_EQ(0, iLost.load()) << "a signal reached no waiter";
    // 300 rounds of 4 make 1200 items, each taken once.
    EXPECT_EQ(kRounds * kWaiters, iTaken);
}

TEST(Cond, NullArguments)
{
    ZEM_COND_T c = nullptr;
    ZEM_MUTEX_T m;
    ZEM_MutexCreate(&m);
    EXPECT_EQ(-1, ZEM_CondCreate(nullptr));
    // The handle is still null here; a pointer to a null handle is refused just like a null
    // pointer.
    EXPECT_EQ(-1, ZEM_CondSignal(&c));
    EXPECT_EQ(-1, ZEM_CondBroadcast(nullptr));
    EXPECT_EQ(-1, ZEM_CondWait(&c, &m));
    EXPECT_EQ(-1, ZEM_CondDestroy(&c));
    ASSERT_EQ(0, ZEM_CondCreate(&c));
    // The condition exists by now, so the null mutex is the only reason left to fail.
    EXPECT_EQ(-1, ZEM_CondTimedWait(&c, nullptr, 1));
    EXPECT_EQ(0, ZEM_CondDestroy(&c));
    ZEM_MutexDestroy(&m);
}

TEST(NetEvent, SelectAndEnumerateOnSocketPair)
{
    int fds[2];
    // The pair gives two connected ends: fds[0] is watched and fds[1] plays the peer.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ZEM_HANDLE hEv = ZEM_EventCreate(FALSE);
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hEv, ZEM_FD_READ | ZEM_FD_CLOSE));
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hEv, 0)); // nothing to read yet
    ZEM_NETWORK_EVENTS_T st;
    ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], hEv, &st));
    EXPECT_EQ(0, st.lNetworkEvents);

    ASSERT_EQ(1, (int)write(fds[1], "x", 1));
    EXPECT_EQ(0u, ZEM_EventWait(hEv, 2000)); // the watcher saw the arrival
    ZEM_EventReset(hEv);
    // The byte is still unread, so the renewed selection must set the event during the call; that
    // is why the next wait uses 0.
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

namespace
{

// A loopback TCP listener (non-blocking) and helpers for the later-readiness cases.
int ListenLoopbackTcp(sockaddr_in* pAddr)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the initialisation, so the system picks a free one and getsockname
    // reads it back for the caller.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (sockaddr*)&a, &n) != 0)
        return -1;
    *pAddr = a;
    return fd;
}

void SetNonBlocking(int fd)
{
    // Reads the current flags first, so that adding O_NONBLOCK keeps the others.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Fills fd's send path until it would block.
void FillUntilBlocked(int fd)
{
    SetNonBlocking(fd);
    char buf[65536] = {};
    // Once the buffers are full, write returns -1 and ends the loop; on a blocking socket it would
    // hang here.
    while (write(fd, buf, sizeof(buf)) > 0)
    {
    }
}

void Drain(int fd)
{
    SetNonBlocking(fd);
    char buf[65536];
    // Stops at -1 when nothing is left to read, or at 0 when the peer has closed.
    while (read(fd, buf, sizeof(buf)) > 0)
    {
    }
}

} // namespace

// Each condition becomes true only after the selection: the event must be set
// then (not only when the call finds it ready).
TEST(NetEvent, LaterReadinessSignalsTheEvent)
{
    struct Case
    {
        const char* pName;
        i32 lMask;
        i32 lExpect;   // what enumeration reports afterwards
    };
    const Case kCases[] = {
        {"read after a peer write", ZEM_FD_READ, ZEM_FD_READ},
        {"write after the peer drains", ZEM_FD_WRITE, ZEM_FD_WRITE},
        {"close by the peer", ZEM_FD_CLOSE, ZEM_FD_CLOSE},
        {"accept of a new connection", ZEM_FD_ACCEPT, ZEM_FD_ACCEPT},
        {"connect towards a listener", ZEM_FD_CONNECT, ZEM_FD_CONNECT},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.pName);
        int fds[2] = {-1, -1};
        int iListen = -1;
        sockaddr_in stAddr{};
        // Accept and connect need a TCP listener; the other cases run on a socket pair.
        if (c.lMask == ZEM_FD_ACCEPT || c.lMask == ZEM_FD_CONNECT)
        {
            iListen = ListenLoopbackTcp(&stAddr);
            ASSERT_GE(iListen, 0);
        }
        // The watched socket is the listener itself here, so the clean-up compares iListen with
        // fds[0] to avoid closing it twice.
        if (c.lMask == ZEM_FD_ACCEPT)
            fds[0] = iListen;
        else if (c.lMask == ZEM_FD_CONNECT)
            fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        else
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        // A fresh socket is writable at once, so its send path has to be full before the selection
        // or the check that nothing is ready would fail.
        if (c.lMask == ZEM_FD_WRITE)
            FillUntilBlocked(fds[0]);

        ZEM_HANDLE hEv = ZEM_EventCreate(FALSE);
        ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hEv, c.lMask));
        // (A TCP socket that never connected reports hang-up and writability
        // at once, so the connect case starts from the connect call.)
        if (c.lMask != ZEM_FD_CONNECT)
            EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hEv, 50)) << "nothing is ready yet";
        else
            ZEM_EventReset(hEv);

        int iClient = -1;
        switch (c.lMask)
        {
        case ZEM_FD_READ: ASSERT_EQ(1, (int)write(fds[1], "x", 1)); break;
        case ZEM_FD_WRITE: Drain(fds[1]); break;
        // The -1 tells the clean-up loop that this end is already closed.
        case ZEM_FD_CLOSE: close(fds[1]); fds[1] = -1; break;
        case ZEM_FD_ACCEPT:
            iClient = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(0, connect(iClient, (sockaddr*)&stAddr, sizeof(stAddr)));
            break;
        case ZEM_FD_CONNECT:
            // The result is not checked because a non-blocking connect commonly returns -1 while
            // it is still in progress.
            connect(fds[0], (sockaddr*)&stAddr, sizeof(stAddr));   // in progress or done
            break;
        }
        EXPECT_EQ(ZEM_WAIT_OBJECT_0, ZEM_EventWait(hEv, 2000));
        ZEM_NETWORK_EVENTS_T st;
        ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], hEv, &st));
        EXPECT_EQ(c.lExpect, st.lNetworkEvents & c.lExpect);

        EXPECT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], 0, 0));
        for (int fd : {fds[0], fds[1], iClient})
            if (fd >= 0)
                close(fd);
        if (iListen >= 0 && iListen != fds[0])
            close(iListen);
        ZEM_EventDestroy(hEv);
    }
}

// A second readiness after the first was enumerated signals again; a changed
// selection signals only its new event, a cleared one nothing.
TEST(NetEvent, SelectionChangedAndCleared)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ZEM_HANDLE hOld = ZEM_EventCreate(FALSE);
    ZEM_HANDLE hNew = ZEM_EventCreate(FALSE);
    ZEM_NETWORK_EVENTS_T st;
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hOld, ZEM_FD_READ));
    // Enumeration resets the event and Drain removes the byte, so the second pass succeeds only if
    // a new arrival sets the event again.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(1, (int)write(fds[1], "a", 1));
        EXPECT_EQ(ZEM_WAIT_OBJECT_0, ZEM_EventWait(hOld, 2000)) << "arrival " << i;
        ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], hOld, &st));
        EXPECT_EQ(ZEM_FD_READ, st.lNetworkEvents);
        Drain(fds[0]);
    }

    // A socket has one selection at a time: this call replaces hOld with hNew.
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hNew, ZEM_FD_READ | ZEM_FD_CLOSE));
    ASSERT_EQ(1, (int)write(fds[1], "b", 1));
    EXPECT_EQ(ZEM_WAIT_OBJECT_0, ZEM_EventWait(hNew, 2000));
    // The last enumeration left hOld unset, so a time-out here shows that the new arrival did not
    // reach it.
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hOld, 100)) << "the replaced selection's event";
    Drain(fds[0]);
    // Without this reset, hNew would still be set from "b" and the check after clearing would
    // prove nothing.
    ZEM_EventReset(hNew);

    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], 0, 0));
    ASSERT_EQ(1, (int)write(fds[1], "c", 1));
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hNew, 150)) << "a cleared selection";
    // The byte "c" is still unread, yet a socket without a selection enumerates successfully with
    // no events.
    ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)fds[0], 0, &st));
    EXPECT_EQ(0, st.lNetworkEvents);
    close(fds[0]);
    close(fds[1]);
    ZEM_EventDestroy(hOld);
    ZEM_EventDestroy(hNew);
}

// A socket closed while selected leaves the watcher: its event is not set by
// what later happens on a new socket given the same descriptor number, which
// can be selected afresh.
TEST(NetEvent, SocketClosedWhileSelected)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ZEM_HANDLE hOld = ZEM_EventCreate(FALSE);
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)fds[0], hOld, ZEM_FD_READ | ZEM_FD_CLOSE));
    const int iOldFd = fds[0];
    // Closed on purpose without clearing the selection first.
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hOld, 50));

    // The system normally hands out the lowest free number, so nfds[0] is likely to get the number
    // fds[0] had.
    int nfds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, nfds));
    // Written before the new selection, so that hOld is tested against a ready socket and hNew is
    // then set during the call.
    ASSERT_EQ(1, (int)write(nfds[1], "x", 1));
    EXPECT_EQ(ZEM_WAIT_TIMEOUT, ZEM_EventWait(hOld, 100)) << "descriptor " << iOldFd << " reused";
    ZEM_HANDLE hNew = ZEM_EventCreate(FALSE);
    ASSERT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)nfds[0], hNew, ZEM_FD_READ | ZEM_FD_CLOSE));
    EXPECT_EQ(ZEM_WAIT_OBJECT_0, ZEM_EventWait(hNew, 0)) << "ready at the call";
    ZEM_EventReset(hNew);
    close(nfds[1]);
    EXPECT_EQ(ZEM_WAIT_OBJECT_0, ZEM_EventWait(hNew, 2000)) << "the peer's close";
    ZEM_NETWORK_EVENTS_T st;
    ASSERT_EQ(0, ZEM_NetEventEnum((ZEM_SOCKET)nfds[0], hNew, &st));
    // The byte was never read, so a read event may be reported too; only the close bit is
    // compared.
    EXPECT_EQ(ZEM_FD_CLOSE, st.lNetworkEvents & ZEM_FD_CLOSE);
    EXPECT_EQ(0, ZEM_NetEventSelect((ZEM_SOCKET)nfds[0], 0, 0));
    close(nfds[0]);
    EXPECT_EQ(-1, ZEM_NetEventSelect((ZEM_SOCKET)nfds[0], hNew, ZEM_FD_READ)) << "closed descriptor";
    ZEM_EventDestroy(hOld);
    ZEM_EventDestroy(hNew);
}
