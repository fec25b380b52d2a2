/*
 * Checks adapter lists, MAC lookup, interface counters, name resolution and the host name against
 * a Python peer, /sys and libc. Part of the tests run on whatever host they find, so they can only
 * compare or use loopback. NamespaceWithKnownAdapter starts the test program again in a private
 * namespace, where ZemHostInfoInNamespace repeats the comparison and then checks fixed addresses,
 * traffic and names. An environment variable tells the two runs apart, and each of these two tests
 * skips itself in the wrong one. Adapter comparisons work on text lines, so the library's data
 * must be formatted exactly as the peer prints it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netdb.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zem_error.h"
#include "zem_hostinfo.h"
#include "zem_socket.h"
#include "netns_reexec.h"
#include "test_support.h"

using namespace LanyxTest;

namespace
{

// Only the presence of this variable is tested, not its value.
const char* kInNamespace = "LANYX_HOSTINFO_IN_NAMESPACE";

// Adapter type as a comparable token (wireless counts as Ethernet).
std::string TypeToken(u32 type)
{
    // Linux commonly gives wireless adapters the same /sys type number as wired ones, so the
    // peer's side cannot tell them apart. Without this folding, a host with Wi-Fi would fail the
    // comparison.
    return std::to_string(type == ZEM_ADAPTER_TYPE_IEEE80211 ? ZEM_ADAPTER_TYPE_ETHERNET : type);
}

// The adapter type expected for a /sys/class/net/<if>/type number.
std::string TypeTokenFromArp(const std::string& arp)
{
    // Text without a number becomes 0 and ends in the default branch, like any number not listed.
    // For example, 772 gives the loopback token and 776 the tunnel token.
    const int v = atoi(arp.c_str());
    switch (v)
    {
    case 1: return TypeToken(ZEM_ADAPTER_TYPE_ETHERNET);
    case 772: return TypeToken(ZEM_ADAPTER_TYPE_LOOPBACK);
    case 512: return TypeToken(ZEM_ADAPTER_TYPE_PPP);
    case 768: case 769: case 776: case 778: case 65534: return TypeToken(ZEM_ADAPTER_TYPE_TUNNEL);
    default: return TypeToken(ZEM_ADAPTER_TYPE_OTHER);
    }
}

// The adapter list in the peer's line format.
std::vector<std::string> AdapterLines(const ZEM_ADAPTER_INFO_T* list, std::vector<std::string>* gateways)
{
    // Each adapter line is followed by that adapter's IPv4 and then IPv6 lines, and the order of
    // the list is kept because the caller compares it. Gateways go to a separate vector since they
    // are compared without regard to order.
    std::vector<std::string> lines;
    for (const ZEM_ADAPTER_INFO_T* a = list; a != NULL; a = a->pNext)
    {
        // The type must stay the last field: CompareWithSystemTools replaces the text after the
        // last space on the peer's side.
        lines.push_back(std::string("adapter ") + a->szName + " " + std::to_string(a->dwIndex) + " " +
                        HexOf(a->byMac, a->dwMacLen) + " " + TypeToken(a->dwType));
        for (const ZEM_ADAPTER_ADDR_T* p = a->pIpAddrList; p != NULL; p = p->pNext)
            lines.push_back(std::string("v4 ") + a->szName + " " + p->szAddr + " " + p->szMask);
        // IPv6 addresses are written as the hex of their 16 bytes, so different ways to shorten
        // the same address cannot cause a mismatch.
        for (const ZEM_ADAPTER_ADDR_T* p = a->pIpv6AddrList; p != NULL; p = p->pNext)
            lines.push_back(std::string("v6 ") + a->szName + " " + HexOf(p->byAddr, 16));
        for (const ZEM_ADAPTER_ADDR_T* p = a->pGatewayList; p != NULL; p = p->pNext)
            gateways->push_back(std::string("gw ") + a->szName + " " + p->szAddr);
    }
    return lines;
}

// The ASSERTs leave only this helper. A test that calls it goes on with its next statement after a
// failure here.
void CompareWithSystemTools()
{
    std::vector<std::string> sys = RunLines(PythonCommand(LANYX_TEST_DIR "/peers/hostinfo_peer.py"));
    ASSERT_FALSE(sys.empty()) << "host information peer did not run";
    ZEM_ADAPTER_INFO_T* list = NULL;
    ASSERT_EQ(ZEM_GetAdapterInfo(&list), 0);
    std::vector<std::string> gateways;
    std::vector<std::string> mine = AdapterLines(list, &gateways);
    // The lines are strings of their own, so the list can be released before the comparison.
    ZEM_FreeAdapterInfo(list);

    std::vector<std::string> sysAdapters, sysGateways;
    for (std::string l : sys)
    {
        // The peer ends an adapter line with the raw /sys number. Everything up to the last space
        // is kept and the number is turned into a token, so a line ending in 772 ends in the
        // loopback token, as AdapterLines writes it.
        if (l.rfind("adapter ", 0) == 0)
        {
            size_t cut = l.rfind(' ');
            l = l.substr(0, cut + 1) + TypeTokenFromArp(l.substr(cut + 1));
        }
        (l.rfind("gw ", 0) == 0 ? sysGateways : sysAdapters).push_back(l);
    }
    // Adapters, their addresses and their order as the system lists them; the
    // IPv6 addresses as a set (the tools sort them their own way).
    std::vector<std::string> mine4, sys4;
    std::set<std::string> mine6, sys6;
    // The cast is needed because both arms of the conditional must have the same type, and
    // push_back returns void.
    for (const std::string& l : mine)
        (l.rfind("v6 ", 0) == 0 ? (void)mine6.insert(l) : mine4.push_back(l));
    for (const std::string& l : sysAdapters)
        (l.rfind("v6 ", 0) == 0 ? (void)sys6.insert(l) : sys4.push_back(l));
    EXPECT_EQ(mine4, sys4);
    EXPECT_EQ(mine6, sys6);
    // Sets, so neither the order of the gateways nor a repeated line matters.
    EXPECT_EQ(std::set<std::string>(gateways.begin(), gateways.end()),
              std::set<std::string>(sysGateways.begin(), sysGateways.end()));
}

// Gives 0 when the counter file cannot be read. The value has 64 bits while the library's fields
// are compared as 32, so callers cut it down before comparing.
u64 SysCounter(const std::string& ifname, const char* item)
{
    std::ifstream f("/sys/class/net/" + ifname + "/statistics/" + item);
    u64 v = 0;
    f >> v;
    return v;
}

} // namespace

TEST(ZemHostInfo, AdaptersMatchSystemTools)
{
    CompareWithSystemTools();
}

TEST(ZemHostInfo, MacAddrBoundsAndErrors)
{
    u8 mac[8];
    u32 len = 0;
    EXPECT_EQ(ZEM_GetMacAddr("127.0.0.1", mac, &len), -1);
    len = 8;
    EXPECT_EQ(ZEM_GetMacAddr(NULL, mac, &len), -1);
    EXPECT_EQ(ZEM_GetMacAddr("127.0.0.1", NULL, &len), -1);
    EXPECT_EQ(ZEM_GetMacAddr("127.0.0.1", mac, NULL), -1);
    // This address is from a block reserved for documentation, so no adapter should carry it.
    EXPECT_EQ(ZEM_GetMacAddr("203.0.113.250", mac, &len), -1);   // nobody has it
    EXPECT_EQ(ZEM_FreeAdapterInfo(NULL), 0);
    EXPECT_EQ(ZEM_GetAdapterInfo(NULL), -1);
}

TEST(ZemHostInfo, LoopbackCounters)
{
    ZEM_IF_STAT_T st;
    // The pattern makes any write to the reserved bytes visible. Only the index is then set, as it
    // is the input that selects the interface.
    memset(&st, 0xAB, sizeof(st));
    st.dwIndex = if_nametoindex("lo");
    ASSERT_NE(st.dwIndex, 0u);
    ASSERT_EQ(ZEM_GetIfStat(&st), 0);
    for (u8 b : st.byReserved)
        ASSERT_EQ(b, 0xAB);   // the leading field is neither read nor written
    EXPECT_EQ(ZEM_GetIfStat(NULL), -1);
    st.dwIndex = 0x7FFFFFF0;
    EXPECT_EQ(ZEM_GetIfStat(&st), -1);
}

TEST(ZemHostInfo, AddressInfoOfNumericTexts)
{
    ZEM_ADDRESSINFO_T* list = NULL;
    ASSERT_EQ(ZEM_GetAddressInfo("127.0.0.1", NULL, NULL, &list), 0);
    ASSERT_NE(list, nullptr);
    // One address may come back as several entries, for instance one per socket type when no hints
    // are given, so the whole list is checked. With no service name the port must be 0.
    for (ZEM_ADDRESSINFO_T* p = list; p != NULL; p = p->pNext)
    {
        EXPECT_EQ(p->iFamily, 2);
        EXPECT_STREQ(ZEM_GetAddrString(&p->stAddr), "127.0.0.1");
        EXPECT_EQ(ZEM_GetAddrPort(&p->stAddr), 0);
    }
    ZEM_FreeAddressInfo(list);

    ZEM_ADDRESSINFO_T hints;
    memset(&hints, 0, sizeof(hints));
    hints.iFamily = ZEM_AF_INET6;
    hints.iSockType = ZEM_SOCK_STREAM;
    hints.iFlags = ZEM_AI_NUMERICHOST | ZEM_AI_CANONNAME;
    ASSERT_EQ(ZEM_GetAddressInfo("::1", "8080", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    // The library has its own family number for IPv6: 23 here, where Linux's AF_INET6 is 10. The
    // family in the address must be translated as well as the one in the entry.
    EXPECT_EQ(list->iFamily, 23);
    EXPECT_EQ(list->stAddr.wFamily, 23);
    EXPECT_EQ(list->iSockType, ZEM_SOCK_STREAM);
    EXPECT_EQ(ZEM_GetAddrPort(&list->stAddr), 8080);
    EXPECT_STREQ(ZEM_GetAddrString(&list->stAddr), "::1");
    ZEM_FreeAddressInfo(list);

    // Family 0 allows either kind of address. The numeric-only flag is still set from above, so
    // the text below is rejected without asking a resolver.
    hints.iFamily = 0;
    // A non-null dummy, used only to see that a failed call resets the output to null. It is not a
    // list and must not be followed or freed.
    list = (ZEM_ADDRESSINFO_T*)&hints;
    EXPECT_EQ(ZEM_GetAddressInfo("not-a-number", NULL, &hints, &list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ZEM_FreeAddressInfo(NULL), 0);
}

TEST(ZemHostInfo, LocalhostFromSeveralThreads)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 30; ++i)
            {
                ZEM_ADDRESSINFO_T hints;
                memset(&hints, 0, sizeof(hints));
                hints.iFamily = ZEM_AF_INET;
                hints.iSockType = ZEM_SOCK_DGRAM;
                ZEM_ADDRESSINFO_T* list = NULL;
                if (ZEM_GetAddressInfo("localhost", "69", &hints, &list) != 0 || list == NULL ||
                    list->stAddr.dwAddr4 != htonl(INADDR_LOOPBACK) || ZEM_GetAddrPort(&list->stAddr) != 69)
                    ++failures;
                // Also reached after a failed lookup; a null list is accepted, as the test above
                // checks.
                ZEM_FreeAddressInfo(list);
                // The result is read while other threads make the same call, so storage shared
                // between threads could change under the reader.
                struct hostent* he = ZEM_GetAddressByName("localhost");
                if (he == NULL || he->h_addrtype != AF_INET || he->h_addr_list[0] == NULL ||
                    memcmp(he->h_addr_list[0], "\x7f\x00\x00\x01", 4) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ZEM_GetAddressByName(NULL), nullptr);
}

TEST(ZemHostInfo, HostName)
{
    char mine[256], sys[256];
    ASSERT_EQ(ZEM_GetHostName(mine, sizeof(mine)), 0);
    ASSERT_EQ(gethostname(sys, sizeof(sys)), 0);
    EXPECT_STREQ(mine, sys);
    // A size equal to the name's length leaves no room for the terminator: the name "box" needs 4
    // bytes, and 3 must be refused.
    EXPECT_EQ(ZEM_GetHostName(mine, (u32)strlen(sys)), -1);
    EXPECT_EQ(ZEM_GetHostName(NULL, 10), -1);
}

// Runs the test below inside a network and mount namespace of its own, with a
// veth pair of known MAC, addresses and default route and a private hosts file.
TEST(ZemHostInfo, NamespaceWithKnownAdapter)
{
    // Keeps the program started inside the namespace from starting another one.
    if (getenv(kInNamespace) != NULL)
        GTEST_SKIP() << "already inside the namespace";
    if (!NetnsReexec::NamespacesPermitted())
        GTEST_SKIP() << "network namespaces are not permitted here (unshare -n -m failed)";

    std::string exe = NetnsReexec::SelfExe();
    ASSERT_FALSE(exe.empty());
    const std::string tmpl = MakeTempDir("zem_hostinfo_");
    ASSERT_FALSE(tmpl.empty());
    std::string hosts = tmpl + "/hosts";
    {
        std::ofstream f(hosts);
        // zemhost-a has only an IPv4 address and zemhost-b only an IPv6 one, so the family asked
        // for decides which can be found. The last line has an alias, to check that a lookup by
        // alias returns the main name.
        f << "127.0.0.1 localhost\n"
             "10.77.0.5 zemhost-a\n"
             "fd00:77::5 zemhost-b\n"
             "10.77.0.6 zemhost-c zemalias\n";
    }
    // Unknown names go to a resolver on loopback, which refuses at once.
    std::string resolv = tmpl + "/resolv.conf";
    {
        std::ofstream f(resolv);
        f << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    }
    std::string setup =
        "mount -t sysfs none /sys && mount --bind '" + hosts + "' /etc/hosts && "
        "mount --bind '" + resolv + "' /etc/resolv.conf && "
        "ip link set lo up && "
        "ip link add zveth0 type veth peer name zveth1 && "
        "ip link set zveth0 address 02:11:22:33:44:55 && "
        "ip link set zveth1 address 02:11:22:33:44:66 && "
        "ip link set zveth0 up && ip link set zveth1 up && "
        "ip addr add 10.77.0.1/24 dev zveth0 && ip addr add 10.78.1.1/16 dev zveth0 label zveth0:7 && "
        "ip -6 addr add fd00:77::1/64 dev zveth0 nodad && "
        "ip route add default via 10.77.0.254 && "
        "ip neigh replace 10.77.0.2 lladdr 02:11:22:33:44:66 dev zveth0 nud permanent";
    int status = NetnsReexec::RunInNamespace(exe, setup, kInNamespace, "ZemHostInfoInNamespace.*");
    // Removed before the assertions, since a failing ASSERT or a skip would leave the function and
    // the directory behind.
    RemoveTree(tmpl);
    // A child ended by a signal has no exit code, so this must hold before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "namespace set-up (sysfs mount, veth pair or hosts bind mount) not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see their output above)";
}

TEST(ZemHostInfoInNamespace, AdapterMacCountersAndNames)
{
    if (getenv(kInNamespace) == NULL)
        GTEST_SKIP() << "runs only inside the namespace made by ZemHostInfo.NamespaceWithKnownAdapter";

    CompareWithSystemTools();

    ZEM_ADAPTER_INFO_T* list = NULL;
    ASSERT_EQ(ZEM_GetAdapterInfo(&list), 0);
    const ZEM_ADAPTER_INFO_T* veth = NULL;
    for (const ZEM_ADAPTER_INFO_T* a = list; a != NULL; a = a->pNext)
        if (strcmp(a->szName, "zveth0") == 0)
            veth = a;
    ASSERT_NE(veth, nullptr);
    EXPECT_EQ(veth->dwIndex, if_nametoindex("zveth0"));
    EXPECT_EQ(veth->dwMacLen, 6u);
    EXPECT_EQ(HexOf(veth->byMac, 6), "021122334455");
    EXPECT_EQ(veth->dwType, (u32)ZEM_ADAPTER_TYPE_ETHERNET);
    ASSERT_NE(veth->pIpAddrList, nullptr);
    EXPECT_STREQ(veth->pIpAddrList->szAddr, "10.77.0.1");
    EXPECT_STREQ(veth->pIpAddrList->szMask, "255.255.255.0");
    ASSERT_NE(veth->pIpAddrList->pNext, nullptr);
    EXPECT_STREQ(veth->pIpAddrList->pNext->szAddr, "10.78.1.1");
    EXPECT_STREQ(veth->pIpAddrList->pNext->szMask, "255.255.0.0");
    ASSERT_NE(veth->pGatewayList, nullptr);
    EXPECT_STREQ(veth->pGatewayList->szAddr, "10.77.0.254");
    // The whole list is searched because the kernel normally adds a link-local address as well,
    // and its place is not fixed.
    bool sawV6 = false;
    u8 want6[16];
    inet_pton(AF_INET6, "fd00:77::1", want6);
    for (const ZEM_ADAPTER_ADDR_T* p = veth->pIpv6AddrList; p != NULL; p = p->pNext)
        sawV6 = sawV6 || memcmp(p->byAddr, want6, 16) == 0;
    EXPECT_TRUE(sawV6);
    // Copied now, because veth points into the list that is freed next.
    u32 index = veth->dwIndex;
    ZEM_FreeAdapterInfo(list);

    // MAC by first address, bounded by the caller's length.
    u8 mac[8];
    memset(mac, 0xEE, sizeof(mac));
    // The length is both input and output: the buffer size going in, the MAC length coming out. It
    // is therefore set again before each later call.
    u32 len = 8;
    ASSERT_EQ(ZEM_GetMacAddr("10.77.0.1", mac, &len), 0);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(HexOf(mac, 6), "021122334455");
    // The byte after the 6-byte MAC must keep its fill value even though the caller allowed 8.
    EXPECT_EQ(mac[6], 0xEE);
    u8 small[8];
    memset(small, 0xEE, sizeof(small));
    // Four bytes cannot hold a 6-byte MAC. The call must fail without writing a partial address.
    len = 4;
    EXPECT_EQ(ZEM_GetMacAddr("10.77.0.1", small, &len), -1);
    EXPECT_EQ(ZEM_GetSystemLastError(), 122u);
    for (u8 b : small)
        EXPECT_EQ(b, 0xEE);
    len = 8;
    EXPECT_EQ(ZEM_GetMacAddr("10.78.1.1", mac, &len), -1);   // not the adapter's first address

    // Known traffic out of zveth0 (to a neighbour entry inside the namespace).
    ZEM_IF_STAT_T before, after;
    memset(&before, 0, sizeof(before));
    before.dwIndex = index;
    ASSERT_EQ(ZEM_GetIfStat(&before), 0);
    ZEM_SOCKET s = ZEM_CreateSocket(ZEM_AF_INET, ZEM_SOCK_DGRAM, 0);
    ZEM_ADDR_T local, to;
    ZEM_MakeAddrByString(ZEM_AF_INET, "10.77.0.1", 0, &local);
    ZEM_MakeAddrByString(ZEM_AF_INET, "10.77.0.2", 9, &to);
    // Binding fixes the source address. The target belongs to the subnet of zveth0 but to no local
    // interface, so the packets go out through the veth pair and not over loopback.
    ASSERT_EQ(ZEM_Bind(s, &local), 0);
    char payload[100];
    memset(payload, 'q', sizeof(payload));
    const int kPackets = 25;
    for (int i = 0; i < kPackets; ++i)
        ASSERT_EQ(ZEM_SendTo(s, payload, sizeof(payload), &to), (i32)sizeof(payload));
    ZEM_CloseSocket(s, 0);
    // Gives the counters time to take in the packets just sent.
    usleep(100 * 1000);

    after = before;
    // /sys is read before and after the library call, so the library's value must lie between the
    // two even if other packets leave in the meantime.
    u64 txPktsLow = SysCounter("zveth0", "tx_packets"), txBytesLow = SysCounter("zveth0", "tx_bytes");
    ASSERT_EQ(ZEM_GetIfStat(&after), 0);
    u64 txPktsHigh = SysCounter("zveth0", "tx_packets"), txBytesHigh = SysCounter("zveth0", "tx_bytes");
    EXPECT_GE(after.dwOutPkts, (u32)txPktsLow);
    EXPECT_LE(after.dwOutPkts, (u32)txPktsHigh);
    EXPECT_GE(after.dwOutBytes, (u32)txBytesLow);
    EXPECT_LE(after.dwOutBytes, (u32)txBytesHigh);
    // At least, not exactly, because the kernel may send packets of its own. The unsigned
    // subtraction stays right when a 32-bit counter wraps.
    EXPECT_GE(after.dwOutPkts - before.dwOutPkts, (u32)kPackets);
    // 100 bytes of payload, 8 UDP, 20 IPv4 and 14 Ethernet header bytes each.
    EXPECT_GE(after.dwOutBytes - before.dwOutBytes, (u32)(kPackets * 142));
    {
        // Megabits in /sys; bits per second here, held to 32 bits.
        std::ifstream f("/sys/class/net/zveth0/speed");
        long long mbps = 0;
        f >> mbps;
        // A missing or negative speed counts as 0. For 10000 Mbit/s the product is 10,000,000,000,
        // above 4294967295, so the field must hold 0xFFFFFFFF.
        u64 bps = mbps > 0 ? (u64)mbps * 1000000ull : 0;
        EXPECT_EQ(after.dwSpeed, bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)bps);
    }

    ZEM_IF_STAT_T peer;
    memset(&peer, 0, sizeof(peer));
    // What leaves zveth0 arrives at the other end of the pair, which gives known traffic for the
    // receive counters.
    peer.dwIndex = if_nametoindex("zveth1");
    ASSERT_EQ(ZEM_GetIfStat(&peer), 0);
    EXPECT_GE(peer.dwInPkts, (u32)kPackets);
    EXPECT_EQ(peer.dwInBytes, (u32)SysCounter("zveth1", "rx_bytes"));

    // Names of the namespace's hosts file, from several threads at once.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 25; ++i)
            {
                // Neighbouring threads start with different families and each thread alternates:
                // thread 0 begins with IPv4, thread 1 with IPv6. Results mixed up between threads
                // would then show as a wrong address.
                const bool six = (t + i) % 2 == 1;
                ZEM_ADDRESSINFO_T hints;
                memset(&hints, 0, sizeof(hints));
                hints.iFamily = six ? ZEM_AF_INET6 : ZEM_AF_INET;
                hints.iSockType = ZEM_SOCK_STREAM;
                ZEM_ADDRESSINFO_T* res = NULL;
                const char* name = six ? "zemhost-b" : "zemhost-a";
                const char* want = six ? "fd00:77::5" : "10.77.0.5";
                if (ZEM_GetAddressInfo(name, "554", &hints, &res) != 0 || res == NULL)
                    ++failures;
                else
                {
                    char text[64];
                    // The text goes into a buffer on this thread's own stack, so the comparison
                    // does not depend on what other threads format.
                    if (ZEM_GetAddrStringEx(&res->stAddr, text, sizeof(text)) == NULL || strcmp(text, want) != 0 ||
                        ZEM_GetAddrPort(&res->stAddr) != 554 || res->iFamily != hints.iFamily)
                        ++failures;
                }
                ZEM_FreeAddressInfo(res);
                struct hostent* he = ZEM_GetAddressByName(i % 2 ? "zemalias" : "zemhost-c");
                if (he == NULL || he->h_addr_list[0] == NULL || memcmp(he->h_addr_list[0], "\x0a\x4d\x00\x06", 4) != 0 ||
                    strcmp(he->h_name, "zemhost-c") != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // The name is not in the private hosts file, so the lookup must end in a null result.
    EXPECT_EQ(ZEM_GetAddressByName("zemhost-none"), nullptr);
}
