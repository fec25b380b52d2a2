// RTP transmitters: UDP, private TCP, multicast and RTP over the RTSP connection.
#include "rtspserver/rtp/transmitter/transmitter.h"

#include <cstring>

#include "log_write.h"
#include "pellum_threads_links.h"
#include "rtspserver/rtsp_socket_io.h"
#include "zem_error.h"
#include "zem_sysutil.h"

namespace Ostrix {

namespace {

// Sends packets to a client over four transports behind one interface. OpenEx has to succeed
// before SendPacket; private TCP also needs Accept in between, because its OpenEx only listens.
// UDP, private TCP and multicast own their sockets and release them through CloseSocket, which
// resets the handle so that a second call does nothing. RTP over RTSP borrows the RTSP connection
// and its lock, and leaves the closing to the owner.
void CloseSocket(ZEM_SOCKET& rSocket, BOOL bShutDown)
{
    if (rSocket == ZEM_INVALID_SOCKET)
        return;
    if (bShutDown)
        ZEM_ShutDown(rSocket, ZEM_SD_BOTH);
    ZEM_CloseSocket(rSocket, FALSE);
    rSocket = ZEM_INVALID_SOCKET;
}

// Compares the address alone. The port is left out because a client's new TCP connection comes
// from a port that cannot be known beforehand.
BOOL SameHost(const ZEM_ADDR_T& a, const ZEM_ADDR_T& b)
{
    // An IPv4 address and the same address mapped into IPv6 count as different hosts, since their
    // families differ.
    if (a.wFamily != b.wFamily)
        return FALSE;
    if (a.wFamily == ZEM_AF_INET)
        return a.dwAddr4 == b.dwAddr4;
    return memcmp(a.byAddr6, b.byAddr6, sizeof(a.byAddr6)) == 0;
}

} // namespace

CTransmitterUdp::~CTransmitterUdp()
{
    CloseSocket(m_iSocket, FALSE);
}

// Binds the local address and connects to the client's RTP port. Each failure after the socket is
// created closes it again, so the handle is valid only after success.
i32 CTransmitterUdp::OpenEx(const RTP_SESSION_PARAM* pInfo)
{
    if (pInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterUdp::OpenEx, pInfo == NULL");
        return -1;
    }
    m_struLocal = pInfo->struLocalAddr;
    m_struRemote = pInfo->struRemoteAddr;
    // Tested before any socket exists, because the remote family also selects the family of the
    // socket.
    if (m_struRemote.wFamily != ZEM_AF_INET && m_struRemote.wFamily != ZEM_AF_INET6)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterUdp::OpenEx, Invalid addrType[%d]", m_struRemote.wFamily);
        return -1;
    }
    // Puts the client's RTP port into the copied address, in network order: 5000 (0x1388) lies in
    // memory as 0x13, 0x88. The cast keeps the low 16 bits of dwClientPort.
    m_struRemote.wPort = ZEM_Htons((u16)pInfo->dwClientPort);
    m_iSocket = ZEM_CreateSocket(m_struRemote.wFamily, ZEM_SOCK_DGRAM, 0);
    if (m_iSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterUdp::OpenEx, ZEM_CreateSocket, Failed, SysError[%d]",
                  ZEM_GetSystemLastError());
        return -1;
    }
    // Has to come before the bind, as address reuse is judged at that moment.
    ZEM_SetReuseAddr(m_iSocket, TRUE);
    // 524288 bytes (512 KB) each way, so that a burst of packets finds room in the send buffer.
    ZEM_SetBuffSize(m_iSocket, 524288, 524288);
    if (ZEM_Bind(m_iSocket, &m_struLocal) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterUdp::OpenEx, ZEM_Bind, Failed, SysError[%d]", ZEM_GetSystemLastError());
        CloseSocket(m_iSocket, FALSE);
        return -1;
    }
    // Connecting a datagram socket sends nothing. It fixes the peer, which is why SendPacket can
    // pass a null address.
    if (ZEM_ConnectWithTimeOut(m_iSocket, &m_struRemote, 5000) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterUdp::OpenEx, Connect, Failed, SysError[%d]", ZEM_GetSystemLastError());
        CloseSocket(m_iSocket, FALSE);
        return -1;
    }
    // Sends never block: SendToWithTimeout waits only when the buffer is full.
    ZEM_SetNonBlock(m_iSocket, TRUE);
    return 0;
}

