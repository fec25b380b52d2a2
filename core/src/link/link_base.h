// Client links: the link base with its connect, port choice, receive loop and
// close, and the plain TCP, UDP and multicast links.
#pragma once

#include <atomic>
#include <functional>

#include "link/link_async_io.h"
#include "link_cond.h"
#include "object_base.h"
#include "zem_addr.h"
#include "zem_socket.h"
#include "zem_types.h"

namespace Ostrix {

class CLinkBase;

// Receive loop results.
#define LINK_RECV_RESULT_OK       OSTRIX_ERR_SUCC
#define LINK_RECV_RESULT_ERROR    OSTRIX_ERR_SOCKET
#define LINK_RECV_RESULT_TIMEOUT  OSTRIX_ERR_TIMEOUT
#define LINK_RECV_RESULT_CLOSED   OSTRIX_ERR_PEER_CLOSED

#define LINK_TCP_SEND_PIECE       1460
#define LINK_DEFAULT_SEND_TIMEOUT 5000

// The receive loop shared by the plain and TLS links.
u32 DoRealRecvEx(ZEM_SOCKET s, char* pBuf, u32 dwWanted, u32* pdwRecv, u32 dwTimeout, ZEM_FD_SET_T* pReadSet,
                 ZEM_TIMEVAL_T* pSelectTime, std::atomic<u32>* pbCloseSocket, CLinkBase* pLink, BOOL bReturnOnData,
                 BOOL bSSL, u32* pbSelect);
// Sends in pieces of at most 1460 bytes within one overall time-out; the bytes sent, -1 on failure.
i32 Link_SplittingSend(ZEM_SOCKET s, const char* pBuf, u32 dwLen, u32 dwTimeout);
// Sends the pieces as one buffer through fnSend (a single piece as it is, several
// joined into a new buffer) and frees the hand-over after; fnSend's result, or -1
// (last error set) when the pieces are empty, too long or memory is short.
i32 Link_SendPiecesAsOne(const LINK_SEND_PIECE* aPieces, u32 dwCount, const LINK_SEND_HANDOVER* pHandOver,
                         const std::function<i32(const char*, u32)>& fnSend);

class CLinkBase : public CObjectBase
{
public:
    CLinkBase();
    virtual ~CLinkBase();

    virtual BOOL Start(LINK_CONNECT_COND* pConnectCond);
    virtual BOOL Stop();
    virtual i32  SendData(const char* pBuf, u32 uiLen, u32 dwTimeout) = 0;
    // The pieces in order as one send: here joined and given to SendData (a
    // handed-over buffer is freed when the call returns).
    virtual i32  SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                            const LINK_SEND_HANDOVER* pHandOver = nullptr);
    virtual BOOL RecvData(char* pBuf, u32 dwLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData);
    virtual i32  RecvRaw(ZEM_SOCKET* pSocket, char* pBuf, u32 dwLen);
    // Whether the last plain receive filled all the room it was given, with
    // nothing sent since: more bytes are then likely waiting, so the next
    // receive tries before it waits.
    BOOL RecvFirst() const { return m_bRecvFirst.load(std::memory_order_relaxed); }
    void SetRecvFirst(BOOL bOn) { m_bRecvFirst.store(bOn ? 1u : 0u, std::memory_order_relaxed); }
    virtual void CloseLink();
    // Wakes a thread blocked receiving on the link (its receive ends as if the
    // peer had closed) without closing the socket or sending anything.
    void WakeReceiver();
    // Ends the sending side: posted sends complete first (waits at most
    // dwWaitMs for them), then the FIN; receiving goes on.
    void ShutdownSend(u32 dwWaitMs);
    virtual i32  GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen);
    virtual BOOL StartRecv(LINK_RECV_CB fnRecv, void* pUser, u32 dwBufSize);
    virtual BOOL OpenLink() = 0;
    virtual BOOL DoConnect();
    virtual void WaitPeerClose();
    // The last record of a secure link (its close alert), queued behind the sends before it.
    virtual void SendCloseAlert();
    virtual BOOL SetSSLBioReadWrite();
    // TLS read of the receive loop (TLS links); -1 here.
    virtual i32  SSLRead(char* pBuf, u32 dwLen, u32* pbSelect);

    BOOL ResetConnect();
    void SetRecvTimeout(u32 dwTime);
    void SetSendTimeout(u32 dwTime);
    ZEM_SOCKET GetSocket() { return m_socket.load(); }
    BOOL GetRemoteAddr(char* pIP, u16* pPort, u32 dwIPLen);
    BOOL GetLocalAddr(char* pIP, u16* pPort, u32 dwIPLen);
    void SetLinkForceClose();
    void SetServerClosed();
    void RestSocketByNoClose();
    BOOL ResumeRecvThread();
    BOOL SetBuffSize(u32 dwSndMult, u32 dwRcvMult);
    BOOL GetIPAddrInfo(LOCAL_IP_INFO* pInfo);
    BOOL GetMacAddr(u8* pMACAddr);
    BOOL IsStarted() { return m_bStart.load(); }
    BOOL IsBindSocket() { return m_bBindSocket.load(); }
    u16  GetLocalPort() { return m_wLocalPort; }
    u16  GetAsyncLocalPort() { return m_wAsyncLocalPort; }
    i32  GetTransType() { return m_enumTransType; }
    CLinkAsyncIO* GetLinkAsyncIO() { return &m_LinkAsyncIO; }
    const LINK_EX_PARAM* GetExParam() const { return m_pExParam != nullptr ? m_pExParam : &s_stNoExParam; }

