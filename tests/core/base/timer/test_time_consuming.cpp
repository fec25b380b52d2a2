// Time-consuming tests: counts and averages per tag, report lines read back from
// the log callback, the periodic report and the table limit.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "pellum_log.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "base/timer/time_consuming.h"
#include "core_test_support.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

CapturedLog g_log;

// Tag entries (count, average) of the newest report line of a test.
bool FindReport(const std::string& sName, std::vector<std::pair<int, int>>* pTags)
{
    std::lock_guard<std::mutex> g(g_log.m);
    const std::regex reLine(sName + "((, Tag\\d+\\[\\d+\\]\\[\\d+\\]ms)+)\\r?\\n?$");
    const std::regex reTag(", Tag(\\d+)\\[(\\d+)\\]\\[(\\d+)\\]ms");
    for (auto it = g_log.lines.rbegin(); it != g_log.lines.rend(); ++it)
    {
        std::smatch m;
        if (!std::regex_search(*it, m, reLine))
            continue;
        pTags->clear();
        std::string sTags = m[1];
        int iExpect = 1;
        for (std::sregex_iterator t(sTags.begin(), sTags.end(), reTag), e; t != e; ++t, ++iExpect)
        {
            if (std::stoi((*t)[1]) != iExpect)
                return false;
            pTags->emplace_back(std::stoi((*t)[2]), std::stoi((*t)[3]));
        }
        return true;
    }
    return false;
}

class TimeConsuming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pellum_Init());
        {
            std::lock_guard<std::mutex> g(g_log.m);
            g_log.lines.clear();
            g_log.levels.clear();
        }
        ASSERT_TRUE(Pellum_SetLogCallBack(2, CaptureLogLine, &g_log));
    }
    void TearDown() override
    {
        Pellum_SetLogCallBack(0, nullptr, nullptr);
        EXPECT_TRUE(Pellum_Fini());
    }
};

} // namespace

TEST_F(TimeConsuming, ReportLinesFromTheLog)
{
    Ostrix::CTimeConsumingMgr* pMgr = GetTimeConsumingMgr();
    ASSERT_NE(nullptr, pMgr);
    EXPECT_GE(pMgr->GetProxyID(), 0);

    std::string sLong(256, 'n');
    TIME_CONSUMING_PARAM bad[] = {{9, 1, "x"}, {0, 1, "x"}, {2, 0, "x"}, {2, 1, sLong.c_str()}, {2, 1, ""}};
    for (auto& b : bad)
        EXPECT_EQ(-1, pMgr->Create(&b));

    i32 h = Pellum_CreateTimeConsumingTest(7, 2, "TcReportTest");
    ASSERT_GE(h, 0);
    Ostrix::CTimeConsuming* pTest = pMgr->GetTest(h);
    ASSERT_NE(nullptr, pTest);
    EXPECT_TRUE(pTest->AddTag(0, 10));
    EXPECT_TRUE(pTest->AddTag(0, 30));
    EXPECT_FALSE(pTest->AddTag(2, 5));
    EXPECT_FALSE(pTest->AddTag(-1, 5));
    pTest->Report();
    std::vector<std::pair<int, int>> tags;
    ASSERT_TRUE(WaitUntil([&] { return FindReport("TcReportTest", &tags); }, 3000));
    ASSERT_EQ(2u, tags.size());
    EXPECT_EQ(std::make_pair(2, 20), tags[0]);
    EXPECT_EQ(std::make_pair(0, 0), tags[1]);

    // The period starts from zero; AddTags skips negative values.
    const i32 three[] = {1, 2, 3};
    EXPECT_FALSE(pTest->AddTags(three, 3));
    EXPECT_FALSE(pTest->AddTags(nullptr, 1));
    const i32 two[] = {5, -1};
    EXPECT_TRUE(pTest->AddTags(two, 2));
    {
        std::lock_guard<std::mutex> g(g_log.m);
        g_log.lines.clear();
        g_log.levels.clear();
    }
    pTest->Report();
    ASSERT_TRUE(WaitUntil([&] { return FindReport("TcReportTest", &tags); }, 3000));
    ASSERT_EQ(2u, tags.size());
    EXPECT_EQ(std::make_pair(1, 5), tags[0]);
    EXPECT_EQ(std::make_pair(0, 0), tags[1]);

    EXPECT_TRUE(Pellum_DestroyTimeConsumingTest(h));
    EXPECT_FALSE(Pellum_DestroyTimeConsumingTest(h));
}

TEST_F(TimeConsuming, PeriodicReportOnTheProxy)
{
    i32 h = Pellum_CreateTimeConsumingTest(1, 1, "TcPeriodic");
    ASSERT_GE(h, 0);
    Ostrix::CTimeConsuming* pTest = GetTimeConsumingMgr()->GetTest(h);
    ASSERT_NE(nullptr, pTest);
    // Added on several threads: the atomic additions lose nothing.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([pTest] {
            for (int i = 0; i < 250; ++i)
                pTest->AddTag(0, 8);
        });
    for (auto& th : threads)
        th.join();
    std::vector<std::pair<int, int>> tags;
    bool bSeen = WaitUntil(
        [&] { return FindReport("TcPeriodic", &tags) && !tags.empty() && tags[0].first > 0; }, 7000);
    ASSERT_TRUE(bSeen);
    ASSERT_EQ(1u, tags.size());
    EXPECT_EQ(std::make_pair(1000, 8), tags[0]);
    EXPECT_TRUE(Pellum_DestroyTimeConsumingTest(h));
}

TEST_F(TimeConsuming, TableOfSixtyFourTests)
{
    std::vector<i32> handles;
    for (int i = 0; i < TIME_CONSUMING_TEST_NUM; ++i)
    {
        i32 h = Pellum_CreateTimeConsumingTest(1, 1, "TcTable");
        ASSERT_GE(h, 0) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(-1, Pellum_CreateTimeConsumingTest(1, 1, "TcTable"));
    for (i32 h : handles)
        EXPECT_TRUE(Pellum_DestroyTimeConsumingTest(h));
    i32 h = Pellum_CreateTimeConsumingTest(1, 1, "TcTable");
    EXPECT_GE(h, 0);
    EXPECT_TRUE(Pellum_DestroyTimeConsumingTest(h));
}

TEST(TimeConsumingLifetime, LiveTestAtReleaseAndNoManagerOutside)
{
    EXPECT_EQ(nullptr, GetTimeConsumingMgr());
    EXPECT_EQ(-1, Pellum_CreateTimeConsumingTest(1, 1, "TcOutside"));
    EXPECT_FALSE(Pellum_DestroyTimeConsumingTest(0));
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        ASSERT_TRUE(Pellum_Init());
        i32 h = Pellum_CreateTimeConsumingTest(1, 2, "TcLeftAlive");
        ASSERT_GE(h, 0);
        EXPECT_TRUE(GetTimeConsumingMgr()->GetTest(h)->AddTag(1, 3));
        // The release stops and deletes the test with its manager.
        ASSERT_TRUE(Pellum_Fini());
        EXPECT_EQ(nullptr, GetTimeConsumingMgr());
    }
}
