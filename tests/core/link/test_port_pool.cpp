// Port pools through the local configuration (local ports seen by ss), the
// indexed pools, and the port multiplex list shared across remotes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link_test_peer.h"
#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"
#include "link/port_multiplex_list.h"
#include "link/port_pool.h"
#include "test_link_fixture.h"
#include "test_support.h"

using namespace Ostrix;
using namespace LanyxTest;

namespace {

using LinkTestKit::LastErr;

// A run of n consecutive free TCP and UDP ports (best effort).
u16 FreeRange(int n)
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        u16 base = (u16)(20000 + (getpid() * 37 + attempt * 997) % 30000);
        bool ok = true;
        for (int i = 0; i < n && ok; ++i)
        {
            for (int type : {SOCK_STREAM, SOCK_DGRAM})
            {
                int s = socket(AF_INET, type, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(base + i);
                ok = ok && bind(s, (sockaddr*)&a, sizeof(a)) == 0;
                close(s);
            }
        }
        if (ok)
            return base;
    }
    return 0;
}

PORT_MULTIPLEX_KEY Key(u32 ip, u16 port)
{
    PORT_MULTIPLEX_KEY k;
    memset(&k, 0, sizeof(k));
    u32 n = htonl(ip);
    memcpy(k.byIPv4, &n, 4);
    k.wPort = htons(port);
    return k;
}

// A TCP client link to 127.0.0.1:port (1 s connect), or nullptr.
CLinkBase* OpenTo(u16 port)
{
    LINK_COND_EX c = LinkTestKit::ClientLinkCond("127.0.0.1", port, ENUM_LINK_TCP, 1000, 0);
    return Link_CreateLinkEx(&c, FALSE, nullptr);
}

class PortTest : public LinkTestKit::CoreSuite
{
};

} // namespace

TEST_F(PortTest, RingAndGlobalPoolRules)
{
    CTcpPortPool pool;
    u16 base = FreeRange(8);
    ASSERT_NE(base, 0);
    EXPECT_EQ(pool.CreatePortPool(base + 5, base), -1);
    ASSERT_EQ(pool.CreatePortPool(1000, 1999), 0);
    EXPECT_EQ(pool.GetFreeCount(), 599u);   // the ring keeps the first 599
    ASSERT_EQ(pool.CreatePortPool(base, base + 3), 0);
    EXPECT_EQ(pool.GetFreeCount(), 4u);
    // Even ports only: odd ones rotate to the tail.
    u16 w = pool.GetPort(ZEM_AF_INET, TRUE);
    EXPECT_EQ(w % 2, 0);
    pool.ReusePort(base + 100);   // outside: ignored
    EXPECT_EQ(pool.GetFreeCount(), 3u);
    // A port busy in the system is skipped and stays in the ring.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::vector<u16> got;
    for (int i = 0; i < 3; ++i)
    {
        u16 p = pool.GetPort(ZEM_AF_INET, FALSE);
        if (p)
            got.push_back(p);
    }
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), 0);
    pool.ReusePort(got[0]);
    a.sin_port = htons(got[0]);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(busy, (sockaddr*)&a, sizeof(a)), 0);
    listen(busy, 1);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), 0);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    close(busy);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), got[0]);
}

// A socket of the type bound on 0.0.0.0:port (a listener for TCP); -1 on failure.
static int Occupy(int iType, u16 wPort)
{
    int s = socket(AF_INET, iType, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wPort);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (sockaddr*)&a, sizeof(a)) != 0 || (iType == SOCK_STREAM && listen(s, 1) != 0))
    {
        close(s);
        return -1;
    }
    return s;
}

TEST_F(PortTest, UdpPoolHandsOutPortsAUdpProbeBinds)
{
    CUdpPortPool pool;
    u16 base = FreeRange(6);
    ASSERT_NE(base, 0);
    EXPECT_EQ(pool.CreatePortPool(base + 5, base), -1);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), 0);   // never filled: nothing to hand out
    ASSERT_EQ(pool.CreatePortPool(base, base + 5), 0);
    EXPECT_EQ(pool.GetFreeCount(), 6u);
    // Even ports only: odd ones rotate to the tail.
    std::vector<u16> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(pool.GetPort(ZEM_AF_INET, TRUE));
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, TRUE), 0);   // only odd ports left, all still held
    EXPECT_EQ(pool.GetFreeCount(), 3u);
    for (u16 p : got)
    {
        EXPECT_EQ(p % 2, 0) << p;
        EXPECT_TRUE(p >= base && p <= base + 5) << p;
    }
    // Ports outside the range (below the minimum, above the maximum) are not taken back.
    pool.ReusePort(base - 1);
    pool.ReusePort(base + 6);
    EXPECT_EQ(pool.GetFreeCount(), 3u);
    while (u16 p = pool.GetPort(ZEM_AF_INET, FALSE))
        got.push_back(p);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(std::set<u16>(got.begin(), got.end()).size(), 6u);
    // A port busy for UDP is passed over and kept; one busy only for TCP is handed out.
    pool.ReusePort(got[0]);
    pool.ReusePort(got[1]);
    int udp = Occupy(SOCK_DGRAM, got[0]);
    int tcp = Occupy(SOCK_STREAM, got[1]);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), got[1]);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), 0);
    EXPECT_EQ(pool.GetFreeCount(), 1u);
    close(udp);
    close(tcp);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), got[0]);
    pool.ReusePort(got[0]);
    pool.DestroyPortPool();
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    EXPECT_EQ(pool.GetPort(ZEM_AF_INET, FALSE), 0);
}

