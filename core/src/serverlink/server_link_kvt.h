// KVT server link: a bound datagram socket whose receive thread hands every
// datagram and its sender to the owner; sends answer any peer address.
#pragma once

#include <atomic>

#include "serverlink/server_link_base.h"
#include "zem_types.h"

#define SERVER_LINK_KVT_RECV_BUF  32768

namespace Ostrix {

class CServerLinkKVT : public CServerLinkBase
{
public:
    CServerLinkKVT();
    virtual ~CServerLinkKVT();

    // pParams: SERVER_LINK_COND*.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL StartSever() override;
    virtual BOOL OpenLink() override;
    virtual BOOL CreateSocket() override;
    virtual BOOL EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult) override;
    // Raises the exit flag and wakes the receive thread; WaitWorkEnd joins it.
    virtual void StopWork() override;
    virtual void WaitWorkEnd() override;

    // Factory of the server-link manager for type 22.
    static CServerLinkBase* NewLink(i32 iPoolIndex, u32 dwPoolUnit);

protected:
    // The receive loop; hands each datagram to OnDatagram.
    virtual void RecvData();
    // Default: one SERVER_LINK_MSG to the owner's callback.
    virtual void OnDatagram(char* pBuf, u32 dwLen, const ZEM_ADDR_T* pFrom);
    void StopRecvThread();

    i32 m_iLinkHandle;
    std::atomic<u32> m_bExitRecv;

private:
    static u32 StartRecvThread(void* pParam);

    ZEM_HANDLE m_hRecvThread;
};

} // namespace Ostrix
