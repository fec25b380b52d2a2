// Threads, timers, links and ports calls of the core interface: the splitting
// senders against a Python receiver with a tiny receive window, and the rows'
// initialisation checks and forwarding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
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
