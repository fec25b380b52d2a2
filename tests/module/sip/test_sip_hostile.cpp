// SIP over TCP against peers that hold connections: the time-limit table on
// its own (first message, quiet time, the cap and who goes first), then the
// user agent with a peer sending a byte at a time, a silent one and a client
// asking with complete OPTIONS, and more idle connections than the cap ahead
// of one real request. Threads stay put and memory returns after the peers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "hostile_probe.h"
#include "lanyx_local_address.h"
#include "sip/sip_tcp_peers.h"
#include "sip/sip_tcp_watch.h"
#include "sip_test_peer.h"
#include "test_support.h"

using namespace LanyxTest;
using Ostrix::CSipTcpWatch;

namespace {

// Connections to close after one pass in which pSeen are open at dwNow.
std::vector<const void*> Pass(CSipTcpWatch& w, const std::vector<const void*>& vSeen, u32 dwNow)
{
    w.BeginPass();
    for (const void* p : vSeen)
        w.Seen(p, "127.0.0.1:4000", dwNow);
    std::vector<const void*> vClose;
    w.EndPass(dwNow, vClose);
    return vClose;
}

// How many of vFds the server has closed, waiting up to iMs for uWant of them.
size_t ClosedWithin(const std::vector<int>& vFds, size_t uWant, int iMs)
{
    std::vector<pollfd> vPoll;
    for (int fd : vFds)
        vPoll.push_back(pollfd{fd, POLLIN, 0});
    size_t uClosed = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (uClosed < uWant)
    {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || poll(vPoll.data(), vPoll.size(), left) <= 0)
            break;
        for (pollfd& p : vPoll)
        {
            char buf[512];
            if (p.fd < 0 || p.revents == 0)
                continue;
            ssize_t r = recv(p.fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (r > 0 || (r < 0 && errno == EAGAIN))
                continue;
            p.fd = -1;   // end of stream or reset: poll skips it from now on
            ++uClosed;
        }
    }
    return uClosed;
}

int g_a, g_b, g_c;
const void* const A = &g_a;
const void* const B = &g_b;
const void* const C = &g_c;

} // namespace

// First message due 1000 ms after a connection is seen; 3000 ms of quiet
// after each message. Being seen again, as a trickling peer is, extends
// neither; a message does, and only from its own time.
TEST(SipTcpWatchTest, FirstMessageAndQuietLimits)
{
    CSipTcpWatch w(1000, 3000, 16);
    EXPECT_TRUE(Pass(w, {A, B}, 0).empty());
    w.Delivered(B, "127.0.0.1:4000", 500);
    EXPECT_TRUE(Pass(w, {A, B}, 999).empty());
    EXPECT_EQ(Pass(w, {A, B}, 1000), std::vector<const void*>{A});
    EXPECT_TRUE(Pass(w, {A, B}, 1200).empty()) << "a connection is closed once";
    EXPECT_TRUE(Pass(w, {B}, 3499).empty());
    w.Delivered(B, "127.0.0.1:4000", 3000);
    EXPECT_TRUE(Pass(w, {B}, 5999).empty()) << "the second message puts the limit off";
    EXPECT_EQ(Pass(w, {B}, 6000), std::vector<const void*>{B});
    // A gone from the library's list; a new connection at its address and
    // one at B's address from another peer start their own clocks.
    w.BeginPass();
    w.Seen(A, "127.0.0.1:4000", 7000);
    w.Seen(B, "127.0.0.1:4001", 7000);
    std::vector<const void*> vClose;
    w.EndPass(7000, vClose);
    EXPECT_TRUE(vClose.empty());
    EXPECT_EQ(w.Count(), 2u);
    EXPECT_EQ(Pass(w, {A}, 7999).size(), 0u);
    EXPECT_EQ(w.Count(), 1u) << "a connection no longer listed is dropped";
}

