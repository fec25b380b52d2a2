// Push-stream sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

// Capacity of the family's DomvoPushMgr table.
#define LANYX_CAP_DOMVO_PUSH 512

// Member table of the push streams; makes a session from the host's record.
// The manager is made on first use; GetDomvoPushMgr() is NULL when the library is
// not started or the manager could not be made.
LANYX_FAMILY_MGR_CLASS(DomvoPushMgr);
