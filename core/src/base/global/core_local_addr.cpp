// The core's local address table (IPv4 and IPv6 entries read from the
// adapter list), the chosen local address, and the glue to the global port
// pools and port multiplex lists.
#include <atomic>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/global/core_local_net.h"
#include "base/utils/core_utils.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "zem_hostinfo.h"
#include "zem_string.h"
#include "zem_time.h"

namespace Ostrix {

#define LOCAL_IP_REFRESH_US   4000000LL
#define LOCAL_IP_LIST_NUM     16
#define LOCAL_IPV4_LOOPBACK   0x7F000001u

// Time of the last refresh (microseconds), 0 at load and never reset.
static std::atomic<i64> s_llLastRefresh{0};

// The local-IP mutex; null while the global object's mutexes do not exist.
#define LOCAL_IP_MUTEX() (m_bLocksCreated.load(std::memory_order_acquire) ? &m_pNet->m_LocalIPMutex : nullptr)

static const u8 kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

i32 CCoreGlobalCtrlBase::UpdateLocalIP()
{
    ZEM_ADAPTER_INFO_T* pList = nullptr;
    if (ZEM_GetAdapterInfo(&pList) != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_LOCAL_IP);
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::UpdateLocalIP, ZEM_GetAdapterInfo Failed");
        return -1;
    }

    u32 dwCount4 = 0;
    for (ZEM_ADAPTER_INFO_T* pAdapter = pList; pAdapter != nullptr && dwCount4 < PELLUM_LOCAL_IP_NUM;
         pAdapter = pAdapter->pNext)
    {
        for (ZEM_ADAPTER_ADDR_T* pAddr = pAdapter->pIpAddrList; pAddr != nullptr && dwCount4 < PELLUM_LOCAL_IP_NUM;
             pAddr = pAddr->pNext)
        {
            PELLUM_LOCAL_IPV4_ENTRY& r = m_pNet->m_stLocalIPv4[dwCount4];
            memset(&r, 0, sizeof(r));
            char szText[16];
            memcpy(szText, pAddr->szAddr, sizeof(szText));
            szText[15] = '\0';
            u32 bIPv6 = 0;
            if (strcmp(szText, "127.0.0.1") == 0 || strcmp(szText, "0.0.0.0") == 0 ||
                !Utils_IsIPAddr(szText, &bIPv6) || bIPv6)
                continue;
            memcpy(r.szIP, szText, sizeof(r.szIP));
            r.dwAddr = __builtin_bswap32(Utils_IPStrToInt(szText));
            memcpy(r.byMac, pAdapter->byMac, sizeof(r.byMac));
            r.byValid = 1;
            Log_Write(LOG_LEVEL_INF, "CCoreGlobalCtrlBase::UpdateLocalIP, IPv4 No.%d [%#08x:%s]", dwCount4, r.dwAddr,
                      r.szIP);
            ++dwCount4;
        }
    }
    if (dwCount4 < PELLUM_LOCAL_IP_NUM)
        memset(&m_pNet->m_stLocalIPv4[dwCount4], 0, sizeof(m_pNet->m_stLocalIPv4[0]));
    if (dwCount4 == 0)
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::UpdateLocalIP, Failed to retrieve valid ip address");

    u32 dwCount6 = 0;
    for (ZEM_ADAPTER_INFO_T* pAdapter = pList; pAdapter != nullptr && dwCount6 < PELLUM_LOCAL_IP_NUM;
         pAdapter = pAdapter->pNext)
    {
        for (ZEM_ADAPTER_ADDR_T* pAddr = pAdapter->pIpv6AddrList;
             pAddr != nullptr && dwCount6 < PELLUM_LOCAL_IP_NUM; pAddr = pAddr->pNext)
        {
            PELLUM_LOCAL_IPV6_ENTRY& r = m_pNet->m_stLocalIPv6[dwCount6];
            memset(&r, 0, sizeof(r));
            if (memcmp(pAddr->byAddr, kIPv6Loopback, 16) == 0)
                continue;
            memcpy(r.byAddr, pAddr->byAddr, 16);
            memcpy(r.byMac, pAdapter->byMac, sizeof(r.byMac));
            r.byValid = 1;
            const u8* b = r.byAddr;
            Log_Write(LOG_LEVEL_INF,
                      "GetLocalIP IPv6 No.%d [%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]",
                      dwCount6, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                      b[13], b[14], b[15]);
            ++dwCount6;
        }
    }
    if (dwCount6 < PELLUM_LOCAL_IP_NUM)
        memset(&m_pNet->m_stLocalIPv6[dwCount6], 0, sizeof(m_pNet->m_stLocalIPv6[0]));

