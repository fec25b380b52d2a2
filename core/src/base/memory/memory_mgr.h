// The core heap, the indexed memory pools and the memory manager.
#pragma once

#include <atomic>

#include "zem_mutex.h"
#include "zem_types.h"

// Default pool classes kept by the core's global control object. Classes 0 to
// 4 and 6 hold fixed-size core objects, 10 to 26 general blocks of
// 32 << (class - 10) bytes; 5, 7, 8 and 9 have no pool.
enum enumDefaultMemPool
{
    MEMPOOL_CLASS_PRIVATE_SMALL = 0,   // member and signal private parts
    MEMPOOL_CLASS_PRIVATE_LARGE = 1,   // thread-control and cycle-buffer private parts
    MEMPOOL_CLASS_2             = 2,
    MEMPOOL_CLASS_3             = 3,
    MEMPOOL_CLASS_LINK          = 4,   // client links
    MEMPOOL_CLASS_5             = 5,
    MEMPOOL_CLASS_OBJECT_RECORD = 6,   // record attached to every CObjectBase
    MEMPOOL_CLASS_7             = 7,
    MEMPOOL_CLASS_8             = 8,
    MEMPOOL_CLASS_9             = 9,
    MEMPOOL_CLASS_BLOCK_FIRST   = 10,  // 32 bytes
    MEMPOOL_CLASS_BLOCK_LAST    = 26,  // 2 MB
    MEMPOOL_CLASS_NUM           = 27,
};

#define MEMPOOL_MAX_POOL_NUM        2048
#define MEMPOOL_DEFAULT_ONCE_COUNT  8
#define MEMPOOL_DEFAULT_MAX_COUNT   0x14000      // 81920 units
#define MEMPOOL_DEFAULT_INTERVAL    5
#define MEMPOOL_BLOCK_MAX_SIZE      2097152u     // largest general block class
// Bytes in front of every pooled payload. The pool index sits in the 4 bytes
// right before the payload; the header keeps payloads 16-byte aligned.
#define MEMPOOL_BLOCK_HEADER        16
#define MEMPOOL_INDEX_FREED         (-2)
#define MEMPOOL_TRACE_ID            12

// Core heap: plain allocation that never throws. NULL with last error 41.
void* Memory_NewArray(u32 dwSize);
// Frees a Memory_NewArray block; NULL is ignored.
void  Memory_DelArray(void* pMemory);
// Gives the heap's free pages back to the system (after a burst of frees).
void  Memory_ReturnFree();
// General block class (10 to 26) for a request of dwSize bytes: the smallest
// class whose payload holds it; -1 for 0 or for more than 2 MB (core heap).
i32   Memory_GetBlockClass(u32 dwSize);
// Payload size of a general block class (10 to 26), 0 for another class.
u32   Memory_GetBlockClassSize(i32 iClass);

namespace Ostrix {

// One pool descriptor: written by CreateMemoryPool, read when the pool is built.
struct MEM_POOL_DESC
{
    u32 bUsed;
    u32 dwMaxMemberSize;
    u32 dwOnceAllocCount;
    u32 dwMaxAllocCount;
    u32 bReleaseOnEmpty;
    u32 iReleaseInterval;
};
static_assert(sizeof(MEM_POOL_DESC) == 24, "pool descriptor is six words");

// Units whose payload spans this many bytes give the whole pages of their
// payload back to the system while they are free (from the idle sweep).
#define MEMPOOL_RETURN_MIN_PAYLOAD  8192u

// One unit of a pool's unit table.
struct MEM_POOL_UNIT
{
    u8* pAddr;
    u8  byInUse;
    u8  byPagesBack;   // free, and its payload's pages given back since
};

class CMemPool;

// Freed units kept by one thread for one pool. The owner moves units in and
// out; a thread that finds the pool exhausted takes them all back to the
// table (under the pool mutex). Both hold the cache's lock word meanwhile
// (order: pool mutex, cache lock). An idle sweep only asks for a flush, which
// the owner performs on its next use of the pool. The pool pointer is
// cleared (under the registry mutex) when the pool goes away first. The
// first cache line holds everything the allocation fast path reads.
struct alignas(64) MEM_POOL_CACHE
{
    enum { MAX_UNITS = 32 };

    std::atomic<CMemPool*> pPool;
    std::atomic<u32> dwCount;        // written under the lock word
    std::atomic<u32> bFlushReq;      // set by other threads
    std::atomic<u32> bLocked;        // lock word of pUnit and dwCount
    u32             dwMax;           // units this cache may hold
    u32             dwMaxMemberSize; // the pool's payload size
    MEM_POOL_CACHE* pPrev;           // the pool's list, under the pool mutex
    MEM_POOL_CACHE* pNext;
    u8*             pUnit[MAX_UNITS];

