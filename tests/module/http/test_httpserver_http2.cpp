// HTTP/2 on the HTTP server: curl, nghttp and h2load by h2c upgrade, prior knowledge and ALPN h2 over TLS;
// flow control both ways; hostile frames answered with GOAWAY or RST_STREAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QZLanyx.h"
#include "hostile_probe.h"
#include "sanitizer_probe.h"
#include "test_support.h"

namespace {

const unsigned kBigLen = 1024 * 1024;

// Body bytes of /big: a pattern a shifted or lost frame would break.
std::string BigBody()
{
    std::string s(kBigLen, '\0');
    for (unsigned i = 0; i < kBigLen; ++i) s[i] = (char)('a' + (i * 7 + i / 16384) % 26);
    return s;
}

// sha256sum's line for the 1 MiB body ("" when its file cannot be written).
std::string BigBodySha256Line()
{
    std::string dir = LanyxTest::MakeTempDir("lanyx_h2_sum_");
    std::string line;
    if (FILE* f = fopen((dir + "/big").c_str(), "wb")) {
        std::string big = BigBody();
        bool bWritten = fwrite(big.data(), 1, big.size(), f) == big.size();
        bWritten = fclose(f) == 0 && bWritten;
        if (bWritten) line = LanyxTest::RunCommand("sha256sum < " + dir + "/big");
    }
    LanyxTest::RemoveTree(dir);
    return line;
}

struct H2Host
{
    int listen = -1;
    int port = 0;
    std::atomic<int> requests{0};
    std::mutex m;
    std::vector<unsigned> streams;   // stream ids in order of arrival
};

std::string Sum(const void* p, unsigned n)
{
    unsigned long long h = 1469598103934665603ull;
    for (unsigned i = 0; i < n; ++i) h = (h ^ ((const unsigned char*)p)[i]) * 1099511628211ull;
    return std::to_string(h);
}

void Callback(int h, NET_HTTPSERVER_CB_DATA* d, void* user)
{
    auto* host = (H2Host*)user;
    if (d->dwStatus != HTTP_DATA_COMPLETE) {
        if (d->dwStatus >= HTTP_LINK_RECV_TIMEOUT) NET_HTTPSERVER_Close(h, 0);
        return;
    }
    unsigned sid = d->dwStreamID;
    NET_HTTPSERVER_GENERAL_INFO_V2 info;
    memset(&info, 0, sizeof(info));
    EXPECT_TRUE(NET_HTTPSERVER_GetParamV2(h, sid, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &info, sizeof(info)));
    char ua[64] = {0};
    NET_HTTPSERVER_GetParamV2(h, sid, ENUM_HTTP_SERVER_HEADER, (void*)"User-Agent", 10, ua, sizeof(ua));
    // Read twice: a read must not use up the request.
    char ua2[64] = {0};
    NET_HTTPSERVER_GetParamV2(h, sid, ENUM_HTTP_SERVER_HEADER, (void*)"user-agent", 10, ua2, sizeof(ua2));
    {
        std::lock_guard<std::mutex> lk(host->m);
        host->streams.push_back(sid);
    }
    std::string url = info.szURL;
    std::string body;
    unsigned code = url == "/missing" ? 404 : 200;
    if (url == "/big") {
        body = BigBody();
    } else if (url == "/fill") {
        body.assign(3000, 'f');
    } else {
        body = url + "|" + std::to_string(info.byMethod) + "|" + std::to_string(d->dwDataLen) + "|"
               + Sum(d->pData, d->dwDataLen) + "|" + (strcmp(ua, ua2) == 0 ? std::string(ua).substr(0, 4) : "differs")
               + "|" + std::to_string(sid);
    }
    EXPECT_TRUE(NET_HTTPSERVER_SetParamV2(h, sid, ENUM_HTTP_SERVER_HEADER, (void*)"Content-Type", 12, (void*)"text/plain", 10));
    EXPECT_TRUE(NET_HTTPSERVER_SetParamV2(h, sid, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4));
    EXPECT_TRUE(NET_HTTPSERVER_SetParamV2(h, sid, ENUM_HTTP_SERVER_HEADER, (void*)"X-Stream", 8,
                                          (void*)std::to_string(sid).c_str(), (unsigned)std::to_string(sid).size()));
    EXPECT_TRUE(NET_HTTPSERVER_SetParamV2(h, sid, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)body.data(), (unsigned)body.size()));
    EXPECT_EQ(NET_HTTPSERVER_ReplyV2(h, sid, 0), (int)body.size());
    host->requests++;
    if (url == "/close") NET_HTTPSERVER_Close(h, 0);
}

