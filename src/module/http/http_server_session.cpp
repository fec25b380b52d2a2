// HTTP server sessions.
#include "http/http_server_session.h"

#include <atomic>
#include <cstring>

#include "http/http_listen.h"
#include "http/http_mgr.h"
#include "lanyxglobal.h"
#include "http/http_server_websocket.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace {

std::atomic<u64> g_qwSessionSerial{0};

} // namespace

namespace Ostrix {

// A call of the receive path or a drain into the handler, counted while it
// runs: the handler it loaded stays alive until it ends. The count goes up
// before the handler is loaded, so a heartbeat that sees no call after an
// upgrade's swap knows later calls load the new handler. (Host calls hold the
// session's slot lock instead, which the heartbeat takes to delete.)
class CHttpServerSession::CImplCall
{
public:
    explicit CImplCall(CHttpServerSession* s) : m_rCalls(s->m_iImplCalls)
    {
        m_rCalls.fetch_add(1);
        m_pImpl = s->m_pImpl.load();
    }
    ~CImplCall() { m_rCalls.fetch_sub(1); }
    CImplCall(const CImplCall&) = delete;
    CImplCall& operator=(const CImplCall&) = delete;

    explicit operator bool() const { return m_pImpl != nullptr; }
    CServerImplBase* operator->() const { return m_pImpl; }

private:
    std::atomic<i32>& m_rCalls;
    CServerImplBase*  m_pImpl;
};

CHttpServerSession::CHttpServerSession()
    : m_pImpl(nullptr), m_pDeprecatedImpl(nullptr), m_iImplCalls(0), m_bStopDeprecated(0), m_iHeartbeatProxy(-1), m_iListenHandle(-1), m_bClosing(0),
      m_bForceClose(0), m_bLinger(0), m_bRecvEnded(0), m_bUpgrading(0), m_bLinkCreated(FALSE), m_qwSerial(0), m_iDrainBusy(0)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    m_stParam.iSocket = -1;
}

CHttpServerSession::~CHttpServerSession()
{
    delete m_pDeprecatedImpl.load();
    delete m_pImpl.load();
}

BOOL CHttpServerSession::CreateLink()
{
    const HTTP_LISTEN_CONFIG& L = *m_stParam.pListen;
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    u32 dwSendTimeout = L.dwSendTimeout ? L.dwSendTimeout : 5000;
    stCond.struCond.enumLinkType = L.bHttps ? ENUM_LINK_TCP_SSL : ENUM_LINK_TCP;
    stCond.struCond.dwRecvTimeout = L.dwRecvTimeout ? L.dwRecvTimeout : 5000;
    stCond.struCond.dwSendTimeout = dwSendTimeout;
    stCond.struCond.dwServerMode = ENUM_SERVER_TCP;
    stCond.struCond.socket = (u32)m_stParam.iSocket;
    if (L.bHttps) {
        LINK_EX_PARAM& ex = stCond.struExParam;
        ex.byLinkMode = 2;
        ex.byNoAsyncSend = 1;
        ex.byVerifyMode = L.byVerifyMode;
        ex.byCertificateFileType = L.szCertFile[0] ? L.byCertificateFileType : 0;
        ex.byPrivateKeyFileType = L.szKeyFile[0] ? L.byPrivateKeyFileType : 0;
        ex.dwCloseWaitTime = dwSendTimeout;
        // The link selects from the host's ALPN list (version 1); without one, TLS connections stay HTTP/1.1.
        if (L.byHttpVersion == 1 && L.dwAlpnLen != 0) {
            ex.pAlpnList = (char*)L.byAlpn;
            ex.dwAlpnListLen = L.dwAlpnLen;
        }
        ex.pUserCertificateFile = L.szCertFile[0] ? (char*)L.szCertFile : nullptr;
        ex.pUserPrivateKeyFile = L.szKeyFile[0] ? (char*)L.szKeyFile : nullptr;
        ex.pCACertificateFile = L.byVerifyMode == 1 && L.szCAFile[0] ? (char*)L.szCAFile : nullptr;
        ex.bySSLBioReadWrite = 1;
        ex.dwSSLVersion = L.dwSSLVersion;
    }
    if (!m_LongLink.CreateGeneralLink(&stCond, TRUE)) {
        u32 dwError = Pellum_GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::CreateLink, CreateGeneralLink Failed, Error[%d]", GetIndex(), dwError);
        if (dwError == OSTRIX_ERR_CERT_REFUSED) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::CreateLink, CreateGeneralLink Failed, HTTP_CERTIFICATE_ERROR", GetIndex());
        }
        // A link that failed to start never closes the socket it was given:
        // the caller (the listener's accepting side) still owns it.
        return FALSE;
    }
    m_bLinkCreated = TRUE;
    m_stParam.iSocket = -1;
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerSession::CreateLink, SUCC", GetIndex());
    return TRUE;
}

