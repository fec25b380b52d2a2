// The HPACK dynamic table of one connection direction (entries a peer indexed).
#include <cstring>
#include <new>

#include "core_errors.h"
#include "common/http2_hpack.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"

namespace Ostrix {

CDynamicStable::CDynamicStable(ZEM_MUTEX_T* pShared)
    : m_dwMaxSize(HPACK_DEFAULT_TABLE_SIZE),
      m_dwSize(0),
      m_pHead(nullptr),
      m_pMutex(pShared),
      m_dwCapacity(HPACK_DEFAULT_TABLE_SIZE),
      m_bInit(pShared != nullptr ? 1 : 0),
      m_bOwnMutex(0)
{
    if (pShared != nullptr) return;
    m_pMutex = new (std::nothrow) ZEM_MUTEX_T;
    if (m_pMutex != nullptr && ZEM_MutexCreate(m_pMutex) != 0) {
        delete m_pMutex;
        m_pMutex = nullptr;
    }
    m_bOwnMutex = m_pMutex != nullptr ? 1 : 0;
    m_bInit = m_bOwnMutex;
}

CDynamicStable::~CDynamicStable()
{
    while (m_pHead != nullptr) EvictOldestLocked();
    if (m_bOwnMutex) {
        ZEM_MutexDestroy(m_pMutex);
        delete m_pMutex;
    }
}

BOOL CDynamicStable::CheckResource()
{
    if (m_bInit) return TRUE;
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    return FALSE;
}

void CDynamicStable::EvictOldestLocked()
{
    if (m_pHead == nullptr) return;
    Entry** ppLink = &m_pHead;
    while ((*ppLink)->pNext != nullptr) ppLink = &(*ppLink)->pNext;
    Entry* pOld = *ppLink;
    *ppLink = nullptr;
    m_dwSize -= pOld->dwNameLen + pOld->dwValueLen + HPACK_ENTRY_OVERHEAD;
    Pellum_DelArray(pOld);
}

CDynamicStable::Entry* CDynamicStable::MakeEntry(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen)
{
    // Both lengths are within the table's capacity (checked by the callers).
    Entry* pEntry = (Entry*)Pellum_NewArray((u32)sizeof(Entry) + dwNameLen + dwValueLen);
    if (pEntry == nullptr) return nullptr;
    pEntry->pNext = nullptr;
    pEntry->dwNameLen = dwNameLen;
    pEntry->dwValueLen = dwValueLen;
    if (dwNameLen) memcpy(pEntry->Name(), pName, dwNameLen);
    if (dwValueLen) memcpy(pEntry->Value(), pValue, dwValueLen);
    return pEntry;
}

void CDynamicStable::FitLocked()
{
    while (m_dwSize > m_dwCapacity && m_pHead != nullptr) EvictOldestLocked();
}

CDynamicStable::Entry* CDynamicStable::EntryAtLocked(u32 dwIndex)
{
    if (dwIndex < HPACK_FIRST_DYNAMIC) return nullptr;
    Entry* p = m_pHead;
    for (u32 i = HPACK_FIRST_DYNAMIC; p != nullptr && i < dwIndex; ++i) p = p->pNext;
    return p;
}

void CDynamicStable::EvictOldest()
{
    zem::zem_guard oLock(CheckResource() ? m_pMutex : nullptr);
    if (!oLock.IsLocked()) return;
    EvictOldestLocked();
}

u32 CDynamicStable::AddEntry(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen)
{
    if (!CheckResource()) return 0;
    u64 qwEntry = (u64)dwNameLen + dwValueLen + HPACK_ENTRY_OVERHEAD;
    zem::zem_guard oLock(m_pMutex);
    if (!oLock.IsLocked()) return 0;
    if (qwEntry > m_dwCapacity) {
        // An entry larger than the table empties it, as the peer's encoder does.
        while (m_pHead != nullptr) EvictOldestLocked();
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "CDynamicStable get too long header, name len[%d], value len[%d], max size[%d]",
                  dwNameLen, dwValueLen, m_dwCapacity);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return 0;
    }
    Entry* pEntry = MakeEntry(pName, dwNameLen, pValue, dwValueLen);
    if (pEntry == nullptr) {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "CDynamicStable create memory failed, no enough memory");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return 0;
    }
    // Make room before linking so the new entry never evicts itself.
    while (m_pHead != nullptr && (u64)m_dwSize + qwEntry > m_dwCapacity) EvictOldestLocked();
    pEntry->pNext = m_pHead;
    m_pHead = pEntry;
    m_dwSize += (u32)qwEntry;
    return HPACK_FIRST_DYNAMIC;
}

