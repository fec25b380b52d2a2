// HTTP client over HTTP/2 through the public header: nginx with http2 over TLS (ALPN), nghttpd, h2o,
// lighttpd and apache in clear text (h2c upgrade), nghttpd over TLS, pooled connections reused across exchanges and
// handles, flow control both ways, and the fall-back to HTTP/1.1 when the server offers no h2.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "real_servers.h"
#include "test_support.h"

namespace {

using LanyxTest::MakeTempDir;
using LanyxTest::ReadWholeFile;
using LanyxTest::RunCommand;
using LanyxTest::WriteWholeFile;

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 7 + seed) % 251);
    return s;
}

// Files both servers serve.
void FillHtml(const std::string& html)
{
    mkdir(html.c_str(), 0755);
    WriteWholeFile(html + "/small.bin", "0123456789abcdef");
    WriteWholeFile(html + "/large.bin", Pattern(1 << 20, 5));
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
    WriteWholeFile(html + "/big.txt", text);
}

// nginx with an http2 TLS listener, a TLS listener without http2 and a clear-text listener,
// as its users set it up (worker_processes auto).
struct Nginx
{
    std::string dir;
    int h2port = 0, h1tls = 0, plain = 0;
    bool ok = false;

    Nginx()
    {
        dir = MakeTempDir("lanyx_h2c_nginx");
        chmod(dir.c_str(), 0755);
        h2port = LanyxTest::UnusedLoopbackPort();
        h1tls = LanyxTest::UnusedLoopbackPort();
        plain = LanyxTest::UnusedLoopbackPort();
        FillHtml(dir + "/html");
        mkdir((dir + "/tmp").c_str(), 0755);
        RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + dir +
                   "/key.pem -out " + dir + "/cert.pem 2>/dev/null");
        RunCommand("chmod -R a+rX " + dir);
        std::string tls = "ssl_certificate " + dir + "/cert.pem; ssl_certificate_key " + dir + "/key.pem; root " + dir + "/html;";
        std::string conf = "worker_processes auto;\npid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log info;\n"
                           "events { worker_connections 256; }\nhttp {\n"
                           "  types { text/plain txt; application/octet-stream bin; }\n"
                           "  log_format lanyx '$server_port $connection $server_protocol $request_uri $status $body_bytes_sent';\n"
                           "  access_log " + dir + "/access.log lanyx;\n"
                           "  client_body_temp_path " + dir + "/tmp/b; proxy_temp_path " + dir + "/tmp/p;\n"
                           "  fastcgi_temp_path " + dir + "/tmp/f; uwsgi_temp_path " + dir + "/tmp/u; scgi_temp_path " + dir + "/tmp/s;\n"
                           "  keepalive_requests 1000000;\n"
                           "  gzip on; gzip_types text/plain; gzip_min_length 100;\n"
                           "  server { listen 127.0.0.1:" + std::to_string(h2port) + " ssl http2; " + tls + " }\n"
                           "  server { listen 127.0.0.1:" + std::to_string(h1tls) + " ssl; " + tls + " }\n"
                           "  server { listen 127.0.0.1:" + std::to_string(plain) + "; root " + dir + "/html; }\n"
                           "}\n";
        WriteWholeFile(dir + "/nginx.conf", conf);
        RunCommand("cd " + dir + " && (timeout -k 2 200 nginx -p " + dir + " -c " + dir + "/nginx.conf -g 'daemon off;' >" + dir +
                   "/out.log 2>&1 &)");
        ok = LanyxTest::WaitConnectable((uint16_t)h2port) && LanyxTest::WaitConnectable((uint16_t)h1tls)
             && LanyxTest::WaitConnectable((uint16_t)plain);
    }
    ~Nginx()
    {
        std::string pid = ReadWholeFile(dir + "/nginx.pid");
        if (!pid.empty() && atoi(pid.c_str()) > 0) kill(atoi(pid.c_str()), SIGTERM);
        LanyxTest::WaitUntil([&] { return ReadWholeFile(dir + "/nginx.pid").empty(); }, 3000, 20);
        LanyxTest::RemoveTree(dir);
    }
    std::string Url(int port, const std::string& path, bool https = true) const
    {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string File(const std::string& name) const { return ReadWholeFile(dir + "/html/" + name); }
    std::string Errors() const { return RunCommand("grep -v 'signal process' " + dir + "/error.log | tail -5"); }
    // Access-log lines of one listener: "connection protocol uri status bytes".
    std::vector<std::string> Log(int port) const
    {
        std::vector<std::string> out;
        std::istringstream in(ReadWholeFile(dir + "/access.log"));
        std::string line, prefix = std::to_string(port) + " ";
        while (std::getline(in, line)) {
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
};

// nghttpd (Debian nghttp2-server), clear text or TLS, uploads echoed back; ended by its process id.
struct Nghttpd
{
    std::string dir;
    int port = 0;
    int pid = 0;
    bool ok = false;

    explicit Nghttpd(bool tls)
    {
        if (access("/usr/sbin/nghttpd", X_OK) != 0 && access("/usr/bin/nghttpd", X_OK) != 0) return;
        dir = MakeTempDir("lanyx_h2c_nghttpd");
        FillHtml(dir + "/html");
        port = LanyxTest::UnusedLoopbackPort();
        std::string args = "--echo-upload -d " + dir + "/html " + std::to_string(port);
        if (tls) {
            RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir + "/key.pem -out " + dir +
                       "/cert.pem 2>/dev/null");
            args += " " + dir + "/key.pem " + dir + "/cert.pem";
        } else {
            args = "--no-tls " + args;
        }
        std::string line = RunCommand("(timeout -k 2 200 nghttpd " + args + " >" + dir + "/out.log 2>&1 & echo $!)");
        pid = atoi(line.c_str());
        ok = pid > 0 && LanyxTest::WaitConnectable((uint16_t)port);
    }
    ~Nghttpd()
    {
        if (pid > 0) kill(pid, SIGTERM);
        if (!dir.empty()) LanyxTest::RemoveTree(dir);
    }
    std::string Url(const std::string& path, bool https) const
    {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }
};

// h2o (Debian h2o) in clear text: it answers the h2c upgrade with 101 and its SETTINGS of two values.
struct H2o
{
    std::string dir;
    int port = 0;
    int pid = 0;
    bool ok = false;

    H2o()
    {
        if (access("/usr/bin/h2o", X_OK) != 0 && access("/usr/sbin/h2o", X_OK) != 0) return;
        dir = MakeTempDir("lanyx_h2c_h2o");
        chmod(dir.c_str(), 0777);
        FillHtml(dir + "/html");
        RunCommand("chmod -R a+rX " + dir);
        port = LanyxTest::UnusedLoopbackPort();
        WriteWholeFile(dir + "/h2o.conf", "listen:\n  host: 127.0.0.1\n  port: " + std::to_string(port) +
                                              "\nnum-threads: 1\nuser: nobody\nerror-log: " + dir + "/error.log\n"
                                              "access-log:\n  path: " + dir + "/access.log\n  format: \"%H %U %s\"\n"
                                              "hosts:\n  default:\n    paths:\n      /:\n        file.dir: " + dir + "/html\n");
        std::string line = RunCommand("(timeout -k 2 200 h2o -c " + dir + "/h2o.conf >" + dir + "/out.log 2>&1 & echo $!)");
        pid = atoi(line.c_str());
        ok = pid > 0 && LanyxTest::WaitConnectable((uint16_t)port);
    }
    ~H2o()
    {
        if (pid > 0) kill(pid, SIGTERM);
        if (!dir.empty()) LanyxTest::RemoveTree(dir);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

struct Result
{
    int ok = 0;
    unsigned status = 0;
    unsigned error = 0;
    std::string body;
};

Result Exchange(int h, const std::string& url, unsigned char method = LANYX_HTTP_METHOD_GET, unsigned async = 0)
{
    LANYX_HTTP_SHORT_EXCHANGE_EX ex;
    memset(&ex, 0, sizeof(ex));
    ex.lpReqUrl = (char*)url.c_str();
    ex.dwReqUrlLen = (unsigned)url.size();
    ex.byHttpMethod = method;
    ex.bAsyncRecv = async;
    Result r;
    r.ok = NET_HTTPCLIENT_ShortLinkExchange(h, &ex);
    r.error = LANYX_GetLastError();
    r.status = ex.dwHttpStatus;
    if (r.ok && ex.lpOutBuf) r.body.assign((const char*)ex.lpOutBuf, ex.dwOutBufLen);
    return r;
}

int NewH2Handle()
{
    int h = NET_HTTPCLIENT_Create();
    unsigned v = 1;
    if (h >= 0) NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_VER, nullptr, 0, &v, 4);
    return h;
}

std::string ResponseField(int h, const char* name)
{
    char v[256] = {0};
    if (!NET_HTTPCLIENT_GetParam(h, ENUM_HTTP_RESPONSE_HEAD, (void*)name, (unsigned)strlen(name), v, sizeof(v))) return "<none>";
    return v;
}

// Connection numbers of log lines and whether every line has the protocol.
std::set<std::string> Connections(const std::vector<std::string>& lines, const std::string& protocol, bool* pAll)
{
    std::set<std::string> out;
    *pAll = !lines.empty();
    for (const std::string& l : lines) {
        std::istringstream in(l);
        std::string conn, proto;
        in >> conn >> proto;
        out.insert(conn);
        if (proto != protocol) *pAll = false;
    }
    return out;
}

class H2Client : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LANYX_Init());
        if (getenv("LANYX_H2_LOG")) LANYX_SetLogToFile(3, getenv("LANYX_H2_LOG"), 0);
        s_nginx = new Nginx();
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        LANYX_Fini();
    }
    void SetUp() override { ASSERT_TRUE(s_nginx->ok); }
    static Nginx* s_nginx;
};
Nginx* H2Client::s_nginx = nullptr;

