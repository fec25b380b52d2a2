// DTLS server links: openssl s_client handshakes with cookies and echoes, cookies
// bound to the route, client close (with its close notify) and a new handshake, certificate and set-up
// refusals, a bind failure, 128 sessions and a refused 129th, silent and hostile sources.
#include <algorithm>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "link_cond.h"
#include "security/openssl_api.h"
#include "serverlink/server_link_api.h"
#include "serverlink/server_link_kvt_dtls.h"
#include "serverlink/server_link_mgr.h"
#include "test_link_fixture.h"
#include "test_support.h"
#include "zem_addr.h"
#include "zem_socket.h"

using namespace Ostrix;

namespace {

COpenSSLAPI* A()
{
    return GetOpenSSLAPI();
}

// Echoes every record back with a "re:" prefix.
struct DtlsOwner
{
    std::mutex mu;
    std::vector<std::string> data;
    std::vector<u32> types;
    std::string lastIP;
    u16 wLastPort = 0;
    std::atomic<i32> iHandle{-1};
    std::atomic<u32> dwCount{0};

    static BOOL Cb(void* p, SERVER_LINK_MSG* m) { return ((DtlsOwner*)p)->On(m); }

    // The message is recorded before its echo goes out: a test that has
    // seen the echo reads the peer's address.
    BOOL On(SERVER_LINK_MSG* m)
    {
        {
            std::lock_guard<std::mutex> g(mu);
            if (data.size() < 16)
            {
                data.emplace_back(m->pData, m->dwDataLen);
                types.push_back(m->dwProType);
            }
            lastIP = m->szPeerIP;
            wLastPort = m->wPeerPort;
            dwCount++;
        }
        std::string reply = "re:" + std::string(m->pData, m->dwDataLen);
        SERVER_LINK_SEND_PARAM s{};
        s.pIP = m->szPeerIP;
        s.wPort = m->wPeerPort;
        s.pData = (char*)reply.data();
        s.dwDataLen = (u32)reply.size();
        Interim_ServerLinkSendData(iHandle, &s);
        return TRUE;
    }
};

std::string& CertDir()
{
    static std::string s;
    return s;
}

SERVER_LINK_COND DtlsCond(DtlsOwner* o, u32 dwVersion, const std::string& cert, const std::string& key,
                          const char* ip)
{
    LINK_EX_PARAM ex{};
    ex.dwSSLVersion = dwVersion;
    ex.pUserCertificateFile = (char*)cert.c_str();
    ex.pUserPrivateKeyFile = (char*)key.c_str();
    SERVER_LINK_COND c{};
    c.pIP = (char*)ip;
    c.byProType = ENUM_SERVER_LINK_KVT_DTLS;
    c.dwRecvTimeout = 1000;
    c.fnDataCallBack = DtlsOwner::Cb;
    c.pUserData = o;
    memcpy(c.byParam, &ex, offsetof(LINK_EX_PARAM, byCmdAsync));
    return c;
}

i32 CreateDtls(DtlsOwner* o, u32 dwVersion, const std::string& cert, const std::string& key,
               const char* ip = "127.0.0.1")
{
    SERVER_LINK_COND c = DtlsCond(o, dwVersion, cert, key, ip);
    o->iHandle = Interim_CreateServerLink(&c);
    return o->iHandle;
}

i32 CreateDtls(DtlsOwner* o)
{
    return CreateDtls(o, 11, CertDir() + "/srv.pem", CertDir() + "/srv.key");
}

CServerLinkKVTDTLS* LinkOf(i32 h)
{
    return dynamic_cast<CServerLinkKVTDTLS*>(
        static_cast<CServerLinkBase*>(GetCoreGlobalCtrl()->GetServerLinkMgr()->GetMember(h)));
}

size_t OpenFds()
{
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
    {
        n++;
    }
    return n;
}

std::string SClient(const std::string& flags, u16 port, const std::string& line, const char* host = "127.0.0.1")
{
    return LanyxTest::RunCommand("(printf '" + line + "\\n'; sleep 1) | timeout -k 2 10 openssl s_client " + flags +
                                 " -connect " + host + ":" + std::to_string(port) + " 2>&1");
}

// A DTLS client on the core's OpenSSL table over a connected non-blocking UDP socket.
struct DtlsPeer
{
    ZEM_SOCKET s = ZEM_INVALID_SOCKET;
    SSL* ssl = nullptr;

    ~DtlsPeer() { Close(); }

