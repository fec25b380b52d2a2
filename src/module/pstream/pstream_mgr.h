// Push-stream sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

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
