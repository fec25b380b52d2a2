// Starts the core once for a fuzz target and stops it at exit, before the
// core's static state is destroyed.
#pragma once

#include <cstdlib>

#include "base/global/core_global_ctrl.h"

namespace LanyxFuzz {

inline void StartCore()
{
    if (!GetCoreGlobalCtrl()->Init())
        abort();
    atexit([] { GetCoreGlobalCtrl()->Fini(); });
}

} // namespace LanyxFuzz
