// RTSP server through the public header: a scripted client on raw sockets
// for exact replies and hostile input, and ffmpeg/ffprobe reading H.264 that
// the host pushes with NET_RTSPSERVER_RtpSend.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace {

struct Event
{
    int32_t handle;
    uint32_t code;
    int32_t scale;
};

struct Host
{
    std::mutex m;
    std::vector<Event> events;
    std::atomic<bool> allowSetup{true};
    std::atomic<int32_t> lastSession{-1};
    std::string header = "Z0IAHpWoFAFuQA==,aM48gA==";
    bool audio = false;
    // A DESCRIBE callback held until a Close is under way.
    std::atomic<bool> holdDescribe{false}, inDescribe{false}, closing{false}, closeReturned{false};
    std::atomic<bool> closeReturnedInCallback{false};
    // A DESCRIBE callback that closes its own session: result and last error.
    std::atomic<bool> closeInDescribe{false};
    std::atomic<int> ownCloseResult{-1};
    std::atomic<uint32_t> ownCloseError{0};
    // Sessions whose Close has returned, and events raised for them after it.
    std::vector<int32_t> closed;
    size_t lateEvents = 0;

    size_t Count(uint32_t code)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (const Event& e : events)
            n += e.code == code;
        return n;
    }
    std::vector<Event> Copy()
    {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
};

BOOL OnEvent(int32_t lSession, uint32_t dwEvent, void* pData, void* pUser)
{
    Host* h = (Host*)pUser;
    Event e{lSession, dwEvent, 0};
    if (dwEvent == NET_RTSP_EVENT_DESCRIBE && h->holdDescribe) {
        h->inDescribe = true;
        LanyxTest::WaitUntil([&] { return h->closing.load(); }, 10000);
        // Close must still be waiting for this call (a bound, not a wait for the server).
        h->closeReturnedInCallback = LanyxTest::WaitUntil([&] { return h->closeReturned.load(); }, 300);
    }
    if (dwEvent == NET_RTSP_EVENT_DESCRIBE && h->closeInDescribe) {
        h->ownCloseResult = NET_RTSPSERVER_Close(lSession);
        h->ownCloseError = LANYX_GetLastError();
    }
    if (dwEvent == NET_RTSP_EVENT_CONNECT)
        h->lastSession = lSession;
    if (dwEvent == NET_RTSP_EVENT_DESCRIBE) {
        auto* d = (NET_RTSPSERVER_DESCRIBE_INFO*)pData;
        snprintf(d->struSDP.szHeader, sizeof(d->struSDP.szHeader), "%s", h->header.c_str());
        strcpy(d->struSDP.szVideoControlUrl, "trackID=1");
        if (h->audio)
            strcpy(d->struSDP.szAudioControlUrl, "trackID=2");
    }
    if (dwEvent == NET_RTSP_EVENT_PLAY)
        e.scale = ((NET_RTSPSERVER_PLAY_INFO*)pData)->iScale;
    {
        std::lock_guard<std::mutex> g(h->m);
        h->events.push_back(e);
        h->lateEvents += std::find(h->closed.begin(), h->closed.end(), lSession) != h->closed.end();
    }
    if (dwEvent == NET_RTSP_EVENT_SETUP)
        return h->allowSetup ? TRUE : FALSE;
    return TRUE;
}

// A blocking client socket with bounded reads.
struct Client
{
    int fd = -1;
    explicit Client(uint16_t port) { fd = LanyxTest::ConnectLoopback(port); }
    ~Client() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    void Send(const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // Reads until n bytes arrived or iMs passed.
    std::string Read(size_t n, int iMs = 3000)
    {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        while (out.size() < n) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                break;
            char buf[65536];
            ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (r <= 0)
                break;
            out.append(buf, (size_t)r);
        }
        return out;
    }
    // One response head (and the body its Content-Length names).
    std::string Reply(int iMs = 3000)
    {
        std::string out;
        while (out.find("\r\n\r\n") == std::string::npos) {
            std::string b = Read(1, iMs);
            if (b.empty())
                return out;
            out += b;
        }
        size_t cl = out.find("Content-Length: ");
        if (cl != std::string::npos)
            out += Read((size_t)atoi(out.c_str() + cl + 16), iMs);
        return out;
    }
    // Reads what is still coming until the connection ends (true) or iMs
    // pass without a byte.
    bool Ends(int iMs)
    {
        pollfd p{fd, POLLIN, 0};
        for (int i = 0; i < 100000 && poll(&p, 1, iMs) > 0; ++i) {
            char buf[65536];
            if (recv(fd, buf, sizeof(buf), 0) <= 0)
                return true;
        }
        return false;
    }
    bool Closed(int iMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, iMs) <= 0)
            return false;
        char c;
        return recv(fd, &c, 1, MSG_PEEK) == 0;
    }
};

