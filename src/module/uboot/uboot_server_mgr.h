// U-Boot responder sessions.
#pragma once

#include "family_session_mgr.h"

namespace Ostrix {

// Session table of the family (see CFamilySessionMgr).
class CUBootServerMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;

    // A new responder from the members' memory pool, or NULL.
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix
