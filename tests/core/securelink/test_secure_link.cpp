// Secure link end to end: a Python device written from the frame layout over
// plain UDP and over reliable UDP through a lossy relay, a library client
// endpoint, the idle sweep through the tick seam, hostile datagrams, a
// source-port flood, a connection ending under a running callback, and the
// flat calls' edges.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_log_capture.h"
#include "core_test_support.h"
#include "hostile_probe.h"
#include "qwudp/qwudp_api.h"
#include "qwudp/qwudp_conn.h"
#include "securelink/secure_link_api.h"
#include "securelink/secure_link_listen.h"
#include "securelink/secure_link_mgr.h"
#include "securelink/secure_test_peer.h"
#include "test_support.h"
#include "zem_time.h"

using namespace Ostrix;
using namespace SecureTest;
using CoreLogCapture::CaptureLog;
using CoreLogCapture::CountLines;

namespace {

struct Delivery
{
    i32 iHandle;
    std::string data;
    std::string token;
    std::string ip;
    u16 wPort;
};

// The owner of a listener: records every delivery, answers as the device expects.
struct Owner
{
    std::mutex m;
    std::vector<Delivery> got;
    i32 iListen = -1;
    std::atomic<u32> dwSeq{1};
    std::atomic<int> iInSlow{0};
    std::atomic<int> iSlowDone{0};

    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
    Delivery Last()
    {
        std::lock_guard<std::mutex> g(m);
        return got.empty() ? Delivery{-2, "", "", "", 0} : got.back();
    }

    static void Cb(i32 h, SECURE_RECV_DATA* d, void* u) { ((Owner*)u)->On(h, d); }

    void On(i32 h, SECURE_RECV_DATA* d)
    {
        std::string data(d->pData, d->dwDataLen);
        {
            std::lock_guard<std::mutex> g(m);
            got.push_back({h, data, std::string((const char*)d->byRes, 16), d->szIP, d->wPort});
        }
        if (h < 0 || data == "SILENT")
            return;
        if (data == "DESTROY")
        {
            d->bDestroy = 1;
            return;
        }
        if (data == "SLOW")
        {
            iInSlow = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            // Its session still exists: an unknown setting is refused by it (3).
            iSlowDone = Interim_SecureSetInfo(h, 2, nullptr, 0) == 3 ? 1 : 2;
            return;
        }
        std::string reply = data;
        if (data.compare(0, 9, "SETTOKEN:") == 0 && data.size() >= 25)
        {
            Interim_SecureSetInfo(h, SECURE_CMD_SETINFO_USE_TOKEN, &data[9], 16);
            reply = "OK";
        }
        if (data == "STATUS100")
            d->dwStatus = SECURE_STATUS_CONTINUE;
        QWUDP_SOCK_ADDR a{};
        strcpy(a.szIP, d->szIP);
        a.wPort = d->wPort;
        SECURE_SEND_DATA s{};
        s.pstSockAddr = &a;
        s.iSessionID = h;
        s.dwTimeOut = 3000;
        s.dwCommand = 0x55;
        s.dwSequence = dwSeq++;
        s.pData = (char*)reply.data();
        s.dwDataLen = (u32)reply.size();
        Interim_SecureServSendTo(iListen, &s);
    }
};

// A listener on loopback with its owner.
struct Listener
{
    Owner o;
    i32 h = -1;
    u16 wPort = 0;
    explicit Listener(bool bV6 = false)
    {
        SECURE_CREATE_PARAM p{};
        h = Interim_SecureCreate(&p, bV6 ? 1 : 0, 0);
        o.iListen = h;
        Interim_SecureServSetRecvFun(h, Owner::Cb, &o);
        for (int i = 0; i < 5 && h >= 0; ++i)
        {
            wPort = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
            QWUDP_SOCK_ADDR a{};
            strcpy(a.szIP, bV6 ? "::1" : "127.0.0.1");
            a.wPort = wPort;
            if (Interim_SecureBind(h, &a))
                return;
        }
        wPort = 0;
    }
    ~Listener()
    {
        if (h >= 0)
            Interim_SecureDestroy(h);
    }
    u32 Links()
    {
        CSecureLinkListenMgr* pMgr = GetCoreGlobalCtrl()->GetSecureLinkServerMgr();
        if (!pMgr->ReadLockMember(h))
            return 0;
        CSecureLinkListenSession* p = dynamic_cast<CSecureLinkListenSession*>(pMgr->GetMember(h));
        u32 n = p != nullptr ? p->GetLinkCount() : 0;
        pMgr->ReadUnlockMember(h);
        return n;
    }
};

// Server connections end by their idle time-out: the endpoint's sweep notes
// the idle start within a second or so, then the tick seam passes the limit.
void EndIdleConnections()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ZEM_SetTimeTickOffset(QWUDP_SERVER_IDLE_MS + 2000);
}

