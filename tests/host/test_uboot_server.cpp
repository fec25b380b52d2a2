// U-Boot responder through the public header, against a Python device
// simulator. Port 3802 is fixed and broadcast needs an interface, so every
// scenario runs in a network namespace of its own with a veth pair
// (ub0 10.77.0.1 the responder, ub1 10.77.0.2 the devices); each test here
// re-runs this program in a fresh namespace for its scenario.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/netns_reexec.h"
#include "QZLanyx.h"
#include "scripted_peer.h"
#include "test_support.h"

namespace {

const char* kInNamespace = "LANYX_UBOOT_IN_NAMESPACE";
const char* kResponderIP = "10.77.0.1";

void RunScenario(const char* pName)
{
    if (getenv(kInNamespace) != nullptr)
        GTEST_SKIP() << "already inside the namespace";
    if (!NetnsReexec::NamespacesPermitted())
        GTEST_SKIP() << "network namespaces are not permitted here (unshare -n -m failed)";
    std::string exe = NetnsReexec::SelfExe();
    ASSERT_FALSE(exe.empty());
    std::string setup =
        "ip link set lo up && ip link add ub0 type veth peer name ub1 && ip link set ub0 up && "
        "ip link set ub1 up && ip addr add 10.77.0.1/24 dev ub0 && ip addr add 10.77.0.2/24 dev ub1 && "
        "echo 1 | tee /proc/sys/net/ipv4/conf/all/accept_local";
    std::string filter = std::string("UBootInNamespace.") + pName;
    int status = NetnsReexec::RunInNamespace(exe, setup, kInNamespace, filter.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "namespace set-up (veth pair, accept_local) not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see their output above)";
}

struct Seen
{
    std::mutex m;
    std::vector<LANYX_UBOOT_DEVICE_INFO> devices;
    std::vector<int> handles;
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return devices.size();
    }
};

void OnDevice(int iHandle, LANYX_UBOOT_DEVICE_INFO* pInfo, void* pUser)
{
    auto* s = (Seen*)pUser;
    std::lock_guard<std::mutex> g(s->m);
    s->devices.push_back(*pInfo);
    s->handles.push_back(iHandle);
}

const char* kMacA = "02a0000000a1";
const char* kMacB = "02b0000000b2";
const char* kMacC = "02c0000000c3";

void MacBytes(const char* hex, uint8_t* out)
{
    std::string b = LanyxTest::Unhex(hex);
    memcpy(out, b.data(), 6);
}

class UBootInNamespace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (getenv(kInNamespace) == nullptr)
            GTEST_SKIP() << "runs only inside the namespace that UBoot.* makes";
        ASSERT_TRUE(LANYX_Init());
        LANYX_UBOOT_SERVER_PARAM p;
        memset(&p, 0, sizeof(p));
        p.fnDeviceCB = &OnDevice;
        strcpy(p.szLocalIP, kResponderIP);
        p.pUserData = &m_seen;
        m_handle = LANYX_StartUBootServer(&p);
        ASSERT_GE(m_handle, 0) << LANYX_GetLastError();
        ASSERT_TRUE(m_sim.Start({LANYX_PYTHON, std::string(LANYX_TEST_DIR) + "/peers/uboot_device_sim.py", kResponderIP,
                                 "ub1", "10.77.0.2"}));
    }
    void TearDown() override
    {
        if (m_handle >= 0) {
            EXPECT_TRUE(LANYX_StopUBootServer(m_handle));
        }
        m_sim.Stop();
        LANYX_Fini();
    }
    void Open(const char* name, int port) { ASSERT_EQ(m_sim.Ask(std::string("open ") + name + " " + std::to_string(port)), "ok"); }
    void Announce(const char* name, const char* mac, const std::string& extra = "")
    {
        size_t before = m_seen.Count();
        ASSERT_EQ(m_sim.Ask(std::string("announce ") + name + " " + mac + extra), "ok");
        (void)before;
    }
    // Replies received so far by a device ("replies N dst=...").
    std::string Replies(const char* name, int waitMs = 0)
    {
        return m_sim.Ask(std::string("replies ") + name + " " + std::to_string(waitMs));
    }
    BOOL Reply(const char* mac, bool multicast, double* pSeconds, uint16_t port = 8800)
    {
        LANYX_UBOOT_REPLY_PARAM r;
        memset(&r, 0, sizeof(r));
        MacBytes(mac, r.byMac);
        strcpy(r.szFirstIP, "10.77.0.9");
        strcpy(r.szSecondIP, "192.168.77.200");
        r.wPort = port;
        r.byMulticast = multicast ? 1 : 0;
        auto t0 = std::chrono::steady_clock::now();
        BOOL b = LANYX_ReplyUBoot(m_handle, &r);
        *pSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return b;
    }
    Seen m_seen;
    int m_handle = -1;
    ScriptedPeer m_sim;
};

std::string Expected(int count, const char* dst, const char* mac)
{
    return "replies " + std::to_string(count) + " dst=" + dst + " mac=" + mac +
           " a1=10.77.0.9 a2=192.168.77.200 port=8800 len=160 cmd=2 total=160 magic=QVWS rest0=1";
}

