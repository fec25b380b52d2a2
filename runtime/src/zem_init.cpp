// Runtime start-up and release by reference count.
#include "zem_init.h"

#include <signal.h>

#include "zem_heap.h"
#include "zem_logmodule.h"
#include "zem_msgqueue.h"
#include "zem_mutex.h"
#include "zem_socket.h"
#include "zem_threadpool_fixed.h"


namespace
{

zem::zem_cs_mutex& InitMutex()
{
    // Built before any call and kept until the process ends.
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}
// Built at load time, before any thread of the host can call in.
[[maybe_unused]] zem::zem_cs_mutex& g_rInitMutexAtLoad = InitMutex();

i32 g_iRefCount = 0;
i32 g_iFailStep = ZEM_INIT_STEP_NONE;
bool g_bSetUp[ZEM_INIT_STEP_THREADPOOL + 1] = {};

bool Failing(i32 iStep)
{
    return g_iFailStep == iStep;
}

struct INIT_STEP
{
    i32 iStep;
    i32 (*pfnInit)();
    void (*pfnFini)();
};

// Start-up order. The completion-engine globals come first (a no-op when
// already set up by a queue).
const INIT_STEP g_Steps[] = {
    {ZEM_INIT_STEP_ASYNCIO, ZEM_AsyncIO_InitGlobals, ZEM_AsyncIO_FiniGlobals},
    {ZEM_INIT_STEP_NETWORK, ZEM_InitNetwork, [] { ZEM_FiniNetwork(); }},
    {ZEM_INIT_STEP_MSGQ, ZEM_MsgQ_TableInit, ZEM_MsgQ_TableFini},
    {ZEM_INIT_STEP_THREADPOOL, ZEM_ThreadPool_TableInit, ZEM_ThreadPool_TableFini},
};

// Release order: the completion engine last. The adapter listing reads the
// system directly: no helper library to unload.
const i32 g_ReleaseOrder[] = {ZEM_INIT_STEP_NETWORK, ZEM_INIT_STEP_MSGQ, ZEM_INIT_STEP_THREADPOOL,
                              ZEM_INIT_STEP_ASYNCIO};

void Release()
{
    for (i32 iStep : g_ReleaseOrder)
    {
        if (g_bSetUp[iStep])
        {
            g_Steps[iStep - 1].pfnFini();
            g_bSetUp[iStep] = false;
        }
    }
}

void IgnoreSigpipeIfDefault()
{
    struct sigaction stOld = {};
    if (sigaction(SIGPIPE, nullptr, &stOld) == 0 && stOld.sa_handler == SIG_DFL &&
        !(stOld.sa_flags & SA_SIGINFO))
    {
        struct sigaction stNew = {};
        stNew.sa_handler = SIG_IGN;
        sigemptyset(&stNew.sa_mask);
        sigaction(SIGPIPE, &stNew, nullptr);
    }
}

} // namespace

i32 ZEM_Init()
{
    zem::zem_guard guard(InitMutex());
    if (g_iRefCount == 0)
    {
        ZEM_Heap_Setup();
        for (const INIT_STEP& stStep : g_Steps)
        {
            if (Failing(stStep.iStep) || stStep.pfnInit() != 0)
            {
                Release();
                return -1;
            }
            g_bSetUp[stStep.iStep] = true;
            if (stStep.iStep == ZEM_INIT_STEP_NETWORK)
                IgnoreSigpipeIfDefault();
        }
    }
    ++g_iRefCount;
    return 0;
}

void ZEM_Fini()
{
    zem::zem_guard guard(InitMutex());
    // A release without a start-up must not unbalance the next start-up.
    if (g_iRefCount <= 0)
        return;
    if (--g_iRefCount == 0)
    {
        ZEM_Log_Setup(0, nullptr);
        Release();
    }
}

u32 ZEM_GetVersion()
{
    return ZEM_VERSION;
}

i32 ZEM_Init_GetRefCount()
{
    zem::zem_guard guard(InitMutex());
    return g_iRefCount;
}

void ZEM_Init_SetFailStep(i32 iStep)
{
    zem::zem_guard guard(InitMutex());
    g_iFailStep = iStep;
}

BOOL ZEM_Init_IsStepSetUp(i32 iStep)
{
    zem::zem_guard guard(InitMutex());
    if (iStep <= ZEM_INIT_STEP_NONE || iStep > ZEM_INIT_STEP_THREADPOOL)
        return FALSE;
    return g_bSetUp[iStep] ? TRUE : FALSE;
}
