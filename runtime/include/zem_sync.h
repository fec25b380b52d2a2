// Counting semaphores, manual-reset events and condition variables.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

// One handle word naming a counting semaphore; the calls take its address.
typedef ZEM_HANDLE ZEM_SEM_T;

#define ZEM_SEM_MAX_COUNT       65535u
#define ZEM_WAIT_OBJECT_0       0u
#define ZEM_WAIT_TIMEOUT        258u
#define ZEM_WAIT_FAILED         0xFFFFFFFFu
#define ZEM_MAXIMUM_WAIT_OBJECTS 64u

// Semaphores: 0 on success, -1 on failure or for a null pointer.
// Creates a semaphore with the given initial count and a maximum of 65535.
i32 ZEM_SemCreate(ZEM_SEM_T* pSem, u32 dwInitCount);
i32 ZEM_SemDestroy(ZEM_SEM_T* pSem);
// Adds 1; fails when the count already is at the maximum.
i32 ZEM_SemPost(ZEM_SEM_T* pSem);
// Waits without limit and takes 1.
i32 ZEM_SemWait(ZEM_SEM_T* pSem);
// 0 when 1 was taken within dwMilliseconds (0xFFFFFFFF: no limit), -1 on
// time-out or failure.
i32 ZEM_SemTimedWait(ZEM_SEM_T* pSem, u32 dwMilliseconds);

// Internal: a semaphore with an explicit maximum (0 on failure).
ZEM_SEM_T ZEM_SemCreateMax(u32 dwInitCount, u32 dwMaxCount);

// Events: every event is manual-reset.
// The handle of a new event (signalled when bInitialState is non-zero), 0 on failure.
ZEM_HANDLE ZEM_EventCreate(BOOL bInitialState);
void ZEM_EventDestroy(ZEM_HANDLE hEvent);
void ZEM_EventSet(ZEM_HANDLE hEvent);
// Non-zero on success.
BOOL ZEM_EventReset(ZEM_HANDLE hEvent);
// 0 signalled, 258 time-out, 0xFFFFFFFF failure.
u32 ZEM_EventWait(ZEM_HANDLE hEvent, u32 dwMilliseconds);
// 0..dwCount-1: the (first) handle that ended the wait; 258 time-out;
// 0xFFFFFFFF failure (bad count or handle).
u32 ZEM_EventWaitMultiple(u32 dwCount, const ZEM_HANDLE* phEvents, BOOL bWaitAll,
                          u32 dwMilliseconds);

// Network events of a socket, as bits.
#define ZEM_FD_READ     0x01
#define ZEM_FD_WRITE    0x02
#define ZEM_FD_OOB      0x04
#define ZEM_FD_ACCEPT   0x08
#define ZEM_FD_CONNECT  0x10
#define ZEM_FD_CLOSE    0x20
#define ZEM_FD_MAX_EVENTS 10

typedef struct ZEM_NETWORK_EVENTS_T
{
    i32 lNetworkEvents;
    i32 iErrorCode[ZEM_FD_MAX_EVENTS];
} ZEM_NETWORK_EVENTS_T;
static_assert(sizeof(ZEM_NETWORK_EVENTS_T) == 44, "network events record");

// Associates a network-event mask and an event with a socket (mask 0 removes
// the association; a new call replaces it); the event is set when one of the
// events is ready now and each time one becomes ready later, until the
// association is changed, removed or the socket closed. 0, or -1 with the
// socket error.
i32 ZEM_NetEventSelect(ZEM_SOCKET hSock, ZEM_HANDLE hEvent, i32 lNetworkEvents);
// Reports which selected events are ready now and resets the event (when
// given). 0, or -1 with the socket error.
i32 ZEM_NetEventEnum(ZEM_SOCKET hSock, ZEM_HANDLE hEvent, ZEM_NETWORK_EVENTS_T* pEvents);

// Condition variables: 0 success, -1 failure or null argument.
struct ZEM_COND_S;
typedef ZEM_COND_S* ZEM_COND_T;

i32 ZEM_CondCreate(ZEM_COND_T* pCond);
// Frees the record; the caller's pointer must not be used again.
i32 ZEM_CondDestroy(ZEM_COND_T* pCond);
// Wakes one waiter; a signal with no waiter is lost. Each signal wakes a
// distinct waiter.
i32 ZEM_CondSignal(ZEM_COND_T* pCond);
// Wakes every thread waiting now.
i32 ZEM_CondBroadcast(ZEM_COND_T* pCond);
// The caller holds pMutex; 0 when woken, -1 on time-out or failure; the mutex
// is held again on return in both cases.
i32 ZEM_CondTimedWait(ZEM_COND_T* pCond, ZEM_MUTEX_T* pMutex, u32 dwMilliseconds);
i32 ZEM_CondWait(ZEM_COND_T* pCond, ZEM_MUTEX_T* pMutex);

namespace zem
{

// Counting semaphore of maximum 0x7FFFFFFF; a failed creation shows as -1
// from the later calls.
class zem_sem
{
public:
    zem_sem();
    explicit zem_sem(i32 iInitCount);
    virtual ~zem_sem();
    zem_sem(const zem_sem&) = delete;
    zem_sem& operator=(const zem_sem&) = delete;

    // Adds iCount (0 / -1).
    i32 post(i32 iCount);
    i32 post();
    // Negative time-out: no limit. 0 when taken, -1 otherwise.
    i32 wait(i32 iMilliseconds);

private:
    ZEM_SEM_T m_hSem;
};

// Thin holder of a ZEM_SEM_T with its own maximum (failure: a null handle).
class zem_semaphore
{
public:
    zem_semaphore(u32 dwInitCount, u32 dwMaxCount);
    i32 destroy();
    i32 post();
    i32 timedwait(u32 dwMilliseconds);
    i32 wait();
    ZEM_SEM_T handle() const { return m_hSem; }

private:
    ZEM_SEM_T m_hSem;
};

} // namespace zem
