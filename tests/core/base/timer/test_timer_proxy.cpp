// Timer proxies: interval rules, many slots with one callback at a time per
// slot, the skip of slow callbacks, registration errors, and removal or
// destruction from inside a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "core_log_capture.h"
#include "timer_proxy.h"

using namespace Ostrix;
using namespace CoreLogCapture;

namespace {

template <class F> bool WaitFor(F f, int iMs = 3000)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (std::chrono::steady_clock::now() < tEnd)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

class TimerProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GetCoreGlobalCtrl()->Init());
        ClearLines();
        GetCoreGlobalCtrl()->SetLogHook(CaptureLog);
    }
    void TearDown() override
    {
        GetCoreGlobalCtrl()->SetLogHook(nullptr);
        while (GetCoreGlobalCtrl()->GetInitCount() > 0)
            GetCoreGlobalCtrl()->Fini();
    }
    static void SetTimeOutMode(u32 dwMode)
    {
        ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwMode));
    }
    static CTimerProxy* Proxy(i32 iID)
    {
        return static_cast<CTimerProxy*>(GetTimerProxyMgr()->GetMember(iID));
    }
    static i32 Create(u32 dwTotal, u32 dwInterval, u8 byKeep = 0, TIMER_PROXY_INTERVAL_FUNC fn = nullptr)
    {
        TIMER_PROXY_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.dwTotalNum = dwTotal;
        stParam.dwInterval = dwInterval;
        stParam.fnGetInterval = fn;
        stParam.byKeepThread = byKeep;
        return GetTimerProxyMgr()->CreateProxy(&stParam);
    }
};

u32 ReturnOne(void*)
{
    return 1;
}

u32 Interval30()
{
    return 30;
}

TEST_F(TimerProxyTest, IntervalRulesAndThreadLimit)
{
    ASSERT_NE(GetTimerProxyMgr(), nullptr);
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = 4;
    stParam.dwInterval = 500;
    stParam.byThreadNum = 100;
    i32 iID = GetTimerProxyMgr()->CreateProxy(&stParam);
    ASSERT_GE(iID, 0);
    EXPECT_EQ(stParam.byThreadNum, 16);  // lowered to the timer-proxy pool maximum, in the caller's record
    EXPECT_EQ(Proxy(iID)->GetInterval(), 1000u);
    EXPECT_EQ(Proxy(iID)->GetThreadMax(), 16u);
    GetTimerProxyMgr()->DestroyProxy(iID);

    SetTimeOutMode(1);
    iID = Create(4, 500);
    ASSERT_GE(iID, 0);
    EXPECT_EQ(Proxy(iID)->GetInterval(), 500u);
    GetTimerProxyMgr()->DestroyProxy(iID);

    // The interval function sets every later wait, without a minimum.
    SetTimeOutMode(0);
    iID = Create(2, 2000, 0, Interval30);
    ASSERT_GE(iID, 0);
    EXPECT_EQ(Proxy(iID)->GetInterval(), 2000u);
    TIMER_PROXY_REGISTER stReg = {0, 0, nullptr, ReturnOne};
    ASSERT_TRUE(Interim_RigisterTimerProxy(iID, &stReg));
    EXPECT_TRUE(WaitFor([&] { return Proxy(iID)->GetInterval() == 30u; }, 4000));
    GetTimerProxyMgr()->DestroyProxy(iID);
}

struct SlotState
{
    std::atomic<int> iCalls{0};
    std::atomic<int> iInFlight{0};
    std::atomic<int> iOverlap{0};
    int iSleepMs = 0;
    std::chrono::steady_clock::time_point tFirst;
};

u32 CountingCallback(void* pUser)
{
    SlotState* p = static_cast<SlotState*>(pUser);
    if (p->iInFlight.fetch_add(1) != 0)
        p->iOverlap.fetch_add(1);
    if (p->iCalls.fetch_add(1) == 0)
        p->tFirst = std::chrono::steady_clock::now();
    if (p->iSleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(p->iSleepMs));
    p->iInFlight.fetch_sub(1);
    return 1;
}

