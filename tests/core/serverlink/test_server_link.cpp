// Server links: creation errors, TCP receive mode with the "DMBD" head check,
// refusal, accept slots, close versus destroy, sends, the bounded slot wait,
// UDP datagrams over IPv4 and IPv6, datagram links on a busy port, and a stop
// under load.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "serverlink/server_link_api.h"
#include "serverlink/server_link_base.h"
#include "serverlink/server_link_kvt.h"
#include "serverlink/server_link_mgr.h"
#include "serverlink/server_link_qwstream.h"
#include "serverlink/server_link_qwudp.h"
#include "serverlink/server_link_tcp.h"
#include "serverlink/server_link_udp.h"
#include "test_link_fixture.h"
#include "test_support.h"

using namespace Ostrix;

namespace {

// Output of one peer run, stopped after 60 s should it not end by itself.
std::string RunPy(const std::string& args)
{
    return LanyxTest::RunPython(std::string(LANYX_TEST_DIR) + "/peers/server_link_peer.py " + args);
}

std::string Hex(const std::string& s)
{
    return LanyxTest::HexOf(s.data(), s.size());
}

int Connect(int iPort, bool bV6 = false)
{
    int fd = socket(bV6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (bV6)
    {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons((u16)iPort);
        a.sin6_addr = in6addr_loopback;
        rc = connect(fd, (sockaddr*)&a, sizeof(a));
    }
    else
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((u16)iPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = connect(fd, (sockaddr*)&a, sizeof(a));
    }
    if (rc != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or resets, at most ms; "closed", "reset" or "timeout".
std::string WaitClosed(int fd, int ms, std::string* pData = nullptr)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[4096];
    for (;;)
    {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0)
        {
            if (pData)
                pData->append(buf, (size_t)n);
            continue;
        }
        if (n == 0)
            return "closed";
        return errno == ECONNRESET ? "reset" : "timeout";
    }
}

struct Msg
{
    u32 type, status;
    i32 slot;
    std::string data;
    std::string head;
    std::string peer;
    u16 peerPort;
};

// Test owner: records every message; behaviour switches per test.
struct Owner
{
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Msg> msgs;
    // Switches and the handle are set by the test while callbacks run.
    std::atomic<BOOL> bAccept{TRUE};
    std::atomic<bool> bEchoTcp{false};
    std::atomic<bool> bEchoUdp{false};
    std::atomic<bool> bKeepSocket{false};
    std::vector<ZEM_SOCKET> kept;
    std::atomic<int> blockMs{0};
    std::atomic<i32> iHandle{-1};

    static BOOL Cb(void* p, SERVER_LINK_MSG* m) { return ((Owner*)p)->On(m); }

    BOOL On(SERVER_LINK_MSG* m)
    {
        Msg r{m->dwMsgType, m->dwStats, m->iAcceptHandle, std::string(m->pData ? m->pData : "", m->dwDataLen),
              std::string((char*)m->byCmdHeadInfo, 16), m->szPeerIP, m->wPeerPort};
        if (m->dwMsgType == SERVER_LINK_MSG_DATA && blockMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(blockMs.load()));
        if (bEchoTcp && m->dwMsgType == SERVER_LINK_MSG_DATA && m->dwStats == 0 && m->dwDataLen > 0)
        {
            SERVER_LINK_SEND_PARAM s{};
            s.pData = m->pData;
            s.dwDataLen = m->dwDataLen;
            s.acceptSock = m->acceptSock;
            s.iAcceptHandle = -1;
            Interim_ServerLinkSendData(iHandle, &s);
        }
        if (bEchoUdp)
        {
            std::string reply = "re:" + r.data;
            SERVER_LINK_SEND_PARAM s{};
            s.pIP = m->szPeerIP;
            s.wPort = m->wPeerPort;
            s.pData = (char*)reply.data();
            s.dwDataLen = (u32)reply.size();
            EXPECT_EQ(Interim_ServerLinkSendData(iHandle, &s), (i32)reply.size());
        }
        BOOL bRet = TRUE;
        {
            std::lock_guard<std::mutex> g(mu);
            if (m->dwMsgType == SERVER_LINK_MSG_NEW && m->dwProType == ENUM_SERVER_LINK_TCP)
            {
                bRet = bAccept;
                if (bRet && bKeepSocket)
                    kept.push_back(m->acceptSock);
            }
            msgs.push_back(r);
        }
        cv.notify_all();
        return bRet;
    }

    // Waits until pred(msgs) holds, at most ms.
    template <typename P>
    bool WaitFor(P pred, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(msgs); });
    }
    // Copies taken under the lock: callbacks may still append.
    std::vector<Msg> Msgs()
    {
        std::lock_guard<std::mutex> g(mu);
        return msgs;
    }
    std::vector<ZEM_SOCKET> Kept()
    {
        std::lock_guard<std::mutex> g(mu);
        return kept;
    }
    size_t Count(u32 type)
    {
        std::lock_guard<std::mutex> g(mu);
        size_t n = 0;
        for (auto& m : msgs)
            n += m.type == type;
        return n;
    }
};

