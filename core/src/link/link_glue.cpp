// What the links read of the core's global object: chosen local address,
// bind switch, global port pools and port multiplex lists.
#include "link/link_glue.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"

using Ostrix::CCoreGlobalCtrlBase;

i32 LinkGlue_GetLocalIPv4Str(char* pOut16)
{
    if (pOut16 == nullptr)
        return -1;
    CCoreGlobalCtrlBase* p = GetCoreGlobalCtrl();
    strcpy(pOut16, "0.0.0.0");
    u32 dwIndex = p->m_dwDefaultIPv4Index;
    if (dwIndex < PELLUM_LOCAL_IP_NUM && ZEM_MutexLock(&p->m_LocalIPMutex) == 0)
    {
        const PELLUM_LOCAL_IPV4_ENTRY& r = p->m_stLocalIPv4[dwIndex];
        if (r.byValid && r.szIP[0] != '\0')
        {
            memcpy(pOut16, r.szIP, 16);
            pOut16[15] = '\0';
        }
        ZEM_MutexUnlock(&p->m_LocalIPMutex);
    }
    return 0;
}

i32 LinkGlue_GetLocalIPv6(u8* pOut16)
{
    if (pOut16 == nullptr)
        return -1;
    CCoreGlobalCtrlBase* p = GetCoreGlobalCtrl();
    memset(pOut16, 0, 16);
    u32 dwIndex = p->m_dwDefaultIPv6Index;
    if (dwIndex < PELLUM_LOCAL_IP_NUM && ZEM_MutexLock(&p->m_LocalIPMutex) == 0)
    {
        const PELLUM_LOCAL_IPV6_ENTRY& r = p->m_stLocalIPv6[dwIndex];
        if (r.byValid)
            memcpy(pOut16, r.byAddr, 16);
        ZEM_MutexUnlock(&p->m_LocalIPMutex);
    }
    return 0;
}

BOOL LinkGlue_IsEnableBind()
{
    return __atomic_load_n(&GetCoreGlobalCtrl()->m_bEnableBind, __ATOMIC_ACQUIRE) != 0;
}

BOOL LinkGlue_IsUseTcpPortPool()
{
    return __atomic_load_n(&GetCoreGlobalCtrl()->m_bUseTcpPortPool, __ATOMIC_ACQUIRE) != 0;
}

BOOL LinkGlue_IsUseUdpPortPool()
{
    return __atomic_load_n(&GetCoreGlobalCtrl()->m_bUseUdpPortPool, __ATOMIC_ACQUIRE) != 0;
}

u16 LinkGlue_GetTcpPort(u16 wFamily, BOOL bEven)
{
    return GetCoreGlobalCtrl()->m_TcpPortPool.GetPort(wFamily, bEven);
}

u16 LinkGlue_GetUdpPort(u16 wFamily)
{
    return GetCoreGlobalCtrl()->m_UdpPortPool.GetPort(wFamily);
}

void LinkGlue_ReleasePort(i32 iTransType, u16 wPort)
{
    if (wPort == 0)
        return;
    if (iTransType == 0)
        GetCoreGlobalCtrl()->m_TcpPortPool.ReusePort(wPort);
    else
        GetCoreGlobalCtrl()->m_UdpPortPool.ReusePort(wPort);
}

BOOL LinkGlue_IsPortMultiplex()
{
    return GetCoreGlobalCtrl()->IsPortMultiplex();
}

static Ostrix::CPortMultiplexList& ListOf(i32 iTransType)
{
    CCoreGlobalCtrlBase* p = GetCoreGlobalCtrl();
    return iTransType == 0 ? p->m_TcpPortList : p->m_UdpPortList;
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
    if (pMac6 == nullptr)
        return FALSE;
    CCoreGlobalCtrlBase* p = GetCoreGlobalCtrl();
    BOOL bFound = FALSE;
    if (ZEM_MutexLock(&p->m_LocalIPMutex) != 0)
        return FALSE;
    for (u32 i = 0; i < PELLUM_LOCAL_IP_NUM && !bFound; ++i)
    {
        if (bIPv6)
        {
            const PELLUM_LOCAL_IPV6_ENTRY& r = p->m_stLocalIPv6[i];
            if (r.byValid && pIPv6 != nullptr && memcmp(r.byAddr, pIPv6, 16) == 0)
            {
                memcpy(pMac6, r.byMac, 6);
                bFound = TRUE;
            }
        }
        else
        {
            const PELLUM_LOCAL_IPV4_ENTRY& r = p->m_stLocalIPv4[i];
            if (r.byValid && r.dwAddr == dwIPv4)
            {
                memcpy(pMac6, r.byMac, 6);
                bFound = TRUE;
            }
        }
    }
    ZEM_MutexUnlock(&p->m_LocalIPMutex);
    return bFound;
}
