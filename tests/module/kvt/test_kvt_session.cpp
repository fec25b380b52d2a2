// KVT wrapper and sessions from inside the families: the library's load
// count, missing entry points, error mapping, the address watch under traffic.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "QZLanyx.h"
#include "kvt/kvt_interface.h"
#include "kvt/kvt_packet.h"
#include "kvt_test_peer.h"
#include "lanyx_local_address.h"
#include "lanyxglobal.h"
#include "test_support.h"

using KvtTest::Peer;
using Ostrix::CKvtInterface;

namespace {

const std::string kStandin = std::string(LANYX_BUILD_DIR) + "/lib/QZDependCom/libRIRod.so";
const std::string kLite = std::string(LANYX_BUILD_DIR) + "/lib/kvt_test/libRIRod_lite.so";

} // namespace

class KvtSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LANYX_Init());
        // The tests run outside libQZLanyx.so: the library is named by its path.
        ASSERT_TRUE(GetUtilsGlobalCtrl()->SetDependLibName(LANYX_DEPEND_LIB_KVT, kStandin.c_str()));
        LanyxLocalAddressSet("");
    }
    void TearDown() override
    {
        LanyxLocalAddressSet("");
        LANYX_Fini();
        EXPECT_EQ(CKvtInterface::GetInitCount(), 0) << "the test leaves the library loaded";
    }
};

TEST(KvtErrorCode, LibraryCodesMapToLastErrors)
{
    const struct
    {
        uint32_t dwIn;
        uint32_t dwOut;
    } cases[] = {
        {0x80000001u, 8001}, {0x80000003u, 8003}, {0x80000005u, 8005},
        {0x80000006u, 0x80000006u}, {0x80000000u, 0x80000000u}, {5, 5}, {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CKvtInterface::GetKvtErrorCode((int32_t)c.dwIn), c.dwOut) << std::hex << c.dwIn;
    }
}

// Two counts a session; the library goes with the last one, and a start that
// fails gives back what it took.
TEST_F(KvtSessionTest, TwoSessionsShareOneLoadAndTheLastStopUnloads)
{
    EXPECT_TRUE(CKvtInterface::UnloadKvtLib());   // nothing loaded: only logs
    EXPECT_EQ(CKvtInterface::GetInitCount(), 0);
    Peer a, b;
    ASSERT_GE(a.Start(), 0);
    EXPECT_EQ(CKvtInterface::GetInitCount(), 2);
    ASSERT_GE(b.Start(), 0);
    EXPECT_EQ(CKvtInterface::GetInitCount(), 4);
    Peer bad;
    bad.sdp = std::string(LANYX_KVT_SDP_MAX + 1, 's');
    EXPECT_EQ(bad.Start(), -1);
    EXPECT_EQ(CKvtInterface::GetInitCount(), 4);
    void* hProbe = dlopen(kStandin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hProbe, nullptr);
    dlclose(hProbe);

    // The session that registered the log callback goes first; b still works
    // and the library's log lines reach the host without a stale pointer.
    ASSERT_TRUE(LANYX_KvtTransStop(a.iHandle));
    EXPECT_EQ(CKvtInterface::GetInitCount(), 2);
    Peer c;
    ASSERT_GE(c.Start(), 0);
    ASSERT_TRUE(b.SetParams());
    ASSERT_TRUE(c.SetParams());
    ASSERT_TRUE(b.Connect(c));
    ASSERT_TRUE(c.Connect(b));
    EXPECT_TRUE(KvtTest::LogHas("kvt stand-in: instance"));
    ASSERT_TRUE(b.Input(LANYX_KVT_DATA_AUDIO_RTP, KvtTest::Rtp(0, 1, 0x42, 30)));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return c.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) == 1; }));
    ASSERT_TRUE(LANYX_KvtTransStop(c.iHandle));
    ASSERT_TRUE(LANYX_KvtTransStop(b.iHandle));
    EXPECT_EQ(CKvtInterface::GetInitCount(), 0);
    hProbe = dlopen(kStandin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(hProbe, nullptr);
    if (hProbe != nullptr)
        dlclose(hProbe);
}

