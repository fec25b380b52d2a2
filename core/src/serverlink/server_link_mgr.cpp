// Server-link manager: the table of server links and the accept thread pool.
#include "server_link_mgr.h"

#include "core_global_ctrl.h"
#include "core_utils.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_threadpool_flex.h"

namespace Ostrix {

// Unit of the server-link member pool until the server-link classes size it.
#define SERVER_LINK_MEMBER_UNIT 1024
void* AcceptWorkStub(void* pParam);

CServerLinkMgr::CServerLinkMgr(u32 dwMaxThreads, u32 dwStackSize)
    : CMemberMgrBase(SERVER_LINK_MGR_MAX_NUM), m_hThreadPool(nullptr), m_bMemPool(FALSE), m_bPoolCreated(FALSE),
      m_dwMaxThreads(dwMaxThreads), m_dwPoolUnit(SERVER_LINK_MEMBER_UNIT)
{
    m_bMemPool = CreateMemoryPool(SERVER_LINK_MEMBER_UNIT, 16, 0, 0, 0);
    if (!m_bMemPool)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::CServerLinkMgr, CreateMemoryPool Failed");
        GetCoreGlobalCtrl()->SetLastError(OSTRIX_ERR_RESOURCE);
    }
    m_hThreadPool =
        ZEM_ThreadPoolFlex_Create((i32)dwMaxThreads, SERVER_LINK_MGR_IDLE_TIMEOUT, AcceptWorkStub, (i32)dwStackSize);
    if (m_hThreadPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::CServerLinkMgr, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
    }
}

CServerLinkMgr::~CServerLinkMgr()
{
    if (m_hThreadPool != nullptr)
    {
        ZEM_ThreadPoolFlex_Destroy(m_hThreadPool);
        m_hThreadPool = nullptr;
    }
}

BOOL CServerLinkMgr::CheckResource()
{
    return m_hThreadPool != nullptr && CMemberMgrBase::CheckResource();
}

CMemberBase* CServerLinkMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    // The server-link types are created here by type number once they land.
    return nullptr;
}

BOOL CServerLinkMgr::RegisterServerLinkType(u8, SERVER_LINK_NEW_FN) { return FALSE; }
SERVER_LINK_NEW_FN CServerLinkMgr::GetServerLinkType(u8) { return nullptr; }

void* AcceptWorkStub(void* pParam)
{
    // Accepted connections are handed to their owners here once the server links land.
    (void)pParam;
    return nullptr;
}

} // namespace Ostrix