std::string Token(const char* p)
{
    std::string t(16, '\0');
    memcpy(&t[0], p, strlen(p) < 16 ? strlen(p) : 16);
    return t;
}

class SecureLink : public LanyxTest::CoreSuite
{
protected:
    void SetUp() override
    {
        CoreLogCapture::ClearLines();
        GetCoreGlobalCtrl()->SetLogHook(CaptureLog);
    }
    void TearDown() override
    {
        GetCoreGlobalCtrl()->SetLogHook(nullptr);
        ZEM_SetTimeTickOffset(0);
    }
};

} // namespace

TEST_F(SecureLink, PythonDeviceOverPlainUdp)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    std::string out = LanyxTest::RunPython(kDevice + "udp 127.0.0.1 " + std::to_string(l.wPort) + " full", 60);
    ExpectFullRun(out);
    EXPECT_EQ(CountLines("Token CheckFailed Error"), 2u);
    // Deliveries carry the fixed token: the first frame's bytes 0-11.
    {
        std::lock_guard<std::mutex> g(l.o.m);
        ASSERT_FALSE(l.o.got.empty());
        EXPECT_EQ(l.o.got.front().token.substr(0, 12), "DEVICE-TOKEN");
        EXPECT_STREQ(l.o.got.front().ip.c_str(), "127.0.0.1");
        for (const Delivery& d : l.o.got)
        {
            EXPECT_NE(d.data, "WRONG");
            EXPECT_NE(d.data, "OLD");
        }
        // Until the owner sets one, every delivery carries the token the first
        // frame fixed, whole: sends never write their sequence into it.
        for (const Delivery& d : l.o.got)
        {
            if (d.data.compare(0, 9, "SETTOKEN:") == 0)
                break;
            EXPECT_EQ(d.token, l.o.got.front().token);
        }
    }
    // The destroyed session's successor is the one session left.
    EXPECT_EQ(l.Links(), 1u);
    std::string again = LanyxTest::RunPython(kDevice + "udp 127.0.0.1 " + std::to_string(l.wPort) + " rekey", 30);
    EXPECT_TRUE(Has(again, "first", "true")) << again;
    EXPECT_TRUE(Has(again, "second", "true")) << again;
}

TEST_F(SecureLink, PythonDeviceOverReliableUdpThroughLossyRelay)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    Background relay(kRelay + "--target-port " + std::to_string(l.wPort) +
                         " --loss 0.1 --dup 0.05 --reorder 0.1 --seed 7 --max-seconds 90",
                     100);
    ASSERT_GT(relay.wPort, 0);
    std::string out = LanyxTest::RunPython(kDevice + "qwudp " + std::to_string(relay.wPort) + " full", 90);
    ExpectFullRun(out);
    // Every delivery came from a connection: the relay's address, a session handle.
    {
        std::lock_guard<std::mutex> g(l.o.m);
        for (const Delivery& d : l.o.got) {
            EXPECT_GE(d.iHandle, 0);
        }
    }
    // The connection's end (its idle time-out after the device's FIN) takes its session with it.
    EXPECT_EQ(l.Links(), 1u);
    EndIdleConnections();
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.Links() == 0; }, 10000));
    UdpSock q;
    q.Send(relay.wPort, "RELAYQUIT");
}

