// MQTT broker sessions against peers that hold them: a silent peer, peers
// that send a byte at a time before and after their CONNECT, and a client
// that keeps pinging. Only complete frames count as activity; the owner
// closes each session on its MSG_PRIVATE_ERROR, and the broker's threads and
// memory return once the peers are gone.
#include <gtest/gtest.h>

#include <thread>

#include "hostile_probe.h"
#include "mqtt/mqtt_server_session.h"
#include "mqtt_test_owner.h"
#include "test_link_fixture.h"

using namespace Ostrix;
using namespace MqttTest;

namespace {

class MqttHostileTest : public LanyxTest::CoreSuiteWithDir
{
protected:
    void TearDown() override
    {
        Interim_MqttServerCloseAll();
        LanyxTest::WaitUntil([] { return GetMqttServerMgr()->GetPendingRelease() == 0 && Sessions() == 0; });
    }

    // Sessions gone, threads back to the baseline, live heap (outside the
    // sanitizers also the resident size) within 20 % of the baseline
    // resident size 10 s after the peers left.
    void ExpectReleased(const LanyxTest::ProcSample& base, const LanyxTest::ProcSample& peak)
    {
        bool bBack = LanyxTest::WaitUntil(
            [&] { return Sessions() == 0 && LanyxTest::IsReleased(base, LanyxTest::SampleProcess()); },
            10000, 50);
        LanyxTest::ProcSample after = LanyxTest::SampleProcess();
        LanyxTest::PrintSamples(::testing::UnitTest::GetInstance()->current_test_info()->name(), base, peak, after);
        EXPECT_TRUE(bBack) << "sessions " << Sessions() << ", threads " << after.iThreads << " (baseline "
                           << base.iThreads << ")";
    }
};

// PUBLISH "t" with 40 payload bytes: at 700 ms a byte it outlasts the alive
// time-out, which runs in heartbeats of 5 s.
const std::string kPublish = "302b000174" + std::string(80, '6');

// Alive time-out of two heartbeats (5 to 10 s): bytes of a frame not yet
// complete do not put it off, before the CONNECT and after it; a client that
// pings every 500 ms stays.
TEST_F(MqttHostileTest, SlowBytesDoNotHoldASession)
{
    Owner o;
    o.bCloseOnError = true;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort, 2000, 1000);
    ASSERT_GE(hListen, 0);
    // First use (link tables, the heartbeat's workers for three sessions)
    // before the baseline.
    {
        std::string w[3];
        std::thread tw[3];
        for (int i = 0; i < 3; ++i)
            tw[i] = std::thread([&, i] { w[i] = RawPeer(wPort, "send:" + ConnectHex("warm" + std::to_string(i)) + " recv:4 wait:6000"); });
        for (int i = 0; i < 3; ++i)
        {
            tw[i].join();
            EXPECT_EQ(w[i], "sent\nrecv 20020000\n");
        }
    }
    ASSERT_TRUE(LanyxTest::WaitUntil([] { return Sessions() == 0; }, 10000));
    LanyxTest::ProcSample base = LanyxTest::SampleProcess();
    LanyxTest::PeakSampler sampler;
    std::string before, after, busy;
    std::thread t1([&] { before = RawPeer(wPort, "drip:" + ConnectHex("slow1") + ":700"); });
    std::thread t2([&] { after = RawPeer(wPort, "send:" + ConnectHex("slow2") + " recv:4 drip:" + kPublish + ":700"); });
    std::thread t3([&] { busy = RawPeer(wPort, "send:" + ConnectHex("busy") + " recv:4 ping:12:500"); });
    t1.join();
    t2.join();
    t3.join();
    LanyxTest::ProcSample peak = sampler.Stop();
    // At most 10 s at 700 ms a byte: never the whole frame.
    EXPECT_EQ(before.rfind("drip closed ", 0), 0u) << before;
    EXPECT_LT(std::stoi(before.substr(12)), (int)ConnectHex("slow1").size() / 2) << before;
    EXPECT_EQ(after.rfind("sent\nrecv 20020000\ndrip closed ", 0), 0u) << after;
    EXPECT_LT(std::stoi(after.substr(31)), (int)kPublish.size() / 2) << after;
    EXPECT_EQ(busy, "sent\nrecv 20020000\npings 12\n");
    size_t nTimeouts = 0;
    for (auto& e : o.Of(MSG_PRIVATE_ERROR))
        nTimeouts += e.dwStats == OSTRIX_ERR_TIMEOUT;
    EXPECT_EQ(nTimeouts, 2u);
    ExpectReleased(base, peak);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

// Alive time-out 30 s: a peer that never sends its CONNECT goes by the
// first-frame deadline (10 s, two heartbeats), long before the alive time-out.
TEST_F(MqttHostileTest, SilentPeerMissesTheConnectDeadline)
{
    Owner o;
    o.bCloseOnError = true;
    u16 wPort = 0;
    i32 hListen = Listen(&o, &wPort, 30000, 1000);
    ASSERT_GE(hListen, 0);
    EXPECT_EQ(RawPeer(wPort, "send:" + ConnectHex("warm") + " recv:4"), "sent\nrecv 20020000\n");
    ASSERT_TRUE(LanyxTest::WaitUntil([] { return Sessions() == 0; }, 10000));
    LanyxTest::ProcSample base = LanyxTest::SampleProcess();
    LanyxTest::PeakSampler sampler;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RawPeer(wPort, "wait:3000 eof"), "eof\n");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 30000 - 5000) << "the first-frame deadline, not the alive time-out";
    LanyxTest::ProcSample peak = sampler.Stop();
    auto errs = o.Of(MSG_PRIVATE_ERROR);
    ASSERT_FALSE(errs.empty());
    EXPECT_EQ(errs.back().dwStats, (u32)OSTRIX_ERR_TIMEOUT);
    ExpectReleased(base, peak);
    EXPECT_TRUE(Interim_MqttServerDestroyListen(hListen));
}

} // namespace
