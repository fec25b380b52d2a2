// QW stream pieces: packet layouts, the receiver's delivery and
// acknowledgements, and the sender's connect, queue, retransmission and
// bit-rate levels, each against a loopback socket the test reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "qwudp/qwudp_stream_packet.h"
#include "qwudp/qwudp_stream_recv.h"
#include "qwudp/qwudp_stream_send.h"
#include "test_support.h"
#include "zem_addr.h"

using namespace Ostrix;

namespace {

std::string Hex(const u8* p, size_t n)
{
    return LanyxTest::HexOf(p, n);
}

// A bound loopback datagram socket the test reads.
struct Peer
{
    int fd = -1;
    u16 wPort = 0;
    Peer()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &n);
        wPort = ntohs(a.sin_port);
        int iBuf = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iBuf, sizeof(iBuf));
    }
    ~Peer() { close(fd); }
    // Next datagram within iMs, empty when none.
    std::vector<u8> Next(int iMs = 0)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, iMs) != 1)
            return {};
        std::vector<u8> v(65536);
        ssize_t n = recv(fd, v.data(), v.size(), 0);
        v.resize(n > 0 ? (size_t)n : 0);
        return v;
    }
    // Every datagram until iTotalMs have passed.
    std::vector<std::vector<u8>> Within(int iTotalMs)
    {
        std::vector<std::vector<u8>> out;
        auto t0 = std::chrono::steady_clock::now();
        for (double ms = 0; ms < iTotalMs; ms = LanyxTest::MsSince(t0))
        {
            std::vector<u8> v = Next(iTotalMs - (int)ms);
            if (!v.empty())
                out.push_back(v);
        }
        return out;
    }
    std::vector<std::vector<u8>> All(int iMs)
    {
        std::vector<std::vector<u8>> out;
        for (std::vector<u8> v = Next(iMs); !v.empty(); v = Next(iMs))
            out.push_back(v);
        return out;
    }
    QWUDP_SOCK_ADDR Addr() const
    {
        QWUDP_SOCK_ADDR a{};
        strcpy(a.szIP, "127.0.0.1");
        a.wPort = wPort;
        return a;
    }
};

int NewUdp()
{
    return socket(AF_INET, SOCK_DGRAM, 0);
}

std::vector<u32> AckEntries(const std::vector<u8>& v)
{
    QWS_ACK_INFO st{};
    if (!QWS_ReadAck(v.data(), (u32)v.size(), &st))
        return {};
    return std::vector<u32>(st.adwEntry, st.adwEntry + std::min<u32>(st.dwCount, QWS_ACK_MAX_ENTRIES));
}

// Stream data whose payload starts with its sequence number.
std::vector<u8> DataPacket(u32 dwSeq, size_t n)
{
    std::vector<u8> v(QWS_DATA_HEAD_LEN + n, (u8)dwSeq);
    QWS_WriteDataHead(v.data(), 7, (u16)n, dwSeq);
    if (n >= 4)
        QWS_Put32(v.data() + QWS_DATA_HEAD_LEN, dwSeq);
    return v;
}

class QwstreamUnits : public LanyxTest::CoreSuite
{
};

} // namespace

