// Long link: receive thread or asynchronous receive, delivery to the owner's
// callback, and the forwarders to the protocol object's link.
#include "long_link.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"
#include "log_write.h"
#include "thread_ctrl.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

#define LONG_LINK_SLOW_MS  100
// Pause after a failed receive that the owner asked to go on from, so that a
// dead connection does not spin.
#define LONG_LINK_FAIL_PAUSE_MS  5

namespace Ostrix {

CLongLinkPrivateBase::CLongLinkPrivateBase()
    : m_hSendThread(0), m_hRecvThread(0), m_bReserved(1), m_bEnableRecvCB(1), m_fnRecvCallBack(nullptr),
      m_pUserData(nullptr), m_bExit(0), m_pThreadCtrl(nullptr), m_dwReserved(0)
{
}

CLongLinkPrivateBase::~CLongLinkPrivateBase()
{
    if (m_hRecvThread != 0)
    {
        if (CMultiThreadControl* pCtrl = m_pThreadCtrl.load())
        {
            pCtrl->Stop();
        }
        m_bExit.store(1u);
        ZEM_Thread_Wait(m_hRecvThread);
        m_hRecvThread = 0;
    }
    StopSendThread();
    delete m_pThreadCtrl.exchange(nullptr);
}

// The protocol object of a long link; a missing one is logged under pszFunc.
static CBaseProtocol* ProtocolOf(CLongLinkPrivateBase* pLong, const char* pszFunc)
{
    CBaseProtocol* pProtocol = pLong->GetProtocolObject();
    if (pProtocol == nullptr)
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::%s, GetProtocolObject Failed", LogPtr(pLong), pszFunc);
    return pProtocol;
}

BOOL CLongLinkPrivateBase::CreateLink(u32 dwCommand, u32 dwReserved, const void* pHead)
{
    if (pHead == nullptr)
    {
        return CreateLinkEx(dwCommand, dwReserved, nullptr);
    }
    LONG_LINK_COND struCond;
    memset(&struCond, 0, sizeof(struCond));
    memcpy(&struCond, pHead, LONG_LINK_COND_HEAD_LEN);
    return CreateLinkEx(dwCommand, dwReserved, &struCond);
}

BOOL CLongLinkPrivateBase::CreateLinkEx(u32 dwCommand, u32 dwReserved, LONG_LINK_COND* pCond)
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    return pProtocol != nullptr && pProtocol->CreateLinkEx(dwCommand, dwReserved, pCond);
}

BOOL CLongLinkPrivateBase::CloseLink()
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    return pProtocol != nullptr && pProtocol->CloseLink();
}

BOOL CLongLinkPrivateBase::DestroyLink()
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    return pProtocol != nullptr && pProtocol->DestroyLink();
}

CLinkBase* CLongLinkPrivateBase::GetLink()
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    return pProtocol != nullptr ? pProtocol->GetLink() : nullptr;
}

void CLongLinkPrivateBase::SetLink(CLinkBase* pLink, BOOL bUseAsyn)
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    if (pProtocol != nullptr)
    {
        pProtocol->SetLink(pLink, bUseAsyn);
    }
}

i32 CLongLinkPrivateBase::GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen)
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    return pProtocol != nullptr ? pProtocol->GetLinkParam(dwType, lpIn, dwInLen, lpOut, dwOutLen) : FALSE;
}

BOOL CLongLinkPrivateBase::CreateGeneralLink(LINK_COND_EX* pCond, BOOL bUseAsyn)
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    BOOL bRet = pProtocol != nullptr && pProtocol->CreateGeneralLink(pCond, bUseAsyn);
    if (!bRet)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::CreateGeneralLink, pProtocol[0x%lX], bRet[%d], bUseAsyn[%d]",
                  LogPtr(this), LogPtr(pProtocol), bRet, bUseAsyn);
    }
    return bRet;
}

BOOL CLongLinkPrivateBase::SetLinkForceClose()
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    BOOL bRet = pProtocol != nullptr && pProtocol->SetLinkForceClose();
    if (!bRet)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::SetLinkForceClose, pProtocol[0x%lX], bRet[%d]",
                  LogPtr(this), LogPtr(pProtocol), bRet);
    }
    return bRet;
}

