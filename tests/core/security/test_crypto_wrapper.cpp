// Cipher wrapper CQOBEncrypt, the Interim_ crypto calls and the symmetric
// crypto provider (padding, default IV, refusals), cross-checked with the
// openssl command and Python's cryptography package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_iv.h"
#include "security/crypto_provider.h"
#include "security/crypto_qob.h"
#include "pellum_crypto.h"
#include "core_test_support.h"
#include "security/ssl_trans_interface.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// RSA PKCS #1 v1.5 encryption of msg to a PKCS #1 DER public key by openssl.
std::string OpensslRsaEncrypt(const u8* pPub, u32 nPub, const std::string& msg)
{
    // Fixed file names are overwritten on each call, so only one encryption can run at a time in
    // the suite directory.
    WriteWholeFile(SuiteDir() + "/pub.der", pPub, nPub);
    WriteWholeFile(SuiteDir() + "/m.bin", msg.data(), msg.size());
    // pkeyutl is given a SubjectPublicKeyInfo, so the PKCS #1 key is converted first. A failing
    // command returns an empty string, which the callers catch by checking the ciphertext size.
    if (RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + SuiteDir() + "/pub.der -pubout -out " + SuiteDir() +
           "/pub.pem") != 0)
        return "";
    if (RunQuiet("openssl pkeyutl -encrypt -pubin -inkey " + SuiteDir() + "/pub.pem -pkeyopt rsa_padding_mode:pkcs1 -in " +
           SuiteDir() + "/m.bin -out " + SuiteDir() + "/c.bin") != 0)
        return "";
    return ReadWholeFile(SuiteDir() + "/c.bin");
}

// The wrapper object keeps keys and the CBC chain between calls, so each test gets its own and
// starts without a key.
class CryptoWrapperTest : public CoreSuiteWithDir
{
protected:
    void SetUp() override
    {
        p = Interim_CreateQOBEncrypt();
        ASSERT_NE(p, nullptr);
    }
    // Also runs when SetUp() fails with p still null, which the destroy call accepts.
    void TearDown() override { Interim_DestroyQOBEncrypt(p); }
    CQobCryptInterface* p = nullptr;
};

TEST_F(CryptoWrapperTest, RsaImportedAndGeneratedKeysDecrypt)
{
    // A 2048-bit key made by openssl, imported through SetPrivateKey.
    ASSERT_EQ(RunQuiet("openssl genrsa -traditional -out " + SuiteDir() + "/k.pem 2048"), 0);
    // -traditional gives the PKCS #1 form of the private key instead of PKCS #8.
    ASSERT_EQ(RunQuiet("openssl rsa -in " + SuiteDir() + "/k.pem -traditional -outform DER -out " + SuiteDir() + "/k.der"), 0);
    ASSERT_EQ(RunQuiet("openssl rsa -in " + SuiteDir() + "/k.pem -RSAPublicKey_out -outform DER -out " + SuiteDir() + "/kp.der"), 0);
    std::string pri = ReadWholeFile(SuiteDir() + "/k.der"), pub = ReadWholeFile(SuiteDir() + "/kp.der");
    // A 2048-bit PKCS #1 private key takes about 1190 bytes, a 1024-bit one only about 610.
    ASSERT_GT(pri.size(), 1100u);
    const std::string msg = "imported 2048-bit key";
    std::string c = OpensslRsaEncrypt((const u8*)pub.data(), (u32)pub.size(), msg);
    ASSERT_EQ(c.size(), 256u);
    // An imported key is used by the decryption without 2048 in its name, although the key has
    // 2048 bits.
    p->SetPrivateKey((const u8*)pri.data(), (i32)pri.size());
    u8 out[256] = {0};
    ASSERT_EQ(Interim_DecryptByPrivateKey(p, 256, (const u8*)c.data(), out), 1);
    EXPECT_EQ(std::string((char*)out, msg.size()), msg);

    // A fresh object has no 2048-bit key.
    CQobCryptInterface* q = Interim_CreateQOBEncrypt();
    // The 2048-bit decryption works with a key of its own, which GenerateRSAKey2048() below sets.
    EXPECT_EQ(q->DecryptByPrivateKey2048(256, (const u8*)c.data(), out), 0);
    u8 kpub[2048], kpri[2048];
    u32 nPub = 0, nPri = 0;
    ASSERT_EQ(q->GenerateRSAKey2048(kpub, &nPub, kpri, &nPri), 1);
    c = OpensslRsaEncrypt(kpub, nPub, msg);
    ASSERT_EQ(c.size(), 256u);
    // kpri is not passed: the object kept the private half when it generated the pair.
    ASSERT_EQ(Interim_DecryptByPrivateKey2048(q, 256, (const u8*)c.data(), out), 1);
    EXPECT_EQ(std::string((char*)out, msg.size()), msg);
    // GeneratePublicKey keeps the private half: the 1024-bit decryption uses it.
    u8 k1[1024];
    u32 n1 = 0;
    ASSERT_EQ(Interim_GeneratePublicKey(q, k1, &n1), 1);
    EXPECT_EQ(n1, 140u);
    c = OpensslRsaEncrypt(k1, n1, msg);
    ASSERT_EQ(c.size(), 128u);
    ASSERT_EQ(Interim_DecryptByPrivateKey(q, 128, (const u8*)c.data(), out), 1);
    EXPECT_EQ(std::string((char*)out, msg.size()), msg);
    Interim_DestroyQOBEncrypt(q);

    EXPECT_EQ(Interim_GeneratePublicKey2048(nullptr, k1, &n1), 0);
    // The null object is reported as error 17, not only by the return value.
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    Interim_DestroyQOBEncrypt(nullptr);
}

