// UDTP servers.
#pragma once

#include "family_session_mgr.h"

namespace Ostrix {

// Server table of the family; while it exists the file manager runs.
class CUdtpMgr : public CFamilySessionMgr
{
public:
    explicit CUdtpMgr(u32 dwTotalNum);
    ~CUdtpMgr() override;

    // dwCond: the NET_UDTP_PARAM.
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix
