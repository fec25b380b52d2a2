// Reliable UDP and QW stream goodput through the lossy loopback relay (0 %
// and 1 % loss), beside TCP through the relay's TCP forwarder; processor
// time and peak memory beside each rate. Both sides' byte counts and
// checksums must agree.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/global/core_global_ctrl.h"
#include "qwudp/qwudp_api.h"
#include "bench_process.h"

namespace {

const char* kRelay = LANYX_SOURCE_DIR "/tests/peers/lossy_udp_relay.py";
const size_t kMsg = 60000;

struct Count
{
    std::atomic<u64> bytes{0};
    std::atomic<u64> sum{0};
};

u64 Sum(const char* p, size_t n)
{
    u64 s = 0;
    for (size_t i = 0; i < n; ++i)
        s = s * 131 + (u8)p[i];
    return s;
}

BOOL OnRecv(void* pUser, QWUDP_RECV_DATA* d)
{
    Count* c = (Count*)pUser;
    if (d->iQWUDPHandle >= 0 && d->dwMsgType != ENUM_R_LINK_STATUS_STOP)
    {
        c->sum += Sum((const char*)d->pData, d->dwDataLen);
        c->bytes += d->dwDataLen;
    }
    return TRUE;
}

FILE* StartRelay(const std::string& args, u16* pwPort)
{
    std::string cmd = std::string("timeout 300 python3 ") + kRelay + " " + args;
    FILE* f = popen(cmd.c_str(), "r");
    char line[64] = {};
    if (f == nullptr || fgets(line, sizeof(line), f) == nullptr)
        return nullptr;
    *pwPort = (u16)atoi(line);
    return f;
}

void QuitRelay(u16 wPort)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, "RELAYQUIT", 9, 0, (sockaddr*)&a, sizeof(a));
    close(s);
}

QWUDP_SOCK_ADDR Loopback(u16 wPort)
{
    QWUDP_SOCK_ADDR a{};
    strcpy(a.szIP, "127.0.0.1");
    a.wPort = wPort;
    return a;
}

std::string Message(size_t i)
{
    std::string m(kMsg, '\0');
    for (size_t k = 0; k < kMsg; ++k)
        m[k] = (char)((k * 7 + i * 13) & 0xFF);
    return m;
}

bool RunQwudp(double dLoss, size_t nMsgs)
{
    Count c;
    QWUDP_CREATE_COND cond{};
    cond.iAf = 2;
    i32 hs = COM_QWUDP_Create(&cond);
    QWUDP_SOCK_ADDR any = Loopback(0);
    if (hs < 0 || !COM_QWUDP_Bind(hs, &any) || !COM_QWUDP_Listen(hs, &c, OnRecv))
        return false;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname((int)COM_QWUDP_GetSocket(hs), (sockaddr*)&sa, &len);
    char args[128];
    snprintf(args, sizeof(args), "--target-port %d --loss %.2f --seed 3", ntohs(sa.sin_port), dLoss);
    u16 wRelay = 0;
    FILE* relay = StartRelay(args, &wRelay);
    if (relay == nullptr)
        return false;
    cond.enumMode = ENUM_QWUDP_MODE_CLIENT;
    i32 hc = COM_QWUDP_Create(&cond);
    QWUDP_SOCK_ADDR to = Loopback(wRelay);
    if (hc < 0 || !COM_QWUDP_Bind(hc, &any) || !COM_QWUDP_Connect(hc, &to, 10000))
        return false;
    u64 dwSentSum = 0;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < nMsgs; ++i)
    {
        std::string m = Message(i);
        dwSentSum += Sum(m.data(), m.size());
        if (COM_QWUDP_SendTo(hc, m.data(), (i32)m.size(), nullptr, 60000) != (i32)m.size())
        {
            fprintf(stderr, "send failed at %zu\n", i);
            return false;
        }
    }
    const u64 total = (u64)nMsgs * kMsg;
    while (c.bytes < total && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(240))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const bool ok = c.bytes == total && c.sum == dwSentSum;
    Interim_QWUDP_Close(hc);
    Interim_QWUDP_Close(hs);
    QuitRelay(wRelay);
    pclose(relay);
    printf("qwudp loss %4.1f%%: %s %8.2f MB/s  %llu bytes in %.2f s  cpu %.2f s  maxrss %ld KiB\n", dLoss * 100,
           ok ? "ok  " : "FAIL", total / secs / 1e6, (unsigned long long)c.bytes.load(), secs, cpu, MaxRssKb());
    return ok;
}

const size_t kFrame = 1400;

struct FrameCount
{
    std::atomic<u64> bytes{0};
    std::atomic<u64> sum{0};
    std::atomic<u64> frames{0};
};

BOOL OnFrame(void* pUser, QWUDP_RECV_DATA* d)
{
    FrameCount* c = (FrameCount*)pUser;
    if (d->enumDataType == 1 && d->dwMsgType != ENUM_R_LINK_STATUS_STOP)
    {
        c->sum += Sum((const char*)d->pData, d->dwDataLen);
        c->bytes += d->dwDataLen;
        c->frames++;
    }
    return TRUE;
}

