// Server-link base: a listening endpoint (TCP listener or UDP socket) that
// reports connections and data to its owner's callback.
#pragma once

#include <atomic>

#include "core_errors.h"
#include "member_mgr_base.h"
#include "server_link_cond.h"
#include "zem_addr.h"
#include "zem_types.h"

#define SERVER_LINK_THREAD_STACK     0x40000

namespace Ostrix {

class CServerLinkBase : public CMemberBase
{
public:
    CServerLinkBase();
    virtual ~CServerLinkBase();

    // TRUE while the member base is sound (the buffer-enlargement flag is kept
    // for diagnostics and does not make a running link unreachable).
    virtual BOOL CheckResource() override;
    // pParams: SERVER_LINK_COND*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  CloseSessionHandle(i32 iAcceptHandle);
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) = 0;
    virtual BOOL StartSever() = 0;
    virtual i32  SetInfo(i32 iAcceptHandle, u32 dwCommand, void* pBuf, u32 dwBufLen);
    virtual BOOL StopSever();
    virtual BOOL OpenLink() = 0;
    virtual BOOL CloseLink();
    virtual BOOL CreateSocket() = 0;
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) = 0;
    // Closes one DTLS client's route (type 25 only); FALSE here.
    virtual BOOL CloseDTLSClient(const ZEM_ADDR_T* pPeer);
    // Destruction in two steps around the member lock: StopWork (lock held)
    // takes no new work; WaitWorkEnd (lock not held) waits until the link's
    // threads and pool work have ended; their callbacks may call the Interim
    // calls on this link meanwhile. Stop does both; repeating them is harmless.
    virtual void StopWork();
    virtual void WaitWorkEnd();
    // TRUE for the first caller only: the one that destroys the link.
    BOOL ClaimDestroy();

    void SetDataCallBack(SERVER_LINK_DATA_CB fnCallBack, void* pUserData);
    BOOL CallBackData(SERVER_LINK_MSG* pMsg);
    void DestroySocket();
    BOOL GetLocalAddress(ZEM_ADDR_T* pAddr);
    BOOL SetBuffSize(ZEM_SOCKET s, u32 dwSndMult, u32 dwRcvMult);

    // Server-link type the manager built this object for.
    u8   GetProType() { return m_byProType; }
    void SetProType(u8 byProType) { m_byProType = byProType; }
    ZEM_SOCKET GetSocket() { return m_socket.load(); }
    // Bound port of the socket (the configured one, or the system's pick for port 0).
    u16  GetBoundPort();
    BOOL IsRunning() { return m_bRunning.load(); }
    BOOL IsBufferSizeFailed() { return m_bResource; }

protected:
    std::atomic<ZEM_SOCKET> m_socket;
    char  m_szIP[SERVER_LINK_IP_LEN];
    u16   m_wPort;
    u32   m_bIPv6;
    i32   m_iAf;
    u32   m_dwRecTimeOut;
    u32   m_dwReserved;
    SERVER_LINK_DATA_CB m_fnDataCallBack;
    void* m_pUserData;
    u32   m_bResource;          // set when the buffer enlargement at start failed
    u8    m_byManagerMode;
    u8    m_byProType;
    u8    m_byParam[SERVER_LINK_PARAM_SIZE];
    std::atomic<u32> m_bRunning;
    std::atomic<u32> m_bDestroying;
};

} // namespace Ostrix
