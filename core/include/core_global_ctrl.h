// The core's global control object (one per process).
#pragma once

#include "zem_types.h"

namespace Ostrix {

class CCoreGlobalCtrlBase
{
public:
    u32  GetLastError();
    void SetLastError(u32 dwError);

private:
    u32 m_dwProcessLastError = 0;
};

} // namespace Ostrix

Ostrix::CCoreGlobalCtrlBase* GetCoreGlobalCtrl();
