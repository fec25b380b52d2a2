// The global object's local network state: local address table, chosen
// address, bind switch, global port pools and port multiplex lists. Only the
// global object's own sources see it; the links go through its accessors.
#pragma once

#include <atomic>

#include "base/global/core_settings.h"
#include "link/port_multiplex_list.h"
#include "link/port_pool.h"
#include "zem_mutex.h"

namespace Ostrix {

class CCoreLocalNet
{
public:
    PELLUM_LOCAL_IPV4_ENTRY m_stLocalIPv4[PELLUM_LOCAL_IP_NUM];
    PELLUM_LOCAL_IPV6_ENTRY m_stLocalIPv6[PELLUM_LOCAL_IP_NUM];
    u32 m_dwDefaultIPv4Index;
    u32 m_dwDefaultIPv6Index;
    ZEM_MUTEX_T m_LocalIPMutex;
    u32 m_bEnableBind;
    u32 m_bDefaultIPv6;
    CTcpPortPool m_TcpPortPool;
    CUdpPortPool m_UdpPortPool;
    CPortMultiplexList m_TcpPortList;
    CPortMultiplexList m_UdpPortList;
    u32 m_bUseTcpPortPool;
    u32 m_bUseUdpPortPool;
    u16 m_wTcpMinPort;
    u16 m_wTcpMaxPort;
    u16 m_wUdpMinPort;
    u16 m_wUdpMaxPort;
    std::atomic<u32> m_bPortMultiplex;
};

} // namespace Ostrix
