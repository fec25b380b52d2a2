// Echo over loopback through the completion engine against a minimal
// hand-written epoll echo loop, with 1, 64 and 1024 connections.
// Clients (one thread, its own epoll loop) keep one message in flight per
// connection; the figure is echoed messages per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_echo_clients.h"
#include "zem_asyncio.h"
#include "zem_asyncio_pool.h"
#include "zem_socket.h"

namespace
{

const size_t MSG = 64;
const double SECONDS = 1.0;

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

// Client loop: one message in flight per connection; counts echoes.
u64 RunClients(const std::vector<int>& cli, double dSeconds)
{
    return RunEchoClients(cli, MSG, dSeconds);
}

// Hand-written server: one thread, level-triggered epoll, read then write.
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
    double dMsgs;
};

Result RunHand(int n)
{
    u16 wPort;
    int l = Listener(&wPort);
    std::vector<int> cli, srv;
    Connect(l, wPort, n, cli, srv);
    g_bStop = false;
    std::thread t(HandServer, srv);
    u64 msgs = RunClients(cli, SECONDS);
    g_bStop = true;
    t.join();
    for (int fd : cli) close(fd);
    for (int fd : srv) close(fd);
    close(l);
    return {msgs / SECONDS};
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
    u64 msgs = RunClients(cli, SECONDS);
    for (Conn* c : conns)
        ZEM_CloseSocket(c->s, FALSE);
    ZEM_AsyncIO_DestroyQueueEx(h);
    for (Conn* c : conns) delete c;
    for (int fd : cli) close(fd);
    close(l);
    return {msgs / SECONDS};
}

} // namespace

int main()
{
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    ZEM_AsyncIO_UsePreMemEx(MALLOC_SIZE, TRUE);
    printf("echo over loopback, %zu-byte messages, one in flight per connection, %.1f s each\n",
           MSG, SECONDS);
    printf("%-6s %-22s %14s %10s %8s\n", "conns", "server", "messages/s", "MB/s", "ratio");
    for (int n : {1, 64, 1024})
    {
        Result hand = RunHand(n);
        Result eng1 = RunEngine(n, 1);
        Result eng4 = RunEngine(n, 4);
        auto mb = [](double m) { return m * MSG / 1e6; };
        printf("%-6d %-22s %14.0f %10.2f %8s\n", n, "hand-written epoll", hand.dMsgs, mb(hand.dMsgs), "1.00");
        printf("%-6d %-22s %14.0f %10.2f %8.2f\n", n, "engine, 1 worker", eng1.dMsgs, mb(eng1.dMsgs),
               eng1.dMsgs / hand.dMsgs);
        printf("%-6d %-22s %14.0f %10.2f %8.2f\n", n, "engine, 4 workers", eng4.dMsgs, mb(eng4.dMsgs),
               eng4.dMsgs / hand.dMsgs);
        fflush(stdout);
    }
    return 0;
}
