// Host and adapter information from getifaddrs, /sys/class/net and
// /proc/net/route; name resolution over getaddrinfo.
#include "zem_hostinfo.h"
#include "zem_error.h"
#include "zem_string.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <map>
#include <net/if.h>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Gathers the host's network interfaces with their addresses, MACs, gateways and counters, and
// wraps the system resolver and host name calls. ListInterfaces merges the getifaddrs entries into
// one IfData per device, and both the adapter listing and the MAC lookup start from it.
// BuildAdapters then joins those records with the default routes under /proc/net and turns them
// into linked C nodes. Adapter and address lists belong to the caller, who gives them back through
// the matching free function, while the hostent result stays with the calling thread.
#define ZEM_ERR_INSUFFICIENT_BUFFER_HI 122u
#define ZEM_WSATRY_AGAIN_HI            11002u
#define ZEM_WSANO_RECOVERY_HI          11003u

namespace
{

// One device, filled from several getifaddrs entries. IPv4 is kept as text and IPv6 as raw bytes
// because the public address nodes store them that way. The mac bytes and macLen count only when
// hasMac is true.
struct IfData
{
    std::string name;
    u32 index = 0;
    u32 flags = 0;
    u8 mac[ZEM_ADAPTER_MAC_LEN] = {0};
    u32 macLen = 0;
    bool hasMac = false;
    std::vector<std::pair<std::string, std::string>> v4;   // address, mask texts
    std::vector<std::vector<u8>> v6;                      // 16 bytes each
};

// Returns the first line, at most 255 characters, without trailing line ends and spaces. An empty
// file fails, but a blank line succeeds with an empty string, so callers test for that too.
bool ReadSysLine(const std::string& path, std::string& out)
{
    FILE* f = fopen(path.c_str(), "r");
    if (f == NULL)
        return false;
    char buf[256];
    bool ok = fgets(buf, sizeof(buf), f) != NULL;
    fclose(f);
    if (!ok)
        return false;
    out = buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return true;
}

// Reads a leading decimal number and ignores text after it. On failure value keeps what the caller
// put there.
bool ReadSysU64(const std::string& path, u64& value)
{
    std::string s;
    if (!ReadSysLine(path, s) || s.empty())
        return false;
    char* end = NULL;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str())
        return false;
    // Parsing as signed lets a negative reading become 0: "-1" gives 0 rather than a huge unsigned
    // number.
    value = v < 0 ? 0 : (u64)v;
    return true;
}

u32 AdapterType(const std::string& name)
{
    std::string base = "/sys/class/net/" + name;
    u64 arp = 0;
    if (!ReadSysU64(base + "/type", arp))
        return ZEM_ADAPTER_TYPE_OTHER;
    switch (arp)
    {
    case ARPHRD_ETHER:
    {
        struct stat st;
        // Wireless devices also report the Ethernet hardware type, so the wireless directory in
        // sysfs is what tells the two apart.
        return stat((base + "/wireless").c_str(), &st) == 0 ? ZEM_ADAPTER_TYPE_IEEE80211
                                                            : ZEM_ADAPTER_TYPE_ETHERNET;
    }
    case ARPHRD_LOOPBACK:
        return ZEM_ADAPTER_TYPE_LOOPBACK;
    case ARPHRD_PPP:
        return ZEM_ADAPTER_TYPE_PPP;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE:
        return ZEM_ADAPTER_TYPE_TUNNEL;
    default:
        return ZEM_ADAPTER_TYPE_OTHER;
    }
}

// MAC text "aa:bb:cc:dd:ee:ff" of /sys/class/net/<name>/address.
bool ReadSysMac(const std::string& name, u8* mac, u32& len)
{
    std::string s;
    if (!ReadSysLine("/sys/class/net/" + name + "/address", s) || s.empty())
        return false;
    len = 0;
    // Each pass takes two hex digits and an optional colon, so i runs 0, 3, 6 over "aa:bb:cc". An
    // address longer than the buffer is cut at ZEM_ADAPTER_MAC_LEN bytes.
    for (size_t i = 0; i < s.size() && len < ZEM_ADAPTER_MAC_LEN;)
    {
        unsigned v = 0;
        // A bad digit pair fails the whole read, though mac and len may already hold the bytes
        // before it.
        if (sscanf(s.c_str() + i, "%2x", &v) != 1)
            return false;
        mac[len++] = (u8)v;
        i += 2;
        if (i < s.size() && s[i] == ':')
            ++i;
    }
    return len > 0;
}

