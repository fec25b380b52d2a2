// WebSocket listeners: a TCP server link whose accepted sockets become
// WebSocket server sessions, and the manager of the listeners.
#pragma once

#include "family_session_mgr.h"
#include "qzlanyx_websocket.h"
#include "server_link_cond.h"
#include "zem_types.h"

#define WEBSOCKET_LISTEN_PATH_LEN  260

namespace Ostrix {

class CWebsocketListenSession : public CMemberBase
{
public:
    CWebsocketListenSession();
    virtual ~CWebsocketListenSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    static BOOL ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);

private:
    void CleanupResource();

    u32   m_dwSendTimeOut;
    u32   m_dwRecvTimeOut;
    u32   m_dwHeartbeatInterval;
    NET_WEBSOCKET_DATA_CB m_fnCB;
    void* m_pUserData;
    i32   m_iServerLink;
    u32   m_bSSL;
    u8    m_byVerifyMode;
    char  m_szCertFile[WEBSOCKET_LISTEN_PATH_LEN];
    char  m_szKeyFile[WEBSOCKET_LISTEN_PATH_LEN];
    u8    m_byCertificateFileType;
    u8    m_byPrivateKeyFileType;
    u32   m_dwSSLVersion;
};

} // namespace Ostrix
