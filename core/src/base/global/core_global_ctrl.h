// The core's global control object (one per process): start-up and release,
// settings, last error, lazily created managers and library locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/global/core_settings.h"
#include "core_errors.h"
#include "ctrl_pellum.h"
#include "log_callback.h"
#include "zem_addr.h"
#include "zem_mutex.h"
#include "zem_types.h"


struct VALID_IP_INFO;

namespace Ostrix {

// The timer's sweep gives the heap's free pages back to the system once the
// bytes in use fell by CORE_HEAP_RETURN_MIN and by 1/CORE_HEAP_RETURN_SHARE
// of the most seen since the last return (a burst of connections ended, even
// a few MiB of sessions), and once more CORE_HEAP_RETURN_AGAIN_MS later, when the pool workers that served the
// burst have retired (their idle time-out is 5 s) and given back what they
// cached. The same when the free bytes the heap holds grew by
// CORE_HEAP_RETURN_MIN from their lowest since the last return (many threads
// freeing into their arenas while the bytes in use stay small). Off the
// request path; a steady load does not trigger it.
#define CORE_HEAP_RETURN_MIN       (2ull << 20)
#define CORE_HEAP_RETURN_SHARE     8u
#define CORE_HEAP_RETURN_AGAIN_MS  7000u

struct CORE_HEAP_WATCH
{
    u64 qwPeak = 0;
    u64 qwFreeLow = ~0ull;   // lowest free bytes seen since the last return
    u32 dwAgainAt = 0;   // tick (low bit set) of the follow-up return; 0: none
    // Takes the bytes in use and the free bytes at a sweep; TRUE when the
    // free pages go back now.
    BOOL Due(u64 qwInUse, u64 qwFree, u32 dwNow);
};

class CZlibAPI;
class COpenSSLAPI;
class CMemoryMgr;
class CTimerProxyMgr;
class CRSAKey;
class CECDHKey;
class CAsyncManager;
class CServerLinkMgr;
class CSecureLinkListenMgr;
class CSecureServerLinkMgr;
class CQWUDPLinkMgr;
class CMqttListenMgr;
class CMqttServerMgr;
class CMsgCallBackBase;
class CTimeConsumingMgr;
class CPortPoolMgr;
class CTcpPortPool;
class CUdpPortPool;
class CPortMultiplexList;
class CCoreLocalNet;
class CKvtTrans;
class CSSLTrans;
class CLogService;
class CPerformanceBase;

// Steps of InitAllResource, in order; CORE_INIT_STEP_NONE injects no failure.
enum CORE_INIT_STEP
{
    CORE_INIT_STEP_NONE = 0,
    CORE_INIT_STEP_ZEM_INIT,
    CORE_INIT_STEP_CREATE_LOCKS,
    CORE_INIT_STEP_CLEAR_TRACE,
    CORE_INIT_STEP_MEMPOOL,
    CORE_INIT_STEP_LOG_SERVICE,
    CORE_INIT_STEP_PERFORMANCE,
    CORE_INIT_STEP_TLS_SLOTS,
    CORE_INIT_STEP_MSGCALLBACK,
    CORE_INIT_STEP_TIMER_PROXY,
    CORE_INIT_STEP_ASYNC_LINK,
    CORE_INIT_STEP_PORT_LIST_LOCK,
    CORE_INIT_STEP_TIMER_THREAD,
    CORE_INIT_STEP_LOCAL_IP,
    CORE_INIT_STEP_NUM
};

class CCoreGlobalCtrlBase : public CCtrlPellum
{
public:
    CCoreGlobalCtrlBase();
    virtual ~CCoreGlobalCtrlBase();

    // CCtrlPellum
    virtual BOOL IsUseLogConfigFile() override;
    virtual void PrintCfgInfo() override;
    virtual BOOL InitAllResource() override;
    virtual void FiniAllResource() override;
    virtual BOOL ReservedHook() override;

    // Start-up and release
    BOOL ReleaseAllIdleMemPool(BOOL bTimer);
    // Sweeps of the timer thread so far, and the heap returns among them.
    u32  GetSweepCount() const { return m_dwSweeps.load(std::memory_order_acquire); }
    u32  GetHeapReturnCount() const { return m_dwHeapReturns.load(std::memory_order_acquire); }
    BOOL CreateGlobalMemoryPool();
    void ReleaseGlobalMemoryPool();
    BOOL IsInitDone();
    // Failure injection of one start-up step (tests); CORE_INIT_STEP_NONE clears it.
    void SetInitFailStep(i32 iStep);
    // Number of ZEM_Init calls of start-ups not yet balanced by ZEM_Fini.
    i32  GetRuntimeInitDepth();
    // Non-zero while anything made by a start-up or a getter still exists
    // (mutexes, slots, timer thread, log service, managers, global pools).
    u32  GetLiveResourceMask();

