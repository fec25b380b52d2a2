// Server routes: a route per client address over loopback sockets, the first
// datagram versus the following ones, a refused creation, deletion with its
// delay, answers of more routes than one socket set holds, and the stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serverlink/server_route.h"
#include "test_link_fixture.h"
#include "test_support.h"
#include "zem_addr.h"

using namespace Ostrix;

namespace {

int OpenFdCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr)
        n++;
    if (d != nullptr)
        closedir(d);
    return n;
}

ZEM_ADDR_T Client(const char* ip, u16 port)
{
    ZEM_ADDR_T a;
    memset(&a, 0, sizeof(a));
    ZEM_MakeAddrByString(ZEM_AF_INET, ip, port, &a);
    return a;
}

std::string KeyOf(const ZEM_ADDR_T& a)
{
    char sz[128] = {0};
    ZEM_GetAddrStringEx(&a, sz, sizeof(sz));
    return std::string(sz) + ":" + std::to_string(ZEM_GetAddrPort(&a));
}

// Stands in for the link: records the callbacks; the test plays the DTLS
// objects on the routeOut sockets.
struct FakeLink
{
    std::mutex mu;
    std::map<std::string, int> routeOut;   // client key -> routeOut descriptor
    std::map<std::string, int> creates, posts;
    std::map<std::string, std::string> answers;
    std::atomic<bool> bRefuse{false};

    static BOOL Create(void* p, i32 iOut, ZEM_ADDR_T c)
    {
        FakeLink* f = (FakeLink*)p;
        if (f->bRefuse)
            return FALSE;
        std::lock_guard<std::mutex> g(f->mu);
        f->routeOut[KeyOf(c)] = iOut;
        f->creates[KeyOf(c)]++;
        return TRUE;
    }
    static void Send(void* p, char* d, u32 n, ZEM_ADDR_T c)
    {
        FakeLink* f = (FakeLink*)p;
        std::lock_guard<std::mutex> g(f->mu);
        f->answers[KeyOf(c)].append(d, n);
    }
    static BOOL Post(void* p, ZEM_ADDR_T c)
    {
        FakeLink* f = (FakeLink*)p;
        std::lock_guard<std::mutex> g(f->mu);
        f->posts[KeyOf(c)]++;
        return TRUE;
    }
    SERVER_ROUTE_PARAM Param() { return {Create, Send, Post, this}; }
    int Out(const std::string& k)
    {
        std::lock_guard<std::mutex> g(mu);
        return routeOut.count(k) ? routeOut[k] : -1;
    }
    size_t AnswerCount()
    {
        std::lock_guard<std::mutex> g(mu);
        return answers.size();
    }
};

// The DTLS side: reads what the route delivered on routeOut and answers to
// its sender (routeIn). Returns the datagram read ("" after 2 s).
std::string ReadAndAnswer(int fdOut, const std::string& answer, sockaddr_in* pFrom = nullptr)
{
    timeval tv{2, 0};
    setsockopt(fdOut, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fdOut, buf, sizeof(buf), 0, (sockaddr*)&from, &len);
    if (n < 0)
        return "";
    if (!answer.empty())
        sendto(fdOut, answer.data(), answer.size(), 0, (sockaddr*)&from, len);
    if (pFrom != nullptr)
        *pFrom = from;
    return std::string(buf, (size_t)n);
}

class ServerRouteTest : public LinkTestKit::CoreSuite
{
};

TEST_F(ServerRouteTest, FirstDatagramMakesTheRouteLaterOnesArePosted)
{
    FakeLink f;
    CServerRoute r;
    SERVER_ROUTE_PARAM p = f.Param();
    ASSERT_TRUE(r.Start(&p));
    ZEM_ADDR_T c = Client("192.0.2.1", 5000);
    std::string k = "192.0.2.1:5000";
    ASSERT_TRUE(r.ProcessRecvedClientData("hello", 5, &c));
    int fdOut = f.Out(k);
    ASSERT_GE(fdOut, 0);
    sockaddr_in bound{};
    socklen_t bl = sizeof(bound);
    getsockname(fdOut, (sockaddr*)&bound, &bl);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(bound.sin_port, 0);
    sockaddr_in from{};
    EXPECT_EQ(ReadAndAnswer(fdOut, "answer", &from), "hello");
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return f.AnswerCount() == 1; }, 3000));

    ASSERT_TRUE(r.ProcessRecvedClientData("again", 5, &c));
    EXPECT_EQ(ReadAndAnswer(fdOut, ""), "again");
    {
        std::lock_guard<std::mutex> g(f.mu);
        EXPECT_EQ(f.creates[k], 1);
        EXPECT_EQ(f.posts[k], 1);
        EXPECT_EQ(f.answers[k], "answer");
    }
    EXPECT_EQ(r.GetRouteCount(), 1u);
    EXPECT_TRUE(r.Stop());
    EXPECT_EQ(r.GetRouteCount(), 0u);
}

