// UDP and multicast client links.
#include "link_base.h"

#include <cstring>

#include "core_global_ctrl.h"
#include "link_glue.h"
#include "log_write.h"
#include "zem_error.h"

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
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::OpenLink, CreateSocket Failed, syserror[%d]", LINK_PTR(this),
                  ZEM_GetSystemLastError());
        Cleanup();
        return FALSE;
    }
    if (!ProcessLocalIPAndPort())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::OpenLink, ProcessLocalIPAndPort Failed, syserror[%d]", LINK_PTR(this),
                  ZEM_GetSystemLastError());
        Cleanup();
        return FALSE;
    }
    if (!DoConnect())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::OpenLink, DoConnect Failed, syserror[%d]", LINK_PTR(this),
                  ZEM_GetSystemLastError());
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        Cleanup();
        GetCoreGlobalCtrl()->SetLastError(dwErr);
        return FALSE;
    }
    return TRUE;
}

i32 CLinkUDP::SendData(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    (void)dwTimeout;
    if (!LinkLoad(&m_bStart))
    {
        GetCoreGlobalCtrl()->SetLastError(LINK_ERR_NOT_STARTED);
        return -1;
    }
    if (LinkLoad(&m_bBindSocket) && !m_bCmdAsync)
    {
        if (!m_LinkAsyncIO.SendData(pBuf, uiLen))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::SendData, m_LinkAsyncIO.SendData Failed, uiSendLen[%d], syserror[%d]",
                      LINK_PTR(this), uiLen, ZEM_GetSystemLastError());
            return -1;
        }
        return (i32)uiLen;
    }
    i32 n = ZEM_SendTo(LinkLoad(&m_socket), pBuf, (i32)uiLen, &m_stServerAddr);
    if (n != (i32)uiLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkUDP::SendData, ZEM_SendTo Failed, m_socket[%d], uiSendLen[%d], syserror[%d]",
                  LINK_PTR(this), (i32)LinkLoad(&m_socket), uiLen, ZEM_GetSystemLastError());
        GetCoreGlobalCtrl()->SetLastError(LINK_ERR_SEND);
    }
    return n;
}

CLinkMcast::CLinkMcast() : m_bJoined(FALSE)
{
    m_enumTransType = ENUM_TRANS_MCAST;
}

CLinkMcast::~CLinkMcast() {}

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
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, CreateSocket Failed", LINK_PTR(this));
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
    Log_Write(LOG_LEVEL_INF, "[0x%lX]CLinkMcast::OpenLink, m_socket[%d], Addr[%s:%d][%s:%d]", LINK_PTR(this),
              (i32)LinkLoad(&m_socket), szGroup, m_wCfgLocalPort, szBind, m_wCfgLocalPort);
    if (ZEM_Bind(LinkLoad(&m_socket), &stBind) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, ZEM_Bind Failed, m_socket[%d], Addr[%s:%d][%s:%d], syserror[%d]",
                  LINK_PTR(this), (i32)LinkLoad(&m_socket), szGroup, m_wCfgLocalPort, szBind, m_wCfgLocalPort,
                  ZEM_GetSystemLastError());
        Stop();
        GetCoreGlobalCtrl()->SetLastError(LINK_ERR_BIND);
        return FALSE;
    }
    // A local IPv4 text given at creation picks the interface: the group is
    // joined there and sends leave through it.
    ZEM_ADDR_T stIf = stBind;
    if (!m_bIPv6 && m_szLocalIP[0] != '\0')
    {
        if (ZEM_MakeAddrByString(ZEM_AF_INET, m_szLocalIP, 0, &stIf) != 0 ||
            ZEM_SetMultiCastIf(LinkLoad(&m_socket), &stIf) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, ZEM_SetMultiCastIf Failed, m_socket[%d], Local[%s], syserror[%d]",
                      LINK_PTR(this), (i32)LinkLoad(&m_socket), m_szLocalIP, ZEM_GetSystemLastError());
            Stop();
            GetCoreGlobalCtrl()->SetLastError(LINK_ERR_PARAM);
            return FALSE;
        }
    }
    if (ZEM_JoinMultiCastGroup(LinkLoad(&m_socket), &stIf, &stGroup) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkMcast::OpenLink, ZEM_JoinMultiCastGroup Failed, m_socket[%d], Addr[%s:%d][%s:%d], "
                  "syserror[%d]",
                  LINK_PTR(this), (i32)LinkLoad(&m_socket), szGroup, m_wCfgLocalPort, szBind, m_wCfgLocalPort,
                  ZEM_GetSystemLastError());
        Stop();
        GetCoreGlobalCtrl()->SetLastError(LINK_ERR_MCAST_JOIN);
        return FALSE;
    }
    m_bJoined = TRUE;
    m_stServerAddr = stGroup;
    return TRUE;
}

BOOL CLinkMcast::Stop()
{
    if (m_bJoined && LinkLoad(&m_socket) != ZEM_INVALID_SOCKET)
    {
        ZEM_ADDR_T stGroup;
        if (MakeGroupAddr(&stGroup))
            ZEM_LeaveMultiCastGroup(LinkLoad(&m_socket), &m_stLocalAddr, &stGroup);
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
    i32 n = ZEM_SendTo(LinkLoad(&m_socket), pBuf, (i32)uiLen, &stGroup);
    if (n != (i32)uiLen)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkMcast::OpenLink, m_socket[%d], uiSendLen[%d], syserror[%d]", LINK_PTR(this),
                  (i32)LinkLoad(&m_socket), uiLen, ZEM_GetSystemLastError());
        GetCoreGlobalCtrl()->SetLastError(LINK_ERR_SEND);
    }
    return n;
}

} // namespace Ostrix
