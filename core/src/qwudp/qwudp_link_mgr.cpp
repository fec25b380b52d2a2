// Reliable-UDP link manager: the table of QWUDP members and its pools.
#include "qwudp/qwudp_link_mgr.h"

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"

namespace Ostrix {

// Units of the member and command pools until the QWUDP classes size them.
#define QWUDP_MEMBER_UNIT   2048
#define QWUDP_COMMAND_UNIT  256

CQWUDPLinkMgr::CQWUDPLinkMgr(u32 dwMaxCount)
    : CMemberMgrBase(dwMaxCount), m_iCmdPoolIndex(-1)
{
    CreateMemoryPool(QWUDP_MEMBER_UNIT, 16, 0, 0, 0);
    CMemoryMgr* pMgr = GetCoreGlobalCtrl()->GetMemoryMgr();
    if (pMgr != nullptr)
        m_iCmdPoolIndex = pMgr->CreateMemoryPool(QWUDP_COMMAND_UNIT, 64, 0, 0, 0);
}

CQWUDPLinkMgr::~CQWUDPLinkMgr()
{
    if (m_iCmdPoolIndex >= 0)
    {
        CMemoryMgr* pMgr = GetCoreGlobalCtrl()->GetMemoryMgr();
        if (pMgr != nullptr)
            pMgr->ReleaseMemoryPool(m_iCmdPoolIndex);
        m_iCmdPoolIndex = -1;
    }
}

BOOL CQWUDPLinkMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource();
}

CMemberBase* CQWUDPLinkMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    // QWUDP members are created here once their class lands.
    return nullptr;
}

} // namespace Ostrix
