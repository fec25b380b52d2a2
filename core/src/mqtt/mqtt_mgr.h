// MQTT broker managers: listen sessions and server sessions.
#pragma once

#include "member_mgr_base.h"
#include "mqtt_server.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define MQTT_HEARTBEAT_INTERVAL   5000
#define MQTT_SESSION_ONCE_ALLOC   128

namespace Ostrix {

class CMqttServerSession;

class CMqttListenMgr : public CMemberMgrBase
{
public:
    explicit CMqttListenMgr(u32 dwTotalNum);
    virtual ~CMqttListenMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(const MQTT_LISTEN_PARAM* pParam);
    BOOL Destroy(i32 iMQTTListenHandle);
};

class CMqttServerMgr : public CMemberMgrBase
{
public:
    explicit CMqttServerMgr(u32 dwTotalNum);
    virtual ~CMqttServerMgr();

    virtual BOOL CheckResource() override;
    // dwCond: MQTT_SERVER_PARAM*.
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(const MQTT_SERVER_PARAM* pServerParam);
    // Stops and frees the session. From the session's own callback the
    // release runs on the manager's release thread after the callback.
    BOOL Destroy(i32 iMQTTHandle);
    BOOL CheckHandle(i32 iMQTTHandle);
    i32  GetTimeOutProxyID() { return m_iTimeOutProxyID; }
    void StopByListen(i32 iListenHandle);
    // Releases still queued or running from callbacks.
    u32  GetPendingRelease();

private:
    BOOL CreateProxy(u32 dwMaxNum);
    void DestroyProxy();
    BOOL DestroyNow(i32 iMQTTHandle, u64 qwSerial);
    static void* ReleaseWork(void* pParam);

    i32  m_iTimeOutProxyID;
    BOOL m_bInitSucc;
    ZEM_THREADPOOLFLEX_T m_hReleasePool;
    std::atomic<u32> m_dwPendingRelease;
};

CMqttServerMgr* GetMqttServerMgr();
CMqttListenMgr* GetMqttListenMgr();

} // namespace Ostrix
