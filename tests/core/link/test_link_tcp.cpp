// Client links against loopback peers: connect results, send and receive
// semantics, UDP, asynchronous stream mode, bulk data with digests, factory limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_test_peer.h"
#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_async_io.h"
#include "link/link_base.h"
#include "link_test_peer.h"
#include "test_link_fixture.h"
#include "test_support.h"
#include "zem_addr.h"
#include "zem_socket.h"
#include "zem_time.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

class LinkTest : public LinkTestKit::CoreSuite
{
};

using LinkTestKit::LastErr;

LINK_COND_EX MakeCond(const char* ip, u16 port, u32 type = ENUM_LINK_TCP)
{
    return LinkTestKit::ClientLinkCond(ip, port, type, 1000, 1000);
}

std::string Crc32Hex(const std::string& s)
{
    u32 c = 0xFFFFFFFFu;
    for (unsigned char b : s)
    {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    char out[16];
    snprintf(out, sizeof(out), "%08x", c ^ 0xFFFFFFFFu);
    return out;
}

std::string Pattern(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = (char)(((i * 7) ^ (i >> 9)) & 0xFF);
    return out;
}

} // namespace

TEST_F(LinkTest, ConnectResultsTable)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"echo", "--limit", "10"}));
    // A listener that never accepts, its backlog filled: further connects time out.
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, (sockaddr*)&a, sizeof(a));
    listen(ls, 0);
    socklen_t len = sizeof(a);
    getsockname(ls, (sockaddr*)&a, &len);
    u16 wFull = ntohs(a.sin_port);
    std::vector<int> fill;
    for (int i = 0; i < 4; ++i)
    {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, (sockaddr*)&a, sizeof(a));
        fill.push_back(c);
    }
    struct Case
    {
        const char* ip;
        u16 port;
        bool ok;
        u32 err;
    } cases[] = {
        {"127.0.0.1", (u16)peer.Port(), true, 0},
        {"127.0.0.1", UnusedLoopbackPort(), false, 7},
        {"127.0.0.1.1.1.1.1", 80, false, 17},
        {nullptr, 80, false, 17},
        {"1270.0.0.1", 80, false, 7},
        {"127.0.0.1", wFull, false, 7},
    };
    for (const auto& c : cases)
    {
        LINK_COND_EX cond = MakeCond(c.ip, c.port);
        cond.struCond.dwConnectTimeout = 400;
        u32 t0 = ZEM_GetTimeTick();
        CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        u32 dt = ZEM_GetTimeTick() - t0;
        EXPECT_EQ(p != nullptr, c.ok) << (c.ip ? c.ip : "NULL") << ":" << c.port;
        if (p == nullptr)
        {
            u32 e = LastErr();
            // A text that does not parse fails the connect step (17 or 7 by where it is caught).
            if (c.ip != nullptr && strcmp(c.ip, "1270.0.0.1") == 0)
                EXPECT_TRUE(e == 17 || e == 7) << e;
            else
                EXPECT_EQ(e, c.err) << (c.ip ? c.ip : "NULL");
            if (c.port == wFull) {
                EXPECT_GE(dt, 350u);
            }
        }
        Link_DestroyLink(p);
    }
    for (int c : fill)
        close(c);
    close(ls);
}

