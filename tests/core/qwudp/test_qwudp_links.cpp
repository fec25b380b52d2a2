// Reliable UDP end to end: a Python peer written from the packet layout as
// client and server, crafted packets, library to library through a lossy
// relay, a peer that stops acknowledging, keep-alive through the tick seam,
// and an endpoint destroyed under traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_log_capture.h"
#include "core_test_support.h"
#include "qwudp/qwudp_api.h"
#include "qwudp/qwudp_command.h"
#include "qwudp/qwudp_conn.h"
#include "test_support.h"
#include "zem_time.h"

using namespace Ostrix;
using CoreLogCapture::CaptureLog;
using CoreLogCapture::CountLines;

namespace {

// The trailing space matters: each test appends the script's mode and arguments straight onto this
// string, and RunPython or BackgroundPython takes the joined line.
const std::string kPeer = std::string(LANYX_TEST_DIR) + "/peers/qwudp_peer.py ";
const std::string kRelay = std::string(LANYX_TEST_DIR) + "/peers/lossy_udp_relay.py ";

// What an endpoint's callback saw.
struct Sink
{
    // Guards the four containers below. Callbacks fill them while the test thread polls, so each
    // access, including those made directly by the tests, happens under this lock.
    std::mutex m;
    // Keyed by the connection's handle, not the endpoint's. A server endpoint with three clients
    // therefore shows three keys, and a client test has to ask GetClientLink for the key to look
    // under.
    std::map<i32, std::vector<std::string>> msgs;
    // Runs parallel to msgs: OnRecv appends to both under one lock, so index k in either vector
    // describes the same message.
    std::map<i32, std::vector<u32>> types;
    std::vector<i32> stops;
    std::vector<std::string> raw;
    // Set before the callback is installed and not changed afterwards, which is why OnRecv reads
    // it without the lock.
    bool bEcho = false;

    size_t Count(i32 h)
    {
        std::lock_guard<std::mutex> g(m);
        // The map's operator[] inserts an empty entry for a handle that has received nothing yet,
        // so the count is 0 rather than an error, and even this read needs the lock.
        return msgs[h].size();
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& kv : msgs)
            n += kv.second.size();
        return n;
    }
    size_t Stops()
    {
        std::lock_guard<std::mutex> g(m);
        return stops.size();
    }
    bool Holds(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        // Searches for a substring, so a refused payload is also found when it ended up inside a
        // longer reassembled message.
        for (auto& kv : msgs)
            for (auto& x : kv.second)
                if (x.find(s) != std::string::npos)
                    return true;
        return false;
    }
};

BOOL OnRecv(void* pUser, QWUDP_RECV_DATA* d)
{
    Sink* s = (Sink*)pUser;
    // A stop record is filed by handle only and returns before pData is touched.
    if (d->dwMsgType == ENUM_R_LINK_STATUS_STOP)
    {
        std::lock_guard<std::mutex> g(s->m);
        s->stops.push_back(d->iQWUDPHandle);
        return TRUE;
    }
    std::string data((const char*)d->pData, d->dwDataLen);
    // A negative handle marks a datagram that is not of this protocol. It belongs to no
    // connection, so it goes to raw and is neither echoed nor counted by Total.
    if (d->iQWUDPHandle < 0)
    {
        std::lock_guard<std::mutex> g(s->m);
        s->raw.push_back(data);
        return TRUE;
    }
    // The echo runs before the lock is taken. SendTo may wait up to 20 s here, and holding the
    // mutex through that would block every test thread polling the sink.
    if (s->bEcho)
        COM_QWUDP_SendTo(d->iQWUDPHandle, d->pData, (i32)d->dwDataLen, nullptr, 20000);
    std::lock_guard<std::mutex> g(s->m);
    s->msgs[d->iQWUDPHandle].push_back(data);
    s->types[d->iQWUDPHandle].push_back(d->dwMsgType);
    return TRUE;
}

QWUDP_SOCK_ADDR Loopback(u16 wPort)
{
    QWUDP_SOCK_ADDR a{};
    strcpy(a.szIP, "127.0.0.1");
    a.wPort = wPort;
    return a;
}

// Port 0 lets the system choose a free port, so tests do not collide; PortOf reads the chosen one
// afterwards. Returns -1 when either the create or the bind fails, so callers need one check.
i32 NewEndpoint(i32 enumMode)
{
    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumMode = enumMode;
    i32 h = COM_QWUDP_Create(&c);
    QWUDP_SOCK_ADDR a = Loopback(0);
    if (h >= 0 && !COM_QWUDP_Bind(h, &a))
        return -1;
    return h;
}

