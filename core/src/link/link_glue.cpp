// What the links read of the core's global object: chosen local address,
// bind switch, global port pools and port multiplex lists.
#include "link/link_glue.h"

#include <atomic>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "link/port_multiplex_list.h"
#include "link/port_pool.h"
#include "zem_addr.h"


i32 LinkGlue_GetLocalIPv4Str(char* pOut16)
{
    return GetCoreGlobalCtrl()->CopyDefaultIPv4Text(pOut16);
}

i32 LinkGlue_GetLocalIPv6(u8* pOut16)
{
    return GetCoreGlobalCtrl()->CopyDefaultIPv6(pOut16);
}

BOOL LinkGlue_IsEnableBind()
{
    return GetCoreGlobalCtrl()->IsEnableBind() != 0;
}

BOOL LinkGlue_IsUseTcpPortPool()
{
    return GetCoreGlobalCtrl()->IsUseTcpPortPool();
}

BOOL LinkGlue_IsUseUdpPortPool()
{
    return GetCoreGlobalCtrl()->IsUseUdpPortPool();
}

u16 LinkGlue_GetTcpPort(u16 wFamily, BOOL bEven)
{
    return GetCoreGlobalCtrl()->TcpPortPool().GetPort(wFamily, bEven);
}

u16 LinkGlue_GetUdpPort(u16 wFamily)
{
    return GetCoreGlobalCtrl()->UdpPortPool().GetPort(wFamily);
}

void LinkGlue_ReleasePort(i32 iTransType, u16 wPort)
{
    if (wPort == 0)
        return;
    if (iTransType == 0)
        GetCoreGlobalCtrl()->TcpPortPool().ReusePort(wPort);
    else
        GetCoreGlobalCtrl()->UdpPortPool().ReusePort(wPort);
}

BOOL LinkGlue_IsPortMultiplex()
{
    return GetCoreGlobalCtrl()->IsPortMultiplex();
}

static Ostrix::CPortMultiplexList& ListOf(i32 iTransType)
{
    return GetCoreGlobalCtrl()->PortList(iTransType == 0 ? 0 : 1);
}

BOOL LinkGlue_FindPortList(i32 iTransType, PORT_MULTIPLEX_KEY stKey, u16* pPort)
{
    return ListOf(iTransType).GetMultiplexPort(stKey, pPort);
}

BOOL LinkGlue_InsertPortList(i32 iTransType, PORT_MULTIPLEX_KEY stKey, u16 wPort)
{
    return ListOf(iTransType).InsertNode(wPort, stKey);
}

BOOL LinkGlue_DeletePortList(i32 iTransType, u16 wPort, PORT_MULTIPLEX_KEY stKey, BOOL* pbEmptied)
{
    return ListOf(iTransType).DeleteNode(stKey, wPort, pbEmptied);
}

u32 LinkGlue_GetPortMultiTotalNum(i32 iTransType)
{
    return ListOf(iTransType).GetTotalNum();
}

BOOL LinkGlue_GetLocalMac(u8* pMac6, const u8* pIPv6, u32 dwIPv4, BOOL bIPv6)
{
    return GetCoreGlobalCtrl()->CopyLocalMac(pMac6, pIPv6, dwIPv4, bIPv6);
}

PORT_MULTIPLEX_KEY Core_MakeRemoteKey(const ZEM_ADDR_T& stRemote)
{
    PORT_MULTIPLEX_KEY stKey;
    memset(&stKey, 0, sizeof(stKey));
    if (ZEM_GetAddrType(&stRemote) == ZEM_AF_INET6)
    {
        ZEM_GetAddr6(&stRemote, stKey.byIPv6);
    }
    else
    {
        u32 dwAddr = 0;
        ZEM_GetAddr4(&stRemote, &dwAddr);
        memcpy(stKey.byIPv4, &dwAddr, 4);
    }
    stKey.wPort = ZEM_Htons(ZEM_GetAddrPort(&stRemote));
    return stKey;
}
