// Poll groups: one poller at a time, a stand-by worker takes over from a
// poller held up in a callback, so no callback of a queue is stranded.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "zem_asyncio.h"
#include "zem_asyncio_pollgroup.h"
#include "zem_sysutil.h"
#include "test_support.h"

using namespace LanyxTest;
using zem::AioPollGroup;

namespace
{

// Callbacks that each wait (bounded) until iNeeded of them run at once.
struct Rendezvous
{
    std::atomic<int> iArrived{0};
    std::atomic<int> iDone{0};
    int iNeeded = 0;
};

i32 MeetCb(u32, uintptr_t, void* pUser)
{
    Rendezvous* p = static_cast<Rendezvous*>(pUser);
    p->iArrived++;
    WaitUntil([p] { return p->iArrived.load() >= p->iNeeded; }, 20000);
    p->iDone++;
    return 0;
}

// A callback that waits (bounded) for a later completion of its own queue.
struct Chain
{
    std::atomic<bool> bFirstIn{false};
    std::atomic<bool> bSecondRan{false};
    std::atomic<bool> bFirstSawSecond{false};
};

i32 FirstCb(u32, uintptr_t, void* pUser)
{
    Chain* p = static_cast<Chain*>(pUser);
    p->bFirstIn = true;
    p->bFirstSawSecond = WaitUntil([p] { return p->bSecondRan.load(); }, 20000);
    return 0;
}

i32 SecondCb(u32, uintptr_t, void* pUser)
{
    static_cast<Chain*>(pUser)->bSecondRan = true;
    return 0;
}

} // namespace

TEST(AsyncIOPollGroup, ACallbackWaitingForItsOwnQueueIsServedByAStandbyWorker)
{
    // Two workers make one group: one poller, one stand-by worker.
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(2);
    ASSERT_NE(h, 0u);
    Chain chain;
    ASSERT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, &chain, FirstCb), 0);
    ASSERT_TRUE(WaitUntil([&] { return chain.bFirstIn.load(); }, 10000));
    ASSERT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, &chain, SecondCb), 0);
    ASSERT_TRUE(WaitUntil([&] { return chain.bSecondRan.load(); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return chain.bFirstSawSecond.load(); }, 20000));
    EXPECT_GE(ZEM_AsyncIO_QueueTakeovers(h), 1u);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
}

TEST(AsyncIOPollGroup, EveryWorkerOfEveryGroupCanBeHeldUpAtOnce)
{
    // Callbacks that only end together, as many as workers: in each group of
    // two the stand-by worker takes over, so every worker is in a callback.
    struct Case { i32 iWorkers; u32 dwTakeovers; };
    for (const Case& c : {Case{2, 1u}, Case{6, 3u}})
    {
        ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(c.iWorkers);
        ASSERT_NE(h, 0u);
        Rendezvous meet;
        meet.iNeeded = c.iWorkers;
        for (int i = 0; i < c.iWorkers; i++)
            ASSERT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, &meet, MeetCb), 0);
        ASSERT_TRUE(WaitUntil([&] { return meet.iDone.load() == c.iWorkers; }, 30000)) << c.iWorkers;
        EXPECT_GE(ZEM_AsyncIO_QueueTakeovers(h), c.dwTakeovers) << c.iWorkers;
        EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
        EXPECT_EQ(ZEM_AsyncIO_QueueTakeovers(h), 0u);   // no longer a queue
    }
}

TEST(AsyncIOPollGroup, PollersAreOnePerTwoWorkersAndAtMostOnePerTwoProcessors)
{
    struct Case { i32 iWorkers; u32 dwProcessors; i32 iPollers; };
    const Case aCases[] = {
        {32, 15, 8}, {32, 16, 8}, {32, 64, 16}, {6, 15, 3}, {7, 15, 3}, {2, 15, 1},
        {1, 15, 1}, {0, 15, 1}, {32, 1, 1}, {32, 2, 1}, {32, 3, 2}, {512, 512, 64},
    };
    for (const Case& c : aCases)
    {
        EXPECT_EQ(ZEM_AsyncIO_PollerCount(c.iWorkers, c.dwProcessors), c.iPollers)
            << c.iWorkers << " workers, " << c.dwProcessors << " processors";
    }
}

TEST(AsyncIOPollGroup, AQueueOfTheDefaultSizeHoldsEveryWorkerInACallbackAtOnce)
{
    // Two workers per processor and two more, as the core's setting gives:
    // groups of more than two, where each stand-by worker takes over in turn.
    const i32 iWorkers = (i32)ZEM_GetCPUNumber() * 2 + 2;
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(iWorkers);
    ASSERT_NE(h, 0u);
    const i32 iPollers = ZEM_AsyncIO_QueuePollers(h);
    EXPECT_EQ(iPollers, ZEM_AsyncIO_PollerCount(iWorkers, ZEM_GetCPUNumber()));
    EXPECT_LE(iPollers, ((i32)ZEM_GetCPUNumber() + 1) / 2);
    Rendezvous meet;
    meet.iNeeded = iWorkers;
    for (int i = 0; i < iWorkers; i++)
        ASSERT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, &meet, MeetCb), 0);
    ASSERT_TRUE(WaitUntil([&] { return meet.iDone.load() == iWorkers; }, 30000));
    EXPECT_GE(ZEM_AsyncIO_QueueTakeovers(h), (u32)(iWorkers - iPollers));
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    EXPECT_EQ(ZEM_AsyncIO_QueuePollers(h), 0);   // no longer a queue
}

