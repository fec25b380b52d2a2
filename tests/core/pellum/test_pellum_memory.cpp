// Memory, text and address calls of the core interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"

namespace {

bool AllZero(const u8* p, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

class PellumMemory : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Pellum_Init()); }
    void TearDown() override { EXPECT_TRUE(Pellum_Fini()); }
};

} // namespace

TEST_F(PellumMemory, NewMemorySizeClassTable)
{
    struct { u32 dwSize; u32 dwReal; i32 iClass; } cases[] = {
        {1, 32, 10}, {32, 32, 10}, {33, 64, 11}, {1000, 1024, 15}, {65537, 131072, 22},
        {1048577, 2097152, 26}, {2097152, 2097152, 26}, {2097153, 2097153, -1},
    };
    for (const auto& c : cases)
    {
        u32 dwReal = 0;
        u8* p = (u8*)Pellum_NewMemory(c.dwSize, &dwReal);
        ASSERT_NE(nullptr, p) << c.dwSize;
        EXPECT_EQ(c.dwReal, dwReal) << c.dwSize;
        EXPECT_TRUE(AllZero(p, dwReal)) << c.dwSize;
        if (c.iClass >= 0)
        {
            // A pool block: its header holds the index of the class's pool.
            i32 iIndex;
            memcpy(&iIndex, p - 4, 4);
            EXPECT_EQ(Pellum_GetMemPoolIndex((u32)c.iClass), iIndex) << c.dwSize;
        }
        memset(p, 0xAB, dwReal);
        Pellum_DelMemory(p);
        // A class block comes back cleared even after a dirty release.
        u8* q = (u8*)Pellum_NewMemory(c.dwSize, nullptr);
        ASSERT_NE(nullptr, q);
        EXPECT_TRUE(AllZero(q, c.dwSize));
        Pellum_DelMemory(q);
    }
    EXPECT_EQ(nullptr, Pellum_NewMemory(0, nullptr));
}

TEST_F(PellumMemory, PoolIndexAndPoolCalls)
{
    EXPECT_GE(Pellum_GetMemPoolIndex(10), 0);
    EXPECT_GE(Pellum_GetMemPoolIndex(26), 0);
    for (u32 c : {5u, 7u, 9u, 27u, 100u})
        EXPECT_EQ(-1, Pellum_GetMemPoolIndex(c)) << c;

    i32 iPool = Pellum_CreateMemoryPool(200, 4, 64, 0, 0);
    ASSERT_GE(iPool, 0);
    void* p = Pellum_NewPoolMemory(iPool, 200);
    ASSERT_NE(nullptr, p);
    memset(p, 1, 200);
    EXPECT_TRUE(Pellum_DelPoolMemory(p));
    EXPECT_TRUE(Pellum_ReleaseMemoryPool(iPool));
    Pellum_ReleaseAllIdleMemPool();

    void* a = Pellum_NewArray(10);
    ASSERT_NE(nullptr, a);
    Pellum_DelArray(a);
    Pellum_DelArray(nullptr);
}

TEST(PellumMemoryNoInit, InitRowsAndPoolsOff)
{
    // Rows with the init check fail before the start-up with last error 3.
    Pellum_SetLastError(0);
    EXPECT_EQ(nullptr, Pellum_NewPoolMemory(0, 10));
    EXPECT_EQ(3u, Pellum_GetLastError());
    EXPECT_EQ(-1, Pellum_CreateMemoryPool(32, 1, 1, 0, 0));
    EXPECT_FALSE(Pellum_IsIPv6Addr("::1"));
    EXPECT_EQ(0, Pellum_ReleaseAllIdleMemPool());
    // Rows without it work.
    EXPECT_TRUE(Pellum_IsIPAddr("10.1.2.3"));
    // Pools on but no memory manager before the start-up: no block.
    u32 dwReal = 0;
    EXPECT_EQ(nullptr, Pellum_NewMemory(100, &dwReal));
    void* p = nullptr;

    // Pools switched off by the initial configuration.
    u32 dwBlock[PELLUM_MEMPOOL_CFG_WORDS] = {1};
    ASSERT_TRUE(Pellum_SetInitCfg(ENUM_PELLUM_INIT_CFG_MEMPOOL, dwBlock));
    ASSERT_TRUE(Pellum_Init());
    p = Pellum_NewMemory(100, &dwReal);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(100u, dwReal);
    Pellum_DelMemory(p);
    EXPECT_EQ(-1, Pellum_GetMemPoolIndex(10));
    EXPECT_EQ(-1, Pellum_CreateMemoryPool(32, 1, 1, 0, 0));
    p = Pellum_NewPoolMemory(3, 64);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(Pellum_DelPoolMemory(p));
    EXPECT_TRUE(Pellum_Fini());
    dwBlock[0] = 0;
    ASSERT_TRUE(Pellum_SetInitCfg(ENUM_PELLUM_INIT_CFG_MEMPOOL, dwBlock));
}

