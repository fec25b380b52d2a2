// WebSocket server sessions (connections accepted by a WebSocket listener)
// and the manager of all of them.
#pragma once

#include <atomic>

#include "long_link.h"
#include "family_session_mgr.h"
#include "qzlanyx_websocket.h"
#include "common/websocket_server_conn.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define WEBSOCKET_RECV_BUFF          32768
// The sessions' timer ticks this often; each session checks its silence at
// its listener's heartbeat interval (rounded up to whole ticks).
#define WEBSOCKET_PROXY_INTERVAL     1000
#define WEBSOCKET_PROXY_THREADS      16
#define WEBSOCKET_RELEASE_THREADS    16
#define WEBSOCKET_INVALID_SOCKET     0xFFFFFFFFu

// What a listener hands over for each accepted socket.
struct WEBSOCKET_SERVER_SESSION_PARAM
{
    u32   dwSocket;            // WEBSOCKET_INVALID_SOCKET once the long link owns it
    u32   dwSendTimeOut;
    u32   dwRecvTimeOut;
    u32   dwHeartbeatInterval;
    NET_WEBSOCKET_DATA_CB fnCB;
    void* pUserData;
    u32   bSSL;
    u8    byVerifyMode;
    u8    byCertificateFileType;
    u8    byPrivateKeyFileType;
    u8    byRes;
    const char* pCertificateFile;
    const char* pPrivateKeyFile;
    u32   dwRes;
    u32   dwSSLVersion;
    i32   iListenHandle;
};

namespace Ostrix {

class CWebsocketServerSession : public CMemberBase
{
public:
    CWebsocketServerSession();
    virtual ~CWebsocketServerSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    static BOOL ProWebsocketClientDataCBStatic(void* pSession, char* pData, u32 dwDataLen, u32 dwStatus);
    static u32  HeartbeatProxy(void* pSession);

    BOOL SendHandShake();
    BOOL Send(u32 byMsgType, u32 bFin, void* pBuff, u32 dwDataLen);
    BOOL SetParam(u32 byCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    BOOL GetWebSocketServerParam(u32 byCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);

    i32  GetListenHandle() const { return m_iListenHandle; }
    u64  GetSerial() const { return m_qwSerial; }
    BOOL IsClosing() const { return m_bClosing.load() != 0; }
    // TRUE when this call set the flag.
    BOOL SetClosing() { u32 dwOld = 0; return m_bClosing.compare_exchange_strong(dwOld, 1); }

private:
    BOOL CreateLink(WEBSOCKET_SERVER_SESSION_PARAM* pParam);
    void CloseLink();
    BOOL StartHandShake();
    BOOL RegisterToHeartbeatProxy();
    void UnRegisterHeartbeat();
    BOOL DoExchange();
    BOOL ProWebsocketClientDataCB(char* pData, u32 dwDataLen, u32 dwStatus);
    static i32  SendRawStatic(void* pOwner, const u8* pData, u32 dwLen);
    static void DeliverStatic(void* pOwner, u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus);

    CLongLinkPrivate     m_LongLink;
    CWebsocketServerConn m_Conn;
    u32   m_dwLimitCnt;
    u32   m_dwSendTimeOut;
    u32   m_dwRecvTimeOut;
    u32   m_dwHeartbeatInterval;
    u32   m_dwLastBeat;              // tick of the last heartbeat check (timer thread only)
    NET_WEBSOCKET_DATA_CB m_fnCB;
    void* m_pUserData;
    i32   m_iProxyHandle;
    i32   m_iListenHandle;
    BOOL  m_bLinkCreated;
    u64   m_qwSerial;
    std::atomic<u32> m_bClosing;
};

} // namespace Ostrix
