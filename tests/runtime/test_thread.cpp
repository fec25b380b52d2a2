#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zem_thread.h"
#include "zem_error.h"

namespace
{

std::atomic<int> g_iRuns{0};

u32 CountRun(void* pParam)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_iRuns++;
    if (pParam != nullptr)
    {
        static_cast<std::atomic<bool>*>(pParam)->store(true);
    }
    return 0;
}

u32 ExitEarly(void* pParam)
{
    static_cast<std::atomic<int>*>(pParam)->store(1);
    ZEM_Thread_Exit();
}

} // namespace

TEST(Thread, WaitReturnsAfterProcedureEnds)
{
    std::atomic<bool> bDone{false};
    ZEM_HANDLE h = ZEM_Thread_Create(CountRun, &bDone, 0x40000, 0, 0, 0);
    ASSERT_NE(h, ZEM_INVALID_THREAD);
    EXPECT_EQ(ZEM_Thread_Wait(h), 0);
    EXPECT_TRUE(bDone.load());
    EXPECT_EQ(ZEM_Thread_Wait(0), -1);
}

TEST(Thread, SmallAndDefaultStackSizes)
{
    for (u32 dwStack : {0u, 1u, 4096u, 0x40000u})
    {
        ZEM_HANDLE h = ZEM_Thread_Create(CountRun, nullptr, dwStack, 0, 0, 0);
        ASSERT_NE(h, ZEM_INVALID_THREAD) << dwStack;
        EXPECT_EQ(ZEM_Thread_Wait(h), 0);
    }
    EXPECT_EQ(ZEM_Thread_Create(nullptr, nullptr, 0, 0, 0, 0), ZEM_INVALID_THREAD);
}

TEST(Thread, StartSuspendedRunsOnlyAfterResume)
{
    std::atomic<bool> bDone{false};
    ZEM_HANDLE h = ZEM_Thread_Create(CountRun, &bDone, 0, 1, 0, 0);
    ASSERT_NE(h, ZEM_INVALID_THREAD);
    EXPECT_EQ(ZEM_Thread_Suspend(h), 0);  // a second level before the start
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(ZEM_Thread_Resume(h), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(ZEM_Thread_Resume(h), 0);
    EXPECT_EQ(ZEM_Thread_Wait(h), 0);
    EXPECT_TRUE(bDone.load());
    EXPECT_EQ(ZEM_Thread_Resume(0), -1);
    EXPECT_EQ(ZEM_Thread_Suspend(0), -1);
}

TEST(Thread, SuspendOfARunningThreadFails)
{
    std::atomic<int> iState{0};
    ZEM_HANDLE h = ZEM_Thread_Create(
        [](void* p) -> u32 {
            auto* pState = static_cast<std::atomic<int>*>(p);
            pState->store(1);
            while (pState->load() != 2)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 0;
        },
        &iState, 0, 0, 0, 0);
    ASSERT_NE(h, ZEM_INVALID_THREAD);
    while (iState.load() != 1)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ZEM_Thread_Suspend(h), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 50u);
    EXPECT_EQ(ZEM_Thread_Resume(h), 0);
    iState = 2;
    EXPECT_EQ(ZEM_Thread_Wait(h), 0);
}

