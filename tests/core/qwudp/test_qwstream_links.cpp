// QW stream links end to end: a Python peer written from the packet layout
// as client of the type-10 server link and as server of a client link,
// crafted packets from raw sockets (set-up, reconnect, a full table,
// hostile input), keep-alive through the tick seam, and library to library
// through a lossy relay.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "core_log_capture.h"
#include "core_test_support.h"
#include "qwudp/qwudp_api.h"
#include "qwudp/qwudp_link.h"
#include "serverlink/server_link_api.h"
#include "serverlink/server_link_base.h"
#include "serverlink/server_link_mgr.h"
#include "serverlink/server_link_qwstream.h"
#include "test_support.h"
#include "zem_sysutil.h"
#include "zem_time.h"

using namespace Ostrix;
using CoreLogCapture::CaptureLog;
using CoreLogCapture::CountLines;

namespace {

const std::string kPeer = std::string(LANYX_TEST_DIR) + "/peers/qwstream_peer.py ";
const std::string kRelay = std::string(LANYX_TEST_DIR) + "/peers/lossy_udp_relay.py ";

// The Python peer's frame pattern.
std::string Frame(u32 dwSeq, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)((dwSeq * 7 + i * 13) & 0xFF);
    return s;
}

// A frame that names its stream and index.
std::string Tagged(int iStream, u32 k, size_t n)
{
    std::string s = Frame(k + (u32)iStream * 1000, n);
    if (n >= 8)
    {
        QWS_Put32((u8*)&s[0], (u32)iStream);
        QWS_Put32((u8*)&s[4], k);
    }
    return s;
}

// What a server-link owner saw.
struct Owner
{
    struct Msg
    {
        u32 dwMsgType, dwProType;
        i32 iAccept, iStreamIn;
        std::string data;
        i32 iStreamOut;  // what the owner wrote back
    };
    std::mutex m;
    std::vector<Msg> msgs;
    std::atomic<int> iNextStream{5000};
    bool bRefuse = false;

    static BOOL OnMsg(void* pUser, SERVER_LINK_MSG* p)
    {
        Owner* o = (Owner*)pUser;
        Msg msg{p->dwMsgType, p->dwProType, p->iAcceptHandle, p->struTail.iStreamHandle,
                std::string(p->pData != nullptr ? p->pData : "", p->dwDataLen), -1};
        if (p->dwMsgType == SERVER_LINK_MSG_NEW && p->dwProType == ENUM_SERVER_LINK_QWUDP_STREAM)
        {
            if (o->bRefuse)
            {
                std::lock_guard<std::mutex> g(o->m);
                o->msgs.push_back(msg);
                return FALSE;
            }
            p->struTail.iStreamHandle = o->iNextStream++;
            msg.iStreamOut = p->struTail.iStreamHandle;
        }
        std::lock_guard<std::mutex> g(o->m);
        o->msgs.push_back(msg);
        return TRUE;
    }
    std::vector<Msg> Of(i32 iAccept)
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<Msg> v;
        for (auto& x : msgs)
            if (x.iAccept == iAccept && x.dwProType == ENUM_SERVER_LINK_QWUDP_STREAM)
                v.push_back(x);
        return v;
    }
    size_t Count(u32 dwType)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& x : msgs)
            n += x.dwMsgType == dwType && x.dwProType == ENUM_SERVER_LINK_QWUDP_STREAM;
        return n;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> g(m);
        return msgs.size();
    }
    std::vector<i32> Accepts()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<i32> v;
        for (auto& x : msgs)
            if (x.dwMsgType == SERVER_LINK_MSG_NEW && x.dwProType == ENUM_SERVER_LINK_QWUDP_STREAM)
                v.push_back(x.iAccept);
        return v;
    }
};

i32 NewServerLink(Owner* pOwner)
{
    SERVER_LINK_COND c{};
    c.pIP = (char*)"127.0.0.1";
    c.byProType = ENUM_SERVER_LINK_QWUDP_STREAM;
    c.fnDataCallBack = Owner::OnMsg;
    c.pUserData = pOwner;
    return Interim_CreateServerLink(&c);
}

// The listening stream link inside a type-10 server link.
i32 ListenHandleOf(i32 hLink)
{
    CServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetServerLinkMgr();
    if (pMgr == nullptr || !pMgr->ReadLockMember(hLink))
        return -1;
    CServerLinkQWUDPStream* p = dynamic_cast<CServerLinkQWUDPStream*>(pMgr->GetMember(hLink));
    const i32 h = p != nullptr ? p->GetQWUDPHandle() : -1;
    pMgr->ReadUnlockMember(hLink);
    return h;
}

// What a stream link's callback saw.
struct Sink
{
    std::mutex m;
    std::vector<QWUDP_RECV_DATA> recs;
    std::vector<std::string> data;
    static BOOL OnRecv(void* pUser, QWUDP_RECV_DATA* d)
    {
        Sink* s = (Sink*)pUser;
        std::lock_guard<std::mutex> g(s->m);
        s->recs.push_back(*d);
        s->data.emplace_back((const char*)d->pData, d->dwDataLen);
        return TRUE;
    }
    size_t Count(u32 dwType, u32 dwDataType = 1)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto& r : recs)
            n += r.dwMsgType == dwType && r.enumDataType == dwDataType;
        return n;
    }
};

QWUDP_SOCK_ADDR Loopback(u16 wPort)
{
    QWUDP_SOCK_ADDR a{};
    strcpy(a.szIP, "127.0.0.1");
    a.wPort = wPort;
    return a;
}