TEST_F(PortTest, UdpPoolThroughLocalConfiguration)
{
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    u16 base = FreeRange(4);
    ASSERT_NE(base, 0);
    EXPECT_EQ(pCtrl->CreateUdpPortPool(), -1);   // no range yet
    PELLUM_PORT_RANGE r = {base, (u16)(base + 3)};
    ASSERT_TRUE(pCtrl->SetSDKLocalCfg(PELLUM_LOCAL_CFG_UDP_PORT_RANGE, &r));
    EXPECT_TRUE(pCtrl->IsUseUdpPortPool());
    EXPECT_EQ(pCtrl->UdpPortPool().GetFreeCount(), 4u);
    EXPECT_EQ(pCtrl->TcpPortPool().GetFreeCount(), 0u);
    u16 w = pCtrl->GetUdpPort(ZEM_AF_INET, TRUE);
    EXPECT_EQ(w % 2, 0);
    EXPECT_TRUE(w >= base && w <= base + 3) << w;
    pCtrl->ReleasePort(1, w);
    EXPECT_EQ(pCtrl->UdpPortPool().GetFreeCount(), 4u);
    PELLUM_PORT_RANGE off = {0, 0};
    ASSERT_TRUE(pCtrl->SetSDKLocalCfg(PELLUM_LOCAL_CFG_UDP_PORT_RANGE, &off));
    EXPECT_FALSE(pCtrl->IsUseUdpPortPool());
    EXPECT_EQ(pCtrl->UdpPortPool().GetFreeCount(), 0u);
    EXPECT_EQ(pCtrl->GetUdpPort(ZEM_AF_INET, FALSE), 0);
}

TEST_F(PortTest, IndexedPools)
{
    CPortPoolMgr* pMgr = GetCoreGlobalCtrl()->GetPortPoolMgr();
    ASSERT_NE(pMgr, nullptr);
    u16 base = FreeRange(4);
    ASSERT_NE(base, 0);
    EXPECT_EQ(pMgr->CreatePortPool("", ZEM_AF_INET, PORT_POOL_TYPE_TCP, base, base), -1);
    EXPECT_EQ(pMgr->CreatePortPool("", 5, PORT_POOL_TYPE_TCP, base, base + 3), -1);
    EXPECT_EQ(pMgr->CreatePortPool("", ZEM_AF_INET, 3, base, base + 3), -1);
    i32 h = pMgr->CreatePortPool("127.0.0.1", ZEM_AF_INET, PORT_POOL_TYPE_TCP, base, base + 3);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pMgr->GetPort(h), base);
    EXPECT_EQ(pMgr->GetPort(h), base + 1);
    EXPECT_EQ(pMgr->GetPort(h), base + 2);
    EXPECT_EQ(pMgr->GetPort(h), 0);   // the maximum is never handed out
    pMgr->ResusePort(h, base + 1);
    EXPECT_EQ(pMgr->GetPort(h), base + 1);
    EXPECT_EQ(pMgr->GetPort(8), 0);
    EXPECT_TRUE(pMgr->DestroyPortPool(h));
    EXPECT_FALSE(pMgr->DestroyPortPool(h));
}

TEST_F(PortTest, LinksTakePortsFromConfiguredPool)
{
    LinkTestPeer peer;
    ASSERT_TRUE(peer.StartPy("link_peer.py", {"echo", "--limit", "15"}));
    u16 base = FreeRange(3);
    ASSERT_NE(base, 0);
    PELLUM_PORT_RANGE r = {base, (u16)(base + 2)};
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_TCP_PORT_RANGE, &r));
    std::vector<CLinkBase*> links;
    std::set<u16> ports;
    for (int i = 0; i < 3; ++i)
    {
        CLinkBase* p = OpenTo((u16)peer.Port());
        ASSERT_NE(p, nullptr) << LastErr();
        ports.insert(p->GetLocalPort());
        char ip[64];
        u16 wReal = 0;
        ASSERT_TRUE(p->GetLocalAddr(ip, &wReal, sizeof(ip)));
        EXPECT_EQ(wReal, p->GetLocalPort());
        links.push_back(p);
    }
    EXPECT_EQ(ports, (std::set<u16>{base, (u16)(base + 1), (u16)(base + 2)}));
    // The system's view: ss shows the connections from the pool's ports.
    std::string ss = RunCommand("ss -tan 2>/dev/null");
    // Local address: the core's chosen local address with the pool's port.
    for (u16 p : ports)
        EXPECT_NE(ss.find(":" + std::to_string(p) + " "), std::string::npos) << p << "\n" << ss;
    // Pool exhausted: 104.
    EXPECT_EQ(OpenTo((u16)peer.Port()), nullptr);
    EXPECT_EQ(LastErr(), 104u);
    // A closed link returns its port.
    u16 back = links[0]->GetLocalPort();
    Link_DestroyLink(links[0]);
    EXPECT_EQ(GetCoreGlobalCtrl()->TcpPortPool().GetFreeCount(), 1u);
    // The closed connection sits in TIME_WAIT towards that peer: reuse the port towards another.
    LinkTestPeer other;
    ASSERT_TRUE(other.StartPy("link_peer.py", {"echo", "--limit", "15"}));
    CLinkBase* p = OpenTo((u16)other.Port());
    ASSERT_NE(p, nullptr) << LastErr();
    EXPECT_EQ(p->GetLocalPort(), back);
    links[0] = p;
    for (CLinkBase* l : links)
        Link_DestroyLink(l);
    PELLUM_PORT_RANGE off = {0, 0};
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_TCP_PORT_RANGE, &off));
}