// Interfaces of the host in index order. False when the listing fails.
bool ListInterfaces(std::vector<IfData>& out)
{
    ifaddrs* list = NULL;
    if (getifaddrs(&list) != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return false;
    }
    // getifaddrs gives a separate entry per address, so keying by device name folds them together:
    // "eth0" and "eth0:1" fill the same record.
    std::map<std::string, IfData> byName;
    for (ifaddrs* p = list; p != NULL; p = p->ifa_next)
    {
        if (p->ifa_name == NULL)
            continue;
        // IPv4 addresses come under their label ("eth0:1"): the device is
        // the part before the colon.
        std::string name = p->ifa_name;
        size_t colon = name.find(':');
        if (colon != std::string::npos)
            name.resize(colon);
        IfData& d = byName[name];
        d.name = name;
        d.flags = p->ifa_flags;
        // An interface without an address still keeps its record, with name and flags.
        if (p->ifa_addr == NULL)
            continue;
        int family = p->ifa_addr->sa_family;
        if (family == AF_INET)
        {
            char addr[16] = {0}, mask[16] = "0.0.0.0";
            inet_ntop(AF_INET, &((sockaddr_in*)p->ifa_addr)->sin_addr, addr, sizeof(addr));
            if (p->ifa_netmask != NULL)
                inet_ntop(AF_INET, &((sockaddr_in*)p->ifa_netmask)->sin_addr, mask, sizeof(mask));
            d.v4.emplace_back(addr, mask);
        }
        else if (family == AF_INET6)
        {
            const u8* b = (const u8*)&((sockaddr_in6*)p->ifa_addr)->sin6_addr;
            d.v6.emplace_back(b, b + 16);
        }
        else if (family == AF_PACKET)
        {
            const sockaddr_ll* ll = (const sockaddr_ll*)p->ifa_addr;
            // The kernel's length is clamped because some link types have hardware addresses
            // longer than d.mac.
            d.macLen = std::min<u32>(ll->sll_halen, ZEM_ADAPTER_MAC_LEN);
            memcpy(d.mac, ll->sll_addr, d.macLen);
            d.hasMac = true;
        }
    }
    // The records hold copies of the names and addresses, so the system list can go before they
    // are used.
    freeifaddrs(list);
    for (auto& kv : byName)
    {
        IfData& d = kv.second;
        // Gives 0 if the device has vanished since the listing, which puts it first after the
        // sort.
        d.index = if_nametoindex(d.name.c_str());
        // Fallback for devices that had no AF_PACKET entry in the listing.
        if (!d.hasMac)
            d.hasMac = ReadSysMac(d.name, d.mac, d.macLen);
        out.push_back(d);
    }
    // The map iterates by name, which would put "eth10" before "eth2"; sorting restores the
    // kernel's index order.
    std::sort(out.begin(), out.end(), [](const IfData& a, const IfData& b) { return a.index < b.index; });
    return true;
}

// IPv4 default gateways per interface from /proc/net/route.
std::multimap<std::string, std::string> Ipv4Gateways()
{
    // A multimap, since one interface can carry several default routes.
    std::multimap<std::string, std::string> gw;
    FILE* f = fopen("/proc/net/route", "r");
    if (f == NULL)
        return gw;
    char line[512];
    if (fgets(line, sizeof(line), f) == NULL)   // header
    {
        fclose(f);
        return gw;
    }
    while (fgets(line, sizeof(line), f) != NULL)
    {
        char ifname[IF_NAMESIZE + 1] = {0};
        unsigned dest = 0, gate = 0, flags = 0, mask = 0, refcnt = 0, use = 0, metric = 0;
        // The width 16 matches ifname, which has IF_NAMESIZE + 1 bytes. Lines that don't yield all
        // eight fields are skipped.
        if (sscanf(line, "%16s %x %x %x %u %u %u %x", ifname, &dest, &gate, &flags, &refcnt, &use, &metric, &mask) != 8)
            continue;
        // A default route has both destination and mask zero; one with a zero gateway is directly
        // attached and has no router to report.
        if (dest != 0 || mask != 0 || gate == 0 || !(flags & 0x2 /* RTF_GATEWAY */))
            continue;
        in_addr a;
        a.s_addr = gate;   // the file holds the address in network order
        char text[16] = {0};
        // On a little-endian host the file's "0101A8C0" is stored as bytes C0 A8 01 01 and prints
        // as 192.168.1.1.
        inet_ntop(AF_INET, &a, text, sizeof(text));
        gw.emplace(ifname, text);
    }
    fclose(f);
    return gw;
}

