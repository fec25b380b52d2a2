// Core heap, fixed-unit memory pools and the indexed memory manager.
#include "base/memory/memory_mgr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_heap.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace {

// Hands out memory straight from the C heap or as fixed-size units of indexed pools. The manager
// keeps a description per index, builds the pool on first use and writes the index into the header
// before each block, so that a free finds its way back. A pool keeps a table of units under its
// mutex; in front of it each thread has a small cache of units, refilled from the table and
// spilled back to it. Cached units stay marked in use in the table. Locks are taken in the order
// manager, cache registry, pool, single cache.
BOOL PoolsOn()
{
    return GetCoreGlobalCtrl()->IsUseMemPool();
}

// Trace lines of id 12 are written on every allocation and free; the test
// keeps the formatting call off those paths while the id is not enabled.
BOOL TraceOn()
{
    // The control object is looked up once, on the first call, and the pointer is kept for the
    // rest of the process.
    static Ostrix::CCoreGlobalCtrlBase* s_pCtrl = GetCoreGlobalCtrl();
    return s_pCtrl->IsTraceID(MEMPOOL_TRACE_ID);
}

// The arguments are evaluated only while the trace id is on, so a call with a cost or a lock
// inside them is skipped otherwise. The do/while makes the macro a single statement that is usable
// in an unbraced if.
#define MEM_TRACE(...)                                     \
    do                                                     \
    {                                                      \
        if (TraceOn())                                     \
            Log_WriteTrace(MEMPOOL_TRACE_ID, __VA_ARGS__); \
    } while (0)

} // namespace

