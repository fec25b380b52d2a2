// Echo over loopback through the completion engine against a minimal
// hand-written epoll echo loop, with 1, 64 and 1024 connections, one engine
// worker against one epoll thread and four against four. Clients (one thread,
// its own epoll loop) keep one message in flight per connection and check
// every echoed byte; the figure is echoed messages per second, with processor
// time per message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_echo_clients.h"
#include "zem_asyncio.h"
#include "zem_asyncio_pool.h"
#include "zem_socket.h"

namespace
{

const size_t MSG = 64;
const double SECONDS = 2.0;

int Listener(u16* pwPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(fd, 4096);
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *pwPort = ntohs(sa.sin_port);
    return fd;
}

// Connects n clients, accepts n server ends.
void Connect(int l, u16 wPort, int n, std::vector<int>& cli, std::vector<int>& srv)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(wPort);
    int one = 1;
    for (int i = 0; i < n; i++)
    {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        int s = accept(l, nullptr, nullptr);
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        cli.push_back(c);
        srv.push_back(s);
    }
}

// Client loop: one message in flight per connection; counts echoes. Any
// wrong byte, lost connection or failed send ends the program.
u64 RunClients(const std::vector<int>& cli, double dSeconds)
{
    u64 qwErrors = 0;
    u64 n = RunEchoClients(cli, MSG, dSeconds, nullptr, &qwErrors);
    if (qwErrors != 0 || n == 0)
    {
        fprintf(stderr, "echo run failed: %llu errors, %llu echoes\n", (unsigned long long)qwErrors, (unsigned long long)n);
        exit(1);
    }
    return n;
}

double CpuNow()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Hand-written server thread: level-triggered epoll over its share of the
// connections, read then write.
std::atomic<bool> g_bStop{false};
void HandServer(std::vector<int> srv)
{
    int ep = epoll_create1(0);
    for (size_t i = 0; i < srv.size(); i++)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = srv[i];
        epoll_ctl(ep, EPOLL_CTL_ADD, srv[i], &ev);
    }
    epoll_event evs[256];
    char buf[4096];
    while (!g_bStop.load(std::memory_order_relaxed))
    {
        int k = epoll_wait(ep, evs, 256, 50);
        for (int j = 0; j < k; j++)
        {
            ssize_t r = recv(evs[j].data.fd, buf, sizeof(buf), 0);
            if (r > 0)
                send(evs[j].data.fd, buf, static_cast<size_t>(r), MSG_NOSIGNAL);
        }
    }
    close(ep);
}

// Engine server: a receive per connection; each completion posts the echo
// and the next receive.
struct Conn
{
    ZEM_SOCKET s;
    u8 buf[4096];
    u8 out[4096];
};
i32 OnSent(u32, uintptr_t, void*) { return 0; }
i32 OnRecv(u32 dwError, uintptr_t uiBytes, void* pUser)
{
    Conn* c = static_cast<Conn*>(pUser);
    if (dwError != 0 || uiBytes == 0)
        return 0;
    memcpy(c->out, c->buf, uiBytes);
    ZEM_AsyncIO_SendEx(c->s, c->out, static_cast<u32>(uiBytes), c, OnSent);
    ZEM_AsyncIO_RecvEx(c->s, c->buf, sizeof(c->buf), c, OnRecv);
    return 0;
}

struct Result
{
    double dMsgs;     // echoed messages per second
    double dCpuUs;    // processor microseconds per message, clients and server together
};

// iThreads hand-written server threads, each with its own epoll and every
// iThreads-th connection: the same parallelism as the engine's workers.
Result RunHand(int n, int iThreads)
{
    u16 wPort;
    int l = Listener(&wPort);
    std::vector<int> cli, srv;
    Connect(l, wPort, n, cli, srv);
    g_bStop = false;
    std::vector<std::thread> ts;
    for (int t = 0; t < iThreads; t++)
    {
        std::vector<int> share;
        for (size_t i = t; i < srv.size(); i += iThreads)
            share.push_back(srv[i]);
        ts.emplace_back(HandServer, share);
    }
    double dCpu0 = CpuNow();
    u64 msgs = RunClients(cli, SECONDS);
    double dCpu = CpuNow() - dCpu0;
    g_bStop = true;
    for (auto& t : ts)
        t.join();
    for (int fd : cli) close(fd);
    for (int fd : srv) close(fd);
    close(l);
    return {msgs / SECONDS, dCpu * 1e6 / msgs};
}

Result RunEngine(int n, int iWorkers)
{
    u16 wPort;
    int l = Listener(&wPort);
    std::vector<int> cli, srv;
    Connect(l, wPort, n, cli, srv);
    ZEM_HANDLE h = ZEM_AsyncIO_CreateQueueEx_New(iWorkers);
    std::vector<Conn*> conns;
    for (int fd : srv)
    {
        Conn* c = new Conn;
        c->s = static_cast<ZEM_SOCKET>(fd);
        ZEM_AsyncIO_BindIOHandleToQueueEx(c->s, h);
        ZEM_AsyncIO_RecvEx(c->s, c->buf, sizeof(c->buf), c, OnRecv);
        conns.push_back(c);
    }
    double dCpu0 = CpuNow();
    u64 msgs = RunClients(cli, SECONDS);
    double dCpu = CpuNow() - dCpu0;
    for (Conn* c : conns)
        ZEM_CloseSocket(c->s, FALSE);
    ZEM_AsyncIO_DestroyQueueEx(h);
    for (Conn* c : conns) delete c;
    for (int fd : cli) close(fd);
    close(l);
    return {msgs / SECONDS, dCpu * 1e6 / msgs};
}

std::string Mmm(std::vector<double> v, const char* pFmt)
{
    std::sort(v.begin(), v.end());
    char buf[128];
    std::string f = std::string(pFmt) + " / " + pFmt + " / " + pFmt;
    snprintf(buf, sizeof(buf), f.c_str(), v.front(), v[v.size() / 2], v.back());
    return buf;
}

} // namespace

int main()
{
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    ZEM_AsyncIO_UsePreMemEx(MALLOC_SIZE, TRUE);
    const int kRounds = 3;
    printf("echo over loopback, %zu-byte messages, one in flight per connection, %.1f s a sample, %d rounds, "
           "order rotated (min / median / max)\n", MSG, SECONDS, kRounds);
    for (int n : {1, 64, 1024})
    {
        for (int iThreads : {1, 4})
        {
            std::vector<double> hand, eng, handCpu, engCpu, ratio;
            for (int r = 0; r < kRounds; r++)
            {
                Result a, b;
                if (r % 2 == 0)
                {
                    a = RunHand(n, iThreads);
                    b = RunEngine(n, iThreads);
                }
                else
                {
                    b = RunEngine(n, iThreads);
                    a = RunHand(n, iThreads);
                }
                hand.push_back(a.dMsgs);
                eng.push_back(b.dMsgs);
                handCpu.push_back(a.dCpuUs);
                engCpu.push_back(b.dCpuUs);
                ratio.push_back(b.dMsgs / a.dMsgs);
            }
            printf("%5d conns, %d thread(s): hand-written epoll %s msgs/s (cpu %s us each); engine %s msgs/s (cpu %s us each); engine/hand %s\n",
                   n, iThreads, Mmm(hand, "%.0f").c_str(), Mmm(handCpu, "%.2f").c_str(), Mmm(eng, "%.0f").c_str(),
                   Mmm(engCpu, "%.2f").c_str(), Mmm(ratio, "%.2f").c_str());
            fflush(stdout);
        }
    }
    return 0;
}