TEST(AsyncIOPollGroup, TakeOverHappensOnlyInARoundAndTheReplacedPollerStandsBy)
{
    AioPollGroup group;
    int a = 0, b = 0;
    group.BecomePoller(&a);
    EXPECT_TRUE(group.IsPoller(&a));

    // A waiting stand-by worker leaves an idle poller (no round) alone.
    std::atomic<bool> bBPolls{false};
    std::thread tb([&] {
        group.BecomePoller(&b);
        bBPolls = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ZEM_AIO_POLLER_WATCH_MS));
    EXPECT_FALSE(bBPolls.load());
    EXPECT_EQ(group.Takeovers(), 0u);

    // Held up in one round: b takes over.
    u64 uMark = group.BeginRound();
    ASSERT_TRUE(WaitUntil([&] { return bBPolls.load(); }, 10000));
    tb.join();
    EXPECT_TRUE(group.IsPoller(&b));
    EXPECT_FALSE(group.IsPoller(&a));
    EXPECT_EQ(group.Takeovers(), 1u);

    // The replaced poller's late end leaves the new poller's round alone, and
    // it gets the poller's place back only when b leaves.
    u64 uMarkB = group.BeginRound();
    group.EndRound(uMark);
    std::atomic<bool> bAPolls{false};
    std::thread ta([&] {
        group.BecomePoller(&a);
        bAPolls = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return group.Takeovers() == 2u; }, 10000));   // b is held up too
    ASSERT_TRUE(WaitUntil([&] { return bAPolls.load(); }, 10000));
    ta.join();
    group.EndRound(uMarkB);
    EXPECT_TRUE(group.IsPoller(&a));
    group.Leave(&b);                 // not the poller: nothing changes
    EXPECT_TRUE(group.IsPoller(&a));
    group.Leave(&a);
    EXPECT_FALSE(group.IsPoller(&a));
}

namespace
{

// Times a thread of this process gave up the processor of its own accord.
long VoluntarySwitches(long lTid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(lTid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    return -1;
}

} // namespace

TEST(AsyncIOPollGroup, ABusyPollerWakesItsWatcherAtMostTwicePerPeriod)
{
    AioPollGroup group;
    int a = 0, b = 0;
    group.BecomePoller(&a);
    std::atomic<long> lWatcherTid{0};
    std::thread tb([&] {
        lWatcherTid = syscall(SYS_gettid);
        group.BecomePoller(&b);
        group.Leave(&b);
    });
    ASSERT_TRUE(WaitUntil([&] { return lWatcherTid.load() != 0; }, 10000));
    // Short rounds with short waits between them, as a loaded queue has.
    std::this_thread::sleep_for(std::chrono::milliseconds(ZEM_AIO_POLLER_WATCH_MS));
    const long lBefore = VoluntarySwitches(lWatcherTid.load());
    const auto t0 = std::chrono::steady_clock::now();
    int iRounds = 0;
    while (MsSince(t0) < 6 * ZEM_AIO_POLLER_WATCH_MS || iRounds < 200)
    {
        group.EndRound(group.BeginRound());
        ++iRounds;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double dPeriods = MsSince(t0) / ZEM_AIO_POLLER_WATCH_MS;
    const long lWakes = VoluntarySwitches(lWatcherTid.load()) - lBefore;
    group.Leave(&a);
    tb.join();
    ASSERT_GE(lBefore, 0);
    EXPECT_LE(lWakes, (long)(2 * dPeriods) + 4) << iRounds << " rounds in " << dPeriods << " periods";
    EXPECT_EQ(group.Takeovers(), 0u);
}

namespace
{

std::atomic<bool> g_bHeldIn{false};
std::atomic<bool> g_bRelease{false};
std::atomic<bool> g_bHeldOut{false};

i32 HeldCb(u32, uintptr_t, void*)
{
    g_bHeldIn = true;
    WaitUntil([] { return g_bRelease.load(); }, 30000);
    g_bHeldOut = true;
    return 0;
}

} // namespace

TEST(AsyncIOPollGroup, DestroyLeavesAHeldUpWorkerWhichEndsTheQueueLater)
{
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(4);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, nullptr, HeldCb), 0);
    ASSERT_TRUE(WaitUntil([] { return g_bHeldIn.load(); }, 10000));
    // The other three end at their quit records; the held one is left behind.
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), -1);
    EXPECT_FALSE(g_bHeldOut.load());
    // Released, it takes the last quit record and frees the queue.
    g_bRelease = true;
    ASSERT_TRUE(WaitUntil([] { return g_bHeldOut.load(); }, 10000));
    EXPECT_TRUE(WaitUntil([] { return ZEM_AsyncIO_LiveWorkers() == 0; }, 10000));
}
