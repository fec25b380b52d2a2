#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "zem_timer.h"

using namespace std::chrono;

namespace
{

struct Fires
{
    std::mutex mtx;
    std::vector<steady_clock::time_point> at;
    std::vector<u32> ids;
    std::atomic<int> iCount{0};
    std::atomic<int> iInside{0};
    int iSleepMs = 0;
};

void OnTimer(u32 dwId, uintptr_t dwUser)
{
    Fires* f = reinterpret_cast<Fires*>(dwUser);
    ++f->iInside;
    {
        std::lock_guard<std::mutex> lk(f->mtx);
        f->at.push_back(steady_clock::now());
        f->ids.push_back(dwId);
    }
    if (f->iSleepMs)
        std::this_thread::sleep_for(milliseconds(f->iSleepMs));
    ++f->iCount;
    --f->iInside;
}

template <class F> bool Eventually(F pred, int iMs = 5000)
{
    auto t0 = steady_clock::now();
    while (!pred())
    {
        if (duration_cast<milliseconds>(steady_clock::now() - t0).count() > iMs)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

i64 Ms(steady_clock::duration d)
{
    return duration_cast<milliseconds>(d).count();
}

} // namespace

TEST(Timer, WaitableFiresAtOnceThenEveryPeriod)
{
    // A period long enough that "at once" stays apart from "after one
    // period" on a loaded machine.
    const i64 kPeriod = 300;
    Fires f;
    u32 dwId = 12345;
    auto t0 = steady_clock::now();
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&f, (u32)kPeriod, &dwId, FALSE));
    EXPECT_EQ(0u, dwId);
    ASSERT_TRUE(Eventually([&] { return f.iCount >= 4; }));
    EXPECT_EQ(0, ZEM_KillTimer(dwId));
    std::lock_guard<std::mutex> lk(f.mtx);
    // The first call comes well before one period; later ones keep the
    // period's rhythm and are never early.
    EXPECT_LT(Ms(f.at[0] - t0), kPeriod * 3 / 4);
    const size_t n = f.at.size();
    for (size_t i = 1; i < n; ++i)
        EXPECT_GE(Ms(f.at[i] - f.at[0]), (i64)i * kPeriod - 5) << i;
    const i64 llAvg = Ms(f.at[n - 1] - f.at[0]) / (i64)(n - 1);
    EXPECT_GE(llAvg, kPeriod - 5);
    EXPECT_LE(llAvg, kPeriod * 4);
    for (u32 id : f.ids)
        EXPECT_EQ(dwId, id);
}

TEST(Timer, MultimediaFirstFireAfterOnePeriod)
{
    Fires f;
    u32 dwId = 0;
    auto t0 = steady_clock::now();
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&f, 100, &dwId, TRUE));
    ASSERT_TRUE(Eventually([&] { return f.iCount >= 2; }));
    EXPECT_EQ(0, ZEM_KillTimer(dwId));
    std::lock_guard<std::mutex> lk(f.mtx);
    EXPECT_GE(Ms(f.at[0] - t0), 95);
    EXPECT_GE(Ms(f.at[1] - t0), 195);
}

TEST(Timer, IdReuseAfterKillAndNullCallback)
{
    Fires f;
    u32 a = 0, b = 0, c = 0;
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&f, 1000, &a, FALSE));
    ASSERT_EQ(0, ZEM_SetTimer(nullptr, 0, 5, &b, FALSE)); // runs, calls nothing
    EXPECT_EQ(a + 1, b);
    EXPECT_EQ(0, ZEM_KillTimer(a));
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&f, 1000, &c, FALSE));
    EXPECT_EQ(a, c);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(0, ZEM_KillTimer(b));
    EXPECT_EQ(0, ZEM_KillTimer(c));
    EXPECT_EQ(-1, ZEM_KillTimer(c));          // already stopped
    EXPECT_EQ(-1, ZEM_KillTimer(MAX_EVENT));  // outside the table
}

TEST(Timer, TableFullAtThousand)
{
    setenv("QZLANYX_DEBUG", "1", 1);
    std::vector<u32> ids;
    testing::internal::CaptureStderr();
    for (int i = 0; i < MAX_EVENT; ++i)
    {
        u32 id = 0;
        ASSERT_EQ(0, ZEM_SetTimer(nullptr, 0, 600000, &id, FALSE)) << i;
        ids.push_back(id);
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr()); // a start writes nothing
    u32 dwExtra = 77;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZEM_SetTimer(nullptr, 0, 600000, &dwExtra, FALSE));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("ZEM_SetTimer MAX_EVENT error\n"));
    EXPECT_EQ(77u, dwExtra);
    for (u32 id : ids)
        EXPECT_EQ(0, ZEM_KillTimer(id));
}

TEST(Timer, KillWaitsForRunningCallback)
{
    Fires f;
    f.iSleepMs = 80;
    u32 dwId = 0;
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&f, 10, &dwId, FALSE));
    ASSERT_TRUE(Eventually([&] { return f.iInside.load() == 1; }));
    EXPECT_EQ(0, ZEM_KillTimer(dwId));
    EXPECT_EQ(0, f.iInside.load());
    const int iAfter = f.iCount.load();
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(iAfter, f.iCount.load()); // nothing runs after the kill returned
}

namespace
{
std::atomic<int> g_selfKill{0};
void KillSelf(u32 dwId, uintptr_t)
{
    g_selfKill = ZEM_KillTimer(dwId) == 0 ? 1 : 2;
}
} // namespace

TEST(Timer, KillFromOwnCallbackDoesNotHang)
{
    u32 dwId = 0;
    ASSERT_EQ(0, ZEM_SetTimer(KillSelf, 0, 20, &dwId, FALSE));
    ASSERT_TRUE(Eventually([] { return g_selfKill.load() != 0; }));
    EXPECT_EQ(1, g_selfKill.load());
    EXPECT_EQ(-1, ZEM_KillTimer(dwId));
}

TEST(Timer, TwoTimersTheEarliestDueFiresFirst)
{
    // The slow timer holds the lower slot: a service that takes the first
    // armed slot, or the latest due, would sleep through the fast one.
    Fires slow, fast;
    u32 dwSlow = 0, dwFast = 0;
    auto t0 = steady_clock::now();
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&slow, 300, &dwSlow, TRUE));
    ASSERT_EQ(0, ZEM_SetTimer(OnTimer, (uintptr_t)&fast, 20, &dwFast, FALSE));
    EXPECT_LT(dwSlow, dwFast);
    ASSERT_TRUE(Eventually([&] { return slow.iCount >= 1; }));
    std::this_thread::sleep_until(t0 + milliseconds(450));
    EXPECT_EQ(0, ZEM_KillTimer(dwFast));
    EXPECT_EQ(0, ZEM_KillTimer(dwSlow));
    std::lock_guard<std::mutex> lkSlow(slow.mtx);
    std::lock_guard<std::mutex> lkFast(fast.mtx);
    ASSERT_EQ(1u, slow.at.size());   // once in 450 ms at a 300 ms period
    EXPECT_GE(Ms(slow.at[0] - t0), 295);
    size_t nBefore = 0;
    for (auto tAt : fast.at)
        nBefore += tAt < slow.at[0] ? 1 : 0;
    // Due every 20 ms over the slow one's first 300 ms: far more than 5.
    EXPECT_GE(nBefore, 5u);
    EXPECT_GT(fast.at.size(), nBefore);   // and on after it
    for (u32 id : fast.ids)
        EXPECT_EQ(dwFast, id);
}
