// U-Boot responder sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's UBootServerMgr table.
#define LANYX_CAP_UBOOT_SERVER 512

// Session table of the family; NewMemoryObject gives a new responder from the
// members' memory pool, or NULL.
// The manager is made on first use; GetUBootServerMgr() is NULL when the library is
// not started or the manager could not be made.
LANYX_FAMILY_MGR_CLASS(UBootServerMgr);
