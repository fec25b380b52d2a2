// WebSocket server through the public header: a listener of its own and the
// upgrade inside the HTTP server, against the websockets package and Chromium.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "hostile_probe.h"
#include "test_support.h"

namespace {

struct Event
{
    int handle;
    unsigned type;
    unsigned status;
    unsigned fin;
    std::string data;
};

struct Host
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
    unsigned sendBeforeStart = 0;     // last error of a Send before the answer
    std::string path;                 // request path the server read back
    std::string digestUser, digestCnonce, digestNonce;
    std::vector<std::string> httpUrls;    // plain requests of the HTTP server
    unsigned smallInfoError = 0;

    void Add(const Event& e)
    {
        {
            std::lock_guard<std::mutex> lk(m);
            events.push_back(e);
        }
        cv.notify_all();
    }
    template <class P> bool WaitFor(P pred, int ms = 10000)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(events); });
    }
    std::vector<Event> Snapshot()
    {
        std::lock_guard<std::mutex> lk(m);
        return events;
    }
};

bool HasClose(const std::vector<Event>& ev)
{
    for (auto& e : ev) if (e.type == 8) return true;
    return false;
}

unsigned CloseStatus(const std::vector<Event>& ev)
{
    for (auto& e : ev) if (e.type == 8) return e.status;
    return 0xFFFF;
}

// Listener connections: answered and echoed from inside the callback, closed on type 8.
void ListenCallback(int h, NET_WEBSOCKET_CB_DATA* d, void* user)
{
    auto* host = (Host*)user;
    Event e{h, d->dwMsgType, d->dwStatus, d->bFin, std::string((const char*)d->pData, d->pData ? d->dwDataLen : 0)};
    if (d->dwMsgType == NET_WEBSOCKET_MSG_REQUEST) {
        char c = 'x';
        unsigned sendError = NET_WEBSOCKETSERVER_Send(h, 1, 1, &c, 1) ? 0 : LANYX_GetLastError();
        char url[256] = {0};
        NET_WEBSOCKETSERVER_GetParam(h, ENUM_UTILS_WEBSOCKET_REQ_URL, nullptr, 0, url, sizeof(url) - 1);
        {
            // Sessions of one listener call back from several threads.
            std::lock_guard<std::mutex> lk(host->m);
            if (sendError != 0) host->sendBeforeStart = sendError;
            host->path = url;
        }
        NET_WEBSOCKETSERVER_SetParam(h, ENUM_UTILS_WEBSOCKET_CUSTOM, (void*)"X-Served-By", 11, (void*)"lanyx", 5);
        EXPECT_TRUE(NET_WEBSOCKETSERVER_Start(h)) << LANYX_GetLastError();
    } else if (d->dwMsgType <= 2) {
        EXPECT_TRUE(NET_WEBSOCKETSERVER_Send(h, d->dwMsgType, d->bFin, d->pData, d->dwDataLen)) << LANYX_GetLastError();
    } else if (d->dwMsgType == 8) {
        host->Add(e);
        EXPECT_TRUE(NET_WEBSOCKETSERVER_Close(h)) << LANYX_GetLastError();
        return;
    }
    host->Add(e);
}

// Upgraded HTTP connections; plain requests get a page that opens a WebSocket.
// Set by the tests while the server runs: read and written under its lock.
std::mutex g_pageLock;
std::string g_page;

void SetPage(const std::string& page)
{
    std::lock_guard<std::mutex> lk(g_pageLock);
    g_page = page;
}

std::string Page()
{
    std::lock_guard<std::mutex> lk(g_pageLock);
    return g_page;
}

