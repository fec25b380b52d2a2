// Push-stream sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

// Capacity of the family's DomvoPushMgr table.
#define LANYX_CAP_DOMVO_PUSH 512

namespace Ostrix {

// Member table of the push streams; makes a session from the host's record.
class CDomvoPushMgr : public CFamilySessionMgr
{
public:
    explicit CDomvoPushMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}
    ~CDomvoPushMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CDomvoPushMgr* GetDomvoPushMgr();
