// Symmetric ciphers of the transport: NIST SP 800-38A AES vectors, GB/T 32907
// SM4, RFC 8439 ChaCha20, AES-128-GCM with its fixed IV, each mode
// cross-checked with Python's cryptography package or the openssl command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_iv.h"
#include "crypto_params.h"
#include "security/ssl_trans_interface.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// Python's cryptography package: encrypts hex input; returns hex.
std::string PyCipher(const std::string& strCipher, const std::string& strMode, const std::string& strKey,
                     const std::string& strIv, const std::string& strData)
{
    // The Python text is joined by semicolons to fit one -c argument. It sits in double quotes for
    // the shell, so the code itself uses only single quotes, and all data travels as hex. An empty
    // strIv ends the mode as "()", as in modes.ECB(), while a given one becomes
    // modes.CBC(b.unhexlify('...')).
    std::string code = "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes;"
                       "import binascii as b;"
                       "c=Cipher(algorithms." + strCipher + "(b.unhexlify('" + strKey + "')), modes." + strMode +
                       (strIv.empty() ? "()" : "(b.unhexlify('" + strIv + "'))") +
                       ").encryptor();print((c.update(b.unhexlify('" + strData + "'))+c.finalize()).hex())";
    // Error output is dropped, so a Python failure shows up as an empty result. The SM4 tests
    // check for that before they compare, which tells a missing module from a wrong cipher.
    return RunCommandLine(PythonCommand("-c \"" + code + "\" 2>/dev/null"));
}

// Views the string's own bytes without a copy. The pointer holds only while the string lives
// unchanged; a temporary lasts until the end of the full expression, which is enough for passing
// it straight to a call.
const u8* U(const std::string& s)
{
    return (const u8*)s.data();
}

// 64 hex digits, so 32 bytes or two AES or SM4 blocks. It is kept as hex text because the tests
// compare it directly with HexOf output and also append more hex to it before Unhex.
const std::string kPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";

// The core is initialised once for the whole suite and shut down after the last test, while the
// cipher object is fetched anew before each test. The fixture does not delete that object.
class CryptoCipherTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(GetCoreGlobalCtrl()->Init()); }
    static void TearDownTestSuite() { GetCoreGlobalCtrl()->Fini(); }
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use t without a
    // null check of their own.
    void SetUp() override
    {
        t = Interim_GetCryptionIns();
        ASSERT_NE(t, nullptr);
    }
    CSSLTransInterface* t = nullptr;
};

// One key with its expected ciphertexts, all in hex. The key size is not stored: it follows from
// the length of the key text.
struct AesCase
{
    // 32, 48 or 64 digits, which give the 16, 24 and 32 byte keys of AES-128, AES-192 and AES-256.
    const char* pKey;
    const char* pEcb;   // first two blocks of SP 800-38A F.1
    const char* pCbc;   // F.2, IV 000102..0f
};

// Each key goes through ECB and then CBC, encrypting and decrypting in turn. The decrypt calls
// read what the encrypt call before them left in out, so the order of the steps matters.
TEST_F(CryptoCipherTest, AesEcbAndCbcMatchSp80038aForEachKeySize)
{
    const AesCase cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    };
    const std::string iv0 = Unhex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = Unhex(kPlain);
    for (const AesCase& c : cases)
    {
        std::string key = Unhex(c.pKey);
        u8 out[32], back[32];
        ASSERT_EQ(t->SSLTrans_AesEcbEncrypt(U(key), U(plain), out, 32, (int)key.size()), 1);
        EXPECT_EQ(HexOf(out, 32), c.pEcb) << key.size();
        ASSERT_EQ(t->SSLTrans_AesEcbDecrypt(U(key), out, back, 32, (int)key.size()), 1);
        EXPECT_EQ(HexOf(back, 32), kPlain);
        u8 iv[16];
        // CBC encryption writes to the IV it is given, so it gets a copy and iv0 stays intact for
        // the decrypt and for the next key.
        memcpy(iv, iv0.data(), 16);
        ASSERT_EQ(t->SSLTrans_AesCbcEncrypt(U(key), U(plain), out, 32, (int)key.size(), iv), 1);
        EXPECT_EQ(HexOf(out, 32), c.pCbc) << key.size();
        // The caller's IV now holds the last cipher block.
        EXPECT_EQ(HexOf(iv, 16), std::string(c.pCbc).substr(32));
        // The IV must be put back before decrypting. With the last cipher block still in it, the
        // first plaintext block would come out wrong, since CBC xors that block with the IV.
        memcpy(iv, iv0.data(), 16);
        ASSERT_EQ(t->SSLTrans_AesCbcDecrypt(U(key), out, back, 32, (int)key.size(), iv), 1);
        EXPECT_EQ(HexOf(back, 32), kPlain);
        // Decryption leaves the caller's IV as it was, unlike encryption. Code that decrypts a
        // message in several calls therefore has to carry the last cipher block forward itself.
        EXPECT_EQ(HexOf(iv, 16), "000102030405060708090a0b0c0d0e0f");
    }
}

