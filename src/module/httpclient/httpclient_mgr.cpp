// HTTP/1.1 client session and HTTP/2 client connection tables: their managers and the family's entries in the
// family table. The HTTP/2 manager hands out pooled connections per target, remembers targets without h2,
// releases idle ones.
#include "httpclient/httpclient_mgr.h"
#include "httpclient/http2_client.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"

namespace Ostrix {

CH2ClientMgr::CH2ClientMgr(u32 dwTotalNum)
    : CFamilySessionMgr(dwTotalNum), m_pNotH2(nullptr), m_dwNotH2Count(dwTotalNum), m_dwNotH2Used(0), m_dwNotH2Pos(0), m_bInit(FALSE),
      m_iHeartbeatProxy(-1), m_hReleasePool(nullptr), m_bEnding(0)
{
    memset(&m_stMutex, 0, sizeof(m_stMutex));
    memset(&m_stPoolMutex, 0, sizeof(m_stPoolMutex));
    m_bInit = ZEM_MutexCreate(&m_stMutex) == 0 && ZEM_MutexCreate(&m_stPoolMutex) == 0;
    m_pNotH2 = (u8*)Pellum_NewArray(dwTotalNum * H2_TARGET_KEY_LEN);
    if (m_pNotH2 != nullptr) memset(m_pNotH2, 0, (size_t)dwTotalNum * H2_TARGET_KEY_LEN);
}

CH2ClientMgr::~CH2ClientMgr()
{
    // Heartbeats stop first, then the pool ends its work items; then the connections go.
    m_bEnding.store(1);
    i32 iProxy = m_iHeartbeatProxy.exchange(-1);
    if (iProxy >= 0) Pellum_DestroryTimerProxy(iProxy);
    ZEM_THREADPOOLFLEX_T hPool = m_hReleasePool.exchange(nullptr);
    if (hPool != nullptr) Pellum_DestroyThreadPool(hPool);
    for (u32 i = 0; i < GetTotalNum() && GetCurrNum() > 0; ++i) {
        if (GetMember((i32)i) != nullptr) FreeIndex((i32)i, TRUE);
    }
    if (m_pNotH2 != nullptr) Pellum_DelArray(m_pNotH2);
    m_pNotH2 = nullptr;
    if (m_bInit) {
        ZEM_MutexDestroy(&m_stMutex);
        ZEM_MutexDestroy(&m_stPoolMutex);
    }
    m_bInit = FALSE;
}

BOOL CH2ClientMgr::CheckResource()
{
    if (m_bInit && m_pNotH2 != nullptr && CMemberMgrBase::CheckResource()) return TRUE;
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::CheckResource, Failed!");
    return FALSE;
}

CMemberBase* CH2ClientMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return CheckNewSession(new (-1) CH2Session(),
                           "CH2ClientMgr::NewMemoryObject, new CH2Session Exception!!!");
}

BOOL CH2ClientMgr::IsNotSupportH2(const H2_CONNECT_PARAM* pTarget)
{
    zem::zem_guard oLock(&m_stMutex);
    BOOL bFound = FALSE;
    for (u32 i = 0; i < m_dwNotH2Used && !bFound; ++i) {
        bFound = memcmp(m_pNotH2 + (size_t)i * H2_TARGET_KEY_LEN, pTarget, H2_TARGET_KEY_LEN) == 0;
    }
    return bFound;
}