i32 NewStreamLink(i32 enumMode, Sink* pSink)
{
    QWUDP_CREATE_COND c{};
    c.iAf = 2;
    c.enumType = ENUM_QWUDP_TYPE_STREAM;
    c.enumMode = enumMode;
    i32 h = COM_QWUDP_Create(&c);
    QWUDP_SOCK_ADDR a = Loopback(0);
    if (h < 0 || !COM_QWUDP_Bind(h, &a))
        return -1;
    if (enumMode == ENUM_QWUDP_MODE_SERVER && !COM_QWUDP_Listen(h, pSink, Sink::OnRecv))
        return -1;
    if (enumMode == ENUM_QWUDP_MODE_CLIENT && pSink != nullptr)
    {
        CRWGuard g(h);
        CQWUDPLink* p = QWUDP_GetMember<CQWUDPLink>(h);
        if (p != nullptr)
            p->SetRecvDataCallback(Sink::OnRecv, pSink);
    }
    return h;
}

template <class F> auto WithLink(i32 h, F f) -> decltype(f((CQWUDPLink*)nullptr))
{
    CRWGuard g(h);
    return f(g.IsLocked() ? QWUDP_GetMember<CQWUDPLink>(h) : nullptr);
}

u16 PortOf(i32 h)
{
    return WithLink(h, [](CQWUDPLink* p) { return p != nullptr ? p->GetLocalPort() : (u16)0; });
}

i32 LinksOf(i32 h)
{
    return WithLink(h, [](CQWUDPLink* p) { return p != nullptr ? p->GetLinkCount() : -1; });
}

bool IsStreamLink(i32 h)
{
    return WithLink(h, [](CQWUDPLink* p) { return p != nullptr; });
}

// A raw datagram socket speaking the stream packets by hand.
struct Raw
{
    int fd = -1;
    sockaddr_in to{};
    u16 wLocalLink = 900;
    u16 wAccepted = 0;
    u32 dwCode = 0;
    explicit Raw(u16 wPort)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof(a));
        to.sin_family = AF_INET;
        to.sin_port = htons(wPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Raw() { close(fd); }
    void Send(const void* p, size_t n) { sendto(fd, p, n, 0, (sockaddr*)&to, sizeof(to)); }
    void Send(const std::vector<u8>& v) { Send(v.data(), v.size()); }
    std::vector<u8> Next(int iMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, iMs) != 1)
            return {};
        std::vector<u8> v(65536);
        ssize_t n = recv(fd, v.data(), v.size(), 0);
        v.resize(n > 0 ? (size_t)n : 0);
        return v;
    }
    // The next datagram of a type within iMs.
    std::vector<u8> NextOf(u8 byType, int iMs)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (double ms = 0; ms < iMs; ms = LanyxTest::MsSince(t0))
        {
            std::vector<u8> v = Next(iMs - (int)ms);
            if (v.size() >= 3 && v[2] == byType)
                return v;
        }
        return {};
    }
    // New link with a code and window; the reply's local link, or -1.
    i32 Connect(u32 dwNewCode, u32 dwWindow = 25, u32 dwLen = QWS_NEW_LINK_LEN, int iMs = 1000)
    {
        dwCode = dwNewCode;
        u8 b[QWS_NEW_LINK_LEN];
        QWS_WriteNewLink(b, wLocalLink, dwCode, dwWindow);
        Send(b, dwLen);
        std::vector<u8> r = NextOf(QWS_TYPE_NEW_LINK_RET, iMs);
        if (r.size() != QWS_NEW_LINK_RET_LEN || QWS_Get16(r.data() + 6) != wLocalLink ||
            QWS_Get32(r.data() + 16) != dwCode)
            return -1;
        wAccepted = QWS_Get16(r.data() + 4);
        return wAccepted;
    }
    void Data(u32 dwSeq, const std::string& s, i32 iLink = -1)
    {
        std::vector<u8> v(QWS_DATA_HEAD_LEN + s.size());
        QWS_WriteDataHead(v.data(), iLink >= 0 ? (u16)iLink : wAccepted, (u16)s.size(), dwSeq);
        memcpy(v.data() + QWS_DATA_HEAD_LEN, s.data(), s.size());
        Send(v);
    }
    void Control(u8 byType)
    {
        u8 b[QWS_FIN_LEN];
        u32 n = byType <= QWS_TYPE_HEART_RET ? QWS_WriteHeart(b, byType, wAccepted, dwCode)
                                             : QWS_WriteFin(b, byType, wAccepted, dwCode);
        Send(b, n);
    }
};

class QwstreamLinks : public LanyxTest::CoreSuite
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

std::string JsonField(const std::string& json, const std::string& key)
{
    size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return "";
    at += key.size() + 4;
    size_t end = json.find_first_of(",}", at);
    if (json[at] == '[')
        end = json.find(']', at) + 1;
    return json.substr(at, end - at);
}

// A background Python process read line by line.
struct Background
{
    FILE* f = nullptr;
    explicit Background(const std::string& cmd, int iLimitSec)
    {
        f = popen(LanyxTest::PythonCommand(cmd, iLimitSec).c_str(), "r");
    }
    std::string Line()
    {
        char buf[65536];
        if (f == nullptr || fgets(buf, sizeof(buf), f) == nullptr)
            return "";
        return buf;
    }
    void Finish()
    {
        if (f != nullptr)
            pclose(f);
        f = nullptr;
    }
    ~Background() { Finish(); }
};

} // namespace

