// TFTP packet reader and the progress arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "tftp/tftp_packet.h"
#include "tftp/tftp_server_session.h"

namespace {

TEST(TftpPacket, ReadsOnlyWhatArrived)
{
    struct Case { const char* hex; i32 result; u16 opcode; u16 block; u16 code; std::string msg; };
    const Case cases[] = {
        {"", TFTP_READ_TOO_SHORT, 0, 0, 0, ""},
        {"00", TFTP_READ_TOO_SHORT, 0, 0, 0, ""},
        {"0001", TFTP_READ_OK, 1, 0, 0, ""},                 // RRQ: nothing more is read
        {"000466", TFTP_READ_TOO_SHORT, 4, 0, 0, ""},         // ACK without its block
        {"0004ff01", TFTP_READ_OK, 4, 0xFF01, 0, ""},
        {"0005", TFTP_READ_TOO_SHORT, 5, 0, 0, ""},
        {"00050003", TFTP_READ_OK, 5, 0, 3, ""},
        {"000500016f6b0078", TFTP_READ_OK, 5, 0, 1, "ok"},
        {"0005000161626364", TFTP_READ_OK, 5, 0, 1, "abcd"},  // no terminator
        {"0009", TFTP_READ_OK, 9, 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::string b = LanyxTest::Unhex(c.hex);
        TFTP_PACKET_VIEW v;
        EXPECT_EQ(TftpReadPacket((const u8*)b.data(), (u32)b.size(), &v), c.result) << c.hex;
        if (c.result == TFTP_READ_TOO_SHORT && b.size() < 2) continue;
        EXPECT_EQ(v.wOpcode, c.opcode) << c.hex;
        EXPECT_EQ(v.wBlock, c.block) << c.hex;
        EXPECT_EQ(v.wErrorCode, c.code) << c.hex;
        EXPECT_EQ(std::string(v.pMsg ? v.pMsg : "", v.dwMsgLen), c.msg) << c.hex;
    }
    // A full-size ERROR without a terminator: the message ends with the packet.
    std::string full = LanyxTest::Unhex("00050000") + std::string(512, 'E');
    TFTP_PACKET_VIEW v;
    ASSERT_EQ(TftpReadPacket((const u8*)full.data(), (u32)full.size(), &v), TFTP_READ_OK);
    EXPECT_EQ(v.dwMsgLen, 512u);
    full += "E";
    EXPECT_EQ(TftpReadPacket((const u8*)full.data(), (u32)full.size(), &v), TFTP_READ_TOO_LONG);
}

TEST(TftpPacket, DataHead)
{
    u8 p[4];
    TftpWriteDataHead(p, 0xFF01);
    EXPECT_EQ(LanyxTest::HexOf(p, 4), "0003ff01");
}

TEST(TftpProgress, PercentAndState)
{
    const u64 big = 48ull * 1024 * 1024 + 123;   // x 100 passes 32 bits
    const u64 huge = 5ull << 30;                 // past 4 GiB
    struct Case { u64 acked, size; BOOL done; u32 percent; };
    const Case cases[] = {
        {0, 0, FALSE, 0}, {0, 0, TRUE, 0}, {0, 1000, FALSE, 0}, {512, 1000, FALSE, 51},
        {1024, 1024, FALSE, 99}, {1024, 1024, TRUE, 100}, {big - 1, big, FALSE, 99},
        {big / 2, big, FALSE, 49}, {big - 512 * 20000, big, FALSE, 79}, {huge / 4, huge, FALSE, 25},
        {huge, huge, FALSE, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TftpProgressPercent(c.acked, c.size, c.done), c.percent) << c.acked << "/" << c.size;
    }
    EXPECT_EQ(TftpProgressState(TFTP_STATE_ERROR, TRUE), 4u);
    EXPECT_EQ(TftpProgressState(TFTP_STATE_TIMED_OUT, TRUE), 1u);
    EXPECT_EQ(TftpProgressState(TFTP_STATE_TIMED_OUT, FALSE), 3u);
    EXPECT_EQ(TftpProgressState(TFTP_STATE_RUNNING, FALSE), 2u);
}

} // namespace
