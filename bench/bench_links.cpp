// Request/response round trips per second over 64 TCP client links to an
// in-process epoll echo server: links in thread mode, links in asynchronous
// (completion engine) mode, and plain blocking sockets for comparison. Every
// echo is compared whole with what was sent; a failed send, receive or
// comparison fails the run, on every side.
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
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "base/global/core_global_ctrl.h"
#include "link/link_api.h"
#include "link/link_base.h"

using namespace Ostrix;

namespace {

// Measures how fast small messages travel to a loopback echo server and back, for three kinds of
// client that share one timing harness. main opens the listening socket, runs EchoServer on its
// own thread and hands three sides to RunRounds. Each side goes through Timed, which calls a start
// function to launch the clients, sleeps, raises the stop flag and calls the finish function that
// the start function returned. The clients report only through the atomic counters total and
// errors, which belong to Timed, so they must be finished before Timed returns.
const int kLinks = 64;
const u32 kMsg = 64;
const double kSeconds = 2.0;
std::atomic<bool> g_stop{false};

void EchoServer(int ls)
{
    // The listener and the accepted sockets share one epoll set and one thread, so fd == ls tells
    // a new connection from data.
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ls;
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    char buf[65536];
    epoll_event evs[256];
    while (!g_stop)
    {
        // The 50 ms timeout lets the loop see g_stop even when no client sends anything.
        int n = epoll_wait(ep, evs, 256, 50);
        for (int i = 0; i < n; ++i)
        {
            int fd = evs[i].data.fd;
            if (fd == ls)
            {
                int c = accept(ls, nullptr, nullptr);
                int one = 1;
                // Without TCP_NODELAY, Nagle's algorithm could hold back a small echo and the
                // benchmark would measure that delay.
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
                continue;
            }
            // The set is level-triggered, so one recv per event is enough: bytes left in the
            // socket are reported again by the next epoll_wait.
            ssize_t r = recv(fd, buf, sizeof(buf), 0);
            if (r <= 0)
            {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                continue;
            }
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the process.
            send(fd, buf, (size_t)r, MSG_NOSIGNAL);
        }
    }
    close(ep);
}

LINK_COND_EX Cond(u16 port)
{
    LINK_COND_EX c;
    memset(&c, 0, sizeof(c));
    // The address is a string literal with static lifetime, so the pointer stays valid in the
    // returned copy.
    c.struCond.pServerIP = const_cast<char*>("127.0.0.1");
    c.struCond.wServerPort = port;
    c.struCond.enumLinkType = ENUM_LINK_TCP;
    c.struCond.dwRecvTimeout = 3000;
    return c;
}

// One measured mode: round trips per second and processor microseconds per
// round trip (this process: clients, links and the echo server together).
using Figure = BenchFigure;

double CpuNow()
{
    return CpuSeconds(RUSAGE_SELF);
}

// Runs fnStart's clients for kSeconds; any failed or wrong round trip fails the mode.
template <class Start>
bool Timed(Start fnStart, Figure* pOut)
{
    std::atomic<u64> total{0};
    std::atomic<u64> errors{0};
    std::atomic<bool> stop{false};
    double dCpu0 = CpuNow();
    auto t0 = std::chrono::steady_clock::now();
    // The clock and the processor time are read before this call, so connecting the clients counts
    // towards the measured interval.
    auto fnFinish = fnStart(total, errors, stop);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    // The interval ends before fnFinish, so joining threads or destroying links does not lengthen
    // it.
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fnFinish();
    // total is read only after fnFinish, because the threaded clients add their private counts
    // just before they exit.
    u64 n = total;
    // Testing n == 0 catches a mode that never completed a round trip and keeps both divisions
    // below from dividing by zero.
    if (errors > 0 || n == 0)
    {
        fprintf(stderr, "%llu failed or wrong round trips, %llu good\n", (unsigned long long)errors.load(),
                (unsigned long long)n);
        return false;
    }
    // For example, 200000 round trips in 2.0 s give 100000 per second, and 1.5 processor seconds
    // over them give 7.5 microseconds each.
    pOut->dRate = n / dt;
    pOut->dCpuUs = (CpuNow() - dCpu0) * 1e6 / n;
    return true;
}

// 64 threads, each sending a 64-byte message and reading its whole echo back:
// plain blocking sockets (bRaw) or links in thread mode.
bool RunThreads(u16 port, bool bRaw, Figure* pOut)
{
    return Timed(
        [&](std::atomic<u64>& total, std::atomic<u64>& errors, std::atomic<bool>& stop) {
            // The vector is held by a shared_ptr because the finish function needs the threads
            // after this start function has returned.
            auto ts = std::make_shared<std::vector<std::thread>>();
            for (int i = 0; i < kLinks; ++i)
            {
                ts->emplace_back([&, i] {
                    char msg[kMsg], back[kMsg];
                    // The letter depends on the thread, so an echo delivered to the wrong
                    // connection is noticed unless the two indexes differ by a multiple of 26.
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
                        // A failed connect makes errors non-zero, so the loop below is skipped and
                        // the thread goes straight to close.
                        if (connect(s, (sockaddr*)&a, sizeof(a)) != 0)
                            ++errors;
                        // Watching errors as well as stop lets one failing client end the work of
                        // the others early.
                        while (!stop && errors == 0)
                        {
                            if (send(s, msg, kMsg, MSG_NOSIGNAL) != (ssize_t)kMsg)
                            {
                                ++errors;
                                break;
                            }
                            // TCP may return an echo in pieces, such as 40 bytes and then 24, so
                            // reading goes on until 64 bytes have arrived or recv fails.
                            size_t got = 0;
                            while (got < kMsg)
                            {
                                ssize_t r = recv(s, back + got, kMsg - got, 0);
                                if (r <= 0)
                                    break;
                                got += (size_t)r;
                            }
                            if (got != kMsg || memcmp(back, msg, kMsg) != 0)
                            {
                                ++errors;
                                break;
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
                        {
                            ++errors;
                            return;
                        }
                        while (!stop && errors == 0)
                        {
                            u32 got = 0;
                            // The tests run left to right and stop at the first failure, so back
                            // is compared only after a successful receive of exactly kMsg bytes.
                            if (Link_SendDataByLink(p, msg, kMsg, 0) != (i32)kMsg
                                || !Link_RecvData(p, back, kMsg, &got, 0, FALSE) || got != kMsg
                                || memcmp(back, msg, kMsg) != 0)
                            {
                                ++errors;
                                break;
                            }
                            ++n;
                        }
                        Link_DestroyLink(p);
                    }
                    // Each thread counts in its local n and adds it once here, which keeps the
                    // shared counter out of the measured loop.
                    total += n;
                });
            }
            return [ts] {
                for (auto& t : *ts)
                    t.join();
            };
        },
        pOut);
}

// State of one asynchronous link, handed to AsyncCb as its user pointer. The three pointers refer
// to Timed's locals, and dwHave holds the echoed bytes that do not yet make up a whole message.
struct AsyncCtx
{
    CLinkBase* pLink;
    u32 dwHave;
    u8 byFill;
    std::atomic<u64>* pTotal;
    std::atomic<u64>* pErrors;
    std::atomic<bool>* pStop;
};

// Every echoed byte must be the link's own fill byte; each whole message sends the next.
BOOL AsyncCb(void* pUser, char* pData, u32 n, u32 status)
{
    AsyncCtx* c = (AsyncCtx*)pUser;
    if (status != 0)
    {
        // A non-zero status after stop is not counted, so links ending during teardown do not fail
        // the run.
        if (!*c->pStop)
            ++*c->pErrors;
        return FALSE;
    }
    for (u32 i = 0; i < n; ++i)
        if ((u8)pData[i] != c->byFill)
        {
            ++*c->pErrors;
            return FALSE;
        }
    c->dwHave += n;
    // Callbacks need not line up with messages: 40 bytes leave dwHave at 40, and 24 more bring it
    // to 64, which counts one round trip and leaves 0.
    while (c->dwHave >= kMsg)
    {
        c->dwHave -= kMsg;
        ++*c->pTotal;
        // Once stop is set no new message goes out, so each link's chain of sends ends with the
        // echo already on its way.
        if (!*c->pStop)
        {
            char msg[kMsg];
            memset(msg, c->byFill, kMsg);
            if (Link_SendDataByLink(c->pLink, msg, kMsg, 0) != (i32)kMsg)
                ++*c->pErrors;
        }
    }
    return TRUE;
}

// 64 links in asynchronous mode, one message in flight on each.
bool RunAsync(u16 port, Figure* pOut)
{
    // The vector gets its full size up front and lives outside Timed, so the &ctx[i] given to each
    // link stays valid until the links are destroyed.
    std::vector<AsyncCtx> ctx(kLinks);
    return Timed(
        [&](std::atomic<u64>& total, std::atomic<u64>& errors, std::atomic<bool>& stop) {
            for (int i = 0; i < kLinks; ++i)
            {
                LINK_COND_EX c = Cond(port);
                ctx[i] = {Link_CreateLinkEx(&c, TRUE, nullptr), 0, (u8)('A' + i % 26), &total, &errors, &stop};
                if (ctx[i].pLink == nullptr || !Link_StartRecv(ctx[i].pLink, AsyncCb, &ctx[i], 65536))
                    ++errors;
            }
            // The first messages go out only after the setup loop has finished. From then on
            // AsyncCb keeps each link going by answering a whole echo with the next message.
            for (auto& c : ctx)
            {
                char msg[kMsg];
                memset(msg, c.byFill, kMsg);
                if (c.pLink != nullptr)
                    Link_SendDataByLink(c.pLink, msg, kMsg, 0);
            }
            return [&ctx] {
                for (auto& c : ctx)
                    if (c.pLink != nullptr)
                        Link_DestroyLink(c.pLink);
            };
        },
        pOut);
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
    // The port in a is still zero, so the system picks a free one; getsockname reads it back for
    // the clients.
    bind(ls, (sockaddr*)&a, sizeof(a));
    listen(ls, 512);
    socklen_t len = sizeof(a);
    getsockname(ls, (sockaddr*)&a, &len);
    u16 port = ntohs(a.sin_port);
    std::thread srv(EchoServer, ls);
    std::vector<BenchSide> sides = {
        {"blocking sockets, 64 threads", [&](Figure* f) { return RunThreads(port, true, f); }},
        {"links, thread mode, 64 threads", [&](Figure* f) { return RunThreads(port, false, f); }},
        {"links, asynchronous mode", [&](Figure* f) { return RunAsync(port, f); }},
    };
    std::vector<std::vector<Figure>> figs;
    bool bOk = RunRounds(sides, 3, &figs);
    // The server thread still uses ls, so it is stopped and joined before the socket is closed.
    g_stop = true;
    srv.join();
    close(ls);
    GetCoreGlobalCtrl()->Fini();
    if (!bOk)
        return 1;
    printf("64 links, 64-byte request/response, 3 rounds of %.0f s, order rotated (min / median / max)\n", kSeconds);
    PrintRounds(sides, figs, "round trips/s", "round trip", 0);
    return 0;
}
