// RSA, EC and SM2 key operations of the transport, checked against the
// openssl command: RSA keys decoded by "openssl rsa" and a PKCS #1 v1.5 round
// trip, ECDH against "openssl pkeyutl -derive", SM2 encryption both ways with
// "openssl pkeyutl" (its DER form converted to and from C1 C3 C2).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "crypto_params.h"
#include "core_test_support.h"
#include "security/openssl_api.h"
#include "security/ssl_trans_interface.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// SM2 record: input, output buffer (its size) and the key.
CRYPT_SM2_PARAM Sm2Rec(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize, const u8* pKey, i32 iKeyLen)
{
    CRYPT_SM2_PARAM r;
    // Members not set below, such as pInterface, stay zero. The record only borrows its pointers,
    // so the caller's buffers must outlive the call that uses it.
    memset(&r, 0, sizeof(r));
    r.pInputBuf = pIn;
    r.iInputBufLen = iInLen;
    r.pOutputBuf = pOut;
    // Buffer size going in; after a successful call the same member holds the number of bytes
    // written.
    r.iOutputBufLen = iOutSize;
    r.pKey = pKey;
    r.iKeyLen = iKeyLen;
    return r;
}

// The path goes unquoted into shell commands, so the suite directory must contain no blanks. Names
// such as m.bin are shared between tests, which write them anew before reading.
std::string P(const char* pName)
{
    return SuiteDir() + "/" + pName;
}

// Minimal DER reader/writer for the SM2 ciphertext SEQUENCE.
size_t ReadLen(const std::string& d, size_t& i)
{
    // Below 0x80 the first byte is the length itself. Otherwise its low seven bits tell how many
    // big-endian length bytes follow: 81 8A gives 138. i is left on the first content byte.
    size_t n = (u8)d[i++];
    if (n & 0x80)
    {
        int k = n & 0x7f;
        n = 0;
        while (k--)
            n = (n << 8) | (u8)d[i++];
    }
    return n;
}

std::string Tlv(u8 tag, const std::string& v)
{
    std::string s(1, (char)tag);
    // DER wants the shortest length form: 127 bytes take 7F, 200 take 81 C8 and 300 take 82 01 2C.
    // The last form ends at 65535, far above the sizes used here.
    if (v.size() < 128)
        s += (char)v.size();
    else if (v.size() < 256)
        s += "\x81", s += (char)v.size();
    else
        s += "\x82", s += (char)(v.size() >> 8), s += (char)(v.size() & 0xff);
    return s + v;
}

// Turns a fixed-width big-endian number into a DER INTEGER, which must be minimal and positive: 00
// 00 8F becomes 02 02 00 8F.
std::string DerInt(const u8* p, size_t n)
{
    size_t i = 0;
    // Stops at the last byte, so that the number zero keeps one byte of content.
    while (i + 1 < n && p[i] == 0)
        ++i;
    std::string v((const char*)p + i, n - i);
    // DER integers are signed: without the zero byte in front, a set top bit would read as a
    // negative number.
    if ((u8)v[0] & 0x80)
        v = std::string(1, '\0') + v;
    return Tlv(0x02, v);
}

// The raw form is 0x04, x (bytes 1 to 32), y (33 to 64), the hash C3 (65 to 96) and the masked
// text C2 from 97 on, so n must be at least 97. For 33 bytes of text the content is 137 to 139
// bytes when x and y have no leading zero byte, which takes the 0x81 length form.
std::string Sm2ToDer(const u8* c, size_t n)
{
    return Tlv(0x30, DerInt(c + 1, 32) + DerInt(c + 33, 32) + Tlv(0x04, std::string((const char*)c + 65, 32)) +
                         Tlv(0x04, std::string((const char*)c + 97, n - 97)));
}

std::string DerToSm2(const std::string& d)
{
    // Starts behind the SEQUENCE tag; the length is read only to move i on to the first INTEGER.
    size_t i = 1;
    ReadLen(d, i);
    std::string out(1, '\x04');
    for (int k = 0; k < 2; ++k)
    {
        ++i;
        size_t n = ReadLen(d, i);
        std::string v = d.substr(i, n);
        i += n;
        // Undoes both changes of DerInt(): a sign byte makes 33 bytes and is dropped, while a
        // coordinate whose leading zeros were cut is padded back to 32.
        while (v.size() > 32 && v[0] == 0)
            v.erase(0, 1);
        out += std::string(32 - v.size(), '\0') + v;
    }
    ++i;
    size_t n3 = ReadLen(d, i);
    std::string c3 = d.substr(i, n3);
    // The extra 1 steps over the tag of the second OCTET STRING, the one with C2.
    i += n3 + 1;
    size_t n2 = ReadLen(d, i);
    return out + c3 + d.substr(i, n2);
}