TEST_F(QwstreamLinks, PythonClientToServerLink)
{
    Owner owner;
    const i32 hLink = NewServerLink(&owner);
    ASSERT_GE(hLink, 0);
    const u16 wPort = Interim_GetServerLinkPort(hLink);
    ASSERT_GT(wPort, 0);
    EXPECT_GE(CountLines("EnlargeBufferSize, Asked Snd[262144] Rcv[1048576], Obtained"), 1);
    char args[160];
    snprintf(args, sizeof(args), "client --port %d --frames 40 --size 1200 --reorder --dup --upper-wait 3", wPort);
    Background peer(kPeer + args, 60);
    std::string first = peer.Line();
    ASSERT_EQ(first.rfind("streamed ", 0), 0u) << first;
    const i32 iAccept = atoi(first.c_str() + 9);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return owner.Of(iAccept).size() >= 40; }, 5000));

    // Upper data: 1500 bytes go out, 1501 are refused.
    std::string up(1500, 'u');
    SERVER_LINK_SEND_PARAM sp{};
    sp.pIP = (char*)"127.0.0.1";
    sp.iAcceptHandle = iAccept;
    sp.pData = up.data();
    sp.dwDataLen = 1500;
    EXPECT_EQ(Interim_ServerLinkSendData(hLink, &sp), 1500);
    std::string over(1501, 'v');
    sp.pData = over.data();
    sp.dwDataLen = 1501;
    EXPECT_EQ(Interim_ServerLinkSendData(hLink, &sp), -1);

    std::string report = peer.Line();
    peer.Finish();
    EXPECT_EQ(JsonField(report, "acked"), "40") << report;
    EXPECT_EQ(JsonField(report, "reply_len"), "20") << report;
    EXPECT_EQ(JsonField(report, "reply_len_field"), "16") << report;
    EXPECT_EQ(JsonField(report, "bad_acks"), "0") << report;
    EXPECT_EQ(JsonField(report, "heart_ret"), "1") << report;
    EXPECT_EQ(JsonField(report, "fin_ret"), "true") << report;
    EXPECT_EQ(JsonField(report, "upper"), "[\"" + LanyxTest::HexOf(up.data(), up.size()) + "\"]");

    // Every frame once and in order under one stream handle; the fin ends it.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return owner.Count(SERVER_LINK_MSG_END) == 1; }, 3000));
    std::vector<Owner::Msg> got = owner.Of(iAccept);
    ASSERT_EQ(got.size(), 41u);
    EXPECT_EQ(got[0].dwMsgType, (u32)SERVER_LINK_MSG_NEW);
    EXPECT_EQ(got[0].iStreamIn, -1);
    for (u32 k = 0; k < 40; ++k)
    {
        EXPECT_TRUE(got[k].data == Frame(k, 1200)) << "frame " << k;
        if (k > 0)
        {
            EXPECT_EQ(got[k].dwMsgType, (u32)SERVER_LINK_MSG_DATA);
            EXPECT_EQ(got[k].iStreamIn, 5000);
        }
    }
    EXPECT_EQ(got[40].dwMsgType, (u32)SERVER_LINK_MSG_END);
    EXPECT_EQ(got[40].iStreamIn, 5000);
    EXPECT_EQ(got[40].data, std::string(16, '\0'));
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
}

TEST_F(QwstreamLinks, ClientLinkToPythonServer)
{
    Sink sink;
    const i32 h = NewStreamLink(ENUM_QWUDP_MODE_CLIENT, &sink);
    ASSERT_GE(h, 0);
    // Not connected yet: SendTo fails, and the tunables need a client link.
    std::string f0 = Frame(0, 1200);
    EXPECT_EQ(COM_QWUDP_SendTo(h, f0.data(), (i32)f0.size(), nullptr, 0), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_SEND_FAILED);
    EXPECT_TRUE(COM_QWUDP_SetStreamBitrate(h, 1500));
    QWUDP_ADJUST_PARAM adj = {25, 5, 3, 400};
    EXPECT_TRUE(COM_QWUDP_SetStreamAjustParam(h, &adj));

    Background peer(kPeer + "server --frames 40 --drop 3,7,8 --max-seconds 20", 40);
    const u16 wPort = (u16)atoi(peer.Line().c_str());
    ASSERT_GT(wPort, 0);
    QWUDP_SOCK_ADDR a = Loopback(wPort);
    ASSERT_TRUE(COM_QWUDP_Connect(h, &a, 3000));
    for (u32 k = 0; k < 40; ++k)
    {
        std::string f = Frame(k, 1200);
        EXPECT_EQ(COM_QWUDP_SendTo(h, f.data(), (i32)f.size(), nullptr, 0), 1200) << k;
    }
    // The peer's upper data; a buffer too small fails and keeps it.
    char buf[1600];
    QWUDP_SOCK_ADDR from{};
    i32 n = COM_QWUDP_RecvFrom(h, buf, sizeof(buf), &from, 5000);
    ASSERT_EQ(n, 15) << "first read";
    EXPECT_EQ(std::string(buf, 15), "upper-from-peer");
    EXPECT_EQ(from.wPort, wPort);
    // The peer's fin: a stop record of 16 zero bytes, answered with a fin reply.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return sink.Count(ENUM_R_LINK_STATUS_STOP) == 1; }, 5000));
    std::string report = peer.Line();
    peer.Finish();
    EXPECT_EQ(JsonField(report, "frames"), "40") << report;
    EXPECT_EQ(JsonField(report, "bad"), "0") << report;
    EXPECT_EQ(JsonField(report, "fin_ret"), "true") << report;
    EXPECT_EQ(JsonField(report, "hearts"), "0") << report;
    EXPECT_NE(report.find("\"len\": 24, \"len_field\": 16, \"mark\": 1048576, \"window\": 25, \"link\": " +
                          std::to_string(h)),
              std::string::npos)
        << report;
    std::string flags = JsonField(report, "retrans_flags");
    for (const char* s : {"3", "7", "8"})
    {
        EXPECT_NE(flags.find(s), std::string::npos) << flags;
    }
    {
        std::lock_guard<std::mutex> g(sink.m);
        ASSERT_EQ(sink.recs.size(), 1u);
        EXPECT_EQ(sink.recs[0].enumDataType, 1u);
        EXPECT_EQ(sink.recs[0].iQWUDPHandle, h);
        EXPECT_EQ(sink.data[0], std::string(16, '\0'));
    }
    // A listening link answers neither the tunables nor reads.
    Sink lsink;
    const i32 hl = NewStreamLink(ENUM_QWUDP_MODE_SERVER, &lsink);
    ASSERT_GE(hl, 0);
    EXPECT_FALSE(COM_QWUDP_SetStreamBitrate(hl, 1000));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), (u32)OSTRIX_ERR_INVALID_PARAM);
    EXPECT_FALSE(COM_QWUDP_SetStreamAjustParam(hl, &adj));
    EXPECT_EQ(COM_QWUDP_RecvFrom(hl, buf, sizeof(buf), nullptr, 0), -1);
    EXPECT_TRUE(Interim_QWUDP_Close(hl));
    EXPECT_TRUE(Interim_QWUDP_Close(h));
}

