// SMTP client sessions.
#pragma once

#include "member_mgr_base.h"

namespace Ostrix {

// Session table of the family; created by the library frame on first use.
class CSmtpClientMgr : public CMemberMgrBase
{
public:
    explicit CSmtpClientMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}
    ~CSmtpClientMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix
