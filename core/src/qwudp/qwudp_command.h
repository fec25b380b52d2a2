// Reliable-UDP endpoint: one UDP socket, its connections and its threads.
#pragma once

#include <atomic>

#include "qwudp/qwudp_base.h"
#include "qwudp/qwudp_socket.h"
#include "zem_sync.h"

#define QWUDP_SEND_THREADS      32
#define QWUDP_RECV_DATA_QUEUE   3000
#define QWUDP_INIT_HISTORY      10000
#define QWUDP_INIT_BURST        20
#define QWUDP_INIT_BURST_MS     200
#define QWUDP_RAW_BUF           8192
#define QWUDP_THREAD_STACK      (256 * 1024)
#define QWUDP_RECV_WAIT_MS      200
#define QWUDP_KEEPALIVE_SWEEP_MS 1000
#define QWUDP_SEND_STEP_MS      80
#define QWUDP_CONNECT_STEP_MS   300

namespace Ostrix {

class CQWUdp;
class CQWUdpCommand;

struct QWUDP_SEND_THREAD_PARAM
{
    CQWUdpCommand* pCommand;
    i32 iIndex;
};

class CQWUdpCommand : public CQWUdpBase
{
public:
    CQWUdpCommand();
    virtual ~CQWUdpCommand();

    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  ShutDown(i32 iHow) override;
    virtual BOOL Bind(QWUDP_SOCK_ADDR* pAddr) override;
    virtual BOOL ConnectRemote(QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut) override;
    virtual BOOL Listen(void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB) override;
    virtual BOOL SendFin() override;
    virtual i32  SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut) override;
    virtual BOOL SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize) override;
    virtual i32  GetFatherLink() override { return -1; }
    virtual i32  RecvFrom(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut) override;
    virtual ZEM_SOCKET GetSocket() override { return m_oQWSocket.GetSocket(); }
    virtual BOOL ConnectRemote(u32 nTimeOut);

    BOOL SetRecvFun(QWUDP_RECV_DATA_CB fnRecvCB, void* pUserData);
    BOOL SetNoBlock(BOOL bYesNo) { return m_oQWSocket.SetNoBlock(bYesNo) == 0; }
    BOOL SetReuseAddr(BOOL bYesNo) { return m_oQWSocket.SetReuseAddr(bYesNo) == 0; }
    i32  GetSockBuffSize(i32* piSnd, i32* piRcv) { return m_oQWSocket.GetBuffSize(piSnd, piRcv); }
    BOOL CloseQWObj(i32 iQWUDPHandle, BOOL bCloseThread);
    BOOL CloseClientLink();
    BOOL DeleteHandle(i32 iQWUDPHandle);
    void SetMTUSize(u16 wMTU) { m_wMTU = wMTU; }
    i32  GetLinkCount() { return (i32)m_dwLinkCount.load(); }
    u16  GetLocalPort() { return (u16)m_oQWSocket.m_wLocalPort; }
    // Handle of the client connection (first entry), -1 when none.
    i32  GetClientLink() { return m_aiQWUDPHandle[0].load(); }

    // First step of a destroy, under the slot's exclusive lock: the threads
    // are told to end. FALSE when another destroy has begun.
    BOOL StopWork();
    // Second step, without the slot lock: waits for every thread and
    // destroys the connections.
    void WaitWorkEnd();

private:
    static u32 QWUDP_Recv_Data_Proc(void* pParam);
    static u32 DataTransThread(void* pParam);
    static u32 SendThreadProc(void* pParam);

    BOOL StartRecvThread();
    BOOL CreateDataTransThread();
    BOOL CreateSendThread(i32 iIndex);
    void StopRecvThread();
    i32  RecvFromNoQW(u8* pBuf, i32 iBufLen, ZEM_ADDR_T* pZemAddr, u32 nTimeOut, BOOL bSweep);
    void ProccessRUDPData(const u8* pbyData, i32 iLen, const ZEM_ADDR_T* pAddr);
    void ManageInitPacket(const u8* pbyData, const ZEM_ADDR_T* pAddr);
    BOOL SynFloodContrl(const u8* pbyHead);
    BOOL InitRateLimit();
    i32  FindQWUdpId(const ZEM_ADDR_T* pAddr, u32* pdwCode);
    i32  CreateQWObj(const ZEM_ADDR_T* pAddr, u8 byVersion, u16 wSession, u32 dwCode);
    void SendInvalidReply(const u8* pbyData, i32 iLen, const ZEM_ADDR_T* pAddr, i32 iQWUDPHandle, BOOL bStep3a);
    i32  StoreRecvData(i32 iQWUDPHandle, i32 iDataNum);
    i32  GetRecvDataSessionId();
    void DeliverOne(i32 iQWUDPHandle);
    void CheckDoKeepLive();
    i32  DirectSendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr);
    i32  RecvFromQW(i32 iQWUDPHandle, void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut);
    void ReportStop(i32 iQWUDPHandle);

    std::atomic<BOOL> m_bStop;
    std::atomic<BOOL> m_bRecvStop;
    std::atomic<BOOL> m_bDataStop;
    std::atomic<BOOL> m_bSendStop;
    std::atomic<BOOL> m_bStopClaimed;
    ZEM_MUTEX_T m_csLock;
    BOOL m_bLockCreated;
    ZEM_SEM_T m_hDataSem;
    BOOL m_bSemCreated;
    ZEM_MUTEX_T m_csLinkLock;
    BOOL m_bLinkLockCreated;
    ZEM_MUTEX_T m_csThreadLock;
    BOOL m_bThreadLockCreated;
    CQWSocket m_oQWSocket;
    i32 m_iAf;
    i32 m_enumMode;
    i32 m_iTableLimit;
    ZEM_HANDLE m_hThread;
    ZEM_HANDLE m_hDataTransThread;
    ZEM_HANDLE m_ahSendThread[QWUDP_SEND_THREADS];
    QWUDP_SEND_THREAD_PARAM m_astSendParam[QWUDP_SEND_THREADS];
    std::atomic<QWUDP_RECV_DATA_CB> fnRecvCB;
    std::atomic<void*> pUserData;
    std::atomic<i32> m_aiQWUDPHandle[QWUDP_MAX_HANDLE];
    std::atomic<u32> m_dwLinkCount;
    u8* m_pbyDeliverBuf;   // holds the largest message a connection accepts
    i32 m_aiRecvData[QWUDP_RECV_DATA_QUEUE];
    i32 m_iRecvDataCount;
    std::atomic<BOOL> m_bRecvOverflow;
    u8  m_abyInitHistory[QWUDP_INIT_HISTORY][12];
    i32 m_iInitIndex;
    i32 m_iInitUsed;
    i32 m_iInitCount;
    u32 m_dwInitResetTick;
    u32 m_dwLastSweepTick;
    BOOL m_bFirstRecvLogged;
    std::atomic<BOOL> m_bFirstRawSendLogged;
    u16 m_wMTU;
    u8  m_abyRecvBuf[QWUDP_RAW_BUF];
};

// Starts a layer thread with default flags, marked as the layer's own
// (QWUDP_MarkLayerThread); 0 on failure.
ZEM_HANDLE QWUDP_Thread_Create(u32 (*pfnProc)(void*), void* pParam, u32 dwStackSize);

} // namespace Ostrix