TEST_F(QwstreamLinks, UpperDataHeldOneAtATime)
{
    Sink sink;
    const i32 hl = NewStreamLink(ENUM_QWUDP_MODE_SERVER, &sink);
    const i32 hc = NewStreamLink(ENUM_QWUDP_MODE_CLIENT, nullptr);
    ASSERT_GE(hl, 0);
    ASSERT_GE(hc, 0);
    QWUDP_SOCK_ADDR a = Loopback(PortOf(hl));
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &a, 2000));
    std::string f = Frame(1, 10);
    ASSERT_EQ(COM_QWUDP_SendTo(hc, f.data(), 10, nullptr, 0), 10);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return sink.Count(ENUM_R_LINK_STATUS_FIRST) == 1; }, 2000));
    const i32 hAcc = sink.recs[0].iQWUDPHandle;
    std::string m1(1500, 'A'), m2(20, 'B');
    EXPECT_EQ(COM_QWUDP_SendTo(hAcc, m1.data(), 1500, nullptr, 0), 1500);
    EXPECT_EQ(COM_QWUDP_SendTo(hAcc, m2.data(), 20, nullptr, 0), 20);
    char buf[1600];
    // A read waits for the message and wakes when it comes.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(COM_QWUDP_RecvFrom(hc, buf, 1499, nullptr, 2000), -1);
    EXPECT_LT(LanyxTest::MsSince(t0), 1000);
    // The second message arrives while the first is still held.
    ZEM_Sleep(300);
    EXPECT_EQ(COM_QWUDP_RecvFrom(hc, buf, sizeof(buf), nullptr, 0), 1500);
    EXPECT_EQ(std::string(buf, 1500), m1);
    EXPECT_EQ(COM_QWUDP_RecvFrom(hc, buf, sizeof(buf), nullptr, 200), 0) << "the second message was lost";
    std::thread later([&] {
        ZEM_Sleep(100);
        COM_QWUDP_SendTo(hAcc, m2.data(), 20, nullptr, 0);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(COM_QWUDP_RecvFrom(hc, buf, sizeof(buf), nullptr, 3000), 20);
    EXPECT_LT(LanyxTest::MsSince(t0), 1500);
    later.join();
    EXPECT_TRUE(Interim_QWUDP_Close(hc));
    EXPECT_TRUE(Interim_QWUDP_Close(hl));
}

TEST_F(QwstreamLinks, SetUpReconnectAndFullTable)
{
    Sink sink;
    const i32 hl = NewStreamLink(ENUM_QWUDP_MODE_SERVER, &sink);
    ASSERT_GE(hl, 0);
    const u16 wPort = PortOf(hl);
    Raw c(wPort);
    const i32 iFirst = c.Connect(111);
    ASSERT_GE(iFirst, 0);
    EXPECT_EQ(c.Connect(111), iFirst) << "a lost reply is sent again for the same link";
    EXPECT_EQ(LinksOf(hl), 1);
    const i32 iSecond = c.Connect(222);
    ASSERT_GE(iSecond, 0);
    EXPECT_NE(iSecond, iFirst);
    EXPECT_EQ(LinksOf(hl), 1);
    EXPECT_FALSE(IsStreamLink(iFirst)) << "the old link of the reconnected client is gone";
    EXPECT_GE(CountLines("CheckSameRemote, Failed"), 1);

    // 128 clients at once; the 129th gets no reply.
    std::vector<std::unique_ptr<Raw>> many;
    int iReplies = 0;
    for (int i = 0; i < 128; ++i)
    {
        many.emplace_back(new Raw(wPort));
        iReplies += many.back()->Connect(1000 + i, 25, QWS_NEW_LINK_LEN, 1000) >= 0;
    }
    EXPECT_EQ(iReplies, 127) << "one entry is the first client's";
    EXPECT_EQ(LinksOf(hl), 128);
    Raw extra(wPort);
    EXPECT_EQ(extra.Connect(5, 25, QWS_NEW_LINK_LEN, 500), -1);
    EXPECT_GE(CountLines("m_aLinkHandle is Full"), 1);
    EXPECT_EQ(LinksOf(hl), 128);
    EXPECT_TRUE(Interim_QWUDP_Close(hl));
}

TEST_F(QwstreamLinks, HostileInputIsDroppedAndStreamsGoOn)
{
    Sink sink, other;
    const i32 hl = NewStreamLink(ENUM_QWUDP_MODE_SERVER, &sink);
    const i32 h2 = NewStreamLink(ENUM_QWUDP_MODE_SERVER, &other);
    ASSERT_GE(hl, 0);
    ASSERT_GE(h2, 0);
    QWUDP_CREATE_COND ec{};
    ec.iAf = 2;
    const i32 hEndpoint = COM_QWUDP_Create(&ec);
    ASSERT_GE(hEndpoint, 0);
    Raw good(PortOf(hl)), bad(PortOf(hl)), foreign(PortOf(h2));
    ASSERT_GE(good.Connect(7), 0);
    const i32 iForeign = foreign.Connect(8);
    ASSERT_GE(iForeign, 0);
    good.Data(0, "frame-0");

    // A window beyond the limit: refused before any pool is made.
    EXPECT_EQ(bad.Connect(9, 0xFFFFFFFF, QWS_NEW_LINK_LEN, 500), -1);
    EXPECT_GE(CountLines("Invalid dwWindow[4294967295]"), 1);
    EXPECT_EQ(LinksOf(hl), 1);
    // Packets naming an endpoint, another listener's link, the listener
    // itself, or the good link from another address.
    for (i32 iLink : {hEndpoint, iForeign, hl, (i32)good.wAccepted})
    {
        bad.Data(0, "intruder", iLink);
        bad.wAccepted = (u16)iLink;
        bad.dwCode = 7;
        bad.Control(QWS_TYPE_FIN);
        bad.Control(QWS_TYPE_HEART);
    }
    // The other listener's client names its own link at this listener.
    foreign.to.sin_port = htons(PortOf(hl));
    foreign.Data(0, "intruder");
    foreign.Control(QWS_TYPE_FIN);
    foreign.to.sin_port = htons(PortOf(h2));
    // Short, oversize and foreign datagrams.
    const u8 tiny[3] = {0, 0, 3};
    bad.Send(tiny, 1);
    bad.Send(tiny, 2);
    bad.Send(tiny, 3);
    std::vector<u8> huge(60000, 0);
    QWS_WriteDataHead(huge.data(), good.wAccepted, 60000 - 16, 1);
    bad.Send(huge);
    const char raw[] = "\x80not a stream packet";
    bad.Send(raw, sizeof(raw) - 1);
    // The good client goes on.
    for (u32 k = 1; k < 30; ++k)
        good.Data(k, "frame-" + std::to_string(k));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return sink.Count(ENUM_R_LINK_STATUS_DATA) == 29; }, 3000));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return sink.Count(0, 0) == 3; }, 1000));
    EXPECT_EQ(bad.NextOf(QWS_TYPE_HEART_RET, 200).size(), 0u);
    ZEM_Sleep(100);
    {
        std::lock_guard<std::mutex> g(sink.m);
        // Below 3 bytes or a first byte of 128 or more: handed over unchanged.
        std::vector<std::string> rawSeen;
        int k = 0;
        for (size_t i = 0; i < sink.recs.size(); ++i)
        {
            if (sink.recs[i].enumDataType == 0)
            {
                rawSeen.push_back(sink.data[i]);
                EXPECT_EQ(sink.recs[i].iQWUDPHandle, 0);
                EXPECT_EQ(sink.recs[i].dwMsgType, 0u);
                continue;
            }
            EXPECT_EQ(sink.data[i], "frame-" + std::to_string(k)) << i;
            ++k;
        }
        EXPECT_EQ(k, 30);
        EXPECT_EQ(rawSeen, (std::vector<std::string>{std::string(1, '\0'), std::string(2, '\0'),
                                                     std::string(raw, sizeof(raw) - 1)}));
    }
    EXPECT_EQ(other.recs.size(), 0u);
    EXPECT_EQ(sink.Count(ENUM_R_LINK_STATUS_STOP), 0u);
    EXPECT_TRUE(IsStreamLink(iForeign));
    EXPECT_TRUE(Interim_QWUDP_Close(hEndpoint));
    EXPECT_TRUE(Interim_QWUDP_Close(h2));
    EXPECT_TRUE(Interim_QWUDP_Close(hl));
}

