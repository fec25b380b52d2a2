// HTTP server listener and session tables: their managers and the family's entries in the family table.
#include "http/http_mgr.h"

#include <cstring>

#include "http/http_spare.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "zem_error.h"
#include "zem_sysutil.h"

namespace {

// Work items of the release pool: handle, kind, low bits of the identity.
#define HTTP_WORK_DESTROY 0ull
#define HTTP_WORK_DRAIN   1ull
#define HTTP_WORK_SERIAL_MASK 0x7FFFFFFFull

void* MakeWork(i32 iHandle, u64 qwKind, u64 qwSerial)
{
    // The layout from the low end is 32 bits of handle, one bit of kind and 31 bits of serial, so
    // a work item needs a 64-bit pointer and no allocation. Handle 5, kind HTTP_WORK_DRAIN and
    // serial 3 give 0x700000005, which ReleaseWork splits back into 5, 1 and 3.
    return (void*)(uintptr_t)(((qwSerial & HTTP_WORK_SERIAL_MASK) << 33) | (qwKind << 32) | (u32)iHandle);
}

} // namespace

namespace Ostrix {

CHttpListenMgr::CHttpListenMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum), m_hHandshakePool(nullptr)
{
    m_hHandshakePool = ZEM_ThreadPoolFlex_Create(HTTP_LISTEN_HANDSHAKE_THREADS, 10000, &CHttpListenSession::HandshakeWork, 0);
    // A missing pool is only logged: the manager still exists and GetHandshakePool then returns
    // null.
    if (m_hHandshakePool == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CHttpListenMgr::CHttpListenMgr, handshake pool Failed, syserror[%d]", ZEM_GetSystemLastError());
    }
}

CHttpListenMgr::~CHttpListenMgr()
{
    // Listeners still held stop first: their handshakes end before the pool.
    for (u32 i = 0; i < GetTotalNum(); ++i) {
        if (GetMember((i32)i) != nullptr) {
            FreeIndex((i32)i, TRUE);
        }
    }
    if (m_hHandshakePool) {
        ZEM_ThreadPoolFlex_Destroy(m_hHandshakePool);
        m_hHandshakePool = nullptr;
    }
}

CMemberBase* CHttpListenMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CHttpListenSession* p = new (-1) CHttpListenSession();
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CHttpListenMgr::NewMemoryObject, new CHttpListenSession exception!!");
    }
    return p;
}

i32 CHttpListenMgr::Create(NET_HTTPSERVER_LISTEN_PARAM_EX* pParam)
{
    return AllocIndex2(0, pParam);
}

BOOL CHttpListenMgr::Destroy(i32 iHandle)
{
    return FreeIndex(iHandle, TRUE);
}

i32 CHttpListenMgr::GetProxy(i32 iListenHandle)
{
    if (iListenHandle < 0) {
        return -1;
    }
    auto* pListen = static_cast<CHttpListenSession*>(GetMember(iListenHandle));
    return pListen != nullptr ? pListen->GetProxy() : -1;
}

CHttpServerMgr::CHttpServerMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum), m_hReleasePool(nullptr), m_dwPeakSessions(0), m_bBurstOpen(0)
{
    if (!CreateThreadPool()) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::CHttpServerMgr, CreateThreadPool Failed, syserror[%d]", ZEM_GetSystemLastError());
    }
}

CHttpServerMgr::~CHttpServerMgr()
{
    // The release pool goes before the spares, because its work items close sessions through this
    // manager and call HttpSpare_Release themselves.
    if (m_hReleasePool) {
        Pellum_DestroyThreadPool(m_hReleasePool);
        m_hReleasePool = nullptr;
    }
    HttpSpare_Release();
}

BOOL CHttpServerMgr::CreateThreadPool()
{
    tagLANYX_INIT_CFG stCfg;
    memset(&stCfg, 0, sizeof(stCfg));
    GetUtilsGlobalCtrl()->GetInitCfg(&stCfg);
    // A configured count of 0 means not set and gives 128 threads.
    u32 dwThreads = stCfg.dwHttpServerReleaseThreads ? stCfg.dwHttpServerReleaseThreads : 128;
    m_hReleasePool = Pellum_CreateThreadPool(&CHttpServerMgr::ReleaseWork, dwThreads);
    if (m_hReleasePool == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::CreateThreadPool, Pellum_CreateThreadPool Failed, sysyerror[%d]",
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "CHttpServerMgr::CreateThreadPool, Pellum_CreateThreadPool Succ, [%d]", dwThreads);
    return TRUE;
}

