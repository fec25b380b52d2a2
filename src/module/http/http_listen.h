// HTTP listener: one listening endpoint with its TCP server link, settings and
// the timer proxy of its connections' heartbeats.
#pragma once

#include "http/http_server_impl.h"
#include "member_mgr_base.h"
#include "qzlanyx_httpserver.h"
#include "server_link_cond.h"
#include "zem_types.h"

#define HTTP_LISTEN_MAX_FILTERS      32
#define HTTP_LISTEN_PROXY_MEMBERS    40960
#define HTTP_LISTEN_PROXY_THREADS    128
#define HTTP_LISTEN_DEFAULT_INTERVAL 5000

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

private:
    HTTP_LISTEN_CONFIG m_stConfig;   // handed read-only to every session
    i32   m_iServerLink;
    NET_HTTPSERVER_URL_FILTER_LIST m_stFilterList;
    NET_HTTPSERVER_URL_FILTER*     m_pFilters;
    u32   m_dwHeartbeatInterval;
};

class CHttpListenMgr : public CMemberMgrBase
{
public:
    explicit CHttpListenMgr(u32 dwTotalNum);
    virtual ~CHttpListenMgr();
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(NET_HTTPSERVER_LISTEN_PARAM_EX* pParam);
    BOOL Destroy(i32 iHandle);
};

} // namespace Ostrix

Ostrix::CHttpListenMgr* GetHttpListenMgr();