std::string Req(const std::string& method, int cseq, const std::string& extra = "")
{
    return method + " rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra + "\r\n";
}

int UdpSocket(uint16_t* pPort)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &l);
    *pPort = ntohs(a.sin_port);
    return fd;
}

std::string RtpPacket(uint8_t pt, uint16_t seq, size_t len)
{
    std::string p(len, '\x55');
    p[0] = '\x80';
    p[1] = (char)pt;
    p[2] = (char)(seq >> 8);
    p[3] = (char)seq;
    return p;
}

unsigned rangeSerial = 0;

class RtspServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        NET_RTSPSERVER_PARAM p{};
        strcpy(p.szListenIP, "127.0.0.1");
        port = LanyxTest::UnusedLoopbackPort();
        p.wListenPort = port;
        p.fnCB = &OnEvent;
        p.pUserData = &host;
        server = NET_RTSPSERVER_Create(&p);
        ASSERT_GE(server, 0);
        NET_RTSP_PORT_RANGE r{};
        // Below the ephemeral range, where no client connection takes a port.
        r.wBeginPort = (uint16_t)(20000 + ((unsigned)getpid() * 64 + rangeSerial++ * 16) % 10000);
        r.wEndPort = (uint16_t)(r.wBeginPort + 16);
        rtpBegin = r.wBeginPort;
        ASSERT_TRUE(NET_RTSPSERVER_SetParam(server, NET_RTSP_SET_PORT_RANGE, &r, sizeof(r)));
        ASSERT_TRUE(NET_RTSPSERVER_Start(server));
    }
    void TearDown() override
    {
        if (server >= 0)
            NET_RTSPSERVER_Destroy(server);
        LANYX_Fini();
    }
    // Waits for the connect event of a new client.
    int32_t Accepted(size_t n)
    {
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.Count(NET_RTSP_EVENT_CONNECT) >= n; }));
        return host.lastSession;
    }
    Host host;
    uint16_t port = 0;
    uint16_t rtpBegin = 0;
    int32_t server = -1;
};

TEST_F(RtspServer, AnswersRequestsExactlyAndInOrder)
{
    Client c(port);
    int32_t s = Accepted(1);
    c.Send("OPTIONS rtsp://h/x RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    // Two requests in one segment, then one split over three segments.
    c.Send(Req("OPTIONS", 3) + Req("HEARTBEAT", 4));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
    c.Send("OPTIONS rtsp://h/x RTS");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send("P/1.0\r\nCSeq: 5\r\n\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send("\n");
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    // No CSeq: the status line alone (the reply has no blank line).
    c.Send("OPTIONS rtsp://h/x RTSP/1.0\r\n\r\n");
    EXPECT_EQ(c.Read(17), "RTSP/1.0 200 OK\r\n");
    // Every event carries the session's handle.
    for (const Event& e : host.Copy())
        EXPECT_EQ(e.handle, s);
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_BAD_REQUEST), 0u);
}

TEST_F(RtspServer, AnswersACompleteRequestWhileThePeerKeepsSending)
{
    Client c(port);
    Accepted(1);
    // The next request trickles in, 20 ms a byte: the link never goes quiet,
    // yet the complete one before it is answered during the trickle.
    c.Send(Req("OPTIONS", 7));
    const std::string next = Req("OPTIONS", 8);
    std::string reply;
    size_t sent = 0;
    while (sent + 1 < next.size() && reply.find("\r\n\r\n") == std::string::npos) {
        c.Send(next.substr(sent++, 1));
        reply += c.Read(64, 20);
    }
    EXPECT_LT(sent + 1, next.size()) << "no answer while the peer kept sending";
    EXPECT_EQ(reply, "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");
    // The rest completes the second one.
    c.Send(next.substr(sent));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 8\r\n\r\n");
}

