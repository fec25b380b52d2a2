// Core global control object: reference-counted start-up and release, rollback
// of every start-up step, settings, last error, lazily created managers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"
#include "ctrl_pellum.h"
#include "kvt/kvt_trans.h"
#include "mqtt/mqtt_mgr.h"
#include "qwudp/qwudp_link_mgr.h"
#include "securelink/secure_link_mgr.h"
#include "serverlink/server_link_mgr.h"
#include "sanitizer_probe.h"
#include "test_support.h"
#include "link/port_pool.h"
#include "link/async_manager.h"
#include "zem_init.h"

using namespace Ostrix;

namespace {

CCoreGlobalCtrlBase* Ctrl() { return GetCoreGlobalCtrl(); }

// Each test leaves the core released; this guards against a failed test leaking a start.
class CoreCtrlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Ctrl()->GetInitCount(), 0u);
        Ctrl()->SetInitFailStep(CORE_INIT_STEP_NONE);
    }
    void TearDown() override
    {
        Ctrl()->SetInitFailStep(CORE_INIT_STEP_NONE);
        while (Ctrl()->GetInitCount() > 0)
            Ctrl()->Fini();
    }
};

TEST_F(CoreCtrlTest, InitFiniCountsAndReleasesOnce)
{
    i32 iZemBefore = ZEM_Init_GetRefCount();
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_TRUE(Ctrl()->IsInitDone());
    EXPECT_NE(Ctrl()->GetLogService(), nullptr);
    EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore + 1);
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_EQ(Ctrl()->GetInitCount(), 2u);

    Ctrl()->SetLastError(99);
    EXPECT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLastError(), 0u);  // not the last: success, nothing released
    EXPECT_TRUE(Ctrl()->IsInitDone());
    EXPECT_TRUE(Ctrl()->CheckInit());

    EXPECT_TRUE(Ctrl()->Fini());
    EXPECT_FALSE(Ctrl()->IsInitDone());
    EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
    EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore);

    EXPECT_FALSE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLastError(), 3u);
    EXPECT_FALSE(Ctrl()->CheckInit());
    EXPECT_EQ(Ctrl()->GetLastError(), 3u);
}

TEST_F(CoreCtrlTest, ConcurrentInitFiniFromManyThreads)
{
    i32 iZemBefore = ZEM_Init_GetRefCount();
    ASSERT_TRUE(Ctrl()->Init());  // holds the core so the threads only count
    std::vector<std::thread> vThreads;
    std::atomic<int> iFail{0};
    for (int t = 0; t < 8; ++t)
    {
        vThreads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
            {
                if (!Ctrl()->Init() || !Ctrl()->CheckInit() || !Ctrl()->Fini())
                    iFail++;
            }
        });
    }
    for (auto& th : vThreads)
        th.join();
    EXPECT_EQ(iFail.load(), 0);
    EXPECT_EQ(Ctrl()->GetInitCount(), 1u);
    EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore + 1);
    EXPECT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore);

    // Racing first starts and last releases: every Init is matched and the
    // core ends released with the runtime balanced.
    vThreads.clear();
    for (int t = 0; t < 6; ++t)
    {
        vThreads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
            {
                if (!Ctrl()->Init() || !Ctrl()->Fini())
                    iFail++;
            }
        });
    }
    for (auto& th : vThreads)
        th.join();
    EXPECT_EQ(iFail.load(), 0);
    EXPECT_EQ(Ctrl()->GetInitCount(), 0u);
    EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
    EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore);
}

