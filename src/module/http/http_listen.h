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

} // namespace Ostrix
