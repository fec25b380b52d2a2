// WebSocket handler of an HTTP server connection whose client asked for the
// upgrade: it takes the connection over from the HTTP protocol handler and
// talks to the host through the HTTP server's callback and exports.
#pragma once

#include "http/http_server_impl.h"
#include "common/websocket_server_conn.h"

namespace Ostrix {

class CWebsocketServerImpl : public CServerImplBase
{
public:
    CWebsocketServerImpl();
    virtual ~CWebsocketServerImpl();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;
    virtual BOOL ProHttpDataCB(u8* pData, u32 dwDataLen, u32 dwStatus) override;
    virtual BOOL DoExchange() override;
    virtual BOOL SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                              u32 dwValueLen) override;
    virtual i32  ShortLinkExchange(u32 dwStreamID) override;
    virtual BOOL GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                              u32 dwValueLen) override;
    virtual BOOL Send(u8 byMsgType, BOOL bFin, void* pData, u32 dwDataLen) override;
    virtual void StopBeforeLink() override { Stop(); }

private:
    static i32  SendRawStatic(void* pOwner, const u8* pData, u32 dwLen);
    static void DeliverStatic(void* pOwner, u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus);
    static void OnRequestStatic(void* pOwner, const char* pRequest, u32 dwLen);
    void ParseAuthorization(const char* pRequest);

    CWebsocketServerConn   m_Conn;
    NET_HTTPSERVER_DATA_CB m_fnCB;
    void*                  m_pUserData;
    NET_HTTPSERVER_GENERAL_INFO_V2 m_stAuth;   // the request's Digest fields
};

} // namespace Ostrix
