// Class allocation of the core's objects and private parts: pooled blocks
// for pool indexes >= 0, the core heap otherwise.
#include "object_base.h"

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"

namespace {

// Blocks handed out by the class allocations whose constructors have not run
// yet. The constructor takes its entry by address, so nothing is written into
// the object's storage before its lifetime begins.
struct PENDING_BLOCK
{
    const void* pBlock;
    size_t      size;
    void*       pValue;   // attached record, or the from-pool flag as a pointer
};

const int PENDING_MAX = 16;

struct PENDING_LIST
{
    PENDING_BLOCK stItem[PENDING_MAX];
    int           iCount;
};

thread_local PENDING_LIST t_stPendingObject;
thread_local PENDING_LIST t_stPendingPrivate;

void PendingPush(PENDING_LIST& list, const void* pBlock, size_t size, void* pValue)
{
    if (list.iCount == PENDING_MAX)
    {
        // Stale entries only remain after a constructor failed without the
        // placement deletion; drop the oldest.
        for (int i = 1; i < PENDING_MAX; ++i)
        {
            list.stItem[i - 1] = list.stItem[i];
        }
        --list.iCount;
    }
    list.stItem[list.iCount++] = PENDING_BLOCK{pBlock, size, pValue};
}

// Takes the entry whose block holds pThis; FALSE when there is none.
BOOL PendingTake(PENDING_LIST& list, const void* pThis, void** ppValue)
{
    const char* p = (const char*)pThis;
    for (int i = list.iCount - 1; i >= 0; --i)
    {
        const char* pBase = (const char*)list.stItem[i].pBlock;
        if (p >= pBase && p < pBase + list.stItem[i].size)
        {
            *ppValue = list.stItem[i].pValue;
            for (int k = i + 1; k < list.iCount; ++k)
            {
                list.stItem[k - 1] = list.stItem[k];
            }
            --list.iCount;
            return TRUE;
        }
    }
    return FALSE;
}

void* PoolNew(size_t size, i32 poolIndex)
{
    if (size > 0xFFFFFFFFu)
    {
        return nullptr;
    }
    Ostrix::CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr == nullptr)
    {
        return nullptr;
    }
    return pMgr->NewMemory((u32)size, poolIndex);
}

void PoolDel(void* p)
{
    Ostrix::CMemoryMgr* pMgr = GetMemoryMgr();
    if (pMgr != nullptr)
    {
        pMgr->DelMemory(p);
    }
}

void* HeapNew(size_t size)
{
    if (size > 0xFFFFFFFFu)
    {
        return nullptr;
    }
    return Memory_NewArray((u32)size);
}

// Frees a record taken from the pools (poolIndex >= 0) or the heap.
// Ends an object's attached record: one in the object's block only runs its
// destructor (the block goes with the object).
void AttachedRecordDel(Ostrix::CObjectBasePrivate* pRecord)
{
    if (pRecord->bSelfFromPool == Ostrix::OBJECT_RECORD_IN_OBJECT)
    {
        pRecord->~CObjectBasePrivate();
    }
    else
    {
        delete pRecord;
    }
}

// Where a heap object's record sits in its block: behind the object, aligned.
size_t RecordOffset(size_t size)
{
    const size_t uAlign = alignof(Ostrix::CObjectBasePrivate);
    return (size + uAlign - 1) / uAlign * uAlign;
}

void RecordDel(void* p, i32 poolIndex)
{
    if (poolIndex >= 0)
    {
        PoolDel(p);
    }
    else
    {
        Memory_DelArray(p);
    }
}

} // namespace

i32 Object_GetClassPoolIndex(i32 enumDefaultMemPool)
{
    return GetCoreGlobalCtrl()->GetGlobalMemPoolIndex(enumDefaultMemPool);
}

