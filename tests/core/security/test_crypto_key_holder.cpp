// Key holders: start, stop and hand-out, refresh with a shortened period,
// RSA pairs checked with openssl, EC pairs in their forms and size checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "security/crypto_key_holder.h"
#include "security/crypto_qob.h"
#include "pellum_crypto.h"
#include "pellum_startup.h"
#include "core_test_support.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

// Hand-out record of an EC pair over the two buffers.
template <size_t NPRI, size_t NPUB>
ECDH_KEY_PARAM EcdhOut(u8 (&byPri)[NPRI], u8 (&byPub)[NPUB])
{
    // The array references keep the buffer sizes known, so sizeof yields the full arrays and not a
    // pointer's size. Clearing first leaves dwKeyType at 0. The record only points at the two
    // arrays, so they must live as long as it is used.
    ECDH_KEY_PARAM k;
    memset(&k, 0, sizeof(k));
    k.pPriKeyBuf = byPri;
    k.pPubKeyBuf = byPub;
    k.dwPriKeyBufSize = sizeof(byPri);
    k.dwPubKeyBufSize = sizeof(byPub);
    return k;
}

// Adds helpers that let openssl encrypt and the holder decrypt, so a pair is tested against a
// separate implementation.
class KeyHolderTest : public CoreSuiteWithDir
{
protected:
    // A snapshot that stays valid when the holder makes a new pair: pri is the private key as
    // handed out, m a message and c its ciphertext under the matching public key.
    struct Pair
    {
        std::string pri, c, m;
    };
    // The holder's current pair (1024-bit or the 2048-bit one) with a message
    // openssl encrypted under its public key.
    Pair TakePair(CRSAKey* pHolder, BOOL b2048)
    {
        u8 pub[512], pri[2048];
        u32 nPub = 0, nPri = 0;
        Pair p;
        // EXPECT is used because this function returns a value and ASSERT cannot leave it.
        EXPECT_TRUE(b2048 ? pHolder->GetRSAKey2048(pub, &nPub, pri, &nPri) : pHolder->GetRSAKey(pub, &nPub, pri, &nPri));
        // Each pair gets its own directory and message from the same counter, such as parsed0 with
        // "pair 0". Distinct messages make it visible when the wrong pair was opened.
        const std::string dir = SuiteDir() + "/parsed" + std::to_string(m_iPairs);
        p.m = "pair " + std::to_string(m_iPairs++);
        EXPECT_EQ(RunQuiet("mkdir -p " + dir), 0);
        WriteWholeFile(dir + "/pub.der", pub, nPub);
        WriteWholeFile(dir + "/m.bin", p.m.data(), p.m.size());
        // The holder hands out a bare RSAPublicKey, which the first command rewrites as a PEM
        // public key that pkeyutl can read. The && stops at the first failing command.
        EXPECT_EQ(RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + dir + "/pub.der -pubout -out " + dir +
                           "/pub.pem && openssl pkeyutl -encrypt -pubin -inkey " + dir +
                           "/pub.pem -pkeyopt rsa_padding_mode:pkcs1 -in " + dir + "/m.bin -out " + dir + "/c.bin"),
                  0);
        // Key bytes can include zeros, so the length is given and not left to a terminator.
        p.pri.assign((char*)pri, nPri);
        p.c = ReadWholeFile(dir + "/c.bin");
        return p;
    }
    // msg's ciphertext decrypted with key's private key; "" when that fails.
    static std::string Open(CRSAKey* pHolder, BOOL b2048, const Pair& key, const Pair& msg)
    {
        // 256 bytes hold the largest plaintext of a 2048-bit key. The buffer starts as zeros and
        // the result is cut to the length of the expected message, so a plaintext that came out
        // too short would end in zeros and compare unequal.
        u8 out[256] = {0};
        u32 nOut = 0;
        const u8* pri = (const u8*)key.pri.data();
        const u8* c = (const u8*)msg.c.data();
        BOOL bOk = b2048 ? pHolder->DecryptData2048(pri, (u32)key.pri.size(), c, (u32)msg.c.size(), out, &nOut)
                         : pHolder->DecryptData(pri, (u32)key.pri.size(), c, (u32)msg.c.size(), out, &nOut);
        return bOk ? std::string((char*)out, msg.m.size()) : std::string();
    }
    int m_iPairs = 0;
};