// IPv6 default gateways per interface from /proc/net/ipv6_route.
std::multimap<std::string, std::vector<u8>> Ipv6Gateways()
{
    std::multimap<std::string, std::vector<u8>> gw;
    FILE* f = fopen("/proc/net/ipv6_route", "r");
    if (f == NULL)
        return gw;
    char line[512];
    // Unlike the IPv4 table, this one has no header line, so reading starts with the first route.
    while (fgets(line, sizeof(line), f) != NULL)
    {
        char dest[33], src[33], next[33], ifname[IF_NAMESIZE + 1];
        unsigned dlen = 0, slen = 0, metric = 0, ref = 0, use = 0, flags = 0;
        if (sscanf(line, "%32s %x %32s %x %32s %x %x %x %x %16s", dest, &dlen, src, &slen, next, &metric, &ref, &use,
                   &flags, ifname) != 10)
            continue;
        // A span of 32 zeros means the whole address is zero. Only routes with prefix length 0, a
        // zero destination and a nonzero next hop remain.
        if (dlen != 0 || strspn(dest, "0") != 32 || strspn(next, "0") == 32)
            continue;
        std::vector<u8> b(16);
        for (int i = 0; i < 16; ++i)
        {
            unsigned v = 0;
            // The digits stand in address order, so "fe80..." gives b[0] = 0xfe and b[1] = 0x80
            // with no byte swapping.
            sscanf(next + 2 * i, "%2x", &v);
            b[i] = (u8)v;
        }
        gw.emplace(ifname, b);
    }
    fclose(f);
    return gw;
}

// calloc leaves pNext null, so a fresh node already ends whatever list it is appended to.
ZEM_ADAPTER_ADDR_T* NewAddr4(const std::string& addr, const std::string& mask)
{
    ZEM_ADAPTER_ADDR_T* p = (ZEM_ADAPTER_ADDR_T*)calloc(1, sizeof(ZEM_ADAPTER_ADDR_T));
    if (p == NULL)
        return NULL;
    ZEM_StrscpyPad(p->szAddr, addr.c_str(), sizeof(p->szAddr));
    ZEM_StrscpyPad(p->szMask, mask.c_str(), sizeof(p->szMask));
    return p;
}

// Needs at least 16 bytes in the vector. Only byAddr is filled; the text fields stay zeroed.
ZEM_ADAPTER_ADDR_T* NewAddr6(const std::vector<u8>& bytes)
{
    ZEM_ADAPTER_ADDR_T* p = (ZEM_ADAPTER_ADDR_T*)calloc(1, sizeof(ZEM_ADAPTER_ADDR_T));
    if (p == NULL)
        return NULL;
    memcpy(p->byAddr, bytes.data(), 16);
    return p;
}

// Takes NULL as an empty list, and reads pNext before the node is freed.
void FreeAddrList(ZEM_ADAPTER_ADDR_T* p)
{
    while (p != NULL)
    {
        ZEM_ADAPTER_ADDR_T* next = p->pNext;
        free(p);
        p = next;
    }
}

// Appends a node at *ppTail; false when the node could not be made.
bool Append(ZEM_ADAPTER_ADDR_T**& ppTail, ZEM_ADAPTER_ADDR_T* pNode)
{
    // Accepting NULL here lets callers pass a NewAddr4 or NewAddr6 result straight in; the list
    // and its tail stay as they were.
    if (pNode == NULL)
        return false;
    *ppTail = pNode;
    // The tail now points at the new node's own link, so nodes keep their order and appending
    // needs no walk.
    ppTail = &pNode->pNext;
    return true;
}

// The IPv4 view: one record per interface with an IPv4 address.
// 1 built, 0 nothing to build, -1 out of memory.
i32 BuildAdapters(const std::vector<IfData>& ifs, bool bIpv4, ZEM_ADAPTER_INFO_T** ppList)
{
    std::multimap<std::string, std::string> gw4;
    std::multimap<std::string, std::vector<u8>> gw6;
    // Only the gateway table of the requested family is read; the other map stays empty.
    if (bIpv4)
        gw4 = Ipv4Gateways();
    else
        gw6 = Ipv6Gateways();
    ZEM_ADAPTER_INFO_T* head = NULL;
    ZEM_ADAPTER_INFO_T** tail = &head;
    bool any = false;
    for (const IfData& d : ifs)
    {
        // Interfaces without an address of the requested family get no record.
        if (bIpv4 ? d.v4.empty() : d.v6.empty())
            continue;
        ZEM_ADAPTER_INFO_T* a = (ZEM_ADAPTER_INFO_T*)calloc(1, sizeof(ZEM_ADAPTER_INFO_T));
        if (a == NULL)
        {
            ZEM_FreeAdapterInfo(head);
            return -1;
        }
        *tail = a;
        // The record is linked before it is filled, so a later failure releases it together with
        // the rest through head.
        tail = &a->pNext;
        any = true;
        a->dwIndex = d.index;
        ZEM_StrscpyPad(a->szName, d.name.c_str(), sizeof(a->szName));
        ZEM_StrscpyPad(a->szDescription, d.name.c_str(), sizeof(a->szDescription));
        // A MAC read that broke off midway can leave macLen above 0, so hasMac decides.
        a->dwMacLen = d.hasMac ? d.macLen : 0;
        memcpy(a->byMac, d.mac, sizeof(a->byMac));
        a->dwType = AdapterType(d.name);
        a->dwDhcpEnabled = 0;

        bool ok = true;
        ZEM_ADAPTER_ADDR_T** ipTail = &a->pIpAddrList;
        ZEM_ADAPTER_ADDR_T** gwTail = &a->pGatewayList;
        if (bIpv4)
        {
            // Once ok is false the && skips the call, so nothing more is allocated after the first
            // failure.
            for (const auto& v4 : d.v4)
                ok = ok && Append(ipTail, NewAddr4(v4.first, v4.second));
            auto range = gw4.equal_range(d.name);
            for (auto it = range.first; it != range.second; ++it)
                ok = ok && Append(gwTail, NewAddr4(it->second, "0.0.0.0"));
            // In this view IPv6 addresses go to their own list; in the IPv6 view below they take
            // the main address list instead.
            ZEM_ADAPTER_ADDR_T** v6Tail = &a->pIpv6AddrList;
            for (const auto& v6 : d.v6)
                ok = ok && Append(v6Tail, NewAddr6(v6));
        }
        else
        {
            for (const auto& v6 : d.v6)
                ok = ok && Append(ipTail, NewAddr6(v6));
            auto range = gw6.equal_range(d.name);
            for (auto it = range.first; it != range.second; ++it)
                ok = ok && Append(gwTail, NewAddr6(it->second));
        }
        if (!ok)
        {
            ZEM_FreeAdapterInfo(head);
            return -1;
        }
    }
    *ppList = head;
    return any ? 1 : 0;
}

} // namespace

// The IPv6 view is built only when no interface at all has an IPv4 address, so the two never mix
// in one list. ZEM_OK may come with a NULL list, which callers must expect.
i32 ZEM_GetAdapterInfo(ZEM_ADAPTER_INFO_T** ppList)
{
    if (ppList == NULL)
        return ZEM_ERROR;
    *ppList = NULL;
    std::vector<IfData> ifs;
    if (!ListInterfaces(ifs))
    {
        ZEM_DebugOutput("GetAdapterList_Inter getifaddrs error\n");
        return ZEM_OK;   // nothing is known
    }
    i32 r = BuildAdapters(ifs, true, ppList);
    if (r == 0)
        r = BuildAdapters(ifs, false, ppList);
    // BuildAdapters has already freed its partial list and never stored it, so only the error is
    // left to report.
    if (r < 0)
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        *ppList = NULL;
        return ZEM_ERROR;
    }
    return ZEM_OK;
}

// Releases each record with its four address lists. NULL is accepted and does nothing.
i32 ZEM_FreeAdapterInfo(ZEM_ADAPTER_INFO_T* pList)
{
    while (pList != NULL)
    {
        ZEM_ADAPTER_INFO_T* next = pList->pNext;
        FreeAddrList(pList->pIpAddrList);
        FreeAddrList(pList->pGatewayList);
        FreeAddrList(pList->pDhcpServerList);
        FreeAddrList(pList->pIpv6AddrList);
        free(pList);
        pList = next;
    }
    return ZEM_OK;
}