    ZEM_FreeAdapterInfo(pList);
    if (dwCount4 == 0 && dwCount6 == 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_LOCAL_IP);
        return -1;
    }
    return 0;
}

i32 CCoreGlobalCtrlBase::RefreshLocalIP()
{
    i64 llNow = ZEM_TimeNow();
    i64 llLast = s_llLastRefresh.load(std::memory_order_acquire);
    if (llLast != 0 && (llNow < llLast || llNow - llLast < LOCAL_IP_REFRESH_US))
        return 0;
    // Taken before the reading: a failed reading is not repeated within 4 s either.
    if (!s_llLastRefresh.compare_exchange_strong(llLast, llNow, std::memory_order_acq_rel))
        return 0;
    zem::zem_guard oLock(LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return -1;
    i32 iRet = UpdateLocalIP();
    return iRet;
}

i32 CCoreGlobalCtrlBase::GetLocalIPv4List(char szOut[16][16], u32* pdwCount, u32* pbEnableBind)
{
    zem::zem_guard oLock((szOut == nullptr) ? nullptr : LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return -1;
    memset(szOut, 0, LOCAL_IP_LIST_NUM * 16);
    u32 n = 0;
    while (n < LOCAL_IP_LIST_NUM && m_pNet->m_stLocalIPv4[n].byValid)
    {
        memcpy(szOut[n], m_pNet->m_stLocalIPv4[n].szIP, 16);
        szOut[n][15] = '\0';
        ++n;
    }
    if (pdwCount != nullptr)
        *pdwCount = n;
    if (pbEnableBind != nullptr)
        *pbEnableBind = m_pNet->m_bEnableBind;
    return 0;
}

i32 CCoreGlobalCtrlBase::GetLocalIPv6List(u8 byOut[16][16], u32* pdwCount, u32* pbEnableBind)
{
    if (byOut == nullptr || pdwCount == nullptr || pbEnableBind == nullptr)
        return -1;
    // Copied under the mutex so a refresh cannot tear the copy.
    zem::zem_guard oLock(LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return -1;
    memset(byOut, 0, LOCAL_IP_LIST_NUM * 16);
    u32 n = 0;
    while (n < LOCAL_IP_LIST_NUM && m_pNet->m_stLocalIPv6[n].byValid)
    {
        memcpy(byOut[n], m_pNet->m_stLocalIPv6[n].byAddr, 16);
        ++n;
    }
    *pdwCount = n;
    *pbEnableBind = m_pNet->m_bEnableBind;
    return 0;
}

i32 CCoreGlobalCtrlBase::SetDefaultIPv4Index(u32 dwIPIndex, u32 bEnableBind)
{
    if (dwIPIndex >= LOCAL_IP_LIST_NUM || !m_pNet->m_stLocalIPv4[dwIPIndex].byValid)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    m_pNet->m_dwDefaultIPv4Index = dwIPIndex;
    m_pNet->m_bEnableBind = bEnableBind;
    m_pNet->m_bDefaultIPv6 = 0;
    return 0;
}

i32 CCoreGlobalCtrlBase::SetDefaultIPv6Index(u32 dwIPIndex, u32 bEnableBind)
{
    if (dwIPIndex >= LOCAL_IP_LIST_NUM || !m_pNet->m_stLocalIPv6[dwIPIndex].byValid)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    m_pNet->m_dwDefaultIPv6Index = dwIPIndex;
    m_pNet->m_bEnableBind = bEnableBind;
    m_pNet->m_bDefaultIPv6 = 1;
    return 0;
}

BOOL CCoreGlobalCtrlBase::GetValidIP(VALID_IP_INFO* pInfo)
{
    if (pInfo == nullptr)
        return -1;
    if (!m_pNet->m_bEnableBind)
    {
        pInfo->bEnableBind = 0;
        return TRUE;
    }
    pInfo->bEnableBind = 1;
    pInfo->byIPv6 = m_pNet->m_bDefaultIPv6 ? 1 : 0;
    pInfo->byIPIndex = (u8)(m_pNet->m_bDefaultIPv6 ? m_pNet->m_dwDefaultIPv6Index : m_pNet->m_dwDefaultIPv4Index);
    return TRUE;
}

i32 CCoreGlobalCtrlBase::GetDefaultIPv4Str(char szOut[16])
{
    zem::zem_guard oLock((szOut == nullptr) ? nullptr : LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return -1;
    memcpy(szOut, m_pNet->m_stLocalIPv4[m_pNet->m_dwDefaultIPv4Index % PELLUM_LOCAL_IP_NUM].szIP, 16);
    szOut[15] = '\0';
    return 0;
}

i32 CCoreGlobalCtrlBase::GetDefaultIPv4Addr(u32* pdwAddr)
{
    zem::zem_guard oLock((pdwAddr == nullptr) ? nullptr : LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return -1;
    *pdwAddr = m_pNet->m_stLocalIPv4[m_pNet->m_dwDefaultIPv4Index % PELLUM_LOCAL_IP_NUM].dwAddr;
    return 0;
}

i32 CCoreGlobalCtrlBase::GetDefaultIPv6Addr(u8 byOut[16])
{
    zem::zem_guard oLock((byOut == nullptr) ? nullptr : LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return -1;
    memcpy(byOut, m_pNet->m_stLocalIPv6[m_pNet->m_dwDefaultIPv6Index % PELLUM_LOCAL_IP_NUM].byAddr, 16);
    return 0;
}

u32 CCoreGlobalCtrlBase::IsEnableBind()
{
    return std::atomic_ref(m_pNet->m_bEnableBind).load(std::memory_order_acquire);
}

BOOL CCoreGlobalCtrlBase::FindLocalIPIndex(const u8* pbyAddr6, u32 dwIPv4, u32 bIPv6)
{
    zem::zem_guard oLock(LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return FALSE;
    BOOL bFound = FALSE;
    if (!bIPv6)
    {
        if (dwIPv4 == LOCAL_IPV4_LOOPBACK)
        {
            m_pNet->m_dwDefaultIPv4Index = 0;
            bFound = TRUE;
        }
        for (u32 i = 0; !bFound && i < PELLUM_LOCAL_IP_NUM; ++i)
        {
            if (m_pNet->m_stLocalIPv4[i].byValid && m_pNet->m_stLocalIPv4[i].dwAddr == dwIPv4)
            {
                m_pNet->m_dwDefaultIPv4Index = i;
                bFound = TRUE;
            }
        }
    }
    else if (pbyAddr6 != nullptr)
    {
        for (u32 i = 0; !bFound && i < PELLUM_LOCAL_IP_NUM; ++i)
        {
            if (m_pNet->m_stLocalIPv6[i].byValid && memcmp(m_pNet->m_stLocalIPv6[i].byAddr, pbyAddr6, 16) == 0)
            {
                m_pNet->m_dwDefaultIPv6Index = i;
                bFound = TRUE;
            }
        }
    }
    return bFound;
}

BOOL CCoreGlobalCtrlBase::GetLocalMacAddr(u8 byMac[6], const u8* pbyAddr6, u32 dwIPv4, u32 bIPv6)
{
    if (byMac == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!m_pNet->m_bEnableBind && !FindLocalIPIndex(pbyAddr6, dwIPv4, bIPv6))
    {
        RefreshLocalIP();
        if (!FindLocalIPIndex(pbyAddr6, dwIPv4, bIPv6))
        {
            // Not a local address: no MAC of another interface instead.
            Pellum_SetLastError(OSTRIX_ERR_LOCAL_IP);
            return FALSE;
        }
    }
    zem::zem_guard oLock(LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return FALSE;
    if (bIPv6)
        memcpy(byMac, m_pNet->m_stLocalIPv6[m_pNet->m_dwDefaultIPv6Index % PELLUM_LOCAL_IP_NUM].byMac, 6);
    else
        memcpy(byMac, m_pNet->m_stLocalIPv4[m_pNet->m_dwDefaultIPv4Index % PELLUM_LOCAL_IP_NUM].byMac, 6);
    return TRUE;
}

i32 CCoreGlobalCtrlBase::CopyDefaultIPv4Text(char* pOut16)
{
    if (pOut16 == nullptr)
        return -1;
    ZEM_Strscpy(pOut16, "0.0.0.0", 16);
    u32 dwIndex = m_pNet->m_dwDefaultIPv4Index;
    zem::zem_guard oLock((dwIndex < PELLUM_LOCAL_IP_NUM) ? &m_pNet->m_LocalIPMutex : nullptr);
    if (oLock.IsLocked())
    {
        const PELLUM_LOCAL_IPV4_ENTRY& r = m_pNet->m_stLocalIPv4[dwIndex];
        if (r.byValid && r.szIP[0] != '\0')
        {
            memcpy(pOut16, r.szIP, 16);
            pOut16[15] = '\0';
        }
    }
    return 0;
}

i32 CCoreGlobalCtrlBase::CopyDefaultIPv6(u8* pOut16)
{
    if (pOut16 == nullptr)
        return -1;
    memset(pOut16, 0, 16);
    u32 dwIndex = m_pNet->m_dwDefaultIPv6Index;
    zem::zem_guard oLock((dwIndex < PELLUM_LOCAL_IP_NUM) ? &m_pNet->m_LocalIPMutex : nullptr);
    if (oLock.IsLocked())
    {
        const PELLUM_LOCAL_IPV6_ENTRY& r = m_pNet->m_stLocalIPv6[dwIndex];
        if (r.byValid)
            memcpy(pOut16, r.byAddr, 16);
    }
    return 0;
}

BOOL CCoreGlobalCtrlBase::CopyLocalMac(u8* pMac6, const u8* pIPv6, u32 dwIPv4, BOOL bIPv6)
{
    if (pMac6 == nullptr)
        return FALSE;
    BOOL bFound = FALSE;
    zem::zem_guard oLock(&m_pNet->m_LocalIPMutex);
    if (!oLock.IsLocked())
        return FALSE;
    for (u32 i = 0; i < PELLUM_LOCAL_IP_NUM && !bFound; ++i)
    {
        if (bIPv6)
        {
            const PELLUM_LOCAL_IPV6_ENTRY& r = m_pNet->m_stLocalIPv6[i];
            if (r.byValid && pIPv6 != nullptr && memcmp(r.byAddr, pIPv6, 16) == 0)
            {
                memcpy(pMac6, r.byMac, 6);
                bFound = TRUE;
            }
        }
        else
        {
            const PELLUM_LOCAL_IPV4_ENTRY& r = m_pNet->m_stLocalIPv4[i];
            if (r.byValid && r.dwAddr == dwIPv4)
            {
                memcpy(pMac6, r.byMac, 6);
                bFound = TRUE;
            }
        }
    }
    return bFound;
}

BOOL CCoreGlobalCtrlBase::GetLocalIPv4Entry(u32 dwIndex, PELLUM_LOCAL_IPV4_ENTRY* pOut)
{
    zem::zem_guard oLock((pOut == nullptr || dwIndex >= PELLUM_LOCAL_IP_NUM) ? nullptr : LOCAL_IP_MUTEX());
    if (!oLock.IsLocked())
        return FALSE;
    *pOut = m_pNet->m_stLocalIPv4[dwIndex];
    return TRUE;
}

// Port pools

void CCoreGlobalCtrlBase::SetTcpPortRange(u16 wMinPort, u16 wMaxPort)
{
    m_pNet->m_wTcpMinPort = wMinPort;
    m_pNet->m_wTcpMaxPort = wMaxPort;
}

void CCoreGlobalCtrlBase::GetTcpPortRange(u16* pwMinPort, u16* pwMaxPort)
{
    if (pwMinPort != nullptr)
        *pwMinPort = m_pNet->m_wTcpMinPort;
    if (pwMaxPort != nullptr)
        *pwMaxPort = m_pNet->m_wTcpMaxPort;
}

void CCoreGlobalCtrlBase::SetUdpPortRange(u16 wMinPort, u16 wMaxPort)
{
    m_pNet->m_wUdpMinPort = wMinPort;
    m_pNet->m_wUdpMaxPort = wMaxPort;
}

void CCoreGlobalCtrlBase::GetUdpPortRange(u16* pwMinPort, u16* pwMaxPort)
{
    if (pwMinPort != nullptr)
        *pwMinPort = m_pNet->m_wUdpMinPort;
    if (pwMaxPort != nullptr)
        *pwMaxPort = m_pNet->m_wUdpMaxPort;
}

i32 CCoreGlobalCtrlBase::CreateTcpPortPool()
{
    if (m_pNet->m_wTcpMinPort == 0 || m_pNet->m_wTcpMaxPort == 0)
        return -1;
    return m_pNet->m_TcpPortPool.CreatePortPool(m_pNet->m_wTcpMinPort, m_pNet->m_wTcpMaxPort);
}

i32 CCoreGlobalCtrlBase::CreateUdpPortPool()
{
    if (m_pNet->m_wUdpMinPort == 0 || m_pNet->m_wUdpMaxPort == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::CreateUdpPortPool, Invalid Param, m_wUdpMinPort[%d], m_wUdpMaxPort[%d]",
                  m_pNet->m_wUdpMinPort, m_pNet->m_wUdpMaxPort);
        return -1;
    }
    return m_pNet->m_UdpPortPool.CreatePortPool(m_pNet->m_wUdpMinPort, m_pNet->m_wUdpMaxPort);
}

u16 CCoreGlobalCtrlBase::GetTcpPort(u16 wFamily, u32 bEven)
{
    return m_pNet->m_TcpPortPool.GetPort(wFamily, bEven);
}

u16 CCoreGlobalCtrlBase::GetUdpPort(u16 wFamily, u32 bEven)
{
    return m_pNet->m_UdpPortPool.GetPort(wFamily, bEven);
}

void CCoreGlobalCtrlBase::ReleaseTcpPort(u16 wPort)
{
    m_pNet->m_TcpPortPool.ReusePort(wPort);
}

void CCoreGlobalCtrlBase::ReleaseUdpPort(u16 wPort)
{
    m_pNet->m_UdpPortPool.ReusePort(wPort);
}

void CCoreGlobalCtrlBase::ReleasePort(u32 dwTransType, u16 wPort)
{
    if (dwTransType == 0)
        ReleaseTcpPort(wPort);
    else
        ReleaseUdpPort(wPort);
}

void CCoreGlobalCtrlBase::DestroyTcpPortPool()
{
    m_pNet->m_TcpPortPool.DestroyPortPool();
}

void CCoreGlobalCtrlBase::DestroyUdpPortPool()
{
    m_pNet->m_UdpPortPool.DestroyPortPool();
}

BOOL CCoreGlobalCtrlBase::IsUseTcpPortPool()
{
    return std::atomic_ref(m_pNet->m_bUseTcpPortPool).load(std::memory_order_acquire) != 0;
}

BOOL CCoreGlobalCtrlBase::IsUseUdpPortPool()
{
    return std::atomic_ref(m_pNet->m_bUseUdpPortPool).load(std::memory_order_acquire) != 0;
}

CTcpPortPool& CCoreGlobalCtrlBase::TcpPortPool()
{
    return m_pNet->m_TcpPortPool;
}

CUdpPortPool& CCoreGlobalCtrlBase::UdpPortPool()
{
    return m_pNet->m_UdpPortPool;
}

CPortMultiplexList& CCoreGlobalCtrlBase::PortList(u32 dwListType)
{
    return dwListType == 0 ? m_pNet->m_TcpPortList : m_pNet->m_UdpPortList;
}

u32 CCoreGlobalCtrlBase::GetPortMultiTotalNum(u32 dwListType)
{
    return dwListType == 0 ? m_pNet->m_TcpPortList.GetTotalNum() : m_pNet->m_UdpPortList.GetTotalNum();
}


BOOL CCoreGlobalCtrlBase::FindPortList(u32 dwListType, ZEM_ADDR_T stRemote, u16* pwPort, u32 dwOption)
{
    (void)dwOption;
    CPortMultiplexList& rList = dwListType == 0 ? m_pNet->m_TcpPortList : m_pNet->m_UdpPortList;
    return rList.GetMultiplexPort(Core_MakeRemoteKey(stRemote), pwPort);
}

BOOL CCoreGlobalCtrlBase::InsertPortList(u32 dwListType, ZEM_ADDR_T stRemote, u16 wPort)
{
    CPortMultiplexList& rList = dwListType == 0 ? m_pNet->m_TcpPortList : m_pNet->m_UdpPortList;
    return rList.InsertNode(wPort, Core_MakeRemoteKey(stRemote));
}

BOOL CCoreGlobalCtrlBase::DeletePortList(u32 dwListType, u16 wPort, ZEM_ADDR_T stRemote, u32 dwParam,
                                         BOOL* pbEmptied)
{
    (void)dwParam;
    BOOL bEmptied = FALSE;
    CPortMultiplexList& rList = dwListType == 0 ? m_pNet->m_TcpPortList : m_pNet->m_UdpPortList;
    BOOL bRet = rList.DeleteNode(Core_MakeRemoteKey(stRemote), wPort, &bEmptied);
    if (pbEmptied != nullptr)
        *pbEmptied = bEmptied;
    return bRet;
}

} // namespace Ostrix
