// General exports through the public header only, as a host program uses
// them: start and release, last error, initial configuration, OpenSSL load
// path, build version, local addresses, log settings, and a release racing
// calls on other threads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QZLanyx.h"

namespace {

class LanyxGeneral : public ::testing::Test
{
protected:
    void TearDown() override
    {
        while (LANYX_Fini())
        {
        }
    }
};

} // namespace

TEST_F(LanyxGeneral, BeforeInitOnlyTheUncheckedCallsWork)
{
    EXPECT_EQ(LANYX_GetSDKBuildVersion(), 0u);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    char szIP[16][16];
    EXPECT_FALSE(LANYX_GetLocalIP(szIP, nullptr, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    EXPECT_FALSE(LANYX_SetValidIP(0, 0));
    EXPECT_FALSE(LANYX_SetLogToFile(3, "/tmp", 0));
    EXPECT_FALSE(LANYX_SetLogParam(1, 3, "/tmp", 0));
    EXPECT_FALSE(LANYX_SetDllLoadPath(LANYX_DLL_TYPE_OPENSSL, "/opt/ssl"));
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    // The initial configuration works before the start-up.
    LANYX_INIT_CFG stCfg;
    memset(&stCfg, 0, sizeof(stCfg));
    stCfg.dwHttpServerReleaseThreads = 64;
    EXPECT_TRUE(LANYX_SetSDKInitCfg(LANYX_INIT_CFG_THREAD_POOL, &stCfg));
    EXPECT_FALSE(LANYX_Fini());
    EXPECT_EQ(LANYX_GetLastError(), 3u);
}

TEST_F(LanyxGeneral, InitFiniReferenceCountTable)
{
    struct Step
    {
        bool bInit;     // LANYX_Init, else LANYX_Fini
        BOOL bResult;
        uint32_t dwError;
        bool bStartedAfter;
    };
    // The last release leaves the process-wide last error at 0, also when a
    // failed call before the start-up had left 3 there.
    const Step steps[] = {
        {false, FALSE, 3, false}, {true, TRUE, 0, true},  {true, TRUE, 0, true},  {false, TRUE, 0, true},
        {false, TRUE, 0, false},  {false, FALSE, 3, false}, {true, TRUE, 0, true}, {false, TRUE, 0, false},
    };
    int i = 0;
    for (const Step& s : steps)
    {
        BOOL bRet = s.bInit ? LANYX_Init() : LANYX_Fini();
        EXPECT_EQ(bRet, s.bResult) << "step " << i;
        if (s.bResult || !s.bInit) {
            EXPECT_EQ(LANYX_GetLastError(), s.dwError) << "step " << i;
        }
        EXPECT_EQ(LANYX_GetSDKBuildVersion() != 0, s.bStartedAfter) << "step " << i;
        ++i;
    }
    // After the last release the last error is the process-wide one: the
    // next call that needs the start-up sets 3 there.
    EXPECT_EQ(LANYX_GetSDKBuildVersion(), 0u);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
}

TEST_F(LanyxGeneral, BuildVersion)
{
    ASSERT_TRUE(LANYX_Init());
    EXPECT_EQ(LANYX_GetSDKBuildVersion(), 0x01030048u);
    EXPECT_EQ(LANYX_GetSDKBuildVersion(), LANYX_SDK_VERSION);
}

TEST_F(LanyxGeneral, SetSDKInitCfgTypesAndPaths)
{
    std::string s228(228, 'p'), s229(229, 'p');
    s228[0] = s229[0] = '/';
    LANYX_INIT_CFG stCfg;
    memset(&stCfg, 0, sizeof(stCfg));
    struct Case
    {
        uint32_t dwType;
        void* pParam;
        BOOL bResult;
        uint32_t dwError;
    };
    const Case cases[] = {
        {0, nullptr, FALSE, 17},
        {2, nullptr, FALSE, 17},
        {0, (void*)"", FALSE, 17},
        {1, (void*)"", FALSE, 17},
        {0, (void*)s229.c_str(), FALSE, 17},
        {1, (void*)s229.c_str(), FALSE, 17},
        {0, (void*)s228.c_str(), TRUE, 0},
        {1, (void*)s228.c_str(), TRUE, 0},
        {2, &stCfg, TRUE, 0},
        {3, &stCfg, FALSE, 17},
        {9, &stCfg, FALSE, 17},
    };
    // Before and after the start-up alike.
    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass == 1) {
            ASSERT_TRUE(LANYX_Init());
        }
        for (const Case& c : cases)
        {
            LANYX_SetSDKInitCfg(2, &stCfg);  // resets the last error to a success state
            EXPECT_EQ(LANYX_SetSDKInitCfg(c.dwType, c.pParam), c.bResult) << "type " << c.dwType;
            if (!c.bResult) {
                EXPECT_EQ(LANYX_GetLastError(), c.dwError) << "type " << c.dwType;
            }
        }
    }
}