i32 Create(Owner* o, u8 byType, u8 byMode, const char* ip = "127.0.0.1", u32 dwCheck = 0, u32 dwRecvTimeout = 1000)
{
    SERVER_LINK_COND c{};
    c.pIP = (char*)ip;
    c.wPort = 0;
    c.byProType = byType;
    c.byManagerMode = byMode;
    c.dwRecvTimeout = dwRecvTimeout;
    c.fnDataCallBack = Owner::Cb;
    c.pUserData = o;
    c.dwCheckCmdHead = dwCheck;
    o->iHandle = Interim_CreateServerLink(&c);
    return o->iHandle;
}

std::string DmbdHead(u8 byLen)
{
    std::string h(52, '\0');
    memcpy(&h[0], "DMBD", 4);
    h[12] = (char)byLen;
    for (int i = 32; i < 48; i++)
        h[i] = (char)('A' + i - 32);
    return h;
}

class ServerLinkTest : public LinkTestKit::CoreSuite
{
};

TEST_F(ServerLinkTest, CreationFailures)
{
    Owner o;
    struct Case
    {
        u8 byType;
        const char* ip;
        bool bCallback;
        u32 dwErr;
    } cases[] = {
        {13, "127.0.0.1", true, 41},        // no such type
        {0xFF, "127.0.0.1", true, 41},      // an extension type not registered (below)
        {0, "127.0.0.1", false, 17},        // no callback
        {1, "127.0.0.1", false, 17},
        {0, "300.1.2.3", true, 17},         // address does not parse
        {1, "no-such-address", true, 17},
    };
    // The manager registers the types when it is made: make it first.
    ASSERT_NE(GetCoreGlobalCtrl()->GetServerLinkMgr(), nullptr);
    for (u8 byExt : {(u8)ENUM_SERVER_LINK_QWUDP_STREAM, (u8)ENUM_SERVER_LINK_MQTT, (u8)ENUM_SERVER_LINK_KVT_DTLS})
    {
        if (cases[1].byType == 0xFF && CServerLinkMgr::GetServerLinkType(byExt) == nullptr)
            cases[1].byType = byExt;
    }
    for (auto& k : cases)
    {
        if (k.byType == 0xFF)
            continue;
        SERVER_LINK_COND c{};
        c.pIP = (char*)k.ip;
        c.byProType = k.byType;
        c.fnDataCallBack = k.bCallback ? Owner::Cb : nullptr;
        c.pUserData = &o;
        GetCoreGlobalCtrl()->SetLastError(0);
        EXPECT_EQ(Interim_CreateServerLink(&c), -1) << (int)k.byType << " " << k.ip;
        EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), k.dwErr) << (int)k.byType << " " << k.ip;
    }
    EXPECT_EQ(Interim_CreateServerLink(nullptr), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 41u);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetServerLinkMgr()->GetCurrNum(), 0u);

    // Calls on handles that hold nothing.
    SERVER_LINK_SEND_PARAM s{};
    EXPECT_EQ(Interim_ServerLinkSendData(77, &s), -1);
    EXPECT_FALSE(Interim_CloseServerLink(77));
    EXPECT_EQ(Interim_CloseAcceptHandle(77, 0), -1);
    EXPECT_EQ(Interim_SetInfo(-1, 0, 0, nullptr, 0), -1);
    EXPECT_FALSE(Interim_ExitRecvThread(5000, 0));
}

