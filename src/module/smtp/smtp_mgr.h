// SMTP client sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's SmtpClientMgr table.
#define LANYX_CAP_SMTP_CLIENT 100

namespace Ostrix {

// Session table of the family; created by the library frame on first use.
class CSmtpClientMgr : public CFamilySessionMgr
{
public:
    explicit CSmtpClientMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}
    ~CSmtpClientMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CSmtpClientMgr* GetSmtpClientMgr();
