/*
 * Checks how address records are built, read from text, written as text and converted to and from
 * system socket addresses. RoundTrip reads a text to bytes and writes it back, giving a word in
 * place of the text on failure, so whole tables compare as plain strings. One table is checked
 * against a Python peer given the same texts, the others against fixed results. The later tests
 * cover byte order, text buffers used by several threads at once, and the addresses of a real
 * socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zem_addr.h"
#include "zem_socket.h"

namespace
{

// Passes the texts as single-quoted shell arguments, so a text must not hold a quote itself, and
// returns the peer's output lines in the order printed. The result is empty when the pipe cannot
// be opened.
std::vector<std::string> RunAddrPeer(const std::vector<std::string>& texts)
{
    std::string cmd = std::string(LANYX_PYTHON) + " " + LANYX_TEST_DIR "/peers/addr_peer.py";
    for (const std::string& t : texts)
        cmd += " '" + t + "'";
    std::vector<std::string> lines;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == NULL)
        return lines;
    char buf[256];
    // A line longer than 255 characters, newline included, would arrive in pieces and shift the
    // results after it against their texts.
    while (fgets(buf, sizeof(buf), f) != NULL)
    {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(f);
    return lines;
}

// "ERR" means the reader refused the text, "NULL" that the writer refused the bytes. The peer's
// lines are compared with this result directly, so it has to use the same word for a refused text.
std::string RoundTrip(const std::string& text)
{
    u8 bytes[16];
    if (ZEM_InetPton(text.c_str(), bytes) != 0)
        return "ERR";
    char out[ZEM_ADDR_STRLEN];
    i32 family = text.find(':') != std::string::npos ? ZEM_AF_INET6 : ZEM_AF_INET;
    const char* p = ZEM_InetNtop(family, bytes, out, sizeof(out));
    return p ? std::string(p) : "NULL";
}

} // namespace

TEST(ZemAddr, RecordLayout)
{
    ZEM_ADDR_T a;
    ASSERT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET, "", 8000, &a), 0);
    const u8* raw = (const u8*)&a;
    EXPECT_EQ(a.wFamily, 2);
    EXPECT_EQ(a.dwAddr4, 0u);
    // 8000 is 0x1F40, so 0x1F before 0x40 shows the port is stored in network order whatever the
    // host's own order is.
    EXPECT_EQ(raw[2], 0x1F);
    EXPECT_EQ(raw[3], 0x40);
    EXPECT_EQ(ZEM_GetAddrPort(&a), 8000);
    EXPECT_EQ(ZEM_GetAddrLen(&a), 16u);

    ASSERT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET6, NULL, 554, &a), 0);
    EXPECT_EQ(a.wFamily, 23);
    EXPECT_EQ(ZEM_GetAddrPort(&a), 554);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.byAddr6[i], 0);
    EXPECT_EQ(ZEM_GetAddrLen(&a), 28u);

    // An unknown family is refused with and without a text; leaving the text out does not skip the
    // family check.
    EXPECT_EQ(ZEM_MakeAddrByString(7, NULL, 1, &a), -1);
    EXPECT_EQ(ZEM_MakeAddrByString(7, "1.2.3.4", 1, &a), -1);
    EXPECT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET, "1.2.3.4", 1, NULL), -1);
}

// The last part of a shorter form fills the bytes that are left: in "10.1.1" the final 1 covers
// two bytes and gives 0.1. Broadcast matters because its value, all bits set, is also what
// inet_addr returns for an error.
TEST(ZemAddr, MakeAddrByStringIpv4FormsAndBroadcast)
{
    struct Case { const char* text; const char* expect; };
    const Case cases[] = {
        {"255.255.255.255", "255.255.255.255"},   // broadcast replies need it
        {"10.1.1", "10.1.0.1"},                   // shorter dotted form
        {"0x7f.1", "127.0.0.1"},                  // hexadecimal part
        {"010.0.0.1", "8.0.0.1"},                 // octal part
        {"192.168.1.20", "192.168.1.20"},
        {"1.2.3.256", NULL},
        {"host.example", NULL},
    };
    for (const Case& c : cases)
    {
        ZEM_ADDR_T a;
        i32 r = ZEM_MakeAddrByString(ZEM_AF_INET, c.text, 69, &a);
        if (c.expect == NULL)
        {
            EXPECT_EQ(r, -1) << c.text;
            continue;
        }
        ASSERT_EQ(r, 0) << c.text;
        EXPECT_STREQ(ZEM_GetAddrString(&a), c.expect) << c.text;
        EXPECT_EQ(ZEM_GetAddrPort(&a), 69);
    }
}

TEST(ZemAddr, TextRoundTripMatchesSystemConverters)
{
    const std::vector<std::string> texts = {
        "0.0.0.0", "127.0.0.1", "255.255.255.255", "10.1.2.3",
        "::", "::1", "1::", "2001:db8::1", "2001:db8:0:0:1:0:0:1",
        "::ffff:10.1.2.3", "::ffff:a01:203", "::10.1.2.3", "fe80::1:2:3:4",
        "1:2:3:4:5:6:7:8", "1:0:0:2:0:0:0:3", "ABCD:EF01::", "0:0:1::",
        "2001:db8:85a3::8a2e:370:7334", "1:2:3:4:5:6:1.2.3.4", "::2:3",
        "1.2.3.256", "1.2.3.4.5", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::",
        "1.2.3", ":::", "g::1",
    };
    std::vector<std::string> expect = RunAddrPeer(texts);
    // Has to stop the test here: with fewer lines than texts, the loop below would index past the
    // end of expect.
    ASSERT_EQ(expect.size(), texts.size()) << "address peer did not run";
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(RoundTrip(texts[i]), expect[i]) << texts[i];
}

// A fixed table instead of the peer, for rules that belong to this reader. Leading zeros are
// decimal here, while ZEM_MakeAddrByString above reads "010" as octal 8.
TEST(ZemAddr, ReaderRulesOfTheRuntime)
{
    struct Case { const char* text; const char* expect; };
    const Case cases[] = {
        {" 1 : : 2 ", "1::2"},          // white space is dropped
        {"\t1:: 2\n", "1::2"},
        {"01.002.3.4", "1.2.3.4"},      // leading zeros read as decimal
        {"1.2..3", NULL},
        {".1.2.3", NULL},
        {"1.2.3.4.", NULL},
        {"1:2:3:4:5:6:7:8::", "1:2:3:4:5:6:7:8"},   // eight groups with a gap
        {"1:2:3:4:5:6:7:1.2.3.4", NULL},            // embedded IPv4 after 7 groups
        {"12345:1::", NULL},
        {"1:2:3:4:5:6:7:8:9:10:11", NULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundTrip(c.text), c.expect ? c.expect : "ERR") << c.text;

    // 302 characters, far beyond a valid address: the reader has to refuse the length and not just
    // the digits.
    std::string longText(300, '1');
    longText += "::";
    u8 out[16];
    EXPECT_EQ(ZEM_InetPton(longText.c_str(), out), -1);
    EXPECT_EQ(ZEM_InetPton(NULL, out), -1);
}

TEST(ZemAddr, TextBufferLimits)
{
    ZEM_ADDR_T a;
    ASSERT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET, "192.168.100.200", 1, &a), 0);
    char buf[32];
    EXPECT_EQ(ZEM_GetAddrStringEx(&a, buf, 15), nullptr);     // 15 chars, no room for NUL
    EXPECT_STREQ(ZEM_GetAddrStringEx(&a, buf, 16), "192.168.100.200");
    EXPECT_EQ(ZEM_GetAddrStringEx(&a, NULL, 16), nullptr);
    EXPECT_EQ(ZEM_GetAddrStringEx(&a, buf, 0), nullptr);

    // The size counts the closing NUL: "2001:db8::1" has 11 characters, so 11 is refused and 12 is
    // just enough.
    ASSERT_EQ(ZEM_MakeAddrByString(ZEM_AF_INET6, "2001:db8::1", 1, &a), 0);
    EXPECT_EQ(ZEM_GetAddrStringEx(&a, buf, 11), nullptr);
    EXPECT_STREQ(ZEM_GetAddrStringEx(&a, buf, 12), "2001:db8::1");

    a.wFamily = 0;
    EXPECT_EQ(ZEM_GetAddrString(&a), nullptr);
    EXPECT_EQ(ZEM_GetAddrString(NULL), nullptr);
    u8 b4[4] = {1, 2, 3, 4};
    // 10 is AF_INET6 on Linux. The writer takes the runtime's own family numbers, 2 and 23, and
    // not the system's.
    EXPECT_EQ(ZEM_InetNtop(10, b4, buf, sizeof(buf)), nullptr);
}

TEST(ZemAddr, BuildersAndGetters)
{
    ZEM_ADDR_T a;
    EXPECT_EQ(ZEM_MakeAddr4(0, 1, NULL), -1);
    // The IPv4 value goes in and comes out in network order, as inet_addr makes it, while ports
    // are passed in host order.
    ASSERT_EQ(ZEM_MakeAddr4(inet_addr("10.0.0.7"), 4000, &a), 0);
    u32 v4 = 0;
    EXPECT_EQ(ZEM_GetAddr4(&a, &v4), 0);
    EXPECT_EQ(v4, inet_addr("10.0.0.7"));
    u8 v6[16];
    // Asking a record for the address of the other family fails instead of returning bytes that
    // mean something else.
    EXPECT_EQ(ZEM_GetAddr6(&a, v6), -1);
    EXPECT_EQ(ZEM_GetAddrType(&a), 2);
    EXPECT_EQ(ZEM_GetAddrType(NULL), -1);
    EXPECT_EQ(ZEM_GetAddrPort(NULL), 0);
    EXPECT_EQ(ZEM_SetAddrPort(&a, 4001), 0);
    EXPECT_EQ(ZEM_GetAddrPort(&a), 4001);
    EXPECT_EQ(ZEM_SetAddrPort(NULL, 1), -1);

    ZEM_ADDR_EXP_T exp;
    ASSERT_EQ(ZEM_GetAddrExp(&a, &exp), 0);
    EXPECT_EQ(exp.iFamily, 2);
    EXPECT_EQ(exp.wPort, 4001);
    EXPECT_EQ(memcmp(exp.byAddr, &v4, 4), 0);
    EXPECT_EQ(ZEM_GetAddrExp(&a, NULL), -1);

    u8 bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    ASSERT_EQ(ZEM_MakeAddr6(bytes, 80, &a), 0);
    EXPECT_EQ(a.wFamily, 23);
    EXPECT_EQ(a.dwAddr4, 0u);
    EXPECT_EQ(a.dwScopeId, 0u);
    EXPECT_EQ(ZEM_GetAddr4(&a, &v4), -1);
    ASSERT_EQ(ZEM_GetAddr6(&a, v6), 0);
    EXPECT_EQ(memcmp(v6, bytes, 16), 0);
    EXPECT_STREQ(ZEM_GetAddrString(&a), "2001:db8::9");
    ASSERT_EQ(ZEM_GetAddrExp(&a, &exp), 0);
    EXPECT_EQ(exp.iFamily, 23);
    EXPECT_EQ(memcmp(exp.byAddr, bytes, 16), 0);

    // A system socket address of either family becomes a record with 2 / 23.
    sockaddr_in6 sin6;
    memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(443);
    memcpy(&sin6.sin6_addr, bytes, 16);
    ASSERT_EQ(ZEM_MakeAddr(&sin6, sizeof(sin6), &a), 0);
    EXPECT_EQ(a.wFamily, 23);
    EXPECT_EQ(ZEM_GetAddrPort(&a), 443);
    EXPECT_EQ(ZEM_MakeAddr(&sin6, 0, &a), -1);
    EXPECT_EQ(ZEM_MakeAddr(NULL, 16, &a), -1);

    sockaddr_storage ss;
    u32 len = 0;
    ASSERT_EQ(ZEM_AddrToSys(&a, &ss, &len), 0);
    EXPECT_EQ(len, sizeof(sockaddr_in6));
    EXPECT_EQ(((sockaddr*)&ss)->sa_family, AF_INET6);
    ZEM_ADDR_T back;
    ASSERT_EQ(ZEM_AddrFromSys(&ss, len, &back), 0);
    // Compares the whole record, so the way back has to fill the fields outside address and port
    // with the same values too.
    EXPECT_EQ(memcmp(&back, &a, sizeof(a)), 0);
    a.wFamily = 0;
    EXPECT_EQ(ZEM_AddrToSys(&a, &ss, &len), -1);
}

// The comparison with the system's functions is needed beside the round trips: a pair that swapped
// nothing would pass those as well.
TEST(ZemAddr, ByteOrder)
{
    EXPECT_EQ(ZEM_Htons(0x1234), htons(0x1234));
    EXPECT_EQ(ZEM_Ntohs(ZEM_Htons(0xBEEF)), 0xBEEF);
    EXPECT_EQ(ZEM_Htonl(0x01020304u), htonl(0x01020304u));
    EXPECT_EQ(ZEM_Ntohl(ZEM_Htonl(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(ZemAddr, PerThreadTextBuffer)
{
    ZEM_ADDR_T a, b;
    ZEM_MakeAddrByString(ZEM_AF_INET, "10.0.0.1", 1, &a);
    ZEM_MakeAddrByString(ZEM_AF_INET6, "fe80::abcd", 1, &b);
    const char* mine = ZEM_GetAddrString(&a);
    std::string otherText;
    const char* otherPtr = NULL;
    std::thread t([&] {
        otherPtr = ZEM_GetAddrString(&b);
        // Copied inside the thread, because its text buffer may be gone after the join; otherPtr
        // is later compared as an address but not read.
        otherText = otherPtr ? otherPtr : "";
    });
    t.join();
    EXPECT_NE(mine, otherPtr);
    // The other thread has written its own text since this pointer was returned, so a buffer
    // shared by both would now show "fe80::abcd".
    EXPECT_STREQ(mine, "10.0.0.1");
    EXPECT_EQ(otherText, "fe80::abcd");

    // Many threads at once each keep their own text.
    std::vector<std::thread> threads;
    // One int for each thread, so the counters need no lock; the main thread reads them after the
    // joins.
    std::vector<int> bad(8, 0);
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back([i, &bad] {
            ZEM_ADDR_T r;
            char want[32];
            snprintf(want, sizeof(want), "10.0.%d.%d", i, i + 1);
            ZEM_MakeAddrByString(ZEM_AF_INET, want, 1, &r);
            for (int k = 0; k < 2000; ++k)
            {
                const char* p = ZEM_GetAddrString(&r);
                if (p == NULL || strcmp(p, want) != 0)
                    ++bad[i];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bad[i], 0);
}

TEST(ZemAddr, AddrBySockFd)
{
    ZEM_SOCKET s = ZEM_CreateSocket(ZEM_AF_INET6, ZEM_SOCK_DGRAM, 0);
    ASSERT_NE(s, ZEM_INVALID_SOCKET);
    ZEM_ADDR_T a;
    // Port 0 lets the system choose a free port, which is why the bound port is checked below for
    // being nonzero.
    ZEM_MakeAddrByString(ZEM_AF_INET6, "::1", 0, &a);
    ASSERT_EQ(ZEM_Bind(s, &a), 0);
    ZEM_ADDR_T local, peer;
    // At least one of the two outputs has to be given.
    EXPECT_EQ(ZEM_GetAddrBySockFd(s, NULL, NULL), -1);
    EXPECT_EQ(ZEM_GetAddrBySockFd(s, NULL, &peer), -1);   // not connected
    ASSERT_EQ(ZEM_GetAddrBySockFd(s, &local, NULL), 0);
    EXPECT_EQ(local.wFamily, 23);
    EXPECT_NE(ZEM_GetAddrPort(&local), 0);
    EXPECT_STREQ(ZEM_GetAddrString(&local), "::1");
    // The datagram socket is connected to its own address, so local and peer must come out as
    // equal records without a second socket.
    ASSERT_EQ(ZEM_ConnectWithTimeOut(s, &local, ZEM_INFINITE), 0);
    ASSERT_EQ(ZEM_GetAddrBySockFd(s, &local, &peer), 0);
    EXPECT_EQ(memcmp(&local, &peer, sizeof(local)), 0);
    ZEM_CloseSocket(s, 0);
}
