// SIP registration of a session: the stored record, the timer pass, REGISTER
// with digest answers, keep-alive OPTIONS and unregistration.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "sip/sip_session.h"
#include "zem_string.h"
#include "zem_time.h"

#define SIP_DEFAULT_EXPIRES   600
#define SIP_DEFAULT_INTERVAL  5
#define SIP_REG_ATTEMPTS      3

namespace Ostrix {

namespace {

const char* LinkTransport(u32 enLinkType)
{
    return enLinkType == NET_SIP_LINK_TCP ? "tcp" : "udp";
}

} // namespace

BOOL CSipSession::Register(const NET_SIP_REGISTER_INPUT_EX* pInput)
{
    if (!m_bRegisterMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (pInput == nullptr || pInput->szUserName[0] == '\0' || pInput->szPassword[0] == '\0'
        || pInput->szServerIP[0] == '\0' || strnlen(pInput->szServerIP, sizeof(pInput->szServerIP)) >= sizeof(pInput->szServerIP)
        || strnlen(pInput->szUserName, sizeof(pInput->szUserName)) >= sizeof(pInput->szUserName)
        || strnlen(pInput->szPassword, sizeof(pInput->szPassword)) >= sizeof(pInput->szPassword)
        || strnlen(pInput->szCallID, sizeof(pInput->szCallID)) >= sizeof(pInput->szCallID)
        || strnlen(pInput->szAuthUserName, sizeof(pInput->szAuthUserName)) >= sizeof(pInput->szAuthUserName))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!SipNameIsClean(pInput->szUserName, SIP_REGISTER_NAME_BAD))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, register illegal username", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!SipNameIsClean(pInput->szAuthUserName, SIP_REGISTER_NAME_BAD))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, register illegal pre username", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return RunCommand([this, pInput]() {
        zem::zem_guard lock(&m_stRegisterMutex);
        memcpy(&m_stPrevRegister, &m_stRegister, sizeof(m_stPrevRegister));
        memcpy(&m_stRegister, pInput, sizeof(m_stRegister));
        if (m_stRegister.dwExpires == 0)
            m_stRegister.dwExpires = SIP_DEFAULT_EXPIRES;
        if (m_stRegister.dwInterval == 0)
            m_stRegister.dwInterval = SIP_DEFAULT_INTERVAL;
        if (m_stRegister.szAuthUserName[0] == '\0')
            memcpy(m_stRegister.szAuthUserName, m_stRegister.szUserName, sizeof(m_stRegister.szUserName));
        m_iCSeq = 1;
        memset(m_szRegCallId, 0, sizeof(m_szRegCallId));
        memcpy(m_szRegCallId, m_stRegister.szCallID, strlen(m_stRegister.szCallID));
        if (m_stRegister.byMargin != 0)
            m_byMargin = m_stRegister.byMargin;
        m_bRegisterRequested = 1;
        m_bRegisterActive = 1;
        m_bRegisterSent = 0;
        return TRUE;
    });
}

BOOL CSipSession::UnRegister()
{
    if (!m_bRegisterMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return RunCommand([this]() {
        zem::zem_guard lock(&m_stRegisterMutex);
        m_bRegisterRequested = 0;
        m_bRegisterActive = 0;
        CheckRegister();
        return TRUE;
    });
}

BOOL CSipSession::IsServerInfoChange()
{
    static const u8 s_byZero[sizeof(NET_SIP_REGISTER_INPUT)] = {0};
    if (memcmp(&m_stPrevRegister, s_byZero, sizeof(s_byZero)) == 0)
        return FALSE;
    if (memcmp(&m_stPrevRegister, &m_stRegister, sizeof(m_stRegister)) == 0)
        return FALSE;
    Log_Write(LOG_LEVEL_INF,
              "IsServerInfoChange false[2]---ip:[%s],port:[%d],userName:[%s],passWord:[%s],expirse:[%d],keepAlive:[%d]!!",
              m_stPrevRegister.szServerIP, m_stPrevRegister.wServerPort, m_stPrevRegister.szUserName, "******",
              m_stPrevRegister.dwExpires, m_stPrevRegister.dwInterval);
    Log_Write(LOG_LEVEL_INF,
              "IsServerInfoChange false[3]---ip:[%s],port:[%d],userName:[%s],passWord:[%s],expirse:[%d],keepAlive:[%d]!!",
              m_stRegister.szServerIP, m_stRegister.wServerPort, m_stRegister.szUserName, "******",
              m_stRegister.dwExpires, m_stRegister.dwInterval);
    return TRUE;
}

void CSipSession::CheckRegister()
{
    if (!m_bRegisterMutex)
        return;
    zem::zem_guard lock(&m_stRegisterMutex);
    u32 dwNow = ZEM_GetTimeTick();
    if (!m_bRegisterRequested && !m_bRegistered)
        return;
    if (m_bUnregistering)
        return;
    if (!m_bRegisterRequested && m_bRegistered)
    {
        m_bUnregistering = 1;
        Log_Write(LOG_LEVEL_INF, "DoRegister false[1]!!");
        DoRegister(FALSE);
        return;
    }
    if (IsServerInfoChange())
    {
        if (m_bRegistered)
        {
            m_bUnregistering = 1;
            Log_Write(LOG_LEVEL_INF, "DoRegister false[2]!!");
            DoRegister(FALSE);
        }
        else
        {
            memcpy(&m_stPrevRegister, &m_stRegister, sizeof(m_stPrevRegister));
            Log_Write(LOG_LEVEL_INF, "DoRegister true[1]!!");
            m_dwLastRegisterTick = dwNow;
            m_bRegisterSent = 1;
            DoRegister(TRUE);
        }
        return;
    }
    if (m_bRegistered)
    {
        u64 qwDue = (u64)m_stRegister.dwExpires * 1000 - (u64)m_byMargin * 1000;
        if ((u64)(u32)(dwNow - m_dwRegisteredTick) > qwDue || (u64)m_stRegister.dwExpires <= m_byMargin)
        {
            u32 dwOld = m_dwRegAttempts++;
            if (dwOld < SIP_REG_ATTEMPTS)
            {
                Log_Write(LOG_LEVEL_INF, "DoRegister true[1]!!");
                m_dwLastRegisterTick = dwNow;
                m_bRegisterSent = 1;
                DoRegister(TRUE);
            }
            else if (dwOld == SIP_REG_ATTEMPTS)
            {
                CallBackUnregister();
                m_bRegistered = 0;
            }
        }
        else if (m_dwRegAttempts < SIP_REG_ATTEMPTS
                 && (u32)(dwNow - m_dwLastKeepAliveTick) > m_stRegister.dwInterval * 1000)
        {
            SendKeepAlive();
            m_dwLastKeepAliveTick = dwNow;
        }
        return;
    }
    if (!m_bRegisterSent || (u32)(dwNow - m_dwLastRegisterTick) > m_stRegister.dwInterval * 1000)
    {
        Log_Write(LOG_LEVEL_INF, "need register[1] LastRegTime=%d !!", m_dwLastRegisterTick);
        Log_Write(LOG_LEVEL_INF, "DoRegister true[1]!!");
        m_dwLastRegisterTick = dwNow;
        m_bRegisterSent = 1;
        DoRegister(TRUE);
    }
}

BOOL CSipSession::DoRegister(BOOL bRegister)
{
    Log_Write(LOG_LEVEL_INF, "CSipSession DoRegister in !");
    const char* pServer = bRegister ? m_stRegister.szServerIP : m_szLastServerIP;
    u16 wServerPort = bRegister ? m_stRegister.wServerPort : m_wLastServerPort;
    const char* pUser = bRegister ? m_stRegister.szUserName : m_szLastUserName;
    const char* pTransport = LinkTransport(m_stCreateInput.enLinkType);
    char szServer[140], szLocal[140];
    SipHostText(pServer, szServer, sizeof(szServer));
    SipHostText(m_stCreateInput.szIP, szLocal, sizeof(szLocal));

    char szReqUri[SIP_URL_MAX], szContact[SIP_URL_MAX], szFrom[SIP_URL_MAX], szExpires[16], szXNat[600];
    snprintf(szReqUri, sizeof(szReqUri), "sip:%s:%d;transport=%s", szServer, wServerPort, pTransport);
    snprintf(szContact, sizeof(szContact), "sip:%s@%s:%d;transport=%s", pUser, szLocal, m_stCreateInput.wPort,
             pTransport);
    snprintf(szFrom, sizeof(szFrom), "sip:%s@%s:%d", pUser, szServer, wServerPort);
    szXNat[0] = '\0';
    if (bRegister)
    {
        u8 byNat[512];
        memset(byNat, 0, sizeof(byNat));
        i32 iLen = Pellum_Base64_Encode((const u8*)m_stCreateInput.szIP, (i32)strlen(m_stCreateInput.szIP), byNat,
                                        (i32)sizeof(byNat) - 1);
        if (iLen > 0 && strcmp((const char*)byNat, "0") != 0)
            snprintf(szXNat, sizeof(szXNat), "X-NAT:%s\r\n", (const char*)byNat);
    }

    sip_from_t* pFrom = m_Sofia.SipFromCreate(URL_STRING_MAKE(szFrom));
    if (pFrom != nullptr)
        m_Sofia.SipFromTag(pFrom, m_Sofia.NtaAgentNewtag("tag=%s"));
    sip_to_t* pTo = pFrom != nullptr ? m_Sofia.SipToCreate(URL_STRING_MAKE(szFrom)) : nullptr;
    sip_contact_t* pContact = pTo != nullptr ? m_Sofia.SipContactCreate(URL_STRING_MAKE(szContact)) : nullptr;
    sip_request_t* pRq = pContact != nullptr
                             ? m_Sofia.SipRequestCreate(sip_method_register, "REGISTER", URL_STRING_MAKE(szReqUri), nullptr)
                             : nullptr;
    i32 iCSeq = m_iCSeq;
    sip_cseq_t* pCSeq = pRq != nullptr ? m_Sofia.SipCSeqCreate((u32)iCSeq, sip_method_register, "REGISTER") : nullptr;
    auto FreeAll = [&]() {
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pFrom);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pTo);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pContact);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pRq);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCSeq);
    };
    if (pCSeq == nullptr)
    {
        if (pFrom == nullptr)
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession DoRegister create from fail, sFrom=%s", GetIndex(), szFrom);
        else if (pTo == nullptr)
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession DoRegister create to fail, sTo=%s", GetIndex(), szFrom);
        else if (pContact == nullptr)
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession DoRegister create contact fail, sContact=%s", GetIndex(), szContact);
        else if (pRq == nullptr)
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession DoRegister create request fail, sReqUri=%s", GetIndex(), szReqUri);
        else
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession DoRegister create cseq fail, cseq=%d", GetIndex(), iCSeq);
        FreeAll();
        m_bUnregistering = 0;
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    ++m_iCSeq;
    const char* pCallId = "0";
    if (bRegister)
    {
        if (m_szRegCallId[0] == '\0')
            NewCallId(m_szRegCallId, sizeof(m_szRegCallId));
        pCallId = m_szRegCallId;
        snprintf(szExpires, sizeof(szExpires), "%u", m_stRegister.dwExpires);
    }
    else
    {
        snprintf(szExpires, sizeof(szExpires), "0");
        m_bRegistered = 0;
        m_dwRegisteredTick = 0;
    }
    sip_call_id_t* pCallIdHdr = m_Sofia.SipCallIdMake(pCallId);
    BOOL bRet = FALSE;
    {
        zem::zem_guard guard(CSofiaSipInterface::StaticLock());
        msg_t* msg = m_Sofia.NtaMsgCreate(0);
        nta_outgoing_t* orq = nullptr;
        if (msg != nullptr && pCallIdHdr != nullptr)
            orq = m_Sofia.NtaOutgoingMCreate(
                &CSipSession::ProcessRegResponse, reinterpret_cast<nta_outgoing_magic_t*>(this), URL_STRING_MAKE(szReqUri),
                msg, SOFIA_TAG_V(SOFIA_SIPTAG_REQUEST, pRq), SOFIA_TAG_V(SOFIA_SIPTAG_FROM, pFrom),
                SOFIA_TAG_V(SOFIA_SIPTAG_TO, pTo), SOFIA_TAG_V(SOFIA_SIPTAG_CSEQ, pCSeq),
                SOFIA_TAG_V(SOFIA_SIPTAG_CALL_ID, pCallIdHdr), SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                SOFIA_TAG_V(SOFIA_SIPTAG_EXPIRES_STR, szExpires), SOFIA_TAG_V(SOFIA_SIPTAG_MAX_FORWARDS_STR, "70"),
                SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, GetUserAgent()),
                SOFIA_TAG_V(SOFIA_SIPTAG_HEADER_STR, szXNat[0] != '\0' ? szXNat : nullptr), TAG_END());
        if (orq == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::DoRegister fail", GetIndex());
            if (msg != nullptr)
                m_Sofia.MsgDestroy(msg);
        }
        bRet = orq != nullptr;
    }
    FreeAll();
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCallIdHdr);
    m_bUnregistering = 0;
    Log_Write(LOG_LEVEL_INF, "CSipSession DoRegister out !");
    return bRet;
}

int CSipSession::ProcessRegResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip)
{
    Log_Write(LOG_LEVEL_INF, "ProcessRegResponse in context=0x%lX org=0x%lX sip=0x%lX!!!", LogPtr(pContext), LogPtr(orq),
              LogPtr(sip));
    if (pContext == nullptr)
        return 0;
    return reinterpret_cast<CSipSession*>(pContext)->ProcessRegResponseInter(orq, sip);
}

int CSipSession::ProcessRegResponseInter(nta_outgoing_t* orq, const sip_t* sip)
{
    m_Sofia.NoteResponse(orq);
    if (!m_bRegisterMutex)
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessRegResponseInter out[1]!!!");
        return 0;
    }
    if (sip == nullptr || sip->sip_status == nullptr || sip->sip_status->st_status < 200)
        return 0;   // provisional answers wait for the final one
    msg_t* msg = m_Sofia.NtaOutgoingGetReponse(orq);
    msg_t* req = m_Sofia.NtaOutgoingGetRequest(orq);
    auto DropAll = [&]() {
        if (req != nullptr)
            m_Sofia.MsgDestroy(req);
        if (msg != nullptr)
            m_Sofia.MsgDestroy(msg);
        m_Sofia.NtaOutgoingDestroy(orq);
        req = msg = nullptr;
    };
    if (msg == nullptr || req == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessRegResponseInter out[2]!!!");
        DropAll();
        return 0;
    }
    i32 iStatus = sip->sip_status->st_status;
    const char* pPhrase = sip->sip_status->st_phrase;
    i32 iMethod = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_method : 0;
    i32 iCSeq = sip->sip_cseq != nullptr ? (i32)sip->sip_cseq->cs_seq : m_iCSeq;
    i32 iLast = -1;
    for (const sip_unknown_t* u = sip->sip_unknown; u != nullptr; u = u->un_next)
    {
        if (u->un_name != nullptr && strcasecmp(u->un_name, "X-Last-CSeq") == 0 && u->un_value != nullptr)
            iLast = atoi(u->un_value);
    }
    Log_Write(LOG_LEVEL_INF, "ProcessRegResponseInter status=%d cseq=%d lastCseq=%d method=%d!!!", iStatus, iCSeq, iLast,
              iMethod);
    zem::zem_guard lock(&m_stRegisterMutex);
    m_iCSeq = iLast >= 0 ? iLast : iCSeq;
    const char* pCallId = sip->sip_call_id != nullptr ? sip->sip_call_id->i_id : "";
    if (iMethod == sip_method_register)
    {
        BOOL bUnregister = strcmp(pCallId, "0") == 0;
        const char* pWantUser = bUnregister ? m_szLastUserName : m_stRegister.szUserName;
        const char* pWantHost = bUnregister ? m_szLastServerIP : m_stRegister.szServerIP;
        u16 wWantPort = bUnregister ? m_wLastServerPort : m_stRegister.wServerPort;
        BOOL bMatch = FALSE;
        if (sip->sip_from != nullptr)
        {
            const url_t* u = sip->sip_from->a_url;
            char szHost[140];
            memset(szHost, 0, sizeof(szHost));
            if (u->url_host != nullptr && strlen(u->url_host) < sizeof(szHost))
            {
                ZEM_Strscpy(szHost, u->url_host[0] == '[' ? u->url_host + 1 : u->url_host, sizeof(szHost));
                char* pEnd = strchr(szHost, ']');
                if (pEnd != nullptr)
                    *pEnd = '\0';
            }
            u16 wPort = u->url_port != nullptr ? (u16)atoi(u->url_port) : 0;
            bMatch = u->url_user != nullptr && strcmp(u->url_user, pWantUser) == 0 && strcmp(szHost, pWantHost) == 0
                     && wPort == wWantPort;
        }
        if (!bMatch)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, reg info not match", GetIndex());
            DropAll();
            m_bUnregistering = 0;
            Log_Write(LOG_LEVEL_INF, "ProcessRegResponseInter out[3]!!!");
            return 0;
        }
        NET_SIP_EVENT_PARAM* pEvent = NewEventParam(pCallId);
        if (pEvent == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]malloc error for NET_SIP_EVENT_PARAM!!", GetIndex());
            DropAll();
            return 0;
        }
        if (iStatus == 200)
        {
            if (m_pReg200 != nullptr)
                m_Sofia.MsgDestroy(m_pReg200);
            m_pReg200 = msg;
            msg = nullptr;
            Log_Write(LOG_LEVEL_INF, "Register call ID is:%s", pEvent->szCallID);
            if (bUnregister)
            {
                m_bRegistered = 0;
                m_dwRegisteredTick = 0;
            }
            else
            {
                Log_Write(LOG_LEVEL_INF, "save last register information!!!");
                memcpy(m_szLastServerIP, m_stRegister.szServerIP, sizeof(m_szLastServerIP));
                m_wLastServerPort = m_stRegister.wServerPort;
                memcpy(m_szLastUserName, m_stRegister.szUserName, sizeof(m_szLastUserName));
                memcpy(m_szLastPassword, m_stRegister.szPassword, sizeof(m_szLastPassword));
                memcpy(m_szLastAuthUserName, m_stRegister.szAuthUserName, sizeof(m_szLastAuthUserName));
                m_bRegistered = 1;
                m_dwRegisteredTick = ZEM_GetTimeTick();
                m_dwLastKeepAliveTick = m_dwRegisteredTick;
            }
            m_dwRegAttempts = 0;
            Log_Write(LOG_LEVEL_INF, "Clear register time interval!!!");
            Log_Write(LOG_LEVEL_INF, "[%d]Start callback registered,callid = %s", GetIndex(), pEvent->szCallID);
            RaiseEvent(NET_SIP_EVENT_REGISTER, 200, pEvent);
            Log_Write(LOG_LEVEL_INF, "[%d]Stop callback registered,callid = %s", GetIndex(), pEvent->szCallID);
            m_bUnregistering = 0;
        }
        else
        {
            if (pPhrase != nullptr)
                ZEM_Strscpy(pEvent->unArea.stText.szText, pPhrase, sizeof(pEvent->unArea.stText.szText));
            Log_Write(LOG_LEVEL_INF, "[%d]Start callback registered error,callid = %s, errMsg = [%s]", GetIndex(),
                      pEvent->szCallID, pEvent->unArea.stText.szText);
            RaiseEvent(NET_SIP_EVENT_REGISTER, iStatus, pEvent);
        }
        DeleteEventParam(pEvent);
        if (iStatus != 401 && iStatus != 407)
        {
            DropAll();
            if (iStatus != 400)
                m_bUnregistering = 0;
            Log_Write(LOG_LEVEL_INF, "ProcessRegResponseInter out[4]!!!");
            return 0;
        }
    }
    if (iStatus == 401 || iStatus == 407)
    {
        if (!MakeMsgAuth(msg, req))
        {
            DropAll();
            m_bUnregistering = 0;
            Log_Write(LOG_LEVEL_INF, "ProcessRegResponseInter out[]!!!");
            return 0;
        }
        Log_Write(LOG_LEVEL_INF, "start second send register information!!");
        sip_t* pReqSip = m_Sofia.SipObject(req);
        char* pUri = pReqSip != nullptr && pReqSip->sip_request != nullptr
                         ? m_Sofia.GetHomeString(pReqSip->sip_request->rq_url)
                         : nullptr;
        nta_outgoing_t* pNew = nullptr;
        {
            zem::zem_guard guard(CSofiaSipInterface::StaticLock());
            pNew = m_Sofia.NtaOutgoingMCreate(&CSipSession::ProcessRegResponse,
                                              reinterpret_cast<nta_outgoing_magic_t*>(this), URL_STRING_MAKE(pUri), req,
                                              TAG_END());
        }
        if (pNew == nullptr)
            m_Sofia.MsgDestroy(req);
        req = nullptr;
        if (pUri != nullptr)
            m_Sofia.SuFree(pUri);
        Log_Write(LOG_LEVEL_INF, "stop second send register information!!");
        DropAll();
        Log_Write(LOG_LEVEL_INF, "ProcessRegResponseInter out[5]!!!");
        return 0;
    }
    DropAll();
    m_bUnregistering = 0;
    Log_Write(LOG_LEVEL_INF, "ProcessRegResponseInter out[6]!!!");
    return 0;
}

