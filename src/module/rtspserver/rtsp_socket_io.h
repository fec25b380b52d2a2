// Socket helpers of the RTSP session and the RTP transmitters.
#pragma once

#include <atomic>

#include "zem_socket.h"
#include "zem_types.h"

namespace Ostrix {

// Reads into pBuf until it is full (0), the peer went quiet for more than
// dwIdleLimit waits (1), the stop flag is set or bOnce ran one pass (0); -1
// when the peer closed or the socket failed. pdwRecv gets the bytes added.
i32 RecvDatanAll(const ZEM_SOCKET* pSocket, char* pBuf, u32 dwLen, u32* pdwRecv, u32 dwTimeOutMs,
                 const std::atomic<u32>* pStop, u32 dwIdleLimit, BOOL bOnce);
// Bytes sent (all of them), 0 for nothing to send or no socket, -1 on
// failure or time-out. 0xFFFFFFFF waits without limit.
i32 SendWithTimeout(ZEM_SOCKET s, const char* pBuf, u32 dwLen, u32 dwTimeOutMs);
// One datagram to pTo once the socket is writable within dwTimeOutSec. The
// socket should not block: a send that would block then waits for writable.
// pTo NULL sends to the peer the socket is connected to.
i32 SendToWithTimeout(ZEM_SOCKET s, const ZEM_ADDR_T* pTo, const char* pBuf, u32 dwLen, u32 dwTimeOutSec);

} // namespace Ostrix
