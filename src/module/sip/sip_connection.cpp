// SIP call leg: one dialog with its library leg, INVITE, ACK, BYE, INFO and
// OPTIONS inside it, the answers to them, and the host's events.
#include "sip/sip_connection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "sip/sip_session.h"
#include "zem_addr.h"
#include "zem_string.h"
#include "zem_time.h"

namespace Ostrix {

namespace {


} // namespace

// Clears each text buffer, so an unset name, URL or SDP reads as an empty string rather than as
// stray bytes. No library object exists yet: Init creates the leg, and the state stays
// SIP_CON_IDLE until an INVITE or OPTIONS moves it on.
CSipConnection::CSipConnection(CSipSession* pSession, const char* pCallToken)
    : m_dwDirection(0), m_wRemotePort(0), m_leg(nullptr), m_pSavedMsg(nullptr), m_pInviteOrq(nullptr),
      m_pSipSession(pSession), m_dwConState(SIP_CON_IDLE), m_bMutexCreated(0), m_dwAuthType(0),
      m_pAuthScheme(nullptr), m_pAuthRealm(nullptr), m_pAuthNonce(nullptr), m_bPeerAnswered(0), m_dwWaitStartTick(0),
      m_dwConnectionType(0), m_dwLastInviteCSeq(0), m_bEndedByPeer(0)
{
    memset(m_szCallToken, 0, sizeof(m_szCallToken));
    memset(m_szRemoteUrl, 0, sizeof(m_szRemoteUrl));
    memset(m_szLocalContact, 0, sizeof(m_szLocalContact));
    memset(m_szRemoteUser, 0, sizeof(m_szRemoteUser));
    memset(m_szRemoteDisplay, 0, sizeof(m_szRemoteDisplay));
    memset(m_szRemoteHost, 0, sizeof(m_szRemoteHost));
    memset(m_szRemoteIp, 0, sizeof(m_szRemoteIp));
    memset(m_szTransport, 0, sizeof(m_szTransport));
    memset(m_szOptionRequestUrl, 0, sizeof(m_szOptionRequestUrl));
    memset(m_szOptionContact, 0, sizeof(m_szOptionContact));
    memset(m_szRemoteSdp, 0, sizeof(m_szRemoteSdp));
    memset(m_szLocalSdp, 0, sizeof(m_szLocalSdp));
    memset(m_pOutgoing, 0, sizeof(m_pOutgoing));
    memset(m_szAuthUser, 0, sizeof(m_szAuthUser));
    memset(m_szAuthPassword, 0, sizeof(m_szAuthPassword));
    memset(m_szAuthScheme, 0, sizeof(m_szAuthScheme));
    memset(m_szAuthRealm, 0, sizeof(m_szAuthRealm));
    memset(m_szAuthNonce, 0, sizeof(m_szAuthNonce));
    // A token that does not fit is not kept.
    if (pCallToken != nullptr && strlen(pCallToken) < sizeof(m_szCallToken))
        ZEM_StrscpyPad(m_szCallToken, pCallToken, sizeof(m_szCallToken));
    // A failed mutex does not stop construction; the error is stored and m_bMutexCreated stays 0.
    // That flag decides whether the destructor destroys the mutex and whether the outgoing-table
    // methods pass it to their guard or pass null.
    if (ZEM_MutexCreate(&m_stOutgoingMutex) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CSipConnection create mutex fail,callToken=%s, Syserr = %d", m_szCallToken,
                  Pellum_GetSysLastError());
    }
    else
    {
        m_bMutexCreated = 1;
    }
}

// Ends a live call first, so deletion can still send BYE, CANCEL or 603 and raise the closing
// event to the host. The session must therefore outlive the connection. A leg that is idle or
// already ended passes through ProcessShutdown without effect.
CSipConnection::~CSipConnection()
{
    ProcessShutdown(487);
    if (m_bMutexCreated)
        ZEM_MutexDestroy(&m_stOutgoingMutex);
}

// Takes explicit lengths, so the two texts need not be zero-terminated. A length must stay below
// SIP_AUTH_TEXT_LEN, which leaves room for the terminator written by the memset. When a check
// fails, the credentials already held stay as they were. They are used once the peer challenges an
// INVITE with 401 or 407.
BOOL CSipConnection::SetAuthInfo(const char* pUser, u32 dwUserLen, const char* pPassword, u32 dwPasswordLen)
{
    if (pUser == nullptr || pPassword == nullptr || dwUserLen >= SIP_AUTH_TEXT_LEN || dwPasswordLen >= SIP_AUTH_TEXT_LEN)
        return FALSE;
    memset(m_szAuthUser, 0, sizeof(m_szAuthUser));
    memset(m_szAuthPassword, 0, sizeof(m_szAuthPassword));
    memcpy(m_szAuthUser, pUser, dwUserLen);
    memcpy(m_szAuthPassword, pPassword, dwPasswordLen);
    return TRUE;
}

// Type 1 marks a leg used for OPTIONS: ProcessShutdown then reports NET_SIP_EVENT_OPTION_CLOSED
// instead of NET_SIP_EVENT_CLOSED. Nothing else here depends on the value.
void CSipConnection::SetConnectionType(u32 dwType)
{
    Log_Write(LOG_LEVEL_INF, "SetConnectionType %d", dwType);
    m_dwConnectionType = dwType;
}

i32 CSipConnection::SetLocalSdp(const char* pSdp)
{
    // strnlen stops at the limit, so a text without a terminator in its first SIP_BODY_MAX bytes
    // is refused without reading further. The SDP held before stays in that case, and the refusal
    // shows only in the last error, since the result is 0 either way.
    if (pSdp != nullptr && strnlen(pSdp, SIP_BODY_MAX) < SIP_BODY_MAX)
    {
        memset(m_szLocalSdp, 0, sizeof(m_szLocalSdp));
        ZEM_Strscpy(m_szLocalSdp, pSdp, sizeof(m_szLocalSdp));
    }
    else
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    }
    return 0;
}

// Tells whether the peer has left an INVITE or a 200 answer without reaction for too long. The
// clock starts in SendInvite or in AcceptInvite for an incoming call; a response or a valid ACK
// sets m_bPeerAnswered and ends the wait. A start tick of 0 means that no wait has begun.
BOOL CSipConnection::IsTimeout()
{
    if (m_dwWaitStartTick == 0 || m_bPeerAnswered)
        return FALSE;
    u32 dwLimit = m_pSipSession->GetTimeOutWord();
    // SIP_LEG_TIMEOUT_MS is the floor: the session's value counts only when it is larger.
    if (dwLimit <= SIP_LEG_TIMEOUT_MS)
        dwLimit = SIP_LEG_TIMEOUT_MS;
    // The unsigned subtraction stays right when the tick counter wraps. With a start of 0xFFFFFF00
    // and a present tick of 0x100 the difference is 0x200, or 512, not a huge or negative number.
    return (u32)(ZEM_GetTimeTick() - m_dwWaitStartTick) > dwLimit;
}

// Builds the URL in up to three appends: user and host, port, transport. Port 0 and an empty
// transport are left out. For user 101, host text h, port 5060 and udp the result is
// sip:101@h:5060;transport=udp.
void CSipConnection::MakeRouteUrl(char* pOut, u32 dwSize, const char* pUser, const char* pIp, u16 wPort,
                                  const char* pTransport)
{
    char szHost[80];
    SipHostText(pIp, szHost, sizeof(szHost));
    int n = pUser != nullptr && pUser[0] != '\0' ? snprintf(pOut, dwSize, "sip:%s@%s", pUser, szHost)
                                                 : snprintf(pOut, dwSize, "sip:%s", szHost);
    // snprintf returns the length it wanted to write, so after a cut n can reach or pass dwSize.
    // Without this test pOut + n would lie outside the buffer and dwSize - n would wrap to a large
    // size. The same test guards the transport below.
    if (wPort != 0 && n >= 0 && (u32)n < dwSize)
        n += snprintf(pOut + n, dwSize - (u32)n, ":%d", wPort);
    if (pTransport != nullptr && pTransport[0] != '\0' && n >= 0 && (u32)n < dwSize)
        snprintf(pOut + n, dwSize - (u32)n, ";transport=%s", pTransport);
}

