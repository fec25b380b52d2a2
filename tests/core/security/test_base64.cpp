// Base64 (RFC 4648 vectors, line breaks, bounds) and the ASN.1 OCTET STRING
// wrapping checked with "openssl asn1parse".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "security/base64.h"
#include "base/global/core_global_ctrl.h"
#include "security/crypto_asn1.h"
#include "pellum_crypto.h"

namespace {

// Each pair is plain text and its Base64 form, run through the encoder and then through both
// decoders, so all three must agree on the same vector.
TEST(Base64, Rfc4648VectorsBothWays)
{
    const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& c : cases)
    {
        size_t n = strlen(c[0]);
        char out[32];
        // The filler makes the later string comparison pass only if Base64_Encode puts its own NUL
        // after the last digit.
        memset(out, 'x', sizeof(out));
        if (n == 0)
        {
            // Empty input is refused with -1, not reported as a result of length 0, so this pair
            // never reaches the decoders.
            EXPECT_EQ(Base64_Encode((const u8*)c[0], 0, (u8*)out, sizeof(out)), -1);
            continue;
        }
        i32 r = Base64_Encode((const u8*)c[0], (i32)n, (u8*)out, sizeof(out));
        ASSERT_EQ(r, (i32)strlen(c[1]));
        EXPECT_STREQ(out, c[1]);   // NUL written when there is room
        u8 dec[32];
        EXPECT_EQ(Base64_Decode((const u8*)c[1], (i32)strlen(c[1]), dec), (i32)n);
        // dec starts uninitialised, so building a string from it relies on Base64_Decode writing a
        // NUL after the n bytes.
        EXPECT_EQ(std::string((char*)dec), c[0]);
        EXPECT_EQ(Base64_DecodeEx((const u8*)c[1], (i32)strlen(c[1]), dec, sizeof(dec)), (i32)n);
    }
}

TEST(Base64, MimeLinesAndUnbrokenForm)
{
    std::string in60(60, '\x5a'), in61(61, '\x5a');
    std::string out(200, '\0');
    // 60 bytes give 80 digits, and the line break follows even though no data comes after it: 80 +
    // 2 = 82. One byte more adds a padded group of four, hence 86 below.
    EXPECT_EQ(Base64_Encode((const u8*)in60.data(), 60, (u8*)out.data(), 200), 82);
    EXPECT_EQ(out.substr(80, 2), "\r\n");
    EXPECT_EQ(Base64_Encode((const u8*)in61.data(), 61, (u8*)out.data(), 200), 86);
    // The unbroken form for HTTP, WebSocket and SMTP AUTH lines.
    EXPECT_EQ(Base64_EncodeLine((const u8*)in61.data(), 61, (u8*)out.data(), 200), 84);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // out still holds the 86 characters of the previous call, so the C string ends at 84 only if
    // Base64_EncodeLine writes a NUL there.
    EXPECT_EQ(out.substr(0, 84), std::string(out.c_str()));
    // Decode the broken form, CR LF included, and compare with Python's base64.
    std::string data;
    // Because 37 is odd, the sequence passes through all 256 byte values before it repeats. The
    // cast keeps the low eight bits, as the % 256 in the Python command does: i = 7 gives 270,
    // stored as 14.
    for (int i = 0; i < 300; ++i)
        data += (char)(i * 37 + 11);
    std::string enc(500, '\0');
    i32 n = Base64_Encode((const u8*)data.data(), (i32)data.size(), (u8*)enc.data(), (i32)enc.size());
    // 300 bytes make exactly 400 digits, so a larger count proves that line breaks are present for
    // the decoder to skip.
    ASSERT_GT(n, 400);
    std::string dec(301, '\0');
    EXPECT_EQ(Base64_Decode((const u8*)enc.data(), n, (u8*)dec.data()), 300);
    EXPECT_EQ(dec.substr(0, 300), data);
    EXPECT_EQ(dec[300], '\0');
    std::string line(500, '\0');
    i32 m = Base64_EncodeLine((const u8*)data.data(), (i32)data.size(), (u8*)line.data(), (i32)line.size());
    // b64encode adds no line breaks and stdout.write no newline, so the output can be compared
    // with the unbroken form character for character.
    std::string cmd = std::string(LANYX_PYTHON) + " -c \"import base64,sys;sys.stdout.write(base64.b64encode(bytes((i*37+11)%256 for i in range(300))).decode())\"";
    FILE* f = popen(cmd.c_str(), "r");
    char buf[512] = {0};
    size_t k = fread(buf, 1, sizeof(buf) - 1, f);
    pclose(f);
    EXPECT_EQ(line.substr(0, (size_t)m), std::string(buf, k));
}

