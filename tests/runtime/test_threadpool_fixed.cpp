#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zem_init.h"
#include "zem_sync.h"
#include "zem_threadpool_fixed.h"
#include "test_support.h"

using namespace std::chrono;
using namespace LanyxTest;

namespace
{

std::atomic<int> g_calls{0};
std::atomic<int> g_running{0};
ZEM_SEM_T g_gate = 0;

void* Count(void*)
{
    ++g_calls;
    return nullptr;
}

void* Gated(void*)
{
    ++g_running;
    ZEM_SemWait(&g_gate);
    ++g_calls;
    --g_running;
    return nullptr;
}

class FixedPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ZEM_Init());
        g_calls = 0;
        g_running = 0;
        ASSERT_EQ(0, ZEM_SemCreate(&g_gate, 0));
    }
    void TearDown() override
    {
        ZEM_SemDestroy(&g_gate);
        ZEM_Fini();
    }
};

} // namespace

TEST_F(FixedPool, ThreadLimits)
{
    setenv("QZLANYX_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, ZEM_ThreadPool_Create(1, 513, 0, ZEM_INFINITE));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
        "!!! ZEM_ThreadPool_Create nMaxCount > MAX_THREAD_PER_THREADPOOL error, return -1 1\n"));
    EXPECT_EQ(nullptr, ZEM_ThreadPool_Create(3, 2, 0, ZEM_INFINITE)); // initial above maximum
    ZEM_THREADPOOL_T h = ZEM_ThreadPool_Create(2, 512, 0, ZEM_INFINITE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(2, ZEM_ThreadPool_GetCurrCount(h));
    EXPECT_EQ(0, ZEM_ThreadPool_Destroy(h));
    EXPECT_EQ(-1, ZEM_ThreadPool_Destroy(nullptr));
    EXPECT_EQ(-1, ZEM_ThreadPool_Work(nullptr, Count, nullptr));
}

TEST_F(FixedPool, SixtyFourPools)
{
    std::vector<ZEM_THREADPOOL_T> pools;
    for (int i = 0; i < MAX_THREAD_POOL_NUM; ++i)
    {
        ZEM_THREADPOOL_T h = ZEM_ThreadPool_CreateDefault(0, 1);
        ASSERT_NE(nullptr, h) << i;
        pools.push_back(h);
    }
    EXPECT_EQ(nullptr, ZEM_ThreadPool_CreateDefault(0, 1));
    EXPECT_EQ(0, ZEM_ThreadPool_Destroy(pools.back()));
    pools.pop_back();
    ZEM_THREADPOOL_T h = ZEM_ThreadPool_CreateDefault(0, 1);
    EXPECT_NE(nullptr, h);
    pools.push_back(h);
    for (ZEM_THREADPOOL_T p : pools)
        EXPECT_EQ(0, ZEM_ThreadPool_Destroy(p));
}

TEST_F(FixedPool, BusyPoolFailsOrWaitsForAFreeThread)
{
    ZEM_THREADPOOL_T h = ZEM_ThreadPool_CreateEx(1, 2, 0x40000);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, ZEM_ThreadPool_Work(h, Gated, nullptr));
    ASSERT_EQ(0, ZEM_ThreadPool_Work(h, Gated, nullptr)); // adds the second thread
    EXPECT_EQ(2, ZEM_ThreadPool_GetCurrCount(h));
    ASSERT_TRUE(WaitUntil([] { return g_running == 2; }));
    EXPECT_EQ(-1, ZEM_ThreadPool_Work(h, Count, nullptr)); // all busy, at maximum

    std::atomic<int> iWaitResult{99};
    std::thread poster([&] { iWaitResult = ZEM_ThreadPool_WorkEx(h, Count, nullptr, TRUE); });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(99, iWaitResult.load()); // still retrying
    ZEM_SemPost(&g_gate);
    poster.join();
    EXPECT_EQ(0, iWaitResult.load());
    ZEM_SemPost(&g_gate);
    ASSERT_TRUE(WaitUntil([] { return g_calls == 3; }));
    EXPECT_EQ(0, ZEM_ThreadPool_Destroy(h));
}

