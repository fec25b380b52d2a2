// A UDTP server: one UDP socket whose requests the host classifies through
// its request callback and the file manager serves.
#pragma once

#include <atomic>

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "zem_addr.h"
#include "zem_mutex.h"

// Largest request datagram read.
#define UDTP_REQUEST_MAX        1400
#define UDTP_RECV_THREAD_STACK  (256 * 1024)
#define UDTP_SELECT_WAIT_MS     200
#define UDTP_PEER_IP_LEN        48

// Receive record of the server's Recv.
struct UDTP_RECV_PARAM
{
    void* pBuf;
    u32   dwBufLen;
    u32   dwRecvLen;  // written back
};

// Peer record of the server's Recv.
struct NET_UDTP_PEER_INFO
{
    char szPeerIP[UDTP_PEER_IP_LEN];
    u8   byRes1[80];
    u32  dwPeerPort;  // host order
    u8   byRes2[28];
};

namespace Ostrix {

class CUdtpServer : public CMemberBase
{
public:
    CUdtpServer();
    ~CUdtpServer() override;

    BOOL Start(void* pParams) override;
    BOOL Stop() override;
    virtual i32 Recv(UDTP_RECV_PARAM* pRecvParam, NET_UDTP_PEER_INFO* pPeer);

private:
    static u32 RecvThread(void* pParam);
    void RecvLoop();
    // Asks the host what the request names; acknowledgements skip it.
    void CallBackDataToUser(const std::string& strRequest, i32* piType, char* pOut, u32* pdwOutLen);

    NET_UDTP_REQUEST_CB m_fnRequestCallBack;
    void*               m_pUserData;
    i32                 m_socket;
    ZEM_ADDR_T          m_stLocalAddr;
    zem::zem_mutex      m_lock;
    std::atomic<u32>    m_bStop;
    ZEM_HANDLE          m_hRecvThread;
};

} // namespace Ostrix
