// Core function interface: start-up, settings and last error.
#include "pellum_startup.h"

#include "core_global_ctrl.h"

u32 Pellum_GetLastError()
{
    return GetCoreGlobalCtrl()->GetLastError();
}

void Pellum_SetLastError(u32 dwError)
{
    GetCoreGlobalCtrl()->SetLastError(dwError);
}