TEST_F(ServerLinkTest, HealthyLinkIsReachableAndTypedCallsCheckTheClass)
{
    Owner tcp, udp;
    i32 ht = Create(&tcp, 0, 0);
    i32 hu = Create(&udp, 1, 0);
    ASSERT_GE(ht, 0);
    ASSERT_GE(hu, 0);
    CServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetServerLinkMgr();
    ASSERT_NE(pMgr->GetMember(ht), nullptr);
    EXPECT_TRUE(pMgr->GetMember(ht)->CheckResource());
    EXPECT_NE(Interim_GetServerLinkPort(ht), 0);
    EXPECT_NE(Interim_GetServerLinkPort(hu), 0);
    // Slot calls need a TCP server link; the UDP one is refused untouched.
    EXPECT_FALSE(Interim_ExitRecvThread(hu, 1));
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 12u);
    EXPECT_FALSE(Interim_SetPreviewHandle(hu, 1, 5));
    EXPECT_TRUE(Interim_SetPreviewHandle(ht, 1, 5));
    EXPECT_TRUE(Interim_ExitRecvThread(ht, 1));
    EXPECT_FALSE(Interim_ExitRecvThread(ht, 4096));
    ZEM_ADDR_T a{};
    EXPECT_FALSE(Interim_CloseDTLSClient(ht, a));
    // Closing a UDP server link changes nothing: it still answers.
    EXPECT_TRUE(Interim_CloseServerLink(hu));
    udp.bEchoUdp = true;
    std::string out = RunPy("udp 127.0.0.1 " + std::to_string(Interim_GetServerLinkPort(hu)));
    EXPECT_NE(out.find("reply " + Hex("re:last")), std::string::npos) << out;
    EXPECT_TRUE(Interim_DestroyServerLink(ht));
    EXPECT_TRUE(Interim_DestroyServerLink(hu));
    EXPECT_FALSE(Interim_DestroyServerLink(ht));
}