i32 CTransmitterUdp::SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut)
{
    (void)dwTimeOut;
    // Checked before the cast to u32, where -1 would turn into 4294967295.
    if (iLen <= 0)
        return -1;
    // The socket is connected to m_struRemote.
    return SendToWithTimeout(m_iSocket, nullptr, pBuf, (u32)iLen, 3);
}

// Either handle may still be invalid here, when OpenEx or Accept failed or was not called;
// CloseSocket skips such a handle.
CTransmitterPrivateTcp::~CTransmitterPrivateTcp()
{
    CloseSocket(m_iAcceptSocket, TRUE);
    CloseSocket(m_iListenSocket, TRUE);
}

// Only gets the listening socket ready and returns without waiting for the client. Accept takes
// the connection later, and SendPacket returns -1 until then.
i32 CTransmitterPrivateTcp::OpenEx(const RTP_SESSION_PARAM* pInfo)
{
    if (pInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterPrivateTcp::OpenEx, pInfo == NULL");
        return -1;
    }
    // Kept for Accept, which compares each incoming peer with it.
    m_struClient = pInfo->struRemoteAddr;
    m_iListenSocket = ZEM_CreateSocket(pInfo->struRemoteAddr.wFamily, ZEM_SOCK_STREAM, 0);
    if (m_iListenSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterPrivateTcp::OpenEx, ZEM_CreateSocket, SysError[%d]",
                  ZEM_GetSystemLastError());
        return -1;
    }
    if (ZEM_SetReuseAddr(m_iListenSocket, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterPrivateTcp::OpenEx, ZEM_SetReuseAddr, SysError[%d]",
                  ZEM_GetSystemLastError());
        CloseSocket(m_iListenSocket, FALSE);
        return -1;
    }
    if (ZEM_SetTimeOut(m_iListenSocket, 5000, 5000) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterPrivateTcp::OpenEx, ZEM_SetTimeOut, SysError[%d]",
                  ZEM_GetSystemLastError());
        CloseSocket(m_iListenSocket, FALSE);
        return -1;
    }
    ZEM_LingerOn(m_iListenSocket, 0);
    ZEM_ADDR_T stAny;
    memset(&stAny, 0, sizeof(stAny));
    // Address 0 is the IPv4 wildcard: the port is bound on all local interfaces and not on one
    // address.
    ZEM_MakeAddr4(0, (u16)pInfo->dwServerPort, &stAny);
    if (ZEM_Bind(m_iListenSocket, &stAny) != 0)
    {
        CloseSocket(m_iListenSocket, FALSE);
        Log_Write(LOG_LEVEL_ERR, "Server: Private TCP, bind port[%d] failed", (i32)pInfo->dwServerPort);
        return -1;
    }
    if (ZEM_Listen(m_iListenSocket, 5) != 0)
    {
        CloseSocket(m_iListenSocket, FALSE);
        Log_Write(LOG_LEVEL_ERR, "Server: Private TCP, listen failed");
        return -1;
    }
    return 0;
}

