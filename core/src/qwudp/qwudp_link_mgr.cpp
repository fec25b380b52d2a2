// Reliable-UDP link manager: the table of QWUDP members and its pools.
#include "qwudp/qwudp_link_mgr.h"

#include <algorithm>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"
#include "log_write.h"
#include "qwudp/qwudp_command.h"
#include "qwudp/qwudp_conn.h"
#include "qwudp/qwudp_link.h"

namespace Ostrix {

// Members created for one peer come from the member pool; its block holds
// the larger of a connection and a stream link.
#define QWUDP_POOL_ONCE_COUNT 16

CQWUDPLinkMgr::CQWUDPLinkMgr(u32 dwMaxCount)
    : CMemberMgrBase(dwMaxCount), m_nClassQWUdpCommandMemPoolIndex(-1), m_bCreatedPool(FALSE)
{
    BOOL bOk = TRUE;
    CMemoryMgr* pMgr = GetCoreGlobalCtrl()->GetMemoryMgr();
    if (pMgr != nullptr && GetCoreGlobalCtrl()->IsUseMemPool())
    {
        m_nClassQWUdpCommandMemPoolIndex =
            pMgr->CreateMemoryPool(sizeof(CQWUdpCommand), QWUDP_POOL_ONCE_COUNT, dwMaxCount, 0, 0);
        bOk = m_nClassQWUdpCommandMemPoolIndex >= 0;
        if (bOk)
            Log_Write(LOG_LEVEL_DBG, "CQWUDPLinkMgr::CQWUDPLinkMgr, CreateMemoryPool SUCC, m_nClassQWUdpCommandMemPoolIndex[%d]",
                      m_nClassQWUdpCommandMemPoolIndex);
    }
    if (bOk)
    {
        u32 dwSize = 0, dwOnce = 0, dwMax = 0, bRelease = 0;
        i32 iInterval = 0;
        GetMemoryPoolParam(&dwSize, &dwOnce, &dwMax, &bRelease, &iInterval);
        bOk = CreateMemoryPool(dwSize, dwOnce, dwMax, bRelease, iInterval);
        if (bOk)
            Log_Write(LOG_LEVEL_DBG, "CQWUDPLinkMgr::CQWUDPLinkMgr, CreateMemoryPool SUCC, MemPoolIndex[%d]",
                      GetMemPoolIndex());
    }
    if (!bOk)
    {
        Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::CQWUDPLinkMgr, CreateMemoryPool Failed");
        if (m_nClassQWUdpCommandMemPoolIndex >= 0 && pMgr != nullptr)
            pMgr->ReleaseMemoryPool(m_nClassQWUdpCommandMemPoolIndex);
        m_nClassQWUdpCommandMemPoolIndex = -1;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    m_bCreatedPool = TRUE;
}

CQWUDPLinkMgr::~CQWUDPLinkMgr()
{
    // Members still open (DestroyAll found none to stop) are freed before
    // the command pool they may come from.
    ReleaseAllMembers();
    if (m_bCreatedPool && m_nClassQWUdpCommandMemPoolIndex >= 0)
    {
        CMemoryMgr* pMgr = GetCoreGlobalCtrl()->GetMemoryMgr();
        if (pMgr != nullptr)
            pMgr->ReleaseMemoryPool(m_nClassQWUdpCommandMemPoolIndex);
        m_nClassQWUdpCommandMemPoolIndex = -1;
    }
}

BOOL CQWUDPLinkMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource();
}

void CQWUDPLinkMgr::GetMemoryPoolParam(u32* pdwMaxMemberSize, u32* pdwOnceAllocCount, u32* pdwMaxAllocCount,
                                       u32* pbReleaseOnEmpty, i32* piReleaseInterval)
{
    *pdwMaxMemberSize = (u32)std::max(sizeof(CQWUdp), sizeof(CQWUDPLink));
    *pdwOnceAllocCount = QWUDP_POOL_ONCE_COUNT;
    *pdwMaxAllocCount = 0;
    *pbReleaseOnEmpty = 0;
    *piReleaseInterval = 0;
}

CMemberBase* CQWUDPLinkMgr::NewMemoryObject(uintptr_t dwCond)
{
    QWUDP_CREATE_RECORD* pstLinkNew = (QWUDP_CREATE_RECORD*)dwCond;
    if (pstLinkNew == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::NewMemoryObject, pstLinkNew is NULL");
        return nullptr;
    }
    const i32 enumType = pstLinkNew->stCond.enumType;
    if (enumType == ENUM_QWUDP_TYPE_STREAM)
    {
        CQWUDPLink* p = new (GetMemPoolIndex()) CQWUDPLink();
        if (p == nullptr)
            Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::NewMemoryObject, New CQWUDPLink Failed");
        return p;
    }
    if (enumType != ENUM_QWUDP_TYPE_COMMAND)
    {
        Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::NewMemoryObject, Invalid enumType[%d]", enumType);
        return nullptr;
    }
    if (pstLinkNew->dwCreateMark != 0)
    {
        CMemoryMgr* pMgr = GetCoreGlobalCtrl()->GetMemoryMgr();
        if (m_nClassQWUdpCommandMemPoolIndex < 0 && pMgr != nullptr && GetCoreGlobalCtrl()->IsUseMemPool())
        {
            Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::NewMemoryObject, m_nClassQWUdpCommandMemPoolIndex[%d] < 0",
                      m_nClassQWUdpCommandMemPoolIndex);
            return nullptr;
        }
        // Pools off: the endpoint comes from the core heap (index -1).
        CQWUdpCommand* p = new (m_nClassQWUdpCommandMemPoolIndex) CQWUdpCommand();
        if (p == nullptr)
            Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::NewMemoryObject, new CQWUdpCommand Failed");
        return p;
    }
    CQWUdp* p = new (GetMemPoolIndex()) CQWUdp();
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::NewMemoryObject, New CQWUdp Failed");
    return p;
}

