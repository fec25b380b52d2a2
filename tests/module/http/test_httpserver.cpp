// HTTP server through the public header, against curl and raw Python clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace {

// Descriptors open in this process.
int FdCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the listing's own
}

std::string MakeCertDir()
{
    std::string dir = LanyxTest::MakeTempDir("lanyx_https_");
    LanyxTest::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir
        + "/cert.pem -days 1 -subj /CN=localhost 2>/dev/null");
    return dir;
}

struct Server
{
    int listen = -1;
    int port = 0;
    bool autoClose = false;
    std::mutex m;
    std::condition_variable cv;
    std::map<int, std::string> body;    // per session: body pieces so far
    std::vector<std::string> urls;
    std::vector<unsigned> statuses;     // link statuses seen
    std::vector<int> handles;
    std::string mimeInfo;
    int requests = 0;

    template <class P>
    bool WaitFor(P pred, int ms = 8000)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), pred);
    }
    // With m held (inside WaitFor).
    bool HasStatus(unsigned s) const
    {
        for (unsigned x : statuses) if (x == s) return true;
        return false;
    }
    bool SawStatus(unsigned s)
    {
        std::lock_guard<std::mutex> lk(m);
        return HasStatus(s);
    }
    bool WaitStatus(unsigned s) { return WaitFor([&] { return HasStatus(s); }); }
    int Requests()
    {
        std::lock_guard<std::mutex> lk(m);
        return requests;
    }
    std::string Mime()
    {
        std::lock_guard<std::mutex> lk(m);
        return mimeInfo;
    }
};

void Reply(int h, Server* srv, const std::string& text, bool autoClose)
{
    unsigned code = 200;
    NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4);
    NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_HEADER, (void*)"Content-Type", 12, (void*)"text/plain", 10);
    NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)text.data(), (unsigned)text.size());
    int r = NET_HTTPSERVER_ReplyV2(h, 0, autoClose);
    EXPECT_EQ(r, (int)text.size());
    (void)srv;
}

void Callback(int h, NET_HTTPSERVER_CB_DATA* d, void* user)
{
    auto* srv = (Server*)user;
    EXPECT_EQ(d->dwSize, sizeof(NET_HTTPSERVER_CB_DATA));
    if (d->dwStatus == HTTP_DATA_PART) {
        std::lock_guard<std::mutex> lk(srv->m);
        srv->body[h].append((char*)d->pData, d->dwDataLen);
        return;
    }
    if (d->dwStatus == HTTP_DATA_COMPLETE || d->dwStatus == HTTP_DATA_MIME_COMPLETE) {
        NET_HTTPSERVER_GENERAL_INFO_V2 info;
        memset(&info, 0, sizeof(info));
        EXPECT_TRUE(NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &info, sizeof(info)));
        std::string body;
        std::string mime;
        {
            std::lock_guard<std::mutex> lk(srv->m);
            body = srv->body[h];
            srv->body[h].clear();
        }
        if (d->pData) body.append((char*)d->pData, d->dwDataLen);
        if (d->dwStatus == HTTP_DATA_MIME_COMPLETE) {
            unsigned count = 0;
            EXPECT_TRUE(NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_MIME_COUNT, nullptr, 0, &count, 4));
            std::vector<NET_HTTPSERVER_MIME_UNIT> units(4);
            EXPECT_TRUE(NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_MIME_UNIT, nullptr, 0, units.data(),
                                                (unsigned)(units.size() * sizeof(NET_HTTPSERVER_MIME_UNIT))));
            mime = std::to_string(count);
            for (unsigned i = 0; i < count && i < units.size(); ++i) {
                mime += std::string(" ") + units[i].szName + "=" + std::string(units[i].pContent, units[i].dwContentLen);
            }
        }
        char ua[64] = {0};
        NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_HEADER, (void*)"User-Agent", 10, ua, sizeof(ua));
        std::string url = info.szURL;
        {
            std::lock_guard<std::mutex> lk(srv->m);
            srv->urls.push_back(url);
            srv->handles.push_back(h);
            srv->requests++;
            if (!mime.empty()) srv->mimeInfo = mime;
            // Under the lock: the test may end (and the fixture go) once it wakes.
            srv->cv.notify_all();
        }
        if (url == "/hold") return;  // answered later by the test
        std::string text = url + "|" + std::to_string(info.byMethod) + "|" + std::to_string(body.size()) + "|"
                           + body.substr(0, 64);
        Reply(h, srv, text, srv->autoClose || url == "/close");
        if (url == "/hostclose") NET_HTTPSERVER_Close(h, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(srv->m);
        srv->statuses.push_back(d->dwStatus);
        srv->cv.notify_all();
    }
    NET_HTTPSERVER_Close(h, 0);
}

class HttpServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void TearDown() override
    {
        if (srv.listen >= 0) {
            EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(srv.listen));
        }
    }

    void Start(unsigned maxContent = 0, bool https = false, const std::string& dir = "")
    {
        StartOn(srv, maxContent, https, dir);
    }
    void StartOn(Server& s, unsigned maxContent, bool https, const std::string& dir)
    {
        Server& srv = s;
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &Callback;
        p.pUserData = &srv;
        p.dwMaxContentLen = maxContent;
        p.dwHeartbeatInterval = 1000;
        p.dwRecvTimeout = recvTimeout;
        certFile = dir + "/cert.pem";
        keyFile = dir + "/key.pem";
        if (https) {
            p.byHttps = 1;
            p.pUserCertificateFile = certFile.c_str();
            p.pUserPrivateKeyFile = keyFile.c_str();
        }
        for (int i = 0; i < 5 && srv.listen < 0; ++i) {
            srv.port = LanyxTest::UnusedLoopbackPort();
            p.wPort = (unsigned short)srv.port;
            srv.listen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        ASSERT_GE(srv.listen, 0) << LANYX_GetLastError();
    }

    std::string Curl(const std::string& path, const std::string& args = "")
    {
        return LanyxTest::RunCommand("curl -s --max-time 8 " + args + " 'http://127.0.0.1:" + std::to_string(srv.port) + path + "'");
    }
    std::string Peer(const std::string& mode, const std::string& extra = "")
    {
        return LanyxTest::RunCommand(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/peers/http_raw_peer.py " + mode + " "
                   + std::to_string(srv.port) + " " + extra);
    }

    Server srv;
    unsigned recvTimeout = 0;
    std::string certFile, keyFile;
};

} // namespace

