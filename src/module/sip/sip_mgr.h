// SIP user agent sessions, the sofia-sip entry-point table and the local
// address the user agent announces.
#pragma once

#include "family_session_mgr.h"

// Number of sofia-sip entry points bound after loading the library.
#define SOFIA_SIP_FUNC_NUM     113
// Longest text of g_szUpdateIPAddress (without the terminator).
#define SIP_UPDATE_IP_MAX_LEN  128

// Entry points of the sofia-sip library in binding order.
struct SOFIA_SIP_FUNC_TABLE
{
    void* pfnEntry[SOFIA_SIP_FUNC_NUM];
};
static_assert(sizeof(SOFIA_SIP_FUNC_TABLE) == SOFIA_SIP_FUNC_NUM * sizeof(void*), "SOFIA_SIP_FUNC_TABLE (LP64)");

// Local address used by the SIP user agent; empty at start.
extern char g_szUpdateIPAddress[SIP_UPDATE_IP_MAX_LEN + 1];

namespace Ostrix {

// Session table of the family (see CFamilySessionMgr).
class CSipMgr : public CFamilySessionMgr
{
public:
    using CFamilySessionMgr::CFamilySessionMgr;

    // One CSipSession from the core heap (pool index -1).
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

} // namespace Ostrix