TEST_F(CryptoCipherTest, AesRefusesKeyLengthsThatAreNotAesSizes)
{
    // 33 bytes, as long as the largest length tried below, so even a call that accepted a bad
    // length would read inside the string.
    const std::string key(33, 'k');
    u8 out[32] = {0}, iv[16] = {0};
    // 15, 31 and 33 lie right beside valid sizes and 20 lies between 16 and 24, so rounding a
    // length up or down to a valid one would be noticed. Refusal is a return of 0.
    for (int iLen : {0, 15, 20, 31, 33})
    {
        EXPECT_EQ(t->SSLTrans_AesEcbEncrypt(U(key), U(key), out, 16, iLen), 0) << iLen;
        EXPECT_EQ(t->SSLTrans_AesCbcEncrypt(U(key), U(key), out, 16, iLen, iv), 0) << iLen;
        EXPECT_EQ(t->SSLTrans_AesCbcDecrypt(U(key), U(key), out, 16, iLen, iv), 0) << iLen;
    }
}

// Pins two behaviours callers can lean on: ECB encryption fills up a short last block with zeros,
// and CBC encryption can be split over calls that share one IV buffer.
TEST_F(CryptoCipherTest, AesEcbPartialBlockAndCbcChain)
{
    const std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
    // The bytes are 1 to 20, none of them zero, so the zero fill cannot be confused with the data.
    std::string in(20, '\0');
    for (int i = 0; i < 20; ++i)
        in[i] = (char)(i + 1);
    u8 a[32], b[32];
    // 20 bytes are one full block and 4 bytes more. The call writes 32 bytes, so the output buffer
    // must have room for the length rounded up to a multiple of 16.
    ASSERT_EQ(t->SSLTrans_AesEcbEncrypt(U(key), U(in), a, 20, 16), 1);
    std::string padded = in + std::string(12, '\0');
    ASSERT_EQ(t->SSLTrans_AesEcbEncrypt(U(key), U(padded), b, 32, 16), 1);
    EXPECT_EQ(HexOf(a, 32), HexOf(b, 32));
    // A marker value shows whether the refused decrypt wrote to its output. Decryption takes no
    // partial block: 20 bytes return 0 and the first byte is still 0xEE.
    memset(b, 0xEE, sizeof(b));
    EXPECT_EQ(t->SSLTrans_AesEcbDecrypt(U(key), a, b, 20, 16), 0);
    EXPECT_EQ(b[0], 0xEE);

    const std::string plain = Unhex(kPlain);
    u8 iv[16] = {0}, whole[32], parts[32];
    ASSERT_EQ(t->SSLTrans_AesCbcEncrypt(U(key), U(plain), whole, 32, 16, iv), 1);
    // The first call left its last cipher block here. The split run has to start from the same
    // zero IV as the whole run.
    memset(iv, 0, 16);
    ASSERT_EQ(t->SSLTrans_AesCbcEncrypt(U(key), U(plain), parts, 16, 16, iv), 1);
    // Nothing is reset between the two halves on purpose: iv now holds the first cipher block,
    // which is exactly what CBC chains into the second one.
    ASSERT_EQ(t->SSLTrans_AesCbcEncrypt(U(key), U(plain) + 16, parts + 16, 16, 16, iv), 1);
    EXPECT_EQ(HexOf(whole, 32), HexOf(parts, 32));
}

TEST_F(CryptoCipherTest, Sm4MatchesGbt32907AndEachModeMatchesPython)
{
    const std::string key = Unhex("0123456789abcdeffedcba9876543210");
    const std::string iv = Unhex("000102030405060708090a0b0c0d0e0f");
    CRYPT_SM4_PARAM p;
    u8 out[128];
    // ECB needs no IV, so pIv stays null and iIvLen stays 0 from this clearing.
    memset(&p, 0, sizeof(p));
    // In this example of the standard the plaintext equals the key, so one buffer serves as both.
    p.pInputBuf = U(key);
    p.iInputBufLen = 16;
    p.pOutputBuf = out;
    p.pKey = U(key);
    p.iKeyLen = 16;
    p.dwMode = CRYPT_SM4_MODE_ECB;
    ASSERT_EQ(t->SSLTrans_SM4(&p, TRUE), 1);
    // GB/T 32907 example 1 (one block), then a padding block.
    EXPECT_EQ(p.iOutputBufLen, 32);
    EXPECT_EQ(HexOf(out, 16), "681edf34d206965e86b3e94f536e4246");

    // Input and expected output lengths per mode. The CBC modes grow to the next whole block, and
    // a full block is still added when the input already fits: 32 gives 48 and 16 gives 32. The
    // stream modes keep the length, even for 5 bytes. CBC2 is held to the same Python CBC result
    // as CBC.
    struct
    {
        u32 dwMode;
        const char* pPy;
        int iIn;
        int iOut;
    } modes[] = {{CRYPT_SM4_MODE_CBC, "CBC", 32, 48}, {CRYPT_SM4_MODE_CFB, "CFB", 5, 5},
                 {CRYPT_SM4_MODE_OFB, "OFB", 21, 21}, {CRYPT_SM4_MODE_CTR, "CTR", 5, 5},
                 {CRYPT_SM4_MODE_CBC2, "CBC", 16, 32}};
    const std::string data = Unhex(kPlain);
    for (auto& m : modes)
    {
        memset(&p, 0, sizeof(p));
        p.pInputBuf = U(data);
        p.iInputBufLen = m.iIn;
        p.pOutputBuf = out;
        p.pKey = U(key);
        p.iKeyLen = 16;
        p.pIv = U(iv);
        p.iIvLen = 16;
        p.dwMode = m.dwMode;
        ASSERT_EQ(t->SSLTrans_SM4(&p, TRUE), 1) << m.pPy;
        ASSERT_EQ(p.iOutputBufLen, m.iOut) << m.pPy;
        std::string strPlain = HexOf(U(data), (size_t)m.iIn);
        // Python's encryptor does not pad, so the test has to do it. Here the difference is 16 in
        // both CBC cases, so 16 bytes of 0x10 are appended.
        if (m.iOut > m.iIn)   // CBC: PKCS #7 padding added by the cipher
            strPlain += HexOf(U(std::string((size_t)(m.iOut - m.iIn), (char)(m.iOut - m.iIn))), (size_t)(m.iOut - m.iIn));
        std::string py = PyCipher("SM4", m.pPy, HexOf(U(key), 16), HexOf(U(iv), 16), strPlain);
        ASSERT_FALSE(py.empty()) << "python cryptography SM4";
        EXPECT_EQ(HexOf(out, (size_t)m.iOut), py) << m.pPy;
        u8 back[128];
        std::string enc((char*)out, (size_t)m.iOut);
        p.pInputBuf = U(enc);
        p.iInputBufLen = m.iOut;
        p.pOutputBuf = back;
        // The same record is reused with FALSE for decryption. iOutputBufLen then reports the
        // length without padding, so 48 bytes in give 32 out.
        ASSERT_EQ(t->SSLTrans_SM4(&p, FALSE), 1) << m.pPy;
        EXPECT_EQ(HexOf(back, (size_t)p.iOutputBufLen), HexOf(U(data), (size_t)m.iIn));
    }
    p.dwMode = 6;
    EXPECT_EQ(t->SSLTrans_SM4(&p, TRUE), 0);
    p.dwMode = CRYPT_SM4_MODE_CBC;
    p.iKeyLen = 15;
    EXPECT_EQ(t->SSLTrans_SM4(&p, TRUE), 0);
    p.iKeyLen = 16;
    p.iIvLen = 8;
    EXPECT_EQ(t->SSLTrans_SM4(&p, TRUE), 0);
}

