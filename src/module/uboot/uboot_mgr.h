// U-Boot responder sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's UBootServerMgr table.
#define LANYX_CAP_UBOOT_SERVER 512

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

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CUBootServerMgr* GetUBootServerMgr();
