// The demo host's HTTP and HTTPS listeners as curl and a raw client meet them,
// and its WebSocket echo listener.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct DemoHost
{
    int pid = -1;
    int port = 0;
    int tlsPort = 0;
    std::string dir;

    bool Start(const std::string& extra = "")
    {
        dir = LanyxTest::MakeTempDir("lanyx_demo_http_");
        LanyxTest::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir
                              + "/cert.pem -days 1 -subj /CN=localhost 2>/dev/null");
        port = LanyxTest::UnusedLoopbackPort();
        do {
            tlsPort = LanyxTest::UnusedLoopbackPort();
        } while (tlsPort == port);
        std::string cmd = std::string(LANYX_BUILD_DIR) + "/bin/lanyx-demo --log-dir " + dir + "/log --http-port "
                        + std::to_string(port) + " --https-port " + std::to_string(tlsPort) + " --https-cert " + dir
                        + "/cert.pem --https-key " + dir + "/key.pem --http-seconds 120 " + extra + " >" + dir
                        + "/demo.out 2>&1 & echo $!";
        pid = std::atoi(LanyxTest::RunCommandLine(cmd).c_str());
        return pid > 0 && LanyxTest::WaitUntil([&] { return Curl("-o /dev/null -w '%{http_code}' " + Url("/")) == "200 rc=0\n"; },
                                               10000, 50);
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            LanyxTest::WaitUntil([&] { return kill(pid, 0) != 0; }, 10000, 20);
        }
        LanyxTest::RemoveTree(dir);
    }
    std::string Url(const std::string& path, bool tls = false, bool tlsPortPlain = false) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls || tlsPortPlain ? tlsPort : port)
             + path;
    }
    static std::string Curl(const std::string& args)
    {
        return LanyxTest::RunCommand("curl -s --max-time 3 " + args + "; echo \" rc=$?\"");
    }
};

} // namespace

