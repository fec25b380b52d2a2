// Log write path through the core's own log service: formatting, limits, traces,
// raw lines, the log hook and the service list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "log/log_service.h"
#include "log_write.h"
#include "core_test_support.h"
#include "test_support.h"

using namespace LanyxTest;

using Ostrix::CLogService;

namespace {

struct HookSeen
{
    i32 level = -1;
    std::string file, text;
    i32 line = 0;
} g_hook;

void Hook(i32 iLevel, const char* pFile, i32 iLine, const char* pText)
{
    g_hook.level = iLevel;
    g_hook.file = pFile;
    g_hook.line = iLine;
    g_hook.text = pText;
}

class LogWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
        m_svc = GetCoreGlobalCtrl()->GetLogService();
        ASSERT_NE(nullptr, m_svc);
    }
    void TearDown() override
    {
        Log_SetCallBack(m_svc, 0, NULL, NULL);
        GetCoreGlobalCtrl()->Fini();
    }
    // Waits (bounded) until the writer has delivered n lines.
    void WaitLines(CapturedLog& cap, size_t n)
    {
        for (int i = 0; i < 400; ++i)
        {
            {
                std::lock_guard<std::mutex> g(cap.m);
                if (cap.lines.size() >= n)
                    return;
            }
            usleep(5000);
        }
    }
    CLogService* m_svc = nullptr;
};

TEST_F(LogWriteTest, FormatsOnceAndPassesTextAsData)
{
    CapturedLog cap;
    Log_SetLevel(m_svc, 3);
    Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap);
    EXPECT_EQ(1, Log_Write(LOG_LEVEL_ERR, "CTest::Run, Failed, value[%d], name[%s]", 7, "50%s off"));
    EXPECT_EQ(1, Log_WriteFileLine(LOG_LEVEL_INF, "x.cpp", 3, "[%d]CTest::Line, SUCC", 2));
    WaitLines(cap, 2);
    ASSERT_EQ(2u, cap.lines.size());
    EXPECT_NE(std::string::npos, cap.lines[0].find("][ERR] CTest::Run, Failed, value[7], name[50%s off]\r\n"));
    EXPECT_NE(std::string::npos, cap.lines[1].find("][INF] [2]CTest::Line, SUCC\r\n"));
}

TEST_F(LogWriteTest, LevelThresholdFiltersBeforeFormatting)
{
    CapturedLog cap;
    Log_SetCallBack(m_svc, 1, CaptureLogLine, &cap);
    Log_SetLevel(m_svc, 1);
    EXPECT_EQ(0, Log_Write(LOG_LEVEL_DBG, "off [%d]", 1));
    EXPECT_EQ(0, Log_WriteFileLine(LOG_LEVEL_INF, "f", 1, "off"));
    EXPECT_EQ(1, Log_Write(LOG_LEVEL_ERR, "on [%d]", 1));
    WaitLines(cap, 1);
    ASSERT_EQ(1u, cap.lines.size());
    EXPECT_NE(std::string::npos, cap.lines[0].find("[ERR] on [1]"));
}

TEST_F(LogWriteTest, OverLongMessageIsCutNotDropped)
{
    CapturedLog cap;
    Log_SetLevel(m_svc, 3);
    Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap);
    std::string big(1030, 'q');
    EXPECT_EQ(1, Log_Write(LOG_LEVEL_ERR, "%s", big.c_str()));
    WaitLines(cap, 1);
    ASSERT_EQ(1u, cap.lines.size());
    // The record shows at most 1023 characters of the 1024-byte line.
    EXPECT_EQ(1023u, cap.lines[0].size());
    EXPECT_EQ(std::string(1022 - 31, 'q') + "\r", cap.lines[0].substr(31));
}

TEST_F(LogWriteTest, TraceOnlyForListedIds)
{
    CapturedLog cap;
    Log_SetLevel(m_svc, 3);
    Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap);
    EXPECT_EQ(0, Log_WriteTrace(12, "CMemPool::Alloc, pMem[0x%lX]", 0x10ul));
    ASSERT_TRUE(GetCoreGlobalCtrl()->AddTraceID(12));
    EXPECT_EQ(1, Log_WriteTrace(12, "CMemPool::Alloc, pMem[0x%lX]", 0x10ul));
    EXPECT_EQ(0, Log_WriteTrace(0, "never"));
    GetCoreGlobalCtrl()->DelTraceID(12);
    EXPECT_EQ(0, Log_WriteTrace(12, "gone"));
    WaitLines(cap, 1);
    ASSERT_EQ(1u, cap.lines.size());
    EXPECT_NE(std::string::npos, cap.lines[0].find("][DBG] CMemPool::Alloc, pMem[0x10]\r\n"));
}

TEST_F(LogWriteTest, RawLinesGoStraightIntoTheFile)
{
    std::string dir = MakeTempDir("lanyx_logwrite_");
    ASSERT_FALSE(dir.empty());
    dir += "/";
    Ostrix::CLogZip::SetForceOff(TRUE);
    ASSERT_EQ(1, Log_OpenOutput(m_svc, LOG_OUTPUT_FILE, dir.c_str(), 0, LOG_MODE_NOCOVER));
    Ostrix::CLogZip::SetForceOff(FALSE);
    Log_SetLevel(m_svc, 0);   // raw lines pass no filter
    EXPECT_TRUE(Log_WriteRaw("abcde"));
    char path[LOG_PATH_LEN];
    ASSERT_TRUE(m_svc->GetCurrentPath(path, sizeof(path)));
    auto Read = [&] { return ReadWholeFile(path); };
    std::string s = Read();
    ASSERT_GE(s.size(), 7u);
    EXPECT_EQ("abcde\r\n", s.substr(s.size() - 7));
    EXPECT_FALSE(Log_WriteRaw("%s", ""));
    EXPECT_TRUE(Log_WriteRaw("x"));          // one character: no CR LF
    EXPECT_EQ(s + "x", Read());
    Log_CloseOutput(m_svc, LOG_OUTPUT_FILE);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

TEST_F(LogWriteTest, HookTakesEveryLineInstead)
{
    GetCoreGlobalCtrl()->SetLogHook(Hook);
    EXPECT_EQ(0, Log_Write(LOG_LEVEL_DBG, "hooked [%d]", 9));
    EXPECT_EQ(LOG_LEVEL_DBG, g_hook.level);
    EXPECT_EQ("hooked [9]", g_hook.text);
    EXPECT_NE(std::string::npos, g_hook.file.find("log_write.cpp"));
    EXPECT_EQ(0, Log_WriteFileLine(LOG_LEVEL_ERR, "here.cpp", 42, "direct"));
    EXPECT_EQ("here.cpp", g_hook.file);
    EXPECT_EQ(42, g_hook.line);
    GetCoreGlobalCtrl()->SetLogHook(NULL);
}

TEST_F(LogWriteTest, AtMostSixteenServices)
{
    std::vector<CLogService*> made;
    for (int i = 0; i < 20; ++i)
    {
        CLogService* p = Log_CreateService();
        if (p == NULL)
            break;
        made.push_back(p);
    }
    EXPECT_EQ(15u, made.size());   // the core's own service holds one place
    for (CLogService* p : made)
        Log_DestroyService(p);
    CLogService* p = Log_CreateService();
    EXPECT_NE(nullptr, p);
    Log_DestroyService(p);
}

} // namespace
