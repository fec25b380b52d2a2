// FTP upload sessions.
#pragma once

#include "member_mgr_base.h"

namespace Ostrix {

// Session table of the family; created by the library frame on first use.
class CFtpClientMgr : public CMemberMgrBase
{
public:
    explicit CFtpClientMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}
    ~CFtpClientMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix
