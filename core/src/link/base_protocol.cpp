// Protocol object of a long link and the long link's own link create.
#include "base_protocol.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"

#define LONG_LINK_TRACE_ID 1
using namespace Ostrix;

CLinkBase* Interim_CreateLinkByIPEx(char* pIP, u16 wPort, LONG_LINK_COND* pCond, u32 dwCommand)
{
    if (pCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Interim_CreateLinkByIPEx pLinkCond is NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    LINK_COND_EX struCond;
    memset(&struCond, 0, sizeof(struCond));
    struCond.struCond.pServerIP = pIP;
    struCond.struCond.pGroupIP = nullptr;
    struCond.struCond.wServerPort = wPort;
    struCond.struCond.wLocalPort = 0;
    struCond.struCond.dwConnectTimeout = pCond->dwConnectTimeout;
    struCond.struCond.dwRecvTimeout = pCond->dwRecvTimeout;
    struCond.struCond.dwSendTimeout = pCond->dwSendTimeout;
    struCond.struCond.dwCommand = dwCommand;
    struCond.struCond.dwUserValue = pCond->dwUserValue;
    memcpy(&struCond.struExParam, &pCond->struExParam, sizeof(struCond.struExParam));
    u32 enumLinkType = pCond->enumLinkType;
    switch (enumLinkType)
    {
        case 11:
        case 12:
        case ENUM_LINK_TCP_SSL:
            break;
        case ENUM_LINK_TCP_SOCKS5:
        case 15:
            struCond.struCond.byProxyID = pCond->byProxyID;
            break;
        default:
            enumLinkType = ENUM_LINK_TCP;
            break;
    }
    struCond.struCond.enumLinkType = enumLinkType;
    CLinkBase* pLink = Link_CreateLinkEx(&struCond, TRUE, nullptr);
    if (pLink == nullptr)
    {
        Log_WriteTrace(LONG_LINK_TRACE_ID, "Interim_CreateLinkByIPEx, Link_CreateLinkEx Failed, enumLinkType[%d]",
                       (i32)enumLinkType);
    }
    return pLink;
}

void Interim_ShutdownLinkSend(CLinkBase* pLink, u32 dwWaitMs)
{
    if (pLink != nullptr)
        pLink->ShutdownSend(dwWaitMs);
}

u64 Interim_LinkQueuedSendBytes(CLinkBase* pLink)
{
    return pLink != nullptr ? pLink->GetLinkAsyncIO()->GetQueuedSendBytes() : 0;
}

void Interim_SetLinkRecvGiveBack(CLinkBase* pLink, BOOL bGiveBack)
{
    if (pLink != nullptr)
        pLink->GetLinkAsyncIO()->SetRecvGiveBack(bGiveBack);
}

BOOL Interim_ArmLinkSendDrained(CLinkBase* pLink, u64 qwMark, LINK_SEND_DRAINED_CB fnDrained, void* pUser)
{
    return pLink != nullptr && pLink->GetLinkAsyncIO()->ArmSendDrained(qwMark, fnDrained, pUser);
}

namespace Ostrix {

CBaseProtocol::CBaseProtocol()
    : m_pLink(nullptr), m_pBuf(nullptr), m_dwBufSize(BASE_PROTOCOL_BUF_SIZE), m_dwRecvLen(0), m_bUseAsyn(0)
{
}

CBaseProtocol::~CBaseProtocol()
{
    Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::~CBaseProtocol, m_pLink[0x%lX]", LogPtr(this),
                   LogPtr(m_pLink));
    if (m_pLink != nullptr)
    {
        Link_DestroyLink(m_pLink);
        m_pLink = nullptr;
    }
    Memory_DelArray(m_pBuf);
    m_pBuf = nullptr;
}

char* CBaseProtocol::GetBuffer()
{
    if (m_pBuf == nullptr)
    {
        m_pBuf = (char*)Memory_NewArray(m_dwBufSize);
        if (m_pBuf != nullptr)
            memset(m_pBuf, 0, m_dwBufSize);
    }
    return m_pBuf;
}

void CBaseProtocol::ClearBuffer()
{
    if (m_pBuf != nullptr)
        memset(m_pBuf, 0, m_dwBufSize);
    m_dwRecvLen = 0;
}

BOOL CBaseProtocol::IsProtocolUseAysn()
{
    return GetCoreGlobalCtrl()->IsAsyncIO() && m_bUseAsyn;
}

static void CopyHead(LONG_LINK_COND* pDst, const void* pHead)
{
    memset(pDst, 0, sizeof(*pDst));
    memcpy(pDst, pHead, LONG_LINK_COND_HEAD_LEN);
}

BOOL CBaseProtocol::CreateLink(char* pIP, u16 wPort, const void* pHead, u32 dwCommand)
{
    if (pHead == nullptr)
    {
        return CreateLinkEx(pIP, wPort, nullptr, dwCommand);
    }
    LONG_LINK_COND struCond;
    CopyHead(&struCond, pHead);
    return CreateLinkEx(pIP, wPort, &struCond, dwCommand);
}

BOOL CBaseProtocol::CreateLink(u32 dwCommand, u32 dwReserved, const void* pHead)
{
    if (pHead == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    LONG_LINK_COND struCond;
    CopyHead(&struCond, pHead);
    return CreateLinkEx(dwCommand, dwReserved, &struCond);
}

BOOL CBaseProtocol::CreateLinkEx(char* pIP, u16 wPort, LONG_LINK_COND* pCond, u32 dwCommand)
{
    m_pLink = Interim_CreateLinkByIPEx(pIP, wPort, pCond, dwCommand);
    if (m_pLink == nullptr)
    {
        Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::CreateLinkEx, Interim_CreateLinkByIPEx Failed, dwCommand[%d]",
                       LogPtr(this), (i32)dwCommand);
        return FALSE;
    }
    return TRUE;
}

BOOL CBaseProtocol::CreateLinkEx(u32 dwCommand, u32 dwReserved, LONG_LINK_COND* pCond)
{
    (void)dwReserved;
    if (pCond == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return CreateLinkEx(pCond->pIP, pCond->wPort, pCond, dwCommand);
}

BOOL CBaseProtocol::CloseLink()
{
    if (m_pLink == nullptr)
    {
        return FALSE;
    }
    Link_CloseLinkSocket(m_pLink);
    ClearBuffer();
    return TRUE;
}

BOOL CBaseProtocol::DestroyLink()
{
    Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::DestroyLink, m_pLink[0x%lX]", LogPtr(this),
                   LogPtr(m_pLink));
    if (m_pLink == nullptr)
    {
        return FALSE;
    }
    Link_DestroyLink(m_pLink);
    m_pLink = nullptr;
    ClearBuffer();
    return TRUE;
}

CLinkBase* CBaseProtocol::GetLink()
{
    return m_pLink;
}

void CBaseProtocol::SetLink(CLinkBase* pLink, BOOL bUseAsyn)
{
    Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::SetLink, m_pLink[0x%lX], pLink[0x%lX]", LogPtr(this),
                   LogPtr(m_pLink), LogPtr(pLink));
    if (m_pLink != nullptr && m_pLink != pLink)
    {
        Link_DestroyLink(m_pLink);
    }
    m_bUseAsyn = bUseAsyn ? 1 : 0;
    m_pLink = pLink;
}

