// RTSP server, RTSP session and RTP session tables: their managers and the family's entries in the family table.
#include "rtspserver/rtspserver_mgr.h"

#include <cstring>
#include <new>

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "zem_asyncio.h"
#include "zem_error.h"
#include "zem_time.h"

namespace Ostrix {

CRtspServerMgr::~CRtspServerMgr()
{
    // The last release frees the servers before the session table: each one
    // stops accepting, then its sessions close, as NET_RTSPSERVER_Destroy
    // does. The session table is read from its slot: it is not made here.
    auto* pSessions = static_cast<CRtspSessionMgr*>(
        GetUtilsGlobalCtrl()->FamilySlot(LANYX_FAMILY_RtspSessionMgr).Load());
    for (i32 i = 0; i < (i32)LANYX_CAP_RTSP_SERVER; ++i)
    {
        if (!LockMember(i))
            continue;
        auto* pServer = dynamic_cast<CRtspServer*>(GetMember(i));
        if (pServer != nullptr)
            pServer->Release();
        UnlockMember(i);
        if (pServer != nullptr && pSessions != nullptr)
            pSessions->CloseSessionsOf(pServer);
    }
}

CMemberBase* CRtspServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    if (RejectNullCond(dwCond, "CRtspServerMgr::NewMemoryObject, pCond == NULL"))
        return nullptr;
    return CheckNewSession(new (GetMemPoolIndex()) CRtspServer(),
                           "new CRtspServer exception!!");
}