TEST_F(LinkTest, SendReceiveSemantics)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"echo", "--limit", "10"}));
    LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
    CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, "test");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(Link_GetSockByLink(p), ZEM_INVALID_SOCKET);
    u16 wPort = 0;
    EXPECT_EQ(Link_GetLinkParam(p, GET_LINK_PARAM_ASYNC_LOCAL_PORT, nullptr, 0, &wPort, sizeof(wPort)), 0);
    EXPECT_NE(wPort, 0);

    ASSERT_EQ(Link_SendDataByLink(p, "hello world", 11, 0), 11);
    char buf[64] = {0};
    u32 n = 0;
    // Wanted length reached.
    EXPECT_TRUE(Link_RecvData(p, buf, 11, &n, 1000, FALSE));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(LastErr(), 0u);
    EXPECT_EQ(std::string(buf, 11), "hello world");
    // Return on data: first non-empty read.
    ASSERT_EQ(Link_SendDataByLink(p, "abc", 3, 0), 3);
    EXPECT_TRUE(Link_RecvData(p, buf, sizeof(buf), &n, 1000, TRUE));
    EXPECT_EQ(n, 3u);
    // Time-out: TRUE with last error 10 and what arrived so far.
    ASSERT_EQ(Link_SendDataByLink(p, "xy", 2, 0), 2);
    u32 t0 = ZEM_GetTimeTick();
    EXPECT_TRUE(Link_RecvData(p, buf, sizeof(buf), &n, 300, FALSE));
    EXPECT_EQ(LastErr(), 10u);
    EXPECT_EQ(n, 2u);
    EXPECT_GE(ZEM_GetTimeTick() - t0, 250u);
    Link_AdjustRecvTimeOut(p, 200);
    EXPECT_TRUE(Link_RecvData(p, buf, sizeof(buf), &n, 0, FALSE));
    EXPECT_EQ(LastErr(), 10u);
    // Reset reconnects to the same server.
    EXPECT_TRUE(Link_ResetLink(p));
    ASSERT_EQ(Link_SendDataByLink(p, "again", 5, 0), 5);
    EXPECT_TRUE(Link_RecvData(p, buf, 5, &n, 1000, FALSE));
    EXPECT_EQ(std::string(buf, 5), "again");
    // Closed socket: sends fail with 8, receives fail.
    Link_CloseLinkSocket(p);
    EXPECT_EQ(Link_SendDataByLink(p, "x", 1, 0), -1);
    EXPECT_EQ(LastErr(), 8u);
    EXPECT_FALSE(Link_RecvData(p, buf, 1, &n, 100, FALSE));
    Link_DestroyLink(p);
}

// A peer that reads nothing, a socket in blocking mode: the send stops at its
// time-out with the count handed to the system, and those bytes arrive.
TEST_F(LinkTest, SplittingSendStopsAtTimeOutAgainstStalledPeer)
{
    ZEM_SOCKET l = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &a);
    ASSERT_EQ(ZEM_Bind(l, &a), 0);
    ASSERT_EQ(ZEM_Listen(l, 1), 0);
    ASSERT_EQ(ZEM_GetAddrBySockFd(l, &a, nullptr), 0);
    ZEM_SOCKET c = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ASSERT_EQ(ZEM_ConnectWithTimeOut(c, &a, 2000), 0);
    ZEM_SOCKET srv = ZEM_Accept(l, nullptr, 2000);
    ASSERT_NE(srv, ZEM_INVALID_SOCKET);
    ASSERT_EQ(ZEM_SetBuffSize(c, 16384, 0), 0);
    ASSERT_EQ(ZEM_SetBuffSize(srv, 0, 16384), 0);

    const std::string data = Pattern(4 << 20);
    std::atomic<bool> done{false};
    i32 iSent = 0;
    double ms = 0;
    std::thread t([&] {
        auto t0 = std::chrono::steady_clock::now();
        iSent = Link_SplittingSend(c, data.data(), (u32)data.size(), 200);
        ms = MsSince(t0);
        done = true;
    });
    bool bReturned = WaitUntil([&] { return done.load(); }, 200 + 800);
    if (!bReturned)
        ZEM_ShutDown(c, ZEM_SD_BOTH);   // frees a send that waits for room
    t.join();
    EXPECT_TRUE(bReturned) << "no return within the time-out";
    EXPECT_GE(ms, 180.0);
    EXPECT_GT(iSent, 0);
    EXPECT_LT(iSent, (i32)data.size());

    ZEM_ShutDown(c, ZEM_SD_SEND);
    std::string got;
    char buf[65536];
    for (i32 n; (n = ZEM_RecvWithTimeOut(srv, buf, sizeof(buf), 2000)) > 0;)
        got.append(buf, (size_t)n);
    EXPECT_TRUE(got == data.substr(0, (size_t)std::max(iSent, 0))) << got.size() << " of " << iSent;
    for (ZEM_SOCKET s : {c, srv, l})
        ZEM_CloseSocket(s, 0);
}

