// UDTP servers.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's UdtpMgr table.
#define LANYX_CAP_UDTP 20000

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

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CUdtpMgr* GetUdtpMgr();