    // Settings
    BOOL  SetInitConfig(u32 enumType, void* pBlock);
    u32*  GetAbilityCfg(u32* pBlock);
    BOOL  IsUseMemPool();
    u32*  GetThreadPoolParam(u32* pOut, u32 dwType);
    BOOL  SetMemPoolParam(i32 enumDefaultMemPool, u32 dwMaxMemberSize, u32 dwOnceAllocCount,
                          u32 dwMaxAllocCount, u32 bReleaseOnEmpty = 0, i32 iReleaseInterval = 0);
    BOOL  GetMemPoolParam(i32 enumDefaultMemPool, PELLUM_MEMPOOL_PARAM* pOut);
    // Index of the global pool of a class, -1 when none.
    i32   GetGlobalMemPoolIndex(i32 enumDefaultMemPool);
    i32   GetLinkMemPoolIndex();
    BOOL  SetConnectTimeOut(u32 dwTimeOut, u32 dwTryCount);
    void  GetConnectTimeOut(u32* pdwTimeOut, u32* pdwTryCount);
    BOOL  SetRecvTimeOut(u32 dwTimeOut);
    u32   GetRecvTimeOut();
    BOOL  SetNagleFlag(u32 dwFlag);
    BOOL  GetNagleFlag(u32* pdwFlag);
    u32   GetNagleCode();
    void  SetAsyncIO(u32 bAsyncIO);
    u32   IsAsyncIO();
    u32   GetTimeOutMode();
    void* GetCharConvertFunc();
    u32   GetMaxMqttConnection();
    BOOL  GetProxyByID(i32 iID, void* pOut);
    void  GetProxyTable(void* pOut);
    void  SetProxyTable(const void* pIn);
    const char* GetCipherList();
    BOOL  SetSDKLocalCfg(u32 dwType, void* pInBuff);
    BOOL  GetSDKLocalCfg(u32 dwType, void* pOutBuff);
    void  SetDefaultParam();

    // Last error
    u32  GetLastError();
    void SetLastError(u32 dwError);
    void GetLastErrorEx(u32* pdwValue1, u32* pdwValue2);
    void SetLastErrorEx(u32 dwValue1, u32 dwValue2);

    // Lists and hook
    BOOL AddTraceID(u32 dwID);
    BOOL DelTraceID(u32 dwID);
    BOOL IsTraceID(u32 dwID);
    // Number of trace ids set: a zero lets hot paths skip IsTraceID.
    const std::atomic<u32>* GetTraceCountWord() const { return &m_dwTraceCount; }
    BOOL ClearTraceID();
    i32  RegisterLogService(CLogService* p);
    void UnregisterLogService(CLogService* p);
    i32  RegisterPerformance(CPerformanceBase* p);
    void UnregisterPerformance(CPerformanceBase* p);
    CLogService*      GetLogService();
    // One pin for everything the release deletes (the log service and the
    // lazily created managers): a reader pins, loads the published pointer,
    // uses the object and unpins; the release unpublishes the pointer, waits
    // until no pin is held (WaitUnpinned), then deletes. A pin never spans a
    // wait. Pins spread over cache-line slots picked by the caller's stack, so
    // threads pinning at once do not share one counter.
    u32 PinObjects()
    {
        u32 dwStack = static_cast<u32>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >> 16);
        u32 dwSlot = (dwStack * 0x9E3779B1u) >> 28;   // CORE_PIN_SLOTS == 16
        m_ObjectPins[dwSlot].dwCount.fetch_add(1, std::memory_order_seq_cst);
        return dwSlot;
    }
    void UnpinObjects(u32 dwSlot)
    {
        m_ObjectPins[dwSlot].dwCount.fetch_sub(1, std::memory_order_release);
    }
    // The published object pinned; NULL (and no pin held) when none is published.
    template <class T> T* PinPublished(T** pp, u32* pSlot)
    {
        *pSlot = PinObjects();
        T* p = std::atomic_ref(*pp).load(std::memory_order_seq_cst);
        if (p == nullptr)
            UnpinObjects(*pSlot);
        return p;
    }
    // Returns once no pin taken before the call is held any more.
    void WaitUnpinned();
    // A write without the busy guard pins the core log service: NULL once the
    // release has unpublished it; a non-NULL pin is given back with
    // UnpinLogService(slot).
    CLogService* PinLogService(u32* pSlot) { return PinPublished(&m_pLogService, pSlot); }
    // Most verbose level the core log service accepts (the service keeps it
    // current); a line above it is dropped before any pin or formatting.
    i32 CoreLogLevelHint() const { return m_iCoreLogLevelHint.load(std::memory_order_relaxed); }
    void UnpinLogService(u32 dwSlot) { UnpinObjects(dwSlot); }
    CPerformanceBase* GetPerformanceBase();
    // Registers the host's log callback with the core log (level 0-3).
    BOOL SetLogCallBack(u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser);
    void SetLogHook(PELLUM_LOG_HOOK fnHook);
    BOOL HasLogHook();
    void CallLogHook(i32 iLevel, const char* pFile, i32 iLine, const char* pText);