TEST_F(QwstreamLinks, KeepAliveThroughTheTickSeam)
{
    // Client link against a raw server: heartbeats after 20 s, stop after 40 s.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof(a));
    socklen_t al = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &al);
    Sink csink;
    const i32 hc = NewStreamLink(ENUM_QWUDP_MODE_CLIENT, &csink);
    ASSERT_GE(hc, 0);
    std::thread server([&] {
        u8 b[64];
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) == 1 && recvfrom(fd, b, sizeof(b), 0, (sockaddr*)&from, &fl) == QWS_NEW_LINK_LEN)
        {
            u8 r[QWS_NEW_LINK_RET_LEN];
            QWS_WriteNewLinkRet(r, 321, QWS_Get16(b + 4), QWS_Get32(b + 16));
            sendto(fd, r, sizeof(r), 0, (sockaddr*)&from, fl);
        }
    });
    QWUDP_SOCK_ADDR sa = Loopback(ntohs(a.sin_port));
    ASSERT_TRUE(COM_QWUDP_Connect(hc, &sa, 2000));
    server.join();
    const u32 dwCode = WithLink(hc, [](CQWUDPLink* p) { return p->GetRecognizeCode(); });
    auto NextHeart = [&](int iMs) {
        pollfd p{fd, POLLIN, 0};
        u8 b[64];
        auto t0 = std::chrono::steady_clock::now();
        while (LanyxTest::MsSince(t0) < iMs && poll(&p, 1, 50) >= 0)
        {
            if ((p.revents & POLLIN) != 0 && recv(fd, b, sizeof(b), 0) == QWS_HEART_LEN && b[2] == QWS_TYPE_HEART)
                return QWS_Get16(b + 4) == 321 && QWS_Get32(b + 8) == dwCode;
        }
        return false;
    };
    // The silence is counted from the check after the last datagram.
    ZEM_Sleep(1300);
    ZEM_SetTimeTickOffset(15000);
    EXPECT_FALSE(NextHeart(1500)) << "no heartbeat within 20 s of silence";
    ZEM_SetTimeTickOffset(21000);
    EXPECT_TRUE(NextHeart(2500));
    EXPECT_TRUE(NextHeart(2500)) << "one a second while silent";
    EXPECT_EQ(csink.Count(ENUM_R_LINK_STATUS_STOP), 0u);
    ZEM_SetTimeTickOffset(41000);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return csink.Count(ENUM_R_LINK_STATUS_STOP) == 1; }, 2500));
    EXPECT_EQ(csink.data.back(), std::string(16, '\0'));
    EXPECT_TRUE(Interim_QWUDP_Close(hc));
    close(fd);
    ZEM_SetTimeTickOffset(0);

    // Server link against raw clients: heartbeats answered, 90 s ends one.
    Owner owner;
    const i32 hLink = NewServerLink(&owner);
    ASSERT_GE(hLink, 0);
    const u16 wPort = Interim_GetServerLinkPort(hLink);
    Raw quiet(wPort), lively(wPort);
    const i32 iQuiet = quiet.Connect(1);
    const i32 iLively = lively.Connect(2);
    ASSERT_GE(iQuiet, 0);
    ASSERT_GE(iLively, 0);
    quiet.Data(0, "q0");
    lively.Data(0, "l0");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return owner.Count(SERVER_LINK_MSG_NEW) == 2; }, 2000));
    lively.Control(QWS_TYPE_HEART);
    std::vector<u8> ret = lively.NextOf(QWS_TYPE_HEART_RET, 1000);
    ASSERT_EQ(ret.size(), (size_t)QWS_HEART_LEN);
    EXPECT_EQ(QWS_Get16(ret.data() + 4), lively.wLocalLink);
    EXPECT_EQ(QWS_Get32(ret.data() + 8), 2u);
    ZEM_Sleep(1300);
    ZEM_SetTimeTickOffset(60000);
    lively.Control(QWS_TYPE_HEART);
    ASSERT_EQ(lively.NextOf(QWS_TYPE_HEART_RET, 1000).size(), (size_t)QWS_HEART_LEN);
    ZEM_Sleep(1300);
    EXPECT_EQ(owner.Count(SERVER_LINK_MSG_END), 0u);
    ZEM_SetTimeTickOffset(91000);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return owner.Count(SERVER_LINK_MSG_END) == 1; }, 2500));
    std::vector<Owner::Msg> q = owner.Of(iQuiet);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].dwMsgType, (u32)SERVER_LINK_MSG_END);
    EXPECT_EQ(q[0].iStreamIn, -1);
    EXPECT_EQ(q[1].iStreamIn, q[0].iStreamOut);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return !IsStreamLink(iQuiet); }, 2500)) << "destroyed by the sweep";
    EXPECT_TRUE(IsStreamLink(iLively));
    // Its entry is free though the owner's end handling marked it closed.
    const i32 hListen = ListenHandleOf(hLink);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return LinksOf(hListen) == 1; }, 1500));
    // The owner's close of the ended client closes nothing; the lively one
    // still streams under its own handle.
    EXPECT_EQ(Interim_CloseAcceptHandle(hLink, iQuiet), 0);
    lively.Data(1, "l1");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return owner.Of(iLively).size() == 2; }, 2000));
    EXPECT_EQ(owner.Of(iLively)[1].iStreamIn, owner.Of(iLively)[0].iStreamOut);
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
}