void CSipSession::RemoveChar(char* pText, char ch)
{
    if (pText == nullptr)
        return;
    char* pOut = pText;
    for (const char* p = pText; *p != '\0'; ++p)
    {
        if (*p != ch)
            *pOut++ = *p;
    }
    *pOut = '\0';
}

BOOL CSipSession::GetAuthInfo(msg_t* pAnswer, u32* pdwKind, char* pScheme, char* pRealm, char* pNonce, u32 dwSize)
{
    sip_t* sip = m_Sofia.SipObject(pAnswer);
    if (sip == nullptr || sip->sip_status == nullptr)
        return FALSE;
    const msg_auth_t* pAuth = nullptr;
    if (sip->sip_status->st_status == 401 && sip->sip_www_authenticate != nullptr)
    {
        *pdwKind = 1;
        pAuth = sip->sip_www_authenticate;
    }
    else if (sip->sip_status->st_status == 407 && sip->sip_proxy_authenticate != nullptr)
    {
        *pdwKind = 2;
        pAuth = sip->sip_proxy_authenticate;
    }
    if (pAuth == nullptr || pAuth->au_scheme == nullptr)
        return FALSE;
    const char* pR = m_Sofia.MsgParamFind(pAuth->au_params, "realm=");
    const char* pN = m_Sofia.MsgParamFind(pAuth->au_params, "nonce=");
    if (pR == nullptr || pN == nullptr || pAuth->au_scheme[0] == '\0' || pR[0] == '\0' || pN[0] == '\0'
        || strlen(pAuth->au_scheme) >= dwSize || strlen(pR) >= dwSize || strlen(pN) >= dwSize)
        return FALSE;
    ZEM_Strscpy(pScheme, pAuth->au_scheme, dwSize);
    ZEM_Strscpy(pRealm, pR, dwSize);
    ZEM_Strscpy(pNonce, pN, dwSize);
    return TRUE;
}