BOOL CDynamicStable::UpdateIndex(u32 dwIndex, const u8* pValue, u32 dwValueLen)
{
    if (!CheckResource()) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CDynamicStable::UpdateIndex, CheckResource Failed, dwIndex[%d]", LogPtr(this),
                  dwIndex);
        return FALSE;
    }
    if (dwIndex < HPACK_FIRST_DYNAMIC) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CDynamicStable::UpdateIndex, Invalid dwIndex[%d]", LogPtr(this), dwIndex);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    zem::zem_guard oLock(m_pMutex);
    if (!oLock.IsLocked()) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CDynamicStable::UpdateIndex, LockList Failed, dwIndex[%d]", LogPtr(this),
                  dwIndex);
        return FALSE;
    }
    Entry** ppLink = &m_pHead;
    for (u32 i = HPACK_FIRST_DYNAMIC; *ppLink != nullptr && i < dwIndex; ++i) ppLink = &(*ppLink)->pNext;
    Entry* p = *ppLink;
    if (p == nullptr) {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CDynamicStable::UpdateIndex, Invalid Data, i[%d], dwIndex[%d], pNode[0x%lX]",
                  LogPtr(this), dwIndex - HPACK_FIRST_DYNAMIC, dwIndex, LogPtr((const void*)nullptr));
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    if ((u64)p->dwNameLen + dwValueLen + HPACK_ENTRY_OVERHEAD > m_dwCapacity) {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CDynamicStable::UpdateIndex, Invalid Data, dwNameLen[%d], dwValueLen[%d], m_dwMaxSize[%d]",
                  LogPtr(this), p->dwNameLen, dwValueLen, m_dwCapacity);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    Entry* pNew = MakeEntry(p->Name(), p->dwNameLen, pValue, dwValueLen);
    if (pNew == nullptr) {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CDynamicStable::UpdateIndex, new pMemValue Failed, dwValueLen[%d]",
                  LogPtr(this), dwValueLen);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // The entry is made again with its new value, in the same place in the table.
    pNew->pNext = p->pNext;
    *ppLink = pNew;
    m_dwSize = m_dwSize - p->dwValueLen + dwValueLen;
    Pellum_DelArray(p);
    p = pNew;
    // Eviction may take older entries but never the one just updated.
    while (m_dwSize > m_dwCapacity && m_pHead != nullptr) {
        Entry* pLast = m_pHead;
        while (pLast->pNext != nullptr) pLast = pLast->pNext;
        if (pLast == p) break;
        EvictOldestLocked();
    }
    return TRUE;
}

u32 CDynamicStable::FindValueByName(const u8* pName, u32 dwNameLen, u8* pOut, u32 dwOutSize)
{
    if (!m_bInit || pName == nullptr) return 0;
    zem::zem_guard oLock(m_pMutex);
    if (!oLock.IsLocked()) return 0;
    u32 dwIndex = HPACK_FIRST_DYNAMIC;
    for (Entry* p = m_pHead; p != nullptr; p = p->pNext, ++dwIndex) {
        if (p->dwNameLen == dwNameLen && memcmp(p->Name(), pName, dwNameLen) == 0) {
            if (pOut == nullptr || dwOutSize < p->dwValueLen) break;
            memcpy(pOut, p->Value(), p->dwValueLen);
            return dwIndex;
        }
    }
    oLock.release();
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return 0;
}

BOOL CDynamicStable::GetEntry(u32 dwIndex, u8* pName, u32 dwNameSize, u32* pdwNameLen, u8* pValue, u32 dwValueSize,
                              u32* pdwValueLen)
{
    zem::zem_guard oLock(CheckResource() ? m_pMutex : nullptr);
    if (!oLock.IsLocked()) return FALSE;
    Entry* p = EntryAtLocked(dwIndex);
    BOOL bOk = p != nullptr && p->dwNameLen <= dwNameSize && p->dwValueLen <= dwValueSize;
    if (bOk) {
        memcpy(pName, p->Name(), p->dwNameLen);
        *pdwNameLen = p->dwNameLen;
        memcpy(pValue, p->Value(), p->dwValueLen);
        *pdwValueLen = p->dwValueLen;
    }
    oLock.release();
    if (!bOk) Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return bOk;
}

BOOL CDynamicStable::SetCapacity(u32 dwCapacity)
{
    if (dwCapacity > m_dwMaxSize) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    zem::zem_guard oLock(CheckResource() ? m_pMutex : nullptr);
    if (!oLock.IsLocked()) return FALSE;
    m_dwCapacity = dwCapacity;
    FitLocked();
    return TRUE;
}

u32 CDynamicStable::GetSize()
{
    zem::zem_guard oLock(CheckResource() ? m_pMutex : nullptr);
    if (!oLock.IsLocked()) return 0;
    u32 dwSize = m_dwSize;
    return dwSize;
}

u32 CDynamicStable::GetCount()
{
    zem::zem_guard oLock(CheckResource() ? m_pMutex : nullptr);
    if (!oLock.IsLocked()) return 0;
    u32 dwCount = 0;
    for (const Entry* p = m_pHead; p != nullptr; p = p->pNext) dwCount++;
    return dwCount;
}

}  // namespace Ostrix