// Looks the endpoint up and runs f on it while the handle's guard is held. The pointer may be null
// for a handle that is gone, and must not be kept after f returns, because the guard ends with
// this call. The null in the return type is never evaluated; it only lets the compiler deduce what
// f returns.
template <class F> auto WithEndpoint(i32 h, F f) -> decltype(f((CQWUdpCommand*)nullptr))
{
    CRWGuard g(h);
    return f(QWUDP_GetMember<CQWUdpCommand>(h));
}

u16 PortOf(i32 h)
{
    return WithEndpoint(h, [](CQWUdpCommand* p) { return p != nullptr ? p->GetLocalPort() : (u16)0; });
}

// Returns -1 for a missing endpoint, so that it cannot be mistaken for a live endpoint with 0
// connections.
i32 LinksOf(i32 h)
{
    return WithEndpoint(h, [](CQWUdpCommand* p) { return p != nullptr ? p->GetLinkCount() : -1; });
}

using Background = LanyxTest::BackgroundPython;

// Sends one datagram from a throwaway socket, without the terminating zero. The Python helpers are
// told to finish this way, with RELAYQUIT or PEERQUIT, before their output is collected by Finish.
void SendText(u16 wPort, const char* pText)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, pText, strlen(pText), 0, (sockaddr*)&a, sizeof(a));
    close(s);
}

void QuitRelay(u16 wPort)
{
    SendText(wPort, "RELAYQUIT");
}

// Byte i is i * 31 + seed * 7 + i / 251, cut to 8 bits. With seed 1 byte 0 is 7, byte 1 is 38 and
// byte 251 is 109. Without the i / 251 term the text would repeat every 256 bytes, and a fragment
// put back in the wrong place could go unnoticed.
std::string Pattern(size_t n, int iSeed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)((i * 31 + (size_t)iSeed * 7 + i / 251) & 0xFF);
    return s;
}

class QwudpLinks : public LanyxTest::CoreSuite
{
protected:
    // Lines are cleared before the hook goes in, so CountLines sees this test's output alone.
    // Several tests expect a count of exactly 1.
    void SetUp() override
    {
        CoreLogCapture::ClearLines();
        GetCoreGlobalCtrl()->SetLogHook(CaptureLog);
    }
    void TearDown() override
    {
        GetCoreGlobalCtrl()->SetLogHook(nullptr);
        // A test that leaves early through an ASSERT may still have the tick shifted; putting it
        // back here keeps the next test's time-outs real.
        ZEM_SetTimeTickOffset(0);
    }
};

} // namespace

TEST_F(QwudpLinks, PythonClientEchoedByServer)
{
    Sink sink;
    sink.bEcho = true;
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(COM_QWUDP_Listen(h, &sink, OnRecv));
    // An endpoint that already listens refuses a second Listen, and the first registration stays
    // in force for the rest of the test.
    EXPECT_FALSE(COM_QWUDP_Listen(h, &sink, OnRecv));
    // The sizes sit on the fragment limit: 1438 bytes fill one packet, 1439 need two. RunPython
    // returns once the script has ended, so the checks below work on its complete output.
    std::string out = LanyxTest::RunPython(kPeer + "client " + std::to_string(PortOf(h)) + " echo 1,1438,1439,3000,60000");
    EXPECT_NE(out.find("\"echoed\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"version\": 2"), std::string::npos) << out;
    EXPECT_NE(out.find("\"fin_ret\": true"), std::string::npos) << out;
    {
        std::lock_guard<std::mutex> g(sink.m);
        // One key means that all five messages came through the same connection.
        ASSERT_EQ(sink.types.size(), 1u);
        std::vector<u32>& t = sink.types.begin()->second;
        ASSERT_EQ(t.size(), 5u);
        // The message that opens a connection is delivered as FIRST and later ones as DATA; index
        // 4 is the last of the five.
        EXPECT_EQ(t[0], (u32)ENUM_R_LINK_STATUS_FIRST);
        EXPECT_EQ(t[4], (u32)ENUM_R_LINK_STATUS_DATA);
    }
    // A raw datagram reaches the callback with handle -1.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PortOf(h));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, "plain", 5, 0, (sockaddr*)&a, sizeof(a));
    close(s);
    // Delivery happens on another thread, so the result is polled, and the predicate takes the
    // lock anew on each try.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] {
        std::lock_guard<std::mutex> g(sink.m);
        return sink.raw.size() == 1 && sink.raw[0] == "plain";
    }));
    EXPECT_TRUE(Interim_QWUDP_Close(h));
}

