// Semaphores, manual-reset events and condition variables.
#include "zem_sync.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "zem_error.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Builds counting semaphores, manual-reset events, socket readiness events and condition variables
// on standard mutexes and condition variables. Semaphore and event handles are object addresses,
// so nobody may use or wait on one that is being destroyed. Setting an event wakes its own waiters
// and then the multi-object waiters, which share one global condition variable. A socket selection
// ties a descriptor to an event: a detached watcher thread turns epoll reports into ZEM_EventSet,
// and ZEM_NetEventEnum polls afresh to tell what is ready. Locks nest in one order: g_netMtx,
// g_multiMtx, then the mutex of an event.
Clock::time_point DeadlineOf(u32 dwMilliseconds)
{
    return Clock::now() + std::chrono::milliseconds(dwMilliseconds);
}

// mtx guards dwCount, which stays between 0 and dwMax. dwMax is set at creation and does not
// change afterwards.
struct SemObj
{
    std::mutex mtx;
    std::condition_variable cv;
    u32 dwCount;
    u32 dwMax;
};

SemObj* SemOf(const ZEM_SEM_T* pSem)
{
    return pSem ? reinterpret_cast<SemObj*>(*pSem) : nullptr;
}

// Adds all dwN units or none. With a maximum of 5 and a count of 4, posting 2 fails and the count
// stays 4.
i32 SemPostN(SemObj* pObj, u32 dwN)
{
    if (!pObj)
        return -1;
    {
        std::lock_guard<std::mutex> lk(pObj->mtx);
        // Written as a subtraction because dwCount + dwN could wrap around in 32 bits. dwCount
        // never exceeds dwMax, so the difference cannot go below zero.
        if (dwN > pObj->dwMax - pObj->dwCount)
            return -1;
        pObj->dwCount += dwN;
        // Notified with the lock held, so a woken waiter cannot return and delete the object while
        // cv is still in use here. Several units may serve several waiters, hence notify_all.
        if (dwN == 1)
            pObj->cv.notify_one();
        else
            pObj->cv.notify_all();
    }
    return 0;
}

// Returns -1 both for a missing object and for a timeout. A timeout of 0 makes this a try: the
// count is tested once and the call returns without sleeping for a unit.
i32 SemTake(SemObj* pObj, u32 dwMilliseconds)
{
    if (!pObj)
        return -1;
    std::unique_lock<std::mutex> lk(pObj->mtx);
    if (dwMilliseconds == ZEM_INFINITE)
    {
        // The predicate guards against spurious wake-ups and against another thread taking the
        // unit first.
        pObj->cv.wait(lk, [pObj] { return pObj->dwCount > 0; });
    }
    else if (!pObj->cv.wait_until(lk, DeadlineOf(dwMilliseconds),
                                  [pObj] { return pObj->dwCount > 0; }))
    {
        return -1;
    }
    --pObj->dwCount;
    return 0;
}

// Manual-reset event.
struct EventObj
{
    std::mutex mtx;
    std::condition_variable cv;
    bool bSignalled;
};

// Multi-object waits sleep here; every set of an event wakes them to look again.
std::mutex g_multiMtx;
std::condition_variable g_multiCv;
// Lets ZEM_EventSet skip the global lock when no multi-object wait is in progress.
std::atomic<i32> g_multiWaiters{0};

EventObj* EventOf(ZEM_HANDLE h)
{
    return reinterpret_cast<EventObj*>(h);
}

bool EventIsSet(EventObj* pObj)
{
    std::lock_guard<std::mutex> lk(pObj->mtx);
    return pObj->bSignalled;
}

} // namespace

// ---------------------------------------------------------------- semaphores

ZEM_SEM_T ZEM_SemCreateMax(u32 dwInitCount, u32 dwMaxCount)
{
    // A maximum of 0 could never be posted to, and a start above the maximum would break the
    // subtraction in SemPostN.
    if (dwMaxCount == 0 || dwInitCount > dwMaxCount)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return 0;
    }
    SemObj* pObj = new (std::nothrow) SemObj;
    if (!pObj)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    pObj->dwCount = dwInitCount;
    pObj->dwMax = dwMaxCount;
    return reinterpret_cast<ZEM_SEM_T>(pObj);
}