TEST_F(RtspServer, FailedRequestsRaiseBadRequestWithoutReply)
{
    Client c(port);
    Accepted(1);
    struct Case { std::string text; };
    const std::vector<std::string> cases = {
        "DESCRIBE rtsp://h/x RTSP/1.0\r\n\r\n",                        // DESCRIBE without CSeq
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",                          // a response
        Req("RECORD", 2),
        Req("PAUSE", 3),                                               // before any SETUP
        Req("PLAY", 4),                                                // neither Scale nor Range
        Req("SETUP", 5, "Conference: c1\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n"),
        Req("SETUP", 6, "Transport: RTP/AVP;unicast;client_port=99999-100000\r\n"),
        Req("SETUP", 7, "Transport: RTP/AVP;unicast\r\n"),             // no client port
    };
    size_t n = 0;
    for (const std::string& t : cases) {
        c.Send(t);
        ++n;
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.Count(NET_RTSP_EVENT_BAD_REQUEST) >= n; })) << t;
    }
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_PLAY), 0u);
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_SETUP), 0u);   // refused before the host was asked
    c.Send(Req("PLAY", 8, "Scale: 2\r\n"));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 8\r\n\r\n");
    EXPECT_EQ(c.Read(1, 200), "");                      // nothing was answered before
    std::vector<Event> ev = host.Copy();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().code, (uint32_t)NET_RTSP_EVENT_PLAY);
    EXPECT_EQ(ev.back().scale, 2);
    // A SETUP the host refuses.
    host.allowSetup = false;
    c.Send(Req("SETUP", 9, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"));
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.Count(NET_RTSP_EVENT_BAD_REQUEST) > n; }));
}

TEST_F(RtspServer, HostileClientsDoNotStopOthers)
{
    Client bad(port);
    Accepted(1);
    // A head over the buffer without a blank line is dropped; the session goes on.
    bad.Send(std::string(10240 + 100, 'A'));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bad.Send("\r\n\r\n" + Req("OPTIONS", 2));
    std::string r = bad.Reply();
    EXPECT_NE(r.find("CSeq: 2\r\n"), std::string::npos) << r;
    // A body past the buffer is skipped, not read as requests.
    std::string body(20000, 'B');
    memcpy(&body[5000], "OPTIONS x RTSP/1.0\r\nCSeq: 77\r\n\r\n", 33);
    bad.Send(Req("SET_PARAMETER", 3, "Content-Length: 20000\r\n") + body + Req("OPTIONS", 4));
    EXPECT_EQ(bad.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
    // An interleaved frame longer than what arrived holds the connection
    // until its bytes are in; another client is served meanwhile.
    bad.Send(std::string("$\x01\xff\xf0", 4) + std::string(100, 'C'));
    Client good(port);
    Accepted(2);
    good.Send(Req("OPTIONS", 1));
    EXPECT_EQ(good.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    bad.Send(std::string(0xfff0 - 100, 'C') + Req("OPTIONS", 5));
    EXPECT_EQ(bad.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    EXPECT_EQ(bad.Read(1, 200), "");
}

TEST_F(RtspServer, InterleavedRtpAndClientRtcp)
{
    Client c(port);
    int32_t s = Accepted(1);
    c.Send(Req("SETUP", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: " + std::to_string(s) +
                             "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    std::string a = RtpPacket(96, 500, 1000), b = RtpPacket(97, 900, 8), v = RtpPacket(96, 7, 12);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &a[0], (uint32_t)a.size(), 1000), 1004);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &b[0], (uint32_t)b.size(), 1000), 12);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &v[0], (uint32_t)v.size(), 1000), 16);
    std::string got = c.Read(1004 + 12 + 16);
    ASSERT_EQ(got.size(), 1032u);
    EXPECT_EQ(LanyxTest::HexOf(got.data(), 4), "240003e8");
    uint16_t seq1 = (uint16_t)(((uint8_t)got[6] << 8) | (uint8_t)got[7]);
    EXPECT_EQ(got.substr(1004, 8), std::string("$\x00\x00\x08\x80\x61\x03\x84", 8));   // 97 keeps 900
    uint16_t seq2 = (uint16_t)(((uint8_t)got[1016 + 6] << 8) | (uint8_t)got[1016 + 7]);
    EXPECT_EQ((uint16_t)(seq1 + 1), seq2);
    // Refused: not a multiple of 4, over the 16-bit length, another tag.
    std::string odd(1001, 'x'), big(70000, 'x');
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &odd[0], (uint32_t)odd.size(), 1000), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &big[0], (uint32_t)big.size(), 1000), -1);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 1, &a[0], (uint32_t)a.size(), 1000), -1);
    // Client RTCP on channel 1 ahead of a request, in one segment.
    c.Send(std::string("$\x01\x00\x08", 4) + std::string(8, '\x81') + Req("OPTIONS", 3));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_BAD_REQUEST), 0u);
}