TEST_F(QwudpLinks, VersionsNegotiatedDownward)
{
    Sink sink;
    sink.bEcho = true;
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(COM_QWUDP_Listen(h, &sink, OnRecv));
    // The agreed version decides the data header's length: 28 bytes for 2, 20 for 1 and 16 for 0.
    // The v3 scenario must settle on 2, the highest version accepted here. The closing bracket in
    // pHeads makes the match fail if the peer lists a second length.
    struct Case
    {
        const char* pScenario;
        const char* pVersion;
        const char* pHeads;
    } cases[] = {
        {"v3", "\"version\": 2", "\"head_lengths\": [28]"},
        {"v1", "\"version\": 1", "\"head_lengths\": [20]"},
        {"v0", "\"version\": 0", "\"head_lengths\": [16]"},
    };
    // All scenarios use the same listening endpoint, so a version agreed for one connection must
    // not carry over to the next.
    for (const Case& c : cases)
    {
        std::string out =
            LanyxTest::RunPython(kPeer + "client " + std::to_string(PortOf(h)) + " " + c.pScenario + " 1,3000");
        EXPECT_NE(out.find(c.pVersion), std::string::npos) << out;
        EXPECT_NE(out.find(c.pHeads), std::string::npos) << out;
        EXPECT_NE(out.find("\"echoed\": true"), std::string::npos) << out;
    }
    EXPECT_TRUE(Interim_QWUDP_Close(h));
}

TEST_F(QwudpLinks, CraftedPacketsLoggedAndHarmless)
{
    Sink sink;
    sink.bEcho = true;
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(COM_QWUDP_Listen(h, &sink, OnRecv));
    std::string out = LanyxTest::RunPython(kPeer + "client " + std::to_string(PortOf(h)) + " crafted 5,2000");
    struct Case
    {
        // Each entry is a fragment of the peer's printed report. A type 9 reply is the
        // invalid-session answer: under version 2 it repeats the code carried by the offending
        // packet, under version 1 it carries 4294967295, that is 0xFFFFFFFF. The last entry shows
        // that the real connection still works after all of the bad packets.
        const char* pReply;
    } cases[] = {
        {"\"short\": null"},
        {"\"type10\": null"},
        {"\"foreign_code\": {\"type\": 9, \"session\": 5, \"word\": 195936478}"},
        {"\"free_handle\": {\"type\": 9, \"session\": 5, \"word\": 195936478}"},
        {"\"free_handle_v1\": {\"type\": 9, \"session\": 6, \"word\": 4294967295}"},
        {"\"other_addr\": null"},
        {"\"far_seq\": {\"type\": 4"},
        {"\"oversize\": null"},
        {"\"invalid_foreign\": null"},
        {"\"echoed\": true"},
    };
    for (const Case& c : cases)
    {
        EXPECT_NE(out.find(c.pReply), std::string::npos) << c.pReply << "\n" << out;
    }
    // These words are looked for in everything the callback received; none may have got through to
    // the application.
    for (const char* p : {"bad", "intruder", "far", "free"})
    {
        EXPECT_FALSE(sink.Holds(p)) << p;
    }
    const char* logs[] = {"Invalid byPacketType[10]", "CheckSameRemote Failed", "CheckAddr Failed",
                          "poQWUdp is NULL", "The Seq is Already Exist", "ZEM_RecvFrom iSize[-1]"};
    for (const char* p : logs)
    {
        // At least one line, not exactly one, since more than one crafted packet can run into the
        // same check.
        EXPECT_GE(CountLines(p), 1u) << p;
    }
    EXPECT_TRUE(Interim_QWUDP_Close(h));
}

TEST_F(QwudpLinks, RetransmittedInitAnsweredAndFloodLimited)
{
    Sink sink;
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(COM_QWUDP_Listen(h, &sink, OnRecv));
    std::string out = LanyxTest::RunPython(kPeer + "client " + std::to_string(PortOf(h)) + " reinit");
    // Both INITs answered, by the one connection.
    size_t at = out.find("\"init_acks\": [");
    ASSERT_NE(at, std::string::npos) << out;
    // The marker is 14 characters long, so the text starts at at + 14 and ends before the closing
    // bracket. For a list "7, 7" the two halves around the comma are compared as text.
    std::string list = out.substr(at + 14, out.find(']', at) - at - 14);
    size_t comma = list.find(", ");
    ASSERT_NE(comma, std::string::npos) << out;
    EXPECT_EQ(list.substr(0, comma), list.substr(comma + 2));
    // The repeated INIT must not have opened a second connection beside the first.
    EXPECT_EQ(LinksOf(h), 1);
    EXPECT_TRUE(Interim_QWUDP_Close(h));

    i32 h2 = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_TRUE(COM_QWUDP_Listen(h2, &sink, OnRecv));
    out = LanyxTest::RunPython(kPeer + "client " + std::to_string(PortOf(h2)) + " flood");
    // The closing brace pins the number: without it 200 would match as well. The link count below
    // confirms that the endpoint holds 20 connections and not merely that it answered 20 times.
    EXPECT_NE(out.find("\"init_acks\": 20}"), std::string::npos) << out;
    EXPECT_EQ(LinksOf(h2), 20);
    // Closing the endpoint destroys its connections.
    EXPECT_TRUE(Interim_QWUDP_Close(h2));
    // The manager counts endpoints and connections alike, so 0 means that neither kind was left
    // behind by the two closes.
    EXPECT_EQ(QWUDP_GetLinkMgr()->GetCurrNum(), 0u);
}

