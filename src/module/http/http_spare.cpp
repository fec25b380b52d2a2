// Spare HTTP/1.1 request parsers and reply builders.
#include "http/http_spare.h"

#include <atomic>
#include <new>

#include "http/http_request_parser.h"
#include "http/http_server_pack.h"
#include "zem_sysutil.h"

namespace {

using Ostrix::CHTTPClientReqParse;
using Ostrix::CHttpServerPack;

// One group of slots, on a cache line of its own. A slot is taken by
// exchanging it with nullptr and filled by a compare-exchange from nullptr,
// so an object is in at most one slot and only one thread takes it.
struct alignas(64) SpareGroup
{
    // Both arrays start out all nullptr, since g_astGroup has static storage, so the first takes
    // find nothing and fall through to the heap.
    std::atomic<CHTTPClientReqParse*> apParser[HTTP_SPARE_PER_GROUP];
    std::atomic<CHttpServerPack*>     apPack[HTTP_SPARE_PER_GROUP];
};

SpareGroup g_astGroup[HTTP_SPARE_MAX_GROUPS];
std::atomic<u32> g_dwNextGroup{0};
// ~0u marks a thread that has not picked a group yet; a real group number is at most 63.
thread_local u32 t_dwGroup = ~0u;

u32 GroupCount()
{
    // Worked out once, on the first call. A count of 0 processors gives 1 group, 8 give 8 and 128
    // give 64, so the result can be a divisor and stays within g_astGroup.
    static const u32 s_dwGroups = [] {
        u32 dwCpu = ZEM_GetCPUNumber();
        return dwCpu == 0 ? 1u : dwCpu > HTTP_SPARE_MAX_GROUPS ? (u32)HTTP_SPARE_MAX_GROUPS : dwCpu;
    }();
    return s_dwGroups;
}

// The calling thread's group: threads are spread over the groups in turn.
SpareGroup& MyGroup()
{
    // The choice is made once per thread and then kept. With 4 groups, the fifth thread to arrive
    // gets 4 % 4 = 0 and shares the first thread's group.
    if (t_dwGroup == ~0u) {
        t_dwGroup = g_dwNextGroup.fetch_add(1, std::memory_order_relaxed) % GroupCount();
    }
    return g_astGroup[t_dwGroup];
}

template <class T>
T* TakeSlot(std::atomic<T*>* aSlot)
{
    // The plain load skips empty slots without writing to the cache line. Another thread may empty
    // the slot before the exchange, so its result is tested again and the scan goes on. The
    // acquire pairs with the release in PutSlot, which makes the giver's clean-up visible here.
    for (u32 i = 0; i < HTTP_SPARE_PER_GROUP; ++i) {
        if (aSlot[i].load(std::memory_order_relaxed) != nullptr) {
            T* p = aSlot[i].exchange(nullptr, std::memory_order_acquire);
            if (p != nullptr) return p;
        }
    }
    return nullptr;
}

template <class T>
bool PutSlot(std::atomic<T*>* aSlot, T* p)
{
    for (u32 i = 0; i < HTTP_SPARE_PER_GROUP; ++i) {
        // Set anew for each slot, because a failed compare-exchange overwrites it with the pointer
        // it found.
        T* pEmpty = nullptr;
        if (aSlot[i].load(std::memory_order_relaxed) == nullptr &&
            aSlot[i].compare_exchange_strong(pEmpty, p, std::memory_order_release, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace Ostrix {

CHTTPClientReqParse* HttpSpare_TakeParser()
{
    CHTTPClientReqParse* p = TakeSlot(MyGroup().apParser);
    return p != nullptr ? p : new (std::nothrow) CHTTPClientReqParse();
}

void HttpSpare_GiveParser(CHTTPClientReqParse* pParser)
{
    if (pParser == nullptr) return;
    // Recycle must come before PutSlot: once the pointer is in a slot, another thread may already
    // be using the parser.
    if (!pParser->Recycle() || !PutSlot(MyGroup().apParser, pParser)) delete pParser;
}

CHttpServerPack* HttpSpare_TakePack()
{
    CHttpServerPack* p = TakeSlot(MyGroup().apPack);
    return p != nullptr ? p : new (std::nothrow) CHttpServerPack();
}

void HttpSpare_GivePack(CHttpServerPack* pPack)
{
    if (pPack == nullptr) return;
    pPack->Reset();
    if (!PutSlot(MyGroup().apPack, pPack)) delete pPack;
}

void HttpSpare_Release()
{
    // Visits the slots of all groups, not just the calling thread's. If a slot is emptied between
    // load and exchange, delete gets nullptr, which does nothing.
    for (u32 g = 0; g < GroupCount(); ++g) {
        for (u32 i = 0; i < HTTP_SPARE_PER_GROUP; ++i) {
            if (g_astGroup[g].apParser[i].load(std::memory_order_relaxed) != nullptr) {
                delete g_astGroup[g].apParser[i].exchange(nullptr, std::memory_order_acquire);
            }
            if (g_astGroup[g].apPack[i].load(std::memory_order_relaxed) != nullptr) {
                delete g_astGroup[g].apPack[i].exchange(nullptr, std::memory_order_acquire);
            }
        }
    }
}

u32 HttpSpare_Count()
{
    // A relaxed snapshot: while other threads take and give, the sum may match no single moment.
    u32 dwCount = 0;
    for (u32 g = 0; g < GroupCount(); ++g) {
        for (u32 i = 0; i < HTTP_SPARE_PER_GROUP; ++i) {
            dwCount += g_astGroup[g].apParser[i].load(std::memory_order_relaxed) != nullptr;
            dwCount += g_astGroup[g].apPack[i].load(std::memory_order_relaxed) != nullptr;
        }
    }
    return dwCount;
}

u32 HttpSpare_Cap()
{
    // With 4 groups this is 8 of one kind, so HttpSpare_Count can reach 16.
    return GroupCount() * HTTP_SPARE_PER_GROUP;
}

} // namespace Ostrix
