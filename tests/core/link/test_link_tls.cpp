// TLS links against openssl s_server, an accepted socket wrapped in TLS driven
// by openssl s_client and curl, and a plain link switched to TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "link_test_peer.h"
#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"
#include "link/link_ssl.h"
#include "test_link_fixture.h"
#include "test_support.h"
#include "zem_sysutil.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

using LinkTestKit::LastErr;

// openssl s_server on a loopback port; serves N connections then exits.
class SServer
{
public:
    bool Start(const std::string& extra, int naccept)
    {
        m_port = UnusedLoopbackPort();
        // The shell execs timeout, so m_pid is the process that gets the destructor's SIGTERM, and
        // timeout passes the signal on to openssl. The count is one higher than asked: naccept 1
        // gives -naccept 2, which leaves room for a probe connection from the readiness wait
        // before the test's own link.
        std::string cmd = "exec timeout 15 openssl s_server -quiet -rev -accept 127.0.0.1:" + std::to_string(m_port) +
                          " -cert " + SuiteDir() + "/srv.pem -key " + SuiteDir() + "/srv.key -naccept " +
                          std::to_string(naccept + 1) + " " + extra + " >/dev/null 2>&1";
        m_pid = fork();
        if (m_pid == 0)
        {
            // execl returns only on failure. _exit then ends the child without running the test
            // process's exit handlers or flushing its copied stdio buffers.
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
            _exit(127);
        }
        return WaitConnectable(m_port, 3000, 10);
    }
    ~SServer()
    {
        // m_pid is -1 before Start and after a failed fork. kill(-1, ...) would signal every
        // process the user may signal, so the guard must stay.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            // Reaping the child here means the server is gone before the next loop case starts its
            // own.
            waitpid(m_pid, nullptr, 0);
        }
    }
    u16 m_port = 0;
    pid_t m_pid = -1;
};

LINK_COND_EX TlsCond(u16 port, u32 type = ENUM_LINK_TCP_SSL)
{
    LINK_COND_EX c = LinkTestKit::ClientLinkCond("127.0.0.1", port, type, 3000, 3000);
    c.struExParam.dwSSLVersion = 0;
    return c;
}

class LinkTlsTest : public CoreSuiteWithDir
{
protected:
    static void SetUpTestSuite()
    {
        CoreSuiteWithDir::SetUpTestSuite();
        std::string d = SuiteDir();
        std::string cmd =
            "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=lanyx-ca -keyout ca.key -out ca.pem"
            " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout srv.key -out srv.csr"
            " && printf 'subjectAltName=DNS:localhost\\n' > ext.cnf"
            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out srv.pem"
            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout other.key -out other.pem";
        ASSERT_EQ(system((cmd + " >/dev/null 2>&1").c_str()), 0);
    }
};

} // namespace

TEST_F(LinkTlsTest, AlpnTable)
{
    struct Case
    {
        const char* serverAlpn;
        // ALPN wire format: each name follows a byte with its length, so h2 takes 1 + 2 bytes and
        // http/1.1 takes 1 + 8, which makes the 12 passed to the string constructor.
        std::string clientList;
        // The value read back is 1 when h2 is agreed. It is 0 both for http/1.1 and when the
        // client offers no list, so 0 alone does not tell these two apart.
        u32 expect;
    } cases[] = {
        {"h2,http/1.1", std::string("\x02h2\x08http/1.1", 12), 1},
        {"http/1.1", std::string("\x02h2\x08http/1.1", 12), 0},
        {"h2", std::string(), 0},
    };
    for (const auto& c : cases)
    {
        SServer srv;
        ASSERT_TRUE(srv.Start(std::string("-alpn ") + c.serverAlpn, 1));
        LINK_COND_EX cond = TlsCond(srv.m_port);
        // The condition stores a bare pointer into the case's string, which lives until the loop
        // ends. An empty list leaves both fields as the helper set them.
        if (!c.clientList.empty())
        {
            cond.struExParam.pAlpnList = const_cast<char*>(c.clientList.data());
            cond.struExParam.dwAlpnListLen = (u32)c.clientList.size();
        }
        CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
        ASSERT_NE(p, nullptr) << LastErr();
        // 7 matches no expected result, so a call that reports success without writing w fails the
        // comparison below.
        u32 w = 7;
        EXPECT_EQ(Link_GetLinkParam(p, GET_LINK_PARAM_ALPN_SELECTED, nullptr, 0, &w, sizeof(w)), 1);
        EXPECT_EQ(w, c.expect) << c.serverAlpn;
        // The same query with an 8-byte output must return 0: the size passed is checked, and a
        // larger buffer is not accepted in place of a u32.
        u64 q = 0;
        EXPECT_EQ(Link_GetLinkParam(p, GET_LINK_PARAM_ALPN_SELECTED, nullptr, 0, &q, sizeof(q)), 0);
        // s_server -rev answers each line reversed.
        ASSERT_EQ(Link_SendDataByLink(p, "hello\n", 6, 0), 6);
        char buf[16];
        u32 n = 0;
        // FALSE as the last argument goes with reads whose exact length is known, here the 6 bytes
        // of the reversed line. The curl test passes TRUE with a large buffer because the request
        // length is unknown.
        EXPECT_TRUE(Link_RecvData(p, buf, 6, &n, 3000, FALSE));
        EXPECT_EQ(std::string(buf, n), "olleh\n");
        Link_DestroyLink(p);
    }
}

