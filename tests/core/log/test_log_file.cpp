// Log files: names, rotation at line boundaries, retention and zip packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "log/log_service.h"
#include "test_support.h"

using namespace LanyxTest;

using Ostrix::CLogService;
using Ostrix::CLogZip;

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A 100-byte log line (header form, text, CR LF).
std::string Line100(int i)
{
    char head[64];
    snprintf(head, sizeof(head), "[2024-08-02 09:30:05.123][INF] line[%06d] ", i);
    std::string s = head;
    s.append(98 - s.size(), 'z');
    return s + "\r\n";
}

void OnOpenSummary(void* pUser)
{
    Log_WriteRawToService(static_cast<CLogService*>(pUser), "SUMMARY line\r\n");
}

class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempLogDir("lanyx_logfile_");
        ASSERT_FALSE(m_dir.empty());
        ASSERT_TRUE(m_svc.Init());
    }
    void TearDown() override
    {
        m_svc.Stop(TRUE);
        CLogZip::SetForceOff(FALSE);
        RemoveTree(m_dir);
    }
    // Output on with the given counts and a 1000-byte limit.
    static void OpenOn(CLogService& svc, const std::string& dir, u32 mode, u16 kept, u16 perZip,
                       bool packing)
    {
        CLogZip::SetForceOff(packing ? FALSE : TRUE);
        tagLOG_FILE_CFG cfg = {kept, perZip, 0};
        ASSERT_EQ(1, Log_SetLogToFileCfg(&svc, TRUE, 3, dir.c_str(), mode, &cfg));
        ASSERT_TRUE(svc.SetLogToFile(TRUE, dir.c_str(), 1000, mode));
        ASSERT_EQ(packing ? TRUE : FALSE, svc.IsZipFine());
    }
    void Open(u32 mode, u16 kept, u16 perZip, bool packing)
    {
        OpenOn(m_svc, m_dir, mode, kept, perZip, packing);
    }
    // Writes lines until the service has opened n files.
    static void FillOn(CLogService& svc, u32 n, int& seq)
    {
        while (svc.GetLogIndex() < n)
        {
            std::string l = Line100(seq++);
            ASSERT_TRUE(svc.WriteFile(l.data(), (u32)l.size()));
        }
    }
    void FillFiles(u32 n, int& seq)
    {
        FillOn(m_svc, n, seq);
    }
    std::string m_dir;
    CLogService m_svc;
};

