// FTP upload sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's FtpClientMgr table.
#define LANYX_CAP_FTP_CLIENT 512

namespace Ostrix {

// Session table of the family; created by the library frame on first use.
class CFtpClientMgr : public CFamilySessionMgr
{
public:
    explicit CFtpClientMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}
    ~CFtpClientMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CFtpClientMgr* GetFtpClientMgr();