TEST_F(QwudpLinks, ClientAgainstPythonServer)
{
    Background srv(kPeer + "server echo 20", 30);
    ASSERT_GT(srv.wPort, 0);
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
    ASSERT_GE(h, 0);
    QWUDP_SOCK_ADDR a = Loopback(srv.wPort);
    ASSERT_TRUE(COM_QWUDP_Connect(h, &a, 3000));
    // One byte, exactly one full packet and a message of several fragments. They are sent back to
    // back and must come back as three separate messages in the same order.
    std::vector<std::string> msgs = {Pattern(1, 1), Pattern(1438, 2), Pattern(5000, 3)};
    for (const std::string& m : msgs)
    {
        ASSERT_EQ(COM_QWUDP_SendTo(h, m.data(), (i32)m.size(), nullptr, 3000), (i32)m.size());
    }
    // Sized for the largest message, because a read into too small a buffer would not deliver it.
    std::vector<char> buf(QWUDP_MAX_MESSAGE);
    for (const std::string& m : msgs)
    {
        QWUDP_SOCK_ADDR from{};
        i32 n = 0;
        // A return of 0 means nothing has arrived within 200 ms, so the loop allows about 10 s in
        // all. A negative result also ends it and then fails the size check.
        for (int i = 0; i < 50 && n == 0; ++i)
            n = COM_QWUDP_RecvFrom(h, buf.data(), (i32)buf.size(), &from, 200);
        ASSERT_EQ(n, (i32)m.size());
        EXPECT_EQ(std::string(buf.data(), (size_t)n), m);
        EXPECT_STREQ(from.szIP, "127.0.0.1");
        EXPECT_EQ(from.wPort, srv.wPort);
    }
    // One message more than the reorder array holds is refused whole.
    std::string tooBig(QWUDP_MAX_MESSAGE + 1, 'x');
    EXPECT_EQ(COM_QWUDP_SendTo(h, tooBig.data(), (i32)tooBig.size(), nullptr, 100), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_SEND_FAILED);
    // The disconnect comes before Finish because the peer's report must already contain the FIN
    // when its output is read.
    EXPECT_TRUE(COM_QWUDP_CloseConnect(h));
    std::string out = srv.Finish();
    EXPECT_NE(out.find("\"fin\": 1"), std::string::npos) << out;
    EXPECT_NE(out.find("\"init_version\": 2"), std::string::npos) << out;
    EXPECT_TRUE(Interim_QWUDP_Close(h));
}

TEST_F(QwudpLinks, ConnectToSilentPeerTimesOut)
{
    // The socket is bound but never answers. Keeping it open lets the INIT packets queue in its
    // receive buffer, where they are counted once Connect has given up.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&sa, sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(s, (sockaddr*)&sa, &len);
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
    QWUDP_SOCK_ADDR a = Loopback(ntohs(sa.sin_port));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(COM_QWUDP_Connect(h, &a, 1000));
    double ms = LanyxTest::MsSince(t0);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_CONNECT);
    // Giving up before the full second would be a failure too, not just connecting.
    EXPECT_GE(ms, 1000);
    // INIT at about 0, 300, 600, 900 and 1200 ms: at least one step apart, so
    // at most five, and at least the first and the one at the time-out (a
    // loaded machine stretches the steps). Each was sent before the call returned.
    int n = 0;
    char buf[64];
    // An INIT is a bare 12-byte control packet. MSG_DONTWAIT makes recv return -1 once the queue
    // is empty, which ends the count.
    while (recv(s, buf, sizeof(buf), MSG_DONTWAIT) == 12)
        ++n;
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 5);
    // Ties the count to the time really spent: with 300 ms steps, a call that took 1210 ms allows
    // 1 + 4 = 5 packets.
    EXPECT_LE(n, 1 + (int)(ms / QWUDP_CONNECT_STEP_MS));
    close(s);
    // A failed connect must not leave a half-open connection on the endpoint.
    EXPECT_EQ(LinksOf(h), 0);
    EXPECT_TRUE(Interim_QWUDP_Close(h));
}

