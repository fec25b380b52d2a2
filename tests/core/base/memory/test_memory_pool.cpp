// Memory manager and pools: chunks, limits, headers, idle release, size
// classes under many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"

using Ostrix::CMemoryMgr;
using Ostrix::CMemPool;

namespace {

i32 HeaderOf(void* p)
{
    i32 n = 0;
    std::memcpy(&n, (u8*)p - 4, 4);
    return n;
}

// Whole pages inside [p, p + n) and how many of them are resident.
struct Pages
{
    size_t uWhole = 0;
    size_t uResident = 0;
};

Pages PagesOf(const void* p, size_t n)
{
    const uintptr_t uPage = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t uFirst = ((uintptr_t)p + uPage - 1) & ~(uPage - 1);
    uintptr_t uEnd = ((uintptr_t)p + n) & ~(uPage - 1);
    Pages r;
    if (uEnd <= uFirst)
        return r;
    r.uWhole = (uEnd - uFirst) / uPage;
    std::vector<unsigned char> v(r.uWhole);
    EXPECT_EQ(0, mincore((void*)uFirst, uEnd - uFirst, v.data()));
    for (unsigned char c : v)
        r.uResident += c & 1;
    return r;
}

} // namespace

TEST(MemoryPool, DefaultsChunksAndLimits)
{
    CMemoryMgr mgr;
    ASSERT_TRUE(mgr.CheckResource());
    i32 idx = mgr.CreateMemoryPool(32, 0, 0, 0, 0);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(nullptr, mgr.GetMemPool(idx));  // built on first use

    std::vector<void*> blocks;
    for (int i = 0; i < 9; ++i)
    {
        void* p = mgr.NewMemory(32, idx);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, (uintptr_t)p % 16) << "payload alignment";
        EXPECT_EQ(idx, HeaderOf(p));
        blocks.push_back(p);
        CMemPool* pool = mgr.GetMemPool(idx);
        ASSERT_NE(nullptr, pool);
        // 0 units per chunk means 8: the 9th unit obtains the second chunk.
        EXPECT_EQ(i < 8 ? 8u : 16u, pool->GetAllocFromSysCount());
    }
    CMemPool* pool = mgr.GetMemPool(idx);
    EXPECT_EQ(8u, pool->GetOnceAllocUnitNum());
    EXPECT_EQ(81920u, pool->GetMaxAllocCount());
    EXPECT_EQ(9u, pool->GetActualUse());
    // The first allocation of a fresh pool gets the first unit of its chunk;
    // freed units are reused first-fit from the low end.
    EXPECT_TRUE(mgr.DelMemory(blocks[3]));
    EXPECT_EQ(MEMPOOL_INDEX_FREED, HeaderOf(blocks[3]));
    EXPECT_EQ(blocks[3], mgr.NewMemory(1, idx));

    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(nullptr, mgr.NewMemory(33, idx));
    EXPECT_EQ(41u, GetCoreGlobalCtrl()->GetLastError());

    for (void* p : blocks)
    {
        EXPECT_TRUE(mgr.DelMemory(p));
    }
    EXPECT_EQ(0u, pool->GetActualUse());
    // A freed block names no pool: a second free changes nothing.
    EXPECT_FALSE(mgr.DelMemory(blocks[0]));
    EXPECT_EQ(0u, pool->GetActualUse());
}

TEST(MemoryPool, MaximumReached)
{
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(100, 64, 64, 0, 0);
    ASSERT_GE(idx, 0);
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i)
    {
        blocks.push_back(mgr.NewMemory(100, idx));
        ASSERT_NE(nullptr, blocks.back());
    }
    EXPECT_EQ(nullptr, mgr.NewMemory(100, idx));
    EXPECT_TRUE(mgr.DelMemory(blocks[10]));
    EXPECT_EQ(blocks[10], mgr.NewMemory(100, idx));
    for (void* p : blocks)
    {
        mgr.DelMemory(p);
    }
}