class Http2ServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LANYX_Init());
        certDir = LanyxTest::MakeTempDir("lanyx_h2_");
        LanyxTest::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + certDir + "/key.pem -out " + certDir
                              + "/cert.pem -days 1 -subj /CN=localhost 2>/dev/null");
    }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void TearDown() override
    {
        if (host.listen >= 0) {
            EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(host.listen));
        }
    }

    // version 1: plain listeners speak h2c (upgrade, prior knowledge); TLS ones select from alpn.
    void Start(unsigned version, bool https, const std::string& alpn = "", unsigned recvTimeoutMs = 0,
               unsigned char idleBeats = 0)
    {
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &Callback;
        p.pUserData = &host;
        p.dwHttpVersion = version;
        p.dwHeartbeatInterval = 1000;
        p.dwRecvTimeout = recvTimeoutMs;
        p.byRecvTimeoutCount = idleBeats;
        std::string cert = certDir + "/cert.pem", key = certDir + "/key.pem";
        if (https) {
            p.byHttps = 1;
            p.pUserCertificateFile = cert.c_str();
            p.pUserPrivateKeyFile = key.c_str();
            p.pAlpn = alpn.empty() ? nullptr : (const unsigned char*)alpn.data();
            p.dwAlpnLen = (unsigned)alpn.size();
        }
        for (int i = 0; i < 5 && host.listen < 0; ++i) {
            host.port = LanyxTest::UnusedLoopbackPort();
            p.wPort = (unsigned short)host.port;
            host.listen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        ASSERT_GE(host.listen, 0) << LANYX_GetLastError();
    }
    std::string Url(const std::string& path, bool https = false)
    {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(host.port) + path;
    }
    std::string Curl(const std::string& args)
    {
        return LanyxTest::RunCommand("curl -s --max-time 10 " + args);
    }
    std::string Malformed(const std::string& which)
    {
        return LanyxTest::RunCommandLine(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/module/http/peers/h2_malformed_client.py "
                                         + std::to_string(host.port) + " " + which);
    }
    std::string Hostile(const std::string& which)
    {
        return LanyxTest::RunCommandLine(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/module/http/peers/h2_hostile_client.py "
                                         + std::to_string(host.port) + " " + which);
    }

    static std::string certDir;
    H2Host host;
};

std::string Http2ServerTest::certDir;

TEST_F(Http2ServerTest, CurlUpgradeIsAnsweredOnStreamOne)
{
    Start(1, false);
    // The upgrading request itself is answered in HTTP/2, on stream 1; the next ones on new streams.
    EXPECT_EQ(Curl("--http2 -w ' %{http_version}' '" + Url("/up?a=1") + "' '" + Url("/second") + "'"),
              "/up?a=1|0|0|" + Sum(nullptr, 0) + "|curl|1 2/second|0|0|" + Sum(nullptr, 0) + "|curl|3 2");
    // 1 MiB on stream 1: its body waits for the client's preface (curl keeps only 32 KiB past the 101).
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Curl("--http2 -o /dev/null -w '%{http_version} %{size_download}' '" + Url("/big") + "'"), "2 1048576") << i;
    }
    // An upgrade with a body: stream 1 carries it.
    EXPECT_EQ(Curl("--http2 -w ' %{http_version}' -d 'abc=1' '" + Url("/form") + "'"),
              "/form|2|5|" + Sum("abc=1", 5) + "|curl|1 2");
}

TEST_F(Http2ServerTest, UpgradeNeedsTheListenerSwitch)
{
    Start(0, false);
    // Version 0 listeners stay HTTP/1.1: the upgrade is ignored, the preface refused.
    EXPECT_EQ(Curl("--http2 -w ' %{http_version}' '" + Url("/plain") + "'"), "/plain|0|0|" + Sum(nullptr, 0) + "|curl|0 1.1");
    EXPECT_EQ(Curl("--http2-prior-knowledge -o /dev/null -w '%{http_code}' '" + Url("/pk") + "'"), "000");
}