TEST_F(SecureLink, LibraryClientEndpoint)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumMode = ENUM_QWUDP_MODE_CLIENT;
    i32 hc = COM_QWUDP_Create(&c);
    ASSERT_GE(hc, 0);
    QWUDP_SOCK_ADDR any{};
    strcpy(any.szIP, "127.0.0.1");
    ASSERT_TRUE(COM_QWUDP_Bind(hc, &any));
    QWUDP_SOCK_ADDR to{};
    strcpy(to.szIP, "127.0.0.1");
    to.wPort = l.wPort;
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &to, 3000));
    std::string hello = Hello(0);
    ASSERT_EQ(COM_QWUDP_SendTo(hc, hello.data(), (i32)hello.size(), nullptr, 3000), (i32)hello.size());
    std::vector<char> buf(QWUDP_MAX_MESSAGE);
    QWUDP_SOCK_ADDR from{};
    i32 n = 0;
    for (int i = 0; i < 50 && n <= 0; ++i)
        n = COM_QWUDP_RecvFrom(hc, buf.data(), (i32)buf.size(), &from, 200);
    ASSERT_GT(n, 38);
    std::string reply(buf.data(), (size_t)n);
    EXPECT_EQ(reply.substr(0, 4), "DMSC");
    EXPECT_EQ(Get32(reply, 20), 100u);
    EXPECT_EQ((size_t)n, 38u + (((u8)reply[36] << 8) | (u8)reply[37]));
    // Data without a magic over the connection reaches the owner as it is;
    // the unkeyed session answers it unframed.
    const std::string plain = "plain bytes over the connection";
    ASSERT_EQ(COM_QWUDP_SendTo(hc, plain.data(), (i32)plain.size(), nullptr, 3000), (i32)plain.size());
    n = 0;
    for (int i = 0; i < 50 && n <= 0; ++i)
        n = COM_QWUDP_RecvFrom(hc, buf.data(), (i32)buf.size(), &from, 200);
    EXPECT_EQ(std::string(buf.data(), n > 0 ? (size_t)n : 0), plain);
    EXPECT_GE(l.o.Last().iHandle, 0);
    EXPECT_EQ(l.Links(), 1u);
    EXPECT_TRUE(COM_QWUDP_CloseConnect(hc));
    COM_QWUDP_Close(hc);
    EXPECT_EQ(l.Links(), 1u);
    EndIdleConnections();
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.Links() == 0; }, 10000));
}

TEST_F(SecureLink, IdleSweepRunsOnItsTimer)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    std::string a = LanyxTest::RunPython(kDevice + "udp 127.0.0.1 " + std::to_string(l.wPort) + " idle", 30);
    std::string b = LanyxTest::RunPython(kDevice + "udp 127.0.0.1 " + std::to_string(l.wPort) + " confirmed", 30);
    ASSERT_TRUE(Has(a, "answered", "true")) << a;
    ASSERT_TRUE(Has(b, "answered", "true")) << b;
    // A datagram without a magic reaches the owner with handle -1 and creates nothing.
    UdpSock s;
    s.Send(l.wPort, "no magic here");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return l.o.Last().data == "no magic here"; }, 3000));
    EXPECT_EQ(l.o.Last().iHandle, -1);
    EXPECT_EQ(l.Links(), 2u);
    // 290 s on: both stay through more than one sweep.
    ZEM_SetTimeTickOffset(290000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(l.Links(), 2u);
    // Past 300 s both go without any datagram arriving: the unconfirmed one
    // by its last datagram, the confirmed one by the owner's confirmation.
    ZEM_SetTimeTickOffset(301500);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.Links() == 0; }, 3000));
    // The log reaches its callback from its own thread.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return CountLines("ClearTimeOutLinkSession, dwLastProcessTime") == 2; }, 3000))
        << CountLines("ClearTimeOutLinkSession, dwLastProcessTime");
}

namespace {

struct HostileCase
{
    const char* pName;
    std::vector<std::string> datagrams;
    size_t uReplyLen;       // 0: no reply
    size_t uDelivered;      // deliveries to the owner
    const char* pLogPart;   // a line that must appear, or NULL
};

} // namespace

