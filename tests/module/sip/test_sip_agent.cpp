// SIP user agent against sipp on loopback: OPTIONS answered outside a dialog,
// registration with a digest challenge, keep-alive and re-registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "sip/sip_session.h"
#include "sip_test_peer.h"
#include "test_support.h"

using SipTest::Host;
using SipTest::Sipp;

class SipAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        SipLocalAddressSet("");
    }
    void TearDown() override
    {
        SipLocalAddressSet("");
        LANYX_Fini();
    }
    // Outlives the agents, whose callbacks use it.
    Host host;
};

TEST_F(SipAgentTest, OptionsOutsideDialogReachHostAndGetItsBody)
{
    host.optionReply = std::string("a\0b", 3);
    uint16_t wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", wPort);
    int iHandle = NET_SIP_Create(&st);
    ASSERT_GE(iHandle, 0);
    uint16_t wPeer = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    Sipp sipp("options_uac.xml", "127.0.0.1:" + std::to_string(wPort) + " -i 127.0.0.1 -p " + std::to_string(wPeer) +
                                     " -s bob -m 1 -timeout 15s");
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    auto opts = host.Of(NET_SIP_EVENT_OPTION_RECV);
    ASSERT_EQ(opts.size(), 1u);
    EXPECT_EQ(opts[0].body, "ping-body\r\n");
    EXPECT_EQ(opts[0].dwCSeq, 7u);
    EXPECT_EQ(opts[0].text, "sip:bob@127.0.0.1:" + std::to_string(wPort));
    EXPECT_TRUE(NET_SIP_Destroy(iHandle));
}

TEST_F(SipAgentTest, RegistrarChallengeThenKeepAliveAndEarlyReRegister)
{
    uint16_t wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    uint16_t wRegistrar = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    Sipp sipp("registrar.xml", "-i 127.0.0.1 -p " + std::to_string(wRegistrar) + " -m 1 -timeout 20s");
    NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", wPort);
    int iHandle = NET_SIP_Create(&st);
    ASSERT_GE(iHandle, 0);
    NET_SIP_REGISTER_INPUT_EX reg;
    memset(&reg, 0, sizeof(reg));
    strcpy(reg.szServerIP, "127.0.0.1");
    reg.wServerPort = wRegistrar;
    strcpy(reg.szUserName, "alice");
    strcpy(reg.szPassword, "s3cret");
    reg.dwExpires = 12;
    reg.dwInterval = 1;
    strcpy(reg.szCallID, "reg-call-1");
    ASSERT_TRUE(NET_SIP_Register_EX(iHandle, &reg));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Traces();
    EXPECT_TRUE(host.WaitFor(NET_SIP_EVENT_REGISTER, 200, 2, 3000));
    auto challenged = host.Of(NET_SIP_EVENT_REGISTER, 401);
    ASSERT_EQ(challenged.size(), 1u);
    EXPECT_EQ(challenged[0].text, "Unauthorized");
    EXPECT_EQ(challenged[0].callId, "reg-call-1");
    EXPECT_TRUE(NET_SIP_Destroy(iHandle));
}
