// KVT transport sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

namespace Ostrix {

// Member table of the KVT transport sessions.
class CKvtServerMgr : public CFamilySessionMgr
{
public:
    explicit CKvtServerMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}
    ~CKvtServerMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix
