// KVT transport sessions through libQZLanyx.so and the stand-in KVT library
// that it loads from QZDependCom: two sessions on loopback exchange audio
// and video, statistics and information records come back to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "kvt_test_peer.h"
#include "test_support.h"

using KvtTest::Peer;

class KvtTransportTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LANYX_Init()); }
    void TearDown() override
    {
        if (a.iHandle >= 0)
        {
            EXPECT_TRUE(LANYX_KvtTransStop(a.iHandle));
        }
        if (b.iHandle >= 0)
        {
            EXPECT_TRUE(LANYX_KvtTransStop(b.iHandle));
        }
        LANYX_Fini();
    }

    void StartBoth()
    {
        ASSERT_GE(a.Start(), 0) << LANYX_GetLastError();
        ASSERT_GE(b.Start(), 0) << LANYX_GetLastError();
        ASSERT_TRUE(a.SetParams());
        ASSERT_TRUE(b.SetParams());
    }

    Peer a;
    Peer b;
};

// Audio and video both ways, restored in order and byte for byte; the
// receiver reports of each side reach the other's sending instance.
TEST_F(KvtTransportTest, TwoSessionsExchangeAudioAndVideoWithStatistics)
{
    StartBoth();
    ASSERT_TRUE(a.Connect(b)) << LANYX_GetLastError();
    ASSERT_TRUE(b.Connect(a)) << LANYX_GetLastError();

    LANYX_KVT_COMPRESS_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    stInfo.dwSize = sizeof(stInfo);
    EXPECT_FALSE(LANYX_KvtTransGetCompressInfo(a.iHandle, &stInfo));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_KVT_NO_INFO);

    const int kPackets = 100;
    for (int i = 0; i < kPackets; ++i)
    {
        ASSERT_TRUE(a.Input(LANYX_KVT_DATA_AUDIO_RTP, KvtTest::Rtp(0, (uint16_t)(1000 + i), 0xA0A0A0A0, 160)));
        ASSERT_TRUE(a.Input(LANYX_KVT_DATA_VIDEO_RTP, KvtTest::Rtp(96, (uint16_t)(5000 + i), 0xB0B0B0B0, 1200)));
        ASSERT_TRUE(b.Input(LANYX_KVT_DATA_AUDIO_RTP, KvtTest::Rtp(0, (uint16_t)(i), 0xC0C0C0C0, 80)));
    }
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        return b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) == kPackets && b.recv.Count(LANYX_KVT_DATA_VIDEO_RTP) == kPackets
            && a.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) == kPackets;
    }));
    std::vector<std::string> video = b.recv.Data(LANYX_KVT_DATA_VIDEO_RTP);
    for (int i = 0; i < kPackets; ++i)
    {
        ASSERT_EQ(video[i], KvtTest::Rtp(96, (uint16_t)(5000 + i), 0xB0B0B0B0, 1200)) << i;
    }
    EXPECT_EQ(a.recv.Data(LANYX_KVT_DATA_AUDIO_RTP).back(), KvtTest::Rtp(0, kPackets - 1, 0xC0C0C0C0, 80));

    // B's receiving instance: what arrived, per media.
    LANYX_KVT_TRANS_STATE st;
    ASSERT_TRUE(b.State(0, &st));
    EXPECT_EQ(Peer::U32(st, KvtTest::kAudioInPackets), (uint32_t)kPackets);
    EXPECT_EQ(Peer::U32(st, KvtTest::kAudioInBytes), (uint32_t)kPackets * 172);
    EXPECT_EQ(Peer::U32(st, KvtTest::kAudioLost), 0u);
    EXPECT_EQ(Peer::U32(st, KvtTest::kVideoInPackets), (uint32_t)kPackets);
    EXPECT_EQ(Peer::U32(st, KvtTest::kVideoInBytes), (uint32_t)kPackets * 1212);
    EXPECT_EQ(Peer::U32(st, KvtTest::kVideoFeedbackOut), (uint32_t)kPackets / 20);
    EXPECT_EQ(Peer::U32(st, KvtTest::kVideoHighestSeq), 5000u + kPackets - 1);
    EXPECT_EQ(Peer::U32(st, KvtTest::kAudioFeedbackOut), (uint32_t)kPackets / 20);
    // GetState is the receiving instance too.
    LANYX_KVT_TRANS_STATE st0;
    memset(&st0, 0, sizeof(st0));
    st0.dwSize = sizeof(st0);
    ASSERT_TRUE(LANYX_KvtTransGetState(b.iHandle, &st0));
    EXPECT_EQ(memcmp(&st0, &st, sizeof(st)), 0);

    // A's sending instance: what it put on the wire and B's reports on its video.
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        LANYX_KVT_TRANS_STATE s;
        return a.State(1, &s) && Peer::U32(s, KvtTest::kVideoFeedbackIn) == (uint32_t)kPackets / 20
            && Peer::U32(s, KvtTest::kAudioFeedbackIn) == (uint32_t)kPackets / 20;
    }));
    ASSERT_TRUE(a.State(1, &st));
    EXPECT_EQ(Peer::U32(st, KvtTest::kAudioInPackets), (uint32_t)kPackets);
    EXPECT_EQ(Peer::U32(st, KvtTest::kAudioOutPackets), (uint32_t)kPackets);
    EXPECT_EQ(Peer::U32(st, KvtTest::kVideoOutPackets), (uint32_t)kPackets);

    // Information records: B's receiving side (type 7, 392 bytes), A's sending side (type 6).
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_RECV_INFO) == 2 * kPackets / 20; }));
    std::string rec = b.recv.Data(LANYX_KVT_DATA_RECV_INFO).back();
    ASSERT_EQ(rec.size(), (size_t)LANYX_KVT_RECV_INFO_LEN);
    uint32_t dwWords[5];
    memcpy(dwWords, rec.data(), sizeof(dwWords));
    EXPECT_LE(dwWords[1], 1u);
    EXPECT_EQ(dwWords[2], (uint32_t)kPackets);
    EXPECT_GE(a.recv.Count(LANYX_KVT_DATA_SEND_INFO), 2);
    ASSERT_TRUE(LANYX_KvtTransGetCompressInfo(a.iHandle, &stInfo));
    EXPECT_EQ(stInfo.dwCompressInfo, 100u);

    // Gaps in the sequence count as lost packets.
    ASSERT_TRUE(a.Input(LANYX_KVT_DATA_AUDIO_RTP, KvtTest::Rtp(0, 1000 + kPackets + 3, 0xA0A0A0A0, 160)));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] {
        LANYX_KVT_TRANS_STATE s;
        return b.State(0, &s) && Peer::U32(s, KvtTest::kAudioLost) == 3u;
    }));
}