// After a read that fills its room the next read tries the socket before it
// waits: pieces with pauses between them, a time-out and a close mid-body end
// as they do for a read that waits first.
TEST_F(LinkTest, ReadsAfterAFullReadSeePausedPiecesTimeOutAndClose)
{
    ZEM_SOCKET l = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &a);
    ASSERT_EQ(ZEM_Bind(l, &a), 0);
    ASSERT_EQ(ZEM_Listen(l, 4), 0);
    ASSERT_EQ(ZEM_GetAddrBySockFd(l, &a, nullptr), 0);
    struct Case
    {
        const char* name;
        u32 dwPieces;    // 4-byte pieces after the first full read
        bool bClose;     // the peer closes after them; otherwise it goes quiet
        u32 dwTimeout;
        BOOL bOk;
        u32 dwErr;
        u32 dwGot;
    } cases[] = {
        {"paused pieces", 16, false, 5000, TRUE, 0, 64},
        {"time-out mid-body", 3, false, 300, TRUE, 10, 12},
        {"time-out with nothing more", 0, false, 300, TRUE, 10, 0},
        {"close mid-body", 3, true, 5000, FALSE, 73, 12},
    };
    const std::string body = Pattern(4 + 64);
    for (const Case& c : cases)
    {
        LINK_COND_EX cond = MakeCond("127.0.0.1", ZEM_GetAddrPort(&a));
        CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        ASSERT_NE(p, nullptr) << c.name;
        ZEM_SOCKET srv = ZEM_Accept(l, nullptr, 2000);
        ASSERT_NE(srv, ZEM_INVALID_SOCKET) << c.name;
        char buf[128] = {0};
        u32 n = 0;
        ASSERT_EQ(ZEM_Sendn(srv, body.data(), 4, 1000), 4);
        EXPECT_TRUE(Link_RecvData(p, buf, 4, &n, 1000, FALSE)) << c.name;
        EXPECT_EQ(n, 4u) << c.name;
        std::atomic<bool> bReturned{false};
        std::thread t([&] {
            for (u32 i = 0; i < c.dwPieces && !bReturned.load(); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ZEM_Sendn(srv, body.data() + 4 + 4 * i, 4, 1000);
            }
            if (c.bClose)
                ZEM_ShutDown(srv, ZEM_SD_BOTH);
            // A read that waits on past its time-out is ended here, not left hanging.
            WaitUntil([&] { return bReturned.load(); }, 5000 + c.dwTimeout);
            ZEM_ShutDown(srv, ZEM_SD_BOTH);
        });
        n = 99;
        BOOL bOk = Link_RecvData(p, buf, 64, &n, c.dwTimeout, FALSE);
        u32 dwErr = LastErr();
        bReturned = true;
        t.join();
        EXPECT_EQ(bOk, c.bOk) << c.name;
        EXPECT_EQ(dwErr, c.dwErr) << c.name;
        EXPECT_EQ(n, c.dwGot) << c.name;
        EXPECT_EQ(std::string(buf, n), body.substr(4, n)) << c.name;
        Link_DestroyLink(p);
        ZEM_CloseSocket(srv, 0);
    }
    ZEM_CloseSocket(l, 0);
}

TEST_F(LinkTest, PeerCloseIs73)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"close", "--count", "4", "--limit", "10"}));
    LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
    CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Link_SendDataByLink(p, "ping", 4, 0), 4);
    char buf[16];
    u32 n = 99;
    EXPECT_FALSE(Link_RecvData(p, buf, sizeof(buf), &n, 2000, FALSE));
    EXPECT_EQ(LastErr(), 73u);
    EXPECT_EQ(n, 0u);
    Link_DestroyLink(p);
}