// Fills the remote party's fields from a message: side 0 reads From, another value reads To. Names
// come from the SIP headers, but IP, port and transport come from the address info attached to the
// message, so m_szRemoteUrl follows the network address and not the host written in the header.
BOOL CSipConnection::ParseRemoteAddr(msg_t* msg, u32 dwSide)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    sip_t* sip = pSofia->SipObject(msg);
    const sip_addr_t* pAddr = sip == nullptr ? nullptr : dwSide == 0 ? sip->sip_from : sip->sip_to;
    if (pAddr == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const sip_contact_t* pContact = sip->sip_contact;
    const char* pUser = pAddr->a_url->url_user;
    // The user falls back to the Contact's user. The display name falls back to the Contact's
    // display and then to the user, so a caller with no display name is shown by its user part; if
    // all are missing, both become empty strings.
    if ((pUser == nullptr || pUser[0] == '\0') && pContact != nullptr)
        pUser = pContact->m_url->url_user;
    const char* pDisplay = pAddr->a_display;
    if ((pDisplay == nullptr || pDisplay[0] == '\0') && pContact != nullptr)
        pDisplay = pContact->m_display;
    if (pDisplay == nullptr || pDisplay[0] == '\0')
        pDisplay = pUser;
    if (pUser == nullptr)
        pUser = "";
    if (pDisplay == nullptr)
        pDisplay = "";
    const char* pHost = pAddr->a_url->url_host;
    // All three lengths are checked before the first copy, so a text that is too long is refused
    // whole instead of being cut, and none of the fields changes.
    if (strlen(pUser) >= sizeof(m_szRemoteUser) || strlen(pDisplay) >= sizeof(m_szRemoteDisplay) || pHost == nullptr
        || pHost[0] == '\0' || strlen(pHost) >= sizeof(m_szRemoteHost))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_Strscpy(m_szRemoteUser, pUser, sizeof(m_szRemoteUser));
    ZEM_Strscpy(m_szRemoteDisplay, pDisplay, sizeof(m_szRemoteDisplay));
    // Quotes are taken out because a display name may arrive as a quoted string, and the user goes
    // into the route URL, where a quote has no place.
    CSipSession::RemoveChar(m_szRemoteUser, '"');
    CSipSession::RemoveChar(m_szRemoteDisplay, '"');
    ZEM_Strscpy(m_szRemoteHost, pHost, sizeof(m_szRemoteHost));
    su_addrinfo_t* pInfo = pSofia->GetMsgAddrInfo(msg);
    ZEM_ADDR_T stAddr;
    if (pInfo == nullptr || pInfo->ai_addr == nullptr
        || ZEM_MakeAddr(pInfo->ai_addr, (u32)pInfo->ai_addrlen, &stAddr) != 0
        || ZEM_GetAddrStringEx(&stAddr, m_szRemoteIp, sizeof(m_szRemoteIp)) == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_wRemotePort = ZEM_GetAddrPort(&stAddr);
    // 17 and 6 are the IP protocol numbers of UDP and TCP. A value outside the three tested gives
    // an empty transport, and MakeRouteUrl then writes no transport parameter.
    const char* pTransport = pInfo->ai_protocol == 17 ? "udp" : pInfo->ai_protocol == 6 ? "tcp"
                           : pInfo->ai_protocol == 262 ? "tls" : "";
    ZEM_Strscpy(m_szTransport, pTransport, sizeof(m_szTransport));
    MakeRouteUrl(m_szRemoteUrl, sizeof(m_szRemoteUrl), m_szRemoteUser, m_szRemoteIp, m_wRemotePort, m_szTransport);
    return TRUE;
}

// Prepares the URLs for the given direction and creates the library leg that later requests are
// sent in. The message is the received INVITE for an incoming call, or a request carrying our own
// URI and Contact for an outgoing one. Returns -1 if the leg cannot be created; the connection
// then has no leg and ProcessInviteResponseInter and its siblings refuse to work.
i32 CSipConnection::Init(u32 dwDirection, msg_t* msg)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    m_dwDirection = dwDirection;
    sip_t* sip = pSofia->SipObject(msg);
    const sip_from_t* pFrom = nullptr;
    const sip_to_t* pTo = nullptr;
    char szText[SIP_URL_MAX];
    if (sip != nullptr && dwDirection == SIP_DIR_INCOMING)
    {
        ParseRemoteAddr(msg, 0);
        if (sip->sip_request != nullptr)
        {
            // The first UrlE call has no buffer and only yields the length; the second writes.
            // Demanding n below the buffer size keeps one byte for the terminator, and a URL that
            // does not fit leaves the field empty rather than cut. The same two steps recur below
            // and in ProcessReInvite.
            isize_t n = pSofia->UrlE(nullptr, 0, sip->sip_request->rq_url);
            // The URI the caller dialled becomes our Contact, which SendResponse and SendRequest
            // later put in their messages.
            if (n >= 0 && n < (isize_t)sizeof(m_szLocalContact))
                pSofia->UrlE(m_szLocalContact, sizeof(m_szLocalContact), sip->sip_request->rq_url);
        }
        // From and To are swapped for an incoming call: the leg's From is the local party, which
        // the received request names in its To. Without the swap, a BYE sent from here would name
        // the caller as its sender.
        pFrom = sip->sip_to;
        pTo = sip->sip_from;
    }
    else if (sip != nullptr && (dwDirection == SIP_DIR_OUTGOING || dwDirection == SIP_DIR_OPTIONS))
    {
        // OPTIONS has its own pair of fields, so its target and Contact do not overwrite those of
        // a call. SendRequest uses the pair only when both texts are set.
        char* pUrl = dwDirection == SIP_DIR_OUTGOING ? m_szRemoteUrl : m_szOptionRequestUrl;
        char* pContact = dwDirection == SIP_DIR_OUTGOING ? m_szLocalContact : m_szOptionContact;
        if (sip->sip_request != nullptr)
        {
            isize_t n = pSofia->UrlE(nullptr, 0, sip->sip_request->rq_url);
            if (n >= 0 && n < SIP_URL_MAX)
                pSofia->UrlE(pUrl, SIP_URL_MAX, sip->sip_request->rq_url);
        }
        if (sip->sip_contact != nullptr)
        {
            isize_t n = pSofia->UrlE(nullptr, 0, sip->sip_contact->m_url);
            if (n >= 0 && n < SIP_URL_MAX)
                pSofia->UrlE(pContact, SIP_URL_MAX, sip->sip_contact->m_url);
        }
        Log_Write(LOG_LEVEL_INF, "create m_leg request = [%s]", pUrl);
        Log_Write(LOG_LEVEL_INF, "create m_leg contact = [%s]", pContact);
        szText[0] = '\0';
        Log_Write(LOG_LEVEL_INF, "create m_leg from = [%s] to = [%s]", m_szCallToken, szText);
        pFrom = sip->sip_from;
        pTo = sip->sip_to;
    }
    if (pSofia->GetAgent() != nullptr)
        Log_Write(LOG_LEVEL_INF, "create m_leg agent = [0x%lX]", LogPtr(pSofia->GetAgent()));
    // Only call directions register ProcessRequest. A leg made for OPTIONS has no request
    // callback, as it only waits for an answer.
    nta_request_f* fnCallBack =
        (dwDirection == SIP_DIR_INCOMING || dwDirection == SIP_DIR_OUTGOING) ? &CSipConnection::ProcessRequest : nullptr;
    {
        // Calls that create library objects run under the interface's static lock; SendRequest and
        // the hand-built reply in SendResponse take the same one. The inner block releases it
        // before the logging and saving that follow.
        zem::zem_guard guard(CSofiaSipInterface::StaticLock());
        m_leg = pSofia->CreateCallLeg(fnCallBack, reinterpret_cast<nta_leg_magic_t*>(this),
                                      SOFIA_TAG_V(SOFIA_SIPTAG_FROM, pFrom), SOFIA_TAG_V(SOFIA_SIPTAG_TO, pTo),
                                      SOFIA_TAG_V(SOFIA_SIPTAG_CALL_ID, sip != nullptr ? sip->sip_call_id : nullptr),
                                      SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, m_pSipSession->GetUserAgent()),
                                      TAG_END());
    }
    if (m_leg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipConnection::Init create call leg fail", m_pSipSession->GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    Log_Write(LOG_LEVEL_INF, "[%d]CSipConnection::Init create call leg[0x%lX] succ", m_pSipSession->GetIndex(),
              LogPtr(m_leg));
    // The INVITE is kept because the answer is sent later, from AcceptInvite, and because its
    // Contact and Record-Route address the requests we send in the dialog.
    if (dwDirection == SIP_DIR_INCOMING)
        pSofia->SaveMsg(&m_pSavedMsg, msg);
    return 0;
}