// Walks through a holder's whole life. Keys are handed out only between Start and Stop, and
// calling either of them a second time still reports success.
TEST_F(KeyHolderTest, RsaHolderStartHandOutRefreshStop)
{
    CRSAKey holder;
    u8 pub[256], pri[1024], pub2[512], pri2[2048];
    u32 nPub = 0, nPri = 0, nPub2 = 0, nPri2 = 0;
    EXPECT_FALSE(holder.GetRSAKey(pub, &nPub, pri, &nPri));
    holder.SetRefreshRounds(5);   // 50 ms instead of a minute
    ASSERT_TRUE(holder.Start());
    EXPECT_TRUE(holder.Start());
    ASSERT_TRUE(holder.GetRSAKey(pub, &nPub, pri, &nPri));
    // A missing output buffer is refused even while the holder is running and has a pair.
    EXPECT_FALSE(holder.GetRSAKey(nullptr, &nPub, pri, &nPri));
    WriteWholeFile(SuiteDir() + "/pub.der", pub, nPub);
    ASSERT_EQ(RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + SuiteDir() + "/pub.der -text -noout > " + SuiteDir() +
                 "/pub.txt"),
              0);
    std::string txt = ReadWholeFile(SuiteDir() + "/pub.txt");
    EXPECT_NE(txt.find("Public-Key: (1024 bit)"), std::string::npos);
    EXPECT_NE(txt.find("Exponent: 65537"), std::string::npos);

    // DecryptData with the handed-out 2048-bit private key.
    ASSERT_TRUE(holder.GetRSAKey2048(pub2, &nPub2, pri2, &nPri2));
    WriteWholeFile(SuiteDir() + "/pub2.der", pub2, nPub2);
    WriteWholeFile(SuiteDir() + "/m.bin", "holder secret", 13);
    ASSERT_EQ(RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + SuiteDir() + "/pub2.der -pubout -out " + SuiteDir() +
                 "/pub2.pem"),
              0);
    ASSERT_EQ(RunQuiet("openssl pkeyutl -encrypt -pubin -inkey " + SuiteDir() + "/pub2.pem -pkeyopt rsa_padding_mode:pkcs1 -in " +
                 SuiteDir() + "/m.bin -out " + SuiteDir() + "/c.bin"),
              0);
    std::string c = ReadWholeFile(SuiteDir() + "/c.bin");
    u8 out[256] = {0};
    u32 nOut = 0;
    ASSERT_TRUE(holder.DecryptData2048(pri2, nPri2, (const u8*)c.data(), (u32)c.size(), out, &nOut));
    EXPECT_EQ(std::string((char*)out, 13), "holder secret");
    // The missing length pointer is the reason for this refusal: the ciphertext is good, and
    // RsaHolderParsedKeyFollowsPair shows that DecryptData opens 2048-bit pairs too.
    EXPECT_FALSE(holder.DecryptData(pri2, nPri2, (const u8*)c.data(), (u32)c.size(), out, nullptr));

    // The refresh thread replaces the pair after its period.
    std::string first((char*)pub, nPub);
    // The first public key was copied out just above, because pub is filled again once the refresh
    // has happened.
    u32 dwStart = holder.GetRefreshCount();
    auto t0 = std::chrono::steady_clock::now();
    // Polls every 10 ms for at most 20 seconds. Making RSA keys takes a varying time, so a fixed
    // sleep would be either slow or unreliable.
    while (holder.GetRefreshCount() < dwStart + 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        usleep(10000);
    ASSERT_GT(holder.GetRefreshCount(), dwStart);
    ASSERT_TRUE(holder.GetRSAKey(pub, &nPub, pri, &nPri));
    EXPECT_NE(std::string((char*)pub, nPub), first);

    auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(holder.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
    EXPECT_TRUE(holder.Stop());
    // Both hand-out calls fail after Stop, so a stopped holder gives away no old pair.
    EXPECT_FALSE(holder.GetRSAKey(pub, &nPub, pri, &nPri));
    EXPECT_FALSE(holder.GetRSAKey2048(pub2, &nPub2, pri2, &nPri2));
}

TEST_F(KeyHolderTest, RsaHolderKeepsPairWithinPeriod)
{
    CRSAKey holder;
    ASSERT_TRUE(holder.Start());   // default period: about a minute
    u8 a[256], b[256], pri[1024];
    u32 na = 0, nb = 0, np = 0;
    ASSERT_TRUE(holder.GetRSAKey(a, &na, pri, &np));
    // 200 ms is far below the default period of about a minute, so the same public key must come
    // back.
    usleep(200000);
    ASSERT_TRUE(holder.GetRSAKey(b, &nb, pri, &np));
    EXPECT_EQ(std::string((char*)a, na), std::string((char*)b, nb));
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(holder.Stop());
    // The refresh thread is in its long wait at this point. Stop has to end that wait early:
    // sitting it out would take up to a minute, not half a second.
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(500));
}

