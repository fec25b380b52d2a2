// Performance monitor: samples against /proc/self/status, interval clamps,
// start/stop and the list of 16 monitors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "base/thread/performance.h"
#include "core_test_support.h"
#include "pellum_log.h"
#include "test_support.h"

using namespace Ostrix;

namespace {

long StatusField(const char* pField)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind(pField, 0) == 0)
            return std::stol(line.substr(strlen(pField)));
    }
    return -1;
}

class PerformanceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(GetCoreGlobalCtrl()->Init()); }
    void TearDown() override { GetCoreGlobalCtrl()->Fini(); }
};

TEST_F(PerformanceTest, SampleMatchesProcStatus)
{
    CPerformanceBase* p = GetCoreGlobalCtrl()->GetPerformanceBase();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->IsRunning());  // created stopped
    ASSERT_TRUE(p->Init());
    PERFORMANCE_SAMPLE stSample;
    memset(&stSample, 0, sizeof(stSample));
    ASSERT_TRUE(p->QueryPerformanceWin(&stSample));
    long lThreads = StatusField("Threads:");
    long lVm = StatusField("VmSize:");
    if (lVm > 0xFFFFFFFFL)
        lVm = 0xFFFFFFFFL;  // saturated in the 32-bit record
    long lRss = StatusField("VmRSS:");
    EXPECT_EQ((long)stSample.dwThreadCount, lThreads);
    EXPECT_NEAR((double)stSample.dwVirtualBytes, (double)lVm, lVm * 0.05 + 1024);
    EXPECT_NEAR((double)stSample.dwWorkingSet, (double)lRss, lRss * 0.05 + 1024);
    EXPECT_GT(stSample.dwWorkingSet, 0u);
    EXPECT_EQ(p->PdhQuery("\\Process(x_1)\\Handle Count"), -1.0);
}

TEST_F(PerformanceTest, ConfigClampsStartsOnceAndStops)
{
    CPerformanceBase* p = CreatePerformanceBase();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->PerformanceMonitorConfig(0, 5000));  // stopped already
    ASSERT_TRUE(p->PerformanceMonitorConfig(1, 1000));
    EXPECT_EQ(p->GetInterval(), 5000u);
    EXPECT_TRUE(p->IsRunning());
    EXPECT_TRUE(p->HasThread());
    for (int i = 0; i < 200 && p->GetSampleCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p->GetSampleCount(), 1u);  // one sample at start, the next after 5 s
    ASSERT_TRUE(p->PerformanceMonitorConfig(1, 5000));  // same interval: no change
    EXPECT_EQ(p->GetSampleCount(), 1u);
    ASSERT_TRUE(p->PerformanceMonitorConfig(1, 200000));  // new interval wakes the thread
    EXPECT_EQ(p->GetInterval(), 120000u);
    for (int i = 0; i < 200 && p->GetSampleCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p->GetSampleCount(), 2u);
    PERFORMANCE_SAMPLE stSample;
    p->GetLastSample(&stSample);
    EXPECT_GT(stSample.dwThreadCount, 1u);
    ASSERT_TRUE(p->PerformanceMonitorConfig(0, 5000));
    EXPECT_FALSE(p->IsRunning());
    EXPECT_FALSE(p->HasThread());
    DestroyPerformanceBase(p);

    CPerformanceBase stNotInit;
    EXPECT_FALSE(stNotInit.Start());
}

TEST_F(PerformanceTest, FailureTextsCarryTheMonitorPrefixAndQueriesLogOnce)
{
    LanyxTest::CapturedLog log;
    ASSERT_TRUE(Pellum_SetLogCallBack(3, LanyxTest::CaptureLogLine, &log));
    const std::string strNotInit = "MULQ_Performance_Monitor,CPerformanceBase::Start, Not Init";
    const std::string strQuery =
        "MULQ_Performance_Monitor,CPerformanceBase::PdhQuery, PdhAddCounter Failed,Counter Path: \\Process(x_1)\\Handle Count";
    {
        CPerformanceBase stMonitor;
        EXPECT_FALSE(stMonitor.Start());
        // Only the first failed query after a construction is logged.
        EXPECT_EQ(stMonitor.PdhQuery("\\Process(x_1)\\Handle Count"), -1.0);
        EXPECT_EQ(stMonitor.PdhQuery("\\Process(x_1)\\Handle Count"), -1.0);
    }
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return log.Count(strQuery) == 1 && log.Count(strNotInit) == 1; }));
    u32 dwLevel = 0;
    log.Count(strNotInit, &dwLevel);
    EXPECT_EQ(dwLevel, 1u);
    log.Count(strQuery, &dwLevel);
    EXPECT_EQ(dwLevel, 1u);
    CPerformanceBase stNext;
    EXPECT_EQ(stNext.PdhQuery("\\Process(x_1)\\Handle Count"), -1.0);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return log.Count(strQuery) == 2; }));
    Pellum_SetLogCallBack(0, nullptr, nullptr);
}

TEST_F(PerformanceTest, SeventeenthMonitorRefused)
{
    // The core's own monitor holds one of the 16 places.
    std::vector<CPerformanceBase*> v;
    for (int i = 0; i < 15; ++i)
    {
        CPerformanceBase* p = CreatePerformanceBase();
        ASSERT_NE(p, nullptr) << i;
        v.push_back(p);
    }
    EXPECT_EQ(CreatePerformanceBase(), nullptr);
    DestroyPerformanceBase(v.back());
    v.pop_back();
    CPerformanceBase* p = CreatePerformanceBase();
    EXPECT_NE(p, nullptr);
    v.push_back(p);
    for (CPerformanceBase* q : v)
        DestroyPerformanceBase(q);
}

} // namespace
