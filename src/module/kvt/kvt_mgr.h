// KVT transport sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

// Capacity of the family's KvtServerMgr table.
#define LANYX_CAP_KVT_SERVER 512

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

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CKvtServerMgr* GetKvtServerMgr();
