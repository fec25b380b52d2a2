// Per-stream byte collection of an HTTP/2 connection: head and body bytes keyed by stream id.
#include "common/http2_stream_table.h"

#include <cstring>
#include <new>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_error.h"

namespace Ostrix {

namespace {

// Appends dwLen bytes to an owned buffer, growing its room by half again when full; FALSE (buffer
// kept) when memory runs out.
BOOL AppendBytes(u8** ppBuf, u32* pdwLen, u32* pbOwned, u32* pdwCap, const u8* pData, u32 dwLen, u32* pdwTotal)
{
    u64 qwTotal = (u64)*pdwLen + dwLen;
    *pdwTotal = (u32)qwTotal;
    if (qwTotal > 0xFFFFFFFFull) return FALSE;
    if (*pbOwned && *ppBuf && qwTotal <= *pdwCap) {
        memcpy(*ppBuf + *pdwLen, pData, dwLen);
        *pdwLen = (u32)qwTotal;
        return TRUE;
    }
    // The first piece gets its exact size; later growth leaves room for more.
    u64 qwCap = *pdwLen == 0 ? qwTotal : qwTotal + qwTotal / 2;
    if (qwCap > 0xFFFFFFFFull) qwCap = qwTotal;
    u8* pNew = (u8*)Pellum_NewArray((u32)qwCap);
    if (pNew == nullptr) return FALSE;
    if (*pdwLen) memcpy(pNew, *ppBuf, *pdwLen);
    memcpy(pNew + *pdwLen, pData, dwLen);
    if (*pbOwned && *ppBuf) Pellum_DelArray(*ppBuf);
    *ppBuf = pNew;
    *pdwLen = (u32)qwTotal;
    *pdwCap = (u32)qwCap;
    *pbOwned = 1;
    return TRUE;
}

}  // namespace

CH2BuffStorage::CH2BuffStorage()
    : m_pHead(nullptr), m_dwHeadLen(0), m_bHeadOwned(0), m_pBody(nullptr), m_dwBodyLen(0), m_bBodyOwned(0),
      m_byWeight(16), m_dwHeadCap(0), m_dwBodyCap(0)
{
}

CH2BuffStorage::~CH2BuffStorage()
{
    Reset();
}

void CH2BuffStorage::Reset()
{
    if (m_bHeadOwned && m_pHead) Pellum_DelArray(m_pHead);
    if (m_bBodyOwned && m_pBody) Pellum_DelArray(m_pBody);
    m_pHead = nullptr;
    m_dwHeadLen = 0;
    m_bHeadOwned = 0;
    m_pBody = nullptr;
    m_dwBodyLen = 0;
    m_bBodyOwned = 0;
    m_byWeight = 16;
    m_dwHeadCap = 0;
    m_dwBodyCap = 0;
}

void CH2BuffStorage::TakeFrom(CH2BuffStorage* pFrom)
{
    Reset();
    m_pHead = pFrom->m_pHead;
    m_dwHeadLen = pFrom->m_dwHeadLen;
    m_bHeadOwned = pFrom->m_bHeadOwned;
    m_pBody = pFrom->m_pBody;
    m_dwBodyLen = pFrom->m_dwBodyLen;
    m_bBodyOwned = pFrom->m_bBodyOwned;
    m_byWeight = pFrom->m_byWeight;
    m_dwHeadCap = pFrom->m_dwHeadCap;
    m_dwBodyCap = pFrom->m_dwBodyCap;
    pFrom->m_pHead = nullptr;
    pFrom->m_pBody = nullptr;
    pFrom->Reset();
}

BOOL CH2BuffStorage::GetHeadBuff(const u8* pData, u32 dwLen)
{
    if (pData == nullptr || dwLen == 0) return TRUE;
    u32 dwTotal = 0;
    if (AppendBytes(&m_pHead, &m_dwHeadLen, &m_bHeadOwned, &m_dwHeadCap, pData, dwLen, &dwTotal)) return TRUE;
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CH2BuffStorage::GetHeadBuff, New pNewBuff Failed, dwTempLen[%d], dwHeadLen[%d]",
              LogPtr(this), dwTotal, m_dwHeadLen);
    return FALSE;
}