TEST(Thread, DetachedReturnsOne)
{
    std::atomic<bool> bDone{false};
    EXPECT_EQ(ZEM_Thread_CreateDetached(CountRun, &bDone, 0), 1);
    for (int i = 0; i < 500 && !bDone.load(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(bDone.load());
    EXPECT_EQ(ZEM_Thread_CreateDetached(nullptr, nullptr, 0), 0);
}

TEST(Thread, ExitEndsTheThread)
{
    std::atomic<int> iState{0};
    ZEM_HANDLE h = ZEM_Thread_Create(ExitEarly, &iState, 0, 0, 0, 0);
    ASSERT_NE(h, ZEM_INVALID_THREAD);
    EXPECT_EQ(ZEM_Thread_Wait(h), 0);
    EXPECT_EQ(iState.load(), 1);
}

TEST(Thread, SelfIdPrioritiesAndClass)
{
    u32 dwMain = ZEM_Thread_GetSelfId();
    u32 dwOther = 0;
    std::thread t([&] { dwOther = ZEM_Thread_GetSelfId(); });
    t.join();
    EXPECT_NE(dwMain, 0u);
    EXPECT_NE(dwMain, dwOther);

    zem::zem_thread th;
    EXPECT_EQ(th.handle(), ZEM_INVALID_THREAD);
    EXPECT_EQ(th.wait(), -1);
    EXPECT_EQ(th.setpriority(1), -1);
    EXPECT_EQ(th.setpriorityclass(0x20), -1);
    ASSERT_EQ(th.create(CountRun, nullptr, 0, 1, 0, 0), 0);
    EXPECT_EQ(th.setpriority(1), 0);
    EXPECT_EQ(th.setpriorityclass(0x20), 0);
    EXPECT_EQ(th.resume(), 0);
    EXPECT_EQ(th.wait(), 0);
}

TEST(ThreadTls, InvalidSlotFailsWithoutSystem)
{
    EXPECT_EQ(ZEM_ThreadTls_Destroy(ZEM_INVALID_TLS), -1);
    EXPECT_EQ(ZEM_ThreadTls_GetValue(ZEM_INVALID_TLS), nullptr);
    EXPECT_EQ(ZEM_ThreadTls_SetValue(ZEM_INVALID_TLS, &g_iRuns), -1);
}

TEST(ThreadTls, ValuesAreIsolatedPerThread)
{
    u32 dwSlot = ZEM_ThreadTls_Create();
    ASSERT_NE(dwSlot, ZEM_INVALID_TLS);
    int iMine = 1;
    EXPECT_EQ(ZEM_ThreadTls_GetValue(dwSlot), nullptr);
    ASSERT_EQ(ZEM_ThreadTls_SetValue(dwSlot, &iMine), 0);
    std::vector<std::thread> threads;
    std::atomic<int> iGood{0};
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back([&, i] {
            int iLocal = i;
            if (ZEM_ThreadTls_GetValue(dwSlot) != nullptr)
            {
                return;
            }
            ZEM_ThreadTls_SetValue(dwSlot, &iLocal);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (ZEM_ThreadTls_GetValue(dwSlot) == &iLocal)
            {
                iGood++;
            }
        });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(iGood.load(), 8);
    EXPECT_EQ(ZEM_ThreadTls_GetValue(dwSlot), &iMine);
    EXPECT_EQ(ZEM_ThreadTls_Destroy(dwSlot), 0);
}

TEST(Atomic, ResultsOfEachOperation)
{
    volatile i32 iVal = 10;
    EXPECT_EQ(ZEM_AtomicAdd(&iVal, 5), 10);
    EXPECT_EQ(ZEM_AtomicAdd(&iVal, -20), 15);
    EXPECT_EQ(iVal, -5);
    ZEM_AtomicInc(&iVal);
    ZEM_AtomicDec(&iVal);
    ZEM_AtomicDec(&iVal);
    EXPECT_EQ(iVal, -6);
    EXPECT_EQ(ZEM_AtomicExchange(&iVal, 3), -6);
    EXPECT_EQ(ZEM_AtomicCas(&iVal, 9, 4), 3);  // comparand differs: unchanged
    EXPECT_EQ(iVal, 3);
    EXPECT_EQ(ZEM_AtomicCas(&iVal, 9, 3), 3);
    EXPECT_EQ(iVal, 9);

    volatile u32 dwVal = 0;
    EXPECT_EQ(ZEM_AtomicAdd(&dwVal, 2), 0u);
    EXPECT_EQ(ZEM_AtomicCas(&dwVal, 7u, 2u), 2u);
    EXPECT_EQ(ZEM_AtomicExchange(&dwVal, 1u), 7u);

    int a = 0;
    int b = 0;
    void* volatile p = &a;
    EXPECT_EQ(ZEM_AtomicCasPtr(&p, &b, nullptr), &a);
    EXPECT_EQ(p, &a);
    EXPECT_EQ(ZEM_AtomicCasPtr(&p, &b, &a), &a);
    EXPECT_EQ(p, &b);
}

TEST(Atomic, CountsUnderContention)
{
    volatile i32 iCount = 0;
    volatile i32 iCasCount = 0;
    const int kThreads = 8;
    const int kLoops = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&] {
            for (int j = 0; j < kLoops; ++j)
            {
                ZEM_AtomicInc(&iCount);
                ZEM_AtomicAdd(&iCount, 2);
                ZEM_AtomicDec(&iCount);
                i32 iOld = ZEM_AtomicAdd(&iCasCount, 0);
                for (;;)
                {
                    i32 iSeen = ZEM_AtomicCas(&iCasCount, iOld + 1, iOld);
                    if (iSeen == iOld)
                    {
                        break;
                    }
                    iOld = iSeen;
                }
            }
        });
    }
    for (auto& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(iCount, kThreads * kLoops * 2);
    EXPECT_EQ(iCasCount, kThreads * kLoops);
}
