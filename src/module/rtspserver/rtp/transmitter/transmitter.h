// RTP transmitters: UDP, private TCP, multicast and RTP over the RTSP connection.
#pragma once


#include "rtspserver/rtsp_message.h"
#include "zem_mutex.h"
#include "zem_socket.h"
#include "zem_types.h"

namespace Ostrix {

// Start parameter of an RTP session and input of a transmitter's OpenEx.
struct RTP_SESSION_PARAM
{
    // The address that the UDP and multicast transmitters bind.
    ZEM_ADDR_T struLocalAddr;
    // The client's address, or the group for multicast when szMCastAddr is empty.
    ZEM_ADDR_T struRemoteAddr;
    u8  byInterleavedRtp;
    u8  byInterleavedRtcp;
    // The port on which private TCP listens.
    u32 dwServerPort;
    // In host byte order; the UDP transmitter converts it.
    u32 dwClientPort;
    RTP_TRANS_MODE enumTransMode;
    // Borrowed from the RTSP session; the transmitter using it does not close it.
    ZEM_SOCKET iRtspSocket;
    zem::zem_cs_mutex* pRtspSendLock;     // serialises mode-4 packets with the session's responses
    // When not empty, replaces struRemoteAddr as the multicast group, together with wMCastPort.
    char szMCastAddr[RTSP_MCAST_IP_LEN];
    u16 wMCastPort;
    // Borrowed text, not kept by the multicast transmitter.
    const char* pConference;
    BOOL bHostMCast;                // made by NET_RTSPSERVER_CreateMCast
};

// Common interface of the transports. Call OpenEx once and check for 0 before sending; a negative
// result from SendPacket means failure.
class CTransmitter
{
public:
    explicit CTransmitter(RTP_TRANS_MODE enumMode) : m_enumMode(enumMode) {}
    virtual ~CTransmitter() = default;

    virtual i32 OpenEx(const RTP_SESSION_PARAM* pInfo) = 0;
    virtual i32 SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut) = 0;
    // Fails by default, as only private TCP waits for a connection from the client.
    virtual i32 Accept() { return -1; }
    RTP_TRANS_MODE GetMode() const { return m_enumMode; }

protected:
    RTP_TRANS_MODE m_enumMode;
};

class CTransmitterUdp : public CTransmitter
{
public:
    using CTransmitter::CTransmitter;
    ~CTransmitterUdp() override;
    i32 OpenEx(const RTP_SESSION_PARAM* pInfo) override;
    i32 SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut) override;

private:
    ZEM_SOCKET m_iSocket = ZEM_INVALID_SOCKET;
    ZEM_ADDR_T m_struLocal{};
    ZEM_ADDR_T m_struRemote{};
};

// Owns two sockets: the listener from OpenEx and the client's connection from Accept. Packets go
// through the second.
class CTransmitterPrivateTcp : public CTransmitter
{
public:
    using CTransmitter::CTransmitter;
    ~CTransmitterPrivateTcp() override;
    i32 OpenEx(const RTP_SESSION_PARAM* pInfo) override;
    i32 SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut) override;
    // Waits about 6 s for the RTSP client's own connection.
    i32 Accept() override;

private:
    ZEM_SOCKET m_iListenSocket = ZEM_INVALID_SOCKET;
    ZEM_SOCKET m_iAcceptSocket = ZEM_INVALID_SOCKET;
    ZEM_ADDR_T m_struClient{};      // only this address may connect
};

// Shares the RTSP connection, so the socket and the lock must outlive this object. The defaulted
// destructor leaves both alone.
class CTransmitterRtpOverRtsp : public CTransmitter
{
public:
    using CTransmitter::CTransmitter;
    ~CTransmitterRtpOverRtsp() override = default;
    i32 OpenEx(const RTP_SESSION_PARAM* pInfo) override;
    i32 SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut) override;

private:
    ZEM_SOCKET m_iSocket = ZEM_INVALID_SOCKET;
    zem::zem_cs_mutex* m_pSendLock = nullptr;
    u32 m_dwRtpChannel = 255;
    u32 m_dwRtcpChannel = 255;
};

class CTransmitterMcast : public CTransmitter
{
public:
    using CTransmitter::CTransmitter;
    ~CTransmitterMcast() override;
    i32 OpenEx(const RTP_SESSION_PARAM* pInfo) override;
    i32 SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut) override;
    // Called by OpenEx once the group has been joined.
    i32 Connect();
    const RTP_SESSION_PARAM& GetParam() const { return m_stParam; }
    const ZEM_ADDR_T& GetLocalAddr() const { return m_struLocal; }

private:
    // Copy of the start parameters with pConference set to null.
    RTP_SESSION_PARAM m_stParam{};
    ZEM_SOCKET m_iSocket = ZEM_INVALID_SOCKET;
    ZEM_ADDR_T m_struLocal{};
    ZEM_ADDR_T m_struMCast{};
};

} // namespace Ostrix
