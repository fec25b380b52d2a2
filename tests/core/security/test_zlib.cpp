// zlib table and one-shot gzip: streams checked both ways with gzip/zcat,
// too-small buffers, zlib-wrapped input, version comparison, CRC-32 against
// Python's zlib.crc32, and the core's compression calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_qob.h"
#include "pellum_crypto.h"
#include "pellum_startup.h"
#include "core_test_support.h"
#include "security/zlib_api.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// Builds whole lines until at least n bytes are there, then cuts to exactly n, so the last line
// may be partial. The line numbers run 0, 919, 838 and so on, the same on each run, which gives
// text that compresses but is not one repeated line.
std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + " of the gzip body\n";
    return s.substr(0, n);
}

// Uses no fixture: the same calls succeed under ZlibTest further down, and here they must give -1.
TEST(ZlibBeforeInit, CompressionCallsRefuseWithCode3)
{
    u8 out[64];
    // Cleared first, so the 3 read below must come from the Pellum_Compress call.
    Pellum_SetLastError(0);
    EXPECT_EQ(Pellum_Compress((const u8*)"hello", 5, out, sizeof(out)), -1);
    EXPECT_EQ(Pellum_GetLastError(), 3u);
    EXPECT_EQ(Pellum_UnCompress((const u8*)"hello", 5, out, sizeof(out)), -1);
    EXPECT_EQ(Pellum_ZlibCompress((const u8*)"hello", 5, out, sizeof(out)), -1);
}

TEST(ZlibVersion, DottedComparison)
{
    struct
    {
        const char* pVer;
        int iSign;
    } cases[] = {{"1.2.9", -1}, {"1.2.12", -1}, {"1.2.13", 0}, {"1.2.13.1", 1}, {"1.3", 1}, {"1.3.1", 1}, {"2.0", 1}};
    for (auto& c : cases)
    {
        int r = CZlibAPI::CompareVersionText(c.pVer, ZLIB_REQ_VERSION);
        // Only the sign of r matters: 5 becomes 1 - 0 = 1 and -3 becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.iSign) << c.pVer;
    }
}

const char* OldVersion()
{
    return "1.2.9";
}

TEST(ZlibVersion, EmptyTableGivesDefaultsAndOldLibraryIsRefused)
{
    CZlibAPI api;
    EXPECT_FALSE(api.IsLoaded());
    EXPECT_FALSE(api.CompareVersion());
    // The last argument is what the wrapper returns when its function pointer is not set; the odd
    // values here and below show that it is passed through.
    EXPECT_EQ(api.ZlibCrc32(0, (const u8*)"a", 1, 0xFFFFFFFFUL), 0xFFFFFFFFUL);
    EXPECT_EQ(api.ZlibDeflate(nullptr, 0, -7), -7);
    EXPECT_FALSE(api.IsFunctionExist(nullptr, "deflate"));
    EXPECT_FALSE(api.LoadAPI());
    api.m_fnZlibVersion = OldVersion;
    EXPECT_FALSE(api.CompareVersion());
    // Asked twice, so that anything kept from the first call cannot turn the refusal into an
    // acceptance.
    EXPECT_FALSE(api.CompareVersion());
    EXPECT_STREQ(api.m_szCurZlibVersion, "1.2.9");
}

class ZlibTest : public CoreSuiteWithDir
{
};

TEST_F(ZlibTest, TableLoadsCurrentLibrary)
{
    CZlibAPI* p = GetZlibAPI();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->IsLoaded());
    EXPECT_TRUE(p->CompareVersion());
    EXPECT_NE(p->m_fnInflateInit2, nullptr);
    EXPECT_NE(p->m_fnUnCompress, nullptr);
    p->PrintVersionInfo(FALSE);
}

