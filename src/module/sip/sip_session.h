// One SIP user agent: the agent's service thread with its command queue, the
// address watch, registration, the ringing slot, the call-leg list, INFO and
// OPTIONS, and the host's event callback.
#pragma once

#include <atomic>
#include <functional>

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "sip/sofia_sip_interface.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_types.h"

#define SIP_MAX_CONNECTIONS     36
#define SIP_RING_TIME_MS        70000
#define SIP_LEG_TIMEOUT_MS      5000
#define SIP_BODY_MAX            16384
#define SIP_URL_MAX             256
#define SIP_CALL_ID_LEN         64
#define SIP_USER_AGENT_LEN      25
#define SIP_CONTENT_TYPE_MAX    64
#define SIP_SERVICE_PASS_MS     600     // registration, ring and leg checks
#define SIP_SERVICE_STEP_MS     5       // without the wake-up: root run between two looks at the command queue
#define SIP_WATCH_INTERVAL_MS   1000
#define SIP_THREAD_STACK        0x40000

// Characters a user name may not hold (Create allows ':', registration not).
#define SIP_LOCAL_NAME_BAD      " ;/?@&=+$,"
#define SIP_REGISTER_NAME_BAD   " ;/?:@&=+$,"

// pHost as it stands in a SIP URL: IPv6 texts (with ':') in brackets.
void SipHostText(const char* pHost, char* pOut, u32 dwSize);

// Content-Type text of a content type code of INFO and OPTIONS bodies.
const char* SipContentTypeText(u32 dwCode);
// TRUE when pText (up to its terminator) holds none of the characters of pBad.
BOOL SipNameIsClean(const char* pText, const char* pBad);
// The callee forms "sip:host:port", "sip:user@host:port", "sip:[v6]:port",
// "sip:user@[v6]:port" into bounded outputs (each at least 64 bytes); FALSE
// with last error 17 for other texts, long or bad parts.
BOOL SipParseUrl(const char* pUrl, char* pUser, u32 dwUserSize, char* pHost, u32 dwHostSize, u16* pwPort);

namespace Ostrix {

class CSipConnection;

struct SIP_CONNECTION_NODE
{
    CSipConnection*      pConnection;
    u32                  bDeleteMark;
    SIP_CONNECTION_NODE* pNext;
};

class CSipSession : public CMemberBase
{
public:
    CSipSession();
    ~CSipSession() override;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;

    // The session whose service thread is the calling thread, or NULL.
    static CSipSession* OnServiceThread();

    // Host operations (run on the service thread; see RunCommand).
    BOOL Register(const NET_SIP_REGISTER_INPUT_EX* pInput);
    BOOL UnRegister();
    BOOL Invite(const NET_SIP_INVITE_INPUT* pInput, NET_SIP_INVITE_OUTPUT* pOutput);
    BOOL AnswerInvite(const NET_SIP_ANSWER_INPUT* pInput);
    BOOL ClearCall(const char* pCallId);
    BOOL SendInfo(const NET_SIP_INFO_INPUT* pInput, NET_SIP_INFO_OUTPUT* pOutput);
    BOOL SendOption(const NET_SIP_OPTION_INPUT* pInput, NET_SIP_OPTION_OUTPUT* pOutput);
    BOOL SendOptionEx(const NET_SIP_OPTION_INPUT* pInput, NET_SIP_OPTION_OUTPUT* pOutput);
    BOOL SetSessionUser(const char* pUserAgent);
    BOOL UpdateLocalAddress(const char* pAddress);
    void SetTimeOutWord(u32 dwTimeOut);

    const char*                 GetUserAgent() const;
    const NET_SIP_CREATE_INPUT* GetCreateInput() const;
    CSofiaSipInterface*         GetSofia() { return &m_Sofia; }
    u32                         GetTimeOutWord() const { return m_stBasicParam.dwTimeOut; }

    // Event record from the core heap, zeroed, with the Call-ID (copied when
    // shorter than 64 characters); NULL with last error 41.
    static NET_SIP_EVENT_PARAM* NewEventParam(const char* pCallId);
    static void                 DeleteEventParam(NET_SIP_EVENT_PARAM* p);
    // Calls the host (200 without a callback).
    i32 RaiseEvent(i32 iType, i32 iCode, NET_SIP_EVENT_PARAM* pParam);

    // Registration helpers shared with the call legs.
    BOOL GetAuthInfo(msg_t* pAnswer, u32* pdwKind, char* pScheme, char* pRealm, char* pNonce, u32 dwSize);
    char* MakeAuthString(const char* pUser, const char* pPassword, const char* pDigestUri, const char* pMethod,
                         const char* pScheme, const char* pRealm, const char* pNonce);
    static void RemoveChar(char* pText, char ch);
    // TRUE when a request's Content-Length claims more bytes than its body
    // holds (a datagram cut short; RFC 3261 18.3).
    static BOOL BodyShorterThanLength(const sip_t* sip);

    // Leg list (connection mutex).
    BOOL            AddConnection(CSipConnection* pConnection);
    CSipConnection* FindConnection(const char* pCallId);
    BOOL            MarkConnectionDelete(const char* pCallId);
    void            CheckConnections();
    void            ClearConnections();
    BOOL            NewCallId(char* pBuf, u32 dwSize);
    BOOL            ParseSipUrl(const char* pUrl, char* pUser, u32 dwUserSize, char* pHost, u32 dwHostSize, u16* pwPort);
    i32             GetConnectionCount() const { return m_iConnectionNum.load(); }

