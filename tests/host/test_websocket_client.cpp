// WebSocket client through the public header against servers of the
// websockets package and of Node's ws: echo, a Digest-protected server, a
// server restart, hostile frames, the server's close codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace {

struct Seen
{
    unsigned type, status, fin;
    std::string data;
};

struct Client
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<Seen> seen;
    bool echoInCallback = false;
    unsigned sendInCallback = 2;     // result of a Send made from inside the callback

    template <class P> bool WaitFor(P pred, int ms = 10000)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(seen); });
    }
    size_t Count(unsigned type)
    {
        std::lock_guard<std::mutex> lk(m);
        size_t n = 0;
        for (auto& s : seen) n += s.type == type;
        return n;
    }
};

void ClientCB(int h, NET_WEBSOCKET_CB_DATA* d, void* user)
{
    auto* c = (Client*)user;
    Seen s{d->dwMsgType, d->dwStatus, d->bFin, std::string((const char*)d->pData, d->pData ? d->dwDataLen : 0)};
    if (d->dwMsgType == 1 && s.data == "ping-me-back") {
        c->sendInCallback = NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)"from-callback", 13);
    }
    {
        std::lock_guard<std::mutex> lk(c->m);
        c->seen.push_back(s);
    }
    c->cv.notify_all();
}

auto HasText(const std::string& t)
{
    return [t](const std::vector<Seen>& v) {
        for (auto& s : v) if (s.type <= 2 && s.data == t) return true;
        return false;
    };
}

auto HasType(unsigned type, size_t n = 1)
{
    return [type, n](const std::vector<Seen>& v) {
        size_t k = 0;
        for (auto& s : v) k += s.type == type;
        return k >= n;
    };
}

// A websockets server run by Python on a thread until it ends by itself.
struct PyServer
{
    std::thread t;
    std::string out;
    void Start(int port, int secs, const std::string& digest = "")
    {
        std::string args = std::string(LANYX_TEST_DIR) + "/peers/websocket_peer.py server " + std::to_string(port) + " "
                           + std::to_string(secs) + (digest.empty() ? "" : " " + digest);
        t = std::thread([this, args, secs] { out = LanyxTest::RunPython(args, secs + 10); });
        std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port);
        LanyxTest::WaitUntil([&] { return LanyxTest::RunQuiet("bash -c '" + probe + "'") == 0; }, 8000, 50);
    }
    void Join()
    {
        if (t.joinable()) t.join();
    }
    ~PyServer() { Join(); }
};

// A server of Node's ws package (tests/peers/websocket_node_peer.js) run on a
// thread until it ends: after secs, or once `expect` connections have ended.
struct NodeServer
{
    std::thread t;
    std::string out;
    void Start(int port, int secs, int expect)
    {
        std::string cmd = "timeout -k 2 " + std::to_string(secs + 10) + " node " + std::string(LANYX_TEST_DIR)
                          + "/peers/websocket_node_peer.js " + std::to_string(port) + " " + std::to_string(secs) + " "
                          + std::to_string(expect);
        t = std::thread([this, cmd] { out = LanyxTest::RunCommand(cmd); });
        LanyxTest::WaitConnectable((uint16_t)port);
    }
    // The line the server wrote for the connection of path ("" when none).
    std::string LineOf(const std::string& path)
    {
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("\"path\":\"" + path + "\"") != std::string::npos) return line;
        }
        return "";
    }
    void Join()
    {
        if (t.joinable()) t.join();
    }
    ~NodeServer() { Join(); }
};

class WebsocketClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
    void TearDown() override
    {
        if (handle >= 0) {
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(handle));
        }
    }
    int Create(const std::string& url, unsigned char relink = 0, unsigned timeOut = 0, unsigned relinkMs = 0)
    {
        NET_WEBSOCKETCLIENT_PARAM p;
        memset(&p, 0, sizeof(p));
        p.lpReqUrl = url.c_str();
        p.dwReqUrlLen = (unsigned)url.size();
        p.byRelink = relink;
        p.dwTimeOut = timeOut;
        p.dwRelinkInterval = relinkMs;
        p.fnCB = &ClientCB;
        p.pUserData = &client;
        return NET_WEBSOCKETCLIENT_Create(&p);
    }
    // Digest login at url: the wrong password is refused with 11, the right
    // one opens the connection and pEcho comes back; fnWhy adds to a failure.
    void ExpectDigestLogin(const std::string& url, const char* pEcho, const std::function<std::string()>& fnWhy)
    {
        for (const char* password : {"wrong", "secret"}) {
            int h = Create(url);
            ASSERT_GE(h, 0);
            unsigned mode = 1;
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_AUTH_MODE, &mode, 4, nullptr, 0));
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_USER, (void*)"alice", 5, (void*)password,
                                                     (unsigned)strlen(password)));
            BOOL ok = NET_WEBSOCKETCLIENT_Start(h);
            if (std::string(password) == "wrong") {
                EXPECT_FALSE(ok);
                EXPECT_EQ(LANYX_GetLastError(), 11u);
            } else {
                EXPECT_TRUE(ok) << LANYX_GetLastError() << "\n" << fnWhy();
                EXPECT_TRUE(NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)pEcho, (unsigned)strlen(pEcho)));
                EXPECT_TRUE(client.WaitFor(HasText(pEcho)));
            }
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(h));
        }
    }

    Client client;
    int handle = -1;
    int port = LanyxTest::UnusedLoopbackPort();
};

TEST_F(WebsocketClientTest, EchoesThroughPythonServerAndHearsItsClose)
{
    PyServer srv;
    srv.Start(port, 6);
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/echo path");
    ASSERT_GE(handle, 0) << LANYX_GetLastError();
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"x", 1));
    EXPECT_EQ(LANYX_GetLastError(), 12u);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    // The connected event may reach the host just after Start returns.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return client.Count(11) == 1u; }));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"hello", 5));
    ASSERT_TRUE(client.WaitFor(HasText("hello")));
    std::string big(200000, 'q');
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 2, 1, (void*)big.data(), (unsigned)big.size()));
    ASSERT_TRUE(client.WaitFor(HasText(big)));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"ping-me-back", 12));
    ASSERT_TRUE(client.WaitFor(HasText("from-callback")));
    EXPECT_EQ(client.sendInCallback, 1u);
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(handle, 9, 1, (void*)"p", 1));
    EXPECT_EQ(LANYX_GetLastError(), 8u);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"close-me", 8));
    ASSERT_TRUE(client.WaitFor(HasType(8)));
    // The close event carries the server's code and reason; the connection is closed for sending.
    {
        std::lock_guard<std::mutex> lk(client.m);
        for (auto& e : client.seen) {
            if (e.type != 8) continue;
            EXPECT_EQ(e.status, 4002u);
            EXPECT_EQ(e.data, "asked");
        }
    }
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"late", 4));
    EXPECT_EQ(LANYX_GetLastError(), 73u);
}

