// The core's global control object: settings, last error, start-up and release.
#include "core_global_ctrl.h"

namespace Ostrix {

u32 CCoreGlobalCtrlBase::GetLastError()
{
    return __atomic_load_n(&m_dwProcessLastError, __ATOMIC_RELAXED);
}

void CCoreGlobalCtrlBase::SetLastError(u32 dwError)
{
    __atomic_store_n(&m_dwProcessLastError, dwError, __ATOMIC_RELAXED);
}

} // namespace Ostrix

Ostrix::CCoreGlobalCtrlBase* GetCoreGlobalCtrl()
{
    static Ostrix::CCoreGlobalCtrlBase s_CoreGlobalCtrl;
    return &s_CoreGlobalCtrl;
}
