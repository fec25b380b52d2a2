// HTTP listener: one listening endpoint with its TCP server link, settings and
// the timer proxy of its connections' heartbeats.
#pragma once

#include <atomic>

#include "http/http_server_impl.h"
#include "family_session_mgr.h"
#include "qzlanyx_httpserver.h"
#include "server_link_cond.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define HTTP_LISTEN_MAX_FILTERS      32
#define HTTP_LISTEN_PROXY_MEMBERS    40960
#define HTTP_LISTEN_PROXY_THREADS    128
#define HTTP_LISTEN_DEFAULT_INTERVAL 5000
// TLS handshakes of accepted connections run on their own pool: a silent
// client holds one of these threads for at most its handshake time-out.
#define HTTP_LISTEN_HANDSHAKE_THREADS 512

// Capacity of the family's HttpListenMgr table.
#define LANYX_CAP_HTTP_LISTEN 512

namespace Ostrix {

class CHttpListenSession : public CMemberBase
{
public:
    CHttpListenSession();
    virtual ~CHttpListenSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    static BOOL ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    BOOL CreateProxy();
    // Starts the session of an accepted socket; on failure the socket is
    // still the caller's when pParam->iSocket is not -1.
    i32  StartSession(HTTP_SERVER_SESSION_PARAM* pParam);
    static void* HandshakeWork(void* pParam);
    // Timer proxy of this listener's connections, -1 when it has none.
    i32  GetProxy() const { return m_stConfig.iTimerProxy; }

private:
    BOOL PostHandshake(const HTTP_SERVER_SESSION_PARAM* pParam);
    void WaitHandshakes();

    HTTP_LISTEN_CONFIG m_stConfig;   // handed read-only to every session
    i32   m_iServerLink;
    NET_HTTPSERVER_URL_FILTER_LIST m_stFilterList;
    NET_HTTPSERVER_URL_FILTER*     m_pFilters;
    u32   m_dwHeartbeatInterval;
    std::atomic<i32> m_iHandshakes;   // posted TLS session starts not yet done
};

class CHttpListenMgr : public CFamilySessionMgr
{
public:
    explicit CHttpListenMgr(u32 dwTotalNum);
    virtual ~CHttpListenMgr();
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(NET_HTTPSERVER_LISTEN_PARAM_EX* pParam);
    BOOL Destroy(i32 iHandle);
    // Timer proxy of listener iListenHandle, -1 for a negative handle, a free
    // slot or a listener without one; no slot lock (called from its sessions).
    i32  GetProxy(i32 iListenHandle);
    ZEM_THREADPOOLFLEX_T GetHandshakePool() const { return m_hHandshakePool; }

private:
    ZEM_THREADPOOLFLEX_T m_hHandshakePool;
};

} // namespace Ostrix

Ostrix::CHttpListenMgr* GetHttpListenMgr();