void HttpCallback(int h, NET_HTTPSERVER_CB_DATA* d, void* user)
{
    auto* host = (Host*)user;
    if (!d->bWebsocket) {
        if (d->dwStatus == HTTP_DATA_COMPLETE) {
            NET_HTTPSERVER_GENERAL_INFO info;
            memset(&info, 0, sizeof(info));
            NET_HTTPSERVER_GetParam(h, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &info, sizeof(info));
            {
                std::lock_guard<std::mutex> lk(host->m);
                host->httpUrls.push_back(info.szURL);
            }
            host->cv.notify_all();
            unsigned code = 200;
            NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &code, 4);
            NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_HEADER, (void*)"Content-Type", 12, (void*)"text/html", 9);
            std::string page = Page();
            NET_HTTPSERVER_SetParam(h, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, (void*)page.data(), (unsigned)page.size());
            NET_HTTPSERVER_Reply(h, 0);
        } else if (d->dwStatus >= HTTP_LINK_RECV_TIMEOUT) {
            NET_HTTPSERVER_Close(h, 0);
        }
        return;
    }
    Event e{h, d->dwMsgType, d->dwStatus, d->bFin, std::string((const char*)d->pData, d->pData ? d->dwDataLen : 0)};
    if (d->dwMsgType == NET_WEBSOCKET_MSG_REQUEST) {
        char small[64];
        if (!NET_HTTPSERVER_GetParamV2(h, 0, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, small, sizeof(small))) {
            unsigned err = LANYX_GetLastError();
            std::lock_guard<std::mutex> lk(host->m);
            host->smallInfoError = err;
        }
        NET_HTTPSERVER_GENERAL_INFO_V2 info;
        memset(&info, 0, sizeof(info));
        EXPECT_TRUE(NET_HTTPSERVER_GetParamV2(h, 0, ENUM_HTTP_SERVER_GENERAL_INFO, nullptr, 0, &info, sizeof(info)));
        char c = 'x';
        unsigned sendError = NET_HTTPSERVER_Send(h, 1, 1, &c, 1) ? 0 : LANYX_GetLastError();
        {
            // Sessions of both listeners call back from several threads.
            std::lock_guard<std::mutex> lk(host->m);
            host->path = info.szURL;
            host->digestUser = info.szUserName;
            host->digestCnonce = info.szCnonce;
            host->digestNonce = info.szNonce;
            if (sendError != 0) host->sendBeforeStart = sendError;
        }
        EXPECT_TRUE(NET_HTTPSERVER_ReplyV2(h, 0, 0)) << LANYX_GetLastError();
    } else if (d->dwMsgType <= 2) {
        std::string text((const char*)d->pData, d->dwDataLen);
        if (text == "frag-please") {
            // One message in three frames.
            EXPECT_TRUE(NET_HTTPSERVER_Send(h, 1, 0, (void*)"a", 1));
            EXPECT_TRUE(NET_HTTPSERVER_Send(h, 0, 0, (void*)"b", 1));
            EXPECT_TRUE(NET_HTTPSERVER_Send(h, 0, 1, (void*)"c", 1));
            host->Add(e);
            return;
        }
        EXPECT_TRUE(NET_HTTPSERVER_Send(h, (unsigned char)d->dwMsgType, (int)d->bFin, d->pData, d->dwDataLen));
    } else if (d->dwMsgType == 8) {
        host->Add(e);
        NET_HTTPSERVER_Close(h, 0);
        return;
    }
    host->Add(e);
}

std::string Peer(const std::string& args, int limit = 40)
{
    return LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/websocket_peer.py " + args, limit);
}

class WebsocketServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void TearDown() override
    {
        if (listen >= 0) {
            EXPECT_TRUE(NET_WEBSOCKETSERVER_DestroyListen(listen));
        }
        if (httpListen >= 0) {
            EXPECT_TRUE(NET_HTTPSERVER_DestroyListen(httpListen));
        }
    }
    void StartListener(unsigned recvTimeoutMs = 0, unsigned heartbeatMs = 0)
    {
        NET_WEBSOCKETSERVER_LISTEN_PARAM p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szIP, "127.0.0.1");
        p.fnCB = &ListenCallback;
        p.pUserData = &host;
        p.dwRecvTimeOut = recvTimeoutMs;
        p.dwHeartbeatInterval = heartbeatMs;
        for (int i = 0; i < 5 && listen < 0; ++i) {
            port = LanyxTest::UnusedLoopbackPort();
            p.wPort = (unsigned short)port;
            listen = NET_WEBSOCKETSERVER_CreateListen(&p);
        }
        ASSERT_GE(listen, 0) << LANYX_GetLastError();
    }
    void StartHttp()
    {
        NET_HTTPSERVER_LISTEN_PARAM_EX p;
        memset(&p, 0, sizeof(p));
        strcpy(p.szListenIP, "127.0.0.1");
        p.fnCB = &HttpCallback;
        p.pUserData = &host;
        p.dwHeartbeatInterval = 1000;
        p.dwRecvTimeout = 30000;
        for (int i = 0; i < 5 && httpListen < 0; ++i) {
            port = LanyxTest::UnusedLoopbackPort();
            p.wPort = (unsigned short)port;
            httpListen = NET_HTTPSERVER_CreateListenEx(&p);
        }
        ASSERT_GE(httpListen, 0) << LANYX_GetLastError();
    }

    Host host;
    int listen = -1;
    int httpListen = -1;
    int port = 0;
};

