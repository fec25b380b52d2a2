// Requests outside a dialog (the agent's dispatcher), INFO and OPTIONS sent by
// the host, and the stand-alone OPTIONS with its answer.
#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "sip/sip_connection.h"
#include "sip/sip_session.h"

namespace Ostrix {

int CSipSession::SipEventCallBack(nta_agent_magic_t* pContext, nta_agent_t* agent, msg_t* msg, sip_t* sip)
{
    (void)agent;
    auto* pThis = reinterpret_cast<CSipSession*>(pContext);
    if (pThis == nullptr)
        return 0;
    return pThis->SipEventCallBackInter(msg, sip);
}

void CSipSession::ReplyRequest(msg_t* msg, i32 iStatus)
{
    m_Sofia.SipReqReply(msg, nullptr, iStatus, nullptr, GetUserAgent());
}

BOOL CSipSession::BodyShorterThanLength(const sip_t* sip)
{
    if (sip == nullptr || sip->sip_content_length == nullptr)
        return FALSE;
    usize_t dwHeld = sip->sip_payload != nullptr ? sip->sip_payload->pl_len : 0;
    return sip->sip_content_length->l_length > dwHeld;
}

int CSipSession::SipEventCallBackInter(msg_t* msg, sip_t* sip)
{
    m_Sofia.NoteDelivered(msg);
    if (sip == nullptr || sip->sip_request == nullptr || sip->sip_request->rq_method < sip_method_unknown)
    {
        m_Sofia.MsgDestroy(msg);
        return 0;
    }
    i32 iMethod = sip->sip_request->rq_method;
    if (BodyShorterThanLength(sip))
    {
        Log_Write(LOG_LEVEL_ERR, "SipEventCallBackInter, Content-Length[%u] above the body's %u bytes",
                  (unsigned)sip->sip_content_length->l_length,
                  sip->sip_payload != nullptr ? (unsigned)sip->sip_payload->pl_len : 0u);
        if (iMethod != sip_method_ack)
            ReplyRequest(msg, 400);
        m_Sofia.MsgDestroy(msg);
        return 0;
    }
    Log_Write(LOG_LEVEL_INF, "SipEventCallBackInter cmd=[%d] username=[%s]!!", iMethod,
              sip->sip_user_agent != nullptr && sip->sip_user_agent->g_string != nullptr ? sip->sip_user_agent->g_string
                                                                                            : "");
    const char* pCallId = sip->sip_call_id != nullptr ? sip->sip_call_id->i_id : "";
    BOOL bKeep = FALSE;
    switch (iMethod)
    {
    case sip_method_invite:
    {
        BOOL bRetransmit = FALSE;
        {
            zem::zem_guard lock(&m_stRingMutex);
            const char* pRingId = m_bRing ? m_Sofia.GetSipCallToken(m_pRingInvite) : nullptr;
            bRetransmit = pRingId != nullptr && strcmp(pRingId, pCallId) == 0;
        }
        if (bRetransmit)
            break;
        Log_Write(LOG_LEVEL_INF, "CSipSession::SipEventCallBackInter return 100 trying!!");
        ReplyRequest(msg, 100);
        if (sip->sip_payload == nullptr || sip->sip_payload->pl_len == 0)
        {
            ReplyRequest(msg, 415);
            break;
        }
        if (sip->sip_to == nullptr || sip->sip_to->a_tag == nullptr)
        {
            if (FindConnection(pCallId) == nullptr)
            {
                OnReceivedSipInvite(msg);
                bKeep = m_pRingInvite == msg;
            }
        }
        else
        {
            ReplyRequest(msg, 481);
        }
        break;
    }
    case sip_method_ack:
    case sip_method_notify:
    case sip_method_publish:
    {
        Log_Write(LOG_LEVEL_INF, "Start replay[%d]", iMethod);
        int iRet = iMethod == sip_method_ack ? 0 : m_Sofia.SipReqReply(msg, nullptr, 200, "OK", GetUserAgent());
        Log_Write(LOG_LEVEL_INF, "Stop replay[%d],ret[%d]", iMethod, iRet);
        break;
    }
    case sip_method_cancel:
        OnReceivedSipCancel(msg);
        break;
    case sip_method_bye:
        ReplyRequest(msg, 481);
        break;
    case sip_method_info:
        Log_Write(LOG_LEVEL_ERR, "Replay INFO UTILS_SIP_481_NO_TRANSACTION error!!");
        ReplyRequest(msg, 481);
        break;
    case sip_method_options:
    {
        NET_SIP_EVENT_PARAM* pEvent = NewEventParam(pCallId);
        if (pEvent == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]malloc error for NET_SIP_EVENT_PARAM Recv Option!!", GetIndex());
            break;
        }
        Log_Write(LOG_LEVEL_INF, "Register call ID is:%s", pEvent->szCallID);
        isize_t iLen = m_Sofia.UrlE(nullptr, 0, sip->sip_request->rq_url);
        if (iLen >= 0 && iLen < (isize_t)sizeof(pEvent->unArea.stText.szText))
            m_Sofia.UrlE(pEvent->unArea.stText.szText, sizeof(pEvent->unArea.stText.szText), sip->sip_request->rq_url);
        NET_SIP_OPTION_RECV* pOpt = &pEvent->unArea.stText.unData.stOption;
        pOpt->dwCSeq = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0;
        if (sip->sip_payload != nullptr)
        {
            pOpt->pBody = sip->sip_payload->pl_data;
            pOpt->dwBodyLen = (u32)sip->sip_payload->pl_len;
        }
        char szType[SIP_CONTENT_TYPE_MAX + 1];
        szType[0] = '\0';
        if (sip->sip_content_type != nullptr && sip->sip_content_type->c_type != nullptr)
        {
            size_t n = strlen(sip->sip_content_type->c_type);
            if (n > SIP_CONTENT_TYPE_MAX)
            {
                Log_Write(LOG_LEVEL_ERR, "Option ContentType is Too long[%d]", (int)n);
                DeleteEventParam(pEvent);
                break;
            }
            memcpy(szType, sip->sip_content_type->c_type, n + 1);
            pOpt->pContentType = szType;
            pOpt->dwContentTypeLen = (u32)n;
            Log_Write(LOG_LEVEL_INF, "Get Option content type is:[%s]", szType);
        }
        Log_Write(LOG_LEVEL_INF, "[%d]Start callback RecvOption msg,callid = %s", GetIndex(), pEvent->szCallID);
        i32 iRet = RaiseEvent(NET_SIP_EVENT_OPTION_RECV, 0, pEvent);
        if (iRet == 200)
        {
            if (pOpt->pReplyBody != nullptr && pOpt->dwReplyBodyLen != 0)
                ReplyOptionWithBody(msg, 200, "OK", pOpt->pReplyBody, pOpt->dwReplyBodyLen, pOpt->pContentType,
                                    pOpt->dwContentTypeLen);
            else
                m_Sofia.SipReqReply(msg, nullptr, 200, "OK", GetUserAgent());
        }
        DeleteEventParam(pEvent);
        break;
    }
    default:
        // Every other method, also one the stack does not know (RFC 3261 8.2.1).
        ReplyRequest(msg, 501);
        break;
    }
    if (!bKeep)
        m_Sofia.MsgDestroy(msg);
    return 0;
}