i32 ZEM_SemCreate(ZEM_SEM_T* pSem, u32 dwInitCount)
{
    if (!pSem)
        return -1;
    *pSem = ZEM_SemCreateMax(dwInitCount, ZEM_SEM_MAX_COUNT);
    return *pSem ? 0 : -1;
}

i32 ZEM_SemDestroy(ZEM_SEM_T* pSem)
{
    SemObj* pObj = SemOf(pSem);
    if (!pObj)
        return -1;
    // The caller must make sure that no thread is still waiting, since the mutex and condition
    // variable go away with the object. Clearing the handle afterwards makes a second destroy
    // through the same variable return -1.
    delete pObj;
    *pSem = 0;
    return 0;
}

i32 ZEM_SemPost(ZEM_SEM_T* pSem)
{
    return SemPostN(SemOf(pSem), 1);
}

i32 ZEM_SemWait(ZEM_SEM_T* pSem)
{
    return SemTake(SemOf(pSem), ZEM_INFINITE);
}

i32 ZEM_SemTimedWait(ZEM_SEM_T* pSem, u32 dwMilliseconds)
{
    return SemTake(SemOf(pSem), dwMilliseconds);
}

namespace zem
{

zem_sem::zem_sem() : m_hSem(ZEM_SemCreateMax(0, 0x7FFFFFFF)) {}

// A negative start count leaves the handle 0. Later post and wait calls then return -1 through the
// null check of the shared helpers.
zem_sem::zem_sem(i32 iInitCount)
    : m_hSem(iInitCount >= 0 ? ZEM_SemCreateMax((u32)iInitCount, 0x7FFFFFFF) : 0)
{
}

zem_sem::~zem_sem()
{
    if (m_hSem)
    {
        delete reinterpret_cast<SemObj*>(m_hSem);
        m_hSem = 0;
    }
}

i32 zem_sem::post(i32 iCount)
{
    if (iCount < 0)
        return -1;
    return SemPostN(reinterpret_cast<SemObj*>(m_hSem), (u32)iCount);
}

i32 zem_sem::post()
{
    return post(1);
}

// A negative time means wait without limit; 0 tries once.
i32 zem_sem::wait(i32 iMilliseconds)
{
    return SemTake(reinterpret_cast<SemObj*>(m_hSem),
                   iMilliseconds < 0 ? ZEM_INFINITE : (u32)iMilliseconds);
}

zem_semaphore::zem_semaphore(u32 dwInitCount, u32 dwMaxCount)
    : m_hSem(ZEM_SemCreateMax(dwInitCount, dwMaxCount))
{
}

// Frees the semaphore and zeroes m_hSem, so later calls on this object return -1.
i32 zem_semaphore::destroy() { return ZEM_SemDestroy(&m_hSem); }
i32 zem_semaphore::post() { return ZEM_SemPost(&m_hSem); }
i32 zem_semaphore::timedwait(u32 dwMilliseconds) { return ZEM_SemTimedWait(&m_hSem, dwMilliseconds); }
i32 zem_semaphore::wait() { return ZEM_SemWait(&m_hSem); }

} // namespace zem

// -------------------------------------------------------------------- events

ZEM_HANDLE ZEM_EventCreate(BOOL bInitialState)
{
    EventObj* pObj = new (std::nothrow) EventObj;
    if (!pObj)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    pObj->bSignalled = bInitialState != 0;
    return reinterpret_cast<ZEM_HANDLE>(pObj);
}

// A null handle does nothing. An event still selected for a socket must first be removed with
// ZEM_NetEventSelect, because the watcher keeps the handle and would set it later.
void ZEM_EventDestroy(ZEM_HANDLE hEvent)
{
    delete EventOf(hEvent);
}

void ZEM_EventSet(ZEM_HANDLE hEvent)
{
    EventObj* pObj = EventOf(hEvent);
    if (!pObj)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(pObj->mtx);
        pObj->bSignalled = true;
        // Every waiter is woken because the event stays set until ZEM_EventReset; a wait does not
        // consume it.
        pObj->cv.notify_all();
    }
    // The flag is set before this count is read, while a multi-object waiter raises the count
    // before it reads the flags. So either the waiter sees the flag or this call sees the waiter.
    // The event's own mutex is released by now, as waiters lock g_multiMtx first and the event
    // second.
    if (g_multiWaiters.load() > 0)
    {
        // Taking the lock holds the notification back until a waiter that has just looked at its
        // events is really asleep; otherwise the wake-up could fall in between and be lost.
        std::lock_guard<std::mutex> lk(g_multiMtx);
        g_multiCv.notify_all();
    }
}

