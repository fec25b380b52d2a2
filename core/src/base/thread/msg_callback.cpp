// Message and exception callbacks: each report is copied into a work record
// and delivered on the object's fixed thread pool.
#include "msg_callback.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "rw_lock.h"
#include "zem_error.h"

namespace Ostrix {

#define MSGCB_KIND_MESSAGE    0
#define MSGCB_KIND_EXCEPTION  1
#define MSGCB_POOL_INIT       1

// Work record of a message or an exception.
struct MSGCB_WORK
{
    u32 dwWord0;      // a or w0
    u32 dwWord1;      // b or w1
    u32 dwWord2;      // c, or -1 for an exception
    CMsgCallBackBase* pOwner;
    u32 dwError;      // error code or w2
    u32 dwKind;
    u8  byData[128];
};

// Work record of a module exception.
struct MSGCB_MODULE_WORK
{
    u32 dwWord[6];
    CMsgCallBackBase* pOwner;
    u8  byData[2];
};

CMsgCallBackBase::CMsgCallBackBase()
    : m_fnMsgCallBack(nullptr), m_dwMsgId(0), m_hWnd(nullptr), m_pMsgUser(nullptr), m_hThreadPool(nullptr),
      m_bResoure(0), m_pCallBackLock(nullptr)
{
    memset(&m_struExceptionCB, 0, sizeof(m_struExceptionCB));
    memset(&m_struModuleExceptionCB, 0, sizeof(m_struModuleExceptionCB));
    m_pCallBackLock = new (std::nothrow) CRWLock();
    if (m_pCallBackLock != nullptr && m_pCallBackLock->CheckResource() && ZEM_MutexCreate(&m_PoolMutex, 0) == 0)
        m_bResoure = 1;
}

CMsgCallBackBase::~CMsgCallBackBase()
{
    if (m_hThreadPool != nullptr)
    {
        ZEM_ThreadPool_Destroy(m_hThreadPool);
        m_hThreadPool = nullptr;
    }
    if (m_bResoure)
        ZEM_MutexDestroy(&m_PoolMutex);
    m_bResoure = 0;
    m_fnMsgCallBack = nullptr;
    m_hWnd = nullptr;
    memset(&m_struExceptionCB, 0, sizeof(m_struExceptionCB));
    memset(&m_struModuleExceptionCB, 0, sizeof(m_struModuleExceptionCB));
    delete m_pCallBackLock;
    m_pCallBackLock = nullptr;
}

BOOL CMsgCallBackBase::CheckResource()
{
    return m_bResoure;
}

BOOL CMsgCallBackBase::HasThreadPool()
{
    return m_hThreadPool.load(std::memory_order_acquire) != nullptr;
}

i32 CMsgCallBackBase::SetExceptionMessOrCallBack(u32 dwMsgId, void* hWnd, MSG_CALLBACK_FUNC fnCallBack, void* pUser)
{
    CRWLockGuard oLock(m_bResoure ? m_pCallBackLock : nullptr, FALSE);
    if (!oLock.IsLocked())
        return -1;
    m_dwMsgId = dwMsgId;
    m_hWnd.store(hWnd, std::memory_order_release);
    m_fnMsgCallBack.store(fnCallBack, std::memory_order_release);
    m_pMsgUser = pUser;
    return 0;
}

BOOL CMsgCallBackBase::EnsureThreadPool()
{
    if (m_hThreadPool.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    zem::zem_guard oLock(m_bResoure ? &m_PoolMutex : nullptr);
    if (!oLock.IsLocked())
        return FALSE;
    if (m_hThreadPool == nullptr)
    {
        PELLUM_THREADPOOL_PARAM stParam = {0, 0, 0};
        GetCoreGlobalCtrl()->GetThreadPoolParam(reinterpret_cast<u32*>(&stParam), ENUM_PELLUM_THREADPOOL_MSGCB);
        ZEM_THREADPOOL_T hPool = ZEM_ThreadPool_CreateEx(MSGCB_POOL_INIT, stParam.dwMaxCount, stParam.dwStackSize);
        m_hThreadPool.store(hPool, std::memory_order_release);
    }
    BOOL bOk = m_hThreadPool != nullptr;
    return bOk;
}

BOOL CMsgCallBackBase::QueueWork(const char* pFunc, ZEM_THREADPOOL_ROUTINE fnWork, void* pWork)
{
    if (!EnsureThreadPool())
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::%s, ZEM_ThreadPool_CreateEx Failed, syserror[%d]", pFunc,
                  ZEM_GetSystemLastError());
        Memory_DelArray(pWork);
        return FALSE;
    }
    if (ZEM_ThreadPool_WorkEx(m_hThreadPool, fnWork, pWork, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::%s, ZEM_ThreadPool_WorkEx Failed, syserror[%d]", pFunc,
                  ZEM_GetSystemLastError());
        Memory_DelArray(pWork);
        return FALSE;
    }
    return TRUE;
}