TEST_F(CoreCtrlTest, FailureAtEveryStartUpStepReleasesEverything)
{
    i32 iZemBefore = ZEM_Init_GetRefCount();
    for (i32 iStep = CORE_INIT_STEP_ZEM_INIT; iStep < CORE_INIT_STEP_NUM; ++iStep)
    {
        SCOPED_TRACE(iStep);
        u32 dwTimeOut = 0;
        Ctrl()->SetConnectTimeOut(1000, 4);  // a setting given before the start
        Ctrl()->SetInitFailStep(iStep);
        EXPECT_FALSE(Ctrl()->Init());
        EXPECT_EQ(Ctrl()->GetLastError(), 41u);
        EXPECT_EQ(Ctrl()->GetInitCount(), 0u);
        EXPECT_FALSE(Ctrl()->IsInitDone());
        EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
        EXPECT_EQ(Ctrl()->GetRuntimeInitDepth(), 0);
        EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore);
        EXPECT_EQ(Ctrl()->GetLogService(), nullptr);
        EXPECT_FALSE(Ctrl()->CheckInit());
        EXPECT_EQ(Ctrl()->GetLastError(), 3u);
        Ctrl()->GetConnectTimeOut(&dwTimeOut, nullptr);
        // The failed start-up's release restored the defaults, except when
        // the runtime itself failed (nothing was made, nothing released).
        EXPECT_EQ(dwTimeOut, iStep == CORE_INIT_STEP_ZEM_INIT ? 1000u : 3500u);
        Ctrl()->SetConnectTimeOut(3500, 3);
    }
    // A later start-up runs the whole list again.
    Ctrl()->SetInitFailStep(CORE_INIT_STEP_NONE);
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_TRUE(Ctrl()->CheckInit());
    EXPECT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(ZEM_Init_GetRefCount(), iZemBefore);
}

TEST_F(CoreCtrlTest, LastErrorPerThreadOnlyWhileStarted)
{
    Ctrl()->SetLastError(17);
    u32 dwOther = 0;
    std::thread([&] { dwOther = Ctrl()->GetLastError(); }).join();
    EXPECT_EQ(dwOther, 17u);  // process-wide word before the start

    ASSERT_TRUE(Ctrl()->Init());
    Ctrl()->SetLastError(12);
    std::thread([&] {
        dwOther = Ctrl()->GetLastError();
        Ctrl()->SetLastError(46);
    }).join();
    EXPECT_EQ(dwOther, 0u);
    EXPECT_EQ(Ctrl()->GetLastError(), 12u);

    Ctrl()->SetLastErrorEx(5, 6);
    u32 a = 1, b = 1;
    Ctrl()->GetLastErrorEx(&a, &b);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 6u);

    ASSERT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLastError(), 0u);  // the release resets the process-wide word
    Ctrl()->SetLastError(17);
    std::thread([&] { dwOther = Ctrl()->GetLastError(); }).join();
    EXPECT_EQ(dwOther, 17u);
    Ctrl()->SetLastError(0);
}