TEST_F(CryptoCipherTest, Sm4StreamModesOverSeveralBlocksMatchPython)
{
    // One block reads the same in CFB, OFB and CTR (E(IV) xor P); from the
    // second block on each mode chains differently.
    const std::string key = Unhex("0123456789abcdeffedcba9876543210");
    // The last byte is 0xff, so the CTR counter carries at once: the second block uses an IV
    // ending in fd ff 00. A counter that only steps its last byte would fail here.
    const std::string iv = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // 64 bytes from hex and 5 from the text give 69. The length 32 below ends on a block boundary,
    // and 69 ends with a partial fifth block.
    const std::string data = Unhex(kPlain + "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710") +
                             "tail!";
    const struct
    {
        u32 dwMode;
        const char* pPy;
    } modes[] = {{CRYPT_SM4_MODE_CFB, "CFB"}, {CRYPT_SM4_MODE_OFB, "OFB"}, {CRYPT_SM4_MODE_CTR, "CTR"}};
    std::string strFirst;
    for (auto& m : modes)
    {
        for (int iLen : {32, 69})
        {
            CRYPT_SM4_PARAM p;
            u8 out[128], back[128];
            memset(&p, 0, sizeof(p));
            p.pInputBuf = U(data);
            p.iInputBufLen = iLen;
            p.pOutputBuf = out;
            p.pKey = U(key);
            p.iKeyLen = 16;
            p.pIv = U(iv);
            p.iIvLen = 16;
            p.dwMode = m.dwMode;
            ASSERT_EQ(t->SSLTrans_SM4(&p, TRUE), 1) << m.pPy << iLen;
            ASSERT_EQ(p.iOutputBufLen, iLen) << m.pPy;
            std::string py = PyCipher("SM4", m.pPy, HexOf(U(key), 16), HexOf(U(iv), 16), HexOf(U(data), (size_t)iLen));
            ASSERT_FALSE(py.empty()) << "python cryptography SM4";
            EXPECT_EQ(HexOf(out, (size_t)iLen), py) << m.pPy << " " << iLen;
            // Set by the first run only, CFB with 32 bytes. The later runs, whatever their mode or
            // length, must start with the same 16 bytes.
            if (strFirst.empty())
                strFirst = HexOf(out, 16);
            EXPECT_EQ(HexOf(out, 16), strFirst) << "first block " << m.pPy;
            std::string enc((char*)out, (size_t)iLen);
            // Only the buffers change for decryption. iInputBufLen can stay as it is because a
            // stream mode's ciphertext is as long as its plaintext.
            p.pInputBuf = U(enc);
            p.pOutputBuf = back;
            ASSERT_EQ(t->SSLTrans_SM4(&p, FALSE), 1) << m.pPy;
            EXPECT_EQ(std::string((char*)back, (size_t)p.iOutputBufLen), data.substr(0, (size_t)iLen)) << m.pPy;
        }
    }
}

TEST_F(CryptoCipherTest, ChaCha20MatchesRfc8439)
{
    const std::string key = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string nonce = Unhex("000000000000004a00000000");
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.";
    u8 out[256];
    u32 n = 0;
    // The 1 is the starting block counter of the RFC example. The text has 114 bytes, more than
    // one 64-byte keystream block, so the counter also has to advance to 2.
    ASSERT_EQ(t->SSLTrans_ChaCha20(out, &n, U(plain), (int)plain.size(), U(key), 1, U(nonce)), 1);
    ASSERT_EQ(n, plain.size());
    EXPECT_EQ(HexOf(out, n),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639"
              "d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf"
              "74a35be6b40b8eedf2785e42874d");
    u8 back[256];
    u32 m = 0;
    // ChaCha20 xors the data with a keystream, so the same call with the same key, counter and
    // nonce decrypts.
    ASSERT_EQ(t->SSLTrans_ChaCha20(back, &m, out, (int)n, U(key), 1, U(nonce)), 1);
    EXPECT_EQ(std::string((char*)back, m), plain);
    // An empty input is refused with 0, not treated as a successful empty result.
    EXPECT_EQ(t->SSLTrans_ChaCha20(out, &n, U(plain), 0, U(key), 1, U(nonce)), 0);
}