void ExpectEchoed(const std::string& out)
{
    EXPECT_NE(out.find("\"text\": \"hello\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"binary\": [0, 1, 255]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"big_ok\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"fragmented\": \"frag-mented\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"pong\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"close_code\": 4000"), std::string::npos) << out;
}

// Frames of one connection as the host saw them, in order.
std::string FrameLog(const std::vector<Event>& ev)
{
    std::string s;
    for (auto& e : ev) {
        if (e.type > 2) continue;
        s += std::to_string(e.type) + (e.fin ? "F" : "-") + std::to_string(e.data.size()) + " ";
    }
    return s;
}

TEST_F(WebsocketServerTest, ListenerEchoesPythonClientTextBinaryBigFragmentedPingAndClose)
{
    StartListener();
    std::string out = Peer("echo ws://127.0.0.1:" + std::to_string(port) + "/room%201?x=1");
    ExpectEchoed(out);
    ASSERT_TRUE(host.WaitFor(HasClose));
    auto ev = host.Snapshot();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].type, (unsigned)NET_WEBSOCKET_MSG_REQUEST);
    EXPECT_NE(ev[0].data.find("Sec-WebSocket-Key:"), std::string::npos);
    EXPECT_EQ(host.path, "/room 1?x=1");
    EXPECT_EQ(host.sendBeforeStart, 12u);
    // The fragmented message reached the host as its three frames.
    EXPECT_EQ(FrameLog(ev), "1F5 2F3 2F1048576 1-5 0-4 0-2 0F0 ");
    EXPECT_EQ(CloseStatus(ev), 0u);
}

TEST_F(WebsocketServerTest, HostileFramesGetOneCloseCodeAndNothingElse)
{
    StartListener();
    struct Case { const char* name; const char* answer; unsigned status; };
    const Case cases[] = {
        {"huge_length", "close:1002", 11},
        {"too_big", "close:1009", 43},
        {"unmasked", "close:1002", 11},
        {"long_control", "close:1002", 11},
        {"fragmented_control", "close:1002", 11},
        {"orphan_continuation", "close:1002", 11},
        {"bad_utf8", "close:1007", 11},
        {"bad_utf8_split", "op1 close:1007", 11},          // the valid first piece is echoed
        {"new_message_inside_fragmented", "op1 close:1002", 11},
        {"reserved_bits", "close:1002", 11},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lk(host.m);
            host.events.clear();
        }
        std::string out = Peer("raw " + std::to_string(port) + " " + c.name, 20);
        EXPECT_EQ(out, std::string(c.answer) + "\n") << c.name;
        ASSERT_TRUE(host.WaitFor(HasClose)) << c.name;
        EXPECT_EQ(CloseStatus(host.Snapshot()), c.status) << c.name;
    }
    // A request whose blank line comes in a later read is answered, then served.
    EXPECT_EQ(Peer("raw " + std::to_string(port) + " split_request", 20), "op1\n");
}