BOOL CHttpServerMgr::CheckResource()
{
    // Without the release pool no session could be closed asynchronously, so a failed
    // CreateThreadPool makes the whole table count as unusable, and CheckHandle then fails with
    // OSTRIX_ERR_RESOURCE.
    return m_hReleasePool != nullptr && CMemberMgrBase::CheckResource();
}

CMemberBase* CHttpServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CHttpServerSession* p = new (-1) CHttpServerSession();
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::NewMemoryObject, new CHttpServerSession Exception!!!");
    }
    return p;
}

i32 CHttpServerMgr::Create(HTTP_SERVER_SESSION_PARAM* pParam)
{
    i32 iHandle = AllocIndex2(0, pParam);
    // The peak is raised after the slot is taken, so the count it reads includes the new session.
    if (iHandle >= 0) {
        NoteSessionCount();
    }
    return iHandle;
}

BOOL CHttpServerMgr::CheckHandle(i32 iHandle)
{
    if (!CheckResource()) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::CheckHandle, CheckResource Failed, iHandle[%d]", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // A handle is the slot's index: in a table of 40960 slots, 40959 is the last one accepted.
    // Passing this test does not mean that the slot is occupied.
    if (iHandle < 0 || (u32)iHandle >= GetTotalNum()) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::CheckHandle, Failed, Invalid iHandle[%d]", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

// Marks the session as closing under the slot lock and leaves the stopping to a pool thread, which
// runs DestroySession.
BOOL CHttpServerMgr::Destroy(i32 iHandle, u64 qwSerial)
{
    if (!CheckHandle(iHandle)) {
        return FALSE;
    }
    if (!LockMember(iHandle)) {
        return FALSE;
    }
    auto* s = (CHttpServerSession*)GetMember(iHandle);
    BOOL bSet = FALSE;
    // The serial is compared under the lock, so a late call for an earlier session cannot close a
    // newer one that has since taken the same slot.
    if (s != nullptr && (qwSerial == 0 || s->GetSerial() == qwSerial)) {
        bSet = s->SetClosing();
    }
    UnlockMember(iHandle);
    if (!bSet) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // The work item carries serial 0 because the identity has just been checked here and
    // DestroySession does not look at it.
    if (!Pellum_PostWorkToThreadPool(m_hReleasePool, 0, MakeWork(iHandle, HTTP_WORK_DESTROY, 0))) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::Destroy, Pellum_PostWorkToThreadPool Failed, iHandle[%d], syserror[%d]",
                  iHandle, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

// The slot lock is not held while the session stops: the receive path may be
// inside the host's callback and calling a locked export for this session,
// which then fails at once because the session is closing.
BOOL CHttpServerMgr::DestroySession(i32 iHandle)
{
    if (!LockMember(iHandle)) {
        Log_Write(LOG_LEVEL_DBG, "CHttpServerMgr::DestroySession, iHandle[%d], Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    auto* s = (CHttpServerSession*)GetMember(iHandle);
    if (s == nullptr) {
        UnlockMember(iHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // The result is ignored: Destroy and DestroyByListenHandle have already marked the session
    // when they come here.
    s->SetClosing();
    UnlockMember(iHandle);
    s->Stop();
    if (!FreeIndex(iHandle, FALSE)) {
        Log_Write(LOG_LEVEL_DBG, "CHttpServerMgr::DestroySession, iHandle[%d], Error[%d]", iHandle, Pellum_GetLastError());
        return FALSE;
    }
    // Runs after the slot is freed, since it decides by the number of sessions that remain.
    ReturnBurstMemory();
    return TRUE;
}

void CHttpServerMgr::NoteSessionCount()
{
    u32 dwNow = GetCurrNum();
    u32 dwPeak = m_dwPeakSessions.load();
    // A failed exchange reloads dwPeak, so the loop ends as soon as another thread has stored a
    // higher peak. With 12 sessions now and a peak of 10, a thread that stores 15 in between
    // leaves 15 standing.
    while (dwNow > dwPeak && !m_dwPeakSessions.compare_exchange_weak(dwPeak, dwNow)) {
    }
}

// Once most sessions of a burst have closed, idle pool chunks and the heap's
// free pages go back to the system (the pools' own sweep runs much later).
void CHttpServerMgr::ReturnBurstMemory()
{
    u32 dwPeak = m_dwPeakSessions.load();
    u32 dwNow = GetCurrNum();
    BOOL bGive = FALSE;
    // The exchange lets one of several closing threads do the give-back and starts the next
    // measurement at the present count. A peak of 1000, if it reaches HTTP_SERVER_TRIM_BURST,
    // triggers at 250 sessions or fewer.
    if (dwPeak >= HTTP_SERVER_TRIM_BURST && dwNow <= dwPeak / 4 && m_dwPeakSessions.compare_exchange_strong(dwPeak, dwNow)) {
        m_bBurstOpen = 1;
        bGive = TRUE;
    }
    // The last session of a burst gives back what its stragglers held.
    if (dwNow == 0 && m_bBurstOpen.exchange(0) != 0) {
        bGive = TRUE;
    }
    // Spare parsers and reply builders go back once no connection is left.
    if (dwNow == 0 || bGive) {
        HttpSpare_Release();
    }
    if (bGive) {
        Pellum_ReleaseAllIdleMemPool();
        Pellum_ReturnFreeHeap();
    }
}

// Closes the listener's sessions one after another on the calling thread, unlike Destroy, which
// posts them to the pool.
BOOL CHttpServerMgr::DestroyByListenHandle(i32 iListenHandle)
{
    u32 dwTotal = GetTotalNum();
    for (u32 i = 0; i < dwTotal && GetCurrNum() > 0; ++i) {
        // A quick look without the lock passes over free slots; the member is read again under the
        // lock before it is used.
        if (GetMember((i32)i) == nullptr) {
            continue;
        }
        if (!LockMember((i32)i)) {
            continue;
        }
        auto* s = (CHttpServerSession*)GetMember((i32)i);
        // Sessions already closing are left to whoever marked them, so one session is not taken
        // down twice.
        BOOL bMine = s != nullptr && !s->IsClosing() && s->GetListenHandle() == iListenHandle;
        if (bMine) {
            if (!s->SetLinkForceClose()) {
                Log_Write(LOG_LEVEL_ERR, "CHttpServerMgr::DestroyByListenHandle, SetLinkForceClose Failed, iHandle[%d]", i);
            }
            bMine = s->SetClosing();
        }
        UnlockMember((i32)i);
        if (bMine) {
            // Called after the unlock because DestroySession takes the slot lock itself.
            DestroySession((i32)i);
        }
    }
    return TRUE;
}

BOOL CHttpServerMgr::PostDrain(i32 iHandle, u64 qwSerial)
{
    if (m_hReleasePool == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return Pellum_PostWorkToThreadPool(m_hReleasePool, 0, MakeWork(iHandle, HTTP_WORK_DRAIN, qwSerial));
}

// Undoes the packing of MakeWork and runs on a thread of the release pool.
void* CHttpServerMgr::ReleaseWork(void* pParam)
{
    u64 qwWork = (u64)(uintptr_t)pParam;
    i32 iHandle = (i32)(u32)(qwWork & 0xFFFFFFFFull);
    u64 qwKind = (qwWork >> 32) & 1;
    u64 qwSerial = qwWork >> 33;
    CHttpServerMgr* pMgr = GetHttpServerMgr();
    if (pMgr == nullptr) {
        return nullptr;
    }
    if (qwKind == HTTP_WORK_DESTROY) {
        pMgr->DestroySession(iHandle);
        return nullptr;
    }
    if (!pMgr->ReadLockMember(iHandle)) {
        return nullptr;
    }
    auto* s = (CHttpServerSession*)pMgr->GetMember(iHandle);
    // A drain is dropped when the slot is empty or holds a session of another identity. Both sides
    // are cut to 31 bits, as the work item carries no more of the serial. EnterDrain is taken
    // under the read lock, while RunDrain works without it, so a long drain does not hold up the
    // slot; LeaveDrain has to follow EnterDrain.
    BOOL bRun = s != nullptr && (s->GetSerial() & HTTP_WORK_SERIAL_MASK) == qwSerial && s->EnterDrain();
    pMgr->ReadUnlockMember(iHandle);
    if (bRun) {
        s->RunDrain();
        s->LeaveDrain();
    }
    return nullptr;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(HttpListenMgr, Ostrix::CHttpListenMgr, LANYX_CAP_HTTP_LISTEN)
LANYX_DEFINE_FAMILY_MGR(HttpServerMgr, Ostrix::CHttpServerMgr, LANYX_CAP_HTTP_SERVER)
