// HTTP listener: one listening endpoint with its TCP server link, settings and
// the timer proxy of its connections' heartbeats.
#pragma once

#include "member_mgr_base.h"
#include "qzlanyx_httpserver.h"
#include "server_link_cond.h"
#include "zem_types.h"

#define HTTP_LISTEN_PATH_LEN         260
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
    i32  GetProxy() const { return m_iProxy; }

private:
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
};

} // namespace Ostrix

Ostrix::CHttpListenMgr* GetHttpListenMgr();
