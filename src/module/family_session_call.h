// A call on one session of a family's table under its slot's write lock.
#pragma once

#include "core_errors.h"
#include "member_mgr_base.h"
#include "pellum_startup.h"
#include "zem_types.h"

namespace Ostrix {

// Runs fn on the session of iHandle while its slot is write-locked; FALSE when
// the slot cannot be locked, or (last error OSTRIX_ERR_NO_MEMBER) when it holds
// no session of type T.
template <class T, class F>
BOOL CallLockedSession(CMemberMgrBase* pMgr, i32 iHandle, F fn)
{
    if (!pMgr->LockMember(iHandle)) {
        return FALSE;
    }
    BOOL bRet = FALSE;
    auto* s = dynamic_cast<T*>(pMgr->GetMember(iHandle));
    if (s == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    } else {
        bRet = fn(s);
    }
    pMgr->UnlockMember(iHandle);
    return bRet;
}

} // namespace Ostrix
