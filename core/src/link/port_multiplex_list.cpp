// Port multiplex list: port nodes with sorted remote keys under a
// reader/writer lock; searches change a node only under its own mutex.
#include "link/port_multiplex_list.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "rw_lock.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

namespace Ostrix {

// One node (the head carries the node count in wPort and no keys).
struct PORT_MULTIPLEX_HEAD
{
    u16                 wPort;
    u8                  byRes[2];
    PORT_MULTIPLEX_KEY  struKey[PORT_MULTIPLEX_KEY_NUM];
    std::atomic<u32> dwKeyCount;
    ZEM_MUTEX_T         stMutex;
    PORT_MULTIPLEX_HEAD* pNext;
};

static PORT_MULTIPLEX_HEAD* NewNode()
{
    return (PORT_MULTIPLEX_HEAD*)Memory_NewArray(sizeof(PORT_MULTIPLEX_HEAD));
}

CPortMultiplexList::CPortMultiplexList() : m_pLock(nullptr), m_pHead(nullptr) {}

CPortMultiplexList::~CPortMultiplexList()
{
    DeleteList();
    DestroyLock();
}

BOOL CPortMultiplexList::CreateLock()
{
    if (m_pLock != nullptr)
        return TRUE;
    CRWLock* pLock = new (std::nothrow) CRWLock();
    if (pLock == nullptr || !pLock->CheckResource())
    {
        delete pLock;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_pLock = pLock;
    return TRUE;
}

BOOL CPortMultiplexList::DestroyLock()
{
    delete m_pLock;
    m_pLock = nullptr;
    return TRUE;
}

BOOL CPortMultiplexList::HasLock()
{
    return m_pLock != nullptr;
}

BOOL CPortMultiplexList::HasList()
{
    return m_pHead != nullptr;
}

BOOL CPortMultiplexList::CreatList()
{
    // Creation reports failure when nothing was made (no lock, lock not taken).
    if (m_pLock == nullptr)
        return FALSE;
    CRWLockGuard oLock(m_pLock, FALSE);
    if (!oLock.IsLocked())
        return FALSE;
    if (m_pHead != nullptr)
    {
        return TRUE;
    }
    PORT_MULTIPLEX_HEAD* pHead = NewNode();
    if (pHead == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortMultiplexList::CreatList, Pellum_NewArray Failed");
        Pellum_SetLastError(OSTRIX_ERR_ALLOC_FAILED);
        return FALSE;
    }
    memset(static_cast<void*>(pHead), 0, sizeof(*pHead));
    if (ZEM_MutexCreate(&pHead->stMutex, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortMultiplexList::CreatList, ZEM_MutexCreate Failed");
        Memory_DelArray(pHead);
        return FALSE;
    }
    m_pHead = pHead;
    return TRUE;
}

BOOL CPortMultiplexList::DeleteList()
{
    if (m_pLock == nullptr)
        return m_pHead == nullptr;
    CRWLockGuard oLock(m_pLock, FALSE);
    if (!oLock.IsLocked())
        return TRUE;
    PORT_MULTIPLEX_HEAD* p = m_pHead;
    while (p != nullptr)
    {
        PORT_MULTIPLEX_HEAD* pNext = p->pNext;
        ZEM_MutexDestroy(&p->stMutex);
        Memory_DelArray(p);
        p = pNext;
    }
    m_pHead = nullptr;
    return TRUE;
}

u32 CPortMultiplexList::GetTotalNum()
{
    PORT_MULTIPLEX_HEAD* pHead = m_pHead;
    return pHead != nullptr ? pHead->wPort : 0;
}

BOOL CPortMultiplexList::InsertNode(u16 wPort, PORT_MULTIPLEX_KEY stKey)
{
    CRWLockGuard oLock(m_pLock, FALSE);
    if (!oLock.IsLocked())
        return FALSE;
    BOOL bRet = FALSE;
    if (m_pHead == nullptr)
    {
        return FALSE;
    }
    if (m_pHead->wPort >= PORT_MULTIPLEX_MAX_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortMultiplexList::InsertNode, Invalid wPort[%d]", m_pHead->wPort);
        Pellum_SetLastError(OSTRIX_ERR_PORT_LIST_FULL);
        return FALSE;
    }
    PORT_MULTIPLEX_HEAD* pNew = NewNode();
    if (pNew == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CPortMultiplexList::InsertNode, New pNewNode Failed");
        return FALSE;
    }
    memset(static_cast<void*>(pNew), 0, sizeof(*pNew));
    pNew->wPort = wPort;
    if (ZEM_MutexCreate(&pNew->stMutex, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CPortMultiplexList::InsertNode, ZEM_MutexCreate Failed");
        Memory_DelArray(pNew);
        return FALSE;
    }
    pNew->struKey[0] = stKey;
    pNew->dwKeyCount = 1;
    PORT_MULTIPLEX_HEAD* pLast = m_pHead;
    while (pLast->pNext != nullptr)
        pLast = pLast->pNext;
    pLast->pNext = pNew;
    m_pHead->wPort++;
    bRet = TRUE;
    return bRet;
}

// Adds the key to a node in order; FALSE when full or already present.
static BOOL AddKey(PORT_MULTIPLEX_HEAD* pNode, const PORT_MULTIPLEX_KEY& stKey)
{
    u32 n = pNode->dwKeyCount;
    if (n >= PORT_MULTIPLEX_KEY_NUM)
        return FALSE;
    if (n == 0)
    {
        pNode->struKey[0] = stKey;
        pNode->dwKeyCount.fetch_add(1);
        return TRUE;
    }
    u32 i = 0;
    for (; i < n; ++i)
    {
        i32 c = memcmp(&pNode->struKey[i], &stKey, sizeof(stKey));
        if (c == 0)
            return FALSE;
        if (c > 0)
            break;
    }
    if (i < n)
        memmove(&pNode->struKey[i + 1], &pNode->struKey[i], (n - i) * sizeof(stKey));
    pNode->struKey[i] = stKey;
    pNode->dwKeyCount.fetch_add(1);
    return TRUE;
}

BOOL CPortMultiplexList::GetMultiplexPort(PORT_MULTIPLEX_KEY stKey, u16* pPort)
{
    CRWLockGuard oListLock((m_pLock == nullptr || pPort == nullptr) ? nullptr : m_pLock, TRUE);
    if (!oListLock.IsLocked())
        return FALSE;
    if (m_pHead == nullptr || m_pHead->pNext == nullptr)
    {
        return FALSE;
    }
    for (;;)
    {
        BOOL bExamined = FALSE;
        for (PORT_MULTIPLEX_HEAD* p = m_pHead->pNext; p != nullptr; p = p->pNext)
        {
            zem::zem_guard oNodeLock(&p->stMutex, zem::zem_try_lock);
            if (!oNodeLock.IsLocked())
                continue;
            bExamined = TRUE;
            if (AddKey(p, stKey))
            {
                u16 wPort = p->wPort;
                oNodeLock.release();
                oListLock.Release();
                *pPort = wPort;
                return TRUE;
            }
        }
        if (bExamined)
            break;
        ZEM_Sleep(0);
    }
    return FALSE;
}

BOOL CPortMultiplexList::DeleteNode(PORT_MULTIPLEX_KEY stKey, u16 wPort, BOOL* pbEmptied)
{
    CRWLockGuard oListLock(m_pLock, FALSE);
    if (!oListLock.IsLocked())
        return FALSE;
    if (m_pHead == nullptr)
    {
        return FALSE;
    }
    BOOL bRet = FALSE;
    BOOL bEmptied = FALSE;
    PORT_MULTIPLEX_HEAD* pPrev = m_pHead;
    PORT_MULTIPLEX_HEAD* p = m_pHead->pNext;
    while (p != nullptr && p->wPort != wPort)
    {
        pPrev = p;
        p = p->pNext;
    }
    zem::zem_guard oNodeLock((p != nullptr) ? &p->stMutex : nullptr);
    if (oNodeLock.IsLocked())
    {
        u32 n = p->dwKeyCount;
        for (u32 i = 0; i < n; ++i)
        {
            if (memcmp(&p->struKey[i], &stKey, sizeof(stKey)) != 0)
                continue;
            if (i + 1 < n)
                memmove(&p->struKey[i], &p->struKey[i + 1], (n - i - 1) * sizeof(stKey));
            memset(&p->struKey[n - 1], 0, sizeof(stKey));
            p->dwKeyCount.fetch_sub(1);
            bRet = TRUE;
            break;
        }
        oNodeLock.release();
        if (p->dwKeyCount == 0)
        {
            pPrev->pNext = p->pNext;
            ZEM_MutexDestroy(&p->stMutex);
            Memory_DelArray(p);
            m_pHead->wPort--;
            bEmptied = TRUE;
        }
    }
    if (pbEmptied != nullptr)
        *pbEmptied = bEmptied;
    return bRet;
}

u32 CPortMultiplexList::GetKeyCount(u16 wPort)
{
    CRWLockGuard oLock(m_pLock, TRUE);
    if (!oLock.IsLocked())
        return 0;
    u32 n = 0;
    if (m_pHead != nullptr)
    {
        for (PORT_MULTIPLEX_HEAD* p = m_pHead->pNext; p != nullptr; p = p->pNext)
        {
            if (p->wPort == wPort)
            {
                n = p->dwKeyCount;
                break;
            }
        }
    }
    return n;
}

} // namespace Ostrix
