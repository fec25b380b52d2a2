// Reliable-UDP connection: one peer of an endpoint, its send window,
// retransmission, acknowledgements, reassembly, closing and keep-alive.
#pragma once

#include <atomic>

#include "qwudp/qwudp_base.h"
#include "qwudp/qwudp_packet.h"
#include "qwudp/qwudp_queue.h"
#include "qwudp/qwudp_socket.h"
#include "zem_sync.h"

#define QWUDP_SEND_WINDOW       20      // packets beyond the send limit still sent
#define QWUDP_RTO_INITIAL       300
#define QWUDP_RTO_MAX           500
#define QWUDP_RTT_SAMPLE_MAX    500
#define QWUDP_MDEV_FLOOR        200
#define QWUDP_SRTT8_MAX         3200
#define QWUDP_GIVE_UP_SENDS     128
#define QWUDP_SERVER_IDLE_MS    90000
#define QWUDP_CLIENT_IDLE_MS    80000
#define QWUDP_CLIENT_HEART_MS   60000
#define QWUDP_FIN_TRIES         5
#define QWUDP_FIN_GAP_MS        16
#define QWUDP_SEND_WAIT_STEP_MS 10    // a full queue is looked at again this often

namespace Ostrix {

class CQWUdp : public CQWUdpBase
{
public:
    CQWUdp();
    virtual ~CQWUdp();

    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  ShutDown(i32 iHow) override;
    virtual BOOL SendFin() override;
    virtual i32  SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut) override;
    virtual i32  GetFatherLink() override { return m_iFatherLink.load(); }
    virtual ZEM_SOCKET GetSocket() override { return m_oQWSocket.GetSocket(); }

    // Set by the endpoint that created the connection.
    void SetFatherLink(i32 iFather) { m_iFatherLink.store(iFather); }
    void SetRecognizeCode(u32 dwCode) { m_dwRecognizeCode.store(dwCode); }
    u32  GetRecognizeCode() { return m_dwRecognizeCode.load(); }
    void SetRemoteVersion(u8 byVersion) { m_byRemoteVersion.store(byVersion); }
    void SetRemoteSessionId(u16 wSession) { m_wRemoteSessionId.store(wSession); }
    u16  GetRemoteSessionId() { return m_wRemoteSessionId.load(); }
    void SetSocket(ZEM_SOCKET s) { m_oQWSocket.SetSocket(s); }
    void SetRemoteAddr(const ZEM_ADDR_T* pAddr);
    void SetLocalPort(u32 dwPort) { m_oQWSocket.m_wLocalPort = dwPort; }
    void SetMode(i32 enumMode) { m_enumMode = enumMode; }
    const char* GetRemoteIP() const { return m_szIP; }
    u16  GetRemotePort() const { return m_wPort; }

    BOOL CheckAddr(const ZEM_ADDR_T* pAddr);
    BOOL CheckSameRemote(u32 dwRecognizeCode);
    BOOL IsFin() { return m_bFin.load(); }
    void SetStopFlag();

    BOOL SendInitData();
    BOOL HaveRecvInitAck() { return m_bInitAckRecv.load(); }
    BOOL SendInitAckData();
    i32  CondTimeWait(u32 dwMs);
    void PostData();

    // One packet from the peer; *pbNewData and *piDataNum tell of new in-order packets.
    i32  ManageRecvData(const u8* pbyData, i32 iDataLength, BOOL* pbNewData, i32* piDataNum);
    i32  RecvFromWithTimeOut(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut);
    // Reads the next complete message into pBuf and fills the record for the
    // user's callback; FALSE when there is none (or the connection closed).
    BOOL DeliverRecvData(u8* pBuf, i32 iBufLen, QWUDP_RECV_DATA* pRecord);
    void ResendData();
    void SendDataToSocket();
    // TRUE once when the connection has ended (idle or given up).
    BOOL CheckDoKeepLive();
    BOOL IsTimeOut() { return m_bTimeOut.load(); }
    void CallBackLinkClose(i32 iQWUDPHandle, QWUDP_RECV_DATA_CB fnRecvCB, void* pUserData);

