// MQTT server link (type 24): an embedded TCP listener whose accepted
// connections become broker sessions; their messages reach the link's owner
// as server-link messages, and accepting slows as the session table fills.
#pragma once

#include <atomic>

#include "mqtt_server.h"
#include "serverlink/server_link_base.h"
#include "serverlink/server_link_tcp.h"
#include "zem_types.h"

#define SERVER_LINK_MQTT_SEND_TIMEOUT   5000
#define SERVER_LINK_MQTT_ALIVE_TIMEOUT  90000
#define SERVER_LINK_MQTT_INTERVAL       5000
// SetServerLinkInfoProxy command: the next accept delay, u32 ms.
#define SERVER_LINK_MQTT_CMD_ACCEPT_DELAY  9

namespace Ostrix {

class CServerLinkMQTT : public CServerLinkBase
{
public:
    CServerLinkMQTT();
    virtual ~CServerLinkMQTT();

    // pParams: SERVER_LINK_COND*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  CloseSessionHandle(i32 iMQTTHandle) override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL StartSever() override;
    virtual i32  SetInfo(i32 iMQTTHandle, u32 dwCommand, void* pBuf, u32 dwBufLen) override;
    virtual BOOL OpenLink() override;
    virtual BOOL CloseLink() override;
    virtual BOOL CreateSocket() override;
    // Kept for the sessions accepted from now on, as the TCP link keeps them.
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) override;
    // The listener stops taking connections; WaitWorkEnd (lock not held) ends
    // its work and closes every session of the link.
    virtual void StopWork() override;
    virtual void WaitWorkEnd() override;

    static CServerLinkBase* NewLink(i32 iPoolIndex, u32 dwPoolUnit);
    static BOOL ServerDataCallBack(void* pUserData, SERVER_LINK_MSG* pMsg);
    static BOOL RecvDataCallback(i32 iMQTTHandle, MQTT_SERVER_MSG* pMsg, void* pUserData);
    static i32  SetServerLinkInfoProxy(u32 dwCommand, void* pBuf, i32 iBufLen, void* pServerLink);
    u32  GetAcceptDelay(u32 dwCurrNum, u32 dwTotalNum);
    u32  GetPendingAcceptDelay() { return m_TcpLink.GetListenPause(); }
    u16  GetListenPort() { return m_TcpLink.GetBoundPort(); }

private:
    BOOL CreateMqttLink(const SERVER_LINK_COND* pCond);

    u32   m_dwSendTimeout;
    u32   m_dwAliveTimeout;
    u32   m_dwIntervalTime;
    MQTT_SERVER_DATA_CB m_fnSessionCB;
    void* m_pSessionUser;
    u8    m_struCondTail[SERVER_LINK_MSG_TAIL_SIZE];
    std::atomic<u32> m_bDestroyLink;
    std::atomic<i32> m_iAcceptHandle;
    CServerLinkTCP m_TcpLink;
};

} // namespace Ostrix
