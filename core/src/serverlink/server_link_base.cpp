// Server-link base: start, stop, socket teardown, local address and buffer sizes.
#include "serverlink/server_link_base.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_string.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

#define SERVER_LINK_TRACE_ID 1

namespace Ostrix {

CServerLinkBase::CServerLinkBase()
    : m_socket(ZEM_INVALID_SOCKET), m_wPort(0), m_bIPv6(0), m_iAf(ZEM_AF_INET), m_dwRecTimeOut(0), m_dwReserved(0),
      m_fnDataCallBack(nullptr), m_pUserData(nullptr), m_bResource(0), m_byManagerMode(0), m_byProType(0),
      m_bRunning(0), m_bDestroying(0)
{
    memset(m_szIP, 0, sizeof(m_szIP));
    memset(m_byParam, 0, sizeof(m_byParam));
}

CServerLinkBase::~CServerLinkBase()
{
    m_bRunning.store(0u);
    DestroySocket();
}

BOOL CServerLinkBase::CheckResource()
{
    return CMemberBase::CheckResource();
}

BOOL CServerLinkBase::Start(void* pParams)
{
    SERVER_LINK_COND* pCond = (SERVER_LINK_COND*)pParams;
    if (pCond == nullptr || pCond->pIP == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkBase::Start, Invalid Param, pCond[0x%lX]", GetIndex(),
                  LogPtr(pCond));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memset(m_szIP, 0, sizeof(m_szIP));
    ZEM_StrscpyPad(m_szIP, pCond->pIP, sizeof(m_szIP));
    m_wPort = pCond->wPort;
    if (strchr(m_szIP, ':') != nullptr)
    {
        m_bIPv6 = 1;
        m_iAf = ZEM_AF_INET6;
    }
    else
    {
        m_bIPv6 = 0;
        m_iAf = ZEM_AF_INET;
    }
    m_dwRecTimeOut = pCond->dwRecvTimeout != 0 ? pCond->dwRecvTimeout : GetCoreGlobalCtrl()->GetRecvTimeOut();
    m_dwReserved = pCond->dwSendTimeout;
    memcpy(m_byParam, pCond->byParam, sizeof(m_byParam));
    m_bRunning.store(1u);
    // Set before the link can receive: a link's receive path may run from OpenLink on.
    SetDataCallBack(pCond->fnDataCallBack, pCond->pUserData);

    if (!OpenLink())
    {
        m_bRunning.store(0u);
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkBase::Start, OpenLink Failed, Addr[%s:%d], m_iAf[%d]", GetIndex(),
                  m_szIP, m_wPort, m_iAf);
        return FALSE;
    }
    if (!EnlargeBufferSize(pCond->dwSendBufMult, pCond->dwRecvBufMult))
    {
        m_bResource = 1;
    }
    if (m_fnDataCallBack == nullptr)
    {
        m_bRunning.store(0u);
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkBase::Start, fnDataCallBack == NULL, Addr[%s:%d], m_iAf[%d]",
                  GetIndex(), m_szIP, m_wPort, m_iAf);
        CloseLink();
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The mode is read by the threads StartSever starts.
    m_byManagerMode = pCond->byManagerMode;
    if (!StartSever())
    {
        m_bRunning.store(0u);
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkBase::Start, StartSever Failed, Addr[%s:%d], m_iAf[%d]", GetIndex(),
                  m_szIP, m_wPort, m_iAf);
        CloseLink();
        return FALSE;
    }
    Log_WriteTrace(SERVER_LINK_TRACE_ID,
                   "[%d]CServerLinkBase::Start, SUCC, Addr[%s:%d], m_iAf[%d], m_byManagerMode[%d]", GetIndex(), m_szIP,
                   m_wPort, m_iAf, m_byManagerMode);
    return TRUE;
}

BOOL CServerLinkBase::Stop()
{
    m_bRunning.store(0u);
    CloseLink();
    return TRUE;
}

i32 CServerLinkBase::CloseSessionHandle(i32 iAcceptHandle)
{
    (void)iAcceptHandle;
    return 0;
}

i32 CServerLinkBase::SetInfo(i32 iAcceptHandle, u32 dwCommand, void* pBuf, u32 dwBufLen)
{
    (void)iAcceptHandle;
    (void)dwCommand;
    (void)pBuf;
    (void)dwBufLen;
    return 0;
}

BOOL CServerLinkBase::StopSever()
{
    return TRUE;
}

