// sofia-sip binding: the reference-counted load, the process-wide lock and the
// guarded wrappers of the library calls.
#include "sip/sofia_sip_interface.h"

#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "zem_dso.h"
#include "zem_string.h"

namespace {

i32                     g_iSipInitCount = 0;   // under StaticLock()
std::atomic<ZEM_HANDLE> g_hSipLib{0};
char                    g_szSipLibName[LANYX_PATH_LEN] = {0};   // g_hSipLib's name, under StaticLock()

std::atomic<void*>      g_pWatchEntries[SOFIA_WATCH_COUNT] = {};
std::atomic<void*>      g_pWakeEntries[SOFIA_WAKE_COUNT] = {};

void SetSofiaEntry(SOFIA_SIP_FUNC_TABLE* pTable, size_t i, void* p)
{
    std::atomic_ref(pTable->pfnEntry[i]).store(p, std::memory_order_release);
}

} // namespace

void* SofiaEntry(size_t idx)
{
    SOFIA_SIP_FUNC_TABLE* pTable = GetSipFuncTable();
    if (pTable == nullptr || idx >= SOFIA_ENTRY_COUNT)
        return nullptr;
    return std::atomic_ref(pTable->pfnEntry[idx]).load(std::memory_order_acquire);
}

void* SofiaWatchEntry(size_t idx)
{
    return idx < SOFIA_WATCH_COUNT ? g_pWatchEntries[idx].load(std::memory_order_acquire) : nullptr;
}

void* SofiaWakeEntry(size_t idx)
{
    return idx < SOFIA_WAKE_COUNT ? g_pWakeEntries[idx].load(std::memory_order_acquire) : nullptr;
}

void SofiaReportMissing(const char* pName)
{
    Log_Write(LOG_LEVEL_ERR, "sofia-sip entry [%s] not bound", pName);
    Pellum_SetLastError(OSTRIX_ERR_SIP_NOT_LOADED);
}

void* SofiaCheckedEntry(size_t idx)
{
    void* p = SofiaEntry(idx);
    if (p == nullptr)
        SofiaReportMissing(idx < SOFIA_ENTRY_COUNT ? g_pSofiaSipSymbols[idx] : "?");
    return p;
}