TEST_F(RtspServer, TwoTracksOverUdpUntilTeardown)
{
    uint16_t vPort = 0, aPort = 0;
    int vfd = UdpSocket(&vPort), afd = UdpSocket(&aPort);
    Client c(port);
    int32_t s = Accepted(1);
    c.Send(Req("SETUP", 2, "Transport: RTP/AVP;unicast;client_port=" + std::to_string(vPort) + "-" +
                               std::to_string(vPort + 1) + "\r\n"));
    std::string r1 = c.Reply();
    EXPECT_NE(r1.find(";server_port=" + std::to_string(rtpBegin) + "-" + std::to_string(rtpBegin + 1)),
              std::string::npos) << r1;
    std::string v = RtpPacket(96, 1, 1001);                    // UDP takes any length
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &v[0], (uint32_t)v.size(), 1000), 1001);
    c.Send(Req("SETUP", 3, "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(aPort) + "-" +
                               std::to_string(aPort + 1) + "\r\n"));
    std::string r2 = c.Reply();
    EXPECT_NE(r2.find(";server_port=" + std::to_string(rtpBegin + 2)), std::string::npos) << r2;
    std::string a = RtpPacket(97, 1, 100);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &a[0], (uint32_t)a.size(), 1000), 100);
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    pollfd p{vfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(recvfrom(vfd, buf, sizeof(buf), 0, (sockaddr*)&from, &fl), 1001);
    EXPECT_EQ(ntohs(from.sin_port), rtpBegin);                 // sent from the server port
    p = {afd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(recvfrom(afd, buf, sizeof(buf), 0, (sockaddr*)&from, &fl), 100);
    EXPECT_EQ(ntohs(from.sin_port), rtpBegin + 2);
    c.Send(Req("PAUSE", 4));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
    c.Send(Req("PLAY", 5, "Range: npt=0.000-\r\n"));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    c.Send(Req("TEARDOWN", 6));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n");
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_TEARDOWN), 1u);
    // Both RTP sessions ended: their sockets are closed and the ports free.
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &a[0], (uint32_t)a.size(), 1000), -1);
    for (uint16_t sp : {rtpBegin, (uint16_t)(rtpBegin + 2)}) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(sp);
        EXPECT_EQ(bind(fd, (sockaddr*)&sa, sizeof(sa)), 0) << sp;
        close(fd);
    }
    // A new SETUP takes the next port of the pool; the given-back ones come last.
    c.Send(Req("SETUP", 7, "Transport: RTP/AVP;unicast;client_port=" + std::to_string(vPort) + "-0\r\n"));
    EXPECT_NE(c.Reply().find(";server_port=" + std::to_string(rtpBegin + 4)), std::string::npos);
    close(vfd);
    close(afd);
}