char* CSipSession::MakeAuthString(const char* pUser, const char* pPassword, const char* pDigestUri, const char* pMethod,
                                  const char* pScheme, const char* pRealm, const char* pNonce)
{
    char szRealm[256], szNonce[256];
    ZEM_Strscpy(szRealm, pRealm, sizeof(szRealm));
    ZEM_Strscpy(szNonce, pNonce, sizeof(szNonce));
    RemoveChar(szRealm, '"');
    RemoveChar(szNonce, '"');
    auth_response_t ar;
    memset(&ar, 0, sizeof(ar));
    ar.ar_size = sizeof(ar);
    ar.ar_username = pUser;
    ar.ar_realm = szRealm;
    ar.ar_nonce = szNonce;
    ar.ar_uri = pDigestUri;
    ar.ar_algorithm = "MD5";
    ar.ar_md5 = 1;
    auth_hexmd5_t ha1, response;
    memset(ha1, 0, sizeof(ha1));
    memset(response, 0, sizeof(response));
    return m_Sofia.AuthStrMake(&ar, ha1, response, pPassword, pMethod, nullptr, nullptr, pScheme, pRealm, pNonce);
}

BOOL CSipSession::MakeMsgAuth(msg_t* pAnswer, msg_t* pRequest)
{
    sip_t* sip = m_Sofia.SipObject(pRequest);
    if (sip == nullptr || sip->sip_authorization != nullptr || sip->sip_proxy_authorization != nullptr
        || sip->sip_cseq == nullptr)
        return FALSE;
    if (sip->sip_via != nullptr)
        m_Sofia.MsgHeadRemove(pRequest, (msg_pub_t*)sip, (msg_header_t*)sip->sip_via);
    sip_cseq_t* pCSeq = m_Sofia.SipCSeqCreate(sip->sip_cseq->cs_seq + 1, sip->sip_cseq->cs_method,
                                              sip->sip_cseq->cs_method_name);
    if (pCSeq == nullptr)
        return FALSE;
    m_Sofia.MsgHeadReplace(pRequest, (msg_pub_t*)sip, (msg_header_t*)sip->sip_cseq, (msg_header_t*)pCSeq);
    u32 dwKind = 0;
    char szScheme[256], szRealm[256], szNonce[256];
    if (!GetAuthInfo(pAnswer, &dwKind, szScheme, szRealm, szNonce, sizeof(szRealm)))
        return FALSE;
    char szHost[140], szUri[SIP_URL_MAX];
    SipHostText(m_stRegister.szServerIP, szHost, sizeof(szHost));
    snprintf(szUri, sizeof(szUri), "sip:%s", szHost);
    RemoveChar(szUri, '"');
    char* pText = MakeAuthString(m_stRegister.szAuthUserName, m_stRegister.szPassword, szUri,
                                 sip->sip_cseq->cs_method_name, szScheme, szRealm, szNonce);
    if (pText == nullptr)
        return FALSE;
    if (dwKind != 1 && dwKind != 2)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::MakeMsgAuth unknown auth type", GetIndex());
        m_Sofia.SuFree(pText);
        return FALSE;
    }
    msg_header_t* h = m_Sofia.SipAuthMake((i32)dwKind, pText);
    m_Sofia.SuFree(pText);
    if (h == nullptr)
        return FALSE;
    return m_Sofia.MsgHeadInsert(pRequest, (msg_pub_t*)sip, h) == 0;
}