TEST_F(QwstreamLinks, ServerLinkRecordsAndStaleClose)
{
    // Records fed to a type-10 server link directly, over a real accepted
    // link so that closes can be seen.
    Sink sink;
    const i32 hl = NewStreamLink(ENUM_QWUDP_MODE_SERVER, &sink);
    ASSERT_GE(hl, 0);
    Raw c(PortOf(hl));
    const i32 h = c.Connect(3);
    ASSERT_GE(h, 0);
    Owner owner;
    std::unique_ptr<CServerLinkQWUDPStream> sl(new (-1) CServerLinkQWUDPStream());
    sl->SetDataCallBack(Owner::OnMsg, &owner);
    auto Rec = [&](u32 dwMsgType, u32 dwDataType, i32 iHandle) {
        QWUDP_RECV_DATA r{};
        r.dwMsgType = dwMsgType;
        r.enumDataType = dwDataType;
        r.iQWUDPHandle = iHandle;
        strcpy(r.szIP, "127.0.0.1");
        r.wPort = 4242;
        r.pData = (void*)"abc";
        r.dwDataLen = 3;
        return CServerLinkQWUDPStream::RecvQWUDPDataCB(sl.get(), &r);
    };
    struct Row
    {
        u32 dwMsgType, dwDataType;
        i32 iHandle;
        BOOL bResult;
        u32 dwOwnerType, dwProType;
        i32 iStreamIn;
    };
    const Row rows[] = {
        {0, 0, 0, TRUE, SERVER_LINK_MSG_NEW, ENUM_SERVER_LINK_UDP, -1},  // not a stream packet
        {1, 1, h, FALSE, 99, 0, 0},                                        // data before the first record
        {0, 1, h, TRUE, SERVER_LINK_MSG_NEW, ENUM_SERVER_LINK_QWUDP_STREAM, -1},
        {1, 1, h, TRUE, SERVER_LINK_MSG_DATA, ENUM_SERVER_LINK_QWUDP_STREAM, 5000},
        {2, 1, h, TRUE, SERVER_LINK_MSG_END, ENUM_SERVER_LINK_QWUDP_STREAM, 5000},
        {1, 1, h, FALSE, 99, 0, 0},                                        // the entry is clear
        {0, 1, h, TRUE, SERVER_LINK_MSG_NEW, ENUM_SERVER_LINK_QWUDP_STREAM, -1},  // a new client, clean
        {1, 1, h, TRUE, SERVER_LINK_MSG_DATA, ENUM_SERVER_LINK_QWUDP_STREAM, 5001},
        {5, 1, h, FALSE, 99, 0, 0},
        {0, 2, h, FALSE, 99, 0, 0},
    };
    for (const Row& r : rows)
    {
        size_t n = owner.Size();
        EXPECT_EQ(Rec(r.dwMsgType, r.dwDataType, r.iHandle), r.bResult) << r.dwMsgType << "/" << r.dwDataType;
        if (r.dwOwnerType == 99)
        {
            EXPECT_EQ(owner.Size(), n);
            continue;
        }
        ASSERT_EQ(owner.Size(), n + 1);
        Owner::Msg m = owner.msgs.back();
        EXPECT_EQ(m.dwMsgType, r.dwOwnerType);
        EXPECT_EQ(m.dwProType, r.dwProType);
        EXPECT_EQ(m.iStreamIn, r.iStreamIn);
        EXPECT_EQ(m.data, "abc");
    }
    // The end closed the link it reported. The owner's close of that ended
    // client reaches no link (the handle now names the new client); a later
    // close closes the new client.
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return !IsStreamLink(h); }, 2500));
    const std::string closeLine = "[" + std::to_string(h) + "]Interim_QWUDP_Close";
    const int n0 = CountLines(closeLine.c_str());
    EXPECT_EQ(sl->CloseSessionHandle(h), 0);
    EXPECT_EQ(CountLines(closeLine.c_str()), n0);
    EXPECT_EQ(sl->GetStreamHandle(h), 5001);
    EXPECT_EQ(sl->CloseSessionHandle(h), 0);
    EXPECT_EQ(CountLines(closeLine.c_str()), n0 + 1);
    EXPECT_EQ(sl->GetStreamHandle(h), -1);
    EXPECT_EQ(sl->CloseSessionHandle(QWUDP_MAX_HANDLE), -1);
    EXPECT_EQ(sl->CloseSessionHandle(-1), -1);
    // An owner that refuses the first record hears nothing more of it.
    owner.bRefuse = true;
    EXPECT_FALSE(Rec(0, 1, 77));
    EXPECT_FALSE(Rec(1, 1, 77));
    EXPECT_EQ(owner.Of(77).size(), 1u);
    EXPECT_EQ(sl->SetStreamHandle(20480, 1), 20480);
    sl.reset();
    EXPECT_TRUE(Interim_QWUDP_Close(hl));
}

