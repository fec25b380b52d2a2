// Record pool: pre-allocation, ring mode, exhaustion and recovery, release.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zem_asyncio.h"
#include "zem_asyncio_pool.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "test_support.h"

using namespace LanyxTest;

namespace
{

std::atomic<int> g_iDone{0};
std::atomic<int> g_iAborted{0};

i32 CountCb(u32 dwError, uintptr_t, void*)
{
    if (dwError == ZEM_ERR_OPERATION_ABORTED)
        g_iAborted++;
    else
        g_iDone++;
    return 0;
}

void MakePair(int* pA, int* pB)
{
    u16 wPort = 0;
    int l = ListenLoopback(&wPort, 1);
    *pB = ConnectLoopback(wPort);
    *pA = accept(l, nullptr, nullptr);
    close(l);
}

// Two records taken and given back in reverse come out last, in the order
// they went in; every record is free again afterwards. Returns the first.
IO_DATA* ExpectFirstInFirstOut()
{
    IO_DATA* a = ZEM_AsyncIO_TakeRecord();
    IO_DATA* b = ZEM_AsyncIO_TakeRecord();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    ZEM_AsyncIO_GiveRecord(b);
    ZEM_AsyncIO_GiveRecord(a);
    std::vector<IO_DATA*> vec;
    while (IO_DATA* r = ZEM_AsyncIO_TakeRecord())
        vec.push_back(r);
    EXPECT_EQ(vec.size(), static_cast<size_t>(MALLOC_SIZE));
    if (vec.size() >= 2)
    {
        EXPECT_EQ(vec[vec.size() - 2], b);
        EXPECT_EQ(vec[vec.size() - 1], a);
    }
    for (IO_DATA* r : vec)
        ZEM_AsyncIO_GiveRecord(r);
    return a;
}

// A thread that runs the steps it is given one at a time, like a completion
// worker attached to the record pool from its start to its end.
class AttachedThread
{
public:
    AttachedThread() : m_th([this] { Loop(); }) {}
    ~AttachedThread() { End(); }
    // The thread detaches and ends.
    void End()
    {
        if (!m_th.joinable())
            return;
        Run([this] { m_bQuit = true; });
        m_th.join();
    }
    // Runs fn on the thread and waits for it.
    void Run(std::function<void()> fn)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_fn = std::move(fn);
        m_bHave = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_bHave; });
    }

private:
    void Loop()
    {
        ZEM_AsyncIO_PoolAttachThread();
        std::unique_lock<std::mutex> lock(m_mtx);
        while (!m_bQuit)
        {
            m_cv.wait(lock, [this] { return m_bHave; });
            m_fn();
            m_bHave = false;
            m_cv.notify_all();
        }
        lock.unlock();
        ZEM_AsyncIO_PoolDetachThread();
    }
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::function<void()> m_fn;
    bool m_bHave = false;
    bool m_bQuit = false;
    std::thread m_th;
};

} // namespace

TEST(AsyncIOPool, PreAllocationTakesAtLeastTheMinimumOnce)
{
    ASSERT_EQ(ZEM_AsyncIO_InitGlobals(), 0);
    EXPECT_FALSE(ZEM_AsyncIO_PoolIsPreMem());
    // Off: records are allocated one by one.
    IO_DATA* p = ZEM_AsyncIO_TakeRecord();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dwFlags & ZEM_AIO_REC_PREMEM, 0u);

    ASSERT_EQ(ZEM_AsyncIO_UsePreMem(5000), 0);
    EXPECT_TRUE(ZEM_AsyncIO_PoolIsPreMem());
    EXPECT_FALSE(ZEM_AsyncIO_PoolIsRing());
    EXPECT_EQ(ZEM_AsyncIO_PoolBlockCount(), static_cast<u32>(MALLOC_SIZE));
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), static_cast<u32>(MALLOC_SIZE));
    // A second call changes nothing.
    EXPECT_EQ(ZEM_AsyncIO_UsePreMem(300000), 0);
    EXPECT_EQ(ZEM_AsyncIO_PoolBlockCount(), static_cast<u32>(MALLOC_SIZE));

    // A record made while pre-allocation was off is freed, never listed.
    ZEM_AsyncIO_GiveRecord(p);
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), static_cast<u32>(MALLOC_SIZE));

    // The block's records come out in address order, then in the order they
    // went back in.
    IO_DATA* a = ZEM_AsyncIO_TakeRecord();
    IO_DATA* b = ZEM_AsyncIO_TakeRecord();
    EXPECT_EQ(b, a + 1);
    ZEM_AsyncIO_GiveRecord(a);
    ZEM_AsyncIO_GiveRecord(b);
    ExpectFirstInFirstOut();

    // The release turns it off; the next start-up allocates one by one again.
    ZEM_AsyncIO_FiniGlobals();
    EXPECT_FALSE(ZEM_AsyncIO_PoolIsPreMem());
    ASSERT_EQ(ZEM_AsyncIO_InitGlobals(), 0);
    p = ZEM_AsyncIO_TakeRecord();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dwFlags & ZEM_AIO_REC_PREMEM, 0u);
    ZEM_AsyncIO_GiveRecord(p);
    ZEM_AsyncIO_FiniGlobals();
}

