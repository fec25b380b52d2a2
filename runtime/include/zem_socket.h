// Sockets: life, data, options, multicast and the select-style wait.
//
// Results are the system's (0 / -1 for most calls) with the reason in the
// system error (ZEM_GetSystemLastError), numbered as Windows Sockets codes:
// 10035 would block, 10054 reset, 10060 timed out.
// Every send is made with MSG_NOSIGNAL: a closed peer never raises SIGPIPE.
#pragma once

#include "zem_types.h"
#include "zem_addr.h"
#include "zem_time.h"   // ZEM_TIMEVAL_T: time value of the waits

// Socket types and protocols (same numbers on every system we build for).
#define ZEM_SOCK_STREAM   1
#define ZEM_SOCK_DGRAM    2
#define ZEM_SOCK_RAW      3
#define ZEM_IPPROTO_IP    0
#define ZEM_IPPROTO_TCP   6
#define ZEM_IPPROTO_UDP   17

// Directions of ZEM_ShutDown.
#define ZEM_SD_RECEIVE    0
#define ZEM_SD_SEND       1
#define ZEM_SD_BOTH       2

// Commands of ZEM_IoCtl (Windows numbering; the system's own numbers for the
// same two commands are accepted too).
#define ZEM_FIONBIO       0x8004667Eu
#define ZEM_FIONREAD      0x4004667Fu

// Socket set of the select-style wait: a count and up to 64 sockets of any
// descriptor value (no bitmap, so descriptors above 1024 are fine).
#define ZEM_FD_SETSIZE    64
typedef struct ZEM_FD_SET_T
{
    u32        fd_count;
    ZEM_SOCKET fd_array[ZEM_FD_SETSIZE];
} ZEM_FD_SET_T;

inline void ZEM_FdZero(ZEM_FD_SET_T* pSet)
{
    if (pSet != NULL)
        pSet->fd_count = 0;
}

// Adds a socket once; a full set is left as it is.
inline void ZEM_FdSet(ZEM_SOCKET s, ZEM_FD_SET_T* pSet)
{
    if (pSet == NULL)
        return;
    for (u32 i = 0; i < pSet->fd_count; ++i)
        if (pSet->fd_array[i] == s)
            return;
    if (pSet->fd_count < ZEM_FD_SETSIZE)
        pSet->fd_array[pSet->fd_count++] = s;
}

inline void ZEM_FdClr(ZEM_SOCKET s, ZEM_FD_SET_T* pSet)
{
    if (pSet == NULL)
        return;
    for (u32 i = 0; i < pSet->fd_count; ++i)
    {
        if (pSet->fd_array[i] == s)
        {
            for (u32 j = i + 1; j < pSet->fd_count; ++j)
                pSet->fd_array[j - 1] = pSet->fd_array[j];
            --pSet->fd_count;
            return;
        }
    }
}

#define ZEM_FD_ZERO(set)      ZEM_FdZero(set)
#define ZEM_FD_SET(s, set)    ZEM_FdSet((ZEM_SOCKET)(s), set)
#define ZEM_FD_CLR(s, set)    ZEM_FdClr((ZEM_SOCKET)(s), set)
#define ZEM_FD_ISSET(s, set)  ZEM_FdIsSet((ZEM_SOCKET)(s), set)

// Start and stop of the socket library (runtime start-up only).
i32 ZEM_InitNetwork(void);
i32 ZEM_FiniNetwork(void);

// Life of a socket. Family 2 or 23; the socket is close-on-exec.
ZEM_SOCKET ZEM_CreateSocket(i32 iFamily, i32 iType, i32 iProtocol);
i32 ZEM_Bind(ZEM_SOCKET s, const ZEM_ADDR_T* pAddr);
i32 ZEM_Listen(ZEM_SOCKET s, i32 iBacklog);
// Time-out 0xFFFFFFFF blocks; otherwise ZEM_INVALID_SOCKET when nothing is
// pending within the time-out (no error code of its own).
ZEM_SOCKET ZEM_Accept(ZEM_SOCKET s, ZEM_ADDR_T* pPeer, u32 dwTimeOut);
// 0 connected, -1 failed (10060 when not connected in time). The socket is in
// blocking mode when the call returns.
i32 ZEM_ConnectWithTimeOut(ZEM_SOCKET s, const ZEM_ADDR_T* pAddr, u32 dwTimeOut);
i32 ZEM_ShutDown(ZEM_SOCKET s, i32 iHow);
// A non-zero flag shuts both directions down first, which also wakes threads
// blocked on the socket.
i32 ZEM_CloseSocket(ZEM_SOCKET s, BOOL bShutDown);

// Data.
i32 ZEM_Send(ZEM_SOCKET s, const void* pBuf, i32 iLen);
// One send that never waits, whatever the socket's mode: the bytes taken, or
// -1 with 10035 when the send buffer is full (other errors as ZEM_Send).
i32 ZEM_SendNoWait(ZEM_SOCKET s, const void* pBuf, i32 iLen);
// One piece of a gathered send.
typedef struct
{
    const void* pBuf;
    u32 dwLen;
} ZEM_SEND_VEC_T;
// Most pieces of one gathered send.
#define ZEM_SEND_VEC_MAX  64
// ZEM_SendNoWait over up to ZEM_SEND_VEC_MAX pieces, taken in order as one
// stream of bytes (at most 2^31 - 1 of them): the bytes taken, or -1.
i32 ZEM_SendNoWaitV(ZEM_SOCKET s, const ZEM_SEND_VEC_T* aVec, i32 iCount);
i32 ZEM_Recv(ZEM_SOCKET s, void* pBuf, i32 iLen);
// ZEM_Recv that never waits, whatever the socket's mode: -1 with
// ZEM_WSAEWOULDBLOCK when no byte is ready.
i32 ZEM_RecvNoWait(ZEM_SOCKET s, void* pBuf, i32 iLen);
i32 ZEM_SendTo(ZEM_SOCKET s, const void* pBuf, i32 iLen, const ZEM_ADDR_T* pTo);
i32 ZEM_RecvFrom(ZEM_SOCKET s, void* pBuf, i32 iLen, ZEM_ADDR_T* pFrom);