void CH2ClientMgr::AddNotSupportH2(const H2_CONNECT_PARAM* pTarget)
{
    static const u8 kZero[H2_TARGET_KEY_LEN] = {0};
    zem::zem_guard oLock(&m_stMutex);
    u32 dwAt = m_dwNotH2Count;
    for (u32 i = 0; i < m_dwNotH2Used + 1 && i < m_dwNotH2Count; ++i) {
        if (memcmp(m_pNotH2 + (size_t)i * H2_TARGET_KEY_LEN, kZero, H2_TARGET_KEY_LEN) == 0) {
            dwAt = i;
            break;
        }
    }
    if (dwAt == m_dwNotH2Count) {
        dwAt = m_dwNotH2Pos;
        m_dwNotH2Pos = (m_dwNotH2Pos + 1) % m_dwNotH2Count;
    }
    memcpy(m_pNotH2 + (size_t)dwAt * H2_TARGET_KEY_LEN, pTarget, H2_TARGET_KEY_LEN);
    if (dwAt >= m_dwNotH2Used) m_dwNotH2Used = dwAt + 1;
}

BOOL CH2ClientMgr::ReleaseUnusedSession()
{
    for (u32 i = 0; i < GetTotalNum(); ++i) {
        if (!TryLockMember((i32)i)) continue;
        CH2Session* p = (CH2Session*)GetMember((i32)i);
        BOOL bIdle = p != nullptr && p->IsIdle();
        UnlockMember((i32)i);
        if (bIdle && FreeIndex((i32)i, TRUE)) return TRUE;
    }
    return FALSE;
}

i32 CH2ClientMgr::Create(H2_CONNECT_PARAM* pTarget, u32* pdwStatus)
{
    if (pdwStatus != nullptr) *pdwStatus = H2_CREATE_FAILED;
    if (!CheckResource() || pTarget == nullptr || pdwStatus == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::Create, CheckResource Failed");
        return -1;
    }
    pTarget->byRes = 0;
    if (IsNotSupportH2(pTarget)) {
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::Create, IsNotSupportH2 Failed");
        *pdwStatus = H2_CREATE_NOT_H2;
        return -1;
    }
    // Handles from 0 up, until every live connection was seen.
    u32 dwLive = GetCurrNum();
    for (u32 i = 0, dwSeen = 0; i < GetTotalNum() && dwSeen < dwLive; ++i) {
        if (GetMember((i32)i) == nullptr) continue;
        ++dwSeen;
        if (!ReadLockMember((i32)i)) continue;
        CH2Session* p = (CH2Session*)GetMember((i32)i);
        BOOL bTaken = p != nullptr && p->IsSameTarget(pTarget, pTarget->wPort) && p->AddRef();
        ReadUnlockMember((i32)i);
        if (bTaken) {
            *pdwStatus = H2_CREATE_OK;
            return (i32)i;
        }
    }
    zem::zem_guard oLock(&m_stMutex);
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.struCond.pServerIP = pTarget->szAddr;
    stCond.struCond.wServerPort = pTarget->wPort;
    stCond.struCond.enumLinkType = pTarget->byTls == 1 ? ENUM_LINK_TCP_SSL : ENUM_LINK_TCP;
    stCond.struCond.dwConnectTimeout = pTarget->dwConnectTimeOut;
    stCond.struCond.dwRecvTimeout = pTarget->dwRecvTimeOut;
    stCond.struCond.dwSendTimeout = pTarget->dwSendTimeOut;
    LINK_EX_PARAM& ex = stCond.struExParam;
    if (pTarget->dwAlpnListLen >= 1 && pTarget->dwAlpnListLen <= 255) {
        ex.pAlpnList = pTarget->pAlpnList;
        ex.dwAlpnListLen = pTarget->dwAlpnListLen;
    }
    if (pTarget->byVerifyMode == 1) {
        ex.byVerifyMode = 1;
        ex.byCertificateFileType = pTarget->byCertFileType;
        ex.byPrivateKeyFileType = pTarget->byKeyFileType;
        ex.pUserCertificateFile = pTarget->pUserCertFile;
        ex.pUserPrivateKeyFile = pTarget->pUserKeyFile;
        ex.pCACertificateFile = pTarget->pCAFile;
    }
    if (pTarget->byTls == 1) ex.dwSSLVersion = 5;
    if (IsFull() && !ReleaseUnusedSession()) {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::Create, ReleaseUnusedSession Failed");
        return -1;
    }
    i32 iHandle = AllocIndex2(0, &stCond);
    if (iHandle < 0) {
        return -1;
    }
    u32 dwStatus = H2_CREATE_FAILED;
    if (LockMember(iHandle)) {
        CH2Session* p = (CH2Session*)GetMember(iHandle);
        if (p != nullptr) dwStatus = p->DoH2Test(pTarget->pUpgradeHost, pTarget->pUpgradePath);
        if (dwStatus == H2_CREATE_OK && (p == nullptr || !p->AddRef())) dwStatus = H2_CREATE_FAILED;
        UnlockMember(iHandle);
    }
    if (dwStatus == H2_CREATE_NOT_H2) AddNotSupportH2(pTarget);
    if (dwStatus != H2_CREATE_OK) FreeIndex(iHandle, TRUE);
    oLock.release();
    *pdwStatus = dwStatus;
    return dwStatus == H2_CREATE_OK ? iHandle : -1;
}

