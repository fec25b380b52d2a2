// Reference-counted Init/Fini base of the global control objects.
#include "ctrl_pellum.h"

#include <atomic>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_sysutil.h"

namespace Ostrix {

// Set on the thread that runs the last Fini while it releases.
static thread_local CCtrlPellum* t_pReleasingCtrl = nullptr;

// The busy guard's counts are spread over cache lines, one per group of
// threads, so that concurrent calls do not all write one shared word.
static const u32 BUSY_SHARDS = 64;
struct alignas(64) BusyShard
{
    std::atomic<i32> iCount{0};
};
static std::atomic<u32> s_dwNextBusyShard{0};
// The calling thread's busy words, together: one thread-storage lookup a call.
struct BusyThread
{
    i32 iShard = -1;
    i32 iDepth = 0;   // busy guards entered and not left
};
static thread_local BusyThread t_stBusy;

// The address of the calling thread's words, looked up once: the compiler
// would repeat the lookup (a call in a shared library) at each use.
static inline BusyThread* MyBusyThread()
{
    BusyThread* pThread = &t_stBusy;
    asm("" : "+r"(pThread));
    return pThread;
}

static u32 MyBusyShard(BusyThread& t)
{
    if (t.iShard < 0)
        t.iShard = static_cast<i32>(s_dwNextBusyShard.fetch_add(1, std::memory_order_relaxed) % BUSY_SHARDS);
    return static_cast<u32>(t.iShard);
}

class CCtrlBasePrivate
{
public:
    CCtrlBasePrivate()
        : m_bCreated(0), m_dwInitCount(0), m_iBusyCount(0), m_bReleasing(0)
    {
        if (ZEM_MutexCreate(&m_stInitMutex, 0) == 0)
        {
            m_bCreated = 1;
        }
        else
        {
            Log_Write(LOG_LEVEL_ERR, "CCtrlBasePrivate::CCtrlBasePrivate, ZEM_MutexCreate Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
        }
    }
    virtual ~CCtrlBasePrivate()
    {
        if (m_bCreated)
        {
            ZEM_MutexDestroy(&m_stInitMutex);
            m_bCreated = 0;
        }
    }

    // Started and not releasing.
    bool IsRunning() const { return m_dwInitCount.load() > 0 && m_bReleasing.load() == 0; }

    ZEM_MUTEX_T m_stInitMutex;
    u32 m_bCreated;
    std::atomic<u32> m_dwInitCount;
    i32 m_iBusyCount;           // the counter GetBusyCounter hands out
    std::atomic<u32> m_bReleasing;
    BusyShard m_aBusy[BUSY_SHARDS];  // busy guards of the init-checked calls

    // Calls inside a busy guard: a shard may be below 0 when a call left on
    // another thread than it entered on; the sum is what counts.
    i32 GuardedCalls() const
    {
        i32 iSum = 0;
        for (const BusyShard& shard : m_aBusy)
            iSum += shard.iCount.load();
        return iSum;
    }
};

// Takes the init mutex, polling so that a thread waiting here gives up as soon
// as another thread's release begins (that release may be waiting for it).
static BOOL LockInitMutex(CCtrlPellum* pCtrl, ZEM_MUTEX_T* pMutex)
{
    for (;;)
    {
        if (ZEM_MutexTryLock(pMutex) == 0)
            return TRUE;
        if (pCtrl->IsReleasingElsewhere())
            return FALSE;
        ZEM_Sleep(1);
    }
}

CCtrlPellum::CCtrlPellum()
    : m_pPrivate(new (std::nothrow) CCtrlBasePrivate())
{
}

CCtrlPellum::~CCtrlPellum()
{
    delete m_pPrivate;
    m_pPrivate = nullptr;
}

BOOL CCtrlPellum::CheckPrivate()
{
    if (m_pPrivate == nullptr || !m_pPrivate->m_bCreated)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CCtrlPellum::IsReleasing()
{
    return m_pPrivate != nullptr && m_pPrivate->m_bReleasing.load() != 0;
}

BOOL CCtrlPellum::IsReleasingElsewhere()
{
    return IsReleasing() && t_pReleasingCtrl != this;
}

u32 CCtrlPellum::GetInitCount()
{
    if (m_pPrivate == nullptr)
        return 0;
    return m_pPrivate->m_dwInitCount.load(std::memory_order_acquire);
}

BOOL CCtrlPellum::Init()
{
    if (!CheckPrivate())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    zem::zem_guard oLock(&m_pPrivate->m_stInitMutex);
    if (!oLock.IsLocked())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (m_pPrivate->m_dwInitCount == 0)
    {
        if (!InitAllResource())
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
    }
    m_pPrivate->m_dwInitCount.fetch_add(1, std::memory_order_release);
    return TRUE;
}

BOOL CCtrlPellum::Fini()
{
    if (m_pPrivate == nullptr || !m_pPrivate->m_bCreated)
    {
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return FALSE;
    }
    zem::zem_guard oLock(&m_pPrivate->m_stInitMutex);
    if (!oLock.IsLocked())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (m_pPrivate->m_dwInitCount == 0)
    {
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return FALSE;
    }
    if ((m_pPrivate->m_dwInitCount.fetch_sub(1, std::memory_order_acq_rel) - 1) > 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
        return TRUE;
    }
    // From here on, other threads' init checks, lazy getters and busy entries
    // fail at once instead of waiting for the mutex this thread holds.
    CCtrlPellum* pPrev = t_pReleasingCtrl;
    t_pReleasingCtrl = this;
    // Sequentially consistent: a busy entry raises its count before it reads
    // the flag, the release raises the flag before it reads the counts.
    m_pPrivate->m_bReleasing.store(1);
    WaitIdle();
    FiniAllResource();
    m_pPrivate->m_bReleasing.store(0, std::memory_order_release);
    t_pReleasingCtrl = pPrev;
    return TRUE;
}

BOOL CCtrlPellum::CheckInit()
{
    if (m_pPrivate == nullptr || !m_pPrivate->m_bCreated)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (IsReleasingElsewhere())
    {
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return FALSE;
    }
    // Started and not releasing: no lock needed. Init raises the count only
    // after its resources exist, and a release drops it (under the mutex)
    // before it raises the flag and waits for busy callers; a caller that
    // sees 0 or the flag takes the locked path below.
    if (m_pPrivate->IsRunning())
        return TRUE;
    if (!LockInitMutex(this, &m_pPrivate->m_stInitMutex))
    {
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return FALSE;
    }
    zem::zem_guard oLock(&m_pPrivate->m_stInitMutex, zem::zem_adopt_lock);
    BOOL bInit = m_pPrivate->IsRunning();
    oLock.release();
    if (!bInit)
    {
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return FALSE;
    }
    return TRUE;
}

BOOL CCtrlPellum::LockInit()
{
    if (!CheckPrivate())
        return FALSE;
    if (IsReleasingElsewhere())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!LockInitMutex(this, &m_pPrivate->m_stInitMutex))
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CCtrlPellum::UnlockInit()
{
    if (!CheckPrivate())
        return FALSE;
    return ZEM_MutexUnlock(&m_pPrivate->m_stInitMutex) == 0;
}

void CCtrlPellum::WaitIdle()
{
    if (m_pPrivate == nullptr)
        return;
    while (std::atomic_ref(m_pPrivate->m_iBusyCount).load() > 0 || m_pPrivate->GuardedCalls() > 0)
        ZEM_Sleep(5);
}

i32* CCtrlPellum::GetBusyCounter()
{
    return m_pPrivate != nullptr ? &m_pPrivate->m_iBusyCount : nullptr;
}

BOOL CCtrlPellum::EnterBusy()
{
    if (m_pPrivate == nullptr || !m_pPrivate->m_bCreated)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    BusyThread& t = *MyBusyThread();
    std::atomic<i32>* pCount = &m_pPrivate->m_aBusy[MyBusyShard(t)].iCount;
    // The depth is raised with the count (only this thread reads it), while
    // the thread words are at hand.
    ++t.iDepth;
    pCount->fetch_add(1);
    // The count is raised before the check, so a release that starts after a
    // successful check waits for this call. A running library passes
    // without the CheckInit call.
    if (m_pPrivate->IsRunning())
        return TRUE;
    if (IsReleasingElsewhere() || !CheckInit())
    {
        if (IsReleasingElsewhere())
            Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        --t.iDepth;
        pCount->fetch_sub(1);
        return FALSE;
    }
    return TRUE;
}

void CCtrlPellum::LeaveBusy()
{
    if (m_pPrivate == nullptr)
        return;
    BusyThread& t = *MyBusyThread();
    --t.iDepth;
    m_pPrivate->m_aBusy[MyBusyShard(t)].iCount.fetch_sub(1);
}

BOOL CCtrlPellum::IsInsideBusyGuard()
{
    return t_stBusy.iDepth > 0;
}

} // namespace Ostrix
