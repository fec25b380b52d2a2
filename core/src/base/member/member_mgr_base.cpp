// Member table: handles are slot indexes; each slot has its own
// reader/writer lock, made the first time the slot is used.
#include "member_mgr_base.h"

#include <atomic>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "zem_thread.h"

namespace Ostrix {

static_assert(alignof(CSlotLock) == 64 && sizeof(CSlotLock) % 64 == 0, "one cache line or more a slot lock");

// ------------------------------------------------------- CMemberBasePrivate

CMemberBasePrivate::CMemberBasePrivate() : m_iIndex(SDK_INVALID_ID)
{
}

CMemberBasePrivate::~CMemberBasePrivate()
{
}

// -------------------------------------------------------------- CMemberBase

CMemberBase::CMemberBase() : m_pPrivate(nullptr)
{
    try
    {
        m_pPrivate = new (Object_GetClassPoolIndex(MEMPOOL_CLASS_PRIVATE_SMALL)) CMemberBasePrivate;
        if (m_pPrivate == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CMemberBase::CMemberBase, new CMemberBasePrivate Failed");
        }
    }
    catch (...)
    {
        m_pPrivate = nullptr;
        Log_Write(LOG_LEVEL_ERR, "CMemberBase::CMemberBase, new CMemberBasePrivate exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
}

CMemberBase::~CMemberBase()
{
    if (m_pPrivate != nullptr)
    {
        delete m_pPrivate;
        m_pPrivate = nullptr;
    }
}

BOOL CMemberBase::CheckResource()
{
    if (m_pPrivate == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberBase::CheckResource, Failed, m_pPrivate[0x%lX]", LogPtr(m_pPrivate));
        return FALSE;
    }
    return TRUE;
}

BOOL CMemberBase::Start(void*)
{
    return FALSE;
}

BOOL CMemberBase::Stop()
{
    return FALSE;
}

BOOL CMemberBase::SetIndex(i32 iIndex)
{
    if (m_pPrivate == nullptr)
    {
        return FALSE;
    }
    m_pPrivate->m_iIndex = iIndex;
    return TRUE;
}

i32 CMemberBase::GetIndex()
{
    if (m_pPrivate == nullptr)
    {
        return SDK_INVALID_ID;
    }
    return m_pPrivate->m_iIndex;
}

// ---------------------------------------------------- CMemberMgrBasePrivate

CMemberMgrBasePrivate::CMemberMgrBasePrivate(u32 dwTotalNum)
    : m_dwTotalNum(dwTotalNum), m_pMember(nullptr), m_bReady(FALSE), m_dwCurrNum(0), m_bMutexCreated(FALSE),
      m_dwCursor(0), m_dwActiveRange(dwTotalNum < MEMBER_MGR_RANGE_STEP ? dwTotalNum : MEMBER_MGR_RANGE_STEP),
      m_pMemberLock(nullptr), m_ppLockChunk(nullptr), m_pbMemberLock(nullptr), m_bUseSlotLock(TRUE), m_bStartMember(TRUE),
      m_iMemPoolIndex(-1), m_dwTotalNumCopy(dwTotalNum)
{
    if (ZEM_MutexCreate(&m_stMutex, 0) == 0)
    {
        m_bMutexCreated = TRUE;
        m_bReady = AllocMemory();
    }
}

BOOL CMemberMgrBasePrivate::AllocMemory()
{
    const u32 n = m_dwTotalNum != 0 ? m_dwTotalNum : 1;
    m_pMember = (CMemberBase**)Memory_NewArray((u32)(sizeof(CMemberBase*) * n));
    if (m_pMember == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBasePrivate::AllocMemory, New m_pMember Failed, m_dwTotalNum[%d]",
                  m_dwTotalNum);
        return FALSE;
    }
    m_pMemberLock = (CRWLock**)Memory_NewArray((u32)(sizeof(CRWLock*) * n));
    if (m_pMemberLock == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBasePrivate::AllocMemory, New m_pMemberLock Failed, m_dwTotalNum[%d]",
                  m_dwTotalNum);
        Memory_DelArray(m_pMember);
        m_pMember = nullptr;
        return FALSE;
    }
    m_pbMemberLock = (u32*)Memory_NewArray((u32)(sizeof(u32) * n));
    if (m_pbMemberLock == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBasePrivate::AllocMemory, New m_pbMemberLock Failed, m_dwTotalNum[%d]",
                  m_dwTotalNum);
        Memory_DelArray(m_pMember);
        Memory_DelArray(m_pMemberLock);
        m_pMember = nullptr;
        m_pMemberLock = nullptr;
        return FALSE;
    }
    const u32 dwChunks = (n + MEMBER_MGR_LOCK_CHUNK - 1) / MEMBER_MGR_LOCK_CHUNK;
    m_ppLockChunk = (CSlotLock**)Memory_NewArray((u32)(sizeof(CSlotLock*) * dwChunks));
    if (m_ppLockChunk == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBasePrivate::AllocMemory, New m_ppLockChunk Failed, m_dwTotalNum[%d]",
                  m_dwTotalNum);
        Memory_DelArray(m_pMember);
        Memory_DelArray(m_pMemberLock);
        Memory_DelArray((void*)m_pbMemberLock);
        m_pMember = nullptr;
        m_pMemberLock = nullptr;
        m_pbMemberLock = nullptr;
        return FALSE;
    }
    for (u32 i = 0; i < dwChunks; ++i)
    {
        m_ppLockChunk[i] = nullptr;
    }
    for (u32 i = 0; i < n; ++i)
    {
        m_pMember[i] = nullptr;
        m_pMemberLock[i] = nullptr;
        m_pbMemberLock[i] = 0;
    }
    return TRUE;
}

