// Guarded access of one SIP user agent to the run-time-loaded sofia-sip: the
// process-wide load count and lock, the agent with its listening transport,
// and one wrapper per library call.
#pragma once

#include <cstdarg>

#include "sip/sip_tcp_watch.h"
#include "sip/sofia_sip_api.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define SOFIA_SIP_IP_LEN        128
#define SOFIA_SIP_LISTEN_URL    256
#define SOFIA_SIP_DEFAULT_AGENT "QV_MEETING_PC"

// Listening transport of the agent.
struct SOFIA_SIP_LISTEN_PARAM
{
    char szIP[SOFIA_SIP_IP_LEN];   // IPv4 dotted or IPv6 (contains ':')
    u16  wPort;
    u32  enLinkType;               // 0 UDP, 1 TCP
    u8   byRes[32];
};

// Agent start record.
struct SOFIA_SIP_START_PARAM
{
    nta_message_f*         fnMsgCallBack;   // requests outside any leg; required
    void*                  pContext;
    SOFIA_SIP_LISTEN_PARAM stListen;
    u32                    dwUdpMtu;
    u32                    dwSipT1;
    u32                    dwSipT1x64;
    u8                     byRes[32];
};

// "sip:[ip]:port;transport=t;maddr=ip" (IPv6) or "sip:ip:port;..." into a
// buffer of dwSize; FALSE when it does not fit.
BOOL SofiaMakeListenUrl(const SOFIA_SIP_LISTEN_PARAM* p, char* pOut, u32 dwSize);

namespace Ostrix {

class CSofiaSipInterface
{
public:
    CSofiaSipInterface();
    ~CSofiaSipInterface() = default;

    static BOOL LoadSipLib();
    static BOOL UnloadSipLib();
    static i32  GetInitCount();
    // The process-wide lock of every library call (re-entrant).
    static zem::zem_cs_mutex& StaticLock();

    u32          IsLoaded() const { return m_dwLoaded; }
    nta_agent_t* GetAgent() const { return m_pAgent; }
    su_home_t*   GetHome() { return &m_home; }

    // Agent and transport.
    BOOL Start(const SOFIA_SIP_START_PARAM* p);
    BOOL StartListen(const SOFIA_SIP_LISTEN_PARAM* p);
    void StopListen();
    void Stop();
    BOOL StartByChangedIP(const char* pNewIP);
    BOOL RestartListen(const char* pNewIP);

