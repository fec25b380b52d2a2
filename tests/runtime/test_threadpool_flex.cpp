#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "zem_sync.h"
#include "zem_threadpool_flex.h"
#include "test_support.h"

using namespace std::chrono;
using namespace LanyxTest;

namespace
{

// Shared state of the routines below (one test at a time per process).
std::mutex g_mtx;
std::vector<intptr_t> g_order;
std::atomic<int> g_running{0};
ZEM_SEM_T g_gate = 0;   // routines wait here until the test posts
std::atomic<ZEM_THREADPOOLFLEX_T> g_pool{nullptr};
std::atomic<int> g_workAfterQuit{1};

void* Record(void* p)
{
    std::lock_guard<std::mutex> lk(g_mtx);
    g_order.push_back((intptr_t)p);
    return nullptr;
}

void* Gated(void* p)
{
    ++g_running;
    ZEM_SemWait(&g_gate);
    Record(p);
    --g_running;
    return nullptr;
}

void* GatedThenWork(void* p)
{
    ++g_running;
    ZEM_SemWait(&g_gate);
    g_workAfterQuit = ZEM_ThreadPoolFlex_Work(g_pool.load(), p);
    Record(p);
    --g_running;
    return nullptr;
}

class FlexPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_order.clear();
        g_running = 0;
        ASSERT_EQ(0, ZEM_SemCreate(&g_gate, 0));
    }
    void TearDown() override { ZEM_SemDestroy(&g_gate); }
};

} // namespace

TEST_F(FlexPool, CreateArgumentsAndStackSize)
{
    EXPECT_EQ(nullptr, ZEM_ThreadPoolFlex_Create(0, 1000, Record, 0));
    EXPECT_EQ(nullptr, ZEM_ThreadPoolFlex_Create(1, 1000, nullptr, 0));
    EXPECT_EQ(nullptr, ZEM_ThreadPoolFlex_Create(1, 1000, Record, -1));
    struct { i32 iGiven, iUsed; } cases[] = {{0, 0x100000}, {4096, 0x10000}, {0x10000, 0x10000}, {0x20000, 0x20000}};
    for (auto& c : cases)
    {
        ZEM_THREADPOOLFLEX_T h = ZEM_ThreadPoolFlex_Create(2, 1000, Record, c.iGiven);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.iUsed, ZEM_ThreadPoolFlex_GetStackSize(h)) << c.iGiven;
        EXPECT_EQ(0, ZEM_ThreadPoolFlex_GetCurrCount(h)); // no thread yet
        EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(h));
    }
    EXPECT_EQ(-1, ZEM_ThreadPoolFlex_Work(nullptr, nullptr));
    EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(nullptr));
}

TEST_F(FlexPool, GrowsOnlyWhenNoThreadIsIdle)
{
    ZEM_THREADPOOLFLEX_T h = ZEM_ThreadPoolFlex_Create(4, ZEM_INFINITE, Gated, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)1));
    EXPECT_EQ(1, ZEM_ThreadPoolFlex_GetCurrCount(h));
    ASSERT_TRUE(WaitUntil([] { return g_running == 1; }));
    ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)2)); // first is busy
    EXPECT_EQ(2, ZEM_ThreadPoolFlex_GetCurrCount(h));
    ASSERT_TRUE(WaitUntil([] { return g_running == 2; }));
    ZEM_SemPost(&g_gate);
    ZEM_SemPost(&g_gate);
    ASSERT_TRUE(WaitUntil([] { std::lock_guard<std::mutex> lk(g_mtx); return g_order.size() == 2; }));
    ASSERT_TRUE(WaitUntil([] { return g_running == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return ZEM_ThreadPoolFlex_GetIdleCount(h) == 2; }));
    ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)3)); // an idle thread takes it
    EXPECT_EQ(2, ZEM_ThreadPoolFlex_GetCurrCount(h));
    ZEM_SemPost(&g_gate);
    ASSERT_TRUE(WaitUntil([] { std::lock_guard<std::mutex> lk(g_mtx); return g_order.size() == 3; }));
    EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(h));
}