CMemberMgrBasePrivate::~CMemberMgrBasePrivate()
{
    Memory_DelArray(m_pMember);
    m_pMember = nullptr;
    if (m_ppLockChunk != nullptr)
    {
        const u32 n = m_dwTotalNum != 0 ? m_dwTotalNum : 1;
        for (u32 i = 0; i < (n + MEMBER_MGR_LOCK_CHUNK - 1) / MEMBER_MGR_LOCK_CHUNK; ++i)
        {
            delete[] m_ppLockChunk[i];
        }
    }
    Memory_DelArray(m_ppLockChunk);
    m_ppLockChunk = nullptr;
    Memory_DelArray(m_pMemberLock);
    Memory_DelArray((void*)m_pbMemberLock);
    m_pMemberLock = nullptr;
    m_pbMemberLock = nullptr;
    if (m_bMutexCreated)
    {
        ZEM_MutexDestroy(&m_stMutex);
        m_bMutexCreated = FALSE;
    }
    m_bReady = FALSE;
}

// ----------------------------------------------------------- CMemberMgrBase

CMemberMgrBase::CMemberMgrBase(u32 uiTotalNum) : m_pPrivate(nullptr)
{
    m_pPrivate = new (std::nothrow) CMemberMgrBasePrivate(uiTotalNum);
    if (m_pPrivate == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::CMemberMgrBase, New CMemberMgrBasePrivate Failed, uiTotalNum[%d]",
                  uiTotalNum);
    }
}

CMemberMgrBase::~CMemberMgrBase()
{
    CMemberMgrBasePrivate* p = m_pPrivate;
    if (p == nullptr)
    {
        return;
    }
    ReleaseAllMembers();
    i32 iPool = p->m_iMemPoolIndex;
    p->m_iMemPoolIndex = -1;
    delete p;
    m_pPrivate = nullptr;
    if (iPool >= 0)
    {
        CMemoryMgr* pMgr = GetMemoryMgr();
        if (pMgr != nullptr)
        {
            pMgr->ReleaseMemoryPool(iPool);
        }
    }
}

BOOL CMemberMgrBase::CheckResource()
{
    return m_pPrivate != nullptr && m_pPrivate->m_bReady;
}

