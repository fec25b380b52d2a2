// Cipher sink of TLS sessions in memory-buffer mode: appended records drained
// in chunks or taken whole, a taken block reused only once given back, and a
// large block left to its taker.
#include <gtest/gtest.h>

#include <string>

#include "security/ssl_cipher_sink.h"

using namespace Ostrix;

namespace {

std::string Bytes(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)(seed + i * 13);
    return s;
}

std::string Of(const SSL_CIPHER_TAKEN& t)
{
    return std::string((const char*)t.pData, t.dwLen);
}

} // namespace

TEST(SSLCipherSinkTest, DrainTakeAndReuse)
{
    CSSLCipherSink sink;
    SSL_CIPHER_TAKEN t;
    EXPECT_FALSE(sink.Take(&t));
    EXPECT_EQ(t.pBlock, nullptr);

    // Drained in chunks smaller than what is pending; the rest stays in order.
    std::string a = Bytes(30000, 'a');
    ASSERT_EQ(sink.Append(a.data(), (int)a.size()), (int)a.size());
    std::string got;
    char out[4096];
    for (int n; (n = sink.Drain(out, sizeof(out))) > 0;)
        got.append(out, (size_t)n);
    EXPECT_EQ(got, a);
    EXPECT_EQ(sink.Pending(), 0u);

    // Taken whole; bytes appended while the taker holds the block go to a new
    // block and leave the taken ones as they were.
    std::string b = Bytes(5000, 'b');
    std::string c = Bytes(7000, 'c');
    ASSERT_EQ(sink.Append(b.data(), (int)b.size()), (int)b.size());
    SSL_CIPHER_TAKEN first;
    ASSERT_TRUE(sink.Take(&first));
    EXPECT_EQ(sink.Pending(), 0u);
    ASSERT_EQ(sink.Append(c.data(), (int)c.size()), (int)c.size());
    EXPECT_EQ(Of(first), b);
    SSL_CIPHER_TAKEN second;
    ASSERT_TRUE(sink.Take(&second));
    EXPECT_NE(second.pBlock, first.pBlock);
    EXPECT_EQ(Of(second), c);
    SSLCipher_Release(first.pBlock);

    // Given back before the next append: the same block is used again.
    SSLCipher_Release(second.pBlock);
    ASSERT_EQ(sink.Append(b.data(), (int)b.size()), (int)b.size());
    SSL_CIPHER_TAKEN third;
    ASSERT_TRUE(sink.Take(&third));
    EXPECT_EQ(third.pBlock, second.pBlock);
    EXPECT_EQ(Of(third), b);

    // Past what one block holds: the pending bytes move to a larger block.
    std::string big = Bytes(SSL_CIPHER_KEEP_MAX + 100, 'd');
    ASSERT_EQ(sink.Append(a.data(), 100), 100);
    ASSERT_EQ(sink.Append(big.data(), (int)big.size()), (int)big.size());
    SSL_CIPHER_TAKEN large;
    ASSERT_TRUE(sink.Take(&large));
    EXPECT_EQ(Of(large), a.substr(0, 100) + big);
    // Too large to keep: the sink starts a new block even after the taker gave it back.
    SSLCipher_Release(large.pBlock);
    ASSERT_EQ(sink.Append(c.data(), (int)c.size()), (int)c.size());
    SSL_CIPHER_TAKEN after;
    ASSERT_TRUE(sink.Take(&after));
    EXPECT_EQ(Of(after), c);
    SSLCipher_Release(after.pBlock);
    // A block the sink already left is freed with its taker's reference.
    SSLCipher_Release(third.pBlock);
    EXPECT_EQ(sink.Append(nullptr, 0), 0);
}

// A freed block of a standard size waits for the next sink (its pages stay in
// place); a larger one goes back to the heap.
TEST(SSLCipherSinkTest, FreedBlocksWaitForTheNextSink)
{
    std::string a = Bytes(1000, 'a');
    std::string big = Bytes(SSL_CIPHER_KEEP_MAX + 1, 'b');
    void* pSmall = nullptr;
    void* pBig = nullptr;
    {
        CSSLCipherSink sink;
        SSL_CIPHER_TAKEN t;
        ASSERT_EQ(sink.Append(a.data(), (int)a.size()), (int)a.size());
        ASSERT_TRUE(sink.Take(&t));
        pSmall = t.pBlock;
        SSLCipher_Release(t.pBlock);
        ASSERT_EQ(sink.Append(big.data(), (int)big.size()), (int)big.size());
        ASSERT_TRUE(sink.Take(&t));
        pBig = t.pBlock;
        EXPECT_NE(pBig, pSmall);
        SSLCipher_Release(t.pBlock);
    }
    CSSLCipherSink next;
    SSL_CIPHER_TAKEN t;
    ASSERT_EQ(next.Append(a.data(), (int)a.size()), (int)a.size());
    ASSERT_TRUE(next.Take(&t));
    EXPECT_EQ(t.pBlock, pSmall);
    EXPECT_EQ(Of(t), a);
    SSLCipher_Release(t.pBlock);
}
