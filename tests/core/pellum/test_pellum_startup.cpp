// Core start-up interface: init checks, version, release counting, settings
// clamps, last error words and local address calls.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/global/core_global_ctrl.h"
#include "pellum_startup.h"

namespace {

class PellumStartupTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(GetCoreGlobalCtrl()->GetInitCount(), 0u); }
    void TearDown() override
    {
        while (GetCoreGlobalCtrl()->GetInitCount() > 0)
            Pellum_Fini();
    }
};

TEST_F(PellumStartupTest, CallsBeforeInitFailWithLastError3)
{
    u32 dwWord = 0x55AA55AA, dwTry = 0x55AA55AA;
    char szIP[16][16];
    u8 byIP[16][16];
    VALID_IP_INFO stInfo;
    // Each call runs with the last error cleared first.
    auto check = [](const char* pName, long long llResult, long long llExpected) {
        EXPECT_EQ(llResult, llExpected) << pName;
        EXPECT_EQ(Pellum_GetLastError(), 3u) << pName;
    };
#define CHECK_CALL(name, call, expected) \
    Pellum_SetLastError(0);              \
    check(name, (long long)(call), expected)
    CHECK_CALL("GetVersion", Pellum_GetVersion(), 0);
    CHECK_CALL("GetConnectTimeOut", Pellum_GetConnectTimeOut(&dwWord, &dwTry), -1);
    EXPECT_EQ(dwWord, 0x55AA55AAu);
    EXPECT_EQ(dwTry, 0x55AA55AAu);
    CHECK_CALL("SetConnectTimeOut", Pellum_SetConnectTimeOut(1000, 1), FALSE);
    CHECK_CALL("GetNagleFlag", Pellum_GetNagleFlag(&dwWord), FALSE);
    CHECK_CALL("SetNagleFlag", Pellum_SetNagleFlag(1), FALSE);
    CHECK_CALL("GetNagleCode", Pellum_GetNagleCode(), 6);
    CHECK_CALL("GetRecvTimeOut", Pellum_GetRecvTimeOut(), 0);
    CHECK_CALL("SetRecvTimeOut", Pellum_SetRecvTimeOut(5000), FALSE);
    CHECK_CALL("GetTimeOutMode", Pellum_GetTimeOutMode(), 0);
    CHECK_CALL("IsAsyncIO", Pellum_IsAsyncIO(), 0);
    CHECK_CALL("SetSDKLocalCfg", Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwWord), FALSE);
    CHECK_CALL("GetSDKLocalCfg", Pellum_GetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwWord), FALSE);
    CHECK_CALL("GetLocalIP", Pellum_GetLocalIP(szIP, nullptr, nullptr), FALSE);
    CHECK_CALL("GetLocalIPv6", Pellum_GetLocalIPv6(byIP, nullptr, nullptr), FALSE);
    CHECK_CALL("SetValidIP", Pellum_SetValidIP(0, 1), FALSE);
    CHECK_CALL("SetLocalIPv6", Pellum_SetLocalIPv6(0, 1), FALSE);
    CHECK_CALL("GetValidIP", Pellum_GetValidIP(&stInfo), FALSE);
    CHECK_CALL("RefreshLocalIP", Pellum_RefreshLocalIP(), 0);
    CHECK_CALL("GetDefaultIPv4Str", Pellum_GetDefaultIPv4Str(szIP[0]), -1);
    CHECK_CALL("GetDefaultIPv6Addr", Pellum_GetDefaultIPv6Addr(byIP[0]), -1);
    CHECK_CALL("IsEnableBind", Pellum_IsEnableBind(), 0);
#undef CHECK_CALL
}

