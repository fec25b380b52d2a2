// The Digest challenge reader shared by the HTTP and WebSocket clients.
#include <gtest/gtest.h>

#include <string>

#include "common/digest_challenge.h"

using namespace Ostrix;

namespace {

struct Got
{
    u32 code;
    std::string value;
};

Got Param(const char* pText, const char* pName, u32 dwLen = 64)
{
    char sz[256] = "stale";
    u32 dwCode = DigestChallenge_GetParam(DigestChallenge_Find(pText), pName, sz, dwLen);
    return {dwCode, sz};
}

} // namespace

TEST(DigestChallenge, ReadsQuotedAndTokenValuesAsRfc7616Writes)
{
    struct Case { const char* text; const char* name; u32 code; const char* value; };
    const Case cases[] = {
        // The form of RFC 7616 section 3.9.1: algorithm as a token.
        {"WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"", "algorithm", DIGEST_PARAM_FOUND, "MD5"},
        {"WWW-Authenticate: Digest realm=\"r\", algorithm=SHA-256, nonce=\"n\"", "nonce", DIGEST_PARAM_FOUND, "n"},
        {"Digest realm=\"r\", algorithm=\"SHA-256\"", "algorithm", DIGEST_PARAM_FOUND, "SHA-256"},
        {"Digest realm=\"r\", nonce=\"n\"", "algorithm", DIGEST_PARAM_MISSING, ""},
        {"Digest realm=\"r\", algorithm=\"\"", "algorithm", DIGEST_PARAM_FOUND, ""},
        // Names without regard to case; whole names only ("nonce" is not the end of "cnonce").
        {"Digest REALM=\"Big\"", "realm", DIGEST_PARAM_FOUND, "Big"},
        {"Digest cnonce=\"c\", nonce=\"n\"", "nonce", DIGEST_PARAM_FOUND, "n"},
        {"Digest cnonce=\"c\"", "nonce", DIGEST_PARAM_MISSING, ""},
        // Quoted text: commas and escaped quotes inside, blanks around "=".
        {"Digest realm = \"a, \\\"b\\\"\", nonce=\"n\"", "realm", DIGEST_PARAM_FOUND, "a, \"b\""},
        {"Digest qop=\"auth,auth-int\"", "qop", DIGEST_PARAM_FOUND, "auth,auth-int"},
        // The challenge ends at its line and at the next scheme.
        {"Digest realm=\"r\"\r\nX-Other: nonce=\"x\"", "nonce", DIGEST_PARAM_MISSING, ""},
        {"Digest realm=\"r\", Basic nonce=\"x\"", "nonce", DIGEST_PARAM_MISSING, ""},
        {"Basic realm=\"b\", Digest realm=\"d\"", "realm", DIGEST_PARAM_FOUND, "d"},
        // No Digest challenge, an unterminated quote.
        {"WWW-Authenticate: Basic realm=\"b\"", "realm", DIGEST_PARAM_MISSING, ""},
        {"WWW-Authenticate: DigestX realm=\"b\"", "realm", DIGEST_PARAM_MISSING, ""},
        {"Digest realm=\"open", "realm", DIGEST_PARAM_MISSING, ""},
    };
    for (const Case& c : cases) {
        Got g = Param(c.text, c.name);
        EXPECT_EQ(g.code, c.code) << c.text;
        EXPECT_EQ(g.value, c.value) << c.text;
    }
    // A value that fills its buffer with the terminator fits; one more byte does not.
    EXPECT_EQ(Param("Digest realm=\"1234567\"", "realm", 8).code, (u32)DIGEST_PARAM_FOUND);
    Got g = Param("Digest realm=\"12345678\"", "realm", 8);
    EXPECT_EQ(g.code, (u32)DIGEST_PARAM_TOO_LONG);
    EXPECT_EQ(g.value, "");
    EXPECT_EQ(Param("Digest algorithm=SHA-256-sess", "algorithm", 8).code, (u32)DIGEST_PARAM_TOO_LONG);
}

// Every byte is read as a token character (RFC 9110) or not, in a name and
// in an unquoted value; the scheme is found in either case of its letters.
TEST(DigestChallenge, TokenBytesAndSchemeCase)
{
    const std::string sSeparators = "\"(),/:;<=>?@[\\]{}";
    for (int c = 1; c < 256; ++c) {
        const bool bToken = c > 0x20 && c < 0x7F && sSeparators.find((char)c) == std::string::npos;
        const std::string sName = std::string("a") + (char)c + "b";
        const std::string sText = "Digest " + sName + "=1, x=v" + (char)c + "w";
        SCOPED_TRACE(c);
        EXPECT_EQ(Param(sText.c_str(), sName.c_str()).code, bToken ? (u32)DIGEST_PARAM_FOUND : (u32)DIGEST_PARAM_MISSING);
        const std::string sValue = "Digest x=v" + std::string(1, (char)c) + "w";
        Got g = Param(sValue.c_str(), "x");
        EXPECT_EQ(g.code, (u32)DIGEST_PARAM_FOUND);
        EXPECT_EQ(g.value, bToken ? "v" + std::string(1, (char)c) + "w" : std::string("v"));
    }
    struct Case { const char* text; u32 code; const char* value; };
    const Case cases[] = {
        {"WWW-Authenticate: digest realm=\"l\"", DIGEST_PARAM_FOUND, "l"},
        {"WWW-Authenticate: dIGEST realm=\"m\"", DIGEST_PARAM_FOUND, "m"},
        {"WWW-Authenticate: Basic realm=\"d\",digest realm=\"e\"", DIGEST_PARAM_FOUND, "e"},
        {"WWW-Authenticate: xdigest realm=\"f\"", DIGEST_PARAM_MISSING, ""},
        {"WWW-Authenticate: Basic realm=\"Digest\"", DIGEST_PARAM_MISSING, ""},
        {"WWW-Authenticate: Basic realm=\"a\", Digest", DIGEST_PARAM_MISSING, ""},
    };
    for (const Case& c : cases) {
        Got g = Param(c.text, "realm");
        EXPECT_EQ(g.code, c.code) << c.text;
        EXPECT_EQ(g.value, c.value) << c.text;
    }
}

TEST(DigestChallenge, QopListsOfferAuth)
{
    EXPECT_TRUE(DigestChallenge_OffersAuth("auth"));
    EXPECT_TRUE(DigestChallenge_OffersAuth("auth-int, auth"));
    EXPECT_TRUE(DigestChallenge_OffersAuth("auth,auth-int"));
    EXPECT_FALSE(DigestChallenge_OffersAuth("auth-int"));
    EXPECT_FALSE(DigestChallenge_OffersAuth(""));
    EXPECT_FALSE(DigestChallenge_OffersAuth(nullptr));
}
