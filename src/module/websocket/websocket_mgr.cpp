// WebSocket listener, server-session and client-session tables: their managers and the family's entries in the family table.
#include "websocket/websocket_mgr.h"

#include <cstring>

#include "core_errors.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "zem_sysutil.h"

namespace {

#define WS_WORK_SERIAL_MASK 0xFFFFFFFFull

void* MakeWork(i32 iHandle, u64 qwSerial)
{
    return (void*)(uintptr_t)(((qwSerial & WS_WORK_SERIAL_MASK) << 32) | (u32)iHandle);
}

} // namespace

namespace Ostrix {

CWebsocketListenMgr::CWebsocketListenMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}

CWebsocketListenMgr::~CWebsocketListenMgr()
{
    for (u32 i = 0; i < GetTotalNum() && GetCurrNum() > 0; ++i) {
        if (GetMember((i32)i) != nullptr) {
            FreeIndex((i32)i, TRUE);
        }
    }
}

CMemberBase* CWebsocketListenMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    auto* p = new (-1) CWebsocketListenSession();
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketListenMgr::NewMemoryObject, new CWebsocketListenSession Exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CWebsocketListenMgr::Create(NET_WEBSOCKETSERVER_LISTEN_PARAM_EX* pParam)
{
    return AllocIndex2(0, pParam);
}

BOOL CWebsocketListenMgr::Destroy(i32 iHandle)
{
    return FreeIndex(iHandle, TRUE);
}

CWebsocketServerMgr::CWebsocketServerMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum), m_iProxy(-1), m_hReleasePool(nullptr)
{
    if (!CreateProxy(dwTotalNum)) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketServerMgr::CWebsocketServerMgr, CreateProxy Failed, Error[%d]", Pellum_GetLastError());
    }
    m_hReleasePool = ZEM_ThreadPoolFlex_Create(WEBSOCKET_RELEASE_THREADS, 10000, &CWebsocketServerMgr::ReleaseWork, 0);
}

CWebsocketServerMgr::~CWebsocketServerMgr()
{
    for (u32 i = 0; i < GetTotalNum() && GetCurrNum() > 0; ++i) {
        if (GetMember((i32)i) != nullptr) {
            DestroyNow((i32)i, 0);
        }
    }
    if (m_hReleasePool) {
        ZEM_ThreadPoolFlex_Destroy(m_hReleasePool);
        m_hReleasePool = nullptr;
    }
    if (m_iProxy >= 0) {
        Pellum_DestroryTimerProxy(m_iProxy);
        m_iProxy = -1;
    }
}

