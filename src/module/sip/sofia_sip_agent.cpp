// sofia-sip agent of one user agent: runtime, root, transaction agent and its
// one listening transport (UDP or TCP).
#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "sip/sofia_sip_interface.h"

BOOL SofiaMakeListenUrl(const SOFIA_SIP_LISTEN_PARAM* p, char* pOut, u32 dwSize)
{
    const char* pTransport = p->enLinkType == 1 ? "tcp" : "udp";
    char szIP[SOFIA_SIP_IP_LEN];
    memcpy(szIP, p->szIP, sizeof(szIP));
    szIP[sizeof(szIP) - 1] = '\0';
    const char* pFmt = strchr(szIP, ':') != nullptr ? "sip:[%s]:%d;transport=%s;maddr=%s" : "sip:%s:%d;transport=%s;maddr=%s";
    int n = snprintf(pOut, dwSize, pFmt, szIP, p->wPort, pTransport, szIP);
    return n >= 0 && (u32)n < dwSize;
}

namespace Ostrix {

BOOL CSofiaSipInterface::Start(const SOFIA_SIP_START_PARAM* p)
{
    zem::zem_guard guard(StaticLock());
    if (GetInitCount() == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "Sip Lib Not Load");
        return FALSE;
    }
    if (p == nullptr || p->fnMsgCallBack == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface start params error");
        return FALSE;
    }
    auto pfnInit = SOFIA_FN(SOFIA_SU_INIT, su_init);
    auto pfnHomeInit = SOFIA_FN(SOFIA_SU_HOME_INIT, su_home_init);
    auto pfnRoot = SOFIA_FN(SOFIA_SU_ROOT_CREATE, su_root_create);
    auto pfnAgent = SOFIA_FN(SOFIA_NTA_AGENT_CREATE, nta_agent_create);
    auto pfnParams = SOFIA_FN(SOFIA_NTA_AGENT_SET_PARAMS, nta_agent_set_params);
    if (pfnInit == nullptr || pfnHomeInit == nullptr || pfnRoot == nullptr || pfnAgent == nullptr || pfnParams == nullptr)
        return FALSE;
    if (pfnInit() != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "su init fail");
        return FALSE;
    }
    if (pfnHomeInit(&m_home) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "su home init fail");
        Stop();
        return FALSE;
    }
    m_pRoot = pfnRoot(nullptr);
    if (m_pRoot == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "su root create fail");
        Stop();
        return FALSE;
    }
    const url_string_t* pNoContact = reinterpret_cast<const url_string_t*>(intptr_t(-1));
    auto fnMsg = p->fnMsgCallBack;
    auto* pMagic = static_cast<nta_agent_magic_t*>(p->pContext);
    if (p->stListen.enLinkType == 0)
    {
        if (SofiaTagsBound(SOFIA_TAG_V(SOFIA_NTATAG_UDP_MTU, p->dwUdpMtu), TAG_END()))
            m_pAgent = pfnAgent(m_pRoot, pNoContact, fnMsg, pMagic, SOFIA_TAG_V(SOFIA_NTATAG_UDP_MTU, p->dwUdpMtu),
                                TAG_END());
    }
    else if (p->stListen.enLinkType == 1)
    {
        m_pAgent = pfnAgent(m_pRoot, pNoContact, fnMsg, pMagic, TAG_END());
    }
    else
    {
        // The runtime, home and root made so far go with this failure.
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface start enLinkType params error, only support UDP and TCP.");
        Stop();
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_pAgent == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "nta agent create fail");
        Stop();
        return FALSE;
    }
    if (SofiaTagsBound(SOFIA_TAG_V(SOFIA_NTATAG_SIP_T1, p->dwSipT1), SOFIA_TAG_V(SOFIA_NTATAG_SIP_T1X64, p->dwSipT1x64),
                       TAG_END()))
        pfnParams(m_pAgent, SOFIA_TAG_V(SOFIA_NTATAG_SIP_T1, p->dwSipT1),
                  SOFIA_TAG_V(SOFIA_NTATAG_SIP_T1X64, p->dwSipT1x64), TAG_END());
    if (!StartListen(&p->stListen))
    {
        u32 dwErr = Pellum_GetLastError();
        Stop();
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    m_dwLoaded = 1;
    memcpy(&m_stStart, p, sizeof(m_stStart));
    return TRUE;
}