// The block comes back uninitialised, so callers that rely on zeroes, such as the manager's
// tables, clear it themselves. It must be given back through Memory_DelArray.
void* Memory_NewArray(u32 dwSize)
{
    // malloc(0) may give NULL; a zero-byte request still gets a valid block.
    void* p = std::malloc(dwSize != 0 ? dwSize : 1);
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

void Memory_DelArray(void* pMemory)
{
    // Freeing a null pointer does nothing, which lets the manager's constructor pass both tables
    // here when only one of them was allocated.
    std::free(pMemory);
}

void Memory_ReturnFree()
{
    ZEM_Heap_ReturnFree();
}

// Rounds the size up to a power of two from 32 on and returns the class that serves it: 32 gives
// the first class, 33 the second, and 100 goes 32, 64, 128 to the third. Zero and sizes above the
// maximum have no class and give -1.
i32 Memory_GetBlockClass(u32 dwSize)
{
    if (dwSize == 0 || dwSize > MEMPOOL_BLOCK_MAX_SIZE)
    {
        return -1;
    }
    i32 iClass = MEMPOOL_CLASS_BLOCK_FIRST;
    u32 dwBlock = 32;
    while (dwBlock < dwSize)
    {
        dwBlock <<= 1;
        ++iClass;
    }
    return iClass;
}

// Inverse of Memory_GetBlockClass: the first class gives 32, the third 32 << 2 = 128. An index
// outside the block classes gives 0, which is no valid block size.
u32 Memory_GetBlockClassSize(i32 iClass)
{
    if (iClass < MEMPOOL_CLASS_BLOCK_FIRST || iClass > MEMPOOL_CLASS_BLOCK_LAST)
    {
        return 0;
    }
    return 32u << (iClass - MEMPOOL_CLASS_BLOCK_FIRST);
}

namespace Ostrix {

// ---------------------------------------------------------------- CMemPool

__thread MEM_POOL_CACHE* g_tlsMemPoolCache[MEMPOOL_CACHE_SLOTS];

namespace {

// Serialises the attachment and detachment of caches against the end of a
// pool. Order: registry, pool mutex.
zem::zem_cs_mutex& CacheRegistry()
{
    // The mutex is allocated once and not deleted, because threads can still detach their caches
    // while static objects are being destroyed at process end.
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}

// Units at most 64 KB in total per thread and pool are cached.
const u32 CACHE_BYTES = 65536;

// Set once the calling thread's caches are torn down.
__thread bool t_bCachesGone = false;

} // namespace

// Gives the calling thread's caches back at its end.
struct MEM_POOL_THREAD_CACHES
{
    // The value itself carries no information. Writing it in CreateCache makes the thread
    // construct its t_stCaches object, and that registers the destructor which returns the caches
    // at thread end.
    bool bArmed = false;

    // Gives the cached units back to a live pool and frees the cache.
    static void Detach(MEM_POOL_CACHE* pCache)
    {
        // Holding the registry keeps the pool alive between reading its pointer and locking its
        // mutex, since the pool's destructor needs the registry too.
        zem::zem_guard guard(CacheRegistry());
        CMemPool* pPool = pCache->Pool();
        // A null pool means the pool has ended and freed its chunks. The guard then gets no mutex,
        // the cached addresses are dropped untouched, and the record alone is freed.
        zem::zem_guard oLock((pPool != nullptr) ? &pPool->m_stMutex : nullptr);
        if (oLock.IsLocked())
        {
            for (u32 i = 0; i < pCache->Count(); ++i)
            {
                // Cached units still count as in use in the table, so each must be marked free
                // here or its chunk could not be released.
                pPool->TableFreeLocked(pCache->pUnit[i]);
            }
            pCache->SetCount(0);
            pCache->pPool.store((CMemPool*)nullptr, std::memory_order_release);
            // The list is doubly linked so that a cache can leave it without a walk. This happens
            // under the pool mutex, which StealCachesLocked and GetActualUse rely on while they
            // walk the list.
            if (pCache->pPrev != nullptr)
                pCache->pPrev->pNext = pCache->pNext;
            else
                pPool->m_pCacheList = pCache->pNext;
            if (pCache->pNext != nullptr)
                pCache->pNext->pPrev = pCache->pPrev;
            oLock.release();
        }
        // By now the record is in no pool's list, so no other thread can reach it.
        std::free(pCache);
    }

    ~MEM_POOL_THREAD_CACHES()
    {
        // Frees made later in this thread's end go straight to the tables.
        t_bCachesGone = true;
        for (MEM_POOL_CACHE*& pCache : g_tlsMemPoolCache)
        {
            if (pCache != nullptr)
            {
                MEM_POOL_CACHE* p = pCache;
                // The slot is emptied before the record is freed, so a lookup by this thread
                // cannot return a cache that is going away.
                pCache = nullptr;
                Detach(p);
            }
        }
    }
};

namespace {
// One object per thread, there for its destructor. A thread that never creates a cache does not
// touch it and has nothing to return.
thread_local MEM_POOL_THREAD_CACHES t_stCaches;
}

CMemPool::CMemPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
                   u32 bReleaseOnEmpty, i32 iReleaseInterval)
    : m_pUnit(nullptr), m_dwUnitTableSize(0), m_dwFirstFree(0), m_dwMaxAllocCount(dwMaxAllocCount),
      m_dwAllocFromSysCount(0), m_dwActualUse(0), m_dwUnitSize(0), m_dwOnceAllocMemSize(0),
      m_dwOnceAllocUnitNum(dwOnceAllocCount != 0 ? dwOnceAllocCount : MEMPOOL_DEFAULT_ONCE_COUNT),
      m_dwMaxMemberSize(dwMaxMemberSize), m_bValid(FALSE), m_bReleaseOnEmpty(bReleaseOnEmpty),
      m_iReleaseInterval(iReleaseInterval != 0 ? iReleaseInterval : MEMPOOL_DEFAULT_INTERVAL),
      m_iReleaseCountDown(0), m_dwCacheMax(0), m_pCacheList(nullptr)
{
    // The countdown starts at the full interval, so the first timer passes do not release
    // anything. A negative interval is kept as it is and turns timed release off in
    // IsTimeToRelease.
    m_iReleaseCountDown = m_iReleaseInterval;
    if (m_dwMaxAllocCount == 0)
    {
        m_dwMaxAllocCount = MEMPOOL_DEFAULT_MAX_COUNT;
    }
    // Payloads are rounded up to 16 bytes before the header is added: 100 becomes 115 / 16 * 16 =
    // 112. The sums are done in 64 bits so that large sizes reach the check below without
    // wrapping.
    u64 qwUnit = ((u64)dwMaxMemberSize + 15u) / 16u * 16u + MEMPOOL_BLOCK_HEADER;
    u64 qwChunk = qwUnit * m_dwOnceAllocUnitNum;
    if (qwChunk > 0x7FFFFFFFull)
    {
        return;  // a chunk must fit the 32-bit size words
    }
    m_dwUnitSize = (u32)qwUnit;
    m_dwOnceAllocMemSize = (u32)qwChunk;
    // A pool that frees everything when empty must see every free at once.
    if (!m_bReleaseOnEmpty)
    {
        // Larger units mean fewer cached ones: a unit of 20000 bytes gives 65536 / 20000 = 3, and
        // one above 65536 gives 0, which sends every call straight to the table.
        u32 dwMax = CACHE_BYTES / m_dwUnitSize;
        m_dwCacheMax = dwMax < (u32)MEM_POOL_CACHE::MAX_UNITS ? dwMax : (u32)MEM_POOL_CACHE::MAX_UNITS;
    }
    if (ZEM_MutexCreate(&m_stMutex, 0) == 0)
    {
        // Stays FALSE after an oversized chunk or a failed mutex. The locking methods then do no
        // work, and the destructor skips the mutex.
        m_bValid = TRUE;
    }
}

CMemPool::~CMemPool()
{
    if (m_bValid)
    {
        // Same order as in Detach: registry first, then the pool. With both held, no cache can
        // join or leave the list while its entries are cut off from the pool.
        zem::zem_guard guard(CacheRegistry());
        zem::zem_guard oLock(&m_stMutex);
        // Threads keep their cache records; they only lose this pool.
        for (MEM_POOL_CACHE* pCache = m_pCacheList; pCache != nullptr; pCache = pCache->pNext)
        {
            pCache->pPool.store((CMemPool*)nullptr, std::memory_order_release);
        }
        m_pCacheList = nullptr;
        FreeAllChunks();
        // The mutex must be unlocked before it is destroyed.
        oLock.release();
        ZEM_MutexDestroy(&m_stMutex);
        m_bValid = FALSE;
    }
    std::free(m_pUnit);
    m_pUnit = nullptr;
}

// Frees every chunk, including units that are still handed out or cached, so callers make sure
// that nobody uses them any more. The table itself is kept, zeroed, and serves the next growth.
void CMemPool::FreeAllChunks()
{
    // The step is one chunk because only the first unit of each carries an address that came from
    // the allocator; the others point into the same chunk.
    for (u32 i = 0; i < m_dwAllocFromSysCount; i += m_dwOnceAllocUnitNum)
    {
        std::free(m_pUnit[i].pAddr);
    }
    if (m_pUnit != nullptr)
    {
        std::memset(m_pUnit, 0, sizeof(MEM_POOL_UNIT) * m_dwUnitTableSize);
    }
    m_dwAllocFromSysCount = 0;
    m_dwActualUse.store(0u, std::memory_order_relaxed);
    m_dwFirstFree = 0;
}

// First free unit of the table, growing by one chunk when none is free.
// Called with the pool mutex held; *pbFull tells that the maximum stopped it.
void* CMemPool::TableAllocLocked(BOOL* pbFull)
{
    *pbFull = FALSE;
    // No unit below m_dwFirstFree is free, so the scan can start there and still finds the lowest
    // free one.
    u32 dwIndex = m_dwFirstFree;
    for (;;)
    {
        while (dwIndex < m_dwAllocFromSysCount && m_pUnit[dwIndex].byInUse == 1)
        {
            ++dwIndex;
        }
        if (dwIndex < m_dwAllocFromSysCount)
        {
            break;
        }
        // The maximum is tested before a chunk is added, and chunks are added whole. With a
        // maximum of 100 and 64 units per chunk the pool grows to 64, then to 128, and stops
        // there.
        if (m_dwAllocFromSysCount >= m_dwMaxAllocCount)
        {
            *pbFull = TRUE;
            return nullptr;
        }
        // After idle chunks were released the table is longer than the units in it; the zeroed
        // entries at its end are then used without a resize. Both numbers are multiples of the
        // chunk's unit count, so a whole chunk fits.
        if (m_dwUnitTableSize <= m_dwAllocFromSysCount)
        {
            u32 dwNewSize = m_dwAllocFromSysCount + m_dwOnceAllocUnitNum;
            MEM_TRACE("[0x%lX]CMemPool::NewAlloc, size[%d], resize[%d]", LogPtr(this),
                           m_dwUnitTableSize, dwNewSize);
            // The result goes into a separate pointer, so on failure the old table stays valid and
            // the pool keeps working with the units it has.
            MEM_POOL_UNIT* pNew = (MEM_POOL_UNIT*)std::realloc(m_pUnit, sizeof(MEM_POOL_UNIT) * dwNewSize);
            if (pNew == nullptr)
            {
                MEM_TRACE(
                               "[0x%lX]CMemPool::NewAlloc, MEM_POOL_ERROR_EXCEPTION, dwUseSize[%d], "
                               "m_dwAllocFromSysCount[%d]",
                               LogPtr(this), dwNewSize, m_dwAllocFromSysCount);
                return nullptr;
            }
            std::memset(pNew + m_dwUnitTableSize, 0, sizeof(MEM_POOL_UNIT) * (dwNewSize - m_dwUnitTableSize));
            m_pUnit = pNew;
            m_dwUnitTableSize = dwNewSize;
        }
        u8* pChunk = (u8*)std::aligned_alloc(16, m_dwOnceAllocMemSize);
        // *pbFull is still FALSE here: lack of system memory is told apart from reaching the
        // maximum, and NewAlloc empties the caches only for the latter.
        if (pChunk == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CMemPool::NewAlloc(), pAddrToUse == NULL, m_dwAllocFromSysCount[%d]",
                      LogPtr(this), m_dwAllocFromSysCount);
            return nullptr;
        }
        // Addresses rise with the index inside a chunk. The binary search in TableFreeLocked
        // depends on this order.
        for (u32 k = 0; k < m_dwOnceAllocUnitNum; ++k)
        {
            u8* pUnit = pChunk + (size_t)k * m_dwUnitSize;
            // The unit's first header word names its pool; frees check it.
            CMemPool* pSelf = this;
            std::memcpy(pUnit, &pSelf, sizeof(pSelf));
            m_pUnit[m_dwAllocFromSysCount + k].pAddr = pUnit;
            m_pUnit[m_dwAllocFromSysCount + k].byInUse = 0;
            m_pUnit[m_dwAllocFromSysCount + k].byPagesBack = 0;
        }
        // The loop goes round once more and finds the first unit of the new chunk, as dwIndex
        // already stands at the old count.
        m_dwAllocFromSysCount += m_dwOnceAllocUnitNum;
    }
    m_pUnit[dwIndex].byInUse = 1;
    m_pUnit[dwIndex].byPagesBack = 0;
    m_dwFirstFree = dwIndex + 1;
    m_dwActualUse.fetch_add(1, std::memory_order_relaxed);
    u8* pAddr = m_pUnit[dwIndex].pAddr;
    MEM_TRACE("[0x%lX]CMemPool::NewAlloc, m_dwUnitSize[%d], index[%d], Addr[0x%lX]",
                   LogPtr(this), m_dwUnitSize, dwIndex, LogPtr(pAddr));
    return pAddr;
}