// On entry *pdwLen is the capacity of pMac, on success the number of bytes written. The address is
// compared as text with the first IPv4 address of each interface, so it must be in plain dotted
// form.
i32 ZEM_GetMacAddr(const char* pIp, u8* pMac, u32* pdwLen)
{
    if (pIp == NULL || pMac == NULL || pdwLen == NULL || *pdwLen == 0)
    {
        ZEM_DebugOutput("ZEM_GetMacAddr parameter error, return ZEM_ERROR\n");
        ZEM_SetSystemLastError(ZEM_ERR_INVALID_PARAMETER);
        return ZEM_ERROR;
    }
    std::vector<IfData> ifs;
    if (!ListInterfaces(ifs))
        return ZEM_ERROR;
    for (const IfData& d : ifs)
    {
        if (d.v4.empty() || d.v4.front().first != pIp)
            continue;
        // The address was found but has no MAC, so the search ends with the same error as an
        // unknown address.
        if (!d.hasMac)
            break;
        // Never more than the caller's buffer holds.
        if (d.macLen > *pdwLen)
        {
            ZEM_SetSystemLastError(ZEM_ERR_INSUFFICIENT_BUFFER_HI);
            return ZEM_ERROR;
        }
        memcpy(pMac, d.mac, d.macLen);
        *pdwLen = d.macLen;
        return ZEM_OK;
    }
    ZEM_SetSystemLastError(ZEM_ERR_FILE_NOT_FOUND);
    return ZEM_ERROR;
}

// The caller sets dwIndex to choose the interface; the other fields written here are results, and
// they change only on success.
i32 ZEM_GetIfStat(ZEM_IF_STAT_T* pStat)
{
    if (pStat == NULL)
        return ZEM_ERROR;
    char name[IF_NAMESIZE + 1] = {0};
    if (if_indextoname(pStat->dwIndex, name) == NULL)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return ZEM_ERROR;
    }
    std::string base = std::string("/sys/class/net/") + name;
    u64 rxBytes = 0, rxPkts = 0, txBytes = 0, txPkts = 0, speed = 0;
    // All four counters are required, whereas a missing speed is tolerated below.
    if (!ReadSysU64(base + "/statistics/rx_bytes", rxBytes) || !ReadSysU64(base + "/statistics/rx_packets", rxPkts) ||
        !ReadSysU64(base + "/statistics/tx_bytes", txBytes) || !ReadSysU64(base + "/statistics/tx_packets", txPkts))
    {
        ZEM_SetSystemLastError(ZEM_ERR_NOT_SUPPORTED);
        return ZEM_ERROR;
    }
    // Megabits per second; unknown (down, virtual) reads as 0.
    if (!ReadSysU64(base + "/speed", speed))
        speed = 0;
    u64 bps = speed * 1000000ull;
    // Saturates instead of wrapping: 1000 Mbit/s gives 1000000000, but 10000 Mbit/s exceeds 32
    // bits and reports 0xFFFFFFFF.
    pStat->dwSpeed = bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)bps;
    // Counters keep their low 32 bits and so wrap: 5000000000 bytes read as 705032704.
    pStat->dwInBytes = (u32)rxBytes;
    pStat->dwInPkts = (u32)rxPkts;
    pStat->dwOutBytes = (u32)txBytes;
    pStat->dwOutPkts = (u32)txPkts;
    return ZEM_OK;
}