TEST_F(Http2ServerTest, CurlPriorKnowledgeStreamsBodiesBothWays)
{
    Start(1, false);
    std::string dir = LanyxTest::MakeTempDir("lanyx_h2_body_");
    // 200 KiB up: more than the 64 KiB windows, so the server's WINDOW_UPDATE frames must flow.
    std::string up(200 * 1024, '\0');
    for (size_t i = 0; i < up.size(); ++i) up[i] = (char)('A' + i % 23);
    FILE* f = fopen((dir + "/up.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(up.data(), 1, up.size(), f);
    fclose(f);
    EXPECT_EQ(Curl("--http2-prior-knowledge -X PUT --data-binary @" + dir + "/up.bin -w ' %{http_version}' '" + Url("/put") + "'"),
              "/put|1|204800|" + Sum(up.data(), (unsigned)up.size()) + "|curl|1 2");
    // 1 MiB down on one stream, byte-exact; a 404.
    EXPECT_EQ(Curl("--http2-prior-knowledge -w '%{http_code} %{size_download}' -o " + dir + "/big.bin '" + Url("/big") + "'"),
              "200 1048576");
    EXPECT_EQ(Curl("--http2-prior-knowledge -w ' %{http_code}' '" + Url("/missing") + "'"),
              "/missing|0|0|" + Sum(nullptr, 0) + "|curl|1 404");
    EXPECT_EQ(LanyxTest::ReadWholeFile(dir + "/big.bin"), BigBody());
    std::string head = Curl("--http2-prior-knowledge -I '" + Url("/head") + "'");
    EXPECT_NE(head.find("HTTP/2 200"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: text/plain"), std::string::npos) << head;
    EXPECT_NE(head.find("content-length: "), std::string::npos) << head;
    LanyxTest::RemoveTree(dir);
}

TEST_F(Http2ServerTest, NghttpFramesAndSmallWindows)
{
    Start(1, false);
    // Default nghttp windows are 64 KiB: the 1 MiB body needs the client's WINDOW_UPDATE frames.
    std::string out = LanyxTest::RunCommand("nghttp -nv -t 10 '" + Url("/big") + "' '" + Url("/x") + "' 2>&1");
    EXPECT_NE(out.find("recv SETTINGS frame"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("recv SETTINGS frame <length=6, flags=0x00, stream_id=0>\n          (niv=1)\n"
                       "          [SETTINGS_MAX_CONCURRENT_STREAMS(0x03):100]"), std::string::npos);
    EXPECT_NE(out.find(":status: 200"), std::string::npos);
    EXPECT_NE(out.find("content-length: 1048576"), std::string::npos);
    EXPECT_NE(out.find("send WINDOW_UPDATE frame"), std::string::npos);
    EXPECT_EQ(out.find("recv GOAWAY"), std::string::npos) << out.substr(0, 4000);
    std::string sum = LanyxTest::RunCommand("nghttp -t 10 -w 14 -W 15 '" + Url("/big") + "' | sha256sum");
    EXPECT_EQ(sum, BigBodySha256Line());
}

TEST_F(Http2ServerTest, H2loadManyStreams)
{
    Start(1, false);
    std::string out = LanyxTest::RunCommand("h2load -n 4000 -c 8 -m 32 '" + Url("/load") + "' 2>&1");
    EXPECT_NE(out.find("4000 total, 4000 started, 4000 done, 4000 succeeded, 0 failed, 0 errored"), std::string::npos) << out;
    EXPECT_NE(out.find("status codes: 4000 2xx"), std::string::npos) << out;
    EXPECT_EQ(host.requests.load(), 4000);
}

// Ten 1 MiB replies at once to a client with large windows that reads nothing for a second: the
// socket fills, the rest of each reply waits in the link's queue behind the others, and every
// stream still gets its whole body (h2c and TLS).
TEST_F(Http2ServerTest, ManyLargeRepliesToAStalledReader)
{
    std::string hex = BigBodySha256Line().substr(0, 64);
    ASSERT_EQ(hex.size(), 64u);
    std::string want;
    for (int i = 0; i < 10; ++i) want += std::to_string(1 + 2 * i) + " 200 1048576 " + hex + "\n";
    for (bool https : {false, true}) {
        Start(1, https, https ? std::string("\x02h2", 3) : "");
        std::string out = LanyxTest::RunCommand(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/module/http/peers/h2_slow_reader.py "
                                                + std::to_string(host.port) + " 10 /big 1" + (https ? " tls" : ""));
        EXPECT_EQ(out, want) << https;
        EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(host.listen));
        host.listen = -1;
    }
}

// A client with large windows asks for the 1 MiB /big on 100 streams at once and reads nothing
// until the host has answered 17 of them (100 MiB of replies asked; past the 16 MiB bound less
// what the sockets took, a few more at most are served): the connection holds no more than its
// reply bound, the streams past it are refused with REFUSED_STREAM (7: not processed, a client may
// retry), the served ones come whole once the client reads, and the live heap peaks near the bound
// (h2c and TLS).
TEST_F(Http2ServerTest, NeverReadingClientIsHeldToTheReplyBound)
{
    std::string hex = BigBodySha256Line().substr(0, 64);
    ASSERT_EQ(hex.size(), 64u);
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "TLS" : "h2c");
        Start(1, https, https ? std::string("\x02h2", 3) : "");
        LanyxTest::ProcSample before = LanyxTest::SampleProcess();
        LanyxTest::PeakSampler sampler;
        std::string dir = LanyxTest::MakeTempDir("lanyx_h2_stall_");
        std::string go = dir + "/go";
        host.requests = 0;
        std::string out;
        std::thread reader([&] {
            out = LanyxTest::RunCommand(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR + "/module/http/peers/h2_slow_reader.py "
                                        + std::to_string(host.port) + " 100 /big wait:" + go + (https ? " tls" : ""));
        });
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.requests.load() >= 17; }, 20000)) << host.requests.load();
        fclose(fopen(go.c_str(), "w"));
        reader.join();
        LanyxTest::RemoveTree(dir);
        LanyxTest::ProcSample peak = sampler.Stop();
        LanyxTest::PrintSamples(https ? "h2 over TLS" : "h2c", before, peak, LanyxTest::SampleProcess());
        int served = 0, refused = 0;
        std::string lines = "\n" + out;
        for (int i = 0; i < 100; ++i) {
            std::string sid = "\n" + std::to_string(1 + 2 * i) + " ";
            if (lines.find(sid + "200 1048576 " + hex + "\n") != std::string::npos) served++;
            if (lines.find(sid + "rst7 0 ") != std::string::npos) refused++;
        }
        EXPECT_EQ(served + refused, 100) << out;
        EXPECT_GE(served, 10) << out;
        EXPECT_GE(refused, 50) << out;
        EXPECT_LT(peak.uHeap, before.uHeap + (48u << 20));
        EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(host.listen));
        host.listen = -1;
    }
}

