// How an export reaches one session of its family's table: the manager, the
// slot lock, the session and the last error of every failure.
#pragma once

#include "core_errors.h"
#include "log_write.h"
#include "member_mgr_base.h"
#include "pellum_startup.h"
#include "zem_types.h"

namespace Ostrix {

// The slot lock an export's call takes. None is the "without lock" form: the
// caller answers for the session staying alive.
enum class LockKind { None, Read, Write };

// Where CallSession failed, passed to the caller's failure-line hook after
// the last error is set (None: for a caller's record, no step failed).
enum class CallStep { None, NoManager, BadHandle, Lock, NoSession };

// The last errors CallSession sets; 0 leaves the last error as it is.
struct SessionCallCodes
{
    u32 dwNoManager = 0;        // no manager
    u32 dwNegativeHandle = 0;   // a negative handle, before the lock
    u32 dwUnlockedRange = 0;    // without lock: a handle outside the table
    u32 dwLock = 0;             // replaces the slot lock's own code
    u32 dwNoSession = OSTRIX_ERR_NO_MEMBER;
    BOOL bSuccClears = FALSE;   // success sets the last error 0
};

// A family's rules: its manager's getter and codes. A family whose sessions
// need more derives and replaces Live or OwnSession.
template <class Mgr, class T, Mgr* (*pfnFind)(), SessionCallCodes Codes = SessionCallCodes{}>
struct CSessionCallRules
{
    using Manager = Mgr;
    using Session = T;
    static constexpr SessionCallCodes stCodes = Codes;
    static Mgr* Find() { return pfnFind(); }
    // FALSE for a session that is in the slot but takes no more calls.
    static BOOL Live(T*) { return TRUE; }
    // The session the calling thread may use as it is, without manager or
    // lock (a call from the session's own callback thread), or NULL.
    static T* OwnSession(i32) { return nullptr; }
};

struct CNoFailLine
{
    void operator()(CallStep) const {}
};

// Runs fn on the session of iHandle under the slot lock eLock; failValue
// (after Rules' code and onFail's line) when there is no manager, the slot
// cannot be locked, or it holds no live session of Rules::Session.
template <class Rules, class R = BOOL, class F, class OnFail = CNoFailLine>
R CallSession(i32 iHandle, LockKind eLock, R failValue, F fn, OnFail onFail = {})
{
    auto fail = [&](CallStep eStep, u32 dwError) {
        if (dwError != 0) {
            Pellum_SetLastError(dwError);
        }
        onFail(eStep);
    };
    R ret = failValue;
    if (typename Rules::Session* pOwn = Rules::OwnSession(iHandle)) {
        ret = fn(pOwn);
    } else {
        typename Rules::Manager* pMgr = Rules::Find();
        if (pMgr == nullptr) {
            fail(CallStep::NoManager, Rules::stCodes.dwNoManager);
            return failValue;
        }
        if (Rules::stCodes.dwNegativeHandle != 0 && iHandle < 0) {
            fail(CallStep::BadHandle, Rules::stCodes.dwNegativeHandle);
            return failValue;
        }
        if (eLock == LockKind::None && Rules::stCodes.dwUnlockedRange != 0
            && (iHandle < 0 || (u32)iHandle >= pMgr->GetTotalNum())) {
            fail(CallStep::BadHandle, Rules::stCodes.dwUnlockedRange);
            return failValue;
        }
        BOOL bLocked = TRUE;
        if (eLock == LockKind::Read) {
            bLocked = pMgr->ReadLockMember(iHandle);
        } else if (eLock == LockKind::Write) {
            bLocked = pMgr->LockMember(iHandle);
        }
        if (!bLocked) {
            fail(CallStep::Lock, Rules::stCodes.dwLock);
            return failValue;
        }
        auto* s = dynamic_cast<typename Rules::Session*>(pMgr->GetMember(iHandle));
        if (s == nullptr || !Rules::Live(s)) {
            fail(CallStep::NoSession, Rules::stCodes.dwNoSession);
        } else {
            ret = fn(s);
        }
        if (eLock == LockKind::Read) {
            pMgr->ReadUnlockMember(iHandle);
        } else if (eLock == LockKind::Write) {
            pMgr->UnlockMember(iHandle);
        }
    }
    if (Rules::stCodes.bSuccClears && ret != failValue) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    }
    return ret;
}

// An export's creation of a session in pMgr's table from pParam (its
// NewMemoryObject gets no record, dwCond 0): the handle
// with last error 0, or -1 after the line "<pszExport>, AllocIndex2 Failed,
// Error[n]" (the table's last error kept).
inline i32 CreateSession(CMemberMgrBase* pMgr, void* pParam, const char* pszExport)
{
    i32 iHandle = pMgr->AllocIndex2(0, pParam);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "%s, AllocIndex2 Failed, Error[%d]", pszExport, Pellum_GetLastError());
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

// An export's release of the session iHandle from pMgr's table: TRUE with
// last error 0, or FALSE with the table's last error.
inline BOOL DestroySession(CMemberMgrBase* pMgr, i32 iHandle)
{
    if (!pMgr->FreeIndex(iHandle, TRUE))
        return FALSE;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

} // namespace Ostrix