// Takes a unit from the table, without the thread caches. When the maximum is reached, units lying
// idle in caches are pulled back and the table is tried once more before the call gives up. The
// address returned is the start of the unit, header included.
void* CMemPool::NewAlloc()
{
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return nullptr;
    }
    BOOL bFull = FALSE;
    void* pAddr = TableAllocLocked(&bFull);
    if (pAddr == nullptr && bFull && StealCachesLocked())
    {
        pAddr = TableAllocLocked(&bFull);
    }
    oLock.release();
    if (pAddr == nullptr && bFull)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CMemPool::NewAlloc, MEM_POOL_ERROR_NOMOREBUF", LogPtr(this));
    }
    return pAddr;
}

// Marks a unit free in the table; FALSE when the address is not a unit of
// this pool that is handed out. Called with the pool mutex held.
BOOL CMemPool::TableFreeLocked(u8* pAddr)
{
    // Chunks are in no address order among themselves, so they are tried one by one, and the
    // binary search runs inside the one that contains the address. An address in the middle of a
    // unit matches no entry and stays unfound.
    i64 iFound = -1;
    for (u32 dwChunk = 0; dwChunk < m_dwAllocFromSysCount; dwChunk += m_dwOnceAllocUnitNum)
    {
        u8* pBase = m_pUnit[dwChunk].pAddr;
        if (pAddr < pBase || pAddr >= pBase + m_dwOnceAllocMemSize)
        {
            continue;
        }
        i64 iLow = dwChunk;
        i64 iHigh = (i64)dwChunk + m_dwOnceAllocUnitNum - 1;
        while (iLow <= iHigh)
        {
            i64 iMid = (iLow + iHigh) / 2;
            if (m_pUnit[iMid].pAddr == pAddr)
            {
                iFound = iMid;
                break;
            }
            if (m_pUnit[iMid].pAddr < pAddr)
                iLow = iMid + 1;
            else
                iHigh = iMid - 1;
        }
        break;
    }
    // A unit that is not handed out is not found either: a second free must
    // not lower the count again.
    if (iFound < 0 || m_pUnit[iFound].byInUse != 1)
    {
        return FALSE;
    }
    m_pUnit[iFound].byInUse = 0;
    // Lowering the mark keeps the rule that nothing below it is free, and makes the next
    // allocation reuse the lowest unit.
    if ((u32)iFound < m_dwFirstFree)
    {
        m_dwFirstFree = (u32)iFound;
    }
    m_dwActualUse.fetch_sub(1, std::memory_order_relaxed);
    MEM_TRACE("[0x%lX]CMemPool::DelAlloc, Release, dwAllocIndex[%d], Addr[0x%lX]",
                   LogPtr(this), (i32)iFound, LogPtr(pAddr));
    return TRUE;
}

void CMemPool::DelAlloc(void* lpAddr)
{
    if (lpAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemPool::DelAlloc, lpAddr == NULL");
        return;
    }
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return;
    }
    if (!TableFreeLocked((u8*)lpAddr))
    {
        // The lock is dropped first so that logging does not hold up other threads.
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CMemPool::DelAlloc, Memory not Find, lpAddr[0x%lX], m_dwUnitSize[%d]",
                  LogPtr(this), LogPtr(lpAddr), m_dwUnitSize);
        return;
    }
    // The count includes cached units, so 0 means that no unit is out anywhere. Pools of this kind
    // have no caches, hence every free arrives here and the last one is noticed at once.
    if (m_bReleaseOnEmpty && m_dwActualUse.load(std::memory_order_relaxed) == 0)
    {
        FreeAllChunks();
    }
}

