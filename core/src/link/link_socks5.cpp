// SOCKS5 links: client exchange through a proxy and the accepting side.
#include "link/link_socks5.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "zem_error.h"

namespace Ostrix {

CLinkTCPSocks5::CLinkTCPSocks5(u8 byProxyID)
    : m_dwProxyFamily(ZEM_AF_INET), m_byAcceptedMethod(0), m_byOfferedMethod(SOCKS5_METHOD_PRIVATE), m_byReplyStatus(0),
      m_pProxy(nullptr)
{
    SOCKS5_PROXY_PARAM stProxy;
    memset(&stProxy, 0, sizeof(stProxy));
    GetCoreGlobalCtrl()->GetProxyByID(byProxyID, &stProxy);
    m_pProxy = new (std::nothrow) PROXY_ADDR;
    if (m_pProxy != nullptr)
    {
        memcpy(m_pProxy->szProxyIP, stProxy.szProxyIP, sizeof(m_pProxy->szProxyIP));
        m_pProxy->wProxyPort = stProxy.wProxyPort;
    }
}

CLinkTCPSocks5::~CLinkTCPSocks5()
{
    delete m_pProxy;
}

u32 CLinkTCPSocks5::BuildGreeting(u8* pBuf, u32 dwBufLen)
{
    if (pBuf == nullptr || dwBufLen < 3)
        return 0;
    pBuf[0] = 0x05;
    pBuf[1] = 0x01;
    pBuf[2] = m_byOfferedMethod;
    return 3;
}

u32 CLinkTCPSocks5::BuildConnectRequest(u8* pBuf, u32 dwBufLen)
{
    if (pBuf == nullptr || dwBufLen < 22)
        return 0;
    pBuf[0] = 0x05;
    pBuf[1] = 0x01;
    pBuf[2] = 0x00;
    u32 n = 3;
    if (m_bIPv6)
    {
        pBuf[n++] = 0x04;
        u8 byAddr[16] = {0};
        if (ZEM_InetPton(m_szServerIP, byAddr) != 0)
            return 0;
        memcpy(pBuf + n, byAddr, 16);
        n += 16;
    }
    else
    {
        pBuf[n++] = 0x01;
        u32 dwAddr = 0;
        if (ZEM_InetPton(m_szServerIP, &dwAddr) != 0)
            return 0;
        memcpy(pBuf + n, &dwAddr, 4);
        n += 4;
    }
    u16 wPort = ZEM_Htons(m_wServerPort);
    memcpy(pBuf + n, &wPort, 2);
    return n + 2;
}

// Exactly dwLen bytes through the plain link receive; fewer is a timeout.
static BOOL RecvExactOn(CLinkBase* pLink, u8* pBuf, u32 dwLen, u32 dwTimeout)
{
    u32 dwRecv = 0;
    if (!pLink->CLinkBase::RecvData((char*)pBuf, dwLen, &dwRecv, dwTimeout, FALSE))
        return FALSE;
    if (dwRecv != dwLen)
    {
        Pellum_SetLastError(OSTRIX_ERR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

u32 Socks5_RecvConnectReply(SOCKS5_RECV_FN fnRecv, void* pCtx, u8 (&byReply)[SOCKS5_REPLY_MAX_LEN])
{
    if (!fnRecv(pCtx, byReply, 4, TRUE))
        return 0;
    u8 byType = byReply[3];
    u32 dwMore = byType == 0x01 ? 6 : byType == 0x04 ? 18 : 0;
    if (byType == 0x03)
    {
        // A domain-name bound address: its length byte, the name and the port.
        if (!fnRecv(pCtx, byReply + 4, 1, FALSE))
            return 0;
        dwMore = (u32)byReply[4] + 2;
        static_assert(5 + 255 + 2 <= SOCKS5_REPLY_MAX_LEN, "a bound name reply fits");
        if (!fnRecv(pCtx, byReply + 5, dwMore, FALSE))
            return 0;
        return 5 + dwMore;
    }
    if (dwMore > 0 && !fnRecv(pCtx, byReply + 4, dwMore, FALSE))
        return 0;
    return 4 + dwMore;
}

BOOL CLinkTCPSocks5::RecvExact(u8* pBuf, u32 dwLen, u32 dwTimeout)
{
    return RecvExactOn(this, pBuf, dwLen, dwTimeout);
}

BOOL CLinkTCPSocks5::DoConnect()
{
    // 1. The proxy.
    ZEM_ADDR_T stProxy;
    if (m_pProxy == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    char* pProxyIP = m_pProxy->szProxyIP;
    pProxyIP[sizeof(m_pProxy->szProxyIP) - 1] = '\0';
    i32 iMake = m_dwProxyFamily == ZEM_AF_INET
                    ? ZEM_MakeAddrByString(ZEM_AF_INET, pProxyIP, m_pProxy->wProxyPort, &stProxy)
                    : ZEM_MakeAddr6((const u8*)pProxyIP, m_pProxy->wProxyPort, &stProxy);
    if (iMake != 0 || pProxyIP[0] == '\0')
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_dwConncetTimeout == 0)
        GetCoreGlobalCtrl()->GetConnectTimeOut(&m_dwConncetTimeout, nullptr);
    if ((i32)ZEM_GetAddrType(&stProxy) != m_iAf)
    {
        // The socket goes to the proxy: it takes the proxy's family (the target's stays in the request).
        ZEM_SOCKET s = ZEM_CreateSocket(ZEM_GetAddrType(&stProxy), ZEM_SOCK_STREAM, ZEM_IPPROTO_TCP);
        if (s == ZEM_INVALID_SOCKET)
        {
            Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
            return FALSE;
        }
        ZEM_CloseSocket(m_socket, FALSE);
        m_socket = s;
        u32 dwNagle = 0;
        GetCoreGlobalCtrl()->GetNagleFlag(&dwNagle);
        ZEM_SetNoDelay(s, dwNagle ? FALSE : TRUE);
    }
    if (ZEM_ConnectWithTimeOut(m_socket, &stProxy, m_dwConncetTimeout) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private connect %s:%d sock=%d this=%#lx cmd=%#x sys_err=%d", m_szServerIP, m_wServerPort,
                  (i32)m_socket, LogPtr(this), m_dwCommand, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    ZEM_ADDR_T stLocal;
    if (ZEM_GetAddrBySockFd(m_socket, &stLocal, nullptr) == 0)
    {
        if (!LinkGlue_IsEnableBind())
            m_stLocalAddr = stLocal;
        m_wAsyncLocalPort = ZEM_GetAddrPort(&stLocal);
        if (m_dwCommand != 0x10200)
            Log_Write(LOG_LEVEL_INF, "Private connect %s:%d sock=%d this=%#lx cmd=%#x port=%d", m_szServerIP,
                      m_wServerPort, (i32)m_socket, LogPtr(this), m_dwCommand, ZEM_GetAddrPort(&stLocal));
    }
    u32 dwRecvT = RecvTimeoutOf(0);
    // 2. Greeting.
    u8 byBuf[SOCKS5_REQ_BUF_LEN];
    u32 n = BuildGreeting(byBuf, sizeof(byBuf));
    if (CLinkTCP::SendData((const char*)byBuf, n, 0) != (i32)n)
        return FALSE;
    // 3. Method reply.
    if (!RecvExact(byBuf, 2, dwRecvT))
        return FALSE;
    if (byBuf[0] != 0x05)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSocks5::DoConnect, Invalid version[%d]", LogPtr(this), byBuf[0]);
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    m_byAcceptedMethod = byBuf[1];
    if (m_byAcceptedMethod != SOCKS5_METHOD_NONE && m_byAcceptedMethod != SOCKS5_METHOD_PRIVATE)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSocks5::DoConnect, Method refused[0x%X]", LogPtr(this),
                  m_byAcceptedMethod);
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    // 4. CONNECT request.
    n = BuildConnectRequest(byBuf, sizeof(byBuf));
    if (n == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (CLinkTCP::SendData((const char*)byBuf, n, 0) != (i32)n)
        return FALSE;
    // 5. CONNECT reply, read by its declared form into a buffer that holds the
    // longest legal one (a 255-byte bound name).
    u8 byReply[SOCKS5_REPLY_MAX_LEN];
    struct RecvCtx { CLinkTCPSocks5* pLink; u32 dwTimeout; } stCtx = {this, dwRecvT};
    auto fnRecv = [](void* pCtx, u8* pBuf, u32 dwLen, BOOL bFirst) -> BOOL {
        RecvCtx* p = (RecvCtx*)pCtx;
        if (!p->pLink->RecvExact(pBuf, dwLen, bFirst ? p->dwTimeout * 10 : p->dwTimeout))
            return FALSE;
        if (bFirst)
            p->pLink->m_byReplyStatus = pBuf[1];
        return TRUE;
    };
    if (Socks5_RecvConnectReply(fnRecv, &stCtx, byReply) == 0)
        return FALSE;
    // A non-zero reply status is a refused CONNECT.
    if (m_byReplyStatus != 0x00)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSocks5::DoConnect, CONNECT refused, status[%d], Addr[%s:%d]",
                  LogPtr(this), m_byReplyStatus, m_szServerIP, m_wServerPort);
        Pellum_SetLastError(OSTRIX_ERR_CONNECT);
        return FALSE;
    }
    m_stServerAddr = stProxy;
    return TRUE;
}

// Accepting side

CLinkTCPSocks5Server::CLinkTCPSocks5Server() : m_pTarget(new (std::nothrow) SOCKS5_TARGET()), m_bySelectedMethod(0)
{
}

CLinkTCPSocks5Server::~CLinkTCPSocks5Server()
{
    delete m_pTarget;
}

BOOL CLinkTCPSocks5Server::Start(LINK_CONNECT_COND* pCond)
{
    if (pCond == nullptr || pCond->dwServerMode != ENUM_SERVER_TCP)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_pTarget == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_dwCommand = (u32)-2;
    m_dwConncetTimeout = pCond->dwConnectTimeout;
    m_dwRecvTimeout = pCond->dwRecvTimeout;
    m_dwSendTimeout = pCond->dwSendTimeout;
    if (!SetExParam(pCond->struExParam))
        return FALSE;
    m_socket = pCond->socket;
    m_bStart = 1;
    if (!GetServerIPBySocket(pCond) || !OpenLink())
    {
        m_bStart = 0;
        // The accepted socket stays the caller's.
        m_socket = ZEM_INVALID_SOCKET;
        return FALSE;
    }
    return TRUE;
}

BOOL CLinkTCPSocks5Server::OpenLink()
{
    return DoConnect();
}

BOOL CLinkTCPSocks5Server::RecvExact(u8* pBuf, u32 dwLen)
{
    return RecvExactOn(this, pBuf, dwLen, 0);
}

i32 Socks5_RecvGreeting(SOCKS5_RECV_FN fnRecv, void* pCtx)
{
    u8 byBuf[256];
    if (!fnRecv(pCtx, byBuf, 2, TRUE))
        return -1;
    u32 nMethods = byBuf[1];
    if (nMethods == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (!fnRecv(pCtx, byBuf, nMethods, FALSE))
        return -1;
    BOOL bPrivate = FALSE, bNone = FALSE;
    for (u32 i = 0; i < nMethods; ++i)
    {
        bPrivate = bPrivate || byBuf[i] == SOCKS5_METHOD_PRIVATE;
        bNone = bNone || byBuf[i] == SOCKS5_METHOD_NONE;
    }
    if (!bPrivate && !bNone)
        return SOCKS5_METHOD_REFUSED;
    return bPrivate ? SOCKS5_METHOD_PRIVATE : SOCKS5_METHOD_NONE;
}

BOOL Socks5_RecvConnectRequest(SOCKS5_RECV_FN fnRecv, void* pCtx, SOCKS5_TARGET* pTarget)
{
    u8 byBuf[4];
    if (!fnRecv(pCtx, byBuf, 4, TRUE))
        return FALSE;
    if (byBuf[0] != 0x05 || byBuf[1] != 0x01)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    pTarget->byAddrType = byBuf[3];
    if (pTarget->byAddrType == 0x01)
        return fnRecv(pCtx, (u8*)&pTarget->dwIPv4, 4, FALSE) && fnRecv(pCtx, (u8*)&pTarget->wPort, 2, FALSE);
    if (pTarget->byAddrType == 0x04)
        return fnRecv(pCtx, pTarget->byAddr, 16, FALSE) && fnRecv(pCtx, (u8*)&pTarget->wPort, 2, FALSE);
    if (pTarget->byAddrType == 0x03)
    {
        u8 byLen = 0;
        if (!fnRecv(pCtx, &byLen, 1, FALSE))
            return FALSE;
        if (byLen > 128)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        memset(pTarget->byAddr, 0, sizeof(pTarget->byAddr));
        if (byLen > 0 && !fnRecv(pCtx, pTarget->byAddr, byLen, FALSE))
            return FALSE;
        return fnRecv(pCtx, (u8*)&pTarget->wPort, 2, FALSE);
    }
    // Any other address type: nothing more is read and the request is refused.
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}

BOOL Socks5_AddrTypeKnown(u8 byAddrType)
{
    return byAddrType == 0x01 || byAddrType == 0x03 || byAddrType == 0x04;
}

BOOL CLinkTCPSocks5Server::DoConnect()
{
    if (m_pTarget == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    auto fnRecv = [](void* pCtx, u8* pBuf, u32 dwLen, BOOL) -> BOOL {
        return ((CLinkTCPSocks5Server*)pCtx)->RecvExact(pBuf, dwLen);
    };
    i32 iMethod = Socks5_RecvGreeting(fnRecv, this);
    if (iMethod < 0)
        return FALSE;
    if (iMethod == SOCKS5_METHOD_REFUSED)
    {
        u8 byRefuse[2] = {0x05, SOCKS5_METHOD_REFUSED};
        CLinkTCP::SendData((const char*)byRefuse, 2, 0);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_bySelectedMethod = (u8)iMethod;
    u8 byReply[2] = {0x05, m_bySelectedMethod};
    if (CLinkTCP::SendData((const char*)byReply, 2, 0) != 2)
        return FALSE;
    // A known type until the request head says otherwise: an unknown type left
    // here means the head arrived and names an address type not supported.
    m_pTarget->byAddrType = 0x01;
    if (!Socks5_RecvConnectRequest(fnRecv, this, m_pTarget))
    {
        if (!Socks5_AddrTypeKnown(m_pTarget->byAddrType))
        {
            u8 byRefuse[10] = {0x05, SOCKS5_REP_ATYP_UNSUPPORTED, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
            CLinkTCP::SendData((const char*)byRefuse, sizeof(byRefuse), 0);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        }
        return FALSE;
    }
    u8 byConnReply[10] = {0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};  // succeeded
    return CLinkTCP::SendData((const char*)byConnReply, sizeof(byConnReply), 0) >= 0;
}

BOOL CLinkTCPSocks5Server::GetTargetAddr(char* pAddr, u16* pPort)
{
    static const SOCKS5_TARGET s_stNone = {};
    const SOCKS5_TARGET& stTarget = m_pTarget != nullptr ? *m_pTarget : s_stNone;
    if (pAddr != nullptr)
        memcpy(pAddr, stTarget.byAddr, sizeof(stTarget.byAddr));
    if (pPort != nullptr)
        *pPort = stTarget.wPort;
    return TRUE;
}

} // namespace Ostrix