class CryptoKeysTest : public CoreSuiteWithDir
{
protected:
    void SetUp() override
    {
        // A null interface is a fatal failure in SetUp(), so gtest skips the test body and t is
        // not dereferenced.
        t = Interim_GetCryptionIns();
        ASSERT_NE(t, nullptr);
    }
    // Not owned: the fixture fetches it for each test and does not release it.
    CSSLTransInterface* t = nullptr;
};

// For each size the key pair is made here, openssl parses both halves and encrypts to the public
// one, and the private one decrypts here, so a matching error on both sides cannot hide.
TEST_F(CryptoKeysTest, RsaKeysDecodeWithOpensslAndDecryptPkcs1)
{
    struct
    {
        int iBits;
        BOOL b2048;
    } sizes[] = {{1024, FALSE}, {2048, TRUE}};
    for (auto& s : sizes)
    {
        u8 pub[2048], pri[2048];
        u32 nPub = 0, nPri = 0;
        ASSERT_EQ(s.b2048 ? t->SSLTrans_GeneralRSAKey2048(pub, &nPub, pri, &nPri)
                          : t->SSLTrans_GeneralRSAKey(pub, &nPub, pri, &nPri),
                  1);
        if (!s.b2048) {
            // DER fixes this size: the 128-byte modulus with its header and sign byte (02 81 81
            // 00) takes 132, the exponent 65537 takes 5 and the SEQUENCE header 3.
            EXPECT_EQ(nPub, 140u);
        }
        WriteWholeFile(P("pub.der"), pub, nPub);
        WriteWholeFile(P("pri.der"), pri, nPri);
        // The file is a bare PKCS #1 RSAPublicKey without an algorithm identifier, hence
        // -RSAPublicKey_in.
        ASSERT_EQ(RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + P("pub.der") + " -text -noout > " + P("pub.txt")), 0);
        std::string txt = ReadWholeFile(P("pub.txt"));
        EXPECT_NE(txt.find("Public-Key: (" + std::to_string(s.iBits) + " bit)"), std::string::npos);
        EXPECT_NE(txt.find("Exponent: 65537"), std::string::npos);
        // -check also tests that primes, exponents and modulus belong together, which parsing
        // alone would not show.
        ASSERT_EQ(RunQuiet("openssl rsa -inform DER -in " + P("pri.der") + " -check -noout > /dev/null"), 0);
        // PKCS #1 v1.5 encryption by openssl, decryption here.
        const std::string msg = "session key 0123456789abcdef";
        // The message has 28 bytes; with at least 11 bytes of padding a 1024-bit key could take
        // 117.
        WriteWholeFile(P("m.bin"), msg.data(), msg.size());
        ASSERT_EQ(RunQuiet("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + P("pub.der") +
                     " -pkeyopt rsa_padding_mode:pkcs1 -in " + P("m.bin") + " -out " + P("c.bin")),
                  0);
        // "-keyform DER" reads SubjectPublicKeyInfo; fall back through openssl rsa when needed.
        std::string c = ReadWholeFile(P("c.bin"));
        if (c.size() != (size_t)s.iBits / 8)
        {
            ASSERT_EQ(RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + P("pub.der") + " -pubout -out " + P("pub.pem")), 0);
            ASSERT_EQ(RunQuiet("openssl pkeyutl -encrypt -pubin -inkey " + P("pub.pem") + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                         P("m.bin") + " -out " + P("c.bin")),
                      0);
            c = ReadWholeFile(P("c.bin"));
        }
        // An RSA ciphertext is as long as the modulus, 128 or 256 bytes here.
        ASSERT_EQ(c.size(), (size_t)s.iBits / 8);
        u8 out[256] = {0};
        int r = s.b2048 ? t->SSLTrans_DecryptByPrivateKey2048((int)c.size(), (const u8*)c.data(), out, pri, (int)nPri)
                        : t->SSLTrans_DecryptByPrivateKey((int)c.size(), (const u8*)c.data(), out, pri, (int)nPri);
        ASSERT_EQ(r, 1);
        // The call reports no length, so only the 28 bytes known in advance are compared.
        EXPECT_EQ(std::string((char*)out, msg.size()), msg);
        c[5] ^= 1;
        // One flipped bit must make the decryption fail. Both passes use the call without 2048 in
        // its name, also for the 256-byte ciphertext.
        EXPECT_EQ(t->SSLTrans_DecryptByPrivateKey((int)c.size(), (const u8*)c.data(), out, pri, (int)nPri), 0);
    }
    u8 out[256];
    EXPECT_EQ(t->SSLTrans_DecryptByPrivateKey(128, out, out, (const u8*)"bad", 3), 0);
    EXPECT_EQ(t->SSLTrans_GeneralRSAKey(nullptr, nullptr, nullptr, nullptr), 0);
}

