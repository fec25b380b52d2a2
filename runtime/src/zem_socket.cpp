// Sockets over POSIX: life, data, options, multicast and the select-style wait
// built on poll.
#include "zem_socket.h"
#include "zem_error.h"
#include "zem_asyncio.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

// Wraps POSIX sockets in calls that take a ZEM_SOCKET, which carries the descriptor number, and
// report most failures as ZEM_ERROR with errno translated into a stored last error. Timed work
// rests on ZEM_Select, which turns up to three socket sets into one poll list and cuts each set
// down to its ready sockets. ZEM_SelectEx also writes the time left back into the caller's record.
// MoveN relies on that to spend one time-out over many rounds for ZEM_Sendn and ZEM_Recvn.
bool g_bNetworkStarted = false;

// Undoes the cast from descriptor to ZEM_SOCKET made in ZEM_CreateSocket and ZEM_Accept.
inline int Fd(ZEM_SOCKET s)
{
    return (int)(intptr_t)s;
}

// Call it straight after the failed system call, before anything else can change errno.
inline i32 Fail()
{
    ZEM_SetSystemLastErrorFromErrno(errno);
    return ZEM_ERROR;
}

// A result of 0 or more passes through unchanged; a negative one becomes ZEM_ERROR with the last
// error set.
inline i32 SysResult(int iRet)
{
    return iRet < 0 ? Fail() : iRet;
}

// Uses the monotonic clock, so setting the wall clock neither stretches nor cuts a running
// time-out.
u64 NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000u + (u64)ts.tv_nsec / 1000000u;
}

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
void MsToTv(u32 dwMs, ZEM_TIMEVAL_T* pTv)
{
    pTv->tv_sec = (i32)(dwMs / 1000);
    pTv->tv_usec = (i32)((dwMs % 1000) * 1000);
}

// Rounds down, so a remainder below one millisecond counts as nothing left.
inline i64 LeftMs(const ZEM_TIMEVAL_T* pTv)
{
    return (i64)pTv->tv_sec * 1000 + pTv->tv_usec / 1000;
}

int SysFamily(i32 iFamily)
{
    if (iFamily == ZEM_AF_INET6)
        return AF_INET6;
    return iFamily;   // 0 and 2 are the same everywhere
}

i32 SetIntOpt(ZEM_SOCKET s, int iLevel, int iOpt, int iValue)
{
    return SysResult(setsockopt(Fd(s), iLevel, iOpt, &iValue, sizeof(iValue)));
}

// The caller's value is written only on success.
i32 GetIntOpt(ZEM_SOCKET s, int iLevel, int iOpt, u32* pdwValue)
{
    if (pdwValue == NULL)
    {
        ZEM_SetSystemLastError(ZEM_WSAEFAULT);
        return ZEM_ERROR;
    }
    int iValue = 0;
    socklen_t len = sizeof(iValue);
    if (getsockopt(Fd(s), iLevel, iOpt, &iValue, &len) != 0)
        return Fail();
    *pdwValue = (u32)iValue;
    return ZEM_OK;
}

// Returns above 0 when the socket is ready, 0 on time-out and below 0 on failure. The time waited
// is taken off *pTv, so a caller can pass the same record again for the next wait; a null pTv
// waits without limit.
i32 WaitOne(ZEM_SOCKET s, bool bWrite, ZEM_TIMEVAL_T* pTv)
{
    ZEM_FD_SET_T set;
    ZEM_FdZero(&set);
    ZEM_FdSet(s, &set);
    i32 r = bWrite ? ZEM_SelectEx(Fd(s) + 1, NULL, &set, NULL, pTv)
                   : ZEM_SelectEx(Fd(s) + 1, &set, NULL, NULL, pTv);
    if (r > 0 && !ZEM_FdIsSet(s, &set))
        r = 0;
    return r;
}

