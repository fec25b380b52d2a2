// Log service: line format, level filters, callback, limits, threads and settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log/log_service.h"
#include "log_write.h"
#include "core_test_support.h"
#include "test_support.h"

using namespace LanyxTest;

using Ostrix::CLogService;

namespace {

const char* kLinePattern = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[(ERR|DBG|INF)\] )";

// Every log line of every file of the directory, in name order.
std::vector<std::string> AllLines(const std::string& dir)
{
    std::vector<std::string> lines;
    for (const std::string& name : ListDir(dir))
    {
        std::string s = ReadWholeFile(dir + name);
        size_t pos = 0;
        while (pos < s.size())
        {
            size_t e = s.find("\r\n", pos);
            if (e == std::string::npos)
            {
                lines.push_back(s.substr(pos));
                break;
            }
            lines.push_back(s.substr(pos, e - pos));
            pos = e + 2;
        }
    }
    return lines;
}

class LogServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempLogDir("lanyx_logsvc_");
        ASSERT_FALSE(m_dir.empty());
        m_svc = new CLogService();
        ASSERT_TRUE(m_svc->Init());
    }
    void TearDown() override
    {
        delete m_svc;
        RemoveTree(m_dir);
    }
    // File output in no-cover mode, packing off so nothing moves.
    void OpenFile(i32 level)
    {
        Ostrix::CLogZip::SetForceOff(TRUE);
        ASSERT_EQ(1, Log_OpenOutput(m_svc, LOG_OUTPUT_FILE, m_dir.c_str(), 0, LOG_MODE_NOCOVER));
        Ostrix::CLogZip::SetForceOff(FALSE);
        Log_SetLevel(m_svc, level);
    }
    std::string m_dir;
    CLogService* m_svc = nullptr;
};

TEST_F(LogServiceTest, LineFormatAndCallbackRecord)
{
    CapturedLog cap;
    ASSERT_EQ(1, Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap));
    Log_SetLevel(m_svc, 3);
    // The text is data: a percent sign followed by s stays as it is.
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_INF, "hello %s [0x1F]"));
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_ERR, "e"));
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_DBG, "d"));
    m_svc->Stop(TRUE);
    ASSERT_EQ(3u, cap.lines.size());
    EXPECT_FALSE(cap.badRecord);
    std::regex re(std::string("^") + kLinePattern + ".*\r\n$");
    EXPECT_TRUE(std::regex_match(cap.lines[0], re)) << cap.lines[0];
    EXPECT_NE(std::string::npos, cap.lines[0].find("][INF] hello %s [0x1F]\r\n"));
    EXPECT_NE(std::string::npos, cap.lines[1].find("][ERR] e\r\n"));
    EXPECT_NE(std::string::npos, cap.lines[2].find("][DBG] d\r\n"));
    EXPECT_EQ((std::vector<u32>{3, 1, 2}), cap.levels);
    // Header: "[YYYY-MM-DD HH:MM:SS.mmm][INF] " is 31 characters.
    EXPECT_EQ(31u, cap.lines[0].find("hello"));
}

TEST_F(LogServiceTest, LevelFilterTable)
{
    OpenFile(0);
    struct Case { i32 threshold; i32 level; bool passes; };
    const Case cases[] = {
        {0, 1, false}, {1, 1, true}, {1, 2, false}, {1, 3, false},
        {2, 1, true},  {2, 2, true}, {2, 3, false}, {3, 1, true}, {3, 2, true}, {3, 3, true},
    };
    int expected = 0;
    for (const Case& c : cases)
    {
        Log_SetLevel(m_svc, c.threshold);
        char text[64];
        snprintf(text, sizeof(text), "case T%d L%d", c.threshold, c.level);
        EXPECT_EQ(c.passes ? 1 : 0, m_svc->Write(c.level, text)) << text;
        expected += c.passes ? 1 : 0;
    }
    m_svc->Stop(TRUE);
    std::vector<std::string> lines = AllLines(m_dir);
    ASSERT_EQ((size_t)expected, lines.size());
    for (const Case& c : cases)
    {
        char text[64];
        snprintf(text, sizeof(text), "case T%d L%d", c.threshold, c.level);
        bool found = false;
        for (const std::string& l : lines)
            found = found || l.find(text) != std::string::npos;
        EXPECT_EQ(c.passes, found) << text;
    }
}

