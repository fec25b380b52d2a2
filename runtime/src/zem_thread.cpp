// Threads over pthreads, thread-local slots over pthread keys, atomics over
// the compiler's builtins.
#include "zem_thread.h"

#include <cerrno>
#include <climits>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zem_error.h"

namespace
{

// One started thread. The handle is the address of this record.
struct ThreadRec
{
    pthread_t tid;
    ZEM_THREAD_PROC pfnProc;
    void* pParam;
    pthread_mutex_t stLock;
    pthread_cond_t stCond;
    u32 dwSuspendCount;   // levels still to resume before the procedure runs
    bool bEntered;        // the procedure has been entered
    bool bDetached;
};

void* ThreadEntry(void* pArg)
{
    ThreadRec* pRec = static_cast<ThreadRec*>(pArg);
    pthread_mutex_lock(&pRec->stLock);
    while (pRec->dwSuspendCount > 0)
    {
        pthread_cond_wait(&pRec->stCond, &pRec->stLock);
    }
    pRec->bEntered = true;
    ZEM_THREAD_PROC pfnProc = pRec->pfnProc;
    void* pParam = pRec->pParam;
    bool bDetached = pRec->bDetached;
    pthread_mutex_unlock(&pRec->stLock);

    if (bDetached)
    {
        pthread_cond_destroy(&pRec->stCond);
        pthread_mutex_destroy(&pRec->stLock);
        delete pRec;
    }
    pfnProc(pParam);
    return nullptr;
}

void FreeRec(ThreadRec* pRec)
{
    pthread_cond_destroy(&pRec->stCond);
    pthread_mutex_destroy(&pRec->stLock);
    delete pRec;
}

ThreadRec* StartThread(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize, bool bSuspend,
                       bool bDetached)
{
    if (pfnProc == nullptr)
    {
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadRec* pRec = new (std::nothrow) ThreadRec;
    if (pRec == nullptr)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pRec->pfnProc = pfnProc;
    pRec->pParam = pParam;
    pRec->dwSuspendCount = bSuspend ? 1 : 0;
    pRec->bEntered = false;
    pRec->bDetached = bDetached;
    pthread_mutex_init(&pRec->stLock, nullptr);
    pthread_cond_init(&pRec->stCond, nullptr);

    pthread_attr_t stAttr;
    pthread_attr_init(&stAttr);
    if (dwStackSize != 0)
    {
        size_t uStack = dwStackSize;
        if (uStack < static_cast<size_t>(PTHREAD_STACK_MIN))
        {
            uStack = static_cast<size_t>(PTHREAD_STACK_MIN);
        }
        pthread_attr_setstacksize(&stAttr, uStack);
    }
    if (bDetached)
    {
        pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED);
    }
    // A detached thread may free its record at once: keep the id local.
    pthread_t tid;
    int iRet = pthread_create(&tid, &stAttr, ThreadEntry, pRec);
    pthread_attr_destroy(&stAttr);
    if (iRet != 0)
    {
        FreeRec(pRec);
        ZEM_SetSystemLastError(iRet == EAGAIN ? ZEM_ERR_NOT_ENOUGH_MEMORY : ZEM_TranslateErrno(iRet));
        return nullptr;
    }
    if (!bDetached)
    {
        pRec->tid = tid;
    }
    return pRec;
}

} // namespace

ZEM_HANDLE ZEM_Thread_Create(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize, u32 bSuspend,
                             i32 iPriority, i32 iPolicy)
{
    (void)iPriority;
    (void)iPolicy;
    ThreadRec* pRec = StartThread(pfnProc, pParam, dwStackSize, bSuspend != 0, false);
    return reinterpret_cast<ZEM_HANDLE>(pRec);
}

i32 ZEM_Thread_CreateDetached(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize)
{
    return StartThread(pfnProc, pParam, dwStackSize, false, true) != nullptr ? 1 : 0;
}

i32 ZEM_Thread_Wait(ZEM_HANDLE hThread)
{
    if (hThread == ZEM_INVALID_THREAD)
    {
        return ZEM_ERROR;
    }
    ThreadRec* pRec = reinterpret_cast<ThreadRec*>(hThread);
    int iRet = pthread_join(pRec->tid, nullptr);
    if (iRet != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(iRet);
        return ZEM_ERROR;
    }
    FreeRec(pRec);
    return ZEM_OK;
}

i32 ZEM_Thread_Release(ZEM_HANDLE hThread)
{
    if (hThread == ZEM_INVALID_THREAD)
    {
        return ZEM_ERROR;
    }
    ThreadRec* pRec = reinterpret_cast<ThreadRec*>(hThread);
    int iRet = pthread_detach(pRec->tid);
    if (iRet != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(iRet);
        return ZEM_ERROR;
    }
    FreeRec(pRec);
    return ZEM_OK;
}

void ZEM_Thread_Exit()
{
    pthread_exit(nullptr);
}

u32 ZEM_Thread_GetSelfId()
{
    return static_cast<u32>(::syscall(SYS_gettid));
}

i32 ZEM_Thread_Resume(ZEM_HANDLE hThread)
{
    if (hThread == ZEM_INVALID_THREAD)
    {
        return ZEM_ERROR;
    }
    ThreadRec* pRec = reinterpret_cast<ThreadRec*>(hThread);
    pthread_mutex_lock(&pRec->stLock);
    if (pRec->dwSuspendCount > 0)
    {
        --pRec->dwSuspendCount;
        if (pRec->dwSuspendCount == 0)
        {
            pthread_cond_broadcast(&pRec->stCond);
        }
    }
    pthread_mutex_unlock(&pRec->stLock);
    return ZEM_OK;
}