// Slow and silent peers with a receive time-out of 2 s (prior knowledge): one that sends nothing,
// one that sends its preface and SETTINGS a byte every 300 ms (10 s in all), one that completes
// its preface, then sends a PING a byte every 300 ms. Bytes alone put no time-out off (complete
// frames do; the preface and first SETTINGS count from their first byte): each peer is ended within
// a few heartbeats of the 2 s.
TEST_F(Http2ServerTest, SlowAndSilentPeersAreEndedByTheReceiveTimeout)
{
    Start(1, false, "", 2000);
    const std::string preface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
    const std::string ping = std::string("\0\0\x08\x06\0\0\0\0\0", 9) + std::string(8, 'p');
    struct Case { const char* name; std::string prefix, trickle; int ms; } cases[] = {
        {"silent", "", "", 0}, {"slow preface", "", preface, 0}, {"slow frame after the preface", preface, ping, 0}};
    std::vector<std::thread> peers;
    for (auto& c : cases) {
        peers.emplace_back([this, &c] { c.ms = LanyxTest::TrickleUntilClosed((unsigned short)host.port, c.prefix, c.trickle, 300, 12000); });
    }
    for (auto& t : peers) t.join();
    for (auto& c : cases) {
        printf("%s: ended after %d ms\n", c.name, c.ms);
        EXPECT_GE(c.ms, 0) << c.name;
        EXPECT_LT(c.ms, 8000) << c.name;
    }
}