TEST_F(CryptoWrapperTest, AesThroughRecordsChainsAndRefusesBadKeys)
{
    const u8 key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const u8 iv[16] = {9};
    u8 plain[32];
    for (int i = 0; i < 32; ++i)
        plain[i] = (u8)(i * 3);
    // One record serves the whole test and each step changes only some members, so the order of
    // the steps matters: lengths and pointers carry over to the next call.
    CRYPT_AES_PARAM a;
    memset(&a, 0, sizeof(a));
    u8 whole[32], part[32];
    a.pInterface = p;
    a.pInputBuf = plain;
    a.iInputBufLen = 32;
    a.pOutputBuf = whole;
    a.iOutputBufLen = 32;
    a.pKey = key;
    a.iKeyLen = 24;
    a.pIv = iv;
    a.iIvLen = 16;
    ASSERT_EQ(Interim_EncryptByAesCbc(&a), 1);
    // AES-192 for a 24-byte key, as Python computes it.
    std::string py = RunCommandLine(std::string(LANYX_PYTHON) +
                         " -c \"from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes;import binascii as b;"
                         "c=Cipher(algorithms.AES(b.unhexlify('" + HexOf(key, 24) + "')), modes.CBC(b.unhexlify('" +
                         HexOf(iv, 16) + "'))).encryptor();print((c.update(b.unhexlify('" + HexOf(plain, 32) +
                         "'))+c.finalize()).hex())\"");
    // 32 bytes are two whole blocks and neither side pads, so the outputs have equal length.
    EXPECT_EQ(HexOf(whole, 32), py);
    // Two calls without a new IV continue one chain.
    p->SetAesCbcKey(key, 24);
    // Starts the chain afresh after the record call. The second 16 bytes are then chained to the
    // first ciphertext block, which the object remembers, and the parts equal the one-piece
    // result.
    p->SetAesCbcIv(iv, 16);
    ASSERT_EQ(p->AesCbcEncrypt(plain, 16, part, 16), 1);
    ASSERT_EQ(p->AesCbcEncrypt(plain + 16, 16, part + 16, 16), 1);
    EXPECT_EQ(HexOf(part, 32), HexOf(whole, 32));
    u8 back[32];
    a.pInputBuf = whole;
    a.pOutputBuf = back;
    // The record call sets the IV again; with the chain left by the calls above the first block
    // would come out wrong.
    ASSERT_EQ(Interim_DecryptByAesCbc(&a), 1);
    EXPECT_EQ(HexOf(back, 32), HexOf(plain, 32));
    // Refused key lengths stop the call instead of using the previous key.
    a.iKeyLen = 33;
    EXPECT_EQ(Interim_EncryptByAesCbc(&a), 0);
    // Back to a valid key length, so that the 8-byte IV is the only reason for the refusal.
    a.iKeyLen = 16;
    a.iIvLen = 8;
    EXPECT_EQ(Interim_EncryptByAesCbc(&a), 0);
    // ECB with a 16-byte key as the secure link uses it.
    a.iIvLen = 0;
    a.pIv = nullptr;
    a.pInputBuf = plain;
    a.pOutputBuf = whole;
    ASSERT_EQ(Interim_EncryptByAesEcb(&a), 1);
    a.pInputBuf = whole;
    a.pOutputBuf = back;
    ASSERT_EQ(Interim_DecryptByAesEcb(&a), 1);
    EXPECT_EQ(HexOf(back, 32), HexOf(plain, 32));
    // 20 is not a multiple of the 16-byte block.
    a.iInputBufLen = 20;
    EXPECT_EQ(Interim_DecryptByAesEcb(&a), 0);
    EXPECT_EQ(Interim_EncryptByAesEcb(nullptr), 0);
    a.pInterface = nullptr;
    EXPECT_EQ(Interim_EncryptByAesEcb(&a), 0);
}