// One client per hostile frame of a ws server: each answers with its close
// code, ends the TCP connection and tells its host once.
TEST_F(WebsocketClientTest, HostileFramesGetTheirCloseAndTheConnectionEnds)
{
    struct Case { const char* name; unsigned code; };
    const Case cases[] = {
        {"rsv1", 1002}, {"masked", 1002}, {"bad_utf8", 1007}, {"stray_continuation", 1002},
        {"long_ping", 1002}, {"fragmented_ping", 1002}, {"huge_length", 1002}, {"reserved_opcode", 1002},
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    NodeServer srv;
    srv.Start(port, 25, (int)n);
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<int> handles;
    for (const Case& c : cases) {
        clients.emplace_back(new Client);
        NET_WEBSOCKETCLIENT_PARAM p;
        memset(&p, 0, sizeof(p));
        std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/hostile/" + c.name;
        p.lpReqUrl = url.c_str();
        p.dwReqUrlLen = (unsigned)url.size();
        p.dwTimeOut = 60000;          // the silence limit plays no part
        p.fnCB = &ClientCB;
        p.pUserData = clients.back().get();
        int h = NET_WEBSOCKETCLIENT_Create(&p);
        ASSERT_GE(h, 0) << c.name;
        handles.push_back(h);
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Start(h)) << c.name << " " << LANYX_GetLastError();
    }
    srv.Join();
    for (size_t i = 0; i < n; ++i) {
        std::string line = srv.LineOf(std::string("/hostile/") + cases[i].name);
        EXPECT_NE(line.find("\"closeCode\":" + std::to_string(cases[i].code) + ","), std::string::npos) << cases[i].name << ": " << line;
        EXPECT_NE(line.find("\"tcpClosed\":true"), std::string::npos) << cases[i].name << ": " << line;
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return clients[i]->Count(NET_WEBSOCKET_MSG_STATUS) >= 1; }, 10000)) << cases[i].name;
    }
    // A further heartbeat tick passes without a second report.
    EXPECT_FALSE(LanyxTest::WaitUntil([&] {
        for (auto& c : clients) if (c->Count(NET_WEBSOCKET_MSG_STATUS) > 1) return true;
        return false;
    }, 6000, 50));
    for (size_t i = 0; i < n; ++i) {
        {
            std::lock_guard<std::mutex> lk(clients[i]->m);
            for (auto& e : clients[i]->seen) {
                if (e.type == NET_WEBSOCKET_MSG_STATUS) {
                    EXPECT_EQ(e.status, 11u) << cases[i].name;
                }
            }
        }
        EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(handles[i], 1, 1, (void*)"late", 4)) << cases[i].name;
        EXPECT_EQ(LANYX_GetLastError(), 73u) << cases[i].name;
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(handles[i]));
    }
}

// The close codes of a ws server reach the host with their reasons; Send
// after the close handshake fails; handles past the table give 46.
TEST_F(WebsocketClientTest, ServerCloseCodesReachTheHost)
{
    NodeServer srv;
    srv.Start(port, 25, 2);
    Client other;
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/close/4000");
    ASSERT_GE(handle, 0);
    NET_WEBSOCKETCLIENT_PARAM p;
    memset(&p, 0, sizeof(p));
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/close/4001";
    p.lpReqUrl = url.c_str();
    p.dwReqUrlLen = (unsigned)url.size();
    p.fnCB = &ClientCB;
    p.pUserData = &other;
    int h2 = NET_WEBSOCKETCLIENT_Create(&p);
    ASSERT_GE(h2, 0);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(h2)) << LANYX_GetLastError();
    struct Want { Client* c; int h; unsigned code; };
    for (const Want& w : {Want{&client, handle, 4000}, Want{&other, h2, 4001}}) {
        ASSERT_TRUE(w.c->WaitFor(HasType(8))) << w.code;
        std::lock_guard<std::mutex> lk(w.c->m);
        for (auto& e : w.c->seen) {
            if (e.type != 8) continue;
            EXPECT_EQ(e.status, w.code);
            EXPECT_EQ(e.data, "bye-" + std::to_string(w.code));
        }
    }
    for (int h : {handle, h2}) {
        EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)"late", 4));
        EXPECT_EQ(LANYX_GetLastError(), 73u);
    }
    srv.Join();
    for (const char* path : {"/close/4000", "/close/4001"}) {
        EXPECT_NE(srv.LineOf(path).find("\"tcpClosed\":true"), std::string::npos) << path << ": " << srv.LineOf(path);
    }
    // Handles at or past the manager's room.
    unsigned mode = 1;
    for (int bad : {40960, 40961, 1 << 30}) {
        EXPECT_FALSE(NET_WEBSOCKETCLIENT_Send(bad, 1, 1, (void*)"x", 1));
        EXPECT_EQ(LANYX_GetLastError(), 46u) << bad;
        EXPECT_FALSE(NET_WEBSOCKETCLIENT_SetHbInterval(bad, 5000));
        EXPECT_EQ(LANYX_GetLastError(), 46u) << bad;
        EXPECT_FALSE(NET_WEBSOCKETCLIENT_SetParam(bad, ENUM_UTILS_WEBSOCKET_AUTH_MODE, &mode, 4, nullptr, 0));
        EXPECT_EQ(LANYX_GetLastError(), 46u) << bad;
    }
    EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(h2));
}

TEST_F(WebsocketClientTest, AnswersDigestChallengeAndFailsWithWrongPassword)
{
    PyServer srv;
    srv.Start(port, 6, "digest");
    ExpectDigestLogin("ws://127.0.0.1:" + std::to_string(port) + "/secure", "authorized", [] { return std::string(); });
}