// curl -Z: twelve transfers at once on one connection (1 MiB replies, 200 KiB uploads, small replies,
// a 404), each body checked, by h2c upgrade and over TLS. Prior knowledge runs only with a curl of 8.0
// or later: 7.88 fails every transfer that reuses a prior-knowledge connection, whatever the server.
TEST_F(Http2ServerTest, CurlParallelTransfersShareOneConnection)
{
    std::string version = LanyxTest::RunCommand("curl --version");
    bool bCurl8 = version.size() > 6 && atoi(version.c_str() + 5) >= 8;
    struct Mode { const char* name; bool https; const char* opt; bool needsCurl8; } modes[] = {
        {"upgrade", false, "--http2", false},
        {"prior knowledge", false, "--http2-prior-knowledge", true},
        {"tls", true, "-k --http2", false},
    };
    const std::string big = BigBody();
    std::string up(200 * 1024, '\0');
    for (size_t i = 0; i < up.size(); ++i) up[i] = (char)('a' + (i * 13 + i / 4096) % 26);
    std::string dir = LanyxTest::MakeTempDir("lanyx_h2_par_");
    FILE* f = fopen((dir + "/up.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(up.data(), 1, up.size(), f);
    fclose(f);
    for (const Mode& m : modes) {
        if (m.needsCurl8 && !bCurl8) continue;
        Start(1, m.https, m.https ? std::string("\x02h2", 3) : "");
        // One option group per transfer (--next); the groups share the connection.
        std::string args = "-Z --parallel-max 12";
        std::vector<std::string> paths, heads;
        for (int i = 0; i < 12; ++i) {
            bool bUp = i == 2 || i == 5 || i == 10;
            paths.push_back(i % 3 == 0 ? "/big" : i == 7 ? "/missing" : (bUp ? "/u" : "/s") + std::to_string(i));
            heads.push_back(paths.back() + (bUp ? "|1|" + std::to_string(up.size()) + "|" + Sum(up.data(), (unsigned)up.size())
                                                : "|0|0|" + Sum(nullptr, 0)) + "|curl|");
            args += std::string(i ? " --next " : " ") + m.opt + " -w '%{http_code} %{http_version} %{num_connects}\\n' -o " + dir + "/"
                    + std::to_string(i) + (bUp ? " -T " + dir + "/up.bin" : "") + " '" + Url(paths.back(), m.https) + "'";
        }
        std::string out = Curl(args + " 2>/dev/null");
        // One connection for all (num_connects is 1 for the first transfer, 0 for the others).
        int connects = 0, ok = 0, missing = 0;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? out.size() : end + 1;
            ok += line.rfind("200 2 ", 0) == 0;
            missing += line.rfind("404 2 ", 0) == 0;
            if (line.size() > 6) connects += atoi(line.c_str() + 6);
        }
        EXPECT_EQ(ok, 11) << m.name << "\n" << out;
        EXPECT_EQ(missing, 1) << m.name << "\n" << out;
        EXPECT_EQ(connects, 1) << m.name << "\n" << out;
        std::vector<std::string> streams;
        for (int i = 0; i < 12; ++i) {
            std::string body = LanyxTest::ReadWholeFile(dir + "/" + std::to_string(i));
            if (paths[i] == "/big") {
                EXPECT_TRUE(body == big) << m.name << " " << i << " size " << body.size();
                continue;
            }
            EXPECT_EQ(body.substr(0, heads[i].size()), heads[i]) << m.name << " " << i;
            if (body.size() > heads[i].size()) streams.push_back(body.substr(heads[i].size()));
        }
        // Each small reply names its own stream.
        std::sort(streams.begin(), streams.end());
        EXPECT_EQ(std::unique(streams.begin(), streams.end()) - streams.begin(), 8) << m.name;
        EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(host.listen));
        host.listen = -1;
    }
    LanyxTest::RemoveTree(dir);
}

// A host that answers and closes the connection from its callback: the reply still reaches the client.
TEST_F(Http2ServerTest, ReplyThenCloseFromTheCallback)
{
    for (bool https : {false, true}) {
        Start(1, https, https ? std::string("\x02h2", 3) : "");
        std::string out = Curl((https ? "-k --http2 " : "--http2-prior-knowledge ") + std::string("-w ' %{http_code} %{http_version}' '")
                               + Url("/close", https) + "'");
        EXPECT_EQ(out.substr(0, 7), "/close|") << https << " " << out;
        EXPECT_NE(out.find(" 200 2"), std::string::npos) << https << " " << out;
        EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(host.listen));
        host.listen = -1;
    }
}