// Copies the resolver's list into nodes of its own, so the system list is freed before returning
// on every path. *ppList stays NULL on a resolver or memory failure.
i32 ZEM_GetAddressInfo(const char* pHost, const char* pService,
                       const ZEM_ADDRESSINFO_T* pHints, ZEM_ADDRESSINFO_T** ppList)
{
    if (ppList == NULL)
        return ZEM_ERROR;
    *ppList = NULL;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    if (pHints != NULL)
    {
        hints.ai_flags = pHints->iFlags;
        // The IPv6 family constant is translated here and back again in the results; other
        // families pass through unchanged.
        hints.ai_family = pHints->iFamily == ZEM_AF_INET6 ? AF_INET6 : pHints->iFamily;
        hints.ai_socktype = pHints->iSockType;
        hints.ai_protocol = pHints->iProtocol;
    }
    addrinfo* res = NULL;
    int rc = getaddrinfo(pHost, pService, &hints, &res);
    if (rc != 0)
    {
        // errno is meaningful only for EAI_SYSTEM; the other codes are mapped to socket-style
        // error numbers.
        if (rc == EAI_SYSTEM)
            ZEM_SetSystemLastErrorFromErrno(errno);
        else if (rc == EAI_AGAIN)
            ZEM_SetSystemLastError(ZEM_WSATRY_AGAIN_HI);
        else if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL)
            ZEM_SetSystemLastError(rc == EAI_FAIL ? ZEM_WSANO_RECOVERY_HI : ZEM_WSAHOST_NOT_FOUND);
        else
            ZEM_SetSystemLastError(ZEM_WSAEINVAL);
        return ZEM_ERROR;
    }
    ZEM_ADDRESSINFO_T* head = NULL;
    ZEM_ADDRESSINFO_T** tail = &head;
    for (addrinfo* p = res; p != NULL; p = p->ai_next)
    {
        ZEM_ADDRESSINFO_T* r = (ZEM_ADDRESSINFO_T*)calloc(1, sizeof(ZEM_ADDRESSINFO_T));
        if (r == NULL)
        {
            // r is not linked yet, so head holds just the finished nodes.
            ZEM_FreeAddressInfo(head);
            freeaddrinfo(res);
            ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
            return ZEM_ERROR;
        }
        *tail = r;
        tail = &r->pNext;
        r->iFlags = p->ai_flags;
        r->iFamily = p->ai_family == AF_INET6 ? ZEM_AF_INET6 : p->ai_family;
        r->iSockType = p->ai_socktype;
        r->iProtocol = p->ai_protocol;
        if (p->ai_canonname != NULL)
        {
            // Needs its own copy, because freeaddrinfo releases the original.
            r->pszCanonName = strdup(p->ai_canonname);
            if (r->pszCanonName == NULL)
            {
                ZEM_FreeAddressInfo(head);
                freeaddrinfo(res);
                ZEM_SetSystemLastError(ZEM_ERR_NOT_ENOUGH_MEMORY);
                return ZEM_ERROR;
            }
        }
        if (p->ai_addr != NULL)
            ZEM_AddrFromSys(p->ai_addr, (u32)p->ai_addrlen, &r->stAddr);
    }
    freeaddrinfo(res);
    *ppList = head;
    return ZEM_OK;
}

// Nodes without a canonical name need no special case, since free ignores NULL.
i32 ZEM_FreeAddressInfo(ZEM_ADDRESSINFO_T* pList)
{
    while (pList != NULL)
    {
        ZEM_ADDRESSINFO_T* next = pList->pNext;
        free(pList->pszCanonName);
        free(pList);
        pList = next;
    }
    return ZEM_OK;
}

// The caller must not free the result, and the same thread's next call overwrites it.
struct hostent* ZEM_GetAddressByName(const char* pName)
{
    if (pName == NULL)
        return NULL;
    // The entry and its storage belong to the calling thread.
    static thread_local struct hostent t_entry;
    static thread_local std::vector<char> t_buffer(2048);
    for (;;)
    {
        struct hostent* result = NULL;
        int herr = 0;
        int rc = gethostbyname_r(pName, &t_entry, t_buffer.data(), t_buffer.size(), &result, &herr);
        // ERANGE means the buffer was too small. It doubles from 2048 up to 1 MiB, nine times at
        // most, and the grown buffer stays for the thread's later calls.
        if (rc == ERANGE && t_buffer.size() < 1024 * 1024)
        {
            t_buffer.resize(t_buffer.size() * 2);
            continue;
        }
        // gethostbyname_r can return 0 with a null result when the name isn't found, so both are
        // tested.
        if (rc != 0 || result == NULL)
        {
            ZEM_SetSystemLastError(herr == TRY_AGAIN ? ZEM_WSATRY_AGAIN_HI : ZEM_WSAHOST_NOT_FOUND);
            return NULL;
        }
        return result;
    }
}

// dwLen must cover the terminator: a nine-character name needs 10. The name is never truncated,
// and pBuf is untouched on failure.
i32 ZEM_GetHostName(char* pBuf, u32 dwLen)
{
    if (pBuf == NULL || dwLen == 0)
    {
        ZEM_SetSystemLastError(ZEM_WSAEFAULT);
        return ZEM_ERROR;
    }
    char name[HOST_NAME_MAX + 1] = {0};
    if (gethostname(name, sizeof(name)) != 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return ZEM_ERROR;
    }
    size_t len = strlen(name);
    if (len + 1 > dwLen)
    {
        ZEM_SetSystemLastError(ZEM_WSAEFAULT);
        return ZEM_ERROR;
    }
    memcpy(pBuf, name, len + 1);
    return ZEM_OK;
}