// Runs on the thread that owns the cache, with the pool mutex held. The owner is busy here and
// StealCachesLocked needs the same mutex, so the cache's own lock is not needed.
void CMemPool::FlushOwnCacheLocked(MEM_POOL_CACHE* pCache)
{
    pCache->bFlushReq.store(0u, std::memory_order_relaxed);
    for (u32 i = 0; i < pCache->Count(); ++i)
    {
        TableFreeLocked(pCache->pUnit[i]);
    }
    pCache->SetCount(0);
}

// Exhausted: every thread's cached units go back to the table now (their
// owners may be idle). TRUE when any came back. Pool mutex held.
BOOL CMemPool::StealCachesLocked()
{
    BOOL bAny = FALSE;
    for (MEM_POOL_CACHE* pCache = m_pCacheList; pCache != nullptr; pCache = pCache->pNext)
    {
        if (pCache->Count() == 0)
        {
            continue;
        }
        // Owners push and pop under this lock without the pool mutex, so it must be held while
        // another thread empties their cache. The pool mutex is already held; owners therefore
        // release theirs before they lock a cache.
        pCache->Lock();
        for (u32 i = 0; i < pCache->Count(); ++i)
        {
            bAny |= TableFreeLocked(pCache->pUnit[i]);
        }
        pCache->SetCount(0);
        pCache->Unlock();
    }
    return bAny;
}

// Returns the calling thread's cache for this pool, creating it on demand. Once the thread's
// caches are torn down none is created any more, as nothing would return it; callers take null as
// a sign to use the table directly.
MEM_POOL_CACHE* CMemPool::FindCache(BOOL bCreate)
{
    MEM_POOL_CACHE* pCache = MemPool_ThreadCache(this);
    if (pCache != nullptr || !bCreate || t_bCachesGone)
    {
        return pCache;
    }
    return CreateCache();
}

MEM_POOL_CACHE* CMemPool::CreateCache()
{
    // Cache-line aligned: owners write their caches on every call.
    MEM_POOL_CACHE* pCache = (MEM_POOL_CACHE*)std::aligned_alloc(alignof(MEM_POOL_CACHE), sizeof(MEM_POOL_CACHE));
    if (pCache == nullptr)
    {
        return nullptr;
    }
    // Zeroing gives an empty cache with null links, so the code below sets only what differs.
    std::memset((void*)pCache, 0, sizeof(MEM_POOL_CACHE));
    pCache->dwMax = m_dwCacheMax;
    pCache->dwMaxMemberSize = m_dwMaxMemberSize;
    {
        zem::zem_guard guard(CacheRegistry());
        zem::zem_guard oLock(&m_stMutex);
        if (!oLock.IsLocked())
        {
            std::free(pCache);
            return nullptr;
        }
        pCache->pPool.store(this, std::memory_order_release);
        // New caches go to the head of the list. pPrev stays null there, which is how Detach
        // recognises the head.
        pCache->pNext = m_pCacheList;
        if (m_pCacheList != nullptr)
        {
            m_pCacheList->pPrev = pCache;
        }
        m_pCacheList = pCache;
    }
    // The slot's earlier cache (another pool's, or one whose pool is gone)
    // goes back first.
    t_stCaches.bArmed = true;
    // A slot holds one cache, so two pools that share a slot push each other's cache out on the
    // same thread. The locks above are released by now: Detach takes the registry itself, and one
    // pool's mutex is never held while another's is taken.
    MEM_POOL_CACHE*& rSlot = g_tlsMemPoolCache[MemPool_CacheSlot(this)];
    MEM_POOL_CACHE* pOld = rSlot;
    rSlot = pCache;
    if (pOld != nullptr)
    {
        MEM_POOL_THREAD_CACHES::Detach(pOld);
    }
    return pCache;
}

// Moves up to half a cache of units that are free in the table into the
// cache, without growing the pool; the number moved. Pool mutex held.
u32 CMemPool::RefillCacheLocked(MEM_POOL_CACHE* pCache)
{
    // Filling only half leaves room for the frees that follow, which then need no spill at once. A
    // maximum of 1 gives 1 / 2 = 0, so such a cache is filled by frees alone.
    u32 dwWant = pCache->dwMax / 2;
    u32 dwCount = pCache->Count();
    u32 dwTaken = 0;
    u8* pTaken[MEM_POOL_CACHE::MAX_UNITS];
    for (u32 i = m_dwFirstFree; i < m_dwAllocFromSysCount && dwTaken < dwWant && dwCount + dwTaken < pCache->dwMax; ++i)
    {
        if (m_pUnit[i].byInUse == 0)
        {
            m_pUnit[i].byInUse = 1;
            m_pUnit[i].byPagesBack = 0;
            // Every entry between the old mark and i was in use, so the mark may move just past
            // the unit taken.
            m_dwFirstFree = i + 1;
            pTaken[dwTaken++] = m_pUnit[i].pAddr;
            MEM_TRACE("[0x%lX]CMemPool::NewAlloc, m_dwUnitSize[%d], index[%d], Addr[0x%lX]", LogPtr(this),
                      m_dwUnitSize, i, LogPtr(m_pUnit[i].pAddr));
        }
    }
    if (dwTaken == 0)
    {
        return 0;
    }
    // Units count as used from the moment they enter a cache. GetActualUse subtracts them again.
    m_dwActualUse.fetch_add(dwTaken, std::memory_order_relaxed);
    // The lowest unit on top: the next allocations stay first-fit.
    for (u32 k = dwTaken; k > 0; --k)
    {
        // Units 3, 5 and 7 are pushed as 7, 5, 3, and the pop at the end of the array gives 3
        // first.
        pCache->pUnit[dwCount++] = pTaken[k - 1];
    }
    pCache->SetCount(dwCount);
    return dwTaken;
}