namespace Ostrix {

zem::zem_cs_mutex& CSofiaSipInterface::StaticLock()
{
    static zem::zem_cs_mutex s_Lock;
    return s_Lock;
}

CSofiaSipInterface::CSofiaSipInterface()
    : m_dwLoaded(0), m_pRoot(nullptr), m_pAgent(nullptr)
{
    memset(&m_home, 0, sizeof(m_home));
    memset(&m_stListen, 0, sizeof(m_stListen));
    memset(&m_stStart, 0, sizeof(m_stStart));
}

i32 CSofiaSipInterface::GetInitCount()
{
    zem::zem_guard guard(StaticLock());
    return g_iSipInitCount;
}

BOOL CSofiaSipInterface::LoadSipLib()
{
    zem::zem_guard guard(StaticLock());
    if (g_iSipInitCount > 0)
    {
        ++g_iSipInitCount;
        Log_Write(LOG_LEVEL_INF, "CSofiaSipInterface::LoadSipLib, m_iInitCount = %d", g_iSipInitCount);
        return TRUE;
    }
    SOFIA_SIP_FUNC_TABLE* pTable = GetSipFuncTable();
    if (pTable == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // A library kept mapped by an earlier last unload is bound again while
    // the host names the same library; another name is loaded afresh.
    const char* pName = GetUtilsGlobalCtrl()->GetDependLibName(LANYX_DEPEND_LIB_SIP);
    ZEM_HANDLE hLib = g_hSipLib.load(std::memory_order_acquire);
    if (hLib != 0 && (pName == nullptr || strncmp(pName, g_szSipLibName, sizeof(g_szSipLibName)) != 0))
        hLib = 0;
    if (hLib == 0)
        hLib = GetUtilsGlobalCtrl()->LoadDependLib(LANYX_DEPEND_LIB_SIP);
    if (hLib == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Load Sofia-sip failed[syserr: %d]", Pellum_GetSysLastError());
        Pellum_SetLastError(OSTRIX_ERR_SIP_NOT_LOADED);
        return FALSE;
    }
    for (size_t i = 0; i < SOFIA_ENTRY_COUNT; ++i)
        SetSofiaEntry(pTable, i, ZEM_GetDsoSym(hLib, g_pSofiaSipSymbols[i]));
    for (size_t i = 0; i < SOFIA_WATCH_COUNT; ++i)
        g_pWatchEntries[i].store(ZEM_GetDsoSym(hLib, g_pSofiaWatchSymbols[i]), std::memory_order_release);
    for (size_t i = 0; i < SOFIA_WAKE_COUNT; ++i)
        g_pWakeEntries[i].store(ZEM_GetDsoSym(hLib, g_pSofiaWakeSymbols[i]), std::memory_order_release);
    g_hSipLib.store(hLib, std::memory_order_release);
    ZEM_Strscpy(g_szSipLibName, pName != nullptr ? pName : "", sizeof(g_szSipLibName));
    ++g_iSipInitCount;
    Log_Write(LOG_LEVEL_INF, "CSofiaSipInterface::LoadSipLib, m_iInitCount = %d", g_iSipInitCount);
    return TRUE;
}

BOOL CSofiaSipInterface::UnloadSipLib()
{
    zem::zem_guard guard(StaticLock());
    if (g_iSipInitCount == 0)
    {
        Log_Write(LOG_LEVEL_INF, "CSofiaSipInterface::UnloadSipLib, Lib Not Load");
        return TRUE;
    }
    if (g_iSipInitCount == 1)
    {
        // Every entry is cleared; the library itself stays mapped: closing it
        // before any su_init leaves the process's threads unable to end.
        SOFIA_SIP_FUNC_TABLE* pTable = GetSipFuncTable();
        if (pTable != nullptr)
        {
            for (size_t i = 0; i < SOFIA_ENTRY_COUNT; ++i)
                SetSofiaEntry(pTable, i, nullptr);
        }
        for (size_t i = 0; i < SOFIA_WATCH_COUNT; ++i)
            g_pWatchEntries[i].store(nullptr, std::memory_order_release);
        for (size_t i = 0; i < SOFIA_WAKE_COUNT; ++i)
            g_pWakeEntries[i].store(nullptr, std::memory_order_release);
        --g_iSipInitCount;
        Log_Write(LOG_LEVEL_DBG, "CSofiaSipInterface::UnloadSipLib, m_iInitCount = %d", g_iSipInitCount);
        return TRUE;
    }
    --g_iSipInitCount;
    Log_Write(LOG_LEVEL_INF, "CSofiaSipInterface::UnloadSipLib, m_iInitCount = %d", g_iSipInitCount);
    return TRUE;
}

BOOL CSofiaSipInterface::LoadedOrError(const char* pMethod)
{
    if (m_dwLoaded != 0)
        return TRUE;
    Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    Log_Write(LOG_LEVEL_ERR, "%s order error", pMethod);
    return FALSE;
}

#define SOFIA_ENTER(name, failValue)                          \
    zem::zem_guard guard(StaticLock());                       \
    if (!LoadedOrError("CSofiaSipInterface::" name))          \
        return failValue

#define SOFIA_PARAM(cond, name, failValue)                                    \
    if (cond)                                                                 \
    {                                                                         \
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);                        \
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface::" name " param error"); \
        return failValue;                                                     \
    }

#define SOFIA_CALL(idx, fn, failValue)  \
    auto pfn = SOFIA_FN(idx, fn);       \
    if (pfn == nullptr)                 \
        return failValue

char* CSofiaSipInterface::AuthStrMake(auth_response_t* ar, auth_hexmd5_t ha1, auth_hexmd5_t response,
                                      const char* pPassword, const char* pMethod, const char*, const char*,
                                      const char* pScheme, const char* pRealm, const char* pNonce)
{
    if (m_dwLoaded == 0)
    {
        LoadedOrError("CSofiaSipInterface::AuthStrMake");
        return nullptr;
    }
    auto pfnA1 = SOFIA_FN(SOFIA_AUTH_DIGEST_A1, auth_digest_a1);
    auto pfnResp = SOFIA_FN(SOFIA_AUTH_DIGEST_RESPONSE, auth_digest_response);
    auto pfnPrintf = SOFIA_FN(SOFIA_SU_SPRINTF, su_sprintf);
    if (pfnA1 == nullptr || pfnResp == nullptr || pfnPrintf == nullptr)
        return nullptr;
    pfnA1(ar, ha1, pPassword);
    pfnResp(ar, response, ha1, pMethod, nullptr, 0);
    return pfnPrintf(&m_home, "%s username=\"%s\", realm=%s, nonce=%s, response=\"%s\", uri=\"%s\", algorithm=MD5",
                     pScheme, ar->ar_username, pRealm, pNonce, response, ar->ar_uri);
}

char* CSofiaSipInterface::GetHomeString(const url_t* pUrl)
{
    SOFIA_ENTER("GetHomeString", nullptr);
    SOFIA_PARAM(pUrl == nullptr, "GetHomeString", nullptr);
    SOFIA_CALL(SOFIA_URL_AS_STRING, url_as_string, nullptr);
    return pfn(&m_home, pUrl);
}

msg_t* CSofiaSipInterface::GetIncomingMsg(nta_incoming_t* irq)
{
    SOFIA_ENTER("GetIncomingMsg", nullptr);
    SOFIA_PARAM(irq == nullptr, "GetIncomingMsg", nullptr);
    SOFIA_CALL(SOFIA_NTA_INCOMING_GETREQUEST, nta_incoming_getrequest, nullptr);
    return pfn(irq);
}

su_addrinfo_t* CSofiaSipInterface::GetMsgAddrInfo(msg_t* msg)
{
    SOFIA_ENTER("GetMsgAddrInfo", nullptr);
    SOFIA_CALL(SOFIA_MSG_ADDRINFO, msg_addrinfo, nullptr);
    return pfn(msg);
}

const char* CSofiaSipInterface::GetSipCallToken(msg_t* msg)
{
    SOFIA_ENTER("GetSipCallToken", nullptr);
    sip_t* sip = SipObject(msg);
    if (sip == nullptr || sip->sip_call_id == nullptr)
        return nullptr;
    return sip->sip_call_id->i_id;
}

void CSofiaSipInterface::MsgDestroy(msg_t* msg)
{
    SOFIA_ENTER("MsgDestroy", );
    SOFIA_CALL(SOFIA_MSG_DESTROY, msg_destroy, );
    pfn(msg);
}

int CSofiaSipInterface::MsgHeadInsert(msg_t* msg, msg_pub_t* pub, msg_header_t* h)
{
    SOFIA_ENTER("MsgHeadInsert", -1);
    SOFIA_CALL(SOFIA_MSG_HEADER_INSERT, msg_header_insert, -1);
    return pfn(msg, pub, h);
}

int CSofiaSipInterface::MsgHeadRemove(msg_t* msg, msg_pub_t* pub, msg_header_t* h)
{
    SOFIA_ENTER("MsgHeadRemove", -1);
    SOFIA_CALL(SOFIA_MSG_HEADER_REMOVE, msg_header_remove, -1);
    return pfn(msg, pub, h);
}

int CSofiaSipInterface::MsgHeadReplace(msg_t* msg, msg_pub_t* pub, msg_header_t* replaced, msg_header_t* h)
{
    SOFIA_ENTER("MsgHeadReplace", -1);
    SOFIA_CALL(SOFIA_MSG_HEADER_REPLACE, msg_header_replace, -1);
    return pfn(msg, pub, replaced, h);
}

int CSofiaSipInterface::MsgHeaderAddTag(msg_common_t* header)
{
    SOFIA_ENTER("MsgHeaderAddTag", -1);
    auto pfnAdd = SOFIA_FN(SOFIA_MSG_HEADER_ADD_PARAM, msg_header_add_param);
    auto pfnTag = SOFIA_FN(SOFIA_NTA_AGENT_NEWTAG, nta_agent_newtag);
    if (pfnAdd == nullptr || pfnTag == nullptr)
        return -1;
    return pfnAdd(&m_home, header, pfnTag(&m_home, "tag=%s", m_pAgent));
}

void CSofiaSipInterface::MsgHeaderFreeAll(msg_header_t* h)
{
    SOFIA_ENTER("MsgHeaderFreeAll", );
    SOFIA_CALL(SOFIA_MSG_HEADER_FREE_ALL, msg_header_free_all, );
    pfn(&m_home, h);
}

const char* CSofiaSipInterface::MsgParamFind(msg_param_t const* params, const char* pName)
{
    SOFIA_ENTER("MsgParamFind", nullptr);
    SOFIA_CALL(SOFIA_MSG_PARAMS_FIND, msg_params_find, nullptr);
    return pfn(params, pName);
}

const char* CSofiaSipInterface::NtaAgentNewtag(const char* pFmt)
{
    SOFIA_ENTER("NtaAgentNewtag", nullptr);
    SOFIA_CALL(SOFIA_NTA_AGENT_NEWTAG, nta_agent_newtag, nullptr);
    return pfn(&m_home, pFmt, m_pAgent);
}

nta_incoming_t* CSofiaSipInterface::NtaIncomingFind(const sip_t* sip, const sip_via_t* via)
{
    SOFIA_ENTER("NtaIncomingFind", nullptr);
    SOFIA_CALL(SOFIA_NTA_INCOMING_FIND, nta_incoming_find, nullptr);
    return pfn(m_pAgent, sip, via);
}

const char* CSofiaSipInterface::NtaGetLegRTag(nta_leg_t* leg)
{
    SOFIA_ENTER("NtaGetLegRTag", nullptr);
    SOFIA_CALL(SOFIA_NTA_LEG_GET_RTAG, nta_leg_get_rtag, nullptr);
    return pfn(leg);
}

const char* CSofiaSipInterface::NtaGetLegTag(nta_leg_t* leg)
{
    SOFIA_ENTER("NtaGetLegTag", nullptr);
    SOFIA_CALL(SOFIA_NTA_LEG_GET_TAG, nta_leg_get_tag, nullptr);
    return pfn(leg);
}

const char* CSofiaSipInterface::NtaLegRTag(nta_leg_t* leg, const char* pTag)
{
    SOFIA_ENTER("NtaLegRTag", nullptr);
    SOFIA_CALL(SOFIA_NTA_LEG_RTAG, nta_leg_rtag, nullptr);
    return pfn(leg, pTag);
}

const char* CSofiaSipInterface::NtaLegTag(nta_leg_t* leg, const char* pTag)
{
    SOFIA_ENTER("NtaLegTag", nullptr);
    SOFIA_CALL(SOFIA_NTA_LEG_TAG, nta_leg_tag, nullptr);
    return pfn(leg, pTag);
}

msg_t* CSofiaSipInterface::NtaMsgCreate(int iFlags)
{
    SOFIA_ENTER("NtaMsgCreate", nullptr);
    SOFIA_CALL(SOFIA_NTA_MSG_CREATE, nta_msg_create, nullptr);
    return pfn(m_pAgent, iFlags);
}

void CSofiaSipInterface::NtaNtaLegDestroy(nta_leg_t* leg)
{
    SOFIA_ENTER("NtaNtaLegDestroy", );
    SOFIA_CALL(SOFIA_NTA_LEG_DESTROY, nta_leg_destroy, );
    pfn(leg);
}

int CSofiaSipInterface::NtaOutgoingCancel(nta_outgoing_t* orq)
{
    SOFIA_ENTER("NtaOutgoingCancel", -1);
    SOFIA_CALL(SOFIA_NTA_OUTGOING_CANCEL, nta_outgoing_cancel, -1);
    return pfn(orq);
}

void CSofiaSipInterface::NtaOutgoingDestroy(nta_outgoing_t* orq)
{
    SOFIA_ENTER("NtaOutgoingDestroy", );
    SOFIA_CALL(SOFIA_NTA_OUTGOING_DESTROY, nta_outgoing_destroy, );
    pfn(orq);
}

msg_t* CSofiaSipInterface::NtaOutgoingGetReponse(nta_outgoing_t* orq)
{
    SOFIA_ENTER("NtaOutgoingGetReponse", nullptr);
    SOFIA_CALL(SOFIA_NTA_OUTGOING_GETRESPONSE, nta_outgoing_getresponse, nullptr);
    return pfn(orq);
}

msg_t* CSofiaSipInterface::NtaOutgoingGetRequest(nta_outgoing_t* orq)
{
    SOFIA_ENTER("NtaOutgoingGetRequest", nullptr);
    SOFIA_CALL(SOFIA_NTA_OUTGOING_GETREQUEST, nta_outgoing_getrequest, nullptr);
    return pfn(orq);
}

void CSofiaSipInterface::SaveMsg(msg_t** ppSlot, msg_t* msg)
{
    SOFIA_ENTER("SaveMsg", );
    SOFIA_PARAM(msg == nullptr || ppSlot == nullptr, "SaveMsg", );
    auto pfnDestroy = SOFIA_FN(SOFIA_MSG_DESTROY, msg_destroy);
    auto pfnDup = SOFIA_FN(SOFIA_MSG_DUP, msg_dup);
    auto pfnCopy = SOFIA_FN(SOFIA_MSG_ADDR_COPY, msg_addr_copy);
    if (pfnDestroy == nullptr || pfnDup == nullptr || pfnCopy == nullptr)
        return;
    if (*ppSlot != nullptr)
        pfnDestroy(*ppSlot);
    *ppSlot = pfnDup(msg);
    if (*ppSlot != nullptr)
        pfnCopy(*ppSlot, msg);
}

msg_header_t* CSofiaSipInterface::SipAuthMake(i32 iKind, const char* pText)
{
    SOFIA_ENTER("SipAuthMake", nullptr);
    size_t idx = iKind == 1 ? (size_t)SOFIA_SIP_AUTHORIZATION_CLASS : iKind == 2 ? (size_t)SOFIA_SIP_PROXY_AUTHORIZATION_CLASS : 0;
    if (idx == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    SOFIA_CALL(SOFIA_MSG_HEADER_MAKE, msg_header_make, nullptr);
    msg_hclass_t* pClass = reinterpret_cast<msg_hclass_t*>(SofiaCheckedEntry(idx));
    if (pClass == nullptr)
        return nullptr;
    return pfn(&m_home, pClass, pText);
}

sip_call_id_t* CSofiaSipInterface::SipCallIdMake(const char* pText)
{
    SOFIA_ENTER("SipCallIdMake", nullptr);
    SOFIA_CALL(SOFIA_MSG_HEADER_MAKE, msg_header_make, nullptr);
    msg_hclass_t* pClass = reinterpret_cast<msg_hclass_t*>(SofiaCheckedEntry(SOFIA_SIP_CALL_ID_CLASS));
    if (pClass == nullptr)
        return nullptr;
    return reinterpret_cast<sip_call_id_t*>(pfn(&m_home, pClass, pText));
}

sip_contact_t* CSofiaSipInterface::SipContactCreate(const url_string_t* pUrl)
{
    SOFIA_ENTER("SipContactCreate", nullptr);
    SOFIA_CALL(SOFIA_SIP_CONTACT_CREATE, sip_contact_create, nullptr);
    return pfn(&m_home, pUrl, nullptr);
}

sip_content_type_t* CSofiaSipInterface::SipContentTypeMake(const char* pText)
{
    SOFIA_ENTER("SipContentTypeMake", nullptr);
    SOFIA_CALL(SOFIA_MSG_HEADER_MAKE, msg_header_make, nullptr);
    msg_hclass_t* pClass = reinterpret_cast<msg_hclass_t*>(SofiaCheckedEntry(SOFIA_SIP_CONTENT_TYPE_CLASS));
    if (pClass == nullptr)
        return nullptr;
    return reinterpret_cast<sip_content_type_t*>(pfn(&m_home, pClass, pText));
}

sip_cseq_t* CSofiaSipInterface::SipCSeqCreate(u32 dwSeq, i32 iMethod, const char* pMethodName)
{
    SOFIA_ENTER("SipCSeqCreate", nullptr);
    SOFIA_CALL(SOFIA_SIP_CSEQ_CREATE, sip_cseq_create, nullptr);
    return pfn(&m_home, dwSeq, iMethod, pMethodName);
}

sip_from_t* CSofiaSipInterface::SipFromCreate(const url_string_t* pUrl)
{
    SOFIA_ENTER("SipFromCreate", nullptr);
    SOFIA_CALL(SOFIA_SIP_FROM_CREATE, sip_from_create, nullptr);
    return pfn(&m_home, pUrl);
}

int CSofiaSipInterface::SipFromTag(sip_from_t* from, const char* pTag)
{
    SOFIA_ENTER("SipFromTag", -1);
    SOFIA_CALL(SOFIA_SIP_FROM_TAG, sip_from_tag, -1);
    return pfn(&m_home, from, pTag);
}

sip_t* CSofiaSipInterface::SipObject(msg_t* msg)
{
    if (msg == nullptr)
        return nullptr;
    SOFIA_CALL(SOFIA_MSG_PUBLIC, msg_public, nullptr);
    return reinterpret_cast<sip_t*>(pfn(msg, SIP_PROTOCOL_TAG));
}

sip_payload_t* CSofiaSipInterface::SipPayloadFormat(const char* pFmt, ...)
{
    SOFIA_ENTER("SipPayloadFormat", nullptr);
    SOFIA_CALL(SOFIA_MSG_HEADER_VFORMAT, msg_header_vformat, nullptr);
    msg_hclass_t* pClass = reinterpret_cast<msg_hclass_t*>(SofiaCheckedEntry(SOFIA_SIP_PAYLOAD_CLASS));
    if (pClass == nullptr)
        return nullptr;
    va_list ap;
    va_start(ap, pFmt);
    msg_header_t* h = pfn(&m_home, pClass, pFmt, ap);
    va_end(ap);
    return reinterpret_cast<sip_payload_t*>(h);
}

sip_payload_t* CSofiaSipInterface::SipPayloadMake(const void* pBody, u32 dwLen)
{
    SOFIA_ENTER("SipPayloadMake", nullptr);
    SOFIA_PARAM(pBody == nullptr && dwLen != 0, "SipPayloadMake", nullptr);
    auto pfnAlloc = SOFIA_FN(SOFIA_SU_SALLOC, su_salloc);
    if (pfnAlloc == nullptr)
        return nullptr;
    sip_payload_t* pl = SipPayloadFormat("%s", "");
    if (pl == nullptr)
        return nullptr;
    char* pData = static_cast<char*>(pfnAlloc(&m_home, (isize_t)dwLen + 1));
    if (pData == nullptr)
        return nullptr;
    if (dwLen != 0)
        memcpy(pData, pBody, dwLen);
    pl->pl_data = pData;
    pl->pl_len = dwLen;
    return pl;
}

int CSofiaSipInterface::SipReqReply(msg_t* msg, msg_t* reply, i32 iStatus, const char* pPhrase, const char* pUserAgent)
{
    SOFIA_ENTER("SipReqReply", -1);
    sip_t* sip = SipObject(msg);
    if (sip == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface::SipReqReply create sip object error");
        return -1;
    }
    auto pfnPhrase = SOFIA_FN(SOFIA_SIP_STATUS_PHRASE, sip_status_phrase);
    auto pfnDup = SOFIA_FN(SOFIA_MSG_DUP, msg_dup);
    auto pfnCreate = SOFIA_FN(SOFIA_NTA_MSG_CREATE, nta_msg_create);
    auto pfnReply = SOFIA_FN(SOFIA_NTA_MSG_MREPLY, nta_msg_mreply);
    if (pfnPhrase == nullptr || pfnDup == nullptr || pfnCreate == nullptr || pfnReply == nullptr)
        return -1;
    if (pPhrase == nullptr)
        pPhrase = pfnPhrase(iStatus);
    if (pPhrase == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface::SipReqReply phrase status error");
        return -1;
    }
    const char* pAllow = nullptr;
    if (iStatus == 200 && sip->sip_request != nullptr && sip->sip_request->rq_method == sip_method_options)
        pAllow = "INVITE,BYE,ACK,CANCEL,OPTIONS,INFO";
    else if (iStatus == 200 && sip->sip_request != nullptr && sip->sip_request->rq_method == sip_method_register)
        pAllow = "SUBSCRIBE";
    if (!SofiaTagsBound(SOFIA_TAG_V(SOFIA_SIPTAG_ALLOW_STR, pAllow), SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, 0),
                        TAG_END()))
        return -1;
    msg_t* pDup = pfnDup(msg);
    if (pDup == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    if (reply == nullptr)
        reply = pfnCreate(m_pAgent, 0);
    pfnReply(m_pAgent, reply, SipObject(reply), iStatus, pPhrase, pDup,
             SOFIA_TAG_V(SOFIA_SIPTAG_ALLOW_STR, pAllow),
             SOFIA_TAG_V(SOFIA_SIPTAG_USER_AGENT_STR, pUserAgent != nullptr ? pUserAgent : SOFIA_SIP_DEFAULT_AGENT),
             TAG_END());
    return 0;
}

sip_request_t* CSofiaSipInterface::SipRequestCreate(sip_method_t eMethod, const char* pName, const url_string_t* pUrl,
                                                     const char* pVersion)
{
    SOFIA_ENTER("SipRequestCreate", nullptr);
    SOFIA_CALL(SOFIA_SIP_REQUEST_CREATE, sip_request_create, nullptr);
    return pfn(&m_home, eMethod, pName, pUrl, pVersion);
}

sip_route_t* CSofiaSipInterface::SipRouteReverse(const sip_route_t* route)
{
    SOFIA_ENTER("SipRouteReverse", nullptr);
    SOFIA_CALL(SOFIA_SIP_ROUTE_REVERSE, sip_route_reverse, nullptr);
    return pfn(&m_home, route);
}

void CSofiaSipInterface::SipSleep(u32 dwMs)
{
    if (m_dwLoaded == 0 || m_pRoot == nullptr)
    {
        LoadedOrError("CSofiaSipInterface::SipSleep");
        return;
    }
    SOFIA_CALL(SOFIA_SU_ROOT_SLEEP, su_root_sleep, );
    pfn(m_pRoot, dwMs);
}

sip_to_t* CSofiaSipInterface::SipToCreate(const url_string_t* pUrl)
{
    SOFIA_ENTER("SipToCreate", nullptr);
    SOFIA_CALL(SOFIA_SIP_TO_CREATE, sip_to_create, nullptr);
    return pfn(&m_home, pUrl);
}

void CSofiaSipInterface::SuFree(void* p)
{
    SOFIA_ENTER("SuFree", );
    SOFIA_CALL(SOFIA_SU_FREE, su_free, );
    pfn(&m_home, p);
}

int CSofiaSipInterface::SuRandInt(int iLow, int iHigh)
{
    SOFIA_ENTER("SuRandInt", -1);
    SOFIA_CALL(SOFIA_SU_RANDINT, su_randint, -1);
    return pfn(iLow, iHigh);
}

void CSofiaSipInterface::SuRootRun()
{
    SOFIA_ENTER("SuRootRun", );
    SOFIA_CALL(SOFIA_SU_ROOT_RUN, su_root_run, );
    pfn(m_pRoot);
}

isize_t CSofiaSipInterface::UrlE(char* pBuf, isize_t iSize, const url_t* pUrl)
{
    SOFIA_ENTER("UrlE", -1);
    SOFIA_CALL(SOFIA_URL_E, url_e, -1);
    return pfn(pBuf, iSize, pUrl);
}

} // namespace Ostrix