    // Sofia callbacks (static; the context is the session).
    static int SipEventCallBack(nta_agent_magic_t* pContext, nta_agent_t* agent, msg_t* msg, sip_t* sip);
    static int ProcessRegResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip);
    static int ProcessSessionOptionResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip);

    // Runs fn on the service thread and hands back its result and last error;
    // inline when called there. FALSE with 12 when the thread does not run.
    BOOL RunCommand(const std::function<BOOL()>& fn);

private:
    struct SIP_COMMAND;

    static u32 SipServiceThread(void* pParam);
    static u32 CheckIPThread(void* pParam);
    void ServiceLoop();
    void RunPendingCommands(BOOL bFail);
    void WatchLocalAddress();

    // Registration.
    void CheckRegister();
    BOOL IsServerInfoChange();
    BOOL DoRegister(BOOL bRegister);
    int  ProcessRegResponseInter(nta_outgoing_t* orq, const sip_t* sip);
    BOOL MakeMsgAuth(msg_t* pAnswer, msg_t* pRequest);
    void SendKeepAlive();
    void CallBackUnregister();

    // Calls.
    BOOL MakeCall(const char* pCallee, const char* pBody, u32 dwBodyLen, char* pOutCallId, u32 dwOutSize, u32 dwType,
                  u32 dwContentType);
    BOOL AcceptCall(u32 dwAnswer, const char* pCallId, const char* pSdp, BOOL* pbDeclined);
    BOOL AnswerReInvite(const char* pCallId, const char* pSdp);
    i32  JudgeReinvite(const char* pCallId);
    void CheckRing();
    void OnReceivedSipInvite(msg_t* msg);
    void OnReceivedSipCancel(msg_t* msg);
    // Contact and From of an outgoing request to host:port (MakeCall, SendOptionEx).
    void MakeLocalAddresses(const char* pHost, u16 wPort, char* pContact, char* pFrom, u32 dwSize, BOOL* pbRegistrarForm);

    // Requests outside a dialog.
    int  SipEventCallBackInter(msg_t* msg, sip_t* sip);
    int  ProcessSessionOptionResponseInter(nta_outgoing_t* orq, const sip_t* sip);
    void ReplyOptionWithBody(msg_t* msg, i32 iStatus, const char* pPhrase, const void* pBody, u32 dwLen,
                             const char* pContentType, u32 dwContentTypeLen);
    void ReplyRequest(msg_t* msg, i32 iStatus);

    CSofiaSipInterface        m_Sofia;
    NET_SIP_CREATE_INPUT      m_stCreateInput;
    NET_SIP_REGISTER_INPUT_EX m_stRegister;
    u8                        m_byMargin;
    zem::zem_cs_mutex         m_SessionMutex;
    std::atomic<u32>          m_bWatchStop;
    std::atomic<i32>          m_iConnectionNum;   // written under the connection mutex
    SIP_CONNECTION_NODE*      m_pConnectionHead;
    ZEM_MUTEX_T               m_stConnectionMutex;
    ZEM_MUTEX_T               m_stRingMutex;
    ZEM_MUTEX_T               m_stRegisterMutex;
    u32                       m_bConnectionMutex;
    u32                       m_bRingMutex;
    u32                       m_bRegisterMutex;
    u32                       m_bRegisterRequested;
    msg_t*                    m_pRingInvite;
    ZEM_HANDLE                m_hServiceThread;
    std::atomic<u32>          m_bServiceStop;
    u32                       m_bRing;
    u32                       m_dwRingEnd;
    u32                       m_bRegisterActive;
    NET_SIP_REGISTER_INPUT_EX m_stPrevRegister;
    char                      m_szLastServerIP[128];
    u16                       m_wLastServerPort;
    char                      m_szLastUserName[64];
    char                      m_szLastPassword[64];
    char                      m_szLastAuthUserName[64];
    i32                       m_iCSeq;
    char                      m_szRegCallId[SIP_CALL_ID_LEN];
    u32                       m_dwRegisteredTick;
    u32                       m_dwLastRegisterTick;
    msg_t*                    m_pReg200;
    u32                       m_bRegistered;
    u32                       m_dwLastKeepAliveTick;
    u32                       m_bUnregistering;
    u32                       m_dwRegAttempts;
    ZEM_SEM_T                 m_stStartSem;
    u32                       m_bStartSem;
    i32                       m_iStartResult;
    NET_SIP_BASIC_PARAM       m_stBasicParam;
    ZEM_HANDLE                m_hWatchThread;
    char                      m_szUserAgent[SIP_USER_AGENT_LEN];
    nta_outgoing_t*           m_pOptionOrq;

    // Command queue of the service thread.
    zem::zem_cs_mutex         m_CommandMutex;
    SIP_COMMAND*              m_pCommandHead;
    SIP_COMMAND*              m_pCommandTail;
    u32                       m_bAcceptCommands;   // under m_CommandMutex
    u32                       m_bRegisterSent;     // a REGISTER went out since the record was set
    u32                       m_bLibLoaded;        // this session holds one load count
};

} // namespace Ostrix
