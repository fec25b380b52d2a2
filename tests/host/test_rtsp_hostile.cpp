// RTSP server against peers that hold sessions: a silent peer, a peer that
// sends a byte at a time, and 2000 idle connections ahead of one real client.
// Sessions end by their time-outs (shortened through the server's setting),
// the oldest unused sessions make room for new ones, the thread count stays
// flat however many sessions there are, and memory returns once the peers
// are gone.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "hostile_probe.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

// A host that follows the header's rule: every disconnected session is
// closed, from a thread of its own.
struct Host
{
    std::mutex m;
    std::condition_variable cv;
    std::deque<int32_t> toClose;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> closed{0};
    bool stop = false;
    std::thread closer{[this] { Run(); }};

    ~Host()
    {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        closer.join();
    }
    void Run()
    {
        std::unique_lock<std::mutex> lk(m);
        for (;;)
        {
            cv.wait(lk, [&] { return stop || !toClose.empty(); });
            if (toClose.empty())
                return;
            int32_t h = toClose.front();
            toClose.pop_front();
            lk.unlock();
            if (NET_RTSPSERVER_Close(h))
                ++closed;
            lk.lock();
        }
    }
};

BOOL OnEvent(int32_t lSession, uint32_t dwEvent, void*, void* pUser)
{
    Host* h = (Host*)pUser;
    if (dwEvent == NET_RTSP_EVENT_CONNECT)
        ++h->connects;
    if (dwEvent == NET_RTSP_EVENT_DISCONNECT)
    {
        ++h->disconnects;
        std::lock_guard<std::mutex> g(h->m);
        h->toClose.push_back(lSession);
        h->cv.notify_all();
    }
    return TRUE;
}

const std::string kOptions = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";

class RtspHostileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LANYX_Init()); }
    void TearDown() override
    {
        if (m_server >= 0) {
            EXPECT_TRUE(NET_RTSPSERVER_Destroy(m_server));
        }
        LANYX_Fini();
    }

    void Start(uint32_t dwRequestMs, uint32_t dwIdleMs)
    {
        NET_RTSPSERVER_PARAM p{};
        strcpy(p.szListenIP, "127.0.0.1");
        m_port = UnusedLoopbackPort();
        p.wListenPort = m_port;
        p.fnCB = &OnEvent;
        p.pUserData = &m_host;
        m_server = NET_RTSPSERVER_Create(&p);
        ASSERT_GE(m_server, 0);
        NET_RTSP_PORT_RANGE r{};
        r.wBeginPort = (uint16_t)(30000 + (unsigned)getpid() % 5000 * 4);
        r.wEndPort = (uint16_t)(r.wBeginPort + 4);
        ASSERT_TRUE(NET_RTSPSERVER_SetParam(m_server, NET_RTSP_SET_PORT_RANGE, &r, sizeof(r)));
        NET_RTSP_SESSION_TIMEOUT t{};
        t.dwRequestMs = dwRequestMs;
        t.dwIdleMs = dwIdleMs;
        ASSERT_TRUE(NET_RTSPSERVER_SetParam(m_server, NET_RTSP_SET_SESSION_TIMEOUT, &t, sizeof(t)));
        ASSERT_TRUE(NET_RTSPSERVER_Start(m_server));
        // One answered request first: the first-use allocations are made.
        int fd = ConnectLoopback(m_port);
        ASSERT_TRUE(LanyxTest::SendAll(fd, kOptions));
        ASSERT_NE(LanyxTest::ReadHead(fd, 5000).find("200 OK"), std::string::npos);
        close(fd);
        ASSERT_TRUE(WaitUntil([&] { return m_host.closed.load() == 1; }, 10000, 10));
        m_base = SampleProcess();
    }

    // Every session closed by the host, threads back to the baseline, and the
    // live heap (outside the sanitizer also the resident size) within 20 % of
    // the baseline resident size 10 s after the peers left.
    void ExpectReleased(const ProcSample& peak)
    {
        bool bBack = WaitUntil(
            [&] { return m_host.closed.load() == m_host.connects.load() && IsReleased(m_base, SampleProcess()); },
            10000, 50);
        ProcSample after = SampleProcess();
        PrintSamples(::testing::UnitTest::GetInstance()->current_test_info()->name(), m_base, peak, after);
        EXPECT_TRUE(bBack) << "sessions " << m_host.connects.load() << ", closed " << m_host.closed.load()
                           << ", threads " << after.iThreads << " (baseline " << m_base.iThreads << "), live heap "
                           << after.uHeap << " (baseline " << m_base.uHeap << ")";
    }

    Host m_host;
    int32_t m_server = -1;
    uint16_t m_port = 0;
    ProcSample m_base;
};

} // namespace

