// KVT transport manager: makes the sessions.
#include "kvt/kvt_mgr.h"

#include "kvt/kvt_server_session.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"

namespace Ostrix {

CMemberBase* CKvtServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CKvtServerSession* p = new (GetMemPoolIndex()) CKvtServerSession();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "new KVT server session exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(KvtServerMgr, Ostrix::CKvtServerMgr, LANYX_CAP_KVT_SERVER)