TEST_F(CoreCtrlTest, SettingsDefaultsAndClamps)
{
    struct Case
    {
        u32 dwIn, dwTry, dwWant;
    };
    const Case kConnect[] = {{100, 5, 300}, {80000, 0, 75000}, {300, 1, 300}, {75000, 2, 75000}, {4000, 9, 4000}};
    for (const Case& c : kConnect)
    {
        EXPECT_TRUE(Ctrl()->SetConnectTimeOut(c.dwIn, c.dwTry));
        u32 dwT = 0, dwN = 0;
        Ctrl()->GetConnectTimeOut(&dwT, &dwN);
        EXPECT_EQ(dwT, c.dwWant);
        EXPECT_EQ(dwN, c.dwTry);
    }
    const Case kRecv[] = {{0, 0, 1000}, {999, 0, 1000}, {1000, 0, 1000}, {7000, 0, 7000}};
    for (const Case& c : kRecv)
    {
        EXPECT_TRUE(Ctrl()->SetRecvTimeOut(c.dwIn));
        EXPECT_EQ(Ctrl()->GetRecvTimeOut(), c.dwWant);
    }

    u32 dwMode = 1;
    ASSERT_TRUE(Ctrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwMode));
    EXPECT_FALSE(Ctrl()->SetConnectTimeOut(500, 1));
    EXPECT_EQ(Ctrl()->GetLastError(), 186u);
    u32 dwT = 0;
    Ctrl()->GetConnectTimeOut(&dwT, nullptr);
    EXPECT_EQ(dwT, 4000u);

    EXPECT_TRUE(Ctrl()->SetNagleFlag(1));
    EXPECT_EQ(Ctrl()->GetNagleCode(), 18u);
    EXPECT_FALSE(Ctrl()->GetNagleFlag(nullptr));

    // Initial configuration.
    u32 byBlock[65] = {2};
    EXPECT_FALSE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_MEMPOOL, byBlock));
    EXPECT_EQ(Ctrl()->GetLastError(), 17u);
    u32 byAbility[33] = {0};
    EXPECT_TRUE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_ABILITY, byAbility));
    EXPECT_EQ(Ctrl()->GetMaxMqttConnection(), 20480u);
    u32 dwThreads[5] = {0, 20, 0, 0, 0};
    EXPECT_TRUE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_THREADPOOL, dwThreads));
    PELLUM_THREADPOOL_PARAM st;
    Ctrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&st), ENUM_PELLUM_THREADPOOL_MSGCB);
    EXPECT_EQ(st.dwMaxCount, 20u);
    Ctrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&st), ENUM_PELLUM_THREADPOOL_DEFAULT);
    EXPECT_EQ(st.dwMaxCount, 128u);
    EXPECT_FALSE(Ctrl()->SetInitConfig(9, dwThreads));
    EXPECT_EQ(Ctrl()->GetLastError(), 17u);

    // Pool parameters are only raised.
    EXPECT_TRUE(Ctrl()->SetMemPoolParam(10, 16, 8, 100));
    PELLUM_MEMPOOL_PARAM stPool;
    ASSERT_TRUE(Ctrl()->GetMemPoolParam(10, &stPool));
    EXPECT_EQ(stPool.dwMaxMemberSize, 32u);
    EXPECT_EQ(stPool.dwOnceAllocCount, 64u);
    EXPECT_EQ(stPool.dwMaxAllocCount, 0x14000u);
    EXPECT_FALSE(Ctrl()->SetMemPoolParam(27, 1, 1, 1));

    // Local configuration.
    PELLUM_PORT_RANGE r = {2000, 1000};
    EXPECT_FALSE(Ctrl()->SetSDKLocalCfg(0, &r));
    EXPECT_EQ(Ctrl()->GetLastError(), 17u);
    r = {0, 5000};
    EXPECT_FALSE(Ctrl()->SetSDKLocalCfg(0, &r));
    r = {0, 0};
    EXPECT_TRUE(Ctrl()->SetSDKLocalCfg(0, &r));
    r = {40000, 40010};
    EXPECT_TRUE(Ctrl()->SetSDKLocalCfg(1, &r));
    PELLUM_PORT_RANGE rOut = {0, 0};
    EXPECT_TRUE(Ctrl()->GetSDKLocalCfg(1, &rOut));
    EXPECT_EQ(rOut.wMinPort, 40000);
    EXPECT_EQ(rOut.wMaxPort, 40010);
    u32 dwProbe = 0xABCD;
    EXPECT_TRUE(Ctrl()->GetSDKLocalCfg(8, &dwProbe));
    EXPECT_EQ(dwProbe, 0xABCDu);
    EXPECT_FALSE(Ctrl()->SetSDKLocalCfg(8, &dwProbe));
    EXPECT_EQ(Ctrl()->GetLastError(), 17u);
    EXPECT_FALSE(Ctrl()->SetSDKLocalCfg(0, nullptr));
    std::vector<u8> vProxy(PELLUM_PROXY_TABLE_SIZE, 0);
    memcpy(&vProxy[3 * PELLUM_PROXY_RECORD_SIZE], "10.1.2.3", 9);
    EXPECT_TRUE(Ctrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PROXY_TABLE, vProxy.data()));
    u8 byRec[PELLUM_PROXY_RECORD_SIZE] = {0};
    EXPECT_TRUE(Ctrl()->GetProxyByID(3, byRec));
    EXPECT_STREQ(reinterpret_cast<char*>(byRec), "10.1.2.3");
    EXPECT_FALSE(Ctrl()->GetProxyByID(32, byRec));

    // SetInitConfig is refused while started; every setting is restored by the release.
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_FALSE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_ABILITY, byAbility));
    EXPECT_EQ(Ctrl()->GetLastError(), 12u);
    char szPath[BASE_DLL_PATH_LEN] = {0};
    EXPECT_TRUE(Ctrl()->SetDllLoadPath(BASE_DLL_SSLEASY, "/opt/x/libssl.so.3"));
    ASSERT_TRUE(Ctrl()->Fini());

    Ctrl()->GetConnectTimeOut(&dwT, nullptr);
    EXPECT_EQ(dwT, 3500u);
    EXPECT_EQ(Ctrl()->GetRecvTimeOut(), 5000u);
    EXPECT_EQ(Ctrl()->GetTimeOutMode(), 0u);
    EXPECT_EQ(Ctrl()->GetNagleCode(), 6u);
    EXPECT_EQ(Ctrl()->IsAsyncIO(), 1u);
    Ctrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&st), ENUM_PELLUM_THREADPOOL_MSGCB);
    EXPECT_EQ(st.dwMaxCount, 10u);
    EXPECT_TRUE(Ctrl()->GetSDKLocalCfg(1, &rOut));
    EXPECT_EQ(rOut.wMinPort, 0);
    EXPECT_TRUE(Ctrl()->GetDllLoadPath(BASE_DLL_SSLEASY, szPath));
    EXPECT_NE(strstr(szPath, "libssl.so.3"), nullptr);
    EXPECT_EQ(strstr(szPath, "/opt/x/"), nullptr);
    EXPECT_TRUE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_ABILITY, byAbility));
}

