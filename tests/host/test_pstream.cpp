// Push streams through libQZLanyx.so to a Python listener: the opening write,
// the packet framing, refusals and a listener that stops reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace {

// The listener script, started with popen; its port is its first line.
class Listener
{
public:
    explicit Listener(const std::string& args)
    {
        std::string cmd = LanyxTest::PythonCommand(std::string(LANYX_TEST_DIR) + "/peers/push_stream_listener.py " + args, 40);
        m_fp = popen(cmd.c_str(), "r");
        char szLine[64] = {};
        if (m_fp != nullptr && fgets(szLine, sizeof(szLine), m_fp) != nullptr)
            m_wPort = (uint16_t)atoi(szLine);
    }
    ~Listener() { Finish(); }
    // The listener's last line (after the connection ended).
    std::string Finish()
    {
        std::string out;
        if (m_fp == nullptr)
            return out;
        char szLine[128];
        while (fgets(szLine, sizeof(szLine), m_fp) != nullptr)
            out += szLine;
        pclose(m_fp);
        m_fp = nullptr;
        return out;
    }
    uint16_t Port() const { return m_wPort; }

private:
    FILE* m_fp = nullptr;
    uint16_t m_wPort = 0;
};

class PushStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LANYX_Init()); }
    void TearDown() override { LANYX_Fini(); }

    NET_PSTREAM_PARAM MakeParam(uint16_t wPort)
    {
        NET_PSTREAM_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        strcpy(stParam.szServerIP, "127.0.0.1");
        stParam.wServerPort = wPort;
        for (int i = 0; i < NET_PSTREAM_ID_LEN; ++i)
            stParam.byStreamID[i] = (uint8_t)('A' + i % 26);
        for (int i = 0; i < NET_PSTREAM_HEADER_LEN; ++i)
            m_stHeader.byData[i] = (uint8_t)(0xC0 + i);
        stParam.pHeader = &m_stHeader;
        stParam.dwHeaderLen = NET_PSTREAM_HEADER_LEN;
        return stParam;
    }

    NET_PSTREAM_HEADER m_stHeader;
};

uint32_t U32BE(const std::string& s, size_t off)
{
    const auto* p = (const uint8_t*)s.data() + off;
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

std::vector<uint8_t> RtpPacket(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 13 + 1);
    return v;
}

} // namespace

// The opening write and a table of packet sizes, recorded by the listener.
TEST_F(PushStreamTest, OpeningAndFramedPacketsReachTheListener)
{
    std::string dir = LanyxTest::MakeTempDir("pstream");
    std::string file = dir + "/stream.bin";
    Listener listener("record " + file + " 20");
    ASSERT_NE(listener.Port(), 0);
    NET_PSTREAM_PARAM stParam = MakeParam(listener.Port());
    int iHandle = NET_PSTREAM_StartPush(&stParam);
    ASSERT_GE(iHandle, 0) << LANYX_GetLastError();
    EXPECT_EQ(LANYX_GetLastError(), 0u);

    struct Case
    {
        size_t n;
        int    iResult;
        uint32_t dwError;   // checked on refusal
    };
    const Case cases[] = {
        {10, 14, 0},
        {200, 204, 0},
        {NET_PSTREAM_MAX_PACKET, NET_PSTREAM_MAX_PACKET + 4, 0},
        {65532, -1, LANYX_ERR_INVALID_PARAM},    // 65536 does not fit the prefix
        {100000, -1, LANYX_ERR_INVALID_PARAM},
    };
    std::vector<std::vector<uint8_t>> sent;
    for (const Case& c : cases)
    {
        std::vector<uint8_t> pkt = RtpPacket(c.n);
        NET_PSTREAM_DATA stData = {pkt.data(), (uint32_t)pkt.size()};
        int iRet = NET_PSTREAM_Push(iHandle, &stData);
        EXPECT_EQ(iRet, c.iResult) << "n=" << c.n;
        if (c.iResult < 0)
        {
            EXPECT_EQ(LANYX_GetLastError(), c.dwError) << "n=" << c.n;
        }
        else
        {
            sent.push_back(pkt);
        }
    }
    ASSERT_TRUE(NET_PSTREAM_StopPush(iHandle));
    listener.Finish();

    std::string got = LanyxTest::ReadWholeFile(file);
    size_t expected = NET_PSTREAM_OPENING_LEN;
    for (const auto& p : sent)
        expected += p.size() + 4;
    ASSERT_EQ(got.size(), expected);

    // Push head, stream head, the handle, the identity and the header.
    EXPECT_EQ(got.substr(0, 4), "DMBD");
    EXPECT_EQ(U32BE(got, 4), 116u);
    EXPECT_EQ(U32BE(got, 8), 116u);
    EXPECT_EQ(LanyxTest::HexOf(got.data() + 12, 4), "34040102");
    EXPECT_EQ(U32BE(got, 24), 0x3003u);
    EXPECT_EQ(got.substr(52, 4), "DSTM");
    EXPECT_EQ(LanyxTest::HexOf(got.data() + 56, 12), "004001000000010100000028");
    EXPECT_EQ(U32BE(got, 68), (uint32_t)iHandle);
    EXPECT_EQ(got.substr(76, 32), std::string((const char*)stParam.byStreamID, 32));
    EXPECT_EQ(got.substr(108, 8), std::string(8, '\0'));
    EXPECT_EQ(got.substr(116, 40), std::string((const char*)m_stHeader.byData, 40));

    // Each packet: '$', 0, n + 4 little-endian, the packet with its SSRC replaced.
    size_t off = NET_PSTREAM_OPENING_LEN;
    for (const auto& p : sent)
    {
        const auto* q = (const uint8_t*)got.data() + off;
        size_t total = p.size() + 4;
        EXPECT_EQ(q[0], 0x24);
        EXPECT_EQ(q[1], 0x00);
        EXPECT_EQ((size_t)(q[2] | (q[3] << 8)), total) << "n=" << p.size();
        std::vector<uint8_t> want = p;
        if (want.size() >= 12)
        {
            want[8] = 0x55;
            want[9] = 0x66;
            want[10] = 0x77;
            want[11] = 0x88;
        }
        EXPECT_EQ(memcmp(q + 4, want.data(), want.size()), 0) << "n=" << p.size();
        off += total;
    }
    // The 200-byte case as it stands on the wire.
    EXPECT_EQ(LanyxTest::HexOf(got.data() + NET_PSTREAM_OPENING_LEN + 14, 4), "2400cc00");
    EXPECT_EQ(LanyxTest::HexOf(got.data() + NET_PSTREAM_OPENING_LEN + 14 + 12, 4), "55667788");
    LanyxTest::RemoveTree(dir);
}

