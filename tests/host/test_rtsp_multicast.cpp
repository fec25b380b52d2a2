// RTSP server multicast: a multicast SETUP and host-made conference sessions,
// received by a group member. Each scenario re-runs this program in a network
// namespace of its own with a veth pair (rm0 10.78.0.1 the server, rm1
// 10.78.0.2 the client and group member).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/netns_reexec.h"
#include "QZLanyx.h"
#include "test_support.h"

namespace {

const char* kInNamespace = "LANYX_RTSP_MCAST_IN_NAMESPACE";
const char* kServerIP = "10.78.0.1";
const char* kClientIP = "10.78.0.2";

void RunScenario(const char* pName)
{
    if (getenv(kInNamespace) != nullptr)
        GTEST_SKIP() << "already inside the namespace";
    if (!NetnsReexec::NamespacesPermitted())
        GTEST_SKIP() << "network namespaces are not permitted here (unshare -n -m failed)";
    std::string exe = NetnsReexec::SelfExe();
    ASSERT_FALSE(exe.empty());
    std::string setup =
        "ip link set lo up && ip link add rm0 type veth peer name rm1 && ip link set rm0 up && "
        "ip link set rm1 up && ip addr add 10.78.0.1/24 dev rm0 && ip addr add 10.78.0.2/24 dev rm1 && "
        "ip route add 224.0.0.0/4 dev rm0";
    std::string filter = std::string("RtspMcastInNamespace.") + pName;
    int status = NetnsReexec::RunInNamespace(exe, setup, kInNamespace, filter.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "namespace set-up (veth pair, multicast route) not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see their output above)";
}

struct Seen
{
    std::mutex m;
    std::vector<uint32_t> codes;
    std::atomic<int32_t> session{-1};
    std::atomic<int32_t> setupMCast{-2};
    std::string setupGroup;
};

BOOL OnEvent(int32_t lSession, uint32_t dwEvent, void* pData, void* pUser)
{
    Seen* s = (Seen*)pUser;
    if (dwEvent == NET_RTSP_EVENT_CONNECT)
        s->session = lSession;
    std::lock_guard<std::mutex> g(s->m);
    s->codes.push_back(dwEvent);
    if (dwEvent == NET_RTSP_EVENT_SETUP) {
        auto* i = (NET_RTSPSERVER_SETUP_INFO*)pData;
        s->setupMCast = i->lMCastHandle;
        s->setupGroup = i->pMCastIP != nullptr ? i->pMCastIP : "";
    }
    return TRUE;
}

// A group member on the client side of the pair.
int JoinGroup(const char* group, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, group, &a.sin_addr);
    EXPECT_EQ(bind(fd, (sockaddr*)&a, sizeof(a)), 0);
    ip_mreq mreq{};
    inet_pton(AF_INET, group, &mreq.imr_multiaddr);
    inet_pton(AF_INET, kClientIP, &mreq.imr_interface);
    EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)), 0);
    return fd;
}

std::string Receive(int fd, int iMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, iMs) != 1)
        return "";
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

class RtspMcastInNamespace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (getenv(kInNamespace) == nullptr)
            GTEST_SKIP() << "runs only inside the namespace that RtspMcast.* makes";
        ASSERT_TRUE(LANYX_Init());
        NET_RTSPSERVER_PARAM p{};
        strcpy(p.szListenIP, kServerIP);
        p.wListenPort = 8554;
        p.fnCB = &OnEvent;
        p.pUserData = &seen;
        server = NET_RTSPSERVER_Create(&p);
        ASSERT_GE(server, 0);
        NET_RTSP_MCAST_ADDR m{};
        strcpy(m.szMCastAddr, "239.78.0.1");
        ASSERT_TRUE(NET_RTSPSERVER_SetParam(server, NET_RTSP_SET_MCAST_ADDR, &m, sizeof(m)));
        ASSERT_TRUE(NET_RTSPSERVER_Start(server));
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in c{};
        c.sin_family = AF_INET;
        inet_pton(AF_INET, kClientIP, &c.sin_addr);
        ASSERT_EQ(bind(fd, (sockaddr*)&c, sizeof(c)), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8554);
        inet_pton(AF_INET, kServerIP, &a.sin_addr);
        ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof(a)), 0);
        ASSERT_TRUE(LanyxTest::WaitUntil([&] { return seen.session >= 0; }));
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        if (server >= 0)
            NET_RTSPSERVER_Destroy(server);
        LANYX_Fini();
    }
    std::string Ask(const std::string& req)
    {
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string out;
        while (out.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (poll(&p, 1, 3000) != 1 || recv(fd, &c, 1, 0) != 1)
                break;
            out += c;
        }
        return out;
    }
    Seen seen;
    int32_t server = -1;
    int fd = -1;
};