TEST_F(LogServiceTest, CallbackLevelAboveFileLevel)
{
    OpenFile(1);
    CapturedLog cap;
    Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap);
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_DBG, "only for the callback"));
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_ERR, "for both"));
    EXPECT_EQ(0, m_svc->Write(4, "above every threshold"));
    m_svc->Stop(TRUE);
    ASSERT_EQ(2u, cap.lines.size());
    EXPECT_NE(std::string::npos, cap.lines[0].find("[DBG] only for the callback\r\n"));
    std::vector<std::string> lines = AllLines(m_dir);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("[ERR] for both"));
}

TEST_F(LogServiceTest, NoOutputRefusesAndDoesNotStart)
{
    Log_SetLevel(m_svc, 3);
    EXPECT_EQ(0, m_svc->Write(LOG_LEVEL_ERR, "nowhere to go"));
    EXPECT_FALSE(m_svc->IsRunning());
    EXPECT_EQ(0, Log_GetLevel(m_svc));   // 0 while the writer is not running
}

TEST_F(LogServiceTest, OverLongLineIsCutToTheLimit)
{
    CapturedLog cap;
    Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap);
    OpenFile(3);
    std::string t990(990, 'a'), t1000(1000, 'b'), t5000(5000, 'c');
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_INF, t990.c_str()));
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_INF, t1000.c_str()));
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_INF, t5000.c_str()));
    m_svc->Stop(TRUE);
    std::string all = ReadWholeFile(m_dir + ListDir(m_dir).at(0));
    std::vector<std::string> lines = AllLines(m_dir);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(31u + 990u, lines[0].size());
    EXPECT_EQ(1022u, lines[1].size());     // 1024 bytes with CR LF
    EXPECT_EQ(1022u, lines[2].size());
    EXPECT_EQ(std::string(1022 - 31, 'b'), lines[1].substr(31));
    EXPECT_EQ((31u + 990u + 2u) + 1024u + 1024u, all.size());
    // The callback sees at most 1023 characters of a full line.
    ASSERT_EQ(3u, cap.lines.size());
    EXPECT_EQ(1023u, cap.lines[2].size());
}

TEST_F(LogServiceTest, ManyThreadsLoseAndGarbleNothing)
{
    OpenFile(3);
    const int kThreads = 8, kLines = 1000;
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
            {
                char text[64];
                snprintf(text, sizeof(text), "thread[%d] line[%d] payload-%08d", t, i, t * 7919 + i);
                if (m_svc->Write(LOG_LEVEL_ERR, text) != 1)
                    refused++;
            }
        });
    go = true;   // every thread may start the writer: none of their lines is dropped
    for (auto& th : threads)
        th.join();
    m_svc->Stop(TRUE);
    EXPECT_EQ(0, refused.load());
    std::vector<std::string> lines = AllLines(m_dir);
    ASSERT_EQ((size_t)(kThreads * kLines), lines.size());
    std::regex re(std::string("^") + kLinePattern + R"(thread\[(\d)\] line\[(\d+)\] payload-(\d{8})$)");
    std::map<int, int> nextPerThread;
    for (const std::string& l : lines)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, re)) << l;
        int t = std::stoi(m[2]), i = std::stoi(m[3]);
        EXPECT_EQ(t * 7919 + i, std::stoi(m[4]));
        EXPECT_EQ(nextPerThread[t], i) << "order within thread " << t;
        nextPerThread[t] = i + 1;
    }
}

TEST_F(LogServiceTest, SimultaneousFirstWritesAllQueued)
{
    for (int round = 0; round < 10; ++round)
    {
        CLogService svc;
        ASSERT_TRUE(svc.Init());
        CapturedLog cap;
        svc.SetCallBack(3, CaptureLogLine, &cap);
        svc.SetLevel(3);
        std::atomic<int> ready{0}, ok{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                ready++;
                while (ready.load() < 6)
                    std::this_thread::yield();
                ok += svc.Write(LOG_LEVEL_INF, "first");
            });
        for (auto& th : threads)
            th.join();
        svc.Stop(TRUE);
        EXPECT_EQ(6, ok.load());
        EXPECT_EQ(6u, cap.lines.size());
    }
}

TEST_F(LogServiceTest, RingWrapKeepsLinesWholeAndInOrder)
{
    CapturedLog cap;
    Log_SetCallBack(m_svc, 3, CaptureLogLine, &cap);
    OpenFile(3);
    // 3000 lines of 1000 bytes pass the 2 MB ring end at least once.
    std::string pad(960, 'x');
    int written = 0;
    for (int i = 0; i < 3000; ++i)
    {
        char text[1024];
        snprintf(text, sizeof(text), "seq[%05d] %s", i, pad.c_str());
        int tries = 0;
        while (m_svc->Write(LOG_LEVEL_INF, text) != 1 && tries++ < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));   // budget full
        written++;
    }
    m_svc->Stop(TRUE);
    std::vector<std::string> lines = AllLines(m_dir);
    ASSERT_EQ((size_t)written, lines.size());
    ASSERT_EQ((size_t)written, cap.lines.size());
    for (int i = 0; i < written; ++i)
    {
        char text[32];
        snprintf(text, sizeof(text), "seq[%05d] ", i);
        EXPECT_EQ(31u, lines[i].find(text)) << i;
        EXPECT_EQ(31u + 11 + 960, lines[i].size()) << i;
        EXPECT_EQ(31u + 11 + 960 + 2, cap.lines[i].size()) << i;
        EXPECT_EQ(31u, cap.lines[i].find(text)) << i;
    }
}

TEST_F(LogServiceTest, ConsoleBannerOnceBeforeFirstLine)
{
    Log_SetBanner(m_svc, "== banner ==\r\n");
    Log_SetLevel(m_svc, 3);
    Log_OpenOutput(m_svc, LOG_OUTPUT_CONSOLE, NULL, 0, 0);
    testing::internal::CaptureStdout();
    m_svc->Write(LOG_LEVEL_INF, "one");
    m_svc->Write(LOG_LEVEL_INF, "two");
    m_svc->Stop(TRUE);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("== banner ==\r\n["));
    EXPECT_EQ(out.rfind("== banner =="), out.find("== banner =="));
    EXPECT_NE(std::string::npos, out.find("[INF] one\r\n"));
    EXPECT_NE(std::string::npos, out.find("[INF] two\r\n"));
}

TEST_F(LogServiceTest, CloseOutputStopsWhenNothingLeft)
{
    Log_OpenOutput(m_svc, LOG_OUTPUT_CONSOLE, NULL, 0, 0);
    Log_SetLevel(m_svc, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, m_svc->Write(LOG_LEVEL_ERR, "x"));
    EXPECT_TRUE(m_svc->IsRunning());
    EXPECT_EQ(1, Log_CloseOutput(m_svc, LOG_OUTPUT_CONSOLE));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(m_svc->IsRunning());
    EXPECT_EQ(0, Log_CloseOutput(m_svc, 7));
    EXPECT_EQ(0, Log_OpenOutput(m_svc, 7, NULL, 0, 0));
}

