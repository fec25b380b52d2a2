// Threads, timers, links and ports calls of the core interface: the splitting
// senders against a Python receiver with a tiny receive window, and the rows'
// initialisation checks and forwarding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "serverlink/server_link_api.h"
#include "server_link_cond.h"
#include "test_link_fixture.h"
#include "test_support.h"
#include "timer_proxy.h"

namespace {

// A Python receiver started through a pipe: its first line is the port.
class Receiver
{
public:
    Receiver(const char* pMode, double dSeconds)
    {
        char szCmd[512];
        snprintf(szCmd, sizeof(szCmd), "%s %s/peers/tiny_window_receiver.py %s %.2f", LANYX_PYTHON, LANYX_TEST_DIR,
                 pMode, dSeconds);
        m_fp = popen(szCmd, "r");
        char szLine[64] = {};
        if (m_fp != nullptr && fgets(szLine, sizeof(szLine), m_fp) != nullptr)
            m_wPort = (u16)atoi(szLine);
    }
    ~Receiver()
    {
        if (m_fp != nullptr)
            pclose(m_fp);
    }
    std::string Result()
    {
        char szLine[128] = {};
        if (m_fp == nullptr || fgets(szLine, sizeof(szLine), m_fp) == nullptr)
            return "";
        std::string s(szLine);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    u16 Port() const { return m_wPort; }

private:
    FILE* m_fp = nullptr;
    u16 m_wPort = 0;
};

int Connect(u16 wPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int iSmall = 2048;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &iSmall, sizeof(iSmall));
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&sa, sizeof(sa)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<u8> Pattern(size_t n)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (u8)((i * 7 + 3) % 256);
    return v;
}

} // namespace

TEST(PellumThreads, SplittingSendersDeliverEverything)
{
    struct { bool bTimeout; i32 iTimeOut; size_t nLen; } cases[] = {
        {true, -1, 300000}, {true, 20000, 100001}, {false, 0, 250003}, {true, -1, 1}, {true, -1, 1460},
    };
    for (const auto& c : cases)
    {
        Receiver rx("read", 20);
        ASSERT_NE(0, rx.Port());
        int fd = Connect(rx.Port());
        ASSERT_GE(fd, 0);
        std::vector<u8> data = Pattern(c.nLen);
        i32 iSent = c.bTimeout ? Pellum_SplittingSendWithTimeout(fd, data.data(), (i32)data.size(), c.iTimeOut)
                               : Pellum_SplittingSend(fd, data.data(), (i32)data.size());
        EXPECT_EQ((i32)c.nLen, iSent);
        close(fd);
        EXPECT_EQ(std::to_string(c.nLen) + " ok", rx.Result());
    }
}

TEST(PellumThreads, SplittingSendTimeLimits)
{
    Receiver rx("stall", 3);
    ASSERT_NE(0, rx.Port());
    int fd = Connect(rx.Port());
    ASSERT_GE(fd, 0);
    std::vector<u8> data = Pattern(8 * 1024 * 1024);
    // Time-out 0: nothing is sent.
    EXPECT_EQ(0, Pellum_SplittingSendWithTimeout(fd, data.data(), (i32)data.size(), 0));
    // A peer that takes nothing: the call ends with the count so far, within its time.
    auto t0 = std::chrono::steady_clock::now();
    i32 iSent = Pellum_SplittingSendWithTimeout(fd, data.data(), (i32)data.size(), 300);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(iSent, 0);
    EXPECT_LT(iSent, (i32)data.size());
    EXPECT_LT(ms, 2500);
    close(fd);
    EXPECT_EQ("stalled", rx.Result());
}

TEST(PellumThreads, SplittingSendInvalidArguments)
{
    Pellum_SetLastError(55);
    u8 by[4] = {};
    EXPECT_EQ(-1, Pellum_SplittingSendWithTimeout(-1, by, 4, 100));
    EXPECT_EQ(-1, Pellum_SplittingSendWithTimeout(3, nullptr, 4, 100));
    EXPECT_EQ(-1, Pellum_SplittingSendWithTimeout(3, by, 0, 100));
    EXPECT_EQ(-1, Pellum_SplittingSend(-1, by, 4));
    EXPECT_EQ(55u, Pellum_GetLastError());
    // A closed socket: the send fails with last error 8.
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    close(sv[1]);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(-1, Pellum_SplittingSend(sv[0], by, 4));
    EXPECT_EQ(8u, Pellum_GetLastError());
    close(sv[0]);
}

