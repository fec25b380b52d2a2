// HTTP server against hostile Python clients on loopback: malformed and oversized
// requests, bad lengths, byte-by-byte and slow senders, 10 000 idle connections,
// resets and half-closed sockets, a pipeliner that never reads (plain and TLS),
// idle keep-alive sessions that hold little.
// The listener keeps answering, and its descriptors and live heap return near
// their baseline once the clients go.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

#include "hostile_probe.h"
#include "sanitizer_probe.h"

using namespace LanyxTest;

namespace {

int OpenDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n - 3;  // ".", ".." and the listing's own descriptor
}

std::atomic<int> g_iCompleted{0};
const std::string g_sBig(4 << 20, 'b');
const std::string g_sMid(64 << 10, 'm');
const std::string g_sHuge(16 << 20, 'h');

void Answer(int h, const std::string& text)
{
    unsigned code = 200;
    NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4);
    NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)text.data(), (unsigned)text.size());
    NET_HTTPSERVER_ReplyV2(h, 0, 0);
}

// Finished requests get "url|body length|body"; /big gets 4 MiB, /mid 64 KiB; every other
// status (time-outs, refusals, resets) closes the session. /huge gets 16 MiB.
void Callback(int h, NET_HTTPSERVER_CB_DATA* d, void*)
{
    if (d->dwStatus == HTTP_DATA_PART)
        return;
    if (d->dwStatus == HTTP_DATA_COMPLETE || d->dwStatus == HTTP_DATA_MIME_COMPLETE)
    {
        ++g_iCompleted;
        NET_HTTPSERVER_GENERAL_INFO_V2 info;
        memset(&info, 0, sizeof(info));
        NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &info, sizeof(info));
        std::string url = info.szURL;
        if (url == "/big" || url == "/mid" || url == "/huge")
        {
            Answer(h, url == "/big" ? g_sBig : url == "/mid" ? g_sMid : g_sHuge);
            return;
        }
        std::string body = d->pData ? std::string((char*)d->pData, d->dwDataLen) : std::string();
        Answer(h, url + "|" + std::to_string(body.size()) + "|" + body.substr(0, 64));
        return;
    }
    NET_HTTPSERVER_Close(h, 0);
}

int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

class HttpHostileTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }

    void SetUp() override
    {
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &Callback;
        p.dwHeartbeatInterval = 1000;
        for (int i = 0; i < 5 && m_iListen < 0; ++i)
        {
            m_iPort = FreePort();
            p.wPort = (unsigned short)m_iPort;
            m_iListen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        ASSERT_GE(m_iListen, 0) << LANYX_GetLastError();
        // Baseline after one plain request (first-use allocations done) once
        // its session is closed.
        int iBefore = OpenDescriptors();
        ASSERT_NE(Peer("none").find("alive 200"), std::string::npos);
        ASSERT_TRUE(WaitUntil([&] { return g_iCompleted.load() >= 1 && OpenDescriptors() <= iBefore; }, 10000, 20));
        m_iBaseFds = OpenDescriptors();
        m_uBaseHeap = LiveHeapBytes();
        m_uBaseRss = ResidentKiB();
    }

    void TearDown() override
    {
        if (m_iListen >= 0) {
            EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(m_iListen));
        }
    }

    std::string Peer(const std::string& mode, int iPort = 0, const std::string& extra = "")
    {
        return RunCommand(PythonCommand(std::string(LANYX_TEST_DIR) + "/peers/http_hostile_peer.py " + mode + " " +
                                        std::to_string(iPort ? iPort : m_iPort) + " " + extra));
    }

    // A TLS listener beside the fixture's, with a fresh self-signed certificate.
    int StartTlsListen(int* piPort)
    {
        m_sCertDir = MakeTempDir("lanyx_hostile_");
        RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + m_sCertDir + "/key.pem -out " + m_sCertDir +
                   "/cert.pem -days 1 -subj /CN=localhost 2>/dev/null");
        std::string cert = m_sCertDir + "/cert.pem", key = m_sCertDir + "/key.pem";
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &Callback;
        p.dwHeartbeatInterval = 1000;
        p.byHttps = 1;
        p.pUserCertificateFile = cert.c_str();
        p.pUserPrivateKeyFile = key.c_str();
        int iListen = -1;
        for (int i = 0; i < 5 && iListen < 0; ++i)
        {
            *piPort = FreePort();
            p.wPort = (unsigned short)*piPort;
            iListen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        return iListen;
    }

    // A plain listener beside the fixture's: idle peers are closed after
    // byIdleBeats heartbeats of dwBeatMs, a send queue held past its bound
    // after dwSendTimeout ms.
    int StartPatientListen(int* piPort, unsigned dwBeatMs, unsigned char byIdleBeats, unsigned dwSendTimeout)
    {
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &Callback;
        p.dwHeartbeatInterval = dwBeatMs;
        p.byRecvTimeoutCount = byIdleBeats;
        p.dwSendTimeout = dwSendTimeout;
        int iListen = -1;
        for (int i = 0; i < 5 && iListen < 0; ++i)
        {
            *piPort = FreePort();
            p.wPort = (unsigned short)*piPort;
            iListen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        return iListen;
    }

    // Descriptors and live heap back near the baseline once the peers are gone.
    void ExpectBaseline(size_t uHeapSlack = 8u << 20)
    {
        bool bBack = WaitUntil(
            [&] { return OpenDescriptors() <= m_iBaseFds + 2 && LiveHeapBytes() <= m_uBaseHeap + uHeapSlack; },
            20000, 50);
        EXPECT_TRUE(bBack) << "descriptors " << OpenDescriptors() << " (baseline " << m_iBaseFds << "), live heap "
                           << LiveHeapBytes() << " (baseline " << m_uBaseHeap << ")";
        printf("baseline: descriptors %d -> %d, live heap %zu -> %zu bytes, resident %zu -> %zu KiB\n", m_iBaseFds,
               OpenDescriptors(), m_uBaseHeap, LiveHeapBytes(), m_uBaseRss, ResidentKiB());
    }

    int m_iListen = -1;
    int m_iPort = 0;
    std::string m_sCertDir;
    int m_iBaseFds = 0;
    size_t m_uBaseHeap = 0;
    size_t m_uBaseRss = 0;
};

} // namespace