// Past the cap the connections longest without a message go first, whether
// they sent one before or not (ties: those that never did); the newest
// connection keeps its place.
TEST(SipTcpWatchTest, CapClosesLongestQuietFirst)
{
    CSipTcpWatch w(100000, 100000, 2);
    int d, e;
    Pass(w, {A}, 0);
    w.Delivered(A, "127.0.0.1:4000", 10);
    Pass(w, {A, B}, 20);
    EXPECT_TRUE(Pass(w, {A, B}, 30).empty());
    EXPECT_EQ(Pass(w, {A, B, C}, 40), std::vector<const void*>{A});
    w.Delivered(B, "127.0.0.1:4000", 45);
    EXPECT_EQ(Pass(w, {B, C, &d}, 50), std::vector<const void*>{C}) << "quiet since its open";
    EXPECT_EQ(Pass(w, {B, &d, &e}, 60), std::vector<const void*>{B}) << "quiet since its message";
    EXPECT_EQ(Pass(w, {&d, &e}, 70).size(), 0u);
    CSipTcpWatch tie(100000, 100000, 1);
    Pass(tie, {A}, 0);
    tie.Delivered(A, "127.0.0.1:4000", 5);
    Pass(tie, {A}, 5);
    EXPECT_EQ(Pass(tie, {A, B}, 5), std::vector<const void*>{B}) << "a tie: the one without a message";
}

// Rows of the system's table: only connections whose local end is the
// listening address (13C4 = 5060) count, the listening row itself not; IPv6
// words are in host order like the IPv4 one.
TEST(SipTcpPeersTest, AcceptedPeersOfTheListeningAddress)
{
    const char* pV4 =
        "  sl  local_address rem_address   st tx_queue rx_queue\n"
        "   0: 0100007F:13C4 00000000:0000 0A 00000000:00000000\n"
        "   1: 0100007F:13C4 0100007F:D431 01 00000000:00000000\n"
        "   2: 0100007F:D431 0100007F:13C4 01 00000000:00000000\n"
        "   3: 0100007F:13C5 0100007F:D432 01 00000000:00000000\n"
        "   4: 0200007F:13C4 0100007F:D433 01 00000000:00000000\n"
        "   5: 0100007F:13C4 0A00000A:0050 08 00000000:00000000";
    std::vector<SIP_TCP_PEER> v;
    SipParseTcpTable(pV4, "127.0.0.1", 5060, v);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_STREQ(v[0].szHost, "127.0.0.1");
    EXPECT_EQ(v[0].wPort, 0xD431);
    EXPECT_STREQ(v[1].szHost, "10.0.0.10") << "a connection the peer half-closed still counts";
    EXPECT_EQ(v[1].wPort, 80);
    const char* pV6 = "   0: 00000000000000000000000001000000:13C4 00000000000000000000000001000000:9C40 01 0\n";
    SipParseTcpTable(pV6, "::1", 5060, v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].szHost, "::1");
    EXPECT_EQ(v[0].wPort, 40000);
    SipParseTcpTable(pV4, "0.0.0.0", 5060, v);
    EXPECT_EQ(v.size(), 3u) << "a listener on the any-address: every local address";
    SipParseTcpTable(pV4, "not an address", 5060, v);
    EXPECT_TRUE(v.empty());
}

namespace {

const std::string kCrlf = "\r\n";

std::string Options(uint16_t wPort, int iSeq)
{
    return "OPTIONS sip:bob@127.0.0.1:" + std::to_string(wPort) + " SIP/2.0\r\n" +
           "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-hostile-" + std::to_string(iSeq) + kCrlf +
           "Max-Forwards: 70\r\nFrom: <sip:alice@127.0.0.1>;tag=h1\r\nTo: <sip:bob@127.0.0.1>\r\n"
           "Call-ID: hostile-1@127.0.0.1\r\nCSeq: " + std::to_string(iSeq) + " OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

class SipHostileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        LanyxLocalAddressSet("");
        m_port = UnusedLoopbackPort(SOCK_STREAM);
        NET_SIP_CREATE_INPUT st = SipTest::CreateInput(&host, "127.0.0.1", m_port, NET_SIP_LINK_TCP);
        m_iHandle = NET_SIP_Create(&st);
        ASSERT_GE(m_iHandle, 0);
        // One answered request first: the first-use allocations are made.
        int fd = ConnectLoopback(m_port);
        ASSERT_TRUE(LanyxTest::SendAll(fd, Options(m_port, 1)));
        ASSERT_NE(LanyxTest::ReadHead(fd, 5000).find("SIP/2.0 200"), std::string::npos);
        close(fd);
        m_base = SampleProcess();
    }
    void TearDown() override
    {
        if (m_iHandle >= 0)
            NET_SIP_Destroy(m_iHandle);
        LanyxLocalAddressSet("");
        LANYX_Fini();
    }