    // Lazily created managers
    CMemoryMgr*           GetMemoryMgr();
    CTimerProxyMgr*       GetTimerProxyMgr();
    CSSLTrans*            GetSSLTrans();
    CRSAKey*              GetRSAEncrypt();
    CECDHKey*             GetECDHEncrypt();
    BOOL                  CreateAsyncLinkMgr();
    CAsyncManager*        GetAsyncManager();
    BOOL                  CreateServerLinkMgr();
    CServerLinkMgr*       GetServerLinkMgr();
    BOOL                  CreatePortPoolMgr();
    CPortPoolMgr*         GetPortPoolMgr();
    CSecureLinkListenMgr* GetSecureLinkServerMgr();
    CSecureServerLinkMgr* GetSecureLinkMgr();
    CMqttListenMgr*       GetMqttListenMgr();
    CMqttServerMgr*       GetMqttServerMgr();
    CQWUDPLinkMgr*        GetQWUDPLinkMgr();
    // The published QWUDP manager or NULL: no creation, no refusal while the
    // stop runs. Only for the QWUDP threads, which the stop joins first.
    CQWUDPLinkMgr*        GetPublishedQWUDPLinkMgr() { return LoadPtr(&m_pQWUDPLinkMgr); }
    CTimeConsumingMgr*    GetTimeConsumingMgr();
    CZlibAPI*             GetZlibAPI();
    CKvtTrans*            GetKvtTrans();
    CMsgCallBackBase*     GetMsgCallBackBase();
    COpenSSLAPI*          GetOpenSSLAPI();

    // Library locks (recursive); FALSE while the object's mutexes do not exist.
    BOOL SSLLibLock();
    BOOL SSLLibUnlock();
    BOOL LibiconvLibLock();
    BOOL LibiconvLibUnlock();
    BOOL KvtLibLock();
    BOOL KvtLibUnlock();
    BOOL ZlibLibLock();
    BOOL ZlibLibUnlock();

    // Library paths and loading
    BOOL SetDllLoadPath(i32 iIndex, const char* pPath);
    BOOL GetDllLoadPath(i32 iIndex, char* pPath);
    BOOL SetDllLoadDir(i32 iIndex, const char* pDir);
    ZEM_HANDLE LoadDSo(i32 iIndex);
    ZEM_HANDLE LoadDSoQuiet(i32 iIndex);
    CDependLibLoader* GetDependLibLoader();

