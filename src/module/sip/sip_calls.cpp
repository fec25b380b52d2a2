// Calls of a session: placing, ringing, answering, declining and clearing,
// and the list of call legs swept on every service pass.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "sip/sip_connection.h"
#include "sip/sip_session.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace Ostrix {

BOOL CSipSession::ParseSipUrl(const char* pUrl, char* pUser, u32 dwUserSize, char* pHost, u32 dwHostSize, u16* pwPort)
{
    if (SipParseUrl(pUrl, pUser, dwUserSize, pHost, dwHostSize, pwPort))
        return TRUE;
    Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, error url, sRemote=%s, sDomain=%s, port =%d", GetIndex(),
              pUser != nullptr ? pUser : "", pHost != nullptr ? pHost : "", pwPort != nullptr ? *pwPort : 0);
    return FALSE;
}

BOOL CSipSession::NewCallId(char* pBuf, u32 dwSize)
{
    if (pBuf == nullptr || dwSize < SIP_CALL_ID_LEN)
        return FALSE;
    char szText[SIP_CALL_ID_LEN];
    for (;;)
    {
        ZEM_UUID_T stUuid;
        memset(szText, 0, sizeof(szText));
        ZEM_CreateUUID(&stUuid);
        ZEM_UUIDToString(&stUuid, szText, sizeof(szText));
        for (char* p = szText; *p != '\0'; ++p)
            *p = (char)toupper((unsigned char)*p);
        if (FindConnection(szText) == nullptr)
            break;
    }
    memcpy(pBuf, szText, SIP_CALL_ID_LEN);
    return TRUE;
}

void CSipSession::MakeLocalAddresses(const char* pHost, u16 wPort, char* pContact, char* pFrom, u32 dwSize,
                                     BOOL* pbRegistrarForm)
{
    const char* pTransport = m_stCreateInput.enLinkType == NET_SIP_LINK_TCP ? "tcp" : "udp";
    char szLocal[140];
    SipHostText(m_stCreateInput.szIP, szLocal, sizeof(szLocal));
    *pbRegistrarForm = m_bRegisterActive && strcmp(pHost, m_stRegister.szServerIP) == 0
                       && wPort == m_stRegister.wServerPort;
    if (*pbRegistrarForm)
    {
        char szServer[140];
        SipHostText(m_stRegister.szServerIP, szServer, sizeof(szServer));
        snprintf(pContact, dwSize, "sip:%s@%s:%d;transport=%s", m_stRegister.szUserName, szLocal,
                 m_stCreateInput.wPort, pTransport);
        snprintf(pFrom, dwSize, "sip:%s@%s:%d", m_stRegister.szUserName, szServer, m_stRegister.wServerPort);
    }
    else
    {
        snprintf(pContact, dwSize, "sip:%s:%d;transport=%s", szLocal, m_stCreateInput.wPort, pTransport);
        snprintf(pFrom, dwSize, "sip:%s:%d", szLocal, m_stCreateInput.wPort);
    }
    Log_Write(LOG_LEVEL_INF, "sFrom = [%s]", pFrom);
    Log_Write(LOG_LEVEL_INF, "Register ip = [%s] port = [%d] Create ip = [%s] port = [%d]", m_stRegister.szServerIP,
              m_stRegister.wServerPort, m_stCreateInput.szIP, m_stCreateInput.wPort);
}