TEST(HttpServerExports, BeforeInitAndBadArguments)
{
    NET_HTTPSERVER_LISTEN_PARAM p;
    memset(&p, 0, sizeof(p));
    EXPECT_EQ(NET_HTTPSERVER_CreateListen(&p), -1);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    EXPECT_EQ(NET_HTTPSERVER_GetParam(0, 0, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    ASSERT_TRUE(LANYX_Init());
    EXPECT_EQ(NET_HTTPSERVER_CreateListen(&p), -1);     // no callback
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_EQ(NET_HTTPSERVER_ReplyV2(7, 0, 0), -1);
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    EXPECT_FALSE(NET_HTTPSERVER_Close(7, 0));
    EXPECT_EQ(LANYX_GetLastError(), 12u);

    NET_HTTPSERVER_LISTEN_PARAM_EX ex;
    memset(&ex, 0, sizeof(ex));
    strcpy(ex.szListenIP, "127.0.0.1");
    ex.fnCB = &Callback;
    struct { unsigned maxLen, version, ssl; unsigned char https, verify; } bad[] = {
        {67108865, 0, 0, 0, 0}, {0, 2, 0, 0, 0}, {0, 0, 7, 0, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 1, 0},
    };
    for (auto& b : bad) {
        ex.dwMaxContentLen = b.maxLen;
        ex.dwHttpVersion = b.version;
        ex.dwSSLVersion = b.ssl;
        ex.byHttps = b.https;
        ex.byVerifyMode = b.verify;
        ex.wPort = (unsigned short)LanyxTest::UnusedLoopbackPort();
        EXPECT_EQ(NET_HTTPSERVER_CreateListenEx(&ex), -1);
        EXPECT_EQ(LANYX_GetLastError(), 17u);
    }
    NET_HTTPSERVER_URL_FILTER filters[33];
    memset(filters, 0, sizeof(filters));
    NET_HTTPSERVER_URL_FILTER_LIST list;
    memset(&list, 0, sizeof(list));
    list.pURLFilterList = filters;
    memset(&ex, 0, sizeof(ex));
    strcpy(ex.szListenIP, "127.0.0.1");
    ex.fnCB = &Callback;
    ex.pUrlFilterList = &list;
    for (unsigned count : {0u, 33u, 1u}) {  // 1: an empty pattern
        list.dwURLFilterListCount = count;
        EXPECT_EQ(NET_HTTPSERVER_CreateListenEx(&ex), -1);
        EXPECT_EQ(LANYX_GetLastError(), 17u);
    }
    LANYX_Fini();
}

TEST_F(HttpServerTest, CurlGetPostChunkedMultipart)
{
    Start();
    EXPECT_EQ(Curl("/hello%20there?x=1"), "/hello there?x=1|0|0|");
    EXPECT_EQ(Curl("/form", "-d 'a=1&b=2' -X POST"), "/form|2|7|a=1&b=2");
    EXPECT_EQ(Curl("/chunk", "-H 'Transfer-Encoding: chunked' --data-binary 'chunked-body' -X POST"),
              "/chunk|2|12|chunked-body");
    EXPECT_EQ(Curl("/put", "-X PUT -d x"), "/put|1|1|x");
    std::string reply = Curl("/upload", "-F 'name=value1' -F 'second=22'");
    EXPECT_EQ(reply.substr(0, 8), "/upload|");
    EXPECT_EQ(srv.Mime(), "2 name=value1 second=22");
    // Keep-alive: curl fetches two URLs on one connection.
    std::string two = LanyxTest::RunCommand("curl -s --max-time 8 http://127.0.0.1:" + std::to_string(srv.port) + "/a http://127.0.0.1:"
                          + std::to_string(srv.port) + "/b");
    EXPECT_EQ(two, "/a|0|0|/b|0|0|");
}

TEST_F(HttpServerTest, KeepAliveAndPipelinedRequestsInOrder)
{
    Start();
    EXPECT_EQ(Peer("keepalive"), "{\"bodies\": [\"/k0|0|0|\", \"/k1|0|0|\", \"/k2|0|0|\"]}\n");
    EXPECT_EQ(Peer("pipeline"),
              "{\"bodies\": [\"/p0|2|5|body0\", \"/p1|2|5|body1\", \"/p2|2|5|body2\", \"/p3|0|0|\"]}\n");
    // Neither connection timed out: they closed after their requests.
    EXPECT_FALSE(srv.SawStatus(HTTP_LINK_RECV_TIMEOUT));
}

TEST_F(HttpServerTest, HeadOverLimitAndSlowClient)
{
    Start();
    std::thread t([&] { Peer("bighead", "3"); });
    EXPECT_TRUE(srv.WaitStatus(HTTP_LINK_RECV_TIMEOUT_RESOURCE));
    t.join();
    EXPECT_EQ(srv.Requests(), 0);
    // A client that sends nothing: the time-out reaches the callback.
    std::string idle = Peer("idle", "6");
    EXPECT_TRUE(srv.SawStatus(HTTP_LINK_RECV_TIMEOUT));
    EXPECT_EQ(idle, "{\"closed\": true}\n");  // the host closed it on the status
}

// Large heads read in several pieces within a moment are served: the head's
// time limit counts from its first piece, whatever the clock's value then.
TEST_F(HttpServerTest, LargeHeadsReadInPiecesAreServed)
{
    Start();
    std::string want = "{\"bodies\": [";
    for (int i = 0; i < 40; ++i) {
        want += (i ? ", " : "") + std::string("\"/s") + std::to_string(i) + "|0|0|\"";
    }
    want += "]}\n";
    EXPECT_EQ(Peer("largeheads", "40"), want);
}

TEST_F(HttpServerTest, BodyOverMaximum)
{
    Start(1000);
    // A plain body beyond the maximum arrives in pieces, then completes.
    std::string body(2500, 'z');
    EXPECT_EQ(Curl("/big", "--data-binary " + body), "/big|2|2500|" + body.substr(0, 64));
    // A multipart body over the maximum is refused.
    std::string big(1500, 'q');
    std::string out = Curl("/mime", "-F 'f=" + big + "'");
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(srv.WaitStatus(HTTP_LINK_RECV_TIMEOUT_RESOURCE));
}

TEST_F(HttpServerTest, ClientResetMidRequest)
{
    Start();
    EXPECT_EQ(Peer("reset"), "{\"reset\": true}\n");
    EXPECT_TRUE(srv.WaitStatus(HTTP_LINK_EXCEPTION));
}

TEST_F(HttpServerTest, AutoCloseVersusHostClose)
{
    Start();
    EXPECT_EQ(Peer("autoclose"), "{\"bodies\": [\"/close|0|0|\"], \"closed\": true}\n");
    // Without automatic close the connection stays until the host closes it.
    std::string held;
    std::thread client([&] { held = LanyxTest::RunCommand("curl -s --max-time 8 http://127.0.0.1:" + std::to_string(srv.port) + "/hold"); });
    ASSERT_TRUE(srv.WaitFor([&] { return !srv.urls.empty() && srv.urls.back() == "/hold"; }));
    int h;
    {
        std::lock_guard<std::mutex> lk(srv.m);
        h = srv.handles.back();
    }
    EXPECT_EQ(NET_HTTPSERVER_ReplyV2(40960, 0, 0), -1);
    EXPECT_EQ(LANYX_GetLastError(), 46u);
    EXPECT_TRUE(NET_HTTPSERVER_Close(h, 1));
    EXPECT_FALSE(NET_HTTPSERVER_Close(h, 0));
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    EXPECT_EQ(NET_HTTPSERVER_ReplyV2(h, 0, 0), -1);
    client.join();
    EXPECT_TRUE(held.empty());
    EXPECT_FALSE(NET_HTTPSERVER_Send(h, 1, 1, (void*)"x", 1));
}

// The automatic close comes right after the reply: here the idle close
// needs at least 5 s (heartbeat interval), the window is under 1 s.
TEST_F(HttpServerTest, AutoCloseRightAfterTheReplyWellInsideTheIdleTimeOut)
{
    NET_HTTPSERVER_LISTEN_PARAM_EX p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szListenIP, "127.0.0.1");
    p.fnCB = &Callback;
    p.pUserData = &srv;
    p.dwHeartbeatInterval = 5000;
    for (int i = 0; i < 5 && srv.listen < 0; ++i) {
        srv.port = LanyxTest::UnusedLoopbackPort();
        p.wPort = (unsigned short)srv.port;
        srv.listen = NET_HTTPSERVER_CreateListenEx(&p);
    }
    ASSERT_GE(srv.listen, 0) << LANYX_GetLastError();
    int fd = LanyxTest::ConnectLoopback((uint16_t)srv.port);
    ASSERT_GE(fd, 0);
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // Reads for up to iMs: what came, and whether the server closed.
    auto ReadFor = [&](int iMs, bool* pbClosed) {
        std::string got;
        *pbClosed = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        while (std::chrono::steady_clock::now() < end) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0) {
                got.append(buf, (size_t)n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                *pbClosed = true;
                break;
            }
        }
        return got;
    };
    // First a reply without the close: the connection stays.
    const std::string k = "GET /k0 HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, k.data(), k.size(), MSG_NOSIGNAL), (ssize_t)k.size());
    bool bClosed = false;
    std::string got = ReadFor(1000, &bClosed);
    EXPECT_NE(got.find("/k0|0|0|"), std::string::npos) << got;
    EXPECT_FALSE(bClosed);
    // Then one with it: the server closes as soon as the reply is out.
    const std::string c = "GET /close HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, c.data(), c.size(), MSG_NOSIGNAL), (ssize_t)c.size());
    auto t0 = std::chrono::steady_clock::now();
    got = ReadFor(3000, &bClosed);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(got.find("/close|0|0|"), std::string::npos) << got;
    EXPECT_TRUE(bClosed);
    EXPECT_LT(ms, 1000);
    close(fd);
    EXPECT_FALSE(srv.SawStatus(HTTP_LINK_RECV_TIMEOUT));
}

