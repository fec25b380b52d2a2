// MQTT server link with a session table of 10: the accept delay as the table
// fills, the refused connection beyond it, the link's proxy command, close
// and address checks.
#include <gtest/gtest.h>

#include <thread>

#include "base/global/core_settings.h"
#include "core_log_capture.h"
#include "mqtt_test_owner.h"
#include "serverlink/server_link_mgr.h"
#include "serverlink/server_link_mqtt.h"
#include "test_link_fixture.h"

using namespace Ostrix;
using namespace MqttTest;

namespace {

const u32 kTableSize = 10;

class MqttBackoffTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        u32 dwAbility[PELLUM_ABILITY_CFG_WORDS] = {kTableSize};
        ASSERT_TRUE(GetCoreGlobalCtrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_ABILITY, dwAbility));
        ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
        GetCoreGlobalCtrl()->SetLogHook(CoreLogCapture::CaptureLog);
    }
    static void TearDownTestSuite() { GetCoreGlobalCtrl()->Fini(); }
};

TEST_F(MqttBackoffTest, AcceptDelayTableAndProxyCommand)
{
    CServerLinkMQTT* p = new (-1) CServerLinkMQTT();
    ASSERT_NE(p, nullptr);
    struct
    {
        u32 n, total, delay;
    } rows[] = {{10, 10, 100}, {11, 10, 100}, {9, 10, 25}, {8, 10, 15}, {7, 10, 5}, {6, 10, 0}, {5, 10, 0},
                {0, 10, 0},    {90, 100, 25}, {71, 100, 5}, {69, 100, 0}};
    for (auto& r : rows)
    {
        EXPECT_EQ(p->GetAcceptDelay(r.n, r.total), r.delay) << r.n << "/" << r.total;
    }
    u32 v = 33;
    EXPECT_EQ(CServerLinkMQTT::SetServerLinkInfoProxy(9, &v, 4, p), 0);
    EXPECT_EQ(p->GetPendingAcceptDelay(), 33u);
    // Below 70 % the pending delay stays as it is.
    EXPECT_EQ(p->GetAcceptDelay(6, 10), 33u);
    EXPECT_EQ(p->GetAcceptDelay(7, 10), 5u);
    EXPECT_EQ(CServerLinkMQTT::SetServerLinkInfoProxy(8, &v, 4, p), -1);
    EXPECT_EQ(CServerLinkMQTT::SetServerLinkInfoProxy(9, nullptr, 4, p), -1);
    EXPECT_EQ(CServerLinkMQTT::SetServerLinkInfoProxy(9, &v, 4, nullptr), -1);
    delete p;
}

// Eleven clients at once on a table of 10: the accept delay rises with the
// table, the eleventh is refused, the others all connect.
TEST_F(MqttBackoffTest, FullTableSlowsAcceptingAndRefusesTheNext)
{
    ASSERT_EQ(GetMqttServerMgr()->GetTotalNum(), kTableSize);
    Owner o;
    u16 wPort = 0;
    i32 hLink = MqttLink(&o, &wPort);
    ASSERT_GE(hLink, 0);
    std::vector<std::string> outs(kTableSize + 1);
    std::vector<std::thread> ts;
    for (u32 i = 0; i <= kTableSize; i++)
    {
        ts.emplace_back([&, i] {
            outs[i] = RawPeer(wPort, "send:" + ConnectHex("c" + std::to_string(i)) + " recv:4 wait:3000");
        });
    }
    for (auto& t : ts)
    {
        t.join();
    }
    u32 nIn = 0;
    for (auto& s : outs)
    {
        nIn += s.find("recv 20020000") != std::string::npos;
    }
    EXPECT_EQ(nIn, kTableSize);
    // Accepts run on several pool threads, so the steps below the full table
    // may pass between two of them; a client that finds the table full sets
    // the longest delay, which the listen thread then sleeps.
    // The listen thread sleeps it before a next accept (a sleep already under
    // way clears a delay set meanwhile, so a few more refused clients at most).
    auto Slept = [] { return CoreLogCapture::CountLines("CServerLinkTCP::ListenProcess, Sleep[100]") >= 1; };
    for (int i = 0; i < 4 && !LanyxTest::WaitUntil(Slept, 300); i++)
    {
        RawPeer(wPort, "recv:4");
    }
    EXPECT_TRUE(Slept());
    EXPECT_GE(CoreLogCapture::CountLines("CServerLinkMQTT::ServerDataCallBack, SetWait[100]"), 1u);
    EXPECT_GE(CoreLogCapture::CountLines("CMqttListenSession::ServerDataCallBack, Create Failed, error[46]"), 1u);

    CServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetServerLinkMgr();
    ASSERT_TRUE(pMgr->ReadLockMember(hLink));
    CServerLinkMQTT* pLink = (CServerLinkMQTT*)pMgr->GetMember(hLink);
    EXPECT_EQ(pLink->CloseSessionHandle(0x7FFFFFFF), -1);
    EXPECT_EQ(pLink->CloseSessionHandle(-1), -1);
    EXPECT_TRUE(pLink->EnlargeBufferSize(4, 4));
    pMgr->ReadUnlockMember(hLink);
    // After the link's close, sends and settings are refused and its sessions are gone.
    ASSERT_TRUE(pMgr->LockMember(hLink));
    EXPECT_TRUE(pLink->CloseLink());
    SERVER_LINK_SEND_PARAM s{};
    s.iAcceptHandle = 0;
    s.byMsgType = 3;
    EXPECT_EQ(pLink->SendData(&s), -1);
    u32 v = 1;
    EXPECT_EQ(pLink->SetInfo(0, 16, &v, 4), -1);
    pMgr->UnlockMember(hLink);
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
    size_t nBefore = CoreLogCapture::CountLines("Interim_MqttServerCloseAll, Destroy Failed");
    Interim_MqttServerCloseAll();
    EXPECT_EQ(CoreLogCapture::CountLines("Interim_MqttServerCloseAll, Destroy Failed") - nBefore, kTableSize);
}

TEST_F(MqttBackoffTest, StartRefusesLongAddressAndMissingCallback)
{
    Owner o;
    std::string ip(129, '1');
    SERVER_LINK_COND c{};
    c.pIP = (char*)ip.c_str();
    c.byProType = ENUM_SERVER_LINK_MQTT;
    c.fnDataCallBack = Owner::LinkCb;
    c.pUserData = &o;
    EXPECT_EQ(Interim_CreateServerLink(&c), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_GE(CoreLogCapture::CountLines("CServerLinkMQTT::CreateMqttLink, Invalid dwLocalIPLen[129]"), 1u);
    c.pIP = (char*)"127.0.0.1";
    c.fnDataCallBack = nullptr;
    EXPECT_EQ(Interim_CreateServerLink(&c), -1);
    // A session record of class 4 makes no session.
    MQTT_SERVER_PARAM p{};
    p.fnCB = Owner::ListenCb;
    p.byMQTTType = 4;
    EXPECT_EQ(GetMqttServerMgr()->Create(&p), -1);
    EXPECT_GE(CoreLogCapture::CountLines("CMqttServerMgr::NewMemoryObject, Invalid byMQTTType[4]"), 1u);
}

} // namespace
