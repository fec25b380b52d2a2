// Server-link manager: the table of server links, the factory by type number
// and the thread pool that runs accepted TCP connections.
#include "serverlink/server_link_mgr.h"

#include <atomic>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "serverlink/server_link_base.h"
#include "serverlink/server_link_kvt.h"
#include "serverlink/server_link_kvt_dtls.h"
#include "serverlink/server_link_mqtt.h"
#include "serverlink/server_link_qwstream.h"
#include "serverlink/server_link_qwudp.h"
#include "serverlink/server_link_tcp.h"
#include "serverlink/server_link_udp.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_thread.h"
#include "zem_threadpool_flex.h"

namespace Ostrix {

namespace {

constexpr u32 kMaxOf(u32 a, u32 b) { return a > b ? a : b; }
static_assert(sizeof(CServerLinkKVTDTLS) <= SERVER_LINK_EXT_MAX_SIZE, "DTLS link fits a pool unit");
constexpr u32 kServerLinkUnit =
    kMaxOf(kMaxOf((u32)sizeof(CServerLinkTCP), (u32)sizeof(CServerLinkUDP)), SERVER_LINK_EXT_MAX_SIZE);

// Factories of the core server extensions' server-link types, by type number.
std::atomic<SERVER_LINK_NEW_FN> g_fnServerLinkType[256];

BOOL IsExtensionType(u8 byProType)
{
    switch (byProType)
    {
        case ENUM_SERVER_LINK_QWUDP:
        case ENUM_SERVER_LINK_QWUDP_STREAM:
        case ENUM_SERVER_LINK_KVT:
        case ENUM_SERVER_LINK_MQTT:
        case ENUM_SERVER_LINK_KVT_DTLS:
            return TRUE;
        default:
            return FALSE;
    }
}

} // namespace

CServerLinkMgr::CServerLinkMgr(u32 dwMaxThreads, u32 dwStackSize)
    : CMemberMgrBase(SERVER_LINK_MGR_MAX_NUM), m_hThreadPool(nullptr), m_bMemPool(FALSE), m_bPoolCreated(FALSE),
      m_dwMaxThreads(dwMaxThreads), m_dwPoolUnit(kServerLinkUnit)
{
    RegisterServerLinkType(ENUM_SERVER_LINK_QWUDP, CServerLinkQWUDP::NewLink);
    RegisterServerLinkType(ENUM_SERVER_LINK_KVT, CServerLinkKVT::NewLink);
    RegisterServerLinkType(ENUM_SERVER_LINK_KVT_DTLS, CServerLinkKVTDTLS::NewLink);
    RegisterServerLinkType(ENUM_SERVER_LINK_MQTT, CServerLinkMQTT::NewLink);
    RegisterServerLinkType(ENUM_SERVER_LINK_QWUDP_STREAM, CServerLinkQWUDPStream::NewLink);
    m_bMemPool = CreateMemoryPool(m_dwPoolUnit, SERVER_LINK_MGR_ONCE_ALLOC, 0, 0, 0);
    if (!m_bMemPool)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::CServerLinkMgr, CreateMemoryPool Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    m_hThreadPool = ZEM_ThreadPoolFlex_Create((i32)dwMaxThreads, SERVER_LINK_MGR_IDLE_TIMEOUT,
                                              CServerLinkTCP::TCPLinkProc, (i32)dwStackSize);
    if (m_hThreadPool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::CServerLinkMgr, ZEM_ThreadPoolFlex_Create Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
    }
    else
    {
        m_bPoolCreated = TRUE;
    }
}

CServerLinkMgr::~CServerLinkMgr()
{
    // Server links still held are stopped first: their pool work must end
    // before the pool goes.
    for (u32 i = 0; i < GetTotalNum(); i++)
    {
        if (GetMember((i32)i) != nullptr)
        {
            DestroyServerLink((i32)i);
        }
    }
    if (m_hThreadPool != nullptr)
    {
        ZEM_ThreadPoolFlex_Destroy(m_hThreadPool);
        m_hThreadPool = nullptr;
    }
    m_bPoolCreated = FALSE;
}

BOOL CServerLinkMgr::CheckResource()
{
    return m_bPoolCreated && CMemberMgrBase::CheckResource();
}

CMemberBase* CServerLinkMgr::NewMemoryObject(uintptr_t dwCond)
{
    SERVER_LINK_COND* pCond = (SERVER_LINK_COND*)dwCond;
    if (pCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::NewMemoryObject, pCond == NULL");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    const u8 byProType = pCond->byProType;
    i32 iPool = GetMemPoolIndex();
    CServerLinkBase* pLink = nullptr;
    try
    {
        switch (byProType)
        {
            case ENUM_SERVER_LINK_TCP:
                pLink = new (iPool) CServerLinkTCP();
                break;
            case ENUM_SERVER_LINK_UDP:
                pLink = new (iPool) CServerLinkUDP();
                break;
            default:
            {
                SERVER_LINK_NEW_FN fnNew = GetServerLinkType(byProType);
                if (fnNew == nullptr)
                {
                    Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::NewMemoryObject, Invalid byProType[%d]", byProType);
                    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                    return nullptr;
                }
                pLink = fnNew(iPool, m_dwPoolUnit);
                break;
            }
        }
    }
    catch (...)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::NewMemoryObject, new CServerLinkBase exception!!, byProType[%d]",
                  byProType);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    if (pLink == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    pLink->SetProType(byProType);
    return pLink;
}

BOOL CServerLinkMgr::DestroyServerLink(i32 iIndex)
{
    CServerLinkBase* pLink = nullptr;
    if (GetMember(iIndex) != nullptr && LockMember(iIndex))
    {
        pLink = static_cast<CServerLinkBase*>(GetMember(iIndex));
        if (pLink != nullptr && !pLink->ClaimDestroy())
        {
            UnlockMember(iIndex);
            Log_Write(LOG_LEVEL_ERR, "CServerLinkMgr::DestroyServerLink, Destroy In Progress, iIndex[%d]", iIndex);
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        if (pLink != nullptr)
        {
            pLink->StopWork();
        }
        UnlockMember(iIndex);
    }
    // The claim keeps every other destroy away: the link stays until FreeIndex.
    if (pLink != nullptr)
    {
        pLink->WaitWorkEnd();
    }
    return FreeIndex(iIndex, TRUE);
}

BOOL CServerLinkMgr::RegisterServerLinkType(u8 byProType, SERVER_LINK_NEW_FN fnNew)
{
    if (!IsExtensionType(byProType))
    {
        return FALSE;
    }
    g_fnServerLinkType[byProType].store(fnNew, std::memory_order_release);
    return TRUE;
}

SERVER_LINK_NEW_FN CServerLinkMgr::GetServerLinkType(u8 byProType)
{
    if (!IsExtensionType(byProType))
    {
        return nullptr;
    }
    return g_fnServerLinkType[byProType].load(std::memory_order_acquire);
}

} // namespace Ostrix
