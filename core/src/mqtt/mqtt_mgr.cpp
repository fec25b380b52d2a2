// MQTT broker managers: the session table with its pool, heartbeat proxy and
// release thread, and the listen-session table.
#include "mqtt/mqtt_mgr.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "base/global/core_settings.h"
#include "core_errors.h"
#include "log_write.h"
#include "mqtt/mqtt_listen_session.h"
#include "mqtt/mqtt_server_session.h"
#include "timer_proxy.h"
#include "zem_sysutil.h"

namespace Ostrix {

namespace {

// The session the creating thread's NewMemoryObject made last.
thread_local CMqttServerSession* t_pCreated = nullptr;

constexpr u32 kMqttSessionUnit = sizeof(CMqttServerSession) > sizeof(CStandMqttTLSServerSession)
                                     ? (u32)sizeof(CMqttServerSession)
                                     : (u32)sizeof(CStandMqttTLSServerSession);

#define MQTT_RELEASE_THREADS     2
#define MQTT_RELEASE_IDLE        10000
#define MQTT_RELEASE_STACK       0x40000
#define MQTT_SERIAL_MASK         0xFFFFFFFFull

void* MakeWork(i32 iHandle, u64 qwSerial)
{
    return (void*)(uintptr_t)(((qwSerial & MQTT_SERIAL_MASK) << 32) | (u32)iHandle);
}

} // namespace

CMqttServerMgr* GetMqttServerMgr()
{
    return GetCoreGlobalCtrl()->GetMqttServerMgr();
}

CMqttListenMgr* GetMqttListenMgr()
{
    return GetCoreGlobalCtrl()->GetMqttListenMgr();
}

CMqttListenMgr::CMqttListenMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}

CMqttListenMgr::~CMqttListenMgr() {}

BOOL CMqttListenMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource();
}

CMemberBase* CMqttListenMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CMqttListenSession* p = new (-1) CMqttListenSession();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttListenMgr::NewMemoryObject, new CMqttListenSession Exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CMqttListenMgr::Create(const MQTT_LISTEN_PARAM* pParam)
{
    return AllocIndex2((uintptr_t)pParam, (void*)pParam);
}

// The sessions of the listener's own server link are stopped, then the
// listener (and with it its server link) goes.
BOOL CMqttListenMgr::Destroy(i32 iMQTTListenHandle)
{
    i32 iLinkHandle = -1;
    if (ReadLockMember(iMQTTListenHandle))
    {
        CMqttListenSession* p = (CMqttListenSession*)GetMember(iMQTTListenHandle);
        if (p != nullptr)
        {
            iLinkHandle = p->GetListenHandle();
        }
        ReadUnlockMember(iMQTTListenHandle);
    }
    CMqttServerMgr* pServerMgr = GetMqttServerMgr();
    if (pServerMgr != nullptr && iLinkHandle != -1)
    {
        pServerMgr->StopByListen(iLinkHandle);
    }
    return FreeIndex(iMQTTListenHandle, TRUE);
}

CMqttServerMgr::CMqttServerMgr(u32 dwTotalNum)
    : CMemberMgrBase(dwTotalNum), m_iTimeOutProxyID(-1), m_bInitSucc(FALSE), m_hReleasePool(nullptr),
      m_dwPendingRelease(0)
{
    if (!CreateMemoryPool(kMqttSessionUnit, MQTT_SESSION_ONCE_ALLOC, 0, 0, 0))
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CMqttServerMgr, CreateMemoryPool Failed");
        return;
    }
    Log_Write(LOG_LEVEL_DBG, "CMqttServerMgr::CMqttServerMgr, CreateMemoryPool SUCC, MemPoolIndex[%d]",
              GetMemPoolIndex());
    m_hReleasePool = ZEM_ThreadPoolFlex_Create(MQTT_RELEASE_THREADS, MQTT_RELEASE_IDLE, &CMqttServerMgr::ReleaseWork,
                                               MQTT_RELEASE_STACK);
    if (!CreateProxy(dwTotalNum) || m_hReleasePool == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CMqttServerMgr, CreateProxy Failed, error[%d]",
                  GetCoreGlobalCtrl()->GetLastError());
        return;
    }
    m_bInitSucc = TRUE;
}