// One key pair comes from here and one from openssl, and both sides must derive the same secret.
// openssl gets our public key by extracting it from our private DER, so that encoding is tested
// too.
TEST_F(CryptoKeysTest, EcdhAgreesWithOpensslDerive)
{
    struct
    {
        int iType;
        const char* pCurve;
        // An uncompressed point is 0x04 and two coordinates: 1 + 2 * 32 = 65 and 1 + 2 * 48 = 97.
        // The secret is the x coordinate alone, 32 or 48 bytes.
        u32 dwPoint;
        u32 dwSecret;
    } curves[] = {{TYPE_SECP_256_R1, "P-256", 65, 32}, {TYPE_SECP_384_R1, "P-384", 97, 48}};
    for (auto& c : curves)
    {
        u8 pub[512], pri[512], der[512];
        u32 nPub = 0, nPri = 0, nDer = 0;
        ASSERT_EQ(t->SSLTrans_GenerateECDHPubPriKey(c.iType, pub, &nPub, pri, &nPri, der, &nDer), 1);
        EXPECT_EQ(nPub, c.dwPoint);
        EXPECT_EQ(pub[0], 0x04);
        if (c.iType == TYPE_SECP_256_R1) {
            // A P-256 SubjectPublicKeyInfo is 26 bytes of headers and identifiers followed by the
            // 65-byte point.
            EXPECT_EQ(nDer, 91u);
        }
        WriteWholeFile(P("ours.der"), pri, nPri);
        ASSERT_EQ(RunQuiet("openssl ec -inform DER -in " + P("ours.der") + " -pubout -out " + P("ours_pub.pem")), 0);
        ASSERT_EQ(RunQuiet(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") + c.pCurve + " -out " +
                     P("peer.pem")),
                  0);
        ASSERT_EQ(RunQuiet("openssl pkey -in " + P("peer.pem") + " -pubout -outform DER -out " + P("peer_pub.der")), 0);
        ASSERT_EQ(RunQuiet("openssl pkeyutl -derive -inkey " + P("peer.pem") + " -peerkey " + P("ours_pub.pem") + " -out " +
                     P("s.bin")),
                  0);
        std::string strExpect = ReadWholeFile(P("s.bin"));
        std::string spki = ReadWholeFile(P("peer_pub.der"));
        u8 share[256];
        u32 nShare = 0;
        // This call takes the peer's whole SubjectPublicKeyInfo; the one below, with one C fewer
        // in its name, takes the bare point.
        ASSERT_EQ(t->SSLTrans_ECCDHComputeShareKey(c.iType, share, &nShare, pri, (int)nPri, (const u8*)spki.data(),
                                                   (int)spki.size()),
                  1);
        EXPECT_EQ(nShare, c.dwSecret);
        EXPECT_EQ(HexOf(share, nShare), HexOf((const u8*)strExpect.data(), strExpect.size()));
        // The same with the peer's point (the last bytes of its SubjectPublicKeyInfo).
        std::string point = spki.substr(spki.size() - c.dwPoint);
        // Cleared so that the length compared below comes from the second call.
        nShare = 0;
        ASSERT_EQ(t->SSLTrans_ECDHComputeShareKey(c.iType, share, &nShare, pri, (int)nPri, (const u8*)point.data(),
                                                  (int)point.size()),
                  1);
        EXPECT_EQ(HexOf(share, nShare), HexOf((const u8*)strExpect.data(), strExpect.size()));
    }
    // A P-384 point on P-256 fails at the point decoding.
    u8 pub[512], pri[512], pub2[512], pri2[512], share[256];
    u32 n1 = 0, n2 = 0, n3 = 0, n4 = 0, ns = 0;
    // The last two outputs may be null when the DER public key is not wanted.
    ASSERT_EQ(t->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_256_R1, pub, &n1, pri, &n2, nullptr, nullptr), 1);
    ASSERT_EQ(t->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_384_R1, pub2, &n3, pri2, &n4, nullptr, nullptr), 1);
    // Both keys are good on their own curves, so mixing the curves is the only thing wrong here.
    EXPECT_EQ(t->SSLTrans_ECDHComputeShareKey(TYPE_SECP_256_R1, share, &ns, pri, (int)n2, pub2, (int)n3), 0);
    EXPECT_EQ(t->SSLTrans_GenerateECDHPubPriKey(1, pub, &n1, pri, &n2, nullptr, nullptr), 0);
}

