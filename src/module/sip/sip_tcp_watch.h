// Time limits of the TCP connections the SIP library holds for one user
// agent: the first complete message, the quiet time between messages and the
// number of connections kept. The table is fed by the service thread's passes
// over the library's connections and by each message they deliver.
#pragma once

#include <vector>

#include "QZLanyx.h"
#include "zem_types.h"

// A connection must deliver its first complete message within this time of
// being seen open: a peer's bytes do not extend it, so it runs from no later
// than the first byte.
#define SIP_TCP_FIRST_MESSAGE_MS NET_SIP_TCP_FIRST_MESSAGE_MS
// After a complete message, the next one must be complete within this time;
// bytes of an unfinished message do not extend it either.
#define SIP_TCP_IDLE_MS          NET_SIP_TCP_IDLE_MS
// Connections kept; past it the ones longest without a complete message go
// first, so that a new client is still served.
#define SIP_TCP_CONNECTIONS_MAX  NET_SIP_TCP_CONNECTIONS_MAX
// Peer text kept to tell a connection from a later one at the same address.
#define SIP_TCP_PEER_LEN         64

namespace Ostrix {

class CSipTcpWatch
{
public:
    // Limits other than the constants above (a table under test).
    explicit CSipTcpWatch(u32 dwFirstMs = SIP_TCP_FIRST_MESSAGE_MS, u32 dwIdleMs = SIP_TCP_IDLE_MS,
                          u32 dwMax = SIP_TCP_CONNECTIONS_MAX);

    // One pass: every open connection is named with Seen, then EndPass drops
    // the ones not named and gives those to close (each once).
    void BeginPass();
    void Seen(const void* pConn, const char* pPeer, u32 dwNow);
    void EndPass(u32 dwNow, std::vector<const void*>& vClose);
    // A complete message came in on pConn.
    void Delivered(const void* pConn, const char* pPeer, u32 dwNow);
    size_t Count() const { return m_vEntries.size(); }

private:
    struct Entry
    {
        const void* pConn;
        char        szPeer[SIP_TCP_PEER_LEN];
        u32         dwOpenTick;
        u32         dwLastTick;   // seen open, or its last complete message
        u32         bDelivered;
        u32         bSeen;
        u32         bClosing;
    };
    Entry* Find(const void* pConn, const char* pPeer, u32 dwNow);

    u32                m_dwFirstMs;
    u32                m_dwIdleMs;
    u32                m_dwMax;
    std::vector<Entry> m_vEntries;
};

} // namespace Ostrix