TEST(AsyncIOPool, RingExhaustionFailsThePostAndRecovers)
{
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(1);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(ZEM_AsyncIO_UsePreMemEx(MALLOC_SIZE, TRUE), 0);
    EXPECT_TRUE(ZEM_AsyncIO_PoolIsRing());
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), static_cast<u32>(MALLOC_SIZE));

    int a, b;
    MakePair(&a, &b);
    ZEM_SOCKET s = static_cast<ZEM_SOCKET>(a);
    ASSERT_EQ(ZEM_AsyncIO_BindIOHandleToQueueEx(s, h), 0);
    static u8 buf[1];
    for (int i = 0; i < MALLOC_SIZE; i++)
        ASSERT_EQ(ZEM_AsyncIO_RecvEx(s, buf, 1, nullptr, CountCb), 0) << i;
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), 0u);
    // Every record is out: the next posts fail at once.
    EXPECT_EQ(ZEM_AsyncIO_RecvEx(s, buf, 1, nullptr, CountCb), -1);
    EXPECT_EQ(ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, nullptr, CountCb), -1);

    // One completion gives a record back.
    ASSERT_EQ(send(b, "x", 1, 0), 1);
    ASSERT_TRUE(WaitUntil([] { return g_iDone.load() >= 1; }, 10000));
    int iRet = -1;
    for (int i = 0; i < 500 && iRet != 0; i++)
    {
        iRet = ZEM_AsyncIO_PostQueuedCompleteStatusEx(h, 1, 0, 0, nullptr, CountCb);
        if (iRet != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(iRet, 0);
    ASSERT_TRUE(WaitUntil([] { return g_iDone.load() >= 2; }, 10000));

    // Closing aborts the rest; every record comes home.
    ZEM_CloseSocket(s, FALSE);
    ASSERT_TRUE(WaitUntil([] { return g_iAborted.load() >= MALLOC_SIZE - 1; }, 30000));
    EXPECT_EQ(g_iAborted.load(), MALLOC_SIZE - 1);
    for (int i = 0; i < 500 && ZEM_AsyncIO_PoolFreeCount() != static_cast<u32>(MALLOC_SIZE); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), static_cast<u32>(MALLOC_SIZE));
    close(b);
    EXPECT_EQ(ZEM_AsyncIO_DestroyQueueEx(h), 1);
    ZEM_AsyncIO_FiniGlobals();
    EXPECT_FALSE(ZEM_AsyncIO_PoolIsRing());
}