CRtspSessionMgr::CRtspSessionMgr(u32 dwTotalNum)
    : CFamilySessionMgr(dwTotalNum), m_hQueue(0), m_hWorkers(nullptr)
{
    m_hQueue = ZEM_AsyncIO_CreateQueueEx_New(RTSP_QUEUE_WORKERS);
    if (m_hQueue == 0)
        Log_Write(LOG_LEVEL_ERR, "CRtspSessionMgr::CRtspSessionMgr, ZEM_AsyncIO_CreateQueueEx_New Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
    m_hWorkers = ZEM_ThreadPoolFlex_Create(RTSP_WORKER_THREADS, RTSP_WORKER_IDLE_MS, &CRtspSession::TurnWork,
                                           RTSP_WORKER_STACK);
    if (m_hWorkers == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CRtspSessionMgr::CRtspSessionMgr, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
}

CRtspSessionMgr::~CRtspSessionMgr()
{
    // Every session's turns end in its Stop: nothing is left for the queue
    // or the workers afterwards.
    ReleaseAllMembers();
    if (m_hQueue != 0)
    {
        ZEM_AsyncIO_DestroyQueueEx(m_hQueue);
        m_hQueue = 0;
    }
    if (m_hWorkers != nullptr)
    {
        ZEM_ThreadPoolFlex_Destroy(m_hWorkers);
        m_hWorkers = nullptr;
    }
}

BOOL CRtspSessionMgr::CheckResource()
{
    return m_hQueue != 0 && m_hWorkers != nullptr && CFamilySessionMgr::CheckResource();
}

void CRtspSessionMgr::CheckDeadlines(CRtspServer* pServer)
{
    u32 dwNow = ZEM_GetTimeTick();
    for (i32 i = 0; i < (i32)LANYX_CAP_RTSP_SESSION && GetCurrNum() > 0; ++i)
    {
        if (GetMember(i) == nullptr || !ReadLockMember(i))
            continue;
        auto* pSession = dynamic_cast<CRtspSession*>(GetMember(i));
        if (pSession != nullptr && pSession->GetServer() == pServer)
            pSession->CheckDeadline(dwNow);
        ReadUnlockMember(i);
    }
}

CMemberBase* CRtspSessionMgr::NewMemoryObject(uintptr_t dwCond)
{
    if (RejectNullCond(dwCond, "CRtspSessionMgr::NewMemoryObject, pCond == NULL"))
        return nullptr;
    return CheckNewSession(new (GetMemPoolIndex()) CRtspSession(),
                           "new CRtspSession exception!!");
}

void CRtspSessionMgr::CloseSessionsOf(CRtspServer* pServer)
{
    for (i32 i = 0; i < (i32)LANYX_CAP_RTSP_SESSION; ++i)
    {
        if (!ReadLockMember(i))
            continue;
        auto* pSession = dynamic_cast<CRtspSession*>(GetMember(i));
        BOOL bOwned = pSession != nullptr && pSession->GetServer() == pServer;
        ReadUnlockMember(i);
        if (bOwned)
            FreeIndex(i, TRUE);
    }
}

BOOL CRtspSessionMgr::EvictOne()
{
    u32 dwNow = ZEM_GetTimeTick();
    i32 iUnused = -1, iIdle = -1;
    u32 dwUnusedAge = 0, dwIdleAge = 0;
    for (i32 i = 0; i < (i32)LANYX_CAP_RTSP_SESSION; ++i)
    {
        if (!ReadLockMember(i))
            continue;
        auto* pSession = dynamic_cast<CRtspSession*>(GetMember(i));
        BOOL bUsed = FALSE;
        u32 dwAge = pSession != nullptr ? pSession->IdleFor(dwNow, &bUsed) : 0;
        ReadUnlockMember(i);
        if (dwAge == 0)
            continue;
        if (!bUsed && dwAge > dwUnusedAge)
        {
            iUnused = i;
            dwUnusedAge = dwAge;
        }
        else if (bUsed && dwAge > dwIdleAge)
        {
            iIdle = i;
            dwIdleAge = dwAge;
        }
    }
    i32 iVictim = iUnused != -1 ? iUnused : iIdle;
    if (iVictim == -1 || !ReadLockMember(iVictim))
        return FALSE;
    auto* pSession = dynamic_cast<CRtspSession*>(GetMember(iVictim));
    BOOL bDone = pSession != nullptr && pSession->Evict();
    ReadUnlockMember(iVictim);
    return bDone;
}

CMemberBase* CRtpSessionMgr::NewMemoryObject(uintptr_t dwCond)
{
    if (RejectNullCond(dwCond, "CRtpSessionMgr::NewMemoryObject, pCond == NULL"))
        return nullptr;
    return CheckNewSession(new (GetMemPoolIndex()) CRtpSession(),
                           "new CRtpSession exception!!");
}

i32 CRtpSessionMgr::Create(RTP_SESSION_PARAM* pParam)
{
    return AllocIndex2((uintptr_t)pParam, pParam);
}

BOOL CRtpSessionMgr::Destroy(i32 iHandle)
{
    return FreeIndex(iHandle, TRUE);
}

i32 CRtpSessionMgr::FindMCast(const char* pGroup, u16 wPort, const char* pBind, const char* pConference)
{
    // Only live slots are locked: an empty one is passed by without the
    // failed lock's last error, and an empty table is not walked at all.
    if (GetCurrNum() == 0)
        return -1;
    for (i32 i = 0; i < (i32)LANYX_CAP_RTP_SESSION; ++i)
    {
        if (GetMember(i) == nullptr || !ReadLockMember(i))
            continue;
        auto* pSession = dynamic_cast<CRtpSession*>(GetMember(i));
        BOOL bMatch = FALSE;
        if (pSession != nullptr)
        {
            if (pConference == nullptr || strcmp(pSession->GetConference(), pConference) == 0)
                bMatch = pSession->IsSameMCast(pGroup, wPort, pBind);
        }
        ReadUnlockMember(i);
        if (bMatch)
            return i;
    }
    return -1;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(RtspServerMgr, Ostrix::CRtspServerMgr, LANYX_CAP_RTSP_SERVER)
LANYX_DEFINE_FAMILY_MGR(RtspSessionMgr, Ostrix::CRtspSessionMgr, LANYX_CAP_RTSP_SESSION)
LANYX_DEFINE_FAMILY_MGR(RtpSessionMgr, Ostrix::CRtpSessionMgr, LANYX_CAP_RTP_SESSION)
