// U-Boot responder manager: makes the sessions.
#include "uboot/uboot_mgr.h"

#include "lanyxglobal.h"
#include "log_write.h"
#include "uboot/uboot_server_session.h"

namespace Ostrix {

CMemberBase* CUBootServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CUBootServerSession* p = new (GetMemPoolIndex()) CUBootServerSession();
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CUBootServerMgr::NewMemoryObject, new CUBootServerSession Failed");
    return p;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(UBootServerMgr, Ostrix::CUBootServerMgr, LANYX_CAP_UBOOT_SERVER)