void CSipSession::ReplyOptionWithBody(msg_t* msg, i32 iStatus, const char* pPhrase, const void* pBody, u32 dwLen,
                                      const char* pContentType, u32 dwContentTypeLen)
{
    if (dwContentTypeLen > SIP_CONTENT_TYPE_MAX)
    {
        Log_Write(LOG_LEVEL_ERR, "Recv option contentType too long!!");
        return;
    }
    if (dwLen > SIP_BODY_MAX)
    {
        Log_Write(LOG_LEVEL_ERR, "Recv option content too long!!");
        return;
    }
    sip_t* sip = m_Sofia.SipObject(msg);
    if (iStatus != 200 || sip == nullptr || sip->sip_request == nullptr || sip->sip_request->rq_method != sip_method_options)
    {
        m_Sofia.SipReqReply(msg, nullptr, iStatus, pPhrase, GetUserAgent());
        return;
    }
    char szType[SIP_CONTENT_TYPE_MAX + 1];
    snprintf(szType, sizeof(szType), "%.*s", (int)dwContentTypeLen, pContentType != nullptr ? pContentType : "");
    const char* pType = pContentType != nullptr && szType[0] != '\0' ? szType : "application/sdp";
    sip_contact_t* pContact = m_Sofia.SipContactCreate((const url_string_t*)sip->sip_request->rq_url);
    sip_payload_t* pPayload = m_Sofia.SipPayloadMake(pBody, dwLen);
    nta_incoming_t* irq = m_Sofia.NtaIncomingFind(sip, sip->sip_via);
    if (irq != nullptr)
    {
        m_Sofia.NtaIncomingReply(irq, iStatus, pPhrase, SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                                 SOFIA_TAG_V(SOFIA_SIPTAG_CONTENT_TYPE_STR, pType),
                                 SOFIA_TAG_V(SOFIA_SIPTAG_PAYLOAD, pPayload),
                                 SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, GetUserAgent()), TAG_END());
    }
    else
    {
        msg_t* pReply = m_Sofia.NtaMsgCreate(0);
        if (pReply != nullptr)
        {
            m_Sofia.SipAddTl(pReply, m_Sofia.SipObject(pReply), SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                             SOFIA_TAG_V(SOFIA_SIPTAG_CONTENT_TYPE_STR, pType),
                             SOFIA_TAG_V(SOFIA_SIPTAG_PAYLOAD, pPayload), TAG_END());
            m_Sofia.SipReqReply(msg, pReply, iStatus, pPhrase, GetUserAgent());
        }
    }
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pContact);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pPayload);
}