// Accepts the session in a saved or given message. For an incoming call it sends the 200 with
// m_szLocalSdp, so SetLocalSdp has to come first; for an outgoing call it only saves and checks
// the peer's answer. Both ways leave the state at SIP_CON_PENDING. Returns 400 when the body is
// missing, empty or not below SIP_BODY_MAX.
i32 CSipConnection::AcceptInvite(msg_t* msg)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    // A null message means the one saved by Init or ProcessReInvite. The second test keeps the
    // saved message from being saved over itself.
    if (msg != nullptr && msg != m_pSavedMsg)
        pSofia->SaveMsg(&m_pSavedMsg, msg);
    sip_t* sip = pSofia->SipObject(m_pSavedMsg);
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_data == nullptr
        || sip->sip_payload->pl_len == 0 || sip->sip_payload->pl_len >= SIP_BODY_MAX)
        return 400;
    if (m_dwDirection == SIP_DIR_INCOMING)
    {
        // Clearing first matters: pl_data is copied by length without a terminator, and a shorter
        // SDP would otherwise keep the tail of a longer one before it.
        memset(m_szRemoteSdp, 0, sizeof(m_szRemoteSdp));
        memcpy(m_szRemoteSdp, sip->sip_payload->pl_data, sip->sip_payload->pl_len);
        // A 200 that sets up a dialog must carry a To tag. The tag is put in the saved message
        // first and then given to the leg, so that the answer and our later requests name the same
        // dialog.
        if (sip->sip_to != nullptr && sip->sip_to->a_tag == nullptr)
            pSofia->MsgHeaderAddTag((msg_common_t*)sip->sip_to);
        if (pSofia->NtaGetLegTag(m_leg) == nullptr && sip->sip_to != nullptr && sip->sip_to->a_tag != nullptr)
            pSofia->NtaLegTag(m_leg, sip->sip_to->a_tag);
        SendResponse(m_pSavedMsg, 200, SOFIA_TEXT(SOFIA_SIP_200_OK));
        // Records the number so that a repeat of this INVITE is recognised in ProcessRequestInter
        // and does not reach the host as a new offer.
        m_dwLastInviteCSeq = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0;
        // From here IsTimeout counts the time until the peer's ACK.
        m_dwWaitStartTick = ZEM_GetTimeTick();
        m_bPeerAnswered = 0;
    }
    m_dwConState = SIP_CON_PENDING;
    return 200;
}

// A 200 to an INVITE takes its own way, since it must carry our Contact and SDP; other answers go
// out with neither. Whatever the path, the result is 0.
i32 CSipConnection::SendResponse(msg_t* msg, i32 iStatus, const char* pPhrase)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    sip_t* sip = pSofia->SipObject(msg);
    sip_contact_t* pContact = pSofia->SipContactCreate(URL_STRING_MAKE(m_szLocalContact));
    if (iStatus == 200 && sip != nullptr && sip->sip_request != nullptr && sip->sip_request->rq_method == sip_method_invite)
    {
        // If the library still has the server transaction, the reply goes through it. Otherwise a
        // reply message is built by hand and sent from the request itself.
        nta_incoming_t* irq = pSofia->NtaIncomingFind(sip, sip->sip_via);
        if (irq != nullptr)
        {
            pSofia->NtaIncomingReply(irq, iStatus, pPhrase, SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                                     SOFIA_TAG_V(SOFIA_SIPTAG_CONTENT_TYPE_STR, "application/sdp"),
                                     SOFIA_TAG_V(SOFIA_SIPTAG_PAYLOAD_STR, m_szLocalSdp),
                                     SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, m_pSipSession->GetUserAgent()),
                                     TAG_END());
        }
        else
        {
            zem::zem_guard guard(CSofiaSipInterface::StaticLock());
            msg_t* pReply = pSofia->NtaMsgCreate(0);
            if (pReply != nullptr)
            {
                pSofia->SipAddTl(pReply, pSofia->SipObject(pReply), SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                                 SOFIA_TAG_V(SOFIA_SIPTAG_CONTENT_TYPE_STR, "application/sdp"),
                                 SOFIA_TAG_V(SOFIA_SIPTAG_PAYLOAD_STR, m_szLocalSdp), TAG_END());
                pSofia->SipReqReply(msg, pReply, iStatus, pPhrase, m_pSipSession->GetUserAgent());
            }
        }
    }
    else
    {
        pSofia->SipReqReply(msg, nullptr, iStatus, pPhrase, m_pSipSession->GetUserAgent());
    }
    // The Contact was made here and stays ours, so it is released after the reply has been handed
    // over, on all paths.
    pSofia->MsgHeaderFreeAll((msg_header_t*)pContact);
    return 0;
}

