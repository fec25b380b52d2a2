// Raw transfer sessions through the public header, against Python peers on
// 127.0.0.1 and [::1].
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "link_test_peer.h"
#include "test_support.h"

using LanyxTest::WaitUntil;

namespace {

// LinkTestPeer gets this bare name, while the command lines below prefix it with the peers
// directory. The first argument after it picks the role the script plays.
const char* kPeer = "trans_peer.py";

// The script gets the family as "4" or "6" and the library gets the matching loopback address; the
// two must name the same family or the ends never meet.
struct Family
{
    const char* fam;
    const char* ip;
};
const Family kFamilies[] = {{"4", "127.0.0.1"}, {"6", "::1"}};

// 131 * i alone repeats every 256 bytes. The i / 977 term shifts the sequence by one every 977
// bytes (byte 977 is 244 instead of 243), so a lost or doubled stretch of 256 bytes shows in the
// comparison.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + i / 977) & 0xFF);
    return s;
}

// The common base for the sessions here; callers change only what their case is about. Port 0
// together with byBind lets the system pick a port, which LocalPort reads back.
NET_TRANS_PARAM Param(unsigned char byType, unsigned char byProto, unsigned char byMode, const char* ip, int port)
{
    NET_TRANS_PARAM p;
    // Leaves byBind, the callback and its user pointer at zero, so a test that needs them has to
    // set them.
    memset(&p, 0, sizeof(p));
    p.byType = byType;
    p.byProto = byProto;
    p.byMode = byMode;
    p.wPort = (unsigned short)port;
    // Copies at most one byte less than the field holds; the zeroed last byte ends the string.
    strncpy(p.szIP, ip, sizeof(p.szIP) - 1);
    p.dwSendTimeout = 3000;
    p.dwRecvTimeout = 3000;
    p.dwConnectTimeout = 3000;
    // 0 is a valid descriptor number, so the zeroing above isn't enough to say that no socket is
    // passed in.
    p.nSocket = -1;
    return p;
}

// What the host's callback saw, per handle.
struct Sink
{
    // Guards the maps and the vector below, which the library's threads fill while the test thread
    // reads them. A test that touches them directly must take it too.
    std::mutex m;
    std::map<int, std::string> data;
    std::map<int, int> closed;
    std::vector<int> accepted;
    std::map<int, int> firstStatus;  // status of each handle's first callback
    // Atomic because the callback reads it after releasing the lock.
    std::atomic<bool> echo{false};

    // Static, so that it fits a plain function pointer; the Sink comes back through the user
    // pointer. Each session has its own entries, so one Sink can serve a listener and all its
    // connections.
    static void Cb(int h, NET_TRANS_RECV_DATA* d, NET_TRANS_PEER* peer, void* user)
    {
        auto* s = (Sink*)user;
        (void)peer;
        {
            std::lock_guard<std::mutex> lk(s->m);
            // emplace does nothing when the handle is already there, so the first status stays and
            // later callbacks don't overwrite it.
            s->firstStatus.emplace(h, (int)d->dwStatus);
            if (d->dwStatus == TRANS_STATUS_ACCEPT) s->accepted.push_back(h);
            else if (d->dwStatus == TRANS_STATUS_CLOSED) s->closed[h]++;
            else if (d->dwStatus == TRANS_STATUS_DATA) s->data[h].append((char*)d->pData, d->dwDataLen);
        }
        // The echo runs after the lock is released: the send may block for up to 3 s, and holding
        // the lock that long would stall the other sessions' callbacks and the test's own checks.
        if (s->echo && d->dwStatus == TRANS_STATUS_DATA && d->dwDataLen > 0) {
            NET_TRANS_SEND_PARAM sp{d->pData, d->dwDataLen, 3000};
            NET_TRANS_Send(h, &sp, nullptr);
        }
    }
    size_t Bytes(int h)
    {
        std::lock_guard<std::mutex> lk(m);
        return data[h].size();
    }
    // Looks with count first, so asking about an unknown handle adds no entry. The accept race
    // test compares the size of this map with the number of sessions, and an extra entry would
    // spoil that.
    int Closed(int h)
    {
        std::lock_guard<std::mutex> lk(m);
        return closed.count(h) ? closed[h] : 0;
    }
};

// A bound TCP listener whose connections and data go to sink.
NET_TRANS_PARAM TcpListenParam(Sink* sink, unsigned char byMode, const char* ip)
{
    // Port 0, so parallel runs don't collide; the test finds the chosen port with LocalPort.
    NET_TRANS_PARAM p = Param(TRANS_TYPE_SERVER, TRANS_PROTO_TCP, byMode, ip, 0);
    p.byBind = 1;
    p.fnRecvCB = &Sink::Cb;
    p.pUserData = sink;
    return p;
}

