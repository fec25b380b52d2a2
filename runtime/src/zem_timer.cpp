// Periodic timers on one runtime timer service thread.
#include "zem_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "zem_error.h"
#include "zem_thread.h"

namespace
{

using Clock = std::chrono::steady_clock;

enum TimerKind
{
    kMultimedia = 0,  // first expiry one period after the start
    kWaitable = 1,    // first expiry 1 ms after the start
};

struct TIMER_SLOT_S
{
    i32 bInUse;
    u32 dwTimerId;
    ZEM_TIMER_CALLBACK pfnCallback;
    uintptr_t dwUser;
    u32 dwPeriod;
    i32 iKind;
    Clock::time_point tNext;
    bool bArmed;        // scheduled (false for a one-shot that has fired)
    bool bRunning;      // its callback runs now, outside the lock
    bool bKilled;
};

// Process-wide; set up by the first ZEM_SetTimer and kept until the process
// ends (never destroyed, so the service thread never outlives it).
struct TimerTable
{
    std::mutex mtx;
    std::condition_variable cvService;   // wakes the service thread
    std::condition_variable cvIdle;      // a callback has returned
    TIMER_SLOT_S aSlot[MAX_EVENT] = {};
    ZEM_HANDLE hThread = 0;
    u32 dwServiceTid = 0;
};

TimerTable* g_pTable = nullptr;
std::once_flag g_tableOnce;

u32 ServiceProc(void* pParam)
{
    TimerTable* t = static_cast<TimerTable*>(pParam);
    std::unique_lock<std::mutex> lk(t->mtx);
    t->dwServiceTid = ZEM_Thread_GetSelfId();
    for (;;)
    {
        TIMER_SLOT_S* pDue = nullptr;
        for (TIMER_SLOT_S& s : t->aSlot)
        {
            if (s.bInUse && s.bArmed && !s.bKilled && (!pDue || s.tNext < pDue->tNext))
                pDue = &s;
        }
        if (!pDue)
        {
            t->cvService.wait(lk);
            continue;
        }
        const Clock::time_point tNow = Clock::now();
        if (pDue->tNext > tNow)
        {
            t->cvService.wait_until(lk, pDue->tNext);
            continue;
        }
        // Fire it; the next expiry keeps the period's rhythm, without a burst
        // of catch-up calls after a long callback.
        if (pDue->dwPeriod == 0)
        {
            pDue->bArmed = false;
        }
        else
        {
            pDue->tNext += std::chrono::milliseconds(pDue->dwPeriod);
            if (pDue->tNext <= tNow)
                pDue->tNext = tNow + std::chrono::milliseconds(pDue->dwPeriod);
        }
        ZEM_TIMER_CALLBACK pfn = pDue->pfnCallback;
        const u32 dwId = pDue->dwTimerId;
        const uintptr_t dwUser = pDue->dwUser;
        if (!pfn)
            continue;
        pDue->bRunning = true;
        lk.unlock();
        pfn(dwId, dwUser);
        lk.lock();
        pDue->bRunning = false;
        t->cvIdle.notify_all();
    }
    return 0;
}

TimerTable* Table()
{
    std::call_once(g_tableOnce, [] { g_pTable = new (std::nothrow) TimerTable; });
    return g_pTable;
}

} // namespace

i32 ZEM_SetTimer(ZEM_TIMER_CALLBACK pfnCallback, uintptr_t dwUser, u32 dwPeriod,
                 u32* pdwTimerId, BOOL bMultimedia)
{
    TimerTable* t = Table();
    if (!t)
        return -1;
    std::unique_lock<std::mutex> lk(t->mtx);
    if (!t->hThread)
    {
        t->hThread = ZEM_Thread_Create(ServiceProc, t, 0, 0, 0, 0);
        if (!t->hThread)
        {
            ZEM_DebugOutput("ZEM_SetTimer ZEM_Thread_Create error, errno = %d\n",
                            (int)ZEM_GetSystemLastError());
            return -1;
        }
    }
    TIMER_SLOT_S* s = nullptr;
    for (u32 i = 0; i < MAX_EVENT; ++i)
    {
        if (!t->aSlot[i].bInUse)
        {
            s = &t->aSlot[i];
            s->dwTimerId = i;
            break;
        }
    }
    if (!s)
    {
        ZEM_DebugOutput("ZEM_SetTimer MAX_EVENT error\n");
        return -1;
    }
    s->pfnCallback = pfnCallback;
    s->dwUser = dwUser;
    s->dwPeriod = dwPeriod;
    // A multimedia timer needs a period; without one it falls back to the
    // waitable kind, as when the system refuses the multimedia timer.
    s->iKind = (bMultimedia && dwPeriod > 0) ? kMultimedia : kWaitable;
    s->tNext = Clock::now() + std::chrono::milliseconds(s->iKind == kMultimedia ? dwPeriod : 1);
    s->bArmed = true;
    s->bRunning = false;
    s->bKilled = false;
    s->bInUse = 1;
    if (pdwTimerId)
        *pdwTimerId = s->dwTimerId;
    t->cvService.notify_all();
    return 0;
}

i32 ZEM_KillTimer(u32 dwTimerId)
{
    TimerTable* t = g_pTable;
    if (!t || dwTimerId >= MAX_EVENT)
        return -1;
    std::unique_lock<std::mutex> lk(t->mtx);
    TIMER_SLOT_S* s = &t->aSlot[dwTimerId];
    if (!s->bInUse || s->bKilled)
        return -1;
    s->bKilled = true;
    s->bArmed = false;
    // No callback of it runs after the return (from its own callback the
    // running call is the last one).
    if (ZEM_Thread_GetSelfId() != t->dwServiceTid)
        t->cvIdle.wait(lk, [s] { return !s->bRunning; });
    s->pfnCallback = nullptr;
    s->dwUser = 0;
    s->bInUse = 0;
    t->cvService.notify_all();
    return 0;
}