TEST(UBootNoNamespace, ParametersAndInit)
{
    EXPECT_EQ(LANYX_StartUBootServer(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 3u);
    ASSERT_TRUE(LANYX_Init());
    EXPECT_EQ(LANYX_StartUBootServer(nullptr), -1);
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    LANYX_UBOOT_REPLY_PARAM r;
    memset(&r, 0, sizeof(r));
    EXPECT_FALSE(LANYX_ReplyUBoot(0, nullptr));
    EXPECT_EQ(LANYX_GetLastError(), 17u);
    EXPECT_FALSE(LANYX_ReplyUBoot(511, &r));
    EXPECT_FALSE(LANYX_StopUBootServer(511));
    LANYX_Fini();
}

#define UBOOT_TEST(Name)                  \
    TEST(UBoot, Name) { RunScenario(#Name); } \
    TEST_F(UBootInNamespace, Name)

UBOOT_TEST(AnnouncementReportedOnceUntilConfirmed)
{
    Open("d1", 4001);
    Announce("d1", kMacA);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 1; }, 3000));
    {
        std::lock_guard<std::mutex> g(m_seen.m);
        const LANYX_UBOOT_DEVICE_INFO& d = m_seen.devices[0];
        EXPECT_EQ(LanyxTest::HexOf(d.byMac, 6), kMacA);
        EXPECT_EQ(d.byDevice, 0x5A);
        EXPECT_EQ(d.byBlockA[0], 0xA0);
        EXPECT_EQ(d.byBlockA[23], 0xA0 + 23);
        EXPECT_STREQ(d.szTextB, (std::string("text-b-") + kMacA).c_str());
        EXPECT_STREQ(d.szDeviceIP, "10.77.0.2");
        EXPECT_EQ(d.wDevicePort, 4001);
        EXPECT_STREQ(d.szTextC, (std::string("text-c-") + kMacA).c_str());
        EXPECT_EQ(m_seen.handles[0], m_handle);
    }
    // Again from the same MAC: not reported; after its confirmation: reported.
    Announce("d1", kMacA);
    Replies("d1", 300);
    EXPECT_EQ(m_seen.Count(), 1u);
    ASSERT_EQ(m_sim.Ask(std::string("confirm d1 ") + kMacA), "ok");
    Replies("d1", 200);
    Announce("d1", kMacA);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 2; }, 3000));
    // Under 13 bytes, another magic, no room for the MAC: ignored.
    Announce("d1", kMacB, " 12");
    Announce("d1", kMacB, " 226 QVWX");
    Announce("d1", kMacB, " 17");
    ASSERT_EQ(m_sim.Ask("confirm d1 02"), "ok");   // 13 bytes: a confirmation too short for its MAC
    Replies("d1", 300);
    EXPECT_EQ(m_seen.Count(), 2u);
    // A short announcement: what it lacks is reported as zero.
    Announce("d1", kMacB, " 60");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 3; }, 3000));
    std::lock_guard<std::mutex> g(m_seen.m);
    const LANYX_UBOOT_DEVICE_INFO& d = m_seen.devices[2];
    EXPECT_EQ(LanyxTest::HexOf(d.byMac, 6), kMacB);
    EXPECT_EQ(std::string(d.szTextB, 16), std::string("text-b-") + std::string(kMacB, 9));
    EXPECT_EQ(d.szTextB[16], '\0');
    EXPECT_STREQ(d.szDeviceIP, "0.0.0.0");
    EXPECT_EQ(d.wDevicePort, 0);
    EXPECT_EQ(d.szTextC[0], '\0');
    // The port is held: a second responder cannot start.
    LANYX_UBOOT_SERVER_PARAM p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szLocalIP, kResponderIP);
    EXPECT_EQ(LANYX_StartUBootServer(&p), -1);
    EXPECT_EQ(LANYX_GetLastError(), 72u);
}

UBOOT_TEST(ConfirmedAfterFirstSend)
{
    Open("d1", 4001);
    // No device has announced itself yet: no port to answer on.
    double s = 0;
    EXPECT_FALSE(Reply(kMacA, false, &s));
    EXPECT_EQ(LANYX_GetLastError(), 10u);
    EXPECT_LT(s, 0.2);
    Announce("d1", kMacA);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 1; }, 3000));
    ASSERT_EQ(m_sim.Ask(std::string("autoconfirm d1 ") + kMacA + " 1"), "ok");
    EXPECT_TRUE(Reply(kMacA, false, &s));
    EXPECT_LT(s, 0.45);
    EXPECT_EQ(Replies("d1", 700), Expected(1, "255.255.255.255", kMacA));
}