// Reserved opcodes and close codes (RFC 6455 5.2, 7.4): a close the client may send is answered with its
// code (an empty one with an empty one); a code never sent on the wire or not assigned fails the
// connection with 1002, a reason that is not UTF-8 with 1007.
TEST_F(WebsocketServerTest, ReservedOpcodesAndCloseCodesAreChecked)
{
    StartListener();
    struct Case { const char* name; const char* answer; unsigned status; };
    const Case cases[] = {
        {"opcode_3", "close:1002", 11},
        {"opcode_7", "op1 close:1002", 11},
        {"opcode_11", "close:1002", 11},
        {"opcode_15", "close:1002", 11},
        {"close_empty", "op1 close:empty", 0},
        {"close_1000_reason", "close:1000", 0},
        {"close_1001", "close:1001", 0},
        {"close_1011", "close:1011", 0},
        {"close_1014", "close:1014", 0},
        {"close_3000", "close:3000", 0},
        {"close_4999", "close:4999", 0},
        {"close_0", "close:1002", 11},
        {"close_999", "close:1002", 11},
        {"close_1004", "close:1002", 11},
        {"close_1005", "op1 close:1002", 11},
        {"close_1006", "close:1002", 11},
        {"close_1015", "close:1002", 11},
        {"close_1016", "close:1002", 11},
        {"close_2999", "close:1002", 11},
        {"close_5000", "close:1002", 11},
        {"close_bad_utf8_reason", "close:1007", 11},
        {"close_split_utf8_reason", "close:1007", 11},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lk(host.m);
            host.events.clear();
        }
        EXPECT_EQ(Peer("raw " + std::to_string(port) + " " + c.name, 20), std::string(c.answer) + "\n") << c.name;
        ASSERT_TRUE(host.WaitFor(HasClose)) << c.name;
        EXPECT_EQ(CloseStatus(host.Snapshot()), c.status) << c.name;
    }
}

// An opening request the listener refuses is answered in HTTP and the connection ends without a close
// frame (RFC 6455 4.2.2); the host hears of the refusal as the end of the connection.
TEST_F(WebsocketServerTest, RefusedOpeningRequestsAreAnsweredInHttp)
{
    StartListener();
    struct Case { const char* name; const char* answer; };
    const Case cases[] = {
        {"no_key", "HTTP/1.1 400 Bad Request | closed"},
        {"version_8", "HTTP/1.1 426 Upgrade Required | Sec-WebSocket-Version: 13 | closed"},
        {"no_version", "HTTP/1.1 400 Bad Request | closed"},
        {"plain_get", "HTTP/1.1 400 Bad Request | closed"},
        {"post", "HTTP/1.1 400 Bad Request | closed"},
        {"no_upgrade", "HTTP/1.1 400 Bad Request | closed"},
        {"too_long", "HTTP/1.1 431 Request Header Fields Too Large | closed"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lk(host.m);
            host.events.clear();
        }
        EXPECT_EQ(Peer("refused " + std::to_string(port) + " " + c.name, 20), std::string(c.answer) + "\n") << c.name;
        ASSERT_TRUE(host.WaitFor(HasClose)) << c.name;
        for (const Event& e : host.Snapshot()) EXPECT_NE(e.type, (unsigned)NET_WEBSOCKET_MSG_REQUEST) << c.name;
    }
    // The listener still serves a good client.
    ExpectEchoed(Peer("echo ws://127.0.0.1:" + std::to_string(port) + "/after"));
}

TEST_F(WebsocketServerTest, HttpServerUpgradeEchoesAndReportsPathAndDigestFields)
{
    StartHttp();
    std::string out = Peer("echo ws://127.0.0.1:" + std::to_string(port)
                           + "/chat%20room 'Authorization: Digest username=\"alice\", cnonce=\"CN1\", nonce=\"N0\", uri=\"/chat\"'");
    ExpectEchoed(out);
    ASSERT_TRUE(host.WaitFor(HasClose));
    EXPECT_EQ(host.path, "/chat room");
    EXPECT_EQ(host.digestUser, "alice");
    EXPECT_EQ(host.digestNonce, "N0");          // the cnonce key does not hide the nonce
    EXPECT_EQ(host.digestCnonce, "CN1");
    EXPECT_EQ(host.smallInfoError, 17u);        // a buffer below the record is refused, not overrun
    EXPECT_EQ(host.sendBeforeStart, 12u);
    // Plain requests on the same server still get their page.
    SetPage("plain");
    EXPECT_EQ(LanyxTest::RunCommand("curl -s --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/"), "plain");
}