// Receive mode with the command-head check: chunks as the peer sent them.
TEST_F(ServerLinkTest, CommandHeadAcrossReads)
{
    const std::string head = DmbdHead(52);
    const std::string cut = DmbdHead(51);
    struct Case
    {
        const char* name;
        std::vector<std::string> chunks;
        std::string expectData;  // everything delivered, in order
        bool expectHead;         // head info reported
        bool expectEarlyEnd;     // the server ends the connection itself
    } cases[] = {
        {"head split 2/10/rest+payload", {head.substr(0, 2), head.substr(2, 10), head.substr(12) + "payload"},
         "payload", true, false},
        {"head then payload later", {head, "more"}, "more", true, false},
        {"no head, long first chunk", {"GET / HTTP/1.1\r\n"}, "GET / HTTP/1.1\r\n", false, false},
        {"no head, split 2/1/rest", {"ab", "c", "defghijklmnop"}, "abcdefghijklmnop", false, false},
        {"no head, 2 bytes then close", {"xy"}, "xy", false, false},
        {"head partly DMBD then other", {"DMB", "Xrest-of-it"}, "DMBXrest-of-it", false, false},
        {"head length 51 ends it", {cut + "tail"}, "", false, true},
    };
    for (auto& k : cases)
    {
        Owner o;
        i32 h = Create(&o, 0, 0, "127.0.0.1", 1);
        ASSERT_GE(h, 0);
        std::string args = "chunks 127.0.0.1 " + std::to_string(Interim_GetServerLinkPort(h)) + " 60";
        for (auto& c : k.chunks)
            args += " " + Hex(c);
        std::string out = RunPy(args);
        ASSERT_TRUE(o.WaitFor([](auto& v) { return !v.empty() && v.back().type == SERVER_LINK_MSG_END; }))
            << k.name;
        std::string data;
        bool bHead = false;
        for (auto& m : o.Msgs())
        {
            if (m.type == SERVER_LINK_MSG_DATA && m.status == 0)
            {
                data += m.data;
                bHead = bHead || m.head == "ABCDEFGHIJKLMNOP";
            }
        }
        EXPECT_EQ(data, k.expectData) << k.name;
        EXPECT_EQ(bHead, k.expectHead) << k.name;
        EXPECT_EQ(o.Msgs().front().type, SERVER_LINK_MSG_NEW) << k.name;
        EXPECT_EQ(o.Msgs().back().status, k.expectEarlyEnd ? 0u : 73u) << k.name;
        if (k.expectEarlyEnd)
        {
            EXPECT_EQ(out.find("end timeout"), std::string::npos) << out;
        }
        EXPECT_TRUE(Interim_WaitRecvThread(h, o.Msgs().front().slot));
        EXPECT_TRUE(Interim_DestroyServerLink(h));
    }
}

TEST_F(ServerLinkTest, RefusedConnectionIsClosed)
{
    for (u8 byMode : {(u8)0, (u8)1})
    {
        Owner o;
        o.bAccept = FALSE;
        i32 h = Create(&o, 0, byMode);
        ASSERT_GE(h, 0);
        std::string out = RunPy("chunks 127.0.0.1 " + std::to_string(Interim_GetServerLinkPort(h)) + " 0");
        EXPECT_NE(out.find("recv \n"), std::string::npos) << out;
        EXPECT_TRUE(out.find("end reset") != std::string::npos || out.find("end closed") != std::string::npos)
            << out;
        ASSERT_TRUE(o.WaitFor([](auto& v) { return v.size() == 1; }));
        EXPECT_EQ(o.Msgs()[0].type, SERVER_LINK_MSG_NEW);
        EXPECT_TRUE(Interim_WaitRecvThread(h, o.Msgs()[0].slot));
        EXPECT_EQ(o.Msgs().size(), 1u);  // no data and no end for a refused connection
        EXPECT_TRUE(Interim_DestroyServerLink(h));
    }
}