BOOL CWebsocketServerMgr::CreateProxy(u32 dwTotalNum)
{
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = dwTotalNum;
    stParam.dwInterval = WEBSOCKET_PROXY_INTERVAL;
    stParam.byThreadNum = WEBSOCKET_PROXY_THREADS;
    m_iProxy = Pellum_CreateTimerProxy(&stParam);
    if (m_iProxy < 0) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketServerMgr::CreateProxy, Pellum_CreateTimerProxy Failed, Error[%d]", Pellum_GetLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CWebsocketServerMgr::CheckResource()
{
    return m_iProxy >= 0 && m_hReleasePool != nullptr && CMemberMgrBase::CheckResource();
}

CMemberBase* CWebsocketServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    auto* p = new (-1) CWebsocketServerSession();
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketServerMgr::NewMemoryObject, New CWebsocketServerSession Exception!!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CWebsocketServerMgr::Create(WEBSOCKET_SERVER_SESSION_PARAM* pParam)
{
    return AllocIndex2(0, pParam);
}

// The slot lock is not held while the session stops: its receive path may be
// in the host's callback calling a locked export, which fails at once for a
// closing session.
BOOL CWebsocketServerMgr::DestroyNow(i32 iHandle, u64 qwSerial)
{
    if (!LockMember(iHandle)) {
        return FALSE;
    }
    auto* s = (CWebsocketServerSession*)GetMember(iHandle);
    BOOL bMine = s != nullptr && (qwSerial == 0 || s->GetSerial() == qwSerial);
    if (bMine && qwSerial == 0) {
        bMine = s->SetClosing();
    }
    UnlockMember(iHandle);
    if (!bMine) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    s->Stop();
    if (!FreeIndex(iHandle, FALSE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerMgr::DestroyByListenHandle, FreeIndex Failed, iHandle[%d]", iHandle, iHandle);
        return FALSE;
    }
    return TRUE;
}

BOOL CWebsocketServerMgr::Destroy(i32 iHandle)
{
    if (iHandle < 0 || (u32)iHandle >= GetTotalNum()) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!LockMember(iHandle)) {
        return FALSE;
    }
    auto* s = (CWebsocketServerSession*)GetMember(iHandle);
    BOOL bDefer = s != nullptr && CWebsocketServerConn::InOwnCallback(s);
    u64 qwSerial = s ? s->GetSerial() : 0;
    BOOL bSet = bDefer && s->SetClosing();
    UnlockMember(iHandle);
    if (s == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!bDefer) {
        return DestroyNow(iHandle, 0);
    }
    if (!bSet) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // Called from the session's own callback: its thread cannot wait for itself.
    if (ZEM_ThreadPoolFlex_Work(m_hReleasePool, MakeWork(iHandle, qwSerial)) != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketServerMgr::Destroy, release work not queued", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

void* CWebsocketServerMgr::ReleaseWork(void* pParam)
{
    u64 qwWork = (u64)(uintptr_t)pParam;
    i32 iHandle = (i32)(u32)(qwWork & 0xFFFFFFFFull);
    u64 qwSerial = qwWork >> 32;
    CWebsocketServerMgr* pMgr = GetWebsocketServerMgr();
    if (pMgr == nullptr || !pMgr->LockMember(iHandle)) {
        return nullptr;
    }
    auto* s = (CWebsocketServerSession*)pMgr->GetMember(iHandle);
    BOOL bMine = s != nullptr && (s->GetSerial() & WS_WORK_SERIAL_MASK) == qwSerial;
    u64 qwFull = bMine ? s->GetSerial() : 0;
    pMgr->UnlockMember(iHandle);
    if (bMine) {
        pMgr->DestroyNow(iHandle, qwFull);
    }
    return nullptr;
}

BOOL CWebsocketServerMgr::DestroyByListenHandle(i32 iListenHandle)
{
    for (u32 i = 0; i < GetTotalNum() && GetCurrNum() > 0; ++i) {
        if (GetMember((i32)i) == nullptr || !LockMember((i32)i)) {
            continue;
        }
        auto* s = (CWebsocketServerSession*)GetMember((i32)i);
        BOOL bMine = s != nullptr && s->GetListenHandle() == iListenHandle && !s->IsClosing();
        UnlockMember((i32)i);
        if (bMine) {
            DestroyNow((i32)i, 0);
        }
    }
    return TRUE;
}

CWebsocketClientMgr::CWebsocketClientMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum), m_iProxy(-1)
{
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = dwTotalNum;
    stParam.dwInterval = WS_CLIENT_TICK_MS;
    stParam.byThreadNum = 16;
    m_iProxy = Pellum_CreateTimerProxy(&stParam);
    if (m_iProxy < 0) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketClientMgr::CreateProxy, Pellum_CreateTimerProxy Failed, Error[%d]", Pellum_GetLastError());
        Log_Write(LOG_LEVEL_ERR, "CWebsocketClientMgr::CWebsocketClientMgr, CreateProxy Failed, Error[%d]", Pellum_GetLastError());
    }
}

CWebsocketClientMgr::~CWebsocketClientMgr()
{
    for (u32 i = 0; i < GetTotalNum() && GetCurrNum() > 0; ++i) {
        if (GetMember((i32)i) != nullptr) FreeIndex((i32)i, TRUE);
    }
    if (m_iProxy >= 0) Pellum_DestroryTimerProxy(m_iProxy);
}

BOOL CWebsocketClientMgr::CheckResource()
{
    return m_iProxy >= 0 && CMemberMgrBase::CheckResource();
}

CMemberBase* CWebsocketClientMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    auto* p = new (-1) CWebsocketClientSession();
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketClientMgr::NewMemoryObject, new CWebsocketClientSession Exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CWebsocketClientMgr::Create(NET_WEBSOCKETCLIENT_PARAM* pParam)
{
    return AllocIndex2(0, pParam);
}

BOOL CWebsocketClientMgr::Destroy(i32 iHandle)
{
    return FreeIndex(iHandle, FALSE);
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(WebsocketListenMgr, Ostrix::CWebsocketListenMgr, LANYX_CAP_WEBSOCKET_LISTEN)
LANYX_DEFINE_FAMILY_MGR(WebsocketServerMgr, Ostrix::CWebsocketServerMgr, LANYX_CAP_WEBSOCKET_SERVER)
LANYX_DEFINE_FAMILY_MGR(WebsocketClientMgr, Ostrix::CWebsocketClientMgr, LANYX_CAP_WEBSOCKET_CLIENT)