// The same bytes as RunQwudp, as frames of 1400 bytes from a client stream
// link to a listening one; the sender's levels are those of a high bit rate.
bool RunStream(double dLoss, size_t nMsgs)
{
    FrameCount c;
    QWUDP_CREATE_COND cond{};
    cond.iAf = 2;
    cond.enumType = ENUM_QWUDP_TYPE_STREAM;
    i32 hs = COM_QWUDP_Create(&cond);
    QWUDP_SOCK_ADDR any = Loopback(0);
    if (hs < 0 || !COM_QWUDP_Bind(hs, &any) || !COM_QWUDP_Listen(hs, &c, OnFrame))
        return false;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname((int)COM_QWUDP_GetSocket(hs), (sockaddr*)&sa, &len);
    char args[128];
    snprintf(args, sizeof(args), "--target-port %d --loss %.2f --seed 3", ntohs(sa.sin_port), dLoss);
    u16 wRelay = 0;
    FILE* relay = StartRelay(args, &wRelay);
    if (relay == nullptr)
        return false;
    cond.enumMode = ENUM_QWUDP_MODE_CLIENT;
    i32 hc = COM_QWUDP_Create(&cond);
    QWUDP_SOCK_ADDR to = Loopback(wRelay);
    if (hc < 0 || !COM_QWUDP_Bind(hc, &any) || !COM_QWUDP_SetStreamBitrate(hc, 8000) ||
        !COM_QWUDP_Connect(hc, &to, 10000))
        return false;
    const size_t nFrames = nMsgs * kMsg / kFrame;
    u64 dwSentSum = 0;
    u64 dwRetries = 0;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    std::string f(kFrame, '\0');
    for (size_t i = 0; i < nFrames; ++i)
    {
        for (size_t k = 0; k < kFrame; ++k)
            f[k] = (char)((k * 7 + i * 13) & 0xFF);
        dwSentSum += Sum(f.data(), f.size());
        // A full resend buffer refuses the frame: it is offered again.
        i32 r = -1;
        for (int t = 0; t < 100000 && (r = COM_QWUDP_SendTo(hc, f.data(), (i32)f.size(), nullptr, 0)) < 0; ++t)
        {
            ++dwRetries;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (r != (i32)f.size())
        {
            fprintf(stderr, "stream send failed at %zu\n", i);
            return false;
        }
    }
    const u64 total = (u64)nFrames * kFrame;
    while (c.bytes < total && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(240))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const bool ok = c.bytes == total && c.sum == dwSentSum && c.frames == nFrames;
    Interim_QWUDP_Close(hc);
    Interim_QWUDP_Close(hs);
    QuitRelay(wRelay);
    pclose(relay);
    printf("stream loss %4.1f%%: %s %8.2f MB/s  %llu bytes in %.2f s  cpu %.2f s  maxrss %ld KiB  (%zu frames, %llu "
           "offered again)\n",
           dLoss * 100, ok ? "ok  " : "FAIL", total / secs / 1e6, (unsigned long long)c.bytes.load(), secs, cpu,
           MaxRssKb(), nFrames, (unsigned long long)dwRetries);
    return ok;
}

bool RunTcp(size_t nMsgs)
{
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lst, (sockaddr*)&sa, sizeof(sa));
    listen(lst, 1);
    socklen_t len = sizeof(sa);
    getsockname(lst, (sockaddr*)&sa, &len);
    char args[128];
    snprintf(args, sizeof(args), "--tcp --target-port %d", ntohs(sa.sin_port));
    u16 wRelay = 0;
    FILE* relay = StartRelay(args, &wRelay);
    if (relay == nullptr)
        return false;
    Count c;
    std::thread server([&] {
        int s = accept(lst, nullptr, nullptr);
        std::string buf(kMsg, '\0');
        size_t have = 0;
        for (;;)
        {
            ssize_t n = recv(s, &buf[have], kMsg - have, 0);
            if (n <= 0)
                break;
            have += (size_t)n;
            c.bytes += (u64)n;
            if (have == kMsg)
            {
                c.sum += Sum(buf.data(), kMsg);
                have = 0;
            }
        }
        close(s);
    });
    int cl = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ra{};
    ra.sin_family = AF_INET;
    ra.sin_port = htons(wRelay);
    ra.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(cl, (sockaddr*)&ra, sizeof(ra)) != 0)
        return false;
    u64 dwSentSum = 0;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < nMsgs; ++i)
    {
        std::string m = Message(i);
        dwSentSum += Sum(m.data(), m.size());
        size_t off = 0;
        while (off < m.size())
        {
            ssize_t n = send(cl, m.data() + off, m.size() - off, 0);
            if (n <= 0)
                return false;
            off += (size_t)n;
        }
    }
    shutdown(cl, SHUT_WR);
    server.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    close(cl);
    close(lst);
    pclose(relay);
    const u64 total = (u64)nMsgs * kMsg;
    const bool ok = c.bytes == total && c.sum == dwSentSum;
    printf("tcp  loss  0.0%%: %s %8.2f MB/s  %llu bytes in %.2f s  cpu %.2f s (relay not counted)  maxrss %ld KiB\n",
           ok ? "ok  " : "FAIL", total / secs / 1e6, (unsigned long long)c.bytes.load(), secs, cpu, MaxRssKb());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t nMsgs = argc > 1 ? (size_t)atoi(argv[1]) : 100;
    if (!GetCoreGlobalCtrl()->Init())
        return 1;
    bool ok = RunQwudp(0.0, nMsgs);
    ok = RunQwudp(0.01, nMsgs) && ok;
    ok = RunStream(0.0, nMsgs) && ok;
    ok = RunStream(0.01, nMsgs) && ok;
    ok = RunTcp(nMsgs) && ok;
    GetCoreGlobalCtrl()->Fini();
    return ok ? 0 : 1;
}
