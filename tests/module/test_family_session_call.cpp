// CallSession: each failure step's code and line, the lock kind the call
// holds, the own-thread session, the success code.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "family_session_call.h"

using namespace Ostrix;

namespace {

class CTestMember : public CMemberBase
{
public:
    BOOL Start(void*) override { return TRUE; }
    BOOL Stop() override { return TRUE; }
    BOOL m_bLive = TRUE;
};

class CTestMgr : public CMemberMgrBase
{
public:
    explicit CTestMgr(u32 dwTotal) : CMemberMgrBase(dwTotal) {}
    CMemberBase* NewMemoryObject(uintptr_t) override { return new (-1) CTestMember(); }
};

CTestMgr* g_pMgr = nullptr;
CTestMember* g_pOwn = nullptr;

constexpr u32 kPreset = 99;   // the last error before each call

CTestMgr* TestMgr()
{
    return g_pMgr;
}

template <SessionCallCodes Codes>
struct CTestCall : CSessionCallRules<CTestMgr, CTestMember, &TestMgr, Codes>
{
    static BOOL Live(CTestMember* p) { return p->m_bLive; }
    static CTestMember* OwnSession(i32 iHandle)
    {
        return g_pOwn != nullptr && g_pOwn->GetIndex() == iHandle ? g_pOwn : nullptr;
    }
};

using CPlain = CTestCall<SessionCallCodes{.dwNoSession = OSTRIX_ERR_NO_MEMBER}>;
using CCoded = CTestCall<SessionCallCodes{.dwNoManager = 41, .dwNegativeHandle = 17, .dwUnlockedRange = 17, .dwLock = 76,
                                          .bSuccClears = TRUE}>;

struct Seen
{
    i32 iRet = 0;
    CallStep eStep = CallStep::None;
    BOOL bRan = FALSE;
    BOOL bSlotFree = FALSE;   // inside fn: another thread could take the slot's write lock
};

template <class Rules>
Seen CallAs(i32 iHandle, LockKind eLock)
{
    Seen seen;
    Pellum_SetLastError(kPreset);
    seen.iRet = CallSession<Rules, i32>(
        iHandle, eLock, -1,
        [&](CTestMember* p) {
            seen.bRan = TRUE;
            std::thread probe([&] {
                seen.bSlotFree = g_pMgr != nullptr && g_pMgr->TryLockMember(p->GetIndex());
                if (seen.bSlotFree) {
                    g_pMgr->UnlockMember(p->GetIndex());
                }
            });
            probe.join();
            return 7;
        },
        [&](CallStep eStep) { seen.eStep = eStep; });
    return seen;
}

} // namespace