TEST_F(PortTest, MultiplexListRules)
{
    CPortMultiplexList list;
    EXPECT_FALSE(list.CreatList());   // no lock: nothing made, reported
    ASSERT_TRUE(list.CreateLock());
    ASSERT_TRUE(list.CreatList());
    u16 w = 0;
    EXPECT_FALSE(list.GetMultiplexPort(Key(1, 1), &w));   // empty
    ASSERT_TRUE(list.InsertNode(5000, Key(0x0a000005, 80)));
    // A remote that sorts first goes to the front; the same remote never twice on one port.
    EXPECT_TRUE(list.GetMultiplexPort(Key(0x0a000001, 80), &w));
    EXPECT_EQ(w, 5000);
    EXPECT_FALSE(list.GetMultiplexPort(Key(0x0a000001, 80), &w));
    EXPECT_EQ(list.GetKeyCount(5000), 2u);
    BOOL bEmptied = TRUE;
    EXPECT_FALSE(list.DeleteNode(Key(9, 9), 5000, &bEmptied));
    EXPECT_FALSE(bEmptied);
    EXPECT_TRUE(list.DeleteNode(Key(0x0a000005, 80), 5000, &bEmptied));
    EXPECT_FALSE(bEmptied);
    EXPECT_TRUE(list.DeleteNode(Key(0x0a000001, 80), 5000, &bEmptied));
    EXPECT_TRUE(bEmptied);
    EXPECT_EQ(list.GetTotalNum(), 0u);
    for (int i = 0; i < PORT_MULTIPLEX_MAX_NUM; ++i)
        ASSERT_TRUE(list.InsertNode((u16)(10000 + i), Key(1, 1)));
    EXPECT_FALSE(list.InsertNode(20000, Key(1, 1)));
    EXPECT_EQ(LastErr(), 187u);
    EXPECT_TRUE(list.DeleteList());
}

TEST_F(PortTest, LinksShareLocalPortsAcrossRemotes)
{
    LinkTestPeer a, b;
    ASSERT_TRUE(a.StartPy("link_peer.py", {"echo", "--limit", "20"}));
    ASSERT_TRUE(b.StartPy("link_peer.py", {"echo", "--limit", "20"}));
    u32 on = 1;
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &on));
    std::vector<CLinkBase*> la, lb;
    std::set<u16> pa, pb;
    for (int i = 0; i < 5; ++i)
    {
        CLinkBase* p = OpenTo((u16)a.Port());
        ASSERT_NE(p, nullptr) << LastErr();
        pa.insert(p->GetLocalPort());
        la.push_back(p);
    }
    for (int i = 0; i < 5; ++i)
    {
        CLinkBase* p = OpenTo((u16)b.Port());
        ASSERT_NE(p, nullptr) << LastErr();
        pb.insert(p->GetLocalPort());
        lb.push_back(p);
        // Data goes through on a shared port.
        ASSERT_EQ(Link_SendDataByLink(p, "m", 1, 0), 1);
        char ch = 0;
        u32 n = 0;
        EXPECT_TRUE(Link_RecvData(p, &ch, 1, &n, 2000, FALSE));
        EXPECT_EQ(ch, 'm');
    }
    // Never shared within one remote; the second remote reuses the first one's ports.
    EXPECT_EQ(pa.size(), 5u);
    EXPECT_EQ(pb.size(), 5u);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetPortMultiTotalNum(0), 5u);
    // Fill the list to 400 ports towards remote a; the 401st is refused with 187.
    while (la.size() < PORT_MULTIPLEX_MAX_NUM)
    {
        CLinkBase* p = OpenTo((u16)a.Port());
        ASSERT_NE(p, nullptr) << LastErr() << " at " << la.size();
        la.push_back(p);
    }
    EXPECT_EQ(OpenTo((u16)a.Port()), nullptr);
    EXPECT_EQ(LastErr(), 187u);
    // Ports come back on close: a port leaves the list only with its last remote.
    for (CLinkBase* p : lb)
        Link_DestroyLink(p);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetPortMultiTotalNum(0), 400u);
    for (CLinkBase* p : la)
        Link_DestroyLink(p);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetPortMultiTotalNum(0), 0u);
    u32 off = 0;
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &off));
}
