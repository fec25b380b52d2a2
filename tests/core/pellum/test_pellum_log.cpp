// Log, trace and diagnostics calls of the core interface: settings observed on
// disk and in the host callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "pellum_log.h"
#include "pellum_startup.h"
#include "core_test_support.h"
#include "test_support.h"

using namespace LanyxTest;

namespace {

std::string ReadDir(const std::string& sDir)
{
    std::string sAll;
    for (const std::string& name : ListDir(sDir))
        sAll += ReadWholeFile(sDir + name);
    return sAll;
}

class PellumLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pellum_Init());
        m_sDir = MakeTempLogDir("lanyx_plog_");
        ASSERT_FALSE(m_sDir.empty());
    }
    void TearDown() override
    {
        Pellum_SetLogCallBack(0, nullptr, nullptr);
        Pellum_ClearTraceID();
        EXPECT_TRUE(Pellum_Fini());
        RemoveTree(m_sDir);
    }
    bool FileHas(const std::string& s) { return ReadDir(m_sDir).find(s) != std::string::npos; }
    bool CallbackHas(const std::string& s, u32* pdwLevel = nullptr) { return m_cb.Count(s, pdwLevel) > 0; }
    size_t CallbackCount(const std::string& s) { return m_cb.Count(s); }
    std::string m_sDir;
    CapturedLog m_cb;
};

} // namespace

TEST_F(PellumLog, SetLogParamWritesFilesAndFiltersByLevel)
{
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetLogParam(1, 4, m_sDir.c_str(), 1));
    EXPECT_EQ(17u, Pellum_GetLastError());

    ASSERT_TRUE(Pellum_SetLogParam(1, 3, m_sDir.c_str(), 1));
    EXPECT_GT(Pellum_WriteLog(3, "info line %d", 4711), 0);
    EXPECT_EQ(3, Pellum_GetLogLevel());
    EXPECT_GT(Pellum_WriteLogText(1, __FILE__, __LINE__, "plain text line"), 0);
    Pellum_WriteLogEx(2, __FILE__, __LINE__, "debug ex line %s", "ok");
    std::string sLong(1100, 'L');
    Pellum_WriteLogEx(3, __FILE__, __LINE__, "%s-too-long", sLong.c_str());
    ASSERT_TRUE(WaitUntil([&] { return FileHas("info line 4711") && FileHas("plain text line") &&
                                     FileHas("debug ex line ok"); }));
    EXPECT_FALSE(FileHas("-too-long"));

    // Only errors now; the zlib warning is written once over several calls.
    ASSERT_TRUE(Pellum_SetLogParam(1, 1, m_sDir.c_str(), 1));
    ASSERT_TRUE(Pellum_SetLogParam(1, 1, m_sDir.c_str(), 1));
    EXPECT_EQ(0, Pellum_WriteLog(3, "filtered info"));
    EXPECT_GT(Pellum_WriteLog(1, "error after filter"), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileHas("error after filter"); }));
    EXPECT_FALSE(FileHas("filtered info"));

    // The writer's raw line: one character without CR LF, longer texts with it.
    EXPECT_GT(Pellum_WriteLogRaw("%s", "Q"), 0);
    EXPECT_GT(Pellum_WriteLogRaw("raw %d", 7), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileHas("raw 7\r\n"); }));
    EXPECT_NE(std::string::npos, ReadDir(m_sDir).find("Qraw 7\r\n"));
    EXPECT_TRUE(Pellum_SetLogParam(0, 0, nullptr, 0));
}

