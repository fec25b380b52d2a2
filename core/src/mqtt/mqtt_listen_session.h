// MQTT listen session: a TCP server link whose accepted connections become
// broker sessions of the listener's owner.
#pragma once

#include <atomic>

#include "member_mgr_base.h"
#include "mqtt_server.h"
#include "server_link_cond.h"
#include "zem_types.h"

namespace Ostrix {

class CMqttListenSession : public CMemberBase
{
public:
    CMqttListenSession();
    virtual ~CMqttListenSession();

    // pParams: MQTT_LISTEN_PARAM*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;

    i32 GetListenHandle() { return m_iListenHandle; }

    static BOOL ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);

private:
    void CleanupResource();

    u32   m_dwSendTimeout;
    u32   m_dwAliveTimeout;
    u32   m_dwIntervalTime;
    MQTT_SERVER_DATA_CB m_fnCB;
    void* m_pUserData;
    i32   m_iListenHandle;
    std::atomic<u32> m_bRunning;
};

} // namespace Ostrix
