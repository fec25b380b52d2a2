// Member table: handle sequences, lock and free codes, start failure,
// destruction with live members, concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "member_mgr_base.h"

using Ostrix::CMemberBase;
using Ostrix::CMemberMgrBase;

namespace {

struct Counters
{
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::atomic<int> deleted{0};
};

class CTestMember : public CMemberBase
{
public:
    explicit CTestMember(Counters* pCounters) : m_pCounters(pCounters) {}
    ~CTestMember() override { m_pCounters->deleted++; }

    BOOL Start(void* pParams) override
    {
        if (pParams == (void*)1)
        {
            GetCoreGlobalCtrl()->SetLastError(77);
            return FALSE;
        }
        m_pCounters->started++;
        return TRUE;
    }
    BOOL Stop() override
    {
        m_pCounters->stopped++;
        return TRUE;
    }

    int m_iValue = 0;

private:
    Counters* m_pCounters;
};

class CTestMgr : public CMemberMgrBase
{
public:
    explicit CTestMgr(u32 dwTotal) : CMemberMgrBase(dwTotal)
    {
        CreateMemoryPool(sizeof(CTestMember), 16, 0, 0, 0);
    }

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override
    {
        if (dwCond == 1)
        {
            return nullptr;
        }
        return new (GetMemPoolIndex()) CTestMember(&m_stCounters);
    }

    i32 Alloc() { return AllocIndex2(0, nullptr); }

    Counters m_stCounters;
};

u32 LastError()
{
    return GetCoreGlobalCtrl()->GetLastError();
}

} // namespace

// One script of allocations and frees per row; 'a' allocates and expects the
// handle, 'f' frees a handle.
TEST(MemberTable, HandleSequences)
{
    struct Step { char op; i32 value; };
    struct Case { const char* name; u32 capacity; std::vector<Step> steps; };
    std::vector<Case> cases;
    {
        // First free, then the cursor runs on to the end of the range of 16
        // and wraps to the freed slot.
        Case c{"first free and wrap", 100, {{'a', 0}, {'a', 1}, {'a', 2}, {'f', 1}}};
        for (int h = 3; h <= 15; ++h)
        {
            c.steps.push_back({'a', h});
        }
        c.steps.push_back({'a', 1});
        // Slots 0-15 are all in use: the range grows to 32.
        c.steps.push_back({'a', 16});
        c.steps.push_back({'a', 17});
        cases.push_back(c);
    }
    {
        // A full range with the cursor back at 0 grows the range.
        Case c{"full range grows", 40, {}};
        for (int h = 0; h < 16; ++h)
        {
            c.steps.push_back({'a', h});
        }
        c.steps.push_back({'f', 15});
        c.steps.push_back({'a', 15});  // cursor wrapped to 0 after 15
        c.steps.push_back({'a', 16});
        cases.push_back(c);
    }
    {
        Case c{"full table", 5, {{'a', 0}, {'a', 1}, {'a', 2}, {'a', 3}, {'a', 4}, {'a', -1}, {'f', 2}, {'a', 2},
                                 {'a', -1}}};
        cases.push_back(c);
    }
    for (const Case& c : cases)
    {
        CTestMgr mgr(c.capacity);
        ASSERT_TRUE(mgr.CheckResource()) << c.name;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& s = c.steps[i];
            if (s.op == 'a')
            {
                i32 h = mgr.Alloc();
                EXPECT_EQ(s.value, h) << c.name << " step " << i;
                if (h < 0)
                {
                    EXPECT_EQ(46u, LastError()) << c.name;
                }
                else
                {
                    EXPECT_EQ(h, mgr.GetMember(h)->GetIndex());
                }
            }
            else
            {
                EXPECT_TRUE(mgr.FreeIndex(s.value, TRUE)) << c.name << " step " << i;
            }
        }
    }
}