TEST_F(Http2ServerTest, TlsSelectsH2ByAlpn)
{
    Start(1, true, std::string("\x02h2\x08http/1.1", 12));
    EXPECT_EQ(Curl("-k --http2 -w ' %{http_version}' '" + Url("/tls", true) + "'"), "/tls|0|0|" + Sum(nullptr, 0) + "|curl|1 2");
    // A client that offers only HTTP/1.1 gets it.
    EXPECT_EQ(Curl("-k --http1.1 -w ' %{http_version}' '" + Url("/old", true) + "'"), "/old|0|0|" + Sum(nullptr, 0) + "|curl|0 1.1");
    // The server's order decides; without a protocol in common the handshake goes on without ALPN.
    std::string sc = "echo | timeout 5 openssl s_client -connect 127.0.0.1:" + std::to_string(host.port) + " -alpn ";
    EXPECT_NE(LanyxTest::RunCommand(sc + "http/1.1,h2 2>&1").find("ALPN protocol: h2\n"), std::string::npos);
    EXPECT_NE(LanyxTest::RunCommand(sc + "spdy/3 2>&1").find("No ALPN negotiated"), std::string::npos);
    std::string out = LanyxTest::RunCommand("nghttp -nv -t 10 '" + Url("/big", true) + "' 2>&1");
    EXPECT_NE(out.find("The negotiated protocol: h2"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("; END_STREAM"), std::string::npos);
    std::string load = LanyxTest::RunCommand("h2load -n 500 -c 4 -m 16 '" + Url("/load", true) + "' 2>&1");
    EXPECT_NE(load.find("500 succeeded, 0 failed, 0 errored"), std::string::npos) << load;
}

TEST_F(Http2ServerTest, TlsWithoutHostListStaysHttp1)
{
    Start(0, true);
    EXPECT_EQ(Curl("-k --http2 -w ' %{http_version}' '" + Url("/tls", true) + "'"), "/tls|0|0|" + Sum(nullptr, 0) + "|curl|0 1.1");
}

TEST_F(Http2ServerTest, HostileFramesGetTheirErrorCodes)
{
    Start(1, false);
    std::string s1 = "s1=200:" + std::to_string(std::string("/|0|0|" + Sum(nullptr, 0) + "||1").size());
    std::string s3 = "s3=200:" + std::to_string(std::string("/|0|0|" + Sum(nullptr, 0) + "||3").size());
    std::string s5 = "s5=200:" + std::to_string(std::string("/|0|0|" + Sum(nullptr, 0) + "||5").size());
    struct Case { const char* name; std::string want; } cases[] = {
        {"oversized", s1 + " goaway=6 closed"},            // FRAME_SIZE_ERROR
        {"endless_block", s1 + " goaway=11 closed"},       // ENHANCE_YOUR_CALM
        {"index_past_table", s1 + " goaway=9 closed"},     // COMPRESSION_ERROR
        {"huffman_padding", s1 + " goaway=9 closed"},
        {"window_overflow", s1 + " goaway=3 closed"},      // FLOW_CONTROL_ERROR
        {"data_unopened", s1 + " goaway=1 closed"},        // PROTOCOL_ERROR
        {"stream_window_overflow", s1 + " rst=3:3 " + s5}, // stream error; the connection goes on
        {"ping_flood", s1 + " " + s3 + " pings=10000 settings=1"},
        {"settings_flood", s1 + " " + s3 + " pings=0 settings=10001"},
        // Flow control: the reply stops at the client's 1000-byte window and goes on when it is opened.
        {"small_window", "held=1000 s1=200:1048576"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hostile(c.name), c.want) << c.name;
    }
}

}  // namespace