TEST_F(LinkTest, FactoryLimits)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"echo", "--limit", "10"}));
    for (u32 type : {11u, 12u, 15u, 3u, 99u})
    {
        LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port(), type);
        EXPECT_EQ(Link_CreateLinkEx(&cond, TRUE, nullptr), nullptr);
        EXPECT_EQ(LastErr(), 41u) << type;
    }
    // The accepting SOCKS5 side only comes from the link pool.
    LINK_COND_EX c16 = MakeCond("127.0.0.1", (u16)peer.Port(), ENUM_LINK_TCP_SOCKS5_SERVER);
    EXPECT_EQ(Link_CreateLinkEx(&c16, FALSE, nullptr), nullptr);
    EXPECT_EQ(LastErr(), 41u);
    // Only TLS-switchable links switch.
    LINK_COND c;
    memset(&c, 0, sizeof(c));
    c.pServerIP = const_cast<char*>("127.0.0.1");
    c.wServerPort = (u16)peer.Port();
    CLinkBase* p = Link_CreateLink(&c, FALSE, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(Link_ChangeConnectTypeByLink(p));
    EXPECT_EQ(LastErr(), 17u);
    Link_DestroyLink(p);
    // NULL links.
    EXPECT_EQ(Link_GetSockByLink(nullptr), ZEM_INVALID_SOCKET);
    EXPECT_EQ(Link_SendDataByLink(nullptr, "x", 1, 0), -1);
    EXPECT_EQ(LastErr(), 8u);
    EXPECT_FALSE(Link_RecvData(nullptr, nullptr, 0, nullptr, 0, FALSE));
    EXPECT_FALSE(Link_ChangeConnectTypeByLink(nullptr));
    EXPECT_EQ(Link_GetLinkParam(nullptr, 1, nullptr, 0, nullptr, 0), 0);
    Link_CloseLinkSocket(nullptr);
    Link_DestroyLink(nullptr);
    EXPECT_GE(Link_GetMaxLinkSize(), sizeof(CLinkTCP));
}

TEST_F(LinkTest, UdpEchoBothFamilies)
{
    for (const char* fam : {"4", "6"})
    {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy("link_peer.py", {"udpecho", "--family", fam, "--limit", "10"}));
        LINK_COND_EX cond = MakeCond(fam[0] == '6' ? "::1" : "127.0.0.1", (u16)peer.Port(), ENUM_LINK_UDP);
        CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        ASSERT_NE(p, nullptr) << fam;
        ASSERT_EQ(Link_SendDataByLink(p, "datagram", 8, 0), 8);
        char buf[64];
        u32 n = 0;
        EXPECT_TRUE(Link_RecvData(p, buf, sizeof(buf), &n, 2000, TRUE));
        EXPECT_EQ(std::string(buf, n), "datagram");
        Link_DestroyLink(p);
    }
}

TEST_F(LinkTest, MulticastJoinAndReceive)
{
    LINK_COND_EX cond = MakeCond("127.0.0.1", 0, ENUM_LINK_MCAST);
    cond.struCond.pGroupIP = const_cast<char*>("239.255.77.41");
    u16 wPort = UnusedLoopbackPort();
    cond.struCond.wLocalPort = wPort;
    CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
    if (p == nullptr && (LastErr() == 70 || LastErr() == 72))
        GTEST_SKIP() << "multicast join not possible here (no multicast route), last error " << LastErr();
    ASSERT_NE(p, nullptr) << LastErr();
    // The link sends to its own group; with loopback on, it receives its datagram.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
    sockaddr_in g{};
    g.sin_family = AF_INET;
    g.sin_port = htons(wPort);
    inet_pton(AF_INET, "239.255.77.41", &g.sin_addr);
    sendto(s, "mcast!", 6, 0, (sockaddr*)&g, sizeof(g));
    char buf[64];
    u32 n = 0;
    BOOL bOk = Link_RecvData(p, buf, sizeof(buf), &n, 1000, TRUE);
    if (!(bOk && n == 6))
    {
        // Joined on the default interface; loopback delivery depends on routing.
        EXPECT_EQ(Link_SendDataByLink(p, "mcast!", 6, 0), 6);
        bOk = Link_RecvData(p, buf, sizeof(buf), &n, 1000, TRUE);
    }
    close(s);
    EXPECT_TRUE(bOk);
    EXPECT_EQ(std::string(buf, n), "mcast!");
    Link_DestroyLink(p);
}