// Refusals before any connection, each with its last error.
TEST_F(PushStreamTest, BadRecordsAreRefusedWithoutConnecting)
{
    uint16_t wPort = LanyxTest::UnusedLoopbackPort();
    struct Case
    {
        const char* pName;
        void (*fnBreak)(NET_PSTREAM_PARAM*);
        uint32_t dwError;
    };
    const Case cases[] = {
        {"header 39", [](NET_PSTREAM_PARAM* p) { p->dwHeaderLen = 39; }, LANYX_ERR_INVALID_PARAM},
        {"header 41", [](NET_PSTREAM_PARAM* p) { p->dwHeaderLen = 41; }, LANYX_ERR_INVALID_PARAM},
        {"no header", [](NET_PSTREAM_PARAM* p) { p->pHeader = nullptr; }, LANYX_ERR_INVALID_PARAM},
        {"empty ip", [](NET_PSTREAM_PARAM* p) { p->szServerIP[0] = '\0'; }, LANYX_ERR_INVALID_PARAM},
        {"unterminated ip", [](NET_PSTREAM_PARAM* p) { memset(p->szServerIP, '1', NET_PSTREAM_IP_LEN); },
         LANYX_ERR_INVALID_PARAM},
        {"port 0", [](NET_PSTREAM_PARAM* p) { p->wServerPort = 0; }, LANYX_ERR_INVALID_PARAM},
        {"link mode 1", [](NET_PSTREAM_PARAM* p) { p->byLinkMode = 1; }, LANYX_ERR_INVALID_PARAM},
        {"package type 1", [](NET_PSTREAM_PARAM* p) { p->byPackageType = 1; }, LANYX_ERR_INVALID_PARAM},
        {"nobody listening", [](NET_PSTREAM_PARAM*) {}, LANYX_ERR_CONNECT},
    };
    for (const Case& c : cases)
    {
        NET_PSTREAM_PARAM stParam = MakeParam(wPort);
        c.fnBreak(&stParam);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(NET_PSTREAM_StartPush(&stParam), -1) << c.pName;
        EXPECT_EQ(LANYX_GetLastError(), c.dwError) << c.pName;
        EXPECT_LT(LanyxTest::MsSince(t0), 2000.0) << c.pName;
    }
    EXPECT_EQ(NET_PSTREAM_StartPush(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    uint8_t by[4] = {1, 2, 3, 4};
    NET_PSTREAM_DATA stData = {by, 4};
    EXPECT_EQ(NET_PSTREAM_Push(-1, &stData), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    EXPECT_EQ(NET_PSTREAM_Push(0, nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    NET_PSTREAM_DATA stEmpty = {by, 0};
    EXPECT_EQ(NET_PSTREAM_Push(0, &stEmpty), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    EXPECT_EQ(NET_PSTREAM_Push(5, &stData), -1);   // no such stream
    EXPECT_FALSE(NET_PSTREAM_StopPush(5));
}

// A listener that takes the connection and reads nothing: the push that finds
// no room for 5 s fails with last error 8; the stream stays usable to stop.
TEST_F(PushStreamTest, ListenerThatStopsReadingFailsThePushAfterTheTimeOut)
{
    Listener listener("stall 12");
    ASSERT_NE(listener.Port(), 0);
    NET_PSTREAM_PARAM stParam = MakeParam(listener.Port());
    int iHandle = NET_PSTREAM_StartPush(&stParam);
    ASSERT_GE(iHandle, 0) << LANYX_GetLastError();
    std::vector<uint8_t> pkt = RtpPacket(NET_PSTREAM_MAX_PACKET);
    NET_PSTREAM_DATA stData = {pkt.data(), (uint32_t)pkt.size()};
    int iRet = 0;
    int iPushes = 0;
    double dLastMs = 0;
    // 1 MiB of send buffer and the peer's window fill within a few hundred pushes.
    for (; iPushes < 1000; ++iPushes)
    {
        auto t0 = std::chrono::steady_clock::now();
        iRet = NET_PSTREAM_Push(iHandle, &stData);
        dLastMs = LanyxTest::MsSince(t0);
        if (iRet < 0)
            break;
        ASSERT_EQ(iRet, NET_PSTREAM_MAX_PACKET + 4);
    }
    ASSERT_EQ(iRet, -1) << "pushes " << iPushes;
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_SEND_FAILED);
    EXPECT_GE(dLastMs, 4900.0);
    EXPECT_LT(dLastMs, 9000.0);
    EXPECT_TRUE(NET_PSTREAM_StopPush(iHandle));
}
