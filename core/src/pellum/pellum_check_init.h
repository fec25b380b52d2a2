// The init check of the core interface calls that need a started core: the
// busy guard keeps the release waiting while the call runs; a failed check
// returns failValue with last error 3. Leaves pCtrl for the call's body.
#pragma once

#include "base/global/core_global_ctrl.h"

#define PELLUM_CHECK_INIT(failValue)                                \
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();       \
    Ostrix::CCtrlBusyGuard guard(pCtrl);                            \
    if (!guard.IsEntered())                                         \
        return failValue