TEST_F(HttpHostileTest, MalformedAndOversizedRequests)
{
    std::string out = Peer("malformed");
    // No request of the table may reach the host as a plain success with a
    // body it did not send, and each gets an answer, a close or a reset.
    for (const char* name : {"no_version", "bad_method", "only_crlf", "spaces", "no_url", "long_url", "binary",
                             "header_64k", "header_1m", "headers_10000", "length_negative", "length_overflow",
                             "length_2pow32", "length_junk", "length_and_chunked", "two_lengths", "chunk_not_hex",
                             "chunk_huge", "chunk_negative", "chunk_no_crlf", "chunk_line_long",
                             "multipart_no_boundary"})
    {
        size_t at = out.find(std::string(name) + " ");
        ASSERT_NE(at, std::string::npos) << name << "\n" << out;
        std::string result = out.substr(at + strlen(name) + 1, out.find('\n', at) - at - strlen(name) - 1);
        EXPECT_NE(result, "timeout") << name;
        EXPECT_NE(result, "refused") << name;
        EXPECT_NE(result, "unfinished") << name;
    }
    // Heads beyond the head buffer never reach the host.
    for (const char* name : {"header_64k", "header_1m", "headers_10000"}) {
        EXPECT_EQ(out.find(std::string(name) + " 200"), std::string::npos) << name << "\n" << out;
    }
    EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
    ExpectBaseline();
}

TEST_F(HttpHostileTest, RequestSplitByteByByte)
{
    std::string out = Peer("bytewise");
    EXPECT_NE(out.find("bytewise 200 /bytes|10|0123456789"), std::string::npos) << out;
    EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
    ExpectBaseline();
}

TEST_F(HttpHostileTest, FiveHundredSlowClients)
{
    std::string out = Peer("slow");
    EXPECT_NE(out.find("slow_connected 500"), std::string::npos) << out;
    EXPECT_EQ(out.find("slow_probe_status"), std::string::npos) << out;
    EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
    printf("%s", out.c_str());
    ExpectBaseline();
}

TEST_F(HttpHostileTest, TenThousandIdleConnections)
{
    // The first round may leave tables grown to its peak (about 14 MiB of the
    // 800 MiB live at 10 000 sessions under the sanitizer); a second round
    // finds them and adds nothing per connection (a kept session would be
    // 80 MiB; a busy machine raises the peak by a few MiB).
    size_t uAfterFirst = 0;
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        std::string out = Peer("idle");
        EXPECT_NE(out.find("idle_connected 10000"), std::string::npos) << out;
        EXPECT_NE(out.find("idle_probe 200"), std::string::npos) << out;
        EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
        if (iRound == 0)
        {
            ExpectBaseline(32u << 20);
            uAfterFirst = LiveHeapBytes();
        }
        else
        {
            m_uBaseHeap = uAfterFirst;
            ExpectBaseline(8u << 20);
        }
    }
}

TEST_F(HttpHostileTest, ResetsMidRequestAndMidResponse)
{
    std::string out = Peer("reset");
    EXPECT_NE(out.find("reset_done 100"), std::string::npos) << out;
    EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
    ExpectBaseline();
}

