// MQTT broker session: one accepted client connection on a long link, its
// frame state machine, acknowledgements, owner messages and payload cipher.
#pragma once

#include <atomic>

#include "long_link.h"
#include "member_mgr_base.h"
#include "mqtt/mqtt_parser.h"
#include "mqtt_server.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define MQTT_SESSION_RECV_BUF    32768
#define MQTT_SESSION_TEXT_MAX    256
#define MQTT_SESSION_TRACE_ID    5
#define MQTT_SESSION_LINK_TRACE  1

// Connection states (m_enumState).
#define MQTT_STATE_INIT          0
#define MQTT_STATE_CONNECTING    1
#define MQTT_STATE_PRIVATE       2
#define MQTT_STATE_AUTHENTICATING 3
#define MQTT_STATE_AUTH_RESERVED 4
#define MQTT_STATE_SUBSCRIBED    5
#define MQTT_STATE_CONNECTED     6

namespace Ostrix {

class CMqttServerSession : public CMemberBase
{
public:
    CMqttServerSession();
    virtual ~CMqttServerSession();

    // pParams: MQTT_SERVER_PARAM*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual BOOL CreateLink(const MQTT_SERVER_PARAM* pServerParam);
    virtual i32  SendPublish(const u8* pData, u32 dwDataLen);

    i32  Send(u8 byMsgType, const void* pBuf, i32 iBufLen, u8 byNaked);
    i32  SendToClient(u8 byHeader, const void* pBody, u32 dwBodyLen);
    BOOL SetBuffSize(u32 dwSndMult, u32 dwRcvMult);
    i32  SetInfo(u32 dwCommand, void* pBuf, i32 iBufLen);
    i32  GetListenHandle() { return m_struServerParam.iListenHandle; }
    BOOL StopByListen(i32 iListenHandle);
    i32  SendSubscribe(const char* szTopic);
    void Close();

    // Closing claim: TRUE for the first caller; the session then neither
    // sends nor calls back.
    BOOL SetClosing();
    // Second step of the start, run by the creator after the slot lock is
    // released: the receive begins (its callbacks may take slot locks).
    BOOL StartReceive();
    // Set from construction until the creator's StartReceive has ended; a
    // close waits for it before stopping the session.
    void ReleaseStartPin() { m_bStartPin.store(0); }
    BOOL IsStartPinned() { return m_bStartPin.load() != 0; }
    BOOL IsClosing() { return m_bClosing.load() != 0; }
    u64  GetSerial() { return m_qwSerial; }
    // TRUE on a thread that is inside this session's owner callback.
    BOOL InOwnCallback();
    u32  GetState() { return m_enumState.load(); }
    u32  GetTimeoutLimitCount() { return m_dwTimeoutLimitCount.load(); }
    u32  GetSubscribeFlag() { return m_dwSubscribeFlag.load(); }

    static BOOL ProMqttClientDataCBStatic(void* pSession, char* pRecvData, u32 dwDataLen, u32 dwStatus);
    static u32  HeartbeatProxy(void* pSession);
    static i32  SetInfoProxy(u32 dwCommand, void* pBuf, i32 iBufLen, void* pSession);
    static i32  SendToClientProxy(u32 byHeader, void* pBuf, i32 iBufLen, void* pSession);

protected:
    // Fills the link condition both classes share.
    void FillLinkCond(LINK_COND_EX* pCond, const MQTT_SERVER_PARAM* pServerParam, u32 dwLinkType);

    CLongLinkPrivate m_LongCtrl;

private:
    BOOL ProMqttClientDataCB(char* pRecvData, u32 dwDataLen, u32 dwStatus);
    BOOL ProcessFrameData();
    BOOL ProcessConnectting(MqttFrame& struFrame);
    BOOL InitAuthContext(MqttFrame& struFrame);
    BOOL ProcessAuthenticating(MqttFrame& struFrame);
    BOOL ProcessMqttData(MqttFrame& struFrame);
    BOOL IsEncryptedPublish(const MqttFrame& struFrame);
    BOOL DecryptInto(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pOutLen);
    i32  SendConnectAck(u8 byCode);
    void KeepConnectFrame(MqttFrame& struFrame);
    void DeleteFrame(MqttFrame& struFrame);
    i32  PostMqttMessage(u32 dwMsgType, void* pData, u32 dwDataLen, u32 dwStats);
    i32  PostAuthMessage(u32 dwMsgType, void* pData, u32 dwDataLen, u32 dwStats);
    i32  CallOwner(MQTT_SERVER_MSG* pMsg);
    void FillAddr(MQTT_SERVER_MSG* pMsg);
    void ResetTimoutCounter();
    BOOL DoExchange();
    BOOL RegisterToHeartbeatProxy();
    void UnRegisterFromHeartbeatProxy();
    void CloseLink();

    u16  m_wPeerPort;
    char m_szPeerIP[MQTT_IP_LEN];
    u16  m_wLocalPort;
    char m_szLocalIP[MQTT_IP_LEN];
    ZEM_MUTEX_T m_csSend;
    BOOL m_bResource;
    std::atomic<u32> m_bCloseCallBack;
    MQTT_SERVER_PARAM m_struServerParam;
    std::atomic<u32> m_dwTimeoutLimitCount;
    std::atomic<u32> m_dwRecvTimeOutCnt;   // heartbeats since the last complete frame
    std::atomic<u32> m_dwFrames;           // complete frames taken
    std::atomic<u32> m_dwBeats;            // heartbeats since the start
    i32  m_iTimeOutProxyID;
    u32  m_dwLastStats;
    CMqttParser m_Parser;
    std::atomic<u32> m_enumState;   // written by the receive path, read by the owner's sends
    MqttFrame m_struConnectFrame;
    std::atomic<u8> m_byUserFlag;
    char m_szClientId[MQTT_SESSION_TEXT_MAX + 1];
    char m_szUserName[MQTT_SESSION_TEXT_MAX + 1];
    CMqttAuthenticator* m_pAuthenticator;
    std::atomic<u32> m_dwSubscribeFlag;
    std::atomic<u32> m_bSessionKey;
    MQTT_SESSION_KEY m_struSessionKey;
    std::atomic<MQTT_ENCRYPT_TOPIC_FN> m_fnEncryptTopic;
    std::atomic<u32> m_bRunning;
    std::atomic<u32> m_bClosedByListen;
    std::atomic<u32> m_bClosing;
    std::atomic<u32> m_bStartPin;
    u64  m_qwSerial;
    MqttFrame* m_pCurFrame;     // the PUBLISH being delivered
    BOOL m_bLinkCreated;
};

// Broker session over TLS on the accepted socket; payloads travel in the clear.
class CStandMqttTLSServerSession : public CMqttServerSession
{
public:
    CStandMqttTLSServerSession();
    virtual ~CStandMqttTLSServerSession();

    virtual BOOL CreateLink(const MQTT_SERVER_PARAM* pServerParam) override;
    virtual i32  SendPublish(const u8* pData, u32 dwDataLen) override;
};

} // namespace Ostrix