// Usual case: pop a unit from the thread's own cache without the pool mutex. That mutex is taken
// when the cache is empty or a flush was asked for. If the cache still has nothing after the
// refill, NewAlloc goes to the table, which can also grow.
void* CMemPool::NewAllocCached()
{
    if (m_dwCacheMax != 0)
    {
        MEM_POOL_CACHE* pCache = FindCache(TRUE);
        if (pCache != nullptr)
        {
            zem::zem_guard oLock((pCache->FlushAsked() || pCache->Count() == 0) ? &m_stMutex : nullptr);
            if (oLock.IsLocked())
            {
                if (pCache->FlushAsked())
                {
                    FlushOwnCacheLocked(pCache);
                }
                RefillCacheLocked(pCache);
                // Released before the cache lock is taken; holding both is left to the thread that
                // empties foreign caches.
                oLock.release();
            }
            pCache->Lock();
            // The count is read again under the lock, because an exhausted pool may have emptied
            // this cache since the refill.
            u32 dwCount = pCache->Count();
            // The last unit in is the first out, so a recently freed unit, whose memory is likely
            // still in the processor cache, is reused first.
            u8* pAddr = dwCount > 0 ? pCache->pUnit[dwCount - 1] : nullptr;
            if (pAddr != nullptr)
            {
                pCache->SetCount(dwCount - 1);
            }
            pCache->Unlock();
            if (pAddr != nullptr)
            {
                return pAddr;
            }
        }
    }
    return NewAlloc();
}

// Returns FALSE only when the unit does not name this pool as its owner. Otherwise the unit goes
// into the thread's cache, or through DelAlloc into the table when there is no cache or no room in
// it.
BOOL CMemPool::DelAllocCached(void* lpAddr)
{
    CMemPool* pOwner = nullptr;
    if (lpAddr != nullptr)
    {
        // Reads the owner word that was written when the chunk was made. lpAddr must therefore
        // point at the start of the unit, not at the payload behind the header.
        std::memcpy(&pOwner, lpAddr, sizeof(pOwner));
    }
    if (pOwner != this)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CMemPool::DelAlloc, Memory not Find, lpAddr[0x%lX], m_dwUnitSize[%d]",
                  LogPtr(this), LogPtr(lpAddr), m_dwUnitSize);
        return FALSE;
    }
    if (m_dwCacheMax != 0)
    {
        MEM_POOL_CACHE* pCache = FindCache(TRUE);
        if (pCache != nullptr)
        {
            // Read without the cache lock and used just to decide whether the pool mutex is
            // needed; the decisions below work on a fresh count.
            u32 dwCount = pCache->Count();
            BOOL bFlush = pCache->FlushAsked();
            zem::zem_guard oLock((bFlush || dwCount >= m_dwCacheMax) ? &m_stMutex : nullptr);
            if (oLock.IsLocked())
            {
                if (bFlush)
                {
                    FlushOwnCacheLocked(pCache);
                }
                else
                {
                    // Full: the older half goes back to the table (read again:
                    // an exhausted pool may have taken the cache meanwhile).
                    dwCount = pCache->Count();
                    // With a maximum of 8 and 8 units cached, units 0 to 3 go back and 4 to 7 move
                    // down. With a maximum of 1 the spill is 0, the cache stays full and the unit
                    // is freed through DelAlloc below.
                    u32 dwSpill = dwCount >= m_dwCacheMax ? dwCount / 2 : 0;
                    for (u32 i = 0; i < dwSpill; ++i)
                    {
                        TableFreeLocked(pCache->pUnit[i]);
                    }
                    // Source and target can overlap, hence memmove and not memcpy.
                    std::memmove(pCache->pUnit, pCache->pUnit + dwSpill, sizeof(u8*) * (dwCount - dwSpill));
                    pCache->SetCount(dwCount - dwSpill);
                }
                oLock.release();
            }
            pCache->Lock();
            dwCount = pCache->Count();
            BOOL bCached = dwCount < m_dwCacheMax;
            if (bCached)
            {
                pCache->pUnit[dwCount] = (u8*)lpAddr;
                pCache->SetCount(dwCount + 1);
            }
            pCache->Unlock();
            if (bCached)
            {
                return TRUE;
            }
        }
    }
    DelAlloc(lpAddr);
    return TRUE;
}

// Gives back every chunk in which no unit is in use. The result counts units, not chunks.
u32 CMemPool::ReleaseIdleChunks()
{
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return 0;
    }
    // Units cached by threads that no longer free anything (an idle pool
    // thread after a burst) would keep their chunks: take them all back.
    StealCachesLocked();
    u32 dwReleased = 0;
    u32 dwChunk = 0;
    const u32 n = m_dwOnceAllocUnitNum;
    while (dwChunk < m_dwAllocFromSysCount)
    {
        BOOL bInUse = FALSE;
        for (u32 k = dwChunk; k < dwChunk + n; ++k)
        {
            if (m_pUnit[k].pAddr != nullptr && m_pUnit[k].byInUse == 1)
            {
                bInUse = TRUE;
                break;
            }
        }
        if (bInUse)
        {
            dwChunk += n;
            continue;
        }
        // This is the address the allocator returned for the whole chunk, so one call frees all
        // its units.
        std::free(m_pUnit[dwChunk].pAddr);
        u32 dwTail = m_dwAllocFromSysCount - (dwChunk + n);
        // Closes the gap in the table. With 64 units per chunk, 192 in total and the middle chunk
        // idle, the last 64 entries move to 64, the count drops to 128, and the loop looks at 64
        // again without advancing. Units may change their table index this way because frees
        // search by address.
        std::memmove(&m_pUnit[dwChunk], &m_pUnit[dwChunk + n], sizeof(MEM_POOL_UNIT) * dwTail);
        std::memset(&m_pUnit[m_dwAllocFromSysCount - n], 0, sizeof(MEM_POOL_UNIT) * n);
        m_dwAllocFromSysCount -= n;
        dwReleased += n;
    }
    // Every entry below the first-free mark is in use, so no idle chunk lay
    // below it and the mark stays valid.
    if (m_dwFirstFree > m_dwAllocFromSysCount)
    {
        m_dwFirstFree = m_dwAllocFromSysCount;
    }
    return dwReleased;
}