template <class PARAM, class RECORD>
BOOL CMsgCallBackBase::StoreCallback(const char* pFunc, const PARAM* p, RECORD* pRecord)
{
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::%s, Failed, pExceptionParam == NULL", pFunc);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p->fnCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::%s, Failed, fnCB == NULL", pFunc);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CRWLockGuard oLock(m_bResoure ? m_pCallBackLock : nullptr, FALSE);
    if (!oLock.IsLocked())
        return FALSE;
    pRecord->pUser = p->pUser;
    memcpy(pRecord->byRes, p->byRes, sizeof(pRecord->byRes));
    std::atomic_ref(pRecord->fnCB).store(p->fnCB, std::memory_order_release);
    oLock.Release();
    Log_Write(LOG_LEVEL_DBG, "CMsgCallBackBase::%s, SUCC, fnCB[0x%lX]", pFunc, LogPtr(p->fnCB));
    return TRUE;
}

i32 CMsgCallBackBase::PostMessageOrCallBack(u32 a, u32 b, u32 c, u32 dwError)
{
    if (m_hWnd.load(std::memory_order_acquire) != nullptr)
    {
        // Window messages have no target on this system: the post fails as
        // for an invalid window, and the report is dropped.
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::PostMessageOrCallBack, PostMessage Failed, hWnd[0x%lX]",
                  LogPtr(m_hWnd.load()));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (m_fnMsgCallBack.load(std::memory_order_acquire) == nullptr)
    {
        // No receiver: the report is dropped.
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    MSGCB_WORK* pWork = static_cast<MSGCB_WORK*>(Memory_NewArray(sizeof(MSGCB_WORK)));
    if (pWork == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    memset(pWork, 0, sizeof(*pWork));
    pWork->dwWord0 = a;
    pWork->dwWord1 = b;
    pWork->dwWord2 = c;
    pWork->pOwner = this;
    pWork->dwError = dwError;
    pWork->dwKind = MSGCB_KIND_MESSAGE;
    if (!QueueWork("PostMessageOrCallBack", CallBackWork, pWork))
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    return 0;
}

BOOL CMsgCallBackBase::SetExceptionCallback(const PELLUM_EXCEPTION_CALLBACK_PARAM* p)
{
    return StoreCallback("SetExceptionCallback", p, &m_struExceptionCB);
}

BOOL CMsgCallBackBase::SetModuleExceptionCallback(const PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM* p)
{
    return StoreCallback("SetModuleExceptionCallback", p, &m_struModuleExceptionCB);
}

BOOL CMsgCallBackBase::PostException(const PELLUM_EXCEPTION_PARAM* p)
{
    if (!m_bResoure)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreCMSGlobalCtrl::PostException, Failed, m_bResoure is False");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreCMSGlobalCtrl::PostException, Failed, pExceptionParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (std::atomic_ref(m_struExceptionCB.fnCB).load(std::memory_order_acquire) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreCMSGlobalCtrl::PostException, Failed, fnCB == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    MSGCB_WORK* pWork = static_cast<MSGCB_WORK*>(Memory_NewArray(sizeof(MSGCB_WORK)));
    if (pWork == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(pWork, 0, sizeof(*pWork));
    pWork->dwWord0 = p->dwWord[0];
    pWork->dwWord1 = p->dwWord[1];
    pWork->dwWord2 = 0xFFFFFFFF;
    pWork->pOwner = this;
    pWork->dwError = p->dwWord[2];
    pWork->dwKind = MSGCB_KIND_EXCEPTION;
    memcpy(pWork->byData, p->byData, sizeof(pWork->byData));
    if (!QueueWork("PostException", CallBackWork, pWork))
        return FALSE;
    return TRUE;
}

BOOL CMsgCallBackBase::PostModuleException(const PELLUM_MODULE_EXCEPTION_PARAM* p)
{
    if (!m_bResoure)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::PostModuleException, Failed, m_bResoure is False");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::PostModuleException, Failed, pExceptionParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (std::atomic_ref(m_struModuleExceptionCB.fnCB).load(std::memory_order_acquire) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::PostModuleException, Failed, fnCB == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    MSGCB_MODULE_WORK* pWork = static_cast<MSGCB_MODULE_WORK*>(Memory_NewArray(sizeof(MSGCB_MODULE_WORK)));
    if (pWork == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMsgCallBackBase::PostModuleException, Failed, pCbData == NULL");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(pWork, 0, sizeof(*pWork));
    memcpy(pWork->dwWord, p->dwWord, sizeof(pWork->dwWord));
    memcpy(pWork->byData, p->byData, sizeof(pWork->byData));
    pWork->pOwner = this;
    if (!QueueWork("PostModuleException", ModuleCallBackWork, pWork))
        return FALSE;
    return TRUE;
}

void* CMsgCallBackBase::CallBackWork(void* pParam)
{
    MSGCB_WORK* pWork = static_cast<MSGCB_WORK*>(pParam);
    if (pWork == nullptr)
        return nullptr;
    CMsgCallBackBase* pThis = pWork->pOwner;
    if (pWork->dwKind == MSGCB_KIND_MESSAGE)
    {
        if (pThis->m_fnMsgCallBack.load(std::memory_order_acquire) != nullptr)
        {
            CRWLockGuard oLock(pThis->m_pCallBackLock, TRUE);
            MSG_CALLBACK_FUNC fn = oLock.IsLocked() ? pThis->m_fnMsgCallBack.load() : nullptr;
            if (fn != nullptr)
            {
                Pellum_SetLastError(pWork->dwError);
                fn(pWork->dwWord0, pWork->dwWord1, pWork->dwWord2, pThis->m_pMsgUser);
            }
        }
    }
    else if (std::atomic_ref(pThis->m_struExceptionCB.fnCB).load(std::memory_order_acquire) != nullptr)
    {
        CRWLockGuard oLock(pThis->m_pCallBackLock, TRUE);
        EXCEPTION_CALLBACK_FUNC fn = oLock.IsLocked() ? pThis->m_struExceptionCB.fnCB : nullptr;
        if (fn != nullptr)
        {
            PELLUM_EXCEPTION_INFO stInfo;
            memset(&stInfo, 0, sizeof(stInfo));
            stInfo.dwWord[0] = pWork->dwWord0;
            stInfo.dwWord[1] = pWork->dwWord1;
            stInfo.dwWord[2] = pWork->dwError;
            memcpy(stInfo.byData, pWork->byData, sizeof(stInfo.byData));
            fn(&stInfo, pThis->m_struExceptionCB.pUser);
        }
    }
    Memory_DelArray(pWork);
    return nullptr;
}

void* CMsgCallBackBase::ModuleCallBackWork(void* pParam)
{
    MSGCB_MODULE_WORK* pWork = static_cast<MSGCB_MODULE_WORK*>(pParam);
    if (pWork == nullptr)
        return nullptr;
    CMsgCallBackBase* pThis = pWork->pOwner;
    if (std::atomic_ref(pThis->m_struModuleExceptionCB.fnCB).load(std::memory_order_acquire) != nullptr)
    {
        CRWLockGuard oLock(pThis->m_pCallBackLock, TRUE);
        MODULE_EXCEPTION_CALLBACK_FUNC fn = oLock.IsLocked() ? pThis->m_struModuleExceptionCB.fnCB : nullptr;
        if (fn != nullptr)
        {
            PELLUM_MODULE_EXCEPTION_INFO stInfo;
            memset(&stInfo, 0, sizeof(stInfo));
            memcpy(stInfo.dwWord, pWork->dwWord, sizeof(stInfo.dwWord));
            memcpy(stInfo.byData, pWork->byData, sizeof(stInfo.byData));
            fn(&stInfo, pThis->m_struModuleExceptionCB.pUser);
        }
    }
    Memory_DelArray(pWork);
    return nullptr;
}

} // namespace Ostrix