TEST_F(CoreCtrlTest, NoMemPoolStartsWithoutPoolsAndTimerThread)
{
    u32 dwBlock[65] = {1};
    ASSERT_TRUE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_MEMPOOL, dwBlock));
    u32 dwAsync = 0;
    Ctrl()->SetAsyncIO(dwAsync);
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_FALSE(Ctrl()->IsUseMemPool());
    EXPECT_EQ(Ctrl()->GetMemoryMgr(), nullptr);
    EXPECT_EQ(Ctrl()->GetGlobalMemPoolIndex(10), -1);
    EXPECT_TRUE(Ctrl()->SetMemPoolParam(10, 1 << 20, 1, 1));  // ignored without pools
    ASSERT_TRUE(Ctrl()->Fini());
    EXPECT_TRUE(Ctrl()->IsUseMemPool());
    EXPECT_EQ(Ctrl()->IsAsyncIO(), 1u);
}

TEST_F(CoreCtrlTest, GlobalPoolsAndAsyncManagerAtStartUp)
{
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_GE(Ctrl()->GetGlobalMemPoolIndex(10), 0);
    EXPECT_GE(Ctrl()->GetGlobalMemPoolIndex(6), 0);
    EXPECT_EQ(Ctrl()->GetGlobalMemPoolIndex(5), -1);
    EXPECT_FALSE(Ctrl()->SetMemPoolParam(10, 64, 64, 64));  // pools already made
    CAsyncManager* pAsync = GetAsyncManager();
    ASSERT_NE(pAsync, nullptr);
    EXPECT_TRUE(pAsync->HasQueue());
    EXPECT_TRUE(Ctrl()->ReleaseAllIdleMemPool(FALSE));
    ASSERT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
}

TEST_F(CoreCtrlTest, SweepThreadReleasesIdleChunksOfAGlobalPool)
{
    // Sweeps come once a second; a global pool frees its idle chunks on the sixth.
    ASSERT_TRUE(Ctrl()->Init());
    CMemoryMgr* pMgr = Ctrl()->GetMemoryMgr();
    ASSERT_NE(pMgr, nullptr);
    i32 idx = Ctrl()->GetGlobalMemPoolIndex(10);
    ASSERT_GE(idx, 0);
    void* p = pMgr->NewMemory(20, idx);
    ASSERT_NE(p, nullptr);
    CMemPool* pPool = pMgr->GetMemPool(idx);  // built by its first use
    ASSERT_NE(pPool, nullptr);
    EXPECT_GT(pPool->GetAllocFromSysCount(), 0u);
    pMgr->DelMemory(p);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return pPool->GetAllocFromSysCount() == 0; }, 30000, 20));
    ASSERT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
}