// The size setting applies to the first pair only and takes effect when a pair is made, so it is
// set before Start here.
TEST_F(KeyHolderTest, RsaHolderKeySizeSetting)
{
    CRSAKey holder;
    EXPECT_EQ(holder.GetKeyBits(), 1024u);
    // Zero, the neighbours of the valid sizes and 2048 are refused. After each refusal the old
    // size of 1024 must still be in force.
    for (u32 dwBad : {0u, 511u, 1025u, 2048u})
    {
        EXPECT_FALSE(holder.SetKeyBits(dwBad)) << dwBad;
        EXPECT_EQ(holder.GetKeyBits(), 1024u) << dwBad;
    }
    ASSERT_TRUE(holder.SetKeyBits(512));
    ASSERT_TRUE(holder.Start());
    // Each pair made after the setting has its size (the first one and a
    // remade one), and the private key decrypts what openssl encrypted.
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        // The second round makes a new pair by a direct call, without waiting for the refresh, to
        // show that the setting outlasts the first pair.
        if (iRound == 1)
        {
            ASSERT_TRUE(holder.CreateRSAKey());
        }
        u8 pub[256], pri[1024];
        u32 nPub = 0, nPri = 0;
        ASSERT_TRUE(holder.GetRSAKey(pub, &nPub, pri, &nPri));
        const std::string dir = SuiteDir() + "/bits" + std::to_string(iRound);
        ASSERT_EQ(RunQuiet("mkdir -p " + dir), 0);
        WriteWholeFile(dir + "/pub.der", pub, nPub);
        WriteWholeFile(dir + "/m.bin", "small key", 9);
        ASSERT_EQ(RunQuiet("openssl rsa -RSAPublicKey_in -inform DER -in " + dir + "/pub.der -text -noout > " + dir +
                           "/pub.txt && openssl rsa -RSAPublicKey_in -inform DER -in " + dir + "/pub.der -pubout -out " +
                           dir + "/pub.pem && openssl pkeyutl -encrypt -pubin -inkey " + dir +
                           "/pub.pem -pkeyopt rsa_padding_mode:pkcs1 -in " + dir + "/m.bin -out " + dir + "/c.bin"),
                  0);
        EXPECT_NE(ReadWholeFile(dir + "/pub.txt").find("Public-Key: (512 bit)"), std::string::npos);
        std::string c = ReadWholeFile(dir + "/c.bin");
        // An RSA ciphertext is as long as the modulus: 512 bits are 64 bytes.
        EXPECT_EQ(c.size(), 64u);
        u8 out[128] = {0};
        u32 nOut = 0;
        ASSERT_TRUE(holder.DecryptData(pri, nPri, (const u8*)c.data(), (u32)c.size(), out, &nOut));
        EXPECT_EQ(std::string((char*)out, 9), "small key");
    }
    // The second pair stays 2048 bits.
    u8 pub2[512], pri2[2048];
    u32 nPub2 = 0, nPri2 = 0;
    ASSERT_TRUE(holder.GetRSAKey2048(pub2, &nPub2, pri2, &nPri2));
    // The modulus of a 2048-bit key alone takes 256 bytes, and the encoding and exponent come on
    // top. A smaller key could not pass this check.
    EXPECT_GT(nPub2, 256u);
    EXPECT_TRUE(holder.Stop());
}

