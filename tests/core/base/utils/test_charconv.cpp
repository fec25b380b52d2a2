// Character-set conversion against Python's codecs, the UTF-8 check table and
// the host conversion function.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/utils/char_conv.h"
#include "base/global/core_global_ctrl.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

std::string FromHex(const std::string& sHex)
{
    std::string s;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        s.push_back((char)std::stoi(sHex.substr(i, 2), nullptr, 16));
    return s;
}

// Converts and returns the text in a cleared output buffer.
bool Convert(const std::string& sIn, u32 dwFrom, u32 dwTo, std::string* pOut, u32 dwOutSize = 4096)
{
    std::vector<u8> out(dwOutSize + 1, 0);
    BOOL b = CharEncodeConvert((const u8*)sIn.data(), (u32)sIn.size(), dwFrom, out.data(), dwOutSize, dwTo);
    *pOut = std::string((const char*)out.data());
    return b == TRUE;
}

} // namespace

TEST(CharConv, EncodingNames)
{
    struct { u32 dwNum; const char* pName; } cases[] = {
        {1, "GB18030"}, {2, "GBK"}, {3, "BIG5"}, {4, "SHIFT_JIS"}, {5, "EUC-KR"}, {6, "UTF-8"},
        {7, "ISO-8859-1"}, {12, "ISO-8859-6"}, {21, "ISO-8859-15"},
    };
    char szName[CHAR_ENCODE_NAME_SIZE];
    for (const auto& c : cases)
    {
        ASSERT_TRUE(CharEncodeFromIntToChar(c.dwNum, szName)) << c.dwNum;
        EXPECT_STREQ(c.pName, szName);
    }
    EXPECT_FALSE(CharEncodeFromIntToChar(0, szName));
    EXPECT_FALSE(CharEncodeFromIntToChar(22, szName));
    EXPECT_STREQ("", szName);
}

TEST(CharConv, TableAgainstPythonCodecs)
{
    std::string sTable = RunPython(LANYX_TEST_DIR "/peers/charconv_table.py");
    ASSERT_FALSE(sTable.empty());
    std::istringstream in(sTable);
    u32 dwNum;
    std::string sEncHex, sUtf8Hex;
    int iCases = 0;
    while (in >> dwNum >> sEncHex >> sUtf8Hex)
    {
        std::string sEnc = FromHex(sEncHex), sUtf8 = FromHex(sUtf8Hex), sOut;
        ASSERT_TRUE(Convert(sUtf8, CHAR_ENCODE_UTF8, dwNum, &sOut)) << "to " << dwNum;
        EXPECT_EQ(sEnc, sOut) << "UTF-8 to encoding " << dwNum;
        ASSERT_TRUE(Convert(sEnc, dwNum, CHAR_ENCODE_UTF8, &sOut)) << "from " << dwNum;
        EXPECT_EQ(sUtf8, sOut) << "encoding " << dwNum << " to UTF-8";
        ++iCases;
    }
    EXPECT_EQ(20, iCases);  // 1..21 without the set that does not exist
}

TEST(CharConv, FailuresAndLastErrors)
{
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    std::string sOut;
    // Empty input: success without touching the output.
    u8 byOut[4] = {0x55, 0x55, 0x55, 0x55};
    EXPECT_TRUE(CharEncodeConvert((const u8*)"x", 0, 6, byOut, sizeof(byOut), 1));
    EXPECT_EQ(0x55, byOut[0]);

    struct { std::string sIn; u32 dwFrom, dwTo, dwOutSize, dwErr; const char* pWhat; } cases[] = {
        {"abc", 22, 6, 64, 11, "unknown input number"},
        {"abc", 6, 0, 64, 11, "unknown output number"},
        {"abc", 6, 18, 64, 41, "ISO-8859-12 does not exist"},
        {"\xC3\x28", 6, 1, 64, 41, "invalid UTF-8"},
        {"\xE4\xB8", 6, 1, 64, 41, "cut UTF-8 sequence"},
        {"\xE4\xB8\xAD", 6, 1, 1, 41, "one ideograph into one byte"},
    };
    for (const auto& c : cases)
    {
        pCtrl->SetLastError(0);
        EXPECT_FALSE(Convert(c.sIn, c.dwFrom, c.dwTo, &sOut, c.dwOutSize)) << c.pWhat;
        EXPECT_EQ(c.dwErr, Pellum_GetLastError()) << c.pWhat;
    }
    // One ideograph is two GB18030 bytes.
    ASSERT_TRUE(Convert("\xE4\xB8\xAD", 6, 1, &sOut, 2));
    EXPECT_EQ("\xD6\xD0", sOut);
    EXPECT_TRUE(Ostrix::CCharIConv::IsLoaded());
}

