// Time limits of the agent's TCP connections: the pass over the library's
// connections that closes those past their limits, and the notes of each
// complete message they deliver (limits in sip_tcp_watch.h).
#include <cstdio>
#include <cstring>
#include <vector>

#include "log_write.h"
#include "sip/sip_tcp_peers.h"
#include "sip/sofia_sip_interface.h"
#include "zem_time.h"

namespace {

// An entry, or NULL when unbound: the watch sets no last error.
#define SOFIA_WATCH_FN(idx, fn) reinterpret_cast<decltype(&::fn)>(SofiaWatchEntry(idx))
#define SOFIA_TABLE_FN(idx, fn) reinterpret_cast<decltype(&::fn)>(SofiaEntry(idx))

// "host:port" of a connection's peer; FALSE for a connection that is not TCP.
BOOL TcpPeerText(tport_t* tp, char* pOut, u32 dwSize)
{
    auto pfnName = SOFIA_TABLE_FN(SOFIA_TPORT_NAME, tport_name);
    const tp_name_t* n = pfnName != nullptr && tp != nullptr ? pfnName(tp) : nullptr;
    if (n == nullptr || n->tpn_proto == nullptr || strcmp(n->tpn_proto, "tcp") != 0)
        return FALSE;
    snprintf(pOut, dwSize, "%s:%s", n->tpn_host != nullptr ? n->tpn_host : "", n->tpn_port != nullptr ? n->tpn_port : "");
    return TRUE;
}

} // namespace

namespace Ostrix {

void CSofiaSipInterface::WatchTcpConnections(u32 dwNow)
{
    zem::zem_guard guard(StaticLock());
    auto pfnTports = SOFIA_WATCH_FN(SOFIA_W_NTA_AGENT_TPORTS, nta_agent_tports);
    auto pfnNext = SOFIA_WATCH_FN(SOFIA_W_TPORT_NEXT, tport_next);
    auto pfnClosed = SOFIA_WATCH_FN(SOFIA_W_TPORT_IS_CLOSED, tport_is_closed);
    auto pfnShutdown = SOFIA_WATCH_FN(SOFIA_W_TPORT_SHUTDOWN, tport_shutdown);
    auto pfnByName = SOFIA_TABLE_FN(SOFIA_TPORT_BY_NAME, tport_by_name);
    if (m_dwLoaded == 0 || m_pAgent == nullptr || m_stListen.enLinkType != 1 || pfnTports == nullptr ||
        pfnNext == nullptr || pfnClosed == nullptr || pfnShutdown == nullptr || pfnByName == nullptr)
        return;
    // The master's next is its one primary, the listening transport.
    tport_t* master = pfnTports(m_pAgent);
    tport_t* pri = master != nullptr ? pfnNext(master) : nullptr;
    if (pri == nullptr)
        return;
    // The library lists its connections as a tree whose public walk reaches
    // only part of it: the connections accepted on the listening address are
    // read from the system's table and looked up by their peer's address.
    std::vector<SIP_TCP_PEER> vPeers;
    if (!SipListAcceptedPeers(m_stListen.szIP, m_stListen.wPort, vPeers))
        return;
    m_TcpWatch.BeginPass();
    char szPeer[SIP_TCP_PEER_LEN];
    for (const SIP_TCP_PEER& peer : vPeers)
    {
        char szPort[8];
        snprintf(szPort, sizeof(szPort), "%u", peer.wPort);
        tp_name_t tpn;
        memset(&tpn, 0, sizeof(tpn));
        tpn.tpn_proto = "tcp";
        tpn.tpn_host = peer.szHost;
        tpn.tpn_canon = peer.szHost;
        tpn.tpn_port = szPort;
        tport_t* tp = pfnByName(pri, &tpn);
        if (tp != nullptr && tp != pri && pfnClosed(tp) == 0 && TcpPeerText(tp, szPeer, sizeof(szPeer)))
            m_TcpWatch.Seen(tp, szPeer, dwNow);
    }
    std::vector<const void*> vClose;
    m_TcpWatch.EndPass(dwNow, vClose);
    for (const void* p : vClose)
    {
        tport_t* tp = const_cast<tport_t*>(static_cast<const tport_t*>(p));
        if (TcpPeerText(tp, szPeer, sizeof(szPeer)))
            Log_Write(LOG_LEVEL_INF, "SIP TCP connection from [%s] closed: no complete message within its time limit",
                      szPeer);
        pfnShutdown(tp, 2);
    }
}

void CSofiaSipInterface::NoteDelivered(msg_t* msg)
{
    zem::zem_guard guard(StaticLock());
    auto pfnTports = SOFIA_WATCH_FN(SOFIA_W_NTA_AGENT_TPORTS, nta_agent_tports);
    auto pfnBy = SOFIA_WATCH_FN(SOFIA_W_TPORT_DELIVERED_BY, tport_delivered_by);
    if (m_dwLoaded == 0 || m_pAgent == nullptr || msg == nullptr || pfnTports == nullptr || pfnBy == nullptr)
        return;
    tport_t* master = pfnTports(m_pAgent);
    tport_t* tp = master != nullptr ? pfnBy(master, msg) : nullptr;
    char szPeer[SIP_TCP_PEER_LEN];
    if (TcpPeerText(tp, szPeer, sizeof(szPeer)))
        m_TcpWatch.Delivered(tp, szPeer, ZEM_GetTimeTick());
}

void CSofiaSipInterface::NoteResponse(nta_outgoing_t* orq)
{
    zem::zem_guard guard(StaticLock());
    auto pfnTransport = SOFIA_WATCH_FN(SOFIA_W_NTA_OUTGOING_TRANSPORT, nta_outgoing_transport);
    auto pfnUnref = SOFIA_WATCH_FN(SOFIA_W_TPORT_UNREF, tport_unref);
    if (m_dwLoaded == 0 || orq == nullptr || pfnTransport == nullptr || pfnUnref == nullptr)
        return;
    tport_t* tp = pfnTransport(orq);
    if (tp == nullptr)
        return;
    char szPeer[SIP_TCP_PEER_LEN];
    if (TcpPeerText(tp, szPeer, sizeof(szPeer)))
        m_TcpWatch.Delivered(tp, szPeer, ZEM_GetTimeTick());
    pfnUnref(tp);
}

} // namespace Ostrix
