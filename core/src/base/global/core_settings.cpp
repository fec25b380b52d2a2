// The core's settings, local configuration, last error, lists and log hook.
#include <atomic>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/global/core_local_net.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "link/link_api.h"
#include "member_mgr_base.h"
#include "log/log_service.h"
#include "security/ssl_trans.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

namespace Ostrix {

#define CORE_DEFAULT_CONNECT_TIMEOUT  3500
#define CORE_MIN_CONNECT_TIMEOUT      300
#define CORE_MAX_CONNECT_TIMEOUT      75000
#define CORE_DEFAULT_TRY_COUNT        3
#define CORE_DEFAULT_RECV_TIMEOUT     5000
#define CORE_MIN_RECV_TIMEOUT         1000
#define CORE_DEFAULT_MQTT_CONNECTION  20480

static const char kDefaultCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
    "DHE-DSS-AES128-GCM-SHA256:DHE-DSS-AES256-GCM-SHA384:DH-DSS-AES128-GCM-SHA256:"
    "DH-DSS-AES256-GCM-SHA384:DH-RSA-AES128-GCM-SHA256:DH-RSA-AES256-GCM-SHA384:"
    "ECDH-ECDSA-AES128-GCM-SHA256:ECDH-ECDSA-AES256-GCM-SHA384:ECDH-RSA-AES128-GCM-SHA256:"
    "ECDH-RSA-AES256-GCM-SHA384:AES128-GCM-SHA256:AES256-GCM-SHA384";

void CCoreGlobalCtrlBase::SetDefaultPoolParams()
{
    memset(m_stPoolParam, 0, sizeof(m_stPoolParam));
    // Classes 0 and 6 hold core objects: their units are never smaller than those objects.
    m_stPoolParam[0] = {sizeof(CMemberBasePrivate) > 32 ? (u32)sizeof(CMemberBasePrivate) : 32u, 64, 0x28000, 0, 0};
    m_stPoolParam[1] = {128, 64, 0x14000, 0, 0};
    m_stPoolParam[2] = {33792, 64, 0x14000, 0, 0};
    m_stPoolParam[3] = {112, 64, 0x14000, 0, 0};
    // Class 4 holds client links; the link factory raises its unit to the largest link.
    m_stPoolParam[4] = {Link_GetMaxLinkSize(), 16, 0x14000, 0, 0};
    m_stPoolParam[6] = {sizeof(CObjectBasePrivate) > 12 ? (u32)sizeof(CObjectBasePrivate) : 12u, 64, 0x14000, 0, 0};
    for (i32 i = 10; i <= 26; ++i)
    {
        u32 dwSize = 32u << (i - 10);
        u32 dwOnce = dwSize <= 256 ? 64 : dwSize <= 4096 ? 32 : dwSize <= 65536 ? 16 : dwSize <= 131072 ? 8
                   : dwSize <= 524288 ? 4 : dwSize <= 1048576 ? 2 : 1;
        m_stPoolParam[i] = {dwSize, dwOnce, 0x14000, 0, 0};
    }
}

void CCoreGlobalCtrlBase::SetDefaultLoaderPaths()
{
    m_DependLibLoader.ClearAll();
    char szDir[BASE_DLL_PATH_LEN] = {0};
    Utils_GetCurExeDir(szDir, sizeof(szDir));
    static const char* const kNames[] = {BASE_DLL_NAME_SSL, BASE_DLL_NAME_CRYPTO, BASE_DLL_NAME_ICONV,
                                         BASE_DLL_NAME_ZLIB, BASE_DLL_NAME_KVT};
    for (i32 i = 0; i < 5; ++i)
    {
        char szPath[BASE_DLL_PATH_LEN * 2] = {0};
        snprintf(szPath, sizeof(szPath), "%s%s", szDir, kNames[i]);
        szPath[BASE_DLL_PATH_LEN - 1] = '\0';
        m_DependLibLoader.SetDefaultPath(i, szPath);
    }
}

void CCoreGlobalCtrlBase::SetDefaultParam()
{
    m_bInitDone.store(0, std::memory_order_release);
    m_bLocksCreated.store(0, std::memory_order_release);
    for (u32 i = 0; i < 3; ++i)
    {
        std::atomic_ref(m_iTlsIndex[i]).store(-1, std::memory_order_release);
        std::atomic_ref(m_dwProcessWord[i]).store(0u, std::memory_order_release);
    }

    memset(m_pNet->m_stLocalIPv4, 0, sizeof(m_pNet->m_stLocalIPv4));
    memset(m_pNet->m_stLocalIPv6, 0, sizeof(m_pNet->m_stLocalIPv6));
    m_pNet->m_dwDefaultIPv4Index = 0;
    m_pNet->m_dwDefaultIPv6Index = 0;
    m_pNet->m_bEnableBind = 0;
    m_pNet->m_bDefaultIPv6 = 0;
    m_pNet->m_bUseTcpPortPool = 0;
    m_pNet->m_bUseUdpPortPool = 0;
    m_pNet->m_wTcpMinPort = m_pNet->m_wTcpMaxPort = 0;
    m_pNet->m_wUdpMinPort = m_pNet->m_wUdpMaxPort = 0;
    m_pNet->m_bPortMultiplex.store(0, std::memory_order_relaxed);

    // Read without the init mutex (LoadPtr) by the log writer and by calls
    // racing the release: cleared with atomic stores.
    StorePtr(&m_pKvtTrans, decltype(m_pKvtTrans){});
    StorePtr(&m_pSSLTrans, decltype(m_pSSLTrans){});
    StorePtr(&m_pZlibAPI, decltype(m_pZlibAPI){});
    StorePtr(&m_pMemoryMgr, decltype(m_pMemoryMgr){});
    StorePtr(&m_pTimerProxyMgr, decltype(m_pTimerProxyMgr){});
    StorePtr(&m_pRSAKey, decltype(m_pRSAKey){});
    StorePtr(&m_pECDHKey, decltype(m_pECDHKey){});
    StorePtr(&m_pAsyncManager, decltype(m_pAsyncManager){});
    StorePtr(&m_pServerLinkMgr, decltype(m_pServerLinkMgr){});
    StorePtr(&m_pSecureLinkListenMgr, decltype(m_pSecureLinkListenMgr){});
    StorePtr(&m_pSecureServerLinkMgr, decltype(m_pSecureServerLinkMgr){});
    StorePtr(&m_pQWUDPLinkMgr, decltype(m_pQWUDPLinkMgr){});
    StorePtr(&m_pMqttListenMgr, decltype(m_pMqttListenMgr){});
    StorePtr(&m_pMqttServerMgr, decltype(m_pMqttServerMgr){});
    StorePtr(&m_pMsgCallBackBase, decltype(m_pMsgCallBackBase){});
    StorePtr(&m_pTimeConsumingMgr, decltype(m_pTimeConsumingMgr){});
    StorePtr(&m_pPortPoolMgr, decltype(m_pPortPoolMgr){});

    memset(m_byProxyTable, 0, sizeof(m_byProxyTable));
    m_pCharConvertFunc.store(nullptr, std::memory_order_relaxed);
    m_dwConnectTimeOut.store(CORE_DEFAULT_CONNECT_TIMEOUT, std::memory_order_relaxed);
    m_dwTryCount.store(CORE_DEFAULT_TRY_COUNT, std::memory_order_relaxed);
    m_dwRecvTimeOut.store(CORE_DEFAULT_RECV_TIMEOUT, std::memory_order_relaxed);
    m_dwNagleFlag.store(0, std::memory_order_relaxed);
    m_dwTimeOutMode.store(0, std::memory_order_relaxed);
    m_bAsyncIO.store(1, std::memory_order_relaxed);

    m_hTimerThread = ZEM_INVALID_THREAD;
    m_hTimerWake = 0;
    m_bTimerStop.store(0, std::memory_order_relaxed);
    StorePtr(&m_pLogService, static_cast<CLogService*>(nullptr));
    memset(m_pLogServiceList, 0, sizeof(m_pLogServiceList));
    memset(&m_stLogCallBack, 0, sizeof(m_stLogCallBack));
    m_fnLogHook.store(nullptr, std::memory_order_relaxed);
    m_bLogHook.store(0, std::memory_order_relaxed);
    m_pPerformance = nullptr;
    memset(m_pPerformanceList, 0, sizeof(m_pPerformanceList));
    memset(m_byCACfg, 0, sizeof(m_byCACfg));
    m_bCreateMemPoolSucc = 0;
    for (u32 i = 0; i < PELLUM_TRACE_ID_NUM; ++i)
        m_dwTraceList[i].store(0, std::memory_order_relaxed);
    m_dwTraceCount.store(0, std::memory_order_relaxed);
    for (u32 i = 0; i < PELLUM_GLOBAL_POOL_NUM; ++i)
        std::atomic_ref(m_iGlobalPoolIndex[i]).store(-1, std::memory_order_release);

    memset(m_dwAbilityCfg, 0, sizeof(m_dwAbilityCfg));
    m_dwAbilityCfg[0] = CORE_DEFAULT_MQTT_CONNECTION;
    memset(m_stThreadPool, 0, sizeof(m_stThreadPool));
    m_stThreadPool[ENUM_PELLUM_THREADPOOL_DEFAULT] = {0x20000, 0, 128};
    m_stThreadPool[ENUM_PELLUM_THREADPOOL_MSGCB] = {0x80000, 0, 10};
    m_stThreadPool[ENUM_PELLUM_THREADPOOL_SERVERLINK] = {0x80000, 0, 10};
    m_stThreadPool[ENUM_PELLUM_THREADPOOL_TIMERPROXY] = {0x40000, 0, 16};
    m_stThreadPool[ENUM_PELLUM_THREADPOOL_ASYNCIO] = {0x20000, 0, (u32)ZEM_GetCPUNumber() * 2 + 2};
    memset(m_dwMemPoolCfg, 0, sizeof(m_dwMemPoolCfg));
    SetDefaultPoolParams();
    SetDefaultLoaderPaths();
}

BOOL CCoreGlobalCtrlBase::SetInitConfig(u32 enumType, void* pBlock)
{
    if (IsInitDone())
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    switch (enumType)
    {
    case ENUM_PELLUM_INIT_CFG_ABILITY:
        if (pBlock == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR,
                      "CCoreGlobalCtrlBase::SetInitConfig, ENUM_PELLUM_INIT_CFG_ABILITY, pThreadPoolParam == NULL");
            return FALSE;
        }
        memcpy(m_dwAbilityCfg, pBlock, sizeof(m_dwAbilityCfg));
        if (m_dwAbilityCfg[0] == 0)
            m_dwAbilityCfg[0] = CORE_DEFAULT_MQTT_CONNECTION;
        return TRUE;
    case ENUM_PELLUM_INIT_CFG_MEMPOOL:
    {
        if (pBlock == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR,
                      "CCoreGlobalCtrlBase::SetInitConfig, ENUM_PELLUM_INIT_CFG_MEMPOOL, pThreadPoolParam == NULL");
            return FALSE;
        }
        u32 bNoMemPool = static_cast<const u32*>(pBlock)[0];
        if (bNoMemPool != 0 && bNoMemPool != 1)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR,
                      "CCoreGlobalCtrlBase::SetInitConfig, ENUM_PELLUM_INIT_CFG_MEMPOOL, Invalid bNoMemPool[%d]",
                      bNoMemPool);
            return FALSE;
        }
        memcpy(m_dwMemPoolCfg, pBlock, sizeof(m_dwMemPoolCfg));
        return TRUE;
    }
    case ENUM_PELLUM_INIT_CFG_THREADPOOL:
    {
        if (pBlock == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            Log_Write(LOG_LEVEL_ERR,
                      "CCoreGlobalCtrlBase::SetInitConfig, ENUM_PELLUM_INIT_CFG_THREADPOOL, pThreadPoolParam == NULL");
            return FALSE;
        }
        static const u32 kTypes[5] = {ENUM_PELLUM_THREADPOOL_DEFAULT, ENUM_PELLUM_THREADPOOL_MSGCB,
                                      ENUM_PELLUM_THREADPOOL_SERVERLINK, ENUM_PELLUM_THREADPOOL_TIMERPROXY,
                                      ENUM_PELLUM_THREADPOOL_ASYNCIO};
        const u32* pCounts = static_cast<const u32*>(pBlock);
        for (u32 i = 0; i < 5; ++i)
        {
            if (pCounts[i] != 0)
                m_stThreadPool[kTypes[i]].dwMaxCount = pCounts[i];
        }
        return TRUE;
    }
    default:
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::SetInitConfig, Invalid enumType[%d]", enumType);
        return FALSE;
    }
}