TEST_F(LinkTest, BulkBothWaysWithDigestThreadMode)
{
    const size_t kLen = 4 * 1024 * 1024;
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"digest", "--count", std::to_string(kLen), "--limit", "20"}));
    LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
    cond.struCond.dwRecvTimeout = 5000;
    CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
    ASSERT_NE(p, nullptr);
    std::string data = Pattern(kLen);
    ASSERT_EQ(Link_SendDataByLink(p, data.data(), (u32)kLen, 10000), (i32)kLen);
    std::string back(8 + kLen, '\0');
    u32 n = 0;
    ASSERT_TRUE(Link_RecvData(p, &back[0], (u32)back.size(), &n, 10000, FALSE));
    ASSERT_EQ(n, back.size());
        EXPECT_EQ(back.substr(0, 8), Crc32Hex(data));
    EXPECT_TRUE(back.substr(8) == data);
    Link_DestroyLink(p);
}

namespace {
struct AsyncSink
{
    std::mutex m;
    std::string data;
    std::vector<u32> statuses;
    std::atomic<bool> ended{false};
    size_t want = 0;
    static BOOL Cb(void* u, char* d, u32 n, u32 status)
    {
        AsyncSink* s = (AsyncSink*)u;
        std::lock_guard<std::mutex> g(s->m);
        if (status == 0)
            s->data.append(d, n);
        else
        {
            s->statuses.push_back(status);
            s->ended = true;
            return FALSE;
        }
        return TRUE;
    }
    bool WaitFor(size_t n, int ms)
    {
        for (int i = 0; i < ms; ++i)
        {
            {
                std::lock_guard<std::mutex> g(m);
                if (data.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool WaitEnd(int ms)
    {
        for (int i = 0; i < ms && !ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ended;
    }
};
} // namespace

TEST_F(LinkTest, AsynchronousModeEchoCloseAndBulk)
{
    {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy("link_peer.py", {"echo", "--limit", "10"}));
        LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
        CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
        ASSERT_NE(p, nullptr);
        AsyncSink sink;
        ASSERT_TRUE(Link_StartRecv(p, AsyncSink::Cb, &sink, 4096));
        EXPECT_TRUE(p->IsBindSocket());
        // Thread-mode receive refuses on a bound link.
        char b[4];
        EXPECT_FALSE(Link_RecvData(p, b, 4, nullptr, 10, FALSE));
        // The posted buffer is a copy: the caller's buffer is reused at once.
        char buf[32];
        for (int i = 0; i < 50; ++i)
        {
            snprintf(buf, sizeof(buf), "msg%03d;", i);
            ASSERT_EQ(Link_SendDataByLink(p, buf, 7, 0), 7);
            memset(buf, 'Z', sizeof(buf));
        }
        ASSERT_TRUE(sink.WaitFor(350, 3000));
        std::string expect;
        for (int i = 0; i < 50; ++i)
        {
            snprintf(buf, sizeof(buf), "msg%03d;", i);
            expect += buf;
        }
        EXPECT_EQ(sink.data, expect);
        EXPECT_GE(p->GetLinkAsyncIO()->GetAsyncHandle(), 0);
        Link_DestroyLink(p);
    }
    {
        // Peer close: status 73.
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy("link_peer.py", {"close", "--count", "4", "--limit", "10"}));
        LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
        CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        ASSERT_NE(p, nullptr);
        AsyncSink sink;
        ASSERT_TRUE(Link_StartRecv(p, AsyncSink::Cb, &sink, 0));
        ASSERT_EQ(Link_SendDataByLink(p, "ping", 4, 0), 4);
        ASSERT_TRUE(sink.WaitEnd(3000));
        ASSERT_EQ(sink.statuses.size(), 1u);
        EXPECT_EQ(sink.statuses[0], 73u);
        p->SetServerClosed();
        Link_DestroyLink(p);
    }
    {
        // Bulk both ways with a digest.
        const size_t kLen = 4 * 1024 * 1024;
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy("link_peer.py", {"digest", "--count", std::to_string(kLen), "--limit", "20"}));
        LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
        CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
        ASSERT_NE(p, nullptr);
        AsyncSink sink;
        ASSERT_TRUE(Link_StartRecv(p, AsyncSink::Cb, &sink, 0));
        std::string data = Pattern(kLen);
        for (size_t off = 0; off < kLen; off += 100000)
        {
            u32 piece = (u32)std::min<size_t>(100000, kLen - off);
            ASSERT_EQ(Link_SendDataByLink(p, data.data() + off, piece, 0), (i32)piece);
        }
        ASSERT_TRUE(sink.WaitFor(8 + kLen, 15000));
        {
            // Not held over the destroy: a late callback takes the same lock.
            std::lock_guard<std::mutex> g(sink.m);
            EXPECT_EQ(sink.data.substr(0, 8), Crc32Hex(data));
            EXPECT_TRUE(sink.data.substr(8) == data);
        }
        Link_DestroyLink(p);
    }
}

TEST_F(LinkTest, CloseAfterReplyKeepsQueuedData)
{
    // A link that sends a large reply and closes at once: the peer still gets every byte.
    const size_t kLen = 2 * 1024 * 1024;
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"digest", "--count", std::to_string(kLen), "--limit", "20"}));
    LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)peer.Port());
    CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
    ASSERT_NE(p, nullptr);
    AsyncSink sink;
    // Receive on a second link object would need a server; here the digest reply
    // proves the peer saw the full stream before our close completed.
    std::string data = Pattern(kLen);
    ASSERT_TRUE(Link_StartRecv(p, AsyncSink::Cb, &sink, 0));
    ASSERT_EQ(Link_SendDataByLink(p, data.data(), (u32)kLen, 0), (i32)kLen);
    ASSERT_TRUE(sink.WaitFor(8, 10000));
    {
        std::lock_guard<std::mutex> g(sink.m);
        EXPECT_EQ(sink.data.substr(0, 8), Crc32Hex(data));
    }
    Link_DestroyLink(p);
}