namespace {

// dLoss is a fraction, so 0.10 drops about one datagram in ten. Each client sends the whole list
// of sizes in order.
struct LossCase
{
    double dLoss;
    std::vector<size_t> sizes;
};

// Server endpoint echoing; iClients client endpoints through one relay.
void RunThroughRelay(const LossCase& c, int iClients)
{
    Sink server;
    server.bEcho = true;
    i32 hs = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(hs, 0);
    ASSERT_TRUE(COM_QWUDP_Listen(hs, &server, OnRecv));
    char args[160];
    // The fixed seed gives the relay the same random sequence on each run, though thread timing
    // still decides which packet meets which draw.
    snprintf(args, sizeof(args), "--target-port %d --loss %.2f --dup 0.05 --reorder 0.10 --seed 7", PortOf(hs), c.dLoss);
    Background relay(kRelay + args, 170);
    ASSERT_GT(relay.wPort, 0);
    std::vector<i32> clients;
    // The callback keeps a raw pointer to its sink. Holding the sinks by unique_ptr keeps those
    // addresses valid while the vector grows.
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int i = 0; i < iClients; ++i)
    {
        sinks.emplace_back(new Sink());
        i32 h = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
        ASSERT_GE(h, 0);
        QWUDP_SOCK_ADDR a = Loopback(relay.wPort);
        ASSERT_TRUE(COM_QWUDP_Connect(h, &a, 10000)) << "client " << i << " loss " << c.dLoss;
        // Installed before any message is sent, so no echo can arrive without a receiver.
        ASSERT_TRUE(COM_QWUDP_SetRecvFun(h, OnRecv, sinks.back().get()));
        clients.push_back(h);
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < iClients; ++i)
    {
        // The index is captured by value because the loop changes it while the threads are already
        // running; the rest is shared by reference and outlives them through the joins below.
        senders.emplace_back([&, i] {
            for (size_t k = 0; k < c.sizes.size(); ++k)
            {
                // The seed differs for each client and message, for example 203 for client 2,
                // message 3. A message delivered to the wrong client or out of order therefore
                // fails the comparison.
                std::string m = Pattern(c.sizes[k], i * 100 + (int)k);
                EXPECT_EQ(COM_QWUDP_SendTo(clients[i], m.data(), (i32)m.size(), nullptr, 60000), (i32)m.size());
            }
        });
    }
    for (auto& t : senders)
        t.join();
    for (int i = 0; i < iClients; ++i)
    {
        // Echoes are filed under the client's connection handle, which differs from the endpoint
        // handle held in clients.
        i32 hConn = WithEndpoint(clients[i], [](CQWUdpCommand* p) { return p->GetClientLink(); });
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return sinks[i]->Count(hConn) >= c.sizes.size(); }, 120000, 20))
            << "client " << i << " got " << sinks[i]->Count(hConn) << " of " << c.sizes.size();
        std::lock_guard<std::mutex> g(sinks[i]->m);
        std::vector<std::string>& got = sinks[i]->msgs[hConn];
        // The wait above accepts more than enough messages; this exact check then catches a
        // duplicate that slipped through to the callback.
        ASSERT_EQ(got.size(), c.sizes.size());
        for (size_t k = 0; k < c.sizes.size(); ++k)
        {
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two messages that may be
            // very long.
            EXPECT_TRUE(got[k] == Pattern(c.sizes[k], i * 100 + (int)k)) << "client " << i << " message " << k;
        }
    }
    // The relay duplicates datagrams, so an exact total shows that the server delivered each
    // message once: 7 sizes from 3 clients give 21 in the first case.
    EXPECT_EQ(server.Total(), c.sizes.size() * (size_t)iClients);
    for (i32 h : clients)
        EXPECT_TRUE(Interim_QWUDP_Close(h));
    EXPECT_TRUE(Interim_QWUDP_Close(hs));
    QuitRelay(relay.wPort);
    std::string counts = relay.Finish();
    // With no loss asked for, zero drops is the expected report. In the other cases it would mean
    // that the relay never tested the retransmission.
    if (c.dLoss > 0)
    {
        EXPECT_EQ(counts.find("\"dropped\": 0,"), std::string::npos) << counts;
    }
}

} // namespace

TEST_F(QwudpLinks, LibraryToLibraryUnderLossReorderAndDuplication)
{
    const size_t kMax = QWUDP_MAX_MESSAGE;
    const LossCase cases[] = {
        {0.0, {1, 100, 1438, 1439, 5000, 60000, kMax}},
        {0.01, {1, 1438, 1439, 30000, kMax}},
        {0.10, {1, 1439, 20000}},
        {0.30, {1, 1439, 4000}},
    };
    for (const LossCase& c : cases)
    {
        // An ASSERT inside the helper leaves only the helper, so the remaining cases still run;
        // the trace names the loss rate a failure belongs to.
        SCOPED_TRACE(c.dLoss);
        RunThroughRelay(c, 3);
    }
}