    void Close()
    {
        FreeSSL();
        if (s != ZEM_INVALID_SOCKET)
        {
            ZEM_CloseSocket(s, FALSE);
            s = ZEM_INVALID_SOCKET;
        }
    }
    void FreeSSL()
    {
        if (ssl != nullptr)
        {
            A()->SSLTrans_free(ssl);
            ssl = nullptr;
        }
    }
    bool Open(u16 port)
    {
        s = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
        ZEM_ADDR_T a{};
        return s != ZEM_INVALID_SOCKET && ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", port, &a) == 0 &&
               ZEM_ConnectWithTimeOut(s, &a, 1000) == 0 && ZEM_SetNonBlock(s, TRUE) == 0;
    }
    u16 LocalPort()
    {
        ZEM_ADDR_T a{};
        ZEM_GetAddrBySockFd(s, &a, nullptr);
        return ZEM_GetAddrPort(&a);
    }
    // A datagram lost on a busy machine: on a non-blocking socket the session
    // resends its last flight only when asked, once its timer has run out.
    void ResendLostFlight() { A()->SSLTrans_ctrl(ssl, DTLS_CTRL_HANDLE_TIMEOUT_VALUE, 0, nullptr, 0); }
    // A new session on the socket; bStep: send the first ClientHello only.
    bool Start(SSL_CTX* ctx, u16 port, bool bStep = false, int iMs = 4000)
    {
        FreeSSL();
        ssl = A()->SSLTrans_new(ctx, nullptr);
        BIO* b = A()->SSLTrans_bio_new_dgram((int)s, 0);
        if (ssl == nullptr || b == nullptr)
        {
            return false;
        }
        unsigned char peer[128] = {0};
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        memcpy(peer, &sin, sizeof(sin));
        A()->SSLTrans_BIO_ctrl(b, 32 /* set connected */, 0, peer, 0);
        A()->SSLTrans_set_bio(ssl, b, b);
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(iMs))
        {
            int r = A()->SSLTrans_connect(ssl, -1);
            if (r == 1)
            {
                return true;
            }
            if (bStep || A()->SSLTrans_get_error(ssl, r, -1) != SSL_ERROR_WANT_READ_VALUE)
            {
                return false;
            }
            ResendLostFlight();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string Echo(const std::string& m, int iMs = 3000)
    {
        if (A()->SSLTrans_write(ssl, m.data(), (int)m.size(), -1) != (int)m.size())
        {
            return "write failed";
        }
        char buf[8192];
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(iMs))
        {
            int n = A()->SSLTrans_read(ssl, buf, sizeof(buf), -1);
            if (n > 0)
            {
                return std::string(buf, (size_t)n);
            }
            if (A()->SSLTrans_get_error(ssl, n, -1) != SSL_ERROR_WANT_READ_VALUE)
            {
                return "read failed";
            }
            ResendLostFlight();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "no answer";
    }
};

class ServerLinkKvtDtlsTest : public LinkTestKit::CoreSuite
{
protected:
    static void SetUpTestSuite()
    {
        LinkTestKit::CoreSuite::SetUpTestSuite();
        CertDir() = LanyxTest::MakeTempDir("lanyx_dtls_");
        std::string d = CertDir();
        LanyxTest::RunCommand("cd " + d +
                              " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                              " -keyout srv.key -out srv.pem 2>/dev/null"
                              " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger"
                              " -keyout cli.key -out cli.pem 2>/dev/null");
        // The table is loaded with the first TLS object.
        DtlsOwner o;
        i32 h = CreateDtls(&o);
        ASSERT_GE(h, 0);
        Interim_DestroyServerLink(h);
        s_pCtx = A()->SSLTrans_CTX_new(A()->m_fnDTLSClientMethod(), nullptr);
        ASSERT_NE(s_pCtx, nullptr);
    }
    static void TearDownTestSuite()
    {
        A()->m_fnCTXFree(s_pCtx);
        LanyxTest::RemoveTree(CertDir());
        LinkTestKit::CoreSuite::TearDownTestSuite();
    }
    static SSL_CTX* s_pCtx;
};
SSL_CTX* ServerLinkKvtDtlsTest::s_pCtx = nullptr;

TEST_F(ServerLinkKvtDtlsTest, OpensslClientsGetCookieHandshakeAndEcho)
{
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    for (const char* flags : {"-dtls1_2 -state", "-dtls -state"})
    {
        std::string out = SClient(flags, port, "hello");
        EXPECT_NE(out.find("read hello verify request"), std::string::npos) << flags << out;
        EXPECT_NE(out.find("re:hello"), std::string::npos) << flags << out;
    }
    {
        std::lock_guard<std::mutex> g(o.mu);
        ASSERT_EQ(o.data.size(), 2u);
        EXPECT_EQ(o.data[0], "hello\n");
        EXPECT_EQ(o.types[0], (u32)ENUM_SERVER_LINK_KVT);
    }
    // Each client's close notify freed its slot.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return LinkOf(h)->GetUsedSlotCount() == 0; }, 3000));
    EXPECT_TRUE(Interim_DestroyServerLink(h));
    // An IPv6 link: the routes stay on IPv4 loopback, answers go to the IPv6 client.
    DtlsOwner o6;
    i32 h6 = CreateDtls(&o6, 11, CertDir() + "/srv.pem", CertDir() + "/srv.key", "::1");
    ASSERT_GE(h6, 0);
    EXPECT_NE(SClient("-dtls1_2", Interim_GetServerLinkPort(h6), "six", "[::1]").find("re:six"), std::string::npos);
    {
        std::lock_guard<std::mutex> g(o6.mu);
        EXPECT_EQ(o6.lastIP, "::1");
    }
    EXPECT_TRUE(Interim_DestroyServerLink(h6));
}

TEST_F(ServerLinkKvtDtlsTest, CloseClientThenNewHandshakeOnceRouteIsGone)
{
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    DtlsPeer c;
    ASSERT_TRUE(c.Open(port));
    ASSERT_TRUE(c.Start(s_pCtx, port));
    EXPECT_EQ(c.Echo("ping"), "re:ping");
    EXPECT_EQ(c.Echo(std::string(3000, 'z')), "re:" + std::string(3000, 'z'));

    ZEM_ADDR_T peer{};
    ASSERT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", c.LocalPort(), &peer), 0);
    EXPECT_TRUE(Interim_CloseDTLSClient(h, peer));
    EXPECT_EQ(LinkOf(h)->GetUsedSlotCount(), 0u);
    SERVER_LINK_SEND_PARAM s{};
    s.pIP = (char*)"127.0.0.1";
    s.wPort = c.LocalPort();
    s.pData = (char*)"x";
    s.dwDataLen = 1;
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(Interim_ServerLinkSendData(h, &s), -1);
    EXPECT_EQ(LinkOf(h)->GetRouteCount(), 1u);
    // The deleted route lingers; once it is gone the same address starts over.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LinkOf(h)->GetRouteCount() == 0; }, 8000, 20));
    ASSERT_TRUE(c.Start(s_pCtx, port));
    EXPECT_EQ(c.Echo("again"), "re:again");
    EXPECT_EQ(LinkOf(h)->GetUsedSlotCount(), 1u);
    // A stop frees the connected slot; the link comes back on a new start.
    EXPECT_TRUE(Interim_DestroyServerLink(h));
    i32 h2 = CreateDtls(&o);
    ASSERT_GE(h2, 0);
    DtlsPeer c2;
    ASSERT_TRUE(c2.Open(Interim_GetServerLinkPort(h2)));
    ASSERT_TRUE(c2.Start(s_pCtx, Interim_GetServerLinkPort(h2)));
    EXPECT_EQ(c2.Echo("b"), "re:b");
    EXPECT_TRUE(Interim_DestroyServerLink(h2));
}

// The server closes a client's session: openssl s_client reads the close
// notify alert and ends the session as closed (not cut off), and the slot is
// free. The client's input stays open, so only the alert can end it.
TEST_F(ServerLinkKvtDtlsTest, ClosingAClientSendsItCloseNotify)
{
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    std::string log = CertDir() + "/close_notify.log";
    std::string cmd = "timeout -k 2 20 openssl s_client -dtls1_2 -state -connect 127.0.0.1:" + std::to_string(port) +
                      " >" + log + " 2>&1";
    FILE* in = popen(cmd.c_str(), "w");
    ASSERT_NE(in, nullptr);
    fputs("hello\n", in);
    fflush(in);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LanyxTest::ReadWholeFile(log).find("re:hello") != std::string::npos; },
                                     10000))
        << LanyxTest::ReadWholeFile(log);
    std::string ip;
    u16 wPeer = 0;
    {
        std::lock_guard<std::mutex> g(o.mu);
        ip = o.lastIP;
        wPeer = o.wLastPort;
    }
    ZEM_ADDR_T peer{};
    ASSERT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET, ip.c_str(), wPeer, &peer), 0);
    EXPECT_TRUE(Interim_CloseDTLSClient(h, peer));
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return LanyxTest::ReadWholeFile(log).find("\nclosed") != std::string::npos; },
                                     10000));
    pclose(in);
    std::string out = LanyxTest::ReadWholeFile(log);
    EXPECT_NE(out.find("SSL3 alert read:warning:close notify"), std::string::npos) << out;
    EXPECT_EQ(LinkOf(h)->GetUsedSlotCount(), 0u);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