TEST_F(LinkTlsTest, VerifyModesSniAndBadCertificate)
{
    // The cases keep c_str() pointers into these strings, so both must stay alive and unchanged
    // until the loop is done.
    std::string ca = SuiteDir() + "/ca.pem", other = SuiteDir() + "/other.pem";
    struct Case
    {
        u8 mode;
        const char* caFile;
        const char* sni;
        bool ok;
        // Compared only when creation fails. A wrong CA or a wrong name gives 159, while mode 4
        // gives 17 even with the right CA and name.
        u32 err;
    } cases[] = {
        {0, nullptr, "", true, 0},
        {1, ca.c_str(), "localhost", true, 0},
        {1, other.c_str(), "localhost", false, 159},
        {1, ca.c_str(), "wrong.example", false, 159},
        // Mode 2 verifies too: a host name the certificate does not carry is refused.
        {2, ca.c_str(), "wrong.example", false, 159},
        // Mode 3: the system trust store (here the test CA through SSL_CERT_FILE) and the name.
        {3, nullptr, "localhost", true, 0},
        {3, nullptr, "wrong.example", false, 159},
        {4, ca.c_str(), "localhost", false, 17},
    };
    // OpenSSL takes its default trust file from this variable, so it must be set before the mode 3
    // links are made. Those rows pass no CA file, which leaves this as their source of trust. The
    // setting stays in force for the rest of the process.
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    std::string cert = SuiteDir() + "/srv.pem", key = SuiteDir() + "/srv.key";
    for (const auto& c : cases)
    {
        SServer srv;
        ASSERT_TRUE(srv.Start("", 1));
        LINK_COND_EX cond = TlsCond(srv.m_port);
        cond.struExParam.byVerifyMode = c.mode;
        cond.struExParam.pCACertificateFile = const_cast<char*>(c.caFile);
        cond.struExParam.pUserCertificateFile = const_cast<char*>(cert.c_str());
        cond.struExParam.pUserPrivateKeyFile = const_cast<char*>(key.c_str());
        // strncpy fills the rest of the copied range with zeros, so the empty name of the mode 0
        // case clears whatever that range held.
        strncpy(cond.struExParam.szSNI, c.sni, sizeof(cond.struExParam.szSNI) - 1);
        CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        EXPECT_EQ(p != nullptr, c.ok) << (int)c.mode << " " << c.sni;
        if (p == nullptr) {
            EXPECT_EQ(LastErr(), c.err) << (int)c.mode << " " << c.sni;
        }
        // p is null in the refused cases, so the loop also relies on Link_DestroyLink accepting
        // null.
        Link_DestroyLink(p);
    }
}