TEST_F(FlexPool, OneThreadRunsInPostingOrder)
{
    ZEM_THREADPOOLFLEX_T h = ZEM_ThreadPoolFlex_Create(1, ZEM_INFINITE, Gated, 0);
    ASSERT_NE(nullptr, h);
    for (intptr_t i = 1; i <= 20; ++i)
        ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)i));
    EXPECT_EQ(1, ZEM_ThreadPoolFlex_GetCurrCount(h));
    for (int i = 0; i < 20; ++i)
        ZEM_SemPost(&g_gate);
    ASSERT_TRUE(WaitUntil([] { std::lock_guard<std::mutex> lk(g_mtx); return g_order.size() == 20; }));
    for (intptr_t i = 0; i < 20; ++i)
        EXPECT_EQ(i + 1, g_order[i]);
    EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(h));
}

TEST_F(FlexPool, IdleThreadsRetireAndComeBack)
{
    ZEM_THREADPOOLFLEX_T h = ZEM_ThreadPoolFlex_Create(3, 50, Record, 0);
    ASSERT_NE(nullptr, h);
    for (intptr_t i = 0; i < 10; ++i)
        ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)i));
    EXPECT_GE(ZEM_ThreadPoolFlex_GetCurrCount(h), 1);
    EXPECT_TRUE(WaitUntil([&] { return ZEM_ThreadPoolFlex_GetCurrCount(h) == 0; }));
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        EXPECT_EQ(10u, g_order.size()); // nothing stranded by retirement
    }
    ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)99));
    EXPECT_EQ(1, ZEM_ThreadPoolFlex_GetCurrCount(h));
    ASSERT_TRUE(WaitUntil([] { std::lock_guard<std::mutex> lk(g_mtx); return g_order.size() == 11; }));
    EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(h));
}

TEST_F(FlexPool, DestroyDropsQueuedItemsAndWaitsForWorkers)
{
    ZEM_THREADPOOLFLEX_T h = ZEM_ThreadPoolFlex_Create(1, ZEM_INFINITE, GatedThenWork, 0);
    ASSERT_NE(nullptr, h);
    g_pool = h;
    for (intptr_t i = 1; i <= 5; ++i)
        ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)i));
    ASSERT_TRUE(WaitUntil([] { return g_running == 1; }));
    std::atomic<bool> bReturned{false};
    std::thread destroyer([&] {
        EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(h));
        bReturned = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(bReturned.load()); // a routine is still running
    ZEM_SemPost(&g_gate);           // it now tries Work on the quitting pool
    destroyer.join();
    EXPECT_EQ(-1, g_workAfterQuit.load());
    EXPECT_EQ(0, g_running.load());
    std::lock_guard<std::mutex> lk(g_mtx);
    ASSERT_EQ(1u, g_order.size()); // the four queued parameters never ran
    EXPECT_EQ(1, g_order[0]);
}

TEST_F(FlexPool, DestroyWaitIsBoundedAndStragglerIsSafe)
{
    u32 dwOld = ZEM_ThreadPoolFlex_SetDestroyWait(100);
    ZEM_THREADPOOLFLEX_T h = ZEM_ThreadPoolFlex_Create(2, ZEM_INFINITE, Gated, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, ZEM_ThreadPoolFlex_Work(h, (void*)7));
    ASSERT_TRUE(WaitUntil([] { return g_running == 1; }));
    auto t0 = steady_clock::now();
    EXPECT_EQ(0, ZEM_ThreadPoolFlex_Destroy(h));
    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 3000);
    ZEM_SemPost(&g_gate); // the straggler finishes after Destroy returned
    ASSERT_TRUE(WaitUntil([] { return g_running == 0; }));
    std::this_thread::sleep_for(milliseconds(20));
    ZEM_ThreadPoolFlex_SetDestroyWait(dwOld);
}