void CSipSession::SendKeepAlive()
{
    char szServer[140], szReqUri[SIP_URL_MAX], szFrom[SIP_URL_MAX];
    SipHostText(m_stRegister.szServerIP, szServer, sizeof(szServer));
    snprintf(szReqUri, sizeof(szReqUri), "sip:%s:%d;transport=%s", szServer, m_stRegister.wServerPort,
             LinkTransport(m_stCreateInput.enLinkType));
    snprintf(szFrom, sizeof(szFrom), "sip:%s@%s", m_stRegister.szUserName, szServer);
    sip_from_t* pFrom = m_Sofia.SipFromCreate(URL_STRING_MAKE(szFrom));
    if (pFrom != nullptr)
        m_Sofia.SipFromTag(pFrom, m_Sofia.NtaAgentNewtag("tag=%s"));
    sip_to_t* pTo = m_Sofia.SipToCreate(URL_STRING_MAKE(szFrom));
    int iSeq = m_Sofia.SuRandInt(0, 0x7FFFFFFF);
    sip_cseq_t* pCSeq = m_Sofia.SipCSeqCreate((u32)iSeq, sip_method_options, "OPTIONS");
    sip_request_t* pRq = m_Sofia.SipRequestCreate(sip_method_options, "OPTIONS", URL_STRING_MAKE(szReqUri), nullptr);
    sip_call_id_t* pCallId = m_Sofia.SipCallIdMake(m_szRegCallId[0] != '\0' ? m_szRegCallId : "0");
    sip_t* p200 = m_Sofia.SipObject(m_pReg200);
    sip_route_t* pRoute = p200 != nullptr && p200->sip_record_route != nullptr
                              ? m_Sofia.SipRouteReverse(p200->sip_record_route)
                              : nullptr;
    if (pFrom != nullptr && pTo != nullptr && pCSeq != nullptr && pRq != nullptr && pCallId != nullptr)
    {
        zem::zem_guard guard(CSofiaSipInterface::StaticLock());
        msg_t* msg = m_Sofia.NtaMsgCreate(0);
        nta_outgoing_t* orq = nullptr;
        if (msg != nullptr)
            orq = m_Sofia.NtaOutgoingMCreate(
                nullptr, nullptr, URL_STRING_MAKE(szReqUri), msg, SOFIA_TAG_V(SOFIA_NTATAG_STATELESS, 1),
                SOFIA_TAG_V(SOFIA_SIPTAG_REQUEST, pRq), SOFIA_TAG_V(SOFIA_SIPTAG_FROM, pFrom),
                SOFIA_TAG_V(SOFIA_SIPTAG_TO, pTo), SOFIA_TAG_V(SOFIA_SIPTAG_CSEQ, pCSeq),
                SOFIA_TAG_V(SOFIA_SIPTAG_CALL_ID, pCallId), SOFIA_TAG_V(SOFIA_SIPTAG_ROUTE, pRoute),
                SOFIA_TAG_V(SOFIA_SIPTAG_MAX_FORWARDS_STR, "70"),
                SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, GetUserAgent()), TAG_END());
        if (orq != nullptr)
            m_Sofia.NtaOutgoingDestroy(orq);
        else if (msg != nullptr)
            m_Sofia.MsgDestroy(msg);
    }
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pFrom);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pTo);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCSeq);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pRq);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCallId);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pRoute);
}

void CSipSession::CallBackUnregister()
{
    NET_SIP_EVENT_PARAM* pEvent = NewEventParam("0");
    if (pEvent == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::CallBackUnregister alloc memory fail", GetIndex());
        return;
    }
    if (m_stCreateInput.fnEventCallBack != nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::CallBackUnregister timeout", GetIndex());
        RaiseEvent(NET_SIP_EVENT_REGISTER, 408, pEvent);
    }
    DeleteEventParam(pEvent);
}

} // namespace Ostrix