// Common sender for all requests of this leg. The method decides the callback, the body and
// whether a transaction is kept; the saved message, if there is one, decides the target, route and
// ACK numbering. ppSlot receives a kept transaction, which the caller then owns. pdwCSeq, when
// given for INFO or OPTIONS, asks for the answer to be tracked and receives the request's number.
BOOL CSipConnection::SendRequest(sip_method_t eMethod, const char* pMethodName, const void* pBody, u32 dwBodyLen,
                                 nta_outgoing_t** ppSlot, u32* pdwCSeq, u32 dwContentType, BOOL bHasBody)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    const char* pRouteUrl = m_szRemoteUrl;
    char* pReqUriOwned = nullptr;
    const char* pReqUri = m_szRemoteUrl;
    const char* pContactText = m_szLocalContact;
    BOOL bStateless = TRUE;
    nta_response_f* fnCallBack = nullptr;
    sip_route_t* pRoute = nullptr;
    sip_cseq_t* pCSeq = nullptr;
    const char* pBranch = nullptr;
    sip_content_type_t* pContentType = nullptr;
    sip_payload_t* pPayload = nullptr;
    msg_header_t* pAuth = nullptr;
    msg_header_t* pProxyAuth = nullptr;

    sip_t* pSaved = pSofia->SipObject(m_pSavedMsg);
    if (pSaved != nullptr)
    {
        Log_Write(LOG_LEVEL_INF, "Return message===========!!!");
        if (pSaved->sip_contact != nullptr)
        {
            // Within a dialog the request URI is the peer's Contact, while the packet is still
            // sent to m_szRemoteUrl. A first INVITE has no saved message, so both are the remote
            // URL. The string belongs to us and is freed after sending.
            pReqUriOwned = pSofia->GetHomeString(pSaved->sip_contact->m_url);
            if (pReqUriOwned != nullptr)
                pReqUri = pReqUriOwned;
        }
        // The callee uses the Record-Route list in the order received, the caller uses it
        // reversed, as SIP demands. For proxies A then B in the header, an incoming leg routes A,
        // B and an outgoing one B, A.
        if (pSaved->sip_record_route != nullptr)
            pRoute = m_dwDirection == SIP_DIR_INCOMING ? (sip_route_t*)pSaved->sip_record_route
                                                       : pSofia->SipRouteReverse(pSaved->sip_record_route);
        if (eMethod == sip_method_ack && pSaved->sip_via != nullptr && pSaved->sip_cseq != nullptr)
        {
            pBranch = pSaved->sip_via->v_branch;
            // An ACK must repeat the CSeq number of the INVITE it confirms and not take the leg's
            // next one. If the saved 200 answers INVITE number 7, the ACK goes out as 7 ACK. The
            // saved message must therefore be that answer before SendAck is called.
            pCSeq = pSofia->SipCSeqCreate(pSaved->sip_cseq->cs_seq, sip_method_ack, "ACK");
        }
    }
    if (eMethod == sip_method_invite)
    {
        fnCallBack = &CSipConnection::ProcessInviteResponse;
        bStateless = FALSE;
        pContentType = pSofia->SipContentTypeMake("application/sdp");
        // The SDP is passed as an argument and not as the format, so a percent sign in it is sent
        // as it stands.
        pPayload = pSofia->SipPayloadFormat("%s", m_szLocalSdp);
    }
    else if (eMethod == sip_method_info || eMethod == sip_method_options)
    {
        // Without a place for the CSeq nobody can match the answer, so the request goes out
        // stateless with no callback and its answer raises no event.
        if (pdwCSeq != nullptr)
        {
            fnCallBack = eMethod == sip_method_info ? &CSipConnection::ProcessInfoResponse
                                                    : &CSipConnection::ProcessOptionResponse;
            bStateless = FALSE;
        }
        if (bHasBody)
        {
            // The body goes out with its length: zero bytes survive.
            pPayload = pSofia->SipPayloadMake(pBody, dwBodyLen);
            pContentType = pSofia->SipContentTypeMake(SipContentTypeText(dwContentType));
        }
        if (eMethod == sip_method_options && m_szOptionRequestUrl[0] != '\0' && m_szOptionContact[0] != '\0')
        {
            // Replaces the dialog's target, request URI and Contact with those stored by Init for
            // SIP_DIR_OPTIONS.
            pRouteUrl = pReqUri = m_szOptionRequestUrl;
            pContactText = m_szOptionContact;
        }
    }
    sip_contact_t* pContact = pSofia->SipContactCreate(URL_STRING_MAKE(pContactText));
    // Credentials are added only after a challenge has been stored by ProcessInviteResponseInter.
    // m_dwAuthType falls back to 0 once the call is accepted, so the ACK for an authenticated
    // INVITE still carries them and later requests do not.
    if (m_dwAuthType != 0 && m_pAuthRealm != nullptr && m_pAuthNonce != nullptr && m_pAuthScheme != nullptr)
    {
        char szUri[SIP_URL_MAX];
        snprintf(szUri, sizeof(szUri), "sip:%s", m_pAuthRealm);
        // The realm may be held with its quotes; with the realm "pbx" the text becomes sip:pbx.
        CSipSession::RemoveChar(szUri, '"');
        char* pText = m_pSipSession->MakeAuthString(m_szAuthUser, m_szAuthPassword, szUri, pMethodName, m_pAuthScheme,
                                                   m_pAuthRealm, m_pAuthNonce);
        if (pText != nullptr)
        {
            // Type 1 goes into Authorization, which answers a 401; the other type goes into
            // Proxy-Authorization.
            if (m_dwAuthType == 1)
                pAuth = pSofia->SipAuthMake(1, pText);
            else
                pProxyAuth = pSofia->SipAuthMake(2, pText);
            pSofia->SuFree(pText);
        }
    }
    if (pRoute != nullptr)
        Log_Write(LOG_LEVEL_INF, "SendRequest routeUrl = [%s]  sip_route = [%s]", pRouteUrl,
                  pRoute->r_url->url_host != nullptr ? pRoute->r_url->url_host : "");
    nta_outgoing_t* orq = nullptr;
    {
        zem::zem_guard guard(CSofiaSipInterface::StaticLock());
        orq = pSofia->NtaOutgoingCreate(
            m_leg, fnCallBack, fnCallBack != nullptr ? reinterpret_cast<nta_outgoing_magic_t*>(this) : nullptr,
            URL_STRING_MAKE(pRouteUrl), eMethod, pMethodName, URL_STRING_MAKE(pReqUri),
            SOFIA_TAG_V(SOFIA_NTATAG_STATELESS, bStateless), SOFIA_TAG_V(SOFIA_SIPTAG_CSEQ, pCSeq),
            SOFIA_TAG_V(SOFIA_NTATAG_BRANCH_KEY, pBranch), SOFIA_TAG_V(SOFIA_SIPTAG_ROUTE, pRoute),
            SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact), SOFIA_TAG_V(SOFIA_SIPTAG_CONTENT_TYPE, pContentType),
            SOFIA_TAG_V(SOFIA_SIPTAG_PAYLOAD, pPayload), SOFIA_TAG_V(SOFIA_SIPTAG_AUTHORIZATION, pAuth),
            SOFIA_TAG_V(SOFIA_SIPTAG_PROXY_AUTHORIZATION, pProxyAuth),
            SOFIA_TAG_V(SOFIA_SIPTAG_MAX_FORWARDS_STR, "70"),
            SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, m_pSipSession->GetUserAgent()), TAG_END());
    }
    Log_Write(LOG_LEVEL_INF, "SendRequest leg = [0x%lX]!!", LogPtr(m_leg));
    // The headers are released only now because the tags above lend them to the create call. Null
    // entries, for headers the method does not use, take the same path.
    pSofia->MsgHeaderFreeAll((msg_header_t*)pContact);
    pSofia->MsgHeaderFreeAll((msg_header_t*)pCSeq);
    pSofia->MsgHeaderFreeAll((msg_header_t*)pContentType);
    pSofia->MsgHeaderFreeAll((msg_header_t*)pPayload);
    pSofia->MsgHeaderFreeAll(pAuth);
    pSofia->MsgHeaderFreeAll(pProxyAuth);
    // An incoming leg's route is the saved message's own Record-Route and must not be freed here.
    // The reversed copy made for the other directions is ours. The test has to mirror the choice
    // made where pRoute is set.
    if (pRoute != nullptr && m_dwDirection != SIP_DIR_INCOMING)
        pSofia->MsgHeaderFreeAll((msg_header_t*)pRoute);
    if (pReqUriOwned != nullptr)
        pSofia->SuFree(pReqUriOwned);
    if (orq == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "send ack error!!");
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return FALSE;
    }
    if ((eMethod == sip_method_info || eMethod == sip_method_options) && pdwCSeq != nullptr)
    {
        // The function is looked up at run time, so it may be absent; the caller's number then
        // stays untouched.
        auto pfnCSeq = SOFIA_FN(SOFIA_NTA_OUTGOING_CSEQ, nta_outgoing_cseq);
        if (pfnCSeq != nullptr)
            *pdwCSeq = pfnCSeq(orq);
        Log_Write(LOG_LEVEL_INF, "Send INFO|OPTION Cseq = %d", pdwCSeq != nullptr ? *pdwCSeq : 0);
    }
    // ACK, BYE and untracked requests wait for nothing, so their handle is given up as soon as the
    // request has been sent.
    if (bStateless)
    {
        pSofia->NtaOutgoingDestroy(orq);
        return TRUE;
    }
    // A tracked INFO has no caller slot and goes into the table of this leg, since several can be
    // open together. With no free entry its transaction is destroyed at once and its answer is not
    // reported; the result is still TRUE, as the request has gone out.
    if (ppSlot != nullptr)
        *ppSlot = orq;
    else if (eMethod == sip_method_info && !addOutgoing(orq))
        pSofia->NtaOutgoingDestroy(orq);
    return TRUE;
}

// Starts a call, or renegotiates one that is established. The text is copied up to its first zero
// byte or dwLen, whichever comes first. A leg in use for OPTIONS is refused.
BOOL CSipConnection::SendInvite(const char* pSdp, u32 dwLen)
{
    if (m_dwConState == SIP_CON_OPTIONS)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    m_dwDirection = SIP_DIR_OUTGOING;
    if (pSdp == nullptr || dwLen >= SIP_BODY_MAX)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The buffer is cleared before the copy, so pSdp must not point into m_szLocalSdp: the SDP
    // would be wiped before it is read. The authentication retry passes a local copy for that
    // reason.
    memset(m_szLocalSdp, 0, sizeof(m_szLocalSdp));
    memcpy(m_szLocalSdp, pSdp, strnlen(pSdp, dwLen));
    // The slot holds one transaction. The former one is released before SendRequest writes the new
    // handle, or it could no longer be reached.
    if (m_pInviteOrq != nullptr)
    {
        m_pSipSession->GetSofia()->NtaOutgoingDestroy(m_pInviteOrq);
        m_pInviteOrq = nullptr;
    }
    if (SendRequest(sip_method_invite, "INVITE", nullptr, 0, &m_pInviteOrq, nullptr, 0, FALSE))
    {
        // An established call keeps its state during a re-INVITE. ProcessInviteResponseInter reads
        // that state to tell a re-INVITE's answer from a first one.
        if (m_dwConState != SIP_CON_ESTABLISHED)
            m_dwConState = SIP_CON_PENDING;
        m_dwWaitStartTick = ZEM_GetTimeTick();
        return TRUE;
    }
    // The shutdown comes before the last error is set, so the caller sees the INVITE failure and
    // not an error left by SendRequest or by the teardown.
    ProcessShutdown(487);
    Log_Write(LOG_LEVEL_ERR, "[%d]CSipConnection::SendInvite fail", m_pSipSession->GetIndex());
    Pellum_SetLastError(OSTRIX_ERR_SIP_INVITE_FAILED);
    return FALSE;
}