TEST_F(RtspServer, PrivateTcpTakesOnlyTheClient)
{
    Client c(port);
    int32_t s = Accepted(1);
    c.Send(Req("SETUP", 2, "Transport: RTP/AVP/TCP;unicast;client_port=6000-6001\r\n"));
    std::string r = c.Reply();
    ASSERT_NE(r.find(";server_port=" + std::to_string(rtpBegin)), std::string::npos) << r;
    // A connection from another address is closed; the client's own is taken.
    int foreign = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in fa{};
    fa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &fa.sin_addr);
    ASSERT_EQ(bind(foreign, (sockaddr*)&fa, sizeof(fa)), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rtpBegin);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(foreign, (sockaddr*)&to, sizeof(to)), 0);
    pollfd fp{foreign, POLLIN, 0};
    ASSERT_EQ(poll(&fp, 1, 3000), 1);
    char fc;
    EXPECT_LE(recv(foreign, &fc, 1, 0), 0);
    close(foreign);
    Client rtp(rtpBegin);
    ASSERT_GE(rtp.fd, 0);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        std::string one = RtpPacket(96, 0, 4);
        return NET_RTSPSERVER_RtpSend(s, 0, &one[0], 4, 1000) == 8;
    }, 8000, 50));
    std::string first = rtp.Read(8);
    std::string a = RtpPacket(96, 33, 1000);
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(s, 0, &a[0], (uint32_t)a.size(), 1000), 1004);
    std::string got = rtp.Read(1004);
    ASSERT_EQ(got.size(), 1004u);
    EXPECT_EQ(LanyxTest::HexOf(got.data(), 4), "2400fa00");
    EXPECT_EQ(got.substr(4), a);                                    // sent unchanged
}

TEST_F(RtspServer, AClientThatVanishesRaisesDisconnectOnce)
{
    // An orderly close and an abort (reset), each in the middle of a session.
    for (bool abort : {false, true}) {
        size_t before = host.Count(NET_RTSP_EVENT_DISCONNECT);
        size_t connects = host.Count(NET_RTSP_EVENT_CONNECT);
        Client c(port);
        int32_t s = Accepted(connects + 1);
        c.Send(Req("OPTIONS", 1));
        EXPECT_NE(c.Reply().find("200 OK"), std::string::npos);
        c.Send("OPTIONS rtsp://h/x RTSP/1.0\r\nCSe");
        if (abort) {
            linger l{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        }
        c.Close();
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.Count(NET_RTSP_EVENT_DISCONNECT) == before + 1; }))
            << (abort ? "abort" : "close");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(host.Count(NET_RTSP_EVENT_DISCONNECT), before + 1);
        EXPECT_TRUE(NET_RTSPSERVER_Close(s));
    }
}

TEST_F(RtspServer, DisconnectAndDestroyWithSessionsOpen)
{
    Client a(port);
    int32_t sa = Accepted(1);
    a.Close();
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.Count(NET_RTSP_EVENT_DISCONNECT) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_DISCONNECT), 1u);
    EXPECT_TRUE(NET_RTSPSERVER_Close(sa));
    EXPECT_FALSE(NET_RTSPSERVER_Close(sa));
    // Destroy closes the server's open sessions first.
    Client b(port), c(port);
    Accepted(3);
    b.Send(Req("SETUP", 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    EXPECT_NE(b.Reply().find("200 OK"), std::string::npos);
    // The idle sessions' pending waits are woken, not waited out: b's began
    // just after its reply.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(NET_RTSPSERVER_Destroy(server));
    auto took = std::chrono::steady_clock::now() - t0;
    server = -1;
    EXPECT_LT(took, std::chrono::milliseconds(600));
    EXPECT_TRUE(b.Closed(2000));
    EXPECT_TRUE(c.Closed(2000));
    // Their stop raised no disconnect event.
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_DISCONNECT), 1u);
}

// Close from another thread while the session's callback runs waits for the
// callback to return and frees nothing under it (the rest of the DESCRIBE
// still uses the session); no event of the session follows.
TEST_F(RtspServer, CloseWaitsForACallbackUnderWay)
{
    Client c(port);
    int32_t s = Accepted(1);
    host.holdDescribe = true;
    c.Send(Req("DESCRIBE", 1));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return host.inDescribe.load(); }));
    std::thread closer([&] {
        host.closing = true;
        EXPECT_TRUE(NET_RTSPSERVER_Close(s));
        host.closeReturned = true;
    });
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return host.closeReturned.load(); }, 10000));
    closer.join();
    EXPECT_FALSE(host.closeReturnedInCallback) << "Close returned while the session's callback ran";
    EXPECT_TRUE(c.Ends(2000));
    EXPECT_EQ(host.Count(NET_RTSP_EVENT_DISCONNECT), 0u);
}