BOOL CH2BuffStorage::GetBodyBuff(const u8* pData, u32 dwLen)
{
    if (pData == nullptr || dwLen == 0) return TRUE;
    u32 dwTotal = 0;
    if (AppendBytes(&m_pBody, &m_dwBodyLen, &m_bBodyOwned, &m_dwBodyCap, pData, dwLen, &dwTotal)) return TRUE;
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CH2BuffStorage::GetBodyBuff, New pNewBuff Failed, dwTempLen[%d], dwHeadLen[%d]",
              LogPtr(this), dwTotal, m_dwBodyLen);
    return FALSE;
}

// The entries are made at the first stream: every HTTP/1.1 session carries
// the tables of an upgrade it may never make.
CRWContainer::CRWContainer(u32 dwSize, u32 dwMode)
    : m_pEntries(nullptr), m_dwSize(0), m_dwWanted(dwSize), m_dwMode(dwMode), m_dwCount(0), m_dwInUse(0), m_bInit(FALSE)
{
    memset(&m_stMutex, 0, sizeof(m_stMutex));
    m_bInit = ZEM_MutexCreate(&m_stMutex) == 0 ? TRUE : FALSE;
}

CRWContainer::~CRWContainer()
{
    if (m_pEntries != nullptr) {
        for (u32 i = 0; i < m_dwSize; ++i) {
            delete m_pEntries[i].pStorage;
            if (m_pEntries[i].pKey) Pellum_DelArray(m_pEntries[i].pKey);
        }
        delete[] m_pEntries;
    }
    if (m_bInit) ZEM_MutexDestroy(&m_stMutex);
}

BOOL CRWContainer::CheckResource()
{
    if (m_bInit) return TRUE;
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    Log_Write(LOG_LEVEL_ERR, "CRWContainer CheckResource failed");
    return FALSE;
}

BOOL CRWContainer::KeyIs(const Entry& e, u32 dwStreamId)
{
    return e.pKey != nullptr && memcmp(e.pKey, &dwStreamId, 4) == 0;
}

CRWContainer::Entry* CRWContainer::FindLocked(u32 dwStreamId, BOOL bReadyOnly)
{
    u32 dwSeen = 0;
    for (u32 i = 0; i < m_dwSize && dwSeen < m_dwInUse; ++i) {
        Entry& e = m_pEntries[i];
        if (!e.bInUse) continue;
        dwSeen++;
        if (bReadyOnly && !e.bReady) continue;
        if (KeyIs(e, dwStreamId)) return &e;
    }
    return nullptr;
}

CRWContainer::Entry* CRWContainer::FreeEntryLocked()
{
    if (m_dwInUse < m_dwSize) {
        for (u32 i = 0; i < m_dwSize; ++i)
            if (!m_pEntries[i].bInUse) return &m_pEntries[i];
    }
    u32 dwMax = m_dwWanted ? m_dwWanted : 1;
    if (m_dwSize >= dwMax) return nullptr;
    u32 dwNew = m_dwSize ? m_dwSize * 2 : H2_STREAM_TABLE_FIRST;
    if (dwNew > dwMax) dwNew = dwMax;
    Entry* pNew = new (std::nothrow) Entry[dwNew]();
    if (pNew == nullptr) return nullptr;
    for (u32 i = 0; i < m_dwSize; ++i) pNew[i] = m_pEntries[i];
    delete[] m_pEntries;
    m_pEntries = pNew;
    u32 dwFirst = m_dwSize;
    m_dwSize = dwNew;
    return &m_pEntries[dwFirst];
}

BOOL CRWContainer::SetCanWrite(u32 dwStreamId)
{
    if (!CheckResource()) return FALSE;
    zem::zem_guard oLock(&m_stMutex);
    Entry* e = FreeEntryLocked();
    if (e == nullptr) {
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CRWContainer list not enough pace");
        return FALSE;
    }
    if (e->pKey == nullptr) e->pKey = (u8*)Pellum_NewArray(4);
    if (e->pStorage == nullptr) e->pStorage = new (std::nothrow) CH2BuffStorage();
    if (e->pKey == nullptr || e->pStorage == nullptr) {
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CRWContainer create memory failed, syserror[%d]", ZEM_GetLastError());
        return FALSE;
    }
    e->pStorage->Reset();
    memcpy(e->pKey, &dwStreamId, 4);
    e->bReady = FALSE;
    e->bInUse = TRUE;
    m_dwInUse++;
    return TRUE;
}

