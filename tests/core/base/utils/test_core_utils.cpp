// Core utility functions: IPv4/IPv6 texts, addresses, texts and paths, hex, random.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <unistd.h>
#include <set>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "pellum_memory_text.h"
#include "zem_addr.h"

TEST(CoreUtils, IPv4NumberFormsAndChecks)
{
    EXPECT_EQ(Utils_IPStrToInt("192.168.1.2"), 0x0201A8C0u);
    EXPECT_EQ(Utils_IPStrToInt("256.1.1.1"), 0u);
    EXPECT_EQ(Utils_IPStrToInt("1.2.3"), 0u);
    EXPECT_EQ(Utils_IPStrToInt(nullptr), 0u);
    char sz[16];
    Utils_IntToIPStr(0xC0A80102u, sz);
    EXPECT_STREQ(sz, "192.168.1.2");

    struct Case
    {
        const char* pText;
        BOOL bOk;
        u32 bIPv6;
    };
    const Case kCases[] = {{"10.0.0.1", TRUE, 0},   {"fe80::1", TRUE, 1},   {"10.0.0", FALSE, 0},
                           {"10.0.0.256", FALSE, 0}, {"1.2.3.4.5", FALSE, 0}, {"abcdef", FALSE, 0},
                           {"", FALSE, 0},           {"::1", TRUE, 1},       {"a:", FALSE, 0}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.pText);
        u32 b = 7;
        EXPECT_EQ(Utils_IsIPAddr(c.pText, &b), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(b, c.bIPv6);
        }
    }
    EXPECT_TRUE(Utils_IsIPAddr("10.0.0.1", nullptr));
    EXPECT_TRUE(Utils_IsDomainName("www.example.com"));
    EXPECT_FALSE(Utils_IsDomainName("localhost"));
    EXPECT_FALSE(Utils_IsDomainName("10.0.0.1"));
}

TEST(CoreUtils, IPv6TextsAndMakeAddr)
{
    u8 by[16];
    EXPECT_EQ(Utils_IPv6StrToBytes("fe80::1", by), 0);
    EXPECT_EQ(by[0], 0xfe);
    EXPECT_EQ(by[1], 0x80);
    EXPECT_EQ(by[15], 1);
    char sz[128] = {0};
    Utils_IPv6BytesToStr(by, sz);
    EXPECT_STREQ(sz, "fe80::1");
    EXPECT_EQ(Utils_IPv6StrToBytes("not an address", by), 0);
    for (u8 b : by)
        EXPECT_EQ(b, 0);

    ZEM_ADDR_T a;
    EXPECT_EQ(Utils_MakeAddr(23, "[fe80::1]", 80, &a), 0);
    EXPECT_EQ(a.wFamily, 23);
    EXPECT_EQ(ZEM_GetAddrPort(&a), 80);
    EXPECT_EQ(a.byAddr6[0], 0xfe);
    EXPECT_EQ(a.byAddr6[15], 1);
    EXPECT_EQ(Utils_MakeAddr(23, "[]", 80, &a), -1);
    EXPECT_EQ(Utils_MakeAddr(2, "127.0.0.1", 8080, nullptr), -1);
    ASSERT_EQ(Utils_MakeAddr(2, "127.0.0.1", 8080, &a), 0);
    char szText[64];
    u16 wPort = 0;
    EXPECT_TRUE(Utils_GetAddrStringPort(a, szText, sizeof(szText), &wPort));
    EXPECT_STREQ(szText, "127.0.0.1");
    EXPECT_EQ(wPort, 8080);
    EXPECT_FALSE(Utils_GetAddrStringPort(a, nullptr, 0, &wPort));
}

TEST(CoreUtils, DomainParseIsBounded)
{
    char szOut[8];
    memset(szOut, 'x', sizeof(szOut));
    Utils_DomainParse("1234567890123", szOut, sizeof(szOut));  // no letter: copied, cut to the buffer
    EXPECT_STREQ(szOut, "1234567");
    char szSame[32] = "localhost";
    Utils_DomainParse(szSame, szSame, sizeof(szSame));
    EXPECT_STREQ(szSame, "localhost");
    GetCoreGlobalCtrl()->SetLastError(0);
    Utils_DomainParse(nullptr, szOut, sizeof(szOut));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
}