TEST_F(CryptoWrapperTest, Sm2AndSm4ThroughTheWrapper)
{
    u8 pub[65];
    u32 nPub = 0;
    // Only the public point comes out. The private number stays in p, which is why the decryption
    // below takes no key.
    ASSERT_EQ(Interim_GenerateSM2PublicKey(p, pub, &nPub), 1);
    ASSERT_EQ(nPub, 65u);
    const std::string msg = "ten bytes!";
    u8 enc[200];
    CRYPT_SM2_PARAM s;
    memset(&s, 0, sizeof(s));
    s.pInterface = p;
    s.pInputBuf = (const u8*)msg.data();
    s.iInputBufLen = 10;
    s.pOutputBuf = enc;
    s.iOutputBufLen = sizeof(enc);
    s.pKey = pub;
    s.iKeyLen = 65;
    ASSERT_EQ(Pellum_SM2Encrypt(&s), 1);
    ASSERT_EQ(s.iOutputBufLen, 107);
    u8 out[64];
    // Returns the length of the text, 107 - 97 = 10, not 1 for success.
    EXPECT_EQ(Interim_DecryptBySM2PrivateKey(p, enc, 107, out, sizeof(out)), 10);
    EXPECT_EQ(std::string((char*)out, 10), msg);
    // The output size is now 107 from the first call, still enough, so only the key is at fault.
    s.iKeyLen = 64;   // a short key is refused, never over-read
    EXPECT_EQ(Interim_SM2(&s, TRUE), 0);

    u8 sm2Pub[65], sm2Pri[32];
    u32 a = 0, b = 0;
    ASSERT_EQ(Pellum_GenerateSM2Key(sm2Pub, &a, sm2Pri, &b), 1);
    EXPECT_EQ(a, 65u);
    EXPECT_EQ(b, 32u);

    const u8 key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    CRYPT_SM4_PARAM m;
    memset(&m, 0, sizeof(m));
    u8 o[64];
    m.pInterface = p;
    // The well-known SM4 sample encrypts the key bytes under themselves, so one array serves as
    // both.
    m.pInputBuf = key;
    m.iInputBufLen = 16;
    m.pOutputBuf = o;
    m.iOutputBufLen = sizeof(o);
    m.pKey = key;
    m.iKeyLen = 16;
    m.dwMode = 1;   // ECB: no IV needed
    ASSERT_EQ(Pellum_SM4Encrypt(&m), 1);
    EXPECT_EQ(HexOf(o, 16), "681edf34d206965e86b3e94f536e4246");
    m.dwMode = 0;   // CBC without an IV
    // memset left pIv null, which CBC must refuse.
    EXPECT_EQ(Interim_SM4(&m, TRUE), 0);
    EXPECT_EQ(Interim_SM4(nullptr, TRUE), 0);

    CQOBEncrypt e;
    void* pa = e.AlignMalloc(100, 64);
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ((uintptr_t)pa % 64, 0u);
    // Writes all 100 bytes, so that a memory checker would notice a block too short after
    // alignment.
    memset(pa, 0xAB, 100);
    e.AlignFree(pa);
}