TEST_F(RtspHostileTest, SetParamTimeoutChecks)
{
    Start(0, 0);
    NET_RTSP_SESSION_TIMEOUT t{};
    EXPECT_FALSE(NET_RTSPSERVER_SetParam(m_server, NET_RTSP_SET_SESSION_TIMEOUT, &t, sizeof(t) - 1));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    t.dwIdleMs = NET_RTSP_TIMEOUT_MIN_MS - 1;
    EXPECT_FALSE(NET_RTSPSERVER_SetParam(m_server, NET_RTSP_SET_SESSION_TIMEOUT, &t, sizeof(t)));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    t.dwIdleMs = 0;
    t.dwRequestMs = NET_RTSP_TIMEOUT_MIN_MS;
    EXPECT_TRUE(NET_RTSPSERVER_SetParam(m_server, NET_RTSP_SET_SESSION_TIMEOUT, &t, sizeof(t)));
}

// The request time-out (1 s) runs from a request's first byte: a byte every
// 300 ms does not extend it, and the peer is closed long before the idle
// time-out (6 s) could have closed it. A silent peer goes by the idle one; so
// does a client after its answered request, while one that keeps asking stays.
TEST_F(RtspHostileTest, SlowAndSilentPeersAreClosed)
{
    const int kRequestMs = 1000, kIdleMs = 6000;
    Start(kRequestMs, kIdleMs);
    PeakSampler sampler;
    int slow = ConnectLoopback(m_port), silent = ConnectLoopback(m_port), quiet = ConnectLoopback(m_port),
        busy = ConnectLoopback(m_port);
    ASSERT_TRUE(LanyxTest::SendAll(quiet, kOptions));
    EXPECT_NE(LanyxTest::ReadHead(quiet, 3000).find("200 OK"), std::string::npos);
    auto t0 = std::chrono::steady_clock::now();
    auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
    // The slow peer: one byte of an OPTIONS every 300 ms until it is closed.
    long slowClosedAt = -1;
    for (size_t i = 0; i < kOptions.size() - 1; ++i)
    {
        if (!LanyxTest::SendAll(slow, kOptions.substr(i, 1)) || LanyxTest::SeesClose(slow, 300))
        {
            slowClosedAt = since();
            break;
        }
    }
    EXPECT_GE(slowClosedAt, kRequestMs - 100) << "closed before its time-out";
    EXPECT_LT(slowClosedAt, kIdleMs - 1000) << "the request time-out, not the idle one, closes a slow request";
    // The busy client asks every 500 ms past the idle time-out and stays.
    while (since() < kIdleMs + 1500)
    {
        ASSERT_TRUE(LanyxTest::SendAll(busy, kOptions)) << since();
        ASSERT_NE(LanyxTest::ReadHead(busy, 3000).find("200 OK"), std::string::npos) << "at " << since() << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // pacing of the client, not a wait for the server
    }
    EXPECT_TRUE(LanyxTest::SeesClose(silent, 5000)) << "silent peer";
    EXPECT_TRUE(LanyxTest::SeesClose(quiet, 5000)) << "silent after one request";
    ProcSample peak = sampler.Stop();
    for (int fd : {slow, silent, quiet, busy})
        close(fd);
    ExpectReleased(peak);
}

// 2000 connections that never send fill the 1024 sessions; the newest ones
// push the oldest out, and an OPTIONS after them is answered. No session
// has a thread of its own: the count stays within a few of the baseline.
TEST_F(RtspHostileTest, TwoThousandIdleThenOneOptions)
{
    Start(NET_RTSP_REQUEST_TIMEOUT_MS, NET_RTSP_IDLE_TIMEOUT_MS);
    const int kIdle = 2000;
    PeakSampler sampler;
    std::vector<int> fds;
    for (int i = 0; i < kIdle; ++i)
    {
        // Within the listen backlog (24): a connection the kernel cannot
        // queue waits out its handshake retries.
        ASSERT_TRUE(WaitUntil([&] { return m_host.connects.load() + 16 >= i; }, 10000, 1)) << i;
        int fd = ConnectLoopback(m_port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return m_host.connects.load() >= kIdle + 1; }, 60000, 20))
        << "connects " << m_host.connects.load();
    int probe = ConnectLoopback(m_port);
    ASSERT_TRUE(LanyxTest::SendAll(probe, kOptions));
    std::string reply = LanyxTest::ReadHead(probe, 10000);
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << "the real client after the idle ones: [" << reply << "]";
    ProcSample peak = sampler.Stop();
    EXPECT_LE(peak.iThreads, m_base.iThreads + 16) << "threads grow with the sessions; baseline " << m_base.iThreads;
    close(probe);
    for (int fd : fds)
        close(fd);
    ExpectReleased(peak);
}
