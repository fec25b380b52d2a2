// Periodic timers served by the runtime's timer service thread.
#pragma once

#include "zem_types.h"

#define MAX_EVENT 1000

// Called with the timer's id and the user value; the result is ignored.
typedef void (*ZEM_TIMER_CALLBACK)(u32 dwTimerId, uintptr_t dwUser);

// Starts a periodic timer; its id (0..999, the first free slot) is stored in
// *pdwTimerId. Without bMultimedia the first callback comes about 1 ms after
// the start, with it one period after. 0, or -1 with nothing started.
i32 ZEM_SetTimer(ZEM_TIMER_CALLBACK pfnCallback, uintptr_t dwUser, u32 dwPeriod,
                 u32* pdwTimerId, BOOL bMultimedia);
// Stops the timer; on return no callback of it runs any more (unless called
// from that timer's own callback). -1 for an id that is not running.
i32 ZEM_KillTimer(u32 dwTimerId);