// Close from the session's own callback fails at once (it would wait for
// itself); the session goes on, and a Close from another thread ends it.
TEST_F(RtspServer, CloseFromTheOwnCallbackFails)
{
    Client c(port);
    int32_t s = Accepted(1);
    host.closeInDescribe = true;
    c.Send(Req("DESCRIBE", 1));
    EXPECT_NE(c.Reply().find("200 OK"), std::string::npos);
    EXPECT_EQ(host.ownCloseResult.load(), FALSE);
    EXPECT_EQ(host.ownCloseError.load(), 12u);
    c.Send(Req("OPTIONS", 2));
    EXPECT_EQ(c.Reply(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    EXPECT_TRUE(NET_RTSPSERVER_Close(s));
    EXPECT_TRUE(c.Ends(2000));
}

// Sessions closed by the host while their clients keep pipelining requests:
// every Close succeeds, every connection ends, and no event follows a
// session's Close.
TEST_F(RtspServer, ClosingSessionsWhileTheySend)
{
    const int kClients = 16;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Client>(port));
    Accepted(kClients);
    std::vector<int32_t> handles;
    for (const Event& e : host.Copy())
        if (e.code == NET_RTSP_EVENT_CONNECT)
            handles.push_back(e.handle);
    ASSERT_EQ(handles.size(), (size_t)kClients);
    std::string batch;
    for (int i = 0; i < 50; ++i)
        batch += Req(i % 2 ? "OPTIONS" : "DESCRIBE", i + 1);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            for (auto& c : clients)
                send(c->fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    // Replies have begun on every connection before the closes.
    for (auto& c : clients)
        ASSERT_NE(c->Read(1), "");
    std::vector<std::thread> closers;
    for (int k = 0; k < 2; ++k)
        closers.emplace_back([&, k] {
            for (int i = k; i < kClients; i += 2) {
                EXPECT_TRUE(NET_RTSPSERVER_Close(handles[i]));
                std::lock_guard<std::mutex> g(host.m);
                host.closed.push_back(handles[i]);
            }
        });
    for (auto& t : closers)
        t.join();
    stop = true;
    sender.join();
    for (auto& c : clients)
        EXPECT_TRUE(c->Ends(2000));
    std::lock_guard<std::mutex> g(host.m);
    EXPECT_EQ(host.lateEvents, 0u);
}

// The last LANYX_Fini with a started server and open sessions, while new
// clients keep connecting: the server stops accepting and its sessions close
// before the session table goes (no session made in a table being freed).
TEST_F(RtspServer, FiniWithoutDestroyWhileClientsConnect)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 32; ++i)
        clients.push_back(std::make_unique<Client>(port));
    Accepted(clients.size());
    // Four of them hold ports of the server's pool.
    std::vector<int> rtp;
    for (int i = 0; i < 4; ++i) {
        uint16_t wPort = 0;
        rtp.push_back(UdpSocket(&wPort));
        clients[i]->Send(Req("SETUP", 1, "Transport: RTP/AVP;unicast;client_port=" + std::to_string(wPort) + "-" +
                                             std::to_string(wPort + 1) + "\r\n"));
        EXPECT_NE(clients[i]->Reply().find(";server_port="), std::string::npos);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::thread connector([&] {
        while (!stop) {
            Client c(port);
            if (c.fd < 0)
                continue;
            const std::string r = Req("OPTIONS", 1);
            send(c.fd, r.data(), r.size(), MSG_NOSIGNAL);
            connected++;
        }
    });
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return connected.load() >= 50; }));
    server = -1;
    EXPECT_TRUE(LANYX_Fini());
    stop = true;
    connector.join();
    for (auto& c : clients)
        EXPECT_TRUE(c->Ends(2000));
    for (int fd : rtp)
        close(fd);
    ASSERT_TRUE(LANYX_Init());
}