// Gives back the memory pages behind free units whose chunk has to stay because other units in it
// are in use. Small units are passed over, and cached ones are too, since they count as in use.
u64 CMemPool::ReturnFreeUnitPages()
{
    if (m_dwUnitSize < MEMPOOL_BLOCK_HEADER + MEMPOOL_RETURN_MIN_PAYLOAD)
    {
        return 0;
    }
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return 0;
    }
    // The header (owner and index words) stays: frees and takes read it.
    u64 qwReturned = 0;
    for (u32 i = 0; i < m_dwAllocFromSysCount; ++i)
    {
        MEM_POOL_UNIT& r = m_pUnit[i];
        if (r.byInUse == 0 && r.byPagesBack == 0)
        {
            qwReturned += ZEM_Heap_ReturnRange(r.pAddr + MEMPOOL_BLOCK_HEADER, m_dwUnitSize - MEMPOOL_BLOCK_HEADER);
            // Marks the unit so that later passes do not repeat the call. Taking the unit from the
            // table clears the mark, as its pages may be touched again.
            r.byPagesBack = 1;
        }
    }
    return qwReturned;
}

// Counts calls, not time. With an interval of 3 the counter goes 3, 2, 1, 0 over three calls that
// return FALSE; the fourth returns TRUE and sets it back to 3. An interval below 1 never comes
// due.
BOOL CMemPool::IsTimeToRelease()
{
    if (m_iReleaseInterval < 1)
    {
        return FALSE;
    }
    for (;;)
    {
        i32 iCount = m_iReleaseCountDown.load(std::memory_order_acquire);
        if (iCount >= 1)
        {
            // If another thread changed the counter in between, the exchange fails and the loop
            // starts over with the new value, so no call is lost and a single caller gets TRUE per
            // round.
            if (m_iReleaseCountDown.compare_exchange_strong(iCount, iCount - 1))
            {
                return FALSE;
            }
        }
        else if (m_iReleaseCountDown.compare_exchange_strong(iCount, m_iReleaseInterval))
        {
            return TRUE;
        }
    }
}

// Counts the units in all chunks, free ones included. An invalid pool gives 0.
u32 CMemPool::GetAllocFromSysCount()
{
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return 0;
    }
    u32 dwCount = m_dwAllocFromSysCount;
    return dwCount;
}

u32 CMemPool::GetActualUse()
{
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return 0;
    }
    u32 dwCount = m_dwActualUse.load(std::memory_order_relaxed);
    for (MEM_POOL_CACHE* pCache = m_pCacheList; pCache != nullptr; pCache = pCache->pNext)
    {
        // The table counts cached units as used: 10 in the table with 3 of them cached means 7
        // held by callers. Owners can change their caches meanwhile, so under load the result is a
        // snapshot.
        dwCount -= pCache->Count();
    }
    return dwCount;
}

// Both getters in the arguments lock the pool mutex, so this must be called without holding it.
// With tracing off they are not evaluated and no lock is taken.
void CMemPool::PrintStatistic(i32 nIndex)
{
    MEM_TRACE(
                   "[0x%lX]CMemPool::PrintStatistic, MemPoolIndex[%d], AllocFromSysCount[%d], ActualUse[%d], "
                   "UnitSize[%d], OnceAllocMemSize[%d], OnceAllocUnitNum[%d]",
                   LogPtr(this), nIndex, GetAllocFromSysCount(), GetActualUse(), m_dwUnitSize,
                   m_dwOnceAllocMemSize, m_dwOnceAllocUnitNum);
}

// -------------------------------------------------------------- CMemoryMgr

BOOL CMemoryMgr::TraceIdOn()
{
    return ::TraceOn();
}

// Prepares empty tables; the pools themselves are built on first use. After a failure m_bValid
// stays FALSE and m_dwLivePoolNum stays 0.
CMemoryMgr::CMemoryMgr()
    : m_bPoolsOn(PoolsOn()), m_dwLivePoolNum(0), m_pTraceCount(GetCoreGlobalCtrl()->GetTraceCountWord()),
      m_dwTotalPoolNum(MEMPOOL_MAX_POOL_NUM), m_pMemPool(nullptr),
      m_pPoolDesc(nullptr), m_bValid(FALSE), m_bMutexCreated(FALSE)
{
    if (ZEM_MutexCreate(&m_stMutex, 0) != 0)
    {
        return;
    }
    m_bMutexCreated = TRUE;
    m_pMemPool = (CMemPool**)Memory_NewArray(sizeof(CMemPool*) * m_dwTotalPoolNum);
    m_pPoolDesc = (MEM_POOL_DESC*)Memory_NewArray(sizeof(MEM_POOL_DESC) * m_dwTotalPoolNum);
    if (m_pMemPool == nullptr || m_pPoolDesc == nullptr)
    {
        Memory_DelArray(m_pMemPool);
        Memory_DelArray(m_pPoolDesc);
        m_pMemPool = nullptr;
        m_pPoolDesc = nullptr;
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutexCreated = FALSE;
        return;
    }
    // The zeroes have a meaning: a null pointer marks a pool that is not built yet, and bUsed 0 a
    // free index.
    std::memset(m_pMemPool, 0, sizeof(CMemPool*) * m_dwTotalPoolNum);
    std::memset(m_pPoolDesc, 0, sizeof(MEM_POOL_DESC) * m_dwTotalPoolNum);
    m_bValid = TRUE;
    m_dwLivePoolNum = m_dwTotalPoolNum;
}

// Takes no lock, so no other thread may use the manager any more. Deleting the pools frees all
// their chunks, and with them every block that is still handed out.
CMemoryMgr::~CMemoryMgr()
{
    m_bValid = FALSE;
    m_dwLivePoolNum = 0;
    Memory_DelArray(m_pPoolDesc);
    m_pPoolDesc = nullptr;
    if (m_pMemPool != nullptr)
    {
        for (u32 i = 0; i < m_dwTotalPoolNum; ++i)
        {
            delete m_pMemPool[i];
            m_pMemPool[i] = nullptr;
        }
        Memory_DelArray(m_pMemPool);
        m_pMemPool = nullptr;
    }
    if (m_bMutexCreated)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutexCreated = FALSE;
    }
}

