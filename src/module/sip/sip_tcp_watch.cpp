// Time limits of the SIP library's TCP connections: the table of connections
// with their open and last-message ticks, and the choice of those to close.
#include "sip/sip_tcp_watch.h"
#include "zem_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Ostrix {

CSipTcpWatch::CSipTcpWatch(u32 dwFirstMs, u32 dwIdleMs, u32 dwMax)
    : m_dwFirstMs(dwFirstMs), m_dwIdleMs(dwIdleMs), m_dwMax(dwMax)
{
}

CSipTcpWatch::Entry* CSipTcpWatch::Find(const void* pConn, const char* pPeer, u32 dwNow)
{
    const char* pName = pPeer != nullptr ? pPeer : "";
    for (Entry& e : m_vEntries)
    {
        if (e.pConn != pConn)
            continue;
        if (strncmp(e.szPeer, pName, sizeof(e.szPeer) - 1) == 0)
            return &e;
        // The address of a closed connection taken by a new one.
        e = Entry{};
        e.pConn = pConn;
        ZEM_Strscpy(e.szPeer, pName, sizeof(e.szPeer));
        e.dwOpenTick = e.dwLastTick = dwNow;
        return &e;
    }
    Entry e{};
    e.pConn = pConn;
    ZEM_Strscpy(e.szPeer, pName, sizeof(e.szPeer));
    e.dwOpenTick = e.dwLastTick = dwNow;
    m_vEntries.push_back(e);
    return &m_vEntries.back();
}

void CSipTcpWatch::BeginPass()
{
    for (Entry& e : m_vEntries)
        e.bSeen = 0;
}

void CSipTcpWatch::Seen(const void* pConn, const char* pPeer, u32 dwNow)
{
    Find(pConn, pPeer, dwNow)->bSeen = 1;
}

void CSipTcpWatch::Delivered(const void* pConn, const char* pPeer, u32 dwNow)
{
    Entry* e = Find(pConn, pPeer, dwNow);
    e->bDelivered = 1;
    e->dwLastTick = dwNow;
}

void CSipTcpWatch::EndPass(u32 dwNow, std::vector<const void*>& vClose)
{
    vClose.clear();
    m_vEntries.erase(std::remove_if(m_vEntries.begin(), m_vEntries.end(), [](const Entry& e) { return e.bSeen == 0; }),
                     m_vEntries.end());
    size_t uOpen = 0;
    for (Entry& e : m_vEntries)
    {
        if (e.bClosing)
            continue;
        u32 dwLimit = e.bDelivered ? m_dwIdleMs : m_dwFirstMs;
        if (dwNow - e.dwLastTick >= dwLimit)
        {
            e.bClosing = 1;
            vClose.push_back(e.pConn);
        }
        else
            ++uOpen;
    }
    if (uOpen <= m_dwMax)
        return;
    // Over the cap: the longest without a message go first (those that never
    // sent one by their open time), so a new client keeps its place.
    std::vector<Entry*> vOrder;
    for (Entry& e : m_vEntries)
    {
        if (!e.bClosing)
            vOrder.push_back(&e);
    }
    std::sort(vOrder.begin(), vOrder.end(), [dwNow](const Entry* a, const Entry* b) {
        if (dwNow - a->dwLastTick != dwNow - b->dwLastTick)
            return dwNow - a->dwLastTick > dwNow - b->dwLastTick;
        return a->bDelivered < b->bDelivered;
    });
    for (size_t i = 0; i < vOrder.size() && uOpen > m_dwMax; ++i, --uOpen)
    {
        vOrder[i]->bClosing = 1;
        vClose.push_back(vOrder[i]->pConn);
    }
}

} // namespace Ostrix