TEST_F(SecureLink, HostileInputIsRefused)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    const std::string T = Token("TOKEN-ONE");
    std::string T2 = T;
    T2[13] = 'x';   // the sequence bytes: not compared
    std::string Tbad = T;
    Tbad[3] = 'X';
    std::string key129 = Hello(1) + std::string("\x00\x81", 2) + std::string(129, 'k');
    std::string keyShort = Hello(1) + std::string("\x00\x64", 2) + std::string(10, 'k');
    std::string lenPast = Frame("0123456789abcdef", T);
    Put32(lenPast, 4, 1000);
    std::string dataAbove = Frame("0123456789abcdef", T);
    Put32(dataAbove, 8, 100);
    std::string headOver = Frame("xy", T);
    headOver[12] = (char)200;
    std::string big(9000, 'B');
    memcpy(&big[0], "DMBD", 4);
    std::vector<HostileCase> cases = {
        {"short hello", {"DMSC" + std::string(10, '\1')}, 36, 0, "Short Head"},
        {"hello without key field", {Hello(1)}, 36, 0, "Invalid dwKeyLen"},
        {"key length 129", {key129}, 36, 0, "Invalid dwKeyLen[129]"},
        {"key past the datagram", {keyShort}, 36, 0, "Invalid dwKeyLen[100]"},
        {"key offset past the datagram", {Hello(1, 1, 65535) + std::string(40, 'k')}, 36, 0, "Invalid dwKeyLen"},
        {"unknown hello type", {Hello(7)}, 36, 0, "ERRORDATA, byPackageType[7]"},
        {"link key before any public key", {Hello(1) + std::string("\x00\x80", 2) + std::string(128, 'k')}, 36, 0,
         "DecryptData Failed"},
        {"short command head", {"DMBD" + std::string(20, '\0')}, 0, 0, nullptr},
        {"frame length past the datagram", {lenPast}, 0, 0, "Invalid Length, dwLength[1000]"},
        {"head length past the datagram", {headOver}, 0, 0, "byCmdHeadLen[200]"},
        {"data length above the payload", {dataAbove}, 0, 0, "Invalid Data Length, dwDataLen[100]"},
        {"oversize datagram (the endpoint drops it)", {big}, 0, 0, nullptr},
        {"waiting bytes and a datagram past the receive buffer",
         {"DMBD" + std::string(36, '\0'), Frame(std::string(8108, 'p'), T)}, 0, 0, "Buffer Not Enough"},
        {"info block past the delivery buffer", {Frame(std::string(7950, 'p'), T, 7, 1)}, 0, 0,
         "Invalid Data Length, dwDataLen[7950]"},
        {"second frame's info block past the delivery buffer",
         {Frame(std::string(3900, 'p'), T, 7, 1) + Frame(std::string(3900, 'q'), T, 7, 1)}, 0, 0,
         "Invalid Data Length, dwDataLen[3900]"},
        {"wrong token", {Frame("one", T), Frame("two", Tbad), Frame("three", T2)}, 0, 2,
         "Token CheckFailed Error"},
        {"bytes left waiting, then refused whole", {"DMBD" + std::string(30, '\0'), Frame("late", T)}, 0, 0,
         "Invalid Length, dwLength[0], byCmdHeadLen[0]"},
    };
    // A session that must come through untouched.
    UdpSock keep;
    ASSERT_TRUE(keep.Send(l.wPort, Frame("keep-1", Token("KEEPER"))));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return l.o.Last().data == "keep-1"; }, 10000));
    EXPECT_EQ(keep.RecvFrom(l.wPort, 10000), "keep-1");
    for (const HostileCase& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CoreLogCapture::ClearLines();
        const size_t uBefore = l.o.Count();
        UdpSock s;
        std::string reply;
        for (const std::string& d : c.datagrams)
        {
            ASSERT_TRUE(s.Send(l.wPort, d));
            if (c.uReplyLen != 0)
                reply = s.RecvFrom(l.wPort, 10000);
        }
        // Each case waits for what shows it was handled: its reply, its
        // deliveries, its log line.
        if (c.uReplyLen == 0)
        {
            EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.o.Count() - uBefore >= c.uDelivered; }, 10000));
            for (size_t i = 0; i < c.uDelivered; i++)
                EXPECT_FALSE(s.RecvFrom(l.wPort, 10000).empty()) << "the echo of delivery " << i;
        }
        else
        {
            ASSERT_EQ(reply.size(), c.uReplyLen);
            EXPECT_EQ(reply.substr(0, 4), "DMSC");
            EXPECT_EQ(Get32(reply, 20), 100u);
        }
        if (c.pLogPart != nullptr)
        {
            EXPECT_TRUE(LanyxTest::WaitUntil([&] { return CountLines(c.pLogPart) > 0; }, 10000)) << c.pLogPart;
        }
        EXPECT_EQ(l.o.Count() - uBefore, c.uDelivered);
    }
    // The wrong-token case delivered its first and third frames, never the second.
    {
        std::lock_guard<std::mutex> g(l.o.m);
        for (const Delivery& d : l.o.got) {
            EXPECT_NE(d.data, "two");
        }
    }
    ASSERT_TRUE(keep.Send(l.wPort, Frame("keep-2", Token("KEEPER"))));
    EXPECT_EQ(keep.RecvFrom(l.wPort, 10000), "keep-2");
}