namespace {

// Malformed requests from python3-h2 (RFC 9113 8.1.1, 8.2, 8.3.1): each is reset with PROTOCOL_ERROR and never
// reaches the host, between two good requests on the same connection; the well-formed neighbours of each
// case are served.
TEST_F(Http2ServerTest, MalformedRequestsAreResetAndNeverReachTheHost)
{
    Start(1, false);
    const std::string kReset = "s1=200 rst=3:1 s5=200";
    const std::string kPosted = "s3=200:/up|2|3|" + Sum("abc", 3) + "||3";
    struct Case { const char* name; std::string want; } cases[] = {
        {"no_path", kReset},
        {"no_method", kReset},
        {"no_scheme", kReset},
        {"empty_path", kReset},
        {"two_paths", kReset},
        {"upper_case_name", kReset},
        {"connection_field", kReset},
        {"transfer_encoding", kReset},
        {"te_gzip", kReset},
        {"unknown_pseudo", kReset},
        {"pseudo_after_regular", kReset},
        {"value_with_newline", kReset},
        {"length_above_data", kReset},
        {"length_below_data", kReset},
        {"length_without_data", kReset},
        {"length_two_values", kReset},
        {"length_before_trailers", kReset},
        {"pseudo_in_trailers", kReset},
        {"te_trailers", "s1=200 s3=200:/|0|0|" + Sum(nullptr, 0) + "||3 s5=200"},
        {"length_matches", "s1=200 " + kPosted + " s5=200"},
        {"trailers_ok", "s1=200 " + kPosted + " s5=200"},
        // A new stream below one already opened is a connection error (RFC 9113 5.1.1).
        {"lower_stream", "s1=200 s5=200 goaway=1 closed"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lk(host.m);
            host.streams.clear();
        }
        EXPECT_EQ(Malformed(c.name), c.want) << c.name;
        bool bReset = c.want == kReset || c.want.find("goaway") != std::string::npos;
        std::lock_guard<std::mutex> lk(host.m);
        EXPECT_EQ(std::count(host.streams.begin(), host.streams.end(), 3u), bReset ? 0 : 1) << c.name;
    }
}

}  // namespace

namespace {

std::string H2Frame(unsigned char type, unsigned char flags, unsigned sid, const std::string& payload)
{
    unsigned n = (unsigned)payload.size();
    const char head[9] = {(char)(n >> 16), (char)(n >> 8), (char)n, (char)type, (char)flags,
                          (char)(sid >> 24), (char)(sid >> 16), (char)(sid >> 8), (char)sid};
    return std::string(head, 9) + payload;
}

// A literal field whose name is a table index (first byte: its kind and the index), value under 127 bytes.
std::string HpackField(unsigned char first, const std::string& value)
{
    return std::string(1, (char)first) + (char)value.size() + value;
}

// Reads frames until stream sid ends (SETTINGS acknowledged on the way): "200" and the body when
// the stream's head was :status 200, else what came instead.
std::string ReadH2Reply(int fd, unsigned sid, int ms, std::string* pBody)
{
    std::string buf, status = "no head";
    pBody->clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (buf.size() >= 9) {
            unsigned n = ((unsigned char)buf[0] << 16) | ((unsigned char)buf[1] << 8) | (unsigned char)buf[2];
            if (buf.size() < 9 + n) break;
            unsigned char type = (unsigned char)buf[3], flags = (unsigned char)buf[4];
            unsigned id = (((unsigned char)buf[5] << 24) | ((unsigned char)buf[6] << 16) | ((unsigned char)buf[7] << 8) |
                           (unsigned char)buf[8]) & 0x7FFFFFFF;
            std::string payload = buf.substr(9, n);
            buf.erase(0, 9 + n);
            if (type == 4 && !(flags & 1)) {
                if (!LanyxTest::SendAll(fd, H2Frame(4, 1, 0, ""))) return "send failed";
            } else if (type == 7 || (type == 3 && id == sid)) {
                return type == 7 ? "goaway" : "rst";
            } else if (id == sid && type == 1) {
                status = !payload.empty() && (unsigned char)payload[0] == 0x88 ? "200" : "head";
                if (flags & 1) return status;
            } else if (id == sid && type == 0) {
                *pBody += payload;
                if (flags & 1) return status;
            }
        }
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return "timed out";
        char chunk[8192];
        ssize_t r = recv(fd, chunk, sizeof(chunk), 0);
        if (r <= 0) return "closed";
        buf.append(chunk, (size_t)r);
    }
}

}  // namespace

