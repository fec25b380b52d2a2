/*
 * Checks the counted start-up and release of the runtime, where ZEM_Init raises a process-wide
 * count and ZEM_Fini lowers it. Two helpers look at the state from different sides: one asks which
 * start-up steps are marked as set up, the other makes and destroys a real queue and thread pool.
 * Because the count is shared by the whole process, the tests pair their calls and leave it at
 * zero, which the first test expects to find.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zem_init.h"
#include "zem_logmodule.h"
#include "zem_msgqueue.h"
#include "zem_threadpool_fixed.h"
#include "zem_timer.h"

using namespace std::chrono;

namespace
{

// Feeds both CountSetUp and the loop over failing steps, so a step added here also changes the 4
// expected after a full start.
const i32 kSteps[] = {ZEM_INIT_STEP_ASYNCIO, ZEM_INIT_STEP_NETWORK, ZEM_INIT_STEP_MSGQ,
                      ZEM_INIT_STEP_THREADPOOL};

int CountSetUp()
{
    int n = 0;
    for (i32 s : kSteps)
        n += ZEM_Init_IsStepSetUp(s) ? 1 : 0;
    return n;
}

// Each handle is destroyed before the next is made, so a probe leaves nothing behind. A refused
// queue returns before the pool is tried, so false means that at least one of the two was refused.
bool TablesWork()
{
    ZEM_MSGQ_T q = nullptr;
    if (ZEM_MsgQCreate(&q) != 0)
        return false;
    ZEM_MsgQDestroy(q);
    ZEM_THREADPOOL_T p = ZEM_ThreadPool_CreateDefault(0, 1);
    if (!p)
        return false;
    ZEM_ThreadPool_Destroy(p);
    return true;
}

} // namespace

TEST(Init, VersionAndReferenceCount)
{
    EXPECT_EQ(0x0101000Cu, ZEM_GetVersion());
    EXPECT_EQ(0, ZEM_Init_GetRefCount());
    EXPECT_FALSE(TablesWork()); // nothing set up yet
    ASSERT_EQ(0, ZEM_Init());
    ASSERT_EQ(0, ZEM_Init());
    EXPECT_EQ(2, ZEM_Init_GetRefCount());
    EXPECT_EQ(4, CountSetUp());
    // Two starts made the count 2, so this release only lowers it to 1 and nothing may be taken
    // down yet.
    ZEM_Fini();
    EXPECT_EQ(1, ZEM_Init_GetRefCount());
    EXPECT_TRUE(TablesWork()); // still started
    ZEM_Fini();
    EXPECT_EQ(0, ZEM_Init_GetRefCount());
    EXPECT_EQ(0, CountSetUp());
    EXPECT_FALSE(TablesWork());
}

TEST(Init, ReinitialisationAfterFullRelease)
{
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(0, ZEM_Init()) << i;
        EXPECT_TRUE(TablesWork()) << i;
        ZEM_Fini();
        EXPECT_EQ(0, CountSetUp()) << i;
    }
}

TEST(Init, FiniWithoutInitKeepsCountAtZero)
{
    // Unmatched releases must stop at zero. If they took the count to -2, the start below would
    // leave it at -1 instead of 1.
    ZEM_Fini();
    ZEM_Fini();
    EXPECT_EQ(0, ZEM_Init_GetRefCount());
    ASSERT_EQ(0, ZEM_Init()); // sets everything up again
    EXPECT_EQ(1, ZEM_Init_GetRefCount());
    EXPECT_TRUE(TablesWork());
    ZEM_Fini();
    EXPECT_EQ(0, ZEM_Init_GetRefCount());
}

TEST(Init, FailedStepReleasesWhatWasMade)
{
    for (i32 iStep : kSteps)
    {
        ZEM_Init_SetFailStep(iStep);
        EXPECT_EQ(-1, ZEM_Init()) << iStep;
        EXPECT_EQ(0, ZEM_Init_GetRefCount()) << iStep;
        EXPECT_EQ(0, CountSetUp()) << iStep;
        EXPECT_FALSE(TablesWork()) << iStep;
        // The injected failure is cleared first, so the start below is an ordinary one and shows
        // that the failed attempt left nothing in its way.
        ZEM_Init_SetFailStep(ZEM_INIT_STEP_NONE);
        ASSERT_EQ(0, ZEM_Init()) << iStep; // the next start-up runs again
        EXPECT_TRUE(TablesWork()) << iStep;
        ZEM_Fini();
    }
}

TEST(Init, ConcurrentInitFini)
{
    std::atomic<int> iFailed{0};
    std::vector<std::thread> th;
    for (int t = 0; t < 8; ++t)
        th.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
            {
                if (ZEM_Init() != 0)
                    ++iFailed;
                ZEM_Fini();
            }
        });
    for (auto& t : th)
        t.join();
    // Eight threads with 50 rounds each make 400 balanced pairs, so the count must end at 0
    // however they interleave.
    EXPECT_EQ(0, iFailed.load());
    EXPECT_EQ(0, ZEM_Init_GetRefCount());
}

namespace
{
// Atomic because the test thread reads it while the timer callback is raising it.
std::atomic<int> g_ticks{0};
void Tick(u32, uintptr_t) { ++g_ticks; }
} // namespace

TEST(Init, TimerOutlivesLastFiniAndLogIsShutDown)
{
    ASSERT_EQ(0, ZEM_Init());
    u32 dwId = 0;
    ASSERT_EQ(0, ZEM_SetTimer(Tick, 0, 10, &dwId, FALSE));
    ZEM_Fini();
    // Sampled after the release, so three further ticks can only come from a timer that is still
    // running. The five-second cap ends the wait if none arrive.
    const int iAtFini = g_ticks.load();
    auto t0 = steady_clock::now();
    while (g_ticks.load() < iAtFini + 3 && steady_clock::now() - t0 < seconds(5))
        std::this_thread::sleep_for(milliseconds(2));
    EXPECT_GE(g_ticks.load(), iAtFini + 3);
    EXPECT_EQ(0, ZEM_KillTimer(dwId));
    // The last release shut the runtime log down.
    ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_CONSOLE, nullptr, 0, FALSE);
    // An output was opened just before, so the refusal comes from the shutdown and not from having
    // nowhere to write.
    EXPECT_EQ(ZEM_LOG_E_SHUTDOWN, ZEM_Log_Write(1, "a.cpp", 1, "x"));
    ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_CONSOLE);
}

TEST(Init, SigpipeIgnoredWhenLeftAtDefault)
{
    // The signal disposition belongs to the whole process and an earlier start may have changed
    // it, so the default is put back first.
    signal(SIGPIPE, SIG_DFL);
    ASSERT_EQ(0, ZEM_Init());
    struct sigaction st = {};
    sigaction(SIGPIPE, nullptr, &st);
    EXPECT_EQ(SIG_IGN, st.sa_handler);
    ZEM_Fini();
}