u32* CCoreGlobalCtrlBase::GetAbilityCfg(u32* pBlock)
{
    if (pBlock != nullptr)
        memcpy(pBlock, m_dwAbilityCfg, sizeof(m_dwAbilityCfg));
    return pBlock;
}

u32 CCoreGlobalCtrlBase::GetMaxMqttConnection()
{
    return m_dwAbilityCfg[0];
}

BOOL CCoreGlobalCtrlBase::IsUseMemPool()
{
    return m_dwMemPoolCfg[0] == 0;
}

u32* CCoreGlobalCtrlBase::GetThreadPoolParam(u32* pOut, u32 dwType)
{
    if (pOut != nullptr && dwType < PELLUM_THREADPOOL_TYPE_NUM)
        memcpy(pOut, &m_stThreadPool[dwType], sizeof(PELLUM_THREADPOOL_PARAM));
    return pOut;
}

BOOL CCoreGlobalCtrlBase::SetMemPoolParam(i32 enumDefaultMemPool, u32 dwMaxMemberSize, u32 dwOnceAllocCount,
                                          u32 dwMaxAllocCount, u32 bReleaseOnEmpty, i32 iReleaseInterval)
{
    (void)bReleaseOnEmpty;
    (void)iReleaseInterval;
    if (!IsUseMemPool())
        return TRUE;
    if (m_bCreateMemPoolSucc)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::SetMemPoolParam, m_bCreateMemPoolSucc is TRUE");
        return FALSE;
    }
    if (enumDefaultMemPool < 0 || enumDefaultMemPool >= PELLUM_MEMPOOL_PARAM_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::SetMemPoolParam, Invalid enumDefaultMemPool[%d]",
                  enumDefaultMemPool);
        return FALSE;
    }
    PELLUM_MEMPOOL_PARAM& r = m_stPoolParam[enumDefaultMemPool];
    if (dwMaxMemberSize > r.dwMaxMemberSize)
        r.dwMaxMemberSize = dwMaxMemberSize;
    if (dwOnceAllocCount > r.dwOnceAllocCount)
        r.dwOnceAllocCount = dwOnceAllocCount;
    if (dwMaxAllocCount > r.dwMaxAllocCount)
        r.dwMaxAllocCount = dwMaxAllocCount;
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::GetMemPoolParam(i32 enumDefaultMemPool, PELLUM_MEMPOOL_PARAM* pOut)
{
    if (pOut == nullptr || enumDefaultMemPool < 0 || enumDefaultMemPool >= PELLUM_MEMPOOL_PARAM_NUM)
        return FALSE;
    *pOut = m_stPoolParam[enumDefaultMemPool];
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::SetConnectTimeOut(u32 dwTimeOut, u32 dwTryCount)
{
    if (GetTimeOutMode() != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::SetConnectTimeOut, OSTRIX_ERR_FUNCTION_INVALID");
        Pellum_SetLastError(OSTRIX_ERR_FUNCTION_INVALID);
        return FALSE;
    }
    if (dwTimeOut < CORE_MIN_CONNECT_TIMEOUT)
        dwTimeOut = CORE_MIN_CONNECT_TIMEOUT;
    else if (dwTimeOut > CORE_MAX_CONNECT_TIMEOUT)
        dwTimeOut = CORE_MAX_CONNECT_TIMEOUT;
    m_dwConnectTimeOut.store(dwTimeOut, std::memory_order_relaxed);
    m_dwTryCount.store(dwTryCount, std::memory_order_relaxed);
    return TRUE;
}

void CCoreGlobalCtrlBase::GetConnectTimeOut(u32* pdwTimeOut, u32* pdwTryCount)
{
    if (pdwTimeOut != nullptr)
        *pdwTimeOut = m_dwConnectTimeOut.load(std::memory_order_relaxed);
    if (pdwTryCount != nullptr)
        *pdwTryCount = m_dwTryCount.load(std::memory_order_relaxed);
}

BOOL CCoreGlobalCtrlBase::SetRecvTimeOut(u32 dwTimeOut)
{
    m_dwRecvTimeOut.store(dwTimeOut < CORE_MIN_RECV_TIMEOUT ? CORE_MIN_RECV_TIMEOUT : dwTimeOut,
                          std::memory_order_relaxed);
    return TRUE;
}

u32 CCoreGlobalCtrlBase::GetRecvTimeOut()
{
    return m_dwRecvTimeOut.load(std::memory_order_relaxed);
}

BOOL CCoreGlobalCtrlBase::SetNagleFlag(u32 dwFlag)
{
    m_dwNagleFlag.store(dwFlag, std::memory_order_relaxed);
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::GetNagleFlag(u32* pdwFlag)
{
    if (pdwFlag == nullptr)
        return FALSE;
    *pdwFlag = m_dwNagleFlag.load(std::memory_order_relaxed);
    return TRUE;
}

u32 CCoreGlobalCtrlBase::GetNagleCode()
{
    return m_dwNagleFlag.load(std::memory_order_relaxed) != 0 ? 18 : 6;
}

void CCoreGlobalCtrlBase::SetAsyncIO(u32 bAsyncIO)
{
    m_bAsyncIO.store(bAsyncIO, std::memory_order_relaxed);
}

u32 CCoreGlobalCtrlBase::IsAsyncIO()
{
    return m_bAsyncIO.load(std::memory_order_relaxed);
}

u32 CCoreGlobalCtrlBase::GetTimeOutMode()
{
    return m_dwTimeOutMode.load(std::memory_order_relaxed);
}

void* CCoreGlobalCtrlBase::GetCharConvertFunc()
{
    return m_pCharConvertFunc.load(std::memory_order_acquire);
}

BOOL CCoreGlobalCtrlBase::GetProxyByID(i32 iID, void* pOut)
{
    if (iID < 0 || iID >= PELLUM_PROXY_NUM || pOut == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetProxyByID, Invalid iHandle[%d]", iID);
        return FALSE;
    }
    memcpy(pOut, m_byProxyTable + (size_t)iID * PELLUM_PROXY_RECORD_SIZE, PELLUM_PROXY_RECORD_SIZE);
    return TRUE;
}

void CCoreGlobalCtrlBase::GetProxyTable(void* pOut)
{
    if (pOut != nullptr)
        memcpy(pOut, m_byProxyTable, sizeof(m_byProxyTable));
}

void CCoreGlobalCtrlBase::SetProxyTable(const void* pIn)
{
    if (pIn != nullptr)
        memcpy(m_byProxyTable, pIn, sizeof(m_byProxyTable));
}

const char* CCoreGlobalCtrlBase::GetCipherList()
{
    return kDefaultCipherList;
}

static BOOL CheckPortRange(const PELLUM_PORT_RANGE& r)
{
    return !(r.wMinPort > r.wMaxPort || (r.wMinPort == 0 && r.wMaxPort > 0));
}

BOOL CCoreGlobalCtrlBase::SetSDKLocalCfg(u32 dwType, void* pInBuff)
{
    if (pInBuff == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::SetSDKLocalCfg, pInBuff == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    switch (dwType)
    {
    case PELLUM_LOCAL_CFG_TCP_PORT_RANGE:
    case PELLUM_LOCAL_CFG_UDP_PORT_RANGE:
    {
        PELLUM_PORT_RANGE stRange;
        memcpy(&stRange, pInBuff, sizeof(stRange));
        if (!CheckPortRange(stRange))
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        BOOL bTcp = dwType == PELLUM_LOCAL_CFG_TCP_PORT_RANGE;
        u32& rbInUse = bTcp ? m_pNet->m_bUseTcpPortPool : m_pNet->m_bUseUdpPortPool;
        (bTcp ? m_pNet->m_wTcpMinPort : m_pNet->m_wUdpMinPort) = stRange.wMinPort;
        (bTcp ? m_pNet->m_wTcpMaxPort : m_pNet->m_wUdpMaxPort) = stRange.wMaxPort;
        if (stRange.wMinPort == 0 && stRange.wMaxPort == 0)
        {
            rbInUse = 0;
            if (bTcp)
                DestroyTcpPortPool();
            else
                DestroyUdpPortPool();
            return TRUE;
        }
        if ((bTcp ? CreateTcpPortPool() : CreateUdpPortPool()) != 0)
        {
            Log_Write(LOG_LEVEL_DBG, bTcp ? "CCoreGlobalCtrlBase::SetSDKLocalCfg, CreateTcpPortPool failed"
                                          : "CCoreGlobalCtrlBase::SetSDKLocalCfg, CreateUdpPortPool failed");
            return FALSE;
        }
        rbInUse = 1;
        return TRUE;
    }
    case PELLUM_LOCAL_CFG_CHAR_CONVERT:
        m_pCharConvertFunc.store(*static_cast<void**>(pInBuff), std::memory_order_release);
        return TRUE;
    case PELLUM_LOCAL_CFG_PROXY_TABLE:
        SetProxyTable(pInBuff);
        return TRUE;
    case PELLUM_LOCAL_CFG_TIMEOUT_MODE:
        m_dwTimeOutMode.store(*static_cast<const u32*>(pInBuff), std::memory_order_relaxed);
        return TRUE;
    case PELLUM_LOCAL_CFG_LOG_CALLBACK:
        // Kept, and registered with the core log.
        memcpy(&m_stLogCallBack, pInBuff, sizeof(m_stLogCallBack));
        return SetLogCallBack(m_stLogCallBack.byLogLevel, (LOG_CALLBACK)m_stLogCallBack.fnCallBack,
                              m_stLogCallBack.pUser);
    case PELLUM_LOCAL_CFG_CA:
    {
        if (!SSLLibLock())
            return FALSE;
        memcpy(m_byCACfg, pInBuff, sizeof(m_byCACfg));
        char* pPath = reinterpret_cast<char*>(m_byCACfg);
        pPath[255] = '\0';
        size_t n = strlen(pPath);
        if (n > 0 && n < 255 && pPath[n - 1] != '/' && pPath[n - 1] != '\\')
        {
            pPath[n] = '/';
            pPath[n + 1] = '\0';
        }
        // The client CA store is reloaded from the new directory.
        BOOL bRet = CSSLTrans::SSLTrans_CXT_RefreshCA();
        SSLLibUnlock();
        return bRet;
    }
    case PELLUM_LOCAL_CFG_PORT_MULTIPLEX:
        if (*static_cast<const u32*>(pInBuff) != 0)
        {
            if (!CreatPortMultiList())
            {
                Log_Write(LOG_LEVEL_DBG, "CCoreGlobalCtrlBase::SetSDKLocalCfg, CreatPortMultiList failed");
                return FALSE;
            }
            m_pNet->m_bPortMultiplex.store(*static_cast<const u32*>(pInBuff), std::memory_order_release);
            return TRUE;
        }
        if (!DestroyPortMultiList())
        {
            Log_Write(LOG_LEVEL_DBG, "CCoreGlobalCtrlBase::SetSDKLocalCfg, DestroyPortMultiList failed");
            return FALSE;
        }
        m_pNet->m_bPortMultiplex.store(0, std::memory_order_release);
        return TRUE;
    default:
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::SetSDKLocalCfg, Invalid dwType[%d]", dwType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
}

BOOL CCoreGlobalCtrlBase::GetSDKLocalCfg(u32 dwType, void* pOutBuff)
{
    if (pOutBuff == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    switch (dwType)
    {
    case PELLUM_LOCAL_CFG_TCP_PORT_RANGE:
    {
        PELLUM_PORT_RANGE stRange = {m_pNet->m_wTcpMinPort, m_pNet->m_wTcpMaxPort};
        memcpy(pOutBuff, &stRange, sizeof(stRange));
        return TRUE;
    }
    case PELLUM_LOCAL_CFG_UDP_PORT_RANGE:
    {
        PELLUM_PORT_RANGE stRange = {m_pNet->m_wUdpMinPort, m_pNet->m_wUdpMaxPort};
        memcpy(pOutBuff, &stRange, sizeof(stRange));
        return TRUE;
    }
    case PELLUM_LOCAL_CFG_INVALID_8:
        return TRUE;
    case PELLUM_LOCAL_CFG_CHAR_CONVERT:
        *static_cast<void**>(pOutBuff) = GetCharConvertFunc();
        return TRUE;
    case PELLUM_LOCAL_CFG_PROXY_TABLE:
        GetProxyTable(pOutBuff);
        return TRUE;
    case PELLUM_LOCAL_CFG_CA:
        memcpy(pOutBuff, m_byCACfg, sizeof(m_byCACfg));
        return TRUE;
    case PELLUM_LOCAL_CFG_PORT_MULTIPLEX:
        *static_cast<u32*>(pOutBuff) = m_pNet->m_bPortMultiplex.load(std::memory_order_acquire);
        return TRUE;
    case PELLUM_LOCAL_CFG_TIMEOUT_MODE:
        *static_cast<u32*>(pOutBuff) = GetTimeOutMode();
        return TRUE;
    default:
        Log_Write(LOG_LEVEL_ERR, "CCoreGlobalCtrlBase::GetSDKLocalCfg, Invalid dwType[%d]", dwType);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
}

// Last error

i32 CCoreGlobalCtrlBase::TlsIndex(u32 dwSlot)
{
    return std::atomic_ref(m_iTlsIndex[dwSlot]).load(std::memory_order_acquire);
}

u32 CCoreGlobalCtrlBase::GetTlsWord(u32 dwSlot)
{
    i32 iSlot = TlsIndex(dwSlot);
    if (iSlot == -1)
        return std::atomic_ref(m_dwProcessWord[dwSlot]).load(std::memory_order_relaxed);
    return (u32)(uintptr_t)ZEM_ThreadTls_GetValue((u32)iSlot);
}

void CCoreGlobalCtrlBase::SetTlsWord(u32 dwSlot, u32 dwValue)
{
    i32 iSlot = TlsIndex(dwSlot);
    if (iSlot == -1)
    {
        std::atomic_ref(m_dwProcessWord[dwSlot]).store(dwValue, std::memory_order_relaxed);
        return;
    }
    // Most calls store the value the word already holds (a success after a success): reading is cheaper.
    void* pValue = reinterpret_cast<void*>((uintptr_t)dwValue);
    if (ZEM_ThreadTls_GetValue((u32)iSlot) != pValue)
        ZEM_ThreadTls_SetValue((u32)iSlot, pValue);
}

u32 CCoreGlobalCtrlBase::GetLastError()
{
    return GetTlsWord(0);
}

void CCoreGlobalCtrlBase::SetLastError(u32 dwError)
{
    SetTlsWord(0, dwError);
}

void CCoreGlobalCtrlBase::GetLastErrorEx(u32* pdwValue1, u32* pdwValue2)
{
    if (pdwValue1 != nullptr)
        *pdwValue1 = 0;
    if (pdwValue2 != nullptr)
        *pdwValue2 = 0;
    if (pdwValue1 != nullptr)
        *pdwValue1 = GetTlsWord(1);
    if (pdwValue2 != nullptr)
        *pdwValue2 = GetTlsWord(2);
}

void CCoreGlobalCtrlBase::SetLastErrorEx(u32 dwValue1, u32 dwValue2)
{
    SetTlsWord(1, dwValue1);
    SetTlsWord(2, dwValue2);
}

// Lists and hook

BOOL CCoreGlobalCtrlBase::AddTraceID(u32 dwID)
{
    zem::zem_guard oLock((dwID == 0 || !m_bLocksCreated.load(std::memory_order_acquire)) ? nullptr : &m_TraceMutex);
    if (!oLock.IsLocked())
        return FALSE;
    BOOL bRet = FALSE;
    i32 iFree = -1;
    for (u32 i = 0; i < PELLUM_TRACE_ID_NUM; ++i)
    {
        u32 dw = m_dwTraceList[i].load(std::memory_order_relaxed);
        if (dw == dwID)
        {
            bRet = TRUE;
            iFree = -1;
            break;
        }
        if (dw == 0 && iFree < 0)
            iFree = (i32)i;
    }
    if (!bRet && iFree >= 0)
    {
        m_dwTraceList[iFree].store(dwID, std::memory_order_relaxed);
        m_dwTraceCount.fetch_add(1, std::memory_order_relaxed);
        bRet = TRUE;
    }
    return bRet;
}

BOOL CCoreGlobalCtrlBase::DelTraceID(u32 dwID)
{
    zem::zem_guard oLock((dwID == 0 || !m_bLocksCreated.load(std::memory_order_acquire)) ? nullptr : &m_TraceMutex);
    if (!oLock.IsLocked())
        return FALSE;
    for (u32 i = 0; i < PELLUM_TRACE_ID_NUM; ++i)
    {
        if (m_dwTraceList[i].load(std::memory_order_relaxed) == dwID)
        {
            m_dwTraceList[i].store(0, std::memory_order_relaxed);
            m_dwTraceCount.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    return TRUE;
}

BOOL CCoreGlobalCtrlBase::IsTraceID(u32 dwID)
{
    if (dwID == 0 || m_dwTraceCount.load(std::memory_order_relaxed) == 0)
        return FALSE;
    for (u32 i = 0; i < PELLUM_TRACE_ID_NUM; ++i)
    {
        if (m_dwTraceList[i].load(std::memory_order_relaxed) == dwID)
            return TRUE;
    }
    return FALSE;
}

BOOL CCoreGlobalCtrlBase::ClearTraceID()
{
    zem::zem_guard oLock(m_bLocksCreated.load(std::memory_order_acquire) ? &m_TraceMutex : nullptr);
    if (!oLock.IsLocked())
        return FALSE;
    for (u32 i = 0; i < PELLUM_TRACE_ID_NUM; ++i)
        m_dwTraceList[i].store(0, std::memory_order_relaxed);
    m_dwTraceCount.store(0, std::memory_order_relaxed);
    return TRUE;
}

template <class T> static i32 RegisterInList(BOOL bLocks, ZEM_MUTEX_T* pMutex, T** pList, u32 dwNum, T* p)
{
    zem::zem_guard oLock((p == nullptr || !bLocks) ? nullptr : pMutex);
    if (!oLock.IsLocked())
        return -1;
    i32 iFree = -1;
    for (u32 i = 0; i < dwNum; ++i)
    {
        if (pList[i] == p)
        {
            return -1;
        }
        if (pList[i] == nullptr && iFree < 0)
            iFree = (i32)i;
    }
    if (iFree >= 0)
        pList[iFree] = p;
    return iFree;
}

template <class T> static void UnregisterInList(BOOL bLocks, ZEM_MUTEX_T* pMutex, T** pList, u32 dwNum, T* p)
{
    zem::zem_guard oLock((p == nullptr || !bLocks) ? nullptr : pMutex);
    if (!oLock.IsLocked())
        return;
    for (u32 i = 0; i < dwNum; ++i)
    {
        if (pList[i] == p)
            pList[i] = nullptr;
    }
}

i32 CCoreGlobalCtrlBase::RegisterLogService(CLogService* p)
{
    return RegisterInList(m_bLocksCreated.load(std::memory_order_acquire), &m_LogServiceMutex, m_pLogServiceList,
                          PELLUM_LOG_SERVICE_NUM, p);
}

void CCoreGlobalCtrlBase::UnregisterLogService(CLogService* p)
{
    UnregisterInList(m_bLocksCreated.load(std::memory_order_acquire), &m_LogServiceMutex, m_pLogServiceList,
                     PELLUM_LOG_SERVICE_NUM, p);
}

i32 CCoreGlobalCtrlBase::RegisterPerformance(CPerformanceBase* p)
{
    return RegisterInList(m_bLocksCreated.load(std::memory_order_acquire), &m_PerformanceMutex, m_pPerformanceList,
                          PELLUM_PERFORMANCE_NUM, p);
}

void CCoreGlobalCtrlBase::UnregisterPerformance(CPerformanceBase* p)
{
    UnregisterInList(m_bLocksCreated.load(std::memory_order_acquire), &m_PerformanceMutex, m_pPerformanceList,
                     PELLUM_PERFORMANCE_NUM, p);
}

CLogService* CCoreGlobalCtrlBase::GetLogService()
{
    return LoadPtr(&m_pLogService);
}

CPerformanceBase* CCoreGlobalCtrlBase::GetPerformanceBase()
{
    return LoadPtr(&m_pPerformance);
}

BOOL CCoreGlobalCtrlBase::SetLogCallBack(u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser)
{
    CCtrlBusyGuard guard(this);
    if (!guard.IsEntered())
        return FALSE;
    if (dwLevel > LOG_LEVEL_INF)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CLogService* pService = GetLogService();
    if (Log_SetCallBack(pService, dwLevel, fnCallBack, pUser) <= 0)
        return FALSE;
    const char* pDir = Log_GetLogDir(pService);
    Log_Write(LOG_LEVEL_INF, "Register log callback successfully. [%s]", pDir != nullptr ? pDir : "");
    return TRUE;
}

void CCoreGlobalCtrlBase::SetLogHook(PELLUM_LOG_HOOK fnHook)
{
    m_fnLogHook.store(fnHook, std::memory_order_release);
    m_bLogHook.store(fnHook != nullptr ? 1 : 0, std::memory_order_release);
}

BOOL CCoreGlobalCtrlBase::HasLogHook()
{
    return m_bLogHook.load(std::memory_order_acquire) != 0;
}

void CCoreGlobalCtrlBase::CallLogHook(i32 iLevel, const char* pFile, i32 iLine, const char* pText)
{
    PELLUM_LOG_HOOK fn = m_fnLogHook.load(std::memory_order_acquire);
    if (fn != nullptr)
        fn(iLevel, pFile, iLine, pText);
}

} // namespace Ostrix

void Pellum_SetLastError(u32 dwError)
{
    GetCoreGlobalCtrl()->SetLastError(dwError);
}
