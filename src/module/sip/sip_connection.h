// One SIP dialog of a user agent: an incoming or outgoing call or an OPTIONS
// exchange, with its library leg, pending transactions, SDP texts and digest
// credentials.
#pragma once

#include "sip/sofia_sip_interface.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define SIP_LEG_OUTGOING_MAX   1024
#define SIP_AUTH_TEXT_LEN      65
#define SIP_AUTH_CHALLENGE_LEN 256
#define SIP_CONTENT_TYPE_NONE  0      // INFO sent without a type code

// Leg states.
#define SIP_CON_IDLE         0
#define SIP_CON_PENDING      1
#define SIP_CON_ESTABLISHED  2
#define SIP_CON_ENDED        3
#define SIP_CON_OPTIONS      4

// Directions.
#define SIP_DIR_INCOMING     0
#define SIP_DIR_OUTGOING     1
#define SIP_DIR_BARE         2
#define SIP_DIR_OPTIONS      3

namespace Ostrix {

class CSipSession;

class CSipConnection
{
public:
    CSipConnection(CSipSession* pSession, const char* pCallToken);
    ~CSipConnection();

    const char* GetCallToken() const { return m_szCallToken; }
    u32         GetConnectionState() const { return m_dwConState; }
    u32         IsPeerAnswered() const { return m_bPeerAnswered; }
    const char* GetRemoteUrl() const { return m_szRemoteUrl; }
    BOOL        SetAuthInfo(const char* pUser, u32 dwUserLen, const char* pPassword, u32 dwPasswordLen);
    void        SetConnectionType(u32 dwType);
    i32         SetLocalSdp(const char* pSdp);
    BOOL        IsTimeout();

    i32  Init(u32 dwDirection, msg_t* msg);
    i32  AcceptInvite(msg_t* msg);
    BOOL SendInvite(const char* pSdp, u32 dwLen);
    i32  SendAck();
    i32  SendBye();
    BOOL SendInfo(const void* pBody, u32 dwLen, u32* pdwCSeq, u32 dwContentType);
    BOOL SendOptions(const void* pBody, u32 dwLen, u32* pdwCSeq, u32 dwContentType);
    void ProcessShutdown(i32 iStatus);

    BOOL addOutgoing(nta_outgoing_t* orq);
    BOOL destroyOutgoing(nta_outgoing_t* orq);
    void destroyAllOutgoing();

    static int ProcessRequest(nta_leg_magic_t* pContext, nta_leg_t* leg, nta_incoming_t* irq, const sip_t* sip);
    static int ProcessInviteResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip);
    static int ProcessInfoResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip);
    static int ProcessOptionResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip);

    // Route URL "sip:user@ip[:port][;transport=t]"; IPv6 addresses bracketed.
    static void MakeRouteUrl(char* pOut, u32 dwSize, const char* pUser, const char* pIp, u16 wPort,
                             const char* pTransport);

private:
    int  ProcessRequestInter(nta_leg_t* leg, nta_incoming_t* irq, const sip_t* sip);
    int  ProcessInviteResponseInter(nta_outgoing_t* orq, const sip_t* sip);
    int  ProcessInfoResponseInter(nta_outgoing_t* orq, const sip_t* sip);
    int  ProcessOptionResponseInter(nta_outgoing_t* orq, const sip_t* sip);
    i32  ProcessReInvite(msg_t* msg);
    i32  ProcessAck();
    i32  ProcessInfo(msg_t* msg);
    BOOL ParseRemoteAddr(msg_t* msg, u32 dwSide);
    BOOL SendRequest(sip_method_t eMethod, const char* pMethodName, const void* pBody, u32 dwBodyLen,
                     nta_outgoing_t** ppSlot, u32* pdwCSeq, u32 dwContentType, BOOL bHasBody);
    i32  SendResponse(msg_t* msg, i32 iStatus, const char* pPhrase);
    // Event 3 or 7 with the body, CSeq and Content-Type of sip.
    BOOL RaiseBodyEvent(i32 iType, const sip_t* sip, u32 dwCSeq, const char* pTooLongLog);

    u32             m_dwDirection;
    char            m_szCallToken[64];
    char            m_szRemoteUrl[256];
    char            m_szLocalContact[256];
    char            m_szRemoteUser[64];
    char            m_szRemoteDisplay[64];
    char            m_szRemoteHost[64];
    char            m_szRemoteIp[64];
    char            m_szTransport[8];
    char            m_szOptionRequestUrl[256];
    char            m_szOptionContact[256];
    u16             m_wRemotePort;
    nta_leg_t*      m_leg;
    msg_t*          m_pSavedMsg;
    char            m_szRemoteSdp[16384];
    char            m_szLocalSdp[16384];
    nta_outgoing_t* m_pInviteOrq;
    CSipSession*    m_pSipSession;
    u32             m_dwConState;
    nta_outgoing_t* m_pOutgoing[SIP_LEG_OUTGOING_MAX];
    ZEM_MUTEX_T     m_stOutgoingMutex;
    u32             m_bMutexCreated;
    u32             m_dwAuthType;
    char            m_szAuthUser[SIP_AUTH_TEXT_LEN];
    char            m_szAuthPassword[SIP_AUTH_TEXT_LEN];
    // The challenge's texts are the leg's own copies: the re-sent INVITE and
    // its ACK are built after the library released the challenging answer.
    const char*     m_pAuthScheme;
    const char*     m_pAuthRealm;
    const char*     m_pAuthNonce;
    char            m_szAuthScheme[SIP_AUTH_CHALLENGE_LEN];
    char            m_szAuthRealm[SIP_AUTH_CHALLENGE_LEN];
    char            m_szAuthNonce[SIP_AUTH_CHALLENGE_LEN];
    u32             m_bPeerAnswered;
    u32             m_dwWaitStartTick;
    u32             m_dwConnectionType;
    u32             m_dwLastInviteCSeq;
    u32             m_bEndedByPeer;   // BYE or CANCEL received: nothing is sent back
};

} // namespace Ostrix
