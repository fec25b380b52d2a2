// MD5 against the RFC 1321 suite and against Python's hashlib on random
// inputs fed in random pieces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/md5.h"
#include "test_support.h"

using namespace LanyxTest;

TEST(FrameMd5, Rfc1321Suite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
    {
        char szOut[33];
        memset(szOut, 'x', sizeof(szOut));
        GetMd5DigestString(c.first, (u32)strlen(c.first), szOut);
        EXPECT_STREQ(szOut, c.second) << '"' << c.first << '"';
    }
}

TEST(FrameMd5, RandomPiecesMatchHashlib)
{
    std::mt19937 rng(1321);
    char szDir[] = "/tmp/lanyx_md5_XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::vector<std::vector<u8>> inputs;
    std::vector<std::string> mine;
    const size_t kLens[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4096, 65537, 300000};
    for (size_t n : kLens)
    {
        std::vector<u8> data(n);
        for (auto& b : data)
            b = (u8)rng();
        // Fed in random pieces (including empty ones).
        LANYX_MD5_CTX ctx;
        MD5Init(&ctx);
        size_t pos = 0;
        while (pos < n)
        {
            size_t piece = std::min<size_t>(n - pos, rng() % 200);
            MD5Update(&ctx, data.data() + pos, (u32)piece);
            pos += piece;
        }
        u8 digest[16];
        MD5Final(digest, &ctx);
        EXPECT_EQ(memcmp(digest, ctx.digest, 16), 0);
        char szOne[33];
        GetMd5DigestString(data.data(), (u32)n, szOne);
        EXPECT_EQ(HexOf(digest, 16), szOne) << n;
        mine.push_back(szOne);
        inputs.push_back(std::move(data));
    }
    // hashlib over the same bytes, one file per input.
    std::string sCmd = std::string(LANYX_PYTHON) + " -c \"import hashlib,sys\nfor p in sys.argv[1:]: print(hashlib.md5(open(p,'rb').read()).hexdigest())\"";
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        std::string sPath = std::string(szDir) + "/in" + std::to_string(i);
        FILE* f = fopen(sPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!inputs[i].empty())
            fwrite(inputs[i].data(), 1, inputs[i].size(), f);
        fclose(f);
        sCmd += " " + sPath;
    }
    FILE* p = popen(sCmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char szLine[128];
    size_t i = 0;
    while (fgets(szLine, sizeof(szLine), p) != nullptr && i < mine.size())
    {
        std::string s(szLine);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        EXPECT_EQ(s, mine[i]) << "input " << i << " of " << inputs[i].size() << " bytes";
        ++i;
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(i, mine.size());
    for (size_t k = 0; k < inputs.size(); ++k)
        unlink((std::string(szDir) + "/in" + std::to_string(k)).c_str());
    rmdir(szDir);
}