CMqttServerMgr::~CMqttServerMgr()
{
    if (m_hReleasePool != nullptr)
    {
        ZEM_ThreadPoolFlex_Destroy(m_hReleasePool);
        m_hReleasePool = nullptr;
    }
    DestroyProxy();
}

BOOL CMqttServerMgr::CreateProxy(u32 dwMaxNum)
{
    CTimerProxyMgr* pProxyMgr = GetCoreGlobalCtrl()->GetTimerProxyMgr();
    if (pProxyMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CreateProxy, GetTimerProxyMgr Failed");
        return FALSE;
    }
    PELLUM_THREADPOOL_PARAM stPool;
    memset(&stPool, 0, sizeof(stPool));
    GetCoreGlobalCtrl()->GetThreadPoolParam((u32*)&stPool, 4);
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = dwMaxNum;
    stParam.dwInterval = MQTT_HEARTBEAT_INTERVAL;
    stParam.byThreadNum = (u8)(stPool.dwMaxCount > 255 ? 255 : stPool.dwMaxCount);
    stParam.byKeepThread = 1;
    m_iTimeOutProxyID = pProxyMgr->CreateProxy(&stParam);
    if (m_iTimeOutProxyID < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CreateProxy, CreateProxy Failed!, error[%d], dwMaxNum[%d]",
                  GetCoreGlobalCtrl()->GetLastError(), dwMaxNum);
        m_iTimeOutProxyID = -1;
        return FALSE;
    }
    Log_WriteTrace(1, "CMqttServerMgr::CreateProxy, m_iTimeOutProxyID[%d], dwMaxNum[%d]", m_iTimeOutProxyID, dwMaxNum);
    return TRUE;
}

void CMqttServerMgr::DestroyProxy()
{
    Log_WriteTrace(1, "CMqttServerMgr::DestroyProxy, m_iTimeOutProxyID[%d]", m_iTimeOutProxyID);
    CTimerProxyMgr* pProxyMgr = GetTimerProxyMgr();
    if (pProxyMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::DestroyProxy, GetTimerProxyMgr Failed");
        return;
    }
    if (m_iTimeOutProxyID != -1)
    {
        pProxyMgr->DestroyProxy(m_iTimeOutProxyID);
        m_iTimeOutProxyID = -1;
    }
}

BOOL CMqttServerMgr::CheckResource()
{
    if (!CMemberMgrBase::CheckResource() || !m_bInitSucc)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CheckResource, Failed, m_bInitSucc[%d]", m_bInitSucc);
        return FALSE;
    }
    return TRUE;
}

CMemberBase* CMqttServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    const MQTT_SERVER_PARAM* pParam = (const MQTT_SERVER_PARAM*)dwCond;
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::NewMemoryObject, pCond == NULL");
        return nullptr;
    }
    CMqttServerSession* p = nullptr;
    switch (pParam->byMQTTType)
    {
    case MQTT_SESSION_TLS:
        p = new (GetMemPoolIndex()) CStandMqttTLSServerSession();
        break;
    case MQTT_SESSION_PLAIN:
    case 2:
    case 3:
        p = new (GetMemPoolIndex()) CMqttServerSession();
        break;
    default:
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::NewMemoryObject, Invalid byMQTTType[%d]", pParam->byMQTTType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::NewMemoryObject, new CMqttServerSession exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    t_pCreated = p;
    return p;
}