// Refusals and the calls that change nothing.
TEST_F(KvtTransportTest, RefusalsAndOrder)
{
    EXPECT_EQ(LANYX_KvtTransStart(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    {
        Peer c;
        c.sdp = std::string(LANYX_KVT_SDP_MAX + 1, 'x');
        EXPECT_EQ(c.Start(), -1);
        EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    }
    ASSERT_GE(a.Start(), 0);
    ASSERT_GE(b.Start(), 0);
    // Connect before the settings: the instances cannot start.
    EXPECT_FALSE(a.Connect(b));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_RESOURCE);
    LANYX_KVT_PARAM stBad;
    memset(&stBad, 0, sizeof(stBad));
    stBad.dwSize = 668;   // the 32-bit size is not this record's
    EXPECT_FALSE(LANYX_KvtSetParams(a.iHandle, &stBad));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    ASSERT_TRUE(a.SetParams());
    ASSERT_TRUE(b.SetParams());
    ASSERT_TRUE(a.Connect(b));

    LANYX_KVT_TRANS_STATE st;
    memset(&st, 0, sizeof(st));
    st.dwSize = sizeof(st);
    EXPECT_FALSE(LANYX_KvtTransGetStateEx(a.iHandle, &st, 2));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    st.dwSize = 531;
    EXPECT_FALSE(LANYX_KvtTransGetState(a.iHandle, &st));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);

    std::string pkt = KvtTest::Rtp(0, 1, 1, 20);
    EXPECT_TRUE(a.NoKvt(2, pkt));
    EXPECT_TRUE(a.NoKvt(5, pkt));
    EXPECT_FALSE(a.NoKvt(6, pkt));
    EXPECT_FALSE(a.NoKvt(7, pkt));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    EXPECT_FALSE(LANYX_DataTransInputNoKvt(-2, 1, (void*)pkt.data(), (uint32_t)pkt.size()));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_NO_MEMBER);
    EXPECT_FALSE(a.Input(7, pkt));
    EXPECT_FALSE(LANYX_KvtTransInputData(a.iHandle, 1, nullptr, 4));

    // Setters: both instances, pass-through; another selector is refused.
    EXPECT_TRUE(LANYX_SetMediaSrcID(a.iHandle, 1, 1, 2));
    EXPECT_TRUE(LANYX_SetMinMaxBitrate(a.iHandle, 0, 1, 2, 3));
    EXPECT_TRUE(LANYX_SetMediaDelay(a.iHandle, 1, 1, 2));
    EXPECT_TRUE(LANYX_SetMediaNTPTimeAndTimeStamp(a.iHandle, 0, 1, 2, 3, 4));
    EXPECT_TRUE(LANYX_SetKvtState(a.iHandle, 1, 1, 2));
    EXPECT_FALSE(LANYX_SetKvtState(a.iHandle, 2, 1, 2));
    EXPECT_TRUE(LANYX_ReStartKvtInterface(a.iHandle, 1));
    EXPECT_TRUE(LANYX_ReStartKvtInterface(a.iHandle, 0));
    EXPECT_TRUE(LANYX_ReStartKvtInterface(a.iHandle, 5));

    // The sessions still carry data after the restarts.
    ASSERT_TRUE(b.Connect(a));
    ASSERT_TRUE(a.Input(LANYX_KVT_DATA_AUDIO_RTP, KvtTest::Rtp(0, 7, 0x77, 40)));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) == 1; }));
    // Raw media goes through the sending instance as video.
    uint8_t byDesc[112] = {};
    std::string raw = KvtTest::Rtp(96, 9, 0x99, 100);
    ASSERT_TRUE(LANYX_KvtTransInputRawData(a.iHandle, byDesc, (void*)raw.data(), (uint32_t)raw.size()));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_VIDEO_RTP) == 1; }));
    EXPECT_EQ(b.recv.Data(LANYX_KVT_DATA_VIDEO_RTP)[0], raw);
    EXPECT_FALSE(LANYX_KvtTransInputRawData(a.iHandle, nullptr, (void*)raw.data(), (uint32_t)raw.size()));
}