BOOL ZEM_EventReset(ZEM_HANDLE hEvent)
{
    EventObj* pObj = EventOf(hEvent);
    if (!pObj)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lk(pObj->mtx);
    pObj->bSignalled = false;
    return TRUE;
}

u32 ZEM_EventWait(ZEM_HANDLE hEvent, u32 dwMilliseconds)
{
    EventObj* pObj = EventOf(hEvent);
    if (!pObj)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
        return ZEM_WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lk(pObj->mtx);
    if (dwMilliseconds == ZEM_INFINITE)
    {
        pObj->cv.wait(lk, [pObj] { return pObj->bSignalled; });
        return ZEM_WAIT_OBJECT_0;
    }
    return pObj->cv.wait_until(lk, DeadlineOf(dwMilliseconds), [pObj] { return pObj->bSignalled; })
               ? ZEM_WAIT_OBJECT_0
               : ZEM_WAIT_TIMEOUT;
}

// Waits for one or all of the events and leaves them set. In wait-any mode the result carries the
// lowest set index: with events 1 and 2 set it is ZEM_WAIT_OBJECT_0 + 1. In wait-all mode it is
// plain ZEM_WAIT_OBJECT_0.
u32 ZEM_EventWaitMultiple(u32 dwCount, const ZEM_HANDLE* phEvents, BOOL bWaitAll,
                          u32 dwMilliseconds)
{
    if (!phEvents || dwCount == 0 || dwCount > ZEM_MAXIMUM_WAIT_OBJECTS)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_WAIT_FAILED;
    }
    for (u32 i = 0; i < dwCount; ++i)
    {
        if (!phEvents[i])
        {
            ZEM_SetSystemLastError(ZEM_ERR_INVALID_HANDLE);
            return ZEM_WAIT_FAILED;
        }
    }
    // Locks one event at a time while g_multiMtx is held. Wait-all counts array slots, so a handle
    // listed twice counts twice and can still reach dwCount.
    auto ready = [&](u32* pIndex) {
        u32 dwSet = 0;
        for (u32 i = 0; i < dwCount; ++i)
        {
            if (EventIsSet(EventOf(phEvents[i])))
            {
                if (!bWaitAll)
                {
                    *pIndex = i;
                    return true;
                }
                ++dwSet;
            }
        }
        *pIndex = 0;
        return bWaitAll && dwSet == dwCount;
    };
    // One fixed end time for the whole call, so wake-ups for unrelated events do not stretch the
    // wait. For ZEM_INFINITE the value is not used.
    const Clock::time_point tEnd = DeadlineOf(dwMilliseconds == ZEM_INFINITE ? 0 : dwMilliseconds);
    // Must come before the first look at the events; a set that found the count at 0 would not
    // notify.
    g_multiWaiters.fetch_add(1);
    std::unique_lock<std::mutex> lk(g_multiMtx);
    u32 dwIndex = 0;
    u32 dwResult = ZEM_WAIT_TIMEOUT;
    for (;;)
    {
        // Checked before sleeping, so events already set succeed even with a timeout of 0.
        if (ready(&dwIndex))
        {
            dwResult = ZEM_WAIT_OBJECT_0 + dwIndex;
            break;
        }
        if (dwMilliseconds == ZEM_INFINITE)
            g_multiCv.wait(lk);
        else if (g_multiCv.wait_until(lk, tEnd) == std::cv_status::timeout && !ready(&dwIndex))
            break;
    }
    lk.unlock();
    g_multiWaiters.fetch_sub(1);
    return dwResult;
}

// ------------------------------------------------------------ network events

