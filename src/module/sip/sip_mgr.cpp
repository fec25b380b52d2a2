// SIP user agent: process-wide state.
#include "sip/sip_mgr.h"

#include "log_write.h"
#include "sip/sip_session.h"

LANYX_DEFINE_FAMILY_MGR(SipMgr, Ostrix::CSipMgr, LANYX_CAP_SIP)

LANYX_DEFINE_FAMILY_RECORD(SipFuncTable, SOFIA_SIP_FUNC_TABLE)

Ostrix::CMemberBase* Ostrix::CSipMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CSipSession* p = new (-1) CSipSession();
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "new sip session exception!!");
    return p;
}