TEST_F(QwstreamUnits, PacketLayouts)
{
    u8 b[64];
    const u32 adwEntry[3] = {4, 1, 3};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {[&] { return Hex(b, QWS_WriteHeart(b, QWS_TYPE_HEART, 0x0102, 0xA0B0C0D0)); }(), "000c00000102" "0000" "a0b0c0d0"},
        {[&] { return Hex(b, QWS_WriteHeart(b, QWS_TYPE_HEART_RET, 9, 1)); }(), "000c01000009" "0000" "00000001"},
        {[&] { return Hex(b, QWS_WriteDataHead(b, 5, 0, 0x01020304)); }(), "001003000005" "0000" "01020304" "01020304"},
        {[&] { return Hex(b, QWS_WriteAck(b, 0x1234, 0xCAFEBABE, adwEntry, 3)); }(),
         "001804001234" "cafebabe" "0003" "00000004" "00000001" "00000003"},
        {[&] { return Hex(b, QWS_WriteNewLink(b, 3, 0x11223344, 800)); }(),
         "001005000003" "0000" "00000000" "00100000" "11223344" "00000320"},
        {[&] { return Hex(b, QWS_WriteNewLinkRet(b, 40, 3, 0x11223344)); }(),
         "001006000028" "0003" "0000000000000000" "11223344"},
        {[&] { return Hex(b, QWS_WriteFin(b, QWS_TYPE_FIN, 40, 0x55)); }(), "001007000028" "000000000000" "00000055"},
        {[&] { return Hex(b, QWS_WriteFin(b, QWS_TYPE_FIN_RET, 40, 0x55)); }(), "001008000028" "000000000000" "00000055"},
        {[&] { return Hex(b, QWS_WriteUpperHead(b, 3, 0x55)); }(), "000a09000003" "00000055"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.first, c.second);
    }

    // New link of 24, 22 and 18 bytes: the code needs 20, the window 24.
    QWS_WriteNewLink(b, 3, 0x11223344, 800);
    struct NewLinkRow
    {
        u32 dwLen, dwCode, dwWindow;
    };
    for (const NewLinkRow& r : {NewLinkRow{24, 0x11223344, 800}, NewLinkRow{22, 0x11223344, 0}, NewLinkRow{18, 0, 0}})
    {
        QWS_NEW_LINK_INFO st{};
        ASSERT_TRUE(QWS_ReadNewLink(b, r.dwLen, &st)) << r.dwLen;
        EXPECT_EQ(st.wLink, 3);
        EXPECT_EQ(st.dwCode, r.dwCode) << r.dwLen;
        EXPECT_EQ(st.dwWindow, r.dwWindow) << r.dwLen;
    }

    // Acknowledgement lengths: 12 + 4 x n or more is read, less is refused;
    // n above 10 is read with its first ten entries.
    u32 adwTen[12] = {11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
    u8 ack[12 + 4 * 12];
    QWS_WriteAck(ack, 1, 2, adwTen, 12);
    QWS_ACK_INFO st{};
    EXPECT_TRUE(QWS_ReadAck(ack, sizeof(ack), &st));
    EXPECT_EQ(st.dwCount, 12u);
    EXPECT_EQ(st.adwEntry[9], 9u);
    EXPECT_FALSE(QWS_ReadAck(ack, sizeof(ack) - 1, &st));
    QWS_WriteAck(ack, 1, 2, adwTen, 2);
    EXPECT_TRUE(QWS_ReadAck(ack, 20, &st));
    EXPECT_FALSE(QWS_ReadAck(ack, 19, &st));
    EXPECT_FALSE(QWS_ReadAck(ack, 11, &st));

    // What counts as a stream packet: 3 bytes or more, first byte below 128.
    const u8 abyLow[3] = {0x7F, 0, 0};
    const u8 abyHigh[3] = {0x80, 0, 3};
    EXPECT_TRUE(QWS_IsStreamPacket(abyLow, 3));
    EXPECT_FALSE(QWS_IsStreamPacket(abyLow, 2));
    EXPECT_FALSE(QWS_IsStreamPacket(abyHigh, 3));

    // Stream data: the payload-length field must match the datagram.
    std::vector<u8> d = DataPacket(9, 5);
    QWS_DATA_INFO di{};
    EXPECT_TRUE(QWS_ReadData(d.data(), (u32)d.size(), &di));
    EXPECT_EQ(di.dwSeq, 9u);
    EXPECT_EQ(di.dwPayloadLen, 5u);
    EXPECT_FALSE(QWS_ReadData(d.data(), (u32)d.size() - 1, &di));
    d[1] = 40;  // head length beyond the datagram
    EXPECT_FALSE(QWS_ReadData(d.data(), (u32)d.size(), &di));
    d[1] = 15;  // head length below the head
    EXPECT_FALSE(QWS_ReadData(d.data(), (u32)d.size(), &di));
}

namespace {

// A receiver for a sender's window, acknowledging to a Peer.
struct Receiver
{
    Peer peer;
    int fd = NewUdp();
    CQWUDPStream r;
    std::vector<std::string> frames;
    std::vector<u32> flags;
    explicit Receiver(u32 dwWindow = 25)
    {
        r.SetSocket((ZEM_SOCKET)fd);
        QWUDP_SOCK_ADDR a = peer.Addr();
        r.SetRemoteIP(&a);
        r.SetLinkNumber(0x4321);
        r.SetRecognizeCode(0xABCD);
        r.SetRecvCallback(OnFrame, this);
        r.SetRemoteWndSize(dwWindow);
    }
    ~Receiver() { close(fd); }
    static BOOL OnFrame(void* p, u32 n, u32 dwFlag, void* pUser)
    {
        Receiver* self = (Receiver*)pUser;
        self->frames.emplace_back((const char*)p, n);
        self->flags.push_back(dwFlag);
        return TRUE;
    }
    void Push(u32 dwSeq, size_t n = 10)
    {
        std::vector<u8> v = DataPacket(dwSeq, n);
        r.PushDateToGetStreamCB(v.data(), 2, (u32)v.size(), 0);
    }
    // Acknowledgements sent since the last call, as entry lists.
    std::vector<std::vector<u32>> Acks()
    {
        std::vector<std::vector<u32>> out;
        for (auto& v : peer.All(20))
        {
            EXPECT_EQ(v[2], QWS_TYPE_ACK);
            EXPECT_EQ(QWS_Get16(v.data() + 4), 0x4321);
            EXPECT_EQ(QWS_Get32(v.data() + 6), 0xABCDu);
            out.push_back(AckEntries(v));
        }
        return out;
    }
    std::vector<u32> Seqs()
    {
        std::vector<u32> v;
        for (auto& f : frames)
            v.push_back(QWS_Get32((const u8*)f.data()));
        return v;
    }
};

using Acks = std::vector<std::vector<u32>>;

} // namespace