// Asks the session's own socket for its address. sockaddr_storage has room for either family, and
// the family found there decides which port field is read. Any failure gives 0, which is never the
// port of a bound socket.
int LocalPort(int h)
{
    int s = NET_TRANS_GetSocket(h);
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    if (s < 0 || getsockname(s, (sockaddr*)&a, &len) != 0) return 0;
    return a.ss_family == AF_INET6 ? ntohs(((sockaddr_in6*)&a)->sin6_port) : ntohs(((sockaddr_in*)&a)->sin_port);
}

// One LANYX_Init serves the whole suite, so nothing cleans up between tests: each test has to
// destroy the handles it creates.
class TransTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
};

TEST_F(TransTest, SyncTcpClientEchoesPastOneReceiveBuffer)
{
    for (const Family& f : kFamilies) {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"echo", f.fam})) << f.ip;
        NET_TRANS_PARAM p = Param(TRANS_TYPE_CLIENT, TRANS_PROTO_TCP, TRANS_MODE_SYN, f.ip, peer.Port());
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0) << f.ip << " error " << LANYX_GetLastError();
        EXPECT_GE(NET_TRANS_GetSocket(h), 0);
        // 300000 bytes against a 50000-byte buffer need at least six receives, so the data must
        // join up without gaps across calls.
        std::string out = Pattern(300000), in;
        NET_TRANS_SEND_PARAM sp{out.data(), (unsigned)out.size(), 0};
        EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr), (int)out.size()) << f.ip;
        std::vector<char> buf(50000);
        // TCP may hand over any part of the data, so the pieces are collected until all are there.
        // The limit of 200 rounds ends the loop if bytes go missing.
        for (int i = 0; i < 200 && in.size() < out.size(); ++i) {
            NET_TRANS_RECV_PARAM rp;
            memset(&rp, 0, sizeof(rp));
            rp.pBuf = buf.data();
            rp.dwBufLen = (unsigned)buf.size();
            int n = NET_TRANS_Recv(h, &rp, nullptr);
            if (n > 0) in.append(buf.data(), n);
        }
        EXPECT_TRUE(in == out) << f.ip << " got " << in.size();
        EXPECT_TRUE(NET_TRANS_Destroy(h));
        // The handle is dead after the first call; a second one is refused as a bad parameter and
        // doesn't succeed silently.
        EXPECT_FALSE(NET_TRANS_Destroy(h));
        EXPECT_EQ(LANYX_GetLastError(), 17u);
    }
}

TEST_F(TransTest, AsyncTcpClientReceivesEchoAndOneCloseNotice)
{
    for (const Family& f : kFamilies) {
        const size_t kBytes = 200000;
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"close-after", f.fam, std::to_string(kBytes)})) << f.ip;
        Sink sink;
        NET_TRANS_PARAM p = Param(TRANS_TYPE_CLIENT, TRANS_PROTO_TCP, TRANS_MODE_ASYN, f.ip, peer.Port());
        p.fnRecvCB = &Sink::Cb;
        p.pUserData = &sink;
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0) << f.ip << " error " << LANYX_GetLastError();
        std::string out = Pattern(kBytes);
        for (size_t off = 0; off < out.size(); off += 7000) {
            // 200000 bytes go out as 28 pieces of 7000 and a last one of 4000.
            NET_TRANS_SEND_PARAM sp{out.data() + off, (unsigned)std::min<size_t>(7000, out.size() - off), 2000};
            ASSERT_EQ(NET_TRANS_Send(h, &sp, nullptr), (int)sp.dwSendLen);
        }
        // The peer closes by itself after echoing everything, so the close notice is also the sign
        // that the data is complete.
        ASSERT_TRUE(WaitUntil([&] { return sink.Closed(h) > 0; }, 8000)) << f.ip;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second notice would come within this
        EXPECT_EQ(sink.Closed(h), 1) << f.ip;
        {
            std::lock_guard<std::mutex> lk(sink.m);
            EXPECT_TRUE(sink.data[h] == out) << f.ip << " got " << sink.data[h].size();
        }
        NET_TRANS_RECV_PARAM rp;
        memset(&rp, 0, sizeof(rp));
        char b[16];
        rp.pBuf = b;
        rp.dwBufLen = sizeof(b);
        // The close notice doesn't release the handle. Receiving on this pushed session is refused
        // with 23 and its socket is gone, but the handle is still known and NET_TRANS_Destroy must
        // still succeed.
        EXPECT_EQ(NET_TRANS_Recv(h, &rp, nullptr), -1);
        EXPECT_EQ(LANYX_GetLastError(), 23u);
        EXPECT_EQ(NET_TRANS_GetSocket(h), -1);
        EXPECT_EQ(LANYX_GetLastError(), 12u);
        EXPECT_TRUE(NET_TRANS_Destroy(h));
    }
}