TEST(PellumThreads, InitChecksBeforeStartUp)
{
    Pellum_SetLastError(0);
    EXPECT_EQ(0, Pellum_GetTcpPort(2, 0));
    EXPECT_EQ(3u, Pellum_GetLastError());
    Pellum_SetLastError(0);
    EXPECT_EQ(0, Pellum_GetUdpPort(2));
    EXPECT_EQ(3u, Pellum_GetLastError());
    EXPECT_EQ(-1, Pellum_CreateTcpPortPool());
    EXPECT_EQ(-1, Pellum_IsPortMultiplex());
    EXPECT_EQ(nullptr, Pellum_CreateThreadPool(nullptr, 1));
    EXPECT_EQ(-1, Pellum_CreateTimerProxy(nullptr));
    ZEM_ADDR_T stAddr = {};
    EXPECT_EQ(-1, Pellum_MakeAddr(2, "127.0.0.1", 80, &stAddr));
    EXPECT_EQ(nullptr, Pellum_CreateLink(nullptr, 0, nullptr));
    EXPECT_EQ(-1, Pellum_SendDataByLink(nullptr, nullptr, 0, 0));
    // The time-consuming rows check their arguments first, without log.
    EXPECT_EQ(-1, Pellum_CreateTimeConsumingTest(1, 9, "x"));
    EXPECT_EQ(-1, Pellum_CreateTimeConsumingTest(1, 0, "x"));
    EXPECT_EQ(-1, Pellum_CreateTimeConsumingTest(0, 2, "x"));
    EXPECT_EQ(-1, Pellum_CreateTimeConsumingTest(1, 2, nullptr));
}

namespace {

std::atomic<int> g_iWork{0};
void* CountWork(void* p)
{
    g_iWork += (int)(intptr_t)p;
    return nullptr;
}

std::atomic<int> g_iTicks{0};
u32 OnTick(void*)
{
    ++g_iTicks;
    return 1;
}

} // namespace