BOOL CSipSession::SendInfo(const NET_SIP_INFO_INPUT* pInput, NET_SIP_INFO_OUTPUT* pOutput)
{
    if (pInput == nullptr || pInput->pBody == nullptr || pInput->dwBodyLen == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bConnectionMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (pInput->dwBodyLen >= SIP_BODY_MAX)
    {
        Log_Write(LOG_LEVEL_ERR, "NET_SIP_INFO_INPUT Too large SDP length!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szCallId[SIP_CALL_ID_LEN];
    snprintf(szCallId, sizeof(szCallId), "%.*s", (int)sizeof(pInput->szCallID) - 1, pInput->szCallID);
    return RunCommand([&]() {
        zem::zem_guard lock(&m_stConnectionMutex);
        CSipConnection* pCon = FindConnection(szCallId);
        if (pCon == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (pOutput != nullptr)
            return pCon->SendInfo(pInput->pBody, pInput->dwBodyLen, &pOutput->dwCSeq, pInput->dwContentType & 0xFF);
        return pCon->SendInfo(pInput->pBody, pInput->dwBodyLen, nullptr, SIP_CONTENT_TYPE_NONE);
    });
}

BOOL CSipSession::SendOption(const NET_SIP_OPTION_INPUT* pInput, NET_SIP_OPTION_OUTPUT* pOutput)
{
    // A body is optional (a keep-alive OPTIONS has none); a length without bytes is refused.
    if (pInput == nullptr || pOutput == nullptr || pInput->szUrl[0] == '\0'
        || (pInput->pBody == nullptr && pInput->dwBodyLen != 0))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bConnectionMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (pInput->dwBodyLen >= SIP_BODY_MAX)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memset(pOutput, 0, sizeof(*pOutput));
    Log_Write(LOG_LEVEL_INF, "content len is:[%d]", pInput->dwBodyLen);
    char szCallId[SIP_CALL_ID_LEN], szUrl[SIP_URL_MAX];
    snprintf(szCallId, sizeof(szCallId), "%.*s", (int)sizeof(pInput->szCallID) - 1, pInput->szCallID);
    snprintf(szUrl, sizeof(szUrl), "%.*s", (int)sizeof(pInput->szUrl) - 1, pInput->szUrl);
    return RunCommand([&]() {
        if (szCallId[0] == '\0')
        {
            if (!MakeCall(szUrl, (const char*)pInput->pBody, pInput->dwBodyLen, pOutput->szCallID,
                          sizeof(pOutput->szCallID), 1, pInput->byContentType))
                return FALSE;
            memcpy(szCallId, pOutput->szCallID, sizeof(szCallId));
        }
        zem::zem_guard lock(&m_stConnectionMutex);
        CSipConnection* pCon = FindConnection(szCallId);
        if (pCon == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, pInput->szCallID[0] != '\0' ? "Option Connection is NULL"
                                                                 : "Option Connection create error!!");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        memcpy(pOutput->szCallID, szCallId, sizeof(pOutput->szCallID));
        Log_Write(LOG_LEVEL_INF, "SendOption CallID = [%s]", pOutput->szCallID);
        return pCon->SendOptions(pInput->pBody, pInput->dwBodyLen, &pOutput->dwCSeq, pInput->byContentType);
    });
}

BOOL CSipSession::SendOptionEx(const NET_SIP_OPTION_INPUT* pInput, NET_SIP_OPTION_OUTPUT* pOutput)
{
    if (pInput == nullptr || pOutput == nullptr || (pInput->pBody == nullptr && pInput->dwBodyLen != 0))
    {
        Log_Write(LOG_LEVEL_ERR, "Send Session Option parameter error!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "Send Session Option len is:[%d]", pInput->dwBodyLen);
    if (pInput->dwBodyLen >= SIP_BODY_MAX)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szUrl[SIP_URL_MAX];
    snprintf(szUrl, sizeof(szUrl), "%.*s", (int)sizeof(pInput->szUrl) - 1, pInput->szUrl);
    char szCallIdIn[SIP_CALL_ID_LEN];
    snprintf(szCallIdIn, sizeof(szCallIdIn), "%.*s", (int)sizeof(pInput->szCallID) - 1, pInput->szCallID);
    return RunCommand([&]() {
        char szUser[64], szHost[64];
        u16 wPort = 0;
        if (!ParseSipUrl(szUrl, szUser, sizeof(szUser), szHost, sizeof(szHost), &wPort))
            return FALSE;
        if (strcmp(szUser, m_stCreateInput.szUserName) == 0 && strcmp(szHost, m_stCreateInput.szIP) == 0
            && wPort == m_stCreateInput.wPort)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, call self not allowed", GetIndex());
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        char szContact[SIP_URL_MAX], szFrom[SIP_URL_MAX], szReqUri[SIP_URL_MAX + 32];
        BOOL bRegistrarForm = FALSE;
        MakeLocalAddresses(szHost, wPort, szContact, szFrom, sizeof(szContact), &bRegistrarForm);
        char szTarget[140];
        SipHostText(szHost, szTarget, sizeof(szTarget));
        const char* pTransport = m_stCreateInput.enLinkType == NET_SIP_LINK_TCP ? "tcp" : "udp";
        // A target without a user has no "@" in its Request-URI.
        if (bRegistrarForm && szUser[0] != '\0')
            snprintf(szReqUri, sizeof(szReqUri), "sip:%s@%s:%d;transport=%s", szUser, szTarget, wPort, pTransport);
        else
            snprintf(szReqUri, sizeof(szReqUri), "sip:%s:%d;transport=%s", szTarget, wPort, pTransport);
        char szCallId[SIP_CALL_ID_LEN];
        memcpy(szCallId, szCallIdIn, sizeof(szCallId));
        if (szCallId[0] == '\0')
            NewCallId(szCallId, sizeof(szCallId));
        memset(pOutput, 0, sizeof(*pOutput));
        memcpy(pOutput->szCallID, szCallId, sizeof(pOutput->szCallID));

        sip_from_t* pFrom = m_Sofia.SipFromCreate(URL_STRING_MAKE(szFrom));
        if (pFrom != nullptr)
            m_Sofia.SipFromTag(pFrom, m_Sofia.NtaAgentNewtag("tag=%s"));
        sip_to_t* pTo = m_Sofia.SipToCreate(URL_STRING_MAKE(szUrl));
        sip_contact_t* pContact = m_Sofia.SipContactCreate(URL_STRING_MAKE(szContact));
        sip_request_t* pRq = m_Sofia.SipRequestCreate(sip_method_options, "OPTIONS", URL_STRING_MAKE(szReqUri), nullptr);
        int iSeq = m_Sofia.SuRandInt(0, 0x7FFFFFFF);
        sip_cseq_t* pCSeq = m_Sofia.SipCSeqCreate((u32)iSeq, sip_method_options, "OPTIONS");
        sip_call_id_t* pCallIdHdr = m_Sofia.SipCallIdMake(szCallId);
        BOOL bBody = pInput->dwBodyLen != 0;
        sip_payload_t* pPayload = bBody ? m_Sofia.SipPayloadMake(pInput->pBody, pInput->dwBodyLen) : nullptr;
        BOOL bRet = FALSE;
        if (pFrom == nullptr || pTo == nullptr || pContact == nullptr || pRq == nullptr || pCSeq == nullptr
            || pCallIdHdr == nullptr || (bBody && pPayload == nullptr))
        {
            if (pFrom == nullptr)
                Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession DoRegister create from fail, From=%s", GetIndex(), szFrom);
            else if (pTo == nullptr)
                Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession SendOptionEx create to fail, To=%s", GetIndex(), szUrl);
            else if (pContact == nullptr)
                Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession SendOptionEx create contact fail, Contact=%s", GetIndex(),
                          szContact);
            else if (pRq == nullptr)
                Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession SendOptionEx create request fail, ReqUri=%s", GetIndex(),
                          szReqUri);
            else
                Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession SendOptionEx create cseq fail, cseq=%d", GetIndex(), iSeq);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        }
        else
        {
            if (m_pOptionOrq != nullptr)
            {
                m_Sofia.NtaOutgoingDestroy(m_pOptionOrq);
                m_pOptionOrq = nullptr;
            }
            zem::zem_guard guard(CSofiaSipInterface::StaticLock());
            msg_t* msg = m_Sofia.NtaMsgCreate(0);
            if (msg != nullptr)
                m_pOptionOrq = m_Sofia.NtaOutgoingMCreate(
                    &CSipSession::ProcessSessionOptionResponse, reinterpret_cast<nta_outgoing_magic_t*>(this),
                    URL_STRING_MAKE(szReqUri), msg, SOFIA_TAG_V(SOFIA_SIPTAG_REQUEST, pRq),
                    SOFIA_TAG_V(SOFIA_SIPTAG_FROM, pFrom), SOFIA_TAG_V(SOFIA_SIPTAG_TO, pTo),
                    SOFIA_TAG_V(SOFIA_SIPTAG_CSEQ, pCSeq), SOFIA_TAG_V(SOFIA_SIPTAG_CALL_ID, pCallIdHdr),
                    SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                    SOFIA_TAG_V(SOFIA_SIPTAG_CONTENT_TYPE_STR, bBody ? SipContentTypeText(pInput->byContentType) : nullptr),
                    SOFIA_TAG_V(SOFIA_SIPTAG_PAYLOAD, pPayload), SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, GetUserAgent()),
                    SOFIA_TAG_V(SOFIA_SIPTAG_MAX_FORWARDS_STR, "70"), TAG_END());
            if (m_pOptionOrq == nullptr)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]SendOption error", GetIndex());
                if (msg != nullptr)
                    m_Sofia.MsgDestroy(msg);
                Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            }
            bRet = m_pOptionOrq != nullptr;
        }
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pFrom);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pTo);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pContact);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pRq);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCSeq);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCallIdHdr);
        m_Sofia.MsgHeaderFreeAll((msg_header_t*)pPayload);
        return bRet;
    });
}