// Challenges in the form of RFC 7616: the algorithm as a token with a qop
// list, and no algorithm at all (MD5).
TEST_F(WebsocketClientTest, AnswersRfc7616DigestChallenges)
{
    for (const char* form : {"digest-token", "digest-noalg"}) {
        PyServer srv;
        int p = LanyxTest::UnusedLoopbackPort();
        srv.Start(p, 4, form);
        int h = Create("ws://127.0.0.1:" + std::to_string(p) + "/secure");
        ASSERT_GE(h, 0) << form;
        unsigned mode = 1;
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_AUTH_MODE, &mode, 4, nullptr, 0));
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_USER, (void*)"alice", 5, (void*)"secret", 6));
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Start(h)) << form << " " << LANYX_GetLastError();
        std::string text = std::string("through-") + form;
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)text.data(), (unsigned)text.size())) << form;
        EXPECT_TRUE(client.WaitFor(HasText(text))) << form;
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(h));
    }
}

// Apache with mod_auth_digest in front of a websockets server (through
// mod_proxy_wstunnel): its challenge names the algorithm as the token MD5.
TEST_F(WebsocketClientTest, AnswersApacheDigestInFrontOfAWebsocketsServer)
{
    if (LanyxTest::RunQuiet("test -x /usr/sbin/apache2") != 0) {
        GTEST_SKIP() << "apache2 is not installed (Debian package apache2): Digest test skipped";
    }
    PyServer backend;
    int backendPort = LanyxTest::UnusedLoopbackPort();
    backend.Start(backendPort, 8);
    std::string dir = LanyxTest::MakeTempDir("lanyx_apache_digest_");
    LanyxTest::RunQuiet("chmod 755 " + dir);
    // htdigest line: user:realm:MD5(user:realm:password)
    std::string ha1 = LanyxTest::RunCommandLine("printf %s alice:lanyx-test:secret | md5sum | cut -d' ' -f1");
    LanyxTest::WriteWholeFile(dir + "/digest.pw", "alice:lanyx-test:" + ha1 + "\n");
    LanyxTest::RunQuiet("chmod 644 " + dir + "/digest.pw");
    std::string conf = "ServerRoot /usr/lib/apache2\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) + "\n"
                       "PidFile " + dir + "/httpd.pid\nErrorLog " + dir + "/error.log\nLogLevel warn\n";
    for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest", "proxy", "proxy_http",
                          "proxy_wstunnel"}) {
        conf += std::string("LoadModule ") + m + "_module modules/mod_" + m + ".so\n";
    }
    conf += "<Location /secure>\n  AuthType Digest\n  AuthName \"lanyx-test\"\n  AuthDigestProvider file\n  AuthUserFile " + dir
            + "/digest.pw\n  Require valid-user\n  ProxyPass ws://127.0.0.1:" + std::to_string(backendPort) + "/secure\n</Location>\n";
    LanyxTest::WriteWholeFile(dir + "/httpd.conf", conf);
    std::thread apache([&] { LanyxTest::RunCommand("timeout -k 2 30 /usr/sbin/apache2 -X -f " + dir + "/httpd.conf 2>&1"); });
    EXPECT_TRUE(LanyxTest::WaitConnectable((uint16_t)port));
    ExpectDigestLogin("ws://127.0.0.1:" + std::to_string(port) + "/secure", "via-apache",
                      [&] { return LanyxTest::ReadWholeFile(dir + "/error.log"); });
    // The server started here ends by its pid file.
    std::string pid = LanyxTest::RunCommandLine("cat " + dir + "/httpd.pid");
    if (!pid.empty()) LanyxTest::RunQuiet("kill -TERM " + pid);
    apache.join();
    LanyxTest::RemoveTree(dir);
}

