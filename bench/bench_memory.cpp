// Pooled allocation against malloc, and member lookup under a shared lock.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "member_mgr_base.h"
#include "base/memory/memory_mgr.h"

namespace {

// Times a 64-byte pool allocation against malloc, and a member lookup under a read lock, each with
// one and with eight threads. The pool manager, its pool index and the member manager are
// function-local statics, so the first caller builds them exactly once and all threads then
// contend for the same objects.
Ostrix::CMemoryMgr* Pools()
{
    static Ostrix::CMemoryMgr* s_pMgr = new Ostrix::CMemoryMgr;
    return s_pMgr;
}

i32 PoolIndex()
{
    static i32 s_iIndex = Pools()->CreateMemoryPool(64, 64, 0, 0, 0);
    return s_iIndex;
}

void BM_PoolAllocFree(benchmark::State& state)
{
    Ostrix::CMemoryMgr* pMgr = Pools();
    i32 iIndex = PoolIndex();
    for (auto _ : state)
    {
        void* p = pMgr->NewMemory(64, iIndex);
        benchmark::DoNotOptimize(p);
        pMgr->DelMemory(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolAllocFree)->Threads(1)->Threads(8)->UseRealTime();

void BM_MallocFree(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* p = std::malloc(64);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(8)->UseRealTime();

class CBenchMember : public Ostrix::CMemberBase
{
public:
    BOOL Start(void*) override { return TRUE; }
};

class CBenchMgr : public Ostrix::CMemberMgrBase
{
public:
    CBenchMgr() : CMemberMgrBase(1024)
    {
        // The loop runs in this constructor's body, where virtual calls already reach this class's
        // NewMemoryObject; during the base constructor they would not.
        for (int i = 0; i < 1024; ++i)
        {
            AllocIndex2(0, nullptr);
        }
    }
    Ostrix::CMemberBase* NewMemoryObject(uintptr_t) override { return new (-1) CBenchMember; }
};

void BM_MemberLookupSharedLock(benchmark::State& state)
{
    static CBenchMgr* s_pMgr = new CBenchMgr;
    // Threads start 97 handles apart, thread 3 at 291, so they do not begin on the same member.
    i32 h = (i32)(state.thread_index() * 97) % 1024;
    for (auto _ : state)
    {
        s_pMgr->ReadLockMember(h);
        benchmark::DoNotOptimize(s_pMgr->GetMember(h));
        s_pMgr->ReadUnlockMember(h);
        // The mask works as a modulo because 1024 is a power of two: 1023 is followed by 0.
        h = (h + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemberLookupSharedLock)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