// Accept thread and NET_TRANS_Accept wait on one listen socket: every
// connection reaches exactly one of them, is echoed, and closes once.
TEST_F(TransTest, ListenerAcceptThreadRacesAcceptCalls)
{
    for (const Family& f : kFamilies) {
        const int kClients = 24;
        Sink sink;
        // Set before the listener exists, so even the first connection is echoed.
        sink.echo = true;
        NET_TRANS_PARAM p = TcpListenParam(&sink, TRANS_MODE_ASYN, f.ip);
        int lh = NET_TRANS_Create(&p);
        ASSERT_GE(lh, 0) << f.ip << " error " << LANYX_GetLastError();
        int port = LocalPort(lh);
        ASSERT_GT(port, 0);
        std::atomic<bool> stop{false};
        // Filled only by the acceptor thread and read only after it is joined, so it needs no
        // lock.
        std::vector<int> byCall;
        std::thread acceptor([&] {
            while (!stop.load()) {
                NET_TRANS_PEER peer;
                // The short time-out lets the loop look at the stop flag about every 20 ms, so the
                // join below doesn't hang.
                int h = NET_TRANS_Accept(lh, &peer, 20);
                if (h >= 0) {
                    EXPECT_GE((int)peer.dwPeerPort, 0);
                    byCall.push_back(h);
                }
            }
        });
        // Returns when the script has finished with all its clients. "ok 24" therefore means that
        // every connection was echoed, whichever way it was accepted.
        std::string out = LanyxTest::RunCommandLine(LanyxTest::PythonCommand(std::string(LANYX_TEST_DIR) + "/peers/" + kPeer + " clients " + f.fam + " "
                                                   + std::to_string(port) + " " + std::to_string(kClients), 30));
        stop.store(true);
        acceptor.join();
        EXPECT_EQ(out, "ok " + std::to_string(kClients)) << f.ip;
        std::set<int> all;
        {
            std::lock_guard<std::mutex> lk(sink.m);
            for (int h : sink.accepted) all.insert(h);
            for (int h : sink.accepted) {
                EXPECT_EQ(sink.firstStatus[h], TRANS_STATUS_ACCEPT) << "data before the notice";
            }
        }
        for (int h : byCall) {
            // insert reports false for a handle already in the set, which would mean that one
            // connection was both announced by callback and returned by a call.
            EXPECT_TRUE(all.insert(h).second) << "handle " << h << " reached both";
        }
        EXPECT_EQ(all.size(), (size_t)kClients) << f.ip << " notices " << sink.accepted.size() << " calls " << byCall.size();
        // The script's clients are gone, but their close notices come on other threads, so the
        // count is waited for before each handle is checked.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lk(sink.m);
            return sink.closed.size() == all.size();
        }, 5000));
        for (int h : all) {
            EXPECT_EQ(sink.Closed(h), 1) << h;
            EXPECT_TRUE(NET_TRANS_Destroy(h));
        }
        // The listener must be gone before the loop goes round, because its callbacks point at the
        // Sink of this round.
        EXPECT_TRUE(NET_TRANS_Destroy(lh));
    }
}

// The listing may count its own descriptor, but it does so each time, so comparing two results is
// sound; a single result is not an exact count.
int OpenFds()
{
    return (int)LanyxTest::ListDir("/proc/self/fd").size();
}