// Waits for one datagram on a peer's socket; empty when none comes.
std::string RecvOne(DtlsPeer& p, int iMs = 2000)
{
    char buf[4096];
    auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(iMs))
    {
        i32 n = ZEM_RecvFrom(p.s, buf, sizeof(buf), nullptr);
        if (n > 0)
        {
            return std::string(buf, (size_t)n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

// Handshake type of the first record of a datagram (13-byte record header).
int HandshakeType(const std::string& d)
{
    return d.size() > 13 && d[0] == 0x16 ? (unsigned char)d[13] : -1;
}

// A client's ClientHello with its cookie, replayed from another address,
// gets a new HelloVerifyRequest: the cookie is bound to the route. From the
// address it was made for, it gets the ServerHello.
TEST_F(ServerLinkKvtDtlsTest, CookieIsBoundToTheClientsRoute)
{
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    SSL* cl = A()->SSLTrans_new(s_pCtx, nullptr);
    ASSERT_NE(cl, nullptr);
    BIO* rb = A()->SSLTrans_bio_new(A()->SSLTrans_bio_s_mem(nullptr), nullptr);
    BIO* wb = A()->SSLTrans_bio_new(A()->SSLTrans_bio_s_mem(nullptr), nullptr);
    A()->SSLTrans_set_bio(cl, rb, wb);
    A()->SSLTrans_set_options(cl, 0x1000 /* no MTU query */, 0);
    A()->SSLTrans_ctrl(cl, 17 /* MTU */, 1400, nullptr, 0);
    auto Flight = [&] {
        A()->SSLTrans_connect(cl, -1);
        char buf[4096];
        int n = A()->SSLTrans_bio_read(wb, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    };
    DtlsPeer a, b;
    ASSERT_TRUE(a.Open(port));
    ASSERT_TRUE(b.Open(port));
    std::string ch1 = Flight();
    ASSERT_EQ(HandshakeType(ch1), 1);
    ZEM_Send(a.s, ch1.data(), (i32)ch1.size());
    std::string hvr = RecvOne(a);
    ASSERT_EQ(HandshakeType(hvr), 3);
    A()->SSLTrans_bio_write(rb, hvr.data(), (int)hvr.size(), 0);
    std::string ch2 = Flight();
    ASSERT_EQ(HandshakeType(ch2), 1);
    ZEM_Send(b.s, ch2.data(), (i32)ch2.size());
    EXPECT_EQ(HandshakeType(RecvOne(b)), 3);
    ZEM_Send(a.s, ch2.data(), (i32)ch2.size());
    // The server's flight is several datagrams, which the route's pool may
    // hand on in any order: one of them opens with the ServerHello.
    std::vector<int> types;
    for (std::string d = RecvOne(a); !d.empty() && types.size() < 8; d = RecvOne(a, 300))
        types.push_back(HandshakeType(d));
    EXPECT_NE(std::find(types.begin(), types.end(), 2), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), 3), types.end());
    A()->SSLTrans_free(cl);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

TEST_F(ServerLinkKvtDtlsTest, SetupAndCertificateRefusals)
{
    struct Case
    {
        u32 dwVersion;
        std::string cert;
        u32 dwErr;
    } cases[] = {
        {11, "/nonexistent/srv.pem", 147},
        {12, CertDir() + "/srv.pem", 41},
    };
    for (const Case& k : cases)
    {
        DtlsOwner o;
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_LT(CreateDtls(&o, k.dwVersion, k.cert, CertDir() + "/srv.key"), 0) << k.dwVersion;
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), k.dwErr) << k.dwVersion << " " << k.cert;
    }
    // A client certificate that fails verification is refused; the next
    // client without one is served.
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    std::string out =
        SClient("-dtls1_2 -cert " + CertDir() + "/cli.pem -key " + CertDir() + "/cli.key", port, "nope");
    EXPECT_EQ(out.find("re:nope"), std::string::npos) << out;
    EXPECT_EQ(o.dwCount.load(), 0u);
    EXPECT_NE(SClient("-dtls1_2", port, "yes").find("re:yes"), std::string::npos);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

// A link on a busy port fails at its bind and has closed its socket (and
// freed its context) before the link object goes.
TEST_F(ServerLinkKvtDtlsTest, BindFailureOnABusyPortClosesTheSocket)
{
    DtlsOwner first;
    i32 h = CreateDtls(&first);
    ASSERT_GE(h, 0);
    DtlsOwner o;
    // The condition points into these strings.
    const std::string cert = CertDir() + "/srv.pem", key = CertDir() + "/srv.key";
    SERVER_LINK_COND c = DtlsCond(&o, 11, cert, key, "127.0.0.1");
    c.wPort = Interim_GetServerLinkPort(h);
    const size_t before = OpenFds();
    for (int i = 0; i < 3; i++)
    {
        CServerLinkKVTDTLS* pLink = new (-1) CServerLinkKVTDTLS();
        ASSERT_NE(pLink, nullptr);
        pLink->SetProType(ENUM_SERVER_LINK_KVT_DTLS);
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_FALSE(pLink->Start(&c));
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 72u);
        EXPECT_EQ(OpenFds(), before) << "the failed start left its socket open";
        delete pLink;
    }
    EXPECT_EQ(Interim_CreateServerLink(&c), -1);
    EXPECT_EQ(OpenFds(), before);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

TEST_F(ServerLinkKvtDtlsTest, HundredTwentyEightSessionsAndA129thRefused)
{
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    std::vector<std::unique_ptr<DtlsPeer>> peers;
    for (int i = 0; i < SERVER_LINK_DTLS_SLOTS; i++)
    {
        peers.emplace_back(new DtlsPeer);
        ASSERT_TRUE(peers.back()->Open(port));
        ASSERT_TRUE(peers.back()->Start(s_pCtx, port)) << i;
    }
    EXPECT_EQ(LinkOf(h)->GetUsedSlotCount(), 128u);
    DtlsPeer extra;
    ASSERT_TRUE(extra.Open(port));
    EXPECT_FALSE(extra.Start(s_pCtx, port, false, 1500));
    // No route is kept for a client without a slot.
    EXPECT_EQ(LinkOf(h)->GetRouteCount(), 128u);
    for (size_t i = 0; i < peers.size(); i += 37)
    {
        EXPECT_EQ(peers[i]->Echo("n" + std::to_string(i)), "re:n" + std::to_string(i));
    }
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

TEST_F(ServerLinkKvtDtlsTest, SilentAndHostileSourcesGiveBackSlotsRoutesAndDescriptors)
{
    DtlsOwner o;
    i32 h = CreateDtls(&o);
    ASSERT_GE(h, 0);
    u16 port = Interim_GetServerLinkPort(h);
    size_t fdsBefore = OpenFds();
    {
        // 300 sources: one ClientHello each, then silence.
        std::vector<std::unique_ptr<DtlsPeer>> silent;
        for (int i = 0; i < 300; i++)
        {
            silent.emplace_back(new DtlsPeer);
            ASSERT_TRUE(silent.back()->Open(port));
            silent.back()->Start(s_pCtx, port, true);
            silent.back()->FreeSSL();
        }
        // Garbage, a truncated record and an oversize datagram from one more.
        DtlsPeer junk;
        ASSERT_TRUE(junk.Open(port));
        std::string big(40000, 'q');
        const std::string sends[] = {"garbage", std::string("\x16\xfe\xfd\x00\x00", 5), big};
        for (const std::string& d : sends)
        {
            ZEM_Send(junk.s, d.data(), (i32)d.size());
        }
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LinkOf(h)->GetUsedSlotCount() == 128; }, 3000));
        EXPECT_LE(LinkOf(h)->GetRouteCount(), 128u);
    }
    // After the handshake limit and the route removal all comes back.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LinkOf(h)->GetRouteCount() == 0; }, 15000, 50))
        << LinkOf(h)->GetRouteCount() << " " << LinkOf(h)->GetUsedSlotCount();
    EXPECT_EQ(LinkOf(h)->GetUsedSlotCount(), 0u);
    EXPECT_EQ(OpenFds(), fdsBefore);
    DtlsPeer c;
    ASSERT_TRUE(c.Open(port));
    ASSERT_TRUE(c.Start(s_pCtx, port));
    EXPECT_EQ(c.Echo("still here"), "re:still here");
    // A destroy with handshakes pending and a session open is prompt and
    // frees them all (the leak check sees any object left).
    std::vector<std::unique_ptr<DtlsPeer>> pending;
    for (int i = 0; i < 50; i++)
    {
        pending.emplace_back(new DtlsPeer);
        ASSERT_TRUE(pending.back()->Open(port));
        pending.back()->Start(s_pCtx, port, true);
    }
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LinkOf(h)->GetUsedSlotCount() == 51; }, 3000));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Interim_DestroyServerLink(h));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

} // namespace
