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

// Capacity of the family's SipMgr table.
#define LANYX_CAP_SIP 128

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

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CSipMgr* GetSipMgr();

// The sofia-sip entry-point table, made zero-filled on first use; NULL when
// the library is not started.
SOFIA_SIP_FUNC_TABLE* GetSipFuncTable();