// Each link verifies against the CA file it was given, in modes 1 and 2,
// whatever an earlier link loaded (this test runs in a process of its own:
// the first link is a mode-2 link, before any mode-1 link loaded a CA).
TEST_F(LinkTlsTest, EachLinkVerifiesAgainstItsOwnCA)
{
    std::string ca = SuiteDir() + "/ca.pem", other = SuiteDir() + "/other.pem";
    std::string cert = SuiteDir() + "/srv.pem", key = SuiteDir() + "/srv.key";
    // The order of the rows is part of the test. If the CA of row 2 (counting from 0) carried
    // over, row 3 would wrongly succeed; if the wrong CA of row 1 stuck to mode 1, row 4 would
    // wrongly fail.
    struct Case
    {
        u8 mode;
        const char* caFile;
        bool ok;
    } cases[] = {
        {2, ca.c_str(), true},
        {1, other.c_str(), false},  // the first mode-1 link: the wrong CA
        {2, ca.c_str(), true},
        {2, other.c_str(), false},
        {1, ca.c_str(), true},
        {1, other.c_str(), false},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        SServer srv;
        ASSERT_TRUE(srv.Start("", 1));
        LINK_COND_EX cond = TlsCond(srv.m_port);
        cond.struExParam.byVerifyMode = c.mode;
        cond.struExParam.pCACertificateFile = const_cast<char*>(c.caFile);
        cond.struExParam.pUserCertificateFile = const_cast<char*>(cert.c_str());
        cond.struExParam.pUserPrivateKeyFile = const_cast<char*>(key.c_str());
        // The name is right in every case, so the CA file alone decides between success and 159.
        strncpy(cond.struExParam.szSNI, "localhost", sizeof(cond.struExParam.szSNI) - 1);
        CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
        EXPECT_EQ(p != nullptr, c.ok) << "case " << i << " mode " << (int)c.mode;
        if (p == nullptr) {
            EXPECT_EQ(LastErr(), 159u) << "case " << i;
        }
        Link_DestroyLink(p);
        ++i;
    }
}

TEST_F(LinkTlsTest, GmTypeFailsWithoutPlainFallback)
{
    SServer srv;
    ASSERT_TRUE(srv.Start("", 1));
    LINK_COND_EX cond = TlsCond(srv.m_port, ENUM_LINK_TCP_SSL_GM);
    // The server speaks ordinary TLS, so the GM handshake cannot complete. The result must be null
    // with an error, not a link that carries data in some other way.
    EXPECT_EQ(Link_CreateLinkEx(&cond, FALSE, nullptr), nullptr);
    EXPECT_EQ(LastErr(), 159u);
}

namespace {
// Accepts one connection on a loopback listener and wraps it in a TLS link.
CLinkBase* AcceptTls(int ls, const std::string& dir)
{
    int c = accept(ls, nullptr, nullptr);
    if (c < 0)
        return nullptr;
    // The condition holds raw pointers to these paths. Being static, the strings outlive the call,
    // so the pointers stay valid for a link that keeps them, until the next call assigns new
    // values.
    static std::string cert, key;
    cert = dir + "/srv.pem";
    key = dir + "/srv.key";
    LINK_COND_EX cond;
    memset(&cond, 0, sizeof(cond));
    cond.struCond.enumLinkType = ENUM_LINK_TCP_SSL;
    // Server mode plus a socket makes the link take over an accepted connection instead of
    // dialling out, which is why no address is filled in.
    cond.struCond.dwServerMode = ENUM_SERVER_TCP;
    cond.struCond.socket = (u32)c;
    cond.struCond.dwRecvTimeout = 3000;
    cond.struExParam.pUserCertificateFile = const_cast<char*>(cert.c_str());
    cond.struExParam.pUserPrivateKeyFile = const_cast<char*>(key.c_str());
    CLinkBase* p = Link_CreateLinkEx(&cond, TRUE, nullptr);
    // A failed creation leaves the descriptor with this function, so it is closed here. After
    // success the link owns it and the caller just destroys the link.
    if (p == nullptr)
        close(c);
    return p;
}

int Listener(u16* pPort)
{
    return ListenLoopback(pPort, 8);
}
} // namespace

