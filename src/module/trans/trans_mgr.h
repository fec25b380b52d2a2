// Raw transfer sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's TransMgr table.
#define LANYX_CAP_TRANS 10000

// Session table of the family: makes the session class the creation record
// asks for. NewMemoryObject's dwCond: the NET_TRANS_PARAM; byType 0 client,
// 1 with UDP endpoint, 1 otherwise listener, any other byType an accepted
// connection.
// The manager is made on first use; GetTransMgr() is NULL when the library is
// not started or the manager could not be made.
LANYX_FAMILY_MGR_CLASS(TransMgr);