TEST(MemberTable, LockAndFreeCodes)
{
    CTestMgr mgr(5);
    struct Case { const char* name; std::function<BOOL()> call; u32 error; };
    // Empty table: every lock and free fails with 12.
    const Case empty[] = {
        {"LockMember empty", [&] { return mgr.LockMember(0); }, 12},
        {"ReadLockMember empty", [&] { return mgr.ReadLockMember(0); }, 12},
        {"FreeIndex empty", [&] { return mgr.FreeIndex(0, TRUE); }, 12},
    };
    for (const Case& c : empty)
    {
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(c.error, LastError()) << c.name;
    }
    ASSERT_EQ(0, mgr.Alloc());
    const Case withOne[] = {
        {"LockMember beyond", [&] { return mgr.LockMember(5); }, 46},
        {"LockMember negative", [&] { return mgr.LockMember(-1); }, 17},
        {"ReadLockMember beyond", [&] { return mgr.ReadLockMember(5); }, 17},
        {"ReadLockMember negative", [&] { return mgr.ReadLockMember(-3); }, 17},
        {"LockMember never used", [&] { return mgr.LockMember(3); }, 12},
        {"ReadLockMember never used", [&] { return mgr.ReadLockMember(3); }, 12},
        {"FreeIndex negative", [&] { return mgr.FreeIndex(-1, TRUE); }, 17},
        {"FreeIndex beyond", [&] { return mgr.FreeIndex(46, TRUE); }, 46},
        {"FreeIndex never used", [&] { return mgr.FreeIndex(2, TRUE); }, 12},
    };
    for (const Case& c : withOne)
    {
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(c.error, LastError()) << c.name;
    }
    // Unlocks out of range or without a slot lock fail without a code.
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(mgr.UnlockMember(7));
    EXPECT_FALSE(mgr.ReadUnlockMember(-1));
    EXPECT_FALSE(mgr.TryLockMember(3));
    EXPECT_EQ(0u, LastError());
    EXPECT_EQ(nullptr, mgr.GetMember(-1));
    EXPECT_EQ(nullptr, mgr.GetMember(5));
    EXPECT_EQ(nullptr, mgr.GetMember(3));

    // A slot that held a member keeps its lock while empty.
    ASSERT_EQ(1, mgr.Alloc());
    EXPECT_TRUE(mgr.FreeIndex(1, FALSE));
    EXPECT_TRUE(mgr.LockMember(1));
    EXPECT_EQ(nullptr, mgr.GetMember(1));
    EXPECT_TRUE(mgr.UnlockMember(1));
    EXPECT_TRUE(mgr.ReadLockMember(0));
    EXPECT_NE(nullptr, mgr.GetMember(0));
    EXPECT_TRUE(mgr.ReadUnlockMember(0));
    EXPECT_TRUE(mgr.TryLockMember(0));
    EXPECT_TRUE(mgr.UnlockMember(0));
    EXPECT_EQ(1u, mgr.GetCurrNum());
    EXPECT_EQ(5u, mgr.GetTotalNum());
    EXPECT_FALSE(mgr.IsFull());
}

// Slot locks come in blocks: every slot of a table spanning several blocks
// (the last one partial) has a lock of its own.
TEST(MemberTable, EverySlotHasItsOwnLockAcrossBlocks)
{
    const u32 dwTotal = 3 * MEMBER_MGR_LOCK_CHUNK + 9;
    CTestMgr mgr(dwTotal);
    ASSERT_TRUE(mgr.CheckResource());
    for (u32 i = 0; i < dwTotal; ++i)
    {
        ASSERT_EQ((i32)i, mgr.Alloc());
    }
    // One slot held at a time: from another thread, exactly that slot is busy.
    std::vector<u32> vecWrong;
    for (u32 dwHeld = 0; dwHeld < dwTotal; ++dwHeld)
    {
        ASSERT_TRUE(mgr.LockMember((i32)dwHeld));
        std::thread other([&] {
            for (u32 i = 0; i < dwTotal; ++i)
            {
                BOOL bGot = mgr.TryLockMember((i32)i);
                if (bGot)
                {
                    mgr.UnlockMember((i32)i);
                }
                if ((bGot != FALSE) == (i == dwHeld))
                {
                    vecWrong.push_back(dwHeld * 1000 + i);
                }
            }
        });
        other.join();
        EXPECT_TRUE(mgr.UnlockMember((i32)dwHeld));
    }
    EXPECT_TRUE(vecWrong.empty()) << "held slot * 1000 + slot seen wrong: " << vecWrong.front();
    // Freed and taken again, a slot keeps its lock; the table ends with live members.
    EXPECT_TRUE(mgr.FreeIndex(MEMBER_MGR_LOCK_CHUNK, FALSE));
    EXPECT_EQ((i32)MEMBER_MGR_LOCK_CHUNK, mgr.Alloc());
    EXPECT_TRUE(mgr.LockMember(MEMBER_MGR_LOCK_CHUNK));
    EXPECT_TRUE(mgr.UnlockMember(MEMBER_MGR_LOCK_CHUNK));
}

