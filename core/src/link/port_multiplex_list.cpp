// Port multiplex list: lock and list head.
#include "port_multiplex_list.h"

#include <new>

#include "core_global_ctrl.h"
#include "rw_lock.h"

namespace Ostrix {

struct PORT_MULTIPLEX_HEAD
{
    ZEM_MUTEX_T stMutex;
    BOOL        bMutex;
    u32         dwTotalNum;
};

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
        GetCoreGlobalCtrl()->SetLastError(OSTRIX_ERR_RESOURCE);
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

BOOL CPortMultiplexList::CreatList()
{
    if (m_pHead != nullptr)
        return TRUE;
    PORT_MULTIPLEX_HEAD* pHead = new (std::nothrow) PORT_MULTIPLEX_HEAD();
    if (pHead == nullptr)
    {
        GetCoreGlobalCtrl()->SetLastError(OSTRIX_ERR_ALLOC_FAILED);
        return FALSE;
    }
    pHead->dwTotalNum = 0;
    pHead->bMutex = ZEM_MutexCreate(&pHead->stMutex, 0) == 0;
    if (!pHead->bMutex)
    {
        delete pHead;
        GetCoreGlobalCtrl()->SetLastError(OSTRIX_ERR_ALLOC_FAILED);
        return FALSE;
    }
    m_pHead = pHead;
    return TRUE;
}

BOOL CPortMultiplexList::DeleteList()
{
    if (m_pHead == nullptr)
        return TRUE;
    if (m_pHead->bMutex)
        ZEM_MutexDestroy(&m_pHead->stMutex);
    delete m_pHead;
    m_pHead = nullptr;
    return TRUE;
}

u32 CPortMultiplexList::GetTotalNum()
{
    return m_pHead != nullptr ? m_pHead->dwTotalNum : 0;
}

} // namespace Ostrix
