// Message and exception callbacks: reports copied into work records and
// delivered to the host's callbacks on the object's own thread pool.
#pragma once

#include <atomic>

#include "zem_mutex.h"
#include "zem_threadpool_fixed.h"
#include "zem_types.h"

// Message callback (a, b, c, user data).
typedef void (*MSG_CALLBACK_FUNC)(u32 a, u32 b, u32 c, void* pUser);

// Exception report given by a reporter: three words, then 128 data bytes.
struct PELLUM_EXCEPTION_PARAM
{
    u32 dwWord[3];
    u8  byData[128];
};
static_assert(sizeof(PELLUM_EXCEPTION_PARAM) == 140, "exception report");

// Exception record handed to the exception callback.
struct PELLUM_EXCEPTION_INFO
{
    u32 dwWord[3];
    u8  byData[128];
    u8  byRes[256];
};
static_assert(sizeof(PELLUM_EXCEPTION_INFO) == 396, "exception record");

// Module exception report: six words, then two bytes.
#pragma pack(push, 1)
struct PELLUM_MODULE_EXCEPTION_PARAM
{
    u32 dwWord[6];
    u8  byData[2];
};
#pragma pack(pop)
static_assert(sizeof(PELLUM_MODULE_EXCEPTION_PARAM) == 26, "module exception report");

// Module exception record handed to the module exception callback.
struct PELLUM_MODULE_EXCEPTION_INFO
{
    u32 dwWord[6];
    u8  byData[2];
    u8  byRes[254];
};
static_assert(sizeof(PELLUM_MODULE_EXCEPTION_INFO) == 280, "module exception record");

typedef void (*EXCEPTION_CALLBACK_FUNC)(const PELLUM_EXCEPTION_INFO* pInfo, void* pUser);
typedef void (*MODULE_EXCEPTION_CALLBACK_FUNC)(const PELLUM_MODULE_EXCEPTION_INFO* pInfo, void* pUser);

// Callback records of SetExceptionCallback / SetModuleExceptionCallback.
struct PELLUM_EXCEPTION_CALLBACK_PARAM
{
    EXCEPTION_CALLBACK_FUNC fnCB;
    void* pUser;
    u8    byRes[124];
};

struct PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM
{
    MODULE_EXCEPTION_CALLBACK_FUNC fnCB;
    void* pUser;
    u8    byRes[124];
};

namespace Ostrix {

class CRWLock;

class CMsgCallBackBase
{
public:
    CMsgCallBackBase();
    virtual ~CMsgCallBackBase();

    BOOL CheckResource();
    // Window handle non-NULL: window messages (no such target on this system:
    // every post fails). Else the message callback.
    i32  SetExceptionMessOrCallBack(u32 dwMsgId, void* hWnd, MSG_CALLBACK_FUNC fnCallBack, void* pUser);
    // 0 when the report was handed over; -1 when it was dropped.
    i32  PostMessageOrCallBack(u32 a, u32 b, u32 c, u32 dwError);
    BOOL SetExceptionCallback(const PELLUM_EXCEPTION_CALLBACK_PARAM* p);
    BOOL SetModuleExceptionCallback(const PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM* p);
    BOOL PostException(const PELLUM_EXCEPTION_PARAM* p);
    BOOL PostModuleException(const PELLUM_MODULE_EXCEPTION_PARAM* p);

    // TRUE once the delivery pool exists (tests).
    BOOL HasThreadPool();

    static void* CallBackWork(void* pParam);
    static void* ModuleCallBackWork(void* pParam);

private:
    BOOL EnsureThreadPool();
    // Hands pWork to fnWork on the delivery pool; on failure logs it as pFunc's
    // and frees pWork.
    BOOL QueueWork(const char* pFunc, ZEM_THREADPOOL_ROUTINE fnWork, void* pWork);
    // Stores a callback record under the callback lock (pFunc names the caller in the log).
    template <class PARAM, class RECORD> BOOL StoreCallback(const char* pFunc, const PARAM* p, RECORD* pRecord);

    std::atomic<MSG_CALLBACK_FUNC> m_fnMsgCallBack;
    u32               m_dwMsgId;
    std::atomic<void*> m_hWnd;
    void*             m_pMsgUser;
    std::atomic<ZEM_THREADPOOL_T> m_hThreadPool;
    ZEM_MUTEX_T       m_PoolMutex;
    u32               m_bResoure;
    CRWLock*          m_pCallBackLock;
    PELLUM_EXCEPTION_CALLBACK_PARAM        m_struExceptionCB;
    PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM m_struModuleExceptionCB;
};

} // namespace Ostrix