TEST(MemoryPool, InvalidIndexesAndUncreatedDescriptor)
{
    CMemoryMgr mgr;
    EXPECT_EQ(nullptr, mgr.NewMemory(8, -1));
    EXPECT_EQ(nullptr, mgr.NewMemory(8, MEMPOOL_MAX_POOL_NUM));
    // Index 5 was never created: its unit holds nothing.
    EXPECT_EQ(nullptr, mgr.NewMemory(1, 5));
    EXPECT_FALSE(mgr.ReleaseMemoryPool(-1));
    EXPECT_FALSE(mgr.ReleaseMemoryPool(MEMPOOL_MAX_POOL_NUM));
    EXPECT_FALSE(mgr.DelMemory(nullptr));
    // A fake block whose header names a pool that is not built.
    alignas(16) u8 fake[32] = {};
    i32 n = 7;
    std::memcpy(fake + 12, &n, 4);
    EXPECT_FALSE(mgr.DelMemory(fake + 16));
}

TEST(MemoryPool, AllDescriptorsUsedAndReleaseReuses)
{
    CMemoryMgr mgr;
    for (u32 i = 0; i < MEMPOOL_MAX_POOL_NUM; ++i)
    {
        ASSERT_EQ((i32)i, mgr.CreateMemoryPool(16, 1, 1, 0, 0));
    }
    EXPECT_EQ(-1, mgr.CreateMemoryPool(16, 1, 1, 0, 0));
    void* p = mgr.NewMemory(16, 100);
    ASSERT_NE(nullptr, p);
    mgr.DelMemory(p);
    EXPECT_TRUE(mgr.ReleaseMemoryPool(100));
    EXPECT_EQ(nullptr, mgr.GetMemPool(100));
    EXPECT_EQ(100, mgr.CreateMemoryPool(16, 1, 1, 0, 0));
}

TEST(MemoryPool, IdleChunkReleaseMovesEntriesDown)
{
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(48, 64, 0, 0, 0);
    std::vector<void*> blocks;
    for (int i = 0; i < 65; ++i)
    {
        blocks.push_back(mgr.NewMemory(48, idx));
    }
    CMemPool* pool = mgr.GetMemPool(idx);
    EXPECT_EQ(128u, pool->GetAllocFromSysCount());
    std::memset(blocks[64], 0x5A, 48);
    for (int i = 0; i < 64; ++i)
    {
        mgr.DelMemory(blocks[i]);
    }
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    EXPECT_EQ(64u, pool->GetAllocFromSysCount());
    EXPECT_EQ(1u, pool->GetActualUse());
    // The unit still in use stays valid and can be freed.
    for (int i = 0; i < 48; ++i)
    {
        ASSERT_EQ(0x5A, ((u8*)blocks[64])[i]);
    }
    EXPECT_TRUE(mgr.DelMemory(blocks[64]));
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    EXPECT_EQ(0u, pool->GetAllocFromSysCount());
}

TEST(MemoryPool, TimerPassesReleaseOnEveryIntervalPlusOne)
{
    struct Case { i32 interval; int firstRelease; };
    // Interval 0 means 5: released on the 6th pass; a negative interval never.
    const Case cases[] = {{5, 6}, {0, 6}, {1, 2}, {-1, 0}};
    for (const Case& c : cases)
    {
        CMemoryMgr mgr;
        i32 idx = mgr.CreateMemoryPool(64, 8, 0, 0, c.interval);
        void* p = mgr.NewMemory(64, idx);
        mgr.DelMemory(p);
        CMemPool* pool = mgr.GetMemPool(idx);
        int released = 0;
        std::vector<int> passes;
        for (int pass = 1; pass <= 13; ++pass)
        {
            mgr.ReleaseAllIdleMemoryPool(TRUE);
            if (pool->GetAllocFromSysCount() == 0)
            {
                passes.push_back(pass);
                // Idle again for the next period.
                mgr.DelMemory(mgr.NewMemory(64, idx));
                ++released;
            }
        }
        if (c.firstRelease == 0)
        {
            EXPECT_EQ(0, released) << c.interval;
        }
        else
        {
            ASSERT_FALSE(passes.empty()) << c.interval;
            EXPECT_EQ(c.firstRelease, passes[0]) << c.interval;
            if (passes.size() > 1)
            {
                EXPECT_EQ(2 * c.firstRelease, passes[1]) << c.interval;
            }
        }
    }
}