TEST_F(H2Client, NginxOverTlsByAlpnWithOnePooledConnection)
{
    int h = NewH2Handle();
    ASSERT_GE(h, 0);
    const Nginx& n = *s_nginx;
    // A 1 MiB body is 16 times the default window: it flows only while WINDOW_UPDATEs go out.
    struct Case { const char* path; const char* encoding; } cases[] = {
        {"/small.bin", "<none>"}, {"/large.bin", "<none>"}, {"/big.txt", "gzip"}, {"/missing", "<none>"}};
    for (const Case& c : cases) {
        Result r = Exchange(h, n.Url(n.h2port, c.path));
        ASSERT_TRUE(r.ok) << c.path << " error " << r.error << "\n" << n.Errors();
        if (std::string(c.path) == "/missing") {
            EXPECT_EQ(r.status, 404u);
            continue;
        }
        EXPECT_EQ(r.status, 200u) << c.path;
        EXPECT_TRUE(r.body == n.File(c.path + 1)) << c.path << " got " << r.body.size() << " bytes";
        EXPECT_EQ(ResponseField(h, "Content-Encoding"), c.encoding) << c.path;
    }
    // The asynchronous form over HTTP/2: its waiter is woken when the exchange is done.
    Result a = Exchange(h, n.Url(n.h2port, "/large.bin"), LANYX_HTTP_METHOD_GET, 1);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.body == n.File("large.bin")) << a.body.size();
    // Far more exchanges than one connection has users (128): each gives its use back, so one
    // connection carries them all, from this handle and from a second one.
    int g = NewH2Handle();
    ASSERT_GE(g, 0);
    for (int i = 0; i < 150; ++i) {
        Result r = Exchange(i % 2 ? g : h, n.Url(n.h2port, "/small.bin"));
        ASSERT_TRUE(r.ok) << i << " error " << r.error;
        ASSERT_EQ(r.body, "0123456789abcdef");
    }
    std::vector<std::string> lines;
    LanyxTest::WaitUntil([&] { lines = n.Log(n.h2port); return lines.size() >= 155; }, 3000, 20);
    ASSERT_EQ(lines.size(), 155u);
    bool bAllH2 = false;
    EXPECT_EQ(Connections(lines, "HTTP/2.0", &bAllH2).size(), 1u);
    EXPECT_TRUE(bAllH2) << lines[0];
    EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
    EXPECT_TRUE(NET_HTTPCLIENT_Destroy(g));
}

