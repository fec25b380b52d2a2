// Record pool of the asynchronous I/O engine.
#include "zem_asyncio_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <pthread.h>
#include <sched.h>

#include "zem_error.h"
#include "zem_mutex.h"

namespace
{

// The ring takes and appends without a lock: a bounded FIFO in which each
// slot carries the position it expects next (an append at position n needs
// the slot's sequence at n, a take at n needs n + 1), so takers and appenders
// on different positions never wait for each other. The ring has more slots
// than there are records (2^17 for at most MALLOC_SIZE), so an append never
// reaches a slot whose take is still in progress; a take that meets a slot an
// append has claimed but not yet published waits the few instructions until
// it is. Consecutive positions lie on different cache lines.
const u32 RING_SLOT_BITS = 17;
const u64 RING_SLOTS = 1ull << RING_SLOT_BITS;
static_assert(RING_SLOTS > MALLOC_SIZE, "the ring holds every record with room to spare");

// Position to slot: a rotation of the slot bits, so that the next position's
// slot is four slots (one cache line of 16-byte slots) further.
inline u64 RingIndex(u64 uPos)
{
    const u64 q = uPos & (RING_SLOTS - 1);
    return ((q << 2) | (q >> (RING_SLOT_BITS - 2))) & (RING_SLOTS - 1);
}

void Backoff(int& iSpins)
{
    if (++iSpins < 64)
        __builtin_ia32_pause();
    else
        sched_yield();
}

struct RingSlot
{
    std::atomic<u64> uSeq;
    IO_DATA* pRec;
};

struct RecordRing
{
    alignas(64) std::atomic<u64> uRead{0};
    alignas(64) std::atomic<u64> uWrite{0};
    RingSlot aSlots[RING_SLOTS];

    RecordRing() { Reset(); }

    // Empty, every slot expecting its first append.
    void Reset()
    {
        uRead.store(0, std::memory_order_relaxed);
        uWrite.store(0, std::memory_order_relaxed);
        for (u64 uPos = 0; uPos < RING_SLOTS; uPos++)
        {
            aSlots[RingIndex(uPos)].uSeq.store(uPos, std::memory_order_relaxed);
            aSlots[RingIndex(uPos)].pRec = nullptr;
        }
    }

    // Records in the ring (exact when no take or append is under way).
    u32 Held() const
    {
        return static_cast<u32>(uWrite.load(std::memory_order_acquire) - uRead.load(std::memory_order_acquire));
    }

    IO_DATA* Take()
    {
        int iSpins = 0;
        u64 uPos = uRead.load(std::memory_order_relaxed);
        for (;;)
        {
            RingSlot& slot = aSlots[RingIndex(uPos)];
            const i64 iDiff = static_cast<i64>(slot.uSeq.load(std::memory_order_acquire) - (uPos + 1));
            if (iDiff == 0)
            {
                if (uRead.compare_exchange_weak(uPos, uPos + 1, std::memory_order_relaxed))
                {
                    IO_DATA* p = slot.pRec;
                    slot.pRec = nullptr;
                    slot.uSeq.store(uPos + RING_SLOTS, std::memory_order_release);
                    return p;
                }
            }
            else if (iDiff < 0)
            {
                if (uWrite.load(std::memory_order_acquire) == uPos)
                    return nullptr;     // empty
                // An append claimed this slot and is about to publish it.
                Backoff(iSpins);
                uPos = uRead.load(std::memory_order_relaxed);
            }
            else
            {
                uPos = uRead.load(std::memory_order_relaxed);
            }
        }
    }