// Both secrets are computed here, A's private key with B's point and the reverse; they agree
// because a(bG) = b(aG).
TEST_F(CryptoKeysTest, EcdhOnSm2CurveAgreesBothWays)
{
    u8 pubA[512], priA[512], pubB[512], priB[512], sA[256], sB[256];
    u32 a1 = 0, a2 = 0, b1 = 0, b2 = 0, nA = 0, nB = 0;
    ASSERT_EQ(t->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_SM2, pubA, &a1, priA, &a2, nullptr, nullptr), 1);
    ASSERT_EQ(t->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_SM2, pubB, &b1, priB, &b2, nullptr, nullptr), 1);
    EXPECT_EQ(a1, 65u);
    ASSERT_EQ(t->SSLTrans_ECDHComputeShareKey(TYPE_SECP_SM2, sA, &nA, priA, (int)a2, pubB, (int)b1), 1);
    ASSERT_EQ(t->SSLTrans_ECDHComputeShareKey(TYPE_SECP_SM2, sB, &nB, priB, (int)b2, pubA, (int)a1), 1);
    EXPECT_EQ(nA, 32u);
    EXPECT_EQ(HexOf(sA, nA), HexOf(sB, nB));
    // The DER private key names the SM2 curve (1.2.156.10197.1.301).
    WriteWholeFile(P("sm2.der"), priA, a2);
    // The pipe's exit status is that of grep, so a failed parse and a missing curve name both fail
    // the check.
    EXPECT_EQ(RunQuiet("openssl asn1parse -inform DER -in " + P("sm2.der") + " | grep -q ':sm2'"), 0);
}