BOOL CHttpServerSession::RegisterToHeartbeatProxy()
{
    CHttpListenMgr* pListenMgr = GetHttpListenMgr();
    i32 iProxy = pListenMgr != nullptr ? pListenMgr->GetProxy(m_iListenHandle) : -1;
    if (iProxy < 0) {
        return FALSE;
    }
    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.byRemoveOnZero = 0;
    stReg.pUserData = this;
    stReg.fnDataCallBack = &CHttpServerSession::HeartbeatProxy;
    if (!Pellum_RigisterTimerProxy(iProxy, &stReg)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::RegisterToHeartbeatProxy, Pellum_RigisterTimerProxy FAILED, Error[%d]",
                  GetIndex(), Pellum_GetLastError());
        return FALSE;
    }
    m_iHeartbeatProxy = iProxy;
    return TRUE;
}

void CHttpServerSession::UnRegisterHeartbeat()
{
    if (m_iHeartbeatProxy >= 0) {
        Pellum_UnRigisterTimerProxy(m_iHeartbeatProxy, (u32)GetIndex());
        m_iHeartbeatProxy = -1;
    }
}

BOOL CHttpServerSession::Start(void* pParam)
{
    auto* p = (HTTP_SERVER_SESSION_PARAM*)pParam;
    if (p == nullptr || p->pListen == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_stParam = *p;
    m_stParam.fnUpgradeCB = &CHttpServerSession::HttpUpgradeCBStatic;
    m_stParam.pUpgradeUser = this;
    m_iListenHandle = p->pListen->iListenHandle;
    m_stParam.pLinkObj = &m_LongLink;
    m_stParam.iSessionHandle = GetIndex();
    m_qwSerial = ++g_qwSessionSerial;

    BOOL bRet = FALSE;
    CHttpServerImpl* pImpl = new (-1) CHttpServerImpl();
    if (pImpl == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CHttpServerSession::Start, new CHttpServerImpl Exception!!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_pImpl.store(pImpl);
    pImpl->SetDrainPoster(&CHttpServerSession::PostDrainStatic, this);
    do {
        BOOL bLink = CreateLink();
        // The caller learns whether the socket now belongs to the long link.
        p->iSocket = m_stParam.iSocket;
        if (!bLink) break;
        if (!pImpl->Start(&m_stParam)) break;
        if (!m_LongLink.StartRecvThread(&CHttpServerSession::ProcDataCBStatic, this, HTTP_SERVER_RECV_BUFF)
            || !m_LongLink.EnableRecvCallback(1)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::Start, Failed, Error[%d], sock[%d]", GetIndex(),
                      Pellum_GetLastError(), p->iSocket);
            break;
        }
        if (!RegisterToHeartbeatProxy()) break;
        // An idle keep-alive connection holds no receive buffer.
        CBaseProtocol* pProtocol = m_LongLink.GetProtocolObject();
        Interim_SetLinkRecvGiveBack(pProtocol != nullptr ? pProtocol->GetLink() : nullptr, TRUE);
        // The first receive is posted last: its callback may wait for this
        // slot's lock, held by the caller until the start returns, so no
        // failure after it may stop the link (which waits for that callback).
        if (!m_LongLink.ResumeRecvThread()) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::Start, Failed, Error[%d], sock[%d]", GetIndex(),
                      Pellum_GetLastError(), p->iSocket);
            break;
        }
        bRet = TRUE;
    } while (false);
    if (!bRet) {
        u32 dwError = Pellum_GetLastError();
        UnRegisterHeartbeat();
        if (m_bLinkCreated) {
            m_LongLink.Stop();
            m_bLinkCreated = FALSE;
        }
        delete m_pImpl.exchange(nullptr);
        Pellum_SetLastError(dwError ? dwError : OSTRIX_ERR_RESOURCE);
    }
    return bRet;
}