// Bytes in use at successive sweeps (ticks in ms) and whether each gives the heap's free pages back:
// a fall by 2 MiB and an eighth of the most seen does, once more 7 s later; smaller falls and
// a steady load do not. So does a growth of the free bytes by 2 MiB from their lowest since the
// last return, with the bytes in use small (threads freeing into their own arenas).
TEST(CoreHeapWatch, ReturnsOnceABurstIsFreedAndOnceMoreLater)
{
    const u64 M = 1ull << 20;
    struct Step { u64 qwInUse; u32 dwTick; BOOL bDue; } steps[] = {
        {30 * M, 1000, FALSE},   {70 * M, 2000, FALSE},  {64 * M, 3000, FALSE},  // a burst; a small fall
        {31 * M, 4000, TRUE},    {30 * M, 5000, FALSE},  {29 * M, 10999, FALSE}, // its end; the follow-up is 7 s on
        {29 * M, 11001, TRUE},   {29 * M, 18001, FALSE},                         // once only
        {36 * M, 19000, FALSE},  {32 * M, 20000, FALSE},                         // 4 MiB of 36: under an eighth
        {200 * M, 21000, FALSE}, {180 * M, 22000, FALSE},                        // 20 MiB of 200: under an eighth
        {140 * M, 23000, TRUE},
        // The tick counter wraps between a return and its follow-up; 30 MiB of 140 (past an eighth) goes back.
        {140 * M, 0xFFFFF000u, FALSE}, {110 * M, 0xFFFFF800u, TRUE}, {100 * M, 4000, FALSE}, {100 * M, 5000, TRUE},
        // A small burst: 3 MiB of 4 freed goes back, 1 MiB of 4 (a quarter) is below the floor.
        {4 * M, 5100, TRUE},     {1 * M, 5200, TRUE},    {4 * M, 5300, FALSE},   {3 * M, 5400, FALSE},
    };
    CORE_HEAP_WATCH stWatch;
    for (const Step& st : steps)
        EXPECT_EQ(stWatch.Due(st.qwInUse, M, st.dwTick), st.bDue) << st.qwInUse / M << " MiB at " << st.dwTick;

    const u64 K = 1ull << 10;
    struct FreeStep { u64 qwFree; u32 dwTick; BOOL bDue; } frees[] = {
        {1 * M, 1000, FALSE},    {2 * M + 512 * K, 2000, FALSE},  {3 * M, 3000, TRUE},   // 2 MiB over the first
        {3 * M + 512 * K, 4000, FALSE}, {2 * M + 512 * K, 5000, FALSE},                    // a dip lowers the mark
        {4 * M + 511 * K, 6000, FALSE}, {4 * M + 511 * K, 9999, FALSE},                    // the follow-up is 7 s on
        {4 * M + 511 * K, 10001, TRUE}, {4 * M + 512 * K, 11000, FALSE}, {4 * M + 512 * K, 60000, FALSE},  // steady
        {2 * M, 61000, FALSE},   {4 * M, 62000, TRUE},                                     // 2 MiB over the dip
    };
    CORE_HEAP_WATCH stFree;
    for (const FreeStep& st : frees)
        EXPECT_EQ(stFree.Due(1 * M, st.qwFree, st.dwTick), st.bDue) << st.qwFree / K << " KiB free at " << st.dwTick;
}

// 96 MiB in 1 KiB blocks on eight threads (their own heap arenas), one block of every 128 KiB kept:
// once the rest is freed, the sweep gives the free pages back and the resident size comes back
// near where it was within 10 s (the free blocks alone would keep it 96 MiB up).
TEST_F(CoreCtrlTest, SweepThreadGivesFreedHeapBackToTheSystem)
{
#if defined(LANYX_TEST_ASAN) || defined(LANYX_TEST_TSAN)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#else
    ASSERT_TRUE(Ctrl()->Init());
    const size_t kThreads = 8, kBlocks = 12288, kKeepEvery = 128;
    size_t uBefore = LanyxTest::ResidentKiB();
    std::vector<std::vector<void*>> blocks(kThreads);
    auto fill = [&](size_t t) {
        for (size_t i = 0; i < kBlocks; ++i) {
            void* p = malloc(1024);
            memset(p, 0x5a, 1024);
            blocks[t].push_back(p);
        }
    };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < kThreads; ++t) workers.emplace_back(fill, t);
    for (auto& w : workers) w.join();
    size_t uHeld = LanyxTest::ResidentKiB();
    // The sweep has seen the blocks in use.
    u32 dwSweeps = Ctrl()->GetSweepCount();
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return Ctrl()->GetSweepCount() >= dwSweeps + 2; }, 10000, 20));
    u32 dwReturns = Ctrl()->GetHeapReturnCount();
    workers.clear();
    for (size_t t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (size_t i = 0; i < kBlocks; ++i)
                if (i % kKeepEvery != 0) free(blocks[t][i]);
        });
    for (auto& w : workers) w.join();
    size_t uAfter = 0;
    // Both the return and the resident size: the free alone may bring some back first.
    bool bBack = LanyxTest::WaitUntil(
        [&] { return (uAfter = LanyxTest::ResidentKiB()) <= uBefore + 16 * 1024 && Ctrl()->GetHeapReturnCount() > dwReturns; },
        10000, 50);
    printf("resident %zu KiB -> %zu KiB with the blocks -> %zu KiB after the free (%u heap returns)\n", uBefore, uHeld,
           uAfter, Ctrl()->GetHeapReturnCount() - dwReturns);
    EXPECT_GE(uHeld, uBefore + 64 * 1024);
    EXPECT_TRUE(bBack) << uAfter << " KiB resident, " << uBefore << " KiB before";
    EXPECT_GT(Ctrl()->GetHeapReturnCount(), dwReturns);
    for (size_t t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < kBlocks; i += kKeepEvery) free(blocks[t][i]);
    ASSERT_TRUE(Ctrl()->Fini());
