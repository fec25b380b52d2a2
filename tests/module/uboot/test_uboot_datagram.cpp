// U-Boot responder datagrams: head and MAC reader, announcement fields, reply.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "uboot/uboot_datagram.h"

namespace {

std::string Head(u8 cmd, const char* magic = "QVWS")
{
    std::string h = LanyxTest::Unhex("000000e2");
    h += magic;
    h += std::string(1, (char)cmd) + std::string(3, '\0');
    return h;
}

std::string Announcement()
{
    std::string b(214, '\0');
    for (int i = 0; i < 6; ++i) b[i] = (char)(0x10 + i);
    b[6] = 0x77;
    for (int i = 0; i < 24; ++i) b[8 + i] = (char)(0xA0 + i);
    b.replace(32, 5, "bbbbb");
    b.replace(80, 4, LanyxTest::Unhex("0a4d0002"));
    b.replace(84, 2, LanyxTest::Unhex("0fa1"));
    b.replace(86, 5, "ccccc");
    b[213] = 'z';
    return Head(UBOOT_CMD_ANNOUNCE) + b;
}

TEST(UBootDatagram, HeadAndMacAreReadWithinTheDatagram)
{
    std::string a = Announcement();
    struct Case { std::string data; i32 result; u8 cmd; };
    const Case cases[] = {
        {"", UBOOT_READ_SHORT, 0},
        {a.substr(0, 12), UBOOT_READ_SHORT, 0},
        {a.substr(0, 13), UBOOT_READ_NO_MAC, 1},
        {a.substr(0, 17), UBOOT_READ_NO_MAC, 1},
        {a.substr(0, 18), UBOOT_READ_OK, 1},
        {Head(UBOOT_CMD_ANNOUNCE, "QVWX") + a.substr(12), UBOOT_READ_MAGIC, 0},
        {Head(UBOOT_CMD_CONFIRM) + "\x10", UBOOT_READ_NO_MAC, 3},
        {Head(UBOOT_CMD_CONFIRM) + a.substr(12, 6), UBOOT_READ_OK, 3},
        {Head(UBOOT_CMD_REPLY) + "x", UBOOT_READ_OK, 2},
        {Head(9) + "x", UBOOT_READ_OK, 9},
    };
    for (const Case& c : cases) {
        UBOOT_DATAGRAM_VIEW v;
        EXPECT_EQ(UBootReadDatagram((const u8*)c.data.data(), (u32)c.data.size(), &v), c.result) << c.data.size();
        EXPECT_EQ(v.byCommand, c.cmd) << c.data.size();
        if (c.result == UBOOT_READ_OK && c.cmd != UBOOT_CMD_REPLY && c.cmd != 9) {
            EXPECT_EQ(LanyxTest::HexOf(v.byMac, 6), "101112131415");
        }
    }
}

TEST(UBootDatagram, AnnouncementFieldsBeyondTheEndAreZero)
{
    std::string a = Announcement();
    struct Case { size_t len; const char* ip; u16 port; size_t textB; size_t textC; u8 device; };
    const Case cases[] = {
        {a.size(), "10.77.0.2", 4001, 5, 5, 0x77},
        {a.size() + 50, "10.77.0.2", 4001, 5, 5, 0x77},   // bytes past the last field are not read
        {12 + 86, "10.77.0.2", 4001, 5, 0, 0x77},
        {12 + 85, "10.77.0.2", 0x0F00, 5, 0, 0x77},       // half a port
        {12 + 34, "0.0.0.0", 0, 2, 0, 0x77},
        {18, "0.0.0.0", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string d = a + std::string(50, 'q');
        d.resize(c.len);
        LANYX_UBOOT_DEVICE_INFO info;
        memset(&info, 0xEE, sizeof(info));
        UBootReadAnnouncement((const u8*)d.data(), (u32)d.size(), &info);
        EXPECT_EQ(LanyxTest::HexOf(info.byMac, 6), "101112131415") << c.len;
        EXPECT_STREQ(info.szDeviceIP, c.ip) << c.len;
        EXPECT_EQ(info.wDevicePort, c.port) << c.len;
        EXPECT_EQ(strnlen(info.szTextB, sizeof(info.szTextB)), c.textB) << c.len;
        EXPECT_EQ(strnlen(info.szTextC, sizeof(info.szTextC)), c.textC) << c.len;
        EXPECT_EQ(info.byDevice, c.device) << c.len;
        EXPECT_EQ((u8)info.byBlockA[0], c.len >= 12 + 9 ? 0xA0 : 0) << c.len;
    }
    LANYX_UBOOT_DEVICE_INFO info;
    UBootReadAnnouncement((const u8*)a.data(), (u32)a.size(), &info);
    EXPECT_EQ(info.szTextC[127], 'z');
}

TEST(UBootDatagram, ReplyLayout)
{
    u8 mac[6] = {1, 2, 3, 4, 5, 6};
    u8 out[UBOOT_REPLY_LEN];
    memset(out, 0xEE, sizeof(out));
    // 10.77.0.9 and 192.168.1.200 as the core's text-to-int gives them.
    UBootBuildReply(out, mac, 0x09004D0Au, 0xC801A8C0u, 8800);
    std::string want = "000000a0" "51565753" "02000000" "010203040506" "0000" "0a4d0009" "c0a801c8" "2260";
    EXPECT_EQ(LanyxTest::HexOf(out, 30), want);
    for (size_t i = 30; i < sizeof(out); ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
}

} // namespace