BOOL CSipSession::MakeCall(const char* pCallee, const char* pBody, u32 dwBodyLen, char* pOutCallId, u32 dwOutSize,
                           u32 dwType, u32 dwContentType)
{
    (void)dwContentType;
    if (pCallee == nullptr || strnlen(pCallee, SIP_URL_MAX + 1) > SIP_URL_MAX || dwBodyLen > SIP_BODY_MAX
        || pOutCallId == nullptr || dwOutSize < SIP_CALL_ID_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "MakeCall parameter error!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "MakeCall type = [%d]", dwType);
    char szUser[64], szHost[64];
    u16 wPort = 0;
    if (!ParseSipUrl(pCallee, szUser, sizeof(szUser), szHost, sizeof(szHost), &wPort))
        return FALSE;
    if (strcmp(szUser, m_stCreateInput.szUserName) == 0 && strcmp(szHost, m_stCreateInput.szIP) == 0
        && wPort == m_stCreateInput.wPort)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, call self not allowed", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szReqUri[SIP_URL_MAX + 32], szContact[SIP_URL_MAX], szFrom[SIP_URL_MAX];
    snprintf(szReqUri, sizeof(szReqUri), "%s;transport=%s", pCallee,
             m_stCreateInput.enLinkType == NET_SIP_LINK_TCP ? "tcp" : "udp");
    BOOL bRegistrarForm = FALSE;
    MakeLocalAddresses(szHost, wPort, szContact, szFrom, sizeof(szContact), &bRegistrarForm);

    char szCallId[SIP_CALL_ID_LEN];
    NewCallId(szCallId, sizeof(szCallId));
    sip_from_t* pFrom = m_Sofia.SipFromCreate(URL_STRING_MAKE(szFrom));
    if (pFrom != nullptr)
        m_Sofia.SipFromTag(pFrom, m_Sofia.NtaAgentNewtag("tag=%s"));
    sip_to_t* pTo = m_Sofia.SipToCreate(URL_STRING_MAKE(pCallee));
    sip_contact_t* pContact = m_Sofia.SipContactCreate(URL_STRING_MAKE(szContact));
    sip_request_t* pRq = m_Sofia.SipRequestCreate(sip_method_invite, "INVITE", URL_STRING_MAKE(szReqUri), nullptr);
    sip_call_id_t* pCallIdHdr = m_Sofia.SipCallIdMake(szCallId);
    msg_t* msg = nullptr;
    if (pFrom != nullptr && pTo != nullptr && pContact != nullptr && pRq != nullptr && pCallIdHdr != nullptr)
    {
        zem::zem_guard guard(CSofiaSipInterface::StaticLock());
        msg = m_Sofia.NtaMsgCreate(0);
        if (msg != nullptr
            && m_Sofia.SipAddTl(msg, m_Sofia.SipObject(msg), SOFIA_TAG_V(SOFIA_SIPTAG_REQUEST, pRq),
                                SOFIA_TAG_V(SOFIA_SIPTAG_FROM, pFrom), SOFIA_TAG_V(SOFIA_SIPTAG_TO, pTo),
                                SOFIA_TAG_V(SOFIA_SIPTAG_CONTACT, pContact),
                                SOFIA_TAG_V(SOFIA_SIPTAG_CALL_ID, pCallIdHdr), TAG_END())
                   < 0)
        {
            m_Sofia.MsgDestroy(msg);
            msg = nullptr;
        }
    }
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pFrom);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pTo);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pContact);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pRq);
    m_Sofia.MsgHeaderFreeAll((msg_header_t*)pCallIdHdr);
    if (msg == nullptr)
    {
        if (Pellum_GetLastError() != OSTRIX_ERR_SIP_NOT_LOADED)
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    auto* pCon = new (std::nothrow) CSipConnection(this, szCallId);
    if (pCon == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::MakeCall alloc connection fail,sys err = %d", GetIndex(),
                  Pellum_GetSysLastError());
        m_Sofia.MsgDestroy(msg);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    BOOL bRet = TRUE;
    {
        zem::zem_guard lock(&m_stConnectionMutex);
        if (dwType == 1)
            pCon->SetConnectionType(1);
        if (!AddConnection(pCon))
        {
            u32 dwErr = Pellum_GetLastError();
            delete pCon;
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::MakeCall add connection  fail", GetIndex());
            m_Sofia.MsgDestroy(msg);
            Pellum_SetLastError(dwErr);
            return FALSE;
        }
        Log_Write(LOG_LEVEL_INF, "AddConnection[3] Call_ID:%s", szCallId);
        if (pCon->Init(dwType == 0 ? SIP_DIR_OUTGOING : SIP_DIR_OPTIONS, msg) != 0)
        {
            pCon->ProcessShutdown(500);
            MarkConnectionDelete(szCallId);
            bRet = FALSE;
        }
        else
        {
            if (m_bRegisterActive)
                pCon->SetAuthInfo(m_stRegister.szAuthUserName, (u32)strlen(m_stRegister.szAuthUserName),
                                  m_stRegister.szPassword, (u32)strlen(m_stRegister.szPassword));
            if (dwType == 0 && !pCon->SendInvite(pBody, dwBodyLen))
            {
                u32 dwErr = Pellum_GetLastError();
                pCon->ProcessShutdown(487);
                MarkConnectionDelete(szCallId);
                Pellum_SetLastError(dwErr);
                bRet = FALSE;
            }
        }
    }
    if (bRet)
        memcpy(pOutCallId, szCallId, SIP_CALL_ID_LEN);
    m_Sofia.MsgDestroy(msg);
    return bRet;
}