TEST(LogFileNames, FormatsAndOwnNames)
{
    // 2024-08-02 09:30:05.123 local time.
    std::tm tm = {};
    tm.tm_year = 124; tm.tm_mon = 7; tm.tm_mday = 2; tm.tm_hour = 9; tm.tm_min = 30; tm.tm_sec = 5;
    tm.tm_isdst = -1;
    ZEM_TIME_T t = (ZEM_TIME_T)mktime(&tm) * 1000000 + 123456;
    char name[LOG_PATH_LEN];
    ASSERT_TRUE(Ostrix::LogFile_BuildName(name, sizeof(name), "/tmp/sdklog/", "SdkLog_", t));
    EXPECT_STREQ("/tmp/sdklog/SdkLog_20240802_093005123_w.log", name);
    char out[LOG_PATH_LEN];
    ASSERT_TRUE(Ostrix::LogFile_FinishedName(name, out, sizeof(out)));
    EXPECT_STREQ("/tmp/sdklog/SdkLog_20240802_093005123.log", out);
    ASSERT_TRUE(Ostrix::LogFile_ArchiveName(name, out, sizeof(out)));
    EXPECT_STREQ("/tmp/sdklog/SdkLog_20240802_093005123.zip", out);
    ASSERT_TRUE(Ostrix::LogFile_ArchiveName("/d/SdkLog_20240802_093005123.log", out, sizeof(out)));
    EXPECT_STREQ("/d/SdkLog_20240802_093005123.zip", out);
    EXPECT_FALSE(Ostrix::LogFile_ArchiveName("/d/SdkLog_x.txt", out, sizeof(out)));
    EXPECT_FALSE(Ostrix::LogFile_FinishedName("/d/SdkLog_x.log", out, sizeof(out)));

    struct Case { const char* name; const char* ext; bool own; };
    const Case cases[] = {
        {"SdkLog_20240802_093005123_w.log", ".log", true},
        {"SdkLog_20240802_093005123.log", ".log", true},
        {"SdkLog_20240802_093005123.zip", ".zip", true},
        {"SdkLog_20240802_093005123.zip", ".log", false},
        {"SdkLog_.log", ".log", true},                        // exactly prefix + 4
        {"SdkLog.log", ".log", false},
        {"SdkLog_a.log", ".log", true},
        {"Other_20240802_093005123.log", ".log", false},
        {"SdkLog_20240802.log.bak", ".log", false},           // first ".log" does not end it
        {"SdkLog_20240802_093005123_abc.log", ".log", false}, // 33 characters
        {"SdkLog_20240802_093005123_ab.log", ".log", true},   // 32 characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.own, (bool)Ostrix::LogFile_IsOwnName(c.name, "SdkLog_", c.ext)) << c.name;

    char dir[LOG_PATH_LEN];
    ASSERT_TRUE(Ostrix::LogFile_FormatDir("c:\\a\\\\b//c", dir, sizeof(dir)));
    EXPECT_STREQ("c:/a/b/c/", dir);
}

TEST_F(LogFileTest, RotationAtLineBoundaryDropsTheWMark)
{
    Open(LOG_MODE_NOCOVER, 0, 0, false);
    Log_SetBanner(&m_svc, "BANNER line\r\n");
    Log_SetFileOpenCallBack(&m_svc, OnOpenSummary, &m_svc);
    int seq = 0;
    FillFiles(4, seq);
    std::vector<std::string> all = ListDir(m_dir);
    ASSERT_EQ(4u, all.size());
    std::regex done(R"(SdkLog_\d{8}_\d{9}\.log)"), writing(R"(SdkLog_\d{8}_\d{9}_w\.log)");
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (i + 1 < all.size())
        {
            EXPECT_TRUE(std::regex_match(all[i], done)) << all[i];
            std::string s = ReadWholeFile(m_dir + all[i]);
            EXPECT_LE(s.size(), 1000u);
            EXPECT_EQ(0u, s.find("BANNER line\r\nSUMMARY line\r\n[2024"));
            EXPECT_EQ("\r\n", s.substr(s.size() - 2));
            EXPECT_EQ(0u, (s.size() - 27) % 100) << "whole lines only";
            EXPECT_GE(s.size(), 900u);
        }
        else
        {
            EXPECT_TRUE(std::regex_match(all[i], writing)) << all[i];
        }
    }
    // Names grow with time, and the lines run on without a gap.
    char cur[LOG_PATH_LEN];
    ASSERT_TRUE(m_svc.GetCurrentPath(cur, sizeof(cur)));
    EXPECT_EQ(m_dir + all.back(), cur);
    std::string joined;
    for (const std::string& n : all)
    {
        std::string s = ReadWholeFile(m_dir + n);
        joined += s.substr(27);
    }
    std::string expect;
    for (int i = 0; i < seq; ++i)
        expect += Line100(i);
    EXPECT_EQ(expect, joined);
}

TEST_F(LogFileTest, BatchLargerThanLimitGoesOnIntoNextFile)
{
    Open(LOG_MODE_NOCOVER, 0, 0, false);
    std::string big;
    for (int i = 0; i < 25; ++i)
        big += Line100(i);
    ASSERT_TRUE(m_svc.WriteFile(big.data(), 100));   // a first line so the file is not empty
    ASSERT_TRUE(m_svc.WriteFile(big.data() + 100, (u32)big.size() - 100));
    std::vector<std::string> all = ListDir(m_dir);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1000u, ReadWholeFile(m_dir + all[0]).size());
    EXPECT_EQ(1500u, ReadWholeFile(m_dir + all[1]).size());
}

TEST_F(LogFileTest, CoverModeKeepsTheNewest)
{
    struct Case { u16 kept; u32 opened; size_t remain; };
    const Case cases[] = {{3, 5, 3}, {0, 15, 10}};
    for (const Case& c : cases)
    {
        std::string dir = MakeTempLogDir("lanyx_logfile_");
        CLogService svc;
        ASSERT_TRUE(svc.Init());
        OpenOn(svc, dir, LOG_MODE_COVER, c.kept, 0, false);
        int seq = 0;
        FillOn(svc, c.opened, seq);
        std::vector<std::string> all = ListDir(dir);
        ASSERT_EQ(c.remain, all.size()) << "kept " << c.kept;
        EXPECT_EQ(c.remain, svc.GetFileCount());
        // The survivors are the newest: the last line written is in the last file.
        std::string last = ReadWholeFile(dir + all.back());
        EXPECT_NE(std::string::npos, last.find(Line100(seq - 1)));
        char cur[LOG_PATH_LEN];
        ASSERT_TRUE(svc.GetCurrentPath(cur, sizeof(cur)));
        EXPECT_EQ(dir + all.back(), cur);
        svc.Stop(TRUE);
        RemoveTree(dir);
    }
}

TEST_F(LogFileTest, NoCoverWithoutPackingNeverDeletes)
{
    Open(LOG_MODE_NOCOVER, 3, 0, false);
    int seq = 0;
    FillFiles(15, seq);
    EXPECT_EQ(15u, ListDir(m_dir).size());
}

