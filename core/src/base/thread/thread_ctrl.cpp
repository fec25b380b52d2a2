// Worker-thread run/pause handshake and the core's counting signal.
#include "thread_ctrl.h"

#include <atomic>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "object_base.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_sysutil.h"

namespace Ostrix {

// Poll step of the three handshake wait loops below. A larger value makes Pause, Resume and a
// parked worker notice a change later.
#define THREAD_CTRL_SLEEP_STEP 5

// Flags shared by a controlling thread and a worker. Pause sets m_bPauseRequest and waits until
// the worker, inside CheckPause, answers with m_bPaused; Resume clears the request and waits until
// the worker withdraws its answer. The flags are tested together under m_stMutex, but the waiting
// is done by polling with the mutex free.
class CMultiThreadControlPrivate : public CObjectBasePrivate
{
public:
    CMultiThreadControlPrivate()
    {
        if (ZEM_MutexCreate(&m_stMutex, 0) != 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "CMultiThreadControlPrivate::CMultiThreadControlPrivate, ZEM_MutexCreate Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
            return;
        }
        // Set only once the mutex exists. CheckResource reads it, so after a failed create the
        // control methods return without touching the mutex.
        m_bCreated = 1;
    }
    virtual ~CMultiThreadControlPrivate()
    {
        if (m_bCreated)
            ZEM_MutexDestroy(&m_stMutex);
        m_bCreated = 0;
    }

    u32 m_bCreated = 0;
    std::atomic<u32> m_bPauseRequest = 0;
    std::atomic<u32> m_bPaused = 0;
    // Starts at 1, so Pause and CheckPause work without a prior Start. The wait loops test it too,
    // which is how Stop ends them.
    std::atomic<u32> m_bRun = 1;
    ZEM_MUTEX_T m_stMutex;
    u32 m_dwSleepStep = THREAD_CTRL_SLEEP_STEP;
};

class CCoreSignalPrivate : public CObjectBasePrivate
{
public:
    CCoreSignalPrivate() : m_bCreated(0), m_hSem(0) {}
    virtual ~CCoreSignalPrivate()
    {
        if (m_bCreated)
            ZEM_SemDestroy(&m_hSem);
        m_bCreated = 0;
    }