namespace Ostrix {

// ------------------------------------------------------- CObjectBasePrivate

CObjectBasePrivate::CObjectBasePrivate() : bObjectFromPool(0), bSelfFromPool(0)
{
    void* pValue = nullptr;
    if (PendingTake(t_stPendingPrivate, this, &pValue))
    {
        bSelfFromPool = pValue != nullptr ? 1 : 0;
    }
}

CObjectBasePrivate::~CObjectBasePrivate()
{
}

void* CObjectBasePrivate::operator new(size_t size, i32 poolIndex) noexcept
{
    void* p = nullptr;
    if (poolIndex >= 0)
    {
        p = PoolNew(size, poolIndex);
    }
    else
    {
        p = HeapNew(size);
    }
    if (p != nullptr)
    {
        PendingPush(t_stPendingPrivate, p, size, poolIndex >= 0 ? (void*)1 : nullptr);
    }
    return p;
}

void CObjectBasePrivate::operator delete(CObjectBasePrivate* p, std::destroying_delete_t)
{
    if (p == nullptr)
    {
        Utils_Assert();
        return;
    }
    BOOL bFromPool = p->bSelfFromPool == 1;
    p->~CObjectBasePrivate();
    if (bFromPool)
    {
        PoolDel(p);
    }
    else
    {
        Memory_DelArray(p);
    }
}

void CObjectBasePrivate::operator delete(void* p, i32 poolIndex)
{
    if (p == nullptr)
    {
        return;
    }
    void* pValue = nullptr;
    PendingTake(t_stPendingPrivate, p, &pValue);
    RecordDel(p, poolIndex);
}

void* CObjectBasePrivate::operator new(size_t) noexcept
{
    Utils_Assert();
    return nullptr;
}

// -------------------------------------------------------------- CObjectBase

CObjectBase::CObjectBase() : m_pObjectPrivate(nullptr)
{
    void* pValue = nullptr;
    if (PendingTake(t_stPendingObject, this, &pValue))
    {
        m_pObjectPrivate = (CObjectBasePrivate*)pValue;
    }
}

CObjectBase::~CObjectBase()
{
    // The deallocation that follows (the class deletion, or the placement
    // deletion when a derived constructor threw) takes the record from here.
    if (m_pObjectPrivate != nullptr)
    {
        PendingPush(t_stPendingObject, this, sizeof(CObjectBase), m_pObjectPrivate);
    }
}

void* CObjectBase::operator new(size_t size, i32 poolIndex) noexcept
{
    void* p = nullptr;
    CObjectBasePrivate* pRecord = nullptr;
    if (poolIndex >= 0)
    {
        p = PoolNew(size, poolIndex);
        if (p == nullptr)
        {
            return nullptr;
        }
        pRecord = new (Object_GetClassPoolIndex(MEMPOOL_CLASS_OBJECT_RECORD)) CObjectBasePrivate;
        if (pRecord == nullptr)
        {
            PoolDel(p);
            return nullptr;
        }
        pRecord->bObjectFromPool = 1;
    }
    else
    {
        // One block for the object and its record: a heap block fewer, and
        // its overhead, for every object.
        if (size > 0xFFFFFFFFu)
        {
            return nullptr;
        }
        size_t uAt = RecordOffset(size);
        p = HeapNew(uAt + sizeof(CObjectBasePrivate));
        if (p == nullptr)
        {
            return nullptr;
        }
        pRecord = ::new ((char*)p + uAt) CObjectBasePrivate;
        pRecord->bObjectFromPool = 0;
        pRecord->bSelfFromPool = OBJECT_RECORD_IN_OBJECT;
    }
    PendingPush(t_stPendingObject, p, size, pRecord);
    return p;
}

void CObjectBase::operator delete(CObjectBase* p, std::destroying_delete_t)
{
    if (p == nullptr)
    {
        return;
    }
    CObjectBasePrivate* pRecord = p->m_pObjectPrivate;
    if (pRecord == nullptr)
    {
        // Not made by the class allocation: the block is not ours to free.
        Utils_Assert();
        return;
    }
    // The record outlives the object's destructor.
    p->~CObjectBase();
    void* pValue = nullptr;
    PendingTake(t_stPendingObject, p, &pValue);
    BOOL bFromPool = pRecord->bObjectFromPool == 1;
    AttachedRecordDel(pRecord);
    if (bFromPool)
    {
        PoolDel(p);
    }
    else
    {
        Memory_DelArray(p);
    }
}

void CObjectBase::operator delete(void* p, i32 poolIndex)
{
    Utils_Assert();
    if (p == nullptr)
    {
        return;
    }
    // Either the constructor never took the record, or the base destructor
    // handed it back during the unwinding.
    void* pValue = nullptr;
    PendingTake(t_stPendingObject, p, &pValue);
    if (pValue != nullptr)
    {
        AttachedRecordDel((CObjectBasePrivate*)pValue);
    }
    RecordDel(p, poolIndex);
}

void* CObjectBase::operator new(size_t) noexcept
{
    Utils_Assert();
    Log_Write(LOG_LEVEL_ERR, "Can't get memory user this function.");
    return nullptr;
}

} // namespace Ostrix