TEST_F(HttpServerTest, DestroyListenerWithOpenSessions)
{
    Start();
    std::string idle;
    std::thread t([&] { idle = Peer("idle", "4"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(NET_HTTPSERVER_DestroyListen(srv.listen));
    srv.listen = -1;
    t.join();
    EXPECT_EQ(idle, "{\"closed\": true}\n");
    EXPECT_TRUE(LanyxTest::RunCommand("curl -s --max-time 2 http://127.0.0.1:" + std::to_string(srv.port) + "/").empty());
}

TEST_F(HttpServerTest, HttpsWithTestCertificate)
{
    std::string dir = LanyxTest::MakeTempDir("lanyx_https_");
    ASSERT_FALSE(dir.empty());
    LanyxTest::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir
        + "/cert.pem -days 1 -subj /CN=localhost 2>/dev/null");
    Start(0, true, dir);
    std::string out = LanyxTest::RunCommand("curl -sk --max-time 8 https://127.0.0.1:" + std::to_string(srv.port) + "/secure");
    EXPECT_EQ(out, "/secure|0|0|");
    out = LanyxTest::RunCommand("curl -sk --max-time 8 -d hi https://127.0.0.1:" + std::to_string(srv.port) + "/p");
    EXPECT_EQ(out, "/p|2|2|hi");
    LanyxTest::RemoveTree(dir);
}

// A host that answers and closes the connection from its callback: the reply
// still reaches the client, after an earlier exchange on the same connection.
TEST_F(HttpServerTest, ReplyThenHostCloseFromTheCallback)
{
    std::string dir = MakeCertDir();
    Server tls;
    for (bool https : {false, true}) {
        Server& s = https ? tls : srv;
        StartOn(s, 0, https, dir);
        std::string base = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port);
        std::string out = LanyxTest::RunCommand("curl -sSk --max-time 8 -w ' %{http_code} %{num_connects}' '" + base + "/k0' '" + base
                                                + "/hostclose' 2>&1");
        EXPECT_EQ(out, "/k0|0|0| 200 1/hostclose|0|0| 200 0") << https;
        EXPECT_TRUE(s.WaitFor([&] { return s.requests == 2; }));
    }
    // Over TLS the close, by the host or automatic, comes with a close_notify after the reply.
    for (const char* path : {"/hostclose", "/close"}) {
        EXPECT_EQ(LanyxTest::RunCommand(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/peers/http_raw_peer.py tlsclose "
                                        + std::to_string(tls.port) + " " + path),
                  "{\"bodies\": [\"" + std::string(path) + "|0|0|\"], \"close_notify\": true}\n");
    }
    EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(tls.listen));
    LanyxTest::RemoveTree(dir);
}