// 4096 accept slots: the next connection is closed unseen; a released slot
// below the cursor is found again.
TEST_F(ServerLinkTest, SlotExhaustionAndRelease)
{
    Owner o;
    i32 h = Create(&o, 0, 0);
    ASSERT_GE(h, 0);
    int port = Interim_GetServerLinkPort(h);
    for (int i = 0; i < SERVER_LINK_TCP_SLOT_NUM; i++)
    {
        int fd = Connect(port);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(o.WaitFor([](auto& v) {
        size_t n = 0;
        for (auto& m : v)
            n += m.type == SERVER_LINK_MSG_END;
        return n == SERVER_LINK_TCP_SLOT_NUM;
    }, 60000));
    std::vector<int> slots;
    for (auto& m : o.Msgs())
        if (m.type == SERVER_LINK_MSG_NEW)
            slots.push_back(m.slot);
    std::sort(slots.begin(), slots.end());
    for (int i = 0; i < SERVER_LINK_TCP_SLOT_NUM; i++)
        ASSERT_EQ(slots[i], i);

    // Table full: closed by the server without a callback.
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    EXPECT_NE(WaitClosed(fd, 3000), "timeout");
    close(fd);
    EXPECT_EQ(o.Count(SERVER_LINK_MSG_NEW), (size_t)SERVER_LINK_TCP_SLOT_NUM);

    // Released slots are found again from the cursor onwards, wrapping:
    // 7 and 3000 (cursor at 0), then 5 lies below the cursor (3001).
    EXPECT_TRUE(Interim_ExitRecvThread(h, 3000));
    EXPECT_TRUE(Interim_ExitRecvThread(h, 7));
    for (int want : {7, 3000, 5})
    {
        if (want == 5)
        {
            EXPECT_TRUE(Interim_ExitRecvThread(h, 5));
        }
        size_t before = o.Count(SERVER_LINK_MSG_NEW);
        fd = Connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(o.WaitFor([&](auto& v) {
            size_t n = 0;
            for (auto& m : v)
                n += m.type == SERVER_LINK_MSG_NEW;
            return n == before + 1;
        }));
        // The newest start: ends of earlier connections may come after it.
        i32 iSlot = -1;
        {
            std::lock_guard<std::mutex> g(o.mu);
            for (auto& m : o.msgs)
                if (m.type == SERVER_LINK_MSG_NEW)
                    iSlot = m.slot;
        }
        EXPECT_EQ(iSlot, want);
        close(fd);
    }
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

// All slots taken, one released while its worker still waits in a receive:
// the slot is not handed out again before that worker has ended.
TEST_F(ServerLinkTest, ReleasedSlotWaitsForItsWorkerToEnd)
{
    Owner o;
    i32 h = Create(&o, 0, 0, "127.0.0.1", 0, 30000);
    ASSERT_GE(h, 0);
    int port = Interim_GetServerLinkPort(h);
    int held = Connect(port);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(o.WaitFor([](auto& v) { return v.size() == 1; }));
    const i32 iHeldSlot = o.Msgs()[0].slot;
    for (int i = 1; i < SERVER_LINK_TCP_SLOT_NUM; i++)
    {
        int fd = Connect(port);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(o.WaitFor([](auto& v) {
        size_t n = 0;
        for (auto& m : v)
            n += m.type == SERVER_LINK_MSG_END;
        return n == SERVER_LINK_TCP_SLOT_NUM - 1;
    }, 60000));
    EXPECT_EQ(o.Count(SERVER_LINK_MSG_NEW), (size_t)SERVER_LINK_TCP_SLOT_NUM);

    // Released, but its worker waits up to 30 s for data: the next
    // connection finds no slot and is closed unseen.
    EXPECT_TRUE(Interim_ExitRecvThread(h, iHeldSlot));
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    EXPECT_NE(WaitClosed(fd, 2000), "timeout");
    close(fd);
    EXPECT_EQ(o.Count(SERVER_LINK_MSG_NEW), (size_t)SERVER_LINK_TCP_SLOT_NUM);

    // The worker ends with its peer; then the slot is free again.
    close(held);
    ASSERT_TRUE(o.WaitFor([&](auto& v) { return v.back().type == SERVER_LINK_MSG_END && v.back().slot == iHeldSlot; }));
    EXPECT_TRUE(Interim_WaitRecvThread(h, iHeldSlot));
    fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(o.WaitFor([](auto& v) { return v.back().type == SERVER_LINK_MSG_NEW; }));
    EXPECT_EQ(o.Msgs().back().slot, iHeldSlot);
    close(fd);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

TEST_F(ServerLinkTest, CloseStopsAcceptingDestroyFreesTheHandle)
{
    // Receive mode: the open connection ends after its current receive.
    Owner r;
    i32 hr = Create(&r, 0, 0, "127.0.0.1", 0, 300);
    ASSERT_GE(hr, 0);
    int port = Interim_GetServerLinkPort(hr);
    int a = Connect(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(r.WaitFor([](auto& v) { return v.size() == 1; }));
    EXPECT_TRUE(Interim_CloseServerLink(hr));
    EXPECT_EQ(Connect(port), -1);
    EXPECT_NE(WaitClosed(a, 3000), "timeout");
    close(a);
    ASSERT_TRUE(r.WaitFor([](auto& v) { return v.back().type == SERVER_LINK_MSG_END; }));
    EXPECT_TRUE(Interim_DestroyServerLink(hr));
    SERVER_LINK_SEND_PARAM s{};
    EXPECT_EQ(Interim_ServerLinkSendData(hr, &s), -1);
    EXPECT_FALSE(Interim_CloseServerLink(hr));

    // Handover mode: the handed-over socket outlives close and destroy.
    Owner o;
    o.bKeepSocket = true;
    i32 h = Create(&o, 0, SERVER_LINK_MODE_HANDOVER);
    ASSERT_GE(h, 0);
    port = Interim_GetServerLinkPort(h);
    int b = Connect(port);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(o.WaitFor([](auto& v) { return v.size() == 1; }));
    EXPECT_EQ(o.Msgs()[0].slot, 0);
    EXPECT_TRUE(Interim_CloseServerLink(h));
    EXPECT_EQ(Connect(port), -1);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
    ZEM_SOCKET sk = o.Kept()[0];
    ASSERT_EQ(send((int)sk, "hi", 2, MSG_NOSIGNAL), 2);
    char buf[4] = {0};
    ASSERT_EQ(recv(b, buf, sizeof(buf), 0), 2);
    EXPECT_STREQ(buf, "hi");
    close((int)sk);
    close(b);
}

TEST_F(ServerLinkTest, SendsReportFailures)
{
    Owner o;
    o.bKeepSocket = true;
    i32 h = Create(&o, 0, SERVER_LINK_MODE_HANDOVER);
    ASSERT_GE(h, 0);
    SERVER_LINK_SEND_PARAM s{};
    s.acceptSock = ZEM_INVALID_SOCKET;
    EXPECT_EQ(Interim_ServerLinkSendData(h, &s), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 17u);

    int c = Connect(Interim_GetServerLinkPort(h));
    ASSERT_GE(c, 0);
    ASSERT_TRUE(o.WaitFor([](auto& v) { return v.size() == 1; }));
    std::string big(1 << 20, 'z');
    s.acceptSock = o.Kept()[0];
    s.pData = big.data();
    s.dwDataLen = 100;
    EXPECT_EQ(Interim_ServerLinkSendData(h, &s), 100);
    // The peer resets: a send that cannot write every byte is a failure.
    linger l{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(c);
    usleep(50000);
    s.dwDataLen = (u32)big.size();
    EXPECT_EQ(Interim_ServerLinkSendData(h, &s), -1);
    EXPECT_EQ(GetCoreGlobalCtrl()->GetLastError(), 8u);
    close((int)o.Kept()[0]);
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

// A slot whose work is stuck in the owner's callback: the wait gives up.
TEST_F(ServerLinkTest, SlotWaitIsBounded)
{
    Owner o;
    o.blockMs = 3500;
    i32 h = Create(&o, 0, 0);
    ASSERT_GE(h, 0);
    int c = Connect(Interim_GetServerLinkPort(h));
    ASSERT_GE(c, 0);
    ASSERT_EQ(send(c, "x", 1, 0), 1);
    ASSERT_TRUE(o.WaitFor([](auto& v) { return v.size() == 1; }));
    usleep(100000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Interim_WaitRecvThread(h, o.Msgs()[0].slot));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, SERVER_LINK_TCP_WAIT_SLOT_MAX - 100);
    EXPECT_LT(ms, SERVER_LINK_TCP_WAIT_SLOT_MAX + 1000);
    o.blockMs = 0;
    close(c);
    EXPECT_TRUE(Interim_WaitRecvThread(h, o.Msgs()[0].slot));
    EXPECT_TRUE(Interim_DestroyServerLink(h));
}

TEST_F(ServerLinkTest, UdpDatagramsAndRepliesOverBothFamilies)
{
    for (const char* ip : {"127.0.0.1", "::1", ""})
    {
        Owner o;
        o.bEchoUdp = true;
        i32 h = Create(&o, 1, 0, ip);
        ASSERT_GE(h, 0) << ip;
        std::string peer = ip[0] == '\0' ? "127.0.0.1" : ip;
        std::string out = RunPy("udp " + peer + " " + std::to_string(Interim_GetServerLinkPort(h)));
        EXPECT_NE(out.find("reply " + Hex("re:a") + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("reply " + Hex("re:" + std::string(1000, 'b'))), std::string::npos) << out;
        EXPECT_NE(out.find("reply " + Hex("re:last")), std::string::npos) << out;
        // The zero-length datagram gives no callback. A reply may come
        // before its callback has recorded the datagram.
        EXPECT_TRUE(o.WaitFor([](auto& v) { return v.size() >= 3; }, 2000)) << ip;
        EXPECT_EQ(o.Msgs().size(), 3u) << ip;
        for (auto& m : o.Msgs())
        {
            EXPECT_EQ(m.type, SERVER_LINK_MSG_NEW);
            EXPECT_EQ(m.peer, peer);
            EXPECT_NE(m.peerPort, 0);
        }
        EXPECT_TRUE(Interim_DestroyServerLink(h));
    }
}

// A datagram link on a UDP port another socket holds (no address reuse):
// each start fails at its bind and has closed what it made by then, while
// the link object still lives; through the manager no handle is kept.
TEST_F(ServerLinkTest, DatagramLinkOnABusyPortClosesItsSocket)
{
    int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(taken, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(getsockname(taken, (sockaddr*)&a, &len), 0);
    const u16 wPort = ntohs(a.sin_port);
    struct Case
    {
        u8 byType;
        CServerLinkBase* (*fnNew)();
    } cases[] = {
        {ENUM_SERVER_LINK_UDP, []() -> CServerLinkBase* { return new (-1) CServerLinkUDP(); }},
        {ENUM_SERVER_LINK_KVT, []() -> CServerLinkBase* { return new (-1) CServerLinkKVT(); }},
        {ENUM_SERVER_LINK_QWUDP, []() -> CServerLinkBase* { return new (-1) CServerLinkQWUDP(); }},
        {ENUM_SERVER_LINK_QWUDP_STREAM, []() -> CServerLinkBase* { return new (-1) CServerLinkQWUDPStream(); }},
    };
    Owner o;
    for (const Case& k : cases)
    {
        SERVER_LINK_COND c{};
        c.pIP = (char*)"127.0.0.1";
        c.wPort = wPort;
        c.byProType = k.byType;
        c.dwRecvTimeout = 1000;
        c.fnDataCallBack = Owner::Cb;
        c.pUserData = &o;
        // The first start also makes what the type keeps for the process.
        EXPECT_EQ(Interim_CreateServerLink(&c), -1) << (int)k.byType;
        const size_t before = LanyxTest::ListDir("/proc/self/fd").size();
        for (int i = 0; i < 3; i++)
        {
            CServerLinkBase* pLink = k.fnNew();
            ASSERT_NE(pLink, nullptr);
            pLink->SetProType(k.byType);
            GetCoreGlobalCtrl()->SetLastError(0);
            EXPECT_FALSE(pLink->Start(&c)) << (int)k.byType;
            EXPECT_NE(GetCoreGlobalCtrl()->GetLastError(), 0u) << (int)k.byType;
            EXPECT_EQ(LanyxTest::ListDir("/proc/self/fd").size(), before)
                << (int)k.byType << ": the failed start left its socket open";
            delete pLink;
            EXPECT_EQ(Interim_CreateServerLink(&c), -1) << (int)k.byType;
        }
        EXPECT_EQ(LanyxTest::ListDir("/proc/self/fd").size(), before) << (int)k.byType;
        EXPECT_EQ(GetCoreGlobalCtrl()->GetServerLinkMgr()->GetCurrNum(), 0u) << (int)k.byType;
    }
    close(taken);
}

// Receive-mode echo for many clients (more than the pool's threads), then a
// destroy while clients are still connecting and sending.
TEST_F(ServerLinkTest, EchoForManyClientsAndStopUnderLoad)
{
    Owner o;
    o.bEchoTcp = true;
    i32 h = Create(&o, 0, 0);
    ASSERT_GE(h, 0);
    std::string port = std::to_string(Interim_GetServerLinkPort(h));
    std::string out = RunPy("many 127.0.0.1 " + port + " 64 20000");
    EXPECT_EQ(out, "ok 64\n");

    std::thread load([&] { RunPy("many 127.0.0.1 " + port + " 200 200000"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The echo callbacks call Interim_ServerLinkSendData while the destroy
    // runs. A destroy that hangs ends the program now, not at the test limit.
    std::mutex muDone;
    std::condition_variable cvDone;
    bool bDone = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(muDone);
        if (!cvDone.wait_for(g, std::chrono::seconds(20), [&] { return bDone; }))
        {
            fprintf(stderr, "Interim_DestroyServerLink did not return within 20 s\n");
            std::abort();
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Interim_DestroyServerLink(h));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard<std::mutex> g(muDone);
        bDone = true;
    }
    cvDone.notify_all();
    watchdog.join();
    EXPECT_LT(ms, 3000);
    load.join();
    // Every connection reported started also reported its end.
    EXPECT_EQ(o.Count(SERVER_LINK_MSG_NEW), o.Count(SERVER_LINK_MSG_END));
}

// A head held back across receive time-outs: pieces 300 ms apart with a
// 100 ms receive time-out, so at least one time-out falls inside the head.
TEST_F(ServerLinkTest, CommandHeadPiecesAcrossReceiveTimeOuts)
{
    const std::string head = DmbdHead(52);
    struct Case
    {
        const char* name;
        std::vector<std::string> chunks;
        std::string expectData;
        bool expectHead;
    } cases[] = {
        {"2 head bytes, gap, rest+payload", {head.substr(0, 2), head.substr(2) + "payload"}, "payload", true},
        {"20 head bytes, gap, 20, gap, rest+payload",
         {head.substr(0, 20), head.substr(20, 20), head.substr(40) + "payload"}, "payload", true},
        {"no head: 2 bytes, gap, rest", {"ab", "cdefgh"}, "abcdefgh", false},
    };
    for (auto& k : cases)
    {
        Owner o;
        i32 h = Create(&o, 0, 0, "127.0.0.1", 1, 100);
        ASSERT_GE(h, 0);
        std::string args = "chunks 127.0.0.1 " + std::to_string(Interim_GetServerLinkPort(h)) + " 300";
        for (auto& c : k.chunks)
            args += " " + Hex(c);
        RunPy(args);
        ASSERT_TRUE(o.WaitFor([](auto& v) { return !v.empty() && v.back().type == SERVER_LINK_MSG_END; }))
            << k.name;
        std::string data;
        bool bHead = false;
        size_t nTimeOuts = 0;
        for (auto& m : o.Msgs())
        {
            if (m.type != SERVER_LINK_MSG_DATA)
                continue;
            nTimeOuts += m.status == OSTRIX_ERR_TIMEOUT;
            if (m.status == 0)
            {
                data += m.data;
                bHead = bHead || m.head == "ABCDEFGHIJKLMNOP";
            }
        }
        EXPECT_GE(nTimeOuts, k.chunks.size() - 1) << k.name;
        EXPECT_EQ(data, k.expectData) << k.name;
        EXPECT_EQ(bHead, k.expectHead) << k.name;
        EXPECT_EQ(o.Msgs().back().status, (u32)OSTRIX_ERR_PEER_CLOSED) << k.name;
        EXPECT_TRUE(Interim_WaitRecvThread(h, o.Msgs().front().slot));
        EXPECT_TRUE(Interim_DestroyServerLink(h));
    }
}

} // namespace