TEST_F(QwudpLinks, PeerThatStopsAcknowledgingEndsTheConnection)
{
    Background srv(kPeer + "server noack 60", 70);
    ASSERT_GT(srv.wPort, 0);
    Sink sink;
    i32 h = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
    QWUDP_SOCK_ADDR a = Loopback(srv.wPort);
    ASSERT_TRUE(COM_QWUDP_Connect(h, &a, 3000));
    ASSERT_TRUE(COM_QWUDP_SetRecvFun(h, OnRecv, &sink));
    std::string m = Pattern(3000, 1);
    // The send succeeds although nothing will be acknowledged: a return equal to the size means
    // queued, not delivered.
    ASSERT_EQ(COM_QWUDP_SendTo(h, m.data(), (i32)m.size(), nullptr, 1000), (i32)m.size());
    // Every send step finds the retransmission due: the tick runs ahead.
    std::atomic<bool> bRun{true};
    std::thread ticker([&] {
        u32 dwOffset = 0;
        while (bRun)
        {
            // Each 20 ms of real time adds 600 ms to the tick, twice the 300 that GetRTO reports
            // on a fresh connection, so the many resends fit into the test's 40 s.
            dwOffset += 600;
            ZEM_SetTimeTickOffset(dwOffset);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    bool bStopped = LanyxTest::WaitUntil([&] { return sink.Stops() == 1; }, 40000, 20);
    bRun = false;
    // Joined before the offset is cleared; otherwise the ticker could write one more shifted value
    // over the 0.
    ticker.join();
    ZEM_SetTimeTickOffset(0);
    ASSERT_TRUE(bStopped);
    EXPECT_EQ(CountLines("CQWUdp::ResendData, UpdateWindow, bySendCount[128]"), 1u);
    // The endpoint's handle is still valid after the stop record, but its connection no longer
    // takes data.
    EXPECT_EQ(COM_QWUDP_SendTo(h, m.data(), (i32)m.size(), nullptr, 100), -1);
    EXPECT_TRUE(Interim_QWUDP_Close(h));
    SendText(srv.wPort, "PEERQUIT");
    std::string out = srv.Finish();
    // The peer saw the message's packets many times over.
    EXPECT_EQ(out.find("\"data\": 0,"), std::string::npos) << out;
}

TEST_F(QwudpLinks, KeepAliveThroughTheTickSeam)
{
    // Client side: HEART after 60 s of silence, the stop record after 80 s.
    Background srv(kPeer + "server heart 20", 30);
    ASSERT_GT(srv.wPort, 0);
    Sink sink;
    i32 hc = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
    QWUDP_SOCK_ADDR a = Loopback(srv.wPort);
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &a, 3000));
    ASSERT_TRUE(COM_QWUDP_SetRecvFun(hc, OnRecv, &sink));
    // The sweep notes the idle start within a second or so.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // Offsets are added to the real tick and replace each other; they do not add up. 59000 stays
    // short of the 60 s limit, so neither a HEART nor a stop may appear yet.
    ZEM_SetTimeTickOffset(59000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(sink.Stops(), 0u);
    EXPECT_EQ(CountLines("CQWUdp::SendHeart, SUCC"), 0u);
    // Past 60 s but short of 80 s: the HEART is due while the connection must still stand. The
    // pause gives the periodic sweep time to notice.
    ZEM_SetTimeTickOffset(62000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(sink.Stops(), 0u);
    // Past 80 s without an answer the stop record has to arrive, and exactly one of them.
    ZEM_SetTimeTickOffset(82000);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return sink.Stops() == 1; }, 3000));
    EXPECT_TRUE(Interim_QWUDP_Close(hc));
    SendText(srv.wPort, "PEERQUIT");
    std::string out = srv.Finish();
    EXPECT_EQ(out.find("\"hearts\": 0,"), std::string::npos) << out;
    // The server half starts from the real tick again, so its new connection does not inherit the
    // shifted idle time.
    ZEM_SetTimeTickOffset(0);

    // Server side: the stop record and the destroy after 90 s.
    Sink ssink;
    i32 hs = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_TRUE(COM_QWUDP_Listen(hs, &ssink, OnRecv));
    // RunPython blocks until the script ends, so it needs its own thread while this one moves the
    // tick. The script connects and then stays quiet.
    std::thread cli([&] { LanyxTest::RunPython(kPeer + "client " + std::to_string(PortOf(hs)) + " silent 8", 20); });
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return LinksOf(hs) == 1; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // The server's limit is 90 s, so at 85 s the connection must still be there; a server using
    // the client's 80 s would fail here.
    ZEM_SetTimeTickOffset(85000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(LinksOf(hs), 1);
    ZEM_SetTimeTickOffset(92000);
    // Unlike the client side, the server also removes the connection, so the link count drops to 0
    // without any call from the test.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return LinksOf(hs) == 0; }, 3000));
    EXPECT_EQ(ssink.Stops(), 1u);
    EXPECT_EQ(CountLines("CQWUdp::ServerDoKeepAlive, Timeout"), 1u);
    ZEM_SetTimeTickOffset(0);
    EXPECT_TRUE(Interim_QWUDP_Close(hs));
    cli.join();
}

TEST_F(QwudpLinks, EndpointDestroyedUnderTraffic)
{
    Sink server;
    server.bEcho = true;
    i32 hs = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_TRUE(COM_QWUDP_Listen(hs, &server, OnRecv));
    std::vector<i32> clients;
    Sink sink;
    for (int i = 0; i < 4; ++i)
    {
        i32 h = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
        QWUDP_SOCK_ADDR a = Loopback(PortOf(hs));
        ASSERT_TRUE(COM_QWUDP_Connect(h, &a, 3000));
        ASSERT_TRUE(COM_QWUDP_SetRecvFun(h, OnRecv, &sink));
        clients.push_back(h);
    }
    std::atomic<bool> bRun{true};
    std::vector<std::thread> senders;
    for (i32 h : clients)
    {
        senders.emplace_back([&, h] {
            std::string m = Pattern(20000, h);
            // Results are ignored on purpose: once either endpoint is closed these sends fail, and
            // the loop goes on until bRun is cleared.
            while (bRun)
                COM_QWUDP_SendTo(h, m.data(), (i32)m.size(), nullptr, 200);
        });
    }
    // Twenty messages received means that data and echoes are flowing when the close hits.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return server.Total() >= 20; }, 10000));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Interim_QWUDP_Close(hs));
    // The echo in OnRecv may wait up to 20 s in SendTo. Finishing within 3 s shows that the close
    // does not sit out that time-out.
    EXPECT_LT(LanyxTest::MsSince(t0), 3000);
    // The clients carry on sending into the void, then are destroyed mid-send.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t0 = std::chrono::steady_clock::now();
    for (i32 h : clients)
        EXPECT_TRUE(Interim_QWUDP_Close(h));
    EXPECT_LT(LanyxTest::MsSince(t0), 3000);
    // Cleared only after the clients are closed, so that those closes really happen while sends
    // are in progress.
    bRun = false;
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(QWUDP_GetLinkMgr()->GetCurrNum(), 0u);
}

// The core stopping with endpoints and a connection still open frees each
// of them before the pools they came from.
TEST_F(QwudpLinks, CoreStopWithEndpointsOpen)
{
    i32 hs = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(hs, 0);
    Sink server;
    ASSERT_TRUE(COM_QWUDP_Listen(hs, &server, OnRecv));
    i32 hc = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
    ASSERT_GE(hc, 0);
    QWUDP_SOCK_ADDR a = Loopback(PortOf(hs));
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &a, 3000));
    // A stream link beside them.
    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumType = ENUM_QWUDP_TYPE_STREAM;
    c.enumMode = ENUM_QWUDP_MODE_CLIENT;
    i32 hl = COM_QWUDP_Create(&c);
    ASSERT_GE(hl, 0);
    QWUDP_SOCK_ADDR any = Loopback(0);
    ASSERT_TRUE(COM_QWUDP_Bind(hl, &any));
    // Two endpoints, the stream link and at least one connection are alive here, none of which the
    // test closes itself.
    EXPECT_GE(QWUDP_GetLinkMgr()->GetCurrNum(), 4u);
    GetCoreGlobalCtrl()->Fini();
    // The core is started again so that the manager can be asked, and so that the fixture's own
    // teardown finds it running.
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
    EXPECT_EQ(QWUDP_GetLinkMgr()->GetCurrNum(), 0u);
}