// Stops (when asked) and deletes the member of a slot under its write lock;
// no checks and no last error. Used by the destructor.
void CMemberMgrBase::ReleaseAllMembers()
{
    CMemberMgrBasePrivate* p = m_pPrivate;
    if (p == nullptr || !p->m_bReady)
    {
        return;
    }
    for (u32 i = 0; i < p->m_dwTotalNum; ++i)
    {
        if (p->m_dwCurrNum.load(std::memory_order_acquire) == 0)
        {
            break;
        }
        ReleaseSlot((i32)i, TRUE);
    }
}

BOOL CMemberMgrBase::ReleaseSlot(i32 iIndex, BOOL bStop)
{
    CMemberMgrBasePrivate* p = m_pPrivate;
    if (!std::atomic_ref(p->m_pbMemberLock[iIndex]).load(std::memory_order_acquire))
    {
        return FALSE;
    }
    CRWLock* pLock = p->m_pMemberLock[iIndex];
    CRWLockGuard oLock(pLock, FALSE);
    if (!oLock.IsLocked())
    {
        return FALSE;
    }
    BOOL bResult = FALSE;
    CMemberBase* pMember = std::atomic_ref(p->m_pMember[iIndex]).load(std::memory_order_acquire);
    if (pMember != nullptr)
    {
        if (bStop)
        {
            pMember->Stop();
        }
        delete pMember;
        std::atomic_ref(p->m_pMember[iIndex]).store((CMemberBase*)nullptr, std::memory_order_release);
        p->m_dwCurrNum.fetch_sub(1);
        bResult = TRUE;
    }
    return bResult;
}

// One search of the active range from the cursor, growing the range when
// it is found full; the table mutex is held. Returns -1 when no slot was seen
// free.
static i32 SearchFreeSlot(CMemberMgrBasePrivate* p)
{
    i32 iResult = -1;
    u32 i = 0;
    BOOL bRestarted = FALSE;
    while (i < p->m_dwActiveRange)
    {
        u32 dwCandidate = p->m_dwCursor;
        ++p->m_dwCursor;
        if (p->m_dwCursor >= p->m_dwActiveRange)
        {
            u32 dwRange = p->m_dwActiveRange;
            if (p->m_dwCurrNum.load(std::memory_order_acquire) < dwRange || dwRange == p->m_dwTotalNum)
            {
                p->m_dwCursor = 0;
                // A search that began at slot 0 scans the range once more;
                // only once, so a table found full inside the search ends.
                if (i == dwRange - 1 && !bRestarted)
                {
                    bRestarted = TRUE;
                    i = 0;
                }
            }
            else
            {
                u32 dwNewRange = dwRange + MEMBER_MGR_RANGE_STEP;
                p->m_dwActiveRange.store(dwNewRange < p->m_dwTotalNum ? dwNewRange : p->m_dwTotalNum, std::memory_order_release);
            }
        }
        if (std::atomic_ref(p->m_pMember[dwCandidate]).load(std::memory_order_acquire) == nullptr)
        {
            iResult = (i32)dwCandidate;
            break;
        }
        ++i;
    }
    return iResult;
}

