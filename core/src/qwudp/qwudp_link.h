// QW stream link: listening, accepted and client forms of the stream over
// one UDP socket, with set-up, heartbeats, fin and the upper-data channel.
#pragma once

#include <atomic>

#include "qwudp/qwudp_base.h"
#include "qwudp/qwudp_stream_packet.h"
#include "qwudp/qwudp_stream_recv.h"
#include "qwudp/qwudp_stream_send.h"
#include "zem_sync.h"

#define QWL_MAX_CHILD           128
#define QWL_THREAD_STACK        (256 * 1024)
#define QWL_RECV_WAIT_MS        200
// Room for the largest data packet a sender makes (16 + 9982 bytes).
#define QWL_RECV_BUF            10240
#define QWL_KEEPALIVE_CHECK_MS  1000
#define QWL_CLIENT_HEART_MS     20000
#define QWL_CLIENT_TIMEOUT_MS   40000
#define QWL_SERVER_TIMEOUT_MS   90000
#define QWL_FIN_TRIES           5
#define QWL_FIN_STEP_MS         16
#define QWL_TRACE_ID            6

namespace Ostrix {

class CQWUDPLink : public CQWUdpBase
{
public:
    CQWUDPLink();
    virtual ~CQWUDPLink();

    // pParams: QWUDP_CREATE_RECORD*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual BOOL Bind(QWUDP_SOCK_ADDR* pstSockAddr) override;
    virtual BOOL ConnectRemote(QWUDP_SOCK_ADDR* pstSockAddr, u32 nTimeOut) override;
    virtual BOOL Listen(void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB) override;
    virtual BOOL SendFin() override;
    virtual i32  SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut) override;
    virtual BOOL SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize) override;
    virtual void SetAcceptIndex(i32 iIndex) override;
    virtual i32  GetFatherLink() override { return m_dwFatherLink.load(); }
    virtual i32  RecvFrom(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut) override;
    virtual ZEM_SOCKET GetSocket() override { return m_Socket; }
    virtual BOOL CloseChildLink(i32 iQWUDPHandle) override;

    BOOL SetBitrate(u32 dwBitrate);
    BOOL SetAjustParam(QWUDP_ADJUST_PARAM* pParam);

    // First step of a destroy, under the slot's exclusive lock: the threads
    // are told to end. FALSE when another destroy has begun.
    BOOL StopWork();
    // Second step, without the slot lock: waits for the receive thread.
    void WaitWorkEnd();

    // Set by the listening link on an accepted link.
    void SetRecvDataCallback(QWUDP_RECV_DATA_CB fnCB, void* pUserData);
    void SetFatherLink(i32 iHandle);
    void SetSocket(ZEM_SOCKET s);
    void SetRemoteIP(QWUDP_SOCK_ADDR* pRemoteAddr);
    void SetRemoteLink(u32 dwLink);
    void SetRecognizeCode(u32 dwCode);
    BOOL SetRemoteWndSize(u32 dwWindow);
    BOOL CheckQWStreamInit();
    BOOL IsKeepAliveTimeout() { return m_bKeepAliveTimeout.load(); }
    // Frees the entry of an accepted link (also one marked closed).
    void DeleteHandle(i32 iHandle);
    BOOL CreateSocket(i32 iAf);
    void SignalUpper();
    BOOL WaitUpper(u32 dwMs);

    i32  GetMode() { return m_enumMode; }
    i32  GetLinkCount();
    u16  GetLocalPort();
    u32  GetRecognizeCode() { return m_dwRecognizeCode.load(); }
    u32  GetRemoteLink() { return m_dwRemoteLink.load(); }
    CQWClientStream* GetClientStream() { return m_poQWClientStream; }
    CQWUDPStream* GetStream() { return m_poQWStream; }
    // Handles of the occupied entries (closed ones as -(h) - 2); their number.
    i32  CopyLinkHandles(i32* piOut);

    static i32  GetQWUdpDataType(const u8* pData, u32 dwDataLen);
    static i32  GetControlRemoteLink(const u8* pData, u32 dwDataLen);
    static i32  GetDataLocalLink(const u8* pData, u32 dwDataLen);
    static BOOL RecvDataCallback(void* pData, u32 dwDataLen, u32 dwFlag, void* pUser);