// The core stopping while outside peers keep opening connections: the
// endpoints' receive threads are inside a slot's lock when the stop begins
// and must still find their manager until the stop has joined them.
TEST_F(QwudpLinks, CoreStopWithTrafficInFlight)
{
    const int kRounds = 6, kPeers = 6;
    Sink sink;
    for (int r = 0; r < kRounds; ++r)
    {
        std::vector<u16> ports;
        for (int e = 0; e < 2; ++e)
        {
            i32 h = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
            ASSERT_GE(h, 0);
            ASSERT_TRUE(COM_QWUDP_Listen(h, &sink, OnRecv));
            ports.push_back(PortOf(h));
        }
        std::atomic<bool> bRun{true};
        std::atomic<int> iSent{0};
        // Each peer repeats its INIT: every datagram is answered under the
        // connection's slot lock.
        std::thread peers([&] {
            std::vector<int> socks;
            for (int i = 0; i < kPeers; ++i)
                socks.push_back(socket(AF_INET, SOCK_DGRAM, 0));
            // The sender gives up after 20 s by itself, so a stop that hangs does not leave it
            // flooding without end.
            auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (u32 n = 0; bRun && std::chrono::steady_clock::now() < tEnd; ++n)
            {
                const int i = (int)(n % kPeers);
                // A hand-made version 2 INIT: the mark, length 12, the type with the version in
                // the top two bits, a session and a code word. Peer 3 uses session 103 and word
                // 0x1003, the same in each round of packets, so repeats meet an existing
                // connection.
                u8 pkt[12] = {'R', 'U', 'D', 'P', 12, (u8)(1 | (2 << 6)), 0, (u8)(100 + i), 0, 0, 0x10, (u8)i};
                sockaddr_in a{};
                a.sin_family = AF_INET;
                // Peers take turns first and ports second: packets 0 to 5 go to the first
                // endpoint, 6 to 11 to the second, then back to the first.
                a.sin_port = htons(ports[n / kPeers % ports.size()]);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                sendto(socks[i], pkt, sizeof(pkt), 0, (sockaddr*)&a, sizeof(a));
                iSent.fetch_add(1);
            }
            for (int s : socks)
                close(s);
        });
        // Both endpoints plus at least six connections must exist, so the stop meets connections
        // that are being answered and not an idle core.
        EXPECT_TRUE(LanyxTest::WaitUntil([&] { return QWUDP_GetLinkMgr()->GetCurrNum() >= 2u + kPeers; }, 10000));
        GetCoreGlobalCtrl()->Fini();
        // The peers are told to stop only after Fini has returned, which keeps datagrams arriving
        // during the whole shutdown.
        bRun = false;
        peers.join();
        ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
        EXPECT_EQ(QWUDP_GetLinkMgr()->GetCurrNum(), 0u) << "round " << r;
        EXPECT_GT(iSent.load(), 0);
    }
}