    // Wrappers.
    char*           AuthStrMake(auth_response_t* ar, auth_hexmd5_t ha1, auth_hexmd5_t response, const char* pPassword,
                                const char* pMethod, const char* pUnused1, const char* pUnused2, const char* pScheme,
                                const char* pRealm, const char* pNonce);
    char*           GetHomeString(const url_t* pUrl);
    msg_t*          GetIncomingMsg(nta_incoming_t* irq);
    su_addrinfo_t*  GetMsgAddrInfo(msg_t* msg);
    const char*     GetSipCallToken(msg_t* msg);
    void            MsgDestroy(msg_t* msg);
    int             MsgHeadInsert(msg_t* msg, msg_pub_t* pub, msg_header_t* h);
    int             MsgHeadRemove(msg_t* msg, msg_pub_t* pub, msg_header_t* h);
    int             MsgHeadReplace(msg_t* msg, msg_pub_t* pub, msg_header_t* replaced, msg_header_t* h);
    int             MsgHeaderAddTag(msg_common_t* header);
    void            MsgHeaderFreeAll(msg_header_t* h);
    const char*     MsgParamFind(msg_param_t const* params, const char* pName);
    const char*     NtaAgentNewtag(const char* pFmt);
    nta_incoming_t* NtaIncomingFind(const sip_t* sip, const sip_via_t* via);
    const char*     NtaGetLegRTag(nta_leg_t* leg);
    const char*     NtaGetLegTag(nta_leg_t* leg);
    const char*     NtaLegRTag(nta_leg_t* leg, const char* pTag);
    const char*     NtaLegTag(nta_leg_t* leg, const char* pTag);
    msg_t*          NtaMsgCreate(int iFlags);
    void            NtaNtaLegDestroy(nta_leg_t* leg);
    int             NtaOutgoingCancel(nta_outgoing_t* orq);
    void            NtaOutgoingDestroy(nta_outgoing_t* orq);
    msg_t*          NtaOutgoingGetReponse(nta_outgoing_t* orq);
    msg_t*          NtaOutgoingGetRequest(nta_outgoing_t* orq);
    void            SaveMsg(msg_t** ppSlot, msg_t* msg);
    msg_header_t*   SipAuthMake(i32 iKind, const char* pText);
    sip_call_id_t*  SipCallIdMake(const char* pText);
    sip_contact_t*  SipContactCreate(const url_string_t* pUrl);
    sip_content_type_t* SipContentTypeMake(const char* pText);
    sip_cseq_t*     SipCSeqCreate(u32 dwSeq, i32 iMethod, const char* pMethodName);
    sip_from_t*     SipFromCreate(const url_string_t* pUrl);
    int             SipFromTag(sip_from_t* from, const char* pTag);
    sip_t*          SipObject(msg_t* msg);
    sip_payload_t*  SipPayloadFormat(const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
    int             SipReqReply(msg_t* msg, msg_t* reply, i32 iStatus, const char* pPhrase, const char* pUserAgent);
    sip_request_t*  SipRequestCreate(sip_method_t eMethod, const char* pName, const url_string_t* pUrl, const char* pVersion);
    sip_route_t*    SipRouteReverse(const sip_route_t* route);
    void            SipSleep(u32 dwMs);
    // One turn of the root: waits up to dwMs for the library's sockets,
    // timers or a wake-up and runs what is due (without the wake-up entries:
    // a sleep of at most dwStepMs). SipWake, from any thread while the root
    // stands, ends the current wait.
    void            SipWait(u32 dwMs, u32 dwStepMs);
    BOOL            SipWake();
    sip_to_t*       SipToCreate(const url_string_t* pUrl);
    void            SuFree(void* p);
    int             SuRandInt(int iLow, int iHigh);
    void            SuRootRun();
    isize_t         UrlE(char* pBuf, isize_t iSize, const url_t* pUrl);

    // Tag-list wrappers: the list (pairs of tag and value, ending with the end
    // tag) goes on to the library call whole.
    template <class... A>
    nta_leg_t* CreateCallLeg(nta_request_f* fnCallBack, nta_leg_magic_t* pMagic, A... tags)
    {
        zem::zem_guard guard(StaticLock());
        auto fn = SOFIA_FN(SOFIA_NTA_LEG_TCREATE, nta_leg_tcreate);
        if (!LoadedOrError("CSofiaSipInterface::CreateCallLeg") || fn == nullptr || !SofiaTagsBound(tags...))
            return nullptr;
        return fn(m_pAgent, fnCallBack, pMagic, tags...);
    }
    template <class... A>
    int NtaIncomingReply(nta_incoming_t* irq, int iStatus, const char* pPhrase, A... tags)
    {
        zem::zem_guard guard(StaticLock());
        auto fn = SOFIA_FN(SOFIA_NTA_INCOMING_TREPLY, nta_incoming_treply);
        if (!LoadedOrError("CSofiaSipInterface::NtaIncomingReply") || fn == nullptr || !SofiaTagsBound(tags...))
            return -1;
        return fn(irq, iStatus, pPhrase, tags...);
    }
    template <class... A>
    nta_outgoing_t* NtaOutgoingCreate(nta_leg_t* leg, nta_response_f* fnCallBack, nta_outgoing_magic_t* pMagic,
                                      const url_string_t* pRouteUrl, sip_method_t eMethod, const char* pMethodName,
                                      const url_string_t* pRequestUri, A... tags)
    {
        zem::zem_guard guard(StaticLock());
        auto fn = SOFIA_FN(SOFIA_NTA_OUTGOING_TCREATE, nta_outgoing_tcreate);
        if (!LoadedOrError("CSofiaSipInterface::NtaOutgoingCreate") || fn == nullptr || !SofiaTagsBound(tags...))
            return nullptr;
        return fn(leg, fnCallBack, pMagic, pRouteUrl, eMethod, pMethodName, pRequestUri, tags...);
    }
    template <class... A>
    nta_outgoing_t* NtaOutgoingMCreate(nta_response_f* fnCallBack, nta_outgoing_magic_t* pMagic,
                                       const url_string_t* pRouteUrl, msg_t* msg, A... tags)
    {
        zem::zem_guard guard(StaticLock());
        auto fn = SOFIA_FN(SOFIA_NTA_OUTGOING_MCREATE, nta_outgoing_mcreate);
        if (!LoadedOrError("CSofiaSipInterface::NtaOutgoingMCreate") || fn == nullptr || !SofiaTagsBound(tags...))
            return nullptr;
        return fn(m_pAgent, fnCallBack, pMagic, pRouteUrl, msg, tags...);
    }
    template <class... A>
    int SipAddTl(msg_t* msg, sip_t* sip, A... tags)
    {
        zem::zem_guard guard(StaticLock());
        auto fn = SOFIA_FN(SOFIA_SIP_ADD_TL, sip_add_tl);
        if (!LoadedOrError("CSofiaSipInterface::SipAddTl") || fn == nullptr || !SofiaTagsBound(tags...))
            return -1;
        return fn(msg, sip, tags...);
    }

    // A payload header holding exactly dwLen bytes of pBody (zero bytes kept).
    sip_payload_t*  SipPayloadMake(const void* pBody, u32 dwLen);

    // Time limits of the TCP connections (sofia_sip_tport_watch.cpp; service
    // thread): one pass over the open connections closes those past their
    // limits; each complete message delivered puts its connection's limit off.
    void WatchTcpConnections(u32 dwNow);
    void NoteDelivered(msg_t* msg);
    void NoteResponse(nta_outgoing_t* orq);

    // Loaded flag set; else last error 12 and the order-error log of pMethod.
    BOOL LoadedOrError(const char* pMethod);

private:
    u32                   m_dwLoaded;
    su_home_t             m_home;
    su_root_t*            m_pRoot;
    nta_agent_t*          m_pAgent;
    SOFIA_SIP_LISTEN_PARAM m_stListen;
    SOFIA_SIP_START_PARAM  m_stStart;
    CSipTcpWatch           m_TcpWatch;
};

} // namespace Ostrix