TEST_F(ZlibTest, GzipBothWaysWithStandardTools)
{
    struct
    {
        size_t n;
    } sizes[] = {{5}, {1000}, {200000}};
    for (auto& s : sizes)
    {
        std::string plain = s.n == 5 ? std::string("hello") : Text(s.n);
        // Short input grows: a gzip header and trailer take at least 18 bytes, more than "hello"
        // itself, hence the 1024 spare bytes.
        std::string buf(plain.size() + 1024, '\0');
        int n = GzipCompress((const u8*)plain.data(), (int)plain.size(), (u8*)buf.data(), (int)buf.size());
        ASSERT_GT(n, 0) << s.n;
        WriteWholeFile(SuiteDir() + "/a.gz", buf.substr(0, (size_t)n));
        // zcat also checks the CRC and length in the trailer, so a zero exit status covers more
        // than the header.
        ASSERT_EQ(std::system(("zcat " + SuiteDir() + "/a.gz > " + SuiteDir() + "/a.out").c_str()), 0);
        EXPECT_EQ(ReadWholeFile(SuiteDir() + "/a.out"), plain);

        WriteWholeFile(SuiteDir() + "/b", plain);
        // Given a file name, gzip stores it in the header, so the reader must also skip that
        // optional field.
        ASSERT_EQ(std::system(("gzip -c -9 " + SuiteDir() + "/b > " + SuiteDir() + "/b.gz").c_str()), 0);
        std::string gz = ReadWholeFile(SuiteDir() + "/b.gz");
        std::string out(plain.size(), '\0');
        EXPECT_EQ(GzipUnCompress((const u8*)gz.data(), (u32)gz.size(), (u8*)out.data(), (u32)out.size()),
                  (int)plain.size());
        EXPECT_EQ(out, plain);
        // One byte short: the whole stream must fit.
        EXPECT_EQ(GzipUnCompress((const u8*)gz.data(), (u32)gz.size(), (u8*)out.data(), (u32)out.size() - 1), -1);
    }
}

TEST_F(ZlibTest, GzipEdgeCases)
{
    u8 gz[100], out[16];
    int n = GzipCompress((const u8*)"hello", 5, gz, sizeof(gz));
    ASSERT_GT(n, 0);
    EXPECT_EQ(GzipUnCompress(gz, (u32)n, out, 5), 5);
    EXPECT_EQ(GzipUnCompress(gz, (u32)n, out, 4), -1);
    // Zero length is refused even with a valid pointer; no empty stream is produced.
    EXPECT_EQ(GzipCompress((const u8*)"hello", 0, gz, sizeof(gz)), -1);
    EXPECT_EQ(GzipCompress(nullptr, 5, gz, sizeof(gz)), -1);
    // An output too small for the stream is a failure, not a count.
    std::string big = Text(5000);
    EXPECT_EQ(GzipCompress((const u8*)big.data(), (int)big.size(), gz, 30), -1);
    EXPECT_EQ(GzipCompress((const u8*)"hello", 5, gz, 10), -1);
    // A zlib-wrapped stream is not gzip.
    u8 z[64];
    int nz = Pellum_ZlibCompress((const u8*)"hello", 5, z, sizeof(z));
    ASSERT_GT(nz, 0);
    EXPECT_EQ(GzipUnCompress(z, (u32)nz, out, sizeof(out)), -1);
    // The same bytes decode here, so the -1 above is due to the wrapper and not to a damaged
    // stream.
    EXPECT_EQ(Pellum_ZlibUnCompress(z, (u32)nz, out, sizeof(out)), 5);
    EXPECT_EQ(Pellum_ZlibCompress((const u8*)"hello", 5, z, 4), -1);
}

TEST_F(ZlibTest, PellumCompressionCallsRoundTrip)
{
    std::string plain = Text(3000);
    // out is exactly as long as the plain text, the smallest size that may succeed.
    std::string gz(4000, '\0'), out(3000, '\0');
    int n = Pellum_Compress((const u8*)plain.data(), (int)plain.size(), (u8*)gz.data(), (int)gz.size());
    ASSERT_GT(n, 0);
    EXPECT_EQ(Pellum_UnCompress((const u8*)gz.data(), (u32)n, (u8*)out.data(), (u32)out.size()), (int)plain.size());
    EXPECT_EQ(out, plain);
}

TEST_F(ZlibTest, Crc32MatchesPythonZlib)
{
    struct
    {
        std::string s;
        // Running CRC to continue from. With empty input it must come back unchanged: start 7
        // gives 7, not the 0 that crc was set to.
        u32 dwStart;
    } cases[] = {{"123456789", 0}, {"The quick brown fox", 0}, {"continued", 0x12345678}, {"", 7}};
    for (auto& c : cases)
    {
        u32 crc = 0;
        int r = Interim_CRC32(c.dwStart, (const u8*)c.s.data(), (u32)c.s.size(), &crc);
        // The text is pasted into a Python literal inside a double-quoted shell argument, so a
        // case must not contain quotes, backslashes or dollar signs.
        std::string py = RunCommandLine(std::string(LANYX_PYTHON) + " -c \"import zlib;print(zlib.crc32(b'" + c.s + "', " +
                             std::to_string(c.dwStart) + "))\"");
        EXPECT_EQ(std::to_string(crc), py) << c.s;
        EXPECT_EQ(r, 1);
    }
    u32 crc = 0;
    EXPECT_EQ(Pellum_CRC32(0, (const u8*)"123456789", 9, &crc), 1);
    // The published CRC-32 check value for "123456789", which needs no Python run.
    EXPECT_EQ(crc, 0xCBF43926u);
}

} // namespace
