/*
 * Runs the ZEM file calls on real files and directories and checks both what the calls return and
 * what is left on disk. The ZemFile tests share a fixture that gives each test a temporary
 * directory and removes it afterwards. Set-up and content checks go through helpers outside the
 * library, and stat results and listings are compared with what a separate Python process sees at
 * the same paths. The last test stands apart from the fixture and compares the library's
 * executable path with /proc/self/exe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zem_error.h"
#include "zem_file.h"
#include "test_support.h"

using namespace LanyxTest;

namespace
{

// The arguments are pasted into a command line, so callers put paths in single quotes. They also
// assert the number of entries they end up with, which is how a peer that did not run shows up.
std::vector<std::string> RunFilePeer(const std::string& args)
{
    return RunLines(PythonCommand(LANYX_TEST_DIR "/peers/file_peer.py " + args));
}

class ZemFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempDir("zem_file_test_");
        // A fatal failure in SetUp keeps gtest from running the test body. Without it an empty
        // directory name would turn Path("a") into "/a".
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override
    {
        RemoveTree(m_dir);
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    // Writes with stdio, so preparing a file does not depend on the calls under test. The ASSERT
    // returns from this helper only: the failure is recorded, but the calling test goes on.
    void WriteText(const std::string& path, const std::string& text)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // The marker keeps an absent file apart from an empty one, so one string comparison can check
    // existence and content together.
    std::string ReadText(const std::string& path)
    {
        return access(path.c_str(), F_OK) == 0 ? LanyxTest::ReadWholeFile(path) : "<missing>";
    }
    std::string m_dir;
};

} // namespace

// Each row opens its own file, writes "new" if the flags allow writing, closes it and compares
// what is on disk. A refused open is thus also checked for side effects: it must neither create
// the file nor change it.
TEST_F(ZemFile, OpenFlagTable)
{
    struct Case
    {
        const char* what;
        bool exists;        // the file holds "old" before the open
        u32 flags;
        bool opens;
        const char* after;  // content after writing "new" (when opened for writing)
    };
    const u32 R = ZEM_FOPEN_READ, W = ZEM_FOPEN_WRITE, C = ZEM_FOPEN_CREATE, A = ZEM_FOPEN_APPEND,
              T = ZEM_FOPEN_TRUNCATE, X = ZEM_FOPEN_EXCL, B = ZEM_FOPEN_BINARY;
    // Two rows traced: W | A on "old" opens and puts three bytes after the old ones, giving
    // "oldnew". W | C | X on "old" is refused, nothing is written, and the file must still read
    // "old".
    const Case cases[] = {
        {"read existing", true, R | B, true, "old"},
        {"read missing", false, R | B, false, "<missing>"},
        {"write existing overwrites in place", true, W, true, "new"},
        {"write missing", false, W, false, "<missing>"},
        {"create missing", false, W | C, true, "new"},
        {"create keeps existing", true, W | C, true, "new"},
        {"create exclusive on existing", true, W | C | X, false, "old"},
        {"create exclusive on missing", false, W | C | X, true, "new"},
        {"exclusive without create", false, X, false, "<missing>"},
        {"exclusive without create, existing", true, W | X, false, "old"},
        {"create truncate existing", true, W | C | T, true, "new"},
        {"truncate existing", true, W | T, true, "new"},
        {"truncate missing", false, W | T, false, "<missing>"},
        {"append once", true, W | A, true, "oldnew"},
        {"append create", false, W | C | A, true, "new"},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        // A new name per row (f0, f1 and so on) keeps one row from seeing the file another row
        // left.
        std::string path = Path(("f" + std::to_string(i++)).c_str());
        if (c.exists)
            WriteText(path, "old");
        ZEM_FILE h = ZEM_OpenFile(path.c_str(), c.flags, c.flags & W ? ZEM_FATTR_WRITE : ZEM_FATTR_READONLY);
        EXPECT_EQ(h != ZEM_INVALID_FILE, c.opens) << c.what;
        if (h == ZEM_INVALID_FILE)
        {
            // A refused open must leave a nonzero error number, whatever the reason for the
            // refusal.
            EXPECT_NE(ZEM_GetSystemLastError(), 0u) << c.what;
        }
        else
        {
            if (c.flags & W)
            {
                u32 n = 0;
                EXPECT_EQ(ZEM_WriteFile(h, "new", 3, &n), 0) << c.what;
                EXPECT_EQ(n, 3u);
            }
            EXPECT_EQ(ZEM_CloseFile(h), 0);
        }
        EXPECT_EQ(ReadText(path), c.after) << c.what;
    }
    EXPECT_EQ(ZEM_OpenFile(NULL, R, 0), ZEM_INVALID_FILE);
    ZEM_FILE h = ZEM_OpenFile(Path("missing").c_str(), R, 0);
    EXPECT_EQ(h, ZEM_INVALID_FILE);
    EXPECT_EQ(ZEM_GetSystemLastError(), 2u);
}

TEST_F(ZemFile, ReadSeekAndEndOfFile)
{
    std::string path = Path("data");
    WriteText(path, "0123456789");
    ZEM_FILE h = ZEM_OpenFile(path.c_str(), ZEM_FOPEN_READ, 0);
    ASSERT_NE(h, ZEM_INVALID_FILE);
    char buf[16];
    // The count starts at a value no read here can give, so a call that fails to store it is
    // noticed.
    u32 n = 99;
    ASSERT_EQ(ZEM_ReadFile(h, buf, 4, &n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(ZEM_FileIsEof(h), 0);
    // Four of the ten bytes are consumed, so a request for 16 gets the remaining 6. A short read
    // still counts as success.
    ASSERT_EQ(ZEM_ReadFile(h, buf, 16, &n), 0);   // reaches the end
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(memcmp(buf, "456789", 6), 0);
    EXPECT_EQ(ZEM_FileIsEof(h), 1);
    ASSERT_EQ(ZEM_ReadFile(h, buf, 16, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZEM_FileIsEof(h), 1);
    // A read at the end returns success with a count of 0, yet the last error is 38 afterwards.
    // Callers must therefore tell failure by the return value and not by the error number.
    EXPECT_EQ(ZEM_GetSystemLastError(), 38u);

    u64 pos = 0;
    ASSERT_EQ(ZEM_FileSeek(h, 0, 0, ZEM_SEEK_END, &pos), 0);
    EXPECT_EQ(pos, 10u);
    // The 64-bit offset is passed as two 32-bit halves, low half first. Moving away from the end
    // must also clear the end-of-file state.
    ASSERT_EQ(ZEM_FileSeek(h, 2, 0, ZEM_SEEK_SET, &pos), 0);
    EXPECT_EQ(ZEM_FileIsEof(h), 0);
    ASSERT_EQ(ZEM_FileSeek(h, (u32)-1, (u32)-1, ZEM_SEEK_CUR, &pos), 0);   // -1 from 2
    EXPECT_EQ(pos, 1u);
    // Both halves together make -5, which lies before the start of the file and is refused.
    EXPECT_EQ(ZEM_FileSeek(h, (u32)-5, (u32)-1, ZEM_SEEK_SET, &pos), -1);
    EXPECT_EQ(ZEM_FileSeek(h, 0, 0, 7, NULL), -1);
    // Reading "123" shows that the two refused seeks left the position at 1. It also shows that
    // the count pointer may be null.
    ASSERT_EQ(ZEM_ReadFile(h, buf, 3, NULL), 0);
    EXPECT_EQ(memcmp(buf, "123", 3), 0);
    EXPECT_EQ(ZEM_FileIsEof(ZEM_INVALID_FILE), 0);

    // A read-only handle refuses a write with a count of 0.
    n = 5;
    EXPECT_EQ(ZEM_WriteFile(h, "x", 1, &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZEM_CloseFile(h), 0);
    EXPECT_EQ(ZEM_CloseFile(ZEM_INVALID_FILE), -1);
    EXPECT_EQ(ZEM_ReadFile(ZEM_INVALID_FILE, buf, 1, &n), -1);
}

TEST_F(ZemFile, StatOfSparseFileAbove4GiBMatchesSystem)
{
    std::string path = Path("sparse");
    ZEM_FILE h = ZEM_OpenFile(path.c_str(), ZEM_FOPEN_WRITE | ZEM_FOPEN_CREATE, 0);
    ASSERT_NE(h, ZEM_INVALID_FILE);
    // The last byte sits at 0x13FFFFFFF, passed as low half 0x3FFFFFFF and high half 1. Writing
    // that single byte sets the size to 5 GiB without writing the rest. A size cut to 32 bits
    // would come out as 1 GiB.
    const u64 size = 5ull * 1024 * 1024 * 1024;
    u64 pos = 0;
    ASSERT_EQ(ZEM_FileSeek(h, (u32)(size - 1), (u32)((size - 1) >> 32), ZEM_SEEK_SET, &pos), 0);
    EXPECT_EQ(pos, size - 1);
    ASSERT_EQ(ZEM_WriteFile(h, "z", 1, NULL), 0);
    ASSERT_EQ(ZEM_FlushFile(h), 0);

    ZEM_FILESTAT_T st;
    ASSERT_EQ(ZEM_FileStat(h, &st), 0);
    EXPECT_EQ(ZEM_CloseFile(h), 0);
    std::vector<std::string> sys = RunFilePeer("stat '" + path + "'");
    ASSERT_EQ(sys.size(), 1u) << "file peer did not run";
    unsigned long long pySize = 0, pyIno = 0, pyLinks = 0;
    long long pyMtime = 0, pyAtime = 0;
    // The peer's line must hold size, inode, link count, write time and access time in this order.
    // Fewer than five converted values stops the test before anything is compared.
    ASSERT_EQ(sscanf(sys[0].c_str(), "%llu %llu %llu %lld %lld", &pySize, &pyIno, &pyLinks, &pyMtime, &pyAtime), 5);
    EXPECT_EQ(st.qwSize, size);
    EXPECT_EQ(st.qwSize, pySize);
    EXPECT_EQ(st.qwFileIndex, pyIno);
    EXPECT_EQ(st.dwLinkCount, pyLinks);
    // The times are compared for equality, so nothing may read or write the file between the
    // library's stat and the peer's.
    EXPECT_EQ(st.tWriteTime, pyMtime);
    EXPECT_EQ(st.tAccessTime, pyAtime);
    EXPECT_EQ(st.dwType, (u32)ZEM_FTYPE_DISK);
    EXPECT_EQ(st.dwProtection, ZEM_FPROT_WRITABLE);
    EXPECT_EQ(st.pOwner, 0u);
    EXPECT_EQ(st.pGroup, 0u);
    EXPECT_GT(st.tCreateTime, 0);

    ZEM_FILE h2 = ZEM_OpenFile(path.c_str(), ZEM_FOPEN_READ, 0);
    ASSERT_EQ(ZEM_FileSeek(h2, 0, 0, ZEM_SEEK_END, &pos), 0);
    EXPECT_EQ(pos, size);
    ZEM_CloseFile(h2);
}

TEST_F(ZemFile, StatProtectionAndKinds)
{
    // A read-only file created by the open, with a hidden (dot) name.
    std::string hidden = Path(".hidden");
    ZEM_FILE h = ZEM_OpenFile(hidden.c_str(), ZEM_FOPEN_WRITE | ZEM_FOPEN_CREATE, ZEM_FATTR_READONLY | ZEM_FATTR_HIDDEN);
    ASSERT_NE(h, ZEM_INVALID_FILE);
    ZEM_FILESTAT_T st;
    ASSERT_EQ(ZEM_FileStat(h, &st), 0);
    EXPECT_EQ(st.dwProtection, 0x9000u);
    ZEM_CloseFile(h);

    ZEM_FILE hp = ZEM_OpenFile("/dev/null", ZEM_FOPEN_READ, 0);
    ASSERT_NE(hp, ZEM_INVALID_FILE);
    ASSERT_EQ(ZEM_FileStat(hp, &st), 0);
    EXPECT_EQ(st.dwType, (u32)ZEM_FTYPE_CHAR);
    ZEM_CloseFile(hp);
    EXPECT_EQ(ZEM_FileStat(ZEM_INVALID_FILE, &st), -1);

    // Delete-on-close: the name goes with the last handle.
    std::string temp = Path("temp");
    h = ZEM_OpenFile(temp.c_str(), ZEM_FOPEN_WRITE | ZEM_FOPEN_CREATE, ZEM_FATTR_DELONCLOSE);
    ASSERT_NE(h, ZEM_INVALID_FILE);
    // The name must still exist while the handle is open, so the removal has to happen at the
    // close.
    EXPECT_EQ(ZEM_AccessFile(temp.c_str(), 0), 0);
    ZEM_CloseFile(h);
    EXPECT_EQ(ZEM_AccessFile(temp.c_str(), 0), -1);
}

TEST_F(ZemFile, DirectoryListingWithAndWithoutTrailingSlash)
{
    ASSERT_EQ(ZEM_MakeDir(Path("sub").c_str()), 0);
    EXPECT_EQ(ZEM_MakeDir(Path("sub").c_str()), -1);
    // The parent "no" does not exist, and the call must fail rather than create it.
    EXPECT_EQ(ZEM_MakeDir(Path("no/such").c_str()), -1);
    WriteText(Path("a.txt"), "12345");
    WriteText(Path("b.log"), "");
    ASSERT_EQ(symlink("a.txt", Path("link").c_str()), 0);

    std::set<std::string> expect = {".", ".."};
    for (const std::string& n : RunFilePeer("list '" + m_dir + "'"))
        expect.insert(n);
    // The two dot names plus the four entries made above give 6. A peer that did not run would
    // leave 2.
    ASSERT_EQ(expect.size(), 6u) << "file peer did not run";

    // Both spellings of the directory must give the same entries, so joining the directory and the
    // entry name may not depend on the slash.
    for (const std::string& dir : {m_dir, m_dir + "/"})
    {
        ZEM_DIR_T* d = ZEM_OpenDir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        std::set<std::string> got;
        ZEM_DIR_ENTRY_T e;
        while (ZEM_ReadDir(d, &e) == 0)
        {
            got.insert(e.szName);
            std::string name = e.szName;
            // The link points to a regular file but must be reported as a link, so the listing
            // describes the entry itself and does not follow it.
            if (name == "sub" || name == "." || name == "..")
                EXPECT_EQ(e.stStat.dwType, (u32)ZEM_DTYPE_DIR) << name;
            else if (name == "link")
                EXPECT_EQ(e.stStat.dwType, (u32)ZEM_DTYPE_LINK);
            else
                EXPECT_EQ(e.stStat.dwType, (u32)ZEM_DTYPE_FILE) << name;
            if (name == "a.txt")
            {
                EXPECT_EQ(e.stStat.qwSize, 5u);
                EXPECT_EQ(e.stStat.dwProtection, ZEM_FPROT_WRITABLE);
                EXPECT_GT(e.stStat.tWriteTime, 0);
            }
            // Listing entries carry a link count of 0, unlike ZEM_FileStat, which reports the real
            // one.
            EXPECT_EQ(e.stStat.dwLinkCount, 0u);
        }
        // Checked before the next ZEM_ReadDir, since this is the number left by the call that
        // ended the loop.
        EXPECT_EQ(ZEM_GetSystemLastError(), 18u);
        EXPECT_EQ(ZEM_ReadDir(d, &e), -1);
        EXPECT_EQ(got, expect) << dir;
        EXPECT_EQ(ZEM_CloseDir(d), 0);
    }
    EXPECT_EQ(ZEM_OpenDir(Path("nowhere").c_str()), nullptr);
    EXPECT_EQ(ZEM_OpenDir(""), nullptr);
    EXPECT_EQ(ZEM_OpenDir(NULL), nullptr);
    EXPECT_EQ(ZEM_CloseDir(NULL), -1);
    EXPECT_EQ(ZEM_ReadDir(NULL, NULL), -1);

    EXPECT_EQ(ZEM_RemoveDir(m_dir.c_str()), -1);   // not empty
    EXPECT_EQ(ZEM_RemoveDir(Path("sub").c_str()), 0);
    EXPECT_EQ(ZEM_RemoveDir(NULL), -1);
}

TEST_F(ZemFile, RenameCopyDeleteAccess)
{
    std::string a = Path("a"), b = Path("b"), c = Path("c");
    WriteText(a, "alpha");
    WriteText(b, "beta");
    // Rename onto an existing file fails and leaves both files as they were.
    EXPECT_EQ(ZEM_RenameFile(a.c_str(), b.c_str()), -1);
    // POSIX rename() replaces an existing target, so this refusal is a rule the library adds. A
    // bare rename() underneath would lose the content of b.
    EXPECT_EQ(ZEM_GetSystemLastError(), 80u);
    EXPECT_EQ(ReadText(a), "alpha");
    EXPECT_EQ(ReadText(b), "beta");
    EXPECT_EQ(ZEM_RenameFile(a.c_str(), c.c_str()), 0);
    EXPECT_EQ(ReadText(c), "alpha");
    EXPECT_EQ(ReadText(a), "<missing>");
    EXPECT_EQ(ZEM_RenameFile(NULL, c.c_str()), -1);
    EXPECT_EQ(ZEM_RenameFile(Path("none").c_str(), Path("x").c_str()), -1);

    // With TRUE an existing target makes the copy fail and stay untouched; with FALSE it is
    // overwritten. The later copy to a succeeds with TRUE because the rename moved that name away.
    EXPECT_EQ(ZEM_CopyFile(c.c_str(), b.c_str(), TRUE), -1);
    EXPECT_EQ(ReadText(b), "beta");
    EXPECT_EQ(ZEM_CopyFile(c.c_str(), b.c_str(), FALSE), 0);
    EXPECT_EQ(ReadText(b), "alpha");
    EXPECT_EQ(ZEM_CopyFile(c.c_str(), a.c_str(), TRUE), 0);
    EXPECT_EQ(ReadText(a), "alpha");
    EXPECT_EQ(ZEM_CopyFile(Path("none").c_str(), a.c_str(), FALSE), -1);

    EXPECT_EQ(ZEM_AccessFile(a.c_str(), 0), 0);
    EXPECT_EQ(ZEM_AccessFile(a.c_str(), 6), 0);
    EXPECT_EQ(ZEM_AccessFile(a.c_str(), 1), -1);
    EXPECT_EQ(ZEM_AccessFile(Path("none").c_str(), 0), -1);

    EXPECT_EQ(ZEM_DeleteFile(a.c_str()), 0);
    EXPECT_EQ(ZEM_DeleteFile(a.c_str()), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 2u);
    EXPECT_EQ(ZEM_DeleteFile(NULL), -1);
}

TEST(ZemFileExe, CurrentExecutablePath)
{
    char buf[4096];
    ASSERT_EQ(ZEM_GetCurExePath(buf, sizeof(buf)), 0);
    char real[4096];
    ssize_t n = readlink("/proc/self/exe", real, sizeof(real) - 1);
    ASSERT_GT(n, 0);
    // readlink() does not terminate its result, which is why one byte of the buffer was held back.
    real[n] = '\0';
    EXPECT_STREQ(buf, real);
    // A path of 20 characters needs 21 bytes: a size of 20 must be refused rather than cut the
    // path short, and 21 must be enough.
    size_t len = strlen(buf);
    EXPECT_EQ(ZEM_GetCurExePath(buf, (u32)len), -1);       // no room for the terminator
    EXPECT_EQ(ZEM_GetCurExePath(buf, (u32)len + 1), 0);
}