// wss:// with the certificate check on: a self-signed server and one whose
// certificate names another host are refused, the CA-signed one is accepted;
// without the check any certificate is taken.
TEST_F(WebsocketClientTest, WssChecksTheServerCertificateWhenAsked)
{
    std::string dir = LanyxTest::MakeTempDir("lanyx_wss_ca_");
    auto sh = [&](const std::string& cmd) { return LanyxTest::RunQuiet("cd " + dir + " && " + cmd + " >/dev/null 2>&1"); };
    ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=lanyx-test-ca -addext basicConstraints=critical,CA:TRUE "
                 "-addext keyUsage=keyCertSign,cRLSign -keyout ca.key -out ca.pem"), 0);
    struct Leaf { const char* name; const char* san; };
    for (const Leaf& l : {Leaf{"srv", "IP:127.0.0.1"}, Leaf{"other", "DNS:other.example"}, Leaf{"client", "DNS:client.example"}}) {
        LanyxTest::WriteWholeFile(dir + "/" + l.name + ".ext", std::string("subjectAltName=") + l.san + "\n");
        ASSERT_EQ(sh(std::string("openssl req -newkey rsa:2048 -nodes -subj /CN=") + l.name + " -keyout " + l.name + ".key -out " + l.name
                     + ".csr && openssl x509 -req -in " + l.name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "
                     + l.name + ".ext -out " + l.name + ".pem"), 0) << l.name;
    }
    ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                 "-keyout self.key -out self.pem"), 0);
    struct Case { const char* cert; bool verify; bool ok; };
    const Case cases[] = {{"self", true, false}, {"other", true, false}, {"srv", true, true}, {"self", false, true}};
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<std::unique_ptr<PyServer>> servers;
    std::vector<int> ports;
    for (const Case& c : cases) {
        ports.push_back(LanyxTest::UnusedLoopbackPort());
        servers.emplace_back(new PyServer);
        servers.back()->Start(ports.back(), 8, std::string("tls ") + dir + "/" + c.cert + ".pem " + dir + "/" + c.cert + ".key");
    }
    std::string certFile = dir + "/client.pem", keyFile = dir + "/client.key", caFile = dir + "/ca.pem";
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        int h = Create("wss://127.0.0.1:" + std::to_string(ports[i]) + "/tls");
        ASSERT_GE(h, 0) << c.cert;
        if (c.verify) {
            LANYX_HTTP_CERTIFICATE cert;
            memset(&cert, 0, sizeof(cert));
            cert.byVerifyMode = 1;
            cert.pUserCertificateFile = &certFile[0];
            cert.pUserPrivateKeyFile = &keyFile[0];
            cert.pCACertificateFile = &caFile[0];
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_CERTIFICATE, nullptr, 0, &cert, sizeof(cert)));
        }
        BOOL ok = NET_WEBSOCKETCLIENT_Start(h);
        unsigned err = LANYX_GetLastError();
        EXPECT_EQ(ok == TRUE, c.ok) << c.cert << " verify " << c.verify << " error " << err;
        if (!c.ok) {
            EXPECT_EQ(err, 159u) << c.cert;   // the TLS handshake failed
            // The refused session is not lost: without the check it connects.
            LANYX_HTTP_CERTIFICATE off;
            memset(&off, 0, sizeof(off));
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_CERTIFICATE, nullptr, 0, &off, sizeof(off)));
            ok = NET_WEBSOCKETCLIENT_Start(h);
            EXPECT_TRUE(ok) << c.cert << " " << LANYX_GetLastError();
        }
        if (ok) {
            std::string text = std::string("tls-") + c.cert;
            EXPECT_TRUE(NET_WEBSOCKETCLIENT_Send(h, 1, 1, (void*)text.data(), (unsigned)text.size()));
            EXPECT_TRUE(client.WaitFor(HasText(text))) << c.cert;
        }
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(h));
    }
    // Refused settings.
    int h = Create("wss://127.0.0.1:" + std::to_string(ports[0]) + "/tls");
    ASSERT_GE(h, 0);
    LANYX_HTTP_CERTIFICATE bad;
    memset(&bad, 0, sizeof(bad));
    bad.byVerifyMode = 2;
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_CERTIFICATE, nullptr, 0, &bad, sizeof(bad)));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    bad.byVerifyMode = 1;   // no files
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_CERTIFICATE, nullptr, 0, &bad, sizeof(bad)));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(NET_WEBSOCKETCLIENT_SetParam(h, ENUM_UTILS_WEBSOCKET_CERTIFICATE, nullptr, 0, &bad, sizeof(bad) - 1));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(h));
    servers.clear();
    LanyxTest::RemoveTree(dir);
}

