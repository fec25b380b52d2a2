// Timer proxies: registered sessions called back once per interval on the
// proxy's own thread pool; CTimerProxyMgr holds up to 512 proxies.
#pragma once

#include <cstdint>

#include "member_mgr_base.h"
#include "zem_types.h"

#define TIMER_PROXY_MAX_NUM       512
#define TIMER_PROXY_MIN_INTERVAL  1000

typedef u32 (*TIMER_PROXY_INTERVAL_FUNC)();
typedef u32 (*TIMER_PROXY_DATA_CALLBACK)(void* pUserData);

// Creation record; callers zero it before filling it in.
struct TIMER_PROXY_PARAM
{
    u32 dwTotalNum;
    u32 dwInterval;
    // Called at the start of every tick when set; its result is the next wait.
    TIMER_PROXY_INTERVAL_FUNC fnGetInterval;
    u8  byThreadNum;
    u8  byKeepThread;
    u8  byRes[62];
};
static_assert(sizeof(TIMER_PROXY_PARAM) == 80, "TIMER_PROXY_PARAM");

// One registration.
struct TIMER_PROXY_REGISTER
{
    u32   dwSessionIndex;
    u8    byRemoveOnZero;
    void* pUserData;
    TIMER_PROXY_DATA_CALLBACK fnDataCallBack;
};

namespace Ostrix {

struct CTimerProxyPrivate;
struct CTimerProxyRun;

class CTimerProxy : public CMemberBase
{
public:
    explicit CTimerProxy(u32 dwTotalNum);
    virtual ~CTimerProxy();

    virtual BOOL CheckResource() override;
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;

    BOOL RigisterCommandIndex(TIMER_PROXY_REGISTER* p);
    BOOL UnRigisterCommandIndex(u32 dwSessionIndex);

    // Pin count: keeps the proxy alive while a call uses it outside the member lock.
    void AddPin();
    void ReleasePin();

    // State for tests and diagnostics.
    u32  GetInterval();
    u32  GetThreadMax();
    u32  GetRegisterCount();
    BOOL HasExchangeThread();

    // Destruction, first step (under the member lock): no more ticks or new
    // exchange threads; hands out the running exchange run (or NULL) and the
    // private record with a reference added. The manager ends the run and
    // waits for it with the member lock released.
    CTimerProxyPrivate* DetachRun(CTimerProxyRun** ppRun);

private:
    CTimerProxyPrivate* m_pProxy;
};

class CTimerProxyMgr : public CMemberMgrBase
{
public:
    CTimerProxyMgr();
    virtual ~CTimerProxyMgr();

    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    // Proxy id, or -1.
    i32  CreateProxy(TIMER_PROXY_PARAM* p);
    void DestroyProxy(i32 iProxyID);
};

// Creates the global timer-proxy manager (start-up); FALSE on failure.
CTimerProxyMgr* CreateTimerProxyMgr();
void DestroyTimerProxyMgr(CTimerProxyMgr* pMgr);

} // namespace Ostrix

BOOL Interim_RigisterTimerProxy(i32 iProxyID, TIMER_PROXY_REGISTER* p);
BOOL Interim_UnRigisterTimerProxy(i32 iProxyID, u32 dwSessionIndex);