TEST(CharConv, CheckUTF8Table)
{
    struct { std::string sIn; u32 dwOffset; u32 dwBad; const char* pMsg; } cases[] = {
        {"plain ASCII", 0, 0, nullptr},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 0, 0, nullptr},
        {"\xE0\x80\x80", 0, 2, "After a first byte of E0, expecting a 2nd byte between A0 and BF."},
        {"\xED\xA0\x80", 0, 2, "After a first byte of ED, expecting 2nd byte between 80 and 9F."},
        {"\xF4\x90\x80\x80", 0, 2, "After a first byte of F4, expecting 2nd byte between 80 and 8F."},
        {"\xC0\xAF", 0, 1, "Expecting bytes in the following ranges: 00..7F C2..F4."},
        {"A\xE2\x82", 1, 1, "After a first byte between E1 and EC, expecting two following bytes."},
        {"ab\xC3", 2, 1, "After a first byte between C2 and DF, expecting a 2nd byte."},
        {"\xC3\x28", 0, 2, "After a first byte between C2 and DF, expecting a 2nd byte between 80 and BF"},
        {"\xE0\xA0\x28", 0, 3, "After a first byte of E0, expecting a 3nd byte between 80 and BF."},
        {"\xF0\x90\x80\x28", 0, 4, "After a first byte of F0, expecting 4th byte between 80 and BF."},
        {"\xF2\x80\x80", 0, 1, "After a first byte of F1, F2, or F3, expecting three following bytes."},
        {"\xEE\x80\x28", 0, 3, "After a first byte between EE and EF, expecting 3rd byte between 80 and BF."},
        {"xy\xF5\x80\x80\x80", 2, 1, "Expecting bytes in the following ranges: 00..7F C2..F4."},
    };
    for (const auto& c : cases)
    {
        const char* pMsg = "unset";
        u32 dwBad = 99;
        EXPECT_EQ(c.dwOffset, CheckUTF8((const u8*)c.sIn.data(), (u32)c.sIn.size(), &pMsg, &dwBad)) << c.sIn;
        EXPECT_EQ(c.dwBad, dwBad) << c.sIn;
        if (c.pMsg == nullptr)
            EXPECT_EQ(nullptr, pMsg);
        else
            EXPECT_STREQ(c.pMsg, pMsg);
        EXPECT_EQ(c.pMsg == nullptr, Pellum_IsUTF8((const u8*)c.sIn.data(), (u32)c.sIn.size()) == TRUE);
    }
}

namespace {

int g_iHostCalls = 0;
u32 g_dwHostIn = 0, g_dwHostOut = 0;
i32 g_iHostResult = 0;

i32 HostConvert(const char* pIn, u32 dwInLen, u32 dwInType, char* pOut, u32 dwOutLen, u32 dwOutType)
{
    ++g_iHostCalls;
    g_dwHostIn = dwInType;
    g_dwHostOut = dwOutType;
    if (g_iHostResult >= 0)
    {
        for (u32 i = 0; i < dwInLen && i < dwOutLen; ++i)
            pOut[i] = (char)toupper((unsigned char)pIn[i]);
    }
    return g_iHostResult;
}

} // namespace

TEST(CharConv, HostConversionFunctionTakesPrecedence)
{
    ASSERT_TRUE(Pellum_Init());
    void* pFn = (void*)&HostConvert;
    ASSERT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_CHAR_CONVERT, &pFn));

    std::string sOut;
    g_iHostResult = 0;
    // Even an encoding number without a name goes to the host.
    ASSERT_TRUE(Convert("abc", 22, 6, &sOut));
    EXPECT_EQ("ABC", sOut);
    EXPECT_EQ(22u, g_dwHostIn);
    EXPECT_EQ(6u, g_dwHostOut);

    g_iHostResult = -1;
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(Convert("abc", 1, 6, &sOut));
    EXPECT_EQ(17u, Pellum_GetLastError());
    // Pellum_A2UTF8 of non-UTF-8 text goes through it as well.
    u8 byOut[16] = {};
    u32 dwLen = 0;
    EXPECT_FALSE(Pellum_A2UTF8((const u8*)"\xD6\xD0", 2, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(17u, Pellum_GetLastError());
    EXPECT_EQ(3, g_iHostCalls);

    pFn = nullptr;
    ASSERT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_CHAR_CONVERT, &pFn));
    ASSERT_TRUE(Pellum_A2UTF8((const u8*)"\xD6\xD0", 2, byOut, sizeof(byOut), &dwLen));
    EXPECT_EQ(3u, dwLen);
    EXPECT_EQ(0, memcmp(byOut, "\xE4\xB8\xAD", 3));
    EXPECT_EQ(3, g_iHostCalls);
    ASSERT_TRUE(Pellum_Fini());
}

TEST(CharConv, ConversionsOnSeveralThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> iBad{0};
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&iBad] {
            for (int i = 0; i < 200; ++i)
            {
                std::string sOut;
                if (!Convert("\xE4\xB8\xAD\xE6\x96\x87", 6, 1, &sOut) || sOut != "\xD6\xD0\xCE\xC4")
                    ++iBad;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, iBad.load());
}