TEST(MemoryPool, ReleaseOnEmptyFreesEveryChunk)
{
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(64, 4, 0, 1, 0);
    void* a = mgr.NewMemory(64, idx);
    void* b = mgr.NewMemory(64, idx);
    CMemPool* pool = mgr.GetMemPool(idx);
    mgr.DelMemory(a);
    EXPECT_EQ(4u, pool->GetAllocFromSysCount());
    mgr.DelMemory(b);
    EXPECT_EQ(0u, pool->GetAllocFromSysCount());
    EXPECT_NE(nullptr, mgr.NewMemory(64, idx));
}

// A burst takes every unit of a chunk and all but one go back: the sweep
// gives back the payload pages of the free units while the chunk stays for
// the survivor, whose bytes are untouched. Units below the size floor keep
// their pages. Taken again, a unit is whole and writable, and once free its
// pages go back again.
TEST(MemoryPool, SweepGivesBackPagesOfFreeUnitsInAPartUsedChunk)
{
    struct Case { u32 dwPayload; bool bBack; };
    const Case cases[] = {{8000, false}, {MEMPOOL_RETURN_MIN_PAYLOAD, true}, {33792, true}, {65536, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dwPayload);
        CMemoryMgr mgr;
        const u32 n = 16;
        i32 idx = mgr.CreateMemoryPool(c.dwPayload, n, 0, 0, 0);
        ASSERT_GE(idx, 0);
        std::vector<u8*> units;
        for (u32 i = 0; i < n; ++i)
        {
            units.push_back((u8*)mgr.NewMemory(c.dwPayload, idx));
            ASSERT_NE(nullptr, units.back());
            std::memset(units.back(), 0x40 + (int)i, c.dwPayload);
        }
        CMemPool* pool = mgr.GetMemPool(idx);
        const u32 dwKept = 5;
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE(round);
            for (u32 i = 0; i < n; ++i)
            {
                if (i != dwKept)
                {
                    ASSERT_TRUE(mgr.DelMemory(units[i]));
                }
            }
            // Freed units sit in this thread's cache: the sweep takes them back.
            mgr.ReleaseAllIdleMemoryPool(FALSE);
            ASSERT_EQ(n, pool->GetAllocFromSysCount()) << "the survivor keeps its chunk";
            Pages freed;
            for (u32 i = 0; i < n; ++i)
            {
                if (i == dwKept)
                    continue;
                Pages u = PagesOf(units[i], c.dwPayload);
                freed.uWhole += u.uWhole;
                freed.uResident += u.uResident;
                EXPECT_EQ(MEMPOOL_INDEX_FREED, HeaderOf(units[i]));
            }
            ASSERT_GT(freed.uWhole, 0u);
            EXPECT_EQ(c.bBack ? 0u : freed.uWhole, freed.uResident);
            Pages kept = PagesOf(units[dwKept], c.dwPayload);
            EXPECT_EQ(kept.uWhole, kept.uResident) << "the unit in use keeps its pages";
            for (u32 k = 0; k < c.dwPayload; ++k)
                ASSERT_EQ(0x40 + (int)dwKept, units[dwKept][k]) << k;
            EXPECT_EQ(idx, HeaderOf(units[dwKept]));
            // Given back once: a second pass has nothing to do.
            EXPECT_EQ(0u, pool->ReturnFreeUnitPages());
            for (u32 i = 0; i < n; ++i)
            {
                if (i == dwKept)
                    continue;
                u8* p = (u8*)mgr.NewMemory(c.dwPayload, idx);
                ASSERT_NE(nullptr, p);
                EXPECT_EQ(idx, HeaderOf(p));
                std::memset(p, 0x40 + (int)i, c.dwPayload);
                units[i] = p;
            }
            EXPECT_EQ(n, pool->GetAllocFromSysCount());
            EXPECT_EQ(0u, pool->ReturnFreeUnitPages()) << "no unit in use is given back";
        }
        for (u8* p : units)
            EXPECT_TRUE(mgr.DelMemory(p));
    }
}

