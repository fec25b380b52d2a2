// KVT transport sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

// Capacity of the family's KvtServerMgr table.
#define LANYX_CAP_KVT_SERVER 512

// Member table of the KVT transport sessions.
// The manager is made on first use; GetKvtServerMgr() is NULL when the library is
// not started or the manager could not be made.
LANYX_FAMILY_MGR_CLASS(KvtServerMgr);
