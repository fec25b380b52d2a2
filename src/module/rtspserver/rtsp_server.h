// RTSP server: listen socket, accept thread (also the sessions' time-out
// sweep) and the two RTP port pools.
#pragma once

#include <atomic>

#include "QZLanyx.h"
#include "family_session_mgr.h"
#include "rtspserver/rtsp_port_pool.h"
#include "zem_mutex.h"
#include "zem_socket.h"

#define RTSP_DEFAULT_LISTEN_PORT  554
#define RTSP_DEFAULT_BEGIN_PORT   12000
#define RTSP_DEFAULT_PORT_SPAN    1024
#define RTSP_DEFAULT_MCAST_ADDR   "224.101.0.1"
// Session time-outs: the first byte of a request to its end, and the silence
// allowed between requests (both settable, NET_RTSP_SET_SESSION_TIMEOUT).
#define RTSP_REQUEST_TIMEOUT_MS   NET_RTSP_REQUEST_TIMEOUT_MS
#define RTSP_IDLE_TIMEOUT_MS      NET_RTSP_IDLE_TIMEOUT_MS
#define RTSP_TIMEOUT_MIN_MS       NET_RTSP_TIMEOUT_MIN_MS
// How long a connection that found every session slot taken waits for the
// host to close the session evicted for it.
#define RTSP_EVICT_WAIT_MS        NET_RTSP_EVICT_WAIT_MS
// How often the accept thread checks the time-outs of sessions waiting for input.
#define RTSP_SWEEP_MS             100

namespace Ostrix {

class CRtspServer : public CMemberBase
{
public:
    CRtspServer();
    ~CRtspServer() override;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;

    BOOL SetParam(u32 dwCmd, void* pData, u32 dwDataLen);
    BOOL StartWork();
    BOOL StartListen();
    void Release();

    CRtspPortPool& UdpPortPool() { return m_UdpPortPool; }
    CRtspPortPool& TcpPortPool() { return m_TcpPortPool; }
    u16 GetListenPort() const { return m_wListenPort; }
    void CopyMCastAddr(char* pOut, u32 dwCap);

private:
    static u32 ServerAcceptThread(void* pParam);
    void AcceptLoop();
    void StartSession(ZEM_SOCKET s, const ZEM_ADDR_T& rPeer);

    CRtspPortPool m_UdpPortPool;
    CRtspPortPool m_TcpPortPool;
    NET_RTSPSERVER_PARAM m_stParams;
    char m_szListenIP[16];
    u16  m_wListenPort;
    u16  m_wBeginPort;
    u16  m_wEndPort;
    zem::zem_cs_mutex m_MCastLock;
    char m_szMCastAddr[128];
    std::atomic<u32> m_bStopped;
    std::atomic<u32> m_dwRequestTimeoutMs;
    std::atomic<u32> m_dwIdleTimeoutMs;
    ZEM_SOCKET m_iListenSocket;
    ZEM_HANDLE m_hAcceptThread;
};

} // namespace Ostrix