// Polls the listener up to 30 times, 200 ms apart (30 * 200 ms = 6 s), then puts both sockets into
// blocking mode and sets the options of the accepted one. If a client was accepted earlier, the
// loop is skipped and only the socket modes and options are set again.
i32 CTransmitterPrivateTcp::Accept()
{
    // Without this a single ZEM_Accept could block and the count of tries would no longer limit
    // the wait.
    if (ZEM_SetNonBlock(m_iListenSocket, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Icoctl failed 1. this=%#x", 0u);
        return -1;
    }
    for (i32 iTry = 1; iTry <= 30 && m_iAcceptSocket == ZEM_INVALID_SOCKET; ++iTry)
    {
        ZEM_ADDR_T stPeer;
        memset(&stPeer, 0, sizeof(stPeer));
        ZEM_SOCKET s = ZEM_Accept(m_iListenSocket, &stPeer, 0);
        if (s != ZEM_INVALID_SOCKET)
        {
            // The port is open to other hosts as well, so only the host that made the RTSP session
            // is taken.
            if (SameHost(stPeer, m_struClient))
            {
                m_iAcceptSocket = s;
                break;
            }
            Log_Write(LOG_LEVEL_ERR, "Private TCP: connection from another address refused. this=%#x", 0u);
            // A refused peer uses up one try; the listener stays open for the right client.
            ZEM_CloseSocket(s, TRUE);
        }
        else if (iTry >= 27)
        {
            // Only tries 27 to 30 are logged, since an empty poll is normal while the client is
            // still connecting.
            Log_Write(LOG_LEVEL_ERR, "Private TCP: Accept failed. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        }
        ZEM_Sleep(200);
    }
    if (m_iAcceptSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Accept over time. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        return -1;
    }
    // Set explicitly because platforms differ on whether an accepted socket inherits the
    // listener's non-blocking mode. An error return from here on leaves m_iAcceptSocket set, and
    // the destructor releases it.
    if (ZEM_SetNonBlock(m_iAcceptSocket, FALSE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Icoctl failed 2. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        return -1;
    }
    if (ZEM_SetNonBlock(m_iListenSocket, FALSE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Icoctl failed 3. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        return -1;
    }
    if (ZEM_SetTimeOut(m_iAcceptSocket, 5000, 5000) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Set sock timeout failed. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        return -1;
    }
    if (ZEM_SetReuseAddr(m_iAcceptSocket, TRUE) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Set SO_REUSEADDR failed. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        return -1;
    }
    if (ZEM_LingerOn(m_iAcceptSocket, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Private TCP: Set SO_LINGER failed. SysErr=%d, this=%#x", ZEM_GetSystemLastError(), 0u);
        return -1;
    }
    return 0;
}

// The caller's timeout has no effect here; the wait passed on is fixed at 3000.
i32 CTransmitterPrivateTcp::SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut)
{
    (void)dwTimeOut;
    if (iLen <= 0 || m_iAcceptSocket == ZEM_INVALID_SOCKET)
        return -1;
    return SendWithTimeout(m_iAcceptSocket, pBuf, (u32)iLen, 3000);
}

// Takes over the handle and lock of the RTSP connection without owning them. The options set here
// belong to the socket, so they also apply to the RTSP responses sent on it.
i32 CTransmitterRtpOverRtsp::OpenEx(const RTP_SESSION_PARAM* pInfo)
{
    if (pInfo == nullptr)
        return -1;
    m_iSocket = pInfo->iRtspSocket;
    m_pSendLock = pInfo->pRtspSendLock;
    m_dwRtpChannel = pInfo->byInterleavedRtp;
    m_dwRtcpChannel = pInfo->byInterleavedRtcp;
    ZEM_SetBuffSize(m_iSocket, 2097152, 2097152);
    ZEM_SetNonBlock(m_iSocket, TRUE);
    // Turns off Nagle's algorithm, which could hold back a small packet until earlier data is
    // acknowledged.
    ZEM_SetNoDelay(m_iSocket, TRUE);
    return 0;
}

// Adds no framing: pBuf goes out exactly as passed, so the "$" header must already be in it.
i32 CTransmitterRtpOverRtsp::SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut)
{
    if (iLen <= 0)
        return -1;
    // Without a lock the caller has to keep other writers off the connection.
    if (m_pSendLock == nullptr)
        return SendWithTimeout(m_iSocket, pBuf, (u32)iLen, dwTimeOut);
    // Held for the whole send. A response written into the middle of a packet would make the
    // receiver lose the packet boundaries in the stream.
    zem::zem_guard guard(*m_pSendLock);
    return SendWithTimeout(m_iSocket, pBuf, (u32)iLen, dwTimeOut);
}

CTransmitterMcast::~CTransmitterMcast()
{
    CloseSocket(m_iSocket, FALSE);
}

// Picks the group address, checks it against the local one, then binds, joins and connects. A
// failure after the socket is created closes it again.
i32 CTransmitterMcast::OpenEx(const RTP_SESSION_PARAM* pInfo)
{
    if (pInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, pInfo == NULL");
        return -1;
    }
    m_stParam = *pInfo;
    // The conference text belongs to the caller. Clearing the pointer in the copy keeps GetParam
    // from handing out one that may outlive its text, so the test below has to ask pInfo.
    m_stParam.pConference = nullptr;
    m_struLocal = pInfo->struLocalAddr;
    m_struMCast = pInfo->struRemoteAddr;
    // The group text of a host-made session; a SETUP's group is the remote address.
    if ((pInfo->pConference != nullptr || pInfo->szMCastAddr[0] != '\0') && m_stParam.szMCastAddr[0] != '\0')
    {
        // Overwrites the remote address copied above with the group text and wMCastPort.
        if (Pellum_MakeAddr(ZEM_AF_INET, m_stParam.szMCastAddr, pInfo->wMCastPort, &m_struMCast) != 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, Pellum_MakeAddr, Failed");
            return -1;
        }
    }
    // This mix gets a message of its own; the next check refuses the remaining mismatches, so both
    // families are equal after it.
    if (m_struLocal.wFamily == ZEM_AF_INET6 && m_struMCast.wFamily == ZEM_AF_INET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, ZEM_GetAddrType == AF_INET");
        return -1;
    }
    if (m_struLocal.wFamily != m_struMCast.wFamily)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, ZEM_GetAddrType, Failed");
        return -1;
    }
    m_iSocket = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    if (m_iSocket == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, ZEM_CreateSocket, Failed, SysError[%d]",
                  ZEM_GetSystemLastError());
        return -1;
    }
    // Multicast datagrams have a TTL of 1 by default and would not pass the first router.
    ZEM_SetMultiCastTTL(m_iSocket, 127);
    ZEM_SetReuseAddr(m_iSocket, TRUE);
    if (ZEM_Bind(m_iSocket, &m_struLocal) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, ZEM_Bind, Failed , SysError[%d]", ZEM_GetSystemLastError());
        CloseSocket(m_iSocket, FALSE);
        return -1;
    }
    if (ZEM_JoinMultiCastGroup(m_iSocket, &m_struLocal, &m_struMCast) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, ZEM_JoinMultiCastGroup, Failed, SysError[%d]",
                  ZEM_GetSystemLastError());
        CloseSocket(m_iSocket, FALSE);
        return -1;
    }
    if (Connect() != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::OpenEx, Connect, Failed, SysError[%d]", ZEM_GetSystemLastError());
        CloseSocket(m_iSocket, FALSE);
        return -1;
    }
    return 0;
}

// Sends nothing, as the socket is a datagram one; it only fixes the group as the peer. OpenEx must
// have set the socket and m_struMCast first.
i32 CTransmitterMcast::Connect()
{
    return ZEM_ConnectWithTimeOut(m_iSocket, &m_struMCast, 5000);
}

// Waits until the socket can take data, then sends one datagram. Returns the result of ZEM_SendTo,
// or -1 on a bad length or when the wait fails.
i32 CTransmitterMcast::SendPacket(const char* pBuf, i32 iLen, u32 dwTimeOut)
{
    if (iLen <= 0)
        return -1;
    // A timeout of 0 means 5000 ms here and not "do not wait".
    u32 dwWait = dwTimeOut == 0 ? 5000 : dwTimeOut;
    ZEM_FD_SET_T stWrite;
    ZEM_FdZero(&stWrite);
    ZEM_FdSet(m_iSocket, &stWrite);
    ZEM_TIMEVAL_T tv;
    tv.tv_sec = (i32)(dwWait / 1000);
    // The part below a second goes in as microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000.
    tv.tv_usec = (i32)((dwWait % 1000) * 1000);
    // 0 is a timeout and a negative value an error; both drop the packet.
    if (ZEM_Select(0, nullptr, &stWrite, nullptr, &tv) <= 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::SendPacket, Timeout, SendLen[%d], SysError[%d]", iLen,
                  ZEM_GetSystemLastError());
        return -1;
    }
    i32 iRet = ZEM_SendTo(m_iSocket, pBuf, iLen, &m_struMCast);
    if (iRet < 0)
        Log_Write(LOG_LEVEL_ERR, "CTransmitterMcast::SendPacket, Failed, SendLen[%d], SysError[%d]", iLen,
                  ZEM_GetSystemLastError());
    return iRet;
}

} // namespace Ostrix