BOOL CH2ClientMgr::SendWithRecv(i32 iHandle, H2_REQUEST* pReq, CH2BuffStorage* pOut, u32* pdwStreamId, BOOL* pbUnprocessed)
{
    if (!CheckResource()) {
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::SendWithRecv, CheckResource Failed, iHandle[%d]", iHandle);
        return FALSE;
    }
    if (!ReadLockMember(iHandle)) return FALSE;
    CH2Session* p = (CH2Session*)GetMember(iHandle);
    BOOL bRet = FALSE;
    if (p != nullptr) {
        bRet = p->SendWithRecv(pReq, pOut, pdwStreamId, pbUnprocessed);
    } else {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    }
    ReadUnlockMember(iHandle);
    return bRet;
}

u32 CH2ClientMgr::GetValueByName(i32 iHandle, const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize)
{
    if (!CheckResource()) {
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::GetValueByName, CheckResource Failed, iHandle[%d]", iHandle);
        return 0;
    }
    if (!ReadLockMember(iHandle)) return 0;
    CH2Session* p = (CH2Session*)GetMember(iHandle);
    u32 dwRet = p != nullptr ? p->GetValueByName(pName, dwNameLen, pOut, dwOutSize) : 0;
    ReadUnlockMember(iHandle);
    return dwRet;
}

BOOL CH2ClientMgr::Destroy(i32 iHandle)
{
    if (!CheckResource()) {
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::Destroy, CheckResource Failed, iHandle[%d]", iHandle);
        return FALSE;
    }
    if (!ReadLockMember(iHandle)) return FALSE;
    CH2Session* p = (CH2Session*)GetMember(iHandle);
    if (p != nullptr) p->Release();
    ReadUnlockMember(iHandle);
    return FALSE;
}

i32 CH2ClientMgr::GetUseCount(i32 iHandle)
{
    if (!CheckResource() || !ReadLockMember(iHandle)) return -1;
    CH2Session* p = (CH2Session*)GetMember(iHandle);
    i32 n = p != nullptr ? (i32)p->GetUseCount() : -1;
    ReadUnlockMember(iHandle);
    return n;
}

i32 CH2ClientMgr::GetHeartbeatProxy()
{
    i32 iProxy = m_iHeartbeatProxy.load();
    if (iProxy >= 0) return iProxy;
    zem::zem_guard oLock(&m_stMutex);
    iProxy = m_iHeartbeatProxy.load();
    if (iProxy < 0) {
        TIMER_PROXY_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.dwTotalNum = GetTotalNum();
        stParam.dwInterval = H2_HEARTBEAT_MS;
        stParam.byThreadNum = H2_HEARTBEAT_THREADS;
        iProxy = Pellum_CreateTimerProxy(&stParam);
        if (iProxy >= 0) m_iHeartbeatProxy.store(iProxy);
    }
    return iProxy;
}

