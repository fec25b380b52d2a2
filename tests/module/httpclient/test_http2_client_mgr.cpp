// HTTP/2 client manager against nghttpd on loopback: uses handed out and given back, the user cap of one
// connection, targets without h2 remembered, and a connection whose server went away released by the heartbeat.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "httpclient/http2_client.h"
#include "httpclient/httpclient_mgr.h"
#include "test_support.h"

using namespace Ostrix;

namespace {

// nghttpd in clear text (h2c by prior knowledge), ended by its process id.
struct Nghttpd
{
    std::string dir;
    int port = 0;
    int pid = 0;

    Nghttpd()
    {
        if (access("/usr/sbin/nghttpd", X_OK) != 0 && access("/usr/bin/nghttpd", X_OK) != 0) return;
        dir = LanyxTest::MakeTempDir("lanyx_h2mgr");
        LanyxTest::WriteWholeFile(dir + "/a.txt", "alpha");
        port = LanyxTest::UnusedLoopbackPort();
        pid = atoi(LanyxTest::RunCommand("(timeout -k 2 100 nghttpd --no-tls -d " + dir + " " + std::to_string(port) + " >/dev/null 2>&1 & echo $!)")
                       .c_str());
        if (!LanyxTest::WaitConnectable((uint16_t)port)) pid = -pid;
    }
    void Kill()
    {
        if (pid > 0) kill(pid, SIGTERM);
        pid = 0;
    }
    ~Nghttpd()
    {
        Kill();
        if (!dir.empty()) LanyxTest::RemoveTree(dir);
    }
};

H2_CONNECT_PARAM Target(int port)
{
    H2_CONNECT_PARAM t;
    memset(&t, 0, sizeof(t));
    snprintf(t.szAddr, sizeof(t.szAddr), "127.0.0.1");
    t.wPort = (u16)port;
    t.dwSendTimeOut = t.dwRecvTimeOut = t.dwConnectTimeOut = 3000;
    return t;
}

std::string Get(CH2ClientMgr* m, i32 h, const char* path)
{
    static H2_REQUEST req;
    memset(&req, 0, sizeof(req));
    snprintf(req.szHead[0], sizeof(req.szHead[0]), "Host: 127.0.0.1");
    req.dwLineCount = H2_REQ_HEAD_SLOTS;
    snprintf(req.szPath, sizeof(req.szPath), "%s", path);
    CH2BuffStorage out;
    u32 dwStream = 0;
    if (!m->SendWithRecv(h, &req, &out, &dwStream)) return "<failed>";
    std::string head((const char*)out.m_pHead, out.m_dwHeadLen);
    return head.substr(0, head.find("\r\n")) + "|" + std::string((const char*)out.m_pBody, out.m_dwBodyLen);
}

class H2ClientMgr : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
};

TEST_F(H2ClientMgr, UsesAreGivenBackAndCappedPerConnection)
{
    Nghttpd d;
    if (d.port == 0) GTEST_SKIP() << "nghttpd not installed";
    ASSERT_GT(d.pid, 0);
    CH2ClientMgr* m = GetH2ClientMgr();
    ASSERT_NE(m, nullptr);
    H2_CONNECT_PARAM t = Target(d.port);
    u32 dwStatus = 0;
    i32 h = m->Create(&t, &dwStatus);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dwStatus, (u32)H2_CREATE_OK);
    EXPECT_EQ(m->GetUseCount(h), 1);
    EXPECT_EQ(Get(m, h, "/a.txt"), "HTTP/2 200 |alpha");
    m->Destroy(h);
    EXPECT_EQ(m->GetUseCount(h), 0);
    // The same connection again, then up to its cap of users at once; one more user gets a second one.
    std::vector<i32> held;
    for (int i = 0; i < H2_MAX_USERS; ++i) {
        i32 g = m->Create(&t, &dwStatus);
        ASSERT_EQ(g, h) << i;
        held.push_back(g);
    }
    EXPECT_EQ(m->GetUseCount(h), H2_MAX_USERS);
    i32 other = m->Create(&t, &dwStatus);
    ASSERT_GE(other, 0);
    EXPECT_NE(other, h);
    EXPECT_EQ(Get(m, other, "/a.txt"), "HTTP/2 200 |alpha");
    EXPECT_EQ(Get(m, h, "/missing").substr(0, 11), "HTTP/2 404 ");
    for (i32 g : held) m->Destroy(g);
    m->Destroy(other);
    EXPECT_EQ(m->GetUseCount(h), 0);
    EXPECT_EQ(m->GetUseCount(other), 0);
}

TEST_F(H2ClientMgr, TargetWithoutH2IsRememberedAndABrokenConnectionIsReleased)
{
    CH2ClientMgr* m = GetH2ClientMgr();
    ASSERT_NE(m, nullptr);
    {
        // A plain HTTP/1.1 server answers the upgrade with 200; once known, the target is refused at once
        // (here even after the server is gone).
        int port = LanyxTest::UnusedLoopbackPort();
        std::string dir = LanyxTest::MakeTempDir("lanyx_h2mgr_py");
        int pid = atoi(LanyxTest::RunCommand("(cd " + dir + " && timeout -k 2 60 python3 -m http.server --bind 127.0.0.1 " + std::to_string(port) +
                                             " >/dev/null 2>&1 & echo $!)").c_str());
        ASSERT_TRUE(LanyxTest::WaitConnectable((uint16_t)port));
        H2_CONNECT_PARAM t = Target(port);
        u32 dwStatus = 9;
        EXPECT_EQ(m->Create(&t, &dwStatus), -1);
        EXPECT_EQ(dwStatus, (u32)H2_CREATE_NOT_H2);
        kill(pid, SIGTERM);
        LanyxTest::WaitUntil([&] {
            int s = LanyxTest::ConnectLoopback((uint16_t)port);
            if (s >= 0) close(s);
            return s < 0;
        }, 3000, 20);
        dwStatus = 9;
        EXPECT_EQ(m->Create(&t, &dwStatus), -1);
        EXPECT_EQ(dwStatus, (u32)H2_CREATE_NOT_H2);
        LanyxTest::RemoveTree(dir);
    }
    Nghttpd d;
    if (d.port == 0) GTEST_SKIP() << "nghttpd not installed";
    ASSERT_GT(d.pid, 0);
    H2_CONNECT_PARAM t = Target(d.port);
    u32 dwStatus = 0;
    i32 h = m->Create(&t, &dwStatus);
    ASSERT_GE(h, 0);
    EXPECT_EQ(Get(m, h, "/a.txt"), "HTTP/2 200 |alpha");
    m->Destroy(h);
    // The server goes: the idle, broken connection leaves the table on a heartbeat (every 5 s).
    d.Kill();
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return m->GetUseCount(h) == -1; }, 15000, 50));
}

}  // namespace