void CLongLinkPrivateBase::GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    CBaseProtocol* pProtocol = ProtocolOf(this, "GetRemoteAddr");
    if (pProtocol == nullptr)
        return;
    pProtocol->GetRemoteAddr(pIP, pPort, dwIPLen);
}

void CLongLinkPrivateBase::GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    CBaseProtocol* pProtocol = ProtocolOf(this, "GetLocalAddr");
    if (pProtocol == nullptr)
        return;
    pProtocol->GetLocalAddr(pIP, pPort, dwIPLen);
}

BOOL CLongLinkPrivateBase::GetLocalIPInfo(LOCAL_IP_INFO* pInfo)
{
    CBaseProtocol* pProtocol = ProtocolOf(this, "GetLocalIPInfo");
    if (pProtocol == nullptr)
        return FALSE;
    return pProtocol->GetLocalIPInfo(pInfo);
}

BOOL CLongLinkPrivateBase::HasCreateLink()
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    return pProtocol != nullptr && pProtocol->HasLink();
}

BOOL CLongLinkPrivateBase::StartRecvThread(LONG_LINK_DATA_CB fnCallBack, void* pUserData, u32 dwBufSize)
{
    CBaseProtocol* pProtocol = ProtocolOf(this, "StartRecvThread");
    if (pProtocol == nullptr)
        return FALSE;
    if (pProtocol->IsProtocolUseAysn())
    {
        BOOL bRet = StartRecvThreadUseAysn(fnCallBack, pUserData, dwBufSize);
        if (!bRet)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::StartRecvThread, StartRecvThreadUseAysn Failed",
                      LogPtr(this));
        }
        return bRet;
    }
    CMultiThreadControl* pCtrl = m_pThreadCtrl.load();
    if (pCtrl == nullptr)
    {
        pCtrl = new (std::nothrow) CMultiThreadControl();
        if (pCtrl != nullptr && !pCtrl->CheckResource())
        {
            delete pCtrl;
            pCtrl = nullptr;
        }
        if (pCtrl == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::StartRecvThread, CheckResource Failed", LogPtr(this));
            return FALSE;
        }
        m_pThreadCtrl.store(pCtrl);
    }
    if (m_hRecvThread != 0)
    {
        pCtrl->Stop();
        m_bExit.store(1u);
        ZEM_Thread_Wait(m_hRecvThread);
        m_hRecvThread = 0;
    }
    if (fnCallBack == nullptr)
    {
        m_fnRecvCallBack = nullptr;
        m_pUserData = nullptr;
        return TRUE;
    }
    m_fnRecvCallBack = fnCallBack;
    m_pUserData = pUserData;
    pCtrl->Start();
    m_bExit.store(0u);
    m_hRecvThread = ZEM_Thread_Create(RecvThreadProc, this, LONG_LINK_THREAD_STACK, FALSE, 0, 0);
    if (m_hRecvThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::StartRecvThread, ZEM_Thread_Create, pLink[0x%lX], syserror[%d]",
                  LogPtr(this), LogPtr(pProtocol->GetLink()), ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

u32 CLongLinkPrivateBase::RecvThreadProc(void* pParam)
{
    ((CLongLinkPrivateBase*)pParam)->RecvThreadCallback();
    return 0;
}

void CLongLinkPrivateBase::RecvThreadCallback()
{
    CBaseProtocol* pProtocol = nullptr;
    while (!m_bExit.load())
    {
        m_pThreadCtrl.load()->CheckPause();
        if (m_bExit.load())
        {
            break;
        }
        pProtocol = ProtocolOf(this, "RecvThreadCallback");
        if (pProtocol == nullptr)
            break;
        u32 dwLen = 0;
        u32 dwStatus = LONG_LINK_STATUS_DATA;
        char* pData = pProtocol->RecvData(&dwLen, &dwStatus, 0, TRUE);
        if (m_bExit.load())
        {
            break;
        }
        LONG_LINK_DATA_CB fn = m_fnRecvCallBack;
        BOOL bGoOn = fn != nullptr ? fn(m_pUserData, pData, dwLen, dwStatus) : TRUE;
        if (!bGoOn && dwStatus != LONG_LINK_STATUS_TIMEOUT)
        {
            break;
        }
        if (dwStatus != LONG_LINK_STATUS_DATA && dwStatus != LONG_LINK_STATUS_TIMEOUT)
        {
            ZEM_Sleep(LONG_LINK_FAIL_PAUSE_MS);
        }
    }
    m_pThreadCtrl.load()->Stop();
    Log_Write(LOG_LEVEL_INF, "[0x%lX]CLongLinkPrivateBase::StartRecvThread, Exit, pProtocol[0x%lX]", LogPtr(this),
              LogPtr(pProtocol));
}

BOOL CLongLinkPrivateBase::AsyncRecvTrampoline(void* pUserData, char* pData, u32 dwDataLen, u32 dwStatus)
{
    return ((CLongLinkPrivateBase*)pUserData)->AsyncRecvCallback(pData, dwDataLen, dwStatus);
}

BOOL CLongLinkPrivateBase::StartRecvThreadUseAysn(LONG_LINK_DATA_CB fnCallBack, void* pUserData, u32 dwBufSize)
{
    CBaseProtocol* pProtocol = ProtocolOf(this, "StartRecvThreadUseAysn");
    if (pProtocol == nullptr)
        return FALSE;
    CLinkBase* pLink = pProtocol->GetLink();
    if (pLink == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::StartRecvThreadUseAysn, NULL == pLink", LogPtr(this));
        return FALSE;
    }
    m_fnRecvCallBack = fnCallBack;
    m_pUserData = pUserData;
    m_bExit.store(0u);
    return pLink->StartRecv(AsyncRecvTrampoline, this, dwBufSize);
}

BOOL CLongLinkPrivateBase::AsyncRecvCallback(char* pData, u32 dwDataLen, u32 dwStatus)
{
    LONG_LINK_DATA_CB fn = m_fnRecvCallBack;
    if (!m_bEnableRecvCB.load() || fn == nullptr)
    {
        return TRUE;
    }
    if (!HasCreateLink() || m_bExit.load())
    {
        return FALSE;
    }
    return fn(m_pUserData, pData, dwDataLen, dwStatus);
}

BOOL CLongLinkPrivateBase::EnableRecvCallback(u32 bEnable)
{
    m_bEnableRecvCB.store(bEnable);
    return TRUE;
}

BOOL CLongLinkPrivateBase::ResumeRecvThread()
{
    CBaseProtocol* pProtocol = GetProtocolObject();
    if (pProtocol == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::ResumeRecvThread, pBaseProtocol == NULL", LogPtr(this));
        return FALSE;
    }
    if (pProtocol->IsProtocolUseAysn())
    {
        CLinkBase* pLink = pProtocol->GetLink();
        if (pLink == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::ResumeRecvThread, pLink == NULL", LogPtr(this));
            return FALSE;
        }
        BOOL bRet = pLink->ResumeRecvThread();
        if (!bRet)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLongLinkPrivateBase::ResumeRecvThread, ResumeRecvThread Failed, pLink[0x%lX]",
                      LogPtr(this), LogPtr(pLink));
        }
        return bRet;
    }
    if (CMultiThreadControl* pCtrl = m_pThreadCtrl.load())
    {
        pCtrl->Resume();
    }
    return TRUE;
}