// The source filter: before a connect nothing from the peer counts; a
// datagram from another port is dropped too.
TEST_F(KvtTransportTest, DatagramsFromOtherThanTheConnectedPeerAreDropped)
{
    StartBoth();
    ASSERT_TRUE(a.Connect(b));
    std::string pkt = KvtTest::Rtp(0, 1, 0x10, 40);
    ASSERT_TRUE(a.NoKvt(1, pkt));   // B is not connected yet
    LanyxTest::WaitUntil([] { return false; }, 300);   // handled (and dropped) before the connect
    ASSERT_TRUE(b.Connect(a));
    Peer stranger;
    ASSERT_GE(stranger.Start(), 0);
    ASSERT_TRUE(stranger.SetParams());
    ASSERT_TRUE(stranger.Connect(b));
    ASSERT_TRUE(stranger.NoKvt(1, pkt));
    ASSERT_TRUE(a.NoKvt(1, KvtTest::Rtp(0, 2, 0x10, 40)));
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP) >= 1; }));
    LanyxTest::WaitUntil([] { return false; }, 200);
    ASSERT_EQ(b.recv.Count(LANYX_KVT_DATA_AUDIO_RTP), 1);
    EXPECT_EQ(b.recv.Data(LANYX_KVT_DATA_AUDIO_RTP)[0], KvtTest::Rtp(0, 2, 0x10, 40));
    EXPECT_TRUE(LANYX_KvtTransStop(stranger.iHandle));
}