BOOL CHttpServerSession::Stop()
{
    for (u32 dwCount = 0; m_bUpgrading.load() && dwCount < 100; ++dwCount) {
        Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerSession::Stop this=[0x%lX] m_pDeprecatedImpl=[0x%lX] m_pImpl=[0x%lX] dwCount=[%d]",
                  GetIndex(), LogPtr(this), LogPtr(m_pDeprecatedImpl.load()), LogPtr(m_pImpl.load()), dwCount);
        ZEM_Sleep(50);
    }
    // Every session ends here, most of them normally: not an error line.
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerSession::Stop this=[0x%lX] m_pDeprecatedImpl=[0x%lX] m_pImpl=[0x%lX]", GetIndex(),
              LogPtr(this), LogPtr(m_pDeprecatedImpl.load()), LogPtr(m_pImpl.load()));
    SetClosing();
    UnRegisterHeartbeat();
    if (m_bLinkCreated) {
        CServerImplBase* pImpl = m_pImpl.load();
        if (!m_bForceClose.load() && pImpl != nullptr) {
            // A graceful close: a host that replied and closed from its
            // callback has its reply sent by the callback's thread once the
            // callback returns (HTTP/2 holds small frames until then). No
            // new receive reaches the handler; the calls under way end
            // before the last frames. The FIN follows them, and the socket
            // closes once the peer closed too (or after a bound): a close
            // with unread input would reset the connection under the reply.
            m_bLinger = 1;
            WaitHandlerCalls();
            pImpl->EndBeforeClose();
            CBaseProtocol* pProtocol = m_LongLink.GetProtocolObject();
            CLinkBase* pLink = pProtocol != nullptr ? pProtocol->GetLink() : nullptr;
            Interim_ShutdownLinkSend(pLink, HTTP_SERVER_LINGER_MS);
            u32 dwLinger = ZEM_GetTimeTick();
            while (pLink != nullptr && !m_bRecvEnded.load() && ZEM_GetTimeTick() - dwLinger < HTTP_SERVER_LINGER_MS) {
                ZEM_Sleep(5);
            }
        }
        if (pImpl != nullptr) pImpl->StopBeforeLink();
        // The link's I/O ends first (its socket closes, queued sends are
        // dropped), so a drain still sending or closing on the link returns at
        // once; the link object itself goes once no drain uses it.
        m_LongLink.StopSendThread();
        m_LongLink.StopRecvThread();
    }
    WaitHandlerCalls();
    if (m_bLinkCreated) {
        m_LongLink.Stop();
        m_bLinkCreated = FALSE;
    }
    DeleteDeprecated();
    if (CServerImplBase* pImpl = m_pImpl.exchange(nullptr)) {
        pImpl->Stop();
        delete pImpl;
    }
    return TRUE;
}

// A drain may be inside the host's callback; the host's calls fail at once
// for a closing session, so this wait ends unless the host blocks.
void CHttpServerSession::WaitHandlerCalls()
{
    u32 dwStart = ZEM_GetTimeTick();
    while (m_iDrainBusy.load() > 0 || m_iImplCalls.load() > 0) {
        if (ZEM_GetTimeTick() - dwStart > HTTP_SERVER_STOP_WAIT_MS) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::Stop, host callback still running after %d ms",
                      GetIndex(), HTTP_SERVER_STOP_WAIT_MS);
            return;
        }
        ZEM_Sleep(5);
    }
}

BOOL CHttpServerSession::ProcDataCBStatic(void* pSession, char* pData, u32 dwDataLen, u32 dwStatus)
{
    auto* s = (CHttpServerSession*)pSession;
    if (s == nullptr) {
        return FALSE;
    }
    if (s->m_bLinger.load()) {
        if ((dwStatus == LINK_RECV_STATUS_DATA && dwDataLen > 0) || dwStatus == OSTRIX_ERR_TIMEOUT) {
            return TRUE;
        }
        s->m_bRecvEnded = 1;
        return FALSE;
    }
    CImplCall impl(s);
    BOOL bGoOn = impl ? impl->ProHttpDataCB((u8*)pData, dwDataLen, dwStatus) : FALSE;
    if (!bGoOn) s->m_bRecvEnded = 1;
    return bGoOn;
}

BOOL CHttpServerSession::DoExchange()
{
    Log_Write(LOG_LEVEL_INF, "[%d]CHttpServerSession::DoExchange m_bUpgrading=[%d] this=[0x%lX] m_pDeprecatedImpl=[0x%lX] m_pImpl=[0x%lX]",
              GetIndex(), m_bUpgrading.load(), LogPtr(this), LogPtr(m_pDeprecatedImpl.load()),
              LogPtr(m_pImpl.load()));
    if (m_bUpgrading.load()) {
        return TRUE;
    }
    // The call that upgraded may still be returning through the handler it
    // replaced: that handler goes at a heartbeat that finds no call under way
    // (a call counted later loads the new handler) and no host call (those
    // hold the slot lock; none is waited for).
    if (m_pDeprecatedImpl.load() != nullptr && m_iImplCalls.load() == 0) {
        CHttpServerMgr* pMgr = GetHttpServerMgr();
        if (pMgr != nullptr && pMgr->TryLockMember(GetIndex())) {
            DeleteDeprecated();
            pMgr->UnlockMember(GetIndex());
        }
    }
    CServerImplBase* pImpl = m_pImpl.load();
    return pImpl ? pImpl->DoExchange() : FALSE;
}

u32 CHttpServerSession::HeartbeatProxy(void* pSession)
{
    auto* s = (CHttpServerSession*)pSession;
    if (s == nullptr || s->IsClosing()) {
        return TRUE;
    }
    if (!s->DoExchange()) {
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpServerSession::HeartbeatProxy, DoExchange Failed", s->GetIndex());
        return FALSE;
    }
    return TRUE;
}

