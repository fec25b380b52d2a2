// Long links: callback sequences against Python peers in thread and
// asynchronous modes, start rules, stop latency, TLS against openssl
// s_server, the protocol object's create rules, and a TCP server link in
// handover mode whose owner wraps each socket in a long link and echoes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base_protocol.h"
#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"
#include "link_test_peer.h"
#include "long_link.h"
#include "serverlink/server_link_api.h"
#include "test_link_fixture.h"
#include "test_support.h"

using namespace Ostrix;
using LanyxTest::MsSince;

namespace {

// Payloads travel to the Python peer as hex text on its command line, so hello is passed as
// 68656c6c6f.
std::string Hex(const std::string& s)
{
    return LanyxTest::HexOf(s.data(), s.size());
}

using Clock = std::chrono::steady_clock;
// Test owner of one long link: records (status, bytes) of every callback.
struct Session
{
    // Stop the link before the Session is destroyed. Members are destroyed in reverse order, so
    // calls, cv and mu go before link, and a callback still running would touch them.
    CLongLinkPrivate link;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<u32, std::string>> calls;
    // The three results are what On returns for data, for a time-out and for any other status. On
    // reads them without taking mu, so set them before receiving starts.
    BOOL bResultOnData = TRUE;
    BOOL bResultOnTimeout = TRUE;
    BOOL bResultOnEnd = FALSE;
    bool bEcho = false;

    // p is the Session address given to StartRecvThread, so a Session must stay where it is while
    // its link is receiving.
    static BOOL Cb(void* p, char* pData, u32 dwLen, u32 dwStatus)
    {
        return ((Session*)p)->On(pData, dwLen, dwStatus);
    }
    BOOL On(char* pData, u32 dwLen, u32 dwStatus)
    {
        // A status can come without data. std::string must not be built from a null pointer, so an
        // empty literal stands in, which fits a length of 0.
        std::string d(pData != nullptr ? pData : "", dwLen);
        // The echo is sent from inside the callback and before mu is taken, so a slow send does
        // not hold up a thread waiting in WaitFor or reading the records.
        if (bEcho && dwStatus == 0 && dwLen > 0)
        {
            std::string reply = d;
            // An HTTP request is answered with its own request line as the body. For "GET
            // /some/path?x=1 HTTP/1.1" the Content-Length is 27. This needs the request line to
            // arrive in one callback; without a line break the whole chunk is taken as the line.
            if (d.rfind("GET ", 0) == 0)
            {
                std::string line = d.substr(0, d.find("\r\n"));
                reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) +
                        "\r\nConnection: close\r\n\r\n" + line;
            }
            LINK_SEND_BUF s{reply.data(), 0, (u32)reply.size()};
            EXPECT_EQ(link.SendData(&s, 0), (i32)reply.size());
        }
        {
            // The inner scope releases mu before notify_all, so a woken waiter can take the lock
            // at once.
            std::lock_guard<std::mutex> g(mu);
            calls.emplace_back(dwStatus, d);
        }
        cv.notify_all();
        if (dwStatus == 0)
            return bResultOnData;
        // Every status other than 0 and 10 counts as an end, such as the 73 seen after the peer
        // closes and the 9 after it resets.
        if (dwStatus == 10)
            return bResultOnTimeout;
        return bResultOnEnd;
    }
    // pred runs with mu held and gets the record list as its argument. It must not call Size,
    // Sequence or Data, because they lock the same non-recursive mutex. The result is false if
    // pred still fails after ms milliseconds.
    template <typename P>
    bool WaitFor(P pred, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(calls); });
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> g(mu);
        return calls.size();
    }
    // Statuses in order with repeated data and time-out calls merged, e.g. "0,73".
    std::string Sequence()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string s;
        // The start value equals no status used here, so the first call is not taken for a repeat.
        u32 last = 0xFFFFFFFF;
        for (auto& c : calls)
        {
            // Only neighbouring data or time-out calls merge: 0, 0, 73 becomes "0,73". A repeated
            // end status stays visible as "73,73", so a double report of the end fails the
            // comparison.
            if (c.first == last && (c.first == 0 || c.first == 10))
                continue;
            if (!s.empty())
                s += ",";
            s += std::to_string(c.first);
            last = c.first;
        }
        return s;
    }
    std::string Data()
    {
        std::lock_guard<std::mutex> g(mu);
        std::string s;
        // Joins the bytes of the data calls alone, so a test does not depend on how TCP split the
        // stream into callbacks.
        for (auto& c : calls)
            if (c.first == 0)
                s += c.second;
        return s;
    }
};

