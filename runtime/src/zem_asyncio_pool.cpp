// Record pool of the asynchronous I/O engine.
#include "zem_asyncio_pool.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <pthread.h>

#include "zem_error.h"

namespace
{

struct RecordRing
{
    u32 dwRead;
    u32 dwWrite;
    u32 dwHeld;
    IO_DATA* apSlots[MALLOC_SIZE];
};

u32 g_bPreMem = 0;
u32 g_bRingMode = 0;
IO_DATA* g_pBlock = nullptr;
u32 g_dwBlockCount = 0;
std::deque<IO_DATA*> g_dqFree;
RecordRing* g_pRing = nullptr;
// Held for a few instructions by every post and completion: an adaptive mutex
// spins briefly before it sleeps, so contending workers rarely block.
pthread_mutex_t g_stPoolLock;
bool g_bPoolLock = false;
// Records of the block not in the free list; a block that still has records
// out at release is kept (the operations may still complete).
u32 g_dwOut = 0;

struct PoolLock
{
    PoolLock() { if (g_bPoolLock) pthread_mutex_lock(&g_stPoolLock); }
    ~PoolLock() { if (g_bPoolLock) pthread_mutex_unlock(&g_stPoolLock); }
};

bool IsEmpty()
{
    return g_bRingMode ? (g_pRing == nullptr || g_pRing->dwHeld == 0) : g_dqFree.empty();
}

IO_DATA* TakeFree()
{
    if (IsEmpty())
        return nullptr;
    if (!g_bRingMode)
    {
        IO_DATA* p = g_dqFree.front();
        g_dqFree.pop_front();
        return p;
    }
    IO_DATA* p = g_pRing->apSlots[g_pRing->dwRead];
    if (p == nullptr)
        return nullptr;
    g_pRing->apSlots[g_pRing->dwRead] = nullptr;
    g_pRing->dwRead = (g_pRing->dwRead + 1) % MALLOC_SIZE;
    g_pRing->dwHeld--;
    return p;
}

void AppendFree(IO_DATA* p)
{
    if (!g_bRingMode)
    {
        g_dqFree.push_back(p);
        return;
    }
    g_pRing->apSlots[g_pRing->dwWrite] = p;
    g_pRing->dwWrite = (g_pRing->dwWrite + 1) % MALLOC_SIZE;
    g_pRing->dwHeld++;
}

bool InBlock(const IO_DATA* p)
{
    return g_pBlock != nullptr && p >= g_pBlock && p < g_pBlock + g_dwBlockCount;
}

void DeleteRing()
{
    if (g_pRing != nullptr)
    {
        memset(g_pRing, 0, sizeof(*g_pRing));
        free(g_pRing);
        g_pRing = nullptr;
    }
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
    g_pBlock = pBlock;
    g_dwBlockCount = dwCount;
    g_dwOut = 0;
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
        g_pRing = static_cast<RecordRing*>(calloc(1, sizeof(RecordRing)));
        if (g_pRing == nullptr)
        {
            g_bRingMode = 0;
            return -1;
        }
    }
    if (ZEM_AsyncIO_UsePreMem(dwCount) != 0)
    {
        DeleteRing();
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
    {
        PoolLock lock;
        p = TakeFree();
        if (p != nullptr)
            g_dwOut++;
    }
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
    PoolLock lock;
    // A record of a block released while it was out is dropped.
    if (g_bPreMem && InBlock(p))
    {
        g_dwOut--;
        AppendFree(p);
    }
}

void ZEM_AsyncIO_ReleasePool()
{
    PoolLock lock;
    if (g_bPreMem)
    {
        if (g_dwOut == 0)
            free(g_pBlock);
        g_pBlock = nullptr;
        g_dwBlockCount = 0;
        g_dwOut = 0;
        g_bPreMem = 0;
    }
    if (g_bRingMode)
        DeleteRing();
    else
        g_dqFree.clear();
}

BOOL ZEM_AsyncIO_PoolIsPreMem() { return g_bPreMem ? TRUE : FALSE; }
BOOL ZEM_AsyncIO_PoolIsRing() { return g_bRingMode ? TRUE : FALSE; }

u32 ZEM_AsyncIO_PoolFreeCount()
{
    PoolLock lock;
    if (g_bRingMode)
        return g_pRing ? g_pRing->dwHeld : 0;
    return static_cast<u32>(g_dqFree.size());
}

u32 ZEM_AsyncIO_PoolBlockCount() { return g_bPreMem ? g_dwBlockCount : 0; }