TEST_F(H2Client, FallsBackToHttp11WhenTheServerOffersNoH2)
{
    const Nginx& n = *s_nginx;
    // TLS without h2 in ALPN, and clear text where nginx does not answer the upgrade with 101.
    struct Case { int port; bool https; } cases[] = {{n.h1tls, true}, {n.plain, false}};
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            int h = NewH2Handle();
            ASSERT_GE(h, 0);
            for (int i = 0; i < 2; ++i) {
                Result r = Exchange(h, n.Url(c.port, "/large.bin", c.https));
                ASSERT_TRUE(r.ok) << c.port << " error " << r.error;
                EXPECT_TRUE(r.body == n.File("large.bin"));
            }
            EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
        }
        // The clear-text test's upgrade request is answered as HTTP/1.1 too: it is in the log once,
        // the second handle goes straight to HTTP/1.1 (the target is remembered). nginx logs a request
        // after its reply has gone, so the last line may come after the client has its body.
        size_t want = c.https ? 4 : 5;
        std::vector<std::string> lines;
        LanyxTest::WaitUntil([&] { lines = n.Log(c.port); return lines.size() >= want; }, 5000, 20);
        ASSERT_EQ(lines.size(), want) << c.port;
        bool bAllH1 = false;
        Connections(lines, "HTTP/1.1", &bAllH1);
        EXPECT_TRUE(bAllH1) << lines[0];
    }
}