TEST_F(LogFileTest, EarlierRunFilesJoinTheListInNameOrder)
{
    for (int i = 0; i < 12; ++i)
    {
        char n[64];
        snprintf(n, sizeof(n), "SdkLog_20200101_0000%02d000.log", i);
        WriteText(m_dir + n, "old\r\n");
    }
    WriteText(m_dir + "SdkLog_20200101_000000000_longer.log", "not ours: 36 characters\r\n");
    WriteText(m_dir + "unrelated.txt", "x");
    Open(LOG_MODE_COVER, 5, 0, false);
    std::vector<std::string> logs = ListDir(m_dir, ".log");
    ASSERT_EQ(6u, logs.size());   // five newest old files and the long name
    EXPECT_EQ("SdkLog_20200101_000000000_longer.log", logs[0]);
    EXPECT_EQ("SdkLog_20200101_000007000.log", logs[1]);
    EXPECT_EQ(1u, ListDir(m_dir, ".txt").size());
}

class LogPackTest : public LogFileTest
{
protected:
    void SetUp() override
    {
        LogFileTest::SetUp();
        if (!CLogZip::IsAvailable())
            GTEST_SKIP() << "libz.so.1 or libminizip.so.1 cannot be loaded";
    }
    // Python's zipfile: test the archive and compare every member with the copies.
    std::string CheckZip(const std::string& zip, const std::string& copies)
    {
        std::string script = m_dir + "check.py";
        WriteText(script,
                  "import sys, zipfile, os\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "bad = z.testzip()\n"
                  "if bad: print('BAD', bad); sys.exit(1)\n"
                  "names = z.namelist()\n"
                  "want = sorted(os.listdir(sys.argv[2]))\n"
                  "if sorted(names) != want: print('NAMES', names, want); sys.exit(1)\n"
                  "for n in names:\n"
                  "    if z.read(n) != open(os.path.join(sys.argv[2], n), 'rb').read():\n"
                  "        print('DATA', n); sys.exit(1)\n"
                  "    if z.getinfo(n).compress_type != zipfile.ZIP_DEFLATED: print('METHOD'); sys.exit(1)\n"
                  "print('OK', len(names))\n");
        std::string cmd = std::string(LANYX_PYTHON) + " " + script + " '" + zip + "' '" + copies + "' 2>&1";
        return RunCommand(cmd);
    }
    void Snapshot(const std::string& copies, size_t n)
    {
        mkdir(copies.c_str(), 0700);
        std::vector<std::string> logs = ListDir(m_dir, ".log");
        for (size_t i = 0; i < n && i < logs.size(); ++i)
        {
            std::string name = logs[i];
            size_t w = name.find("_w.log");
            if (w != std::string::npos)
                name = name.substr(0, w) + ".log";
            WriteText(copies + name, ReadWholeFile(m_dir + logs[i]));
        }
    }
};

TEST_F(LogPackTest, FiftyFilesPackedIntoOneArchive)
{
    Open(LOG_MODE_COVER, 10, 50, true);
    int seq = 0;
    FillFiles(50, seq);
    ASSERT_EQ(50u, ListDir(m_dir, ".log").size());
    // Fill the 50th file up to the line that makes it rotate, then copy all fifty.
    char cur[LOG_PATH_LEN];
    ASSERT_TRUE(m_svc.GetCurrentPath(cur, sizeof(cur)));
    while (ReadWholeFile(cur).size() + 100 <= 1000)
    {
        std::string l = Line100(seq++);
        ASSERT_TRUE(m_svc.WriteFile(l.data(), (u32)l.size()));
    }
    ASSERT_EQ(50u, m_svc.GetLogIndex());
    std::string copies = MakeTempLogDir("lanyx_logfile_");
    Snapshot(copies, 50);
    std::string oldest = ListDir(m_dir, ".log").front();
    FillFiles(51, seq);

    std::vector<std::string> zips = ListDir(m_dir, ".zip");
    ASSERT_EQ(1u, zips.size());
    EXPECT_EQ(oldest.substr(0, oldest.size() - 4) + ".zip", zips[0]);
    std::vector<std::string> logs = ListDir(m_dir, ".log");
    ASSERT_EQ(1u, logs.size());   // only the file being written stays
    EXPECT_NE(std::string::npos, logs[0].find("_w.log"));
    EXPECT_EQ("OK 50\n", CheckZip(m_dir + zips[0], copies));
    EXPECT_EQ(1u, m_svc.GetArchiveCount());
    RemoveTree(copies);
}