// Reserves the lowest free index and records the settings for it; no pool memory is allocated yet.
// Returns -1 when pools are off, the manager is invalid or all indexes are taken.
i32 CMemoryMgr::CreateMemoryPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
                                 u32 bReleaseOnEmpty, i32 iReleaseInterval)
{
    if (!PoolsOn())
    {
        Utils_Assert();
        return -1;
    }
    if (dwOnceAllocCount == 0)
    {
        dwOnceAllocCount = MEMPOOL_DEFAULT_ONCE_COUNT;
    }
    if (dwMaxAllocCount == 0)
    {
        dwMaxAllocCount = MEMPOOL_DEFAULT_MAX_COUNT;
    }
    i32 nIndex = -1;
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (oLock.IsLocked())
    {
        for (u32 i = 0; i < m_dwTotalPoolNum; ++i)
        {
            if (m_pPoolDesc[i].bUsed == 0)
            {
                MEM_POOL_DESC* pDesc = &m_pPoolDesc[i];
                pDesc->bUsed = 1;
                pDesc->dwMaxMemberSize = dwMaxMemberSize;
                pDesc->dwOnceAllocCount = dwOnceAllocCount;
                pDesc->dwMaxAllocCount = dwMaxAllocCount;
                pDesc->bReleaseOnEmpty = bReleaseOnEmpty;
                // Stored unsigned and cast back when the pool is built, so a negative interval
                // survives the round trip.
                pDesc->iReleaseInterval = (u32)iReleaseInterval;
                nIndex = (i32)i;
                Log_Write(LOG_LEVEL_DBG,
                          "CMemoryMgr::CreateMemoryPool, CMemPool[0x%lX], MemPoolIndex[%d], dwMaxMemberSize[%d], "
                          "dwOnceAllocCount[%d], dwMaxAllocCount[%d], iReleaseInterval[%d]s",
                          LogPtr(pDesc), nIndex, dwMaxMemberSize, dwOnceAllocCount, dwMaxAllocCount,
                          iReleaseInterval);
                break;
            }
        }
        oLock.release();
    }
    MEM_TRACE(
                   "CMemoryMgr::CreateMemoryPool, nIndex[%d], dwMaxMemberSize[%d], dwOnceAllocCount[%d], "
                   "dwMaxAllocCount[%d], iReleaseInterval[%d]s",
                   nIndex, dwMaxMemberSize, dwOnceAllocCount, dwMaxAllocCount, iReleaseInterval);
    return nIndex;
}

// Drops the description and the pool of one index, after which CreateMemoryPool may assign the
// index again. The pool's chunks are freed, so all blocks from it must be out of use and no other
// thread may be allocating from or freeing to it.
BOOL CMemoryMgr::ReleaseMemoryPool(i32 nIndex)
{
    if (nIndex < 0 || (u32)nIndex >= m_dwTotalPoolNum)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::ReleaseMemoryPool, Invalid nIndex[%d], m_dwTotalPoolNum[%d]", nIndex,
                  m_dwTotalPoolNum);
        return FALSE;
    }
    MEM_TRACE("CMemoryMgr::CreateMemoryPool, nIndex[%d]", nIndex);
    zem::zem_guard oLock(m_bValid ? &m_stMutex : nullptr);
    if (!oLock.IsLocked())
    {
        return FALSE;
    }
    std::memset(&m_pPoolDesc[nIndex], 0, sizeof(MEM_POOL_DESC));
    CMemPool* pPool = std::atomic_ref(m_pMemPool[nIndex]).exchange((CMemPool*)nullptr, std::memory_order_acq_rel);
    oLock.release();
    // Deleted after the manager mutex is released: the pointer is already out of the table, and
    // other indexes need not wait while the chunks are freed.
    delete pPool;
    return TRUE;
}

// Builds the pool for an index from its description. The index is not checked here, so callers
// must have tested its range.
CMemPool* CMemoryMgr::AllocMemoryPoolByIndex(i32 nIndex)
{
    zem::zem_guard oLock(&m_stMutex);
    if (!oLock.IsLocked())
    {
        return nullptr;
    }
    // Looked up again under the mutex, because another thread may have built the pool after the
    // caller saw null. Both then get the same pool.
    CMemPool* pPool = std::atomic_ref(m_pMemPool[nIndex]).load(std::memory_order_acquire);
    if (pPool == nullptr)
    {
        const MEM_POOL_DESC& d = m_pPoolDesc[nIndex];
        pPool = new (std::nothrow) CMemPool(d.dwMaxMemberSize, d.dwOnceAllocCount, d.dwMaxAllocCount,
                                            d.bReleaseOnEmpty, (i32)d.iReleaseInterval);
        // A pool that could not set itself up is discarded and never enters the table, so a later
        // request tries to build it anew.
        if (pPool != nullptr && !pPool->CheckResource())
        {
            delete pPool;
            pPool = nullptr;
        }
        if (pPool != nullptr)
        {
            // The release store pairs with the acquire loads made without the mutex: a thread that
            // sees the pointer also sees the finished pool.
            std::atomic_ref(m_pMemPool[nIndex]).store(pPool, std::memory_order_release);
            Log_Write(LOG_LEVEL_DBG,
                      "CMemoryMgr::AllocMemoryPoolByIndex, CMemoryMgr[0x%lX], MemPoolIndex[%d], MemPool[0x%lX], "
                      "dwMaxMemberSize[%d]",
                      LogPtr(this), nIndex, LogPtr(pPool), d.dwMaxMemberSize);
        }
    }
    return pPool;
}

// Checks the state and the index, gets or builds the pool, and takes a unit for the caller. The
// returned memory is not cleared and may hold data from its last use.
void* CMemoryMgr::NewMemorySlow(u32 dwNeedSize, i32 nIndex)
{
    if (!m_bPoolsOn)
    {
        Utils_Assert();
        return nullptr;
    }
    if (!m_bValid || m_pMemPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::NewMemory, CheckResource Failed or m_pMemPool[0x%lX]==NULL",
                  LogPtr(m_pMemPool));
        return nullptr;
    }
    if (nIndex < 0 || (u32)nIndex >= m_dwTotalPoolNum)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::NewMemory, Invalid Param, nIndex[%d], m_dwTotalPoolNum[0x%X]", nIndex,
                  m_dwTotalPoolNum);
        return nullptr;
    }
    CMemPool* pPool = std::atomic_ref(m_pMemPool[nIndex]).load(std::memory_order_acquire);
    if (pPool == nullptr)
    {
        pPool = AllocMemoryPoolByIndex(nIndex);
        if (pPool == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::NewMemory, AllocMemoryPoolByIndex Failed, dwNeedSize[%d], nIndex[0x%X]",
                      dwNeedSize, nIndex);
            return nullptr;
        }
    }
    // Compared with the size the pool was described with, not with the rounded unit: a pool for
    // 100 bytes refuses 101, although its payload holds 112.
    if (dwNeedSize > pPool->GetMaxMemberSize())
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::NewMemory, CheckAllocSize Failed, dwNeedSize[%d], nIndex[0x%X]",
                  dwNeedSize, nIndex);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    u8* pUnit = (u8*)pPool->NewAllocCached();
    if (pUnit == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::NewMemory, NewAlloc Failed, nIndex[%d], m_pMemPool[0x%lX]", nIndex,
                  LogPtr(pPool));
        return nullptr;
    }
    u8* pMemory = pUnit + MEMPOOL_BLOCK_HEADER;
    // The index sits in the last four bytes of the header, directly before the block, where
    // DelMemorySlow reads it. The owner word at the start of the header is left alone.
    std::memcpy(pMemory - sizeof(i32), &nIndex, sizeof(i32));
    MEM_TRACE(
                   "CMemoryMgr::NewMemory, nIndex[%d], dwNeedSize[%d], pMemory[0x%lX], GetAllocCount[%d], "
                   "pMemPool[0x%lX]",
                   nIndex, dwNeedSize, LogPtr(pMemory), pPool->GetTableUse(), LogPtr(pPool));
    return pMemory;
}

