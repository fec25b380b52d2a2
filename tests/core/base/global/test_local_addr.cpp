// Local address table: in a network namespace of its own, veth adapters with
// known IPv4/IPv6 addresses and MACs against the start-up interface, the MAC
// lookup, index selection and the 4-second refresh rule.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "core_log_capture.h"
#include "runtime/netns_reexec.h"
#include "pellum_startup.h"

using namespace Ostrix;
using namespace CoreLogCapture;

namespace {

const char* const kInNamespace = "QZLANYX_LOCAL_ADDR_NETNS";

TEST(LocalAddr, NamespaceWithKnownAdapters)
{
    if (getenv(kInNamespace) != nullptr)
        GTEST_SKIP() << "already inside the namespace";
    if (!NetnsReexec::NamespacesPermitted())
        GTEST_SKIP() << "network namespaces are not permitted here (unshare -n -m failed)";
    std::string exe = NetnsReexec::SelfExe();
    ASSERT_FALSE(exe.empty());
    std::string setup =
        "mount -t sysfs none /sys && ip link set lo up && "
        "ip link add zla0 type veth peer name zla1 && "
        "ip link set zla0 address 02:aa:00:00:00:01 && ip link set zla1 address 02:aa:00:00:00:02 && "
        "ip link set zla0 up && ip link set zla1 up && "
        "ip addr add 10.91.0.1/24 dev zla0 && ip addr add 10.91.1.1/24 dev zla0 && "
        "ip addr add 10.92.0.1/24 dev zla1 && "
        "ip -6 addr add fd00:91::1/64 dev zla0 nodad && ip -6 addr add fd00:92::1/64 dev zla1 nodad";
    int status = NetnsReexec::RunInNamespace(exe, setup, kInNamespace, "LocalAddrInNamespace.*");
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "namespace set-up (sysfs mount or veth pair) not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see their output above)";
}

std::string Mac(const u8* p)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return sz;
}

