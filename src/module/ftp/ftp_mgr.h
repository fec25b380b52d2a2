// FTP upload sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's FtpClientMgr table.
#define LANYX_CAP_FTP_CLIENT 512

// Session table of the family, made by the library frame on first use;
// GetFtpClientMgr() is NULL when the library is not started or the manager could
// not be made.
LANYX_FAMILY_MGR_CLASS(FtpClientMgr);