// Finds the pool through the index stored before the block. pMemory must be a pointer that
// NewMemorySlow returned, since those bytes are read before anything about it can be checked.
BOOL CMemoryMgr::DelMemorySlow(void* pMemory)
{
    if (!m_bPoolsOn)
    {
        Utils_Assert();
        return TRUE;
    }
    if (pMemory == nullptr || m_pMemPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::DelMemory, Invalid Param, pMemory[0x%lX], m_pMemPool[0x%lX]",
                  LogPtr(pMemory), LogPtr(m_pMemPool));
        return FALSE;
    }
    u8* pBlock = (u8*)pMemory;
    i32 nIndex = 0;
    std::memcpy(&nIndex, pBlock - sizeof(i32), sizeof(i32));
    MEM_TRACE("CMemoryMgr::DelMemory, CMemoryMgr[0x%lX], nIndex[%d], pMemory[0x%lX]",
                   LogPtr(this), nIndex, LogPtr(pMemory));
    if (nIndex < 0 || (u32)nIndex >= m_dwTotalPoolNum)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CMemoryMgr::DelMemory, Invalid nIndex[%d], m_dwTotalPoolNum[%d], pMemory[0x%lX], m_pMemPool[0x%lX]",
                  nIndex, m_dwTotalPoolNum, LogPtr(pMemory), LogPtr(m_pMemPool));
        return FALSE;
    }
    CMemPool* pPool = std::atomic_ref(m_pMemPool[nIndex]).load(std::memory_order_acquire);
    if (pPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemoryMgr::DelMemory, m_pMemPool[%d] == NULL, pMemory[0x%lX], m_pMemPool[0x%lX]",
                  nIndex, LogPtr(pMemory), LogPtr(m_pMemPool));
        return FALSE;
    }
    const i32 nFreed = MEMPOOL_INDEX_FREED;
    // The mark must be written before the unit is given back, as another thread may receive the
    // unit right afterwards and put its own index there. A second free then meets the mark and not
    // the old index.
    std::memcpy(pBlock - sizeof(i32), &nFreed, sizeof(i32));
    if (!pPool->DelAllocCached(pBlock - MEMPOOL_BLOCK_HEADER))
    {
        // The pool refused the unit and did not take it, so the header gets its former index back.
        std::memcpy(pBlock - sizeof(i32), &nIndex, sizeof(i32));
        return FALSE;
    }
    return TRUE;
}

// With bTimer set a pool is handled when its own countdown runs out; without it all pools are
// handled at once and their countdowns stay as they are.
void CMemoryMgr::ReleaseAllIdleMemoryPool(BOOL bTimer)
{
    if (!m_bValid)
    {
        return;
    }
    u32 dwStart = ZEM_GetTimeTick();
    // Held for the whole walk: ReleaseMemoryPool needs this mutex to take a pointer out of the
    // table, so no pool can be deleted that way while it is being worked on.
    zem::zem_guard oLock(&m_stMutex);
    if (!oLock.IsLocked())
    {
        return;
    }
    for (u32 i = 0; i < m_dwTotalPoolNum; ++i)
    {
        CMemPool* pPool = m_pMemPool[i];
        if (pPool == nullptr)
        {
            continue;
        }
        if (!bTimer || pPool->IsTimeToRelease())
        {
            u32 dwReleased = pPool->ReleaseIdleChunks();
            if (dwReleased > 0)
            {
                Log_Write(LOG_LEVEL_DBG,
                          "CMemoryMgr::ReleaseIdleMemeoryPool, index[%d], m_dwTotalPoolNum[%d], dwReleaseCount[%d], "
                          "bTimer[%d]",
                          i, m_dwTotalPoolNum, dwReleased, bTimer);
            }
            // Comes after the idle chunks are gone, so pages are returned just for free units in
            // chunks that remain.
            u64 qwPagesBack = pPool->ReturnFreeUnitPages();
            if (qwPagesBack > 0)
            {
                Log_Write(LOG_LEVEL_DBG, "CMemoryMgr::ReleaseAllIdleMemoryPool, index[%d], free unit pages given back[%llu] bytes",
                          i, (unsigned long long)qwPagesBack);
            }
        }
        pPool->PrintStatistic((i32)i);
    }
    oLock.release();
    // Unsigned subtraction gives the right span even when the tick wraps: from 0xFFFFFFF0 to 0x10
    // it is 0x20, or 32. The wait for the mutex is included.
    u32 dwCost = ZEM_GetTimeTick() - dwStart;
    if (dwCost > 1000)
    {
        Log_Write(LOG_LEVEL_DBG, "CMemoryMgr::ReleaseAllIdleMemoryPool, bTimer[%d], Cost[%d]ms", bTimer, dwCost);
    }
}

// Looks the pool up without building it, so null means a bad index or a pool that has not been
// used yet. The pointer holds good until that index is released.
CMemPool* CMemoryMgr::GetMemPool(i32 nIndex)
{
    if (m_pMemPool == nullptr || nIndex < 0 || (u32)nIndex >= m_dwTotalPoolNum)
    {
        return nullptr;
    }
    return std::atomic_ref(m_pMemPool[nIndex]).load(std::memory_order_acquire);
}

} // namespace Ostrix
