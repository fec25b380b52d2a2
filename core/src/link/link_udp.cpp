// UDP and multicast client links.
#include "link/link_base.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_string.h"

namespace Ostrix {

CLinkUDP::CLinkUDP()
{
    m_enumTransType = ENUM_TRANS_UDP;
}

CLinkUDP::~CLinkUDP() {}

BOOL CLinkUDP::OpenLink()
{
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::OpenLink, CreateSocket Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
        Cleanup();
        return FALSE;
    }
    if (!ProcessLocalIPAndPort())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::OpenLink, ProcessLocalIPAndPort Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
        Cleanup();
        return FALSE;
    }
    if (!DoConnect())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::OpenLink, DoConnect Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        Cleanup();
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    return TRUE;
}

i32 CLinkUDP::SendData(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    (void)dwTimeout;
    if (!m_bStart.load())
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (m_bBindSocket.load() && !m_bCmdAsync)
    {
        if (!m_LinkAsyncIO.SendData(pBuf, uiLen))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::SendData, m_LinkAsyncIO.SendData Failed, uiSendLen[%d], syserror[%d]",
                      LogPtr(this), uiLen, ZEM_GetSystemLastError());
            return -1;
        }
        return (i32)uiLen;
    }
    i32 n = ZEM_SendTo(m_socket.load(), pBuf, (i32)uiLen, &m_stServerAddr);
    if (n != (i32)uiLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::SendData, ZEM_SendTo Failed, m_socket[%d], uiSendLen[%d], syserror[%d]",
                  LogPtr(this), (i32)m_socket.load(), uiLen, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return n;
}

CLinkMcast::CLinkMcast() : m_bJoined(FALSE)
{
    memset(m_szGroupIP, 0, sizeof(m_szGroupIP));
    m_enumTransType = ENUM_TRANS_MCAST;
}

CLinkMcast::~CLinkMcast() {}

void CLinkMcast::KeepGroupIP(const char* pGroupIP)
{
    memset(m_szGroupIP, 0, sizeof(m_szGroupIP));
    ZEM_StrscpyPad(m_szGroupIP, pGroupIP, sizeof(m_szGroupIP));
}

BOOL CLinkMcast::MakeGroupAddr(ZEM_ADDR_T* pAddr)
{
    return ZEM_MakeAddrByString(m_bIPv6 ? ZEM_AF_INET6 : ZEM_AF_INET, m_szGroupIP, m_wCfgLocalPort, pAddr) == 0;
}

BOOL CLinkMcast::OpenLink()
{
    // The group's family decides the socket's.
    if (strchr(m_szGroupIP, ':') != nullptr)
    {
        m_bIPv6 = 1;
        m_iAf = ZEM_AF_INET6;
    }
    MakeLocalAddr(m_wCfgLocalPort, &m_stLocalAddr);
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, CreateSocket Failed", LogPtr(this));
        Stop();
        return FALSE;
    }
    LOCAL_IP_INFO stInfo;
    GetIPAddrInfo(&stInfo);
    ZEM_ADDR_T stBind, stGroup;
    ZEM_MakeAddrByString(m_iAf, "", m_wCfgLocalPort, &stBind);
    memset(&stGroup, 0, sizeof(stGroup));
    MakeGroupAddr(&stGroup);
    char szGroup[64] = {0}, szBind[64] = {0};
    ZEM_GetAddrStringEx(&stGroup, szGroup, sizeof(szGroup));
    ZEM_GetAddrStringEx(&stBind, szBind, sizeof(szBind));
    Log_Write(LOG_LEVEL_INF, "[0x%lX]CLinkMcast::OpenLink, m_socket[%d], Addr[%s:%d][%s:%d]", LogPtr(this),
              (i32)m_socket.load(), szGroup, m_wCfgLocalPort, szBind, m_wCfgLocalPort);
    if (ZEM_Bind(m_socket.load(), &stBind) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, ZEM_Bind Failed, m_socket[%d], Addr[%s:%d][%s:%d], syserror[%d]",
                  LogPtr(this), (i32)m_socket.load(), szGroup, m_wCfgLocalPort, szBind, m_wCfgLocalPort,
                  ZEM_GetSystemLastError());
        Stop();
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    // A local IPv4 text given at creation picks the interface: the group is
    // joined there and sends leave through it.
    ZEM_ADDR_T stIf = stBind;
    if (!m_bIPv6 && m_szLocalIP[0] != '\0')
    {
        if (ZEM_MakeAddrByString(ZEM_AF_INET, m_szLocalIP, 0, &stIf) != 0 ||
            ZEM_SetMultiCastIf(m_socket.load(), &stIf) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, ZEM_SetMultiCastIf Failed, m_socket[%d], Local[%s], syserror[%d]",
                      LogPtr(this), (i32)m_socket.load(), m_szLocalIP, ZEM_GetSystemLastError());
            Stop();
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
    }
    if (ZEM_JoinMultiCastGroup(m_socket.load(), &stIf, &stGroup) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkMcast::OpenLink, ZEM_JoinMultiCastGroup Failed, m_socket[%d], Addr[%s:%d][%s:%d], "
                  "syserror[%d]",
                  LogPtr(this), (i32)m_socket.load(), szGroup, m_wCfgLocalPort, szBind, m_wCfgLocalPort,
                  ZEM_GetSystemLastError());
        Stop();
        Pellum_SetLastError(OSTRIX_ERR_MCAST_JOIN);
        return FALSE;
    }
    m_bJoined = TRUE;
    m_stServerAddr = stGroup;
    return TRUE;
}

BOOL CLinkMcast::Stop()
{
    if (m_bJoined && m_socket.load() != ZEM_INVALID_SOCKET)
    {
        ZEM_ADDR_T stGroup;
        if (MakeGroupAddr(&stGroup))
            ZEM_LeaveMultiCastGroup(m_socket.load(), &m_stLocalAddr, &stGroup);
        m_bJoined = FALSE;
    }
    return CLinkBase::Stop();
}

i32 CLinkMcast::SendData(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    (void)dwTimeout;
    ZEM_ADDR_T stGroup;
    memset(&stGroup, 0, sizeof(stGroup));
    ZEM_MakeAddrByString(m_iAf, m_szGroupIP, m_wCfgLocalPort, &stGroup);
    i32 n = ZEM_SendTo(m_socket.load(), pBuf, (i32)uiLen, &stGroup);
    if (n != (i32)uiLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, m_socket[%d], uiSendLen[%d], syserror[%d]", LogPtr(this),
                  (i32)m_socket.load(), uiLen, ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return n;
}

} // namespace Ostrix