// A callback running on a layer thread when the core's stop begins still
// finds the manager, but may not add a member the stop could miss.
struct CreateDuringStop
{
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bSawStop{false};
    // Starts at -2 so that a callback that never reached the create call can be told from a
    // refused create, which gives -1.
    std::atomic<i32> iCreated{-2};
};

BOOL OnRecvCreateDuringStop(void* pUser, QWUDP_RECV_DATA* d)
{
    CreateDuringStop* p = (CreateDuringStop*)pUser;
    // The exchange lets the first real message through and sends later ones straight back, so the
    // wait and the create below happen once.
    if (d->iQWUDPHandle < 0 || d->dwMsgType == ENUM_R_LINK_STATUS_STOP || p->bEntered.exchange(true))
        return TRUE;
    // Holds the layer's thread inside the callback until the stop has begun, so the create that
    // follows is sure to fall into the shutdown. If no stop is seen within 5 s, bSawStop stays
    // false and the test fails.
    p->bSawStop = LanyxTest::WaitUntil([] { return GetCoreGlobalCtrl()->IsReleasing() != FALSE; }, 5000);
    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumMode = ENUM_QWUDP_MODE_CLIENT;
    p->iCreated = COM_QWUDP_Create(&c);
    return TRUE;
}

TEST_F(QwudpLinks, CoreStopRefusesCreateFromCallback)
{
    CreateDuringStop state;
    i32 hs = NewEndpoint(ENUM_QWUDP_MODE_SERVER);
    ASSERT_GE(hs, 0);
    ASSERT_TRUE(COM_QWUDP_Listen(hs, &state, OnRecvCreateDuringStop));
    i32 hc = NewEndpoint(ENUM_QWUDP_MODE_CLIENT);
    ASSERT_GE(hc, 0);
    QWUDP_SOCK_ADDR a = Loopback(PortOf(hs));
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &a, 3000));
    // One byte is enough to start the callback; whether it arrived is judged by bEntered and not
    // by the return value.
    COM_QWUDP_SendTo(hc, "x", 1, nullptr, 200);
    // Fini must not start before the callback is inside its wait, otherwise the message could be
    // dropped by the stop and nothing would be tested.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return state.bEntered.load(); }, 5000));
    GetCoreGlobalCtrl()->Fini();
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
    EXPECT_TRUE(state.bSawStop.load());
    EXPECT_EQ(state.iCreated.load(), -1);
    EXPECT_EQ(QWUDP_GetLinkMgr()->GetCurrNum(), 0u);
}