void CLongLinkPrivateBase::StopRecvThread()
{
    u32 dwStart = ZEM_GetTimeTick();
    // The flag goes up before the receiver is woken, so that the receive the
    // wake ends is not reported to the owner. The socket is closed only after
    // the thread has ended: its number could otherwise be reused under a
    // receive still on its way.
    m_bExit.store(1u);
    CBaseProtocol* pProtocol = GetProtocolObject();
    BOOL bLink = pProtocol != nullptr && pProtocol->HasLink();
    if (bLink)
    {
        Link_WakeLinkReceiver(pProtocol->GetLink());
    }
    if (CMultiThreadControl* pCtrl = m_pThreadCtrl.load())
    {
        pCtrl->Stop();
    }
    u32 dwWoken = ZEM_GetTimeTick();
    if (m_hRecvThread != 0)
    {
        ZEM_Thread_Wait(m_hRecvThread);
        m_hRecvThread = 0;
    }
    u32 dwJoined = ZEM_GetTimeTick();
    if (bLink)
    {
        Link_CloseLinkSocket(pProtocol->GetLink());
    }
    u32 dwEnd = ZEM_GetTimeTick();
    // Cost1: freeing the receiver, Cost2: waiting for it; the total includes the close.
    if (dwEnd - dwStart > LONG_LINK_SLOW_MS)
    {
        Log_Write(LOG_LEVEL_INF, "CLongLinkPrivateBase::StopRecvThread, Cost1[%d], Cost2[%d], Total[%d]",
                  (i32)(dwWoken - dwStart), (i32)(dwJoined - dwWoken), (i32)(dwEnd - dwStart));
    }
}

