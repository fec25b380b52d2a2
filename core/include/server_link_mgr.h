// Server-link manager: the table of server links and the thread pool that
// runs accepted connections.
#pragma once

#include "member_mgr_base.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define SERVER_LINK_MGR_MAX_NUM       4096
#define SERVER_LINK_MGR_IDLE_TIMEOUT  60000

namespace Ostrix {

class CServerLinkMgr : public CMemberMgrBase
{
public:
    CServerLinkMgr(u32 dwMaxThreads, u32 dwStackSize);
    virtual ~CServerLinkMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    ZEM_THREADPOOLFLEX_T GetThreadPool() { return m_hThreadPool; }

private:
    static void* AcceptWork(void* pParam);

    ZEM_THREADPOOLFLEX_T m_hThreadPool;
    BOOL       m_bMemPool;
};

} // namespace Ostrix
