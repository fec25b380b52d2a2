// Log calls made without the busy guard while the core starts and releases
// again and again: a line reaches the core's service while it exists and is
// dropped once the release has begun, never written into a deleted service.
// A watchdog fails the test instead of letting a release hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "log/log_file.h"
#include "log/log_service.h"
#include "log_write.h"
#include "pellum_log.h"
#include "pellum_startup.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

const int kCycles = 12;
const u32 kTraceId = 77;
const int kReleaseLimitMs = 20000;

// One unguarded caller: returns true when the line was taken.
struct Caller
{
    const char* name;
    std::function<bool(int)> write;
};

} // namespace

TEST(LogWritesDuringRelease, UnguardedWritersAcrossInitFiniCycles)
{
    Ostrix::CLogZip::SetForceOff(TRUE);
    const std::vector<Caller> callers = {
        {"Log_Write", [](int i) { return Log_Write(LOG_LEVEL_INF, "log write %d ..........", i) > 0; }},
        {"Log_Write filtered", [](int i) { return Log_Write(LOG_LEVEL_INF + 1, "never %d", i) > 0; }},
        {"Log_WriteTrace", [](int i) { return Log_WriteTrace(kTraceId, "trace %d ..........", i) > 0; }},
        {"Log_WriteRaw", [](int i) { return Log_WriteRaw("raw %d ..........", i) == TRUE; }},
        {"Pellum_WriteLog", [](int i) { return Pellum_WriteLog(LOG_LEVEL_INF, "pellum %d ..........", i) > 0; }},
        {"Pellum_WriteLogText", [](int) { return Pellum_WriteLogText(LOG_LEVEL_ERR, "f", 1, "text .....") > 0; }},
        {"Pellum_WriteLogRaw", [](int i) { return Pellum_WriteLogRaw("pellum raw %d ..........", i) > 0; }},
    };
    const size_t nCallers = callers.size();
    std::vector<std::atomic<long>> taken(nCallers);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    for (size_t c = 0; c < nCallers; ++c)
    {
        threads.emplace_back([&, c] {
            for (int i = 0; !bStop.load(std::memory_order_relaxed); ++i)
            {
                if (callers[c].write(i))
                    taken[c].fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    for (int iCycle = 0; iCycle < kCycles; ++iCycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(iCycle));
        std::string strDir = MakeTempDir("lanyx_logrel_");
        ASSERT_FALSE(strDir.empty());
        ASSERT_TRUE(Pellum_Init());
        ASSERT_TRUE(Pellum_SetLogParam(1, LOG_LEVEL_INF, strDir.c_str(), 1));
        ASSERT_TRUE(Pellum_AddTraceID(kTraceId));

        // Every passing caller gets lines in before the release starts.
        std::vector<long> before(nCallers);
        for (size_t c = 0; c < nCallers; ++c)
            before[c] = taken[c].load();
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (size_t c = 0; c < nCallers; ++c)
                    if (c != 1 && taken[c].load() < before[c] + 20)
                        return false;
                return true;
            },
            10000))
            << "some caller gets no line in";

        std::promise<BOOL> released;
        std::future<BOOL> done = released.get_future();
        std::thread releaser([&] { released.set_value(Pellum_Fini()); });
        if (done.wait_for(std::chrono::milliseconds(kReleaseLimitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "Pellum_Fini did not return within " << kReleaseLimitMs << " ms";
            fprintf(stderr, "release hangs under unguarded log writers; ending the test program\n");
            fflush(stderr);
            std::_Exit(1);
        }
        releaser.join();
        EXPECT_TRUE(done.get());
        EXPECT_EQ(0u, pCtrl->GetInitCount());
        EXPECT_EQ(nullptr, pCtrl->GetLogService());

        // With the service gone every line is dropped.
        EXPECT_EQ(0, Log_Write(LOG_LEVEL_ERR, "after release"));
        EXPECT_EQ(0, Pellum_WriteLog(LOG_LEVEL_ERR, "after release"));
        EXPECT_FALSE(Log_WriteRaw("after release"));
        EXPECT_EQ(0, Pellum_WriteLogRaw("after release"));
        RemoveTree(strDir);
    }
    bStop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, taken[1].load()) << "a filtered-out line was taken";
    Ostrix::CLogZip::SetForceOff(FALSE);
}
