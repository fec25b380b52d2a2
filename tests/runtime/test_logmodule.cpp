#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "test_support.h"
#include "zem_logmodule.h"

namespace fs = std::filesystem;

namespace
{

class LogModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTmpl[] = "/tmp/zemlog_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szTmpl));
        m_dir = std::string(szTmpl) + "/";
    }
    void TearDown() override
    {
        ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_FILE);
        fs::remove_all(m_dir);
    }
    std::string Read(const std::string& name) { return LanyxTest::ReadWholeFile(m_dir + name); }
    // A line whose written length (prefix, text, CR LF) is exactly iTotal bytes.
    void WriteSized(int iTotal, char cFill)
    {
        // Probe the prefix length with an empty text.
        std::string probe = Prefix();
        int iText = iTotal - (int)probe.size() - 2;
        ASSERT_GT(iText, 0);
        ASSERT_EQ(0, ZEM_Log_Write(ZEM_LOG_LEVEL_ERR, "dir\\sub/unit.cpp", 7, "%s",
                                   std::string((size_t)iText, cFill).c_str()));
    }
    static std::string Prefix()
    {
        // "[YYYY-MM-DD hh:mm:ss.mmm][ERR][FILE:unit.cpp][LINE:7] "
        return std::string(25, 'x') + "[ERR][FILE:unit.cpp][LINE:7] ";
    }
    std::string m_dir;
};

} // namespace

TEST_F(LogModule, RefusalsAndLevels)
{
    EXPECT_EQ(ZEM_LOG_E_NOOUTPUT, ZEM_Log_Write(1, "a.cpp", 1, "x"));
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, m_dir.c_str(), 0, TRUE));
    EXPECT_EQ(ZEM_LOG_E_PARAM, ZEM_Log_OpenOutput(3, nullptr, 0, FALSE));
    EXPECT_EQ(ZEM_LOG_E_PARAM, ZEM_Log_CloseOutput(-1));
    EXPECT_EQ(ZEM_LOG_E_PARAM, ZEM_Log_Write(1, nullptr, 1, "x"));
    EXPECT_EQ(ZEM_LOG_E_PARAM, ZEM_Log_Write(1, "a.cpp", 1, nullptr));
    ZEM_Log_SetLevel(2);
    EXPECT_EQ(ZEM_LOG_E_LEVEL, ZEM_Log_Write(3, "a.cpp", 1, "info"));
    EXPECT_EQ(0, ZEM_Log_Write(1, "C:\\src\\a.cpp", 42, "error %d", 5));
    std::string sBig(3000, 'b');
    EXPECT_EQ(ZEM_LOG_E_FORMAT, ZEM_Log_Write(1, "a.cpp", 1, "%s", sBig.c_str()));
    ASSERT_TRUE(ZEM_Log_Flush(3000));
    std::string s = Read("zem_log_1_w.log");
    ASSERT_FALSE(s.empty());
    EXPECT_NE(std::string::npos, s.find("][ERR][FILE:a.cpp][LINE:42] error 5\r\n")) << s;
    EXPECT_EQ('[', s[0]);
    EXPECT_EQ('-', s[5]);
    EXPECT_EQ('.', s[20]);
    EXPECT_EQ(std::string::npos, s.find("info"));
    EXPECT_EQ(s.size(), s.find('\n') + 1); // one line
    ZEM_Log_SetLevel(3);
}

TEST_F(LogModule, RotationNamesWithTinyMaximum)
{
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, m_dir.c_str(), 1000, FALSE));
    for (int i = 0; i < 10; ++i)
        WriteSized(100, (char)('a' + i));
    ASSERT_TRUE(ZEM_Log_Flush(3000));
    EXPECT_EQ(1000u, fs::file_size(m_dir + "zem_log_1_w.log"));
    EXPECT_FALSE(fs::exists(m_dir + "zem_log_1.log"));
    WriteSized(100, 'k'); // the eleventh line rolls the file over
    ASSERT_TRUE(ZEM_Log_Flush(3000));
    EXPECT_FALSE(fs::exists(m_dir + "zem_log_1_w.log"));
    EXPECT_EQ(1000u, fs::file_size(m_dir + "zem_log_1.log"));
    EXPECT_EQ(100u, fs::file_size(m_dir + "zem_log_2_w.log"));
    EXPECT_EQ('k', Read("zem_log_2_w.log")[97]);
}

TEST_F(LogModule, WrapAfterHundredDeletesOldFileOne)
{
    // Each line fills a file: line k goes to file number ((k-1) % 100) + 1.
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, m_dir.c_str(), 100, TRUE));
    for (int i = 0; i < 100; ++i)
        WriteSized(100, 'a');
    ASSERT_TRUE(ZEM_Log_Flush(5000));
    EXPECT_TRUE(fs::exists(m_dir + "zem_log_99.log"));
    EXPECT_TRUE(fs::exists(m_dir + "zem_log_100_w.log"));
    WriteSized(100, 'z'); // closes 100, wraps to 1 and deletes the old zem_log_1.log
    ASSERT_TRUE(ZEM_Log_Flush(3000));
    EXPECT_TRUE(fs::exists(m_dir + "zem_log_100.log"));
    EXPECT_FALSE(fs::exists(m_dir + "zem_log_1.log"));
    EXPECT_FALSE(fs::exists(m_dir + "zem_log_101_w.log"));
    ASSERT_TRUE(fs::exists(m_dir + "zem_log_1_w.log"));
    EXPECT_EQ('z', Read("zem_log_1_w.log")[97]);
}