TEST_F(QwstreamUnits, ReceiverDeliversInOrderAndAcknowledges)
{
    struct Step
    {
        u32 dwSeq;
        Acks acks;  // acknowledgements this packet causes
    };
    struct Case
    {
        const char* pName;
        std::vector<Step> steps;
        std::vector<u32> frames;
        u32 dwHeld = 0;  // packets left in the reorder pool
    };
    const Case cases[] = {
        {"0,1,2", {{0, {}}, {1, {{1, 2}}}, {2, {}}}, {0, 1, 2}},
        {"0,2,3,1", {{0, {}}, {2, {{2, 1}}}, {3, {{3, 1}}}, {1, {}}}, {0, 1, 2, 3}},
        {"0,2,4", {{0, {}}, {2, {{2, 1}}}, {4, {{4, 1, 3}}}}, {0}, 2},
        {"duplicate", {{0, {}}, {1, {{1, 2}}}, {0, {{1, 2}}}, {1, {{1, 2}}}}, {0, 1}},
        {"many lost, then in order", {{0, {}}, {2, {{2, 1}}}, {4, {{4, 1, 3}}}, {1, {{4, 3}}}, {3, {}}},
         {0, 1, 2, 3, 4}},
        // A held packet comes twice: it is kept once, so what follows it flows on.
        {"duplicate of a held packet", {{0, {}}, {2, {{2, 1}}}, {2, {{2, 1}}}, {3, {{3, 1}}}, {1, {}}, {4, {{4, 5}}}},
         {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        Receiver rx;
        ASSERT_TRUE(rx.r.IsInit());
        for (const Step& s : c.steps)
        {
            rx.Push(s.dwSeq);
            EXPECT_EQ(rx.Acks(), s.acks) << "after " << s.dwSeq;
        }
        EXPECT_EQ(rx.Seqs(), c.frames);
        EXPECT_EQ(rx.r.GetHeldCount(), c.dwHeld);
        std::vector<u32> flags(c.frames.size(), 1);
        flags[0] = 0;
        EXPECT_EQ(rx.flags, flags);
    }
}

TEST_F(QwstreamUnits, ReceiverPoolSizeEvictionAndLimits)
{
    struct PoolRow
    {
        u32 dwWindow, dwNodes;
        bool bOk;
    };
    for (const PoolRow& r : {PoolRow{0, 50, true}, PoolRow{250, 300, true}, PoolRow{299, 349, true},
                             PoolRow{300, 400, true}, PoolRow{QWS_MAX_REMOTE_WND, QWS_MAX_REMOTE_WND + 100, true},
                             PoolRow{QWS_MAX_REMOTE_WND + 1, 0, false}, PoolRow{0xFFFFFFFF, 0, false}})
    {
        CQWUDPStream s;
        EXPECT_EQ((bool)s.SetRemoteWndSize(r.dwWindow), r.bOk) << r.dwWindow;
        EXPECT_EQ((bool)s.IsInit(), r.bOk) << r.dwWindow;
        if (r.bOk)
        {
            EXPECT_EQ(s.GetNodeCount(), r.dwNodes) << r.dwWindow;
        }
    }

    // 50 nodes: 3..52 fill the pool; 60 (above all) is dropped; 2 evicts 52.
    Receiver rx(0);
    rx.Push(0);
    for (u32 s = 3; s <= 52; ++s)
        rx.Push(s);
    rx.Push(60);
    rx.Push(2);
    rx.Push(1);
    std::vector<u32> want;
    for (u32 s = 0; s <= 51; ++s)
        want.push_back(s);
    EXPECT_EQ(rx.Seqs(), want);
    for (u32 s = 52; s <= 59; ++s)
        rx.Push(s);
    EXPECT_EQ(rx.frames.size(), 60u) << "60 was not held";
    EXPECT_EQ(rx.Seqs().back(), 59u);

    // An early payload of 1500 bytes is not held; in order it is delivered.
    Receiver big;
    big.Push(0);
    big.Push(2, 1500);
    big.Push(2, 1499);
    big.Push(1);
    EXPECT_EQ(big.Seqs(), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(big.frames[2].size(), 1499u);
    big.Push(4, 1500);
    big.Push(3);
    EXPECT_EQ(big.frames.size(), 4u);
    big.Push(4, 1500);
    ASSERT_EQ(big.frames.size(), 5u);
    EXPECT_EQ(big.frames[4].size(), 1500u);

    // A payload-length field that disagrees, another type, or a stopped
    // receiver: nothing delivered, nothing acknowledged.
    Receiver bad;
    std::vector<u8> v = DataPacket(0, 10);
    bad.r.PushDateToGetStreamCB(v.data(), 2, (u32)v.size() - 1, 0);
    v[2] = QWS_TYPE_ACK;
    bad.r.PushDateToGetStreamCB(v.data(), 2, (u32)v.size(), 0);
    bad.Push(2);
    bad.Acks();
    bad.r.Stop();
    bad.Push(0);
    bad.Push(1);
    bad.Push(3);
    EXPECT_TRUE(bad.frames.empty());
    EXPECT_TRUE(bad.Acks().empty());
}

namespace {

// A sender aimed at a Peer, started, optionally connected.
struct Sender
{
    Peer peer;
    int fd = NewUdp();
    CQWClientStream s;
    static constexpr u32 kCode = 0x600DC0DE;
    explicit Sender(bool bConnect = true)
    {
        s.SetSocket((ZEM_SOCKET)fd);
        ZEM_ADDR_T a;
        memset(&a, 0, sizeof(a));
        ZEM_MakeAddrByString(ZEM_AF_INET, "127.0.0.1", peer.wPort, &a);
        s.SetRemoteAddr(&a);
        EXPECT_EQ(s.Start(), 0);
        if (bConnect)
        {
            u8 reply[QWS_NEW_LINK_RET_LEN];
            QWS_WriteNewLinkRet(reply, 33, 5, kCode);
            EXPECT_EQ(s.ParseSynRet(reply, sizeof(reply)), 0);
            EXPECT_EQ(s.ConnectRemote(5, kCode, 1000), 0);
            std::vector<u8> nl = peer.Next(500);
            EXPECT_EQ(nl.size(), (size_t)QWS_NEW_LINK_LEN);
        }
    }
    ~Sender()
    {
        s.Stop();
        close(fd);
    }
    i32 Ack(std::vector<u32> e, u32 dwCode = kCode, i32 iCut = 0)
    {
        std::vector<u8> b(QWS_ACK_HEAD_LEN + 4 * e.size());
        QWS_WriteAck(b.data(), 5, dwCode, e.data(), (u32)e.size());
        return s.ParseAck(b.data(), (u32)b.size() - (u32)iCut);
    }
};

} // namespace

TEST_F(QwstreamUnits, SenderConnect)
{
    {
        Sender tx(false);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(tx.s.ConnectRemote(5, 1, 0), -1);
        EXPECT_LT(LanyxTest::MsSince(t0), 50);
        EXPECT_TRUE(tx.peer.Next(100).empty());
    }
    Sender tx(false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tx.s.ConnectRemote(5, 0x01020304, 1000), -1);
    double ms = LanyxTest::MsSince(t0);
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 2500);
    auto all = tx.peer.All(10);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(Hex(all[0].data(), all[0].size()),
              "001005000005" "0000" "00000000" "00100000" "01020304" "00000019");
}

TEST_F(QwstreamUnits, SenderRefusesBadAcknowledgements)
{
    Sender early(false);
    EXPECT_EQ(early.Ack({0, 1}), -1) << "before the new-link reply";
    Sender tx;
    EXPECT_EQ(tx.Ack({0, 1}, 0x1234), -1) << "wrong code";
    EXPECT_EQ(tx.Ack({0, 1}, Sender::kCode, 9), -1) << "shorter than 12";
    EXPECT_EQ(tx.Ack({0, 1, 2}, Sender::kCode, 1), -1) << "shorter than 12 + 4n";
    u8 notAck[QWS_ACK_HEAD_LEN + 8];
    QWS_WriteAck(notAck, 5, Sender::kCode, std::vector<u32>{0, 1}.data(), 2);
    notAck[2] = QWS_TYPE_DATA;
    EXPECT_EQ(tx.s.ParseAck(notAck, sizeof(notAck)), -1);
    EXPECT_EQ(tx.Ack({0, 0}), 0);
}

TEST_F(QwstreamUnits, SenderQueueLimits)
{
    Sender tx;
    std::string big(QWS_MAX_VIDEO_DATA, 'x');
    EXPECT_EQ(tx.s.SendVideoData(big.data(), QWS_MAX_VIDEO_DATA), (i32)(QWS_MAX_VIDEO_DATA + 16));
    std::string over(QWS_MAX_VIDEO_DATA + 1, 'x');
    EXPECT_EQ(tx.s.SendVideoData(over.data(), (u32)over.size()), 0);
    EXPECT_EQ(tx.s.SendVideoData(nullptr, 10), 0);
    EXPECT_EQ(tx.s.SendVideoData(big.data(), 0), 0);
    std::vector<u8> first = tx.peer.Next(500);
    ASSERT_EQ(first.size(), (size_t)QWS_MAX_VIDEO_DATA + 16);
    EXPECT_EQ(Hex(first.data(), 16), "001003000021" "26fe" "00000000" "00000000");

    // No acknowledgement: the 2 MiB buffer fills and the next piece is
    // dropped, counted, and reported with its own length.
    i32 iLast = 0;
    u32 n = 1;
    for (; n < 400 && (iLast = tx.s.SendVideoData(big.data(), QWS_MAX_VIDEO_DATA)) == (i32)(QWS_MAX_VIDEO_DATA + 16); ++n)
    {
    }
    EXPECT_EQ(iLast, (i32)QWS_MAX_VIDEO_DATA);
    EXPECT_EQ(n, QWS_RBUF_DEFAULT / ((QWS_STORE_HEAD_LEN + QWS_MAX_VIDEO_DATA + 16 + 3) & ~3u));
    EXPECT_EQ(tx.s.GetDroppedBytes(), QWS_MAX_VIDEO_DATA);
    u32 st[4];
    tx.s.GetStat(st);
    EXPECT_GT(st[0], QWS_RBUF_DEFAULT - 10100);
}

TEST_F(QwstreamUnits, SenderFastRetransmissionAndTimeout)
{
    Sender tx;
    for (u32 i = 0; i < 5; ++i)
    {
        std::string m(100, (char)('0' + i));
        ASSERT_EQ(tx.s.SendVideoData(m.data(), (u32)m.size()), 116);
    }
    auto first = tx.peer.All(50);
    ASSERT_EQ(first.size(), 5u);
    for (auto& p : first) {
        EXPECT_EQ(p[3], 0);
    }
    // 1 and 2 reported missing twice: no retransmission yet.
    EXPECT_EQ(tx.Ack({4, 1, 2}), 0);
    EXPECT_EQ(tx.Ack({4, 1, 2}), 0);
    EXPECT_TRUE(tx.peer.All(40).empty());
    EXPECT_GE(tx.s.GetRTO(), 200u);
    // The third report: both go out once more, marked as retransmissions.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tx.Ack({4, 1, 2}), 0);
    std::vector<u8> a = tx.peer.Next(100), b = tx.peer.Next(100);
    EXPECT_LT(LanyxTest::MsSince(t0), 150);
    ASSERT_EQ(a.size(), 116u);
    ASSERT_EQ(b.size(), 116u);
    EXPECT_EQ(QWS_Get32(a.data() + 8), 1u);
    EXPECT_EQ(QWS_Get32(b.data() + 8), 2u);
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(b[3], 1);
    // Then only the needed packet 1, each time the time-out passes.
    const u32 dwRTO = tx.s.GetRTO();
    auto later = tx.peer.Within(2 * (int)dwRTO + 100);
    ASSERT_GE(later.size(), 2u);
    for (auto& p : later) {
        EXPECT_EQ(QWS_Get32(p.data() + 8), 1u);
    }
    // Released once acknowledged: nothing more goes out.
    EXPECT_EQ(tx.Ack({4, 5}), 0);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] {
        u32 st[4];
        tx.s.GetStat(st);
        return st[0] == 0;
    }, 1000));
    tx.peer.Within(20);
    EXPECT_TRUE(tx.peer.Within((int)dwRTO + 100).empty());
}

