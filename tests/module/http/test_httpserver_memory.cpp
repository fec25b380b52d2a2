// HTTP server memory and connection ends: declared bodies take no memory,
// large bodies grow as they arrive, a peer's close reaches the host at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

#include "sanitizer_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// rcvBuf: the client's receive buffer in bytes, set before the connect (0: the default).
int Connect(int port, int rcvBuf = 0)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvBuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return s;
}

bool SendAll(int s, const std::string& data)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

// Reads one reply framed by Content-Length; returns its body ("" on failure).
std::string ReadReply(int s)
{
    std::string buf;
    char tmp[8192];
    for (;;) {
        size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t pos = buf.find("Content-Length: ");
            size_t len = pos == std::string::npos ? 0 : std::stoul(buf.substr(pos + 16));
            if (buf.size() >= end + 4 + len) return buf.substr(end + 4, len);
        }
        ssize_t n = recv(s, tmp, sizeof(tmp), 0);
        if (n <= 0) return "";
        buf.append(tmp, (size_t)n);
    }
}

struct Host
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, Clock::time_point>> statuses;
    std::string body;   // pieces of the request in progress
    // GET /big-close (with Connection: close): a large reply that ends the
    // connection; its session is kept here.
    int iBigClose = -1;
};

const std::string& BigReply()
{
    static const std::string s(8 * 1024 * 1024, 'b');
    return s;
}

void OnHttp(int h, NET_HTTPSERVER_CB_DATA* d, void* user)
{
    auto* host = (Host*)user;
    if (d->dwStatus == HTTP_DATA_PART) {
        std::lock_guard<std::mutex> lk(host->m);
        host->body.append((char*)d->pData, d->dwDataLen);
        return;
    }
    if (d->dwStatus == HTTP_DATA_COMPLETE) {
        std::string body;
        {
            std::lock_guard<std::mutex> lk(host->m);
            body.swap(host->body);
        }
        if (d->pData) body.append((char*)d->pData, d->dwDataLen);
        NET_HTTPSERVER_GENERAL_INFO info;
        if (NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &info, sizeof(info))
            && strcmp(info.szURL, "/big-close") == 0) {
            const std::string& big = BigReply();
            NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)big.data(), (unsigned)big.size());
            NET_HTTPSERVER_ReplyV2(h, 0, 0);
            {
                std::lock_guard<std::mutex> lk(host->m);
                host->iBigClose = h;
                host->cv.notify_all();
            }
            return;
        }
        // The reply names the size and a digest-free check of the bytes: their sum.
        unsigned long long sum = 0;
        for (unsigned char c : body) sum += c;
        std::string text = std::to_string(body.size()) + ":" + std::to_string(sum);
        NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)text.data(), (unsigned)text.size());
        NET_HTTPSERVER_ReplyV2(h, 0, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(host->m);
        host->statuses.emplace_back(d->dwStatus, Clock::now());
        // Under the lock: the test may end (and the fixture go) once it wakes.
        host->cv.notify_all();
    }
    NET_HTTPSERVER_Close(h, 0);
}

class HttpServerMemoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void TearDown() override
    {
        if (listen >= 0) {
            EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(listen));
        }
    }

    // A heartbeat far longer than any wait below: what arrives sooner came
    // from the receive path.
    void Start(unsigned heartbeatMs = 30000)
    {
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &OnHttp;
        p.pUserData = &host;
        p.dwHeartbeatInterval = heartbeatMs;
        for (int i = 0; i < 5 && listen < 0; ++i) {
            port = LanyxTest::UnusedLoopbackPort();
            p.wPort = (unsigned short)port;
            listen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        ASSERT_GE(listen, 0) << LANYX_GetLastError();
    }

    bool WaitStatuses(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lk(host.m);
        return host.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return host.statuses.size() >= count; });
    }

    Host host;
    int listen = -1;
    int port = 0;
};

} // namespace

