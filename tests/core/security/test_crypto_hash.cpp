// Digests, HMACs and PBKDF2 of the transport object and the core's crypto
// calls: published vectors (RFC 1321, FIPS 180, GB/T 32905, RFC 2202/4231)
// and cross-checks with Python's hashlib and hmac.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "crypto_params.h"
#include "pellum_crypto.h"
#include "pellum_startup.h"
#include "security/ssl_trans_interface.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// The code is wrapped in double quotes for the shell, so it may hold none itself; the tests write
// their Python strings in single quotes.
std::string Py(const std::string& strCode)
{
    return RunCommandLine(PythonCommand("-c \"" + strCode + "\""));
}

// Gives the string's bytes without copying them, so the string must outlive the call that reads
// them. The length is passed separately, which lets messages and keys hold any byte value.
const u8* U(const std::string& s)
{
    return (const u8*)s.data();
}

// Sets the core up once for all the tests of the suite. Tests ask T() for the transport object
// instead of finding it in a member.
class CryptoHashTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(GetCoreGlobalCtrl()->Init()); }
    static void TearDownTestSuite() { GetCoreGlobalCtrl()->Fini(); }
    // GoogleTest's ASSERT macros return from the function without a value, so one that returns a
    // pointer has to use EXPECT. A null pointer is therefore still returned, and each test asserts
    // on it before use.
    CSSLTransInterface* T()
    {
        CSSLTransInterface* p = Interim_GetCryptionIns();
        EXPECT_NE(p, nullptr);
        return p;
    }
};

// The message is a std::string because one of them is a million characters built at run time. The
// algorithm is a name that the test maps to a call.
struct DigestCase
{
    const char* pAlg;
    std::string strMsg;
    const char* pHex;
};

