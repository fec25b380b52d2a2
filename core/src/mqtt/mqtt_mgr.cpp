// MQTT broker managers.
#include "mqtt/mqtt_mgr.h"

#include "log_write.h"

namespace Ostrix {

// Unit of the server-session pool until the session class sizes it.
#define MQTT_SERVER_MEMBER_UNIT 2048

CMqttListenMgr::CMqttListenMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}

CMqttListenMgr::~CMqttListenMgr() {}

BOOL CMqttListenMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource();
}

CMemberBase* CMqttListenMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return nullptr;
}

CMqttServerMgr::CMqttServerMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum), m_bInitSucc(FALSE)
{
    // The heartbeat timer proxy joins the init flag once the sessions land.
    m_bInitSucc = CreateMemoryPool(MQTT_SERVER_MEMBER_UNIT, 16, 0, 0, 0);
}

CMqttServerMgr::~CMqttServerMgr() {}

BOOL CMqttServerMgr::CheckResource()
{
    if (!CMemberMgrBase::CheckResource() || !m_bInitSucc)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerMgr::CheckResource, Failed, m_bInitSucc[%d]", m_bInitSucc);
        return FALSE;
    }
    return TRUE;
}

CMemberBase* CMqttServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return nullptr;
}

} // namespace Ostrix