TEST_F(WebsocketServerTest, HttpServerUpgradeRefusesHostileFrameAndReportsSilence)
{
    StartHttp();
    // The upgraded connection checks opcodes and close codes as the listener's sessions do.
    for (const char* c : {"unmasked", "opcode_11", "close_1005", "close_bad_utf8_reason"}) {
        const std::string want = std::string(c) == "close_1005" ? "op1 close:1002\n"
                                 : std::string(c) == "close_bad_utf8_reason" ? "close:1007\n" : "close:1002\n";
        EXPECT_EQ(Peer("raw " + std::to_string(port) + " " + c + " /u", 20), want) << c;
        ASSERT_TRUE(host.WaitFor(HasClose)) << c;
        EXPECT_EQ(CloseStatus(host.Snapshot()), 11u) << c;
        std::lock_guard<std::mutex> lk(host.m);
        host.events.clear();
    }
    // A client that never answers the pings: found silent at the next check.
    auto t0 = std::chrono::steady_clock::now();
    std::string out = Peer("raw " + std::to_string(port) + " silent /s", 20);
    ASSERT_TRUE(host.WaitFor(HasClose, 8000));
    EXPECT_EQ(CloseStatus(host.Snapshot()), 10u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
}

// Slow and silent peers: bytes alone put no time-out off, complete frames (and the opening request)
// do. On the listener (2 s of silence allowed, heartbeat 1 s): a peer that sends nothing, one that
// sends its opening request a byte every 300 ms, one that sends a masked text frame a byte every
// 300 ms after its handshake (10.8 s a frame); on an upgraded HTTP connection (one unanswered ping allowed,
// heartbeat 1 s), the same slow frame. Each is ended within a few heartbeats.
TEST_F(WebsocketServerTest, SlowAndSilentPeersAreEndedByTheReceiveTimeout)
{
    StartListener(2000, 1000);
    const int wsPort = port;
    StartHttp();
    const std::string request = "GET /slow HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // A masked text frame of 30 bytes: 36 bytes, 10.8 s at this pace.
    const std::string frame = std::string("\x81\x9e\x01\x02\x03\x04", 6) + std::string(30, 'a');
    struct Case { const char* name; int port; std::string prefix, trickle; int ms; } cases[] = {
        {"listener, silent", wsPort, "", "", 0},
        {"listener, slow opening request", wsPort, "", request, 0},
        {"listener, slow frame", wsPort, request, frame, 0},
        {"upgraded, slow frame", port, request, frame, 0}};
    std::vector<std::thread> peers;
    for (auto& c : cases) {
        peers.emplace_back([&c] { c.ms = LanyxTest::TrickleUntilClosed((unsigned short)c.port, c.prefix, c.trickle, 300, 12000); });
    }
    for (auto& t : peers) t.join();
    for (auto& c : cases) {
        printf("%s: ended after %d ms\n", c.name, c.ms);
        EXPECT_GE(c.ms, 0) << c.name;
        EXPECT_LT(c.ms, 8000) << c.name;
    }
}

// Reads from fd until `want` bytes or the end of the header block have come.
std::string ReadFor(int fd, size_t want, bool untilBlockEnd, int ms = 20000)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (untilBlockEnd ? out.find("\r\n\r\n") == std::string::npos : out.size() < want) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, left) <= 0) break;
        char buf[512];
        ssize_t r = recv(fd, buf, untilBlockEnd ? 1 : std::min(sizeof(buf), want - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, (size_t)r);
    }
    return out;
}

// The next frame of `want` bytes from the server, past the pings its heartbeat sends meanwhile.
std::string ReadFrameSkippingPings(int fd, size_t want)
{
    std::string head = ReadFor(fd, 2, false);
    while (head.size() == 2 && (unsigned char)head[0] == 0x89) {
        size_t n = (unsigned char)head[1] & 0x7f;
        if (n != 0 && ReadFor(fd, n, false).size() != n) return head;
        head = ReadFor(fd, 2, false);
    }
    return head.size() == 2 && want > 2 ? head + ReadFor(fd, want - 2, false) : head;
}