// Sends the whole buffer within the time-out (0xFFFFFFFF: no limit).
// Result: the number of bytes sent, from 0 to iLen, never -1. A result below
// iLen is a failure (time-out, or the send or wait failed: see the system
// error); every caller must compare the result with iLen, not with 0 or -1.
// The bytes counted were handed to the system.
i32 ZEM_Sendn(ZEM_SOCKET s, const void* pBuf, i32 iLen, u32 dwTimeOut);
// Receives exactly iLen bytes within the time-out (0xFFFFFFFF: no limit).
// Result: iLen when complete; the partial count (0 to iLen - 1) when the time
// ran out; -1 when a wait or receive failed or the peer closed, even when
// part of the buffer was already filled (those bytes are then lost to the
// caller: the stream position is unknown and the connection should be closed).
i32 ZEM_Recvn(ZEM_SOCKET s, void* pBuf, i32 iLen, u32 dwTimeOut);
// One wait and one receive: the byte count (at least 1) or -1 (time-out,
// failure or peer closed).
i32 ZEM_RecvWithTimeOut(ZEM_SOCKET s, void* pBuf, i32 iLen, u32 dwTimeOut);

// Options (the system's result, 0 / -1).
i32 ZEM_SetNonBlock(ZEM_SOCKET s, BOOL bOn);
i32 ZEM_SetReuseAddr(ZEM_SOCKET s, BOOL bOn);
i32 ZEM_SetBroadcast(ZEM_SOCKET s);
i32 ZEM_SetNoDelay(ZEM_SOCKET s, BOOL bOn);
i32 ZEM_LingerOn(ZEM_SOCKET s, u16 wSeconds);
i32 ZEM_LingerOff(ZEM_SOCKET s);
i32 ZEM_SetTTL(ZEM_SOCKET s, u32 dwValue);
i32 ZEM_GetTTL(ZEM_SOCKET s, u32* pdwValue);
i32 ZEM_SetTOS(ZEM_SOCKET s, u32 dwValue);
i32 ZEM_GetTOS(ZEM_SOCKET s, u32* pdwValue);
i32 ZEM_SetTTL6(ZEM_SOCKET s, u32 dwValue);
i32 ZEM_GetTTL6(ZEM_SOCKET s, u32* pdwValue);
i32 ZEM_SetMultiCastTTL(ZEM_SOCKET s, u32 dwValue);
i32 ZEM_SetMultiCastTTL6(ZEM_SOCKET s, u32 dwValue);
// IPv4: multicast sends leave through the interface of this local address.
i32 ZEM_SetMultiCastIf(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal);
// FIONBIO takes a u32 on/off, FIONREAD writes the readable byte count as u32.
i32 ZEM_IoCtl(ZEM_SOCKET s, u32 dwCmd, u32* pdwArg);
// A size or time-out of 0 is left alone; receive half first, then send.
i32 ZEM_SetBuffSize(ZEM_SOCKET s, u32 dwSendSize, u32 dwRecvSize);
i32 ZEM_GetBuffSize(ZEM_SOCKET s, u32* pdwSendSize, u32* pdwRecvSize);
i32 ZEM_SetTimeOut(ZEM_SOCKET s, u32 dwSendTimeOut, u32 dwRecvTimeOut);

// Multicast membership. Family 23 takes the interface index from the group
// record's flow-information word (0: the system's choice).
i32 ZEM_JoinMultiCastGroup(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal, const ZEM_ADDR_T* pGroup);
i32 ZEM_LeaveMultiCastGroup(ZEM_SOCKET s, const ZEM_ADDR_T* pLocal, const ZEM_ADDR_T* pGroup);

// Select-style wait over poll. iNfds is accepted and not needed. Each set is
// rewritten to hold only its ready sockets; the result counts them (0 on
// time-out, -1 on failure). A NULL time value waits without limit.
i32 ZEM_Select(i32 iNfds, ZEM_FD_SET_T* pRead, ZEM_FD_SET_T* pWrite,
               ZEM_FD_SET_T* pExcept, ZEM_TIMEVAL_T* pTimeOut);
// As ZEM_Select; with a time value, the time left is written back into it.
i32 ZEM_SelectEx(i32 iNfds, ZEM_FD_SET_T* pRead, ZEM_FD_SET_T* pWrite,
                 ZEM_FD_SET_T* pExcept, ZEM_TIMEVAL_T* pTimeOut);
// Non-zero when the socket is in the set.
i32 ZEM_FdIsSet(ZEM_SOCKET s, const ZEM_FD_SET_T* pSet);

// Kept entry points without effect: return 0.
i32 ZEM_SocketReserved1(u32 dwArg1, u32 dwArg2, u32 dwArg3);
i32 ZEM_SocketReserved2(u32 dwArg1, u32 dwArg2, u32 dwArg3);