TEST_F(TimerProxyTest, ManySlotsOneCallbackAtATimeAndSlowSkip)
{
    SetTimeOutMode(1);
    const u32 kSlots = 48;
    i32 iID = Create(kSlots, 40);
    ASSERT_GE(iID, 0);
    std::vector<SlotState> vState(kSlots);
    vState[7].iSleepMs = 150;  // slower than the interval: skipped while it runs
    auto tReg = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kSlots; ++i)
    {
        TIMER_PROXY_REGISTER stReg = {i, 0, &vState[i], CountingCallback};
        ASSERT_TRUE(Interim_RigisterTimerProxy(iID, &stReg)) << i;
    }
    EXPECT_EQ(Proxy(iID)->GetRegisterCount(), kSlots);
    EXPECT_TRUE(Proxy(iID)->HasExchangeThread());
    EXPECT_TRUE(WaitFor([&] {
        for (u32 i = 0; i < kSlots; ++i)
            if (i != 7 && vState[i].iCalls.load() < 5)
                return false;
        return vState[7].iCalls.load() >= 2;
    }));
    // The first callback comes one interval after the registration, not at once.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(vState[0].tFirst - tReg).count(), 30);
    for (u32 i = 0; i < kSlots; ++i)
        EXPECT_EQ(vState[i].iOverlap.load(), 0) << i;
    EXPECT_GE(CountLines("CTimerProxy::ExchangeThread, TimerProxy work is processing, iProxy[7]"), 2u);
    EXPECT_EQ(CountLines("TimerProxy work is processing, iProxy[8]"), 0u);

    // Removal of every slot ends the exchange thread.
    for (u32 i = 0; i < kSlots; ++i)
        ASSERT_TRUE(Interim_UnRigisterTimerProxy(iID, i)) << i;
    EXPECT_EQ(Proxy(iID)->GetRegisterCount(), 0u);
    EXPECT_FALSE(Proxy(iID)->HasExchangeThread());
    int iAfter = vState[0].iCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(vState[0].iCalls.load(), iAfter);
    GetTimerProxyMgr()->DestroyProxy(iID);
}

TEST_F(TimerProxyTest, RegistrationErrors)
{
    i32 iID = Create(4, 1000);
    ASSERT_GE(iID, 0);
    struct Case
    {
        const char* pName;
        TIMER_PROXY_REGISTER* pReg;
        i32 iProxy;
        u32 dwError;
        const char* pLine;
    };
    TIMER_PROXY_REGISTER stOutside = {4, 0, nullptr, ReturnOne};
    TIMER_PROXY_REGISTER stNoCb = {1, 0, nullptr, nullptr};
    TIMER_PROXY_REGISTER stOk = {2, 0, nullptr, ReturnOne};
    ASSERT_TRUE(Interim_RigisterTimerProxy(iID, &stOk));
    const Case kCases[] = {
        {"invalid id", &stOk, -1, 17, "Interim_RigisterTimerProxy, iProxyID == SDK_INVALID_ID"},
        {"slot == total", &stOutside, iID, 17, "CTimerProxy::RigisterCommandIndex, Invalid Param"},
        {"NULL record", nullptr, iID, 17, "CTimerProxy::RigisterCommandIndex, Invalid Param"},
        {"NULL callback", &stNoCb, iID, 17, "CTimerProxy::RigisterCommandIndex, fnDataCallBack == NULL"},
        {"slot used", &stOk, iID, 41, "is Used, dwSessionIndex2[2]"},
    };
    for (const auto& c : kCases)
    {
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_FALSE(Interim_RigisterTimerProxy(c.iProxy, c.pReg)) << c.pName;
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), c.dwError) << c.pName;
        EXPECT_GE(CountLines(c.pLine), 1u) << c.pName;
    }
    EXPECT_EQ(Proxy(iID)->GetRegisterCount(), 1u);  // the refused second registration is not counted

    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(Interim_UnRigisterTimerProxy(iID, 1));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_GE(CountLines("CTimerProxy::UnRigisterCommandIndex, Invalid dwSessionIndex[1]"), 1u);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(Interim_UnRigisterTimerProxy(iID, 4));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(Interim_UnRigisterTimerProxy(-1, 0));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);
    EXPECT_FALSE(Interim_RigisterTimerProxy(iID + 1, &stOk));  // no such proxy
    EXPECT_GE(CountLines("Interim_RigisterTimerProxy, pProxy == NULL"), 1u);
    GetTimerProxyMgr()->DestroyProxy(iID);
}

struct SelfAction
{
    i32 iProxy = -1;
    u32 dwSlot = 0;
    int iMode = 0;  // 0 unregister own slot, 1 destroy own proxy, 2 return 0 (remove on zero)
    std::atomic<int> iCalls{0};
    std::atomic<int> iDone{0};
};

u32 SelfActionCallback(void* pUser)
{
    SelfAction* p = static_cast<SelfAction*>(pUser);
    if (p->iCalls.fetch_add(1) > 0)
        return 1;
    if (p->iMode == 0)
        Interim_UnRigisterTimerProxy(p->iProxy, p->dwSlot);
    else if (p->iMode == 1)
        GetTimerProxyMgr()->DestroyProxy(p->iProxy);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still running after the removal
    p->iDone.fetch_add(1);
    return p->iMode == 2 ? 0 : 1;
}