    // Local address table and port pools (defined with the local address table).
    i32  UpdateLocalIP();
    i32  RefreshLocalIP();
    i32  GetLocalIPv4List(char szOut[16][16], u32* pdwCount, u32* pbEnableBind);
    i32  GetLocalIPv6List(u8 byOut[16][16], u32* pdwCount, u32* pbEnableBind);
    i32  SetDefaultIPv4Index(u32 dwIPIndex, u32 bEnableBind);
    i32  SetDefaultIPv6Index(u32 dwIPIndex, u32 bEnableBind);
    BOOL GetValidIP(VALID_IP_INFO* pInfo);
    i32  GetDefaultIPv4Str(char szOut[16]);
    i32  GetDefaultIPv4Addr(u32* pdwAddr);
    i32  GetDefaultIPv6Addr(u8 byOut[16]);
    u32  IsEnableBind();
    BOOL FindLocalIPIndex(const u8* pbyAddr6, u32 dwIPv4, u32 bIPv6);
    BOOL GetLocalMacAddr(u8 byMac[6], const u8* pbyAddr6, u32 dwIPv4, u32 bIPv6);
    void SetTcpPortRange(u16 wMinPort, u16 wMaxPort);
    void GetTcpPortRange(u16* pwMinPort, u16* pwMaxPort);
    void SetUdpPortRange(u16 wMinPort, u16 wMaxPort);
    void GetUdpPortRange(u16* pwMinPort, u16* pwMaxPort);
    i32  CreateTcpPortPool();
    i32  CreateUdpPortPool();
    u16  GetTcpPort(u16 wFamily, u32 bEven);
    u16  GetUdpPort(u16 wFamily, u32 bEven);
    void ReleaseTcpPort(u16 wPort);
    void ReleaseUdpPort(u16 wPort);
    void ReleasePort(u32 dwTransType, u16 wPort);
    void DestroyTcpPortPool();
    void DestroyUdpPortPool();
    BOOL IsUseTcpPortPool();
    BOOL IsUseUdpPortPool();
    BOOL IsPortMultiplex();
    BOOL CreatPortMultiList();
    BOOL DestroyPortMultiList();
    u32  GetPortMultiTotalNum(u32 dwListType);
    // Multiplex list forwards; list type 0 is the TCP list, any other the UDP
    // list. The remote's address and port form the list's key. The lists take
    // no option (dwOption is not used); DeletePortList reports through
    // pbEmptied (when not NULL) whether the port left the list.
    BOOL FindPortList(u32 dwListType, ZEM_ADDR_T stRemote, u16* pwPort, u32 dwOption);
    BOOL InsertPortList(u32 dwListType, ZEM_ADDR_T stRemote, u16 wPort);
    BOOL DeletePortList(u32 dwListType, u16 wPort, ZEM_ADDR_T stRemote, u32 dwParam, BOOL* pbEmptied = nullptr);
    // What the links read: the chosen local address as text ("0.0.0.0" when
    // none) and as bytes (zeros when none), the MAC of a local address, the
    // global pools and the multiplex list of a transport (0 TCP, else UDP).
    i32  CopyDefaultIPv4Text(char* pOut16);
    i32  CopyDefaultIPv6(u8* pOut16);
    BOOL CopyLocalMac(u8* pMac6, const u8* pIPv6, u32 dwIPv4, BOOL bIPv6);
    BOOL GetLocalIPv4Entry(u32 dwIndex, PELLUM_LOCAL_IPV4_ENTRY* pOut);
    CTcpPortPool&       TcpPortPool();
    CUdpPortPool&       UdpPortPool();
    CPortMultiplexList& PortList(u32 dwListType);

private:
    typedef BOOL (CCoreGlobalCtrlBase::*PFN_INIT_STEP)();
    BOOL RunInitStep(i32 iStep, PFN_INIT_STEP pfnStep);
    BOOL StepZemInit();
    BOOL CreateLocks();
    void DestroyLocks();
    BOOL StepClearTrace();
    BOOL StepMemPool();
    BOOL CreateLogService();
    void DestroyLogService();
    BOOL CreatePerformance();
    void DestroyPerformance();
    BOOL StepTlsSlots();
    BOOL StepMsgCallBack();
    BOOL StepTimerProxy();
    BOOL StepAsyncLink();
    BOOL StepPortListLock();
    BOOL StepTimerThread();
    BOOL StepLocalIP();
    static u32 TimerThread(void* pParam);

    void DestroyManagers();
    void DestroyMemoryMgr();
    void DestroyZlibAPI();
    ZEM_MUTEX_T* LibMutex(ZEM_MUTEX_T* pMutex);
    i32 TlsIndex(u32 dwSlot);
    u32 GetTlsWord(u32 dwSlot);
    void SetTlsWord(u32 dwSlot, u32 dwValue);
    void SetDefaultLoaderPaths();
    void SetDefaultPoolParams();

    template <class T> T* LoadPtr(T* const* pp)
    {
        return std::atomic_ref(*pp).load(std::memory_order_acquire);
    }
    template <class T> void StorePtr(T** pp, T* p)
    {
        std::atomic_ref(*pp).store(p, std::memory_order_release);
    }

    // Local address table, port pools and port multiplex lists
    // (base/global/core_local_net.h); made with the object, never replaced.
    CCoreLocalNet* const m_pNet;

    std::atomic<u32> m_bInitDone;
    std::atomic<u32> m_bLocksCreated;
    i32 m_iTlsIndex[3];
    u32 m_dwProcessWord[3];