TEST(DemoHttp, CurlTable)
{
    DemoHost demo;
    ASSERT_TRUE(demo.Start());
    const std::string P = demo.Url("/");
    const std::string S = demo.Url("/status");
    struct Row
    {
        const char* name;
        std::string args;
        std::vector<std::string> want;
        std::string never;
    };
    const Row rows[] = {
        {"get", P, {"<h1>lanyx-demo</h1>", " rc=0"}, ""},
        // The head alone, then the next request on the same connection.
        {"head-then-get", "-I " + P + " --next -s -w '|%{num_connects}' " + S,
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n", "{\"sessions_open\"", "|0 rc=0"}, "<!DOCTYPE"},
        {"post", "-d abc " + demo.Url("/up"), {"received 3 bytes", " rc=0"}, ""},
        {"chunked-upload", "-H 'Transfer-Encoding: chunked' --data-binary chunked-body " + demo.Url("/up"),
         {"received 12 bytes", " rc=0"}, ""},
        // Without "100 Continue" curl waits its 5 s before sending the body: over --max-time 3.
        {"expect-100", "--expect100-timeout 5 -H 'Expect: 100-continue' -d xyz " + demo.Url("/up"),
         {"received 3 bytes", " rc=0"}, ""},
        {"http-1.0", "-0 -D - -o /dev/null " + S, {"Connection: close\r\n", " rc=0"}, ""},
        {"connection-close", "-H 'Connection: close' -D - -o /dev/null " + S, {"Connection: close\r\n", " rc=0"}, ""},
        {"keep-alive-reuse", "-o /dev/null -o /dev/null -w '%{num_connects}' " + P + " " + S, {"10 rc=0"}, ""},
        {"not-found", "-o /dev/null -w '%{http_code}' " + demo.Url("/nope"), {"404 rc=0"}, ""},
        {"https", "-k " + demo.Url("/status", true), {"{\"sessions_open\"", " rc=0"}, ""},
        // Plain HTTP to the TLS port fails at once (empty reply), not at the client's time-out (rc 28).
        {"http-to-https-port", "-o /dev/null " + demo.Url("/", false, true), {" rc=52"}, ""},
    };
    for (const Row& r : rows) {
        std::string out = DemoHost::Curl(r.args);
        for (const std::string& w : r.want) EXPECT_NE(out.find(w), std::string::npos) << r.name << ": " << out;
        if (!r.never.empty()) {
            EXPECT_EQ(out.find(r.never), std::string::npos) << r.name << ": " << out;
        }
    }
    // The server closes after a reply that said so (before, the connection
    // stayed open for the idle time-out).
    struct Raw { const char* name; std::string bytes; };
    const Raw raws[] = {
        {"http-1.0-closes", "GET / HTTP/1.0\r\n\r\n"},
        {"close-closes", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\nGET /status HTTP/1.1\r\nHost: h\r\n\r\n"},
    };
    for (const Raw& r : raws) {
        std::string out = LanyxTest::RunCommand(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR
                                                + "/peers/http_raw_peer.py refused " + std::to_string(demo.port) + " "
                                                + LanyxTest::HexOf(r.bytes.data(), r.bytes.size()));
        EXPECT_NE(out.find("\"status\": \"HTTP/1.1 200 OK\""), std::string::npos) << r.name << ": " << out;
        EXPECT_NE(out.find("\"responses\": 1,"), std::string::npos) << r.name << ": " << out;
        EXPECT_NE(out.find("\"closed\": true"), std::string::npos) << r.name << ": " << out;
    }
    demo.Stop();
}

TEST(DemoHttp, Http2ListenersWithTheSwitch)
{
    DemoHost demo;
    ASSERT_TRUE(demo.Start("--http2"));
    struct Row { const char* name; std::string args; std::string want; } rows[] = {
        {"prior-knowledge", "--http2-prior-knowledge -o /dev/null -w '%{http_version} %{http_code}' " + demo.Url("/"), "2 200 rc=0\n"},
        {"h2c-upgrade", "--http2 -o /dev/null -w '%{http_version} %{size_download}' " + demo.Url("/big"), "2 1048576 rc=0\n"},
        {"alpn-h2", "-k --http2 -o /dev/null -w '%{http_version} %{size_download}' " + demo.Url("/big", true), "2 1048576 rc=0\n"},
        {"http-1.1-still", "--http1.1 -o /dev/null -w '%{http_version} %{http_code}' " + demo.Url("/status"), "1.1 200 rc=0\n"},
        {"tls-http-1.1-still", "-k --http1.1 -o /dev/null -w '%{http_version} %{http_code}' " + demo.Url("/nope", true), "1.1 404 rc=0\n"},
        {"h2-upload", "--http2-prior-knowledge -d abcd " + demo.Url("/up"), "received 4 bytes\n rc=0\n"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(DemoHost::Curl(r.args), r.want) << r.name;
    }
    demo.Stop();
}

// "--ws-port": a WebSocket listener that echoes; a second message on the same
// connection comes back too.
TEST(DemoHttp, WebsocketEchoWithTheSwitch)
{
    DemoHost demo;
    int wsPort = LanyxTest::UnusedLoopbackPort();
    ASSERT_TRUE(demo.Start("--ws-port " + std::to_string(wsPort)));
    int fd = LanyxTest::ConnectLoopback((uint16_t)wsPort);
    ASSERT_GE(fd, 0);
    std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    std::string got;
    auto readUntil = [&](size_t n) {
        return LanyxTest::WaitUntil([&] {
            char buf[512];
            ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (r > 0) got.append(buf, (size_t)r);
            return got.size() >= n;
        }, 5000, 5);
    };
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        char buf[512];
        ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r > 0) got.append(buf, (size_t)r);
        return got.find("\r\n\r\n") != std::string::npos;
    }, 5000, 5));
    EXPECT_EQ(got.rfind("HTTP/1.1 101", 0), 0u) << got;
    EXPECT_NE(got.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << got;
    got.erase(0, got.find("\r\n\r\n") + 4);
    for (const std::string text : {"hi", "again"}) {
        // A masked text frame (mask 1 2 3 4), echoed unmasked.
        std::string frame = {(char)0x81, (char)(0x80 | text.size()), 1, 2, 3, 4};
        for (size_t i = 0; i < text.size(); ++i) frame += (char)(text[i] ^ (i % 4 + 1));
        ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), (ssize_t)frame.size());
        ASSERT_TRUE(readUntil(2 + text.size())) << text;
        EXPECT_EQ(got.substr(0, 2 + text.size()), std::string({(char)0x81, (char)text.size()}) + text);
        got.erase(0, 2 + text.size());
    }
    close(fd);
    demo.Stop();
}
