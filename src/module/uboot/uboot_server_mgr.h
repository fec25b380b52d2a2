// U-Boot responder sessions.
#pragma once

#include <cstdint>

#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {

// Member table of the family's sessions; the library's global control object
// creates it on the family's first call and deletes it at the last release.
class CUBootServerMgr : public CMemberMgrBase
{
public:
    explicit CUBootServerMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}
    ~CUBootServerMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override { return nullptr; }
};

} // namespace Ostrix