i32 CBaseProtocol::GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen)
{
    if (m_pLink == nullptr)
    {
        return FALSE;
    }
    return Link_GetLinkParam(m_pLink, dwType, lpIn, dwInLen, lpOut, dwOutLen);
}

BOOL CBaseProtocol::CreateGeneralLink(LINK_COND_EX* pCond, BOOL bUseAsyn)
{
    m_pLink = Link_CreateLinkEx(pCond, TRUE, nullptr);
    if (m_pLink == nullptr)
    {
        Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::CreateGeneralLink, Link_CreateLinkEx Failed, bUseAsyn[%d]",
                       LogPtr(this), bUseAsyn);
        return FALSE;
    }
    m_bUseAsyn = bUseAsyn ? 1 : 0;
    return TRUE;
}

BOOL CBaseProtocol::SetLinkForceClose()
{
    Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::SetLinkForceClose, pLink[0x%lX]", LogPtr(this),
                   LogPtr(m_pLink));
    if (m_pLink == nullptr)
    {
        return FALSE;
    }
    m_pLink->SetLinkForceClose();
    return TRUE;
}

BOOL CBaseProtocol::GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    return m_pLink != nullptr && m_pLink->GetRemoteAddr(pIP, pPort, dwIPLen);
}

BOOL CBaseProtocol::GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen)
{
    return m_pLink != nullptr && m_pLink->GetLocalAddr(pIP, pPort, dwIPLen);
}

char* CBaseProtocol::RecvData(u32* pdwLen, u32* pdwStatus, u32 dwTimeout, u32 bReturnOnData)
{
    m_dwRecvLen = 0;
    static char s_szNone[1];
    char* pBuf = GetBuffer();
    if (pBuf == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    if (pBuf == nullptr || m_pLink == nullptr ||
        !Link_RecvData(m_pLink, pBuf, m_dwBufSize, &m_dwRecvLen, dwTimeout, bReturnOnData ? TRUE : FALSE))
    {
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        if (pdwStatus != nullptr)
        {
            *pdwStatus = dwErr != 0 ? dwErr : (u32)LONG_LINK_RECV_ERROR;
        }
        m_dwRecvLen = 0;
    }
    else if (m_dwRecvLen == 0 && pdwStatus != nullptr)
    {
        *pdwStatus = LONG_LINK_RECV_TIMEOUT;
    }
    if (pdwLen != nullptr)
    {
        *pdwLen = m_dwRecvLen;
    }
    return pBuf != nullptr ? pBuf : s_szNone;
}

i32 CBaseProtocol::SendData(LINK_SEND_BUF* pSend, u32 dwTimeout)
{
    if (m_pLink == nullptr || pSend == nullptr)
    {
        return -1;
    }
    return Link_SendDataByLink(m_pLink, pSend->pBuf, pSend->dwSendLen, dwTimeout);
}

i32 CBaseProtocol::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                              const LINK_SEND_HANDOVER* pHandOver)
{
    return Link_SendPiecesByLink(m_pLink, aPieces, dwCount, dwTimeout, pHandOver);
}

BOOL CBaseProtocol::HasLink()
{
    return GetLink() != nullptr;
}

BOOL CBaseProtocol::GetLocalIPInfo(LOCAL_IP_INFO* pInfo)
{
    if (m_pLink == nullptr)
    {
        return FALSE;
    }
    return m_pLink->GetIPAddrInfo(pInfo);
}

BOOL CBaseProtocol::SetServerClosed()
{
    Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::SetServerClosed, pLink[0x%lX]", LogPtr(this),
                   LogPtr(m_pLink));
    if (m_pLink == nullptr)
    {
        return FALSE;
    }
    m_pLink->SetServerClosed();
    return TRUE;
}

BOOL CBaseProtocol::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    if (m_pLink == nullptr)
    {
        Log_WriteTrace(LONG_LINK_TRACE_ID,
                       "[0x%lX]CBaseProtocol::EnlargeBufferSize, pLinkInstance == NULL, dwSndMult[%d], dwRcvMult[%d]",
                       LogPtr(this), (i32)dwSndMult, (i32)dwRcvMult);
        return FALSE;
    }
    BOOL bRet = m_pLink->SetBuffSize(dwSndMult, dwRcvMult);
    Log_WriteTrace(LONG_LINK_TRACE_ID,
                   "[0x%lX]CBaseProtocol::EnlargeBufferSize, SetBuffSize bRet[%d], dwSndMult[%d], dwRcvMult[%d]",
                   LogPtr(this), bRet, (i32)dwSndMult, (i32)dwRcvMult);
    return bRet;
}

void CBaseProtocol::SetRecvTimeout(u32 dwTime)
{
    if (m_pLink == nullptr)
    {
        return;
    }
    m_pLink->SetRecvTimeout(dwTime);
    Log_WriteTrace(LONG_LINK_TRACE_ID, "[0x%lX]CBaseProtocol::SetRecvTimeout, m_pLink[0x%lX], dwTime[%d]", LogPtr(this),
                   LogPtr(m_pLink), (i32)dwTime);
}

void CBaseProtocol::RestSocketByNoClose()
{
    if (m_pLink != nullptr)
    {
        m_pLink->RestSocketByNoClose();
    }
}

} // namespace Ostrix
