// FTP upload sessions.
#pragma once

#include "family_session_mgr.h"

namespace Ostrix {

// Session table of the family (see CFamilySessionMgr).
class CFtpClientMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;
};

} // namespace Ostrix