i32 CMemberMgrBase::AllocIndex(CMemberBase* pMember)
{
    if (!CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::AllocIndex, CheckResource Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    if (IsFull())
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::AllocIndex, IsFull Failed");
        Pellum_SetLastError(OSTRIX_ERR_TABLE_FULL);
        return -1;
    }
    CMemberMgrBasePrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (!oLock.IsLocked())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    i32 iResult = -1;
    for (;;)
    {
        iResult = SearchFreeSlot(p);
        // Frees take no table mutex: a slot freed behind the cursor after it
        // was passed leaves this scan empty-handed although the count says a
        // slot is free. Only frees run meanwhile, so the null slots seen at
        // the start of another scan stay null and that scan finds one.
        if (iResult >= 0 ||
            p->m_dwCurrNum.load(std::memory_order_acquire) >= p->m_dwActiveRange.load(std::memory_order_acquire))
        {
            break;
        }
    }
    if (iResult >= 0 && !std::atomic_ref(p->m_pbMemberLock[iResult]).load(std::memory_order_acquire))
    {
        // Chunks are made under the table mutex, held here.
        CSlotLock*& pChunk = p->m_ppLockChunk[(u32)iResult / MEMBER_MGR_LOCK_CHUNK];
        if (pChunk == nullptr)
        {
            pChunk = new (std::nothrow) CSlotLock[MEMBER_MGR_LOCK_CHUNK];
        }
        CRWLock* pLock = pChunk != nullptr ? &pChunk[(u32)iResult % MEMBER_MGR_LOCK_CHUNK].lock : nullptr;
        if (pLock == nullptr || !pLock->CheckResource())
        {
            iResult = -1;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        }
        else
        {
            p->m_pMemberLock[iResult] = pLock;
            std::atomic_ref(p->m_pbMemberLock[iResult]).store(1u, std::memory_order_release);
        }
    }
    if (iResult < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMemberMgrBase::AllocIndex, Failed, m_dwTotalNum[%d], m_dwCurrNum[%d]",
                  p->m_iMemPoolIndex, p->m_dwTotalNum, p->m_dwCurrNum.load(std::memory_order_acquire));
        return -1;
    }
    std::atomic_ref(p->m_pMember[iResult]).store(pMember, std::memory_order_release);
    p->m_dwCurrNum.fetch_add(1);
    return iResult;
}