BOOL CRWContainer::Push(u32 dwStreamId, CH2BuffStorage* pStorage, BOOL bEnd)
{
    if (!CheckResource() || pStorage == nullptr) return FALSE;
    zem::zem_guard oLock(&m_stMutex);
    Entry* e = FindLocked(dwStreamId, FALSE);
    if (e == nullptr) {
        return FALSE;
    }
    if (e->pStorage == nullptr) e->pStorage = new (std::nothrow) CH2BuffStorage();
    if (e->pStorage == nullptr) {
        oLock.release();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CRWContainer not enough memory");
        return FALSE;
    }
    if (e->bReady) {
        return TRUE;
    }
    BOOL bOk = TRUE;
    if (m_dwMode == 1) {
        bOk = e->pStorage->GetHeadBuff(pStorage->m_pHead, pStorage->m_dwHeadLen) &&
              e->pStorage->GetBodyBuff(pStorage->m_pBody, pStorage->m_dwBodyLen);
        e->pStorage->m_byWeight = pStorage->m_byWeight;
    } else {
        e->pStorage->TakeFrom(pStorage);
    }
    if (bOk && bEnd) {
        e->bReady = TRUE;
        m_dwCount++;
    }
    return bOk;
}

BOOL CRWContainer::Pull(u32 dwStreamId, CH2BuffStorage* pOut, BOOL bFree)
{
    if (pOut == nullptr) return FALSE;
    pOut->Reset();
    if (!CheckResource()) return FALSE;
    zem::zem_guard oLock(&m_stMutex);
    Entry* e = FindLocked(dwStreamId, TRUE);
    if (e == nullptr) {
        return FALSE;
    }
    // The caller takes the bytes over: the entry can be reused as soon as the lock is released.
    pOut->TakeFrom(e->pStorage);
    e->bReady = FALSE;
    if (bFree) {
        delete e->pStorage;
        e->pStorage = nullptr;
        Pellum_DelArray(e->pKey);
        e->pKey = nullptr;
    } else {
        memset(e->pKey, 0, 4);
    }
    e->bInUse = FALSE;
    m_dwInUse--;
    if (m_dwCount) m_dwCount--;
    // A connection between streams holds no entries.
    if (m_dwInUse == 0) ReleaseEntriesLocked();
    return TRUE;
}

void CRWContainer::Remove(u32 dwStreamId)
{
    if (!CheckResource()) return;
    zem::zem_guard oLock(&m_stMutex);
    // A stream holds one entry at most (SetCanWrite takes each id once).
    Entry* e = FindLocked(dwStreamId, FALSE);
    if (e != nullptr) {
        if (e->bReady && m_dwCount) m_dwCount--;
        e->bInUse = FALSE;
        e->bReady = FALSE;
        m_dwInUse--;
        if (e->pStorage) e->pStorage->Reset();
        if (m_dwInUse == 0) ReleaseEntriesLocked();
    }
}

void CRWContainer::Clear()
{
    if (!CheckResource()) return;
    zem::zem_guard oLock(&m_stMutex);
    ReleaseEntriesLocked();
    m_dwCount = 0;
}

void CRWContainer::ReleaseEntriesLocked()
{
    for (u32 i = 0; i < m_dwSize; ++i) {
        delete m_pEntries[i].pStorage;
        if (m_pEntries[i].pKey) Pellum_DelArray(m_pEntries[i].pKey);
    }
    delete[] m_pEntries;
    m_pEntries = nullptr;
    m_dwSize = 0;
    m_dwInUse = 0;
}

u32 CRWContainer::GetCount()
{
    if (!CheckResource()) return 0;
    return m_dwCount.load();
}

}  // namespace Ostrix