LINK_COND_EX ClientCond(int iPort, u32 dwType = ENUM_LINK_TCP, u32 dwRecvTimeout = 1000)
{
    return LinkTestKit::ClientLinkCond("127.0.0.1", (u16)iPort, dwType, 0, dwRecvTimeout);
}

// The steps run in this order and stop at the first failure. Thread or asynchronous mode was
// already fixed by CreateGeneralLink, so the same calls serve both.
bool StartReceiving(Session& s, BOOL bAsync)
{
    return s.link.StartRecvThread(Session::Cb, &s, 32768) && s.link.EnableRecvCallback(1) &&
           s.link.ResumeRecvThread();
}

class LongLinkTest : public LinkTestKit::CoreSuite
{
};

// The callback sequence per peer behaviour, mode and callback result.
TEST_F(LongLinkTest, CallbackSequencesAgainstPeers)
{
    struct Case
    {
        const char* peer;
        std::vector<std::string> args;
        BOOL bAsync;
        BOOL bOnData;          // callback result for data
        std::string seq;       // statuses, data calls merged
        std::string data;
        // A fixed wait is used because some rows must show that something does not happen, such as
        // a second chunk after the callback returned FALSE. The silent row waits 2600 ms against a
        // 1000 ms receive time-out, which leaves room for calls at about 1000 and 2000 ms.
        int waitMs;            // how long the case observes
    } cases[] = {
        {"serve-chunks", {Hex("hello"), Hex("world")}, FALSE, TRUE, "0", "helloworld", 400},
        {"serve-chunks", {Hex("hello"), Hex("world")}, TRUE, TRUE, "0", "helloworld", 400},
        {"serve-chunks", {Hex("hello"), Hex("world")}, FALSE, FALSE, "0", "hello", 400},
        {"serve-chunks", {Hex("hello"), Hex("world")}, TRUE, FALSE, "0", "hello", 400},
        {"serve-close", {Hex("bye")}, FALSE, TRUE, "0,73", "bye", 400},
        {"serve-close", {Hex("bye")}, TRUE, TRUE, "0,73", "bye", 400},
        {"serve-reset", {Hex("bye")}, FALSE, TRUE, "0,9", "bye", 400},
        {"serve-reset", {Hex("bye")}, TRUE, TRUE, "0,9", "bye", 400},
        // Silence: a time-out status per receive time-out in thread mode,
        // and FALSE for it does not end the thread.
        {"serve-silent", {}, FALSE, TRUE, "10", "", 2600},
    };
    for (auto& k : cases)
    {
        std::string name = std::string(k.peer) + (k.bAsync ? " async" : " thread") + (k.bOnData ? " T" : " F");
        LinkTestPeer peer;
        std::vector<std::string> a = {"4"};
        a.insert(a.end(), k.args.begin(), k.args.end());
        // The peer takes its mode name first, then the 4, then the payloads, so the first row
        // becomes serve-chunks, 4, and two hex strings.
        ASSERT_TRUE(peer.StartPy("server_link_peer.py", [&] {
            std::vector<std::string> v = {k.peer};
            v.insert(v.end(), a.begin(), a.end());
            return v;
        }())) << name;
        auto s = std::make_unique<Session>();
        s->bResultOnData = k.bOnData;
        // FALSE in every row. In the silent case a second time-out call can arrive only if the
        // first FALSE did not end the receiver.
        s->bResultOnTimeout = FALSE;
        LINK_COND_EX c = ClientCond(peer.Port());
        ASSERT_TRUE(s->link.CreateGeneralLink(&c, k.bAsync)) << name;
        ASSERT_TRUE(s->link.HasCreateLink());
        ASSERT_TRUE(StartReceiving(*s, k.bAsync)) << name;
        // An asynchronous link delivers its callbacks without a receive thread of its own.
        EXPECT_EQ(s->link.HasRecvThread(), !k.bAsync) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(k.waitMs));
        std::string seq = s->Sequence();
        if (std::string(k.peer) == "serve-silent")
        {
            // About one per second, all time-outs, the thread still running.
            EXPECT_GE(s->Size(), 2u) << name;
            EXPECT_EQ(seq, "10") << name;
        }
        else
        {
            EXPECT_EQ(seq, k.seq) << name;
        }
        EXPECT_EQ(s->Data(), k.data) << name;
        EXPECT_TRUE(s->link.Stop());
        EXPECT_FALSE(s->link.HasCreateLink());
        // The count is taken after Stop has returned, so any callback that still arrives during
        // the next 100 ms shows up as a difference.
        size_t n = s->Size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(s->Size(), n) << name;  // nothing after the stop
    }
}