// A stop whose instance the library refuses to stop keeps the library loaded.
TEST_F(KvtSessionTest, FailedStopKeepsTheLibraryLoaded)
{
    Peer a, b;
    ASSERT_GE(a.Start(), 0);
    ASSERT_GE(b.Start(), 0);
    ASSERT_TRUE(a.SetParams());
    ASSERT_TRUE(a.Connect(b));
    ASSERT_TRUE(LANYX_KvtTransStop(b.iHandle));
    EXPECT_EQ(CKvtInterface::GetInitCount(), 2);
    void* hLib = dlopen(kStandin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hLib, nullptr);
    auto fnFail = (void (*)(int32_t))dlsym(hLib, "KVT_StandinFailStops");
    ASSERT_NE(fnFail, nullptr);
    fnFail(5);   // the stop and the release's second try both fail
    LANYX_KvtTransStop(a.iHandle);
    EXPECT_EQ(CKvtInterface::GetInitCount(), 2);
    void* hProbe = dlopen(kStandin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(hProbe, nullptr);
    if (hProbe != nullptr)
        dlclose(hProbe);
    // The process as it was: no failing stops, and the counts the kept
    // instance holds given back (its library goes with them).
    fnFail(0);
    dlclose(hLib);
    CKvtInterface::UnloadKvtLib();
    CKvtInterface::UnloadKvtLib();
}

// A port another socket holds fails the start with the bind error and gives
// back the library; the peer helper then moves to fresh ports.
TEST_F(KvtSessionTest, TakenPortFailsTheStartWithBind)
{
    Peer a;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(a.wPorts[1]);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(a.StartOnce(), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)TRANS_ERR_BIND);
    EXPECT_EQ(CKvtInterface::GetInitCount(), 0);
    const uint16_t wTaken = a.wPorts[1];
    ASSERT_GE(a.Start(), 0);
    EXPECT_NE(a.wPorts[1], wTaken);
    EXPECT_TRUE(LANYX_KvtTransStop(a.iHandle));
    close(fd);
}

TEST_F(KvtSessionTest, LibraryThatCannotBeLoadedFailsTheStart)
{
    ASSERT_TRUE(GetUtilsGlobalCtrl()->SetDependLibName(LANYX_DEPEND_LIB_KVT, "/nonexistent/libRIRod.so"));
    Peer a;
    EXPECT_EQ(a.Start(), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_KVT_NOT_LOADED);
    EXPECT_EQ(CKvtInterface::GetInitCount(), 0);
}

// Without KVT_SetMediaDelay the setter does nothing; without KVT_InputData
// every input fails with 41.
TEST_F(KvtSessionTest, MissingEntryPoints)
{
    ASSERT_TRUE(GetUtilsGlobalCtrl()->SetDependLibName(LANYX_DEPEND_LIB_KVT, kLite.c_str()));
    Peer a, b;
    ASSERT_GE(a.Start(), 0);
    ASSERT_GE(b.Start(), 0);
    ASSERT_TRUE(a.SetParams());
    ASSERT_TRUE(a.Connect(b));
    EXPECT_TRUE(LANYX_SetMediaDelay(a.iHandle, 1, 10, 20));
    EXPECT_TRUE(LANYX_SetMediaSrcID(a.iHandle, 1, 10, 20));
    EXPECT_FALSE(a.Input(LANYX_KVT_DATA_AUDIO_RTP, KvtTest::Rtp(0, 1, 1, 20)));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_RESOURCE);
    EXPECT_TRUE(LANYX_KvtTransStop(a.iHandle));
    EXPECT_TRUE(LANYX_KvtTransStop(b.iHandle));
}

// With no address announced the watch leaves a session on a named address
// alone: a datagram to another loopback address does not reach it.
TEST_F(KvtSessionTest, NamedAddressIsNotWidenedByAnEmptyAnnouncement)
{
    Peer a, b;
    ASSERT_GE(a.Start(), 0);
    ASSERT_GE(b.Start("127.0.0.1"), 0);
    ASSERT_TRUE(a.SetParams());
    ASSERT_TRUE(b.SetParams());
    ASSERT_TRUE(b.Connect(a));
    LanyxTest::WaitUntil([] { return false; }, 1500);   // the watch has looked at least once
    ASSERT_TRUE(a.Connect(b, "127.0.0.2"));
    ASSERT_TRUE(a.NoKvt(1, KvtTest::Rtp(0, 1, 0x51, 20)));
    ASSERT_TRUE(a.Connect(b, "127.0.0.1"));
    ASSERT_TRUE(a.NoKvt(1, KvtTest::Rtp(0, 2, 0x51, 20)));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) >= 1; }));
    LanyxTest::WaitUntil([] { return false; }, 200);
    ASSERT_EQ(b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP), 1);
    EXPECT_EQ(b.recv.Data(LANYX_KVT_DATA_AUDIO_RTP)[0], KvtTest::Rtp(0, 2, 0x51, 20));
    EXPECT_TRUE(LANYX_KvtTransStop(a.iHandle));
    EXPECT_TRUE(LANYX_KvtTransStop(b.iHandle));
}