TEST_F(QwstreamUnits, SenderIgnoresAnOvertakenAcknowledgement)
{
    Sender tx;
    for (u32 i = 0; i < 8; ++i)
    {
        std::string m(50, 'k');
        ASSERT_EQ(tx.s.SendVideoData(m.data(), 50), 66);
    }
    ASSERT_EQ(tx.peer.All(50).size(), 8u);
    EXPECT_EQ(tx.Ack({5, 5}), 0);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        u32 st[4];
        tx.s.GetStat(st);
        return st[0] == 3 * ((28 + 66 + 3) & ~3u);
    }, 1000));
    // An older acknowledgement arriving late: 5 is still the needed one and
    // goes out again when the time-out passes.
    EXPECT_EQ(tx.Ack({4, 3}), 0);
    auto again = tx.peer.Within((int)tx.s.GetRTO() + 200);
    ASSERT_GE(again.size(), 1u);
    EXPECT_EQ(QWS_Get32(again[0].data() + 8), 5u);
}

TEST_F(QwstreamUnits, SenderBitrateLevelsAndTunables)
{
    struct Level
    {
        u32 dwRate, dwWnd, dwOne, dwResend, dwBuf;
    };
    const Level levels[] = {
        {300, 25, 5, 3, QWS_RBUF_DEFAULT},      {301, 50, 10, 5, QWS_RBUF_DEFAULT},
        {512, 50, 10, 5, QWS_RBUF_DEFAULT},     {513, 100, 20, 10, QWS_RBUF_DEFAULT},
        {1024, 100, 20, 10, QWS_RBUF_DEFAULT},  {1025, 200, 40, 12, QWS_RBUF_DEFAULT},
        {2048, 200, 40, 12, QWS_RBUF_DEFAULT},  {2049, 400, 80, 24, QWS_RBUF_LEVEL4},
        {4096, 400, 80, 24, QWS_RBUF_LEVEL4},   {4097, 800, 160, 48, QWS_RBUF_LEVEL5},
        {20000, 800, 160, 48, QWS_RBUF_LEVEL5},
    };
    for (const Level& l : levels)
    {
        CQWClientStream s;
        s.SetBitrate(l.dwRate);
        QWUDP_ADJUST_PARAM p = s.GetAdjustParam();
        EXPECT_EQ(p.dwSendWndMax, l.dwWnd) << l.dwRate;
        EXPECT_EQ(p.dwOneSendWnd, l.dwOne) << l.dwRate;
        EXPECT_EQ(p.dwResendCountMax, l.dwResend) << l.dwRate;
        EXPECT_EQ(s.GetRBufSize(), l.dwBuf) << l.dwRate;
    }
    CQWClientStream s;
    s.SetBitrate(25000);
    EXPECT_EQ(s.GetBitrate(), 0u);
    EXPECT_EQ(s.GetAdjustParam().dwSendWndMax, (u32)QWS_SEND_WND_DEFAULT);
    s.SetBitrate(3000);
    EXPECT_EQ(s.GetAdjustParam().dwSendWndMax, 400u);
    QWUDP_ADJUST_PARAM small = {10, 2, 1, 700};
    s.SetAjustParam(&small);
    s.SetBitrate(3100);  // average 3012, within the band: no new levels
    EXPECT_EQ(s.GetBitrate(), 3012u);
    EXPECT_EQ(s.GetAdjustParam().dwSendWndMax, 10u);
    s.SetBitrate(20000);  // average 5135
    EXPECT_EQ(s.GetBitrate(), 5135u);
    EXPECT_EQ(s.GetAdjustParam().dwSendWndMax, 800u);

    struct Tune
    {
        u32 dwWnd, dwBuf;
    };
    for (const Tune& t : {Tune{399, QWS_RBUF_DEFAULT}, Tune{400, QWS_RBUF_LEVEL4}, Tune{500, QWS_RBUF_LEVEL4},
                          Tune{599, QWS_RBUF_LEVEL4}, Tune{600, QWS_RBUF_LEVEL5}})
    {
        CQWClientStream c;
        QWUDP_ADJUST_PARAM p = {t.dwWnd, 7, 8, 900};
        c.SetAjustParam(&p);
        QWUDP_ADJUST_PARAM q = c.GetAdjustParam();
        EXPECT_EQ(q.dwSendWndMax, t.dwWnd);
        EXPECT_EQ(q.dwOneSendWnd, 7u);
        EXPECT_EQ(q.dwResendCountMax, 8u);
        EXPECT_EQ(q.dwMaxGoBackTime, 900u);
        EXPECT_EQ(c.GetRBufSize(), t.dwBuf) << t.dwWnd;
    }

    // A larger size after the start moves the held packets to a new buffer.
    Sender tx;
    std::string m(500, 'q');
    ASSERT_EQ(tx.s.SendVideoData(m.data(), 500), 516);
    EXPECT_EQ(tx.s.GetRBufAllocated(), QWS_RBUF_DEFAULT);
    QWUDP_ADJUST_PARAM wide = {600, 100, 30, 500};
    tx.s.SetAjustParam(&wide);
    EXPECT_EQ(tx.s.GetRBufAllocated(), QWS_RBUF_LEVEL5);
    u32 st[4];
    tx.s.GetStat(st);
    EXPECT_EQ(st[0], (u32)((28 + 516 + 3) & ~3));
}