TEST(MemberTable, StartFailureAndStopOnFree)
{
    CTestMgr mgr(8);
    GetCoreGlobalCtrl()->SetLastError(0);
    EXPECT_EQ(-1, mgr.AllocIndex2(0, (void*)1));
    EXPECT_EQ(77u, LastError()) << "the error Start left";
    EXPECT_EQ(0u, mgr.GetCurrNum());
    EXPECT_EQ(0, mgr.m_stCounters.stopped.load()) << "a failed start is not stopped";
    EXPECT_EQ(1, mgr.m_stCounters.deleted.load());

    EXPECT_EQ(-1, mgr.AllocIndex2(1, nullptr));
    EXPECT_EQ(41u, LastError()) << "NewMemoryObject failed";

    // The failed start freed its slot; the next member reuses handle 0's
    // neighbour order as the cursor moved on.
    i32 a = mgr.Alloc();
    i32 b = mgr.Alloc();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(mgr.FreeIndex(a, TRUE));
    EXPECT_EQ(1, mgr.m_stCounters.stopped.load());
    EXPECT_TRUE(mgr.FreeIndex(b, FALSE));
    EXPECT_EQ(1, mgr.m_stCounters.stopped.load());
    EXPECT_EQ(3, mgr.m_stCounters.deleted.load());
}

TEST(MemberTable, DestructorStopsLiveMembers)
{
    Counters* pCounters = nullptr;
    {
        auto* pMgr = new CTestMgr(64);
        pCounters = new Counters;
        for (int i = 0; i < 20; ++i)
        {
            ASSERT_EQ(i, pMgr->AllocIndex(new (pMgr->GetMemPoolIndex()) CTestMember(pCounters)));
        }
        pMgr->FreeIndex(4, TRUE);
        delete pMgr;
    }
    EXPECT_EQ(20, pCounters->stopped.load());
    EXPECT_EQ(20, pCounters->deleted.load());
    delete pCounters;
}

TEST(MemberTable, MemberWithoutPrivatePart)
{
    CTestMgr mgr(4);
    EXPECT_TRUE(mgr.CreateMemoryPool(0, 0, 0, 0, 0)) << "size 0 makes nothing";
    Counters counters;
    CTestMember* p = new (-1) CTestMember(&counters);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->CheckResource());
    EXPECT_EQ(-1, p->GetIndex());
    EXPECT_TRUE(p->SetIndex(3));
    EXPECT_EQ(3, p->GetIndex());
    delete p;
}

// Many threads allocate, lock (shared and exclusive) and free at once.
TEST(MemberTable, ConcurrentAllocLockFree)
{
    CTestMgr mgr(256);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&] {
            std::vector<i32> mine;
            for (int i = 0; i < 400; ++i)
            {
                if (mine.size() < 20 && i % 3 != 2)
                {
                    i32 h = mgr.Alloc();
                    if (h < 0)
                    {
                        failures++;
                        continue;
                    }
                    mine.push_back(h);
                }
                else if (!mine.empty())
                {
                    i32 h = mine.back();
                    mine.pop_back();
                    if (!mgr.FreeIndex(h, TRUE))
                    {
                        failures++;
                    }
                }
                for (i32 h : mine)
                {
                    if (mgr.ReadLockMember(h))
                    {
                        CMemberBase* m = mgr.GetMember(h);
                        if (m == nullptr || m->GetIndex() != h)
                        {
                            failures++;
                        }
                        mgr.ReadUnlockMember(h);
                    }
                    if (mgr.LockMember(h))
                    {
                        static_cast<CTestMember*>(mgr.GetMember(h))->m_iValue++;
                        mgr.UnlockMember(h);
                    }
                }
            }
            for (i32 h : mine)
            {
                mgr.FreeIndex(h, FALSE);
            }
        });
    }
    for (auto& th : threads)
    {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, mgr.GetCurrNum());
    EXPECT_EQ(mgr.m_stCounters.started.load(), mgr.m_stCounters.deleted.load());
}
