// Session table shared by the exported families.
#pragma once

#include <cstdint>

#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {

// Member table of one family's sessions; the library's global control object
// creates it on the family's first call and deletes it at the last release.
// The table makes no object of its own: the family allocates its sessions.
class CFamilySessionMgr : public CMemberMgrBase
{
public:
    explicit CFamilySessionMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}
    ~CFamilySessionMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override { return nullptr; }
};

} // namespace Ostrix