TEST_F(LogModule, DirectoryFormsAndLongDirectory)
{
    std::string sBack = m_dir.substr(0, m_dir.size() - 1);
    for (char& c : sBack)
        if (c == '/')
            c = '\\';
    // Backslashes become slashes; a missing final slash is added; the
    // directory one level down is created.
    std::string sSub = sBack + "\\sub";
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, sSub.c_str(), 0, TRUE));
    ASSERT_EQ(0, ZEM_Log_Write(1, "a.cpp", 1, "hello"));
    ASSERT_TRUE(ZEM_Log_Flush(3000));
    EXPECT_TRUE(fs::exists(m_dir + "sub/zem_log_1_w.log"));
    EXPECT_EQ(0, ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_FILE)); // last output: writer stops
    std::string sLong(300, 'd');
    EXPECT_EQ(ZEM_LOG_E_PARAM, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, sLong.c_str(), 0, TRUE));
}

TEST_F(LogModule, SetupZeroShutsDownUntilInit)
{
    EXPECT_EQ(0, ZEM_Log_Setup(0, nullptr));
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, m_dir.c_str(), 0, TRUE));
    EXPECT_EQ(ZEM_LOG_E_SHUTDOWN, ZEM_Log_Write(1, "a.cpp", 1, "x"));
    ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_FILE);
    EXPECT_EQ(0, ZEM_Log_Setup(2, m_dir.c_str()));
    EXPECT_EQ(0, ZEM_Log_Write(1, "a.cpp", 1, "after init"));
    ASSERT_TRUE(ZEM_Log_Flush(3000));
    EXPECT_NE(std::string::npos, Read("zem_log_1_w.log").find("after init"));
}

TEST_F(LogModule, ManyThreadsKeepLinesWhole)
{
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, m_dir.c_str(), 0x1000000, TRUE));
    std::vector<std::thread> threads;
    std::atomic<int> iOk{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
            {
                i32 r;
                while ((r = ZEM_Log_Write(1, "m.cpp", t, "thread %d line %d %s", t, i,
                                          std::string(200, 'q').c_str())) == ZEM_LOG_E_NOROOM)
                    std::this_thread::yield();
                if (r == 0)
                    ++iOk;
            }
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(ZEM_Log_Flush(10000));
    EXPECT_EQ(8000, iOk.load());
    std::istringstream in(Read("zem_log_1_w.log"));
    std::string line;
    int iLines = 0;
    while (std::getline(in, line))
    {
        ++iLines;
        ASSERT_EQ('\r', line.back());
        ASSERT_NE(std::string::npos, line.find(std::string(200, 'q') + "\r"));
    }
    EXPECT_EQ(8000, iLines);
}

// The writer stalls on a console nobody reads: the ring fills and writes are
// refused with -4, nothing queued is lost, and once the console is drained
// the ring takes lines again.
TEST_F(LogModule, RingFullRefusesUntilTheWriterDrains)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    fflush(stdout);
    int iSaved = dup(1);
    ASSERT_GE(iSaved, 0);
    ASSERT_EQ(1, dup2(fds[1], 1));
    ASSERT_EQ(0, ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_CONSOLE, nullptr, 0, FALSE));
    const std::string sText(1000, 'r');
    int iQueued = 0;
    i32 r = 0;
    // Bounded: the ring holds about 2 MB of these lines, the pipe 64 KB.
    for (int i = 0; i < 4000 && (r = ZEM_Log_Write(1, "r.cpp", 1, "%s", sText.c_str())) == 0; ++i)
        ++iQueued;

    // Results are checked only once stdout is back: a failure message written
    // to the unread pipe would block this thread.
    std::atomic<long> lBytes{0};
    std::atomic<bool> bStop{false};
    std::thread reader([&] {
        char buf[65536];
        for (;;)
        {
            pollfd stPfd{fds[0], POLLIN, 0};
            if (poll(&stPfd, 1, 50) <= 0)
            {
                if (bStop.load())
                    break;
                continue;
            }
            ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            lBytes += n;
        }
    });
    const BOOL bDrained = ZEM_Log_Flush(20000);
    const i32 rAgain = ZEM_Log_Write(1, "r.cpp", 1, "%s", sText.c_str());
    const BOOL bDrainedAgain = ZEM_Log_Flush(5000);
    ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_CONSOLE);
    fflush(stdout);
    dup2(iSaved, 1);
    close(iSaved);
    bStop = true;
    close(fds[1]);   // the reader sees the end once the last copy of the write side is gone
    reader.join();
    close(fds[0]);
    EXPECT_EQ(ZEM_LOG_E_NOROOM, r) << "queued " << iQueued;
    EXPECT_GT(iQueued, 1500);
    EXPECT_TRUE(bDrained);
    EXPECT_EQ(0, rAgain) << "room again after the drain";
    EXPECT_TRUE(bDrainedAgain);
    // Every queued line came out whole: same length each.
    const long lLine = lBytes.load() / (iQueued + 1);
    EXPECT_EQ(lBytes.load(), lLine * (iQueued + 1));
    EXPECT_GT(lLine, 1000);
}