TEST_F(LongLinkTest, StartRulesAndStopLatency)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("server_link_peer.py", {"serve-silent", "4"}));
    Session s;
    // No link yet: Stop only stops threads; forwarders report no link.
    EXPECT_TRUE(s.link.Stop());
    EXPECT_FALSE(s.link.DestroyLink());
    EXPECT_FALSE(s.link.GetLocalIPInfo(nullptr));
    EXPECT_FALSE(s.link.SetServerClosed());
    LINK_SEND_BUF b{(char*)"x", 0, 1};
    EXPECT_EQ(s.link.SendData(&b, 0), -1);

    // The receive time-out is far above the 500 ms allowed for Stop below, so a quick return
    // cannot come from the receive simply timing out.
    LINK_COND_EX c = ClientCond(peer.Port(), ENUM_LINK_TCP, 5000);
    ASSERT_TRUE(s.link.CreateGeneralLink(&c, FALSE));
    char ip[48] = {0};
    u16 port = 0;
    s.link.GetRemoteAddr(ip, &port, sizeof(ip));
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(port, peer.Port());
    // A NULL callback starts nothing.
    EXPECT_TRUE(s.link.StartRecvThread(nullptr, &s, 32768));
    // The call above returned TRUE although it started nothing, so its result does not tell
    // whether a thread exists; this query does.
    EXPECT_FALSE(s.link.HasRecvThread());
    // Twice: the second start replaces the first thread.
    ASSERT_TRUE(s.link.StartRecvThread(Session::Cb, &s, 32768));
    ASSERT_TRUE(s.link.StartRecvThread(Session::Cb, &s, 32768));
    EXPECT_TRUE(s.link.HasRecvThread());
    EXPECT_TRUE(s.link.ResumeRecvThread());
    // Gives the resumed thread time to block in its receive, so that Stop is measured against a
    // waiting thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Stop frees a thread waiting in a 5 s receive at once.
    auto t0 = Clock::now();
    EXPECT_TRUE(s.link.Stop());
    EXPECT_LT(MsSince(t0), 500);
    EXPECT_FALSE(s.link.HasRecvThread());
    EXPECT_EQ(s.Size(), 0u);
}