// Provider

struct ProviderRun
{
    // bOk is the call's result, dwLen the reported length or the start value if none was written,
    // and out the whole output buffer, which may be longer than the result.
    BOOL bOk;
    u32 dwLen;
    std::vector<u8> out;
};

ProviderRun Provide(BOOL bEncrypt, u8 byType, u8 byPad, const u8* pIv, std::vector<u8> in, u32 dwOutSize,
                    u32 dwStartLen = 0xDEADu)
{
    static const u8 key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    ProviderRun r;
    r.out.assign(dwOutSize, 0);
    // A start value no result here can have shows whether the call wrote the length at all.
    r.dwLen = dwStartLen;
    // The input lives in a buffer of exactly its size: padding must not write into it.
    std::vector<u8> exact(in);
    CRYPTO_PROVIDER_PARAM prm;
    memset(&prm, 0, sizeof(prm));
    prm.byCryptoType = byType;
    prm.iSessionID = 7;
    prm.pKey = key;
    prm.pIv = pIv;
    prm.pInputData = exact.data();
    prm.dwInputDataLen = (u32)exact.size();
    prm.pOutputData = r.out.data();
    prm.dwOutputDataSize = dwOutSize;
    prm.pOutputDataLen = &r.dwLen;
    prm.byPaddingType = byPad;
    // prm points into locals and r, so it is good only for this call.
    r.bOk = bEncrypt ? CCryptoProvider::Encrypt(&prm) : CCryptoProvider::Decrypt(&prm);
    EXPECT_EQ(exact, in);
    return r;
}

TEST_F(CryptoWrapperTest, ProviderPaddingAndDefaultIv)
{
    // A length that is already a multiple of 16 gets a whole further block: 32 gives 16, while 5
    // gives 16 - 5 = 11.
    EXPECT_EQ(CCryptoProvider::GetPaddingLen(0, 32), 16u);
    EXPECT_EQ(CCryptoProvider::GetPaddingLen(1, 5), 11u);
    std::vector<u8> in32(32);
    for (int i = 0; i < 32; ++i)
        in32[i] = (u8)i;
    // 32 bytes and a full padding block just fill the 48-byte output.
    ProviderRun e = Provide(TRUE, 0, 1, nullptr, in32, 48);
    ASSERT_TRUE(e.bOk);
    EXPECT_EQ(e.dwLen, 48u);
    // Python: AES-128-CBC with the default IV over the data and 16 bytes of 0x10.
    std::string py = RunCommandLine(std::string(LANYX_PYTHON) +
                         " -c \"from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes;import binascii as b;"
                         "c=Cipher(algorithms.AES(b.unhexlify('2b7e151628aed2a6abf7158809cf4f3c')), modes.CBC(b.unhexlify('" +
                         HexOf(CRYPT_PROVIDER_DEFAULT_IV, 16) + "'))).encryptor();print((c.update(b.unhexlify('" +
                         HexOf(in32.data(), 32) + "10101010101010101010101010101010" +
                         "'))+c.finalize()).hex())\"");
    EXPECT_EQ(HexOf(e.out.data(), 48), py);
    // Decrypt with an IV whose first byte is 0: the default IV.
    u8 zeroIv[16] = {0};
    ProviderRun d = Provide(FALSE, 0, 1, zeroIv, e.out, 48);
    ASSERT_TRUE(d.bOk);
    // The last byte, 0x10, tells that 16 of the 48 bytes are padding.
    EXPECT_EQ(d.dwLen, 32u);
    EXPECT_EQ(std::vector<u8>(d.out.begin(), d.out.begin() + 32), in32);

    // Zero padding: 5 bytes encrypt as one block; the length is not written.
    std::vector<u8> in5 = {1, 2, 3, 4, 5};
    ProviderRun z = Provide(TRUE, 0, 0, nullptr, in5, 16);
    ASSERT_TRUE(z.bOk);
    // With zero padding the caller must know the lengths: the output parameter keeps its start
    // value.
    EXPECT_EQ(z.dwLen, 0xDEADu);
    ProviderRun zd = Provide(FALSE, 0, 0, nullptr, z.out, 16);
    ASSERT_TRUE(zd.bOk);
    EXPECT_EQ(zd.dwLen, 0xDEADu);
    // The 11 padding bytes stay in the output, 22 hex digits, since they look like data.
    EXPECT_EQ(HexOf(zd.out.data(), 16), "0102030405" + std::string(22, '0'));
    // Output smaller than the padded length is refused.
    EXPECT_FALSE(Provide(TRUE, 0, 1, nullptr, in32, 47).bOk);

    // SM4: the cipher pads by itself.
    ProviderRun s = Provide(TRUE, 1, 1, nullptr, in5, 32);
    ASSERT_TRUE(s.bOk);
    EXPECT_EQ(s.dwLen, 16u);
    // The output vector has 32 bytes but only 16 are ciphertext, so the rest is cut off.
    ProviderRun sd = Provide(FALSE, 1, 1, nullptr, std::vector<u8>(s.out.begin(), s.out.begin() + 16), 32);
    ASSERT_TRUE(sd.bOk);
    EXPECT_EQ(sd.dwLen, 5u);
    EXPECT_EQ(std::vector<u8>(sd.out.begin(), sd.out.begin() + 5), in5);
}

