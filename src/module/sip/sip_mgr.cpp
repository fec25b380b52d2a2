// SIP user agent: process-wide state.
#include "sip/sip_mgr.h"

#include "log_write.h"
#include "sip/sip_session.h"

#include "lanyxglobal.h"
LANYX_DEFINE_MGR_GETTER(SipMgr, Ostrix::CSipMgr, LANYX_CAP_SIP)

Ostrix::CSipMgr* GetSipMgr()
{
    return GetUtilsGlobalCtrl()->GetSipMgr();
}

BOOL Ostrix::CUtilsGlobalCtrl::CreateSipFuncTable()
{
    return NewFuncTable(m_pSipFuncTable);
}

SOFIA_SIP_FUNC_TABLE* Ostrix::CUtilsGlobalCtrl::GetSipFuncTable()
{
    CreateSipFuncTable();
    return m_pSipFuncTable.load(std::memory_order_acquire);
}

SOFIA_SIP_FUNC_TABLE* GetSipFuncTable()
{
    return GetUtilsGlobalCtrl()->GetSipFuncTable();
}

Ostrix::CMemberBase* Ostrix::CSipMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CSipSession* p = new (-1) CSipSession();
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "new sip session exception!!");
    return p;
}