// 1000 listener sessions, each idle after its opening handshake: what the server holds for them
// stays under a bound of live heap each (the opening request, the answer and the header texts
// are not kept at their largest size). Afterwards every session still reports its path and the
// client's extra header, and echoes a text frame.
TEST_F(WebsocketServerTest, IdleUpgradedSessionsHoldLittleHeap)
{
    const int kConns = 1000;
    // Live heap one idle session may hold: the session with its connection state and link
    // (~3 KB; a link holding its blocking-receive scratch and extra parameters, ~1.1 KB
    // more, breaks the bound).
    const size_t kPerSessionMax = 3584;
    StartListener(60000, 1000);
    std::vector<int> fds;
    size_t uBefore = LanyxTest::LiveHeapBytes();
    for (int i = 0; i < kConns; ++i) {
        int fd = LanyxTest::ConnectLoopback((uint16_t)port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
        std::string req = "GET /idle/" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nX-Client: c"
                          + std::to_string(i) + "\r\n\r\n";
        ASSERT_TRUE(LanyxTest::SendAll(fd, req)) << i;
    }
    for (int i = 0; i < kConns; ++i) {
        std::string answer = ReadFor(fds[i], 0, true);
        ASSERT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << i << ": " << answer;
        ASSERT_NE(answer.find("X-Served-By: lanyx\r\n"), std::string::npos) << i;
    }
    std::vector<int> handles(kConns, -1);
    ASSERT_TRUE(host.WaitFor([&](const std::vector<Event>& ev) {
        int n = 0;
        for (auto& e : ev) {
            if (e.type != NET_WEBSOCKET_MSG_REQUEST) continue;
            size_t at = e.data.find("/idle/");
            if (at != std::string::npos) handles[std::stoi(e.data.substr(at + 6))] = e.handle;
            ++n;
        }
        return n == kConns;
    }, 20000));
    {
        std::lock_guard<std::mutex> lk(host.m);
        std::vector<Event>().swap(host.events);
    }
    size_t uHeld = 0;
    bool bUnder = LanyxTest::WaitUntil(
        [&] {
            size_t uNow = LanyxTest::LiveHeapBytes();
            uHeld = uNow > uBefore ? uNow - uBefore : 0;
            return uHeld / kConns <= kPerSessionMax;
        },
        10000, 50);
    printf("%d idle WebSocket sessions: live heap %zu -> +%zu bytes, %zu bytes a session\n", kConns, uBefore, uHeld,
           uHeld / kConns);
    EXPECT_TRUE(bUnder) << uHeld / kConns << " bytes a session";
    for (int i = 0; i < kConns; ++i) {
        char url[64] = {0};
        ASSERT_TRUE(NET_WEBSOCKETSERVER_GetParam(handles[i], ENUM_UTILS_WEBSOCKET_REQ_URL, nullptr, 0, url, sizeof(url) - 1)) << i;
        EXPECT_EQ(std::string(url), "/idle/" + std::to_string(i));
        char value[64] = {0};
        ASSERT_TRUE(NET_WEBSOCKETSERVER_GetParam(handles[i], ENUM_UTILS_WEBSOCKET_CUSTOM, (void*)"X-Client", 8, value,
                                                 sizeof(value) - 1)) << i;
        EXPECT_EQ(std::string(value), "c" + std::to_string(i));
    }
    // A masked text frame "hello" on every connection comes back unmasked (the heartbeat's pings
    // may come first on a slow run).
    const std::string frame = std::string("\x81\x85\x01\x02\x03\x04", 6) + std::string("\x69\x67\x6f\x68\x6e", 5);
    for (int i = 0; i < kConns; ++i) ASSERT_TRUE(LanyxTest::SendAll(fds[i], frame)) << i;
    for (int i = 0; i < kConns; ++i) ASSERT_EQ(ReadFrameSkippingPings(fds[i], 7), std::string("\x81\x05hello", 7)) << i;
    for (int fd : fds) close(fd);
    EXPECT_TRUE(host.WaitFor([&](const std::vector<Event>& ev) {
        int n = 0;
        for (auto& e : ev) n += e.type == 8;
        return n == kConns;
    }, 30000));
}

// The page opens a WebSocket to the server that served it, exchanges text,
// binary, 1 MiB and a fragmented message from the server (pings go out every
// heartbeat meanwhile), closes with 4001 and reports the close code it got back.
const char* kChromiumPage = R"(<!doctype html><html><body><script>
const ws = new WebSocket("ws://" + location.host + "/ws");
ws.binaryType = "arraybuffer";
const log = [];
let step = 0;
const big = new Uint8Array(1 << 20);
for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 255;
ws.onopen = () => ws.send("hello");
ws.onmessage = (e) => {
  if (step == 0) { log.push("text:" + e.data); ws.send(new Uint8Array([0, 1, 255]).buffer); }
  else if (step == 1) { log.push("bin:" + new Uint8Array(e.data).join(",")); ws.send(big); }
  else if (step == 2) {
    const b = new Uint8Array(e.data);
    let ok = b.length == big.length;
    for (let i = 0; ok && i < b.length; i++) if (b[i] != big[i]) ok = false;
    log.push("big:" + ok);
    setTimeout(() => ws.send("frag-please"), 1500);
  }
  else if (step == 3) { log.push("frag:" + e.data); ws.send("report:" + log.join("|")); }
  else if (step == 4) { ws.close(4001, "done"); }
  step++;
};
ws.onclose = (e) => fetch("/result?code=" + e.code + "&clean=" + e.wasClean);
</script></body></html>)";