TEST_F(LogPackTest, CoverModeKeepsTheNewestArchives)
{
    Open(LOG_MODE_COVER, 3, 2, true);
    int seq = 0;
    FillFiles(12, seq);   // five archives of two files made, the oldest two deleted
    EXPECT_EQ(3u, ListDir(m_dir, ".zip").size());
    EXPECT_EQ(3u, m_svc.GetArchiveCount());
    EXPECT_EQ(2u, ListDir(m_dir, ".log").size());
}

TEST_F(LogPackTest, NoCoverPacksAndKeepsEveryArchive)
{
    Open(LOG_MODE_NOCOVER, 3, 2, true);
    int seq = 0;
    FillFiles(12, seq);
    EXPECT_EQ(5u, ListDir(m_dir, ".zip").size());
}

TEST_F(LogPackTest, PackFailureKeepsEverySource)
{
    // Direct: an entry that cannot be read fails the archive; nothing is lost.
    tagLOG_FILE_PATH files[3] = {};
    snprintf(files[0].szPath, LOG_PATH_LEN, "%sa.log", m_dir.c_str());
    snprintf(files[1].szPath, LOG_PATH_LEN, "%sb.log", m_dir.c_str());
    snprintf(files[2].szPath, LOG_PATH_LEN, "%sgone.log", m_dir.c_str());
    WriteText(files[0].szPath, "aaa");
    mkdir(files[1].szPath, 0700);   // opens, but reading fails
    u8 added[3] = {9, 9, 9};
    std::string zip = m_dir + "t.zip";
    EXPECT_FALSE(CLogZip::Pack(zip.c_str(), files, 3, added));
    EXPECT_NE(0, access(zip.c_str(), F_OK));
    EXPECT_EQ("aaa", ReadWholeFile(files[0].szPath));
    rmdir(files[1].szPath);
    // Missing members are skipped, present ones added.
    WriteText(files[1].szPath, "bbb");
    EXPECT_TRUE(CLogZip::Pack(zip.c_str(), files, 3, added));
    EXPECT_EQ(1, added[0]);
    EXPECT_EQ(1, added[1]);
    EXPECT_EQ(0, added[2]);
    EXPECT_EQ("aaa", ReadWholeFile(files[0].szPath));   // sources are the caller's to delete

    // Through the service, in no-cover mode: a failing pass switches packing off
    // and keeps all fifty sources.
    unlink(files[0].szPath);
    unlink(files[1].szPath);
    unlink(zip.c_str());
    Open(LOG_MODE_NOCOVER, 10, 50, true);
    int seq = 0;
    FillFiles(50, seq);
    std::vector<std::string> logs = ListDir(m_dir, ".log");
    ASSERT_EQ(50u, logs.size());
    std::string victim = m_dir + logs[20];
    unlink(victim.c_str());
    mkdir(victim.c_str(), 0700);
    FillFiles(51, seq);
    EXPECT_EQ(0u, ListDir(m_dir, ".zip").size());
    EXPECT_FALSE(m_svc.IsZipFine());
    EXPECT_EQ(51u, ListDir(m_dir, ".log").size());   // 49 files, the directory, the new file
    rmdir(victim.c_str());
}

TEST_F(LogPackTest, FileLargerThanOneReadChunkIsStoredWhole)
{
    // Two full read chunks and a part of a third, beside a small file.
    std::string src = m_dir + "src/";
    mkdir(src.c_str(), 0700);
    std::string big;
    big.reserve(2 * LOG_ZIP_READ_SIZE + 1500000);
    for (int i = 0; big.size() < 2 * LOG_ZIP_READ_SIZE + 1234567; ++i)
        big += Line100(i);
    big.resize(2 * LOG_ZIP_READ_SIZE + 1234567);
    tagLOG_FILE_PATH files[2] = {};
    snprintf(files[0].szPath, LOG_PATH_LEN, "%sbig.log", src.c_str());
    snprintf(files[1].szPath, LOG_PATH_LEN, "%ssmall.log", src.c_str());
    WriteText(files[0].szPath, big);
    WriteText(files[1].szPath, Line100(7));
    u8 added[2] = {};
    std::string zip = m_dir + "big.zip";
    ASSERT_TRUE(CLogZip::Pack(zip.c_str(), files, 2, added));
    EXPECT_EQ(1, added[0]);
    EXPECT_EQ(1, added[1]);
    EXPECT_EQ("OK 2\n", CheckZip(zip, src));
    std::string sizes = RunCommand(std::string(LANYX_PYTHON) +
                                   " -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                   "print(z.getinfo('big.log').file_size, z.getinfo('small.log').file_size)\" '" +
                                   zip + "'");
    EXPECT_EQ(std::to_string(big.size()) + " 100\n", sizes);
    RemoveTree(src);
}

} // namespace
