// WebSocket client sessions (one connection to a ws:// or wss:// server each,
// with pings, Digest answers to a 401 and background reconnection) and the
// manager of all of them.
#pragma once

#include <atomic>

#include "long_link.h"
#include "family_session_mgr.h"
#include "qzlanyx_websocket.h"
#include "common/websocket_frame_reader.h"
#include "common/websocket_handshake.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_types.h"

#define WEBSOCKET_CLIENT_HOST_LEN   48
#define WEBSOCKET_CLIENT_TEXT_LEN   2048
#define WEBSOCKET_CLIENT_HEAD_LEN   1024
#define WEBSOCKET_CLIENT_CRED_LEN   481
#define WEBSOCKET_CLIENT_PATH_LEN   260
// Period of the client sessions' timer proxy.
#define WS_CLIENT_TICK_MS           5000

#define WEBSOCKET_LINK_DONE_CLOSED  1   // close handshake over
#define WEBSOCKET_LINK_DONE_FAILED  2   // our close for a hostile frame was sent

namespace Ostrix {

class CWebsocketClientSession : public CMemberBase
{
public:
    CWebsocketClientSession();
    virtual ~CWebsocketClientSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    BOOL StartHandShake();
    BOOL Send(u32 byMsgType, u32 bFin, const void* pBuff, u32 dwDataLen);
    BOOL SetWebSocketClientParam(u32 byCmdType, const void* lpName, u32 dwNameLen, const void* lpValue, u32 dwValueLen);
    BOOL GetWebSocketClientParam(u32 byCmdType, const void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    void SetHbInterval(u32 uInterval);
    void BeginClose();

    static BOOL ProWebsocketDataCBStatic(void* pSession, char* pData, u32 dwDataLen, u32 dwStatus);
    // TRUE on a thread inside pSession's host callback (compares pointers only).
    static BOOL InOwnCallback(const void* pSession);
    static u32  HeartbeatProxy(void* pSession);

    // Digest answer to a 401 reply (stored as the Authorization header).
    BOOL ProcessUnauthorized(const char* pReply, u32 dwLen);
    BOOL ParseAuthenInfo(const char* pText);
    BOOL ProcessDigestAuthen(const char* pChallenge);
    BOOL GetFieldStr(char* pOut, u32 dwMaxLen, const char* pText, const char* pKey, BOOL bRequired);

private:
    BOOL ParseUrl(const char* pUrl);
    BOOL CreateLink();
    BOOL StartLink();
    void CloseLink();
    void Reset();
    BOOL StartRecv();
    BOOL ReplaceLink();
    BOOL SetCertificate(const void* lpValue, u32 dwValueLen);
    BOOL SendRequest(BOOL bNewKey);
    BOOL ProWebsocketDataCB(char* pData, u32 dwDataLen, u32 dwStatus);
    BOOL RecvData(u8* pData, u32 dwLen);
    BOOL RecvHanshake(u8* pData, u32 dwLen);
    static BOOL FrameCBStatic(void* pUser, u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen);
    BOOL FrameCB(u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen);
    BOOL SendToServer(u32 dwOpcode, u32 bFin, const void* pData, u32 dwLen, BOOL bLock);
    BOOL DoExchange();
    void Relink();
    static u32 RelinkThread(void* pSession);
    void CallBack(u32 dwMsgType, u32 bFin, const u8* pData, u32 dwLen, u32 dwStatus);
    BOOL RegisterToHeartbeatProxy();

    CLongLinkPrivate      m_LongLink;
    i32                   m_iProxyHandle;
    char                  m_szHost[WEBSOCKET_CLIENT_HOST_LEN];
    u32                   m_dwPort;
    u8                    m_bTls;
    char                  m_szPath[WEBSOCKET_CLIENT_TEXT_LEN];
    char                  m_szHostValue[WEBSOCKET_CLIENT_TEXT_LEN];
    char                  m_szOrigin[WEBSOCKET_CLIENT_TEXT_LEN];
    u32                   m_dwVersion;
    CWebsocketHandshake   m_Handshake;
    CWebsocketFrameReader m_Reader;
    u32                   m_dwRecvTimeOut;
    std::atomic<u32>      m_dwRecvTimeOutCnt;
    u32                   m_dwSendTimeOut;
    u32                   m_dwConnectTimeOut;
    u32                   m_dwLimitCnt;
    std::atomic<u32>      m_dwLastStats;
    std::atomic<u32>      m_bHandshakeComplete;
    char                  m_szHead[WEBSOCKET_CLIENT_HEAD_LEN];
    u32                   m_dwRecvLen;
    std::atomic<u32>      m_bClosing;
    u32                   m_bRelink;
    std::atomic<u32>      m_bReConnecting;
    ZEM_HANDLE            m_hRelinkThread;
    u32                   m_dwRelinkInterval;
    void*                 m_pUserData;
    NET_WEBSOCKET_DATA_CB m_fnCB;
    // Lock order: member slot, then m_stLinkMutex, then m_stMutex. The link
    // mutex covers the link's life (handshake, replacement, close) and is held
    // into the core's link and async manager; m_stMutex covers one locked send
    // and the link flag's changes, and is held into nothing else.
    ZEM_MUTEX_T           m_stMutex;
    ZEM_MUTEX_T           m_stLinkMutex;
    BOOL                  m_bResource;
    ZEM_SEM_T             m_hCloseAck;
    std::atomic<u32>      m_bNeedSendClose;
    std::atomic<u64>      m_qwLastSend;
    u32                   m_dwHbInterval;
    u32                   m_bSkipClose;
    u32                   m_dwMaxPackLen;
    std::atomic<u32>      m_bDigestReady;
    char                  m_szUser[WEBSOCKET_CLIENT_CRED_LEN];
    char                  m_szPassword[WEBSOCKET_CLIENT_CRED_LEN];
    ZEM_SEM_T             m_hHandshake;
    u8                    m_byAuthMode;
    std::atomic<u32>      m_bServerSaidClose;
    std::atomic<u32>      m_dwRecvThreadId;
    std::atomic<u32>      m_bLinkCreated;
    BOOL                  m_bRecvStarted;
    char                  m_szUrl[WEBSOCKET_CLIENT_TEXT_LEN];
    // Set by the receive path when the close handshake is over or our close
    // for a hostile frame went out; the next heartbeat tick closes the link.
    std::atomic<u32>      m_dwLinkDone;
    // Non-zero once the connection is closed: the error Send then gives.
    std::atomic<u32>      m_dwClosedError;
    // The server's certificate check (wss://); a change makes the link stale.
    u8                    m_byVerifyMode;
    char                  m_szCertFile[WEBSOCKET_CLIENT_PATH_LEN];
    char                  m_szKeyFile[WEBSOCKET_CLIENT_PATH_LEN];
    char                  m_szCAFile[WEBSOCKET_CLIENT_PATH_LEN];
    std::atomic<u32>      m_bLinkStale;
};

} // namespace Ostrix