// Confirms the 200 held in m_pSavedMsg. ProcessInviteResponseInter saves that answer first, since
// the ACK takes its number and target from it.
i32 CSipConnection::SendAck()
{
    SendRequest(sip_method_ack, "ACK", nullptr, 0, nullptr, nullptr, 0, FALSE);
    return 0;
}

// Must run while the leg and the saved message still exist, as SendRequest reads both;
// ProcessShutdown calls it ahead of its cleanup.
i32 CSipConnection::SendBye()
{
    SendRequest(sip_method_bye, "BYE", nullptr, 0, nullptr, nullptr, 0, FALSE);
    return 0;
}

// Sends data inside an established call. The body flag is TRUE even for length 0, so a content
// type goes out with an empty body too. With pdwCSeq the answer comes back as NET_SIP_EVENT_INFO
// carrying the same number.
BOOL CSipConnection::SendInfo(const void* pBody, u32 dwLen, u32* pdwCSeq, u32 dwContentType)
{
    if (m_dwConState != SIP_CON_ESTABLISHED)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipConnection, send info order error", m_pSipSession->GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return SendRequest(sip_method_info, "INFO", pBody, dwLen, nullptr, pdwCSeq, dwContentType, TRUE);
}

// Asks the peer for its state, inside or outside a call. A leg that is not established moves to
// SIP_CON_OPTIONS, which bars SendInvite. Unlike SendInfo, an empty body sends neither payload nor
// content type.
BOOL CSipConnection::SendOptions(const void* pBody, u32 dwLen, u32* pdwCSeq, u32 dwContentType)
{
    m_dwDirection = SIP_DIR_OPTIONS;
    if (m_dwConState != SIP_CON_ESTABLISHED)
        m_dwConState = SIP_CON_OPTIONS;
    // OPTIONS shares the slot of the INVITE, so a transaction still held there is released first.
    if (m_pInviteOrq != nullptr)
    {
        m_pSipSession->GetSofia()->NtaOutgoingDestroy(m_pInviteOrq);
        m_pInviteOrq = nullptr;
    }
    return SendRequest(sip_method_options, "OPTIONS", pBody, dwLen, &m_pInviteOrq, pdwCSeq, dwContentType, dwLen != 0);
}

// The one way a leg ends. It tells the peer in the manner the state calls for, releases the
// library objects and then raises one closing event with iStatus. The order matters: the messages
// need the leg and the saved message, and the event comes last, when nothing of the dialog is
// left.
void CSipConnection::ProcessShutdown(i32 iStatus)
{
    Log_Write(LOG_LEVEL_INF, "ProcessShutdown in conState=%d, direction=%d, status=%d", m_dwConState, m_dwDirection,
              iStatus);
    // A leg that never started or has ended does nothing here, so repeated calls, such as one
    // after a BYE and one from the destructor, raise a single closing event.
    if (m_dwConState == SIP_CON_IDLE || m_dwConState == SIP_CON_ENDED)
        return;
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    if (m_bEndedByPeer)
    {
        // The peer ended the dialog itself.
    }
    else if (m_dwConState == SIP_CON_ESTABLISHED)
    {
        SendBye();
    }
    else if (m_dwConState == SIP_CON_PENDING && m_dwDirection == SIP_DIR_INCOMING && m_pSavedMsg != nullptr)
    {
        Log_Write(LOG_LEVEL_INF, "requestReply 603 error!!");
        SendResponse(m_pSavedMsg, 603, SOFIA_TEXT(SOFIA_SIP_603_DECLINE));
    }
    else if (m_dwConState == SIP_CON_PENDING && m_dwDirection == SIP_DIR_OUTGOING && m_pInviteOrq != nullptr)
    {
        Log_Write(LOG_LEVEL_INF, "send cancel!!");
        pSofia->NtaOutgoingCancel(m_pInviteOrq);
    }
    // Set before the cleanup and the event, so a call that comes back here from the host's handler
    // returns at the check above.
    m_dwConState = SIP_CON_ENDED;
    if (m_pInviteOrq != nullptr)
    {
        pSofia->NtaOutgoingDestroy(m_pInviteOrq);
        m_pInviteOrq = nullptr;
    }
    if (m_leg != nullptr)
    {
        pSofia->NtaNtaLegDestroy(m_leg);
        m_leg = nullptr;
    }
    if (m_pSavedMsg != nullptr)
    {
        pSofia->MsgDestroy(m_pSavedMsg);
        m_pSavedMsg = nullptr;
    }
    NET_SIP_EVENT_PARAM* pEvent = CSipSession::NewEventParam(m_szCallToken);
    if (pEvent != nullptr)
    {
        if (m_dwConnectionType == 1)
            Log_Write(LOG_LEVEL_INF, "ProcessShutdown option con!!");
        Log_Write(LOG_LEVEL_INF, "ProcessShutdown call back start!!");
        m_pSipSession->RaiseEvent(m_dwConnectionType == 1 ? NET_SIP_EVENT_OPTION_CLOSED : NET_SIP_EVENT_CLOSED, iStatus,
                                  pEvent);
        Log_Write(LOG_LEVEL_INF, "ProcessShutdown call back stop!!");
        CSipSession::DeleteEventParam(pEvent);
    }
}

// Static entry for the library, which hands back the context given to CreateCallLeg. The returned
// number is the status the library answers with; 0 makes it send nothing.
int CSipConnection::ProcessRequest(nta_leg_magic_t* pContext, nta_leg_t* leg, nta_incoming_t* irq, const sip_t* sip)
{
    if (pContext == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection sip context is NULL");
        return 0;
    }
    return reinterpret_cast<CSipConnection*>(pContext)->ProcessRequestInter(leg, irq, sip);
}

// Static entry for answers to our INVITE. NoteResponse is told of the transaction before the
// member function runs, because that function may destroy it in a retry or a shutdown.
int CSipConnection::ProcessInviteResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip)
{
    if (pContext == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection sip context is NULL");
        return 0;
    }
    auto* pThis = reinterpret_cast<CSipConnection*>(pContext);
    pThis->m_pSipSession->GetSofia()->NoteResponse(orq);
    return pThis->ProcessInviteResponseInter(orq, sip);
}

int CSipConnection::ProcessInfoResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip)
{
    Log_Write(LOG_LEVEL_INF, "ProcessInfoResponse in context = 0x%lX and orq = 0x%lX", LogPtr(pContext), LogPtr(orq));
    if (pContext == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection sip context is NULL");
        return 0;
    }
    auto* pThis = reinterpret_cast<CSipConnection*>(pContext);
    pThis->m_pSipSession->GetSofia()->NoteResponse(orq);
    return pThis->ProcessInfoResponseInter(orq, sip);
}

int CSipConnection::ProcessOptionResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip)
{
    Log_Write(LOG_LEVEL_INF, "ProcessOptionResponse in context = 0x%lX and orq = 0x%lX", LogPtr(pContext), LogPtr(orq));
    if (pContext == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection sip context is NULL");
        return 0;
    }
    auto* pThis = reinterpret_cast<CSipConnection*>(pContext);
    pThis->m_pSipSession->GetSofia()->NoteResponse(orq);
    return pThis->ProcessOptionResponseInter(orq, sip);
}

