// SOCKS5 links (CONNECT only): the client through a proxy of the core's proxy
// table, and the accepting side of the exchange on an accepted socket.
#pragma once

#include "link/link_base.h"

#define SOCKS5_METHOD_NONE     0x00
#define SOCKS5_METHOD_PRIVATE  0x80
#define SOCKS5_METHOD_REFUSED  0xFF
#define SOCKS5_REQ_BUF_LEN     133
// Reply status for a request whose address type is not supported.
#define SOCKS5_REP_ATYP_UNSUPPORTED 0x08
// Longest CONNECT reply: head, name length byte, 255-byte name, port.
#define SOCKS5_REPLY_MAX_LEN   262

namespace Ostrix {

// Fills exactly dwLen bytes of pBuf or fails; bFirst: the first read of a message.
typedef BOOL (*SOCKS5_RECV_FN)(void* pCtx, u8* pBuf, u32 dwLen, BOOL bFirst);

// A proxy's CONNECT reply read by its declared form (head, bound address,
// port) through fnRecv into byReply: its length, or 0 when a read failed.
// byReply[1] is the reply status.
u32 Socks5_RecvConnectReply(SOCKS5_RECV_FN fnRecv, void* pCtx, u8 (&byReply)[SOCKS5_REPLY_MAX_LEN]);

// What a client's CONNECT request names: address type, IPv4 address and port
// (network order as received), IPv6 bytes or host name.
struct SOCKS5_TARGET
{
    u8  byAddrType;
    u32 dwIPv4;
    u8  byAddr[129];
    u16 wPort;
};

// A client's greeting read through fnRecv: the method the server selects
// (private before none), SOCKS5_METHOD_REFUSED when it offers neither, -1
// when a read failed or it offers no method.
i32 Socks5_RecvGreeting(SOCKS5_RECV_FN fnRecv, void* pCtx);
// A client's request read through fnRecv into *pTarget (fields the request
// does not reach stay); FALSE on a failed read, a request that is not a
// version 5 CONNECT, a host name over 128 bytes, or an address type other
// than IPv4, name and IPv6 (read no further than the head).
BOOL Socks5_RecvConnectRequest(SOCKS5_RECV_FN fnRecv, void* pCtx, SOCKS5_TARGET* pTarget);
// Address types 0x01 (IPv4), 0x03 (name) and 0x04 (IPv6).
BOOL Socks5_AddrTypeKnown(u8 byAddrType);

class CLinkTCPSocks5 : public CLinkTCP
{
public:
    explicit CLinkTCPSocks5(u8 byProxyID);
    virtual ~CLinkTCPSocks5();

    virtual BOOL DoConnect() override;
    // Greeting: version 5, one method, the offered method; its length or 0.
    virtual u32 BuildGreeting(u8* pBuf, u32 dwBufLen);
    // CONNECT request for the link's server address; its length, or 0 when the buffer is below 22 bytes.
    virtual u32 BuildConnectRequest(u8* pBuf, u32 dwBufLen);

    u8 GetAcceptedMethod() { return m_byAcceptedMethod; }
    u8 GetReplyStatus() { return m_byReplyStatus; }

private:
    BOOL RecvExact(u8* pBuf, u32 dwLen, u32 dwTimeout);

    u32 m_dwProxyFamily;
    u8  m_byAcceptedMethod;
    u8  m_byOfferedMethod;
    u8  m_byReplyStatus;
    // The proxy's address text and port (host order), beside the link so
    // that every kind of link stays small (NULL when memory was short).
    struct PROXY_ADDR
    {
        char szProxyIP[sizeof(SOCKS5_PROXY_PARAM::szProxyIP)];
        u16  wProxyPort;
    };
    PROXY_ADDR* m_pProxy;
};

class CLinkTCPSocks5Server : public CLinkTCP
{
public:
    CLinkTCPSocks5Server();
    virtual ~CLinkTCPSocks5Server();

    virtual BOOL Start(LINK_CONNECT_COND* pConnectCond) override;
    virtual BOOL OpenLink() override;
    virtual BOOL DoConnect() override;
    // Copies the 129-byte IPv6-or-name field and the requested port; 1.
    virtual BOOL GetTargetAddr(char* pAddr, u16* pPort);

    u8  GetSelectedMethod() { return m_bySelectedMethod; }
    u8  GetAddrType() { return m_pTarget != nullptr ? m_pTarget->byAddrType : 0; }
    u32 GetTargetIPv4() { return m_pTarget != nullptr ? m_pTarget->dwIPv4 : 0; }

private:
    BOOL RecvExact(u8* pBuf, u32 dwLen);

    // The client's request, beside the link so that every kind of link stays
    // small (NULL when memory was short: the link does not start).
    SOCKS5_TARGET* m_pTarget;
    u8  m_bySelectedMethod;
};

} // namespace Ostrix