// Connections reset before the listener takes them cannot become sessions:
// each is closed once by the listener (no descriptor left open) and gives no
// notice, and the next connection is served as usual.
TEST_F(TransTest, ConnectionsThatCannotBecomeSessionsAreClosed)
{
    Sink sink;
    NET_TRANS_PARAM p = TcpListenParam(&sink, TRANS_MODE_ASYN, "127.0.0.1");
    int lh = NET_TRANS_Create(&p);
    ASSERT_GE(lh, 0);
    int port = LocalPort(lh);
    // Gives the listener time to finish starting, so that what it opens is part of the count taken
    // next.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int before = OpenFds();
    std::string py = std::string(LANYX_TEST_DIR) + "/peers/" + kPeer;
    EXPECT_EQ(LanyxTest::RunCommandLine(LanyxTest::PythonCommand(py + " resets 4 " + std::to_string(port) + " 8", 20)), "done");
    // A connection taken before its reset arrived became a session: it closes with its handle.
    auto destroyAccepted = [&] {
        std::vector<int> made;
        {
            std::lock_guard<std::mutex> lk(sink.m);
            // The handles are taken out under the lock but destroyed outside it, so a callback
            // that arrives meanwhile can still get the lock. The swap also empties the list, so no
            // handle is destroyed twice.
            made.swap(sink.accepted);
        }
        for (int h : made) NET_TRANS_Destroy(h);
    };
    // Destroying is part of every poll, because a connection accepted late can add a session after
    // an earlier round. The count can only return to its start once these are closed too.
    EXPECT_TRUE(WaitUntil([&] {
        destroyAccepted();
        return OpenFds() == before;
    }, 5000)) << "every refused connection closed: " << OpenFds() << " descriptors, " << before << " before";
    sink.echo.store(true);
    // One ordinary client after the resets shows that the accept thread survived them.
    EXPECT_EQ(LanyxTest::RunCommandLine(LanyxTest::PythonCommand(py + " clients 4 " + std::to_string(port) + " 1", 20)), "ok 1");
    // No callback reaches the sink once the listener and every session are gone.
    EXPECT_TRUE(NET_TRANS_Destroy(lh));
    // Runs after the listener is gone, so no new session can join the list behind it.
    destroyAccepted();
}

// A UDP socket bound to a loopback port (no address reuse), so a second bind fails.
int TakeUdpPort(int* port)
{
    // SOCK_CLOEXEC keeps the descriptor out of the Python processes other tests start, where it
    // would hold the port.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    // The port in sa is 0 at the bind, so the system picks one, and getsockname then writes it
    // back into sa. The order of the conditions matters, since each call needs the one before it
    // to have worked.
    if (fd < 0 || bind(fd, (sockaddr*)&sa, sizeof(sa)) != 0 || getsockname(fd, (sockaddr*)&sa, &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    // The caller owns the descriptor, and the port stays taken only as long as it is open.
    return fd;
}

// A start whose bind fails (the port is taken) closes the socket it made:
// repeated starts leave the descriptor count where it was.
TEST_F(TransTest, BindFailureOnATakenPortClosesTheSocket)
{
    int udpPort = 0;
    int udpFd = TakeUdpPort(&udpPort);
    ASSERT_GE(udpFd, 0);
    uint16_t tcpPort = 0;
    // TCP and UDP ports are separate, so the TCP cases need a taken port of their own.
    int tcpFd = LanyxTest::ListenLoopback(&tcpPort);
    ASSERT_GE(tcpFd, 0);
    Sink sink;
    struct Case
    {
        const char* name;
        unsigned char byType, byProto, byMode;
        int port;
    } cases[] = {
        {"UDP endpoint", TRANS_TYPE_SERVER, TRANS_PROTO_UDP, TRANS_MODE_SYN, udpPort},
        {"TCP listener", TRANS_TYPE_SERVER, TRANS_PROTO_TCP, TRANS_MODE_ASYN, tcpPort},
        {"asynchronous TCP client", 0, TRANS_PROTO_TCP, TRANS_MODE_ASYN, tcpPort},
    };
    for (const Case& c : cases) {
        NET_TRANS_PARAM p = Param(c.byType, c.byProto, c.byMode, "127.0.0.1", c.port);
        // The client row needs this as well: it makes the client bind its own end to the taken
        // port, so the failure is that of the bind and not of a connect.
        p.byBind = 1;
        p.fnRecvCB = &Sink::Cb;
        p.pUserData = &sink;
        int before = OpenFds();
        // Five starts per case make a leak plain: one socket left per failure would raise the
        // count by 5.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(NET_TRANS_Create(&p), -1) << c.name;
            EXPECT_EQ(LANYX_GetLastError(), 72u) << c.name;
        }
        EXPECT_EQ(OpenFds(), before) << c.name << ": a socket left open per failed start";
    }
    close(udpFd);
    close(tcpFd);
}

TEST_F(TransTest, SyncListenerHandsOutPullSessions)
{
    Sink sink;
    NET_TRANS_PARAM p = TcpListenParam(&sink, TRANS_MODE_SYN, "127.0.0.1");
    int lh = NET_TRANS_Create(&p);
    ASSERT_GE(lh, 0);
    int port = LocalPort(lh);
    // The script waits for its echo, and that echo is sent by this thread further down, so the
    // script has to run on a thread of its own.
    std::thread client([&] {
        LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/" + kPeer + " clients 4 " + std::to_string(port) + " 1", 20);
    });
    // Even with a synchronous listener the callback announces the connection. Only the data is
    // left to be fetched with NET_TRANS_Recv.
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> lk(sink.m); return !sink.accepted.empty(); }, 8000));
    int h;
    {
        std::lock_guard<std::mutex> lk(sink.m);
        h = sink.accepted[0];
    }
    char buf[64];
    NET_TRANS_RECV_PARAM rp;
    memset(&rp, 0, sizeof(rp));
    rp.pBuf = buf;
    rp.dwBufLen = sizeof(buf);
    NET_TRANS_PEER peer;
    int n = NET_TRANS_Recv(h, &rp, &peer);
    ASSERT_EQ(n, 7);
    // The length is reported twice, as the return value and in the parameter block, and both must
    // agree.
    EXPECT_EQ(rp.dwRecvLen, 7u);
    EXPECT_STREQ(peer.szPeerIP, "127.0.0.1");
    EXPECT_GT(peer.dwPeerPort, 0u);
    NET_TRANS_SEND_PARAM sp{buf, (unsigned)n, 0};
    // Sending the bytes back completes the client's round trip, so the join below can return.
    EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr), n);
    client.join();
    EXPECT_TRUE(NET_TRANS_Destroy(h));
    EXPECT_TRUE(NET_TRANS_Destroy(lh));
}

