// The Digest answer writer shared by the HTTP and WebSocket clients.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "common/digest_answer.h"
#include "pellum_crypto.h"
#include "pellum_startup.h"

using namespace Ostrix;

namespace {

class DigestAnswer : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LANYX_Init()); }
    static void TearDownTestSuite() { LANYX_Fini(); }
};

// The value of name="..." or name=token in an Authorization value.
std::string Field(const std::string& v, const std::string& name)
{
    size_t a = v.find(" " + name + "=");
    if (a == std::string::npos) return "";
    a += name.size() + 2;
    if (v[a] == '"') return v.substr(a + 1, v.find('"', a + 1) - a - 1);
    return v.substr(a, v.find(',', a) - a);
}

std::string Md5(const std::string& t)
{
    char out[33] = {0};
    Pellum_MD5Hex((const u8*)t.data(), (i32)t.size(), out, 0);
    return std::string(out, 32);
}

std::string Sha256(const std::string& t)
{
    char out[65] = {0};
    EXPECT_TRUE(Pellum_SHA256Hex((const u8*)t.data(), (i32)t.size(), out));
    std::string s(out, 64);
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

} // namespace

TEST_F(DigestAnswer, HashesUnderEachAlgorithmInLowerCaseHex)
{
    struct Case { const char* algorithm; const char* text; const char* hex; };
    const Case cases[] = {
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SM3", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (const Case& c : cases) {
        char out[65];
        ASSERT_TRUE(DigestAnswer_Hash(c.algorithm, c.text, (u32)strlen(c.text), out)) << c.algorithm;
        EXPECT_STREQ(out, c.hex) << c.algorithm;
    }
    char out[65] = "stale";
    Pellum_SetLastError(0);
    EXPECT_FALSE(DigestAnswer_Hash("SHA-512-256", "abc", 3, out));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Pellum_GetLastError(), 11u);
}

TEST_F(DigestAnswer, ShortFormMatchesTheRfc2069Example)
{
    DIGEST_ANSWER st = {"MD5", "Mufasa", "testrealm@host.com", "CircleOfLife", "GET", "/dir/index.html",
                        "dcd98b7102dd2f0e8b11d0f600bfb0c093", ""};
    char value[512];
    ASSERT_TRUE(DigestAnswer_Write(st, value, sizeof(value)));
    std::string v = value;
    EXPECT_EQ(v.rfind("Digest username=\"Mufasa\", ", 0), 0u) << v;
    EXPECT_EQ(Field(v, "response"), "1949323746fe6a43ef61f9606e7febea");
    EXPECT_EQ(Field(v, "uri"), "/dir/index.html");
    EXPECT_EQ(v.find("cnonce"), std::string::npos);
    EXPECT_EQ(v.find("qop"), std::string::npos);
}

TEST_F(DigestAnswer, QopAuthAnswersCarryNcAndAFreshCnonce)
{
    struct Case { const char* algorithm; std::string (*hash)(const std::string&); };
    const Case cases[] = {{"MD5", Md5}, {"SHA-256", Sha256}};
    for (const Case& c : cases) {
        DIGEST_ANSWER st = {c.algorithm, "Mufasa", "http-auth@example.org", "Circle of Life", "PUT", "/dir/index.html",
                            "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "auth"};
        char first[1024], second[1024];
        ASSERT_TRUE(DigestAnswer_Write(st, first, sizeof(first))) << c.algorithm;
        ASSERT_TRUE(DigestAnswer_Write(st, second, sizeof(second))) << c.algorithm;
        std::string v = first;
        std::string cnonce = Field(v, "cnonce");
        ASSERT_EQ(cnonce.size(), 16u) << v;
        EXPECT_NE(cnonce, Field(second, "cnonce"));
        EXPECT_EQ(Field(v, "nc"), "00000001");
        EXPECT_EQ(Field(v, "qop"), "auth");
        EXPECT_EQ(Field(v, "algorithm"), c.algorithm);
        std::string ha1 = c.hash("Mufasa:http-auth@example.org:Circle of Life");
        std::string ha2 = c.hash("PUT:/dir/index.html");
        EXPECT_EQ(Field(v, "response"), c.hash(ha1 + ":" + st.pNonce + ":00000001:" + cnonce + ":auth:" + ha2)) << v;
    }
}

TEST_F(DigestAnswer, RefusesWhatDoesNotFit)
{
    DIGEST_ANSWER st = {"MD5", "u", "r", "p", "GET", "/", "n", "auth"};
    char value[512];
    ASSERT_TRUE(DigestAnswer_Write(st, value, sizeof(value)));
    size_t need = strlen(value);
    Pellum_SetLastError(0);
    EXPECT_FALSE(DigestAnswer_Write(st, value, (u32)need));
    EXPECT_STREQ(value, "");
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    std::string longUri(5000, 'a');
    st.pUri = longUri.c_str();
    Pellum_SetLastError(0);
    EXPECT_FALSE(DigestAnswer_Write(st, value, sizeof(value)));
    EXPECT_EQ(Pellum_GetLastError(), 43u);
    st = {"SHA-1", "u", "r", "p", "GET", "/", "n", ""};
    EXPECT_FALSE(DigestAnswer_Write(st, value, sizeof(value)));
}