TEST_F(FixedPool, AddedThreadsRetireAfterIdleTimeOut)
{
    ZEM_THREADPOOL_T h = ZEM_ThreadPool_Create(1, 3, 0, 50);
    ASSERT_NE(nullptr, h);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, ZEM_ThreadPool_Work(h, Gated, nullptr));
    EXPECT_EQ(3, ZEM_ThreadPool_GetCurrCount(h));
    for (int i = 0; i < 3; ++i)
        ZEM_SemPost(&g_gate);
    ASSERT_TRUE(WaitUntil([] { return g_calls == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return ZEM_ThreadPool_GetCurrCount(h) == 1; }));
    // The remaining initial thread and new ones still work.
    ASSERT_EQ(0, ZEM_ThreadPool_Work(h, Count, nullptr));
    ASSERT_TRUE(WaitUntil([] { return g_calls == 4; }));
    EXPECT_EQ(0, ZEM_ThreadPool_Destroy(h));

    ZEM_THREADPOOL_T hForever = ZEM_ThreadPool_CreateEx(0, 2, 0);
    ASSERT_NE(nullptr, hForever);
    ASSERT_EQ(0, ZEM_ThreadPool_Work(hForever, Count, nullptr));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(1, ZEM_ThreadPool_GetCurrCount(hForever));
    EXPECT_EQ(0, ZEM_ThreadPool_Destroy(hForever));
}

TEST_F(FixedPool, DestroyWaitsForRunningRoutinesAndRefusesNewWork)
{
    ZEM_THREADPOOL_T h = ZEM_ThreadPool_CreateDefault(2, 2);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, ZEM_ThreadPool_Work(h, Gated, nullptr));
    ASSERT_TRUE(WaitUntil([] { return g_running == 1; }));
    std::atomic<bool> bDone{false};
    std::thread destroyer([&] {
        ZEM_ThreadPool_Destroy(h);
        bDone = true;
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(-1, ZEM_ThreadPool_Work(h, Count, nullptr)); // destruction has begun
    ZEM_SemPost(&g_gate);
    destroyer.join();
    EXPECT_EQ(1, g_calls.load());
    EXPECT_EQ(0, g_running.load());
}

TEST_F(FixedPool, ClassWrapper)
{
    zem::zem_threadpool pool;
    ASSERT_EQ(0, pool.create(1, 1));
    EXPECT_EQ(0, pool.work(Count, nullptr));
    ASSERT_TRUE(WaitUntil([] { return g_calls == 1; }));
    EXPECT_EQ(0, pool.destroy());
    zem::zem_threadpool bad;
    EXPECT_EQ(-1, bad.create(1, 600));
}

TEST_F(FixedPool, GrownPoolDestroyLeavesNoThreadBehind)
{
    // Threads of this process now; a leftover worker would stay parked on its semaphore.
    auto Threads = [] { return ListDir("/proc/self/task").size(); };
    struct Case
    {
        u32 dwIdleTimeOut;   // added threads never retire, or not before the destroy
    };
    const Case aCases[] = {{ZEM_INFINITE}, {60000}};
    // A sanitizer's own helper thread starts with the process's first thread:
    // start one before counting.
    std::thread([] {}).join();
    for (const Case& c : aCases)
    {
        g_calls = 0;
        const size_t nBefore = Threads();
        ZEM_THREADPOOL_T h = ZEM_ThreadPool_Create(1, 4, 0x40000, c.dwIdleTimeOut);
        ASSERT_NE(nullptr, h);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(0, ZEM_ThreadPool_Work(h, Gated, nullptr));
        ASSERT_TRUE(WaitUntil([] { return g_running == 4; }));
        EXPECT_EQ(4, ZEM_ThreadPool_GetCurrCount(h));
        EXPECT_EQ(nBefore + 4, Threads());
        for (int i = 0; i < 4; ++i)
            ZEM_SemPost(&g_gate);
        ASSERT_TRUE(WaitUntil([] { return g_calls == 4; }));
        EXPECT_EQ(0, ZEM_ThreadPool_Destroy(h));
        // Joined threads leave the task list at once; the bound only covers
        // the kernel's last step after the join.
        EXPECT_TRUE(WaitUntil([&] { return Threads() == nBefore; }, 500))
            << Threads() - nBefore << " threads left, idle time-out " << c.dwIdleTimeOut;
    }
}
