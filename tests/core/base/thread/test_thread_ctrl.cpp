// Run/pause handshake between a controller and a worker; the core signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/global/core_global_ctrl.h"
#include "thread_ctrl.h"

using namespace Ostrix;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(ThreadCtrlTest, StartParksWorkerUntilResume)
{
    CMultiThreadControl ctrl;
    ASSERT_TRUE(ctrl.CheckResource());
    ctrl.Start();
    std::atomic<int> iUnits{0};
    std::atomic<bool> bQuit{false};
    std::thread worker([&] {
        while (!bQuit)
        {
            ctrl.CheckPause();
            ++iUnits;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(iUnits.load(), 0);  // parked at its first CheckPause
    ctrl.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_GT(iUnits.load(), 0);

    ctrl.Pause();  // returns once the worker is parked
    int iAtPause = iUnits.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_LE(iUnits.load(), iAtPause + 1);
    ctrl.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(iUnits.load(), iAtPause + 1);

    auto t = Clock::now();
    ctrl.Resume();  // nothing to resume: at once
    EXPECT_LT(MsSince(t), 20);
    bQuit = true;
    ctrl.Stop();
    worker.join();
}

TEST(ThreadCtrlTest, PauseWithoutWorkerEndsOnStop)
{
    CMultiThreadControl ctrl;
    std::atomic<bool> bReturned{false};
    std::thread controller([&] {
        ctrl.Pause();
        bReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bReturned.load());
    ctrl.Stop();
    controller.join();
    EXPECT_TRUE(bReturned.load());
    // Stopped: the handshake calls do nothing.
    auto t = Clock::now();
    ctrl.Pause();
    ctrl.CheckPause();
    EXPECT_LT(MsSince(t), 20);

    // A worker parked in CheckPause leaves it on Stop.
    CMultiThreadControl ctrl2;
    ctrl2.Start();
    std::thread worker([&] { ctrl2.CheckPause(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctrl2.Stop();
    worker.join();
}

TEST(ThreadCtrlTest, SignalPostWaitAndLife)
{
    CCoreSignal sig;
    EXPECT_FALSE(sig.Post());
    EXPECT_FALSE(sig.TimedWait(10));
    auto t = Clock::now();
    EXPECT_FALSE(sig.Wait());  // never created: fails at once
    EXPECT_LT(MsSince(t), 50);
    EXPECT_TRUE(sig.Destroy());  // never created

    ASSERT_TRUE(sig.Create());
    t = Clock::now();
    EXPECT_FALSE(sig.TimedWait(100));
    long long llMs = MsSince(t);
    EXPECT_GE(llMs, 90);
    EXPECT_LT(llMs, 1000);
    EXPECT_TRUE(sig.Post());
    EXPECT_TRUE(sig.Post());
    t = Clock::now();
    EXPECT_TRUE(sig.TimedWait(1000));
    EXPECT_TRUE(sig.TimedWait(1000));
    EXPECT_LT(MsSince(t), 50);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sig.Post();
    });
    EXPECT_TRUE(sig.Wait());
    poster.join();
    EXPECT_TRUE(sig.Destroy());
    EXPECT_FALSE(sig.Post());
    ASSERT_TRUE(sig.Create());  // usable again
    EXPECT_TRUE(sig.Post());
    EXPECT_TRUE(sig.TimedWait(0));
}

} // namespace
