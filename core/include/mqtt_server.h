// MQTT broker records: the session start and listen records, the owner's
// callback and its message, the CONNECT information, the session key, the
// settings commands and the authenticator an owner installs.
#pragma once

#include <cstddef>

#include "zem_types.h"

// Owner message types (dwMsgType).
#define MSG_CONNECT                     1
#define MSG_PUBLISH                     3
#define MSG_SUBSCRIBE                   8
#define MSG_UNSUBSCRIBE                 10
#define MSG_PINGREQ                     12
#define MSG_PINGRSP                     13
#define MSG_DISCONNECT                  14
#define MSG_PRIVATE_SESSION_KEY_SEARCH  96
// The session ended (link closed, bad frame, time-out): the owner closes it
// (Interim_MqttServerClose, also from inside the callback), or it keeps its
// slot and its socket, which stays in CLOSE-WAIT.
#define MSG_PRIVATE_ERROR               101
#define MSG_PRIVATE_INIT_AUTH_CONTEXT   111
#define MSG_PRIVATE_WILL_DECRYPT_FAILED 113

// Settings commands (SetInfo).
#define MQTT_CMD_SETINFO_SESSIONKEY      4
#define MQTT_CMD_SETINFO_ALIVE_TIMEOUT   7
#define MQTT_CMD_SETINFO_AUTHENTICATOR   14
#define MQTT_CMD_SETINFO_ENCRYPT_TOPIC   15
#define MQTT_CMD_SETINFO_SUBSCRIBE_FLAG  16
#define MQTT_CMD_SETINFO_USER_FLAG       18
#define MQTT_CMD_SETINFO_SUBSCRIBE_MARK  20

// byMQTTType of MQTT_SERVER_PARAM.
#define MQTT_SESSION_PLAIN  0
#define MQTT_SESSION_TLS    1

// CONNACK return codes.
#define MQTT_CONNACK_ACCEPTED      0
#define MQTT_CONNACK_BAD_LEVEL     1
#define MQTT_CONNACK_NOT_AUTHORIZED 5

#define MQTT_SESSION_KEY_LEN  64
#define MQTT_SESSION_IV_LEN   32
#define MQTT_TEXT_LEN         256
#define MQTT_IP_LEN           128
#define MQTT_TOPIC_LEN        512

struct MQTT_SERVER_MSG;

// Owner callback; the record and what it points to live only during the call.
typedef BOOL (*MQTT_SERVER_DATA_CB)(i32 iMQTTHandle, MQTT_SERVER_MSG* pMsg, void* pUserData);
// Settings proxy of a session (fnSetInfoProxy): SetInfo of pSession.
typedef i32 (*MQTT_SETINFO_PROXY)(u32 dwCommand, void* pBuf, i32 iBufLen, void* pSession);
// Packet writer of a session for authenticators: header byte and body.
typedef i32 (*MQTT_SEND_TO_CLIENT_PROXY)(u32 byHeader, void* pBuf, i32 iBufLen, void* pSession);
// Topic predicate of command 15: TRUE encrypts that PUBLISH topic.
typedef BOOL (*MQTT_ENCRYPT_TOPIC_FN)(const char* pTopic);

// Start record of a broker session.
struct MQTT_SERVER_PARAM
{
    u32   sockHandle;       // the accepted socket
    u32   dwSendTimeout;    // ms
    u32   dwAliveTimeout;   // receive time-out and idle limit, ms
    u32   dwIntervalTime;   // heartbeat interval counting the idle limit, ms; never 0
    i32   iListenHandle;    // server link that accepted the connection
    MQTT_SERVER_DATA_CB fnCB;  // required
    void* pUserData;
    const char* dwTlsParam[3];  // TLS: certificate, private key, CA file
    u8    byVerifyMode;     // TLS peer verification
    u8    byMQTTType;       // MQTT_SESSION_*; 2 and 3 are plain as well
    u32   dwUserValue;      // echoed in every record
};
static_assert(offsetof(MQTT_SERVER_PARAM, fnCB) == 24, "fnCB");
static_assert(sizeof(MQTT_SERVER_PARAM) == 72, "MQTT_SERVER_PARAM");

// Message to the owner; fields not used by a type are zero.
struct MQTT_SERVER_MSG
{
    u32   dwStats;
    u32   dwMsgType;
    u32   dwDataLen;
    void* pData;
    char  szClientId[MQTT_TEXT_LEN];
    char  szUserName[MQTT_TEXT_LEN];
    u32   dwSubscribeFlag;
    u8    byRes[256];
    u32   dwMessageID;
    char  szPeerIP[MQTT_IP_LEN];
    u16   wPeerPort;
    char  szLocalIP[MQTT_IP_LEN];
    u16   wLocalPort;
    char  szTopic[MQTT_TOPIC_LEN];
    MQTT_SETINFO_PROXY fnSetInfoProxy;
    void* pSession;
    u8    byCryptoType;
    u8    byUserFlag;
    u32   dwUserValue;
};

// CONNECT information of MSG_CONNECT: pointers into the kept CONNECT frame.
struct MQTT_CONNECT_INFO
{
    const u8* pWillMessage;
    const u8* pClientId;
    const u8* pUserName;
    const u8* pPassword;
    u16 wWillMessageLen;
    u16 wClientIdLen;
    u16 wUserNameLen;
    u16 wPasswordLen;
    u16 wKeepAlive;
    u8  byCredentialMark;   // 1: client id, user name and password are filled
    u8  byRes[9];
};

// Session key of command 4 (97 bytes).
struct MQTT_SESSION_KEY
{
    u8 szKey[MQTT_SESSION_KEY_LEN];   // the cipher takes 16 bytes
    u8 byCryptoType;                  // 0 AES-128-CBC, 1 SM4-CBC
    u8 szIv[MQTT_SESSION_IV_LEN];     // the cipher takes 16 bytes
};
static_assert(sizeof(MQTT_SESSION_KEY) == 97, "MQTT_SESSION_KEY");

// The first complete frame (CONNECT or a private first frame) must arrive
// within this time of the connection, or within the alive time-out when that
// is shorter; MSG_PRIVATE_ERROR with OSTRIX_ERR_TIMEOUT otherwise. Both are
// checked at the broker's heartbeat (every 5 s).
#define MQTT_CONNECT_TIMEOUT_MS  10000

// Listen record of Interim_MqttServerCreateListen.
struct MQTT_LISTEN_PARAM
{
    char  szIP[MQTT_IP_LEN];   // "" any; ':' selects IPv6
    u16   wPort;
    u32   dwSendTimeout;       // 0: 5000
    u32   dwAliveTimeout;      // 0: 90000; the most time between two complete frames
                               // (bytes of a frame not yet complete do not count)
    u32   dwIntervalTime;      // 0: 5000
    u32   dwRes;
    MQTT_SERVER_DATA_CB fnCB;  // required
    void* pUserData;
};

namespace Ostrix {

struct MqttFrame;

// Private first-frame exchange of an owner; the session owns it once installed
// (command 14) and deletes it when replaced, stopped or destroyed.
class CMqttAuthenticator
{
public:
    virtual ~CMqttAuthenticator() {}
    // One non-MQTT frame; FALSE ends the session.
    virtual BOOL ProcessFrame(MqttFrame* pFrame, MQTT_SETINFO_PROXY fnSetInfoProxy,
                              MQTT_SEND_TO_CLIENT_PROXY fnSendToClientProxy, void* pSession) = 0;
};

} // namespace Ostrix