BOOL CHttpServerSession::HttpUpgradeCB(u8* pData, u32 dwDataLen, u32 dwStatus)
{
    (void)dwStatus;
    if (m_pDeprecatedImpl.load() != nullptr) {
        return FALSE;
    }
    m_bUpgrading = 1;
    BOOL bRet = FALSE;
    CWebsocketServerImpl* pNew = new (-1) CWebsocketServerImpl();
    BOOL bStarted = pNew != nullptr && pNew->Start(&m_stParam);
    if (bStarted) {
        // The handler takes the connection before it hears the request: the
        // host may answer from inside the callback that delivers it. The new
        // handler is in place before the old one is marked replaced.
        CServerImplBase* pOld = m_pImpl.exchange(pNew);
        m_bStopDeprecated.store(1);
        m_pDeprecatedImpl.store(pOld);
        bRet = pNew->ProHttpDataCB(pData, dwDataLen, 0);
        if (!bRet) {
            // Back to the HTTP handler; other threads may have called into
            // the new one, which goes like a replaced handler.
            m_pImpl.store(pOld);
            m_bStopDeprecated.store(0);
            m_pDeprecatedImpl.store(pNew);
        }
    }
    if (!bRet) {
        // The request reaches the host as an HTTP upgrade request.
        Log_Write(LOG_LEVEL_ERR, "CHttpServerSession::Start, Start or ProcDataCB error.");
        if (!bStarted) delete pNew;
    }
    m_bUpgrading = 0;
    return bRet;
}

void CHttpServerSession::DeleteDeprecated()
{
    CServerImplBase* pOld = m_pDeprecatedImpl.exchange(nullptr);
    if (pOld == nullptr) return;
    if (m_bStopDeprecated.load()) pOld->Stop();
    delete pOld;
}

BOOL CHttpServerSession::HttpUpgradeCBStatic(u8* pData, u32 dwDataLen, u32 dwStatus, void* pSession)
{
    auto* s = (CHttpServerSession*)pSession;
    return s ? s->HttpUpgradeCB(pData, dwDataLen, dwStatus) : FALSE;
}

BOOL CHttpServerSession::GetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                      u32 dwValueLen)
{
    CServerImplBase* pImpl = m_pImpl.load();
    if (pImpl == nullptr) { Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER); return FALSE; }
    return pImpl->GetHttpParam(dwCmdType, dwStreamID, lpName, dwNameLen, lpValue, dwValueLen);
}

BOOL CHttpServerSession::SetHttpParam(u32 dwCmdType, u32 dwStreamID, void* lpName, u32 dwNameLen, void* lpValue,
                                      u32 dwValueLen)
{
    CServerImplBase* pImpl = m_pImpl.load();
    if (pImpl == nullptr) { Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER); return FALSE; }
    return pImpl->SetHttpParam(dwCmdType, dwStreamID, lpName, dwNameLen, lpValue, dwValueLen);
}

i32 CHttpServerSession::ShortLinkExchange(u32 dwStreamID)
{
    CServerImplBase* pImpl = m_pImpl.load();
    if (pImpl == nullptr) { Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER); return -1; }
    return pImpl->ShortLinkExchange(dwStreamID);
}

BOOL CHttpServerSession::Send(u8 byMsgType, BOOL bFin, void* pData, u32 dwDataLen)
{
    CServerImplBase* pImpl = m_pImpl.load();
    if (pImpl == nullptr) { Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER); return FALSE; }
    return pImpl->Send(byMsgType, bFin, pData, dwDataLen);
}

BOOL CHttpServerSession::SetLinkForceClose()
{
    m_bForceClose = 1;
    return m_bLinkCreated ? m_LongLink.SetLinkForceClose() : FALSE;
}

BOOL CHttpServerSession::EnterDrain()
{
    ++m_iDrainBusy;
    if (IsClosing()) {
        --m_iDrainBusy;
        return FALSE;
    }
    return TRUE;
}

void CHttpServerSession::LeaveDrain()
{
    --m_iDrainBusy;
}

void CHttpServerSession::RunDrain()
{
    CImplCall impl(this);
    if (impl) impl->DrainPending();
}

void CHttpServerSession::PostDrainStatic(void* pSession)
{
    auto* s = (CHttpServerSession*)pSession;
    CHttpServerMgr* pMgr = GetHttpServerMgr();
    if (pMgr == nullptr || !pMgr->PostDrain(s->GetIndex(), s->GetSerial())) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpServerSession::PostDrain Failed, Error[%d]", s->GetIndex(), Pellum_GetLastError());
    }
}

} // namespace Ostrix
