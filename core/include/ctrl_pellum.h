// Reference-counted Init/Fini base of the global control objects.
#pragma once

#include "depend_lib_loader.h"
#include "zem_types.h"

namespace Ostrix {

class CCtrlBasePrivate;

class CCtrlPellum
{
public:
    CCtrlPellum();
    virtual ~CCtrlPellum();

    // Reference-counted start-up: the first call runs InitAllResource.
    virtual BOOL Init();
    // Reference-counted release: the call that brings the count to 0 waits
    // until no call is busy and runs FiniAllResource.
    virtual BOOL Fini();
    virtual BOOL IsUseLogConfigFile() = 0;
    virtual void PrintCfgInfo() = 0;
    virtual BOOL InitAllResource() = 0;
    virtual void FiniAllResource() = 0;
    virtual BOOL ReservedHook() = 0;

    BOOL CheckPrivate();
    // TRUE while started. Waits while a start-up runs on another thread; fails
    // at once (last error 3) while another thread runs the release.
    BOOL CheckInit();
    // Takes the recursive init mutex. Fails at once (last error 41) on any
    // thread but the releasing one while the release runs.
    BOOL LockInit();
    BOOL UnlockInit();
    void WaitIdle();
    i32* GetBusyCounter();

    // Busy guard of an init-checked call: raises the busy count, then checks
    // that the object is started; on failure the count is lowered again.
    BOOL EnterBusy();
    void LeaveBusy();

    // TRUE while the last Fini releases on a thread other than the caller's.
    BOOL IsReleasingElsewhere();
    // TRUE while the last Fini releases (on any thread).
    BOOL IsReleasing();
    // TRUE while the calling thread is inside a busy guard (the release waits
    // for it before it deletes anything).
    static BOOL IsInsideBusyGuard();
    // Number of Init calls not yet matched by a Fini.
    u32  GetInitCount();

protected:
    CDependLibLoader   m_DependLibLoader;
    CCtrlBasePrivate*  m_pPrivate;
};

// Scoped busy guard for the exported and core calls that check the start-up.
class CCtrlBusyGuard
{
public:
    explicit CCtrlBusyGuard(CCtrlPellum* pCtrl)
        : m_pCtrl(pCtrl), m_bEntered(pCtrl != nullptr && pCtrl->EnterBusy()) {}
    ~CCtrlBusyGuard()
    {
        if (m_bEntered)
            m_pCtrl->LeaveBusy();
    }
    CCtrlBusyGuard(const CCtrlBusyGuard&) = delete;
    CCtrlBusyGuard& operator=(const CCtrlBusyGuard&) = delete;

    // TRUE when the object was started and the call may go on.
    BOOL IsEntered() const { return m_bEntered; }

private:
    CCtrlPellum* m_pCtrl;
    BOOL         m_bEntered;
};

} // namespace Ostrix