    void SetMTUSize(u16 wMTU);
    void SetRemoteMTUSize(const u8* pbyData, i32 iLen);
    void SetRemoteRecvSize(const u8* pbyData, i32 iLen);
    void ResendLostBlock(u32 dwSequence);

    // Round-trip estimate from one acknowledged sequence.
    void UpdateRTT(u32 dwSequence);
    u32  GetRTO() { return m_dwRTO.load(); }
    // Round-trip state for tests: srtt8, mdev4, rttvar.
    void GetRttState(u32* pdwSrtt8, u32* pdwMdev4, u32* pdwRttVar);
    // The RTT arithmetic on one sample at tick dwNow (used by UpdateRTT).
    void RttSample(u32 dwRtt, u32 dwNow);

    CSndQueue*  SndQueue() { return &m_oSndQueue; }
    CRecvQueue* RecvQueue() { return &m_oRecvQueue; }
    u32 GetNeedSeq() { return m_dwNeedSeq.load(); }

private:
    i32  SendData(const void* pBuf, i32 iBufLen);
    i32  SendPacket(const u8* pbyData, i32 iLen);
    i32  SendControl(u8 byType, const char* pName);
    i32  ParseData(const u8* pbyData, i32 iLen, RUDP_HEAD* pHead);
    void DoData(QWUDP_RECV_BLOCK* pBlock, const u8* pbyData, i32 iLen, BOOL* pbNewData, i32* piDataNum);
    void DoAckValues(u32 dwAck);
    void SendOnAck(u32 dwLimitBefore);
    void DoAck(const u8* pbyData, i32 iLen);
    void ParseInitAckData(const u8* pbyData, i32 iLen);
    void SendAck();
    void GiveUp(u32 dwSendCount);

    std::atomic<BOOL> m_bStop;
    i32 m_enumMode;
    std::atomic<BOOL> m_bFin;
    ZEM_MUTEX_T m_csLock;
    BOOL m_bLockCreated;
    ZEM_SEM_T m_hSem;
    BOOL m_bSemCreated;
    CQWSocket m_oQWSocket;
    std::atomic<u32> m_dwNeedSeq;
    std::atomic<u32> m_dwSendLimit;
    u32 m_dwHighSeq;
    u16 m_wMTU;
    u16 m_wEffMTU;
    CSndQueue  m_oSndQueue;
    CRecvQueue m_oRecvQueue;
    std::atomic<u8>  m_byRemoteVersion;
    u8 m_byLocalVersion;
    std::atomic<u16> m_wRemoteSessionId;
    u32 m_dwRemoteRecvSize;
    std::atomic<BOOL> m_bDataSent;
    BOOL m_bFirstDelivered;
    std::atomic<BOOL> m_bFinRecv;
    std::atomic<BOOL> m_bFinRetRecv;
    std::atomic<u32>  m_dwKeepLiveTick;
    std::atomic<i32> m_iFatherLink;
    i32 m_iQWUDPHandle;
    std::atomic<BOOL> m_bFirstRecvLogged;
    std::atomic<BOOL> m_bFirstSendLogged;
    std::atomic<u32> m_dwRecognizeCode;
    std::atomic<BOOL> m_bInitAckRecv;
    std::atomic<BOOL> m_bTimeOut;
    std::atomic<BOOL> m_bEndReported;
    char m_szIP[128];
    u16  m_wPort;
    u32 m_dwSrtt8;
    u32 m_dwMdev4;
    u32 m_dwMdevMax;
    u32 m_dwRttVar;
    u32 m_dwRttVarTick;
    BOOL m_bRttSampled;
    std::atomic<u32> m_dwRTO;
};

} // namespace Ostrix
