// Raw transfer sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's TransMgr table.
#define LANYX_CAP_TRANS 10000

namespace Ostrix {

// Session table of the family: makes the session class the creation record
// asks for (see NewMemoryObject).
class CTransMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;

    // dwCond: the NET_TRANS_PARAM; byType 0 client, 1 with UDP endpoint,
    // 1 otherwise listener, any other byType an accepted connection.
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CTransMgr* GetTransMgr();
