// UDP server link: a bound datagram socket with a receive thread that hands
// each datagram and its sender to the owner's callback.
#pragma once

#include <atomic>

#include "serverlink/server_link_base.h"
#include "zem_types.h"

#define SERVER_LINK_UDP_RECV_BUF  32768

namespace Ostrix {

class CServerLinkUDP : public CServerLinkBase
{
public:
    CServerLinkUDP();
    virtual ~CServerLinkUDP();

    virtual BOOL Stop() override;
    // Raises the receive thread's exit flag; WaitWorkEnd joins the thread.
    virtual void StopWork() override;
    virtual void WaitWorkEnd() override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL StartSever() override;
    virtual BOOL OpenLink() override;
    virtual BOOL CreateSocket() override;
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) override;

private:
    static u32 RecvThread(void* pParam);
    void RecData();
    void StopRecvThread();

    ZEM_HANDLE   m_hndRecvThread;
    std::atomic<u32> m_bExit;
};

} // namespace Ostrix