    ZEM_MUTEX_T m_IconvLibMutex;
    ZEM_MUTEX_T m_KvtLibMutex;
    CKvtTrans*  m_pKvtTrans;
    ZEM_MUTEX_T m_SSLLibMutex;
    CSSLTrans*  m_pSSLTrans;
    ZEM_MUTEX_T m_ZlibLibMutex;

    CZlibAPI*             m_pZlibAPI;
    CMemoryMgr*           m_pMemoryMgr;
    CTimerProxyMgr*       m_pTimerProxyMgr;
    CRSAKey*              m_pRSAKey;
    CECDHKey*             m_pECDHKey;
    CAsyncManager*        m_pAsyncManager;
    CServerLinkMgr*       m_pServerLinkMgr;
    CSecureLinkListenMgr* m_pSecureLinkListenMgr;
    CSecureServerLinkMgr* m_pSecureServerLinkMgr;
    CQWUDPLinkMgr*        m_pQWUDPLinkMgr;
    CMqttListenMgr*       m_pMqttListenMgr;
    CMqttServerMgr*       m_pMqttServerMgr;
    CMsgCallBackBase*     m_pMsgCallBackBase;
    CTimeConsumingMgr*    m_pTimeConsumingMgr;
    CPortPoolMgr*         m_pPortPoolMgr;

    u8  m_byProxyTable[PELLUM_PROXY_TABLE_SIZE];
    std::atomic<void*> m_pCharConvertFunc;
    std::atomic<u32> m_dwConnectTimeOut;
    std::atomic<u32> m_dwRecvTimeOut;
    std::atomic<u32> m_dwTryCount;
    std::atomic<u32> m_dwNagleFlag;
    std::atomic<u32> m_dwTimeOutMode;
    std::atomic<u32> m_bAsyncIO;

    ZEM_HANDLE m_hTimerThread;
    ZEM_HANDLE m_hTimerWake;
    std::atomic<u32> m_bTimerStop;
    std::atomic<u32> m_dwSweeps{0};
    std::atomic<u32> m_dwHeapReturns{0};

    ZEM_MUTEX_T  m_LogServiceMutex;
    CLogService* m_pLogService;
    // Never reset: readers pin and unpin across every start and release.
    static const u32 CORE_PIN_SLOTS = 16;   // PinObjects picks a slot by 4 bits
    struct alignas(64) tagPIN_SLOT
    {
        std::atomic<u32> dwCount{0};
    };
    tagPIN_SLOT m_ObjectPins[CORE_PIN_SLOTS];
    std::atomic<i32> m_iCoreLogLevelHint{3};   // INF until a service publishes its own
    CLogService* m_pLogServiceList[PELLUM_LOG_SERVICE_NUM];
    PELLUM_LOG_CALLBACK_CFG m_stLogCallBack;
    std::atomic<PELLUM_LOG_HOOK> m_fnLogHook;
    std::atomic<u32> m_bLogHook;

    ZEM_MUTEX_T       m_PerformanceMutex;
    CPerformanceBase* m_pPerformance;
    CPerformanceBase* m_pPerformanceList[PELLUM_PERFORMANCE_NUM];

    u8  m_byCACfg[PELLUM_CA_CFG_SIZE];
    u32 m_bCreateMemPoolSucc;
    i32 m_iGlobalPoolIndex[PELLUM_GLOBAL_POOL_NUM];

    ZEM_MUTEX_T m_TraceMutex;
    std::atomic<u32> m_dwTraceList[PELLUM_TRACE_ID_NUM];
    std::atomic<u32> m_dwTraceCount;

    u32 m_dwAbilityCfg[PELLUM_ABILITY_CFG_WORDS];
    PELLUM_THREADPOOL_PARAM m_stThreadPool[PELLUM_THREADPOOL_TYPE_NUM];
    u32 m_dwMemPoolCfg[PELLUM_MEMPOOL_CFG_WORDS];
    PELLUM_MEMPOOL_PARAM m_stPoolParam[PELLUM_MEMPOOL_PARAM_NUM];

    std::atomic<i32> m_iInitFailStep;
    std::atomic<i32> m_iRuntimeInitDepth;
};

} // namespace Ostrix

Ostrix::CCoreGlobalCtrlBase* GetCoreGlobalCtrl();

// Shortcuts on the one global object.
Ostrix::CMemoryMgr*     GetMemoryMgr();
Ostrix::CTimerProxyMgr* GetTimerProxyMgr();
Ostrix::CAsyncManager*  GetAsyncManager();
Ostrix::CZlibAPI*       GetZlibAPI();
Ostrix::COpenSSLAPI*    GetOpenSSLAPI();