// A ciphertext is exactly as long as the modulus: one a byte short (a valid
// ciphertext whose first byte is zero, that byte left out), a byte long, empty
// or of one byte is refused, on the held parsed key and on a key parsed per
// call alike; so is an empty private key.
TEST_F(KeyHolderTest, RsaHolderCiphertextIsModulusLong)
{
    CRSAKey holder;
    // The small key keeps the many encryptions below quick and makes a ciphertext 64 bytes long.
    ASSERT_TRUE(holder.SetKeyBits(512));
    ASSERT_TRUE(holder.Start());
    u8 pub[256], pri[1024];
    u32 nPub = 0, nPri = 0;
    ASSERT_TRUE(holder.GetRSAKey(pub, &nPub, pri, &nPri));
    const std::string dir = SuiteDir() + "/modlen";
    ASSERT_EQ(RunQuiet("mkdir -p " + dir), 0);
    WriteWholeFile(dir + "/pub.der", pub, nPub);
    // PKCS #1 v1.5 padding is random, so encrypting the same text gives a new ciphertext each
    // time. At least about one in 256 starts with a zero byte, so 20000 tries practically always
    // find one. If none turns up, no file is written and the size check below fails.
    WriteWholeFile(dir + "/enc.py",
                   "import sys\n"
                   "from cryptography.hazmat.primitives import serialization\n"
                   "from cryptography.hazmat.primitives.asymmetric import padding\n"
                   "k = serialization.load_der_public_key(open(sys.argv[1], 'rb').read())\n"
                   "for _ in range(20000):\n"
                   "    c = k.encrypt(b'modulus long', padding.PKCS1v15())\n"
                   "    if c[0] == 0:\n"
                   "        open(sys.argv[2], 'wb').write(c)\n"
                   "        break\n");
    ASSERT_EQ(RunQuiet("python3 " + dir + "/enc.py " + dir + "/pub.der " + dir + "/c.bin"), 0);
    const std::string c = ReadWholeFile(dir + "/c.bin");
    ASSERT_EQ(c.size(), 64u);
    ASSERT_EQ(c[0], '\0');
    std::string forged((const char*)pri, nPri);
    forged.back() ^= 0x01;   // another key's bytes: parsed for the call
    const std::string held((const char*)pri, nPri);
    // Dropping the leading zero leaves the same number in 63 bytes, and a padding check alone
    // would accept it. Only a check of the length against the modulus can refuse it. The other bad
    // inputs have 65, 0 and 1 bytes.
    struct Case
    {
        std::string in;
        bool bOpens;
    } cases[] = {
        {c, true}, {c.substr(1), false}, {c + std::string(1, '\0'), false}, {"", false}, {c.substr(0, 1), false},
    };
    for (const std::string& key : {held, forged})
    {
        for (const Case& k : cases)
        {
            u8 out[128] = {0};
            u32 nOut = 0;
            const BOOL bOk = holder.DecryptData((const u8*)key.data(), (u32)key.size(), (const u8*)k.in.data(),
                                                (u32)k.in.size(), out, &nOut);
            // The changed key's last byte is in its last CRT value: it may
            // still open, never a ciphertext of another length.
            if (&key == &held || !k.bOpens)
            {
                EXPECT_EQ(bOk != FALSE, k.bOpens) << k.in.size() << (&key == &held ? " held" : " per call");
            }
            if (bOk && &key == &held)
            {
                EXPECT_EQ(std::string((char*)out, 12), "modulus long");
            }
        }
    }
    u8 out[128];
    u32 nOut = 0;
    // The ciphertext is the good one, so the zero length of the private key is what gets refused.
    EXPECT_FALSE(holder.DecryptData(pri, 0, (const u8*)c.data(), (u32)c.size(), out, &nOut));
    EXPECT_TRUE(holder.Stop());
}