TEST_F(SecureLink, SourcePortFloodGoesWithTheSweep)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    UdpSock keep;
    ASSERT_TRUE(keep.Send(l.wPort, Frame("STATUS100", Token("KEEPER"))));
    ASSERT_EQ(keep.RecvFrom(l.wPort, 2000), "STATUS100");
    const std::string f = Frame("flood", Token("FLOOD"));
    u32 dwSent = 1;   // the keeper's delivery
    for (int i = 0; i < 1500; ++i)
    {
        UdpSock s;
        if (s.fd >= 0 && s.Send(l.wPort, f))
            ++dwSent;
        // In steps the endpoint's receive buffer holds.
        if (i % 100 == 99)
        {
            ASSERT_TRUE(LanyxTest::WaitUntil([&] { return l.o.Count() >= dwSent; }, 10000)) << l.o.Count();
        }
    }
    // Ports may repeat: every distinct source port has a session.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return l.o.Count() >= dwSent; }, 30000)) << l.o.Count();
    const u32 dwLinks = l.Links();
    EXPECT_GT(dwLinks, 1000u);
    EXPECT_LE(dwLinks, dwSent);
    ZEM_SetTimeTickOffset(301000);
    // The keeper refreshes itself; the flood goes by the timer.
    ASSERT_TRUE(keep.Send(l.wPort, Frame("STATUS100", Token("KEEPER"))));
    EXPECT_EQ(keep.RecvFrom(l.wPort, 2000), "STATUS100");
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.Links() == 1; }, 10000)) << l.Links();
    ASSERT_TRUE(keep.Send(l.wPort, Frame("still here", Token("KEEPER"))));
    EXPECT_EQ(keep.RecvFrom(l.wPort, 2000), "still here");
}

// 2000 sources open a key exchange each and go no further. The half-open
// sessions go 10 s after their opening (the tick seam passes it); a confirmed
// peer and a keyed but unconfirmed device stay, and the live heap returns.
TEST_F(SecureLink, HalfOpenSourcesGoAfterTheirTimeout)
{
    const size_t kHalfOpenHeapMax = 4096;
    Listener l;
    ASSERT_GT(l.wPort, 0);
    UdpSock keep;
    ASSERT_TRUE(keep.Send(l.wPort, Frame("STATUS100", Token("KEEPER"))));
    ASSERT_EQ(keep.RecvFrom(l.wPort, 2000), "STATUS100");
    std::string keyed = LanyxTest::RunPython(kDevice + "udp 127.0.0.1 " + std::to_string(l.wPort) + " idle", 30);
    ASSERT_TRUE(Has(keyed, "answered", "true")) << keyed;
    ASSERT_EQ(l.Links(), 2u);
    // Kept log lines are the test's own heap: several short strings a source
    // (1.5 MB), made between the sessions' blocks, would pin the arena pages
    // those blocks leave free. This test counts no lines.
    GetCoreGlobalCtrl()->SetLogHook(nullptr);
    const LanyxTest::ProcSample base = LanyxTest::SampleProcess();
    LanyxTest::PeakSampler sampler;
    const std::string hello = Hello(0);
    for (int i = 0; i < 2000; ++i)
    {
        UdpSock s;
        // Each opening is answered (the public key) before the next source.
        if (s.fd >= 0 && s.Send(l.wPort, hello))
        {
            EXPECT_EQ(s.RecvFrom(l.wPort, 2000).substr(0, 4), "DMSC") << i;
        }
    }
    const u32 dwLinks = l.Links();
    EXPECT_GT(dwLinks, 1000u) << "ports may repeat, most do not";
    // What a source that only opened holds: its session, link and key copy;
    // no frame buffers, no cipher object.
    const size_t uHeld = LanyxTest::SampleProcess().uHeap - base.uHeap;
    printf("%u half-open sources: +%zu bytes of live heap, %zu a source\n", dwLinks, uHeld, uHeld / dwLinks);
    EXPECT_LE(uHeld / dwLinks, kHalfOpenHeapMax);
    ZEM_SetTimeTickOffset(SECURE_HALF_OPEN_TIMEOUT_MS + 1500);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.Links() == 2; }, 10000)) << l.Links();
    const LanyxTest::ProcSample peak = sampler.Stop();
    // Past the half-open time-out, far short of the idle one: both peers stay.
    ASSERT_TRUE(keep.Send(l.wPort, Frame("still here", Token("KEEPER"))));
    EXPECT_EQ(keep.RecvFrom(l.wPort, 2000), "still here");
    bool bBack = LanyxTest::WaitUntil([&] { return LanyxTest::IsReleased(base, LanyxTest::SampleProcess()); },
        10000, 50);
    const LanyxTest::ProcSample after = LanyxTest::SampleProcess();
    LanyxTest::PrintSamples("HalfOpenSourcesGoAfterTheirTimeout", base, peak, after);
    EXPECT_TRUE(bBack) << "live heap " << after.uHeap << " (baseline " << base.uHeap << "), threads " << after.iThreads
                       << " (baseline " << base.iThreads << ")";
    EXPECT_EQ(l.Links(), 2u);
}