// A head may declare any length: memory is taken for the bytes that come.
TEST_F(HttpServerMemoryTest, DeclaredBodiesCommitNoMemory)
{
#ifdef LANYX_TEST_TSAN
    GTEST_SKIP() << "the resident size counts the thread sanitizer's shadow memory";
#endif
    Start();
    const int kPeers = 100;
    // One exchange first, so the server's own start-up memory is counted before.
    int first = Connect(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(SendAll(first, "POST /warm HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"));
    EXPECT_EQ(ReadReply(first), "2:218");
    long before = ResidentKb();
    std::vector<int> peers;
    const std::string head = "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 2147483648\r\n\r\n";
    for (int i = 0; i < kPeers; ++i) {
        int s = Connect(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(SendAll(s, head + std::string(100, 'b')));
        peers.push_back(s);
    }
    // The same connection still answers: every earlier head has been read.
    ASSERT_TRUE(SendAll(first, "POST /after HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nz"));
    EXPECT_EQ(ReadReply(first), "1:122");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long grown = ResidentKb() - before;
#ifdef LANYX_TEST_ASAN
    // The sanitizer's quarantine keeps what every thread freed meanwhile
    // resident: 7-9 MB here while the live heap grows by under 2 MB.
    const long kLimitKb = 16 * 1024;
#else
    const long kLimitKb = 8 * 1024;
#endif
    EXPECT_LT(grown, kLimitKb) << "resident size grew by " << grown << " kB for " << kPeers << " declared bodies";
    for (int s : peers) close(s);
    close(first);
}

// Bodies past several doublings of their buffer, plain and chunked, arrive whole.
TEST_F(HttpServerMemoryTest, LargeBodiesGrowTheirBufferAsTheyArrive)
{
    Start();
    int s = Connect(port);
    ASSERT_GE(s, 0);
    std::string body;
    for (int i = 0; i < 300000; ++i) body += (char)('a' + i % 26);
    unsigned long long sum = 0;
    for (unsigned char c : body) sum += c;
    const std::string expect = std::to_string(body.size()) + ":" + std::to_string(sum);
    ASSERT_TRUE(SendAll(s, "POST /plain HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size())
                               + "\r\n\r\n" + body));
    EXPECT_EQ(ReadReply(s), expect);
    std::string chunked = "POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t off = 0; off < body.size(); off += 7000) {
        size_t n = std::min<size_t>(7000, body.size() - off);
        char line[32];
        snprintf(line, sizeof(line), "%zx\r\n", n);
        chunked += line + body.substr(off, n) + "\r\n";
    }
    ASSERT_TRUE(SendAll(s, chunked + "0\r\n\r\n"));
    EXPECT_EQ(ReadReply(s), expect);
    // A head in many small writes grows its buffer too.
    std::string longHead = "POST /h HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nX-Pad: " + std::string(6000, 'p') + "\r\n\r\nxyz";
    for (size_t off = 0; off < longHead.size(); off += 500) {
        ASSERT_TRUE(SendAll(s, longHead.substr(off, 500)));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ReadReply(s), "3:363");
    close(s);
}

// The close seen by the receive path reaches the host at once, both the
// orderly close of an idle connection and a reset in the middle of a body.
TEST_F(HttpServerMemoryTest, PeerCloseIsReportedBeforeTheHeartbeat)
{
    Start();
    for (int round = 0; round < 2; ++round) {
        int s = Connect(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(SendAll(s, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(ReadReply(s), "0:0");
        auto t0 = Clock::now();
        close(s);
        ASSERT_TRUE(WaitStatuses((size_t)round + 1, 2000)) << "no status within 2 s of the close";
        std::lock_guard<std::mutex> lk(host.m);
        EXPECT_EQ(host.statuses.back().first, (unsigned)HTTP_LINK_CLOSED);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(host.statuses.back().second - t0).count(), 1000);
    }
    int s = Connect(port);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(SendAll(s, "POST /r HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\npartial"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    linger lg{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(s);
    ASSERT_TRUE(WaitStatuses(3, 2000));
    std::lock_guard<std::mutex> lk(host.m);
    EXPECT_EQ(host.statuses.back().first, (unsigned)HTTP_LINK_EXCEPTION);
}

// The listener is destroyed while a session's closing reply is still queued
// (the peer reads nothing): a worker is then waiting to send the close. The
// session's end must not free the link under that worker.
TEST_F(HttpServerMemoryTest, DestroyWhileTheClosingReplyIsQueued)
{
    for (int round = 0; round < 3; ++round) {
        Start();
        int s = Connect(port, 4096);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(SendAll(s, "GET /big-close HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        {
            std::unique_lock<std::mutex> lk(host.m);
            ASSERT_TRUE(host.cv.wait_for(lk, std::chrono::seconds(5), [&] { return host.iBigClose >= 0; }));
            host.iBigClose = -1;
        }
        // The worker that sends the close waits for the queued reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto t0 = Clock::now();
        EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(listen)) << LANYX_GetLastError();
        listen = -1;
        // The queued bytes are dropped, not waited for.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2000);
        close(s);
    }
}

// Connections that end normally write no error line; a broken request does.
TEST(HttpServerCloseLog, OrderlyClosesWriteNoErrorLines)
{
    ASSERT_TRUE(LANYX_Init());
    std::string dir = LanyxTest::MakeTempDir("lanyx_httpclose_");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(LANYX_SetLogToFile(1, dir.c_str(), 0));
    Host host;
    NET_HTTPSERVER_LISTEN_PARAM_EX p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szListenIP, "127.0.0.1");
    p.fnCB = &OnHttp;
    p.pUserData = &host;
    p.dwHeartbeatInterval = 30000;
    int listen = -1;
    int port = 0;
    for (int i = 0; i < 5 && listen < 0; ++i) {
        port = LanyxTest::UnusedLoopbackPort();
        p.wPort = (unsigned short)port;
        listen = NET_HTTPSERVER_CreateListenEx(&p);
    }
    ASSERT_GE(listen, 0);
    for (int i = 0; i < 3; ++i) {
        int s = Connect(port);
        ASSERT_GE(s, 0);
        for (const char* path : {"/a", "/b"}) {
            ASSERT_TRUE(SendAll(s, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
            EXPECT_EQ(ReadReply(s), "0:0");
        }
        close(s);
    }
    // A reset between requests (a client leaving with bytes unread) ends normally too.
    {
        int s = Connect(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(SendAll(s, "GET /c HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(ReadReply(s), "0:0");
        linger lg{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        close(s);
    }
    {
        std::unique_lock<std::mutex> lk(host.m);
        EXPECT_TRUE(host.cv.wait_for(lk, std::chrono::seconds(3), [&] { return host.statuses.size() >= 4; }));
    }
    // A request cut off by the peer stays an error.
    int s = Connect(port);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(SendAll(s, "POST /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\nabc"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(s);
    {
        std::unique_lock<std::mutex> lk(host.m);
        EXPECT_TRUE(host.cv.wait_for(lk, std::chrono::seconds(3), [&] { return host.statuses.size() >= 5; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(listen));
    ASSERT_TRUE(LANYX_Fini());
    std::string text;
    for (const std::string& name : LanyxTest::ListDir(dir)) text += LanyxTest::ReadWholeFile(dir + "/" + name);
    size_t errors = 0;
    for (size_t pos = text.find("[ERR]"); pos != std::string::npos; pos = text.find("[ERR]", pos + 1)) ++errors;
    EXPECT_EQ(errors, 1u) << text;
    EXPECT_NE(text.find("ProHttpDataCB, Set m_dwRecvTimeOutCnt"), std::string::npos) << text;
    LanyxTest::RemoveTree(dir);
}
