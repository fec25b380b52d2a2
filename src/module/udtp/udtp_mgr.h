// UDTP transfer sessions.
#pragma once

#include <cstdint>

#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {

// Member table of the UDTP sessions; the global control object creates it on
// the family's first call and deletes it at the last release.
class CUdtpMgr : public CMemberMgrBase
{
public:
    explicit CUdtpMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}
    ~CUdtpMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override { return nullptr; }
};

} // namespace Ostrix
