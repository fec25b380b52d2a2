// Threads, thread-local slots and 32-bit atomics.
#pragma once

#include "zem_types.h"

// Thread procedure: one untyped parameter, an exit code nobody reads.
typedef u32 (*ZEM_THREAD_PROC)(void* pParam);

#define ZEM_INVALID_TLS 0xFFFFFFFFu

// The new thread's handle, 0 on failure (system error set). A stack size of 0
// takes the system default; a smaller one is raised to PTHREAD_STACK_MIN.
// A non-zero bSuspend starts the thread suspended (it runs after
// ZEM_Thread_Resume). Priority and policy are accepted and ignored.
ZEM_HANDLE ZEM_Thread_Create(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize,
                             u32 bSuspend, i32 iPriority, i32 iPolicy);
// Starts a thread nobody waits for: 1 on success, 0 on failure.
i32 ZEM_Thread_CreateDetached(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize);
// -1 for 0; waits for the thread to end, consumes the handle, 0.
i32 ZEM_Thread_Wait(ZEM_HANDLE hThread);
// -1 for 0; gives the handle up without waiting: the thread runs on and its
// resources go when it ends (it may be the calling thread), 0.
i32 ZEM_Thread_Release(ZEM_HANDLE hThread);
// Ends the calling thread with exit code 0.
[[noreturn]] void ZEM_Thread_Exit();
// The calling thread's numeric id (the kernel thread id).
u32 ZEM_Thread_GetSelfId();
// Suspension counts only before a thread has entered its procedure (a running
// thread cannot be stopped from outside on this system: -1, error 50).
// Resume releases one level; -1 for handle 0.
i32 ZEM_Thread_Resume(ZEM_HANDLE hThread);
i32 ZEM_Thread_Suspend(ZEM_HANDLE hThread);
// Accepted without effect; -1 for handle 0, else 0.
i32 ZEM_Thread_SetPriority(ZEM_HANDLE hThread, i32 iPriority);
i32 ZEM_Thread_SetPriorityClass(ZEM_HANDLE hThread, u32 dwPriorityClass);

// Thread-local slots. ZEM_INVALID_TLS (-1) is the invalid slot.
u32 ZEM_ThreadTls_Create();
i32 ZEM_ThreadTls_Destroy(u32 dwSlot);
void* ZEM_ThreadTls_GetValue(u32 dwSlot);
i32 ZEM_ThreadTls_SetValue(u32 dwSlot, void* pValue);

// Atomics on aligned 32-bit words, each a full barrier.
i32 ZEM_AtomicAdd(volatile i32* pdwValue, i32 iAddend);             // old value
u32 ZEM_AtomicAdd(volatile u32* pdwValue, i32 iAddend);
void ZEM_AtomicInc(volatile i32* pdwValue);
void ZEM_AtomicInc(volatile u32* pdwValue);
void ZEM_AtomicDec(volatile i32* pdwValue);
void ZEM_AtomicDec(volatile u32* pdwValue);
i32 ZEM_AtomicExchange(volatile i32* pdwValue, i32 iNew);           // old value
u32 ZEM_AtomicExchange(volatile u32* pdwValue, u32 dwNew);
// Destination, exchange, comparand: stores the exchange value only when the
// current value equals the comparand; returns the value before.
i32 ZEM_AtomicCas(volatile i32* pdwValue, i32 iExchange, i32 iComparand);
u32 ZEM_AtomicCas(volatile u32* pdwValue, u32 dwExchange, u32 dwComparand);
void* ZEM_AtomicCasPtr(void* volatile* ppValue, void* pExchange, void* pComparand);

namespace zem
{

// Holds one thread handle; the destructor neither waits nor closes.
class zem_thread
{
public:
    zem_thread() : m_hThread(ZEM_INVALID_THREAD) {}
    ~zem_thread() {}

    // 0, or -1 when the thread could not be made.
    i32 create(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize, u32 bSuspend,
               i32 iPriority, i32 iPolicy);
    i32 resume();
    i32 suspend();
    i32 setpriority(i32 iPriority);
    i32 setpriorityclass(u32 dwPriorityClass);
    // Consumes the handle; the field keeps its value.
    i32 wait();
    ZEM_HANDLE handle() const { return m_hThread; }

private:
    ZEM_HANDLE m_hThread;
};

} // namespace zem