// Decrypts with a pair the holder made use its parsed key, which is made again
// with every new pair (same size or another); a pair handed out before a
// refresh still decrypts, with its own key only.
TEST_F(KeyHolderTest, RsaHolderParsedKeyFollowsPair)
{
    CRSAKey holder;
    ASSERT_TRUE(holder.Start());
    auto take = [&](BOOL b2048) { return TakePair(&holder, b2048); };
    auto open = [&](BOOL b2048, const Pair& key, const Pair& msg) { return Open(&holder, b2048, key, msg); };
    Pair prev = take(FALSE);
    EXPECT_EQ(open(FALSE, prev, prev), prev.m);
    // The counter tells which way a decrypt went: it rises when the held parsed key was used and
    // stays when the key was parsed from the bytes passed in. Each expectation below relies on
    // that.
    EXPECT_EQ(holder.GetParsedKeyUses(), 1u);
    u32 dwUses = 1;
    // The first round remakes the pair in the same size and the second in another, so a parsed key
    // left over from the old pair would be noticed in both cases.
    for (u32 dwBits : {1024u, 512u})
    {
        ASSERT_TRUE(holder.SetKeyBits(dwBits));
        ASSERT_TRUE(holder.CreateRSAKey());
        Pair cur = take(FALSE);
        EXPECT_EQ(open(FALSE, cur, cur), cur.m) << dwBits;
        // Exactly one more use, for the current pair just opened. The three decrypts that follow
        // must not add to it.
        EXPECT_EQ(holder.GetParsedKeyUses(), ++dwUses) << dwBits;
        EXPECT_EQ(open(FALSE, prev, prev), prev.m) << dwBits;
        // The old key must not open the new message. In the first round both have 1024 bits, so
        // the key itself is wrong; in the second a 64-byte ciphertext also meets a 128-byte
        // modulus.
        EXPECT_EQ(open(FALSE, prev, cur), "") << dwBits;
        Pair forged = cur;
        forged.pri[20] ^= 0x01;   // same length, another modulus
        EXPECT_NE(open(FALSE, forged, cur), cur.m) << dwBits;
        // The forged key is as long as the held one, so an unchanged count shows that the holder
        // compares the key's content and not just its length.
        EXPECT_EQ(holder.GetParsedKeyUses(), dwUses) << dwBits;
        // The current pair becomes the replaced one of the next round.
        prev = cur;
    }
    Pair big = take(TRUE);
    EXPECT_EQ(open(TRUE, big, big), big.m);
    EXPECT_EQ(open(FALSE, big, big), big.m);
    // Both calls open the 2048-bit message, but together they add a single use, so just one of
    // them went through the held parsed key.
    EXPECT_EQ(holder.GetParsedKeyUses(), dwUses + 1);
    EXPECT_TRUE(holder.Stop());
}