i32 CMemberMgrBase::AllocIndex2(uintptr_t dwCond, void* pParam)
{
    if (!CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::AllocIndex2, CheckResource Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    if (IsFull())
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::AllocIndex2, IsFull Failed, dwTotalNum[%d]", GetTotalNum());
        Pellum_SetLastError(OSTRIX_ERR_TABLE_FULL);
        return -1;
    }
    CMemberBase* pMember = NewMemoryObject(dwCond);
    if (pMember == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::AllocIndex2, NewMemoryObject Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    i32 iIndex = AllocIndex(pMember);
    if (iIndex < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::AllocIndex2, AllocIndex Failed");
        delete pMember;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    BOOL bStarted = FALSE;
    if (LockMember(iIndex))
    {
        pMember->SetIndex(iIndex);
        bStarted = pMember->Start(pParam);
        UnlockMember(iIndex);
    }
    if (!bStarted)
    {
        u32 dwError = GetCoreGlobalCtrl()->GetLastError();
        FreeIndex(iIndex, FALSE);
        Pellum_SetLastError(dwError);
        return -1;
    }
    return iIndex;
}

BOOL CMemberMgrBase::FreeIndex(i32 iIndex, BOOL bStop)
{
    if (!CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::FreeIndex, CheckResource Failed, iIndex[%d]", iIndex);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    CMemberMgrBasePrivate* p = m_pPrivate;
    if (p->m_dwCurrNum.load(std::memory_order_acquire) == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (iIndex < 0 || (u32)iIndex >= p->m_dwTotalNum)
    {
        Log_Write(LOG_LEVEL_ERR, "CMemberMgrBase::FreeIndex, Invalid iIndex[%d]", iIndex);
        Pellum_SetLastError(iIndex < 0 ? OSTRIX_ERR_INVALID_PARAM : OSTRIX_ERR_TABLE_FULL);
        return FALSE;
    }
    if (!LockMember(iIndex))
    {
        return FALSE;
    }
    BOOL bResult = FALSE;
    CMemberBase* pMember = std::atomic_ref(p->m_pMember[iIndex]).load(std::memory_order_acquire);
    if (pMember == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    }
    else
    {
        if (bStop)
        {
            pMember->Stop();
        }
        delete pMember;
        std::atomic_ref(p->m_pMember[iIndex]).store((CMemberBase*)nullptr, std::memory_order_release);
        p->m_dwCurrNum.fetch_sub(1);
        bResult = TRUE;
    }
    UnlockMember(iIndex);
    return bResult;
}

CMemberBase* CMemberMgrBase::GetMember(i32 iIndex)
{
    if (m_pPrivate == nullptr || iIndex < 0 || (u32)iIndex >= m_pPrivate->m_dwTotalNum || !CheckResource())
    {
        return nullptr;
    }
    return std::atomic_ref(m_pPrivate->m_pMember[iIndex]).load(std::memory_order_acquire);
}

namespace {

// Takes the slot lock of a live slot with pfnTake; an index past the table
// reports dwPastEndErr (a negative index always reports 17).
BOOL TakeSlotLock(CMemberMgrBasePrivate* p, i32 iIndex, u32 dwPastEndErr, BOOL (CRWLock::*pfnTake)())
{
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (p->m_dwCurrNum.load(std::memory_order_acquire) == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (iIndex < 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if ((u32)iIndex >= p->m_dwTotalNum)
    {
        Pellum_SetLastError(dwPastEndErr);
        return FALSE;
    }
    if (!p->m_bReady)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (!std::atomic_ref(p->m_pbMemberLock[iIndex]).load(std::memory_order_acquire))
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!(p->m_pMemberLock[iIndex]->*pfnTake)())
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

// Releases (or tries) the lock of a live slot; no last error on a bad slot.
BOOL UseSlotLock(CMemberMgrBasePrivate* p, i32 iIndex, BOOL (CRWLock::*pfnUse)())
{
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (iIndex < 0 || (u32)iIndex >= p->m_dwTotalNum || !p->m_bReady ||
        !std::atomic_ref(p->m_pbMemberLock[iIndex]).load(std::memory_order_acquire))
    {
        return FALSE;
    }
    return (p->m_pMemberLock[iIndex]->*pfnUse)();
}

} // namespace

BOOL CMemberMgrBase::LockMember(i32 iIndex)
{
    return TakeSlotLock(m_pPrivate, iIndex, 46, &CRWLock::WriteLock);
}

BOOL CMemberMgrBase::ReadLockMember(i32 iIndex)
{
    return TakeSlotLock(m_pPrivate, iIndex, 17, &CRWLock::ReadLock);
}

BOOL CMemberMgrBase::UnlockMember(i32 iIndex)
{
    return UseSlotLock(m_pPrivate, iIndex, &CRWLock::WriteUnlock);
}

BOOL CMemberMgrBase::ReadUnlockMember(i32 iIndex)
{
    return UseSlotLock(m_pPrivate, iIndex, &CRWLock::ReadUnlock);
}

BOOL CMemberMgrBase::TryLockMember(i32 iIndex)
{
    return UseSlotLock(m_pPrivate, iIndex, &CRWLock::TryWriteLock);
}

u32 CMemberMgrBase::GetCurrNum()
{
    if (!CheckResource())
    {
        return 0;
    }
    return m_pPrivate->m_dwCurrNum.load(std::memory_order_acquire);
}

u32 CMemberMgrBase::GetTotalNum()
{
    if (!CheckResource())
    {
        return 0;
    }
    return m_pPrivate->m_dwTotalNum;
}

BOOL CMemberMgrBase::IsFull()
{
    if (!CheckResource())
    {
        return TRUE;
    }
    return m_pPrivate->m_dwCurrNum.load(std::memory_order_acquire) >= m_pPrivate->m_dwTotalNum;
}

BOOL CMemberMgrBase::CreateMemoryPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
                                      u32 bReleaseOnEmpty, i32 iReleaseInterval)
{
    if (!GetCoreGlobalCtrl()->IsUseMemPool())
    {
        return TRUE;
    }
    if (m_pPrivate == nullptr)
    {
        return FALSE;
    }
    if (dwMaxMemberSize == 0)
    {
        return TRUE;
    }
    CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
    {
        return FALSE;
    }
    i32 iIndex = pMgr->CreateMemoryPool(dwMaxMemberSize, dwOnceAllocCount, dwMaxAllocCount, bReleaseOnEmpty,
                                        iReleaseInterval);
    m_pPrivate->m_iMemPoolIndex = iIndex;
    return iIndex >= 0;
}

i32 CMemberMgrBase::GetMemPoolIndex()
{
    if (m_pPrivate == nullptr)
    {
        return -1;
    }
    return m_pPrivate->m_iMemPoolIndex;
}

} // namespace Ostrix
