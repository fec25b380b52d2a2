// Raw transfer session table: the class chosen by the creation record.
#include "trans/trans_mgr.h"

#include "lanyxglobal.h"
#include "QZLanyx.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "trans/trans_client_session.h"
#include "trans/trans_listen_session.h"
#include "trans/trans_server_session.h"

namespace Ostrix {

CMemberBase* CTransMgr::NewMemoryObject(uintptr_t dwCond)
{
    auto* p = (const NET_TRANS_PARAM*)dwCond;
    if (RejectNullCond(dwCond, "CTransMgr::NewMemoryObject, pCond == NULL"))
        return nullptr;
    CMemberBase* pObj = nullptr;
    if (p->byType == TRANS_TYPE_CLIENT)
        pObj = new (-1) CTransClientSession();
    else if (p->byType == TRANS_TYPE_SERVER && p->byProto == TRANS_PROTO_UDP)
        pObj = new (-1) CTransServerSession();
    else if (p->byType == TRANS_TYPE_SERVER)
        pObj = new (-1) CTransListenSession();
    else
        pObj = new (-1) CTransServerSession();
    if (pObj == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransMgr::NewMemoryObject, new session Failed, byType[%d]", p->byType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return pObj;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(TransMgr, Ostrix::CTransMgr, LANYX_CAP_TRANS)
