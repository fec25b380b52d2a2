// Request/response round trips per second over 64 TCP client links to an
// in-process epoll echo server: links in thread mode, links in asynchronous
// (completion engine) mode, and plain blocking sockets for comparison.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"

using namespace Ostrix;

namespace {

const int kLinks = 64;
const u32 kMsg = 64;
const double kSeconds = 2.0;
std::atomic<bool> g_stop{false};

void EchoServer(int ls)
{
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ls;
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    char buf[65536];
    epoll_event evs[256];
    while (!g_stop)
    {
        int n = epoll_wait(ep, evs, 256, 50);
        for (int i = 0; i < n; ++i)
        {
            int fd = evs[i].data.fd;
            if (fd == ls)
            {
                int c = accept(ls, nullptr, nullptr);
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                continue;
            }
            ssize_t r = recv(fd, buf, sizeof(buf), 0);
            if (r <= 0)
            {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                continue;
            }
            send(fd, buf, (size_t)r, MSG_NOSIGNAL);
        }
    }
    close(ep);
}

LINK_COND_EX Cond(u16 port)
{
    LINK_COND_EX c;
    memset(&c, 0, sizeof(c));
    c.struCond.pServerIP = const_cast<char*>("127.0.0.1");
    c.struCond.wServerPort = port;
    c.struCond.enumLinkType = ENUM_LINK_TCP;
    c.struCond.dwRecvTimeout = 3000;
    return c;
}

double RunThreads(u16 port, bool bRaw)
{
    std::atomic<u64> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < kLinks; ++i)
    {
        ts.emplace_back([&, i] {
            char msg[kMsg], back[kMsg];
            memset(msg, 'a' + i % 26, sizeof(msg));
            u64 n = 0;
            if (bRaw)
            {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                int one = 1;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                connect(s, (sockaddr*)&a, sizeof(a));
                while (!stop)
                {
                    send(s, msg, kMsg, 0);
                    size_t got = 0;
                    while (got < kMsg)
                    {
                        ssize_t r = recv(s, back + got, kMsg - got, 0);
                        if (r <= 0)
                            break;
                        got += (size_t)r;
                    }
                    ++n;
                }
                close(s);
            }
            else
            {
                LINK_COND_EX c = Cond(port);
                CLinkBase* p = Link_CreateLinkEx(&c, TRUE, nullptr);
                if (p == nullptr)
                    return;
                while (!stop)
                {
                    u32 got = 0;
                    if (Link_SendDataByLink(p, msg, kMsg, 0) != (i32)kMsg ||
                        !Link_RecvData(p, back, kMsg, &got, 0, FALSE))
                        break;
                    ++n;
                }
                Link_DestroyLink(p);
            }
            total += n;
        });
    }
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    for (auto& t : ts)
        t.join();
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (double)total / dt;
}

struct AsyncCtx
{
    CLinkBase* pLink;
    u32 dwHave;
    std::atomic<u64>* pTotal;
    std::atomic<bool>* pStop;
};

BOOL AsyncCb(void* pUser, char* pData, u32 n, u32 status)
{
    (void)pData;
    AsyncCtx* c = (AsyncCtx*)pUser;
    if (status != 0)
        return FALSE;
    c->dwHave += n;
    while (c->dwHave >= kMsg)
    {
        c->dwHave -= kMsg;
        ++*c->pTotal;
        if (!*c->pStop)
        {
            static const char msg[kMsg] = {0};
            Link_SendDataByLink(c->pLink, msg, kMsg, 0);
        }
    }
    return TRUE;
}

double RunAsync(u16 port)
{
    std::atomic<u64> total{0};
    std::atomic<bool> stop{false};
    std::vector<AsyncCtx> ctx(kLinks);
    for (int i = 0; i < kLinks; ++i)
    {
        LINK_COND_EX c = Cond(port);
        ctx[i] = {Link_CreateLinkEx(&c, TRUE, nullptr), 0, &total, &stop};
        if (ctx[i].pLink == nullptr || !Link_StartRecv(ctx[i].pLink, AsyncCb, &ctx[i], 65536))
            return -1;
    }
    char msg[kMsg] = {0};
    auto t0 = std::chrono::steady_clock::now();
    for (auto& c : ctx)
        Link_SendDataByLink(c.pLink, msg, kMsg, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    u64 n = total;
    for (auto& c : ctx)
        Link_DestroyLink(c.pLink);
    return (double)n / dt;
}

} // namespace

int main()
{
    if (!GetCoreGlobalCtrl()->Init())
        return 1;
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, (sockaddr*)&a, sizeof(a));
    listen(ls, 512);
    socklen_t len = sizeof(a);
    getsockname(ls, (sockaddr*)&a, &len);
    u16 port = ntohs(a.sin_port);
    std::thread srv(EchoServer, ls);
    double raw = RunThreads(port, true);
    double thr = RunThreads(port, false);
    double asy = RunAsync(port);
    printf("%-36s %12s %8s\n", "64 links, 64-byte request/response", "round trips/s", "ratio");
    printf("%-36s %12.0f %8.2f\n", "blocking sockets, 64 threads", raw, 1.0);
    printf("%-36s %12.0f %8.2f\n", "links, thread mode, 64 threads", thr, thr / raw);
    printf("%-36s %12.0f %8.2f\n", "links, asynchronous mode", asy, asy / raw);
    g_stop = true;
    srv.join();
    close(ls);
    GetCoreGlobalCtrl()->Fini();
    return 0;
}