TEST_F(WebsocketServerTest, ChromiumPageTalksToTheUpgradedHttpServer)
{
    if (LanyxTest::RunQuiet("command -v chromium >/dev/null") != 0) {
        GTEST_SKIP() << "chromium is not installed (Debian package chromium): browser test skipped";
    }
    SetPage(kChromiumPage);
    StartHttp();
    std::string dir = LanyxTest::MakeTempDir("lanyx_chromium_");
    std::string pidFile = dir + "/pid";
    std::string cmd = "setsid sh -c 'echo $$ > " + pidFile + "; exec timeout -k 2 60 chromium --headless=new "
                      + std::string(geteuid() == 0 ? "--no-sandbox " : "")
                      + "--disable-gpu --disable-background-networking --disable-extensions --disable-sync "
                        "--no-first-run --no-default-browser-check --user-data-dir=" + dir + "/profile "
                        "http://127.0.0.1:" + std::to_string(port) + "/' >/dev/null 2>&1";
    std::thread browser([&] { LanyxTest::RunQuiet(cmd); });
    auto gotResult = [&](const std::vector<Event>&) {
        for (auto& u : host.httpUrls) if (u.rfind("/result", 0) == 0) return true;
        return false;
    };
    bool done = host.WaitFor(gotResult, 45000);
    std::string pid = LanyxTest::ReadWholeFile(pidFile);
    if (!pid.empty()) kill(-atoi(pid.c_str()), SIGTERM);
    browser.join();
    LanyxTest::RemoveTree(dir);
    ASSERT_TRUE(done);
    std::string report;
    for (auto& e : host.Snapshot()) if (e.data.rfind("report:", 0) == 0) report = e.data;
    EXPECT_EQ(report, "report:text:hello|bin:0,1,255|big:true|frag:abc");
    std::string result;
    for (auto& u : host.httpUrls) if (u.rfind("/result", 0) == 0) result = u;
    EXPECT_EQ(result, "/result?code=4001&clean=true");
    EXPECT_EQ(host.path, "/ws");
}

