// WebSocket listener, server-session and client-session tables.
#pragma once

#include "family_session_mgr.h"
#include "websocket/websocket_client_session.h"
#include "websocket/websocket_listen.h"
#include "websocket/websocket_server_session.h"

// Capacity of the family's WebsocketListenMgr table.
#define LANYX_CAP_WEBSOCKET_LISTEN 512

// Capacity of the family's WebsocketServerMgr table.
#define LANYX_CAP_WEBSOCKET_SERVER 4096

// Capacity of the family's WebsocketClientMgr table.
#define LANYX_CAP_WEBSOCKET_CLIENT 40960

namespace Ostrix {

class CWebsocketListenMgr : public CFamilySessionMgr
{
public:
    explicit CWebsocketListenMgr(u32 dwTotalNum);
    virtual ~CWebsocketListenMgr();

    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(NET_WEBSOCKETSERVER_LISTEN_PARAM_EX* pParam);
    BOOL Destroy(i32 iHandle);
};

class CWebsocketServerMgr : public CFamilySessionMgr
{
public:
    explicit CWebsocketServerMgr(u32 dwTotalNum);
    virtual ~CWebsocketServerMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(WEBSOCKET_SERVER_SESSION_PARAM* pParam);
    // Stops and frees a session; from inside the session's own callback the
    // work goes to the manager's release threads.
    BOOL Destroy(i32 iHandle);
    BOOL DestroyByListenHandle(i32 iListenHandle);
    i32  GetProxy() const { return m_iProxy; }

private:
    BOOL CreateProxy(u32 dwTotalNum);
    BOOL DestroyNow(i32 iHandle, u64 qwSerial);
    static void* ReleaseWork(void* pParam);

    i32 m_iProxy;
    ZEM_THREADPOOLFLEX_T m_hReleasePool;
};

class CWebsocketClientMgr : public CFamilySessionMgr
{
public:
    explicit CWebsocketClientMgr(u32 dwTotalNum);
    virtual ~CWebsocketClientMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(NET_WEBSOCKETCLIENT_PARAM* pParam);
    BOOL Destroy(i32 iHandle);
    i32  GetProxy() const { return m_iProxy; }

private:
    i32 m_iProxy;
};

} // namespace Ostrix

// The family's managers, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CWebsocketListenMgr* GetWebsocketListenMgr();
Ostrix::CWebsocketServerMgr* GetWebsocketServerMgr();
Ostrix::CWebsocketClientMgr* GetWebsocketClientMgr();