TEST_F(RtspServer, ParametersAndStartChecks)
{
    EXPECT_FALSE(NET_RTSPSERVER_Start(server));
    EXPECT_EQ(LANYX_GetLastError(), 12u);                            // running already
    NET_RTSP_PORT_RANGE r{};
    EXPECT_FALSE(NET_RTSPSERVER_SetParam(server, NET_RTSP_SET_PORT_RANGE, &r, 15));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(NET_RTSPSERVER_SetParam(server, 9, &r, sizeof(r)));
    NET_RTSPSERVER_PARAM p{};
    strcpy(p.szListenIP, "1.2.3");
    p.fnCB = &OnEvent;
    EXPECT_EQ(NET_RTSPSERVER_Create(&p), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    strcpy(p.szListenIP, "127.0.0.1");
    p.wListenPort = 553;
    EXPECT_EQ(NET_RTSPSERVER_Create(&p), -1);
    p.wListenPort = LanyxTest::UnusedLoopbackPort();
    int32_t h = NET_RTSPSERVER_Create(&p);
    ASSERT_GE(h, 0);
    r.wBeginPort = 13000;
    r.wEndPort = 13000;
    ASSERT_TRUE(NET_RTSPSERVER_SetParam(h, NET_RTSP_SET_PORT_RANGE, &r, sizeof(r)));
    EXPECT_FALSE(NET_RTSPSERVER_Start(h));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    r.wEndPort = 13010;
    ASSERT_TRUE(NET_RTSPSERVER_SetParam(h, NET_RTSP_SET_PORT_RANGE, &r, sizeof(r)));
    EXPECT_TRUE(NET_RTSPSERVER_Start(h));
    EXPECT_TRUE(NET_RTSPSERVER_Destroy(h));
    // Handles of a SETUP are no multicast handles.
    EXPECT_FALSE(NET_RTSPSERVER_DestroyMCast(0));
}

} // namespace

namespace {

// H.264 access units of an Annex B stream, as NAL units (no start codes).
std::vector<std::string> NalUnits(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && s[end - 1] == 0)
                    --end;
                out.push_back(s.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < s.size())
        out.push_back(s.substr(start));
    return out;
}

// RTP packets (PT 96, one NAL or FU-A fragments), padded to a multiple of 4
// with RTP padding so the TCP modes take them.
std::vector<std::string> Packetize(const std::vector<std::string>& nals)
{
    std::vector<std::string> out;
    uint32_t ts = 0;
    uint16_t seq = 0;
    auto add = [&](const std::string& payload, bool marker) {
        std::string p(12, '\0');
        p[0] = '\x80';
        p[1] = (char)(96 | (marker ? 0x80 : 0));
        p[2] = (char)(seq >> 8);
        p[3] = (char)seq;
        ++seq;
        for (int k = 0; k < 4; ++k)
            p[4 + k] = (char)(ts >> (24 - 8 * k));
        p[8] = 0x12;
        p += payload;
        size_t pad = (4 - p.size() % 4) % 4;
        if (pad != 0) {
            p[0] = (char)(p[0] | 0x20);
            p += std::string(pad - 1, '\0');
            p += (char)pad;
        }
        out.push_back(p);
    };
    for (const std::string& n : nals) {
        int type = n[0] & 0x1F;
        bool vcl = type == 1 || type == 5;
        if (n.size() <= 1200) {
            add(n, vcl);
        } else {
            size_t off = 1;
            while (off < n.size()) {
                size_t len = std::min<size_t>(1200, n.size() - off);
                std::string fu(2, '\0');
                fu[0] = (char)((n[0] & 0xE0) | 28);
                fu[1] = (char)((n[0] & 0x1F) | (off == 1 ? 0x80 : 0) | (off + len == n.size() ? 0x40 : 0));
                add(fu + n.substr(off, len), vcl && off + len == n.size());
                off += len;
            }
        }
        if (vcl)
            ts += 3600;
    }
    return out;
}

