// HTTP listener: one listening endpoint with its TCP server link, settings and
// the timer proxy of its connections' heartbeats.
#pragma once

#include <atomic>

#include "member_mgr_base.h"
#include "qzlanyx_httpserver.h"
#include "server_link_cond.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

struct HTTP_SERVER_SESSION_PARAM;

#define HTTP_LISTEN_PATH_LEN         260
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
    i32  GetProxy() const { return m_iProxy; }
    // Starts the session of an accepted socket; on failure the socket is
    // still the caller's when pParam->iSocket is not -1.
    i32  StartSession(HTTP_SERVER_SESSION_PARAM* pParam);
    static void* HandshakeWork(void* pParam);

private:
    BOOL PostHandshake(const HTTP_SERVER_SESSION_PARAM* pParam);
    void WaitHandshakes();

    u32   m_dwHttpVersion;
    u32   m_dwMaxContentLen;
    u32   m_dwRecvTimeout;
    u32   m_dwSendTimeout;
    NET_HTTPSERVER_DATA_CB m_fnCB;
    void* m_pUserData;
    i32   m_iServerLink;
    u32   m_bHttps;
    u8    m_byVerifyMode;
    u8    m_byAlpn[256];
    u32   m_dwAlpnLen;
    char  m_szCertFile[HTTP_LISTEN_PATH_LEN];
    char  m_szKeyFile[HTTP_LISTEN_PATH_LEN];
    char  m_szCAFile[HTTP_LISTEN_PATH_LEN];
    u8    m_byCertFileType;
    u8    m_byKeyFileType;
    u32   m_dwSSLVersion;
    NET_HTTPSERVER_URL_FILTER_LIST m_stFilterList;
    NET_HTTPSERVER_URL_FILTER*     m_pFilters;
    u32   m_dwHeartbeatInterval;
    u8    m_byRecvTimeoutCount;
    volatile i32 m_iProxy;
    std::atomic<i32> m_iHandshakes;   // posted TLS session starts not yet done
};

class CHttpListenMgr : public CMemberMgrBase
{
public:
    explicit CHttpListenMgr(u32 dwTotalNum);
    virtual ~CHttpListenMgr();
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(NET_HTTPSERVER_LISTEN_PARAM_EX* pParam);
    BOOL Destroy(i32 iHandle);
    i32  GetProxy(i32 iListenHandle);
    ZEM_THREADPOOLFLEX_T GetHandshakePool() const { return m_hHandshakePool; }

private:
    ZEM_THREADPOOLFLEX_T m_hHandshakePool;
};

} // namespace Ostrix

Ostrix::CHttpListenMgr* GetHttpListenMgr();