    CMemPool* Pool() const { return pPool.load(std::memory_order_acquire); }
    u32 Count() const { return dwCount.load(std::memory_order_relaxed); }
    void SetCount(u32 n) { dwCount.store(n, std::memory_order_relaxed); }
    BOOL FlushAsked() const { return bFlushReq.load(std::memory_order_relaxed); }
    void Lock()
    {
        while (bLocked.exchange(1u, std::memory_order_acquire) != 0)
            __builtin_ia32_pause();
    }
    void Unlock() { bLocked.store(0u, std::memory_order_release); }
};

// The calling thread's caches, one slot per pool address hash; a cache of
// another pool in the slot is given back when a pool needs it.
#define MEMPOOL_CACHE_SLOTS 128
extern __thread MEM_POOL_CACHE* g_tlsMemPoolCache[MEMPOOL_CACHE_SLOTS];

inline u32 MemPool_CacheSlot(const CMemPool* pPool)
{
    uintptr_t a = (uintptr_t)pPool;
    return (u32)((a >> 6) ^ (a >> 13)) & (MEMPOOL_CACHE_SLOTS - 1);
}

// The calling thread's cache of pPool, NULL when it has none.
inline MEM_POOL_CACHE* MemPool_ThreadCache(CMemPool* pPool)
{
    MEM_POOL_CACHE* pCache = g_tlsMemPoolCache[MemPool_CacheSlot(pPool)];
    return (pCache != nullptr && pPool != nullptr && pCache->Pool() == pPool) ? pCache : nullptr;
}

// Fixed-unit pool: units of one size, obtained a chunk at a time, reused
// first-fit, idle chunks given back on request.
class alignas(64) CMemPool
{
public:
    CMemPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
             u32 bReleaseOnEmpty, i32 iReleaseInterval);
    virtual ~CMemPool();

    BOOL  CheckResource() const { return m_bValid; }
    // Unit address (header included), NULL when none can be had.
    void* NewAlloc();
    void  DelAlloc(void* lpAddr);
    // As NewAlloc and DelAlloc, first through the calling thread's cache of
    // freed units (at most 32 units and 64 KB per thread and pool). A cached
    // unit stays marked in use in the unit table until it goes back: when its
    // cache is full, at the thread's end, when the thread sweeps the pool
    // itself, on its next use of the pool after another thread's sweep asked
    // for it, and at once when another thread finds the pool exhausted. Pools
    // that release when empty take no cache.
    void* NewAllocCached();
    BOOL  DelAllocCached(void* lpAddr);
    void  PrintStatistic(i32 nIndex);

    // Frees every chunk with no unit in use; the number of units given back.
    u32   ReleaseIdleChunks();
    // Gives back the payload pages of the free units of the chunks that
    // stay (units of MEMPOOL_RETURN_MIN_PAYLOAD bytes or more; each unit once
    // until it is taken again); the bytes given back.
    u64   ReturnFreeUnitPages();
    // Countdown of the timer passes: TRUE when this pass should release.
    BOOL  IsTimeToRelease();

    u32 GetUnitSize() const { return m_dwUnitSize; }
    u32 GetMaxMemberSize() const { return m_dwMaxMemberSize; }
    u32 GetOnceAllocUnitNum() const { return m_dwOnceAllocUnitNum; }
    u32 GetOnceAllocMemSize() const { return m_dwOnceAllocMemSize; }
    u32 GetMaxAllocCount() const { return m_dwMaxAllocCount; }
    u32 GetAllocFromSysCount();
    // Units handed out and not returned (cached units count as returned).
    u32 GetActualUse();
    // Units marked in use in the unit table (cached units included); no lock.
    u32 GetTableUse() const { return m_dwActualUse.load(std::memory_order_relaxed); }

private:
    friend struct MEM_POOL_CACHE;
    friend struct MEM_POOL_THREAD_CACHES;

    void  FreeAllChunks();
    void* TableAllocLocked(BOOL* pbFull);
    BOOL  TableFreeLocked(u8* pAddr);
    BOOL  StealCachesLocked();
    void  FlushOwnCacheLocked(MEM_POOL_CACHE* pCache);
    MEM_POOL_CACHE* FindCache(BOOL bCreate);
    MEM_POOL_CACHE* CreateCache();
    u32   RefillCacheLocked(MEM_POOL_CACHE* pCache);

    ZEM_MUTEX_T    m_stMutex;
    MEM_POOL_UNIT* m_pUnit;            // unit table, grouped by chunk
    u32            m_dwUnitTableSize;  // entries in m_pUnit
    u32            m_dwFirstFree;      // no free unit below this entry
    u32            m_dwMaxAllocCount;
    u32            m_dwAllocFromSysCount;
    std::atomic<u32> m_dwActualUse;
    u32            m_dwUnitSize;
    u32            m_dwOnceAllocMemSize;
    u32            m_dwOnceAllocUnitNum;
    u32            m_dwMaxMemberSize;
    BOOL           m_bValid;
    u32            m_bReleaseOnEmpty;
    i32            m_iReleaseInterval;
    std::atomic<i32> m_iReleaseCountDown;
    u32            m_dwCacheMax;       // units one thread may cache, 0: no cache
    MEM_POOL_CACHE* m_pCacheList;      // caches of the threads, under m_stMutex
};

// Up to 2048 pools addressed by index. Pools are built on their first use.
class CMemoryMgr
{
public:
    CMemoryMgr();
    virtual ~CMemoryMgr();

    BOOL  CheckResource() const { return m_bValid; }