// Serves the pushed stream to ffmpeg-family clients: each PLAY starts a
// sender of the packets to that session until the test ends.
class RtspServerPeers : public RtspServer
{
protected:
    void SetUp() override
    {
        if (LanyxTest::RunQuiet("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ffmpeg is not installed";
        dir = LanyxTest::MakeTempDir("rtsp");
        std::string file = dir + "/clip.h264";
        ASSERT_EQ(LanyxTest::RunQuiet("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 "
                                      "-frames:v 50 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -x264-params keyint=10 "
                                      "-f h264 -y " + file), 0);
        packets = Packetize(NalUnits(LanyxTest::ReadWholeFile(file)));
        ASSERT_GT(packets.size(), 50u);
        // The host writes its codec lines through the header text.
        host.header = "h264\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1";
        RtspServer::SetUp();
        watcher = std::thread([this] { Watch(); });
    }
    void TearDown() override
    {
        stop = true;
        if (watcher.joinable())
            watcher.join();
        RtspServer::TearDown();
        if (!dir.empty())
            LanyxTest::RemoveTree(dir);
    }
    void Watch()
    {
        size_t seen = 0;
        std::vector<std::thread> senders;
        while (!stop) {
            std::vector<Event> ev = host.Copy();
            for (; seen < ev.size(); ++seen) {
                if (ev[seen].code != NET_RTSP_EVENT_PLAY)
                    continue;
                int32_t s = ev[seen].handle;
                senders.emplace_back([this, s] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    for (size_t i = 0; !stop; i = (i + 1) % packets.size()) {
                        std::string p = packets[i];
                        if (NET_RTSPSERVER_RtpSend(s, 0, &p[0], (uint32_t)p.size(), 1000) < 0)
                            break;
                        if (i % 8 == 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (std::thread& t : senders)
            t.join();
    }
    std::string Url() { return "rtsp://127.0.0.1:" + std::to_string(port) + "/live"; }

    std::string dir;
    std::vector<std::string> packets;
    std::atomic<bool> stop{false};
    std::thread watcher;
};

TEST_F(RtspServerPeers, FfprobeAndFfmpegReadTheStream)
{
    for (const char* transport : {"udp", "tcp"}) {
        std::string probe = LanyxTest::RunCommand(
            "timeout -k 2 30 ffprobe -hide_banner -loglevel error -rtsp_transport " + std::string(transport) +
            " -show_entries stream=codec_name,width,height -of compact " + Url() + " 2>&1");
        EXPECT_NE(probe.find("codec_name=h264|width=320|height=240"), std::string::npos) << transport << ": " << probe;
        std::string out = dir + "/frames_" + transport + ".yuv";
        LanyxTest::RunCommand("timeout -k 2 30 ffmpeg -hide_banner -loglevel error -rtsp_transport " +
                              std::string(transport) + " -i " + Url() + " -frames:v 20 -f rawvideo -pix_fmt yuv420p -y " +
                              out + " 2>&1");
        EXPECT_EQ(LanyxTest::ReadWholeFile(out).size(), 20u * 320 * 240 * 3 / 2) << transport;
    }
    EXPECT_GE(host.Count(NET_RTSP_EVENT_DESCRIBE), 4u);
    EXPECT_GE(host.Count(NET_RTSP_EVENT_PLAY), 4u);
}

} // namespace

namespace {

TEST_F(RtspServerPeers, GstreamerBesideFfmpeg)
{
    if (LanyxTest::RunQuiet("gst-inspect-1.0 rtspsrc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gstreamer rtspsrc is not installed";
    // Two clients of the stream at once: gstreamer over TCP, ffmpeg over UDP.
    std::string gstOut = dir + "/gst.yuv";
    std::thread gst([&] {
        LanyxTest::RunCommand("timeout -k 2 30 gst-launch-1.0 -q rtspsrc location=" + Url() +
                              " protocols=tcp ! rtph264depay ! h264parse ! avdec_h264 ! videoconvert ! "
                              "video/x-raw,format=I420 ! identity eos-after=20 ! filesink location=" + gstOut +
                              " 2>&1");
    });
    std::string out = dir + "/ff.yuv";
    LanyxTest::RunCommand("timeout -k 2 30 ffmpeg -hide_banner -loglevel error -rtsp_transport udp -i " + Url() +
                          " -frames:v 20 -f rawvideo -pix_fmt yuv420p -y " + out + " 2>&1");
    gst.join();
    EXPECT_EQ(LanyxTest::ReadWholeFile(out).size(), 20u * 320 * 240 * 3 / 2);
    EXPECT_GE(LanyxTest::ReadWholeFile(gstOut).size(), 19u * 320 * 240 * 3 / 2);
    EXPECT_GE(host.Count(NET_RTSP_EVENT_CONNECT), 2u);
}

} // namespace