TEST(AsyncIOPool, ConcurrentTakesAndGivesHandEachRecordToOneHolder)
{
    ASSERT_EQ(ZEM_AsyncIO_InitGlobals(), 0);
    ASSERT_EQ(ZEM_AsyncIO_UsePreMemEx(MALLOC_SIZE, TRUE), 0);
    const int THREADS = 8;
    const int ROUNDS = 20000;
    std::atomic<int> iDoubleHeld{0};
    std::atomic<int> iEmpty{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < THREADS; t++)
    {
        vThreads.emplace_back([&, t] {
            IO_DATA* aHeld[4];
            for (int r = 0; r < ROUNDS; r++)
            {
                for (IO_DATA*& p : aHeld)
                {
                    p = ZEM_AsyncIO_TakeRecord();
                    if (p == nullptr)
                    {
                        iEmpty++;
                        continue;
                    }
                    // A record is cleared when taken; a second holder would
                    // find the first one's mark.
                    if (std::atomic_ref(p->dwValue).exchange(static_cast<u32>(t + 1), std::memory_order_acq_rel) != 0)
                        iDoubleHeld++;
                }
                for (IO_DATA* p : aHeld)
                {
                    if (p == nullptr)
                        continue;
                    if (std::atomic_ref(p->dwValue).exchange(0u, std::memory_order_acq_rel) != static_cast<u32>(t + 1))
                        iDoubleHeld++;
                    ZEM_AsyncIO_GiveRecord(p);
                }
            }
        });
    }
    for (std::thread& th : vThreads)
        th.join();
    EXPECT_EQ(iDoubleHeld.load(), 0);
    EXPECT_EQ(iEmpty.load(), 0);
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), static_cast<u32>(MALLOC_SIZE));
    // Still first in, first out once the threads are gone.
    ExpectFirstInFirstOut();
    ZEM_AsyncIO_FiniGlobals();
}

TEST(AsyncIOPool, WorkerCacheRecordsStayFreeAndWithinReach)
{
    ASSERT_EQ(ZEM_AsyncIO_InitGlobals(), 0);
    ASSERT_EQ(ZEM_AsyncIO_UsePreMemEx(MALLOC_SIZE, TRUE), 0);
    const u32 dwAll = static_cast<u32>(MALLOC_SIZE);
    {
        AttachedThread worker;
        IO_DATA* a = nullptr;
        IO_DATA* b = nullptr;
        // The worker's records come back to it newest first and count as free.
        worker.Run([&] {
            a = ZEM_AsyncIO_TakeRecord();
            b = ZEM_AsyncIO_TakeRecord();
            ZEM_AsyncIO_GiveRecord(b);
            ZEM_AsyncIO_GiveRecord(a);
            EXPECT_EQ(ZEM_AsyncIO_TakeRecord(), a);
            ZEM_AsyncIO_GiveRecord(a);
        });
        EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), dwAll);

        // Another thread reaches them once the free list is empty.
        std::vector<IO_DATA*> vec;
        while (IO_DATA* r = ZEM_AsyncIO_TakeRecord())
            vec.push_back(r);
        EXPECT_EQ(vec.size(), static_cast<size_t>(dwAll));
        EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), 0u);
        worker.Run([] { EXPECT_EQ(ZEM_AsyncIO_TakeRecord(), nullptr); });
        for (IO_DATA* r : vec)
            ZEM_AsyncIO_GiveRecord(r);

        // A cache more than full hands the rest to the free list; the
        // worker's end hands back what it kept.
        worker.Run([&] {
            std::vector<IO_DATA*> vecOwn;
            for (int i = 0; i < 100; i++)
                vecOwn.push_back(ZEM_AsyncIO_TakeRecord());
            for (IO_DATA* r : vecOwn)
                ZEM_AsyncIO_GiveRecord(r);
        });
        EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), dwAll);
    }
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), dwAll);
    ExpectFirstInFirstOut();

    // A cache filled from a released block holds nothing of it afterwards,
    // even when the next block is cut at the same address.
    AttachedThread worker;
    worker.Run([] { ZEM_AsyncIO_GiveRecord(ZEM_AsyncIO_TakeRecord()); });
    ZEM_AsyncIO_FiniGlobals();
    ASSERT_EQ(ZEM_AsyncIO_InitGlobals(), 0);
    ASSERT_EQ(ZEM_AsyncIO_UsePreMemEx(MALLOC_SIZE, TRUE), 0);
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), dwAll);
    worker.Run([] {
        IO_DATA* p = ZEM_AsyncIO_TakeRecord();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->dwFlags, ZEM_AIO_REC_PREMEM);
        ZEM_AsyncIO_GiveRecord(p);
    });
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), dwAll);
    worker.End();
    EXPECT_EQ(ZEM_AsyncIO_PoolFreeCount(), dwAll);
    ZEM_AsyncIO_FiniGlobals();
}