i32 CMqttServerMgr::Create(const MQTT_SERVER_PARAM* pServerParam)
{
    if (pServerParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::Create, pServerParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    t_pCreated = nullptr;
    i32 iHandle = AllocIndex2((uintptr_t)pServerParam, (void*)pServerParam);
    CMqttServerSession* s = t_pCreated;
    t_pCreated = nullptr;
    if (iHandle < 0 || s == nullptr)
    {
        return -1;
    }
    // The start pin keeps the session while its receive starts outside the
    // slot lock; a close meanwhile waits for it.
    BOOL bRecv = s->StartReceive();
    u32 dwError = GetCoreGlobalCtrl()->GetLastError();
    s->ReleaseStartPin();
    if (!bRecv)
    {
        DestroyNow(iHandle, 0);
        Pellum_SetLastError(dwError != 0 ? dwError : OSTRIX_ERR_RESOURCE);
        return -1;
    }
    return iHandle;
}

BOOL CMqttServerMgr::CheckHandle(i32 iMQTTHandle)
{
    if (!CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CheckHandle, CheckResource Failed, iMQTTHandle[%d]", iMQTTHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (iMQTTHandle < 0 || (u32)iMQTTHandle >= GetTotalNum())
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CheckHandle, Invalid iMQTTHandle[%d]", iMQTTHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

// The slot lock is not held while the session stops: its receive thread may
// be in the owner's callback calling a locked call, which then finds the
// session closing and fails at once.
BOOL CMqttServerMgr::DestroyNow(i32 iMQTTHandle, u64 qwSerial)
{
    if (!LockMember(iMQTTHandle))
    {
        return FALSE;
    }
    CMqttServerSession* s = (CMqttServerSession*)GetMember(iMQTTHandle);
    BOOL bMine = s != nullptr && (qwSerial == 0 || s->GetSerial() == qwSerial);
    if (bMine && qwSerial == 0)
    {
        bMine = s->SetClosing();
    }
    UnlockMember(iMQTTHandle);
    if (!bMine)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    while (s->IsStartPinned())
    {
        ZEM_Sleep(1);
    }
    s->Stop();
    return FreeIndex(iMQTTHandle, FALSE);
}

BOOL CMqttServerMgr::Destroy(i32 iMQTTHandle)
{
    if (iMQTTHandle < 0 || (u32)iMQTTHandle >= GetTotalNum())
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!LockMember(iMQTTHandle))
    {
        return FALSE;
    }
    CMqttServerSession* s = (CMqttServerSession*)GetMember(iMQTTHandle);
    BOOL bDefer = s != nullptr && s->InOwnCallback();
    u64 qwSerial = s != nullptr ? s->GetSerial() : 0;
    BOOL bClaimed = bDefer && s->SetClosing();
    UnlockMember(iMQTTHandle);
    if (s == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!bDefer)
    {
        return DestroyNow(iMQTTHandle, 0);
    }
    if (!bClaimed)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // From the session's own callback: its thread cannot wait for itself.
    m_dwPendingRelease.fetch_add(1);
    if (m_hReleasePool == nullptr || ZEM_ThreadPoolFlex_Work(m_hReleasePool, MakeWork(iMQTTHandle, qwSerial)) != 0)
    {
        m_dwPendingRelease.fetch_sub(1);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerMgr::Destroy, release work not queued", iMQTTHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

void* CMqttServerMgr::ReleaseWork(void* pParam)
{
    u64 qwWork = (u64)(uintptr_t)pParam;
    i32 iHandle = (i32)(u32)(qwWork & MQTT_SERIAL_MASK);
    u64 qwSerial = qwWork >> 32;
    CMqttServerMgr* pMgr = GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        return nullptr;
    }
    if (pMgr->LockMember(iHandle))
    {
        CMqttServerSession* s = (CMqttServerSession*)pMgr->GetMember(iHandle);
        BOOL bMine = s != nullptr && (s->GetSerial() & MQTT_SERIAL_MASK) == qwSerial;
        u64 qwFull = bMine ? s->GetSerial() : 0;
        pMgr->UnlockMember(iHandle);
        if (bMine)
        {
            pMgr->DestroyNow(iHandle, qwFull);
        }
    }
    pMgr->m_dwPendingRelease.fetch_sub(1);
    return nullptr;
}

u32 CMqttServerMgr::GetPendingRelease()
{
    return m_dwPendingRelease.load();
}

void CMqttServerMgr::StopByListen(i32 iListenHandle)
{
    for (u32 i = 0; i < GetTotalNum() && GetCurrNum() > 0; i++)
    {
        if (GetMember((i32)i) == nullptr || !ReadLockMember((i32)i))
        {
            continue;
        }
        CMqttServerSession* s = (CMqttServerSession*)GetMember((i32)i);
        if (s != nullptr)
        {
            s->StopByListen(iListenHandle);
        }
        ReadUnlockMember((i32)i);
    }
}

} // namespace Ostrix
