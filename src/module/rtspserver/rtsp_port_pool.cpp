// Server-side RTP port pairs of one RTSP server.
#include "rtspserver/rtsp_port_pool.h"

#include "log_write.h"
#include "pellum_log.h"

namespace Ostrix {

// Keeps free server ports in a locked queue, where each entry is the first port of a pair. Ports
// leave at the front and return at the back, so a freed one is reused as late as possible.
// CreatePortPairs must fill the queue first; Reset only allows another fill.
CRtspPortPool::CRtspPortPool() : m_wBeginPort(0), m_wEndPort(0), m_byInit(0) {}

CRtspPortPool::~CRtspPortPool()
{
    m_byInit = 0;
}

i32 CRtspPortPool::CreatePortPairs(u16 wBegin, u16 wEnd)
{
    m_Lock.lock();
    if (m_byInit != 0)
    {
        m_Lock.unlock();
        Pellum_WriteLogEx(LOG_LEVEL_ERR, __FILE__, __LINE__, "Util: Port has been initialized.\n");
        return -1;
    }
    m_wBeginPort = wBegin;
    m_wEndPort = wEnd;
    // Drops what an earlier range left behind, as Reset does not empty the queue.
    m_Ports.clear();
    // A 32-bit counter: a range ending at 65535 cannot wrap it.
    for (u32 dwPort = wBegin; dwPort < wEnd; dwPort += 2)
        m_Ports.push_back((u16)dwPort);
    m_byInit = 1;
    m_Lock.unlock();
    return 0;
}

u16 CRtspPortPool::GetPort()
{
    u16 wPort = 0;
    m_Lock.lock();
    if (!m_Ports.empty())
    {
        wPort = m_Ports.front();
        m_Ports.pop_front();
    }
    m_Lock.unlock();
    return wPort;
}

// Not checked against the queue or the range: give back each port once, and only one that GetPort
// returned, not its 0.
void CRtspPortPool::FreePort(u16 wPort)
{
    m_Lock.lock();
    m_Ports.push_back(wPort);
    m_Lock.unlock();
}

void CRtspPortPool::Reset()
{
    m_byInit = 0;
}

u32 CRtspPortPool::FreeCount()
{
    m_Lock.lock();
    u32 dwCount = (u32)m_Ports.size();
    m_Lock.unlock();
    return dwCount;
}

} // namespace Ostrix
