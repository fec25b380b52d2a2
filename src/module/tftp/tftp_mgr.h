// TFTP server sessions.
#pragma once

#include "family_session_mgr.h"
#include "zem_types.h"

// Capacity of the family's TFTPServerMgr table.
#define LANYX_CAP_TFTP_SERVER 512

// The managers' timer proxy: its member count and tick (ms).
#define LANYX_TFTP_PROXY_MEMBERS    512
#define LANYX_TFTP_PROXY_INTERVAL   5000

namespace Ostrix {

// Member table of the TFTP server sessions with the id of the timer proxy
// that drives their time-outs (-1 while none is set).
class CTFTPServerMgr : public CFamilySessionMgr
{
public:
    explicit CTFTPServerMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum), m_iTimerProxyID(-1) {}
    // Destroys the timer proxy (after the sessions the member table ends).
    ~CTFTPServerMgr() override;

    // The manager's resource is its timer proxy (made here, once).
    BOOL CheckResource() override;

    // A new session from the members' memory pool, handed the proxy id.
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    void SetTimerProxyID(i32 iProxyID) { m_iTimerProxyID = iProxyID; }
    i32  GetTimerProxyID() const { return m_iTimerProxyID; }

private:
    i32 m_iTimerProxyID;
};

} // namespace Ostrix

// The family's manager, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CTFTPServerMgr* GetTFTPServerMgr();