TEST_F(CryptoCipherTest, AesGcmRoundTripMatchesPythonAndRejectsTamperedTag)
{
    const std::string key = Unhex("feffe9928665731c6d6a8f9467308308");
    // 37 bytes are two blocks and 5 bytes, so the partial last block is covered too. GCM adds no
    // padding, and the ciphertext has 37 bytes as well.
    const std::string plain = "GCM payload of thirty-seven bytes!!!!";
    u8 ct[64], tag[16];
    u32 n = 0;
    ASSERT_EQ(t->SSLTrans_AesGcmEncrypt(ct, &n, tag, 16, 0, U(key), U(plain), (int)plain.size()), 1);
    ASSERT_EQ(n, plain.size());
    // The encrypt call takes no IV, so Python is given the 12 bytes of CRYPT_GCM_FIXED_IV. AESGCM
    // returns the tag appended to the ciphertext, hence the comparison with both joined; None
    // means no associated data.
    std::string code = "from cryptography.hazmat.primitives.ciphers.aead import AESGCM;import binascii as b;"
                       "print(AESGCM(b.unhexlify('" + HexOf(U(key), 16) + "')).encrypt(b.unhexlify('" +
                       HexOf(CRYPT_GCM_FIXED_IV, 12) + "'), b.unhexlify('" + HexOf(U(plain), plain.size()) +
                       "'), None).hex())";
    EXPECT_EQ(RunCommandLine(PythonCommand("-c \"" + code + "\"")), HexOf(ct, n) + HexOf(tag, 16));
    u8 back[64];
    u32 m = 0;
    ASSERT_EQ(t->SSLTrans_AesGcmDecrypt(back, &m, tag, 16, 0, U(key), ct, (int)n), 1);
    EXPECT_EQ(std::string((char*)back, m), plain);
    tag[3] ^= 0x10;
    // Cleared so that the length seen after the failed call must come from that call and not from
    // the good decrypt before it. A reported length is thus no sign of success: only the return
    // value tells whether the tag matched.
    m = 0;
    EXPECT_EQ(t->SSLTrans_AesGcmDecrypt(back, &m, tag, 16, 0, U(key), ct, (int)n), 0);
    EXPECT_EQ(m, n);   // the update length was already reported
    // The argument that is 0 in the calls above is refused when it is 1.
    EXPECT_EQ(t->SSLTrans_AesGcmEncrypt(ct, &n, tag, 16, 1, U(key), U(plain), (int)plain.size()), 0);
}

TEST_F(CryptoCipherTest, RandomBytesAndOctetString)
{
    // Both buffers start as zeros, so a generator that reported success without writing would
    // leave them equal and fail the comparison. Two real 32-byte draws being equal is too unlikely
    // to matter.
    u8 a[32] = {0}, b[32] = {0};
    EXPECT_EQ(t->SSLTrans_RAND_Bytes(a, 32), 1);
    EXPECT_EQ(t->SSLTrans_RAND_Bytes(b, 32), 1);
    EXPECT_NE(HexOf(a, 32), HexOf(b, 32));
    u8 out[8];
    // The encoding needs two bytes more than the data, tag 04 and the length: 3 bytes become 5. A
    // buffer of 4 gives -1 and one of exactly 5 is enough.
    EXPECT_EQ(t->SSLTrans_OctetStringEncode((const u8*)"abc", 3, out, 4), -1);
    ASSERT_EQ(t->SSLTrans_OctetStringEncode((const u8*)"abc", 3, out, 5), 5);
    EXPECT_EQ(HexOf(out, 5), "0403616263");
    u8 dec[8];
    EXPECT_EQ(t->SSLTrans_OctetStringDecode(out, 5, dec, 8), 3);
    EXPECT_EQ(std::string((char*)dec, 3), "abc");
    EXPECT_EQ(t->SSLTrans_OctetStringDecode(out, 5, dec, 2), -1);
    // A well-formed octet string of length zero is reported as -1, so callers never see 0 for it.
    const u8 empty[2] = {0x04, 0x00};
    EXPECT_EQ(t->SSLTrans_OctetStringDecode(empty, 2, dec, 8), -1);
}

} // namespace