// A datagram still sweeps first what has passed its time-out, in the same
// call, before the timer's next round: a half-open source 10 s on goes, the
// keeper short of its own time-out keeps its session.
TEST_F(SecureLink, DatagramSweepsWhatPassedItsTimeOut)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    UdpSock keep, half;
    ASSERT_TRUE(keep.Send(l.wPort, Frame("STATUS100", Token("KEEPER"))));
    ASSERT_EQ(keep.RecvFrom(l.wPort, 2000), "STATUS100");
    const i32 hKeep = l.o.Last().iHandle;
    ASSERT_TRUE(half.Send(l.wPort, Hello(0)));
    ASSERT_EQ(half.RecvFrom(l.wPort, 2000).substr(0, 4), "DMSC");
    ASSERT_EQ(l.Links(), 2u);
    // Short of the half-open time-out the source stays.
    ZEM_SetTimeTickOffset(SECURE_HALF_OPEN_TIMEOUT_MS - 2000);
    ASSERT_TRUE(keep.Send(l.wPort, Frame("STATUS100", Token("KEEPER"))));
    ASSERT_EQ(keep.RecvFrom(l.wPort, 2000), "STATUS100");
    EXPECT_EQ(l.Links(), 2u);
    ZEM_SetTimeTickOffset(SECURE_HALF_OPEN_TIMEOUT_MS + 1500);
    ASSERT_TRUE(keep.Send(l.wPort, Frame("still here", Token("KEEPER"))));
    ASSERT_EQ(keep.RecvFrom(l.wPort, 2000), "still here");
    EXPECT_EQ(l.Links(), 1u) << "the half-open source is swept before the keeper's datagram";
    EXPECT_EQ(l.o.Last().iHandle, hKeep);
}

TEST_F(SecureLink, ConnectionEndsWhileItsSessionIsInUse)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    UdpSock keep;
    ASSERT_TRUE(keep.Send(l.wPort, Frame("keep", Token("KEEPER"))));
    ASSERT_EQ(keep.RecvFrom(l.wPort, 2000), "keep");
    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumMode = ENUM_QWUDP_MODE_CLIENT;
    i32 hc = COM_QWUDP_Create(&c);
    ASSERT_GE(hc, 0);
    QWUDP_SOCK_ADDR any{};
    strcpy(any.szIP, "127.0.0.1");
    ASSERT_TRUE(COM_QWUDP_Bind(hc, &any));
    QWUDP_SOCK_ADDR to{};
    strcpy(to.szIP, "127.0.0.1");
    to.wPort = l.wPort;
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &to, 3000));
    ASSERT_EQ(COM_QWUDP_SendTo(hc, "SLOW", 4, nullptr, 3000), 4);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return l.o.iInSlow.load() == 1; }, 5000));
    // The connection ends while the callback still runs on its session.
    COM_QWUDP_Close(hc);
    EndIdleConnections();
    EXPECT_EQ(l.o.iSlowDone.load(), 0);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.Links() == 1; }, 10000));
    EXPECT_EQ(CountLines("Link Close, Destroy"), 1u);
    // The destruction waited for the callback, then the session went.
    const i32 hs = l.o.Last().iHandle;
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return l.o.iSlowDone.load() != 0; }, 10000));
    EXPECT_EQ(l.o.iSlowDone.load(), 1);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return Interim_SecureSetInfo(hs, 2, nullptr, 0) == -1; }, 5000));
    ASSERT_TRUE(keep.Send(l.wPort, Frame("keep-2", Token("KEEPER"))));
    EXPECT_EQ(keep.RecvFrom(l.wPort, 10000), "keep-2");
}