// Failure lines of the session calls name the call and the error.
TEST(HttpServerLog, SendToAMissingSessionLogsTheCallAndItsError)
{
    ASSERT_TRUE(LANYX_Init());
    std::string dir = LanyxTest::MakeTempDir("lanyx_httplog_");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(LANYX_SetLogToFile(1, dir.c_str(), 0));
    EXPECT_FALSE(NET_HTTPSERVER_Send(40960, 1, 1, (void*)"x", 1));
    const unsigned dwError = LANYX_GetLastError();
    EXPECT_NE(dwError, 0u);
    ASSERT_TRUE(LANYX_Fini());     // the release writes out what the log service holds
    std::string text;
    for (const std::string& name : LanyxTest::ListDir(dir))
        text += LanyxTest::ReadWholeFile(dir + "/" + name);
    EXPECT_NE(text.find("[40960]NET_HTTPSERVER_Send, LockMember Failed, Error[" + std::to_string(dwError) + "]"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Error[0]"), std::string::npos) << text;
    LanyxTest::RemoveTree(dir);
}

// Each refusal is answered with the status that says why and the connection
// ends at once; no byte of a refused request is served as another request.
TEST_F(HttpServerTest, RefusalsAnsweredAndClosedAtOnce)
{
    Start(1000);
    struct Case { const char* name; std::string bytes; const char* status; int responses; };
    const Case cases[] = {
        {"not-http", "\x01\x02junk line\r\n\r\n", "HTTP/1.1 400 Bad Request", 1},
        {"tls-hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), "HTTP/1.1 400 Bad Request", 1},
        {"head-too-large", "GET / HTTP/1.1\r\nX: " + std::string(11000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", 1},
        {"nul-in-head", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), "HTTP/1.1 400 Bad Request", 1},
        {"bad-chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400 Bad Request", 1},
        {"negative-length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request", 1},
        {"two-lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request", 1},
        {"version", "GET / HTTP/3.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", 1},
        {"no-host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 1},
        {"two-hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request", 1},
        {"mime-over-maximum", "POST /m HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                              "Content-Length: 5000\r\n\r\n", "HTTP/1.1 413 Request Entity Too Large", 1},
        // Chunked wins over Content-Length: one request, then the close.
        {"smuggling", "POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", 1},
    };
    for (const Case& c : cases) {
        std::string out = Peer("refused", LanyxTest::HexOf(c.bytes.data(), c.bytes.size()));
        EXPECT_NE(out.find(std::string("\"status\": \"") + c.status + "\""), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find("\"responses\": " + std::to_string(c.responses) + ","), std::string::npos) << c.name << ": " << out;
        // The peer waits 3 s for the close: the heartbeat's close came 5-10 s later.
        EXPECT_NE(out.find("\"closed\": true"), std::string::npos) << c.name << ": " << out;
    }
    std::lock_guard<std::mutex> lk(srv.m);
    for (const std::string& u : srv.urls) EXPECT_NE(u, "/smuggled");
}

// A head trickling in byte by byte ends at the receive time-out counted from
// its first byte, not at an idle time-out that each byte restarts.
TEST_F(HttpServerTest, SlowHeadTimesOutFromItsFirstByte)
{
    recvTimeout = 1500;
    Start();
    std::string out = Peer("trickle", "8");
    EXPECT_NE(out.find("\"closed\": true"), std::string::npos) << out;
    EXPECT_TRUE(srv.WaitStatus(HTTP_LINK_RECV_TIMEOUT));
    EXPECT_EQ(srv.Requests(), 0);
}

// Idle connections that never send a hello hold no thread that accepts or
// starts others: a new HTTPS client completes well within one handshake
// time-out (5 s) although 64 silent ones wait.
TEST_F(HttpServerTest, SilentConnectionsDoNotStallHttps)
{
    std::string dir = MakeCertDir();
    Start(0, true, dir);
    std::vector<int> silent;
    for (int i = 0; i < 64; ++i) {
        int s = LanyxTest::ConnectLoopback(srv.port);
        ASSERT_GE(s, 0);
        silent.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i) {
        std::string out = LanyxTest::RunCommand("curl -sk --max-time 3 https://127.0.0.1:" + std::to_string(srv.port) + "/secure");
        EXPECT_EQ(out, "/secure|0|0|") << i;
    }
    for (int s : silent) close(s);
    LanyxTest::RemoveTree(dir);
}

// Exactly one owner closes each accepted socket: failed handshakes (an
// untrusted certificate, plain text to the TLS port) and clients that reset
// mid-request leave the descriptor count where it was.
TEST_F(HttpServerTest, FailedHandshakesAndResetsLeaveNoDescriptor)
{
    std::string dir = MakeCertDir();
    Start();
    Server tls;
    StartOn(tls, 0, true, dir);
    // Warm-up: pools, completion engine and TLS contexts exist before the count.
    EXPECT_EQ(Curl("/warm"), "/warm|0|0|");
    EXPECT_EQ(LanyxTest::RunCommand("curl -sk --max-time 8 https://127.0.0.1:" + std::to_string(tls.port) + "/w"), "/w|0|0|");
    ASSERT_TRUE(tls.WaitFor([&] { return tls.HasStatus(HTTP_LINK_CLOSED) || tls.HasStatus(HTTP_LINK_EXCEPTION); }));
    int base = FdCount();
    std::string out = Peer("churn", "100 " + std::to_string(tls.port));
    EXPECT_EQ(out, "{\"failed_handshakes\": 100}\n");
    int now = 0;
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return (now = FdCount()) <= base; }, 15000)) << base << " -> " << now;
    EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(tls.listen));
    LanyxTest::RemoveTree(dir);
}

// An automatic close after the reply ends only the session it answered: the
// handle freed by it goes to the next connection, which is served in full.
TEST_F(HttpServerTest, AutoCloseThenReusedHandleServesTheNextSession)
{
    Start();
    std::vector<int> handles;
    // Freed slots come back once the table's cursor wraps its active range
    // (16 slots at first): 40 sessions in turn reuse handles several times.
    for (int i = 0; i < 40; ++i) {
        std::string out = Peer(i % 2 ? "keepalive" : "autoclose");
        if (i % 2) {
            EXPECT_EQ(out, "{\"bodies\": [\"/k0|0|0|\", \"/k1|0|0|\", \"/k2|0|0|\"]}\n") << i;
        } else {
            EXPECT_EQ(out, "{\"bodies\": [\"/close|0|0|\"], \"closed\": true}\n") << i;
        }
        std::lock_guard<std::mutex> lk(srv.m);
        handles.push_back(srv.handles.back());
    }
    std::vector<int> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    size_t distinct = std::unique(sorted.begin(), sorted.end()) - sorted.begin();
    EXPECT_LT(distinct, handles.size() / 2);
}