namespace {

struct LossCase
{
    double dLoss;
    u32 dwFrames;
    double dDup = 0.05;
    double dReorder = 0.10;
};

// Packets held in the reorder pools of a listening stream link's accepted links.
u32 HeldInChildren(i32 hListen)
{
    i32 aiChildren[QWL_MAX_CHILD];
    const i32 n = WithLink(hListen, [&](CQWUDPLink* p) { return p != nullptr ? p->CopyLinkHandles(aiChildren) : 0; });
    u32 dwHeld = 0;
    for (i32 i = 0; i < n; ++i)
    {
        if (aiChildren[i] >= 0)
            dwHeld += WithLink(aiChildren[i], [](CQWUDPLink* p) {
                return p != nullptr && p->GetStream() != nullptr ? p->GetStream()->GetHeldCount() : 0u;
            });
    }
    return dwHeld;
}

void RunThroughRelay(const LossCase& c, int iClients)
{
    Owner owner;
    const i32 hLink = NewServerLink(&owner);
    ASSERT_GE(hLink, 0);
    char args[200];
    snprintf(args, sizeof(args), "--target-port %d --loss %.2f --dup %.2f --reorder %.2f --seed 11",
             Interim_GetServerLinkPort(hLink), c.dLoss, c.dDup, c.dReorder);
    Background relay(kRelay + args, 170);
    const u16 wRelay = (u16)atoi(relay.Line().c_str());
    ASSERT_GT(wRelay, 0);
    const size_t kSizes[] = {1, 200, 1000, 1400, 1499, 3000, 9982};
    std::vector<i32> clients;
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int i = 0; i < iClients; ++i)
    {
        sinks.emplace_back(new Sink());
        const i32 h = NewStreamLink(ENUM_QWUDP_MODE_CLIENT, sinks.back().get());
        ASSERT_GE(h, 0);
        QWUDP_SOCK_ADDR a = Loopback(wRelay);
        ASSERT_TRUE(COM_QWUDP_Connect(h, &a, 10000)) << "client " << i;
        clients.push_back(h);
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < iClients; ++i)
    {
        senders.emplace_back([&, i] {
            for (u32 k = 0; k < c.dwFrames; ++k)
            {
                std::string f = Tagged(i, k, kSizes[k % 7]);
                i32 r = -1;
                for (int t = 0; t < 2000 && (r = COM_QWUDP_SendTo(clients[i], f.data(), (i32)f.size(), nullptr, 0)) < 0;
                     ++t)
                    ZEM_Sleep(5);
                EXPECT_EQ(r, (i32)f.size()) << "client " << i << " frame " << k;
            }
        });
    }
    for (auto& t : senders)
        t.join();
    std::vector<i32> accepts;
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        accepts = owner.Accepts();
        if ((int)accepts.size() < iClients)
            return false;
        for (i32 a : accepts)
            if (owner.Of(a).size() < c.dwFrames)
                return false;
        return true;
    }, 120000, 20)) << [&] {
        std::string t;
        for (i32 a : owner.Accepts())
            t += std::to_string(a) + ":" + std::to_string(owner.Of(a).size()) + " ";
        return t;
    }();
    for (i32 acc : accepts)
    {
        std::vector<Owner::Msg> got = owner.Of(acc);
        ASSERT_EQ(got.size(), c.dwFrames);
        const int iStream = (int)QWS_Get32((const u8*)got[1].data.data());  // frame 0 is 1 byte
        const i32 iHandle = got[1].iStreamIn;
        EXPECT_NE(iHandle, -1);
        for (u32 k = 0; k < c.dwFrames; ++k)
        {
            EXPECT_TRUE(got[k].data == Tagged(iStream, k, kSizes[k % 7])) << "stream " << iStream << " frame " << k;
            if (k > 0)
            {
                EXPECT_EQ(got[k].iStreamIn, iHandle);
            }
        }
    }
    // Every frame is delivered: nothing is left waiting in a reorder pool.
    EXPECT_EQ(HeldInChildren(ListenHandleOf(hLink)), 0u);
    if (c.dLoss == 0)
    {
        // Upper data back to each client, then fin both ways: the owner
        // closes the first client, the others close themselves.
        std::string up(1500, 'w');
        for (i32 acc : accepts)
        {
            SERVER_LINK_SEND_PARAM sp{};
            sp.iAcceptHandle = acc;
            sp.pData = up.data();
            sp.dwDataLen = 1500;
            EXPECT_EQ(Interim_ServerLinkSendData(hLink, &sp), 1500);
        }
        char buf[1500];
        for (i32 h : clients) {
            EXPECT_EQ(COM_QWUDP_RecvFrom(h, buf, sizeof(buf), nullptr, 3000), 1500);
        }
        const i32 iOwnerClosed = accepts[0];
        EXPECT_EQ(Interim_CloseAcceptHandle(hLink, iOwnerClosed), 0);
        ASSERT_TRUE(LanyxTest::WaitUntil([&] {
            size_t n = 0;
            for (auto& s : sinks)
                n += s->Count(ENUM_R_LINK_STATUS_STOP);
            return n == 1;
        }, 3000)) << "the client of the closed session hears the fin";
        for (size_t i = 0; i < clients.size(); ++i) {
            EXPECT_TRUE(Interim_QWUDP_Close(clients[i]));
        }
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return owner.Count(SERVER_LINK_MSG_END) == (size_t)iClients - 1; }, 3000));
    }
    else
    {
        for (i32 h : clients) {
            EXPECT_TRUE(Interim_QWUDP_Close(h));
        }
    }
    EXPECT_TRUE(Interim_DestroyServerLink(hLink));
    Raw quit(wRelay);
    quit.Send("RELAYQUIT", 9);
    std::string counts = relay.Line();
    if (c.dLoss > 0)
    {
        EXPECT_EQ(counts.find("\"dropped\": 0,"), std::string::npos) << counts;
    }
}

} // namespace

TEST_F(QwstreamLinks, LibraryToLibraryThroughLossyRelay)
{
    for (const LossCase& c : {LossCase{0.0, 300}, LossCase{0.05, 200}})
    {
        SCOPED_TRACE(c.dLoss);
        RunThroughRelay(c, 3);
    }
}

// A relay that duplicates and reorders a third of the packets: copies of
// held packets come while the originals wait; each is kept once, so the
// stream is delivered whole and in order and the pool ends empty.
TEST_F(QwstreamLinks, DuplicatesOfHeldPacketsThroughARelay)
{
    RunThroughRelay(LossCase{0.0, 300, 0.30, 0.30}, 1);
}