TEST_F(CryptoKeysTest, Sm2EncryptionInteroperatesWithOpenssl)
{
    ASSERT_EQ(RunQuiet("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + P("sm2.pem")), 0);
    ASSERT_EQ(RunQuiet("openssl pkey -in " + P("sm2.pem") + " -pubout -out " + P("sm2_pub.pem")), 0);
    ASSERT_EQ(RunQuiet("openssl ec -in " + P("sm2.pem") + " -outform DER -out " + P("sm2_key.der")), 0);
    std::string key = ReadWholeFile(P("sm2_key.der"));
    // Guards the cuts below: the subtraction of 65 cannot wrap below zero.
    ASSERT_GT(key.size(), 72u);
    // The SEC1 key starts with 30 77 (SEQUENCE), 02 01 01 (version 1) and 04 20 (OCTET STRING of
    // 32 bytes), so the private number begins at offset 7. The public point is the last field.
    std::string d = key.substr(7, 32);
    std::string pub = key.substr(key.size() - 65);
    ASSERT_EQ((u8)pub[0], 0x04);

    const std::string msg = "message digest of SM2 cross-check";
    // openssl encrypts, this side decrypts.
    WriteWholeFile(P("m.bin"), msg.data(), msg.size());
    ASSERT_EQ(RunQuiet("openssl pkeyutl -encrypt -pubin -inkey " + P("sm2_pub.pem") + " -in " + P("m.bin") + " -out " + P("c.der")), 0);
    std::string c = DerToSm2(ReadWholeFile(P("c.der")));
    // 97 is 1 + 64 + 32 for C1 and C3, and C2 is as long as the text: 33 + 97 = 130.
    ASSERT_EQ(c.size(), msg.size() + 97);
    u8 out[512];
    CRYPT_SM2_PARAM prm = Sm2Rec((const u8*)c.data(), (i32)c.size(), out, sizeof(out), (const u8*)d.data(), 32);
    ASSERT_EQ(t->SSLTrans_SM2Decrypt(&prm), 1);
    EXPECT_EQ(std::string((char*)out, (size_t)prm.iOutputBufLen), msg);

    // This side encrypts, openssl decrypts.
    u8 enc[512];
    // Encryption takes the 65-byte point as its key, decryption the bare 32-byte number.
    prm = Sm2Rec((const u8*)msg.data(), (i32)msg.size(), enc, sizeof(enc), (const u8*)pub.data(), 65);
    ASSERT_EQ(t->SSLTrans_SM2Encrypt(&prm), 1);
    ASSERT_EQ(prm.iOutputBufLen, (i32)msg.size() + 97);
    std::string der = Sm2ToDer(enc, (size_t)prm.iOutputBufLen);
    WriteWholeFile(P("ours.der"), der.data(), der.size());
    ASSERT_EQ(RunQuiet("openssl pkeyutl -decrypt -inkey " + P("sm2.pem") + " -in " + P("ours.der") + " -out " + P("plain.bin")), 0);
    EXPECT_EQ(ReadWholeFile(P("plain.bin")), msg);
}

TEST_F(CryptoKeysTest, Sm2RoundTripTamperAndEdges)
{
    u8 pub[65], pri[32];
    u32 nPub = 0, nPri = 0;
    ASSERT_EQ(t->SSLTrans_GenerateSM2Key(pub, &nPub, pri, &nPri), 1);
    EXPECT_EQ(nPub, 65u);
    EXPECT_EQ(nPri, 32u);
    EXPECT_EQ(pub[0], 0x04);
    u8 pair[97];
    ASSERT_EQ(GetGlobalOpenSSLAPI()->SSLTrans_SM2CreateKeyPair(pair), 1);
    // The buffer holds 32 + 65 bytes, and the 0x04 at index 32 marks the start of the point.
    EXPECT_EQ(pair[32], 0x04);

    const std::string msg = "0123456789";
    u8 c1[128], c2[128];
    CRYPT_SM2_PARAM e = Sm2Rec((const u8*)msg.data(), 10, c1, 106, pub, 65);
    EXPECT_EQ(t->SSLTrans_SM2Encrypt(&e), 0);   // needs 107
    e.iOutputBufLen = sizeof(c1);
    ASSERT_EQ(t->SSLTrans_SM2Encrypt(&e), 1);
    e.pOutputBuf = c2;
    // The first encryption replaced the size with its byte count, so the real size is set again.
    e.iOutputBufLen = sizeof(c2);
    // Byte 0 of the public key is not read.
    u8 pub2[65];
    memcpy(pub2, pub, 65);
    pub2[0] = 0x77;
    e.pKey = pub2;
    ASSERT_EQ(t->SSLTrans_SM2Encrypt(&e), 1);
    // SM2 draws a new random number for each encryption, so equal text and key still give
    // different bytes.
    EXPECT_NE(HexOf(c1, 107), HexOf(c2, 107));

    auto Dec = [&](const u8* pIn, int n, u8* pOut) {
        // A new record for each call, because a call overwrites the length. 64 is the size of out,
        // the buffer passed below.
        CRYPT_SM2_PARAM d = Sm2Rec(pIn, n, pOut, 64, pri, 32);
        return t->SSLTrans_SM2Decrypt(&d);
    };
    u8 out[64];
    ASSERT_EQ(Dec(c1, 107, out), 1);
    EXPECT_EQ(std::string((char*)out, 10), msg);
    ASSERT_EQ(Dec(c2, 107, out), 1);
    c1[0] = 0x00;   // not read either
    EXPECT_EQ(Dec(c1, 107, out), 1);
    // Index 70 lies in C3 and 100 in C2, so either change makes the recomputed hash differ from
    // the stored one.
    for (int iPos : {70, 100})
    {
        u8 bad[107];
        memcpy(bad, c1, 107);
        bad[iPos] ^= 1;
        memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(Dec(bad, 107, out), 0) << iPos;
        // The filler byte is still there: a failed hash check must not hand out the decrypted
        // text, which would start with 0x30.
        EXPECT_EQ(out[0], 0xEE);
    }
    u8 offCurve[107];
    memcpy(offCurve, c1, 107);
    // Index 20 lies in the x coordinate, so C1 is no longer a point of the curve.
    offCurve[20] ^= 1;
    EXPECT_EQ(Dec(offCurve, 107, out), 0);
    EXPECT_EQ(Dec(c1, 97, out), 0);   // empty C2
    EXPECT_EQ(Dec(c1, 50, out), 0);   // shorter than C1 and C3
    // Key and output of e still fit a valid call; only the empty input is refused.
    e.iInputBufLen = 0;
    EXPECT_EQ(t->SSLTrans_SM2Encrypt(&e), 0);
}

} // namespace