TEST_F(TimerProxyTest, RemovalAndDestroyFromInsideCallback)
{
    SetTimeOutMode(1);
    for (int iMode : {0, 2, 1})
    {
        SelfAction stAction;
        stAction.iMode = iMode;
        stAction.iProxy = Create(3, 20);
        ASSERT_GE(stAction.iProxy, 0);
        stAction.dwSlot = 1;
        TIMER_PROXY_REGISTER stReg = {1, (u8)(iMode == 2), &stAction, SelfActionCallback};
        ASSERT_TRUE(Interim_RigisterTimerProxy(stAction.iProxy, &stReg));
        ASSERT_TRUE(WaitFor([&] { return stAction.iDone.load() == 1; })) << iMode;
        if (iMode == 1)
        {
            EXPECT_TRUE(WaitFor([&] { return GetTimerProxyMgr()->GetMember(stAction.iProxy) == nullptr; }));
        }
        else
        {
            CTimerProxy* pProxy = Proxy(stAction.iProxy);
            ASSERT_NE(pProxy, nullptr);
            EXPECT_TRUE(WaitFor([&] { return !pProxy->HasExchangeThread(); })) << iMode;
            EXPECT_EQ(pProxy->GetRegisterCount(), 0u);
            // The slot can be registered again and runs again.
            stAction.iCalls = 5;
            stReg.byRemoveOnZero = 0;
            ASSERT_TRUE(Interim_RigisterTimerProxy(stAction.iProxy, &stReg));
            EXPECT_TRUE(WaitFor([&] { return stAction.iCalls.load() > 6; })) << iMode;
            GetTimerProxyMgr()->DestroyProxy(stAction.iProxy);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(stAction.iCalls.load() > 0, true);
    }
    // The release joins whatever is left and does not hang.
    GetCoreGlobalCtrl()->Fini();
}

// A callback that calls into its own proxy while another thread destroys it.
struct CrossDestroy
{
    i32 iProxy = -1;
    int iMode = 0;  // 0 unregister own slot, 1 register another slot
    std::atomic<int> iCalls{0};
    std::atomic<bool> bDestroying{false};
    std::atomic<int> iResult{-1};
};

u32 CallDuringDestroyCallback(void* pUser)
{
    CrossDestroy* p = static_cast<CrossDestroy*>(pUser);
    if (p->iCalls.fetch_add(1) > 0)
        return 1;
    WaitFor([&] { return p->bDestroying.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the destroyer is inside DestroyProxy now
    if (p->iMode == 0)
    {
        p->iResult = Interim_UnRigisterTimerProxy(p->iProxy, 0);
    }
    else
    {
        TIMER_PROXY_REGISTER stReg = {1, 0, nullptr, ReturnOne};
        p->iResult = Interim_RigisterTimerProxy(p->iProxy, &stReg);
    }
    return 1;
}

TEST_F(TimerProxyTest, CallbackCallsItsProxyWhileAnotherThreadDestroysIt)
{
    SetTimeOutMode(1);
    struct Case
    {
        int iMode;
        int iResult;  // unregistering the own slot works; a new registration is refused
    };
    for (const Case& c : {Case{0, 1}, Case{1, 0}})
    {
        CrossDestroy stCross;
        stCross.iMode = c.iMode;
        stCross.iProxy = Create(2, 20);
        ASSERT_GE(stCross.iProxy, 0);
        TIMER_PROXY_REGISTER stReg = {0, 0, &stCross, CallDuringDestroyCallback};
        ASSERT_TRUE(Interim_RigisterTimerProxy(stCross.iProxy, &stReg));
        ASSERT_TRUE(WaitFor([&] { return stCross.iCalls.load() > 0; })) << c.iMode;
        std::atomic<bool> bDone{false};
        std::thread tDestroy([&] {
            stCross.bDestroying = true;
            GetTimerProxyMgr()->DestroyProxy(stCross.iProxy);
            bDone = true;
        });
        if (!WaitFor([&] { return bDone.load(); }, 5000))
        {
            // Both threads wait for each other for good: report and end the process.
            fprintf(stderr, "DestroyProxy did not return within 5 s (mode %d): deadlock\n", c.iMode);
            fflush(stderr);
            std::_Exit(1);
        }
        tDestroy.join();
        EXPECT_EQ(stCross.iResult.load(), c.iResult) << c.iMode;
        EXPECT_EQ(GetTimerProxyMgr()->GetMember(stCross.iProxy), nullptr) << c.iMode;
        EXPECT_EQ(stCross.iCalls.load(), 1) << c.iMode;  // no tick after the destruction began
    }
}

TEST_F(TimerProxyTest, KeepThreadRunsWithoutRegistrations)
{
    SetTimeOutMode(1);
    i32 iID = Create(2, 20, 1);
    ASSERT_GE(iID, 0);
    SlotState stState;
    TIMER_PROXY_REGISTER stReg = {0, 0, &stState, CountingCallback};
    ASSERT_TRUE(Interim_RigisterTimerProxy(iID, &stReg));
    ASSERT_TRUE(WaitFor([&] { return stState.iCalls.load() >= 2; }));
    ASSERT_TRUE(Interim_UnRigisterTimerProxy(iID, 0));
    EXPECT_TRUE(Proxy(iID)->HasExchangeThread());
    EXPECT_EQ(Proxy(iID)->GetRegisterCount(), 0u);
    GetTimerProxyMgr()->DestroyProxy(iID);
    EXPECT_EQ(GetTimerProxyMgr()->GetMember(iID), nullptr);
}

} // namespace