TEST_F(WebsocketClientTest, ReconnectsAfterTheServerRestarts)
{
    PyServer first;
    first.Start(port, 2);
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/r", 1, 5000, 1000);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    first.Join();                       // the server is gone
    ASSERT_TRUE(client.WaitFor(HasType(13), 15000));
    PyServer second;
    second.Start(port, 20);
    ASSERT_TRUE(client.WaitFor(HasType(14), 15000));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    // The connected event may reach the host just after Start returns.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return client.Count(11) == 2u; }));
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"again", 5));
    EXPECT_TRUE(client.WaitFor(HasText("again")));
    EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(handle));
    handle = -1;
}

// The host sends from a thread of its own and from inside its callbacks while
// the server closes and the client reconnects and shakes hands again (under
// ThreadSanitizer: no lock-order inversion among the member lock, the
// session's mutexes and the link's async handle).
TEST_F(WebsocketClientTest, SendsFromHostAndCallbacksWhileReconnecting)
{
    PyServer srv;
    srv.Start(port, 25);
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/busy", 1, 5000, 1000);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << LANYX_GetLastError();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"ping-me-back", 12);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto countText = [&](const std::string& t) {
        std::lock_guard<std::mutex> lk(client.m);
        size_t n = 0;
        for (auto& e : client.seen) n += e.type == 1 && e.data == t;
        return n;
    };
    for (unsigned round = 1; round <= 2; ++round) {
        size_t before = countText("from-callback");
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return countText("from-callback") > before; }, 10000)) << round;
        // The server closes; the client reconnects at the next heartbeat tick.
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"close-me", 8) == TRUE; }, 10000));
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return client.Count(NET_WEBSOCKET_MSG_RECONN_END) >= round; }, 20000)) << round;
        ASSERT_TRUE(NET_WEBSOCKETCLIENT_Start(handle)) << round << " " << LANYX_GetLastError();
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return client.Count(11) >= round + 1; }, 10000)) << round;
    }
    size_t before = countText("from-callback");
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return countText("from-callback") > before; }, 10000));
    stop = true;
    sender.join();
    EXPECT_TRUE(NET_WEBSOCKETCLIENT_Destroy(handle));
    handle = -1;
}

// The 101 comes in two reads and the server's first frame rides with its end.
TEST_F(WebsocketClientTest, SplitAnswerAndFrameInTheSameRead)
{
    std::string out;
    std::thread srv([&] {
        out = LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/websocket_peer.py split101 " + std::to_string(port), 20);
    });
    // The raw server takes one connection only: no probe, a pause for it to listen.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    handle = Create("ws://127.0.0.1:" + std::to_string(port) + "/split");
    ASSERT_GE(handle, 0);
    BOOL ok = NET_WEBSOCKETCLIENT_Start(handle);
    EXPECT_TRUE(ok) << LANYX_GetLastError();
    EXPECT_TRUE(client.WaitFor(HasText("first")));
    if (ok) {
        EXPECT_TRUE(NET_WEBSOCKETCLIENT_Send(handle, 1, 1, (void*)"back", 4));
        EXPECT_TRUE(client.WaitFor(HasText("back")));
    }
    srv.join();
}

TEST(WebsocketClientParams, BadUrlsAndParamsAreRefused)
{
    ASSERT_TRUE(LANYX_Init());
    NET_WEBSOCKETCLIENT_PARAM p;
    memset(&p, 0, sizeof(p));
    p.fnCB = &ClientCB;
    for (const char* url : {"ftp://127.0.0.1/", "ws://", "ws://[::1/x", ""}) {
        p.lpReqUrl = url;
        p.dwReqUrlLen = (unsigned)strlen(url);
        EXPECT_EQ(NET_WEBSOCKETCLIENT_Create(&p), -1) << url;
        EXPECT_EQ(LANYX_GetLastError(), 17u) << url;
    }
    EXPECT_EQ(NET_WEBSOCKETCLIENT_Create(nullptr), -1);
    LANYX_Fini();
}

} // namespace