    std::atomic<u32> m_bCreated;
    ZEM_SEM_T m_hSem;
};

CMultiThreadControl::CMultiThreadControl()
    : m_pPrivate(new (Object_GetClassPoolIndex(1)) CMultiThreadControlPrivate())
{
    // A constructor cannot return a failure, so it shows as a null m_pPrivate, which CheckResource
    // tests for the other methods.
    if (m_pPrivate == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMultiThreadControl::CMultiThreadControl, new CMultiThreadControlPrivate exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
}

CMultiThreadControl::~CMultiThreadControl()
{
    delete m_pPrivate;
    m_pPrivate = nullptr;
}

BOOL CMultiThreadControl::CheckResource()
{
    return m_pPrivate != nullptr && m_pPrivate->m_bCreated;
}

void CMultiThreadControl::Start()
{
    if (!CheckResource())
        return;
    m_pPrivate->m_bRun.store(1, std::memory_order_release);
    m_pPrivate->m_bPauseRequest.store(1, std::memory_order_release);
}

// Takes no mutex. A thread polling in Pause, Resume or CheckPause leaves its loop after at most
// one more sleep step.
void CMultiThreadControl::Stop()
{
    if (!CheckResource())
        return;
    m_pPrivate->m_bRun.store(0, std::memory_order_release);
    m_pPrivate->m_bPauseRequest.store(0, std::memory_order_release);
}

// Blocks until the worker has parked or Stop is called, so the worker must not call it on itself:
// it would wait for its own CheckPause.
void CMultiThreadControl::Pause()
{
    if (!CheckResource() || !m_pPrivate->m_bRun.load(std::memory_order_acquire))
        return;
    CMultiThreadControlPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (!p->m_bPauseRequest.load(std::memory_order_acquire) && !p->m_bPaused.load(std::memory_order_acquire))
    {
        p->m_bPauseRequest.store(1, std::memory_order_release);
        // The worker needs this mutex to set m_bPaused; sleeping with it held would keep the loop
        // below from ending.
        oLock.release();
        while (!p->m_bPaused.load(std::memory_order_acquire) && p->m_bRun.load(std::memory_order_acquire))
            ZEM_Sleep(p->m_dwSleepStep);
        return;
    }
}

void CMultiThreadControl::Resume()
{
    if (!CheckResource() || !m_pPrivate->m_bRun.load(std::memory_order_acquire))
        return;
    CMultiThreadControlPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (p->m_bPauseRequest.load(std::memory_order_acquire))
    {
        p->m_bPauseRequest.store(0, std::memory_order_release);
        // A worker that has not parked yet has nothing to leave, so clearing the request is
        // enough.
        if (p->m_bPaused.load(std::memory_order_acquire))
        {
            // The worker locks the mutex again on its way out of CheckPause, so it must be free
            // during this wait.
            oLock.release();
            while (p->m_bPaused.load(std::memory_order_acquire) && p->m_bRun.load(std::memory_order_acquire))
                ZEM_Sleep(p->m_dwSleepStep);
            return;
        }
    }
}

// Called by the worker at points where it can stand still; it returns at once when no pause is
// requested.
void CMultiThreadControl::CheckPause()
{
    if (!CheckResource() || !m_pPrivate->m_bRun.load(std::memory_order_acquire))
        return;
    CMultiThreadControlPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (p->m_bPauseRequest.load(std::memory_order_acquire) && !p->m_bPaused.load(std::memory_order_acquire))
    {
        p->m_bPaused.store(1, std::memory_order_release);
        oLock.release();
        while (p->m_bPauseRequest.load(std::memory_order_acquire) && p->m_bRun.load(std::memory_order_acquire))
            ZEM_Sleep(p->m_dwSleepStep);
        zem::zem_guard oRelock(&p->m_stMutex);
        p->m_bPaused.store(0, std::memory_order_release);
    }
}

CCoreSignal::CCoreSignal()
    : m_pPrivate(new (Object_GetClassPoolIndex(0)) CCoreSignalPrivate())
{
    if (m_pPrivate == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreSignal::CCoreSignal, new CCoreSignalPrivate exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
}

CCoreSignal::~CCoreSignal()
{
    delete m_pPrivate;
    m_pPrivate = nullptr;
}

// Repeated calls keep the existing semaphore. Its count starts at 0, so a wait blocks until a
// Post, and a Post made earlier is not lost.
BOOL CCoreSignal::Create()
{
    if (m_pPrivate == nullptr)
        return FALSE;
    if (m_pPrivate->m_bCreated)
        return TRUE;
    if (ZEM_SemCreate(&m_pPrivate->m_hSem, 0) != 0)
    {
        m_pPrivate->m_bCreated.store(0, std::memory_order_release);
        Log_Write(LOG_LEVEL_ERR, "CCoreSignal::Create, ZEM_SemCreate Failed, syserror[%d]", ZEM_GetSystemLastError());
        return FALSE;
    }
    m_pPrivate->m_bCreated.store(1, std::memory_order_release);
    return TRUE;
}

BOOL CCoreSignal::IsCreated()
{
    return m_pPrivate != nullptr && m_pPrivate->m_bCreated.load(std::memory_order_acquire);
}

BOOL CCoreSignal::Post()
{
    if (!IsCreated())
        return FALSE;
    return ZEM_SemPost(&m_pPrivate->m_hSem) == 0;
}

// FALSE means a timeout, a failed wait or a signal that was not created; callers cannot tell these
// apart.
BOOL CCoreSignal::TimedWait(u32 dwMilliseconds)
{
    if (!IsCreated())
        return FALSE;
    return ZEM_SemTimedWait(&m_pPrivate->m_hSem, dwMilliseconds) == 0;
}

BOOL CCoreSignal::Wait()
{
    // A signal that does not exist can never be posted: fail at once instead
    // of spinning.
    while (IsCreated())
    {
        if (TimedWait(0xFFFFFFFF))
            return TRUE;
        Log_Write(LOG_LEVEL_INF, "CCoreSignal::Wait");
    }
    return FALSE;
}

BOOL CCoreSignal::Destroy()
{
    if (m_pPrivate == nullptr)
        return FALSE;
    if (!m_pPrivate->m_bCreated)
        return TRUE;
    // Cleared before the semaphore goes, so calls that start from here on fail in IsCreated and do
    // not use the handle. The private record stays, and Create may be called again.
    m_pPrivate->m_bCreated.store(0, std::memory_order_release);
    ZEM_SemDestroy(&m_pPrivate->m_hSem);
    m_pPrivate->m_hSem = 0;
    return TRUE;
}

} // namespace Ostrix