protected:
    BOOL CreateSocket();
    BOOL ProcessLocalIPAndPort();
    BOOL BindSockToLocalAddr();
    BOOL HeartAsyncConnect();
    BOOL SetServerIP(const char* pIP, const char* pGroupIP, u16 wPort, u16 wLocalPort);
    BOOL GetServerIPBySocket(LINK_CONNECT_COND* pConnectCond);
    BOOL MakeLocalAddr(u16 wPort, ZEM_ADDR_T* pAddr);
    void MakeRemoteKey(u8* pKey);
    void ReleaseLocalPort(BOOL bLogDot);
    void Cleanup();
    // The multicast group of a start (only multicast links keep it).
    virtual void KeepGroupIP(const char* pGroupIP) { (void)pGroupIP; }
    // Closes a socket not bound to the completion queue: graceful unless aborted.
    void CloseSocketNow(BOOL bAbort);
    u32  RecvTimeoutOf(u32 dwTimeout);
    u32  SendTimeoutOf(u32 dwTimeout);
    u32  UserID() { return m_stModes.dwUserID; }
    // The extra parameters; the close modes below are read from m_stModes.
    const LINK_EX_PARAM& ExParam() const { return *GetExParam(); }
    // Keeps the link's extra parameters: the close modes in the link, the
    // rest (TLS files, ALPN, server name) in a block made only when one of
    // them is set and then kept (reused by a later start) until the link
    // goes, so a reader never sees it freed. FALSE (last error set) when
    // memory is short.
    BOOL SetExParam(const LINK_EX_PARAM& stParam);

    // The extra parameters every kind of link reads.
    struct LINK_MODES
    {
        u8  byLinkMode;
        u8  byShutdownOnClose;
        u8  byNoAsyncSend;
        u8  byCmdAsync;
        u32 dwCloseWaitTime;
        u32 dwUserID;
    };
    LINK_MODES m_stModes;

    u32         m_bIPv6;
    i32         m_iAf;
    i32         m_enumTransType;
    std::atomic<ZEM_SOCKET> m_socket;
    char        m_szServerIP[LINK_ADDR_TEXT_LEN];
    u16         m_wServerPort;
    char        m_szLocalIP[LINK_ADDR_TEXT_LEN];
    u16         m_wLocalPort;
    u16         m_wCfgLocalPort;
    u16         m_wAsyncLocalPort;
    u32         m_dwConncetTimeout;
    u32         m_dwRecvTimeout;
    u32         m_dwSendTimeout;
    std::atomic<u32> m_bCloseSocket;
    ZEM_ADDR_T  m_stLocalAddr;
    ZEM_ADDR_T  m_stServerAddr;
    u32         m_dwCommand;
    CLinkAsyncIO m_LinkAsyncIO;
    std::atomic<u32> m_bBindSocket;
    u32         m_bCmdAsync;
    // The extra parameters in full; nullptr while all but the close modes
    // are zero, as for plain links.
    LINK_EX_PARAM* m_pExParam;
    static const LINK_EX_PARAM s_stNoExParam;
    std::atomic<u32> m_bForceClose;
    u32         m_bInPortList;
    std::atomic<u32> m_bServerClosed;
    std::atomic<u32> m_bStart;
    std::atomic<u32> m_bRecvFirst{0};
};

class CLinkTCP : public CLinkBase
{
public:
    CLinkTCP();
    virtual ~CLinkTCP();
    virtual i32  SendData(const char* pBuf, u32 uiLen, u32 dwTimeout) override;
    // Bound to the completion queue: CLinkAsyncIO::SendPieces (no copy while the socket takes the bytes).
    virtual i32  SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                            const LINK_SEND_HANDOVER* pHandOver = nullptr) override;
    virtual BOOL OpenLink() override;
    virtual void WaitPeerClose() override;
};

class CLinkUDP : public CLinkBase
{
public:
    CLinkUDP();
    virtual ~CLinkUDP();
    virtual i32  SendData(const char* pBuf, u32 uiLen, u32 dwTimeout) override;
    virtual BOOL OpenLink() override;
};

class CLinkMcast : public CLinkUDP
{
public:
    CLinkMcast();
    virtual ~CLinkMcast();
    virtual BOOL Stop() override;
    virtual i32  SendData(const char* pBuf, u32 uiLen, u32 dwTimeout) override;
    virtual BOOL OpenLink() override;

protected:
    virtual void KeepGroupIP(const char* pGroupIP) override;

private:
    BOOL MakeGroupAddr(ZEM_ADDR_T* pAddr);
    BOOL m_bJoined;
    char m_szGroupIP[LINK_ADDR_TEXT_LEN];
};

} // namespace Ostrix