namespace
{

// Close is asked for as POLLIN here; ReadyEvents adds POLLRDHUP, which ReadyOf needs to report a
// peer that has shut down its side.
short PollMaskOf(i32 lEvents)
{
    short sMask = 0;
    if (lEvents & (ZEM_FD_READ | ZEM_FD_ACCEPT | ZEM_FD_CLOSE))
        sMask |= POLLIN;
    if (lEvents & (ZEM_FD_WRITE | ZEM_FD_CONNECT))
        sMask |= POLLOUT;
    if (lEvents & ZEM_FD_OOB)
        sMask |= POLLPRI;
    return sMask;
}

// Selections: one record per descriptor, and one watcher thread on one epoll
// descriptor (edge-triggered) that sets a selection's event whenever one of
// its conditions becomes true. The watcher sets events under g_netMtx, so once
// a selection is changed or cleared its old event is never set again. The
// generation in each registration tells a record from an older one of the
// same descriptor number (a closed socket leaves epoll by itself).
struct NetSel
{
    ZEM_HANDLE hEvent;
    i32 lEvents;
    u32 dwGen;
};
std::mutex g_netMtx;
std::unordered_map<int, NetSel>* g_pNetSel = nullptr;   // never freed: the watcher outlives main
int g_iNetEpoll = -1;
// Raised for each new or changed selection. It is not tied to a descriptor, so a reused number
// gets a fresh value.
u32 g_dwNetGen = 0;

// Hang-up and error need no bit here, since epoll reports them unasked.
u32 EpollMaskOf(i32 lEvents)
{
    u32 dwMask = EPOLLET;
    if (lEvents & (ZEM_FD_READ | ZEM_FD_ACCEPT))
        dwMask |= EPOLLIN;
    if (lEvents & ZEM_FD_CLOSE)
        dwMask |= EPOLLRDHUP;
    if (lEvents & (ZEM_FD_WRITE | ZEM_FD_CONNECT))
        dwMask |= EPOLLOUT;
    if (lEvents & ZEM_FD_OOB)
        dwMask |= EPOLLPRI;
    return dwMask;
}

// The selected events that readiness bits (poll or epoll, same values) report.
i32 ReadyOf(u32 dwRevents, i32 lMask)
{
    i32 lReady = 0;
    // An error or hang-up also counts as readable, because a read then returns at once with the
    // failure or the end of the stream.
    if (dwRevents & (POLLIN | POLLHUP | POLLERR))
        lReady |= lMask & (ZEM_FD_READ | ZEM_FD_ACCEPT);
    if (dwRevents & (POLLHUP | POLLRDHUP))
        lReady |= lMask & ZEM_FD_CLOSE;
    // A failed connect shows up as POLLERR, so an error is reported as connect or write as well.
    if (dwRevents & (POLLOUT | POLLERR))
        lReady |= lMask & (ZEM_FD_WRITE | ZEM_FD_CONNECT);
    if (dwRevents & POLLPRI)
        lReady |= lMask & ZEM_FD_OOB;
    return lReady;
}
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLPRI == EPOLLPRI && POLLERR == EPOLLERR &&
                  POLLHUP == EPOLLHUP && POLLRDHUP == EPOLLRDHUP,
              "poll and epoll readiness bits agree");

// Runs on its own thread, sleeping in epoll_wait without the lock and holding g_netMtx while it
// goes through a batch.
void NetWatcher(int iEpoll)
{
    epoll_event stEvents[64];
    for (;;)
    {
        int n = epoll_wait(iEpoll, stEvents, 64, -1);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        std::lock_guard<std::mutex> lk(g_netMtx);
        for (int i = 0; i < n; ++i)
        {
            // The low half of the data is the descriptor and the high half the generation:
            // 0x0000000300000007 is descriptor 7, generation 3.
            int fd = (int)(u32)stEvents[i].data.u64;
            u32 dwGen = (u32)(stEvents[i].data.u64 >> 32);
            auto it = g_pNetSel->find(fd);
            // Reports already fetched when a selection was removed or changed are dropped here.
            if (it == g_pNetSel->end() || it->second.dwGen != dwGen)
                continue;
            if (ReadyOf(stEvents[i].events, it->second.lEvents) != 0)
                ZEM_EventSet(it->second.hEvent);
        }
    }
}

// Starts the watcher on first use; g_netMtx held. FALSE with the error set.
bool StartNetWatcherLocked()
{
    if (g_iNetEpoll >= 0)
        return true;
    int iEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (iEpoll < 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return false;
    }
    try
    {
        // The thread may start before g_pNetSel exists. That does no harm: nothing is registered
        // with epoll yet, and the watcher takes g_netMtx, held by the caller, before it reads the
        // map.
        std::thread(NetWatcher, iEpoll).detach();
    }
    catch (...)
    {
        close(iEpoll);
        ZEM_SetSystemLastError(ZEM_WSAENOBUFS);
        return false;
    }
    g_pNetSel = new std::unordered_map<int, NetSel>;
    g_iNetEpoll = iEpoll;
    return true;
}

// Polls with a zero timeout, so it reports the state at this moment and does not block.
i32 ReadyEvents(ZEM_SOCKET hSock, i32 lMask, i32* plReady)
{
    short sMask = PollMaskOf(lMask);
    if (lMask & ZEM_FD_CLOSE)
        sMask |= POLLRDHUP;
    pollfd stPfd{(int)hSock, sMask, 0};
    int iRet = poll(&stPfd, 1, 0);
    if (iRet < 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return -1;
    }
    if (stPfd.revents & POLLNVAL)
    {
        ZEM_SetSystemLastError(ZEM_WSAENOTSOCK);
        return -1;
    }
    *plReady = ReadyOf((u32)(u16)stPfd.revents, lMask);
    return 0;
}

} // namespace

// Replaces the selection of a socket; an event mask of 0 removes it, and then the event handle is
// not looked at.
i32 ZEM_NetEventSelect(ZEM_SOCKET hSock, ZEM_HANDLE hEvent, i32 lNetworkEvents)
{
    if (hSock == ZEM_INVALID_SOCKET)
    {
        ZEM_SetSystemLastError(ZEM_WSAENOTSOCK);
        return -1;
    }
    if (lNetworkEvents != 0 && !hEvent)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return -1;
    }
    const int fd = (int)hSock;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        if (lNetworkEvents == 0)
        {
            if (g_pNetSel != nullptr && g_pNetSel->erase(fd) != 0)
                epoll_ctl(g_iNetEpoll, EPOLL_CTL_DEL, fd, nullptr);   // gone already when closed
            return 0;
        }
        if (!StartNetWatcherLocked())
            return -1;
        // An unchanged selection is added only when its descriptor left epoll
        // (closed, number reused): modifying it would report past readiness again.
        auto it = g_pNetSel->find(fd);
        const bool bSame =
            it != g_pNetSel->end() && it->second.hEvent == hEvent && it->second.lEvents == lNetworkEvents;
        NetSel stSel{hEvent, lNetworkEvents, bSame ? it->second.dwGen : ++g_dwNetGen};
        epoll_event stEv{};
        stEv.events = EpollMaskOf(lNetworkEvents);
        stEv.data.u64 = ((u64)stSel.dwGen << 32) | (u32)fd;
        // A changed selection tries to modify first and falls back to adding on ENOENT, which is
        // also the path of a first selection. For an unchanged one EEXIST means it is still
        // registered, and that counts as success.
        int iRet = epoll_ctl(g_iNetEpoll, bSame ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &stEv);
        if (iRet != 0 && bSame && errno == EEXIST)
            iRet = 0;
        else if (iRet != 0 && !bSame && errno == ENOENT)
            iRet = epoll_ctl(g_iNetEpoll, EPOLL_CTL_ADD, fd, &stEv);
        if (iRet != 0)
        {
            ZEM_SetSystemLastError(errno == EBADF ? ZEM_WSAENOTSOCK : ZEM_WSAEINVAL);
            g_pNetSel->erase(fd);
            return -1;
        }
        (*g_pNetSel)[fd] = stSel;
    }
    // What is true already is signalled now; the watcher reports what comes later.
    i32 lReady = 0;
    if (ReadyEvents(hSock, lNetworkEvents, &lReady) != 0)
        return -1;
    if (lReady)
        ZEM_EventSet(hEvent);
    return 0;
}

// Reports the selected conditions that hold now, not a record of past ones. A socket without a
// selection yields an empty result, and a given event is still reset.
i32 ZEM_NetEventEnum(ZEM_SOCKET hSock, ZEM_HANDLE hEvent, ZEM_NETWORK_EVENTS_T* pEvents)
{
    if (!pEvents)
    {
        ZEM_SetSystemLastError(ZEM_WSAEFAULT);
        return -1;
    }
    i32 lMask = 0;
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        if (g_pNetSel != nullptr)
        {
            auto it = g_pNetSel->find((int)hSock);
            if (it != g_pNetSel->end())
                lMask = it->second.lEvents;
        }
    }
    *pEvents = ZEM_NETWORK_EVENTS_T{};
    if (lMask)
    {
        i32 lReady = 0;
        if (ReadyEvents(hSock, lMask, &lReady) != 0)
            return -1;
        pEvents->lNetworkEvents = lReady;
    }
    if (hEvent)
        ZEM_EventReset(hEvent);
    return 0;
}