TEST(LocalAddrInNamespace, TableSelectionMacAndRefresh)
{
    if (getenv(kInNamespace) == nullptr)
        GTEST_SKIP() << "runs only inside the namespace made by LocalAddr.NamespaceWithKnownAdapters";
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    ASSERT_TRUE(Pellum_Init());
    pCtrl->SetLogHook(CaptureLog);

    char szIP[16][16];
    u32 dwNum = 0, bBind = 7;
    ASSERT_TRUE(Pellum_GetLocalIP(szIP, &dwNum, &bBind));
    EXPECT_EQ(bBind, 0u);
    ASSERT_EQ(dwNum, 3u);
    std::set<std::string> got;
    for (u32 i = 0; i < dwNum; ++i)
        got.insert(szIP[i]);
    EXPECT_EQ(got, (std::set<std::string>{"10.91.0.1", "10.91.1.1", "10.92.0.1"}));
    EXPECT_EQ(szIP[3][0], '\0');
    PELLUM_LOCAL_IPV4_ENTRY r;
    ASSERT_TRUE(pCtrl->GetLocalIPv4Entry(3, &r));
    EXPECT_EQ(r.byValid, 0);
    for (u32 i = 0; i < dwNum; ++i)
    {
        ASSERT_TRUE(pCtrl->GetLocalIPv4Entry(i, &r));
        EXPECT_EQ(r.dwAddr, ntohl(inet_addr(r.szIP))) << r.szIP;  // host byte order
        EXPECT_EQ(Mac(r.byMac), strcmp(r.szIP, "10.92.0.1") == 0 ? "02:aa:00:00:00:02" : "02:aa:00:00:00:01");
    }
    EXPECT_EQ(ntohl(inet_addr("10.91.0.1")), 0x0A5B0001u);

    u8 byIP[16][16];
    ASSERT_TRUE(Pellum_GetLocalIPv6(byIP, &dwNum, nullptr));
    u8 by91[16], by92[16];
    inet_pton(AF_INET6, "fd00:91::1", by91);
    inet_pton(AF_INET6, "fd00:92::1", by92);
    int i91 = -1, i92 = -1;
    for (u32 i = 0; i < dwNum; ++i)
    {
        if (memcmp(byIP[i], by91, 16) == 0)
            i91 = (int)i;
        if (memcmp(byIP[i], by92, 16) == 0)
            i92 = (int)i;
        u8 byLoop[16] = {0};
        byLoop[15] = 1;
        EXPECT_NE(memcmp(byIP[i], byLoop, 16), 0);  // ::1 is never taken
    }
    ASSERT_GE(i91, 0);
    ASSERT_GE(i92, 0);

    // MAC lookup of a link's local address.
    u8 byMac[6];
    ASSERT_TRUE(pCtrl->GetLocalMacAddr(byMac, nullptr, ntohl(inet_addr("10.92.0.1")), 0));
    EXPECT_EQ(Mac(byMac), "02:aa:00:00:00:02");
    ASSERT_TRUE(pCtrl->GetLocalMacAddr(byMac, by91, 0, 1));
    EXPECT_EQ(Mac(byMac), "02:aa:00:00:00:01");
    memset(byMac, 0xEE, sizeof(byMac));
    pCtrl->SetLastError(0);
    EXPECT_FALSE(pCtrl->GetLocalMacAddr(byMac, nullptr, ntohl(inet_addr("10.1.2.3")), 0));
    EXPECT_EQ(pCtrl->GetLastError(), 53u);
    EXPECT_EQ(Mac(byMac), "ee:ee:ee:ee:ee:ee");  // no other interface's MAC
    EXPECT_TRUE(pCtrl->FindLocalIPIndex(nullptr, 0x7F000001, 0));

    // Index selection.
    struct Case
    {
        u32 dwIndex;
        BOOL bOk;
    } kCases[] = {{3, FALSE}, {16, FALSE}, {200, FALSE}, {1, TRUE}};
    for (const auto& c : kCases)
    {
        pCtrl->SetLastError(99);
        EXPECT_EQ(Pellum_SetValidIP(c.dwIndex, 1), c.bOk) << c.dwIndex;
        EXPECT_EQ(Pellum_GetLastError(), c.bOk ? 0u : 17u) << c.dwIndex;
    }
    EXPECT_GE(CountLines("Pellum_SetValidIP, SetDefaultIPv4Index Failed, dwIPIndex[3], bEnableBind[1]"), 1u);
    VALID_IP_INFO stInfo;
    ASSERT_TRUE(Pellum_GetValidIP(&stInfo));
    EXPECT_EQ(stInfo.bEnableBind, 1u);
    EXPECT_EQ(stInfo.byIPIndex, 1);
    EXPECT_EQ(stInfo.byIPv6, 0);
    char szDefault[16];
    ASSERT_EQ(Pellum_GetDefaultIPv4Str(szDefault), 0);
    EXPECT_STREQ(szDefault, szIP[1]);
    EXPECT_EQ(Pellum_IsEnableBind(), 1u);

    EXPECT_FALSE(Pellum_SetLocalIPv6(dwNum, 1));
    EXPECT_GE(CountLines("Pellum_SetLocalIPv6, SetDefaultIPv6Index Failed"), 1u);
    ASSERT_TRUE(Pellum_SetLocalIPv6((u32)i92, 1));
    ASSERT_TRUE(Pellum_GetValidIP(&stInfo));
    EXPECT_EQ(stInfo.byIPv6, 1);
    EXPECT_EQ(stInfo.byIPIndex, i92);
    u8 byDefault[16];
    ASSERT_EQ(Pellum_GetDefaultIPv6Addr(byDefault), 0);
    EXPECT_EQ(memcmp(byDefault, by92, 16), 0);
    // With binding on, the MAC comes from the chosen entry.
    ASSERT_TRUE(pCtrl->GetLocalMacAddr(byMac, by91, 0, 1));
    EXPECT_EQ(Mac(byMac), "02:aa:00:00:00:02");

    // Refresh rule: at most one reading in 4 seconds.
    ASSERT_EQ(Pellum_RefreshLocalIP(), 0);
    ASSERT_EQ(system("ip addr add 10.93.0.1/24 dev zla1"), 0);
    size_t nReads = CountLines("CCoreGlobalCtrlBase::UpdateLocalIP, IPv4 No.0");
    EXPECT_EQ(Pellum_RefreshLocalIP(), 0);
    ASSERT_TRUE(Pellum_GetLocalIP(szIP, &dwNum, nullptr));
    EXPECT_EQ(dwNum, 3u);
    EXPECT_EQ(CountLines("CCoreGlobalCtrlBase::UpdateLocalIP, IPv4 No.0"), nReads);
    std::this_thread::sleep_for(std::chrono::milliseconds(4100));
    ASSERT_TRUE(Pellum_GetLocalIP(szIP, &dwNum, nullptr));
    EXPECT_EQ(dwNum, 4u);
    EXPECT_EQ(CountLines("CCoreGlobalCtrlBase::UpdateLocalIP, IPv4 No.0"), nReads + 1);

    pCtrl->SetLogHook(nullptr);
    ASSERT_TRUE(Pellum_Fini());
}

} // namespace