TEST_F(LongLinkTest, ProtocolObjectCreateRules)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("server_link_peer.py", {"serve-echo", "4"}));
    // The long link's own condition: type 3 becomes plain TCP.
    LONG_LINK_COND lc;
    memset(&lc, 0, sizeof(lc));
    lc.pIP = (char*)"127.0.0.1";
    lc.wPort = (u16)peer.Port();
    lc.enumLinkType = 3;
    lc.dwRecvTimeout = 1000;
    Session s;
    ASSERT_TRUE(s.link.CreateLinkEx(0, 0, &lc));
    EXPECT_EQ(s.link.GetLink()->GetTransType(), ENUM_TRANS_TCP);
    // The peer is the side that echoes here. If the session echoed too, ping would bounce between
    // the two ends without stopping.
    s.bEcho = false;
    ASSERT_TRUE(StartReceiving(s, FALSE));
    LINK_SEND_BUF b{(char*)"ping", 0, 4};
    EXPECT_EQ(s.link.SendData(&b, 0), 4);
    EXPECT_TRUE(s.WaitFor([](auto& v) { return !v.empty(); }));
    EXPECT_EQ(s.Data(), "ping");
    EXPECT_TRUE(s.link.Stop());

    // NULL conditions fail with 17; types 11, 12 and 15 are refused by the factory.
    CBaseProtocol p;
    // Clears the stored error so that the 17 read below must come from the null condition.
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(p.CreateLinkEx(0, 0, nullptr));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_FALSE(p.CreateLink(0, 0, nullptr));
    EXPECT_EQ(Interim_CreateLinkByIPEx((char*)"127.0.0.1", 1, nullptr, 0), nullptr);
    // A refused type must also leave the protocol object without a link, so each round starts from
    // the same state.
    for (u32 t : {11u, 12u, 15u})
    {
        lc.enumLinkType = t;
        EXPECT_FALSE(p.CreateLinkEx(0, 0, &lc)) << t;
        EXPECT_FALSE(p.HasLink());
    }
    // SetLink over a held link destroys the old one first.
    LinkTestPeer peer2;
    ASSERT_TRUE(peer2.StartPy("server_link_peer.py", {"serve-silent", "4"}));
    lc.wPort = (u16)peer2.Port();
    // The loop above left 15 in this field, which the factory refuses, so the type is reset before
    // the condition is used again.
    lc.enumLinkType = 0;
    ASSERT_TRUE(p.CreateLinkEx(0, 0, &lc));
    LINK_COND_EX c = ClientCond(peer2.Port());
    CLinkBase* pOther = Link_CreateLinkEx(&c, TRUE, nullptr);
    if (pOther != nullptr)
    {
        // From here p holds pOther. The test does not destroy it directly; the DestroyLink call
        // below does, and a second call returns FALSE because nothing is held any more.
        p.SetLink(pOther, FALSE);
        EXPECT_EQ(p.GetLink(), pOther);
    }
    EXPECT_TRUE(p.DestroyLink());
    EXPECT_FALSE(p.DestroyLink());
}

TEST_F(LongLinkTest, TlsLongLinkAgainstOpenSSLServer)
{
    // The process id in the path keeps test processes running side by side out of each other's
    // keys.
    std::string dir = "/tmp/lanyx_ll_tls_" + std::to_string(getpid());
    LanyxTest::RunCommand("mkdir -p " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/k.pem -out " + dir +
       "/c.pem -days 1 -subj /CN=localhost 2>/dev/null");
    // Binding with port 0 lets the kernel pick a free port, and getsockname reads it back. The
    // socket is closed again because openssl has to bind that port itself.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof(a)), 0);
    socklen_t l = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &l);
    int port = ntohs(a.sin_port);
    close(fd);
    for (BOOL bAsync : {FALSE, TRUE})
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            // The server accepts a single connection, and the link under test must be the one to
            // get it. A separate readiness probe would use it up. The temporary strings live until
            // the full call expression ends, so their c_str() pointers are valid for execlp.
            execlp("timeout", "timeout", "15", "openssl", "s_server", "-accept", std::to_string(port).c_str(), "-cert",
                   (dir + "/c.pem").c_str(), "-key", (dir + "/k.pem").c_str(), "-rev", "-quiet", "-naccept", "1",
                   (char*)nullptr);
            _exit(127);
        }
        Session s;
        LINK_COND_EX c = ClientCond(port, ENUM_LINK_TCP_SSL);
        c.struExParam.dwSSLVersion = 0;
        BOOL bOk = FALSE;
        // Creation itself is retried until the server listens: up to 50 tries with 100 ms pauses,
        // so about 5 s of waiting.
        for (int i = 0; i < 50 && !bOk; i++)
        {
            bOk = s.link.CreateGeneralLink(&c, bAsync);
            if (!bOk)
                usleep(100000);
        }
        ASSERT_TRUE(bOk) << "async " << bAsync;
        ASSERT_TRUE(StartReceiving(s, bAsync));
        LINK_SEND_BUF b{(char*)"hello tls\n", 0, 10};
        EXPECT_EQ(s.link.SendData(&b, 0), 10);
        // The server sends the line back reversed, so "hello tls" returns as "slt olleh". The
        // reply may come in several callbacks, hence the search in the joined bytes.
        EXPECT_TRUE(s.WaitFor([](auto& v) {
            std::string d;
            for (auto& c : v)
                d += c.second;
            return d.find("slt olleh") != std::string::npos;
        })) << s.Data();
        EXPECT_TRUE(s.link.Stop());
        kill(pid, SIGTERM);
        // Both rounds use the same port, so the old server must be gone before the next one binds
        // it. Until this call the child's pid cannot be reused, so the kill above cannot hit
        // another process even if the server has already exited.
        waitpid(pid, nullptr, 0);
    }
    LanyxTest::RunCommand("rm -rf " + dir);
}