TEST_F(TransTest, UdpEndpointsSendAndPull)
{
    for (const Family& f : kFamilies) {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"udp-echo", f.fam}));
        // Type server with UDP gives a bound endpoint without connections, which both sends and
        // receives.
        NET_TRANS_PARAM p = Param(TRANS_TYPE_SERVER, TRANS_PROTO_UDP, TRANS_MODE_SYN, f.ip, 0);
        p.byBind = 1;
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0) << f.ip << " error " << LANYX_GetLastError();
        char buf[2048];
        NET_TRANS_RECV_PARAM rp;
        memset(&rp, 0, sizeof(rp));
        rp.pBuf = buf;
        rp.dwBufLen = sizeof(buf);
        NET_TRANS_PEER from;
        EXPECT_EQ(NET_TRANS_Recv(h, &rp, &from), -1) << "nothing waits";
        // A UDP receive needs somewhere to put the sender's address, so a null peer is refused
        // with 17 rather than treated as an empty queue.
        EXPECT_EQ(NET_TRANS_Recv(h, &rp, nullptr), -1);
        EXPECT_EQ(LANYX_GetLastError(), 17u);
        NET_TRANS_PEER to;
        memset(&to, 0, sizeof(to));
        strcpy(to.szPeerIP, f.ip);
        to.dwPeerPort = (unsigned)peer.Port();
        std::string dgrams[] = {"first", Pattern(1400)};
        for (const std::string& d : dgrams) {
            NET_TRANS_SEND_PARAM sp{(void*)d.data(), (unsigned)d.size(), 0};
            EXPECT_EQ(NET_TRANS_Send(h, &sp, &to), (int)d.size());
            // Without a destination nothing may go out. A datagram sent anyway would be echoed,
            // and the next round would read it in place of its own.
            EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr), -1);
            int n = -1;
            // The echo needs a moment, and a receive that finds nothing returns -1, so it is
            // repeated. The lambda stores the length in n, which stays -1 if nothing comes.
            WaitUntil([&] { return (n = NET_TRANS_Recv(h, &rp, &from)) >= 0; }, 3000);
            ASSERT_EQ(n, (int)d.size()) << f.ip;
            EXPECT_EQ(std::string(buf, n), d);
            EXPECT_STREQ(from.szPeerIP, f.ip);
            EXPECT_EQ(from.dwPeerPort, (unsigned)peer.Port());
        }
        // Only a listener can accept; an endpoint that is bound but has no connections is refused
        // with 12.
        EXPECT_EQ(NET_TRANS_Accept(h, &from, 10), -1);
        EXPECT_EQ(LANYX_GetLastError(), 12u);
        EXPECT_TRUE(NET_TRANS_Destroy(h));
    }
}

