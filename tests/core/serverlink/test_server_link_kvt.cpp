// KVT server links: datagrams both ways over IPv4 and IPv6 with Python and socat peers,
// an unbounded receive rate, send and restart refusals, a stop under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "serverlink/server_link_api.h"
#include "serverlink/server_link_base.h"
#include "serverlink/server_link_mgr.h"
#include "test_link_fixture.h"
#include "test_support.h"

using namespace Ostrix;

namespace {

std::string RunPy(const std::string& args)
{
    return LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/server_link_peer.py " + args);
}

// Echoes every datagram back with a "re:" prefix and records what it saw.
struct KvtOwner
{
    std::mutex mu;
    std::vector<std::string> data;
    std::vector<u32> types;
    std::vector<i32> handles;
    std::atomic<i32> iHandle{-1};
    std::atomic<u32> dwCount{0};
    std::atomic<bool> bEcho{true};

    static BOOL Cb(void* p, SERVER_LINK_MSG* m) { return ((KvtOwner*)p)->On(m); }

    BOOL On(SERVER_LINK_MSG* m)
    {
        dwCount++;
        if (bEcho)
        {
            std::string reply = "re:" + std::string(m->pData, m->dwDataLen);
            SERVER_LINK_SEND_PARAM s{};
            s.pIP = m->szPeerIP;
            s.wPort = m->wPeerPort;
            s.pData = (char*)reply.data();
            s.dwDataLen = (u32)reply.size();
            Interim_ServerLinkSendData(iHandle, &s);
        }
        std::lock_guard<std::mutex> g(mu);
        if (data.size() < 16)
        {
            data.emplace_back(m->pData, m->dwDataLen);
            types.push_back(m->dwProType);
            handles.push_back(m->iAcceptHandle);
        }
        return TRUE;
    }
};

i32 CreateKvt(KvtOwner* o, const char* ip, u32 dwRecvTimeout = 1000)
{
    SERVER_LINK_COND c{};
    c.pIP = (char*)ip;
    c.byProType = ENUM_SERVER_LINK_KVT;
    c.dwRecvTimeout = dwRecvTimeout;
    c.fnDataCallBack = KvtOwner::Cb;
    c.pUserData = o;
    o->iHandle = Interim_CreateServerLink(&c);
    return o->iHandle;
}

std::string Hex(const std::string& s)
{
    return LanyxTest::HexOf(s.data(), s.size());
}

class ServerLinkKvtTest : public LinkTestKit::CoreSuite
{
};

TEST_F(ServerLinkKvtTest, DatagramsBothWaysOverBothFamilies)
{
    for (const char* ip : {"127.0.0.1", "::1"})
    {
        KvtOwner o;
        i32 h = CreateKvt(&o, ip);
        ASSERT_GE(h, 0) << ip;
        std::string port = std::to_string(Interim_GetServerLinkPort(h));
        std::string out = RunPy(std::string("udp ") + ip + " " + port);
        EXPECT_NE(out.find("reply " + Hex("re:a") + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("reply " + Hex("re:" + std::string(1000, 'b'))), std::string::npos) << out;
        EXPECT_NE(out.find("reply " + Hex("re:last")), std::string::npos) << out;
        {
            std::lock_guard<std::mutex> g(o.mu);
            ASSERT_GE(o.data.size(), 3u);
            for (size_t i = 0; i < o.types.size(); i++)
            {
                EXPECT_EQ(o.types[i], (u32)ENUM_SERVER_LINK_KVT);
                EXPECT_EQ(o.handles[i], h);
            }
        }
        // A peer nobody here wrote.
        std::string sTarget = std::string(ip[0] == ':' ? "UDP6:[" : "UDP4:") + ip + (ip[0] == ':' ? "]:" : ":") + port;
        EXPECT_EQ(LanyxTest::RunCommand("printf hello | timeout -k 2 10 socat -t 2 - " + sTarget), "re:hello") << ip;
        // Every datagram answered in turn: no per-datagram pause in the loop.
        EXPECT_EQ(RunPy(std::string("pingpong ") + ip + " " + port + " 3000 8"), "answered 3000\n") << ip;
        EXPECT_TRUE(Interim_DestroyServerLink(h));
    }
}

TEST_F(ServerLinkKvtTest, SendAndRestartRefusals)
{
    KvtOwner o;
    i32 h = CreateKvt(&o, "127.0.0.1");
    ASSERT_GE(h, 0);
    SERVER_LINK_SEND_PARAM s{};
    s.pIP = (char*)"::1";
    s.wPort = 9;
    s.pData = (char*)"x";
    s.dwDataLen = 1;
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(Interim_ServerLinkSendData(h, &s), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 8u);

    CServerLinkBase* pLink = static_cast<CServerLinkBase*>(GetCoreGlobalCtrl()->GetServerLinkMgr()->GetMember(h));
    ASSERT_NE(pLink, nullptr);
    EXPECT_FALSE(pLink->StartSever());
    // The running thread is untouched: datagrams still come and go.
    EXPECT_EQ(RunPy("pingpong 127.0.0.1 " + std::to_string(Interim_GetServerLinkPort(h)) + " 10 5"), "answered 10\n");
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

// A long receive time-out: the stop's shutdown, not the time-out, ends the
// wait, with datagrams arriving and answered while it runs.
TEST_F(ServerLinkKvtTest, StopUnderLoadIsPrompt)
{
    for (int round = 0; round < 2; round++)
    {
        KvtOwner o;
        i32 h = CreateKvt(&o, "127.0.0.1", 20000);
        ASSERT_GE(h, 0);
        std::string port = std::to_string(Interim_GetServerLinkPort(h));
        std::thread load([&] { RunPy("flood 127.0.0.1 " + port + " 2"); });
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return o.dwCount.load() > 100; }, 5000));
        if (round == 1)
        {
            // Idle: the thread waits in its long time-out when the stop comes.
            o.bEcho = false;
            load.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(Interim_DestroyServerLink(h));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 2000) << round;
        u32 dwAfter = o.dwCount.load();
        if (load.joinable())
        {
            load.join();
        }
        EXPECT_EQ(o.dwCount.load(), dwAfter);
    }
}

} // namespace