BOOL CLongLinkPrivateBase::StartSendThread(ZEM_THREAD_PROC fnThread, void* pParam)
{
    if (m_hSendThread != 0)
    {
        return TRUE;
    }
    m_hSendThread = ZEM_Thread_Create(fnThread, pParam, LONG_LINK_THREAD_STACK, FALSE, 0, 0);
    if (m_hSendThread == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

void CLongLinkPrivateBase::StopSendThread()
{
    if (m_hSendThread != 0)
    {
        ZEM_Thread_Wait(m_hSendThread);
        m_hSendThread = 0;
    }
}

CLongLinkPrivate::CLongLinkPrivate() {}

CLongLinkPrivate::~CLongLinkPrivate()
{
    // The receive thread reads the protocol object: it ends before the
    // object goes; the protocol object then destroys a link it still holds.
    if (m_hRecvThread != 0)
    {
        StopRecvThread();
    }
    StopSendThread();
}

CBaseProtocol* CLongLinkPrivate::GetProtocolObject()
{
    return &m_Protocol;
}

BOOL CLongLinkPrivate::CreateGeneralLink(LINK_COND_EX* pCond, BOOL bUseAsyn)
{
    return m_Protocol.CreateGeneralLink(pCond, bUseAsyn);
}

BOOL CLongLinkPrivate::SetLinkForceClose()
{
    return m_Protocol.SetLinkForceClose();
}

void CLongLinkPrivate::GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    m_Protocol.GetRemoteAddr(pIP, pPort, dwIPLen);
}

void CLongLinkPrivate::GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    m_Protocol.GetLocalAddr(pIP, pPort, dwIPLen);
}

BOOL CLongLinkPrivate::GetLocalIPInfo(LOCAL_IP_INFO* pInfo)
{
    return m_Protocol.GetLocalIPInfo(pInfo);
}

BOOL CLongLinkPrivate::Stop()
{
    u32 dwT0 = ZEM_GetTimeTick();
    StopSendThread();
    u32 dwT1 = ZEM_GetTimeTick();
    StopRecvThread();
    u32 dwT2 = ZEM_GetTimeTick();
    DestroyLink();
    u32 dwT3 = ZEM_GetTimeTick();
    if (dwT3 - dwT0 > LONG_LINK_SLOW_MS)
    {
        Log_Write(LOG_LEVEL_INF, "CLongLinkPrivate::Stop, Cost1[%d], Cost2[%d], Cost3[%d], Total[%d]",
                  (i32)(dwT1 - dwT0), (i32)(dwT2 - dwT1), (i32)(dwT3 - dwT2), (i32)(dwT3 - dwT0));
    }
    return TRUE;
}

i32 CLongLinkPrivate::SendData(LINK_SEND_BUF* pSend, u32 dwTimeout)
{
    return m_Protocol.SendData(pSend, dwTimeout);
}

i32 CLongLinkPrivate::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                                  const LINK_SEND_HANDOVER* pHandOver)
{
    return m_Protocol.SendPieces(aPieces, dwCount, dwTimeout, pHandOver);
}

void CLongLinkPrivate::SetRecvTimeout(u32 dwTime)
{
    m_Protocol.SetRecvTimeout(dwTime);
}

BOOL CLongLinkPrivate::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    return m_Protocol.EnlargeBufferSize(dwSndMult, dwRcvMult);
}

BOOL CLongLinkPrivate::SetServerClosed()
{
    return m_Protocol.SetServerClosed();
}

void CLongLinkPrivate::RestSocketByNoClose()
{
    m_Protocol.RestSocketByNoClose();
}

} // namespace Ostrix