// 1000 prior-knowledge connections, each idle after two streams: a GET whose 3000-byte reply is
// sent while the request's read is handled, then a POST whose header block ends in a CONTINUATION
// and whose 3000-byte DATA frame comes in two sends. What an idle connection holds stays within a
// few KiB of live heap (no send batch, field, frame or stream buffers kept between reads). A third
// request on every connection names its fields by the dynamic table alone and is answered: the
// table the client filled is still there.
TEST_F(Http2ServerTest, IdlePriorKnowledgeSessionsHoldLittleHeap)
{
    const int kConns = 1000;
    // Live heap one idle HTTP/2 session may hold: the handler, the link, the session's tables (with
    // the socket slots of the descriptors these sessions take) and the framing state's connection
    // part with its two dynamic table entries (3.47 KB; socket slots of 184 bytes make it 3.69, the
    // whole framing state and the unpacked connection state kept between reads 4.35-4.75 KB, and a
    // partial frame's, the send batch's, the field and stream buffers kept 13 KB). Extra pool
    // workers' decoder scratch goes when they retire within the wait; threads that stay keep theirs,
    // and on a busy machine more threads decode (3.70 KB seen after the third stream), so the bound
    // leaves that room and still catches the state kept between reads.
    const size_t kPerSessionMax = 3968;
    // Both ends of every connection live in this process.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 4096 && rl.rlim_max > rl.rlim_cur) {
        rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    Start(1, false, "", 0, 60);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)host.port);
    const std::string authority = HpackField(0x41, "127.0.0.1");   // :authority, indexed as 62 ...
    const std::string first = "\x82\x86" + HpackField(0x44, "/fill") + authority;   // ... after :path /fill (63)
    std::string body(3000, 'p');
    std::string second = H2Frame(1, 0, 3, "\x83\x86\xbe") + H2Frame(9, 4, 3, HpackField(0x04, "/second"))
                         + H2Frame(0, 1, 3, body);
    const size_t uSplit = second.size() - 1500;
    size_t uBefore = LanyxTest::LiveHeapBytes();
    std::vector<int> fds;
    for (int i = 0; i < kConns; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof(a)), 0) << i;
        ASSERT_TRUE(LanyxTest::SendAll(fd, std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + H2Frame(4, 0, 0, "")
                                               + H2Frame(1, 5, 1, first)));
    }
    std::string got;
    for (int i = 0; i < kConns; ++i) {
        ASSERT_EQ(ReadH2Reply(fds[i], 1, 20000, &got), "200") << i;
        ASSERT_EQ(got, std::string(3000, 'f')) << i;
    }
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(LanyxTest::SendAll(fds[i], second.substr(0, uSplit))) << i;
    }
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(LanyxTest::SendAll(fds[i], second.substr(uSplit))) << i;
        ASSERT_EQ(ReadH2Reply(fds[i], 3, 20000, &got), "200") << i;
        ASSERT_EQ(got.substr(0, 8), "/second|") << i;
        ASSERT_NE(got.find("|3000|" + Sum(body.data(), 3000) + "|"), std::string::npos) << got;
    }
    size_t uHeld = 0;
    auto under = [&] {
        size_t uNow = LanyxTest::LiveHeapBytes();
        uHeld = uNow > uBefore ? uNow - uBefore : 0;
        return uHeld / kConns <= kPerSessionMax;
    };
    bool bUnder = LanyxTest::WaitUntil(under, 10000, 50);
    printf("%d idle HTTP/2 sessions: live heap %zu -> +%zu bytes, %zu bytes a session\n", kConns, uBefore, uHeld,
           uHeld / kConns);
    EXPECT_TRUE(bUnder) << uHeld / kConns << " bytes a session";
    // :method GET, :scheme http, then :path /fill and :authority from the dynamic table.
    for (int i = 0; i < kConns; ++i) {
        ASSERT_TRUE(LanyxTest::SendAll(fds[i], H2Frame(1, 5, 5, "\x82\x86\xbf\xbe"))) << i;
    }
    for (int i = 0; i < kConns; ++i) {
        ASSERT_EQ(ReadH2Reply(fds[i], 5, 20000, &got), "200") << i;
        ASSERT_EQ(got, std::string(3000, 'f')) << i;
    }
    bUnder = LanyxTest::WaitUntil(under, 10000, 50);
    printf("after a third stream each: +%zu bytes, %zu bytes a session\n", uHeld, uHeld / kConns);
    EXPECT_TRUE(bUnder) << uHeld / kConns << " bytes a session after the third stream";
    for (int fd : fds) close(fd);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.requests.load() == 3 * kConns; }, 5000));
}
