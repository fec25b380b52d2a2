// SIP user agent session: start and stop, the service thread with its command
// queue, the local-address watch and the host's event callback.
#include "sip/sip_session.h"

#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "lanyx_local_address.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "sip/sip_connection.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace {

thread_local Ostrix::CSipSession* t_pServiceSession = nullptr;

} // namespace

const char* SipContentTypeText(u32 dwCode)
{
    static const char* const s_pTypes[] = {
        "application/media_control+xml", "application/media_control+xml", "application/priv+pb",
        "application/qob_control+xml",   "application/dtmf-relay",        "application/conference_control+xml",
        "application/bfcp_control+xml",  "application/reqPriv+pb",        "application/respPriv+pb",
        "application/indPriv+pb",        "application/cmdPriv+pb",
    };
    return dwCode < sizeof(s_pTypes) / sizeof(s_pTypes[0]) ? s_pTypes[dwCode] : "application/sdp";
}

void SipHostText(const char* pHost, char* pOut, u32 dwSize)
{
    snprintf(pOut, dwSize, strchr(pHost, ':') != nullptr ? "[%s]" : "%s", pHost);
}

BOOL SipNameIsClean(const char* pText, const char* pBad)
{
    return pText != nullptr && strpbrk(pText, pBad) == nullptr;
}

namespace Ostrix {

struct CSipSession::SIP_COMMAND
{
    const std::function<BOOL()>* pFn;
    BOOL                         bResult;
    u32                          dwLastError;
    ZEM_SEM_T                    stDone;
    SIP_COMMAND*                 pNext;
};

CSipSession::CSipSession()
    : m_byMargin(10), m_bWatchStop(0), m_iConnectionNum(0), m_pConnectionHead(nullptr), m_bConnectionMutex(0),
      m_bRingMutex(0), m_bRegisterMutex(0), m_bRegisterRequested(0), m_pRingInvite(nullptr), m_hServiceThread(0),
      m_bServiceStop(0), m_bRing(0), m_dwRingEnd(SIP_RING_TIME_MS), m_bRegisterActive(0), m_wLastServerPort(0),
      m_iCSeq(1), m_dwRegisteredTick(0), m_dwLastRegisterTick(0), m_pReg200(nullptr), m_bRegistered(0),
      m_dwLastKeepAliveTick(0), m_bUnregistering(0), m_dwRegAttempts(0), m_bStartSem(0), m_iStartResult(0),
      m_hWatchThread(0), m_pOptionOrq(nullptr), m_pCommandHead(nullptr), m_pCommandTail(nullptr),
      m_bAcceptCommands(0), m_bRegisterSent(0), m_bLibLoaded(0)
{
    memset(&m_stCreateInput, 0, sizeof(m_stCreateInput));
    memset(&m_stRegister, 0, sizeof(m_stRegister));
    memset(&m_stPrevRegister, 0, sizeof(m_stPrevRegister));
    memset(m_szLastServerIP, 0, sizeof(m_szLastServerIP));
    memset(m_szLastUserName, 0, sizeof(m_szLastUserName));
    memset(m_szLastPassword, 0, sizeof(m_szLastPassword));
    memset(m_szLastAuthUserName, 0, sizeof(m_szLastAuthUserName));
    memset(m_szRegCallId, 0, sizeof(m_szRegCallId));
    memset(&m_stBasicParam, 0, sizeof(m_stBasicParam));
    m_stBasicParam.dwTimeOut = SIP_LEG_TIMEOUT_MS;
    memset(m_szUserAgent, 0, sizeof(m_szUserAgent));
    memset(&m_stConnectionMutex, 0, sizeof(m_stConnectionMutex));
    memset(&m_stRingMutex, 0, sizeof(m_stRingMutex));
    memset(&m_stRegisterMutex, 0, sizeof(m_stRegisterMutex));
    memset(&m_stStartSem, 0, sizeof(m_stStartSem));

    if (ZEM_MutexCreate(&m_stConnectionMutex) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession create mutex fail,syserr = %d", GetIndex(), Pellum_GetSysLastError());
        return;
    }
    m_bConnectionMutex = 1;
    if (ZEM_MutexCreate(&m_stRingMutex) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession create ring  mutex fail,syserr = %d", GetIndex(),
                  Pellum_GetSysLastError());
        ZEM_MutexDestroy(&m_stConnectionMutex);
        m_bConnectionMutex = 0;
        return;
    }
    m_bRingMutex = 1;
    if (ZEM_MutexCreate(&m_stRegisterMutex) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession create register  mutex fail,syserr = %d", GetIndex(),
                  Pellum_GetSysLastError());
        ZEM_MutexDestroy(&m_stRingMutex);
        ZEM_MutexDestroy(&m_stConnectionMutex);
        m_bRingMutex = m_bConnectionMutex = 0;
        return;
    }
    m_bRegisterMutex = 1;
    if (ZEM_SemCreate(&m_stStartSem, 0) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession create sem fail,syserr = %d", GetIndex(), Pellum_GetSysLastError());
        ZEM_MutexDestroy(&m_stRegisterMutex);
        ZEM_MutexDestroy(&m_stRingMutex);
        ZEM_MutexDestroy(&m_stConnectionMutex);
        m_bRegisterMutex = m_bRingMutex = m_bConnectionMutex = 0;
        return;
    }
    m_bStartSem = 1;
}