// Video SSRC watch: payload type 99 by default; a new SSRC is announced with
// type 5 and its first packet is not passed on.
TEST_F(KvtTransportTest, NewVideoSsrcIsAnnouncedAndCheckPointsSelectPayloadTypes)
{
    StartBoth();
    ASSERT_TRUE(a.Connect(b));
    ASSERT_TRUE(b.Connect(a));
    auto videoCount = [&] { return b.recv.Count(LANYX_KVT_DATA_VIDEO_RTP); };
    auto sendVideo = [&](uint8_t byPt, uint16_t wSeq, uint32_t dwSsrc) {
        ASSERT_TRUE(a.NoKvt(0, KvtTest::Rtp(byPt, wSeq, dwSsrc, 50)));
    };
    sendVideo(99, 1, 0x1111);   // first SSRC: kept and passed on
    sendVideo(99, 2, 0x2222);   // new SSRC: announced, dropped
    sendVideo(99, 3, 0x2222);   // passed on
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return videoCount() == 2; }));
    ASSERT_EQ(b.recv.Count(LANYX_KVT_DATA_NEW_SSRC), 1);
    EXPECT_EQ(b.recv.newSsrc[0], 0x2222u);
    EXPECT_EQ(b.recv.Data(LANYX_KVT_DATA_VIDEO_RTP)[1], KvtTest::Rtp(99, 3, 0x2222, 50));

    // 96 is not watched by default, then is once listed.
    sendVideo(96, 4, 0x3333);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return videoCount() == 3; }));
    LANYX_KVT_CHECK_PT stPt;
    memset(&stPt, 0, sizeof(stPt));
    stPt.dwSize = sizeof(stPt);
    stPt.byPt[5] = 96;
    ASSERT_TRUE(LANYX_SetStreamCheckPt(b.iHandle, &stPt));
    sendVideo(96, 5, 0x4444);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return b.recv.Count(LANYX_KVT_DATA_NEW_SSRC) == 2; }));
    EXPECT_EQ(videoCount(), 3);
    // A record without payload types is refused and kept: nothing is watched.
    memset(stPt.byPt, 0, sizeof(stPt.byPt));
    EXPECT_FALSE(LANYX_SetStreamCheckPt(b.iHandle, &stPt));
    EXPECT_EQ(LANYX_GetLastError(), (uint32_t)LANYX_ERR_INVALID_PARAM);
    sendVideo(99, 6, 0x5555);
    sendVideo(96, 7, 0x6666);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return videoCount() == 5; }));
    EXPECT_EQ(b.recv.Count(LANYX_KVT_DATA_NEW_SSRC), 2);
    stPt.dwSize = 67;
    EXPECT_FALSE(LANYX_SetStreamCheckPt(b.iHandle, &stPt));
}

// A second connect hands the library exactly its own, shorter SDP text; the
// library's log callback carries no pointer.
TEST_F(KvtTransportTest, SecondConnectHandsTheLibraryTheNewSdp)
{
    StartBoth();
    std::string longSdp = std::string("v=0\r\ns=") + std::string(200, 'L') + "\r\n";
    ASSERT_TRUE(a.Connect(b, "127.0.0.1", longSdp.c_str()));
    ASSERT_TRUE(KvtTest::LogHas("type 0x1b sdp (" + std::to_string(longSdp.size()) + ")"));
    ASSERT_TRUE(a.Connect(b, "127.0.0.1", "v=0"));
    EXPECT_TRUE(KvtTest::LogHas("type 0x1b sdp (3) v=0"));
    EXPECT_FALSE(KvtTest::LogHas("user pointer set"));
}
