#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sanitizer_probe.h"
#include "zem_heap.h"

namespace
{

// iThreads threads, all alive at once, each take uBytes in uBlock blocks
// (touched), free them and end; the resident size before, with the blocks,
// and after the joins and a return of the free pages.
struct HeapRun
{
    size_t uBefore = 0, uHeld = 0, uAfter = 0;
};

[[maybe_unused]] HeapRun RunBurst(int iThreads, size_t uBytes, size_t uBlock)
{
    std::mutex lock;
    std::condition_variable cond;
    int iHolding = 0;
    bool bFree = false;
    HeapRun r;
    r.uBefore = LanyxTest::ResidentKiB();
    std::vector<std::thread> threads;
    for (int t = 0; t < iThreads; ++t)
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            blocks.reserve(uBytes / uBlock);
            for (size_t i = 0; i < uBytes / uBlock; ++i)
            {
                void* p = malloc(uBlock);
                memset(p, 0x5a, uBlock);
                blocks.push_back(p);
            }
            std::unique_lock<std::mutex> lk(lock);
            if (++iHolding == iThreads)
                cond.notify_all();
            cond.wait(lk, [&] { return bFree; });
            lk.unlock();
            for (void* p : blocks)
                free(p);
        });
    {
        std::unique_lock<std::mutex> lk(lock);
        cond.wait(lk, [&] { return iHolding == iThreads; });
        r.uHeld = LanyxTest::ResidentKiB();
        bFree = true;
        cond.notify_all();
    }
    for (auto& t : threads)
        t.join();
    ZEM_Heap_ReturnFree();
    r.uAfter = LanyxTest::ResidentKiB();
    return r;
}

} // namespace

// After the heap's set-up, what a burst of 96 threads freed goes back once
// the free pages are returned: the threads do not leave an arena each
// holding its free top (16 MiB up otherwise).
TEST(Heap, FreedBurstOfManyThreadsGoesBackAfterTheSetup)
{
#if defined(LANYX_TEST_ASAN) || defined(LANYX_TEST_TSAN)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#else
    ZEM_Heap_Setup();
    ZEM_Heap_Setup();
    HeapRun r = RunBurst(96, 512 << 10, 1024);
    printf("resident %zu / %zu / %zu KiB (before / held / after)\n", r.uBefore, r.uHeld, r.uAfter);
    EXPECT_GE(r.uHeld, r.uBefore + 32 * 1024);
    EXPECT_LE(r.uAfter, r.uBefore + 4 * 1024);
#endif
}
