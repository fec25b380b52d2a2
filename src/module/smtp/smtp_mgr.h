// SMTP client sessions.
#pragma once

#include "family_session_mgr.h"

// Capacity of the family's SmtpClientMgr table.
#define LANYX_CAP_SMTP_CLIENT 100

// Session table of the family, made by the library frame on first use;
// GetSmtpClientMgr() is NULL when the library is not started or the manager could
// not be made.
LANYX_FAMILY_MGR_CLASS(SmtpClientMgr);