TEST(MemoryPool, UnitFreedTwiceThroughThePoolCountsOnce)
{
    // The pool's own table guard, without the manager's header check in front.
    CMemPool pool(40, 4, 0, 0, 0);
    ASSERT_TRUE(pool.CheckResource());
    void* a = pool.NewAlloc();
    void* b = pool.NewAlloc();
    void* c = pool.NewAlloc();
    ASSERT_TRUE(a && b && c);
    pool.DelAlloc(b);
    pool.DelAlloc(b);
    EXPECT_EQ(2u, pool.GetActualUse());
    EXPECT_EQ(2u, pool.GetTableUse());
    // The unit comes back once: the next two are b and a unit nobody holds.
    void* d = pool.NewAlloc();
    void* e = pool.NewAlloc();
    EXPECT_EQ(b, d);
    EXPECT_TRUE(e != a && e != b && e != c);
    EXPECT_EQ(4u, pool.GetActualUse());
    for (void* p : {a, c, d, e})
        pool.DelAlloc(p);
    EXPECT_EQ(0u, pool.GetActualUse());

    // Released when empty: a second free must not empty the pool under a unit in use.
    CMemPool once(40, 4, 0, 1, 0);
    a = once.NewAlloc();
    b = once.NewAlloc();
    ASSERT_TRUE(a && b);
    once.DelAlloc(a);
    once.DelAlloc(a);
    EXPECT_EQ(1u, once.GetActualUse());
    EXPECT_EQ(4u, once.GetAllocFromSysCount());
    std::memset((u8*)b + MEMPOOL_BLOCK_HEADER, 0x33, 40);   // still its chunk
    once.DelAlloc(b);
    EXPECT_EQ(0u, once.GetActualUse());
    EXPECT_EQ(0u, once.GetAllocFromSysCount());
}

TEST(MemoryPool, BlockClasses)
{
    struct Case { u32 size; i32 cls; };
    const Case cases[] = {{0, -1}, {1, 10}, {32, 10}, {33, 11}, {4096, 17}, {4097, 18},
                          {2097152, 26}, {2097153, -1}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.cls, Memory_GetBlockClass(c.size)) << c.size;
    }
    EXPECT_EQ(32u, Memory_GetBlockClassSize(10));
    EXPECT_EQ(2097152u, Memory_GetBlockClassSize(26));
    EXPECT_EQ(0u, Memory_GetBlockClassSize(9));
    void* p = Memory_NewArray(100);
    ASSERT_NE(nullptr, p);
    Memory_DelArray(p);
    Memory_DelArray(nullptr);
}

