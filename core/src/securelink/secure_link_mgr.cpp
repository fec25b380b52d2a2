// Secure-link managers.
#include "securelink/secure_link_mgr.h"

#include "base/global/core_global_ctrl.h"
#include "log_write.h"

namespace Ostrix {

// Unit of the server-session pool until the session class sizes it.
#define SECURE_SERVER_MEMBER_UNIT 2048

CSecureLinkListenMgr::CSecureLinkListenMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}

CSecureLinkListenMgr::~CSecureLinkListenMgr() {}

BOOL CSecureLinkListenMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource();
}

CMemberBase* CSecureLinkListenMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return nullptr;
}

CSecureServerLinkMgr::CSecureServerLinkMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum), m_bInitSucc(FALSE)
{
    m_bInitSucc = CreateMemoryPool(SECURE_SERVER_MEMBER_UNIT, 16, 0, 0, 0);
    if (!m_bInitSucc)
    {
        Core_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::CSecureServerLinkMgr, CreateMemoryPool Failed, dwTotalNum[%d]",
                  dwTotalNum);
    }
}

CSecureServerLinkMgr::~CSecureServerLinkMgr() {}

BOOL CSecureServerLinkMgr::CheckResource()
{
    if (!CMemberMgrBase::CheckResource() || !m_bInitSucc)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::CheckResource, Failed, m_bInitSucc[%d]", m_bInitSucc);
        return FALSE;
    }
    return TRUE;
}

CMemberBase* CSecureServerLinkMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return nullptr;
}

} // namespace Ostrix