#define RTSP_MCAST_TEST(Name)                       \
    TEST(RtspMcast, Name) { RunScenario(#Name); }   \
    TEST_F(RtspMcastInNamespace, Name)

RTSP_MCAST_TEST(MulticastSetupSendsToTheServerGroup)
{
    std::string r = Ask("SETUP rtsp://10.78.0.1/live RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;multicast\r\n\r\n");
    size_t at = r.find(";multi_addr=239.78.0.1;multi_port=");
    ASSERT_NE(at, std::string::npos) << r;
    uint16_t port = (uint16_t)atoi(r.c_str() + at + strlen(";multi_addr=239.78.0.1;multi_port="));
    EXPECT_EQ(port, 12000);
    int member = JoinGroup("239.78.0.1", port);
    std::string pkt(200, '\x11');
    pkt[1] = 96;
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(seen.session, 0, &pkt[0], (uint32_t)pkt.size(), 1000), 200);
    EXPECT_EQ(Receive(member, 2000).size(), 200u);
    close(member);
}

RTSP_MCAST_TEST(ConferenceSessionsOfTheHost)
{
    int member = JoinGroup("239.78.0.2", 30000);
    NET_RTSPSERVER_MCAST_PARAM m{};
    strcpy(m.szMCastIP, "239.78.0.2");
    m.wMCastPort = 30000;
    char conf[] = " c1\r";   // the Conference value as event 4 hands it to the host
    m.pConference = conf;
    m.dwConferenceLen = 4;
    m.lRtspHandle = seen.session;
    int32_t h = NET_RTSPSERVER_CreateMCast(&m);
    ASSERT_GE(h, 0) << LANYX_GetLastError();
    std::string pkt(100, '\x22');
    EXPECT_EQ(NET_RTSPSERVER_MCastRtpSend(h, 0, &pkt[0], (uint32_t)pkt.size(), 0), 100);
    EXPECT_EQ(Receive(member, 2000).size(), 100u);
    // The same group, port, connection and conference: refused, last error kept.
    NET_RTSPSERVER_SetParam(-1, 0, nullptr, 0);
    uint32_t before = LANYX_GetLastError();
    EXPECT_EQ(NET_RTSPSERVER_CreateMCast(&m), -1);
    EXPECT_EQ(LANYX_GetLastError(), before);
    char conf2[] = "c2";
    m.pConference = conf2;
    int32_t h2 = NET_RTSPSERVER_CreateMCast(&m);
    EXPECT_GE(h2, 0);
    EXPECT_NE(h2, h);
    // A conference SETUP finds the host's session and gets its group back.
    std::string r = Ask("SETUP rtsp://10.78.0.1/live RTSP/1.0\r\nCSeq: 3\r\nConference: c1\r\n"
                        "Transport: RTP/AVP;multicast;destination=239.78.0.2;port=30000-30001\r\n\r\n");
    EXPECT_NE(r.find(";multi_addr=239.78.0.2;multi_port=30000-30001;ssrc=0"), std::string::npos) << r;
    EXPECT_EQ(seen.setupMCast.load(), h);
    EXPECT_TRUE(NET_RTSPSERVER_DestroyMCast(h));
    EXPECT_FALSE(NET_RTSPSERVER_DestroyMCast(h));
    EXPECT_TRUE(NET_RTSPSERVER_DestroyMCast(h2));
    close(member);
}

RTSP_MCAST_TEST(SetupSessionsAreNoHostHandles)
{
    std::string r = Ask("SETUP rtsp://10.78.0.1/live RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;multicast\r\n\r\n");
    ASSERT_NE(r.find("200 OK"), std::string::npos);
    // The SETUP's RTP session is the only one: handle 0.
    EXPECT_FALSE(NET_RTSPSERVER_DestroyMCast(0));
    std::string pkt(40, '\x33');
    EXPECT_EQ(NET_RTSPSERVER_RtpSend(seen.session, 0, &pkt[0], (uint32_t)pkt.size(), 1000), 40);
}

} // namespace