// Handles a request received inside this leg. The message obtained from the transaction is held
// for the whole method and released on both ways out. The return value is the status for the
// library to answer with.
int CSipConnection::ProcessRequestInter(nta_leg_t* leg, nta_incoming_t* irq, const sip_t* sip)
{
    (void)leg;
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    msg_t* msg = pSofia->GetIncomingMsg(irq);
    if (msg == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CSipConnection::ProcessRequestInter ");
    pSofia->NoteDelivered(msg);
    i32 iMethod = sip != nullptr && sip->sip_request != nullptr ? sip->sip_request->rq_method : 0;
    Log_Write(LOG_LEVEL_INF, "CSipConnection::ProcessRequestInter request=%d status=%d", iMethod, m_dwConState);
    if (CSipSession::BodyShorterThanLength(sip))
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection::ProcessRequestInter, Content-Length above the body's bytes");
        if (msg != nullptr)
            pSofia->MsgDestroy(msg);
        // An ACK is never answered in SIP, so a malformed one is dropped with 0 where other
        // requests get 400.
        return iMethod == sip_method_ack ? 0 : 400;
    }
    // 200 is the default: BYE, CANCEL, INFO and methods without a branch of their own are answered
    // with it.
    int iRet = 200;
    if (iMethod == sip_method_invite)
    {
        u32 dwCSeq = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0;
        // A CSeq equal to the last one is a repeat of an INVITE already handled; it returns 0 and
        // raises no event. After number 5, another 5 stops here while 6 goes on to the host. A
        // last value of 0 means that none has been recorded, so it matches nothing.
        if (m_dwLastInviteCSeq != 0 && dwCSeq == m_dwLastInviteCSeq)
        {
            Log_Write(LOG_LEVEL_INF, "CSipConnection::ProcessRequestInter the same invite package!!");
            iRet = 0;
        }
        else
        {
            if (dwCSeq > m_dwLastInviteCSeq)
                m_dwLastInviteCSeq = dwCSeq;
            // Read before the state changes below. An established call stays established while its
            // re-INVITE is handled, and it gets no 100 and no state change.
            BOOL bEstablished = m_dwConState == SIP_CON_ESTABLISHED;
            if (!bEstablished)
            {
                pSofia->NtaIncomingReply(irq, 100, SOFIA_TEXT(SOFIA_SIP_100_TRYING), TAG_END());
                Log_Write(LOG_LEVEL_INF, "CSipConnection::ProcessRequestInter return 100 trying!!");
                m_dwConState = SIP_CON_PENDING;
            }
            m_dwDirection = SIP_DIR_INCOMING;
            i32 iStatus = ProcessReInvite(msg);
            if (iStatus != 200)
            {
                ProcessShutdown(iStatus);
                iRet = iStatus;
            }
            else if (bEstablished)
            {
                Log_Write(LOG_LEVEL_INF, "CSipConnection::ProcessRequestInter return 0!!");
                // For a re-INVITE that the host accepted, no answer is sent by this method and 0
                // keeps the library from sending one.
                iRet = 0;
            }
            else
            {
                SendResponse(msg, 200, SOFIA_TEXT(SOFIA_SIP_200_OK));
                Log_Write(LOG_LEVEL_INF, "CSipConnection::ProcessRequestInter request  200OK!!");
                iRet = 200;
            }
        }
    }
    else if (iMethod == sip_method_ack)
    {
        ProcessAck();
    }
    else if (iMethod == sip_method_cancel || iMethod == sip_method_bye)
    {
        // The flag goes up before the shutdown so that no BYE, CANCEL or 603 is sent back to a
        // peer that has just ended the call.
        m_bEndedByPeer = 1;
        ProcessShutdown(487);
    }
    else if (iMethod == sip_method_info)
    {
        ProcessInfo(msg);
    }
    if (msg != nullptr)
        pSofia->MsgDestroy(msg);
    return iRet;
}

// Passes a new offer to the host and returns the host's verdict: 200 accepts, another value makes
// ProcessRequestInter end the call with it. A missing or oversized body gives 400; a lack of
// memory or an unusable Contact gives 500 without asking the host.
i32 CSipConnection::ProcessReInvite(msg_t* msg)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    // Saved before the event, so the message is at hand for an AcceptInvite with null and for the
    // target of later requests.
    if (msg != nullptr)
        pSofia->SaveMsg(&m_pSavedMsg, msg);
    sip_t* sip = pSofia->SipObject(m_pSavedMsg);
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_len >= SIP_BODY_MAX)
        return 400;
    // Created without our call token: the event is named by the message's own Call-ID, provided
    // that it fits.
    NET_SIP_EVENT_PARAM* pEvent = CSipSession::NewEventParam(nullptr);
    if (pEvent == nullptr)
        return 500;
    if (sip->sip_call_id != nullptr && strlen(sip->sip_call_id->i_id) < sizeof(pEvent->szCallID))
        ZEM_Strscpy(pEvent->szCallID, sip->sip_call_id->i_id, sizeof(pEvent->szCallID));
    memcpy(pEvent->unArea.stText.unData.szSdp, sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    Log_Write(LOG_LEVEL_INF, "Call back re-invite SDP information,sdp len[%d],strlen[%d]!!", (int)sip->sip_payload->pl_len,
              (int)strlen(pEvent->unArea.stText.unData.szSdp));
    // The Contact is where later requests of the dialog are sent, so an offer without scheme or
    // host in it is turned down. The event has to be deleted on this way out too.
    if (sip->sip_contact == nullptr || sip->sip_contact->m_url->url_scheme == nullptr
        || sip->sip_contact->m_url->url_host == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessReInvite m_url param error");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        CSipSession::DeleteEventParam(pEvent);
        return 500;
    }
    if (sip->sip_from != nullptr)
    {
        isize_t n = pSofia->UrlE(nullptr, 0, sip->sip_from->a_url);
        if (n >= 0 && n < (isize_t)sizeof(pEvent->unArea.stText.szText))
            pSofia->UrlE(pEvent->unArea.stText.szText, sizeof(pEvent->unArea.stText.szText), sip->sip_from->a_url);
    }
    if (sip->sip_user_agent != nullptr && sip->sip_user_agent->g_string != nullptr
        && strlen(sip->sip_user_agent->g_string) < sizeof(pEvent->szUserAgent))
        ZEM_Strscpy(pEvent->szUserAgent, sip->sip_user_agent->g_string, sizeof(pEvent->szUserAgent));
    i32 iStatus = m_pSipSession->RaiseEvent(NET_SIP_EVENT_INVITE, 200, pEvent);
    Log_Write(LOG_LEVEL_INF, "ProcessReInvite call back[%d], connectionState[%d]!!", iStatus, m_dwConState);
    CSipSession::DeleteEventParam(pEvent);
    return iStatus;
}

// Turns an incoming call from pending to established and reports it. Returns 1 if the ACK was
// taken and 0 if it came out of order.
i32 CSipConnection::ProcessAck()
{
    if (m_pSipSession == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection ProcessAck sip session is NULL");
        return 0;
    }
    // Only the ACK that follows our 200 fits here. A second ACK finds the state established and is
    // dropped, so NET_SIP_EVENT_CONNECTED is not raised twice for one call.
    if (m_dwDirection != SIP_DIR_INCOMING || m_dwConState != SIP_CON_PENDING || m_pSavedMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipConnection::ProcessAck msg out of order", m_pSipSession->GetIndex());
        return 0;
    }
    // Ends the wait watched by IsTimeout. Both fields are set before the event, so the host may
    // already call SendInfo from its handler; they stay set when no event can be allocated.
    m_bPeerAnswered = 1;
    m_dwConState = SIP_CON_ESTABLISHED;
    NET_SIP_EVENT_PARAM* pEvent = CSipSession::NewEventParam(m_szCallToken);
    if (pEvent == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection ProcessAck is resource full!!");
        return 1;
    }
    Log_Write(LOG_LEVEL_INF, "CSipConnection ProcessAck fnEventCallBack start!!");
    m_pSipSession->RaiseEvent(NET_SIP_EVENT_CONNECTED, 200, pEvent);
    Log_Write(LOG_LEVEL_INF, "CSipConnection ProcessAck fnEventCallBack stop!!");
    CSipSession::DeleteEventParam(pEvent);
    return 1;
}