TEST(H2ClientNghttpd, UpgradeAndTlsWithFlowControlBothWays)
{
    ASSERT_TRUE(LANYX_Init());
    if (getenv("LANYX_H2_LOG")) LANYX_SetLogToFile(3, getenv("LANYX_H2_LOG"), 0);
    for (bool tls : {false, true}) {
        Nghttpd d(tls);
        if (d.port == 0) GTEST_SKIP() << "nghttpd not installed";
        ASSERT_TRUE(d.ok) << tls;
        int h = NewH2Handle();
        ASSERT_GE(h, 0);
        Result r = Exchange(h, d.Url("/large.bin", tls));
        ASSERT_TRUE(r.ok) << tls << " error " << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_TRUE(r.body == Pattern(1 << 20, 5)) << r.body.size();
        r = Exchange(h, d.Url("/small.bin", tls));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body, "0123456789abcdef");
        // A 300 KiB upload goes out only as the server's WINDOW_UPDATEs allow; nghttpd echoes it.
        std::string up = Pattern(300 * 1024, 9);
        ASSERT_TRUE(NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_BODY, nullptr, 0, (void*)up.data(), (unsigned)up.size()));
        r = Exchange(h, d.Url("/echo", tls), LANYX_HTTP_METHOD_POST);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_TRUE(r.body == up) << r.body.size();
        EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
    }
    LANYX_Fini();
}