UBOOT_TEST(ConfirmedAfterFifthSend)
{
    Open("d1", 4001);
    Announce("d1", kMacA);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 1; }, 3000));
    ASSERT_EQ(m_sim.Ask(std::string("autoconfirm d1 ") + kMacA + " 5"), "ok");
    double s = 0;
    EXPECT_TRUE(Reply(kMacA, false, &s));
    // Never early; a loaded machine delays each of the waits a little (the
    // count of sends is the device's own record below).
    EXPECT_GT(s, 1.9);
    EXPECT_LT(s, 3.2);
    EXPECT_EQ(Replies("d1", 700), Expected(5, "255.255.255.255", kMacA));
}

UBOOT_TEST(NeverConfirmedAfterNineSends)
{
    Open("d1", 4001);
    Announce("d1", kMacA);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 1; }, 3000));
    double s = 0;
    EXPECT_FALSE(Reply(kMacA, false, &s));
    EXPECT_EQ(LANYX_GetLastError(), 10u);
    EXPECT_GT(s, 4.4);
    EXPECT_LT(s, 6.5);
    EXPECT_EQ(Replies("d1", 700), Expected(9, "255.255.255.255", kMacA));
}

// Each reply goes to the port of its own device's announcement.
UBOOT_TEST(TwoDevicesEachAnsweredOnItsPort)
{
    Open("d1", 4001);
    Open("d2", 4002);
    Announce("d1", kMacA);
    Announce("d2", kMacB);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 2; }, 3000));
    ASSERT_EQ(m_sim.Ask(std::string("autoconfirm d1 ") + kMacA + " 1"), "ok");
    ASSERT_EQ(m_sim.Ask(std::string("autoconfirm d2 ") + kMacB + " 1"), "ok");
    double s = 0;
    EXPECT_TRUE(Reply(kMacA, false, &s));
    EXPECT_EQ(Replies("d1", 600), Expected(1, "255.255.255.255", kMacA));
    EXPECT_EQ(Replies("d2"), "replies 0");
    EXPECT_TRUE(Reply(kMacB, false, &s));
    EXPECT_EQ(Replies("d2", 600), Expected(1, "255.255.255.255", kMacB));
    EXPECT_EQ(Replies("d1"), Expected(1, "255.255.255.255", kMacA));
}

UBOOT_TEST(MulticastToTheGroupAtTheDevicePort)
{
    Open("d1", 4003);
    Announce("d1", kMacA);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 1; }, 3000));
    ASSERT_EQ(m_sim.Ask(std::string("autoconfirm d1 ") + kMacA + " 2"), "ok");
    double s = 0;
    EXPECT_TRUE(Reply(kMacA, true, &s));
    EXPECT_GT(s, 0.45);
    EXPECT_LT(s, 1.4);
    EXPECT_EQ(Replies("d1", 700), Expected(2, "239.255.255.239", kMacA));
}

// A MAC that never announced itself: answered once on the last
// announcement's port, TRUE without a confirmation to wait for.
UBOOT_TEST(UnknownMacIsAnsweredOnce)
{
    Open("d1", 4001);
    Announce("d1", kMacA);
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 1; }, 3000));
    double s = 0;
    EXPECT_TRUE(Reply(kMacC, false, &s));
    EXPECT_EQ(Replies("d1", 700), Expected(1, "255.255.255.255", kMacC));
    // The announced MAC still waits for its confirmation.
    ASSERT_EQ(m_sim.Ask(std::string("autoconfirm d1 ") + kMacA + " 2"), "ok");
    EXPECT_TRUE(Reply(kMacA, false, &s));
    EXPECT_EQ(Replies("d1", 700), Expected(3, "255.255.255.255", kMacA));
}

// 512 devices fill the table: a 513th is reported on each announcement but
// never stored; the last release then ends the responder it finds running.
UBOOT_TEST(FullTableAndReleaseWhileRunning)
{
    Open("d1", 4001);
    ASSERT_EQ(m_sim.Ask("many d1 02dd0000 512"), "ok");
    ASSERT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 512; }, 10000)) << m_seen.Count();
    ASSERT_EQ(m_sim.Ask("many d1 02dd0000 512"), "ok");   // all known: nothing new
    Announce("d1", kMacA);
    Announce("d1", kMacA);
    EXPECT_TRUE(LanyxTest::WaitUntil([&] { return m_seen.Count() == 514; }, 3000)) << m_seen.Count();
    Replies("d1", 300);
    EXPECT_EQ(m_seen.Count(), 514u);
    // Not stored, so nothing to wait for: one send, TRUE.
    double s = 0;
    EXPECT_TRUE(Reply(kMacA, false, &s));
    EXPECT_EQ(Replies("d1", 700), Expected(1, "255.255.255.255", kMacA));
    ASSERT_EQ(m_sim.Ask("many d1 02ee0000 200"), "ok");
    EXPECT_TRUE(LANYX_Fini());
    m_handle = -1;
    size_t n = m_seen.Count();
    Replies("d1", 200);
    EXPECT_EQ(m_seen.Count(), n);
    ASSERT_TRUE(LANYX_Init());   // port 3802 is free again
    LANYX_UBOOT_SERVER_PARAM p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szLocalIP, kResponderIP);
    m_handle = LANYX_StartUBootServer(&p);
    EXPECT_GE(m_handle, 0) << LANYX_GetLastError();
}

} // namespace
