// Server-side RTP port pairs of one RTSP server.
#pragma once

#include <atomic>
#include <deque>

#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class CRtspPortPool
{
public:
    CRtspPortPool();
    ~CRtspPortPool();

    // Fills begin, begin + 2, ... below wEnd; -1 when already filled.
    i32  CreatePortPairs(u16 wBegin, u16 wEnd);
    // The oldest free port, 0 when none.
    u16  GetPort();
    void FreePort(u16 wPort);
    void Reset();
    u32  FreeCount();

private:
    u16 m_wBeginPort;
    u16 m_wEndPort;
    std::atomic<u8> m_byInit;   // Reset writes it without the lock
    std::deque<u16> m_Ports;
    zem::zem_cs_mutex m_Lock;
};

} // namespace Ostrix