i32 CQWUDPLinkMgr::Create(void* pCreateRecord)
{
    // The stop destroys the members it finds; one made meanwhile (a callback
    // on a layer thread, a peer's INIT) could be missed by it.
    if (GetCoreGlobalCtrl()->IsReleasing())
    {
        Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::Create, Core Stopping");
        Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
        return -1;
    }
    i32 iQWUDPHandle = AllocIndex2((uintptr_t)pCreateRecord, pCreateRecord);
    Log_Write(LOG_LEVEL_DBG, "CQWUDPLinkMgr::Create, iQWUDPHandle[%d]", iQWUDPHandle);
    return iQWUDPHandle;
}

BOOL CQWUDPLinkMgr::Destroy(i32 iQWUDPHandle)
{
    Log_Write(LOG_LEVEL_DBG, "CQWUDPLinkMgr::Destroy, iQWUDPHandle[%d]", iQWUDPHandle);
    // An endpoint stops in two steps: its threads are told to end under the
    // slot's exclusive lock and waited for without it (they take shared
    // locks of slots, this one too), then the slot is freed.
    // A stream link's receive thread ends the same way.
    CQWUdpCommand* pCmd = nullptr;
    CQWUDPLink* pLink = nullptr;
    if (iQWUDPHandle >= 0 && iQWUDPHandle < (i32)GetTotalNum() && GetMember(iQWUDPHandle) != nullptr &&
        LockMember(iQWUDPHandle))
    {
        pCmd = dynamic_cast<CQWUdpCommand*>(GetMember(iQWUDPHandle));
        pLink = dynamic_cast<CQWUDPLink*>(GetMember(iQWUDPHandle));
        if ((pCmd != nullptr && !pCmd->StopWork()) || (pLink != nullptr && !pLink->StopWork()))
        {
            UnlockMember(iQWUDPHandle);
            Log_Write(LOG_LEVEL_ERR, "CQWUDPLinkMgr::Destroy, Destroy In Progress, iQWUDPHandle[%d]", iQWUDPHandle);
            return FALSE;
        }
        UnlockMember(iQWUDPHandle);
    }
    if (pCmd != nullptr)
        pCmd->WaitWorkEnd();
    if (pLink != nullptr)
        pLink->WaitWorkEnd();
    return FreeIndex(iQWUDPHandle, TRUE);
}

void CQWUDPLinkMgr::DestroyAll()
{
    for (i32 h = 0; h < (i32)GetTotalNum() && GetCurrNum() > 0; ++h)
    {
        if (GetMember(h) != nullptr)
            Destroy(h);
    }
}

static thread_local BOOL t_bLayerThread = FALSE;

void QWUDP_MarkLayerThread()
{
    t_bLayerThread = TRUE;
}

CQWUDPLinkMgr* QWUDP_GetLinkMgr()
{
    if (t_bLayerThread)
        return GetCoreGlobalCtrl()->GetPublishedQWUDPLinkMgr();
    return GetCoreGlobalCtrl()->GetQWUDPLinkMgr();
}

} // namespace Ostrix