TEST(PellumThreads, PoolsTimersAddressesAndPorts)
{
    ASSERT_TRUE(Pellum_Init());
    // Thread pool.
    ZEM_THREADPOOLFLEX_T hPool = Pellum_CreateDefaultThreadPool(CountWork);
    ASSERT_NE(nullptr, hPool);
    g_iWork = 0;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Pellum_PostWorkToThreadPool(hPool, 0, (void*)(intptr_t)1));
    for (int i = 0; i < 300 && g_iWork < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(10, g_iWork.load());
    EXPECT_TRUE(Pellum_DestroyThreadPool(hPool));

    // Timer proxy through the interface (time-out mode allows a short interval).
    u32 dwMode = 1;
    ASSERT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwMode));
    TIMER_PROXY_PARAM stParam = {};
    stParam.dwTotalNum = 4;
    stParam.dwInterval = 50;
    stParam.byThreadNum = 1;
    i32 iProxy = Pellum_CreateTimerProxy(&stParam);
    ASSERT_GE(iProxy, 0);
    TIMER_PROXY_REGISTER stReg = {};
    stReg.dwSessionIndex = 2;
    stReg.fnDataCallBack = OnTick;
    g_iTicks = 0;
    ASSERT_TRUE(Pellum_RigisterTimerProxy(iProxy, &stReg));
    for (int i = 0; i < 300 && g_iTicks < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(g_iTicks.load(), 2);
    EXPECT_TRUE(Pellum_UnRigisterTimerProxy(iProxy, 2));
    Pellum_DestroryTimerProxy(iProxy);
    dwMode = 0;
    Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_TIMEOUT_MODE, &dwMode);

    // Addresses.
    ZEM_ADDR_T stAddr = {};
    Pellum_SetLastError(0);
    EXPECT_EQ(-1, Pellum_MakeAddr(17, "127.0.0.1", 80, &stAddr));
    EXPECT_EQ(17u, Pellum_GetLastError());
    EXPECT_EQ(-1, Pellum_MakeAddr(2, "127.0.0.1", 80, nullptr));
    EXPECT_EQ(0, Pellum_MakeAddr(2, "127.0.0.1", 8080, &stAddr));
    EXPECT_EQ(2, stAddr.wFamily);
    EXPECT_EQ(htons(8080), stAddr.wPort);
    char szOut[128] = {};
    Pellum_DomainParse("127.0.0.1", szOut, sizeof(szOut));
    EXPECT_STREQ("127.0.0.1", szOut);

    // Global TCP port pool.
    u16 wMin = 0, wMax = 0;
    EXPECT_EQ(-1, Pellum_CreateTcpPortPool());
    Pellum_SetTcpPortRange(42100, 42130);
    Pellum_GetTcpPortRange(&wMin, &wMax);
    EXPECT_EQ(42100, wMin);
    EXPECT_EQ(42130, wMax);
    ASSERT_EQ(0, Pellum_CreateTcpPortPool());
    u16 wPort = Pellum_GetTcpPort(2, 1);
    EXPECT_GE(wPort, 42100);
    EXPECT_LE(wPort, 42130);
    EXPECT_EQ(0, wPort % 2);
    Pellum_ReleaseTcpPort(wPort);
    Pellum_DestroyTcpPortPool();
    const u16 wLo = 0, wHi = 0;
    Pellum_SetTcpPortRangeByPtr(&wLo, &wHi);

    // Indexed pools.
    i32 iPool = Pellum_CreateTcpPortPoolEx("127.0.0.1", 42200, 42210, 0);
    ASSERT_GE(iPool, 0);
    wPort = Pellum_GetTcpPortEx(iPool);
    EXPECT_GE(wPort, 42200);
    EXPECT_LE(wPort, 42210);
    Pellum_ResuseTcpPortEx(iPool, wPort);
    EXPECT_TRUE(Pellum_DestroyTcpPortPoolEx(iPool));
    EXPECT_FALSE(Pellum_DestroyTcpPortPoolEx(iPool));

    // Port lists: wIsUdp selects the list.
    EXPECT_EQ(0, Pellum_IsPortMultiplex());
    u32 bMultiplex = 1;
    ASSERT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &bMultiplex));
    EXPECT_EQ(1, Pellum_IsPortMultiplex());
    ZEM_ADDR_T stRemote = {};
    ASSERT_EQ(0, Pellum_MakeAddr(2, "10.9.8.7", 554, &stRemote));
    u16 wFound = 0;
    EXPECT_TRUE(Pellum_InsertPortList(1, stRemote, 40000));
    EXPECT_FALSE(Pellum_FindPortListEx(1, stRemote, &wFound));  // the remote already uses its port
    ZEM_ADDR_T stOther = {};
    ASSERT_EQ(0, Pellum_MakeAddr(2, "10.9.8.6", 554, &stOther));
    wFound = 0;
    EXPECT_TRUE(Pellum_FindPortListEx(1, stOther, &wFound));
    EXPECT_EQ(40000, wFound);
    wFound = 0;
    EXPECT_FALSE(Pellum_FindPortListEx(0, stOther, &wFound));
    EXPECT_TRUE(Pellum_DeletePortList(1, 40000, stRemote, 0));
    bMultiplex = 0;
    EXPECT_TRUE(Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_PORT_MULTIPLEX, &bMultiplex));

    // Receive record required.
    EXPECT_FALSE(Pellum_RecvDataByLinkWithTimeout(nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(Pellum_Fini());
}

namespace {

// One row: a call of the interface and the result it must give.
struct CallRow
{
    const char* pName;
    std::function<i64()> fnCall;
    i64 iExpect;
};

void RunRows(const std::vector<CallRow>& rows, const char* pPhase)
{
    for (const CallRow& r : rows)
        EXPECT_EQ(r.iExpect, r.fnCall()) << pPhase << ": " << r.pName;
}

// Echoes every data message back through Pellum_ServerLinkSendData.
struct PellumEcho
{
    std::atomic<i32> iHandle{-1};
    std::atomic<int> iNew{0};
    static BOOL Cb(void* p, SERVER_LINK_MSG* m)
    {
        PellumEcho* pThis = (PellumEcho*)p;
        if (m->dwMsgType == SERVER_LINK_MSG_NEW)
            ++pThis->iNew;
        if (m->dwMsgType == SERVER_LINK_MSG_DATA && m->dwStats == 0 && m->dwDataLen > 0)
        {
            SERVER_LINK_SEND_PARAM s{};
            s.pData = m->pData;
            s.dwDataLen = m->dwDataLen;
            s.acceptSock = m->acceptSock;
            s.iAcceptHandle = -1;
            Pellum_ServerLinkSendData(pThis->iHandle, &s);
        }
        return TRUE;
    }
};

} // namespace

// The link, server-link and UDP port calls of the interface no other test
// reaches, as a table: refused before the start-up (last error 3 where the
// call checks it), then on a started core against a server link of its own.
TEST(PellumThreads, LinkServerLinkAndPortCallsTable)
{
    ZEM_ADDR_T stRemote = {};
    u16 wPort = 0;
    u8 byBuf[64] = {};
    u32 dwGot = 0;
    LINK_COND_EX stCond = LinkTestKit::ClientLinkCond("127.0.0.1", 9, ENUM_LINK_TCP, 1000, 1000);
    auto LastErrorAfter = [](std::function<void()> fn) {
        Pellum_SetLastError(0);
        fn();
        return (i64)Pellum_GetLastError();
    };
    const std::vector<CallRow> kBefore = {
        {"CreateLinkEx", [&] { return (i64)(intptr_t)Pellum_CreateLinkEx(&stCond, 0, nullptr); }, 0},
        {"GetSockByLink", [] { return (i64)(i32)Pellum_GetSockByLink(nullptr); }, -1},
        {"ChangeConnectTypeByLink", [] { return (i64)Pellum_ChangeConnectTypeByLink(nullptr); }, 0},
        {"ResetLink", [] { return (i64)Pellum_ResetLink(nullptr); }, 0},
        {"RecvDataByLink", [&] { return (i64)Pellum_RecvDataByLink(nullptr, byBuf, 1, &dwGot, 0); }, 0},
        {"GetLinkParam", [] { return (i64)Pellum_GetLinkParam(nullptr, 0, nullptr, 0, nullptr, 0); }, 0},
        {"CreateUdpPortPool", [] { return (i64)Pellum_CreateUdpPortPool(); }, -1},
        {"IsUseTcpPortPool", [] { return (i64)Pellum_IsUseTcpPortPool(); }, 0},
        {"IsUseUdpPortPool", [] { return (i64)Pellum_IsUseUdpPortPool(); }, 0},
        {"FindPortList", [&] { return (i64)Pellum_FindPortList(0, stRemote, &wPort); }, -1},
        {"CloseLinkSocket: last error", [&] { return LastErrorAfter([] { Pellum_CloseLinkSocket(nullptr); }); }, 3},
        {"DestroyLink: last error", [&] { return LastErrorAfter([] { Pellum_DestroyLink(nullptr); }); }, 3},
        {"ReleaseUdpPort: last error", [&] { return LastErrorAfter([] { Pellum_ReleaseUdpPort(5000); }); }, 3},
        {"DestroyUdpPortPool: last error", [&] { return LastErrorAfter([] { Pellum_DestroyUdpPortPool(); }); }, 3},
    };
    RunRows(kBefore, "before the start-up");

    ASSERT_TRUE(Pellum_Init());
    PellumEcho echo;
    SERVER_LINK_COND c{};
    c.pIP = (char*)"127.0.0.1";
    c.byProType = ENUM_SERVER_LINK_TCP;
    c.fnDataCallBack = PellumEcho::Cb;
    c.pUserData = &echo;
    echo.iHandle = Pellum_CreateServerLink(&c);
    ASSERT_GE(echo.iHandle.load(), 0);
    const i32 h = echo.iHandle;
    const u16 wServerPort = Interim_GetServerLinkPort(h);
    ASSERT_NE(0, wServerPort);
    stCond = LinkTestKit::ClientLinkCond("127.0.0.1", wServerPort, ENUM_LINK_TCP, 1000, 1000);
    Ostrix::CLinkBase* pLink = Pellum_CreateLinkEx(&stCond, TRUE, "table");
    ASSERT_NE(nullptr, pLink);
    u16 wLocalPort = 0;
    PELLUM_PORT_RANGE stUdp = {43300, 43310};
    auto Echoed = [&](const char* pText) {
        const u32 n = (u32)strlen(pText);
        if (Pellum_SendDataByLink(pLink, (const u8*)pText, (i32)n, 0) != (i32)n)
            return (i64)-1;
        memset(byBuf, 0, sizeof(byBuf));
        dwGot = 0;
        if (!Pellum_RecvDataByLink(pLink, byBuf, n, &dwGot, 0))
            return (i64)-2;
        return (i64)(dwGot == n && memcmp(byBuf, pText, n) == 0);
    };
    ZEM_ADDR_T stPeer = {};
    const std::vector<CallRow> kStarted = {
        {"GetSockByLink", [&] { return (i64)((i32)Pellum_GetSockByLink(pLink) >= 0); }, 1},
        {"GetLinkParam local port",
         [&] {
             return (i64)Pellum_GetLinkParam(pLink, GET_LINK_PARAM_ASYNC_LOCAL_PORT, nullptr, 0, &wLocalPort,
                                             sizeof(wLocalPort));
         },
         0},
        {"local port set", [&] { return (i64)(wLocalPort != 0); }, 1},
        {"ServerLinkSendData and RecvDataByLink: echo", [&] { return Echoed("through the table"); }, 1},
        {"ChangeConnectTypeByLink on a plain TCP link", [&] { return (i64)Pellum_ChangeConnectTypeByLink(pLink); }, 0},
        {"ResetLink", [&] { return (i64)Pellum_ResetLink(pLink); }, 1},
        {"echo after the reset", [&] { return Echoed("again"); }, 1},
        {"accepted sessions", [&] {
             LanyxTest::WaitUntil([&] { return echo.iNew.load() >= 2; }, 3000);
             return (i64)echo.iNew.load();
         }, 2},
        {"CloseLinkSocket, then a send fails", [&] {
             Pellum_CloseLinkSocket(pLink);
             return (i64)Pellum_SendDataByLink(pLink, (const u8*)"x", 1, 0);
         }, -1},
        {"DestroyLink", [&] { return LastErrorAfter([&] { Pellum_DestroyLink(pLink); }); }, 0},
        {"SetPreviewHandle (no result)", [&] { return LastErrorAfter([&] { Pellum_SetPreviewHandle(h, 1, 5); }); }, 0},
        {"ExitRecvThread slot 1", [&] { return (i64)Pellum_ExitRecvThread(h, 1); }, 1},
        {"ExitRecvThread slot 4096", [&] { return (i64)Pellum_ExitRecvThread(h, 4096); }, 0},
        {"WaitRecvThread of an idle slot returns",
         [&] { return LastErrorAfter([&] { Pellum_WaitRecvThread(h, 2); }); }, 0},
        {"CloseDTLSClient on a TCP server link", [&] { return (i64)Pellum_CloseDTLSClient(h, stPeer); }, 0},
        {"SetInfo on no link", [] { return (i64)Pellum_SetInfo(-1, 0, 0, nullptr, 0); }, -1},
        {"CloseAcceptHandle on no link", [] { return (i64)Pellum_CloseAcceptHandle(77, 0); }, -1},
        {"CloseServerLink: no more connections", [&] {
             Pellum_CloseServerLink(h);
             return (i64)Connect(wServerPort);
         }, -1},
        {"DestroyServerLink: sends refused", [&] {
             Pellum_DestroyServerLink(h);
             SERVER_LINK_SEND_PARAM s{};
             return (i64)Pellum_ServerLinkSendData(h, &s);
         }, -1},
        {"CreateUdpPortPool without a range", [] { return (i64)Pellum_CreateUdpPortPool(); }, -1},
        {"UDP range set", [&] { return (i64)Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_UDP_PORT_RANGE, &stUdp); }, 1},
        {"CreateUdpPortPool", [] { return (i64)Pellum_CreateUdpPortPool(); }, 0},
        {"IsUseUdpPortPool", [] { return (i64)Pellum_IsUseUdpPortPool(); }, 1},
        {"GetUdpPort in range", [] {
             u16 w = Pellum_GetUdpPort(2);
             Pellum_ReleaseUdpPort(w);
             return (i64)(w >= 43300 && w <= 43310);
         }, 1},
        {"DestroyUdpPortPool: the configured range still switches it on", [] {
             Pellum_DestroyUdpPortPool();
             return (i64)Pellum_IsUseUdpPortPool();
         }, 1},
        {"range 0-0 switches it off", [&] {
             stUdp = {0, 0};
             Pellum_SetSDKLocalCfg(PELLUM_LOCAL_CFG_UDP_PORT_RANGE, &stUdp);
             return (i64)Pellum_IsUseUdpPortPool();
         }, 0},
        {"IsUseTcpPortPool without a range", [] { return (i64)Pellum_IsUseTcpPortPool(); }, 0},
        {"FindPortList without multiplexing: not found", [&] { return (i64)Pellum_FindPortList(0, stRemote, &wPort); }, 0},
    };
    RunRows(kStarted, "started");
    EXPECT_TRUE(Pellum_Fini());
}