// An announced address moves both sessions' links while media flows both
// ways; once each side points at the other's new address media flows again.
TEST_F(KvtSessionTest, AddressChangeUnderTraffic)
{
    Peer a, b;
    ASSERT_GE(a.Start(), 0);
    ASSERT_GE(b.Start(), 0);
    ASSERT_TRUE(a.SetParams());
    ASSERT_TRUE(b.SetParams());
    ASSERT_TRUE(a.Connect(b));
    ASSERT_TRUE(b.Connect(a));
    std::atomic<bool> bRun{true};
    std::atomic<int> iSent{0};
    auto traffic = [&](Peer* p, int iType, uint32_t dwSsrc) {
        for (uint16_t wSeq = 0; bRun.load() && wSeq < 60000; ++wSeq)
        {
            p->Input(iType, KvtTest::Rtp(iType == LANYX_KVT_DATA_VIDEO_RTP ? 96 : 0, wSeq, dwSsrc, 400));
            iSent.fetch_add(1);
            if (wSeq % 16 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread t1(traffic, &a, LANYX_KVT_DATA_AUDIO_RTP, 0xAAAA);
    std::thread t2(traffic, &a, LANYX_KVT_DATA_VIDEO_RTP, 0xBBBB);
    std::thread t3(traffic, &b, LANYX_KVT_DATA_VIDEO_RTP, 0xCCCC);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_VIDEO_RTP) > 100; }));
    LanyxLocalAddressSet("127.0.0.2");
    // Both watches rebind within about a second; the traffic goes on meanwhile.
    LanyxTest::WaitUntil([] { return false; }, 1800);
    int iBefore = b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP);
    int iBeforeA = a.recv.Count(LANYX_KVT_DATA_VIDEO_RTP);
    ASSERT_TRUE(a.Connect(b, "127.0.0.2"));
    ASSERT_TRUE(b.Connect(a, "127.0.0.2"));
    EXPECT_TRUE(LanyxTest::WaitUntil([&] {
        return b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) > iBefore + 50 && a.recv.Count(LANYX_KVT_DATA_VIDEO_RTP) > iBeforeA + 50;
    }));
    bRun.store(false);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_GT(iSent.load(), 300);
    // What B receives now comes through the links on the new address.
    LanyxLocalAddressSet("");
    EXPECT_TRUE(LANYX_KvtTransStop(a.iHandle));
    EXPECT_TRUE(LANYX_KvtTransStop(b.iHandle));
    EXPECT_EQ(CKvtInterface::GetInitCount(), 0);
}

TEST(KvtPacket, RtcpSsrcByTypeAndFormat)
{
    auto pkt = [](uint8_t b0, uint8_t b1, size_t n) {
        std::string s(n, '\0');
        s[0] = (char)b0;
        s[1] = (char)b1;
        for (size_t i = 8; i < n; ++i)
            s[i] = (char)(i);   // bytes 8..11 -> 0x08090A0B, 12..15 -> 0x0C0D0E0F
        return s;
    };
    const struct
    {
        std::string data;
        uint32_t dwSsrc;
    } cases[] = {
        {pkt(0x81, 201, 32), 0x08090A0Bu},     // receiver report
        {pkt(0x81, 205, 16), 0x08090A0Bu},     // transport feedback, format 1
        {pkt(0x8F, 205, 16), 0x08090A0Bu},     // format 15
        {pkt(0x82, 205, 16), 0},               // other format
        {pkt(0x81, 206, 16), 0x08090A0Bu},     // payload-specific, format 1
        {pkt(0x84, 206, 16), 0x0C0D0E0Fu},     // format 4
        {pkt(0x84, 206, 14), 0},               // too short for its field
        {pkt(0x80, 207, 16), 0},               // extended report, block type 8
        {pkt(0x81, 200, 32), 0},               // sender report
        {pkt(0xA1, 201, 32), 0},               // padding bit
        {pkt(0x41, 201, 32), 0},               // version 1
        {pkt(0x81, 201, 7), 0},
        {pkt(0x81, 201, 11), 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(KvtGetRtcpSsrc((const u8*)c.data.data(), (u32)c.data.size()), c.dwSsrc)
            << LanyxTest::HexOf(c.data.data(), 2) << " len " << c.data.size();
    }
    std::string xr = pkt(0x80, 207, 16);
    xr[8] = 5;
    EXPECT_EQ(KvtGetRtcpSsrc((const u8*)xr.data(), (u32)xr.size()), 0x0C0D0E0Fu);
    EXPECT_TRUE(KvtIsPsfbFormat4((const u8*)cases[5].data.data(), 16));
    EXPECT_FALSE(KvtIsPsfbFormat4((const u8*)cases[4].data.data(), 16));
    std::string rtp = KvtTest::Rtp(99, 0x1234, 0xDEADBEEF, 0);
    KVT_RTP_FIELDS f;
    ASSERT_TRUE(KvtReadRtpFields((const u8*)rtp.data(), 12, &f));
    EXPECT_EQ(f.dwSsrc, 0xDEADBEEFu);
    EXPECT_EQ(f.byPayloadType, 99);
    EXPECT_EQ(f.wSequence, 0x1234);
    EXPECT_FALSE(KvtReadRtpFields((const u8*)rtp.data(), 11, &f));
    EXPECT_EQ(KvtGetRtpSsrc((const u8*)rtp.data(), 11), 0u);
}