// Each row breaks one rule and leaves the rest valid, so the expected error can only come from
// that rule. The callback is given in every row that isn't about its absence.
TEST_F(TransTest, RefusedCombinations)
{
    struct Case
    {
        const char* name;
        unsigned char byType, byProto, byMode, byBind;
        bool withCb;
        unsigned error;
    } cases[] = {
        {"accepted connection from the host", 2, 0, 0, 0, true, 17},
        {"unknown type", 5, 0, 0, 0, true, 17},
        {"client mode 2", 0, 0, 2, 0, true, 17},
        {"client bind 2", 0, 0, 0, 2, true, 17},
        {"client protocol 2", 0, 2, 0, 0, true, 17},
        {"asynchronous UDP client", 0, 1, 1, 0, true, 23},
        {"asynchronous TCP client without callback", 0, 0, 1, 0, false, 17},
        {"listener without callback", 1, 0, 0, 1, false, 17},
        {"listener mode 2", 1, 0, 2, 1, true, 17},
        {"listener bind 2", 1, 0, 0, 2, true, 17},
        {"listener protocol 2", 1, 2, 0, 1, true, 17},
        {"asynchronous UDP endpoint", 1, 1, 1, 1, true, 17},
        {"UDP endpoint bind 2", 1, 1, 0, 2, true, 17},
    };
    Sink sink;
    for (const Case& c : cases) {
        NET_TRANS_PARAM p = Param(c.byType, c.byProto, c.byMode, "127.0.0.1", 0);
        p.byBind = c.byBind;
        if (c.withCb) {
            p.fnRecvCB = &Sink::Cb;
            p.pUserData = &sink;
        }
        EXPECT_EQ(NET_TRANS_Create(&p), -1) << c.name;
        EXPECT_EQ(LANYX_GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(NET_TRANS_Create(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    NET_TRANS_PARAM p = Param(0, 0, 0, "127.0.0.1", LanyxTest::UnusedLoopbackPort());
    EXPECT_EQ(NET_TRANS_Create(&p), -1) << "nobody listens";
    // The same parameters again as an asynchronous client, which needs the callback set below to
    // get past the parameter check and reach the failing connect.
    p.byMode = 1;
    p.fnRecvCB = &Sink::Cb;
    EXPECT_EQ(NET_TRANS_Create(&p), -1);
    EXPECT_EQ(LANYX_GetLastError(), 7u);
    // 9999 is not a live handle, so the call must fail on that even though its other arguments are
    // null.
    EXPECT_EQ(NET_TRANS_Send(9999, nullptr, nullptr), -1);
    EXPECT_EQ(NET_TRANS_Accept(9999, nullptr, 0), -1);
}

TEST_F(TransTest, PeerResetGivesClearResults)
{
    // Pull client: the reset shows as a failed receive (-1, no data), never a crash.
    {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"reset", "4"}));
        NET_TRANS_PARAM p = Param(0, 0, 0, "127.0.0.1", peer.Port());
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0);
        // One byte from this side comes first; the receive below then meets the reset and not
        // data.
        NET_TRANS_SEND_PARAM sp{(void*)"x", 1, 0};
        EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr), 1);
        char buf[64];
        NET_TRANS_RECV_PARAM rp;
        memset(&rp, 0, sizeof(rp));
        rp.pBuf = buf;
        rp.dwBufLen = sizeof(buf);
        // A mark that shows the field is written on failure as well: it must come back as 0, not
        // keep 99.
        rp.dwRecvLen = 99;
        EXPECT_EQ(NET_TRANS_Recv(h, &rp, nullptr), -1);
        // Only a nonzero code is required here; the exact reason isn't pinned down.
        EXPECT_NE(LANYX_GetLastError(), 0u);
        EXPECT_EQ(rp.dwRecvLen, 0u);
        EXPECT_TRUE(NET_TRANS_Destroy(h));
    }
    // Pushed client: one close notice.
    {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"reset", "6"}));
        Sink sink;
        NET_TRANS_PARAM p = Param(0, 0, 1, "::1", peer.Port());
        p.fnRecvCB = &Sink::Cb;
        p.pUserData = &sink;
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0);
        NET_TRANS_SEND_PARAM sp{(void*)"x", 1, 1000};
        EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr), 1);
        ASSERT_TRUE(WaitUntil([&] { return sink.Closed(h) > 0; }, 5000));
        // Time for a second notice to arrive, which would make the count 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sink.Closed(h), 1);
        EXPECT_EQ(sink.Bytes(h), 0u);
        // TCP can accept a send locally before it learns that the peer is gone, so one success
        // proves nothing. Three sends are tried, and && stops at the first failure; at least one
        // must fail.
        EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr) > 0 && NET_TRANS_Send(h, &sp, nullptr) > 0
                      && NET_TRANS_Send(h, &sp, nullptr) > 0, false) << "sends to a reset peer fail";
        EXPECT_TRUE(NET_TRANS_Destroy(h));
    }
}