TEST_F(CryptoHashTest, DigestsMatchPublishedVectors)
{
    // The published SHA-256 vector of a million 'a' characters runs through many blocks, which the
    // short messages do not.
    const std::string strMillion(1000000, 'a');
    const DigestCase cases[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", strMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {"sm3", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"sm3", "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
         "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    CSSLTransInterface* t = T();
    ASSERT_NE(t, nullptr);
    for (const DigestCase& c : cases)
    {
        // 64 bytes hold the longest digest here, SHA-512.
        u8 out[64] = {0};
        std::string alg = c.pAlg;
        int r = 0;
        size_t n = 0;
        // The comma sets the digest length in the same statement as the call, so both depend on
        // the one if. A name that matches none of the five lines leaves r at 0 and fails the check
        // below.
        if (alg == "md5") r = t->SSLTrans_MD5(U(c.strMsg), (int)c.strMsg.size(), out), n = 16;
        if (alg == "sha256") r = t->SSLTrans_SHA256(U(c.strMsg), (int)c.strMsg.size(), out), n = 32;
        if (alg == "sha384") r = t->SSLTrans_SHA384(U(c.strMsg), (int)c.strMsg.size(), out), n = 48;
        if (alg == "sha512") r = t->SSLTrans_SHA512(U(c.strMsg), (int)c.strMsg.size(), out), n = 64;
        if (alg == "sm3") r = t->SSLTrans_SM3(U(c.strMsg), (int)c.strMsg.size(), out), n = 32;
        EXPECT_NE(r, 0) << alg;
        // Only the first 20 characters go into a failure message, or the long case would print a
        // million.
        EXPECT_EQ(HexOf(out, n), c.pHex) << alg << " of " << c.strMsg.substr(0, 20);
    }
}

// Feeds the text in two pieces through Init, Update and Final and expects the same digest as one
// call over the whole text, then checks both against hashlib.
TEST_F(CryptoHashTest, IncrementalSha256EqualsOneShotAndHashlib)
{
    CSSLTransInterface* t = T();
    ASSERT_NE(t, nullptr);
    const std::string strText = "The quick brown fox jumps over the lazy dog";
    // Raw storage that is cast to SHA256_CTX for each call. It has to be at least as large and as
    // strictly aligned as that type, so keep both in mind when changing it.
    alignas(16) u8 ctx[256];
    u8 a[32], b[32];
    ASSERT_EQ(t->SSLTrans_SHA256_Init((SHA256_CTX*)ctx), 1);
    // The 43 characters are split into 10 and 33. Neither piece fills a 64-byte block, so the
    // context has to keep the first 10 bytes until the rest arrives.
    ASSERT_EQ(t->SSLTrans_SHA256_Update((SHA256_CTX*)ctx, strText.data(), 10), 1);
    ASSERT_EQ(t->SSLTrans_SHA256_Update((SHA256_CTX*)ctx, strText.data() + 10, (int)strText.size() - 10), 1);
    ASSERT_EQ(t->SSLTrans_SHA256_Final(a, (SHA256_CTX*)ctx), 1);
    ASSERT_NE(t->SSLTrans_SHA256(U(strText), (int)strText.size(), b), 0);
    EXPECT_EQ(HexOf(a, 32), HexOf(b, 32));
    EXPECT_EQ(HexOf(a, 32), Py("import hashlib;print(hashlib.sha256(b'" + strText + "').hexdigest())"));
}

// Keys are std::string because several are runs of one repeated byte, which are passed with their
// length. iType is one of the CRYPT_HMAC constants and picks the hash.
struct HmacCase
{
    int iType;
    std::string strKey;
    std::string strData;
    const char* pHex;
};

TEST_F(CryptoHashTest, HmacMatchesRfc2202And4231)
{
    // The 80-byte key is longer than the 64-byte block of MD5. HMAC must then hash the key first,
    // a path the short keys never take.
    const HmacCase cases[] = {
        // RFC 2202 HMAC-MD5 1, 2, 6
        {CRYPT_HMAC_MD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {CRYPT_HMAC_MD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {CRYPT_HMAC_MD5, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        // RFC 2202 HMAC-SHA1 1, 2
        {CRYPT_HMAC_SHA1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {CRYPT_HMAC_SHA1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // RFC 4231 test cases 1, 2
        {CRYPT_HMAC_SHA256, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {CRYPT_HMAC_SHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {CRYPT_HMAC_SHA384, "Jefe", "what do ya want for nothing?",
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    };
    CSSLTransInterface* t = T();
    ASSERT_NE(t, nullptr);
    for (const HmacCase& c : cases)
    {
        u8 out[64] = {0};
        unsigned int n = 0;
        EXPECT_NE(t->SSLTrans_HMAC_SHA(c.iType, c.strKey.data(), (int)c.strKey.size(), U(c.strData),
                                       (int)c.strData.size(), out, &n),
                  0);
        // n comes from the call, so a wrong reported length fails as well: the text compared would
        // be shorter or longer than the expected one. MD5 gives 16, SHA-1 20, SHA-256 32 and
        // SHA-384 48.
        EXPECT_EQ(HexOf(out, n), c.pHex) << c.iType;
    }
    u8 out[64];
    unsigned int n = 0;
    // Type 4 is refused with 0. The temporary string stays alive until the call has returned.
    EXPECT_EQ(t->SSLTrans_HMAC_SHA(4, "k", 1, U(std::string("d")), 1, out, &n), 0);
    // HMAC-SM3 against Python's hmac with sm3.
    const std::string strKey = "sm3-key", strData = "sm3 data";
    ASSERT_NE(t->SSLTrans_HMAC_SM3(strKey.data(), (int)strKey.size(), U(strData), (int)strData.size(), out, &n), 0);
    EXPECT_EQ(n, 32u);
    std::string py = Py("import hmac;print(hmac.new(b'sm3-key', b'sm3 data', 'sm3').hexdigest())");
    // Python's hashlib may have no SM3, depending on how it was built. The value is then not
    // compared, while the success and the length of 32 checked above still count.
    if (!py.empty() && py.find("Error") == std::string::npos) {
        EXPECT_EQ(HexOf(out, 32), py);
    }
}

TEST_F(CryptoHashTest, Pbkdf2AgainstHashlib)
{
    CSSLTransInterface* t = T();
    ASSERT_NE(t, nullptr);
    // Iteration counts of 1 and 4096 cover the single pass and the repeated one. The 40-byte
    // result is longer than one SHA-256 output, so it takes the 32 bytes of the first block and 8
    // of a second.
    struct
    {
        const char* pPass;
        const char* pSalt;
        int iIter;
        int iLen;
    } cases[] = {{"password", "salt", 1, 32}, {"password", "salt", 4096, 32},
                 {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40}};
    for (auto& c : cases)
    {
        u8 out[64];
        ASSERT_EQ(t->SSLTrans_PKCS5_PBKDF2_HMAC_SHA256(c.pPass, (int)strlen(c.pPass), (const u8*)c.pSalt,
                                                       (int)strlen(c.pSalt), c.iIter, c.iLen, out),
                  1);
        // Password and salt are pasted into Python byte literals, so a new case must not contain
        // quotes or backslashes.
        std::string py = Py(std::string("import hashlib;print(hashlib.pbkdf2_hmac('sha256', b'") + c.pPass + "', b'" +
                            c.pSalt + "', " + std::to_string(c.iIter) + ", " + std::to_string(c.iLen) + ").hex())");
        EXPECT_EQ(HexOf(out, (size_t)c.iLen), py);
    }
    // RFC 7914 section 11 (PBKDF2-HMAC-SHA256, c = 1, dkLen = 64).
    u8 out[64];
    ASSERT_EQ(t->SSLTrans_PKCS5_PBKDF2_HMAC_SHA256("passwd", 6, (const u8*)"salt", 4, 1, 64, out), 1);
    EXPECT_EQ(HexOf(out, 64), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    ASSERT_EQ(t->SSLTrans_PKCS5_PBKDF2_HMAC_SM3("password", 8, (const u8*)"salt", 4, 2, 32, out), 1);
    std::string py = Py("import hashlib;print(hashlib.pbkdf2_hmac('sm3', b'password', b'salt', 2, 32).hex())");
    // A 32-byte result prints as 64 hex digits. Any other length means that Python could not
    // compute it, and the comparison is skipped.
    if (py.size() == 64) {
        EXPECT_EQ(HexOf(out, 32), py);
    }
}

TEST_F(CryptoHashTest, PellumDigestCalls)
{
    char szHex[65];
    // Filling the buffer with 'x' proves that the call writes its own terminator: 64 digits and a
    // zero byte use all 65 places, and EXPECT_STREQ needs that zero.
    memset(szHex, 'x', sizeof(szHex));
    ASSERT_TRUE(Pellum_SM3((const u8*)"abc", 3, szHex));
    EXPECT_STREQ(szHex, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");

    // The buffer still holds the SM3 digest of the same input, which differs from the expected
    // value, so a call that wrote nothing would not pass.
    ASSERT_TRUE(Pellum_SHA256Hex((const u8*)"abc", 3, szHex));
    EXPECT_STREQ(szHex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    char szMd5[40];
    memset(szMd5, 'x', sizeof(szMd5));
    // The last argument 1 gives upper-case digits. Exactly 32 characters are written and no
    // terminator, as the 'x' left at index 32 shows, so a caller that wants a C string must end it
    // itself.
    Pellum_MD5Hex((const u8*)"abc", 3, szMd5, 1);
    EXPECT_EQ(Pellum_GetLastError(), 0u);
    EXPECT_EQ(std::string(szMd5, 32), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(szMd5[32], 'x');

    u8 byMac[16];
    const std::string strKey(16, '\x0b');
    Pellum_HMAC_MD5_Encrypt(U(strKey), 16, (const u8*)"Hi There", 8, byMac);
    // Success is read from the last error here, 0 meaning that the call went through.
    EXPECT_EQ(Pellum_GetLastError(), 0u);
    EXPECT_EQ(HexOf(byMac, 16), "9294727a3638bb1c13f48ef8158bfc9d");

    u8 byMd5[16];
    Pellum_MD5((const u8*)"abc", 3, byMd5);
    EXPECT_EQ(HexOf(byMd5, 16), "900150983cd24fb0d6963f7d28e17f72");

    u8 bySha[32];
    // The same RFC 4231 case as in the HMAC test, now through the core's call, with explicit
    // lengths of 4 and 28 and a flag of 0.
    ASSERT_TRUE(Pellum_HMAC_SHA256((const u8*)"Jefe", 4, (const u8*)"what do ya want for nothing?", 28, bySha, 0));
    EXPECT_EQ(HexOf(bySha, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A non-zero flag has no defined form: refused with 17, never a silent success.
    Pellum_SetLastError(0);
    EXPECT_FALSE(Pellum_HMAC_SHA256((const u8*)"k", 1, (const u8*)"d", 1, bySha, 1));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
}

} // namespace