TEST(PellumText, A2UTF8AndUTF82A)
{
    u8 byOut[32];
    u32 dwLen = 99;
    // Already UTF-8: copied unchanged.
    memset(byOut, 0, sizeof(byOut));
    ASSERT_TRUE(Pellum_A2UTF8((const u8*)"\xE4\xB8\xAD" "abc", 6, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(6u, dwLen);
    EXPECT_EQ(0, memcmp(byOut, "\xE4\xB8\xAD" "abc", 6));
    // GB18030 text converted.
    ASSERT_TRUE(Pellum_A2UTF8((const u8*)"\xD6\xD0\xCE\xC4", 4, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(6u, dwLen);
    EXPECT_STREQ("\xE4\xB8\xAD\xE6\x96\x87", (const char*)byOut);
    // Output too small: 43 and pOut left as it was.
    memset(byOut, 0x5A, sizeof(byOut));
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_A2UTF8((const u8*)"\xD6\xD0\xCE\xC4", 4, byOut, 5, &dwLen));
    EXPECT_EQ(43u, Pellum_GetLastError());
    EXPECT_EQ(0x5A, byOut[0]);
    // Exactly fitting: no terminator is added.
    ASSERT_TRUE(Pellum_A2UTF8((const u8*)"\xD6\xD0\xCE\xC4", 4, byOut, 6, &dwLen));
    EXPECT_EQ(0x5A, byOut[6]);
    // NULL output with input: 17; empty input: TRUE with length 0.
    EXPECT_FALSE(Pellum_A2UTF8((const u8*)"\xD6\xD0", 2, nullptr, 10, &dwLen));
    EXPECT_EQ(17u, Pellum_GetLastError());
    dwLen = 7;
    EXPECT_TRUE(Pellum_A2UTF8((const u8*)"", 0, nullptr, 0, &dwLen));
    EXPECT_EQ(0u, dwLen);
    // The copy stops at the first NUL.
    dwLen = 7;
    EXPECT_TRUE(Pellum_A2UTF8((const u8*)"\0\xD6\xD0", 3, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(0u, dwLen);

    // UTF-8 to GB18030, and a sequence iconv rejects.
    ASSERT_TRUE(Pellum_UTF82A((const u8*)"\xE4\xB8\xAD\xE6\x96\x87", 6, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(4u, dwLen);
    EXPECT_EQ(0, memcmp(byOut, "\xD6\xD0\xCE\xC4", 4));
    EXPECT_FALSE(Pellum_UTF82A((const u8*)"a\xFF" "b", 3, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(17u, Pellum_GetLastError());
    EXPECT_FALSE(Pellum_UTF82A((const u8*)"a", 1, nullptr, 4, &dwLen));
    EXPECT_EQ(17u, Pellum_GetLastError());
}

TEST(PellumText, CompareUTF8WithA)
{
    Pellum_SetLastError(99);
    EXPECT_EQ(0, Pellum_CompareUTF8WithA("same", "same"));
    EXPECT_EQ(0u, Pellum_GetLastError());
    EXPECT_EQ(0, Pellum_CompareUTF8WithA("\xE4\xB8\xAD", "\xD6\xD0"));
    EXPECT_LT(Pellum_CompareUTF8WithA("abc", "abd"), 0);
    EXPECT_GT(Pellum_CompareUTF8WithA("abd", "abc"), 0);
    EXPECT_EQ(0, Pellum_CompareUTF8WithA("", ""));
    EXPECT_GT(Pellum_CompareUTF8WithA("a", ""), 0);
    // Failures return -1 too, but leave a nonzero last error.
    EXPECT_EQ(-1, Pellum_CompareUTF8WithA(nullptr, "a"));
    EXPECT_EQ(17u, Pellum_GetLastError());
    Pellum_SetLastError(0);
    EXPECT_EQ(-1, Pellum_CompareUTF8WithA("a", "\x81"));  // cut GB18030 sequence
    EXPECT_NE(0u, Pellum_GetLastError());
}

TEST(PellumText, RemoveCRLF)
{
    struct { std::string sIn; std::string sOut; std::string sOutPlus; } cases[] = {
        {"ab\r\ncd\r\n", "abcd", "abcd"},
        {"a+b\r\n", "a+b", "a%2Bb"},
        {"abc", "abc", "abc"},               // last byte kept
        {"a\rb\nc", "a\rb\nc", "a\rb\nc"},   // lone CR and LF kept
        {"\r\r\n", "\r", "\r"},              // CR before a pair
        {"x\n\r\ny", "x\ny", "x\ny"},
        {"+", "+", "%2B"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        std::vector<u8> out(3 * c.sIn.size() + 1, 0);
        u32 n = Pellum_RemoveCRLF((const u8*)c.sIn.data(), (u32)c.sIn.size(), out.data());
        EXPECT_EQ(c.sOut, std::string((const char*)out.data(), n));
        std::fill(out.begin(), out.end(), 0);
        n = Pellum_RemoveCRLFEscapePlus((const u8*)c.sIn.data(), (u32)c.sIn.size(), out.data());
        EXPECT_EQ(c.sOutPlus, std::string((const char*)out.data(), n));
    }
}

TEST(PellumText, HexAndRandom)
{
    char szOut[8];
    memset(szOut, 'Z', sizeof(szOut));
    const u8 by[] = {0x0A, 0xFF};
    Pellum_HexEncode(by, 2, TRUE, szOut);
    EXPECT_STREQ("0AFF", szOut);
    EXPECT_EQ('Z', szOut[5]);  // exactly 2 x iLen + 1 bytes written
    Pellum_HexEncode(by, 2, FALSE, szOut);
    EXPECT_STREQ("0aff", szOut);

    u8 byBack[2] = {};
    Pellum_HexStringToByteArray("0aff", 4, byBack, 2);
    EXPECT_EQ(0, memcmp(by, byBack, 2));

    char szR1[33] = {}, szR2[33] = {};
    Pellum_GetRandomHex32(szR1);
    Pellum_GetRandomHex32(szR2);
    EXPECT_EQ(32u, strlen(szR1));
    EXPECT_STRNE(szR1, szR2);
    EXPECT_LE(Pellum_GetRandom(0), 32767u);
}

// The bounded decode at the core's door never writes past the size it is
// given: "Zm9vYmFy" is 6 bytes and a NUL.
TEST(PellumText, Base64DecodeBoundedByTheOutput)
{
    for (i32 size : {1, 6, 7, 12}) {
        std::vector<u8> out(16, 0xAA);
        i32 n = Pellum_Base64_DecodeBounded((const u8*)"Zm9vYmFy", 8, out.data(), size);
        EXPECT_EQ(n, size >= 7 ? 6 : -1) << size;
        for (size_t i = (size_t)size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << size << " at " << i;
        if (n == 6) {
            EXPECT_EQ(std::string((char*)out.data()), "foobar");
        }
    }
    u8 big[8];
    EXPECT_EQ(Pellum_Base64_DecodeBounded((const u8*)"not base64!", 11, big, sizeof(big)), -1);
}

TEST_F(PellumMemory, Addresses)
{
    EXPECT_EQ(0x0100007Fu, Pellum_IPStrToInt("127.0.0.1"));
    char szIP[16] = {};
    Pellum_IntToIPStr(0xC0A80001u, szIP);
    EXPECT_STREQ("192.168.0.1", szIP);
    u32 bIPv6 = 7;
    EXPECT_TRUE(Pellum_IsIPAddrEx("10.0.0.1", &bIPv6));
    EXPECT_EQ(0u, bIPv6);
    EXPECT_FALSE(Pellum_IsIPAddrEx(nullptr, &bIPv6));
    EXPECT_TRUE(Pellum_IsIPv6Addr("fe80::1234:5678:9abc:def0"));
    EXPECT_FALSE(Pellum_IsIPv6Addr("10.0.0.1"));
    EXPECT_TRUE(Pellum_IsDomainName("example.com"));
    u8 byAddr[16] = {};
    ASSERT_EQ(0, Pellum_IPv6StrToBytes("::1", byAddr));
    EXPECT_EQ(1, byAddr[15]);
    char szV6[128] = {};
    ASSERT_NE(nullptr, Pellum_IPv6BytesToStr(byAddr, szV6));
    EXPECT_STREQ("::1", szV6);
}
