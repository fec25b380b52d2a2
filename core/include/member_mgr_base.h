// Member table: handle-addressed members with one reader/writer lock per slot.
#pragma once

#include <atomic>
#include <cstdint>

#include "object_base.h"
#include "rw_lock.h"
#include "zem_mutex.h"
#include "zem_types.h"

#ifndef SDK_INVALID_ID
#define SDK_INVALID_ID (-1)
#endif

// Slots covered by a new table's search and added each time the range fills.
#define MEMBER_MGR_RANGE_STEP 16
// Slot locks are made this many at a time, in one block: a burst of new slots
// leaves no small long-lived objects scattered between the members' memory.
#define MEMBER_MGR_LOCK_CHUNK 64

namespace Ostrix {

// A slot lock on a cache line of its own: neighbouring slots are other
// connections, locked and unlocked by other threads at the same time.
struct alignas(64) CSlotLock
{
    CRWLock lock;
};

// Private part of every member: its handle.
class CMemberBasePrivate : public CObjectBasePrivate
{
public:
    CMemberBasePrivate();
    virtual ~CMemberBasePrivate();

    i32 m_iIndex;   // -1 until the table sets it
};

// Base of every handle-addressed session object.
class CMemberBase : public CObjectBase
{
public:
    CMemberBase();
    virtual ~CMemberBase();

    // 1 when the private part exists.
    virtual BOOL CheckResource();
    // Non-zero means started; the base returns 0.
    virtual BOOL Start(void* pParams);
    // Ends the member's activity; the base returns 0.
    virtual BOOL Stop();

    BOOL SetIndex(i32 iIndex);
    i32  GetIndex();

private:
    CMemberBasePrivate* m_pPrivate;
};

// Table record of a CMemberMgrBase (plain allocation, not pooled).
struct CMemberMgrBasePrivate
{
    CMemberMgrBasePrivate(u32 dwTotalNum);
    ~CMemberMgrBasePrivate();
    BOOL AllocMemory();

    u32           m_dwTotalNum;
    CMemberBase** m_pMember;
    BOOL          m_bReady;
    std::atomic<u32> m_dwCurrNum;
    ZEM_MUTEX_T   m_stMutex;
    BOOL          m_bMutexCreated;
    u32           m_dwCursor;       // slot where the next search starts
    std::atomic<u32> m_dwActiveRange;  // leading slots covered by the search
    CRWLock**     m_pMemberLock;
    CSlotLock**   m_ppLockChunk;    // blocks of MEMBER_MGR_LOCK_CHUNK slot locks
    u32*          m_pbMemberLock;   // one lock word a slot, taken through std::atomic_ref
    BOOL          m_bUseSlotLock;
    BOOL          m_bStartMember;
    i32           m_iMemPoolIndex;
    u32           m_dwTotalNumCopy;
};

// Fixed-capacity table of members; a handle is a slot index.
class CMemberMgrBase
{
public:
    explicit CMemberMgrBase(u32 uiTotalNum);
    virtual ~CMemberMgrBase();

    // 1 when the table's private part exists and is ready.
    virtual BOOL CheckResource();
    // Creates one member from the condition word (a count, or a record's
    // address), or NULL.
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) = 0;

    // Creates, registers and starts a member under its slot's write lock.
    i32  AllocIndex2(uintptr_t dwCond, void* pParam);
    // Registers an existing member in the lowest free slot it can find.
    i32  AllocIndex(CMemberBase* pMember);
    // Stops (when asked) and deletes the member of slot iIndex.
    BOOL FreeIndex(i32 iIndex, BOOL bStop);
    // No lock taken: use the member only while holding its slot's lock.
    CMemberBase* GetMember(i32 iIndex);

    BOOL LockMember(i32 iIndex);
    BOOL UnlockMember(i32 iIndex);
    BOOL ReadLockMember(i32 iIndex);
    BOOL ReadUnlockMember(i32 iIndex);
    BOOL TryLockMember(i32 iIndex);

    u32  GetCurrNum();
    u32  GetTotalNum();
    BOOL IsFull();

    // Member memory pool (pools on and a non-zero size); TRUE on success or
    // when nothing needs to be made.
    BOOL CreateMemoryPool(u32 dwMaxMemberSize, u32 dwOnceAllocCount, u32 dwMaxAllocCount,
                          u32 bReleaseOnEmpty, i32 iReleaseInterval);
    i32  GetMemPoolIndex();

protected:
    // Stops and deletes every member. A table whose members come from pools
    // of its own calls it before it releases those pools.
    void ReleaseAllMembers();

private:
    BOOL ReleaseSlot(i32 iIndex, BOOL bStop);

    CMemberMgrBasePrivate* m_pPrivate;
};

} // namespace Ostrix