TEST_F(HttpHostileTest, HalfClosedClientsGetTheirAnswers)
{
    std::string out = Peer("halfclose");
    EXPECT_NE(out.find("halfclose_ok 20"), std::string::npos) << out;
    EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
    ExpectBaseline();
}

// One connection pipelines 2000 GETs of a 64 KiB reply (125 MiB of replies)
// and reads nothing, over plain TCP and over TLS. The server holds no more than
// its send-queue bound (1 MiB) and the kept request bytes, ends the silent
// peer, and the live heap and (outside the sanitizers) the resident size are
// back near the baseline within 10 s of the close.
TEST_F(HttpHostileTest, NeverReadingPipelinerIsHeldToTheSendQueueBound)
{
    int iTlsPort = 0;
    int iTlsListen = StartTlsListen(&iTlsPort);
    ASSERT_GE(iTlsListen, 0) << LANYX_GetLastError();
    for (bool bTls : {false, true})
    {
        SCOPED_TRACE(bTls ? "TLS" : "plain");
        ProcSample before = SampleProcess();
        PeakSampler sampler;
        std::string out = bTls ? Peer("pipeline", iTlsPort, "tls") : Peer("pipeline");
        ProcSample peak = sampler.Stop();
        EXPECT_NE(out.find("pipeline_sent 2000"), std::string::npos) << out;
        size_t at = out.find("pipeline_closed_ms ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_TRUE(isdigit((unsigned char)out[at + 19])) << out;
        EXPECT_LT(peak.uHeap, before.uHeap + (24u << 20)) << out;
        bool bBack = WaitUntil(
            [&] {
                ProcSample s = SampleProcess();
                bool bRss = true;
#if !defined(LANYX_TEST_ASAN) && !defined(LANYX_TEST_TSAN)
                bRss = s.uRssKiB <= before.uRssKiB + before.uRssKiB / 5;
#endif
                return bRss && s.uHeap <= before.uHeap + (4u << 20) && OpenDescriptors() <= m_iBaseFds + 2;
            },
            10000, 50);
        ProcSample after = SampleProcess();
        PrintSamples(bTls ? "pipeliner over TLS" : "pipeliner", before, peak, after);
        printf("%s", out.c_str());
        EXPECT_TRUE(bBack) << "resident " << after.uRssKiB << " KiB (before " << before.uRssKiB << "), live heap "
                           << after.uHeap << " (before " << before.uHeap << ")";
    }
    EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(iTlsListen));
    RunCommand("rm -rf " + m_sCertDir);
}