TEST_F(ServerRouteTest, RefusedCreationLeavesNoRouteNorSocket)
{
    FakeLink f;
    f.bRefuse = true;
    CServerRoute r;
    SERVER_ROUTE_PARAM p = f.Param();
    ASSERT_TRUE(r.Start(&p));
    int iBefore = OpenFdCount();
    ZEM_ADDR_T c = Client("192.0.2.2", 6000);
    EXPECT_FALSE(r.ProcessRecvedClientData("x", 1, &c));
    EXPECT_EQ(r.GetRouteCount(), 0u);
    EXPECT_EQ(OpenFdCount(), iBefore);
    // Without a start nothing is forwarded.
    CServerRoute idle;
    EXPECT_FALSE(idle.ProcessRecvedClientData("x", 1, &c));
    EXPECT_FALSE(idle.Start(nullptr));
}

// A deleted route still carries its client's datagrams until the route
// thread removes it after the delay; the next datagram makes a new route.
TEST_F(ServerRouteTest, DeletedRouteLingersThenANewOneIsMade)
{
    FakeLink f;
    CServerRoute r;
    SERVER_ROUTE_PARAM p = f.Param();
    ASSERT_TRUE(r.Start(&p));
    ZEM_ADDR_T c = Client("192.0.2.3", 7000);
    ZEM_ADDR_T unknown = Client("192.0.2.99", 7000);
    std::string k = "192.0.2.3:7000";
    ASSERT_TRUE(r.ProcessRecvedClientData("one", 3, &c));
    int fdOld = f.Out(k);
    EXPECT_EQ(ReadAndAnswer(fdOld, ""), "one");
    EXPECT_FALSE(r.DelSingleRoute(&unknown));
    EXPECT_TRUE(r.DelSingleRoute(&c));
    EXPECT_FALSE(r.DelSingleRoute(&c));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.ProcessRecvedClientData("two", 3, &c));
    EXPECT_EQ(ReadAndAnswer(fdOld, ""), "two");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return r.GetRouteCount() == 0; }, 8000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 4900);
    ASSERT_TRUE(r.ProcessRecvedClientData("three", 5, &c));
    std::lock_guard<std::mutex> g(f.mu);
    EXPECT_EQ(f.creates[k], 2);
    EXPECT_EQ(f.posts[k], 1);
}

// More routes than one socket set: every route's answer comes back; the stop
// closes every socket.
TEST_F(ServerRouteTest, EveryRouteIsWatchedAndStopClosesAll)
{
    FakeLink f;
    int iBefore = OpenFdCount();
    {
        CServerRoute r;
        SERVER_ROUTE_PARAM p = f.Param();
        ASSERT_TRUE(r.Start(&p));
        const int n = 200;
        for (int i = 0; i < n; i++)
        {
            ZEM_ADDR_T c = Client("192.0.2.4", (u16)(1000 + i));
            ASSERT_TRUE(r.ProcessRecvedClientData("hi", 2, &c));
        }
        for (int i = 0; i < n; i++)
        {
            int fd = f.Out("192.0.2.4:" + std::to_string(1000 + i));
            ASSERT_GE(fd, 0);
            EXPECT_EQ(ReadAndAnswer(fd, "ans" + std::to_string(i)), "hi");
        }
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return f.AnswerCount() == (size_t)n; }, 5000)) << f.AnswerCount();
        {
            std::lock_guard<std::mutex> g(f.mu);
            EXPECT_EQ(f.answers["192.0.2.4:1199"], "ans199");
        }
        EXPECT_EQ(r.GetRouteCount(), (u32)n);
        EXPECT_GT(OpenFdCount(), iBefore + 2 * n - 1);
        EXPECT_TRUE(r.Stop());
    }
    EXPECT_LE(OpenFdCount(), iBefore + 1);
}

} // namespace
