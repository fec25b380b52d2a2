// KVT transport manager: makes the sessions; the family's entries in the family table.
#include "kvt/kvt_mgr.h"

#include "kvt/kvt_func_table.h"
#include "kvt/kvt_server_session.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"

namespace Ostrix {

CMemberBase* CKvtServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return CheckNewSession(new (GetMemPoolIndex()) CKvtServerSession(),
                           "new KVT server session exception!!");
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(KvtServerMgr, Ostrix::CKvtServerMgr, LANYX_CAP_KVT_SERVER)
LANYX_DEFINE_FAMILY_RECORD(KvtFuncTable, KVT_FUNC_TABLE)