#endif
}

TEST_F(CoreCtrlTest, TraceListAndLibraryLocks)
{
    EXPECT_FALSE(Ctrl()->AddTraceID(5));  // no mutexes before the start
    EXPECT_FALSE(Ctrl()->SSLLibLock());
    ASSERT_TRUE(Ctrl()->Init());
    EXPECT_TRUE(Ctrl()->AddTraceID(5));
    EXPECT_TRUE(Ctrl()->AddTraceID(5));
    EXPECT_FALSE(Ctrl()->AddTraceID(0));
    EXPECT_TRUE(Ctrl()->IsTraceID(5));
    EXPECT_TRUE(Ctrl()->DelTraceID(5));
    EXPECT_FALSE(Ctrl()->IsTraceID(5));
    for (u32 i = 1; i <= PELLUM_TRACE_ID_NUM; ++i)
        EXPECT_TRUE(Ctrl()->AddTraceID(i));
    EXPECT_FALSE(Ctrl()->AddTraceID(100));
    EXPECT_TRUE(Ctrl()->ClearTraceID());

    EXPECT_TRUE(Ctrl()->SSLLibLock());
    EXPECT_TRUE(Ctrl()->SSLLibLock());  // recursive
    EXPECT_TRUE(Ctrl()->SSLLibUnlock());
    EXPECT_TRUE(Ctrl()->SSLLibUnlock());
    EXPECT_TRUE(Ctrl()->ZlibLibLock() && Ctrl()->ZlibLibUnlock());
    EXPECT_TRUE(Ctrl()->KvtLibLock() && Ctrl()->KvtLibUnlock());
    EXPECT_TRUE(Ctrl()->LibiconvLibLock() && Ctrl()->LibiconvLibUnlock());

    int iToken = 0;
    CLogService* pFake = reinterpret_cast<CLogService*>(&iToken);
    i32 iPlace = Ctrl()->RegisterLogService(pFake);
    EXPECT_GE(iPlace, 0);
    EXPECT_EQ(Ctrl()->RegisterLogService(pFake), -1);
    Ctrl()->UnregisterLogService(pFake);
    ASSERT_TRUE(Ctrl()->Fini());
}