    // 0 units per chunk means 8, 0 maximum means 81920; an interval of 0 means 5.
    // The index, -1 when all pools are used.
    i32   CreateMemoryPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
                           u32 bReleaseOnEmpty, i32 iReleaseInterval);
    BOOL  ReleaseMemoryPool(i32 nIndex);
    // Payload of at least dwNeedSize bytes from pool nIndex, NULL on failure.
    // Inline part: a unit from the calling thread's cache while tracing is off.
    void* NewMemory(u32 dwNeedSize, i32 nIndex)
    {
        if (__builtin_expect(m_bPoolsOn && (u32)nIndex < m_dwLivePoolNum, 1))
        {
            CMemPool* pPool = std::atomic_ref(m_pMemPool[nIndex]).load(std::memory_order_acquire);
            MEM_POOL_CACHE* pCache = MemPool_ThreadCache(pPool);
            if (__builtin_expect(pCache != nullptr && dwNeedSize <= pCache->dwMaxMemberSize &&
                                     !pCache->FlushAsked() && !TraceOn(),
                                 1))
            {
                pCache->Lock();
                u32 dwCount = pCache->Count();
                u8* pUnit = dwCount != 0 ? pCache->pUnit[dwCount - 1] : nullptr;
                if (__builtin_expect(pUnit != nullptr, 1))
                    pCache->SetCount(dwCount - 1);
                pCache->Unlock();
                if (__builtin_expect(pUnit != nullptr, 1))
                {
                    __builtin_memcpy(pUnit + MEMPOOL_BLOCK_HEADER - sizeof(i32), &nIndex, sizeof(i32));
                    return pUnit + MEMPOOL_BLOCK_HEADER;
                }
            }
        }
        return NewMemorySlow(dwNeedSize, nIndex);
    }
    // Inline part: a unit of a live pool that its header names goes to the
    // calling thread's cache while tracing is off.
    BOOL  DelMemory(void* pMemory)
    {
        if (__builtin_expect(m_bPoolsOn && pMemory != nullptr, 1))
        {
            u8* pBlock = (u8*)pMemory;
            i32 nIndex;
            __builtin_memcpy(&nIndex, pBlock - sizeof(i32), sizeof(i32));
            if (__builtin_expect((u32)nIndex < m_dwLivePoolNum, 1))
            {
                CMemPool* pPool = std::atomic_ref(m_pMemPool[nIndex]).load(std::memory_order_acquire);
                u8* pUnit = pBlock - MEMPOOL_BLOCK_HEADER;
                CMemPool* pOwner;
                __builtin_memcpy(&pOwner, pUnit, sizeof(pOwner));
                MEM_POOL_CACHE* pCache = MemPool_ThreadCache(pPool);
                if (__builtin_expect(pCache != nullptr && pOwner == pPool && !pCache->FlushAsked() && !TraceOn(), 1))
                {
                    pCache->Lock();
                    u32 dwCount = pCache->Count();
                    BOOL bCached = dwCount < pCache->dwMax;
                    if (__builtin_expect(bCached, 1))
                    {
                        const i32 nFreed = MEMPOOL_INDEX_FREED;
                        __builtin_memcpy(pBlock - sizeof(i32), &nFreed, sizeof(i32));
                        pCache->pUnit[dwCount] = pUnit;
                        pCache->SetCount(dwCount + 1);
                    }
                    pCache->Unlock();
                    if (__builtin_expect(bCached, 1))
                        return TRUE;
                }
            }
        }
        return DelMemorySlow(pMemory);
    }
    // Gives idle chunks back: every pool when bTimer is 0, else the pools
    // whose countdown has run out.
    void  ReleaseAllIdleMemoryPool(BOOL bTimer);

    // Pool built at nIndex, NULL when none (tests and statistics).
    CMemPool* GetMemPool(i32 nIndex);
    u32   GetTotalPoolNum() const { return m_dwTotalPoolNum; }

private:
    CMemPool* AllocMemoryPoolByIndex(i32 nIndex);
    void* NewMemorySlow(u32 dwNeedSize, i32 nIndex);
    BOOL  DelMemorySlow(void* pMemory);
    // One load while no trace id is set; else whether id 12 is set.
    BOOL  TraceOn() const
    {
        return __builtin_expect(m_pTraceCount->load(std::memory_order_relaxed) != 0, 0) && TraceIdOn();
    }
    static BOOL TraceIdOn();

    // Read on every call; written only by the constructor and destructor.
    // The pool switch is the one when the manager was made (it changes only
    // while the core is not started, and a manager lives within one start-up).
    BOOL           m_bPoolsOn;
    u32            m_dwLivePoolNum;    // m_dwTotalPoolNum while the pool table exists, else 0
    const std::atomic<u32>* m_pTraceCount;  // trace ids set in the core's global object
    u32            m_dwTotalPoolNum;
    CMemPool**     m_pMemPool;
    MEM_POOL_DESC* m_pPoolDesc;
    BOOL           m_bValid;
    BOOL           m_bMutexCreated;
    alignas(64) ZEM_MUTEX_T m_stMutex;
};

} // namespace Ostrix
