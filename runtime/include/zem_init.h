// Runtime start-up and release by reference count.
#pragma once

#include "zem_types.h"

#define ZEM_VERSION 0x0101000Cu

// 0 on success, -1 when a set-up step failed (nothing then stays set up).
i32 ZEM_Init();
// Releases one reference; the last one tears the runtime down. A release
// without a start-up is ignored.
void ZEM_Fini();
u32 ZEM_GetVersion();

// The completion engine's globals join the start-up and the last release
// through these two calls of the asynchronous I/O facility. Init: 0 or -1.
i32 ZEM_AsyncIO_InitGlobals();
void ZEM_AsyncIO_FiniGlobals();

// Diagnostics and tests.
i32 ZEM_Init_GetRefCount();
// Set-up steps, in start-up order.
enum ZEM_INIT_STEP
{
    ZEM_INIT_STEP_NONE = 0,
    ZEM_INIT_STEP_ASYNCIO = 1,
    ZEM_INIT_STEP_NETWORK = 2,
    ZEM_INIT_STEP_MSGQ = 3,
    ZEM_INIT_STEP_THREADPOOL = 4,
};
// Makes the given step fail at the next start-ups (ZEM_INIT_STEP_NONE: off).
void ZEM_Init_SetFailStep(i32 iStep);
// TRUE while the step is set up.
BOOL ZEM_Init_IsStepSetUp(i32 iStep);