namespace {

// One release for the pool: the manager travels with the handle (the global getter may already be empty
// while the manager ends its pool).
struct H2_RELEASE_WORK
{
    CH2ClientMgr* pMgr;
    i32 iHandle;
};

}  // namespace

void* CH2ClientMgr::ReleaseWork(void* pParam)
{
    H2_RELEASE_WORK* pWork = (H2_RELEASE_WORK*)pParam;
    if (pWork == nullptr) return nullptr;
    pWork->pMgr->FreeIndex(pWork->iHandle, TRUE);
    delete pWork;
    return nullptr;
}

BOOL CH2ClientMgr::CreateThreadPool()
{
    if (m_hReleasePool.load() != nullptr) return TRUE;
    tagLANYX_INIT_CFG stCfg;
    GetUtilsGlobalCtrl()->GetInitCfg(&stCfg);
    u32 dwThreads = stCfg.dwH2ClientReleaseThreads > 0 ? stCfg.dwH2ClientReleaseThreads : 1;
    ZEM_THREADPOOLFLEX_T hPool = Pellum_CreateThreadPool(ReleaseWork, dwThreads);
    if (hPool == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::CreateThreadPool, Pellum_CreateThreadPool Failed, Error[%d]", Pellum_GetLastError());
        return FALSE;
    }
    m_hReleasePool.store(hPool);
    Log_Write(LOG_LEVEL_DBG, "CH2ClientMgr::CreateThreadPool, Pellum_CreateThreadPool Succ, [%d]", dwThreads);
    return TRUE;
}

// Runs on heartbeat threads inside the timer proxy's slot lock: it must not wait for the manager mutex,
// whose holder may be freeing a connection (and so waiting for that slot lock).
void CH2ClientMgr::PostToReleasePool(i32 iHandle)
{
    if (m_bEnding.load()) return;
    ZEM_THREADPOOLFLEX_T hPool = m_hReleasePool.load();
    if (hPool == nullptr) {
        zem::zem_guard oLock(&m_stPoolMutex);
        CreateThreadPool();
        hPool = m_hReleasePool.load();
    }
    if (hPool == nullptr) return;
    H2_RELEASE_WORK* pWork = new (std::nothrow) H2_RELEASE_WORK{this, iHandle};
    if (pWork == nullptr || !Pellum_PostWorkToThreadPool(hPool, 0, pWork)) {
        Log_Write(LOG_LEVEL_ERR, "CH2ClientMgr::PostToReleasePool, Pellum_PostWorkToThreadPool Failed, Error[%d]", Pellum_GetLastError());
        delete pWork;
    }
}

CHttpClientMgr::CHttpClientMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}

CHttpClientMgr::~CHttpClientMgr() {}

CMemberBase* CHttpClientMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return CheckNewSession(new (-1) CHttpClientSession(),
                           "CHttpClientMgr::NewMemoryObject, new CHttpClientSession Exception!!");
}

i32 CHttpClientMgr::Create(void* pParam)
{
    return AllocIndex2(0, pParam);
}

BOOL CHttpClientMgr::Destroy(i32 iHandle)
{
    return FreeIndex(iHandle, 1);
}

BOOL CHttpClientMgr::Stop(i32 iHandle)
{
    if (!CheckResource()) {
        Log_Write(LOG_LEVEL_ERR, "CHttpClientMgr::Stop, CheckResource Failed, iHandle[%d]", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!ReadLockMember(iHandle)) return FALSE;
    CHttpClientSession* p = (CHttpClientSession*)GetMember(iHandle);
    if (p == nullptr) {
        ReadUnlockMember(iHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    p->RequestStop();
    ReadUnlockMember(iHandle);
    return TRUE;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(HttpClientMgr, Ostrix::CHttpClientMgr, LANYX_CAP_HTTP_CLIENT)
LANYX_DEFINE_FAMILY_MGR(H2ClientMgr, Ostrix::CH2ClientMgr, LANYX_CAP_H2_CLIENT)