// Handle and argument errors of the connection exports, on a listener session that is open and on
// handles past the tables (4096 WebSocket server sessions, 40960 HTTP server sessions): a locked call
// reports its lock's code, an unlocked one finds no session (12); a send without data fails with 8 and
// its log line.
TEST(WebsocketServerCodes, ExportErrorsGiveTheirCodes)
{
    ASSERT_TRUE(LANYX_Init());
    std::string dir = LanyxTest::MakeTempDir("lanyx_wscodes_");
    ASSERT_TRUE(LANYX_SetLogToFile(1, dir.c_str(), 0));
    Host host;
    int listen = -1, port = 0;
    NET_WEBSOCKETSERVER_LISTEN_PARAM p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szIP, "127.0.0.1");
    p.fnCB = [](int h, NET_WEBSOCKET_CB_DATA* d, void* user) {
        if (d->dwMsgType == NET_WEBSOCKET_MSG_REQUEST) {
            EXPECT_TRUE(NET_WEBSOCKETSERVER_Start(h)) << LANYX_GetLastError();
        }
        ((Host*)user)->Add(Event{h, d->dwMsgType, d->dwStatus, d->bFin, ""});
    };
    p.pUserData = &host;
    for (int i = 0; i < 5 && listen < 0; ++i) {
        port = LanyxTest::UnusedLoopbackPort();
        p.wPort = (unsigned short)port;
        listen = NET_WEBSOCKETSERVER_CreateListen(&p);
    }
    ASSERT_GE(listen, 0) << LANYX_GetLastError();
    int fd = LanyxTest::ConnectLoopback((uint16_t)port);
    ASSERT_GE(fd, 0);
    const char req[] = "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL), (ssize_t)sizeof(req) - 1);
    ASSERT_TRUE(host.WaitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));
    const int h = host.Snapshot()[0].handle;
    char x = 'x';
    unsigned pack = 1024;
    char addr[64];
    struct Case { const char* name; std::function<int()> call; int result; unsigned error; };
    const Case cases[] = {
        {"Send past the table", [&] { return NET_WEBSOCKETSERVER_Send(4096, 1, 1, &x, 1); }, FALSE, 46},
        {"Send far past the table", [&] { return NET_WEBSOCKETSERVER_Send(40960, 1, 1, &x, 1); }, FALSE, 46},
        {"Send negative handle", [&] { return NET_WEBSOCKETSERVER_Send(-1, 1, 1, &x, 1); }, FALSE, 17},
        {"SetParam past the table",
         [&] { return NET_WEBSOCKETSERVER_SetParam(4096, ENUM_UTILS_WEBSOCKET_PACK_LEN, nullptr, 0, &pack, 4); }, FALSE, 46},
        {"GetParam past the table",
         [&] { return NET_WEBSOCKETSERVER_GetParam(4096, ENUM_UTILS_WEBSOCKET_REMOTE_ADDR, nullptr, 0, addr, 64); }, FALSE, 17},
        {"SendWithoutLock past the table", [&] { return NET_WEBSOCKETSERVER_SendWithoutLock(4096, 1, 1, &x, 1); }, FALSE, 12},
        {"Send without data", [&] { return NET_WEBSOCKETSERVER_Send(h, 1, 1, nullptr, 0); }, FALSE, 8},
        {"Send without buffer", [&] { return NET_WEBSOCKETSERVER_Send(h, 2, 1, nullptr, 5); }, FALSE, 8},
        {"SendWithoutLock without data", [&] { return NET_WEBSOCKETSERVER_SendWithoutLock(h, 1, 1, nullptr, 0); }, FALSE, 8},
        {"Send of a close", [&] { return NET_WEBSOCKETSERVER_Send(h, 8, 1, &x, 1); }, FALSE, 8},
        {"Send of an empty frame", [&] { return NET_WEBSOCKETSERVER_Send(h, 1, 1, &x, 0); }, TRUE, 0},
        {"SetParam on the session",
         [&] { return NET_WEBSOCKETSERVER_SetParam(h, ENUM_UTILS_WEBSOCKET_PACK_LEN, nullptr, 0, &pack, 4); }, TRUE, 0},
        {"HTTP ReplyV2_WithoutLock past the table", [&] { return NET_HTTPSERVER_ReplyV2_WithoutLock(40960, 0); }, -1, 12},
        {"HTTP ReplyV2_WithoutLock negative handle", [&] { return NET_HTTPSERVER_ReplyV2_WithoutLock(-1, 0); }, -1, 12},
        {"HTTP SendWithoutLock past the table", [&] { return NET_HTTPSERVER_SendWithoutLock(40960, 1, 1, &x, 1); }, FALSE, 12},
        // No HTTP session exists: the slot lock of an empty table reports 12 before the range.
        {"HTTP ReplyV2 past an empty table", [&] { return NET_HTTPSERVER_ReplyV2(40960, 0, 0); }, -1, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(LANYX_GetLastError(), c.error) << c.name;
    }
    close(fd);
    EXPECT_TRUE(NET_WEBSOCKETSERVER_DestroyListen(listen));
    ASSERT_TRUE(LANYX_Fini());   // the release writes out what the log service holds
    std::string text;
    for (const std::string& name : LanyxTest::ListDir(dir)) text += LanyxTest::ReadWholeFile(dir + "/" + name);
    EXPECT_NE(text.find("[" + std::to_string(h) + "]CWebsocketServerSession::Send, Invalid Param, dwDataLen[0], pBuff[0x0]"),
              std::string::npos) << text.substr(0, 4000);
    LanyxTest::RemoveTree(dir);
}

} // namespace
