// Reliable-UDP socket: one datagram socket with a local and a remote address.
#pragma once

#include <atomic>

#include "zem_addr.h"
#include "zem_types.h"

namespace Ostrix {

class CQWSocket
{
public:
    CQWSocket();
    virtual ~CQWSocket();

    i32  CreateSocket(i32 iAf);
    i32  CloseSocket();
    i32  ShutDown(i32 iHow);
    i32  Bind(const ZEM_ADDR_T* pAddr);
    i32  SetReuseAddr(BOOL bYesNo);
    void SetRemoteSock(const ZEM_ADDR_T* pAddr);
    void GetRemoteSock(ZEM_ADDR_T* pAddr);
    i32  SetNoBlock(BOOL bYesNo);
    void SetSocket(ZEM_SOCKET s) { m_Socket.store(s); }
    ZEM_SOCKET GetSocket() { return m_Socket.load(); }
    i32  GetBuffSize(i32* piSndBuffSize, i32* piRcvBuffSize);
    BOOL SetBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize);
    i32  SendData(const void* pbyData, i32 iDataLength);
    i32  SendTo(const void* pbyData, i32 iDataLength, const ZEM_ADDR_T* pAddr);
    i32  SocketPoll(i32 iTimeOut);
    i32  RecvData(void* pBuf, i32 iSize, ZEM_ADDR_T* pAddr, i32 iTimeOut);

    u32 m_wLocalPort;
    u32 m_wRemotePort;

private:
    std::atomic<ZEM_SOCKET> m_Socket;
    // Reception shut down: the socket is always readable with nothing to read.
    std::atomic<BOOL> m_bRecvShut;
    ZEM_ADDR_T m_stLocalAddr;
    ZEM_ADDR_T m_stRemoteAddr;
};

// "ip" text and port of an address, for log lines and records.
void QWUDP_AddrText(const ZEM_ADDR_T* pAddr, char* pText, u32 dwLen, u16* pwPort);

} // namespace Ostrix