TEST_F(CoreCtrlTest, ExactlyOneManagerUnderConcurrentGetters)
{
    ASSERT_TRUE(Ctrl()->Init());
    struct Getter
    {
        const char* pName;
        void* (*fn)();
    };
    const Getter kGetters[] = {
        {"QWUDP", [] { return (void*)Ctrl()->GetQWUDPLinkMgr(); }},
        {"MqttListen", [] { return (void*)Ctrl()->GetMqttListenMgr(); }},
        {"MqttServer", [] { return (void*)Ctrl()->GetMqttServerMgr(); }},
        {"SecureListen", [] { return (void*)Ctrl()->GetSecureLinkServerMgr(); }},
        {"SecureServer", [] { return (void*)Ctrl()->GetSecureLinkMgr(); }},
        {"ServerLink", [] { return (void*)Ctrl()->GetServerLinkMgr(); }},
        {"PortPool", [] { return (void*)Ctrl()->GetPortPoolMgr(); }},
        {"Kvt", [] { return (void*)Ctrl()->GetKvtTrans(); }},
    };
    for (const Getter& g : kGetters)
    {
        SCOPED_TRACE(g.pName);
        std::vector<std::future<void*>> vResults;
        std::atomic<bool> bGo{false};
        for (int t = 0; t < 8; ++t)
        {
            vResults.push_back(std::async(std::launch::async, [&] {
                while (!bGo.load())
                    std::this_thread::yield();
                return g.fn();
            }));
        }
        bGo = true;
        std::set<void*> seen;
        for (auto& f : vResults)
            seen.insert(f.get());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(*seen.begin(), nullptr);
        EXPECT_EQ(g.fn(), *seen.begin());
    }
    CServerLinkMgr* pServer = Ctrl()->GetServerLinkMgr();
    EXPECT_TRUE(pServer->CheckResource());
    EXPECT_EQ(pServer->GetTotalNum(), 4096u);
    EXPECT_EQ(Ctrl()->GetQWUDPLinkMgr()->GetTotalNum(), 20480u);
    EXPECT_EQ(Ctrl()->GetMqttListenMgr()->GetTotalNum(), 32u);
    EXPECT_EQ(Ctrl()->GetKvtTrans()->GetKvtHandle(), -1);
    void* pOld = Ctrl()->GetQWUDPLinkMgr();
    ASSERT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
    (void)pOld;

    // The MQTT server manager takes the capacity in force at its first use.
    u32 dwAbility[33] = {64};
    ASSERT_TRUE(Ctrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_ABILITY, dwAbility));
    ASSERT_TRUE(Ctrl()->Init());
    ASSERT_NE(Ctrl()->GetMqttServerMgr(), nullptr);
    EXPECT_EQ(Ctrl()->GetMqttServerMgr()->GetTotalNum(), 64u);
    ASSERT_TRUE(Ctrl()->Fini());
}

TEST_F(CoreCtrlTest, ReleaseDoesNotHangOnBusyCallersAndGetters)
{
    ASSERT_TRUE(Ctrl()->Init());
    std::atomic<bool> bStop{false};
    std::atomic<int> iEntered{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 6; ++t)
    {
        vThreads.emplace_back([&] {
            while (!bStop.load())
            {
                CCtrlBusyGuard guard(Ctrl());
                if (guard.IsEntered())
                {
                    iEntered++;
                    // Calls that take the init mutex while the release holds it.
                    Ctrl()->CheckInit();
                    Ctrl()->GetKvtTrans();
                    Ctrl()->GetQWUDPLinkMgr();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                else
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    while (iEntered.load() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto fut = std::async(std::launch::async, [] { return Ctrl()->Fini(); });
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "release hung";
    EXPECT_TRUE(fut.get());
    bStop = true;
    for (auto& th : vThreads)
        th.join();
    // Getters called after the release may have made new objects; a start and
    // release cleans them up.
    ASSERT_TRUE(Ctrl()->Init());
    ASSERT_TRUE(Ctrl()->Fini());
    EXPECT_EQ(Ctrl()->GetLiveResourceMask(), 0u);
    EXPECT_EQ(*Ctrl()->GetBusyCounter(), 0);
}

TEST_F(CoreCtrlTest, BusyGuardMakesReleaseWait)
{
    ASSERT_TRUE(Ctrl()->Init());
    std::atomic<bool> bInCall{false};
    std::atomic<bool> bCallDone{false};
    std::thread worker([&] {
        CCtrlBusyGuard guard(Ctrl());
        ASSERT_TRUE(guard.IsEntered());
        bInCall = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bCallDone = true;
    });
    while (!bInCall.load())
        std::this_thread::yield();
    EXPECT_TRUE(Ctrl()->Fini());
    EXPECT_TRUE(bCallDone.load());  // the release waited for the call in flight
    worker.join();
    CCtrlBusyGuard after(Ctrl());
    EXPECT_FALSE(after.IsEntered());
    EXPECT_EQ(Ctrl()->GetLastError(), 3u);
}

} // namespace
