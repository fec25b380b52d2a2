// Cycle buffer: wrap rules, refusals and a producer/consumer pair across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "base/memory/cycle_buffer.h"
#include "pellum_startup.h"

using Ostrix::CCycleBuffer;

namespace {

// Every test runs between a successful Pellum_Init and Pellum_Fini, so each one deletes its buffer
// before its body ends.
class CycleBuffer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Pellum_Init()); }
    void TearDown() override { EXPECT_TRUE(Pellum_Fini()); }
};

// Digits and letters make each byte's origin visible in the results: offset 10 is 'a'. The array
// also holds the terminating zero, 21 bytes in all.
const u8 kData[] = "0123456789abcdefghij";

} // namespace

TEST_F(CycleBuffer, FullRingAndWrapRules)
{
    CCycleBuffer* p = new (-1) CCycleBuffer(10);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(p->InitCheck());
    EXPECT_TRUE(p->IsEmpty());

    // Ten bytes at once fill the ring; an eleventh is refused with 43.
    ASSERT_TRUE(p->Write(kData, 10));
    EXPECT_EQ(10u, p->GetDataLen());
    // Cleared first, so the 43 read below must come from the refused write.
    Pellum_SetLastError(0);
    EXPECT_FALSE(p->Write(kData, 1));
    EXPECT_EQ(43u, Pellum_GetLastError());
    u8 buf[16] = {};
    ASSERT_TRUE(p->Read(buf, 10));
    EXPECT_EQ(0, memcmp(buf, kData, 10));
    EXPECT_TRUE(p->IsEmpty());

    // R = 4, W = 6: 8 bytes refused (needs fewer than 8 free), 7 taken, wrapping.
    ASSERT_TRUE(p->Clear());
    ASSERT_TRUE(p->Write(kData, 6));
    ASSERT_TRUE(p->Read(buf, 4));
    EXPECT_FALSE(p->Write(kData, 8));
    EXPECT_EQ(43u, Pellum_GetLastError());
    // Four bytes go to positions 6 to 9 and three to 0 to 2, leaving W at 3. With the unread "45"
    // that makes 9 stored bytes.
    ASSERT_TRUE(p->Write(kData + 10, 7));
    EXPECT_EQ(9u, p->GetDataLen());
    // W (3) < R (4): only fewer than R - W bytes fit.
    EXPECT_FALSE(p->Write(kData, 1));
    memset(buf, 0, sizeof(buf));
    ASSERT_TRUE(p->Read(buf, 9));
    EXPECT_EQ(0, memcmp(buf, "45abcdefg", 9));

    // Read of more than stored fails and keeps the data; ReadAll takes it.
    ASSERT_TRUE(p->Write(kData, 4));
    EXPECT_FALSE(p->Read(buf, 5));
    EXPECT_EQ(4u, p->GetDataLen());
    EXPECT_TRUE(p->Read(buf, 0));
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(4, p->ReadAll(buf));
    EXPECT_EQ(0, memcmp(buf, "0123", 4));
    EXPECT_TRUE(p->IsEmpty());
    EXPECT_EQ(0, p->ReadAll(buf));
    // A read of zero bytes fails on an empty buffer, although the same call succeeded above while
    // data was stored.
    EXPECT_FALSE(p->Read(buf, 0));
    delete p;
}

TEST_F(CycleBuffer, WrappedReadAllKeepsOrder)
{
    CCycleBuffer* p = new (-1) CCycleBuffer(8);
    ASSERT_NE(nullptr, p);
    u8 buf[8] = {};
    ASSERT_TRUE(p->Write(kData, 6));
    // One byte stays stored, leaving 7 free. A wrapping write must be smaller than the free space,
    // so the 6 bytes that follow are the most that fit.
    ASSERT_TRUE(p->Read(buf, 5));
    ASSERT_TRUE(p->Write(kData + 6, 6));  // wraps: 2 at the end, 4 at the start
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(7, p->ReadAll(buf));
    EXPECT_EQ(0, memcmp(buf, "56789ab", 7));
    delete p;
}

TEST_F(CycleBuffer, ProducerConsumerAcrossThreads)
{
    CCycleBuffer* p = new (-1) CCycleBuffer(4096);
    ASSERT_NE(nullptr, p);
    const u32 kTotal = 2 * 1024 * 1024;
    std::atomic<bool> bBad{false};
    std::thread producer([&] {
        u8 chunk[777];
        u32 dwNext = 0;
        while (dwNext < kTotal)
        {
            // Chunks of 777 bytes do not divide the ring size, so the wrap point keeps moving. The
            // last chunk is cut to the 29 bytes left over.
            u32 n = std::min<u32>(sizeof(chunk), kTotal - dwNext);
            for (u32 i = 0; i < n; ++i)
                chunk[i] = (u8)((dwNext + i) * 31 + 7);
            // A refused write must store nothing, since the whole chunk is tried again.
            while (!p->Write(chunk, n))
                std::this_thread::yield();
            dwNext += n;
        }
    });
    std::thread consumer([&] {
        // As large as the ring, so ReadAll cannot run past it.
        std::vector<u8> buf(4096);
        u32 dwGot = 0;
        bool bAll = false;
        while (dwGot < kTotal)
        {
            i32 n;
            // The two read calls take turns. Read fails while fewer than 500 bytes are stored, so
            // ReadAll is needed to fetch a short tail.
            if (bAll)
                n = p->ReadAll(buf.data());
            else
                n = p->Read(buf.data(), 500) ? 500 : 0;
            bAll = !bAll;
            if (n < 0)
            {
                bBad = true;
                return;
            }
            for (i32 i = 0; i < n; ++i)
            {
                // The expected value follows from the position in the whole stream, so lost,
                // repeated or swapped bytes show up as a mismatch.
                if (buf[(size_t)i] != (u8)((dwGot + (u32)i) * 31 + 7))
                {
                    bBad = true;
                    return;
                }
            }
            dwGot += (u32)n;
            if (n == 0)
                std::this_thread::yield();
        }
    });
    producer.join();
    consumer.join();
    EXPECT_FALSE(bBad.load());
    EXPECT_TRUE(p->IsEmpty());
    delete p;
}