BOOL CSipSession::Invite(const NET_SIP_INVITE_INPUT* pInput, NET_SIP_INVITE_OUTPUT* pOutput)
{
    if (pInput == nullptr || pOutput == nullptr || pInput->szUrl[0] == '\0' || pInput->pSdp == nullptr
        || pInput->pSdp[0] == '\0')
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::Invite, Invalid Param", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bConnectionMutex)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::Invite, m_bMutexConnection is False", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    memset(pOutput, 0, sizeof(*pOutput));
    char szCallId[SIP_CALL_ID_LEN], szUrl[SIP_URL_MAX];
    snprintf(szCallId, sizeof(szCallId), "%.*s", (int)sizeof(pInput->szCallID) - 1, pInput->szCallID);
    snprintf(szUrl, sizeof(szUrl), "%.*s", (int)sizeof(pInput->szUrl) - 1, pInput->szUrl);
    u32 dwSdpLen = (u32)strnlen(pInput->pSdp, SIP_BODY_MAX + 1);
    return RunCommand([&]() {
        if (szCallId[0] == '\0')
            return MakeCall(szUrl, pInput->pSdp, dwSdpLen, pOutput->szCallID, sizeof(pOutput->szCallID), 0, 0);
        zem::zem_guard lock(&m_stConnectionMutex);
        CSipConnection* pCon = FindConnection(szCallId);
        if (pCon == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        BOOL bRet = pCon->SendInvite(pInput->pSdp, dwSdpLen);
        memcpy(pOutput->szCallID, szCallId, sizeof(pOutput->szCallID));
        Log_Write(LOG_LEVEL_INF, "SendInvite CallID = [%s]", pOutput->szCallID);
        return bRet;
    });
}

BOOL CSipSession::AnswerInvite(const NET_SIP_ANSWER_INPUT* pInput)
{
    if (pInput == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szCallId[SIP_CALL_ID_LEN];
    snprintf(szCallId, sizeof(szCallId), "%.*s", (int)sizeof(pInput->szCallID) - 1, pInput->szCallID);
    NET_SIP_EVENT_PARAM* pDeclined = nullptr;
    BOOL bRet = RunCommand([&]() {
        if (JudgeReinvite(szCallId) != 1 && szCallId[0] != '\0' && FindConnection(szCallId) != nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::AnswerInvite, connection has exist", GetIndex());
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        BOOL bDeclined = FALSE;
        BOOL b = AcceptCall(pInput->dwAnswer, szCallId, pInput->pSdp, &bDeclined);
        if (bDeclined)
            pDeclined = NewEventParam(szCallId);
        return b;
    });
    if (pDeclined != nullptr)
    {
        // The declined or failed answer is told on the host's own thread.
        u32 dwErr = Pellum_GetLastError();
        RaiseEvent(NET_SIP_EVENT_CLOSED, 603, pDeclined);
        DeleteEventParam(pDeclined);
        Pellum_SetLastError(dwErr);
    }
    return bRet;
}

i32 CSipSession::JudgeReinvite(const char* pCallId)
{
    if (pCallId == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "JudgeReinvite pCallID = NULL!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (pCallId[0] == '\0')
    {
        Log_Write(LOG_LEVEL_ERR, "JudgeReinvite empty call ID!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (!m_bConnectionMutex)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipSession::JudgeReinvite connection lock is null!!");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return 0;
    }
    zem::zem_guard lock(&m_stConnectionMutex);
    CSipConnection* pCon = FindConnection(pCallId);
    if (pCon == nullptr)
        return 0;
    if (pCon->GetConnectionState() == SIP_CON_ESTABLISHED)
        return 1;
    Log_Write(LOG_LEVEL_ERR, "CSipSession::JudgeReinvite link status is not established!!");
    return -1;
}

BOOL CSipSession::AnswerReInvite(const char* pCallId, const char* pSdp)
{
    if (pCallId == nullptr || pSdp == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, pCallId == nullptr ? "AnswerReInvite pCallID = NULL!!" : "AnswerReInvite pSdp = NULL!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bConnectionMutex)
    {
        Log_Write(LOG_LEVEL_ERR, "CSipSession::AnswerReInvite connection lock is null!!");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (pCallId[0] == '\0')
    {
        Log_Write(LOG_LEVEL_ERR, "JudgeReinvite empty call ID!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    zem::zem_guard lock(&m_stConnectionMutex);
    CSipConnection* pCon = FindConnection(pCallId);
    if (pCon == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    pCon->SetLocalSdp(pSdp);
    i32 iStatus = pCon->AcceptInvite(nullptr);
    if (iStatus != 200)
    {
        pCon->ProcessShutdown(iStatus);
        Pellum_SetLastError(OSTRIX_ERR_SIP_REINVITE_FAILED);
        return FALSE;
    }
    return TRUE;
}

BOOL CSipSession::AcceptCall(u32 dwAnswer, const char* pCallId, const char* pSdp, BOOL* pbDeclined)
{
    *pbDeclined = FALSE;
    if (pCallId == nullptr || pCallId[0] == '\0'
        || (dwAnswer != 0 && (pSdp == nullptr || pSdp[0] == '\0' || strnlen(pSdp, SIP_BODY_MAX + 1) > SIP_BODY_MAX)))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    i32 iJudge = JudgeReinvite(pCallId);
    if (iJudge == 1 && dwAnswer != 0)
    {
        if (AnswerReInvite(pCallId, pSdp))
            return TRUE;
        Pellum_SetLastError(OSTRIX_ERR_SIP_REINVITE_FAILED);
        return FALSE;
    }
    if (iJudge == -1)
    {
        MarkConnectionDelete(pCallId);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!m_bRingMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    zem::zem_guard ring(&m_stRingMutex);
    Log_Write(LOG_LEVEL_INF, "[%d]acceptCall add ring lock", GetIndex());
    if (!m_bRing || m_pRingInvite == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::AcceptCall is not ringing", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_SIP_NOT_RINGING);
        return FALSE;
    }
    const char* pRingId = m_Sofia.GetSipCallToken(m_pRingInvite);
    if (pRingId == nullptr || strcmp(pRingId, pCallId) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::AnswerInvite, call-id mismatch, input=%s, current=%s", GetIndex(),
                  pCallId, pRingId != nullptr ? pRingId : "");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "[%d]acceptCall ID is:%s", GetIndex(), pCallId);
    i32 iStatus = 603;
    BOOL bRet = TRUE;
    if (dwAnswer != 0)
    {
        bRet = FALSE;
        if (!m_bConnectionMutex)
        {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        auto* pCon = new (std::nothrow) CSipConnection(this, pCallId);
        if (pCon == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::AcceptCall alloc connection fail", GetIndex());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        Log_Write(LOG_LEVEL_INF, "[%d]add new connection!!", GetIndex());
        zem::zem_guard lock(&m_stConnectionMutex);
        BOOL bJoined = FALSE;
        if (GetConnectionCount() >= SIP_MAX_CONNECTIONS)
        {
            Log_Write(LOG_LEVEL_ERR, "connection number is full, number = %d!!", GetConnectionCount());
            iStatus = 600;
        }
        else if (pCon->Init(SIP_DIR_INCOMING, m_pRingInvite) != 0)
        {
            iStatus = 500;
            pCon->ProcessShutdown(500);
        }
        else
        {
            pCon->SetLocalSdp(pSdp);
            iStatus = pCon->AcceptInvite(m_pRingInvite);
            if (iStatus == 200)
            {
                Log_Write(LOG_LEVEL_INF, "[%d]add connection to list", GetIndex());
                bJoined = bRet = AddConnection(pCon);
                Log_Write(LOG_LEVEL_INF, "AddConnection[2] Call_ID:%s", pCallId);
            }
            else
            {
                pCon->ProcessShutdown(iStatus);
            }
        }
        if (!bJoined)
            delete pCon;
    }
    if (iStatus != 200)
    {
        u32 dwErr = Pellum_GetLastError();
        m_Sofia.SipReqReply(m_pRingInvite, nullptr, iStatus, nullptr, GetUserAgent());
        *pbDeclined = TRUE;
        if (dwAnswer != 0)
            Pellum_SetLastError(iStatus == 600 ? OSTRIX_ERR_SIP_LEGS_FULL : dwErr);
    }
    Log_Write(LOG_LEVEL_INF, "[%d]Make ring off[2]!!", GetIndex());
    m_bRing = 0;
    m_dwRingEnd = 0;
    m_Sofia.MsgDestroy(m_pRingInvite);
    m_pRingInvite = nullptr;
    return bRet;
}

BOOL CSipSession::ClearCall(const char* pCallId)
{
    Log_Write(LOG_LEVEL_INF, "ClearCall id:%s", pCallId != nullptr ? pCallId : "");
    if (pCallId == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szCallId[SIP_CALL_ID_LEN];
    ZEM_Strscpy(szCallId, pCallId, sizeof(szCallId));
    return RunCommand([&]() {
        if (FindConnection(szCallId) == nullptr)
            return TRUE;
        return MarkConnectionDelete(szCallId);
    });
}

BOOL CSipSession::AddConnection(CSipConnection* pConnection)
{
    if (pConnection == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "connection is null!!");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bConnectionMutex)
    {
        Log_Write(LOG_LEVEL_ERR, "connection lock not be created!!");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    zem::zem_guard lock(&m_stConnectionMutex);
    if (m_iConnectionNum >= SIP_MAX_CONNECTIONS)
    {
        Log_Write(LOG_LEVEL_ERR, "connection number is full, number = %d!!", OSTRIX_ERR_SIP_LEGS_FULL);
        Pellum_SetLastError(OSTRIX_ERR_SIP_LEGS_FULL);
        return FALSE;
    }
    for (SIP_CONNECTION_NODE* p = m_pConnectionHead; p != nullptr; p = p->pNext)
    {
        if (p->pConnection == pConnection)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::AddConnection duplicate connection", GetIndex());
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
    }
    auto* pNode = new (std::nothrow) SIP_CONNECTION_NODE;
    if (pNode == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::AddConnection alloc list node fail", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    pNode->pConnection = pConnection;
    pNode->bDeleteMark = 0;
    pNode->pNext = m_pConnectionHead;
    m_pConnectionHead = pNode;
    ++m_iConnectionNum;
    return TRUE;
}

CSipConnection* CSipSession::FindConnection(const char* pCallId)
{
    if (pCallId == nullptr || !m_bConnectionMutex)
        return nullptr;
    zem::zem_guard lock(&m_stConnectionMutex);
    for (SIP_CONNECTION_NODE* p = m_pConnectionHead; p != nullptr; p = p->pNext)
    {
        if (p->pConnection == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "connection is null!!");
            continue;
        }
        if (strcmp(p->pConnection->GetCallToken(), pCallId) == 0)
            return p->pConnection;
    }
    return nullptr;
}

BOOL CSipSession::MarkConnectionDelete(const char* pCallId)
{
    if (pCallId == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bConnectionMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    zem::zem_guard lock(&m_stConnectionMutex);
    if (m_pConnectionHead == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]handle Connection List is NULL!!", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    for (SIP_CONNECTION_NODE* p = m_pConnectionHead; p != nullptr; p = p->pNext)
    {
        if (p->pConnection != nullptr && strcmp(p->pConnection->GetCallToken(), pCallId) == 0)
        {
            if (p->bDeleteMark)
            {
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                return FALSE;
            }
            p->bDeleteMark = 1;
            return TRUE;
        }
    }
    return TRUE;
}

void CSipSession::CheckConnections()
{
    if (!m_bConnectionMutex)
        return;
    zem::zem_guard lock(&m_stConnectionMutex);
    SIP_CONNECTION_NODE** ppLink = &m_pConnectionHead;
    while (*ppLink != nullptr)
    {
        SIP_CONNECTION_NODE* p = *ppLink;
        if (p->pConnection == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "connection is null!!");
            ppLink = &p->pNext;
            continue;
        }
        // Ended legs go as well as marked ones: a call the peer ended never
        // stays in the list.
        if (p->bDeleteMark || p->pConnection->GetConnectionState() == SIP_CON_ENDED)
        {
            *ppLink = p->pNext;
            --m_iConnectionNum;
            Log_Write(LOG_LEVEL_INF, "delete[1] Call_ID:%s", p->pConnection->GetCallToken());
            Log_Write(LOG_LEVEL_INF, "connection number is:%d", m_iConnectionNum.load());
            p->pConnection->destroyAllOutgoing();
            delete p->pConnection;
            delete p;
            continue;
        }
        if (p->pConnection->IsTimeout())
        {
            *ppLink = p->pNext;
            --m_iConnectionNum;
            Log_Write(LOG_LEVEL_INF, "delete[2] Call_ID:%s", p->pConnection->GetCallToken());
            p->pConnection->ProcessShutdown(408);
            p->pConnection->destroyAllOutgoing();
            delete p->pConnection;
            delete p;
            continue;
        }
        ppLink = &p->pNext;
    }
}

void CSipSession::ClearConnections()
{
    if (!m_bConnectionMutex)
        return;
    zem::zem_guard lock(&m_stConnectionMutex);
    while (m_pConnectionHead != nullptr)
    {
        SIP_CONNECTION_NODE* p = m_pConnectionHead;
        m_pConnectionHead = p->pNext;
        if (p->pConnection != nullptr)
        {
            p->pConnection->destroyAllOutgoing();
            delete p->pConnection;
        }
        delete p;
    }
    m_iConnectionNum = 0;
}

void CSipSession::CheckRing()
{
    if (!m_bRingMutex)
        return;
    zem::zem_guard ring(&m_stRingMutex);
    if (!m_bRing || m_pRingInvite == nullptr)
        return;
    u32 dwNow = ZEM_GetTimeTick();
    if ((i32)(dwNow - m_dwRingEnd) < 0 && (u32)(m_dwRingEnd - dwNow) <= SIP_RING_TIME_MS)
        return;
    NET_SIP_EVENT_PARAM* pEvent = NewEventParam(m_Sofia.GetSipCallToken(m_pRingInvite));
    if (pEvent == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, check ring alloc event param error", GetIndex());
        return;
    }
    m_Sofia.SipReqReply(m_pRingInvite, nullptr, 408, nullptr, GetUserAgent());
    RaiseEvent(NET_SIP_EVENT_CLOSED, 408, pEvent);
    DeleteEventParam(pEvent);
    Log_Write(LOG_LEVEL_INF, "[%d]Make ring off[3]!!", GetIndex());
    m_bRing = 0;
    m_Sofia.MsgDestroy(m_pRingInvite);
    m_pRingInvite = nullptr;
}

void CSipSession::OnReceivedSipInvite(msg_t* msg)
{
    zem::zem_guard ring(&m_stRingMutex);
    if (m_bRing)
    {
        Log_Write(LOG_LEVEL_INF, "[%d]Make ringing-----------!!", GetIndex());
        ReplyRequest(msg, 486);
        return;
    }
    sip_t* sip = m_Sofia.SipObject(msg);
    const char* pCallId = m_Sofia.GetSipCallToken(msg);
    i32 iDecision = 200;
    // An immediate accept answers with the SDP the host leaves in the event's
    // SDP field (the offer itself when the host does not change it).
    NET_SIP_EVENT_PARAM* pEvent = NewEventParam(pCallId);
    if (pEvent == nullptr)
        return;
    if (sip->sip_payload != nullptr && sip->sip_payload->pl_len < SIP_BODY_MAX)
        memcpy(pEvent->unArea.stText.unData.szSdp, sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    if (m_stCreateInput.fnEventCallBack != nullptr)
    {
        if (sip->sip_payload != nullptr && sip->sip_payload->pl_len < SIP_BODY_MAX)
            Log_Write(LOG_LEVEL_INF, "OnReceivedSipInvite ,sdp len[%d],strlen[%d] !!", (int)sip->sip_payload->pl_len,
                      (int)strlen(pEvent->unArea.stText.unData.szSdp));
        if (sip->sip_from != nullptr)
        {
            isize_t n = m_Sofia.UrlE(nullptr, 0, sip->sip_from->a_url);
            if (n >= 0 && n < (isize_t)sizeof(pEvent->unArea.stText.szText))
                m_Sofia.UrlE(pEvent->unArea.stText.szText, sizeof(pEvent->unArea.stText.szText), sip->sip_from->a_url);
        }
        if (sip->sip_user_agent != nullptr && sip->sip_user_agent->g_string != nullptr
            && strlen(sip->sip_user_agent->g_string) < sizeof(pEvent->szUserAgent))
            ZEM_Strscpy(pEvent->szUserAgent, sip->sip_user_agent->g_string, sizeof(pEvent->szUserAgent));
        iDecision = RaiseEvent(NET_SIP_EVENT_INVITE, 200, pEvent);
    }
    pEvent->unArea.stText.unData.szSdp[SIP_BODY_MAX - 1] = '\0';
    struct CEventFree
    {
        NET_SIP_EVENT_PARAM* p;
        ~CEventFree() { DeleteEventParam(p); }
    } eventFree{pEvent};
    if (iDecision == NET_SIP_RING)
    {
        m_pRingInvite = msg;
        m_dwRingEnd = ZEM_GetTimeTick() + SIP_RING_TIME_MS;
        m_bRing = 1;
        Log_Write(LOG_LEVEL_INF, "[%d]Make ring on[1]!!", GetIndex());
        Log_Write(LOG_LEVEL_INF, "[%d]Replay invite 180 Ringing!!", GetIndex());
        ReplyRequest(msg, 180);
        return;
    }
    if (iDecision != 200)
    {
        Log_Write(LOG_LEVEL_INF, "[%d]Replay invite 180 Ringing!!", GetIndex());
        ReplyRequest(msg, iDecision);
        return;
    }
    zem::zem_guard lock(&m_stConnectionMutex);
    if (m_iConnectionNum >= SIP_MAX_CONNECTIONS)
    {
        // A full list answers 600 before anything was accepted.
        Log_Write(LOG_LEVEL_ERR, "connection number is full, number = %d!!", OSTRIX_ERR_SIP_LEGS_FULL);
        Pellum_SetLastError(OSTRIX_ERR_SIP_LEGS_FULL);
        ReplyRequest(msg, 600);
        return;
    }
    auto* pCon = new (std::nothrow) CSipConnection(this, pCallId);
    if (pCon == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::OnReceivedSipInvite, alloc sip connection fail", GetIndex());
        return;
    }
    pCon->SetLocalSdp(pEvent->unArea.stText.unData.szSdp);
    i32 iStatus = pCon->Init(SIP_DIR_INCOMING, msg) == 0 ? pCon->AcceptInvite(msg) : 500;
    if (iStatus == 200)
    {
        Log_Write(LOG_LEVEL_INF, "AddConnection[1] Call_ID:%s", pCallId != nullptr ? pCallId : "");
        if (AddConnection(pCon))
            return;
        if (Pellum_GetLastError() == OSTRIX_ERR_SIP_LEGS_FULL)
            ReplyRequest(msg, 600);
    }
    else
    {
        ReplyRequest(msg, iStatus);
    }
    delete pCon;
}

void CSipSession::OnReceivedSipCancel(msg_t* msg)
{
    if (!m_bRingMutex)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::OnReceivedSipCancel, ring mutex not created", GetIndex());
        return;
    }
    zem::zem_guard ring(&m_stRingMutex);
    if (!m_bRing || m_pRingInvite == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]No ring or no invite[1]!!", GetIndex());
        ReplyRequest(msg, 481);
        return;
    }
    const char* pRingId = m_Sofia.GetSipCallToken(m_pRingInvite);
    const char* pCallId = m_Sofia.GetSipCallToken(msg);
    if (pRingId == nullptr || pCallId == nullptr || strcmp(pRingId, pCallId) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::OnReceivedSipCancel, call id is not equal", GetIndex());
        ReplyRequest(msg, 481);
        return;
    }
    // The CANCEL is confirmed and the cancelled INVITE ends with 487.
    ReplyRequest(msg, 200);
    ReplyRequest(m_pRingInvite, 487);
    NET_SIP_EVENT_PARAM* pEvent = NewEventParam(pCallId);
    if (pEvent != nullptr)
    {
        RaiseEvent(NET_SIP_EVENT_CLOSED, 487, pEvent);
        DeleteEventParam(pEvent);
    }
    Log_Write(LOG_LEVEL_INF, "[%d]Make ring off[1]!!", GetIndex());
    char szCallId[SIP_CALL_ID_LEN];
    ZEM_Strscpy(szCallId, pCallId, sizeof(szCallId));
    m_bRing = 0;
    m_Sofia.MsgDestroy(m_pRingInvite);
    m_pRingInvite = nullptr;
    if (FindConnection(szCallId) != nullptr)
        MarkConnectionDelete(szCallId);
}

} // namespace Ostrix