TEST_F(LanyxGeneral, SetDllLoadPathChecks)
{
    ASSERT_TRUE(LANYX_Init());
    std::string s228(228, 'q'), s229(229, 'q');
    struct Case
    {
        uint32_t dwType;
        const char* pPath;
        BOOL bResult;
    };
    const Case cases[] = {
        {9, nullptr, FALSE},
        {9, "", FALSE},
        {9, s229.c_str(), FALSE},
        {8, "/opt/ssl", FALSE},
        {0, "/opt/ssl", FALSE},
        {9, s228.c_str(), TRUE},
        {9, "C:\\OpenSSL\\bin", TRUE},
        {9, "/opt/ssl/", TRUE},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(LANYX_SetDllLoadPath(c.dwType, c.pPath), c.bResult) << (c.pPath ? c.pPath : "NULL");
        if (!c.bResult) {
            EXPECT_EQ(LANYX_GetLastError(), 17u) << (c.pPath ? c.pPath : "NULL");
        }
    }
}

TEST_F(LanyxGeneral, LocalAddressesAndChoice)
{
    ASSERT_TRUE(LANYX_Init());
    EXPECT_FALSE(LANYX_GetLocalIP(nullptr, nullptr, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);

    char szIP[16][16];
    memset(szIP, 0, sizeof(szIP));
    uint32_t dwNum = 99, bBind = 99;
    ASSERT_TRUE(LANYX_GetLocalIP(szIP, &dwNum, &bBind));
    EXPECT_EQ(LANYX_GetLastError(), 0u);
    EXPECT_LE(dwNum, 16u);
    EXPECT_EQ(bBind, 0u);
    for (uint32_t i = 0; i < dwNum; ++i)
        EXPECT_NE(strnlen(szIP[i], 16), 0u) << i;
    EXPECT_TRUE(LANYX_GetLocalIP(szIP, nullptr, nullptr));

    EXPECT_FALSE(LANYX_SetValidIP(16, 0));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    if (dwNum > 0)
    {
        EXPECT_TRUE(LANYX_SetValidIP(0, 1));
        ASSERT_TRUE(LANYX_GetLocalIP(szIP, &dwNum, &bBind));
        EXPECT_EQ(bBind, 1u);
        EXPECT_TRUE(LANYX_SetValidIP(0, 0));
    }
    if (dwNum < 16) {
        EXPECT_FALSE(LANYX_SetValidIP(dwNum, 0)) << "empty entry";
    }
}

TEST_F(LanyxGeneral, LogSettings)
{
    ASSERT_TRUE(LANYX_Init());
    char szDir[] = "/tmp/lanyx_log_XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    EXPECT_FALSE(LANYX_SetLogToFile(4, szDir, 0));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(LANYX_SetLogParam(1, 4, szDir, 0));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_TRUE(LANYX_SetLogToFile(3, szDir, 1));
    EXPECT_TRUE(LANYX_SetLogParam(1, 2, szDir, 0));
    EXPECT_TRUE(LANYX_SetLogParam(0, 0, nullptr, 0));
    EXPECT_TRUE(LANYX_SetLogToFile(0, szDir, 0));
    ASSERT_TRUE(LANYX_Fini());
    std::string sCmd = std::string("rm -rf '") + szDir + "'";
    EXPECT_EQ(system(sCmd.c_str()), 0);
}

// Calls on other threads while the last release runs: each completes or
// fails; nothing crashes, the release finishes, and every call made after
// LANYX_Fini has returned fails with 3.
TEST_F(LanyxGeneral, FiniRacingCallsOnOtherThreads)
{
    for (int round = 0; round < 5; ++round)
    {
        ASSERT_TRUE(LANYX_Init());
        std::atomic<bool> stop{false}, finiDone{false};
        std::atomic<int> okCalls{0}, lateCalls{0}, lateBadErrors{0}, lateSuccesses{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                char szIP[16][16];
                while (!stop.load())
                {
                    bool bLate = finiDone.load();
                    BOOL bOk;
                    switch (t % 3)
                    {
                    case 0: bOk = LANYX_GetLocalIP(szIP, nullptr, nullptr); break;
                    case 1: bOk = LANYX_GetSDKBuildVersion() != 0; break;
                    default: bOk = LANYX_SetDllLoadPath(LANYX_DLL_TYPE_OPENSSL, "/opt/ssl"); break;
                    }
                    if (bOk)
                        ++okCalls;
                    if (!bLate)
                        continue;
                    ++lateCalls;
                    if (bOk)
                        ++lateSuccesses;
                    else if (LANYX_GetLastError() != 3u)
                        ++lateBadErrors;
                }
            });
        usleep(20 * 1000);
        EXPECT_TRUE(LANYX_Fini());
        finiDone = true;
        usleep(10 * 1000);
        stop = true;
        for (auto& th : threads)
            th.join();
        EXPECT_GT(okCalls.load(), 0);
        EXPECT_GT(lateCalls.load(), 0);
        EXPECT_EQ(lateSuccesses.load(), 0);
        EXPECT_EQ(lateBadErrors.load(), 0);
    }
}