// Reports a message's body and content type to the host, for INFO in both directions and for
// answers to OPTIONS. The event only points at the texts: the type lies on this stack and the body
// inside the message, so the host has to copy what it wants to keep before its handler returns.
BOOL CSipConnection::RaiseBodyEvent(i32 iType, const sip_t* sip, u32 dwCSeq, const char* pTooLongLog)
{
    NET_SIP_EVENT_PARAM* pEvent = CSipSession::NewEventParam(m_szCallToken);
    if (pEvent == nullptr)
        return FALSE;
    char szType[SIP_CONTENT_TYPE_MAX];
    memset(szType, 0, sizeof(szType));
    NET_SIP_BODY_INFO* pBody = &pEvent->unArea.stBody;
    if (sip->sip_content_type != nullptr && sip->sip_content_type->c_type != nullptr)
    {
        size_t n = strlen(sip->sip_content_type->c_type);
        // A type that does not fit with its terminator cancels the whole event instead of being
        // cut; pTooLongLog names the caller in the log.
        if (n >= sizeof(szType))
        {
            Log_Write(LOG_LEVEL_ERR, "%s[%d]", pTooLongLog, (int)n);
            CSipSession::DeleteEventParam(pEvent);
            return FALSE;
        }
        memcpy(szType, sip->sip_content_type->c_type, n);
        pBody->pContentType = szType;
        pBody->dwContentTypeLen = (u32)n;
    }
    // The body is passed with its length and is not zero-terminated here, so binary data survives.
    // One of SIP_BODY_MAX bytes or more is left out while the event is still raised.
    if (sip->sip_payload != nullptr && sip->sip_payload->pl_len < SIP_BODY_MAX)
    {
        pBody->pBody = sip->sip_payload->pl_data;
        pBody->dwBodyLen = (u32)sip->sip_payload->pl_len;
    }
    pBody->dwCSeq = dwCSeq;
    m_pSipSession->RaiseEvent(iType, 200, pEvent);
    CSipSession::DeleteEventParam(pEvent);
    return TRUE;
}

// Reports the peer's INFO. One without body or content type is logged and dropped with 0; the
// caller does not use the result, so the peer gets 200 all the same.
i32 CSipConnection::ProcessInfo(msg_t* msg)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    sip_t* sip = pSofia->SipObject(msg);
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_payload->pl_len == 0 || sip->sip_content_type == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipConnection::ProcessInfo error info msg", m_pSipSession->GetIndex());
        return 0;
    }
    Log_Write(LOG_LEVEL_DBG, "ProcessInfo dwContentLen=%d", (int)sip->sip_payload->pl_len);
    Log_Write(LOG_LEVEL_INF, "[%d]CSipConnection::ProcessInfo callback start!", m_pSipSession->GetIndex());
    u32 dwCSeq = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0;
    // The event carries CSeq 0, the message's real number only goes to the log. Answers to our own
    // INFO use the same event type with their number, which lets the host tell the two apart.
    if (!RaiseBodyEvent(NET_SIP_EVENT_INFO, sip, 0, "ProcessInfo ContentType is Too long"))
        return 0;
    Log_Write(LOG_LEVEL_INF, "[%d]CSipConnection::ProcessInfo callback stop, Cseq=[%d]!!", m_pSipSession->GetIndex(),
              dwCSeq);
    return 1;
}

// Moves an outgoing call on by the answer to its INVITE: 200 confirms it, a first 401 or 407
// repeats it with credentials, and other answers from 300 up end it. A missing leg means that the
// call has been shut down already, so the answer is ignored.
int CSipConnection::ProcessInviteResponseInter(nta_outgoing_t* orq, const sip_t* sip)
{
    CSofiaSipInterface* pSofia = m_pSipSession->GetSofia();
    if (m_leg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection sip session is null or leg is null");
        return 0;
    }
    if (sip == nullptr || sip->sip_status == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "msg == null || msg_org == null");
        return 0;
    }
    i32 iStatus = sip->sip_status->st_status;
    // Any response is the peer's answer: a callee that rings (180) is no
    // longer waited for, its final status ends the call whenever it comes.
    m_bPeerAnswered = 1;
    if (iStatus < 200)
        return 0;
    msg_t* msg = pSofia->NtaOutgoingGetReponse(orq);
    msg_t* req = pSofia->NtaOutgoingGetRequest(orq);
    Log_Write(LOG_LEVEL_DBG, "ProcessInviteResponseInter status = %d, request=%d dwSceq=%u contentLen=%d", iStatus,
              sip->sip_cseq != nullptr ? sip->sip_cseq->cs_method : 0, sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0,
              sip->sip_payload != nullptr ? (int)sip->sip_payload->pl_len : 0);
    if (msg == nullptr || req == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "msg == null || msg_org == null");
    }
    else if (iStatus == 200)
    {
        NET_SIP_EVENT_PARAM* pEvent = CSipSession::NewEventParam(m_szCallToken);
        if (pEvent == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "lpstruEventParam == NULL");
        }
        else
        {
            if (sip->sip_payload != nullptr && sip->sip_payload->pl_len < SIP_BODY_MAX)
            {
                memset(m_szRemoteSdp, 0, sizeof(m_szRemoteSdp));
                memcpy(m_szRemoteSdp, sip->sip_payload->pl_data, sip->sip_payload->pl_len);
                Log_Write(LOG_LEVEL_INF, "SDP info length is:%d", (int)sip->sip_payload->pl_len);
            }
            const char* pServer = sip->sip_server != nullptr ? sip->sip_server->g_string
                                : sip->sip_user_agent != nullptr ? sip->sip_user_agent->g_string : nullptr;
            if (pServer != nullptr && strlen(pServer) < sizeof(pEvent->unArea.stAnswer.szServer))
                ZEM_Strscpy(pEvent->unArea.stAnswer.szServer, pServer, sizeof(pEvent->unArea.stAnswer.szServer));
            Log_Write(LOG_LEVEL_INF, "ProcessInviteResponseInter conState=%d", m_dwConState);
            // Noted before AcceptInvite, which sets the state to pending and would hide the
            // difference.
            BOOL bReInvite = m_dwConState == SIP_CON_ESTABLISHED;
            i32 iAccept = 200;
            if (!bReInvite)
            {
                // The peer's tag from the first answer completes the dialog. It must be in the leg
                // before SendAck, or the ACK and a later BYE would go out without a To tag.
                if (pSofia->NtaGetLegRTag(m_leg) == nullptr && sip->sip_to != nullptr && sip->sip_to->a_tag != nullptr)
                    pSofia->NtaLegRTag(m_leg, sip->sip_to->a_tag);
                iAccept = AcceptInvite(msg);
                if (iAccept != 200)
                {
                    Log_Write(LOG_LEVEL_INF, "ProcessInviteResponseInter ProcessShutdown 3");
                    ProcessShutdown(iAccept);
                }
            }
            else
            {
                Log_Write(LOG_LEVEL_INF, "ProcessInviteResponseInter call re-invite back!!");
                // The new answer replaces the saved one so that the ACK takes the number of the
                // re-INVITE and not that of the first INVITE.
                pSofia->SaveMsg(&m_pSavedMsg, msg);
            }
            if (iAccept == 200)
            {
                memcpy(pEvent->unArea.stAnswer.szSdp, m_szRemoteSdp, sizeof(pEvent->unArea.stAnswer.szSdp));
                // The host decides on the peer's SDP before the ACK is sent; a result other than
                // 200 ends the call with that status.
                i32 iRet = m_pSipSession->RaiseEvent(NET_SIP_EVENT_ANSWERED, 200, pEvent);
                if (iRet != 200)
                {
                    Log_Write(LOG_LEVEL_INF, bReInvite ? "ProcessInviteResponseInter ProcessShutdown 1"
                                                       : "ProcessInviteResponseInter ProcessShutdown 4");
                    ProcessShutdown(iRet);
                }
                else
                {
                    SendAck();
                    m_dwConState = SIP_CON_ESTABLISHED;
                    // The credentials have done their work. Resetting the type takes them out of
                    // later requests and lets a later INVITE answer a new challenge.
                    m_dwAuthType = 0;
                    if (!bReInvite)
                        m_pSipSession->RaiseEvent(NET_SIP_EVENT_CONNECTED, 200, pEvent);
                }
            }
            CSipSession::DeleteEventParam(pEvent);
        }
    }
    else if (iStatus == 401 || iStatus == 407)
    {
        Log_Write(LOG_LEVEL_INF, "Auth type=%d nameLen=%d passwordLen=%d", m_dwAuthType, (int)strlen(m_szAuthUser),
                  (int)strlen(m_szAuthPassword));
        // One try is made for each challenge. A type other than 0 means that credentials have
        // already been sent, so a 401 followed by another 401 ends the call with 505 instead of
        // looping. The same status is used if no user or password was set.
        if (m_dwAuthType == 0 && m_szAuthUser[0] != '\0' && m_szAuthPassword[0] != '\0')
        {
            // The challenge's texts are copied: the answer goes with its transaction.
            if (m_pSipSession->GetAuthInfo(msg, &m_dwAuthType, m_szAuthScheme, m_szAuthRealm, m_szAuthNonce,
                                           SIP_AUTH_CHALLENGE_LEN))
            {
                m_pAuthScheme = m_szAuthScheme;
                m_pAuthRealm = m_szAuthRealm;
                m_pAuthNonce = m_szAuthNonce;
                // Both messages are released here because this branch returns before the common
                // release at the end, and SendInvite destroys the transaction they came from.
                pSofia->MsgDestroy(msg);
                pSofia->MsgDestroy(req);
                char szSdp[SIP_BODY_MAX];
                // SendInvite clears m_szLocalSdp before copying, so the SDP has to travel through
                // a buffer of its own.
                memcpy(szSdp, m_szLocalSdp, sizeof(szSdp));
                SendInvite(szSdp, (u32)strlen(szSdp));
                return 0;
            }
            // GetAuthInfo had access to the type, so it is put back to 0 when the challenge could
            // not be read.
            m_dwAuthType = 0;
            ProcessShutdown(400);
        }
        else
        {
            ProcessShutdown(505);
        }
    }
    else if (iStatus >= 300)
    {
        Log_Write(LOG_LEVEL_INF, "ProcessInviteResponseInter ProcessShutdown 5");
        ProcessShutdown(iStatus);
    }
    if (msg != nullptr)
        pSofia->MsgDestroy(msg);
    if (req != nullptr)
        pSofia->MsgDestroy(req);
    return 0;
}