TEST_F(SecureLink, StopUnderTrafficWaitsForCallbacks)
{
    for (int iRound = 0; iRound < 3; ++iRound)
    {
        Listener* p = new Listener();
        ASSERT_GT(p->wPort, 0);
        std::atomic<bool> bStop{false};
        const u16 wPort = p->wPort;
        std::thread t([&] {
            std::vector<UdpSock> socks(8);
            for (int i = 0; !bStop.load() && i < 100000; ++i)
                socks[(size_t)i % socks.size()].Send(wPort, Frame("x", Token("T")));
        });
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return p->o.Count() > 50; }, 5000));
        delete p;
        bStop = true;
        t.join();
    }
}

TEST_F(SecureLink, FlatCallEdges)
{
    CoreLogCapture::ClearLines();
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(Interim_SecureCreate(nullptr, 0, 0), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    SECURE_CREATE_PARAM p{};
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(Interim_SecureCreate(&p, 0, 1), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 0u);
    EXPECT_EQ(Interim_SecureCreate(&p, 2, 0), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_EQ(Interim_SecureSetInfo(20000, 1, (void*)"0123456789abcdef", 16), -1);
    EXPECT_EQ(Interim_SecureServSendTo(0, nullptr), -1);

    Listener l;
    ASSERT_GT(l.wPort, 0);
    UdpSock s;
    ASSERT_TRUE(s.Send(l.wPort, Frame("hello", Token("T"))));
    ASSERT_EQ(s.RecvFrom(l.wPort, 2000), "hello");
    const i32 hs = l.o.Last().iHandle;
    ASSERT_GE(hs, 0);
    char tok[17] = "0123456789abcdef";
    EXPECT_EQ(Interim_SecureSetInfo(hs, 1, tok, 16), 0);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 1, tok, 17), 2);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 1, tok, -1), 2);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 1, nullptr, 4), 1);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 2, tok, 16), 3);
    char buf[16];
    EXPECT_EQ(Interim_SecureServRecvFrom(hs, buf, sizeof(buf), 10), -1);
    // The token set by the owner is now the one frames must carry.
    ASSERT_TRUE(s.Send(l.wPort, Frame("old token", Token("T"))));
    EXPECT_EQ(s.RecvFrom(l.wPort, 300), "");
    ASSERT_TRUE(s.Send(l.wPort, Frame("new token", std::string(tok, 16))));
    EXPECT_EQ(s.RecvFrom(l.wPort, 2000), "new token");
    EXPECT_EQ(l.o.Last().token, std::string(tok, 16));
    // Session -1: the bytes go out unchanged from the endpoint.
    UdpSock dst;
    QWUDP_SOCK_ADDR a{};
    strcpy(a.szIP, "127.0.0.1");
    a.wPort = dst.Port();
    SECURE_SEND_DATA sd{};
    sd.pstSockAddr = &a;
    sd.iSessionID = -1;
    sd.dwTimeOut = 1000;
    std::string raw = "DMBD raw bytes, unframed";
    sd.pData = (char*)raw.data();
    sd.dwDataLen = (u32)raw.size();
    EXPECT_EQ(Interim_SecureServSendTo(l.h, &sd), (i32)raw.size());
    EXPECT_EQ(dst.RecvFrom(l.wPort, 2000), raw);
    // Closing a free session handle fails and leaves the table.
    EXPECT_FALSE(Interim_SecureServCloseRemote(l.h, 20001));
    EXPECT_EQ(CountLines("CloseRemoteLink Destroy Failed, iSecureHandle[20001]"), 1u);
    EXPECT_EQ(l.Links(), 1u);
    EXPECT_TRUE(Interim_SecureServCloseRemote(l.h, hs));
    EXPECT_EQ(l.Links(), 0u);
    EXPECT_EQ(Interim_SecureSetInfo(hs, 1, tok, 16), -1);
    // Buffer sizes and the options pass through to the endpoint.
    i32 iSnd = 0, iRcv = 0;
    EXPECT_TRUE(Interim_SecureGetSockBuffSize(l.h, &iSnd, &iRcv));
    EXPECT_GT(iSnd, 0);
    EXPECT_TRUE(Interim_SecureSetSockBuffSize(l.h, 65536, 65536));
    EXPECT_TRUE(Interim_SecureSetMTUSize(l.h, 1400));
    EXPECT_TRUE(Interim_SecureSetNoBlock(l.h, TRUE));
    EXPECT_FALSE(Interim_SecureShutDown(20002, 2));
    EXPECT_EQ(CountLines("[20002]Interim_SecureShutDown, ReadLockMember Failed, iHow[2]") +
                  CountLines("[20002]Interim_SecureShutDown, GetMember Failed, iHow[2]"),
              1u);
}