TEST(H2ClientH2o, UpgradeTo101ThenStreamsFromThree)
{
    ASSERT_TRUE(LANYX_Init());
    if (getenv("LANYX_H2_LOG")) LANYX_SetLogToFile(3, getenv("LANYX_H2_LOG"), 0);
    {
        H2o o;
        if (o.port == 0) GTEST_SKIP() << "h2o not installed";
        ASSERT_TRUE(o.ok);
        int h = NewH2Handle();
        ASSERT_GE(h, 0);
        // The upgrading request (the first exchange's target) has its answer on stream 1 dropped; the
        // exchanges run on 3, 5, ...
        for (int i = 0; i < 3; ++i) {
            Result r = Exchange(h, o.Url(i == 1 ? "/large.bin" : "/small.bin"));
            ASSERT_TRUE(r.ok) << i << " error " << r.error;
            EXPECT_EQ(r.status, 200u);
            EXPECT_TRUE(r.body == (i == 1 ? Pattern(1 << 20, 5) : std::string("0123456789abcdef"))) << r.body.size();
        }
        Result r = Exchange(h, o.Url("/missing"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 404u);
        EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
        std::string log;
        LanyxTest::WaitUntil([&] { log = ReadWholeFile(o.dir + "/access.log"); return log.find("/missing") != std::string::npos; }, 3000, 20);
        EXPECT_EQ(log, "HTTP/2 /small.bin 200\nHTTP/2 /small.bin 200\nHTTP/2 /large.bin 200\nHTTP/2 /small.bin 200\nHTTP/2 /missing 404\n");
    }
    LANYX_Fini();
}

// lighttpd refuses an HTTP/1.1 request without Host (400): the upgrade request carries Host and the
// exchange's own target, and the connection goes to HTTP/2.
TEST(H2ClientLighttpd, UpgradeWithHostAndTargetGoesToHttp2)
{
    ASSERT_TRUE(LANYX_Init());
    if (getenv("LANYX_H2_LOG")) LANYX_SetLogToFile(3, getenv("LANYX_H2_LOG"), 0);
    {
        LanyxRealServers::Lighttpd l;
        ASSERT_TRUE(l.ok);
        int h = NewH2Handle();
        ASSERT_GE(h, 0);
        Result r = Exchange(h, l.Url("/small.bin?q=1"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, "0123456789abcdef");
        r = Exchange(h, l.Url("/missing"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 404u);
        EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
        // The upgrade's own answer (stream 1) and the two exchanges (streams 3 and 5), all over HTTP/2;
        // lighttpd writes its log a moment later.
        std::vector<std::string> lines;
        LanyxTest::WaitUntil([&] {
            lines.clear();
            std::istringstream in(l.Log());
            std::string line;
            while (std::getline(in, line)) lines.push_back(line);
            return lines.size() >= 3;
        }, 8000, 50);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/2.0 /missing 404", "HTTP/2.0 /small.bin 200", "HTTP/2.0 /small.bin 200"}));
    }
    LANYX_Fini();
}

// apache (event MPM) upgrades with the exchange's Host and target, answers the upgrade on stream 1, then
// ends the idle connection with GOAWAY (last stream 1) as the next stream arrives: that request was not
// processed, and the exchange goes on over HTTP/1.1 instead of failing.
TEST(H2ClientApache, UpgradeThenGoAwayOfAnUnprocessedStreamGoesOnOverHttp11)
{
    ASSERT_TRUE(LANYX_Init());
    if (getenv("LANYX_H2_LOG")) LANYX_SetLogToFile(3, getenv("LANYX_H2_LOG"), 0);
    {
        LanyxRealServers::Apache a(true);
        ASSERT_TRUE(a.ok) << a.Errors();
        int h = NewH2Handle();
        ASSERT_GE(h, 0);
        Result r = Exchange(h, a.Url("/small.bin"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body, "0123456789abcdef");
        r = Exchange(h, a.Url("/nothing"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 204u);
        EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
        std::string log;
        LanyxTest::WaitUntil([&] { log = a.Log(); return log.find("/nothing") != std::string::npos; }, 3000, 20);
        EXPECT_NE(log.find("HTTP/2.0 /small.bin 200\n"), std::string::npos) << log;
        EXPECT_NE(log.find("HTTP/1.1 /small.bin 200\n"), std::string::npos) << log;
        EXPECT_NE(log.find("HTTP/1.1 /nothing 204\n"), std::string::npos) << log;
        EXPECT_EQ(log.find(" 400"), std::string::npos) << log;
    }
    LANYX_Fini();
}

// The scripted server of h2_hostile_server.py: each request path asks for one behaviour.
struct HostilePeer
{
    FILE* f = nullptr;
    int port = 0;
    int pid = 0;
    std::string dir;

    HostilePeer()
    {
        dir = MakeTempDir("lanyx_h2c_hostile");
        std::string cmd = LanyxTest::PythonCommand(std::string(LANYX_TEST_DIR) + "/module/httpclient/peers/h2_hostile_server.py --log " +
                                                       dir + "/events.log --limit 100", 110);
        f = popen(cmd.c_str(), "r");
        char line[128] = {0};
        if (f && fgets(line, sizeof(line), f)) sscanf(line, "PORT %d PID %d", &port, &pid);
    }
    ~HostilePeer()
    {
        if (pid > 0) kill(pid, SIGTERM);
        if (f) pclose(f);
        LanyxTest::RemoveTree(dir);
    }
    std::string Events() const { return ReadWholeFile(dir + "/events.log"); }
    bool Saw(const std::string& event) const
    {
        return LanyxTest::WaitUntil([&] { return Events().find(event + "\n") != std::string::npos; }, 3000, 10);
    }
    int Connections() const
    {
        std::string e = Events();
        int n = 0;
        for (size_t at = e.find("CONN "); at != std::string::npos; at = e.find("CONN ", at + 1)) ++n;
        return n;
    }
};

// One connection's life against a server that answers with frames a client must refuse: stream-level
// faults leave the connection in the pool, connection-level ones end it with the RFC's GOAWAY code.
TEST(H2ClientHostile, RefusedFramesEndTheStreamOrTheConnection)
{
    ASSERT_TRUE(LANYX_Init());
    if (getenv("LANYX_H2_LOG")) LANYX_SetLogToFile(3, getenv("LANYX_H2_LOG"), 0);
    {
        HostilePeer peer;
        ASSERT_GT(peer.port, 0);
        int h = NewH2Handle();
        ASSERT_GE(h, 0);
        unsigned timeout = 1500;
        ASSERT_TRUE(NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_RECV_TIMEOUT, nullptr, 0, &timeout, 4));
        std::string base = "http://127.0.0.1:" + std::to_string(peer.port);
        struct Case
        {
            const char* path;
            bool ok;
            const char* body;
            unsigned error;      // last error of a failed exchange
            const char* event;   // what the server saw ("" none)
            int connections;     // connections opened so far
        } cases[] = {
            {"/ok", true, "ok", 0, "", 1},
            {"/ping", true, "pong", 0, "PINGACK 3132333435363738", 1},
            {"/continuation", true, "joined", 0, "", 1},
            {"/dyn", true, "dyn", 0, "", 1},
            {"/silent", false, "", 10, "RST 11 8", 1},       // timed out: reset with CANCEL
            {"/ok", true, "ok", 0, "", 1},                    // the late answer to 11 was dropped
            {"/reset", false, "", 11, "", 1},                 // the server's RST_STREAM ends the stream only
            {"/pingflood", true, "flooded", 0, "PINGACKS 5000", 1},
            {"/ok", true, "ok", 0, "", 1},
            {"/bigframe", false, "", 11, "GOAWAY 6", 1},     // FRAME_SIZE_ERROR
            {"/ok", true, "ok", 0, "", 2},
            {"/winoverflow", false, "", 11, "GOAWAY 3", 2},  // FLOW_CONTROL_ERROR
            {"/ok", true, "ok", 0, "", 3},
            {"/badhuffman", false, "", 11, "GOAWAY 9", 3},   // COMPRESSION_ERROR
            {"/push", false, "", 11, "GOAWAY 1", 4},         // push was refused in SETTINGS
            {"/ok", true, "ok", 0, "", 5},
        };
        for (const Case& c : cases) {
            Result r = Exchange(h, base + c.path);
            EXPECT_EQ(r.ok != 0, c.ok) << c.path << " error " << r.error;
            if (c.ok) {
                EXPECT_EQ(r.body, c.body) << c.path;
            } else {
                EXPECT_EQ(r.error, c.error) << c.path;
            }
            if (c.event[0]) {
                EXPECT_TRUE(peer.Saw(c.event)) << c.path << "\n" << peer.Events();
            }
            EXPECT_EQ(peer.Connections(), c.connections) << c.path << "\n" << peer.Events();
            if (std::string(c.path) == "/continuation") {
                EXPECT_EQ(ResponseField(h, "x-long"), std::string(200, 'v'));
                EXPECT_EQ(ResponseField(h, "x-host"), "www.example.com");
            }
            if (std::string(c.path) == "/dyn") {
                EXPECT_EQ(ResponseField(h, "x-dyn"), "kept");
            }
        }
        EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
    }
    LANYX_Fini();
}

// The request's wire form: scheme, method and path fields first, HEADERS flags, bodies cut into DATA frames
// of at most 16384 bytes with END_STREAM on the last.
TEST(H2ClientHostile, RequestsOnTheWire)
{
    ASSERT_TRUE(LANYX_Init());
    {
        HostilePeer peer;
        ASSERT_GT(peer.port, 0);
        std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/record";
        struct Case
        {
            unsigned char method;
            size_t body;
            const char* events;   // what the server logged for this request
        } cases[] = {
            // 0x86 scheme http, 0x82 GET, 0x14 :path never indexed + length 7; END_STREAM|END_HEADERS
            {LANYX_HTTP_METHOD_GET, 0, "HEADERS 5 868214072f72\n"},
            // 0x83 POST; one full DATA frame
            {LANYX_HTTP_METHOD_POST, 16384, "HEADERS 4 868314072f72\nDATA 16384 1\n"},
            {LANYX_HTTP_METHOD_POST, 16385, "HEADERS 4 868314072f72\nDATA 16384 0\nDATA 1 1\n"},
            // 0x12 :method never indexed + "PUT"
            {LANYX_HTTP_METHOD_PUT, 3, "HEADERS 4 861203505554\nDATA 3 1\n"},
        };
        size_t seen = 0;
        for (const Case& c : cases) {
            int h = NewH2Handle();
            ASSERT_GE(h, 0);
            std::string body(c.body, 'b');
            if (c.body) {
                ASSERT_TRUE(NET_HTTPCLIENT_SetParam(h, ENUM_HTTP_BODY, nullptr, 0, (void*)body.data(), (unsigned)body.size()));
            }
            Result r = Exchange(h, url, c.method);
            ASSERT_TRUE(r.ok) << c.body << " error " << r.error;
            EXPECT_EQ(r.body, "recorded");
            std::string events;
            std::string want = c.events;
            LanyxTest::WaitUntil([&] {
                events = peer.Events();
                std::string tail;
                std::istringstream in(events);
                std::string line;
                size_t n = 0;
                while (std::getline(in, line)) {
                    if (line.rfind("HEADERS", 0) == 0 || line.rfind("DATA", 0) == 0) {
                        if (n++ >= seen) tail += line + "\n";
                    }
                }
                return tail == want;
            }, 3000, 10);
            size_t lines = 0;
            for (char ch : want) lines += ch == '\n';
            seen += lines;
            EXPECT_NE(events.find(want), std::string::npos) << c.body << "\n" << events;
            EXPECT_TRUE(NET_HTTPCLIENT_Destroy(h));
        }
    }
    LANYX_Fini();
}

}  // namespace