TEST(FamilySessionCall, StepsCodesAndLocks)
{
    CTestMgr mgr(8);
    ASSERT_TRUE(mgr.CheckResource());
    i32 iLive = mgr.AllocIndex2(0, nullptr);
    i32 iClosing = mgr.AllocIndex2(0, nullptr);
    ASSERT_EQ(0, iLive);
    ASSERT_EQ(1, iClosing);
    dynamic_cast<CTestMember*>(mgr.GetMember(iClosing))->m_bLive = FALSE;
    const i32 iEmpty = mgr.AllocIndex2(0, nullptr);
    ASSERT_TRUE(mgr.FreeIndex(iEmpty, TRUE));
    const i32 iPastEnd = 100;

    struct Case
    {
        const char* name;
        Seen (*run)(i32, LockKind);
        BOOL bMgr;
        i32 iHandle;
        LockKind eLock;
        i32 iRet;
        u32 dwError;
        CallStep eStep;
        BOOL bSlotFree;
    };
    const std::vector<Case> cases = {
        {"no manager, no code", CallAs<CPlain>, FALSE, 0, LockKind::Write, -1, kPreset, CallStep::NoManager, FALSE},
        {"no manager, coded", CallAs<CCoded>, FALSE, 0, LockKind::Write, -1, 41, CallStep::NoManager, FALSE},
        {"negative handle, coded", CallAs<CCoded>, TRUE, -1, LockKind::Write, -1, 17, CallStep::BadHandle, FALSE},
        {"negative handle, the lock's code", CallAs<CPlain>, TRUE, -1, LockKind::Write, -1, 17, CallStep::Lock, FALSE},
        {"past the table, the lock's code", CallAs<CPlain>, TRUE, iPastEnd, LockKind::Write, -1, 46, CallStep::Lock, FALSE},
        {"past the table, lock code replaced", CallAs<CCoded>, TRUE, iPastEnd, LockKind::Write, -1, 76, CallStep::Lock, FALSE},
        {"past the table without lock, coded", CallAs<CCoded>, TRUE, iPastEnd, LockKind::None, -1, 17, CallStep::BadHandle,
         FALSE},
        {"past the table without lock", CallAs<CPlain>, TRUE, iPastEnd, LockKind::None, -1, 12, CallStep::NoSession, FALSE},
        {"empty slot", CallAs<CPlain>, TRUE, iEmpty, LockKind::Write, -1, 12, CallStep::NoSession, FALSE},
        {"closing session", CallAs<CPlain>, TRUE, iClosing, LockKind::Read, -1, 12, CallStep::NoSession, FALSE},
        {"write lock", CallAs<CPlain>, TRUE, iLive, LockKind::Write, 7, kPreset, CallStep::None, FALSE},
        {"read lock", CallAs<CPlain>, TRUE, iLive, LockKind::Read, 7, kPreset, CallStep::None, FALSE},
        {"without lock", CallAs<CPlain>, TRUE, iLive, LockKind::None, 7, kPreset, CallStep::None, TRUE},
        {"success clears", CallAs<CCoded>, TRUE, iLive, LockKind::Write, 7, 0, CallStep::None, FALSE},
    };
    for (const Case& c : cases) {
        g_pMgr = c.bMgr ? &mgr : nullptr;
        Seen seen = c.run(c.iHandle, c.eLock);
        EXPECT_EQ(c.iRet, seen.iRet) << c.name;
        EXPECT_EQ(c.dwError, Pellum_GetLastError()) << c.name;
        EXPECT_EQ((int)c.eStep, (int)seen.eStep) << c.name;
        EXPECT_EQ(c.iRet != -1, seen.bRan) << c.name;
        EXPECT_EQ(c.bSlotFree, seen.bSlotFree) << c.name;
        // Whatever happened, the call left the live slot unlocked.
        ASSERT_TRUE(mgr.TryLockMember(iLive)) << c.name;
        mgr.UnlockMember(iLive);
    }
    g_pMgr = nullptr;
}

TEST(FamilySessionCall, OwnSessionRunsWithoutManagerOrLock)
{
    CTestMgr mgr(4);
    ASSERT_TRUE(mgr.CheckResource());
    i32 iHandle = mgr.AllocIndex2(0, nullptr);
    ASSERT_EQ(0, iHandle);
    g_pOwn = dynamic_cast<CTestMember*>(mgr.GetMember(iHandle));
    g_pOwn->m_bLive = FALSE;   // used as it is: the own thread's session is not looked up
    ASSERT_TRUE(mgr.LockMember(iHandle));   // held by another caller
    g_pMgr = nullptr;
    Seen seen = CallAs<CCoded>(iHandle, LockKind::Write);
    EXPECT_EQ(7, seen.iRet);
    EXPECT_TRUE(seen.bRan);
    EXPECT_EQ(0u, Pellum_GetLastError());
    // Another handle from the same thread goes the usual way.
    seen = CallAs<CCoded>(iHandle + 1, LockKind::Write);
    EXPECT_EQ(-1, seen.iRet);
    EXPECT_EQ(41u, Pellum_GetLastError());
    mgr.UnlockMember(iHandle);
    g_pOwn = nullptr;
}
