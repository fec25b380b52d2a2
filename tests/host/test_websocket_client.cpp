// WebSocket client through the public header against servers of the
// websockets package: echo, a Digest-protected server, a server restart.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace {

struct Seen
{
    unsigned type, status, fin;
    std::string data;
};

struct Client
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<Seen> seen;
    bool echoInCallback = false;
    unsigned sendInCallback = 2;     // result of a Send made from inside the callback

    template <class P> bool WaitFor(P pred, int ms = 10000)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(seen); });
    }
    size_t Count(unsigned type)
    {
        std::lock_guard<std::mutex> lk(m);
        size_t n = 0;
        for (auto& s : seen) n += s.type == type;
        return n;
    }
};

void ClientCB(int h, NET_WEBSOCKET_CB_DATA* d, void* user)
{
    auto* c = (Client*)user;
    Seen s{d->dwMsgType, d->dwStatus, d->bFin, std::string((const char*)d->pData, d->pData ? d->dwDataLen : 0)};
    if (d->dwMsgType == 1 && s.data == "ping-me-back") {
        c->sendInCallback = NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)"from-callback", 13);
    }
    {
        std::lock_guard<std::mutex> lk(c->m);
        c->seen.push_back(s);
    }
    c->cv.notify_all();
}

auto HasText(const std::string& t)
{
    return [t](const std::vector<Seen>& v) {
        for (auto& s : v) if (s.type <= 2 && s.data == t) return true;
        return false;
    };
}

auto HasType(unsigned type, size_t n = 1)
{
    return [type, n](const std::vector<Seen>& v) {
        size_t k = 0;
        for (auto& s : v) k += s.type == type;
        return k >= n;
    };
}

// A websockets server run by Python on a thread until it ends by itself.
struct PyServer
{
    std::thread t;
    std::string out;
    void Start(int port, int secs, bool digest = false)
    {
        std::string args = std::string(LANYX_TEST_DIR) + "/peers/websocket_peer.py server " + std::to_string(port) + " "
                           + std::to_string(secs) + (digest ? " digest" : "");
        t = std::thread([this, args, secs] { out = LanyxTest::RunPython(args, secs + 10); });
        std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
        LanyxTest::WaitUntil([&] { return LanyxTest::RunQuiet("bash -c '" + probe + "'") == 0; }, 8000, 50);
    }
    void Join()
    {
        if (t.joinable()) t.join();
    }
    ~PyServer() { Join(); }
};

class WebsocketClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void TearDown() override
    {
        if (handle >= 0) {
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(handle));
        }
    }
    int Create(const std::string& url, unsigned char relink = 0, unsigned timeOut = 0, unsigned relinkMs = 0)
    {
        NET_WEBSOCKETCLIENT_PARAM p;
        memset(&p, 0, sizeof(p));
        p.lpReqUrl = url.c_str();
        p.dwReqUrlLen = (unsigned)url.size();
        p.byRelink = relink;
        p.dwTimeOut = timeOut;
        p.dwRelinkInterval = relinkMs;
        p.fnCB = &ClientCB;
        p.pUserData = &client;
        return NET_WEBSOCKETCLIENT_Create(&p);
    }

    Client client;
    int handle = -1;
    int port = LanyxTest::UnusedLoopbackPort();
};

TEST_F(WebsocketClientTest, EchoesThroughPythonServerAndHearsItsClose)
{
    PyServer srv;
    srv.Start(port, 6);
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/echo path");
    ASSERT_GE(handle, 0) << LANYX_GetLastError();
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"x", 1));
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    // The connected event may reach the host just after Start returns.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return client.Count(11) == 1u; }));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"hello", 5));
    ASSERT_TRUE(client.WaitFor(HasText("hello")));
    std::string big(200000, 'q');
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 2, 1, (void*)big.data(), (unsigned)big.size()));
    ASSERT_TRUE(client.WaitFor(HasText(big)));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"ping-me-back", 12));
    ASSERT_TRUE(client.WaitFor(HasText("from-callback")));
    EXPECT_EQ(client.sendInCallback, 1u);
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(handle, 9, 1, (void*)"p", 1));
    EXPECT_EQ(LANYX_GetLastError(), 8u);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"close-me", 8));
    ASSERT_TRUE(client.WaitFor(HasType(8)));
}

TEST_F(WebsocketClientTest, AnswersDigestChallengeAndFailsWithWrongPassword)
{
    PyServer srv;
    srv.Start(port, 6, true);
    for (const char* password : {"wrong", "secret"}) {
        int h = Create("ws://127.0.0.1:" + std::to_string(port) + "/secure");
        ASSERT_GE(h, 0);
        unsigned mode = 1;
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_AUTH_MODE, &mode, 4, nullptr, 0));
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_USER, (void*)"alice", 5, (void*)password,
                                                 (unsigned)strlen(password)));
        BOOL ok = NET_WEBSOCKETCLIENT_Start(h);
        if (std::string(password) == "wrong") {
            EXPECT_FALSE(ok);
            EXPECT_EQ(LANYX_GetLastError(), 11u);
        } else {
            EXPECT_TRUE(ok) << LANYX_GetLastError();
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)"authorized", 10));
            EXPECT_TRUE(client.WaitFor(HasText("authorized")));
        }
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(h));
    }
}

TEST_F(WebsocketClientTest, ReconnectsAfterTheServerRestarts)
{
    PyServer first;
    first.Start(port, 2);
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/r", 1, 5000, 1000);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    first.Join();                       // the server is gone
    ASSERT_TRUE(client.WaitFor(HasType(13), 15000));
    PyServer second;
    second.Start(port, 20);
    ASSERT_TRUE(client.WaitFor(HasType(14), 15000));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    // The connected event may reach the host just after Start returns.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return client.Count(11) == 2u; }));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"again", 5));
    EXPECT_TRUE(client.WaitFor(HasText("again")));
    EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(handle));
    handle = -1;
}

// The 101 comes in two reads and the server's first frame rides with its end.
TEST_F(WebsocketClientTest, SplitAnswerAndFrameInTheSameRead)
{
    std::string out;
    std::thread srv([&] {
        out = LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/websocket_peer.py split101 " + std::to_string(port), 20);
    });
    // The raw server takes one connection only: no probe, a pause for it to listen.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/split");
    ASSERT_GE(handle, 0);
    BOOL ok = NET_WEBSOCKETCLIENT_Start(handle);
    EXPECT_TRUE(ok) << LANYX_GetLastError();
    EXPECT_TRUE(client.WaitFor(HasText("first")));
    if (ok) {
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"back", 4));
        EXPECT_TRUE(client.WaitFor(HasText("back")));
    }
    srv.join();
}

TEST(WebsocketClientParams, BadUrlsAndParamsAreRefused)
{
    ASSERT_TRUE(LANYX_Init());
    NET_WEBSOCKETCLIENT_PARAM p;
    memset(&p, 0, sizeof(p));
    p.fnCB = &ClientCB;
    for (const char* url : {"ftp://127.0.0.1/", "ws://", "ws://[::1/x", ""}) {
        p.lpReqUrl = url;
        p.dwReqUrlLen = (unsigned)strlen(url);
        EXPECT_EQ(NET_WEBSOCKETCLIENT_Create(&p), -1) << url;
        EXPECT_EQ(LANYX_GetLastError(), 17u) << url;
    }
    EXPECT_EQ(NET_WEBSOCKETCLIENT_Create(nullptr), -1);
    LANYX_Fini();
}

} // namespace