// A peer that stops reading: each send reports what it sent, and the peer
// receives exactly the sum once it reads again.
TEST_F(TransTest, PeerThatStopsReadingLosesNoBytes)
{
    // Mode 0 is the pull client and mode 1 the pushed one; both must count partial sends in the
    // same way.
    for (unsigned char byMode : {0, 1}) {
        std::string dir = LanyxTest::MakeTempDir("trans_sink");
        std::string countFile = dir + "/count";
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"slow-sink", "4", "1500", countFile}));
        Sink sink;
        NET_TRANS_PARAM p = Param(0, 0, byMode, "127.0.0.1", peer.Port());
        // Short, so that each send against a full window returns after about 200 ms with what it
        // managed.
        p.dwSendTimeout = 200;
        p.fnRecvCB = &Sink::Cb;
        p.pUserData = &sink;
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0);
        std::string chunk = Pattern(65536);
        long long sent = 0;
        int failures = 0;
        // At most 200 * 64 KiB = 12.5 MiB are offered, and three short sends end the loop, so the
        // test doesn't depend on the size of the socket buffers.
        for (int i = 0; i < 200 && failures < 3; ++i) {
            NET_TRANS_SEND_PARAM sp{chunk.data(), (unsigned)chunk.size(), 200};
            int n = NET_TRANS_Send(h, &sp, nullptr);
            // A short send returns the bytes that did go out and these count towards the total; a
            // result of 0 or less adds nothing. Both kinds count as a failure below.
            if (n > 0) sent += n;
            if (n < (int)chunk.size()) ++failures;
        }
        EXPECT_GE(failures, 1) << "the peer's window never filled";
        // Closing the connection tells the peer that no more will come; only then does the test
        // wait for its total in the count file.
        EXPECT_TRUE(NET_TRANS_Destroy(h));
        ASSERT_TRUE(WaitUntil([&] { return !LanyxTest::ReadWholeFile(countFile).empty(); }, 10000));
        // Equality catches errors both ways: bytes reported but never delivered, and bytes
        // delivered by a send that claimed fewer.
        EXPECT_EQ(std::stoll(LanyxTest::ReadWholeFile(countFile)), sent) << "mode " << (int)byMode;
        LanyxTest::RemoveTree(dir);
    }
}

// Writes from the start of buf each time, so the caller must use or copy the n bytes before
// calling again. The peer argument can be null because these are TCP sessions.
int RecvInto(int h, std::vector<char>& buf)
{
    NET_TRANS_RECV_PARAM rp;
    memset(&rp, 0, sizeof(rp));
    rp.pBuf = buf.data();
    rp.dwBufLen = (unsigned)buf.size();
    return NET_TRANS_Recv(h, &rp, nullptr);
}

// A pull receive gives bytes or -1: -1 with 10 when nothing came within the
// time-out, -1 with 73 once the peer closed; for a client and for an
// accepted connection, after data as well as before.
TEST_F(TransTest, PullReceiveFailsWithItsReason)
{
    std::vector<char> buf(4096);
    {
        LinkTestPeer peer;
        ASSERT_TRUE(peer.StartPy(kPeer, {"close-after", "4", "5"}));
        NET_TRANS_PARAM p = Param(TRANS_TYPE_CLIENT, TRANS_PROTO_TCP, TRANS_MODE_SYN, "127.0.0.1", peer.Port());
        // Two receives here may have to run out, so the time-out is cut from 3 s to 300 ms.
        p.dwRecvTimeout = 300;
        int h = NET_TRANS_Create(&p);
        ASSERT_GE(h, 0);
        // The peer sends only what it gets, so nothing can arrive before the first send and the
        // receive must time out.
        EXPECT_EQ(RecvInto(h, buf), -1);
        EXPECT_EQ(LANYX_GetLastError(), 10u);
        NET_TRANS_SEND_PARAM sp{(void*)"hello", 5, 0};
        ASSERT_EQ(NET_TRANS_Send(h, &sp, nullptr), 5);
        std::string in;
        // The echo may come in pieces or after a time-out, so failed rounds are simply repeated,
        // up to 20 times.
        for (int i = 0; i < 20 && in.size() < 5; ++i) {
            int n = RecvInto(h, buf);
            if (n > 0) in.append(buf.data(), n);
        }
        EXPECT_EQ(in, "hello");
        // The peer closes after its 5 bytes. The reason must now be 73, which lets a caller tell a
        // closed connection from a quiet one.
        EXPECT_EQ(RecvInto(h, buf), -1);
        EXPECT_EQ(LANYX_GetLastError(), 73u);
        EXPECT_TRUE(NET_TRANS_Destroy(h));
    }
    {
        Sink sink;
        NET_TRANS_PARAM p = TcpListenParam(&sink, TRANS_MODE_SYN, "127.0.0.1");
        // Set on the listener, because the accepted session is never given parameters of its own.
        p.dwRecvTimeout = 300;
        int lh = NET_TRANS_Create(&p);
        ASSERT_GE(lh, 0);
        // A plain socket instead of the script, so the test itself decides when data is sent and
        // when the connection closes.
        int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((unsigned short)LocalPort(lh));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(c, (sockaddr*)&a, sizeof(a)), 0);
        int h = -1;
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lk(sink.m);
            h = sink.accepted.empty() ? -1 : sink.accepted[0];
            return h >= 0;
        }, 8000));
        EXPECT_EQ(RecvInto(h, buf), -1);
        EXPECT_EQ(LANYX_GetLastError(), 10u);
        ASSERT_EQ(send(c, "abc", 3, 0), 3);
        EXPECT_EQ(RecvInto(h, buf), 3);
        // Nothing is unread at this point, so the next receive meets the end of the stream and no
        // leftover data.
        close(c);
        EXPECT_EQ(RecvInto(h, buf), -1);
        EXPECT_EQ(LANYX_GetLastError(), 73u);
        EXPECT_TRUE(NET_TRANS_Destroy(h));
        EXPECT_TRUE(NET_TRANS_Destroy(lh));
    }
}