    bool Append(IO_DATA* p)
    {
        int iSpins = 0;
        u64 uPos = uWrite.load(std::memory_order_relaxed);
        for (;;)
        {
            RingSlot& slot = aSlots[RingIndex(uPos)];
            const i64 iDiff = static_cast<i64>(slot.uSeq.load(std::memory_order_acquire) - uPos);
            if (iDiff == 0)
            {
                if (uWrite.compare_exchange_weak(uPos, uPos + 1, std::memory_order_relaxed))
                {
                    slot.pRec = p;
                    slot.uSeq.store(uPos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (iDiff < 0)
            {
                if (uRead.load(std::memory_order_acquire) + RING_SLOTS <= uPos)
                    return false;       // full: never, no more records are cut than slots
                // A take claimed this slot and is about to release it.
                Backoff(iSpins);
                uPos = uWrite.load(std::memory_order_relaxed);
            }
            else
            {
                uPos = uWrite.load(std::memory_order_relaxed);
            }
        }
    }
};

// Set before any operation is in flight; read by every post and completion.
std::atomic<u32> g_bPreMem{0};
std::atomic<u32> g_bRingMode{0};
std::atomic<IO_DATA*> g_pBlock{nullptr};
std::atomic<u32> g_dwBlockCount{0};
std::deque<IO_DATA*> g_dqFree;
std::atomic<RecordRing*> g_pRing{nullptr};
// Serialises the growing queue's takes and appends (the ring needs no lock)
// and the release. An adaptive mutex spins briefly before it sleeps.
pthread_mutex_t g_stPoolLock;
bool g_bPoolLock = false;

struct PoolLock
{
    PoolLock() { if (g_bPoolLock) pthread_mutex_lock(&g_stPoolLock); }
    ~PoolLock() { if (g_bPoolLock) pthread_mutex_unlock(&g_stPoolLock); }
};

// A completion worker's own free records: the records it gave back, taken
// again by its next posts, newest first, so that a worker's post and
// completion touch neither the ring's shared positions nor a record that
// went cold in the ring. At most RECORD_CACHE_MAX a worker; the rest go to
// the free list. A thread that finds the free list empty takes from the
// caches, so every free record stays within reach of every post. The small
// lock is the owner's alone except when another thread takes or counts.
const u32 RECORD_CACHE_MAX = 32;

struct RecordCache
{
    std::atomic<bool> bLock{false};
    u32 dwCount = 0;
    u64 uGen = 0;               // the block its records come from
    IO_DATA* apRec[RECORD_CACHE_MAX];
    RecordCache* pNext = nullptr;

    void Lock()
    {
        int iSpins = 0;
        while (bLock.exchange(true, std::memory_order_acquire))
            Backoff(iSpins);
    }
    void Unlock() { bLock.store(false, std::memory_order_release); }
};

// Counts the blocks: records of an earlier block in a cache are dropped.
std::atomic<u64> g_uBlockGen{1};
// Every attached worker's cache, under CachesMutex(). Never destroyed: a
// worker may detach while the process ends.
zem::zem_cs_mutex& CachesMutex()
{
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}
RecordCache* g_pCaches = nullptr;
thread_local RecordCache* tl_pCache = nullptr;

// Cache lock held: a cache of an earlier block holds nothing.
void CacheCheckGen(RecordCache* pCache)
{
    const u64 uGen = g_uBlockGen.load(std::memory_order_acquire);
    if (pCache->uGen != uGen)
    {
        pCache->dwCount = 0;
        pCache->uGen = uGen;
    }
}

IO_DATA* CacheTake(RecordCache* pCache)
{
    pCache->Lock();
    CacheCheckGen(pCache);
    IO_DATA* p = pCache->dwCount > 0 ? pCache->apRec[--pCache->dwCount] : nullptr;
    pCache->Unlock();
    return p;
}

bool CachePut(RecordCache* pCache, IO_DATA* p)
{
    pCache->Lock();
    CacheCheckGen(pCache);
    const bool bKept = pCache->dwCount < RECORD_CACHE_MAX;
    if (bKept)
        pCache->apRec[pCache->dwCount++] = p;
    pCache->Unlock();
    return bKept;
}

// The free list is empty: a record from any worker's cache, NULL when none.
IO_DATA* TakeFromCaches()
{
    zem::zem_guard lock(CachesMutex());
    for (RecordCache* pCache = g_pCaches; pCache != nullptr; pCache = pCache->pNext)
    {
        if (IO_DATA* p = CacheTake(pCache))
            return p;
    }
    return nullptr;
}

// Records held by the caches now.
u32 CachedCount()
{
    zem::zem_guard lock(CachesMutex());
    u32 dwCount = 0;
    for (RecordCache* pCache = g_pCaches; pCache != nullptr; pCache = pCache->pNext)
    {
        pCache->Lock();
        CacheCheckGen(pCache);
        dwCount += pCache->dwCount;
        pCache->Unlock();
    }
    return dwCount;
}

// Free-list take and append: the ring without a lock, the growing queue
// under the record-pool mutex.
IO_DATA* TakeFree()
{
    if (g_bRingMode.load(std::memory_order_relaxed))
    {
        RecordRing* pRing = g_pRing.load(std::memory_order_acquire);
        return pRing != nullptr ? pRing->Take() : nullptr;
    }
    PoolLock lock;
    if (g_dqFree.empty())
        return nullptr;
    IO_DATA* p = g_dqFree.front();
    g_dqFree.pop_front();
    return p;
}

void AppendFree(IO_DATA* p)
{
    if (g_bRingMode.load(std::memory_order_relaxed))
    {
        g_pRing.load(std::memory_order_acquire)->Append(p);
        return;
    }
    PoolLock lock;
    g_dqFree.push_back(p);
}

bool InBlock(const IO_DATA* p)
{
    const IO_DATA* pBlock = g_pBlock.load(std::memory_order_acquire);
    return pBlock != nullptr && p >= pBlock && p < pBlock + g_dwBlockCount.load(std::memory_order_relaxed);
}

// Leaving ring mode keeps the ring for the next one: a completion that
// arrives after the release may still append to it.
void LeaveRingMode()
{
    g_bRingMode = 0;
}

} // namespace

i32 ZEM_AsyncIO_PoolCreateLock()
{
    if (g_bPoolLock)
        return 0;
    pthread_mutexattr_t stAttr;
    if (pthread_mutexattr_init(&stAttr) != 0)
        return -1;
    pthread_mutexattr_settype(&stAttr, PTHREAD_MUTEX_ADAPTIVE_NP);
    int iRet = pthread_mutex_init(&g_stPoolLock, &stAttr);
    pthread_mutexattr_destroy(&stAttr);
    if (iRet != 0)
        return -1;
    g_bPoolLock = true;
    return 0;
}

void ZEM_AsyncIO_PoolDestroyLock()
{
    if (!g_bPoolLock)
        return;
    g_bPoolLock = false;
    pthread_mutex_destroy(&g_stPoolLock);
}

i32 ZEM_AsyncIO_UsePreMem(u32 dwCount)
{
    if (g_bPreMem)
        return 0;
    if (dwCount < MALLOC_SIZE)
        dwCount = MALLOC_SIZE;
    // The ring holds MALLOC_SIZE records; more would overwrite its slots.
    if (g_bRingMode && dwCount > MALLOC_SIZE)
        dwCount = MALLOC_SIZE;
    IO_DATA* pBlock = static_cast<IO_DATA*>(calloc(dwCount, sizeof(IO_DATA)));
    if (pBlock == nullptr)
    {
        ZEM_DebugOutput("ZEM_AsyncIO_UsePreMem malloc Err, Use Default\n");
        return -1;
    }
    g_uBlockGen.fetch_add(1, std::memory_order_acq_rel);
    g_dwBlockCount = dwCount;
    g_pBlock = pBlock;
    for (u32 i = 0; i < dwCount; i++)
    {
        pBlock[i].dwFlags = ZEM_AIO_REC_PREMEM;
        AppendFree(&pBlock[i]);
    }
    g_bPreMem = 1;
    return 0;
}

i32 ZEM_AsyncIO_UsePreMemEx(u32 dwCount, BOOL bRing)
{
    if (!bRing)
        return ZEM_AsyncIO_UsePreMem(dwCount);
    if (g_bPreMem)
        return 0;
    g_bRingMode = 1;
    if (g_pRing == nullptr)
    {
        g_pRing = new (std::nothrow) RecordRing();
        if (g_pRing.load() == nullptr)
        {
            g_bRingMode = 0;
            return -1;
        }
    }
    else
    {
        g_pRing.load()->Reset();
    }
    if (ZEM_AsyncIO_UsePreMem(dwCount) != 0)
    {
        LeaveRingMode();
        return -1;
    }
    return 0;
}

IO_DATA* ZEM_AsyncIO_TakeRecord()
{
    IO_DATA* p = nullptr;
    if (!g_bPreMem)
    {
        p = static_cast<IO_DATA*>(malloc(sizeof(IO_DATA)));
        if (p == nullptr)
            return nullptr;
        memset(p, 0, sizeof(*p));
        return p;
    }
    if (tl_pCache != nullptr)
        p = CacheTake(tl_pCache);
    if (p == nullptr)
        p = TakeFree();
    if (p == nullptr)
        p = TakeFromCaches();
    if (p != nullptr)
    {
        memset(p, 0, sizeof(*p));
        p->dwFlags = ZEM_AIO_REC_PREMEM;
    }
    return p;
}

void ZEM_AsyncIO_GiveRecord(IO_DATA* p)
{
    if (p == nullptr)
        return;
    if (!(p->dwFlags & ZEM_AIO_REC_PREMEM))
    {
        free(p);
        return;
    }
    // A record of a block released while it was out is dropped.
    if (!g_bPreMem.load(std::memory_order_relaxed) || !InBlock(p))
        return;
    if (tl_pCache != nullptr && CachePut(tl_pCache, p))
        return;
    AppendFree(p);
}

void ZEM_AsyncIO_PoolAttachThread()
{
    if (tl_pCache != nullptr)
        return;
    RecordCache* pCache = new (std::nothrow) RecordCache();
    if (pCache == nullptr)
        return;     // the thread uses the free list alone
    pCache->uGen = g_uBlockGen.load(std::memory_order_acquire);
    zem::zem_guard lock(CachesMutex());
    pCache->pNext = g_pCaches;
    g_pCaches = pCache;
    tl_pCache = pCache;
}

void ZEM_AsyncIO_PoolDetachThread()
{
    RecordCache* pCache = tl_pCache;
    if (pCache == nullptr)
        return;
    {
        zem::zem_guard lock(CachesMutex());
        for (RecordCache** pp = &g_pCaches; *pp != nullptr; pp = &(*pp)->pNext)
        {
            if (*pp == pCache)
            {
                *pp = pCache->pNext;
                break;
            }
        }
    }
    tl_pCache = nullptr;
    // Nobody else reaches the cache now: its records go to the free list.
    CacheCheckGen(pCache);
    for (u32 i = 0; i < pCache->dwCount; i++)
    {
        if (g_bPreMem.load(std::memory_order_relaxed) && InBlock(pCache->apRec[i]))
            AppendFree(pCache->apRec[i]);
    }
    delete pCache;
}

void ZEM_AsyncIO_ReleasePool()
{
    // A block that still has records out is kept (their operations may still
    // complete).
    if (g_bPreMem)
    {
        const bool bRecordsOut = ZEM_AsyncIO_PoolFreeCount() != g_dwBlockCount;
        g_bPreMem = 0;
        g_uBlockGen.fetch_add(1, std::memory_order_acq_rel);
        IO_DATA* pBlock = g_pBlock.exchange(nullptr);
        if (!bRecordsOut)
            free(pBlock);
        g_dwBlockCount = 0;
    }
    PoolLock lock;
    if (g_bRingMode)
        LeaveRingMode();
    else
        g_dqFree.clear();
}

BOOL ZEM_AsyncIO_PoolIsPreMem() { return g_bPreMem ? TRUE : FALSE; }
BOOL ZEM_AsyncIO_PoolIsRing() { return g_bRingMode ? TRUE : FALSE; }

u32 ZEM_AsyncIO_PoolFreeCount()
{
    const u32 dwCached = g_bPreMem.load(std::memory_order_relaxed) ? CachedCount() : 0;
    if (g_bRingMode.load(std::memory_order_relaxed))
    {
        RecordRing* pRing = g_pRing.load(std::memory_order_acquire);
        return (pRing != nullptr ? pRing->Held() : 0) + dwCached;
    }
    PoolLock lock;
    return static_cast<u32>(g_dqFree.size()) + dwCached;
}

u32 ZEM_AsyncIO_PoolBlockCount() { return g_bPreMem ? g_dwBlockCount.load() : 0; }