i32 Membership(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal, const ZEM_ADDR_T* pGroup, bool bJoin)
{
    if (pLocal == NULL || pGroup == NULL)
        return ZEM_ERROR;
    if (pGroup->wFamily == ZEM_AF_INET)
    {
        ip_mreq mreq;
        memset(&mreq, 0, sizeof(mreq));
        // Both addresses are copied without swapping bytes, so dwAddr4 has to be in network order
        // already.
        mreq.imr_multiaddr.s_addr = pGroup->dwAddr4;
        mreq.imr_interface.s_addr = pLocal->dwAddr4;
        return SysResult(setsockopt(Fd(s), IPPROTO_IP, bJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                                    &mreq, sizeof(mreq)));
    }
    if (pGroup->wFamily == ZEM_AF_INET6)
    {
        ipv6_mreq mreq;
        memset(&mreq, 0, sizeof(mreq));
        memcpy(&mreq.ipv6mr_multiaddr, pGroup->byAddr6, 16);
        // The kernel wants an interface index here, not an address; 0 leaves the choice of
        // interface to the system.
        mreq.ipv6mr_interface = pGroup->dwAddr4;
        return SysResult(setsockopt(Fd(s), IPPROTO_IPV6, bJoin ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                                    &mreq, sizeof(mreq)));
    }
    return ZEM_ERROR;
}

} // namespace

i32 ZEM_InitNetwork(void)
{
    // Nothing to start on this system; the flag keeps the start/stop pairing.
    g_bNetworkStarted = true;
    return ZEM_OK;
}

i32 ZEM_FiniNetwork(void)
{
    g_bNetworkStarted = false;
    return ZEM_OK;
}

ZEM_SOCKET ZEM_CreateSocket(i32 iFamily, i32 iType, i32 iProtocol)
{
    // Close-on-exec is set in the same call, so a program started by another thread cannot inherit
    // the descriptor in between.
    int fd = socket(SysFamily(iFamily), iType | SOCK_CLOEXEC, iProtocol);
    if (fd < 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return ZEM_INVALID_SOCKET;
    }
    if (iFamily == ZEM_AF_INET6)
    {
        // IPv6 sockets serve IPv6 only, so that an IPv4 and an IPv6 socket can
        // bind the same port side by side.
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    }
    return (ZEM_SOCKET)fd;
}

i32 ZEM_Bind(ZEM_SOCKET s, const ZEM_ADDR_T* pAddr)
{
    sockaddr_storage ss;
    u32 len = 0;
    if (ZEM_AddrToSys(pAddr, &ss, &len) != 0)
    {
        ZEM_SetSystemLastError(pAddr == NULL ? ZEM_WSAEFAULT : ZEM_WSAEAFNOSUPPORT);
        return ZEM_ERROR;
    }
    return SysResult(bind(Fd(s), (sockaddr*)&ss, len));
}

i32 ZEM_Listen(ZEM_SOCKET s, i32 iBacklog)
{
    return SysResult(listen(Fd(s), iBacklog));
}