private:
    static u32 RecvThreadProc(void* pParam);
    void RecvLoop();
    i32  RecvData(u8* pBuf, i32 iSize, ZEM_ADDR_T* pFrom);
    void DispatchPacket(const u8* pData, u32 dwLen, const ZEM_ADDR_T* pFrom);
    BOOL IsSameRemote(const char* pIP, u16 wPort);
    // The accepted link of this listening link named by iHandle, the caller
    // holding its guard; NULL for any other member.
    CQWUDPLink* ChildOf(i32 iHandle, const char* pIP, u16 wPort);
    void ParseNewLink(const u8* pData, u32 dwLen, const ZEM_ADDR_T* pFrom);
    void SendInitAck(CQWUDPLink* pChild, u16 wRemoteLink, const ZEM_ADDR_T* pTo);
    void ParseSynRet(const u8* pData, u32 dwLen);
    void ParseAck(const u8* pData, u32 dwLen);
    void DoFin(const u8* pData, u32 dwLen);
    void ParseFinRet(const u8* pData, u32 dwLen);
    void ParseUpperData(const u8* pData, u32 dwLen);
    void SendHeart(u8 byType);
    i32  SendFinPacket(u8 byType);
    i32  SendUpperData(const void* pBuf, i32 iBufLen);
    i32  RecvFromUpperData(void* pBuf, i32 iBufLen);
    void Deliver(u32 dwMsgType, const void* pData, u32 dwDataLen);
    void DeliverStop();
    void CheckDoKeepLive(u32 dwNow);
    void ServerDoKeepAlive(u32 dwNow);
    void SweepChildren(u32 dwNow);
    void DestroyChild(i32 iHandle, BOOL bActiveClose);
    BOOL FreeEntry(i32 iHandle);
    void StopStreams();
    i32  SendPacket(const u8* pData, u32 dwLen, const char* pWho);

    std::atomic<i32> m_aLinkHandle[QWL_MAX_CHILD];
    std::atomic<u32> m_iLinkCount;
    ZEM_SOCKET m_Socket;
    std::atomic<BOOL> m_bStopRecv;
    std::atomic<BOOL> m_bStopClaimed;
    ZEM_HANDLE m_hRecvThread;
    std::atomic<QWUDP_RECV_DATA_CB> m_fnRecvDataCB;
    std::atomic<void*> m_pRecvUserData;
    CQWUDPStream* m_poQWStream;
    CQWClientStream* m_poQWClientStream;
    char m_szRemoteIP[128];
    u16  m_wRemotePort;
    ZEM_ADDR_T m_stRemoteZem;
    i32  m_iQWUDPHandle;
    i32  m_enumMode;
    BOOL m_bSocketFromFather;
    std::atomic<i32> m_dwFatherLink;
    std::atomic<BOOL> m_bFinSent;
    std::atomic<BOOL> m_bFinRecv;
    std::atomic<BOOL> m_bFinRetRecv;
    std::atomic<BOOL> m_bSendFailReported;
    std::atomic<u32> m_dwRemoteLink;
    std::atomic<u32> m_dwRecognizeCode;
    std::atomic<BOOL> m_bKeepAliveTimeout;
    std::atomic<u32> m_dwKeepLiveTick;
    u8   m_abyUpperData[QWS_UPPER_MAX];
    std::atomic<u32> m_dwUpperDataLength;
    ZEM_SEM_T m_SemSignal;
    BOOL m_bSemCreated;
    ZEM_MUTEX_T m_csLock;
    BOOL m_bLockCreated;
    u32  m_dwLastCheckTick;
};

} // namespace Ostrix