i32 ZEM_Thread_Suspend(ZEM_HANDLE hThread)
{
    if (hThread == ZEM_INVALID_THREAD)
    {
        return ZEM_ERROR;
    }
    ThreadRec* pRec = reinterpret_cast<ThreadRec*>(hThread);
    i32 iRet = ZEM_OK;
    pthread_mutex_lock(&pRec->stLock);
    if (pRec->bEntered)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_SUPPORTED);
        iRet = ZEM_ERROR;
    }
    else
    {
        ++pRec->dwSuspendCount;
    }
    pthread_mutex_unlock(&pRec->stLock);
    return iRet;
}

i32 ZEM_Thread_SetPriority(ZEM_HANDLE hThread, i32 iPriority)
{
    (void)iPriority;
    return hThread == ZEM_INVALID_THREAD ? ZEM_ERROR : ZEM_OK;
}

i32 ZEM_Thread_SetPriorityClass(ZEM_HANDLE hThread, u32 dwPriorityClass)
{
    (void)dwPriorityClass;
    return hThread == ZEM_INVALID_THREAD ? ZEM_ERROR : ZEM_OK;
}

u32 ZEM_ThreadTls_Create()
{
    pthread_key_t key;
    int iRet = pthread_key_create(&key, nullptr);
    if (iRet != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(iRet);
        return ZEM_INVALID_TLS;
    }
    static_assert(sizeof(pthread_key_t) <= sizeof(u32), "pthread key fits a slot index");
    return static_cast<u32>(key);
}

i32 ZEM_ThreadTls_Destroy(u32 dwSlot)
{
    if (dwSlot == ZEM_INVALID_TLS)
    {
        return ZEM_ERROR;
    }
    int iRet = pthread_key_delete(static_cast<pthread_key_t>(dwSlot));
    if (iRet != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(iRet);
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

void* ZEM_ThreadTls_GetValue(u32 dwSlot)
{
    if (dwSlot == ZEM_INVALID_TLS)
    {
        return nullptr;
    }
    return pthread_getspecific(static_cast<pthread_key_t>(dwSlot));
}

i32 ZEM_ThreadTls_SetValue(u32 dwSlot, void* pValue)
{
    if (dwSlot == ZEM_INVALID_TLS)
    {
        return ZEM_ERROR;
    }
    int iRet = pthread_setspecific(static_cast<pthread_key_t>(dwSlot), pValue);
    if (iRet != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(iRet);
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

i32 ZEM_AtomicAdd(volatile i32* pdwValue, i32 iAddend)
{
    return __atomic_fetch_add(pdwValue, iAddend, __ATOMIC_SEQ_CST);
}

u32 ZEM_AtomicAdd(volatile u32* pdwValue, i32 iAddend)
{
    return __atomic_fetch_add(pdwValue, static_cast<u32>(iAddend), __ATOMIC_SEQ_CST);
}

void ZEM_AtomicInc(volatile i32* pdwValue) { __atomic_fetch_add(pdwValue, 1, __ATOMIC_SEQ_CST); }
void ZEM_AtomicInc(volatile u32* pdwValue) { __atomic_fetch_add(pdwValue, 1u, __ATOMIC_SEQ_CST); }
void ZEM_AtomicDec(volatile i32* pdwValue) { __atomic_fetch_sub(pdwValue, 1, __ATOMIC_SEQ_CST); }
void ZEM_AtomicDec(volatile u32* pdwValue) { __atomic_fetch_sub(pdwValue, 1u, __ATOMIC_SEQ_CST); }

i32 ZEM_AtomicExchange(volatile i32* pdwValue, i32 iNew)
{
    return __atomic_exchange_n(pdwValue, iNew, __ATOMIC_SEQ_CST);
}

u32 ZEM_AtomicExchange(volatile u32* pdwValue, u32 dwNew)
{
    return __atomic_exchange_n(pdwValue, dwNew, __ATOMIC_SEQ_CST);
}

i32 ZEM_AtomicCas(volatile i32* pdwValue, i32 iExchange, i32 iComparand)
{
    i32 iExpected = iComparand;
    __atomic_compare_exchange_n(pdwValue, &iExpected, iExchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return iExpected;
}

u32 ZEM_AtomicCas(volatile u32* pdwValue, u32 dwExchange, u32 dwComparand)
{
    u32 dwExpected = dwComparand;
    __atomic_compare_exchange_n(pdwValue, &dwExpected, dwExchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return dwExpected;
}

void* ZEM_AtomicCasPtr(void* volatile* ppValue, void* pExchange, void* pComparand)
{
    void* pExpected = pComparand;
    __atomic_compare_exchange_n(ppValue, &pExpected, pExchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return pExpected;
}

namespace zem
{

i32 zem_thread::create(ZEM_THREAD_PROC pfnProc, void* pParam, u32 dwStackSize, u32 bSuspend,
                       i32 iPriority, i32 iPolicy)
{
    m_hThread = ZEM_Thread_Create(pfnProc, pParam, dwStackSize, bSuspend, iPriority, iPolicy);
    return m_hThread == ZEM_INVALID_THREAD ? ZEM_ERROR : ZEM_OK;
}

i32 zem_thread::resume() { return ZEM_Thread_Resume(m_hThread); }
i32 zem_thread::suspend() { return ZEM_Thread_Suspend(m_hThread); }
i32 zem_thread::setpriority(i32 iPriority) { return ZEM_Thread_SetPriority(m_hThread, iPriority); }
i32 zem_thread::setpriorityclass(u32 dwPriorityClass)
{
    return ZEM_Thread_SetPriorityClass(m_hThread, dwPriorityClass);
}
i32 zem_thread::wait() { return ZEM_Thread_Wait(m_hThread); }

} // namespace zem