CSipSession::~CSipSession()
{
    Stop();
    if (m_bStartSem)
        ZEM_SemDestroy(&m_stStartSem);
    if (m_bRegisterMutex)
        ZEM_MutexDestroy(&m_stRegisterMutex);
    if (m_bRingMutex)
        ZEM_MutexDestroy(&m_stRingMutex);
    if (m_bConnectionMutex)
        ZEM_MutexDestroy(&m_stConnectionMutex);
}

CSipSession* CSipSession::OnServiceThread()
{
    return t_pServiceSession;
}

BOOL CSipSession::Start(void* pParams)
{
    auto* p = static_cast<const NET_SIP_CREATE_INPUT*>(pParams);
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if ((p->enLinkType != NET_SIP_LINK_UDP && p->enLinkType != NET_SIP_LINK_TCP) || p->fnEventCallBack == nullptr
        || p->szIP[0] == '\0' || p->wPort == 0 || strnlen(p->szIP, sizeof(p->szIP)) >= sizeof(p->szIP)
        || strnlen(p->szUserName, sizeof(p->szUserName)) >= sizeof(p->szUserName))
    {
        if (p->fnEventCallBack == nullptr)
            Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession input params error, fnEventCallBack is null", GetIndex());
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession input params error, enLinkType:[%d], szIP:[%d], wPort:[%d]",
                  GetIndex(), p->enLinkType, (int)strnlen(p->szIP, sizeof(p->szIP)), p->wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!SipNameIsClean(p->szUserName, SIP_LOCAL_NAME_BAD))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession, input local name error", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_bStartSem || !m_bConnectionMutex || !m_bRingMutex || !m_bRegisterMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    memcpy(&m_stCreateInput, p, sizeof(m_stCreateInput));
    if (!CSofiaSipInterface::LoadSipLib())
        return FALSE;
    m_bLibLoaded = 1;

    m_hServiceThread = ZEM_Thread_Create(&CSipSession::SipServiceThread, this, SIP_THREAD_STACK, 0, 0, 0);
    if (m_hServiceThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::Start create sip service thread fail, syserr = %d", GetIndex(),
                  Pellum_GetSysLastError());
        Stop();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    ZEM_SemWait(&m_stStartSem);
    if (m_iStartResult != 0)
    {
        i32 iErr = m_iStartResult;
        Log_Write(LOG_LEVEL_ERR, "[%d]CSipSession::Start sofia-sip start fail", GetIndex());
        Stop();
        Pellum_SetLastError((u32)iErr);
        return FALSE;
    }
    LanyxLocalAddressSet(m_stCreateInput.szIP);
    if (m_hWatchThread == 0)
    {
        m_hWatchThread = ZEM_Thread_Create(&CSipSession::CheckIPThread, this, SIP_THREAD_STACK, 0, 0, 0);
        if (m_hWatchThread == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]create check IP thread fail, syserr = %d", GetIndex(), Pellum_GetSysLastError());
            Stop();
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CSipSession::Stop()
{
    Log_Write(LOG_LEVEL_INF, "CSipSession::stop sip service!");
    if (m_hServiceThread != 0)
    {
        m_bServiceStop.store(1);
        {
            zem::zem_guard guard(m_CommandMutex);
            if (m_bAcceptCommands)
                m_Sofia.SipWake();
        }
        ZEM_Thread_Wait(m_hServiceThread);
        m_hServiceThread = 0;
        m_iStartResult = 0;
    }
    Log_Write(LOG_LEVEL_INF, "CSipSession::stop check ip thread!");
    if (m_hWatchThread != 0)
    {
        m_bWatchStop.store(1);
        ZEM_Thread_Wait(m_hWatchThread);
        m_hWatchThread = 0;
    }
    m_bServiceStop.store(0);
    m_bWatchStop.store(0);
    if (m_bLibLoaded)
    {
        m_bLibLoaded = 0;
        Log_Write(LOG_LEVEL_INF, "CSipSession::stop UnloadSipLib!");
        CSofiaSipInterface::UnloadSipLib();
    }
    return TRUE;
}

u32 CSipSession::SipServiceThread(void* pParam)
{
    auto* pThis = static_cast<CSipSession*>(pParam);
    t_pServiceSession = pThis;
    SOFIA_SIP_START_PARAM stStart;
    memset(&stStart, 0, sizeof(stStart));
    stStart.fnMsgCallBack = &CSipSession::SipEventCallBack;
    stStart.pContext = pThis;
    memcpy(stStart.stListen.szIP, pThis->m_stCreateInput.szIP, sizeof(stStart.stListen.szIP));
    stStart.stListen.wPort = pThis->m_stCreateInput.wPort;
    stStart.stListen.enLinkType = pThis->m_stCreateInput.enLinkType;
    stStart.dwUdpMtu = 1400;
    stStart.dwSipT1 = 1000;
    stStart.dwSipT1x64 = 5000;
    if (!pThis->m_Sofia.Start(&stStart))
    {
        Log_Write(LOG_LEVEL_ERR, "start sip service fail");
        u32 dwErr = Pellum_GetLastError();
        pThis->m_iStartResult = dwErr != 0 ? (i32)dwErr : OSTRIX_ERR_RESOURCE;
        ZEM_SemPost(&pThis->m_stStartSem);
        t_pServiceSession = nullptr;
        return 0;
    }
    {
        zem::zem_guard guard(pThis->m_CommandMutex);
        pThis->m_bAcceptCommands = 1;
    }
    pThis->m_iStartResult = 0;
    ZEM_SemPost(&pThis->m_stStartSem);
    pThis->ServiceLoop();
    {
        zem::zem_guard guard(pThis->m_CommandMutex);
        pThis->m_bAcceptCommands = 0;
    }
    // No wake-up comes after this; one that came during the last turn is
    // delivered here (an undelivered one would keep the root's port).
    pThis->m_Sofia.SipWait(0, 0);
    pThis->RunPendingCommands(TRUE);
    pThis->ClearConnections();
    if (pThis->m_pRingInvite != nullptr)
    {
        pThis->m_Sofia.MsgDestroy(pThis->m_pRingInvite);
        pThis->m_pRingInvite = nullptr;
    }
    pThis->m_bRing = 0;
    if (pThis->m_pReg200 != nullptr)
    {
        pThis->m_Sofia.MsgDestroy(pThis->m_pReg200);
        pThis->m_pReg200 = nullptr;
    }
    if (pThis->m_pOptionOrq != nullptr)
    {
        pThis->m_Sofia.NtaOutgoingDestroy(pThis->m_pOptionOrq);
        pThis->m_pOptionOrq = nullptr;
    }
    pThis->m_Sofia.Stop();
    t_pServiceSession = nullptr;
    return 0;
}

void CSipSession::ServiceLoop()
{
    // The root's wait ends on the library's sockets and timers, on a command
    // (RunCommand wakes it) and on the stop; otherwise at the next pass.
    u32 dwLastPass = ZEM_GetTimeTick() - SIP_SERVICE_PASS_MS;
    while (m_bServiceStop.load() == 0)
    {
        zem::zem_guard guard(m_SessionMutex);
        u32 dwSince = ZEM_GetTimeTick() - dwLastPass;
        m_Sofia.SipWait(dwSince >= SIP_SERVICE_PASS_MS ? 0 : SIP_SERVICE_PASS_MS - dwSince, SIP_SERVICE_STEP_MS);
        RunPendingCommands(FALSE);
        u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - dwLastPass >= SIP_SERVICE_PASS_MS)
        {
            dwLastPass = dwNow;
            CheckRegister();
            CheckRing();
            CheckConnections();
            m_Sofia.WatchTcpConnections(dwNow);
        }
    }
}

void CSipSession::RunPendingCommands(BOOL bFail)
{
    SIP_COMMAND* pList = nullptr;
    {
        zem::zem_guard guard(m_CommandMutex);
        pList = m_pCommandHead;
        m_pCommandHead = m_pCommandTail = nullptr;
    }
    while (pList != nullptr)
    {
        SIP_COMMAND* pNext = pList->pNext;
        if (bFail)
        {
            pList->bResult = FALSE;
            pList->dwLastError = OSTRIX_ERR_NO_MEMBER;
        }
        else
        {
            Pellum_SetLastError(OSTRIX_ERR_SUCC);
            pList->bResult = (*pList->pFn)();
            pList->dwLastError = Pellum_GetLastError();
        }
        ZEM_SemPost(&pList->stDone);
        pList = pNext;
    }
}

BOOL CSipSession::RunCommand(const std::function<BOOL()>& fn)
{
    if (t_pServiceSession == this)
        return fn();
    SIP_COMMAND stCmd;
    stCmd.pFn = &fn;
    stCmd.bResult = FALSE;
    stCmd.dwLastError = 0;
    stCmd.pNext = nullptr;
    if (ZEM_SemCreate(&stCmd.stDone, 0) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    {
        zem::zem_guard guard(m_CommandMutex);
        if (!m_bAcceptCommands)
        {
            ZEM_SemDestroy(&stCmd.stDone);
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        if (m_pCommandTail != nullptr)
            m_pCommandTail->pNext = &stCmd;
        else
            m_pCommandHead = &stCmd;
        m_pCommandTail = &stCmd;
        m_Sofia.SipWake();
    }
    ZEM_SemWait(&stCmd.stDone);
    ZEM_SemDestroy(&stCmd.stDone);
    Pellum_SetLastError(stCmd.dwLastError);
    return stCmd.bResult;
}

u32 CSipSession::CheckIPThread(void* pParam)
{
    auto* pThis = static_cast<CSipSession*>(pParam);
    while (pThis->m_bWatchStop.load() == 0)
    {
        for (u32 i = 0; i < SIP_WATCH_INTERVAL_MS / 50 && pThis->m_bWatchStop.load() == 0; ++i)
            ZEM_Sleep(50);
        if (pThis->m_bWatchStop.load() != 0)
            break;
        pThis->RunCommand([pThis]() {
            pThis->WatchLocalAddress();
            return TRUE;
        });
    }
    return 0;
}

void CSipSession::WatchLocalAddress()
{
    char szNew[LANYX_LOCAL_ADDRESS_LEN];
    LanyxLocalAddressGet(szNew, sizeof(szNew));
    if (szNew[0] == '\0' || strncmp(szNew, m_stCreateInput.szIP, sizeof(m_stCreateInput.szIP)) == 0)
        return;
    Log_Write(LOG_LEVEL_ERR, "[CSipSession::CheckIPThread] local address changed from [%s] to [%s].",
              m_stCreateInput.szIP, szNew);
    memset(m_stCreateInput.szIP, 0, sizeof(m_stCreateInput.szIP));
    memcpy(m_stCreateInput.szIP, szNew, strlen(szNew));
    m_Sofia.StopListen();
    if (m_Sofia.RestartListen(szNew))
    {
        zem::zem_guard oLock(&m_stRegisterMutex);
        m_bRegisterRequested = m_bRegisterActive;
        if (m_bRegistered)
        {
            memcpy(&m_stPrevRegister, &m_stRegister, sizeof(m_stPrevRegister));
            m_stPrevRegister.byRes[0] ^= 1;
        }
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[CSipSession::CheckIPThread] Session Start listen by ip succ! [%s]", szNew);
    }
    else
    {
        Log_Write(LOG_LEVEL_ERR, "[CSipSession::CheckIPThread] Session Start listen by ip failed! [%s]", szNew);
    }
}

BOOL CSipSession::SetSessionUser(const char* pUserAgent)
{
    if (pUserAgent == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CsipSession::SetSessionUser user agent is null!!", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (strnlen(pUserAgent, SIP_USER_AGENT_LEN) >= SIP_USER_AGENT_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CsipSession::SetSessionUser user agent too long!!", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return RunCommand([this, pUserAgent]() {
        memset(m_szUserAgent, 0, sizeof(m_szUserAgent));
        memcpy(m_szUserAgent, pUserAgent, strlen(pUserAgent));
        return TRUE;
    });
}

const char* CSipSession::GetUserAgent() const
{
    return m_szUserAgent[0] != '\0' ? m_szUserAgent : SOFIA_SIP_DEFAULT_AGENT;
}

void CSipSession::SetTimeOutWord(u32 dwTimeOut)
{
    RunCommand([this, dwTimeOut]() {
        m_stBasicParam.dwTimeOut = dwTimeOut;
        return TRUE;
    });
}

BOOL CSipSession::UpdateLocalAddress(const char* pAddress)
{
    if (!m_bRegisterMutex)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (pAddress == nullptr || pAddress[0] == '\0')
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    zem::zem_guard oLock(&m_stConnectionMutex);
    BOOL bRet = LanyxLocalAddressSet(pAddress);
    return bRet;
}

NET_SIP_EVENT_PARAM* CSipSession::NewEventParam(const char* pCallId)
{
    auto* p = static_cast<NET_SIP_EVENT_PARAM*>(Pellum_NewArray(sizeof(NET_SIP_EVENT_PARAM)));
    if (p == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    memset(p, 0, sizeof(*p));
    if (pCallId != nullptr && strnlen(pCallId, sizeof(p->szCallID)) < sizeof(p->szCallID))
        memcpy(p->szCallID, pCallId, strlen(pCallId));
    return p;
}

void CSipSession::DeleteEventParam(NET_SIP_EVENT_PARAM* p)
{
    Pellum_DelArray(p);
}

const NET_SIP_CREATE_INPUT* CSipSession::GetCreateInput() const
{
    return &m_stCreateInput;
}

i32 CSipSession::RaiseEvent(i32 iType, i32 iCode, NET_SIP_EVENT_PARAM* pParam)
{
    const NET_SIP_CREATE_INPUT* pInput = GetCreateInput();
    if (pInput->fnEventCallBack == nullptr)
        return 200;
    return pInput->fnEventCallBack(GetIndex(), iType, iCode, pParam, pInput->pUserData);
}

} // namespace Ostrix
