// U-Boot responder sessions.
#pragma once

#include "family_session_mgr.h"

namespace Ostrix {

// Session table of the family (see CFamilySessionMgr).
class CUBootServerMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;
};

} // namespace Ostrix