TEST_F(PellumStartupTest, VersionAndReferenceCountedRelease)
{
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_Fini());
    EXPECT_EQ(Pellum_GetLastError(), 3u);

    ASSERT_TRUE(Pellum_Init());
    EXPECT_EQ(Pellum_GetVersion(), 0x0101000Du);
    ASSERT_TRUE(Pellum_Init());
    EXPECT_TRUE(Pellum_Fini());
    EXPECT_EQ(Pellum_GetVersion(), 0x0101000Du);  // one start still open
    EXPECT_TRUE(Pellum_PrintCfgInfo());
    EXPECT_TRUE(Pellum_Fini());
    EXPECT_EQ(Pellum_GetVersion(), 0u);
    EXPECT_FALSE(Pellum_Fini());
    EXPECT_EQ(Pellum_GetLastError(), 3u);
    EXPECT_TRUE(Pellum_PrintCfgInfo());  // needs no start
}

TEST_F(PellumStartupTest, SettingsClampsAndChecks)
{
    ASSERT_TRUE(Pellum_Init());

    struct ConnectCase
    {
        u32 dwIn, dwTry, dwStored;
    } kConnect[] = {{100, 1, 300}, {300, 2, 300}, {5000, 3, 5000}, {75000, 4, 75000}, {100000, 5, 75000}, {0, 0, 300}};
    for (const auto& c : kConnect)
    {
        ASSERT_TRUE(Pellum_SetConnectTimeOut(c.dwIn, c.dwTry)) << c.dwIn;
        u32 dwTimeOut = 0, dwTry = 99;
        EXPECT_EQ(Pellum_GetConnectTimeOut(&dwTimeOut, &dwTry), 0);
        EXPECT_EQ(dwTimeOut, c.dwStored) << c.dwIn;
        EXPECT_EQ(dwTry, c.dwTry) << c.dwIn;
        dwTimeOut = 0;
        EXPECT_EQ(Pellum_GetConnectTimeOut(&dwTimeOut, nullptr), 0);  // try count optional
        EXPECT_EQ(dwTimeOut, c.dwStored);
    }
    Pellum_SetLastError(0);
    EXPECT_EQ(Pellum_GetConnectTimeOut(nullptr, nullptr), -1);
    EXPECT_EQ(Pellum_GetLastError(), 17u);

    struct RecvCase
    {
        u32 dwIn, dwStored;
    } kRecv[] = {{10, 1000}, {0, 1000}, {1000, 1000}, {1001, 1001}, {600000, 600000}};
    for (const auto& c : kRecv)
    {
        ASSERT_TRUE(Pellum_SetRecvTimeOut(c.dwIn));
        EXPECT_EQ(Pellum_GetRecvTimeOut(), c.dwStored) << c.dwIn;
    }

    u32 dwNagle = 7;
    EXPECT_EQ(Pellum_GetNagleCode(), 6u);
    EXPECT_TRUE(Pellum_GetNagleFlag(&dwNagle));
    EXPECT_EQ(dwNagle, 0u);
    EXPECT_FALSE(Pellum_GetNagleFlag(nullptr));
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetNagleFlag(2));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    EXPECT_TRUE(Pellum_GetNagleFlag(&dwNagle));
    EXPECT_EQ(dwNagle, 0u);
    EXPECT_TRUE(Pellum_SetNagleFlag(1));
    EXPECT_EQ(Pellum_GetNagleCode(), 18u);
    EXPECT_TRUE(Pellum_SetNagleFlag(0));
    EXPECT_EQ(Pellum_GetNagleCode(), 6u);

    EXPECT_EQ(Pellum_IsAsyncIO(), 1u);

    // Time-out mode: the connect time-out is refused while it is set.
    u32 dwMode = 1;
    ASSERT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwMode));
    EXPECT_EQ(Pellum_GetTimeOutMode(), 1u);
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetConnectTimeOut(9000, 1));
    EXPECT_EQ(Pellum_GetLastError(), 186u);
    dwMode = 0;
    u32 dwOut = 5;
    ASSERT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwMode));
    ASSERT_TRUE(Pellum_GetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwOut));
    EXPECT_EQ(dwOut, 0u);

    // The release restores the defaults.
    ASSERT_TRUE(Pellum_SetRecvTimeOut(9000));
    ASSERT_TRUE(Pellum_SetNagleFlag(1));
    ASSERT_TRUE(Pellum_Fini());
    ASSERT_TRUE(Pellum_Init());
    EXPECT_EQ(Pellum_GetNagleCode(), 6u);
    EXPECT_NE(Pellum_GetRecvTimeOut(), 9000u);
}