    // Threads back to the baseline and the live heap (outside the sanitizers
    // also the resident size) within 20 % of the baseline resident size, 10 s
    // after the peers left.
    void ExpectReleased(const ProcSample& peak)
    {
        bool bBack = WaitUntil([&] { return IsReleased(m_base, SampleProcess()); },
            10000, 50);
        ProcSample after = SampleProcess();
        PrintSamples(::testing::UnitTest::GetInstance()->current_test_info()->name(), m_base, peak, after);
        EXPECT_TRUE(bBack) << "threads " << after.iThreads << " (baseline " << m_base.iThreads << "), live heap "
                           << after.uHeap << " (baseline " << m_base.uHeap << ")";
    }

    SipTest::Host host;   // outlives the agent, whose callback uses it
    int        m_iHandle = -1;
    uint16_t   m_port = 0;
    ProcSample m_base;
};

} // namespace

// A byte every 400 ms does not extend the first-message limit: the peer goes
// at the limit, as a silent one does; a client asking with complete OPTIONS
// every 700 ms is answered each time past the limit and stays.
TEST_F(SipHostileTest, SlowAndSilentPeersAreClosedAskingClientStays)
{
    const long kLimit = NET_SIP_TCP_FIRST_MESSAGE_MS;
    PeakSampler sampler;
    int slow = ConnectLoopback(m_port), silent = ConnectLoopback(m_port), busy = ConnectLoopback(m_port);
    ASSERT_GE(slow, 0);
    ASSERT_GE(silent, 0);
    ASSERT_GE(busy, 0);
    auto t0 = std::chrono::steady_clock::now();
    auto since = [&] {
        return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    const std::string kSlow = Options(m_port, 2);
    long slowClosedAt = -1;
    int iSeq = 10;
    long nextBusy = 0;
    for (size_t i = 0; i < kSlow.size() - 1 && since() < kLimit + 8000; ++i)
    {
        if (!LanyxTest::SendAll(slow, kSlow.substr(i, 1)) || LanyxTest::SeesClose(slow, 400))
        {
            slowClosedAt = since();
            break;
        }
        if (since() >= nextBusy)
        {
            ASSERT_TRUE(LanyxTest::SendAll(busy, Options(m_port, iSeq))) << since();
            ASSERT_NE(LanyxTest::ReadHead(busy, 3000).find("SIP/2.0 200"), std::string::npos) << "at " << since() << " ms";
            ++iSeq;
            nextBusy = since() + 700;
        }
    }
    EXPECT_GE(slowClosedAt, kLimit - 1000) << "closed before its limit";
    // The watch passes every 600 ms; a loaded machine delays a pass or two.
    EXPECT_LT(slowClosedAt, kLimit + 6000) << "trickled bytes extended the limit";
    EXPECT_TRUE(LanyxTest::SeesClose(silent, 3000)) << "silent peer at " << since() << " ms";
    ASSERT_TRUE(LanyxTest::SendAll(busy, Options(m_port, iSeq)));
    EXPECT_NE(LanyxTest::ReadHead(busy, 3000).find("SIP/2.0 200"), std::string::npos) << "the asking client after the limit";
    ProcSample peak = sampler.Stop();
    for (int fd : {slow, silent, busy})
        close(fd);
    ExpectReleased(peak);
}

// More idle connections than the cap; the oldest make room, and a client
// after them is answered on its connection. Threads do not grow per
// connection.
TEST_F(SipHostileTest, IdleConnectionsPastTheCapThenOneOptions)
{
    const int kIdle = NET_SIP_TCP_CONNECTIONS_MAX + 300;
    PeakSampler sampler;
    std::vector<int> fds;
    for (int i = 0; i < kIdle; ++i)
    {
        int fd = ConnectLoopback(m_port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    // The cap closes the ones past it long before their time limit. The
    // connections opened within one pass of the watch are equally old, so
    // which of them go is the table's order (its own test pins the order).
    const size_t uOver = (size_t)(kIdle - NET_SIP_TCP_CONNECTIONS_MAX);
    EXPECT_GE(ClosedWithin(fds, uOver, NET_SIP_TCP_FIRST_MESSAGE_MS / 2), uOver) << "idle connections past the cap";
    int probe = ConnectLoopback(m_port);
    ASSERT_GE(probe, 0);
    ASSERT_TRUE(LanyxTest::SendAll(probe, Options(m_port, 3)));
    std::string reply = LanyxTest::ReadHead(probe, 10000);
    EXPECT_NE(reply.find("SIP/2.0 200"), std::string::npos) << "the client after the idle ones: [" << reply << "]";
    ProcSample peak = sampler.Stop();
    EXPECT_LT(peak.iThreads, m_base.iThreads + 16) << "baseline " << m_base.iThreads;
    close(probe);
    for (int fd : fds)
        close(fd);
    ExpectReleased(peak);
}