TEST(CoreUtils, TextsAndPaths)
{
    char szOut[16];
    EXPECT_TRUE(Utils_GetSubString("a=1&b=2", 7, "b=", nullptr, szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "2");
    EXPECT_FALSE(Utils_GetSubString("a=1&b=2", 7, "b=", nullptr, szOut, 1));
    EXPECT_TRUE(Utils_GetSubString("a=1&b=2", 7, "a=", "&", szOut, sizeof(szOut)));
    EXPECT_STREQ(szOut, "1");
    EXPECT_FALSE(Utils_GetSubString("a=1&b=2", 7, nullptr, nullptr, szOut, sizeof(szOut)));
    EXPECT_FALSE(Utils_GetSubString("a=1&b=2", 7, "z=", nullptr, szOut, sizeof(szOut)));

    const char* pSrc = "hello world";
    EXPECT_EQ(Utils_StrnStr(pSrc, "world", 11), pSrc + 6);
    EXPECT_EQ(Utils_StrnStr(pSrc, "world", 10), nullptr);
    EXPECT_EQ(Utils_StrnStr(pSrc, "", 3), pSrc);
    EXPECT_EQ(Utils_StrnStr(nullptr, "a", 3), nullptr);

    char szPath[16] = "a\\b\\";
    EXPECT_TRUE(Utils_NormalizePath(szPath, sizeof(szPath), 0));
    EXPECT_STREQ(szPath, "a/b");
    char szPath2[16] = "a\\b";
    EXPECT_TRUE(Utils_NormalizePath(szPath2, sizeof(szPath2), 1));
    EXPECT_STREQ(szPath2, "a/b/");
    char szFull[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(Utils_NormalizePath(szFull, sizeof(szFull), 0));

    char szSlash[261] = "c:///logs//x";
    Utils_RemoveDoubleSlash(szSlash);
    EXPECT_STREQ(szSlash, "c:/logs/x");

    EXPECT_STREQ(Utils_GetFileName("/a/b\\c.so"), "c.so");
    EXPECT_STREQ(Utils_GetFileName("c.so"), "c.so");
    char szPart[64] = {0};
    EXPECT_TRUE(Utils_GetLastPathPart("/a/b/c", szPart));
    EXPECT_STREQ(szPart, "/c");
    EXPECT_FALSE(Utils_GetLastPathPart("", szPart));

    std::string strDir = std::string("/tmp/core_utils_") + std::to_string(getpid());
    char szDirs[261] = {0};
    snprintf(szDirs, sizeof(szDirs), "%s\\a\\b", strDir.c_str());
    EXPECT_TRUE(Utils_MakeDirs(szDirs));
    EXPECT_EQ(std::string(szDirs), strDir + "/a/b/");
    EXPECT_EQ(access((strDir + "/a/b").c_str(), F_OK), 0);
    rmdir((strDir + "/a/b").c_str());
    rmdir((strDir + "/a").c_str());
    rmdir(strDir.c_str());

    char szExe[261];
    ASSERT_TRUE(Utils_GetCurExeDir(szExe, sizeof(szExe)));
    EXPECT_EQ(szExe[strlen(szExe) - 1], '/');
    EXPECT_FALSE(Utils_GetCurExeDir(szExe, 1));
}

TEST(CoreUtils, HexTexts)
{
    u8 by[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(HexStringToByteArray("0a1B", 4, by, sizeof(by)));
    EXPECT_EQ(by[0], 0x0a);
    EXPECT_EQ(by[1], 0x1b);
    EXPECT_EQ(by[2], 0xEE);
    // A bad pair is reported and its byte left untouched (no stale value).
    u8 by2[3] = {0x11, 0x22, 0x33};
    EXPECT_FALSE(HexStringToByteArray("ffzz01", 6, by2, sizeof(by2)));
    EXPECT_EQ(by2[0], 0xff);
    EXPECT_EQ(by2[1], 0x22);
    EXPECT_EQ(by2[2], 0x01);
    EXPECT_TRUE(HexStringToByteArray("abcdef", 6, by2, 1));  // stops at the output size
    EXPECT_EQ(by2[0], 0xab);

    const u8 src[2] = {0xAB, 0x01};
    char sz4[4];
    ByteArrayToHexString(src, 2, sz4, 4);
    EXPECT_EQ(std::string(sz4, 4), "ab01");
    char sz5[5];
    ByteArrayToHexString(src, 2, sz5, 5);
    EXPECT_STREQ(sz5, "ab01");
    char sz3[3] = {'x', 'x', 'x'};
    ByteArrayToHexString(src, 2, sz3, 3);
    EXPECT_EQ(sz3[0], 0);
}

TEST(CoreUtils, HexDecodingNeverWritesPastTheOutput)
{
    // 40 hex digits (20 bytes) into outputs of 1, 3 and 16 bytes: each is
    // filled, and the guard bytes right behind it stay as they were.
    const char* pHex = "00112233445566778899aabbccddeeff01234567";
    const u32 aOutLen[] = {1, 3, 16};
    for (u32 dwOutLen : aOutLen)
    {
        u8 buf[16 + 8];
        memset(buf, 0xA5, sizeof(buf));
        EXPECT_TRUE(HexStringToByteArray(pHex, 40, buf, dwOutLen)) << dwOutLen;
        for (u32 i = 0; i < dwOutLen; ++i)
            EXPECT_EQ(buf[i], (u8)(0x11 * (i % 16))) << dwOutLen << " byte " << i;
        for (u32 i = dwOutLen; i < sizeof(buf); ++i)
            EXPECT_EQ(buf[i], 0xA5) << dwOutLen << " guard " << i;

        memset(buf, 0xA5, sizeof(buf));
        Pellum_HexStringToByteArray(pHex, 40, buf, dwOutLen);
        EXPECT_EQ(buf[dwOutLen - 1], (u8)(0x11 * ((dwOutLen - 1) % 16)));
        EXPECT_EQ(buf[dwOutLen], 0xA5) << dwOutLen;
    }
    // An odd digit at the end, or a length shorter than the text, is not read.
    u8 by[3] = {0xA5, 0xA5, 0xA5};
    EXPECT_TRUE(HexStringToByteArray("abc", 3, by, sizeof(by)));
    EXPECT_EQ(by[0], 0xab);
    EXPECT_EQ(by[1], 0xA5);
    EXPECT_TRUE(HexStringToByteArray("abcdef", 2, by, sizeof(by)));
    EXPECT_EQ(by[1], 0xA5);
}

TEST(CoreUtils, RandomTextsDoNotRepeat)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
    {
        char sz[33] = {0};
        Utils_GetRandomHex32(sz);
        EXPECT_EQ(strlen(sz), 32u);
        for (char c : std::string(sz))
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        seen.insert(sz);
    }
    EXPECT_EQ(seen.size(), 200u);
    char sz5[6] = {0, 0, 0, 0, 0, 'Z'};
    Utils_GetRandomHex(sz5, 5);
    EXPECT_EQ(sz5[5], 'Z');
    EXPECT_NE(sz5[4], 0);
    std::set<u32> nums;
    for (int i = 0; i < 100; ++i)
    {
        u32 n = Utils_GetRandom(1);
        EXPECT_LE(n, 32767u);
        nums.insert(n);
    }
    EXPECT_GT(nums.size(), 50u);
    char sz16[17] = {0};
    Utils_GetRandomHexSSL(sz16, 16);
    EXPECT_EQ(strlen(sz16), 16u);
}

TEST(CoreUtils, MqttNamesAndThreadPool)
{
    EXPECT_STREQ(Utils_GetMqttMsgTypeName(1), "MSG_CONNECT");
    EXPECT_STREQ(Utils_GetMqttMsgTypeName(14), "MSG_DISCONNECT");
    EXPECT_STREQ(Utils_GetMqttMsgTypeName(111), "MSG_PRIVATE_INIT_AUTH_CONTEXT");
    EXPECT_STREQ(Utils_GetMqttMsgTypeName(5), "NULL");

    static std::atomic<int> s_iRuns{0};
    ZEM_THREADPOOLFLEX_T h = Utils_CreateThreadPool(
        [](void*) -> void* {
            s_iRuns++;
            return nullptr;
        },
        0);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Utils_PostWorkToThreadPool(h, 0, nullptr));
    for (int i = 0; i < 2000 && s_iRuns.load() < 10; ++i)
        usleep(1000);
    EXPECT_EQ(s_iRuns.load(), 10);
    EXPECT_TRUE(Utils_DestroyThreadPool(h));
    EXPECT_FALSE(Utils_PostWorkToThreadPool(nullptr, 0, nullptr));
    EXPECT_FALSE(Utils_DestroyThreadPool(nullptr));
}