TEST_F(LogServiceTest, SettingsRankCfgAndSmallCalls)
{
    // Rank: a lower rank after a higher one changes nothing.
    ASSERT_EQ(1, Log_SetLogParam(m_svc, 2, m_dir.c_str(), LOG_MODE_NOCOVER, 2));
    EXPECT_EQ(2u, m_svc->GetLogMod());
    EXPECT_EQ(1, Log_SetLogParam(m_svc, 3, "/tmp/elsewhere", LOG_MODE_COVER, 1));
    EXPECT_EQ(2u, m_svc->GetLogMod());
    EXPECT_STREQ(m_dir.c_str(), Log_GetLogDir(m_svc));
    EXPECT_EQ(0, Log_SetLogParam(m_svc, 4, m_dir.c_str(), 1, 3));          // level above 3
    EXPECT_EQ(0, Log_SetLogParam(m_svc, 1, std::string(201, 'd').c_str(), 1, 3));

    // Configuration on, then off: mode, level and directory come back.
    std::string other = MakeTempLogDir("lanyx_logsvc_");
    tagLOG_FILE_CFG cfg = {3, 4, 1};
    EXPECT_EQ(1, Log_SetLogToFileCfg(m_svc, TRUE, 1, other.c_str(), LOG_MODE_COVER, &cfg));
    EXPECT_TRUE(Log_IsUseCfg(m_svc));
    EXPECT_STREQ(other.c_str(), Log_GetLogDir(m_svc));
    EXPECT_EQ(1u, m_svc->GetLogMod());
    EXPECT_EQ(1, Log_SetLogToFileCfg(m_svc, FALSE, 0, NULL, 0, NULL));
    EXPECT_FALSE(Log_IsUseCfg(m_svc));
    EXPECT_STREQ(m_dir.c_str(), Log_GetLogDir(m_svc));
    EXPECT_EQ(2u, m_svc->GetLogMod());
    m_svc->Write(LOG_LEVEL_DBG, "level 2 restored");
    EXPECT_EQ(2, Log_GetLevel(m_svc));
    m_svc->Stop(TRUE);
    RemoveTree(other);

    // Directory forms: backslashes, missing and doubled slashes.
    std::string messy = m_dir.substr(0, m_dir.size() - 1);
    messy.insert(4, "/");
    for (char& c : messy)
        if (c == '/')
            c = '\\';
    ASSERT_TRUE(m_svc->SetLogToFile(TRUE, messy.c_str(), 0, LOG_MODE_NOCOVER));
    EXPECT_STREQ(m_dir.c_str(), Log_GetLogDir(m_svc));

    // Small calls.
    char buf[32] = {0};
    EXPECT_EQ(1, Log_GetDefaultDir(buf, sizeof(buf)));
    EXPECT_STREQ("/tmp/sdklog/", buf);
    char small[12] = {0};
    EXPECT_EQ(0, Log_GetDefaultDir(small, sizeof(small)));
    EXPECT_EQ(-6, Log_SetLevel(NULL, 1));
    EXPECT_EQ(-6, Log_GetLevel(NULL));
    EXPECT_EQ(0, Log_SetCallBack(m_svc, 4, CaptureLogLine, NULL));
    EXPECT_EQ(0, Log_SetBanner(m_svc, std::string(1024, 'b').c_str()));
    EXPECT_EQ(1, Log_SetBanner(m_svc, std::string(1023, 'b').c_str()));
    EXPECT_EQ(0, Log_PrintParam(NULL));
    EXPECT_EQ(0, Log_OpenOutput(NULL, 0, NULL, 0, 0));
    EXPECT_FALSE(Log_WriteRawToService(m_svc, ""));
}

TEST_F(LogServiceTest, ParameterLineForEachMode)
{
    struct Case { u32 mode; const char* expect; };
    const Case cases[] = {
        {LOG_MODE_COVER, "LogParam, UseCfgFile[0], LogMod=Cover(AutoDel=TRUE), LogIndex[0], LogLevel[3], ZipFine[0], "
                         "MaxLogFileReserved[10], LogCallBack[0x0], LogCallbackLevel[0]\r\n"},
        {LOG_MODE_NOCOVER, "LogParam, UseCfgFile[0], LogMod=NoCover(AutoDel=FALSE), LogIndex[0], LogLevel[3], "
                           "ZipFine[0], MaxLogFileReserved[10], LogCallBack[0x0], LogCallbackLevel[0]\r\n"},
    };
    for (const Case& c : cases)
    {
        CLogService svc;
        ASSERT_TRUE(svc.Init());
        std::string dir = MakeTempLogDir("lanyx_logsvc_");
        Ostrix::CLogZip::SetForceOff(TRUE);
        svc.SetLevel(3);
        ASSERT_TRUE(svc.SetLogToFile(TRUE, dir.c_str(), 0, c.mode));
        Ostrix::CLogZip::SetForceOff(FALSE);
        ASSERT_EQ(1, Log_PrintParam(&svc));
        char path[LOG_PATH_LEN];
        ASSERT_TRUE(svc.GetCurrentPath(path, sizeof(path)));
        svc.Stop(TRUE);
        EXPECT_EQ(c.expect, ReadWholeFile(path));
        RemoveTree(dir);
    }
}

TEST(LogWrite, DroppedWithoutService)
{
    // Without the core's service every line is dropped; a NULL format is refused.
    EXPECT_EQ(0, Log_Write(LOG_LEVEL_ERR, "nobody listens [%d]", 1));
    EXPECT_EQ(0, Log_WriteTrace(0, "id 0 is never listed"));
    EXPECT_FALSE(Log_WriteRaw("raw"));
    EXPECT_EQ(-7, Log_WriteFileLine(1, __FILE__, __LINE__, NULL));
}

} // namespace