// Decrypts on several threads while the pair is remade twice: every decrypt
// with the pair the threads were handed succeeds, first on the held parsed
// key, then (the pair replaced) parsed per call.
TEST_F(KeyHolderTest, RsaHolderDecryptsWhilePairIsRemade)
{
    CRSAKey holder;
    // Small keys make both the decrypts and the remaking fast, so many decrypts fit around the
    // moment of the change.
    ASSERT_TRUE(holder.SetKeyBits(512));
    ASSERT_TRUE(holder.Start());
    const Pair first = TakePair(&holder, FALSE);
    std::atomic<bool> bDone{false};
    std::atomic<int> iBad{0}, iRuns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread runs at least 20 decrypts, then goes on until bDone is set, with 20000
            // as an upper bound so that it ends in any case.
            for (int i = 0; i < 20000 && (i < 20 || !bDone.load()); ++i) {
                // Failures are only counted in the threads and checked after the join, which keeps
                // thousands of possible messages out of the log.
                if (Open(&holder, FALSE, first, first) != first.m)
                    iBad.fetch_add(1);
                iRuns.fetch_add(1);
            }
        });
    }
    // Waits up to a second, in steps of 2 ms, for 40 decrypts in total. Without this the pair
    // could be replaced before a thread had used the held key, and the first half of the test
    // would prove nothing.
    for (int i = 0; i < 500 && iRuns.load() < 40; ++i)
        usleep(2000);
    ASSERT_TRUE(holder.CreateRSAKey());
    ASSERT_TRUE(holder.CreateRSAKey());
    // Set only after both remakes, so the threads keep decrypting while the pair changes under
    // them.
    bDone = true;
    // The threads use first, holder and the counters by reference, so they have to end before any
    // of these is read for the result or destroyed.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(iBad.load(), 0);
    EXPECT_GT(holder.GetParsedKeyUses(), 0u);
    const Pair cur = TakePair(&holder, FALSE);
    EXPECT_EQ(Open(&holder, FALSE, cur, cur), cur.m);
    EXPECT_TRUE(holder.Stop());
}

// dwKeyType selects the form of the public key, and the reported lengths show which form came
// back.
TEST_F(KeyHolderTest, EcdhHolderFormsAndSizeChecks)
{
    CECDHKey holder;
    u8 pri[512], pub[512];
    ECDH_KEY_PARAM k = EcdhOut(pri, pub);
    EXPECT_FALSE(holder.GetECDHKey(TYPE_SECP_256_R1, &k));
    holder.SetRefreshRounds(3);
    ASSERT_TRUE(holder.Start());
    k.dwKeyType = 1;
    ASSERT_TRUE(holder.GetECDHKey(TYPE_SECP_256_R1, &k));
    // Type 1 gives a DER public key: for P-256 a 26-byte header and a 65-byte point make 91. The
    // openssl call confirms that it parses.
    EXPECT_EQ(k.dwPubKeyLen, 91u);
    WriteWholeFile(SuiteDir() + "/spki.der", pub, k.dwPubKeyLen);
    EXPECT_EQ(RunQuiet("openssl pkey -pubin -inform DER -in " + SuiteDir() + "/spki.der -noout"), 0);
    k.dwKeyType = 0;
    ASSERT_TRUE(holder.GetECDHKey(TYPE_SECP_256_R1, &k));
    // Type 0 gives the bare uncompressed point, the byte 0x04 and two coordinates of 32 bytes: 65.
    // On P-384 the coordinates have 48 bytes, hence 97 below.
    EXPECT_EQ(k.dwPubKeyLen, 65u);
    EXPECT_EQ(pub[0], 0x04);
    ASSERT_TRUE(holder.GetECDHKey(TYPE_SECP_384_R1, &k));
    EXPECT_EQ(k.dwPubKeyLen, 97u);
    k.dwKeyType = 4;
    ASSERT_TRUE(holder.GetECDHKey(TYPE_SECP_SM2, &k));
    EXPECT_EQ(k.dwPubKeyLen, 65u);
    k.dwKeyType = 5;
    ASSERT_TRUE(holder.GetECDHKey(TYPE_SECP_SM2, &k));
    // Type 5 succeeds and still reports a public key of length 0, so a caller cannot take success
    // to mean that there are public key bytes.
    EXPECT_EQ(k.dwPubKeyLen, 0u);
    k.dwKeyType = 3;
    EXPECT_FALSE(holder.GetECDHKey(TYPE_SECP_SM2, &k));
    EXPECT_FALSE(holder.GetECDHKey(1, &k));
    k.dwKeyType = 0;
    // One byte less than the 65-byte point needs. The size given in the record is checked and the
    // call fails with error 17, the same code as for a missing record.
    k.dwPubKeyBufSize = 64;
    Pellum_SetLastError(0);
    EXPECT_FALSE(holder.GetECDHKey(TYPE_SECP_256_R1, &k));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    Pellum_SetLastError(0);
    EXPECT_FALSE(holder.GetECDHKey(TYPE_SECP_256_R1, nullptr));
    EXPECT_EQ(Pellum_GetLastError(), 17u);
    // The pair is refreshed and stays usable for ECDH.
    u32 dwStart = holder.GetRefreshCount();
    // Waits up to 5 seconds for the refresh thread to replace the pairs, looking every 10 ms.
    for (int i = 0; i < 500 && holder.GetRefreshCount() == dwStart; ++i)
        usleep(10000);
    EXPECT_GT(holder.GetRefreshCount(), dwStart);
    EXPECT_TRUE(holder.Stop());
    EXPECT_TRUE(holder.Stop());
    EXPECT_FALSE(holder.GetECDHKey(TYPE_SECP_256_R1, &k));
}