TEST_F(PellumStartupTest, LastErrorWordsArePerThread)
{
    Pellum_SetLastErrorEx(11, 22);
    u32 a = 1, b = 1;
    std::thread t([] {
        Pellum_SetLastErrorEx(33, 44);
        Pellum_SetLastError(55);
        u32 x = 0, y = 0;
        Pellum_GetLastErrorEx(&x, &y);
        EXPECT_EQ(x, 33u);
        EXPECT_EQ(y, 44u);
        EXPECT_EQ(Pellum_GetLastError(), 55u);
    });
    t.join();
    // Before the start-up the words are process-wide; after it, per thread.
    ASSERT_TRUE(Pellum_Init());
    Pellum_SetLastErrorEx(11, 22);
    Pellum_SetLastError(66);
    std::thread t2([] {
        Pellum_SetLastErrorEx(33, 44);
        Pellum_SetLastError(77);
        u32 x = 0, y = 0;
        Pellum_GetLastErrorEx(&x, &y);
        EXPECT_EQ(x, 33u);
        EXPECT_EQ(y, 44u);
    });
    t2.join();
    Pellum_GetLastErrorEx(&a, &b);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);
    EXPECT_EQ(Pellum_GetLastError(), 66u);
    Pellum_GetLastErrorEx(nullptr, &b);  // either pointer may be missing

    errno = 0;
    EXPECT_EQ(Pellum_GetSysLastError(), 0u);
}

TEST_F(PellumStartupTest, LocalAddressCallsCheckArguments)
{
    ASSERT_TRUE(Pellum_Init());
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_GetLocalIP(nullptr, nullptr, nullptr));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_GetLocalIPv6(nullptr, nullptr, nullptr));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_GetValidIP(nullptr));
    EXPECT_EQ(Pellum_GetLastError(), 17u);

    char szIP[16][16];
    memset(szIP, 'x', sizeof(szIP));
    Pellum_SetLastError(9);
    ASSERT_TRUE(Pellum_GetLocalIP(szIP, nullptr, nullptr));  // out words optional
    EXPECT_EQ(Pellum_GetLastError(), 0u);
    u32 dwNum = 99, bBind = 99;
    ASSERT_TRUE(Pellum_GetLocalIP(szIP, &dwNum, &bBind));
    EXPECT_LE(dwNum, 16u);
    EXPECT_EQ(bBind, 0u);
    for (u32 i = dwNum; i < 16; ++i)
        EXPECT_EQ(szIP[i][0], '\0');

    // Index 16 and beyond, and the first empty entry, are refused.
    for (u32 dwIndex : {16u, 100u, dwNum})
    {
        if (dwIndex < 16 && dwIndex != dwNum)
            continue;
        Pellum_SetLastError(0);
        EXPECT_FALSE(Pellum_SetValidIP(dwIndex, 1)) << dwIndex;
        EXPECT_EQ(Pellum_GetLastError(), 17u);
    }
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetLocalIPv6(16, 1));
    EXPECT_EQ(Pellum_GetLastError(), 17u);

    // Binding off: only bEnableBind is written.
    VALID_IP_INFO stInfo;
    memset(&stInfo, 0x7E, sizeof(stInfo));
    ASSERT_TRUE(Pellum_GetValidIP(&stInfo));
    EXPECT_EQ(stInfo.bEnableBind, 0u);
    EXPECT_EQ(stInfo.byIPIndex, 0x7E);
    EXPECT_EQ(stInfo.byIPv6, 0x7E);
    EXPECT_EQ(Pellum_IsEnableBind(), 0u);
}

} // namespace