TEST_F(SecureLink, IPv6Listener)
{
    Listener l(true);
    ASSERT_GT(l.wPort, 0);
    std::string out = LanyxTest::RunPython(kDevice + "udp ::1 " + std::to_string(l.wPort) + " idle", 30);
    EXPECT_TRUE(Has(out, "answered", "true")) << out;
    EXPECT_EQ(l.o.Last().ip, "::1");
}

// Without a started core every core-interface call fails at once.
TEST(SecureLinkNoCore, CoreInterfaceRefusesBeforeInit)
{
    SECURE_CREATE_PARAM p{};
    QWUDP_SOCK_ADDR a{};
    SECURE_SEND_DATA s{};
    i32 i1 = 0, i2 = 0;
    EXPECT_EQ(Pellum_SecureCreate(&p, 0, 0), -1);
    EXPECT_FALSE(Pellum_SecureDestroy(0));
    EXPECT_FALSE(Pellum_SecureBind(0, &a));
    EXPECT_FALSE(Pellum_SecureShutDown(0, 2));
    EXPECT_FALSE(Pellum_SecureServSetRecvFun(0, nullptr, nullptr));
    EXPECT_FALSE(Pellum_SecureServCloseRemote(0, 0));
    EXPECT_FALSE(Pellum_SecureSetMTUSize(0, 1400));
    EXPECT_FALSE(Pellum_SecureSetNoBlock(0, TRUE));
    EXPECT_FALSE(Pellum_SecureGetSockBuffSize(0, &i1, &i2));
    EXPECT_FALSE(Pellum_SecureSetSockBuffSize(0, 1, 1));
    EXPECT_FALSE(Pellum_SecureSetReuseAddr(0, TRUE));
    EXPECT_EQ(Pellum_SecureServRecvFrom(0, nullptr, 0, 0), -1);
    EXPECT_EQ(Pellum_SecureServSendTo(0, &s), -1);
    EXPECT_EQ(Pellum_SecureSetInfo(0, 1, nullptr, 0), -1);
}

TEST_F(SecureLink, NoSessionForAnEndedConnection)
{
    Listener l;
    ASSERT_GT(l.wPort, 0);
    // The stop record of a connection that has no session, then its data
    // (the endpoint's two threads can deliver them in that order).
    QWUDP_RECV_DATA r{};
    r.enumDataType = 1;
    r.iQWUDPHandle = QWUDP_MAX_HANDLE - 1;
    strcpy(r.szIP, "127.0.0.1");
    r.wPort = 40000;
    r.dwMsgType = ENUM_R_LINK_STATUS_STOP;
    EXPECT_TRUE(CSecureLinkListenSession::QWUDPRecvDataCallback(
        GetCoreGlobalCtrl()->GetSecureLinkServerMgr()->GetMember(l.h), &r));
    EXPECT_EQ(l.Links(), 0u);
    std::string f = Frame("late data", Token("T"));
    r.dwMsgType = ENUM_R_LINK_STATUS_FIRST;
    r.pData = &f[0];
    r.dwDataLen = (u32)f.size();
    EXPECT_TRUE(CSecureLinkListenSession::QWUDPRecvDataCallback(
        GetCoreGlobalCtrl()->GetSecureLinkServerMgr()->GetMember(l.h), &r));
    EXPECT_EQ(l.Links(), 0u);
    EXPECT_EQ(l.o.Count(), 0u);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetSecureLinkMgr()->GetCurrNum(), 0u);
}