// One pull client, two threads: a send goes out while the other thread waits
// in a receive, and the receive gets the echo of that send (were they to
// share one lock, the receive would run into its time-out first). Then a
// 4 MiB echo with one thread sending and one receiving arrives whole.
TEST_F(TransTest, PullClientSendsWhileAnotherThreadReceives)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy(kPeer, {"echo", "4"}));
    NET_TRANS_PARAM p = Param(TRANS_TYPE_CLIENT, TRANS_PROTO_TCP, TRANS_MODE_SYN, "127.0.0.1", peer.Port());
    // Long enough that the receive is still waiting when the send goes out. If it were to run out,
    // got would be -1 instead of 4.
    p.dwRecvTimeout = 8000;
    int h = NET_TRANS_Create(&p);
    ASSERT_GE(h, 0);
    for (int round = 0; round < 3; ++round) {
        // Set just before the receive, so it shows that the thread runs, not that it is already
        // waiting. Three rounds give the overlap more than one chance.
        std::atomic<bool> entering{false};
        // A plain int is enough: the receiver writes it, and it is read only after the join.
        int got = 0;
        std::vector<char> buf(64);
        std::thread receiver([&] {
            entering = true;
            got = RecvInto(h, buf);
        });
        ASSERT_TRUE(WaitUntil([&] { return entering.load(); }, 5000));
        NET_TRANS_SEND_PARAM sp{(void*)"ping", 4, 0};
        EXPECT_EQ(NET_TRANS_Send(h, &sp, nullptr), 4);
        receiver.join();
        EXPECT_EQ(got, 4) << "round " << round << " error " << LANYX_GetLastError();
        EXPECT_EQ(std::string(buf.data(), got > 0 ? got : 0), "ping");
    }
    std::string out = Pattern(4u << 20), in;
    // Receiving has to go on during the sends. An echo peer whose replies aren't read stops
    // reading in turn, and the sends would stall once the buffers are full.
    std::thread receiver([&] {
        std::vector<char> buf(65536);
        while (in.size() < out.size()) {
            int n = RecvInto(h, buf);
            // Leaving on the first failure keeps the join below from waiting forever; the size
            // comparison then reports what was missing.
            if (n <= 0) break;
            in.append(buf.data(), n);
        }
    });
    size_t sent = 0;
    while (sent < out.size()) {
        unsigned n = (unsigned)std::min<size_t>(65536, out.size() - sent);
        NET_TRANS_SEND_PARAM sp{(void*)(out.data() + sent), n, 0};
        int r = NET_TRANS_Send(h, &sp, nullptr);
        ASSERT_GT(r, 0) << "at " << sent;
        // Moves on by what was really sent, so after a partial send the next piece starts at the
        // first byte not yet taken.
        sent += (size_t)r;
    }
    receiver.join();
    EXPECT_TRUE(in == out) << "got " << in.size();
    EXPECT_TRUE(NET_TRANS_Destroy(h));
}

} // namespace