BOOL CSofiaSipInterface::StartListen(const SOFIA_SIP_LISTEN_PARAM* p)
{
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface start listen param error");
        return FALSE;
    }
    if (p->enLinkType != 0 && p->enLinkType != 1)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface start listen link type error");
        return FALSE;
    }
    char szUrl[SOFIA_SIP_LISTEN_URL];
    if (!SofiaMakeListenUrl(p, szUrl, sizeof(szUrl)))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface start listen url too long");
        return FALSE;
    }
    Log_Write(LOG_LEVEL_INF, "CSofiaSipInterface::StartListen---StopListen");
    StopListen();
    auto pfnAdd = SOFIA_FN(SOFIA_NTA_AGENT_ADD_TPORT, nta_agent_add_tport);
    if (pfnAdd == nullptr)
        return FALSE;
    zem::zem_guard guard(StaticLock());
    if (pfnAdd(m_pAgent, URL_STRING_MAKE(szUrl), TAG_END()) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface start listen add trans port fail, sListenUrl : [%s]", szUrl);
        return FALSE;
    }
    if (m_pAgent != nullptr)
        Log_Write(LOG_LEVEL_INF, "CSofiaSipInterface start listen succ. ip=%s, port=%d, agent=0x%lX", p->szIP, p->wPort,
                  LogPtr(m_pAgent));
    if (p != &m_stListen)
        memcpy(&m_stListen, p, sizeof(m_stListen));
    return TRUE;
}

void CSofiaSipInterface::StopListen()
{
    if (m_pAgent == nullptr)
        return;
    auto pfnClose = SOFIA_FN(SOFIA_NTA_AGENT_CLOSE_TPORTS, nta_agent_close_tports);
    if (pfnClose == nullptr)
        return;
    Log_Write(LOG_LEVEL_INF, "StopListen interface!!");
    zem::zem_guard guard(StaticLock());
    pfnClose(m_pAgent);
}

void CSofiaSipInterface::Stop()
{
    zem::zem_guard guard(StaticLock());
    Log_Write(LOG_LEVEL_ERR, "CSofiaSipInterface::Stop---StopListen");
    StopListen();
    if (m_pAgent != nullptr)
    {
        auto pfn = SOFIA_FN(SOFIA_NTA_AGENT_DESTROY, nta_agent_destroy);
        if (pfn != nullptr)
            pfn(m_pAgent);
        m_pAgent = nullptr;
    }
    if (m_pRoot != nullptr)
    {
        auto pfn = SOFIA_FN(SOFIA_SU_ROOT_DESTROY, su_root_destroy);
        if (pfn != nullptr)
            pfn(m_pRoot);
        m_pRoot = nullptr;
    }
    auto pfnDeinit = SOFIA_FN(SOFIA_SU_HOME_DEINIT, su_home_deinit);
    auto pfnUnref = SOFIA_FN(SOFIA_SU_HOME_UNREF, su_home_unref);
    auto pfnSuDeinit = SOFIA_FN(SOFIA_SU_DEINIT, su_deinit);
    if (pfnDeinit != nullptr)
        pfnDeinit(&m_home);
    if (pfnUnref != nullptr)
        pfnUnref(&m_home);
    if (pfnSuDeinit != nullptr)
        pfnSuDeinit();
    m_dwLoaded = 0;
}

BOOL CSofiaSipInterface::StartByChangedIP(const char* pNewIP)
{
    Log_Write(LOG_LEVEL_ERR, "StartByChangedIP new IP111");
    if (pNewIP == nullptr || strnlen(pNewIP, SOFIA_SIP_IP_LEN) >= SOFIA_SIP_IP_LEN)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    SOFIA_SIP_START_PARAM stStart;
    memcpy(&stStart, &m_stStart, sizeof(stStart));
    memset(stStart.stListen.szIP, 0, sizeof(stStart.stListen.szIP));
    memcpy(stStart.stListen.szIP, pNewIP, strlen(pNewIP));
    if (m_dwLoaded != 0)
        Stop();
    return Start(&stStart);
}

BOOL CSofiaSipInterface::RestartListen(const char* pNewIP)
{
    if (pNewIP == nullptr || strnlen(pNewIP, SOFIA_SIP_IP_LEN) >= SOFIA_SIP_IP_LEN)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    SOFIA_SIP_LISTEN_PARAM stListen;
    memcpy(&stListen, &m_stListen, sizeof(stListen));
    memset(stListen.szIP, 0, sizeof(stListen.szIP));
    memcpy(stListen.szIP, pNewIP, strlen(pNewIP));
    Log_Write(LOG_LEVEL_INF, "IP change start listen again!!");
    return StartListen(&stListen);
}

} // namespace Ostrix