// Every general size class from 8 threads at once, with the timer sweep
// running beside them; each block's content is checked before it is freed.
TEST(MemoryPool, ThreadsOverAllSizeClassesWithContentChecks)
{
    CMemoryMgr mgr;
    const u32 perChunk[] = {64, 64, 64, 64, 32, 32, 32, 32, 16, 16, 16, 16, 8, 4, 4, 2, 1};
    i32 index[17];
    for (int k = 0; k < 17; ++k)
    {
        index[k] = mgr.CreateMemoryPool(32u << k, perChunk[k], 0, 0, 0);
        ASSERT_GE(index[k], 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread sweeper([&] {
        int n = 0;
        while (!stop.load())
        {
            mgr.ReleaseAllIdleMemoryPool((++n % 4) != 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
    {
        workers.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            struct Held { u8* p; u32 size; u8 tag; };
            std::vector<Held> held;
            for (int i = 0; i < 1500; ++i)
            {
                if (held.size() < 24 && (rng() % 3 != 0 || held.empty()))
                {
                    // Smaller classes more often; every class is reached.
                    int k = (i % 17 == 0) ? (i / 17) % 17 : (int)(rng() % 12);
                    u32 size = (32u << k) - (u32)(rng() % 16);
                    i32 cls = Memory_GetBlockClass(size);
                    u8* p = (u8*)mgr.NewMemory(size, index[cls - MEMPOOL_CLASS_BLOCK_FIRST]);
                    if (p == nullptr)
                    {
                        failures++;
                        continue;
                    }
                    u8 tag = (u8)(t * 31 + i);
                    u32 fill = size <= 65536 ? size : 4096;
                    std::memset(p, tag, fill);
                    std::memset(p + size - fill, tag, fill);
                    held.push_back({p, size, tag});
                }
                else
                {
                    size_t j = rng() % held.size();
                    Held h = held[j];
                    held[j] = held.back();
                    held.pop_back();
                    u32 fill = h.size <= 65536 ? h.size : 4096;
                    for (u32 b = 0; b < fill; ++b)
                    {
                        if (h.p[b] != h.tag || h.p[h.size - 1 - b] != h.tag)
                        {
                            failures++;
                            break;
                        }
                    }
                    if (!mgr.DelMemory(h.p))
                    {
                        failures++;
                    }
                }
            }
            for (Held& h : held)
            {
                mgr.DelMemory(h.p);
            }
        });
    }
    for (auto& w : workers)
    {
        w.join();
    }
    stop = true;
    sweeper.join();
    EXPECT_EQ(0, failures.load());
    for (int k = 0; k < 17; ++k)
    {
        CMemPool* pool = mgr.GetMemPool(index[k]);
        ASSERT_NE(nullptr, pool) << k;
        EXPECT_EQ(0u, pool->GetActualUse()) << k;
    }
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    for (int k = 0; k < 17; ++k)
    {
        EXPECT_EQ(0u, mgr.GetMemPool(index[k])->GetAllocFromSysCount()) << k;
    }
}

// Freed units wait in their thread's cache: they count as returned, come back
// to the unit table at the thread's end or on its next use after a sweep
// asked for them, and a cache may outlive its pool.
TEST(MemoryPool, ThreadCachesGoBackToThePool)
{
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(64, 8, 0, 0, 0);
    CMemPool* pool = nullptr;
    std::atomic<int> step{0};
    std::thread owner([&] {
        void* p[4];
        for (void*& b : p)
        {
            b = mgr.NewMemory(64, idx);
        }
        for (void* b : p)
        {
            mgr.DelMemory(b);
        }
        step = 1;
        while (step != 2)
        {
            std::this_thread::yield();
        }
        // Next use after the sweep: the cache goes back to the table.
        mgr.DelMemory(mgr.NewMemory(64, idx));
        step = 3;
        while (step != 4)
        {
            std::this_thread::yield();
        }
        mgr.DelMemory(mgr.NewMemory(64, idx));
    });
    while (step != 1)
    {
        std::this_thread::yield();
    }
    pool = mgr.GetMemPool(idx);
    EXPECT_EQ(0u, pool->GetActualUse());
    // The owner is idle with its units cached: the release takes them back.
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    EXPECT_EQ(0u, pool->GetAllocFromSysCount()) << "units cached by an idle owner kept their chunk";
    step = 2;
    while (step != 3)
    {
        std::this_thread::yield();
    }
    EXPECT_EQ(8u, pool->GetAllocFromSysCount()) << "the owner took a new chunk";
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    EXPECT_EQ(0u, pool->GetAllocFromSysCount()) << "the owner's one cached unit kept its chunk";
    step = 4;
    owner.join();  // the thread's end returns its cache
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    EXPECT_EQ(0u, pool->GetAllocFromSysCount());

    // A cache whose pool is released first is dropped at its thread's end.
    std::atomic<bool> cached{false};
    std::atomic<bool> released{false};
    std::thread late([&] {
        mgr.DelMemory(mgr.NewMemory(64, idx));
        cached = true;
        while (!released)
        {
            std::this_thread::yield();
        }
    });
    while (!cached)
    {
        std::this_thread::yield();
    }
    EXPECT_TRUE(mgr.ReleaseMemoryPool(idx));
    released = true;
    late.join();
    EXPECT_EQ(nullptr, mgr.GetMemPool(idx));
}

// More pools than a thread has cache slots: pools sharing a slot take it from
// each other, and the cache that leaves gives its units back at once.
TEST(MemoryPool, PoolsSharingThreadCacheSlots)
{
    CMemoryMgr mgr;
    const int kPools = 300;
    std::vector<i32> index(kPools);
    for (int k = 0; k < kPools; ++k)
    {
        index[k] = mgr.CreateMemoryPool(48, 8, 0, 0, 0);
        ASSERT_GE(index[k], 0);
    }
    for (int round = 0; round < 3; ++round)
    {
        std::vector<void*> held;
        for (int k = 0; k < kPools; ++k)
        {
            for (int j = 0; j < 3; ++j)
            {
                void* p = mgr.NewMemory(48, index[k]);
                ASSERT_NE(nullptr, p);
                ASSERT_EQ(index[k], HeaderOf(p));
                std::memset(p, (k * 3 + j) & 0xFF, 48);
                held.push_back(p);
            }
            // One back at once: it goes to this thread's cache of pool k.
            mgr.DelMemory(held.back());
            held.pop_back();
        }
        for (size_t n = 0; n < held.size(); ++n)
        {
            const int k = (int)(n / 2);
            const u8 want = (u8)((k * 3 + (int)(n % 2)) & 0xFF);
            const u8* b = (const u8*)held[n];
            for (int i = 0; i < 48; ++i)
            {
                ASSERT_EQ(want, b[i]) << "pool " << k << " block " << n;
            }
            EXPECT_TRUE(mgr.DelMemory(held[n]));
        }
    }
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    for (int k = 0; k < kPools; ++k)
    {
        CMemPool* pool = mgr.GetMemPool(index[k]);
        ASSERT_NE(nullptr, pool);
        EXPECT_EQ(0u, pool->GetActualUse()) << k;
        EXPECT_EQ(0u, pool->GetAllocFromSysCount()) << k;
    }
}

// One thread only allocates and another only frees: units move between the
// table and the two caches in batches and all come back.
TEST(MemoryPool, ProducerAndConsumerThreads)
{
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(64, 16, 0, 0, 0);
    ASSERT_GE(idx, 0);
    const int kBlocks = 5000;
    std::vector<std::atomic<void*>> slots(kBlocks);
    std::atomic<int> failures{0};
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i)
        {
            void* p = mgr.NewMemory(64, idx);
            if (p == nullptr || HeaderOf(p) != idx)
            {
                ++failures;
            }
            else
            {
                std::memset(p, i & 0xFF, 64);
            }
            slots[i].store(p, std::memory_order_release);
        }
    });
    std::thread consumer([&] {
        for (int i = 0; i < kBlocks; ++i)
        {
            void* p;
            while ((p = slots[i].load(std::memory_order_acquire)) == nullptr && failures == 0)
            {
                std::this_thread::yield();
            }
            if (p == nullptr)
            {
                return;
            }
            if (((u8*)p)[63] != (u8)(i & 0xFF) || !mgr.DelMemory(p))
            {
                ++failures;
            }
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(0, failures.load());
    CMemPool* pool = mgr.GetMemPool(idx);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(0u, pool->GetActualUse());
    EXPECT_EQ(0u, pool->GetTableUse()) << "both threads ended: their caches went back";
    mgr.ReleaseAllIdleMemoryPool(FALSE);
    EXPECT_EQ(0u, pool->GetAllocFromSysCount());
}

// With trace id 12 set every allocation and free takes the traced path and
// keeps the same results.
TEST(MemoryPool, TracedPathKeepsResults)
{
    ASSERT_TRUE(GetCoreGlobalCtrl()->Init());  // the trace list
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(32, 8, 0, 0, 0);
    ASSERT_GE(idx, 0);
    void* warm = mgr.NewMemory(32, idx);
    ASSERT_NE(nullptr, warm);
    ASSERT_TRUE(GetCoreGlobalCtrl()->AddTraceID(MEMPOOL_TRACE_ID));
    void* p = mgr.NewMemory(32, idx);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(idx, HeaderOf(p));
    EXPECT_EQ(2u, mgr.GetMemPool(idx)->GetActualUse());
    EXPECT_TRUE(mgr.DelMemory(p));
    EXPECT_EQ(MEMPOOL_INDEX_FREED, HeaderOf(p));
    EXPECT_FALSE(mgr.DelMemory(p));
    EXPECT_TRUE(GetCoreGlobalCtrl()->DelTraceID(MEMPOOL_TRACE_ID));
    EXPECT_TRUE(mgr.DelMemory(warm));
    EXPECT_EQ(0u, mgr.GetMemPool(idx)->GetActualUse());
    GetCoreGlobalCtrl()->Fini();
}

// A pool of at most 64 units: a thread takes all 64 and frees them into its
// cache, then stays alive without touching the pool again; another thread
// must still get all 64 (and not a 65th), and the in-use count is true.
TEST(MemoryPool, ExhaustedPoolTakesUnitsFromIdleThreadCaches)
{
    for (u32 dwOnce : {8u, 64u})
    {
        SCOPED_TRACE("units per chunk " + std::to_string(dwOnce));
        CMemoryMgr mgr;
        i32 idx = mgr.CreateMemoryPool(64, dwOnce, 64, 0, 0);
        ASSERT_GE(idx, 0);
        std::atomic<int> step{0};
        std::thread first([&] {
            std::vector<void*> units;
            for (int i = 0; i < 64; ++i)
                units.push_back(mgr.NewMemory(64, idx));
            for (void* p : units)
                EXPECT_NE(nullptr, p);
            for (void* p : units)
                mgr.DelMemory(p);
            step = 1;
            while (step != 2)
                std::this_thread::yield();
            // Its cache was taken: its next allocation and free still work.
            void* p = mgr.NewMemory(64, idx);
            EXPECT_NE(nullptr, p);
            mgr.DelMemory(p);
        });
        while (step != 1)
            std::this_thread::yield();
        CMemPool* pool = mgr.GetMemPool(idx);
        ASSERT_NE(nullptr, pool);
        EXPECT_EQ(0u, pool->GetActualUse());
        std::thread second([&] {
            std::vector<void*> units;
            for (int i = 0; i < 64; ++i)
            {
                void* p = mgr.NewMemory(64, idx);
                EXPECT_NE(nullptr, p) << "unit " << i;
                units.push_back(p);
            }
            std::sort(units.begin(), units.end());
            EXPECT_EQ(units.end(), std::adjacent_find(units.begin(), units.end())) << "a unit handed out twice";
            EXPECT_EQ(64u, pool->GetActualUse());
            EXPECT_EQ(nullptr, mgr.NewMemory(64, idx)) << "a 65th unit";
            for (void* p : units)
                mgr.DelMemory(p);
        });
        second.join();
        step = 2;
        first.join();
        EXPECT_EQ(0u, pool->GetActualUse());
        EXPECT_EQ(64u, pool->GetAllocFromSysCount());
    }
}

// Threads that exhaust a small pool over and over take units from each
// other's caches while the owners use them: no unit is ever held twice.
TEST(MemoryPool, ExhaustionRacesCacheOwners)
{
    CMemoryMgr mgr;
    i32 idx = mgr.CreateMemoryPool(64, 8, 32, 0, 0);
    ASSERT_GE(idx, 0);
    std::atomic<int> iBad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int r = 0; r < 3000; ++r)
            {
                std::vector<u8*> held;
                int n = 1 + (int)(rng() % 12);
                for (int i = 0; i < n; ++i)
                {
                    u8* p = (u8*)mgr.NewMemory(64, idx);
                    if (p == nullptr)
                        continue;
                    std::memset(p, (int)(t * 16 + held.size()), 64);
                    held.push_back(p);
                }
                std::this_thread::yield();
                for (size_t i = 0; i < held.size(); ++i)
                {
                    if (held[i][0] != (u8)(t * 16 + i) || held[i][63] != (u8)(t * 16 + i))
                        ++iBad;
                    mgr.DelMemory(held[i]);
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, iBad.load()) << "a unit was written by two holders";
    EXPECT_EQ(0u, mgr.GetMemPool(idx)->GetActualUse());
}