int CSipSession::ProcessSessionOptionResponse(nta_outgoing_magic_t* pContext, nta_outgoing_t* orq, const sip_t* sip)
{
    if (pContext == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessSessionOptionResponse context is null!!!");
        return 0;
    }
    return reinterpret_cast<CSipSession*>(pContext)->ProcessSessionOptionResponseInter(orq, sip);
}

int CSipSession::ProcessSessionOptionResponseInter(nta_outgoing_t* orq, const sip_t* sip)
{
    m_Sofia.NoteResponse(orq);
    if (sip == nullptr || sip->sip_status == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "msg == null || msg_org == null");
        return 0;
    }
    i32 iStatus = sip->sip_status->st_status;
    if (iStatus < 200)
        return 0;
    u32 dwCSeq = sip->sip_cseq != nullptr ? sip->sip_cseq->cs_seq : 0;
    u32 dwLen = sip->sip_payload != nullptr ? (u32)sip->sip_payload->pl_len : 0;
    Log_Write(LOG_LEVEL_INF, "ProcessSessionOptionResponseInter status = %d, request=%d dwSceq=%u contentLen=%d",
              iStatus, sip->sip_cseq != nullptr ? sip->sip_cseq->cs_method : 0, dwCSeq, dwLen);
    if (iStatus == 200)
    {
        NET_SIP_EVENT_PARAM* pEvent = NewEventParam(sip->sip_call_id != nullptr ? sip->sip_call_id->i_id : nullptr);
        if (pEvent == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "lpstruEventParam == NULL");
        }
        else
        {
            BOOL bSend = TRUE;
            NET_SIP_BODY_INFO* pBody = &pEvent->unArea.stBody;
            if (dwLen > 0 && dwLen < SIP_BODY_MAX)
            {
                pBody->pBody = sip->sip_payload->pl_data;
                pBody->dwBodyLen = dwLen;
                Log_Write(LOG_LEVEL_INF, "SDP Data common length is:%d", dwLen);
            }
            pBody->dwCSeq = dwCSeq;
            if (sip->sip_content_type != nullptr && sip->sip_content_type->c_type != nullptr)
            {
                size_t n = strlen(sip->sip_content_type->c_type);
                if (n > SIP_CONTENT_TYPE_MAX)
                {
                    Log_Write(LOG_LEVEL_ERR, "ProcessOptionResponseInter ContentType is Too long");
                    bSend = FALSE;
                }
                pBody->pContentType = sip->sip_content_type->c_type;
                pBody->dwContentTypeLen = (u32)n;
            }
            if (bSend)
            {
                Log_Write(LOG_LEVEL_INF, "Session Option fnEventCallBack start!!");
                RaiseEvent(NET_SIP_EVENT_OPTION_ANSWER, 200, pEvent);
                Log_Write(LOG_LEVEL_INF, "Session Option fnEventCallBack stopSeq = %d", dwCSeq);
            }
            DeleteEventParam(pEvent);
        }
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "ProcessOptionResponseInter error!!");
    }
    if (orq == m_pOptionOrq)
    {
        m_Sofia.NtaOutgoingDestroy(m_pOptionOrq);
        m_pOptionOrq = nullptr;
    }
    return 0;
}

} // namespace Ostrix