// ------------------------------------------------------- condition variables

// Waiters that have not been granted a wake-up are counted in iWaiters;
// every signal moves one of them to iTokens, so two quick signals with two
// waiters wake two distinct threads. Broadcast moves all of them.
struct ZEM_COND_S
{
    std::mutex mtx;
    std::condition_variable cv;
    i32 iTokens;
    i32 iWaiters;
};

i32 ZEM_CondCreate(ZEM_COND_T* pCond)
{
    if (!pCond)
        return -1;
    ZEM_COND_S* pObj = new (std::nothrow) ZEM_COND_S;
    if (!pObj)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    pObj->iTokens = 0;
    pObj->iWaiters = 0;
    *pCond = pObj;
    return 0;
}

i32 ZEM_CondDestroy(ZEM_COND_T* pCond)
{
    if (!pCond || !*pCond)
        return -1;
    delete *pCond;
    return 0;
}

// A signal with no waiter is dropped, not stored. With two waiters, two signals take iWaiters from
// 2 to 0 and iTokens from 0 to 2.
i32 ZEM_CondSignal(ZEM_COND_T* pCond)
{
    if (!pCond || !*pCond)
        return -1;
    ZEM_COND_S* pObj = *pCond;
    std::lock_guard<std::mutex> lk(pObj->mtx);
    if (pObj->iWaiters <= 0)
        return 0;
    --pObj->iWaiters;
    ++pObj->iTokens;
    // Whoever wakes first takes the token; the others find none and go back to sleep.
    pObj->cv.notify_all();
    return 0;
}

i32 ZEM_CondBroadcast(ZEM_COND_T* pCond)
{
    if (!pCond || !*pCond)
        return -1;
    ZEM_COND_S* pObj = *pCond;
    std::lock_guard<std::mutex> lk(pObj->mtx);
    if (pObj->iWaiters <= 0)
        return 0;
    pObj->iTokens += pObj->iWaiters;
    pObj->iWaiters = 0;
    pObj->cv.notify_all();
    return 0;
}

// The caller holds pMutex on entry and holds it again on return, after a timeout too. Bad
// arguments return -1 without touching it.
i32 ZEM_CondTimedWait(ZEM_COND_T* pCond, ZEM_MUTEX_T* pMutex, u32 dwMilliseconds)
{
    if (!pCond || !*pCond || !pMutex)
        return -1;
    ZEM_COND_S* pObj = *pCond;
    const Clock::time_point tEnd = DeadlineOf(dwMilliseconds == ZEM_INFINITE ? 0 : dwMilliseconds);
    std::unique_lock<std::mutex> lk(pObj->mtx);
    // Counted before pMutex is released, so a thread that takes pMutex next and signals already
    // finds this waiter.
    ++pObj->iWaiters;
    ZEM_MutexUnlock(pMutex);
    i32 iRet = 0;
    for (;;)
    {
        if (pObj->iTokens > 0)
        {
            --pObj->iTokens;
            break;
        }
        if (dwMilliseconds == ZEM_INFINITE)
        {
            pObj->cv.wait(lk);
        }
        else if (pObj->cv.wait_until(lk, tEnd) == std::cv_status::timeout)
        {
            // A token granted right at the deadline still counts as a wake-up.
            if (pObj->iTokens > 0)
            {
                --pObj->iTokens;
                break;
            }
            // Leaves the count, or a later signal would issue a token for a thread that has gone.
            --pObj->iWaiters;
            iRet = -1;
            break;
        }
    }
    // Released before pMutex is taken. A thread that signals while holding pMutex needs this lock,
    // and keeping it would block both.
    lk.unlock();
    ZEM_MutexLock(pMutex);
    return iRet;
}

i32 ZEM_CondWait(ZEM_COND_T* pCond, ZEM_MUTEX_T* pMutex)
{
    return ZEM_CondTimedWait(pCond, pMutex, ZEM_INFINITE);
}