TEST_F(PellumLog, SetLogParamV2AndFileCalls)
{
    EXPECT_FALSE(Pellum_SetLogParamV2(1, nullptr));
    EXPECT_EQ(17u, Pellum_GetLastError());
    PELLUM_LOG_PARAM_V2 stParam = {};
    stParam.dwLogLevel = 5;
    EXPECT_FALSE(Pellum_SetLogParamV2(1, &stParam));
    EXPECT_EQ(17u, Pellum_GetLastError());
    stParam.dwLogLevel = 2;
    stParam.bAutoDel = 1;
    stParam.pLogDir = const_cast<char*>(m_sDir.c_str());
    ASSERT_TRUE(Pellum_SetLogParamV2(1, &stParam));
    Pellum_WriteLog(2, "v2 debug line");
    EXPECT_EQ(2, Pellum_GetLogLevel());
    ASSERT_TRUE(WaitUntil([&] { return FileHas("v2 debug line"); }));
    EXPECT_TRUE(Pellum_SetLogParam(0, 0, nullptr, 0));

    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetLogServiceParam(nullptr, 3, m_sDir.c_str(), 3));
    EXPECT_EQ(17u, Pellum_GetLastError());
    EXPECT_FALSE(Pellum_SetLogToFileEx(3, m_sDir.c_str(), 3));
    EXPECT_EQ(17u, Pellum_GetLastError());
    EXPECT_FALSE(Pellum_SetLogFile(4, m_sDir.c_str(), 1));
    EXPECT_EQ(17u, Pellum_GetLastError());

    // An extra service: its own file gets the version line and the core's directory.
    std::string sExtra = MakeTempLogDir("lanyx_plog_");
    Ostrix::CLogService* pService = Pellum_CreateLogService();
    ASSERT_NE(nullptr, pService);
    ASSERT_TRUE(Pellum_SetLogServiceParam(pService, 3, sExtra.c_str(), 0));
    EXPECT_GT(Pellum_WriteServiceLog(pService, 3, "extra service line"), 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::string s = ReadDir(sExtra);
        return s.find("extra service line") != std::string::npos &&
               s.find("QZPellum version is 1.1.0.13, 2024_08_02. Async:") != std::string::npos &&
               s.find("The storage path of core log: ") != std::string::npos;
    }));
    EXPECT_TRUE(Pellum_DestroyLogService(pService));
    RemoveTree(sExtra);

    Pellum_SetLastError(99);
    ASSERT_TRUE(Pellum_SetLogToFileEx(3, m_sDir.c_str(), 0));
    EXPECT_EQ(0u, Pellum_GetLastError());
    ASSERT_TRUE(WaitUntil([&] { return FileHas("QZPellum version is 1.1.0.13, 2024_08_02. Async:"); }));
    EXPECT_TRUE(Pellum_SetLogToFileEx(0, nullptr, 0));
}

TEST_F(PellumLog, CallbackTraceAndDumps)
{
    ASSERT_TRUE(Pellum_SetLogCallBack(3, CaptureLogLine, &m_cb));
    ASSERT_TRUE(WaitUntil([&] { return CallbackHas("Register log callback successfully. ["); }));

    Pellum_WriteTraceLog(0x5151, "trace %d", 1);
    EXPECT_FALSE(Pellum_IsTraceID(0x5151));
    EXPECT_FALSE(Pellum_AddTraceID(0));
    ASSERT_TRUE(Pellum_AddTraceID(0x5151));
    EXPECT_TRUE(Pellum_AddTraceID(0x5151));
    EXPECT_TRUE(Pellum_IsTraceID(0x5151));
    Pellum_WriteTraceLog(0x5151, "trace %d", 2);
    u32 dwLevel = 0;
    ASSERT_TRUE(WaitUntil([&] { return CallbackHas("trace 2", &dwLevel); }));
    EXPECT_EQ(2u, dwLevel);
    EXPECT_FALSE(CallbackHas("trace 1"));

    std::vector<u8> data(1200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (u8)('a' + i % 26);
    EXPECT_TRUE(Pellum_DumpDataByHex(data.data(), 200));
    EXPECT_FALSE(Pellum_DumpDataByHex(nullptr, 10));
    EXPECT_FALSE(Pellum_DumpDataByHex(data.data(), 0));
    EXPECT_EQ(0, Pellum_DumpDataByString(0x5151, data.data(), 1200));
    ASSERT_TRUE(WaitUntil([&] { return CallbackCount("Pellum_DumpDataByString[") == 3 &&
                                     CallbackHas("Pellum_DumpDataByHex["); }));
    EXPECT_TRUE(CallbackHas("][1200][500][abcdef"));
    EXPECT_TRUE(CallbackHas("][1200][200]["));
    EXPECT_TRUE(CallbackHas("][200][128][61 62 63 "));

    EXPECT_TRUE(Pellum_DelTraceID(0x5151));
    EXPECT_FALSE(Pellum_IsTraceID(0x5151));
    EXPECT_EQ(0, Pellum_DumpDataByString(0x5151, data.data(), 10));

    Pellum_Assert();
    ASSERT_TRUE(WaitUntil([&] { return CallbackHas("Utils_Assert!", &dwLevel); }));
    EXPECT_EQ(1u, dwLevel);
}

TEST_F(PellumLog, BannerPrefixAndDefaults)
{
    std::string sLong(1000, 'b');
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetLogBanner(sLong.c_str()));
    EXPECT_EQ(43u, Pellum_GetLastError());
    EXPECT_TRUE(Pellum_SetLogBanner("host banner"));
    EXPECT_TRUE(Pellum_SetLogPrefix("PlogTest_"));
    ASSERT_TRUE(Pellum_SetLogParam(1, 3, m_sDir.c_str(), 1));
    Pellum_WriteLog(3, "after banner");
    ASSERT_TRUE(WaitUntil([&] { return FileHas("after banner"); }));
    std::string sAll = ReadDir(m_sDir);
    EXPECT_NE(std::string::npos, sAll.find("host banner"));
    EXPECT_NE(std::string::npos, sAll.find("QZPellum version is 1.1.0.13"));
    bool bPrefixed = false;
    if (DIR* d = opendir(m_sDir.c_str()))
    {
        while (dirent* e = readdir(d))
            bPrefixed |= strncmp(e->d_name, "PlogTest_", 9) == 0;
        closedir(d);
    }
    EXPECT_TRUE(bPrefixed);
    EXPECT_TRUE(Pellum_SetLogParam(0, 0, nullptr, 0));

    char szDir[16];
    memset(szDir, 'x', sizeof(szDir));
    EXPECT_TRUE(Pellum_GetDefaultLogDir(szDir, sizeof(szDir)));
    EXPECT_EQ(0, memcmp(szDir, "/tmp/sdklog/", 12));
    EXPECT_EQ('x', szDir[12]);  // no terminator
    EXPECT_FALSE(Pellum_GetDefaultLogDir(szDir, 12));
    EXPECT_TRUE(Pellum_SetLogPrint(2, 1, 1, 0, 0));
    EXPECT_EQ(0u, Pellum_GetLastError());
    EXPECT_TRUE(Pellum_SetLogPrint(0, 1, 0, 0, 0));
    EXPECT_TRUE(Pellum_EnableDebugOutput(0));
}

