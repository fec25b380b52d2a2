// Server-link manager: the table of server links, built by type number, and
// the thread pool that runs accepted TCP connections.
#pragma once

#include "member_mgr_base.h"
#include "server_link_cond.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define SERVER_LINK_MGR_MAX_NUM       4096
#define SERVER_LINK_MGR_IDLE_TIMEOUT  60000
#define SERVER_LINK_MGR_ONCE_ALLOC    16
// Pool unit reserved for the server-link classes of the core server
// extensions; a larger class is allocated from the core heap.
#define SERVER_LINK_EXT_MAX_SIZE      65536

namespace Ostrix {

class CServerLinkBase;

// Builds one server link of a registered type: new (iPoolIndex) CServerLinkX
// when its size fits dwPoolUnit, else new (-1). NULL on failure.
typedef CServerLinkBase* (*SERVER_LINK_NEW_FN)(i32 iPoolIndex, u32 dwPoolUnit);

class CServerLinkMgr : public CMemberMgrBase
{
public:
    CServerLinkMgr(u32 dwMaxThreads, u32 dwStackSize);
    virtual ~CServerLinkMgr();

    virtual BOOL CheckResource() override;
    // dwCond: SERVER_LINK_COND*.
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    ZEM_THREADPOOLFLEX_T GetThreadPool() { return m_hThreadPool; }
    u32 GetMaxThreads() { return m_dwMaxThreads; }
    u32 GetPoolUnit() { return m_dwPoolUnit; }
    // Stops and frees one server link. Its threads and pool work are waited
    // for without the member lock, since their callbacks may take it; a
    // second destroy while one runs fails (last error 12).
    BOOL DestroyServerLink(i32 iIndex);

    // Server-link types of the core server extensions (9, 10, 22, 24, 25)
    // join here; TRUE when the type is one of them. Process-wide.
    static BOOL RegisterServerLinkType(u8 byProType, SERVER_LINK_NEW_FN fnNew);
    static SERVER_LINK_NEW_FN GetServerLinkType(u8 byProType);

private:
    ZEM_THREADPOOLFLEX_T m_hThreadPool;
    BOOL       m_bMemPool;
    BOOL       m_bPoolCreated;
    u32        m_dwMaxThreads;
    u32        m_dwPoolUnit;
};

} // namespace Ostrix