// The same pipeliner, but one more GET every 500 ms keeps it from being silent:
// the queue stays past its bound and the peer is closed once that has lasted
// longer than the send time-out (5 s), not kept while its requests pile up.
TEST_F(HttpHostileTest, PipelinerThatKeepsTheQueueFullIsClosedAfterTheSendTimeout)
{
    std::string out = Peer("pipeline", 0, "plain keep");
    EXPECT_NE(out.find("pipeline_sent 2000"), std::string::npos) << out;
    size_t at = out.find("pipeline_closed_ms ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_TRUE(isdigit((unsigned char)out[at + 19])) << out;
    int iMs = atoi(out.c_str() + at + 19);
    EXPECT_GE(iMs, 4000) << out;
    EXPECT_LT(iMs, 15000) << out;
    printf("%s", out.c_str());
    ExpectBaseline();
}

// A pipeliner that reads after a second: parsing held back at the queue's
// bound resumes as the queue drains, and all 200 replies (12.5 MiB, twelve
// times the bound) arrive whole and in order.
TEST_F(HttpHostileTest, PipelinerThatReadsLateGetsEveryReply)
{
    std::string out = Peer("pipeline_read");
    EXPECT_NE(out.find("pipeline_read 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("alive 200"), std::string::npos) << out;
    ExpectBaseline();
}

namespace {

// One whole answer (head and its Content-Length body) within iMs; its body, or
// "?" and what came when it did not come whole.
std::string ReadAnswerBody(int fd, int iMs)
{
    std::string out = ReadHead(fd, iMs);
    size_t at = out.find("\r\n\r\n");
    size_t len = out.find("Content-Length: ");
    if (at == std::string::npos || len == std::string::npos || len > at)
        return "?" + out;
    size_t want = at + 4 + std::stoul(out.substr(len + 16));
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (out.size() < want) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return "?" + out;
        char buf[2048];
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            return "?" + out;
        out.append(buf, (size_t)r);
    }
    return out.substr(at + 4);
}

} // namespace

// 1000 keep-alive connections, each idle after one answered request: what the
// server holds for them stays near 2 KiB of live heap each (an idle session
// keeps no receive buffer, no request parser and no reply builder). A second request on
// every connection, with a body and a longer URL, is answered whole: the
// buffers come back with the next request's bytes. After a 64 KiB reply on
// each, the sessions hold no more than before (no reply buffers are kept).
TEST_F(HttpHostileTest, IdleKeepAliveSessionsHoldLittleHeap)
{
    const int kConns = 1000;
    // Live heap one idle session may hold: the handler, the link and the
    // session's tables (~1.8 KB). A held receive buffer (2 KiB), HTTP/2
    // framing state, a request parser (~0.3 KB with its lock) or a reply
    // builder with its kept lines (~0.5 KB) kept past the reply, or a link
    // holding its blocking-receive scratch and extra parameters (~1.1 KB),
    // would break the bound.
    const size_t kPerSessionMax = 1984;
    int iPort = 0;
    int iListen = StartPatientListen(&iPort, 1000, 60, 0);
    ASSERT_GE(iListen, 0) << LANYX_GetLastError();
    std::vector<int> fds;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)iPort);
    size_t uBefore = LiveHeapBytes();
    for (int i = 0; i < kConns; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof(a)), 0) << i;
        fds.push_back(fd);
        ASSERT_TRUE(SendAll(fd, "GET /first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    for (int i = 0; i < kConns; ++i) {
        ASSERT_EQ(ReadAnswerBody(fds[i], 20000), "/first|0|") << i;
    }
    size_t uHeld = 0;
    bool bUnder = WaitUntil(
        [&] {
            size_t uNow = LiveHeapBytes();
            uHeld = uNow > uBefore ? uNow - uBefore : 0;
            return uHeld / kConns <= kPerSessionMax;
        },
        10000, 50);
    printf("%d idle keep-alive sessions: live heap %zu -> +%zu bytes, %zu bytes a session\n", kConns, uBefore, uHeld,
           uHeld / kConns);
    EXPECT_TRUE(bUnder) << uHeld / kConns << " bytes a session";
    const std::string body(3000, 'x');
    const std::string url = "/second/" + std::string(600, 'u');
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(SendAll(fds[i], "POST " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    for (int i = 0; i < kConns; ++i) {
        ASSERT_EQ(ReadAnswerBody(fds[i], 20000), url + "|3000|" + body.substr(0, 64)) << i;
    }
    // A 64 KiB reply on every connection (sent with its head in one buffer):
    // once answered, the sessions are back under the same bound.
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(SendAll(fds[i], "GET /mid HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(ReadAnswerBody(fds[i], 20000) == g_sMid) << i;
    }
    bUnder = WaitUntil(
        [&] {
            size_t uNow = LiveHeapBytes();
            uHeld = uNow > uBefore ? uNow - uBefore : 0;
            return uHeld / kConns <= kPerSessionMax;
        },
        10000, 50);
    printf("after a 64 KiB reply each: +%zu bytes, %zu bytes a session\n", uHeld, uHeld / kConns);
    EXPECT_TRUE(bUnder) << uHeld / kConns << " bytes a session after a 64 KiB reply";
    for (int fd : fds)
        close(fd);
    EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(iListen));
    ExpectBaseline();
}

// One request whose 16 MiB reply the peer never reads (a small receive
// window; no request held back): the connection is closed once its send queue
// has stayed past its bound for longer than the send time-out (2 s here),
// long before the idle time-out (60 s), and what it queued goes with it.
TEST_F(HttpHostileTest, OneLargeReplyNeverReadIsClosedAfterTheSendTimeout)
{
    int iPort = 0;
    int iListen = StartPatientListen(&iPort, 500, 120, 2000);
    ASSERT_GE(iListen, 0) << LANYX_GetLastError();
    int iBase = OpenDescriptors();
    size_t uBefore = LiveHeapBytes();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int iSmall = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iSmall, sizeof(iSmall));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)iPort);
    ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof(a)), 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendAll(fd, "GET /huge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The server's end of the connection is gone once only the client's descriptor is left.
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() >= iBase + 2; }, 10000, 5));
    bool bClosed = WaitUntil([&] { return OpenDescriptors() <= iBase + 1; }, 20000, 20);
    long lMs = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    printf("one 16 MiB reply never read: server end closed after %ld ms (send time-out 2000 ms)\n", lMs);
    EXPECT_TRUE(bClosed) << "still open after " << lMs << " ms";
    EXPECT_GE(lMs, 1500);
    EXPECT_LT(lMs, 12000);
    close(fd);
    EXPECT_TRUE(WaitUntil([&] { return LiveHeapBytes() <= uBefore + (4u << 20); }, 10000, 50))
        << "live heap " << LiveHeapBytes() << " (before " << uBefore << ")";
    EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(iListen));
}
