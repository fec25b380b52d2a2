// Runtime start-up and release by reference count.
#include "zem_init.h"

#include <signal.h>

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

void Release()
{
    if (g_bSetUp[ZEM_INIT_STEP_NETWORK])
    {
        ZEM_FiniNetwork();
        g_bSetUp[ZEM_INIT_STEP_NETWORK] = false;
    }
    if (g_bSetUp[ZEM_INIT_STEP_MSGQ])
    {
        ZEM_MsgQ_TableFini();
        g_bSetUp[ZEM_INIT_STEP_MSGQ] = false;
    }
    if (g_bSetUp[ZEM_INIT_STEP_THREADPOOL])
    {
        ZEM_ThreadPool_TableFini();
        g_bSetUp[ZEM_INIT_STEP_THREADPOOL] = false;
    }
    // The adapter listing reads the system directly: no helper library to unload.
    if (g_bSetUp[ZEM_INIT_STEP_ASYNCIO])
    {
        ZEM_AsyncIO_FiniGlobals();
        g_bSetUp[ZEM_INIT_STEP_ASYNCIO] = false;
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
        // Completion-engine globals (a no-op when already set up by a queue).
        if (Failing(ZEM_INIT_STEP_ASYNCIO) || ZEM_AsyncIO_InitGlobals() != 0)
        {
            Release();
            return -1;
        }
        g_bSetUp[ZEM_INIT_STEP_ASYNCIO] = true;

        if (Failing(ZEM_INIT_STEP_NETWORK) || ZEM_InitNetwork() != 0)
        {
            Release();
            return -1;
        }
        g_bSetUp[ZEM_INIT_STEP_NETWORK] = true;
        IgnoreSigpipeIfDefault();

        if (Failing(ZEM_INIT_STEP_MSGQ) || ZEM_MsgQ_TableInit() != 0)
        {
            Release();
            return -1;
        }
        g_bSetUp[ZEM_INIT_STEP_MSGQ] = true;

        if (Failing(ZEM_INIT_STEP_THREADPOOL) || ZEM_ThreadPool_TableInit() != 0)
        {
            Release();
            return -1;
        }
        g_bSetUp[ZEM_INIT_STEP_THREADPOOL] = true;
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