TEST_F(LinkTlsTest, AcceptedSocketWrappedInTls)
{
    u16 port = 0;
    int ls = Listener(&port);
    // curl: an HTTP request over TLS and a reply with Connection: close.
    std::string out = SuiteDir() + "/curl.out";
    // The client needs its own thread because the handshake needs both ends at work at once. The
    // listener is already open, so curl may connect before accept is reached and wait in the
    // queue.
    std::thread t([&] {
        std::string cmd = "timeout 10 curl -sk --max-time 8 https://127.0.0.1:" + std::to_string(port) + "/x -o " + out;
        system(cmd.c_str());
    });
    CLinkBase* p = AcceptTls(ls, SuiteDir());
    ASSERT_NE(p, nullptr) << LastErr();
    char buf[4096];
    u32 n = 0;
    std::string req;
    // The blank line that ends the request header may be split between reads, so the search runs
    // over all bytes gathered so far. A failed or empty read ends the loop, and the check below
    // then reports the incomplete request.
    while (req.find("\r\n\r\n") == std::string::npos && Link_RecvData(p, buf, sizeof(buf), &n, 3000, TRUE) && n > 0)
        req.append(buf, n);
    EXPECT_EQ(req.rfind("GET /x HTTP/1.1", 0), 0u);
    const char* resp = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    EXPECT_EQ(Link_SendDataByLink(p, resp, (u32)strlen(resp), 0), (i32)strlen(resp));
    Link_DestroyLink(p);
    // The output file is complete only once curl has exited, so the join must come before the file
    // is opened.
    t.join();
    FILE* f = fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char body[16] = {0};
    size_t got = fread(body, 1, sizeof(body) - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(body, got), "hello");

    // openssl s_client sends a line and reads our answer.
    std::string out2 = SuiteDir() + "/sclient.out";
    std::thread t2([&] {
        // The sleep holds the pipe open for a second after ping, so the client's standard input
        // does not end before pong can arrive.
        std::string cmd = "printf 'ping\\n' | (cat; sleep 1) | timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
                          std::to_string(port) + " > " + out2 + " 2>/dev/null";
        system(cmd.c_str());
    });
    p = AcceptTls(ls, SuiteDir());
    ASSERT_NE(p, nullptr) << LastErr();
    EXPECT_TRUE(Link_RecvData(p, buf, 5, &n, 3000, FALSE));
    EXPECT_EQ(std::string(buf, n), "ping\n");
    EXPECT_EQ(Link_SendDataByLink(p, "pong\n", 5, 0), 5);
    // Gives the client time to read pong before the connection is taken down.
    ZEM_Sleep(200);
    Link_DestroyLink(p);
    t2.join();
    f = fopen(out2.c_str(), "r");
    ASSERT_NE(f, nullptr);
    got = fread(body, 1, sizeof(body) - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(body, got), "pong\n");
    close(ls);
}

TEST_F(LinkTlsTest, PlainThenSwitchToTls)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"starttls", "--cert", SuiteDir() + "/srv.pem", "--key", SuiteDir() + "/srv.key",
                                              "--limit", "10"}));
    // This type connects in the clear and starts TLS later. The certificate, CA and name are still
    // given now, because the later switch call takes nothing but the link.
    LINK_COND_EX cond = TlsCond((u16)peer.Port(), ENUM_LINK_TCP_TLS);
    cond.struExParam.byVerifyMode = 1;
    std::string ca = SuiteDir() + "/ca.pem", cert = SuiteDir() + "/srv.pem", key = SuiteDir() + "/srv.key";
    cond.struExParam.pUserCertificateFile = const_cast<char*>(cert.c_str());
    cond.struExParam.pUserPrivateKeyFile = const_cast<char*>(key.c_str());
    cond.struExParam.pCACertificateFile = const_cast<char*>(ca.c_str());
    strcpy(cond.struExParam.szSNI, "localhost");
    CLinkBase* p = Link_CreateLinkEx(&cond, FALSE, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Link_SendDataByLink(p, "STARTTLS\n", 9, 0), 9);
    char buf[64];
    u32 n = 0;
    // 15 is the 6 bytes of PLAIN: plus the 9 sent. The whole clear-text answer is read before the
    // switch, so no byte of it is left to be taken for handshake data.
    ASSERT_TRUE(Link_RecvData(p, buf, 15, &n, 3000, FALSE));
    EXPECT_EQ(std::string(buf, n), "PLAIN:STARTTLS\n");
    // The same link object goes on over the same connection, now checked against ca.pem and
    // localhost. The 10 bytes read next are TLS: plus the 6 of secret.
    ASSERT_TRUE(Link_ChangeConnectTypeByLink(p)) << LastErr();
    ASSERT_EQ(Link_SendDataByLink(p, "secret", 6, 0), 6);
    ASSERT_TRUE(Link_RecvData(p, buf, 10, &n, 3000, FALSE)) << LastErr() << " " << n;
    EXPECT_EQ(std::string(buf, n), "TLS:secret");
    Link_DestroyLink(p);
}