// A link destroyed right after a large send still delivers every byte: the
// peer starts reading only after a second, so the data is queued in the
// library when the destroy runs (an abortive close would drop it).
TEST_F(LinkTest, DestroyRightAfterSendDeliversQueuedData)
{
    const size_t kLen = 4 * 1024 * 1024;
    std::string cmd = std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR +
                      "/peers/stream_digest_peer.py --delay 1 --rcvbuf 65536 --timeout 20";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[128] = {0};
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    int port = 0;
    ASSERT_EQ(sscanf(line, "PORT %d", &port), 1);
    LINK_COND_EX cond = MakeCond("127.0.0.1", (u16)port);
    CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
    ASSERT_NE(p, nullptr);
    AsyncSink sink;
    ASSERT_TRUE(Link_StartRecv(p, AsyncSink::Cb, &sink, 0));
    std::string data = Pattern(kLen);
    ASSERT_EQ(Link_SendDataByLink(p, data.data(), (u32)kLen, 0), (i32)kLen);
    Link_DestroyLink(p);
    memset(line, 0, sizeof(line));
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    pclose(f);
    EXPECT_EQ(std::string(line), "TOTAL " + std::to_string(kLen) + " CRC " + Crc32Hex(data) + "\n");
}

// Completion tags carry handles and socket numbers above 16 bits unchanged.
TEST(LinkAsyncTag, HandlesAndSocketsAbove65535)
{
    struct Case { i32 handle; u32 op; ZEM_SOCKET sock; } cases[] = {
        {0, 1, 3}, {65535, 2, 65535}, {65536, 1, 65536}, {70000, 3, 70001}, {0x7FFFFFFE, 0xF, 0xFFFFFFF},
    };
    for (const Case& c : cases) {
        u64 tag = LinkAsyncMakeTag(c.handle, c.op, c.sock);
        EXPECT_NE(tag, 0u);
        EXPECT_EQ(LinkAsyncTagHandle(tag), c.handle) << c.handle;
        EXPECT_EQ(LinkAsyncTagOp(tag), c.op) << c.handle;
        EXPECT_EQ(LinkAsyncTagSocket(tag), (u32)c.sock) << c.handle;
    }
}