TEST(PellumLogNoInit, CallsBeforeStartUp)
{
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_SetLogParam(1, 3, "/tmp", 1));
    EXPECT_EQ(3u, Pellum_GetLastError());
    EXPECT_EQ(-1, Pellum_GetLogLevel());
    EXPECT_FALSE(Pellum_SetLogCallBack(3, CaptureLogLine, nullptr));
    EXPECT_EQ(nullptr, Pellum_CreateLogService());
    EXPECT_FALSE(Pellum_SetLogBanner("x"));
    EXPECT_EQ(0, Pellum_WriteLog(1, "nobody hears this"));
    char szDir[16];
    EXPECT_TRUE(Pellum_GetDefaultLogDir(szDir, sizeof(szDir)));
}

namespace {

std::mutex g_excMtx;
std::vector<PELLUM_EXCEPTION_INFO> g_exc;
std::atomic<u32> g_dwExcThread{0};

void OnException(const PELLUM_EXCEPTION_INFO* pInfo, void*)
{
    std::lock_guard<std::mutex> g(g_excMtx);
    g_exc.push_back(*pInfo);
    g_dwExcThread = (u32)gettid();
}

} // namespace

TEST_F(PellumLog, PerformanceMonitorAndExceptionCallbacks)
{
    struct { u32 bUse; u32 dwInterval; BOOL bOk; } cases[] = {
        {1, 0, TRUE}, {1, 4999, FALSE}, {1, 120001, FALSE}, {1, 120000, TRUE}, {1, 5000, TRUE}, {0, 0, TRUE},
    };
    for (const auto& c : cases)
    {
        Pellum_SetLastError(0);
        EXPECT_EQ(c.bOk, Pellum_PerformanceMonitor(c.bUse, c.dwInterval)) << c.dwInterval;
        if (!c.bOk) {
            EXPECT_EQ(17u, Pellum_GetLastError()) << c.dwInterval;
        }
    }

    ASSERT_TRUE(Pellum_SetLogCallBack(3, CaptureLogLine, &m_cb));
    EXPECT_FALSE(Pellum_SetExceptionCallback(nullptr));
    EXPECT_FALSE(Pellum_PostException(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return CallbackHas("Pellum_SetExceptionCallback, SetExceptionCallback Failed") &&
                                     CallbackHas("Pellum_PostException, PostException Failed"); }));

    PELLUM_EXCEPTION_CALLBACK_PARAM stCb = {};
    stCb.fnCB = OnException;
    ASSERT_TRUE(Pellum_SetExceptionCallback(&stCb));
    PELLUM_EXCEPTION_PARAM stReport = {};
    stReport.dwWord[0] = 11;
    stReport.dwWord[1] = 22;
    stReport.dwWord[2] = 33;
    for (int i = 0; i < 128; ++i)
        stReport.byData[i] = (u8)i;
    ASSERT_TRUE(Pellum_PostException(&stReport));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(g_excMtx);
        return !g_exc.empty();
    }));
    std::lock_guard<std::mutex> g(g_excMtx);
    EXPECT_EQ(11u, g_exc[0].dwWord[0]);
    EXPECT_EQ(22u, g_exc[0].dwWord[1]);
    EXPECT_EQ(33u, g_exc[0].dwWord[2]);
    EXPECT_EQ(0, memcmp(stReport.byData, g_exc[0].byData, 128));
    EXPECT_NE((u32)gettid(), g_dwExcThread.load());
}
