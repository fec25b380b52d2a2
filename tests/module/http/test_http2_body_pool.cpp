// Reply buffers of the HTTP/2 server: large ones reused while connections use the pool, within its
// bounds, given back when the last connection leaves or when unused for a while.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "http/http2_body_pool.h"
#include "zem_time.h"

using namespace Ostrix;

namespace {

const u32 kBig = 1024 * 1024 + 600;

// Every test starts and ends with an empty pool.
class H2BodyPoolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(H2BodyPoolTrim(0), 0u); }
    void TearDown() override
    {
        ZEM_SetTimeTickOffset(0);
        EXPECT_EQ(H2BodyPoolTrim(0), 0u);
    }
};

}  // namespace

TEST_F(H2BodyPoolTest, LargeBuffersAreReusedWhileAConnectionUsesThePool)
{
    u32 cap = 0;
    // No connection: a freed buffer is not kept.
    u8* p = H2BodyAlloc(kBig, &cap);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(cap, kBig);
    memset(p, 0x5A, cap);
    H2BodyFree(p);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 0u);

    H2BodyPoolJoin();
    H2BodyPoolJoin();
    p = H2BodyAlloc(kBig, &cap);
    H2BodyFree(p);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 1u);
    // The same size, a little less, a little more (within the rounding) get the kept buffer back.
    for (u32 want : {kBig, kBig - 5000, cap}) {
        u32 cap2 = 0;
        u8* q = H2BodyAlloc(want, &cap2);
        EXPECT_EQ(q, p) << want;
        EXPECT_EQ(cap2, cap);
        H2BodyFree(q);
    }
    // Less than half of it, or more than it holds: a buffer of its own.
    u32 capSmall = 0, capLarge = 0;
    u8* small = H2BodyAlloc(cap / 2 - 1, &capSmall);
    u8* large = H2BodyAlloc(cap + 1, &capLarge);
    EXPECT_NE(small, p);
    EXPECT_NE(large, p);
    EXPECT_GE(capLarge, cap + 1);
    H2BodyFree(small);
    H2BodyFree(large);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 3u);
    // Small buffers are never kept; nullptr is ignored.
    u32 capTiny = 0;
    u8* tiny = H2BodyAlloc(100, &capTiny);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(capTiny, 100u);
    H2BodyFree(tiny);
    H2BodyFree(nullptr);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 3u);
    // The first connection leaves: kept; the last one: all given back.
    H2BodyPoolLeave();
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 3u);
    H2BodyPoolLeave();
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 0u);
    H2BodyPoolLeave();   // one leave too many changes nothing
    H2BodyPoolJoin();
    p = H2BodyAlloc(kBig, &cap);
    H2BodyFree(p);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 1u);
    H2BodyPoolLeave();
}

TEST_F(H2BodyPoolTest, BoundedInBuffersAndBytes)
{
    H2BodyPoolJoin();
    // More buffers than the pool keeps, all freed at once.
    std::vector<u8*> v;
    u32 cap = 0;
    for (u32 i = 0; i < H2_BODY_POOL_BLOCKS + 8; ++i) v.push_back(H2BodyAlloc(H2_BODY_POOL_MIN, &cap));
    for (u8* p : v) H2BodyFree(p);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), H2_BODY_POOL_BLOCKS);
    EXPECT_EQ(H2BodyPoolTrim(0), 0u);
    // Large buffers: at most H2_BODY_POOL_BYTES of them.
    const u32 kLarge = 24 * 1024 * 1024;
    v.clear();
    for (int i = 0; i < 4; ++i) v.push_back(H2BodyAlloc(kLarge, &cap));
    for (u8* p : v) H2BodyFree(p);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), H2_BODY_POOL_BYTES / cap);
    H2BodyPoolLeave();
}

TEST_F(H2BodyPoolTest, UnusedBuffersGoBackAfterTheIdleTime)
{
    H2BodyPoolJoin();
    u32 cap = 0;
    u8* a = H2BodyAlloc(kBig, &cap);
    u8* b = H2BodyAlloc(kBig, &cap);
    H2BodyFree(a);
    // Just short of the idle time a buffer stays, past it it goes.
    ZEM_SetTimeTickOffset(H2_BODY_POOL_IDLE_MS - 50);
    H2BodyFree(b);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 2u);
    ZEM_SetTimeTickOffset(H2_BODY_POOL_IDLE_MS + 10);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 1u) << "a, unused for the idle time, is freed; b stays";
    // Taking a buffer later frees b, unused too long, first: d is a new one.
    ZEM_SetTimeTickOffset(2 * H2_BODY_POOL_IDLE_MS);
    u32 cap2 = 0;
    u8* d = H2BodyAlloc(kBig, &cap2);
    EXPECT_EQ(H2BodyPoolTrim(H2_BODY_POOL_IDLE_MS), 0u);
    H2BodyFree(d);
    H2BodyPoolLeave();
}

TEST_F(H2BodyPoolTest, LastGivenBackOfEqualBuffersComesFirst)
{
    H2BodyPoolJoin();
    u32 cap = 0;
    u8* a[3];
    for (u8*& p : a) {
        p = H2BodyAlloc(kBig, &cap);
        ASSERT_NE(p, nullptr);
    }
    for (u8* p : a) H2BodyFree(p);
    // Taken back in the reverse order they were given back.
    for (int i = 2; i >= 0; --i) {
        u8* q = H2BodyAlloc(kBig, &cap);
        EXPECT_EQ(q, a[i]) << i;
        a[i] = q;
    }
    for (u8* p : a) H2BodyFree(p);
    H2BodyPoolLeave();
}