BOOL CServerLinkBase::CloseLink()
{
    m_bRunning.store(0u);
    Log_WriteTrace(SERVER_LINK_TRACE_ID, "[%d]CServerLinkBase::CloseLink, Addr[%s:%d], m_iAf[%d], m_byManagerMode[%d]",
                   GetIndex(), m_szIP, m_wPort, m_iAf, m_byManagerMode);
    DestroySocket();
    return TRUE;
}

void CServerLinkBase::StopWork()
{
    m_bRunning.store(0u);
}

void CServerLinkBase::WaitWorkEnd() {}

BOOL CServerLinkBase::ClaimDestroy()
{
    return m_bDestroying.exchange(1u) == 0;
}

BOOL CServerLinkBase::CloseDTLSClient(const ZEM_ADDR_T* pPeer)
{
    (void)pPeer;
    return FALSE;
}

void CServerLinkBase::SetDataCallBack(SERVER_LINK_DATA_CB fnCallBack, void* pUserData)
{
    m_fnDataCallBack = fnCallBack;
    m_pUserData = pUserData;
}

BOOL CServerLinkBase::CallBackData(SERVER_LINK_MSG* pMsg)
{
    if (m_fnDataCallBack == nullptr)
    {
        return FALSE;
    }
    return m_fnDataCallBack(m_pUserData, pMsg);
}

void CServerLinkBase::DestroySocket()
{
    // One caller takes the socket: it is closed once even when the listen
    // thread's owner and a stopping thread get here together.
    ZEM_SOCKET sockTemp = m_socket.exchange((ZEM_SOCKET)ZEM_INVALID_SOCKET);
    if (sockTemp == ZEM_INVALID_SOCKET)
    {
        return;
    }
    ZEM_ShutDown(sockTemp, ZEM_SD_BOTH);
    ZEM_Sleep(5);
    ZEM_CloseSocket(sockTemp, FALSE);
    Log_WriteTrace(SERVER_LINK_TRACE_ID,
                   "[%d]CServerLinkBase::DestroySocket, sockTemp[%d], Addr[%s:%d], m_iAf[%d], m_byManagerMode[%d]",
                   GetIndex(), (i32)sockTemp, m_szIP, m_wPort, m_iAf, m_byManagerMode);
}

BOOL CServerLinkBase::GetLocalAddress(ZEM_ADDR_T* pAddr)
{
    const char* pText = m_szIP;
    if (m_szIP[0] == '\0')
    {
        pText = m_bIPv6 ? "::" : "0.0.0.0";
    }
    if (pAddr == nullptr || Utils_MakeAddr(m_iAf, pText, m_wPort, pAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CServerLinkBase::GetLocalAddress, ZEM_MakeAddrByString Failed, syserror[%d], Addr[%s:%d], "
                  "m_iAf[%d]",
                  GetIndex(), ZEM_GetSystemLastError(), m_szIP, m_wPort, m_iAf);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

BOOL CServerLinkBase::SetBuffSize(ZEM_SOCKET s, u32 dwSndMult, u32 dwRcvMult)
{
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkBase::SetBuffSize, iSocket == ZEM_INVALID_SOCKET", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (dwSndMult == 0 && dwRcvMult == 0)
    {
        return TRUE;
    }
    u32 dwSnd = 0;
    u32 dwRcv = 0;
    ZEM_GetBuffSize(s, &dwSnd, &dwRcv);
    u32 dwNewSnd = dwSndMult >= 1024 ? dwSndMult : dwSnd * dwSndMult;
    u32 dwNewRcv = dwRcvMult >= 1024 ? dwRcvMult : dwRcv * dwRcvMult;
    if (ZEM_SetBuffSize(s, dwNewSnd, dwNewRcv) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkBase::SetBuffSize, ZEM_SetBuffSize, Failed, iSocket[%d], syserror[%d]",
                  GetIndex(), (i32)s, ZEM_GetSystemLastError());
        return FALSE;
    }
    return TRUE;
}

u16 CServerLinkBase::GetBoundPort()
{
    ZEM_SOCKET s = GetSocket();
    ZEM_ADDR_T stLocal;
    memset(&stLocal, 0, sizeof(stLocal));
    if (s == ZEM_INVALID_SOCKET || ZEM_GetAddrBySockFd(s, &stLocal, nullptr) != 0)
    {
        return 0;
    }
    return ZEM_GetAddrPort(&stLocal);
}

} // namespace Ostrix
