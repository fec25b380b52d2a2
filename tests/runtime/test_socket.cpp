/*
 * Exercises the socket calls over loopback against two kinds of partner: a Python process that
 * echoes or stays silent, and a connected pair built with the runtime's own calls. Local sockets
 * bind to port 0 and the chosen port is read back where it is needed, so no fixed port can clash.
 * Small buffers and a peer that does not read force short and refused sends, while measured times
 * check the time-outs. Failure checks also read ZEM_GetSystemLastError, whose expected values are
 * Winsock numbers such as 10060 for a time-out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zem_addr.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "test_support.h"

// Passed to posix_spawn so that the Python process gets the same environment as the test.
extern char** environ;

using LanyxTest::MsSince;

namespace
{

// A Python peer started with its stdout on a pipe; the first line is its port.
class Peer
{
public:
    // Whatever fails here, be it the pipe, the spawn or the read, the port stays 0, so callers
    // only have to check Port().
    Peer(const char* mode, const char* family)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // In the child the write end of the pipe becomes stdout and the read end is closed. The
        // parent keeps the read end.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::string script = std::string(LANYX_TEST_DIR) + "/peers/socket_peer.py";
        const char* argv[] = {LANYX_PYTHON, script.c_str(), mode, family, NULL};
        if (posix_spawn(&m_pid, LANYX_PYTHON, &fa, NULL, (char* const*)argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copy of the write end has to be closed before reading. While it is open,
        // fgets would never see the end of the pipe if the child died without printing a line.
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        char line[64] = {0};
        // Waits for the peer's first line, so the constructor returns only when the port is known
        // or the pipe has ended.
        if (f != NULL && fgets(line, sizeof(line), f) != NULL)
            m_port = (u16)atoi(line);
        if (f != NULL)
            fclose(f);
    }
    ~Peer() { Stop(); }
    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            Wait();
        }
    }
    // Forgets the pid once the process is reaped, so the destructor after an explicit Wait does
    // not signal a number that the system may have given to another process. A further call
    // returns -1.
    int Wait()
    {
        int status = -1;
        if (m_pid > 0)
            waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }
    u16 Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    u16 m_port = 0;
};

// Owns its sockets and closes the ones still set. A test that closes one itself must set that
// member to ZEM_INVALID_SOCKET, or the same descriptor number would be closed twice.
struct Pair
{
    ZEM_SOCKET listener = ZEM_INVALID_SOCKET;
    ZEM_SOCKET client = ZEM_INVALID_SOCKET;
    ZEM_SOCKET server = ZEM_INVALID_SOCKET;
    ~Pair()
    {
        for (ZEM_SOCKET s : {client, server, listener})
            if (s != ZEM_INVALID_SOCKET)
                ZEM_CloseSocket(s, 0);
    }
};

// A connected TCP pair over 127.0.0.1 made with the runtime's own calls.
void MakePair(Pair& p)
{
    p.listener = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ASSERT_NE(p.listener, ZEM_INVALID_SOCKET);
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &a);
    ASSERT_EQ(ZEM_Bind(p.listener, &a), 0);
    ASSERT_EQ(ZEM_Listen(p.listener, 8), 0);
    // Port 0 let the system choose, so the address is read back to learn where the client has to
    // connect.
    ASSERT_EQ(ZEM_GetAddrBySockFd(p.listener, &a, NULL), 0);
    p.client = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    // The system completes the handshake for a listening socket and queues the connection, so
    // connect can return before accept is called and one thread is enough.
    ASSERT_EQ(ZEM_ConnectWithTimeOut(p.client, &a, 2000), 0);
    ZEM_ADDR_T peer;
    p.server = ZEM_Accept(p.listener, &peer, 2000);
    ASSERT_NE(p.server, ZEM_INVALID_SOCKET);
    EXPECT_EQ(peer.wFamily, 2);
}

// Asks the descriptor itself, so it sees the real mode and not one the runtime may have noted.
bool IsBlocking(ZEM_SOCKET s)
{
    return (fcntl((int)s, F_GETFL) & O_NONBLOCK) == 0;
}

// The parameter is the IP version, 4 or 6. Each test turns it into the address family constant and
// the loopback address.
class ZemSocketFamily : public ::testing::TestWithParam<int>
{
};

} // namespace

TEST_P(ZemSocketFamily, TcpExchangeWithPythonEcho)
{
    const bool v6 = GetParam() == 6;
    Peer peer("tcp-echo", v6 ? "6" : "4");
    ASSERT_NE(peer.Port(), 0) << "python peer did not start";

    i32 family = v6 ? ZEM_AF_INET6 : ZEM_AF_INET;
    ZEM_SOCKET s = ZEM_CreateSocket(family, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    ZEM_ADDR_T to;
    ASSERT_EQ(ZEM_MakeAddrByString(family, v6 ? "::1" : "127.0.0.1", peer.Port(), &to), 0);
    // The unlimited form is one blocking connect (IPv6: length 28).
    ASSERT_EQ(ZEM_ConnectWithTimeOut(s, &to, v6 ? ZEM_INFINITE : 3000), 0);
    // The IPv4 run took the timed connect and the IPv6 run the unlimited one. Both must hand the
    // socket back in blocking mode.
    EXPECT_TRUE(IsBlocking(s));
    EXPECT_EQ(ZEM_SetNoDelay(s, 1), 0);

    ZEM_ADDR_T local, remote;
    ASSERT_EQ(ZEM_GetAddrBySockFd(s, &local, &remote), 0);
    EXPECT_EQ(remote.wFamily, family);
    EXPECT_EQ(ZEM_GetAddrPort(&remote), peer.Port());

    // Larger than the socket buffers, so both ends must keep moving.
    std::vector<u8> out(3 * 1024 * 1024), in(out.size());
    // The factor 131 is odd, so all 256 byte values occur before the pattern repeats. It starts 7,
    // 138, 13, and lost or shifted bytes show up in the final comparison.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (u8)(i * 131 + 7);
    // Starts at -2 so that a result never stored can be told from the -1 of a failed receive.
    std::atomic<i32> received{-2};
    // Receiving has to run beside the send. The peer echoes while the 3 MiB are still going out,
    // and if nobody read the echo, the buffers would fill both ways and the unlimited send would
    // never return.
    std::thread reader([&] { received = ZEM_Recvn(s, in.data(), (i32)in.size(), 10000); });
    EXPECT_EQ(ZEM_Sendn(s, out.data(), (i32)out.size(), ZEM_INFINITE), (i32)out.size());
    reader.join();
    EXPECT_EQ(received.load(), (i32)in.size());
    EXPECT_TRUE(in == out);

    // One receive with a time-out gets what is there.
    const char msg[] = "hello";
    ASSERT_EQ(ZEM_Send(s, msg, 5), 5);
    char buf[16] = {0};
    i32 n = ZEM_RecvWithTimeOut(s, buf, sizeof(buf), 3000);
    ASSERT_GE(n, 1);
    // TCP keeps no message boundaries, so the five bytes may arrive in parts. If 2 came first,
    // this fetches the other 3 to buf + 2.
    if (n < 5)
        n += ZEM_Recvn(s, buf + n, 5 - n, 3000);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(memcmp(buf, msg, 5), 0);

    // After our close of the send side the peer closes too: a receive sees 0.
    ASSERT_EQ(ZEM_ShutDown(s, ZEM_SD_SEND), 0);
    EXPECT_EQ(ZEM_Recv(s, buf, sizeof(buf)), 0);
    EXPECT_EQ(ZEM_CloseSocket(s, 1), 0);
    // Wait sends no signal, so a status of 0 means that the peer ended by itself after the
    // connection closed.
    EXPECT_EQ(WEXITSTATUS(peer.Wait()), 0);
}

TEST_P(ZemSocketFamily, UdpExchangeWithPythonEcho)
{
    const bool v6 = GetParam() == 6;
    Peer peer("udp-echo", v6 ? "6" : "4");
    ASSERT_NE(peer.Port(), 0) << "python peer did not start";
    i32 family = v6 ? ZEM_AF_INET6 : ZEM_AF_INET;
    const char* host = v6 ? "::1" : "127.0.0.1";

    ZEM_SOCKET s = ZEM_CreateSocket(family, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    ZEM_ADDR_T any, to;
    ZEM_MakeAddrByString(family, host, 0, &any);
    ASSERT_EQ(ZEM_Bind(s, &any), 0);
    ZEM_MakeAddrByString(family, host, peer.Port(), &to);
    // The socket is not connected, so without an address there is nowhere to send.
    EXPECT_EQ(ZEM_SendTo(s, "x", 1, NULL), -1);

    for (int i = 0; i < 5; ++i)
    {
        char out[200];
        memset(out, 'a' + i, sizeof(out));
        // The lengths are 50, 80, 110, 140 and 170, all within the 200-byte source. A datagram
        // arrives whole or not at all, so one receive must return exactly this length.
        i32 len = 50 + i * 30;
        ASSERT_EQ(ZEM_SendTo(s, out, len, &to), len);
        ZEM_FD_SET_T rs;
        // The set is filled again in each round, since a select leaves only the ready sockets in
        // it.
        ZEM_FD_ZERO(&rs);
        ZEM_FD_SET(s, &rs);
        ZEM_TIMEVAL_T tv = {3, 0};
        ASSERT_EQ(ZEM_Select((i32)s + 1, &rs, NULL, NULL, &tv), 1);
        ASSERT_TRUE(ZEM_FD_ISSET(s, &rs));
        char in[256];
        ZEM_ADDR_T from;
        ASSERT_EQ(ZEM_RecvFrom(s, in, sizeof(in), &from), len);
        EXPECT_EQ(memcmp(in, out, (size_t)len), 0);
        EXPECT_EQ(from.wFamily, family);
        EXPECT_EQ(ZEM_GetAddrPort(&from), peer.Port());
        EXPECT_STREQ(ZEM_GetAddrString(&from), host);
    }
    // UDP has no end of connection for the peer to notice, so this datagram tells it to exit. The
    // Wait below has no time limit.
    ZEM_SendTo(s, "quit", 4, &to);
    EXPECT_EQ(WEXITSTATUS(peer.Wait()), 0);
    ZEM_CloseSocket(s, 0);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ZemSocketFamily, ::testing::Values(4, 6),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 6 ? std::string("Ipv6") : std::string("Ipv4"); });

TEST(ZemSocket, ConnectTimesOutAgainstSilentPeer)
{
    Peer peer("silent", "4");
    ASSERT_NE(peer.Port(), 0) << "python peer did not start";
    ZEM_ADDR_T to;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", peer.Port(), &to);

    // The peer never accepts; once its queue is full, new handshakes get no
    // answer at all.
    std::vector<ZEM_SOCKET> sockets;
    bool timedOut = false;
    // The first connects may succeed while the peer's queue still has room, so several are tried
    // and the first time-out ends the loop.
    for (int i = 0; i < 8 && !timedOut; ++i)
    {
        ZEM_SOCKET s = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
        ASSERT_NE(s, ZEM_INVALID_SOCKET);
        // The sockets stay open until the loop is over, so the places they take in the peer's
        // queue stay taken.
        sockets.push_back(s);
        auto t0 = std::chrono::steady_clock::now();
        i32 r = ZEM_ConnectWithTimeOut(s, &to, 400);
        double ms = MsSince(t0);
        EXPECT_TRUE(IsBlocking(s)) << "socket left non-blocking";
        if (r == -1)
        {
            EXPECT_EQ(ZEM_GetSystemLastError(), 10060u);
            // 350 for a time-out of 400 leaves some slack for timing, and the upper bound is wide
            // enough for a loaded machine.
            EXPECT_GE(ms, 350.0);
            EXPECT_LT(ms, 3000.0);
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut) << "no connect timed out";
    for (ZEM_SOCKET s : sockets)
        ZEM_CloseSocket(s, 1);
}

TEST(ZemSocket, ConnectFailures)
{
    ZEM_SOCKET s = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    EXPECT_EQ(ZEM_ConnectWithTimeOut(s, NULL, 100), -1);
    // A call refused for its arguments must not leave the mode changed either.
    EXPECT_TRUE(IsBlocking(s));

    // A port nobody listens on: refused, and the socket is blocking again.
    ZEM_SOCKET probe = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, 0);
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &a);
    ASSERT_EQ(ZEM_Bind(probe, &a), 0);
    ASSERT_EQ(ZEM_GetAddrBySockFd(probe, &a, NULL), 0);
    // Binding to port 0 and closing again yields a port that was free a moment ago and has no
    // listener, so the connect is refused instead of timing out.
    ZEM_CloseSocket(probe, 0);
    EXPECT_EQ(ZEM_ConnectWithTimeOut(s, &a, 1000), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10061u);
    EXPECT_TRUE(IsBlocking(s));
    ZEM_CloseSocket(s, 0);

    EXPECT_EQ(ZEM_Bind(ZEM_INVALID_SOCKET, NULL), -1);
    EXPECT_EQ(ZEM_Send((ZEM_SOCKET)100000, "x", 1), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10038u);
}

TEST(ZemSocket, AcceptWithTimeOut)
{
    ZEM_SOCKET l = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, 0);
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &a);
    ASSERT_EQ(ZEM_SetReuseAddr(l, 1), 0);
    ASSERT_EQ(ZEM_Bind(l, &a), 0);
    ASSERT_EQ(ZEM_Listen(l, 4), 0);
    ZEM_GetAddrBySockFd(l, &a, NULL);

    // A time-out of 0 only looks and returns at once, while 150 must wait almost its full time
    // because no client has connected yet.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEM_Accept(l, NULL, 0), ZEM_INVALID_SOCKET);
    EXPECT_LT(MsSince(t0), 100.0);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZEM_Accept(l, NULL, 150), ZEM_INVALID_SOCKET);
    EXPECT_GE(MsSince(t0), 140.0);

    ZEM_SOCKET c = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, 0);
    ASSERT_EQ(ZEM_ConnectWithTimeOut(c, &a, 1000), 0);
    ZEM_FD_SET_T rs;
    ZEM_FD_ZERO(&rs);
    ZEM_FD_SET(l, &rs);
    ZEM_TIMEVAL_T tv = {1, 0};
    // Waits until the connection is queued, so the accept with no waiting time is certain to find
    // it.
    ASSERT_EQ(ZEM_Select(0, &rs, NULL, NULL, &tv), 1);
    ZEM_ADDR_T peer;
    ZEM_SOCKET s = ZEM_Accept(l, &peer, 0);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    ZEM_ADDR_T clientLocal;
    ZEM_GetAddrBySockFd(c, &clientLocal, NULL);
    // The address reported by accept must be the client's own end, so its port is compared with
    // the client's local one.
    EXPECT_EQ(ZEM_GetAddrPort(&peer), ZEM_GetAddrPort(&clientLocal));
    ZEM_CloseSocket(s, 1);
    ZEM_CloseSocket(c, 1);
    ZEM_CloseSocket(l, 0);
}

TEST(ZemSocket, SelectOnDescriptorAbove1024)
{
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // Descriptors 1400 and 1500 are used below, beyond the 1024 that a standard fd_set can hold.
    // The soft limit is raised to 1600 for them where the hard limit allows it.
    if (rl.rlim_cur < 1600)
    {
        if (rl.rlim_max < 1600)
            GTEST_SKIP() << "descriptor limit " << rl.rlim_max << " below 1600";
        rl.rlim_cur = 1600;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    ZEM_SOCKET u = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    ZEM_ADDR_T a;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &a);
    ASSERT_EQ(ZEM_Bind(u, &a), 0);
    // The duplicate refers to the same bound socket, so closing the original number leaves the
    // port bound under 1500 alone.
    ASSERT_EQ(dup2((int)u, 1500), 1500);
    ZEM_CloseSocket(u, 0);
    ZEM_SOCKET high = 1500;
    ZEM_SOCKET quiet = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    ASSERT_EQ(dup2((int)quiet, 1400), 1400);
    ZEM_CloseSocket(quiet, 0);
    quiet = 1400;
    ZEM_GetAddrBySockFd(high, &a, NULL);

    // Nothing pending: time-out, the sets come back empty.
    ZEM_FD_SET_T rs;
    ZEM_FD_ZERO(&rs);
    ZEM_FD_SET(high, &rs);
    ZEM_FD_SET(quiet, &rs);
    ZEM_TIMEVAL_T tv = {0, 50000};
    EXPECT_EQ(ZEM_Select((i32)high + 1, &rs, NULL, NULL, &tv), 0);
    EXPECT_FALSE(ZEM_FdIsSet(high, &rs));

    ZEM_SOCKET tx = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    ASSERT_EQ(ZEM_SendTo(tx, "ping", 4, &a), 4);
    ZEM_FD_ZERO(&rs);
    ZEM_FD_SET(high, &rs);
    ZEM_FD_SET(quiet, &rs);
    ZEM_FD_SET_T ws;
    ZEM_FD_ZERO(&ws);
    ZEM_FD_SET(high, &ws);
    tv = {2, 0};
    // The result counts entries over all sets, not sockets: high is both readable and writable,
    // which makes 2, and quiet adds nothing.
    EXPECT_EQ(ZEM_Select((i32)high + 1, &rs, &ws, NULL, &tv), 2);
    EXPECT_TRUE(ZEM_FdIsSet(high, &rs));
    EXPECT_FALSE(ZEM_FdIsSet(quiet, &rs));
    EXPECT_TRUE(ZEM_FdIsSet(high, &ws));
    // Sockets that are not ready are taken out, so of the two put in only high is left.
    EXPECT_EQ(rs.fd_count, 1u);
    char buf[8];
    EXPECT_EQ(ZEM_RecvFrom(high, buf, sizeof(buf), NULL), 4);
    ZEM_CloseSocket(tx, 0);
    ZEM_CloseSocket(high, 0);
    ZEM_CloseSocket(quiet, 0);

    // A closed descriptor in a set is a failure, not a wild write.
    ZEM_FD_ZERO(&rs);
    ZEM_FD_SET(high, &rs);
    tv = {0, 1000};
    // The variable high still holds 1500, but that descriptor was closed above.
    EXPECT_EQ(ZEM_Select(0, &rs, NULL, NULL, &tv), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10038u);
}

TEST(ZemSocket, SelectExWritesTimeLeft)
{
    Pair p;
    MakePair(p);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ZEM_Send(p.server, "x", 1);
    });
    ZEM_FD_SET_T rs;
    ZEM_FD_ZERO(&rs);
    ZEM_FD_SET(p.client, &rs);
    ZEM_TIMEVAL_T tv = {1, 500000};
    EXPECT_EQ(ZEM_SelectEx(0, &rs, NULL, NULL, &tv), 1);
    t.join();
    // Of the 1500 ms about 300 pass before the byte arrives, so some 1200 should be left. The
    // sender may start its sleep a little earlier than the select, hence 1220, while 700 allows
    // for a late wake-up.
    i64 left = (i64)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    EXPECT_LE(left, 1220);
    EXPECT_GE(left, 700);

    char c;
    // Takes the byte out of the buffer. Left there, it would make the next select return at once
    // instead of running out its 100 ms.
    ZEM_Recv(p.client, &c, 1);
    ZEM_FD_ZERO(&rs);
    ZEM_FD_SET(p.client, &rs);
    tv = {0, 100000};
    EXPECT_EQ(ZEM_SelectEx(0, &rs, NULL, NULL, &tv), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
}

TEST(ZemSocket, RecvnClosedPeerVersusTimeOut)
{
    char buf[100];
    {
        Pair p;
        MakePair(p);
        ASSERT_EQ(ZEM_Send(p.server, buf, 50), 50);
        auto t0 = std::chrono::steady_clock::now();
        // The peer is still open, so bytes could yet come. The call waits out its 200 ms and then
        // reports the 50 it has.
        EXPECT_EQ(ZEM_Recvn(p.client, buf, 100, 200), 50);   // time ran out: the half
        EXPECT_GE(MsSince(t0), 180.0);
        EXPECT_EQ(ZEM_GetSystemLastError(), 10060u);
    }
    {
        Pair p;
        MakePair(p);
        ASSERT_EQ(ZEM_Send(p.server, buf, 50), 50);
        ZEM_CloseSocket(p.server, 1);
        p.server = ZEM_INVALID_SOCKET;
        // The same 50 bytes arrive here, but the stream ends before 100, and that gives -1. The
        // return value therefore does not tell how much was received.
        EXPECT_EQ(ZEM_Recvn(p.client, buf, 100, 2000), -1);  // peer closed after the half
    }
}

TEST(ZemSocket, SendnReportsShortSendAndCountedBytesArrive)
{
    Pair p;
    MakePair(p);
    // A size of 0 leaves that buffer as it is. This shrinks the client's send buffer and the next
    // call the server's receive buffer, so 16 MiB cannot fit while nobody reads.
    ASSERT_EQ(ZEM_SetBuffSize(p.client, 16384, 0), 0);
    ASSERT_EQ(ZEM_SetBuffSize(p.server, 0, 16384), 0);
    std::vector<u8> out(16 * 1024 * 1024, 0x5A);
    auto t0 = std::chrono::steady_clock::now();
    i32 sent = ZEM_Sendn(p.client, out.data(), (i32)out.size(), 200);
    EXPECT_GE(MsSince(t0), 180.0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, (i32)out.size());
    EXPECT_EQ(ZEM_GetSystemLastError(), 10060u);

    // Ends the stream, so the loop below drains what is queued and then gets 0 instead of waiting
    // for its time-out.
    ZEM_ShutDown(p.client, ZEM_SD_SEND);
    std::vector<u8> in(65536);
    i64 total = 0;
    for (;;)
    {
        i32 n = ZEM_RecvWithTimeOut(p.server, in.data(), (i32)in.size(), 2000);
        if (n <= 0)
            break;
        total += n;
    }
    // The short count must match exactly what the system took. If it were off, a caller that goes
    // on from that point would lose or repeat bytes.
    EXPECT_EQ(total, sent);
}

TEST(ZemSocket, SendNoWaitNeverBlocksInBlockingMode)
{
    Pair p;
    MakePair(p);
    ASSERT_TRUE(IsBlocking(p.client));
    ASSERT_EQ(ZEM_SetBuffSize(p.client, 16384, 0), 0);
    ASSERT_EQ(ZEM_SetBuffSize(p.server, 0, 16384), 0);
    // The peer reads nothing: the sends fill the buffers, then fail at once.
    std::atomic<bool> done{false};
    i64 total = 0;
    i32 last = 0;
    u32 err = 0;
    // The sends run on their own thread so that a call which does block cannot hang the test.
    // After 2000 ms the shutdown frees it and the assertion reports it.
    std::thread t([&] {
        std::vector<u8> out(4096, 0x33);
        // 10000 sends of 4096 bytes are about 41 MB, far more than the shrunken buffers take, so
        // the loop is expected to end at a refused send.
        for (int i = 0; i < 10000; ++i)
        {
            last = ZEM_SendNoWait(p.client, out.data(), (i32)out.size());
            if (last <= 0)
            {
                err = ZEM_GetSystemLastError();
                break;
            }
            total += last;
        }
        done = true;
    });
    bool bReturned = LanyxTest::WaitUntil([&] { return done.load(); }, 2000);
    if (!bReturned)
        ZEM_ShutDown(p.client, ZEM_SD_BOTH);   // frees a send that waits for room
    // last, err and total are plain variables written by the thread, so they are read only after
    // the join.
    t.join();
    ASSERT_TRUE(bReturned) << "a send waited for room";
    EXPECT_EQ(last, -1);
    // 10035 is the Winsock code for a call that would have to wait.
    EXPECT_EQ(err, 10035u);
    EXPECT_GT(total, 0);
    EXPECT_TRUE(IsBlocking(p.client));

    // What was counted arrives; then the closed peer: an error, no signal.
    ZEM_ShutDown(p.client, ZEM_SD_SEND);
    std::vector<u8> in(65536);
    i64 got = 0;
    for (i32 n; (n = ZEM_RecvWithTimeOut(p.server, in.data(), (i32)in.size(), 2000)) > 0;)
        got += n;
    EXPECT_EQ(got, total);
    Pair q;
    MakePair(q);
    ZEM_CloseSocket(q.server, 1);
    q.server = ZEM_INVALID_SOCKET;
    i32 n = 0;
    // The first sends after the peer has closed can still succeed, because the reset comes back
    // only once data has reached the closed end. Fifty tries with 10 ms between them give it about
    // half a second.
    for (int i = 0; i < 50 && n >= 0; ++i)
    {
        n = ZEM_SendNoWait(q.client, in.data(), 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10054u);
}

// A gathered send takes its pieces in order as one stream, never waits, and
// stops inside a piece when the buffer fills.
TEST(ZemSocket, SendNoWaitVGathersInOrderAndStopsWhenFull)
{
    Pair p;
    MakePair(p);
    ASSERT_EQ(ZEM_SetBuffSize(p.client, 16384, 0), 0);
    ASSERT_EQ(ZEM_SetBuffSize(p.server, 0, 16384), 0);
    std::string a = "head:", c = ":tail";
    std::vector<u8> big(1 << 20);
    // The product alone repeats every 256 bytes. Adding i >> 11 shifts the pattern by one every
    // 2048 bytes, so byte 0 is 0 but byte 2048 is 1, and a skipped or repeated block does not go
    // unnoticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (u8)(i * 13 + (i >> 11));
    ZEM_SEND_VEC_T vec[4] = {{a.data(), (u32)a.size()}, {nullptr, 0}, {big.data(), (u32)big.size()}, {c.data(), (u32)c.size()}};
    std::string stream = a + std::string((const char*)big.data(), big.size()) + c;
    // The peer reads nothing: calls on what is left until the buffers are full.
    size_t sent = 0;
    i32 n = 0;
    for (int i = 0; i < 1000 && sent < stream.size(); ++i)
    {
        ZEM_SEND_VEC_T rest[4];
        i32 count = 0;
        size_t skip = sent;
        for (const ZEM_SEND_VEC_T& v : vec)
        {
            // Passes over the pieces already sent and starts the first unfinished one at the right
            // offset. With sent at 105, the head uses up 5 and the large piece starts at offset
            // 100. The >= also drops the empty piece, as 0 >= 0 holds.
            if (skip >= v.dwLen)
            {
                skip -= v.dwLen;
                continue;
            }
            rest[count++] = {(const char*)v.pBuf + skip, (u32)(v.dwLen - skip)};
            skip = 0;
        }
        n = ZEM_SendNoWaitV(p.client, rest, count);
        if (n < 0)
            break;
        sent += (size_t)n;
    }
    ASSERT_EQ(n, -1) << "the buffers cannot hold 1 MiB";
    EXPECT_EQ(ZEM_GetSystemLastError(), 10035u);
    // One piece (the plain send) on the full buffers: the same answer, nothing taken.
    ZEM_SEND_VEC_T one = {c.data(), (u32)c.size()};
    EXPECT_EQ(ZEM_SendNoWaitV(p.client, &one, 1), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10035u);
    // More than the head went out, so the sending got into the large piece before the buffers were
    // full.
    ASSERT_GT(sent, a.size());
    std::string want = stream.substr(0, sent);
    std::string got;
    std::vector<char> in(65536);
    // The connection stays open for the next send, so there is no end of stream to wait for. The
    // loop stops at the number of bytes that were counted as sent.
    while (got.size() < want.size())
    {
        i32 r = ZEM_RecvWithTimeOut(p.server, in.data(), (i32)in.size(), 2000);
        ASSERT_GT(r, 0);
        got.append(in.data(), (size_t)r);
    }
    EXPECT_TRUE(got == want);
    // One piece once there is room again: it follows what went before.
    EXPECT_EQ(ZEM_SendNoWaitV(p.client, &one, 1), (i32)c.size());
    std::string tail;
    while (tail.size() < c.size())
    {
        i32 r = ZEM_RecvWithTimeOut(p.server, in.data(), (i32)in.size(), 2000);
        ASSERT_GT(r, 0);
        tail.append(in.data(), (size_t)r);
    }
    EXPECT_EQ(tail, c);
    // Bad calls: no pieces, too many, more than 2^31 - 1 bytes.
    EXPECT_EQ(ZEM_SendNoWaitV(p.client, vec, 0), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10022u);
    EXPECT_EQ(ZEM_SendNoWaitV(p.client, vec, ZEM_SEND_VEC_MAX + 1), -1);
    // Twice 0x40000000 is 2^31, one more than an i32 result can report. The array big holds only 1
    // MiB, so the call has to be refused before any data is read.
    ZEM_SEND_VEC_T huge[2] = {{big.data(), 0x40000000u}, {big.data(), 0x40000000u}};
    EXPECT_EQ(ZEM_SendNoWaitV(p.client, huge, 2), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 10022u);
}

TEST(ZemSocket, SendToClosedPeerRaisesNoSignal)
{
    Pair p;
    MakePair(p);
    ZEM_CloseSocket(p.server, 1);
    p.server = ZEM_INVALID_SOCKET;
    // By default, a send on a broken connection raises SIGPIPE and ends the process, so reaching
    // the checks below is itself part of the test.
    std::vector<u8> out(1 << 20, 1);
    i32 total = 0;
    for (int i = 0; i < 20; ++i)
    {
        i32 n = ZEM_Sendn(p.client, out.data(), (i32)out.size(), 500);
        total += n;
        if (n < (i32)out.size())
            break;
    }
    EXPECT_LT(total, 20 * (i32)out.size());
    u32 err = ZEM_GetSystemLastError();
    // The last send may have met the reset or run out of its 500 ms, so both codes are accepted.
    EXPECT_TRUE(err == 10054u || err == 10060u) << err;
    // A gathered send of one piece on the reset link fails the same way, without a signal.
    ZEM_SEND_VEC_T one = {out.data(), 100};
    i32 n = 0;
    for (int i = 0; i < 10 && n >= 0; ++i)
        n = ZEM_SendNoWaitV(p.client, &one, 1);
    EXPECT_EQ(n, -1);
}

TEST(ZemSocket, ShutDownWakesBlockedReceiver)
{
    Pair p;
    MakePair(p);
    std::atomic<i32> result{-2};
    std::thread t([&] {
        char c;
        result = ZEM_Recv(p.client, &c, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still -2 means that the receive has not returned, so it is the shutdown below that ends it.
    EXPECT_EQ(result.load(), -2);
    // A shutdown wakes a thread blocked in a receive on the same socket, which on Linux a plain
    // close does not reliably do. The receiver then sees the end of the stream, hence 0.
    EXPECT_EQ(ZEM_ShutDown(p.client, ZEM_SD_BOTH), 0);
    t.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(ZemSocket, Options)
{
    ZEM_SOCKET s = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, 0);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    u32 snd0 = 0, rcv0 = 0, snd = 0, rcv = 0;
    ASSERT_EQ(ZEM_GetBuffSize(s, &snd0, &rcv0), 0);
    // Zero means that a buffer is left alone, so this call changes nothing and still succeeds. The
    // next one changes only the receive side, and the send size must equal the first reading.
    EXPECT_EQ(ZEM_SetBuffSize(s, 0, 0), 0);
    ASSERT_EQ(ZEM_SetBuffSize(s, 0, 65536), 0);
    ASSERT_EQ(ZEM_GetBuffSize(s, &snd, &rcv), 0);
    EXPECT_EQ(snd, snd0);
    EXPECT_GE(rcv, 65536u);   // the system doubles the value it is given
    // Either output may be left out, here both.
    EXPECT_EQ(ZEM_GetBuffSize(s, NULL, NULL), 0);

    u32 v = 0;
    EXPECT_EQ(ZEM_SetTTL(s, 33), 0);
    EXPECT_EQ(ZEM_GetTTL(s, &v), 0);
    EXPECT_EQ(v, 33u);
    EXPECT_EQ(ZEM_SetTOS(s, 0x10), 0);
    EXPECT_EQ(ZEM_GetTOS(s, &v), 0);
    EXPECT_EQ(v, 0x10u);
    EXPECT_EQ(ZEM_SetReuseAddr(s, 1), 0);
    EXPECT_EQ(ZEM_SetNoDelay(s, 1), 0);
    EXPECT_EQ(ZEM_LingerOn(s, 5), 0);
    EXPECT_EQ(ZEM_LingerOff(s), 0);
    EXPECT_EQ(ZEM_SetTimeOut(s, 1000, 2000), 0);
    EXPECT_EQ(ZEM_SetTimeOut(s, 0, 0), 0);

    u32 on = 1;
    EXPECT_EQ(ZEM_IoCtl(s, ZEM_FIONBIO, &on), 0);
    EXPECT_FALSE(IsBlocking(s));
    on = 0;
    EXPECT_EQ(ZEM_IoCtl(s, ZEM_FIONBIO, &on), 0);
    EXPECT_TRUE(IsBlocking(s));
    EXPECT_EQ(ZEM_SetNonBlock(s, 1), 0);
    EXPECT_FALSE(IsBlocking(s));
    EXPECT_EQ(ZEM_CloseSocket(s, 0), 0);

    ZEM_SOCKET s6 = ZEM_CreateSocket(ZEM_AF_INET6, ZEM_SOCK_DGRAM, 0);
    ASSERT_NE(s6, ZEM_INVALID_SOCKET);
    EXPECT_EQ(ZEM_SetTTL6(s6, 7), 0);
    EXPECT_EQ(ZEM_GetTTL6(s6, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(ZEM_SetMultiCastTTL6(s6, 3), 0);
    EXPECT_EQ(ZEM_SetBroadcast(s6), 0);
    ZEM_CloseSocket(s6, 0);

    ZEM_SOCKET u = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    EXPECT_EQ(ZEM_SetMultiCastTTL(u, 4), 0);
    ZEM_ADDR_T local, bad;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &local);
    ZEM_Bind(u, &local);
    ASSERT_EQ(ZEM_Send(u, "", 0), -1);   // not connected
    ZEM_CloseSocket(u, 0);

    memset(&bad, 0, sizeof(bad));
    EXPECT_EQ(ZEM_JoinMultiCastGroup(s6, &local, &bad), -1);
    EXPECT_EQ(ZEM_JoinMultiCastGroup(s6, NULL, &local), -1);
    EXPECT_EQ(ZEM_LeaveMultiCastGroup(s6, &local, NULL), -1);
    EXPECT_EQ(ZEM_SocketReserved1(1, 2, 3), 0);
    EXPECT_EQ(ZEM_SocketReserved2(1, 2, 3), 0);
}

TEST(ZemSocket, MulticastMembershipOnLoopback)
{
    ZEM_SOCKET u = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    ZEM_ADDR_T local, group;
    ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", 0, &local);
    ZEM_MakeAddrByString(ZEM_AF_INET, "239.255.77.1", 0, &group);
    EXPECT_EQ(ZEM_JoinMultiCastGroup(u, &local, &group), 0) << ZEM_GetSystemLastError();
    EXPECT_EQ(ZEM_LeaveMultiCastGroup(u, &local, &group), 0);
    EXPECT_EQ(ZEM_LeaveMultiCastGroup(u, &local, &group), -1);   // no longer a member
    ZEM_CloseSocket(u, 0);

    ZEM_SOCKET u6 = ZEM_CreateSocket(ZEM_AF_INET6, ZEM_SOCK_DGRAM, 0);
    ZEM_MakeAddrByString(ZEM_AF_INET6, "ff02::1:3", 0, &group);
    i32 r = ZEM_JoinMultiCastGroup(u6, &local, &group);
    // A failed IPv6 join skips the rest, but by then the IPv4 part has been checked in full.
    if (r != 0)
    {
        ZEM_CloseSocket(u6, 0);
        GTEST_SKIP() << "no IPv6 multicast interface here, syserror " << ZEM_GetSystemLastError();
    }
    EXPECT_EQ(ZEM_LeaveMultiCastGroup(u6, &local, &group), 0);
    ZEM_CloseSocket(u6, 0);
}

TEST(ZemSocket, Ipv4AndIpv6BindTheSamePort)
{
    ZEM_SOCKET s4 = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    ZEM_SOCKET s6 = ZEM_CreateSocket(ZEM_AF_INET6, ZEM_SOCK_DGRAM, 0);
    ZEM_ADDR_T a4, a6;
    ZEM_MakeAddrByString(ZEM_AF_INET, NULL, 0, &a4);
    ASSERT_EQ(ZEM_Bind(s4, &a4), 0);
    ZEM_GetAddrBySockFd(s4, &a4, NULL);
    // On Linux an IPv6 socket bound to the wildcard address normally claims the IPv4 port too and
    // would collide with s4. The bind on the same port works when the IPv6 socket is limited to
    // IPv6.
    ZEM_MakeAddrByString(ZEM_AF_INET6, NULL, ZEM_GetAddrPort(&a4), &a6);
    EXPECT_EQ(ZEM_Bind(s6, &a6), 0) << ZEM_GetSystemLastError();
    ZEM_CloseSocket(s4, 0);
    ZEM_CloseSocket(s6, 0);
}

TEST(ZemSocket, AcceptedSocketTakesListenerMode)
{
    Pair p;
    MakePair(p);
    EXPECT_TRUE(IsBlocking(p.server));
    // On Linux a plain accept returns a blocking socket whatever the listener's mode, while
    // Winsock passes the mode on. The runtime has to carry it over itself for the check below to
    // hold.
    ASSERT_EQ(ZEM_SetNonBlock(p.listener, 1), 0);
    ZEM_ADDR_T a;
    ZEM_GetAddrBySockFd(p.listener, &a, NULL);
    ZEM_SOCKET c = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_STREAM, 0);
    ASSERT_EQ(ZEM_ConnectWithTimeOut(c, &a, 1000), 0);
    ZEM_SOCKET s = ZEM_Accept(p.listener, NULL, 1000);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    EXPECT_FALSE(IsBlocking(s));
    ZEM_CloseSocket(s, 1);
    ZEM_CloseSocket(c, 1);
}

TEST(ZemSocket, NetworkStartIsIdempotent)
{
    EXPECT_EQ(ZEM_InitNetwork(), 0);
    EXPECT_EQ(ZEM_InitNetwork(), 0);
    EXPECT_EQ(ZEM_FiniNetwork(), 0);
    EXPECT_EQ(ZEM_FiniNetwork(), 0);
    // Ends with a start, so tests that run later in the same process find the network started.
    EXPECT_EQ(ZEM_InitNetwork(), 0);
}