// The owner of a handover-mode TCP server link wraps each socket in a long link.
struct EchoServer
{
    BOOL bAsync = FALSE;
    // Guards the session list alone. The counter is atomic because the test thread reads it while
    // accept callbacks raise it.
    std::mutex mu;
    std::vector<std::unique_ptr<Session>> sessions;
    std::atomic<int> accepted{0};

    static BOOL OnAccept(void* p, SERVER_LINK_MSG* m) { return ((EchoServer*)p)->Accept(m); }
    BOOL Accept(SERVER_LINK_MSG* m)
    {
        if (m->dwMsgType != SERVER_LINK_MSG_NEW)
            return TRUE;
        auto s = std::make_unique<Session>();
        s->bEcho = true;
        LINK_COND_EX c;
        memset(&c, 0, sizeof(c));
        c.struCond.enumLinkType = ENUM_LINK_TCP;
        c.struCond.dwServerMode = ENUM_SERVER_TCP;
        c.struCond.socket = (u32)m->acceptSock;
        c.struCond.dwRecvTimeout = 5000;
        // On this failure acceptSock is left as it was, so the socket stays with the server link
        // that offered it.
        if (!s->link.CreateGeneralLink(&c, bAsync))
            return FALSE;
        if (!StartReceiving(*s, bAsync))
        {
            // The link owns the socket now: it is closed with the link.
            s->link.Stop();
            // The long link has already closed this descriptor. Marking it invalid keeps the old
            // number from being closed a second time, when it may already belong to another
            // connection.
            m->acceptSock = ZEM_INVALID_SOCKET;
            return FALSE;
        }
        accepted++;
        std::lock_guard<std::mutex> g(mu);
        // Moving the unique_ptr leaves the Session at its address, which the receiver already
        // holds as its callback argument.
        sessions.push_back(std::move(s));
        return TRUE;
    }
    void StopAll()
    {
        std::lock_guard<std::mutex> g(mu);
        // Each link is stopped before clear frees its session, so no callback runs in freed
        // memory. Callbacks lock the session's own mu, not this one, so holding the list lock
        // while stopping does not block them.
        for (auto& s : sessions)
            if (s->link.HasCreateLink())
                s->link.Stop();
        sessions.clear();
    }
};

TEST_F(LongLinkTest, HandoverServerEchoesThroughLongLinks)
{
    for (BOOL bAsync : {FALSE, TRUE})
    {
        EchoServer srv;
        srv.bAsync = bAsync;
        SERVER_LINK_COND c{};
        c.pIP = (char*)"127.0.0.1";
        c.byProType = ENUM_SERVER_LINK_TCP;
        c.byManagerMode = SERVER_LINK_MODE_HANDOVER;
        c.fnDataCallBack = EchoServer::OnAccept;
        c.pUserData = &srv;
        i32 h = Interim_CreateServerLink(&c);
        ASSERT_GE(h, 0);
        // The condition names no port, so the one in use is asked from the server link.
        std::string port = std::to_string(Interim_GetServerLinkPort(h));
        std::string out = LanyxTest::RunCommand(std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR +
                             "/peers/server_link_peer.py many 127.0.0.1 " + port + " 100 30000");
        // The peer is told to run 100 connections and reports how many succeeded. Together with
        // the curl request below this makes the 101 sessions waited for later.
        EXPECT_EQ(out, "ok 100\n") << "async " << bAsync;
        out = LanyxTest::RunCommand("curl -s --max-time 5 http://127.0.0.1:" + port + "/some/path?x=1");
        EXPECT_EQ(out, "GET /some/path?x=1 HTTP/1.1") << "async " << bAsync;
        // The echo can reach curl before the accept callback counts the
        // session (its receiver starts first): wait for the count.
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return srv.accepted.load() == 101; }, 5000))
            << "accepted " << srv.accepted.load();
        // The server link goes first, so no new session is added while StopAll empties the list.
        // srv must outlive the handle, since its address is the callback's user data.
        EXPECT_TRUE(Interim_DestroyServerLink(h));
        srv.StopAll();
    }
}

} // namespace