TEST_F(KeyHolderTest, CoreHoldersThroughInterimCalls)
{
    u8 pub[256], pri[1024];
    u32 nPub = 0, nPri = 0;
    ASSERT_EQ(Pellum_GenerateRSAKey(pub, &nPub, pri, &nPri), 1);
    // The size follows from the DER form of a 1024-bit key: 3 bytes of sequence header, 132 for
    // the modulus with its leading zero byte and 5 for the exponent 65537 make 140.
    EXPECT_EQ(nPub, 140u);
    u8 pub2[512], pri2[2048];
    u32 nPub2 = 0, nPri2 = 0;
    ASSERT_EQ(Interim_GenerateRSAKey2048(pub2, &nPub2, pri2, &nPri2), 1);
    // In a 2048-bit private key with CRT values, the modulus and private exponent take about 256
    // bytes each and the five CRT numbers about 128 each, roughly 1152 in all. A smaller key would
    // stay below the limit.
    EXPECT_GT(nPri2, 1100u);
    u8 ecPri[512], ecPub[512];
    ECDH_KEY_PARAM k = EcdhOut(ecPri, ecPub);
    ASSERT_EQ(Pellum_GenerateECDHKey(TYPE_SECP_384_R1, &k), 1);
    EXPECT_EQ(k.dwPubKeyLen, 97u);
    // Two holders' P-256 pairs agree on a secret (through the core's call).
    u8 pri2b[512], pub2b[512];
    u32 a = 0, b = 0;
    k.dwKeyType = 0;
    ASSERT_EQ(Pellum_GenerateECDHKey(TYPE_SECP_256_R1, &k), 1);
    CECDHKey other;
    ASSERT_TRUE(other.Start());
    // The copy takes over the key type and the buffer sizes, which fit because all four arrays
    // have 512 bytes. Both pointers must then be redirected, or the second pair would overwrite
    // the first.
    ECDH_KEY_PARAM k2 = k;
    k2.pPriKeyBuf = pri2b;
    k2.pPubKeyBuf = pub2b;
    ASSERT_TRUE(other.GetECDHKey(TYPE_SECP_256_R1, &k2));
    u8 s1[64], s2[64];
    // Each side combines its own private key with the other side's public point, and both must
    // reach the same secret. On P-256 that is one coordinate, so 32 bytes.
    ASSERT_TRUE(Pellum_ECDHComputeShareKey(TYPE_SECP_256_R1, s1, &a, ecPri, (i32)k.dwPriKeyLen, pub2b, (i32)k2.dwPubKeyLen));
    ASSERT_TRUE(Pellum_ECDHComputeShareKey(TYPE_SECP_256_R1, s2, &b, pri2b, (i32)k2.dwPriKeyLen, ecPub, (i32)k.dwPubKeyLen));
    EXPECT_EQ(a, 32u);
    EXPECT_EQ(memcmp(s1, s2, 32), 0);
    other.Stop();
}

} // namespace
