// SIP user agent sessions and the sofia-sip entry-point table.
#pragma once

#include "family_session_mgr.h"

// Number of sofia-sip entry points bound after loading the library.
#define SOFIA_SIP_FUNC_NUM     113

// Entry points of the sofia-sip library in binding order.
struct SOFIA_SIP_FUNC_TABLE
{
    void* pfnEntry[SOFIA_SIP_FUNC_NUM];
};
static_assert(sizeof(SOFIA_SIP_FUNC_TABLE) == SOFIA_SIP_FUNC_NUM * sizeof(void*), "SOFIA_SIP_FUNC_TABLE (LP64)");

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