TEST_F(CryptoWrapperTest, ProviderRefusals)
{
    std::vector<u8> in20(20, 1), in5(5, 1);
    // Decryption needs whole blocks, and 20 is not a multiple of 16.
    EXPECT_FALSE(Provide(FALSE, 0, 1, nullptr, in20, 32).bOk);
    EXPECT_FALSE(Provide(TRUE, 2, 0, nullptr, in5, 32).bOk);
    // SM4 does not consult the padding type.
    EXPECT_TRUE(Provide(TRUE, 1, 7, nullptr, in5, 32).bOk);
    // AES knows padding types 0 and 1 here; 2 is refused, while SM4 above accepts even 7.
    EXPECT_FALSE(Provide(TRUE, 0, 2, nullptr, in5, 32).bOk);
    EXPECT_FALSE(CCryptoProvider::Encrypt(nullptr));
    EXPECT_FALSE(CCryptoProvider::Decrypt(nullptr));
    EXPECT_FALSE(Provide(TRUE, 0, 1, nullptr, {}, 32).bOk);
    // Bad count-byte padding after decryption: encrypt crafted blocks with zero padding first.
    std::vector<u8> last17(16, 0);
    // A count of 17 is more than a block can hold.
    last17[15] = 17;
    ProviderRun c17 = Provide(TRUE, 0, 0, nullptr, std::vector<u8>(last17.begin(), last17.end()), 32);
    ASSERT_TRUE(c17.bOk);
    // Zero padding added a second block to the 16 bytes. Dropping it leaves the crafted block
    // last, and CBC still decrypts it because it depends only on the IV.
    EXPECT_FALSE(Provide(FALSE, 0, 1, nullptr, std::vector<u8>(c17.out.begin(), c17.out.begin() + 16), 32).bOk);
    std::vector<u8> bad2(16, 0);
    // The count 2 is in range, but the byte before it is 3, so the check must compare all padding
    // bytes and not just the last.
    bad2[15] = 2;
    bad2[14] = 3;
    ProviderRun c2 = Provide(TRUE, 0, 0, nullptr, bad2, 32);
    ASSERT_TRUE(c2.bOk);
    EXPECT_FALSE(Provide(FALSE, 0, 1, nullptr, std::vector<u8>(c2.out.begin(), c2.out.begin() + 16), 32).bOk);
}

} // namespace