TEST(Base64, BoundsAndPadding)
{
    u8 out[16];
    EXPECT_EQ(Base64_Encode((const u8*)"abc", 3, out, 7), 4);
    EXPECT_EQ(Base64_Encode((const u8*)"abcd", 4, out, 7), -1);
    EXPECT_EQ(Base64_Encode((const u8*)"abc", 3, out, 4), 4);   // no room for a NUL: none written
    u8 dec[16];
    EXPECT_EQ(Base64_Decode((const u8*)"Zm9vYmE=", 8, dec), 5);
    EXPECT_EQ(Base64_Decode((const u8*)"Zm9vYg==", 8, dec), 4);
    // The bounded form refuses output that does not fit (NUL included).
    EXPECT_EQ(Base64_DecodeEx((const u8*)"Zm9vYmFy", 8, dec, 6), -1);
    EXPECT_EQ(Base64_DecodeEx((const u8*)"Zm9vYmFy", 8, dec, 7), 6);
    // A short last group never reads past the input.
    std::string s = "Zm9vY";
    // Four digits give "foo"; the lone fifth carries only six bits, yet it counts as one more
    // output byte, hence 4.
    EXPECT_EQ(Base64_Decode((const u8*)s.data(), 5, dec), 4);
    EXPECT_EQ(Base64_Decode(nullptr, 4, dec), -1);
    EXPECT_EQ(Base64_Decode((const u8*)"Zg==", 0, dec), -1);
}

class Asn1Test : public ::testing::Test
{
protected:
    // The global control is started once for the whole suite and released after its last test, so
    // tests here share one initialised state.
    static void SetUpTestSuite() { ASSERT_TRUE(GetCoreGlobalCtrl()->Init()); }
    static void TearDownTestSuite() { GetCoreGlobalCtrl()->Fini(); }
};

TEST_F(Asn1Test, WrappingParsesWithOpensslAndDecodes)
{
    u8 out[300];
    // Three bytes need nine: two to open the sequence, two for the string's tag and length, three
    // of data and two to close. Eight is refused.
    EXPECT_EQ(ASN1_Encode((const u8*)"abc", 3, out, 8), -1);
    ASSERT_EQ(ASN1_Encode((const u8*)"abc", 3, out, 9), 9);
    const u8 expect[9] = {0x30, 0x80, 0x04, 0x03, 'a', 'b', 'c', 0x00, 0x00};
    EXPECT_EQ(memcmp(out, expect, 9), 0);
    u8 dec[300];
    EXPECT_EQ(ASN1_Decode(out, 9, dec, sizeof(dec)), 3);
    // The inner octet string, without the surrounding sequence, is accepted as well.
    EXPECT_EQ(ASN1_Decode(out + 2, 5, dec, sizeof(dec)), 3);
    u8 bad[9];
    memcpy(bad, out, 9);
    bad[0] = 0x31;
    EXPECT_EQ(Pellum_ASN1_Decode(bad, 9, dec, sizeof(dec)), -1);

    std::string big(200, 'q');
    i32 n = Pellum_ASN1_Encode((const u8*)big.data(), 200, out, sizeof(out));
    // A length above 127 no longer fits the single length byte, so the string's header grows to
    // three bytes: 2 + 3 + 200 + 2 = 207.
    ASSERT_EQ(n, 207);   // 04 81 c8 and the bytes, inside 30 80 ... 00 00
    // mkstemp replaces the X's in place, so this must be a writable array; the command and the
    // unlink then use the resulting name.
    char szTmpl[] = "/tmp/lanyx_asn1_XXXXXX";
    int fd = mkstemp(szTmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, out, (size_t)n), n);
    close(fd);
    std::string cmd = std::string("openssl asn1parse -inform DER -in ") + szTmpl;
    FILE* f = popen(cmd.c_str(), "r");
    std::string txt;
    char buf[512];
    while (fgets(buf, sizeof(buf), f) != nullptr)
        txt += buf;
    pclose(f);
    unlink(szTmpl);
    EXPECT_NE(txt.find("cons: SEQUENCE"), std::string::npos) << txt;
    EXPECT_NE(txt.find("l= 200 prim: OCTET STRING"), std::string::npos) << txt;
    EXPECT_NE(txt.find("EOC"), std::string::npos) << txt;
    EXPECT_EQ(Pellum_ASN1_Decode(out, n, dec, 199), -1);
    // An output buffer of exactly the data size is enough here, whereas Base64_DecodeEx also wants
    // room for a NUL.
    EXPECT_EQ(Pellum_ASN1_Decode(out, n, dec, 200), 200);
}

} // namespace
