// SIP sessions and threads: host calls from inside callbacks (inline, beside
// host threads waiting on the same session), destroy from a callback, agents
// started and stopped in overlapping order, and the shared local address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "QZLanyx.h"
#include "lanyx_local_address.h"
#include "sip/sip_session.h"
#include "sip_test_peer.h"
#include "test_support.h"

using SipTest::Host;
using SipTest::Sipp;

namespace {

const char* const kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n";

std::string OptionsArgs(const char* pIP, uint16_t wPort)
{
    return std::string(pIP) + ":" + std::to_string(wPort) + " -i 127.0.0.1 -p " +
           std::to_string(LanyxTest::UnusedLoopbackPort(SOCK_DGRAM)) + " -s bob -m 1 -timeout 10s";
}

} // namespace

class SipThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        LanyxLocalAddressSet("");
        // What options_uac.xml expects back.
        caller.optionReply = callee.optionReply = std::string("a\0b", 3);
    }
    void TearDown() override
    {
        for (int i : m_handles)
            NET_SIP_Destroy(i);
        LanyxLocalAddressSet("");
        LANYX_Fini();
    }
    int Create(Host* pHost, const char* pIP, uint16_t wPort)
    {
        NET_SIP_CREATE_INPUT st = SipTest::CreateInput(pHost, pIP, wPort);
        int i = NET_SIP_Create(&st);
        if (i >= 0)
            m_handles.push_back(i);
        return i;
    }
    Host             caller;
    Host             callee;
    std::vector<int> m_handles;
};

TEST_F(SipThreadTest, CallbacksCallExportsInlineWhileHostThreadsWaitAndDestroyFromCallback)
{
    uint16_t wCallee = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    int iCaller = Create(&caller, "127.0.0.1", LanyxTest::UnusedLoopbackPort(SOCK_DGRAM));
    int iCallee = Create(&callee, "127.0.0.1", wCallee);
    ASSERT_GE(iCaller, 0);
    ASSERT_GE(iCallee, 0);
    std::atomic<int> inlineOk{0};
    std::atomic<int> destroyed{0};
    callee.onEvent = [&](int iHandle, int iType, int iCode, NET_SIP_EVENT_PARAM* p) {
        if (iType == NET_SIP_EVENT_CONNECTED)
        {
            // From the service thread: INFO back to the caller, and a setting.
            static const char body[] = "from-callback";
            NET_SIP_INFO_INPUT info;
            memset(&info, 0, sizeof(info));
            strcpy(info.szCallID, p->szCallID);
            info.pBody = body;
            info.dwBodyLen = sizeof(body) - 1;
            info.dwContentType = 4;
            NET_SIP_BASIC_PARAM basic;
            memset(&basic, 0, sizeof(basic));
            basic.dwTimeOut = 6000;
            if (NET_SIP_SendInfo(iHandle, &info) && NET_SIP_SetBasicParam(iHandle, &basic))
                ++inlineOk;
        }
        if (iType == NET_SIP_EVENT_CLOSED && iCode == 487)
        {
            if (NET_SIP_Destroy(iHandle))
                ++destroyed;
        }
        return 200;
    };
    // Host threads keep calling the callee while its callbacks run.
    std::atomic<bool> stop{false};
    std::atomic<int> hostCalls{0};
    std::thread hammer([&] {
        while (!stop.load())
        {
            NET_SIP_SetUserAgent(iCallee, "hammer", 6);
            ++hostCalls;
        }
    });
    NET_SIP_INVITE_INPUT in;
    memset(&in, 0, sizeof(in));
    std::string url = "sip:bob@127.0.0.1:" + std::to_string(wCallee);
    strcpy(in.szUrl, url.c_str());
    in.pSdp = kSdp;
    NET_SIP_INVITE_OUTPUT out;
    ASSERT_TRUE(NET_SIP_Invite(iCaller, &in, &out));
    EXPECT_TRUE(caller.WaitFor(NET_SIP_EVENT_INFO, 200, 1, 5000));
    EXPECT_EQ(inlineOk.load(), 1);
    NET_SIP_CLEAR_INPUT clr;
    memset(&clr, 0, sizeof(clr));
    strcpy(clr.szCallID, out.szCallID);
    EXPECT_TRUE(NET_SIP_ClearCall(iCaller, &clr));
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return destroyed.load() == 1; }, 5000));
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return !NET_SIP_SetUserAgent(iCallee, "gone", 4); }, 5000));
    stop.store(true);
    hammer.join();
    EXPECT_GT(hostCalls.load(), 0);
    m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), iCallee), m_handles.end());
}

TEST_F(SipThreadTest, AgentsStartedAndStoppedInOverlappingOrderKeepWorking)
{
    uint16_t wA = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    uint16_t wB = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    uint16_t wC = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    int iA = Create(&caller, "127.0.0.1", wA);
    int iB = Create(&callee, "127.0.0.1", wB);
    ASSERT_GE(iA, 0);
    ASSERT_GE(iB, 0);
    EXPECT_TRUE(NET_SIP_Destroy(iA));
    m_handles.erase(m_handles.begin());
    {
        Sipp sipp("options_uac.xml", OptionsArgs("127.0.0.1", wB));
        EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    }
    int iC = Create(&caller, "127.0.0.1", wC);
    ASSERT_GE(iC, 0);
    EXPECT_TRUE(NET_SIP_Destroy(iB));
    m_handles.erase(m_handles.begin());
    Sipp sipp("options_uac.xml", OptionsArgs("127.0.0.1", wC));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
}

// An idle agent's service thread waits on its sockets until its next pass
// (600 ms); a host call wakes it, so a run of host calls and the destroy do
// not each wait for a pass (40 calls would take 24 s). The agent still
// answers between and after them.
TEST_F(SipThreadTest, HostCallsAndDestroyWakeAnIdleAgent)
{
    uint16_t wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    int i = Create(&callee, "127.0.0.1", wPort);
    ASSERT_GE(i, 0);
    for (int round = 0; round < 2; ++round)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 40; ++k)
            ASSERT_TRUE(NET_SIP_SetUserAgent(i, "QV_MEETING_PC", 13)) << k;   // the agent options_uac.xml expects
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 8000) << "host calls waited for the service pass";
        Sipp sipp("options_uac.xml", OptionsArgs("127.0.0.1", wPort));
        EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(NET_SIP_Destroy(i));
    m_handles.clear();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 8000);
}

TEST_F(SipThreadTest, UpdatedLocalAddressMakesEverySessionListenAgain)
{
    uint16_t wA = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    uint16_t wB = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    int iA = Create(&caller, "127.0.0.1", wA);
    int iB = Create(&callee, "127.0.0.1", wB);
    ASSERT_GE(iA, 0);
    ASSERT_GE(iB, 0);
    ASSERT_TRUE(NET_SIP_UpdateLocalAddress(iA, "127.0.0.2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    Sipp toB("options_uac.xml", OptionsArgs("127.0.0.2", wB));
    EXPECT_EQ(toB.Wait(), 0) << toB.Traces();
    Sipp toA("options_uac.xml", OptionsArgs("127.0.0.2", wA));
    EXPECT_EQ(toA.Wait(), 0) << toA.Traces();
}
