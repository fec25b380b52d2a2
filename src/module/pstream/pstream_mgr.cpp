// Push-stream manager: makes the TCP preview sessions.
#include "pstream/pstream_mgr.h"

#include "QZLanyx.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pstream/pstream_session.h"

namespace Ostrix {

CMemberBase* CDomvoPushMgr::NewMemoryObject(uintptr_t dwCond)
{
    auto* pCond = (const NET_PSTREAM_PARAM*)dwCond;
    if (RejectNullCond(dwCond, "CVelkaLinkPushMgr::NewMemoryObject, pCond == NULL"))
        return nullptr;
    if (pCond->byLinkMode != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CVelkaLinkPushMgr::NewMemoryObject, byLinkMode[%d], Not Support.", pCond->byLinkMode);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    return CheckNewSession(new (GetMemPoolIndex()) CPreviewRtpOverTcp(pCond),
                           "CVelkaLinkPushMgr::NewMemoryObject, Exception!");
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(DomvoPushMgr, Ostrix::CDomvoPushMgr, LANYX_CAP_DOMVO_PUSH)