// Closes one tracked INFO. A provisional answer returns early and leaves the transaction open for
// the final one. A 200 is reported with its CSeq, which the caller of SendInfo got through
// pdwCSeq; a final error status raises no event and only releases the transaction.
int CSipConnection::ProcessInfoResponseInter(nta_outgoing_t* orq, const sip_t* sip)
{
    Log_Write(LOG_LEVEL_INF, "ProcessInfoResponseInter in");
    if (m_leg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "m_pSipSession sip session is null or leg is null");
        return 0;
    }
    if (sip == nullptr || sip->sip_status == nullptr || sip->sip_status->st_status < 200)
        return 0;
    if (sip->sip_cseq == nullptr || sip->sip_cseq->cs_method != sip_method_info)
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessInfoResponseInter request not INFO!!");
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return 0;
    }
    Log_Write(LOG_LEVEL_DBG, "ProcessInfoResponseInter status = %d, request=%d, cseq=%u, dwContentLen=%d",
              sip->sip_status->st_status, sip->sip_cseq->cs_method, sip->sip_cseq->cs_seq,
              sip->sip_payload != nullptr ? (int)sip->sip_payload->pl_len : 0);
    if (sip->sip_status->st_status == 200)
    {
        Log_Write(LOG_LEVEL_INF, "fnEventCallBack start!!");
        if (!RaiseBodyEvent(NET_SIP_EVENT_INFO, sip, sip->sip_cseq->cs_seq, "ProcessInfoResponseInter ContentType is Too long"))
            return 0;
        Log_Write(LOG_LEVEL_INF, "fnEventCallBack stopSeq = %d", sip->sip_cseq->cs_seq);
    }
    // The table entry is cleared before the library destroys the transaction, so that
    // destroyAllOutgoing cannot find a handle that is already gone.
    destroyOutgoing(orq);
    m_pSipSession->GetSofia()->NtaOutgoingDestroy(orq);
    return 0;
}

// Reports a 200 to our OPTIONS with its CSeq; another final status shuts the whole leg down with
// it. The transaction is not released here after a 200: it stays in m_pInviteOrq until the next
// SendOptions or SendInvite, or the shutdown.
int CSipConnection::ProcessOptionResponseInter(nta_outgoing_t* orq, const sip_t* sip)
{
    (void)orq;
    if (m_leg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipConnection sip session is null or leg is null");
        return 0;
    }
    if (sip == nullptr || sip->sip_status == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "msg == null || msg_org == null");
        return 0;
    }
    i32 iStatus = sip->sip_status->st_status;
    if (iStatus < 200)
        return 0;
    u32 dwCSeq = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0;
    Log_Write(LOG_LEVEL_INF, "ProcessOptionResponseInter status = %d, request=%d dwSceq=%u contentLen=%d", iStatus,
              sip->sip_cseq != nullptr ? sip->sip_cseq->cs_method : 0, dwCSeq,
              sip->sip_payload != nullptr ? (int)sip->sip_payload->pl_len : 0);
    if (iStatus == 200)
    {
        Log_Write(LOG_LEVEL_INF, "Option fnEventCallBack start!!");
        RaiseBodyEvent(NET_SIP_EVENT_OPTION_ANSWER, sip, dwCSeq, "ProcessOptionResponseInter ContentType is Too long");
        Log_Write(LOG_LEVEL_INF, "Option fnEventCallBack stopSeq = %d", dwCSeq);
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessOptionResponseInter error!!");
        ProcessShutdown(iStatus);
    }
    return 0;
}

// Puts a transaction into the first free entry of the fixed table. On FALSE, for a null handle or
// a full table, the caller still owns the transaction and has to destroy it.
BOOL CSipConnection::addOutgoing(nta_outgoing_t* orq)
{
    if (orq == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "add orq = NULL");
        return FALSE;
    }
    zem::zem_guard lock(m_bMutexCreated ? &m_stOutgoingMutex : nullptr);
    Log_Write(LOG_LEVEL_INF, "addOutging lock---Call_ID:%s", m_szCallToken);
    for (u32 i = 0; i < SIP_LEG_OUTGOING_MAX; ++i)
    {
        if (m_pOutgoing[i] == nullptr)
        {
            m_pOutgoing[i] = orq;
            Log_Write(LOG_LEVEL_INF, "addOutging Unlock[1]---Call_ID:%s", m_szCallToken);
            return TRUE;
        }
    }
    Log_Write(LOG_LEVEL_INF, "addOutging Unlock[2]---Call_ID:%s", m_szCallToken);
    return FALSE;
}

// Despite its name it only takes the handle out of the table; the caller destroys the transaction
// itself. FALSE means that the handle was null or not in the table.
BOOL CSipConnection::destroyOutgoing(nta_outgoing_t* orq)
{
    if (orq == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "destroy orq = NULL");
        return FALSE;
    }
    zem::zem_guard lock(m_bMutexCreated ? &m_stOutgoingMutex : nullptr);
    Log_Write(LOG_LEVEL_INF, "destroyOutgoing lock---Call_ID:%s", m_szCallToken);
    for (u32 i = 0; i < SIP_LEG_OUTGOING_MAX; ++i)
    {
        if (m_pOutgoing[i] == orq)
        {
            m_pOutgoing[i] = nullptr;
            Log_Write(LOG_LEVEL_INF, "destroyOutgoing Unlock[1]---Call_ID:%s", m_szCallToken);
            return TRUE;
        }
    }
    Log_Write(LOG_LEVEL_INF, "destroyOutgoing Unlock[2]---Call_ID:%s", m_szCallToken);
    return FALSE;
}

// Gives up all INFO transactions that still wait for an answer. Unlike destroyOutgoing it also
// destroys them in the library, and it does so while holding the table's mutex.
void CSipConnection::destroyAllOutgoing()
{
    zem::zem_guard lock(m_bMutexCreated ? &m_stOutgoingMutex : nullptr);
    Log_Write(LOG_LEVEL_INF, "destroyAllOutgoing lock---Call_ID:%s", m_szCallToken);
    for (u32 i = 0; i < SIP_LEG_OUTGOING_MAX; ++i)
    {
        if (m_pOutgoing[i] != nullptr)
        {
            m_pSipSession->GetSofia()->NtaOutgoingDestroy(m_pOutgoing[i]);
            m_pOutgoing[i] = nullptr;
        }
    }
    Log_Write(LOG_LEVEL_INF, "destroyAllOutgoing Unlock---Call_ID:%s", m_szCallToken);
}

} // namespace Ostrix