// With a finite time-out it first waits for the listener to become readable, and returns
// ZEM_INVALID_SOCKET if no connection arrives in time. With ZEM_INFINITE it goes straight to
// accept4.
ZEM_SOCKET ZEM_Accept(ZEM_SOCKET s, ZEM_ADDR_T* pPeer, u32 dwTimeOut)
{
    if (dwTimeOut != ZEM_INFINITE)
    {
        ZEM_TIMEVAL_T tv;
        MsToTv(dwTimeOut, &tv);
        if (WaitOne(s, false, &tv) <= 0)
            return ZEM_INVALID_SOCKET;
    }
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    // The accepted socket takes the listener's non-blocking mode.
    int lflags = fcntl(Fd(s), F_GETFL, 0);
    // On Linux accept4 does not hand on the listener's O_NONBLOCK, so it has to be asked for here.
    // If the flags cannot be read, the new socket is blocking.
    int aflags = SOCK_CLOEXEC | ((lflags >= 0 && (lflags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0);
    int fd;
    do
        fd = accept4(Fd(s), pPeer ? (sockaddr*)&ss : NULL, pPeer ? &len : NULL, aflags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return ZEM_INVALID_SOCKET;
    }
    if (pPeer != NULL && ZEM_AddrFromSys(&ss, len, pPeer) != 0)
        ZEM_MakeAddr(&ss, len, pPeer);
    return (ZEM_SOCKET)fd;
}

// ZEM_INFINITE uses a plain connect in the socket's current mode. Otherwise the socket is made
// non-blocking, the connect is started, the wait is limited by ZEM_Select, and the socket is put
// back to blocking on each way out.
i32 ZEM_ConnectWithTimeOut(ZEM_SOCKET s, const ZEM_ADDR_T* pAddr, u32 dwTimeOut)
{
    if (pAddr == NULL)
        return ZEM_ERROR;
    sockaddr_storage ss;
    u32 len = 0;
    if (ZEM_AddrToSys(pAddr, &ss, &len) != 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEAFNOSUPPORT);
        return ZEM_ERROR;
    }
    if (dwTimeOut == ZEM_INFINITE)
        return SysResult(connect(Fd(s), (sockaddr*)&ss, len));

    ZEM_SetNonBlock(s, TRUE);
    int r = connect(Fd(s), (sockaddr*)&ss, len);
    // Success is tested first, as errno means nothing then. EINPROGRESS is the normal answer for a
    // handshake still under way, so it goes on to the wait.
    if (r == 0 || (errno != EINPROGRESS && errno != EAGAIN))
    {
        // Saved because the fcntl calls in ZEM_SetNonBlock can overwrite errno.
        int saved = errno;
        ZEM_SetNonBlock(s, FALSE);
        if (r == 0)
            return ZEM_OK;
        ZEM_SetSystemLastErrorFromErrno(saved);
        return ZEM_ERROR;
    }

    u32 dwError = 0;
    ZEM_FD_SET_T set;
    ZEM_FdZero(&set);
    ZEM_FdSet(s, &set);
    ZEM_TIMEVAL_T tv;
    MsToTv(dwTimeOut, &tv);
    i32 w = ZEM_Select(Fd(s) + 1, NULL, &set, NULL, &tv);
    if (w < 0)
        dwError = ZEM_GetSystemLastError();
    else if (w == 0 || !ZEM_FdIsSet(s, &set))
        dwError = ZEM_WSAETIMEDOUT;
    else
    {
        // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the errno value of the failure.
        int iPending = 0;
        socklen_t plen = sizeof(iPending);
        if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &iPending, &plen) != 0)
            dwError = ZEM_TranslateErrno(errno);
        else if (iPending != 0)
            dwError = ZEM_TranslateErrno(iPending);
    }
    ZEM_SetNonBlock(s, FALSE);
    if (dwError != 0)
    {
        // Stored after the mode change, which may set a last error of its own.
        ZEM_SetSystemLastError(dwError);
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

i32 ZEM_ShutDown(ZEM_SOCKET s, i32 iHow)
{
    // Values other than ZEM_SD_RECEIVE and ZEM_SD_SEND close both directions.
    int how = iHow == ZEM_SD_RECEIVE ? SHUT_RD : iHow == ZEM_SD_SEND ? SHUT_WR : SHUT_RDWR;
    return SysResult(shutdown(Fd(s), how));
}

i32 ZEM_CloseSocket(ZEM_SOCKET s, BOOL bShutDown)
{
    // Pending asynchronous operations complete with 995 before the number is
    // free.
    ZEM_AsyncIO_OnSocketClose(s);
    // Shutdown ends the connection itself, even if a duplicate descriptor still refers to it;
    // close gives up just this descriptor.
    if (bShutDown)
        shutdown(Fd(s), SHUT_RDWR);
    // Not repeated on EINTR as the other calls are: Linux has freed the number by then, and a
    // second close could hit a descriptor just opened by another thread.
    return SysResult(close(Fd(s)));
}

// May send fewer than iLen bytes, so the caller has to check the count. MSG_NOSIGNAL turns a
// broken connection into an EPIPE failure instead of a SIGPIPE signal, which by default ends the
// process.
i32 ZEM_Send(ZEM_SOCKET s, const void* pBuf, i32 iLen)
{
    if (iLen < 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    ssize_t r;
    do
        r = send(Fd(s), pBuf, (size_t)iLen, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : (i32)r;
}

// MSG_DONTWAIT applies to this call alone and leaves the socket's mode as it is. A full send
// buffer comes back as a failure, not as 0.
i32 ZEM_SendNoWait(ZEM_SOCKET s, const void* pBuf, i32 iLen)
{
    if (iLen < 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    ssize_t r;
    do
        r = send(Fd(s), pBuf, (size_t)iLen, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : (i32)r;
}

// Sends several buffers in order with one system call. The count is checked first because the
// vector below is a fixed array of ZEM_SEND_VEC_MAX entries.
i32 ZEM_SendNoWaitV(ZEM_SOCKET s, const ZEM_SEND_VEC_T* aVec, i32 iCount)
{
    if (aVec == nullptr || iCount < 1 || iCount > ZEM_SEND_VEC_MAX)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    iovec aIov[ZEM_SEND_VEC_MAX];
    u64 qwTotal = 0;
    for (i32 i = 0; i < iCount; i++)
    {
        aIov[i].iov_base = const_cast<void*>(aVec[i].pBuf);
        aIov[i].iov_len = aVec[i].dwLen;
        qwTotal += aVec[i].dwLen;
    }
    // The byte count is returned as i32, so the total must fit. Two buffers of 0x40000000 bytes
    // add up to 0x80000000 and are refused; the 64-bit sum keeps this from wrapping. It also makes
    // the length cast in the one-buffer case below lossless.
    if (qwTotal > 0x7FFFFFFFu)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    // One buffer: the plain send, which the kernel takes without a message
    // header and vector to copy in.
    if (iCount == 1)
        return ZEM_SendNoWait(s, aVec[0].pBuf, (i32)aVec[0].dwLen);
    msghdr stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.msg_iov = aIov;
    stMsg.msg_iovlen = (size_t)iCount;
    ssize_t r;
    // The kernel may take only part of the total and stop in the middle of a buffer; the caller
    // has to resume from the byte count.
    do
        r = sendmsg(Fd(s), &stMsg, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : (i32)r;
}

// On a stream, 0 for a non-zero iLen means the peer has finished sending, not that data is late.
i32 ZEM_Recv(ZEM_SOCKET s, void* pBuf, i32 iLen)
{
    if (iLen < 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    ssize_t r;
    do
        r = recv(Fd(s), pBuf, (size_t)iLen, 0);
    while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : (i32)r;
}

// No data waiting is a failure with the last error set, which keeps it apart from the 0 of a
// finished stream.
i32 ZEM_RecvNoWait(ZEM_SOCKET s, void* pBuf, i32 iLen)
{
    if (iLen < 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    ssize_t r;
    do
        r = recv(Fd(s), pBuf, (size_t)iLen, MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : (i32)r;
}

i32 ZEM_SendTo(ZEM_SOCKET s, const void* pBuf, i32 iLen, const ZEM_ADDR_T* pTo)
{
    sockaddr_storage ss;
    u32 len = 0;
    if (iLen < 0 || ZEM_AddrToSys(pTo, &ss, &len) != 0)
    {
        // Repeats the tests above to tell a bad length or null address from an address that could
        // not be converted.
        ZEM_SetSystemLastError(iLen < 0 || pTo == NULL ? ZEM_WSAEINVAL : ZEM_WSAEAFNOSUPPORT);
        return ZEM_ERROR;
    }
    ssize_t r;
    do
        r = sendto(Fd(s), pBuf, (size_t)iLen, MSG_NOSIGNAL, (sockaddr*)&ss, len);
    while (r < 0 && errno == EINTR);
    return r < 0 ? Fail() : (i32)r;
}

i32 ZEM_RecvFrom(ZEM_SOCKET s, void* pBuf, i32 iLen, ZEM_ADDR_T* pFrom)
{
    if (iLen < 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    sockaddr_storage ss;
    iovec iov;
    iov.iov_base = pBuf;
    iov.iov_len = (size_t)iLen;
    // recvmsg is used because it reports in msg_flags whether the datagram was cut, which recvfrom
    // does not.
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = pFrom ? &ss : NULL;
    msg.msg_namelen = pFrom ? sizeof(ss) : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t r;
    do
        r = recvmsg(Fd(s), &msg, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return Fail();
    // An address that cannot be converted is zeroed, so the caller does not read an old one. This
    // happens before the length check, so the sender is filled in for a cut datagram too.
    if (pFrom != NULL && ZEM_AddrFromSys(&ss, msg.msg_namelen, pFrom) != 0)
        memset(pFrom, 0, sizeof(*pFrom));
    // A datagram longer than the buffer is cut by the kernel: report it as
    // too long (the buffer holds its first iLen bytes).
    if ((msg.msg_flags & MSG_TRUNC) != 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEMSGSIZE);
        return ZEM_ERROR;
    }
    return (i32)r;
}

namespace
{

// The time-out as the wait record, or NULL for ZEM_INFINITE.
ZEM_TIMEVAL_T* TimeOutTv(u32 dwTimeOut, ZEM_TIMEVAL_T* pTv)
{
    if (dwTimeOut == ZEM_INFINITE)
        return NULL;
    MsToTv(dwTimeOut, pTv);
    return pTv;
}

// Moves iLen bytes, one non-blocking call fnMove(count) per readiness of the
// socket (bWrite: for sending), until done, a failure or the time-out (last
// error ZEM_WSAETIMEDOUT). Returns the count moved; *pbFailed tells a failed
// wait or call (a failed call sets its own last error).
template <class F> i32 MoveN(ZEM_SOCKET s, i32 iLen, u32 dwTimeOut, bool bWrite, F fnMove, bool* pbFailed)
{
    i32 count = 0;
    ZEM_TIMEVAL_T tv;
    // One record serves all rounds, since WaitOne takes the time used off it. From 1000 ms, waits
    // of 300 and 500 leave 200 for the rest.
    ZEM_TIMEVAL_T* pTv = TimeOutTv(dwTimeOut, &tv);
    *pbFailed = false;
    while (count < iLen)
    {
        i32 w = WaitOne(s, bWrite, pTv);
        if (w < 0)
        {
            *pbFailed = true;
            break;
        }
        if (w > 0)
        {
            // Never block inside the round: a blocking call for the rest
            // would wait past the time-out for a peer that stopped.
            ssize_t r;
            do
                r = fnMove(count);
            while (r < 0 && errno == EINTR);
            // The socket was reported ready but had nothing to give or no room after all; this
            // counts as no progress and the loop waits again.
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                r = 0;
            else if (r < 1)
            {
                // A result of 0 also ends the move as failed, but there errno holds nothing
                // useful, so the last error is left to fnMove.
                if (r < 0)
                    ZEM_SetSystemLastErrorFromErrno(errno);
                *pbFailed = true;
                break;
            }
            count += (i32)r;
        }
        // Checked after the move, so a transfer that finishes in the last millisecond is not
        // called late. A time-out of 0 still gets one poll and, if the socket is ready, one move.
        // *pbFailed stays false here.
        if (count < iLen && pTv != NULL && LeftMs(pTv) <= 0)
        {
            ZEM_SetSystemLastError(ZEM_WSAETIMEDOUT);
            break;
        }
    }
    return count;
}

} // namespace

// Returns the number of bytes sent; a count below iLen means a time-out or a failure, and the last
// error tells which.
i32 ZEM_Sendn(ZEM_SOCKET s, const void* pBuf, i32 iLen, u32 dwTimeOut)
{
    const u8* p = (const u8*)pBuf;
    bool bFailed;
    // A failed round still reports the bytes sent before it.
    return MoveN(
        s, iLen, dwTimeOut, true,
        [&](i32 iDone) { return send(Fd(s), p + iDone, (size_t)(iLen - iDone), MSG_NOSIGNAL | MSG_DONTWAIT); },
        &bFailed);
}

// A time-out returns the bytes received so far, while a failure or a closed stream returns
// ZEM_ERROR even if some arrived. Of 100 wanted, 40 and then silence gives 40; 40 and then a close
// gives ZEM_ERROR.
i32 ZEM_Recvn(ZEM_SOCKET s, void* pBuf, i32 iLen, u32 dwTimeOut)
{
    u8* p = (u8*)pBuf;
    bool bFailed;
    i32 count = MoveN(
        s, iLen, dwTimeOut, false,
        [&](i32 iDone) {
            ssize_t r = recv(Fd(s), p + iDone, (size_t)(iLen - iDone), MSG_DONTWAIT);
            // MoveN sets no last error for a result of 0, so the end of the stream is recorded
            // here.
            if (r == 0)
                ZEM_SetSystemLastError(ZEM_WSAECONNRESET);
            return r;
        },
        &bFailed);
    return bFailed ? ZEM_ERROR : count;
}

// Waits once and then makes one receive, so it can return fewer than iLen bytes.
i32 ZEM_RecvWithTimeOut(ZEM_SOCKET s, void* pBuf, i32 iLen, u32 dwTimeOut)
{
    ZEM_TIMEVAL_T tv;
    i32 w = WaitOne(s, false, TimeOutTv(dwTimeOut, &tv));
    if (w <= 0)
    {
        if (w == 0)
            ZEM_SetSystemLastError(ZEM_WSAETIMEDOUT);
        return ZEM_ERROR;
    }
    i32 r = ZEM_Recv(s, pBuf, iLen);
    // The 0 of a closed stream is folded into ZEM_ERROR, so a result other than ZEM_ERROR is at
    // least 1.
    return r < 1 ? ZEM_ERROR : r;
}

i32 ZEM_SetNonBlock(ZEM_SOCKET s, BOOL bOn)
{
    int flags = fcntl(Fd(s), F_GETFL, 0);
    if (flags < 0)
        return Fail();
    // Changes one bit and keeps the other status flags, since F_SETFL replaces them together. If
    // the mode is already right, the second system call is skipped.
    int want = bOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (want == flags)
        return 0;
    return SysResult(fcntl(Fd(s), F_SETFL, want));
}

i32 ZEM_SetReuseAddr(ZEM_SOCKET s, BOOL bOn)
{
    return SetIntOpt(s, SOL_SOCKET, SO_REUSEADDR, bOn ? 1 : 0);
}

i32 ZEM_SetBroadcast(ZEM_SOCKET s)
{
    return SetIntOpt(s, SOL_SOCKET, SO_BROADCAST, 1);
}

// On sends small writes at once instead of holding them back to be joined with later ones.
i32 ZEM_SetNoDelay(ZEM_SOCKET s, BOOL bOn)
{
    return SetIntOpt(s, IPPROTO_TCP, TCP_NODELAY, bOn ? 1 : 0);
}

// Makes close wait up to wSeconds for unsent data to go out. With 0, close drops that data and
// resets the connection.
i32 ZEM_LingerOn(ZEM_SOCKET s, u16 wSeconds)
{
    linger l;
    l.l_onoff = 1;
    l.l_linger = wSeconds;
    return SysResult(setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof(l)));
}

// Close returns at once again, and the kernel goes on sending what is left in the background.
i32 ZEM_LingerOff(ZEM_SOCKET s)
{
    linger l;
    l.l_onoff = 0;
    l.l_linger = 0;
    return SysResult(setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof(l)));
}

i32 ZEM_SetTTL(ZEM_SOCKET s, u32 dwValue) { return SetIntOpt(s, IPPROTO_IP, IP_TTL, (int)dwValue); }
i32 ZEM_GetTTL(ZEM_SOCKET s, u32* pdwValue) { return GetIntOpt(s, IPPROTO_IP, IP_TTL, pdwValue); }
i32 ZEM_SetTOS(ZEM_SOCKET s, u32 dwValue) { return SetIntOpt(s, IPPROTO_IP, IP_TOS, (int)dwValue); }
i32 ZEM_GetTOS(ZEM_SOCKET s, u32* pdwValue) { return GetIntOpt(s, IPPROTO_IP, IP_TOS, pdwValue); }
i32 ZEM_SetTTL6(ZEM_SOCKET s, u32 dwValue) { return SetIntOpt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, (int)dwValue); }
i32 ZEM_GetTTL6(ZEM_SOCKET s, u32* pdwValue) { return GetIntOpt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, pdwValue); }
// Multicast has its own hop limit, so ZEM_SetTTL does not change it.
i32 ZEM_SetMultiCastTTL(ZEM_SOCKET s, u32 dwValue) { return SetIntOpt(s, IPPROTO_IP, IP_MULTICAST_TTL, (int)dwValue); }
i32 ZEM_SetMultiCastTTL6(ZEM_SOCKET s, u32 dwValue) { return SetIntOpt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, (int)dwValue); }

// Picks the interface for outgoing IPv4 multicast by its local address, in network order; joining
// a group does not set this.
i32 ZEM_SetMultiCastIf(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal)
{
    if (pLocal == NULL || pLocal->wFamily != ZEM_AF_INET)
        return ZEM_ERROR;
    in_addr a;
    a.s_addr = pLocal->dwAddr4;
    return SysResult(setsockopt(Fd(s), IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)));
}

i32 ZEM_IoCtl(ZEM_SOCKET s, u32 dwCmd, u32* pdwArg)
{
    if (pdwArg == NULL)
    {
        ZEM_SetSystemLastError(ZEM_WSAEFAULT);
        return ZEM_ERROR;
    }
    // Takes the command as either the ZEM_ constant or the system's own. Any non-zero argument
    // turns non-blocking mode on.
    if (dwCmd == ZEM_FIONBIO || dwCmd == (u32)FIONBIO)
        return ZEM_SetNonBlock(s, *pdwArg != 0);
    if (dwCmd == ZEM_FIONREAD || dwCmd == (u32)FIONREAD)
    {
        int n = 0;
        if (ioctl(Fd(s), FIONREAD, &n) != 0)
            return Fail();
        *pdwArg = (u32)n;
        return ZEM_OK;
    }
    ZEM_SetSystemLastError(ZEM_WSAEINVAL);
    return ZEM_ERROR;
}

// A size of 0 leaves that buffer alone. Both sizes are tried even if the first fails, so ZEM_ERROR
// can mean that one of them was still applied.
i32 ZEM_SetBuffSize(ZEM_SOCKET s, u32 dwSendSize, u32 dwRecvSize)
{
    i32 ret = ZEM_OK;
    if (dwRecvSize != 0 && SetIntOpt(s, SOL_SOCKET, SO_RCVBUF, (int)dwRecvSize) != 0)
        ret = ZEM_ERROR;
    if (dwSendSize != 0 && SetIntOpt(s, SOL_SOCKET, SO_SNDBUF, (int)dwSendSize) != 0)
        ret = ZEM_ERROR;
    return ret;
}

// Linux doubles a requested size for its own bookkeeping, so a buffer set to 65536 can read back
// as 131072.
i32 ZEM_GetBuffSize(ZEM_SOCKET s, u32* pdwSendSize, u32* pdwRecvSize)
{
    i32 ret = ZEM_OK;
    if (pdwRecvSize != NULL && GetIntOpt(s, SOL_SOCKET, SO_RCVBUF, pdwRecvSize) != 0)
        ret = ZEM_ERROR;
    if (pdwSendSize != NULL && GetIntOpt(s, SOL_SOCKET, SO_SNDBUF, pdwSendSize) != 0)
        ret = ZEM_ERROR;
    return ret;
}

// Limits blocking sends and receives in the kernel, apart from the time-outs passed to the timed
// calls here. A value of 0 leaves that direction's limit unchanged and does not remove it.
i32 ZEM_SetTimeOut(ZEM_SOCKET s, u32 dwSendTimeOut, u32 dwRecvTimeOut)
{
    i32 ret = ZEM_OK;
    timeval tv;
    if (dwRecvTimeOut != 0)
    {
        tv.tv_sec = dwRecvTimeOut / 1000;
        tv.tv_usec = (dwRecvTimeOut % 1000) * 1000;
        if (setsockopt(Fd(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
            ret = Fail();
    }
    if (dwSendTimeOut != 0)
    {
        tv.tv_sec = dwSendTimeOut / 1000;
        tv.tv_usec = (dwSendTimeOut % 1000) * 1000;
        if (setsockopt(Fd(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
            ret = Fail();
    }
    return ret;
}

i32 ZEM_JoinMultiCastGroup(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal, const ZEM_ADDR_T* pGroup)
{
    return Membership(s, pLocal, pGroup, true);
}

// Has to name the same group and interface as the join it undoes.
i32 ZEM_LeaveMultiCastGroup(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal, const ZEM_ADDR_T* pGroup)
{
    return Membership(s, pLocal, pGroup, false);
}

// Waits until a listed socket is ready, then rewrites each set in place to hold only its ready
// ones, so a caller that loops must fill the sets again. When it returns ZEM_ERROR the sets are
// untouched. With no sockets at all it just sleeps for the time-out.
i32 ZEM_Select(i32 iNfds, ZEM_FD_SET_T* pRead, ZEM_FD_SET_T* pWrite,
               ZEM_FD_SET_T* pExcept, ZEM_TIMEVAL_T* pTimeOut)
{
    (void)iNfds;
    ZEM_FD_SET_T* sets[3] = {pRead, pWrite, pExcept};
    const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
    // Room for three full sets with no socket in common.
    pollfd fds[3 * ZEM_FD_SETSIZE];
    nfds_t n = 0;
    for (int k = 0; k < 3; ++k)
    {
        if (sets[k] == NULL)
            continue;
        if (sets[k]->fd_count > ZEM_FD_SETSIZE)
        {
            ZEM_SetSystemLastError(ZEM_WSAEINVAL);
            return ZEM_ERROR;
        }
        for (u32 i = 0; i < sets[k]->fd_count; ++i)
        {
            int fd = Fd(sets[k]->fd_array[i]);
            nfds_t j = 0;
            // A socket listed in several sets gets one entry with the events joined: in both read
            // and write it waits for POLLIN | POLLOUT.
            while (j < n && fds[j].fd != fd)
                ++j;
            if (j == n)
            {
                fds[n].fd = fd;
                fds[n].events = 0;
                fds[n].revents = 0;
                ++n;
            }
            fds[j].events |= wanted[k];
        }
    }

    int timeoutMs = -1;
    u64 deadline = 0;
    if (pTimeOut != NULL)
    {
        // Rounds up so the wait does not end early: 1500 us gives 2 ms, and 1 us gives 1 ms
        // instead of a poll that returns at once.
        i64 ms = (i64)pTimeOut->tv_sec * 1000 + (pTimeOut->tv_usec + 999) / 1000;
        if (ms < 0)
            ms = 0;
        // poll takes an int, so longer waits are cut to its largest value, about 24 days.
        if (ms > 0x7FFFFFFF)
            ms = 0x7FFFFFFF;
        timeoutMs = (int)ms;
        deadline = NowMs() + (u64)ms;
    }

    int r;
    for (;;)
    {
        r = poll(fds, n, timeoutMs);
        if (r >= 0 || errno != EINTR)
            break;
        if (pTimeOut != NULL)
        {
            // After a signal only the time up to the deadline is waited; restarting with the full
            // time-out could go on without end under frequent signals. Past the deadline, one last
            // poll with 0 still picks up ready sockets.
            u64 now = NowMs();
            timeoutMs = now >= deadline ? 0 : (int)(deadline - now);
        }
    }
    if (r < 0)
        return Fail();
    for (nfds_t j = 0; j < n; ++j)
    {
        // A descriptor that is not open fails the whole call before any set is changed.
        if (fds[j].revents & POLLNVAL)
        {
            ZEM_SetSystemLastError(ZEM_WSAENOTSOCK);
            return ZEM_ERROR;
        }
    }

    // Ready conditions as select reports them: errors and hang-ups make a
    // socket readable and writable; the error set also reports errors (a
    // failed non-blocking connect shows there as well).
    const short ready[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLERR | POLLHUP, POLLPRI | POLLERR};
    i32 total = 0;
    for (int k = 0; k < 3; ++k)
    {
        ZEM_FD_SET_T* pSet = sets[k];
        if (pSet == NULL)
            continue;
        // Packs the ready sockets to the front; kept cannot pass i, so no unread entry is
        // overwritten. With 4, 7, 9 listed and 4 and 9 ready, the set becomes 4, 9. After a
        // time-out each set ends up empty.
        u32 kept = 0;
        for (u32 i = 0; i < pSet->fd_count; ++i)
        {
            int fd = Fd(pSet->fd_array[i]);
            nfds_t j = 0;
            while (j < n && fds[j].fd != fd)
                ++j;
            if (j < n && (fds[j].revents & ready[k]))
                pSet->fd_array[kept++] = pSet->fd_array[i];
        }
        pSet->fd_count = kept;
        // A socket ready in two sets counts twice.
        total += (i32)kept;
    }
    return total;
}

i32 ZEM_SelectEx(i32 iNfds, ZEM_FD_SET_T* pRead, ZEM_FD_SET_T* pWrite,
                 ZEM_FD_SET_T* pExcept, ZEM_TIMEVAL_T* pTimeOut)
{
    if (pTimeOut == NULL)
        return ZEM_Select(iNfds, pRead, pWrite, pExcept, NULL);
    u64 start = NowMs();
    i32 r = ZEM_Select(iNfds, pRead, pWrite, pExcept, pTimeOut);
    i64 elapsed = (i64)(NowMs() - start);
    // Under a millisecond nothing is taken off, which keeps the record's microseconds as they
    // were.
    if (elapsed > 0)
    {
        i64 total = (i64)pTimeOut->tv_sec * 1000 + pTimeOut->tv_usec / 1000;
        // From 2 s 500000 us, a wait of 700 ms leaves 1800 ms, written back as 1 s 800000 us. This
        // is done after a failed wait as well.
        i64 left = total - elapsed;
        if (left <= 0)
        {
            pTimeOut->tv_sec = 0;
            pTimeOut->tv_usec = 0;
        }
        else
        {
            pTimeOut->tv_sec = (i32)(left / 1000);
            pTimeOut->tv_usec = (i32)((left % 1000) * 1000);
        }
    }
    return r;
}

// After ZEM_Select, being in the set means being ready. The second bound keeps the search inside
// fd_array even if fd_count is too large.
i32 ZEM_FdIsSet(ZEM_SOCKET s, const ZEM_FD_SET_T* pSet)
{
    if (pSet == NULL)
        return 0;
    for (u32 i = 0; i < pSet->fd_count && i < ZEM_FD_SETSIZE; ++i)
        if (pSet->fd_array[i] == s)
            return 1;
    return 0;
}

i32 ZEM_SocketReserved1(u32, u32, u32) { return 0; }
i32 ZEM_SocketReserved2(u32, u32, u32) { return 0; }
