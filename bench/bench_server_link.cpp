// TCP server link against a minimal hand-written epoll server, both in this
// program on loopback: accepted connections per second (counted where each
// server accepts) and echo round trips per second with 1, 64 and 512
// concurrent clients. The server link runs in
// handover mode and its owner wraps each socket in a long link (thread mode
// and asynchronous mode), as the HTTP server does. Both servers close accepted
// sockets of the accept runs with a reset (linger 0), as the server link
// does; every echoed byte is checked and any error ends the run. Each load
// runs three interleaved rounds, the servers' order rotated: min / median /
// max of the rate and of processor microseconds (this process, clients
// included) per accepted connection or echo.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_echo_clients.h"
#include "bench_process.h"
#include "base/global/core_global_ctrl.h"
#include "link_cond.h"
#include "long_link.h"
#include "serverlink/server_link_api.h"

using namespace Ostrix;

namespace {

const size_t MSG = 64;
const double SECONDS = 1.0;

sockaddr_in Loopback(u16 wPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(wPort);
    return sa;
}

struct ConnectRate
{
    double dAccepted;   // per second, as the server counted them
    double dConnected;  // per second, connects the client saw complete
    u64 qwAccepted;
};

// Keeps n non-blocking connects in flight; each one that completes is closed
// and replaced. A connect that completed and was then reset by the server's
// close (an abortive close, as the server link does) counts as completed.
ConnectRate RunConnects(u16 wPort, int n, double dSeconds, const std::atomic<u64>& accepted)
{
    int ep = epoll_create1(0);
    sockaddr_in sa = Loopback(wPort);
    auto Start = [&]() {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.fd = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
    };
    for (int i = 0; i < n; i++)
        Start();
    u64 done = 0;
    u64 qwAccepted0 = accepted.load();
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::duration<double>(dSeconds);
    epoll_event evs[256];
    while (std::chrono::steady_clock::now() < end)
    {
        int k = epoll_wait(ep, evs, 256, 100);
        for (int j = 0; j < k; j++)
        {
            int c = evs[j].data.fd;
            int err = 0;
            socklen_t l = sizeof(err);
            getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &l);
            epoll_ctl(ep, EPOLL_CTL_DEL, c, nullptr);
            close(c);
            if (err == 0 || err == ECONNRESET)
                done++;
            Start();
        }
    }
    double dElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    u64 qwAccepted = accepted.load() - qwAccepted0;
    close(ep);
    // Connects still in flight are closed by closing the epoll's sockets:
    // the descriptors are recovered when the process exits.
    return ConnectRate{(double)qwAccepted / dElapsed, (double)done / dElapsed, qwAccepted};
}

std::vector<int> ConnectClients(u16 wPort, int n)
{
    std::vector<int> cli;
    sockaddr_in sa = Loopback(wPort);
    int one = 1;
    for (int i = 0; i < n; i++)
    {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
        {
            close(c);
            continue;
        }
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        cli.push_back(c);
    }
    return cli;
}

// One message in flight per connection: echoes per second and processor
// microseconds per echo. Any wrong echo, lost connection or failed send
// fails the run.
bool RunEcho(const std::vector<int>& cli, size_t dwWant, double dSeconds, BenchFigure* pOut)
{
    double dElapsed = 0;
    u64 qwErrors = 0;
    double dCpu0 = CpuSeconds(RUSAGE_SELF);
    u64 n = cli.size() == dwWant ? RunEchoClients(cli, MSG, dSeconds, &dElapsed, &qwErrors) : 0;
    double dCpu = CpuSeconds(RUSAGE_SELF) - dCpu0;
    if (cli.size() != dwWant || qwErrors != 0 || n == 0)
    {
        fprintf(stderr, "echo run failed: %zu of %zu clients connected, %llu errors, %llu echoes\n", cli.size(), dwWant,
                (unsigned long long)qwErrors, (unsigned long long)n);
        return false;
    }
    pOut->dRate = (double)n / dElapsed;
    pOut->dCpuUs = dCpu * 1e6 / (double)n;
    return true;
}

// Minimal epoll server: one thread, accepts and echoes (level-triggered).
struct HandServer
{
    int l = -1;
    u16 wPort = 0;
    bool bEcho = true;
    std::atomic<bool> bStop{false};
    std::atomic<u64> accepted{0};
    std::thread t;

    void Start(bool bDoEcho)
    {
        bEcho = bDoEcho;
        l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa = Loopback(0);
        bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        listen(l, 4096);
        socklen_t len = sizeof(sa);
        getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
        wPort = ntohs(sa.sin_port);
        t = std::thread([this] { Run(); });
    }
    void Run()
    {
        int ep = epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = l;
        epoll_ctl(ep, EPOLL_CTL_ADD, l, &ev);
        epoll_event evs[256];
        char buf[4096];
        int one = 1;
        while (!bStop.load(std::memory_order_relaxed))
        {
            int k = epoll_wait(ep, evs, 256, 50);
            for (int j = 0; j < k; j++)
            {
                int fd = evs[j].data.fd;
                if (fd == l)
                {
                    int s;
                    while ((s = accept4(l, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
                    {
                        accepted++;
                        if (!bEcho)
                        {
                            // Reset at close, as the server link's accepted sockets are (linger 0).
                            linger lg{1, 0};
                            setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
                            close(s);
                            continue;
                        }
                        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                        epoll_event e{};
                        e.events = EPOLLIN;
                        e.data.fd = s;
                        epoll_ctl(ep, EPOLL_CTL_ADD, s, &e);
                    }
                    continue;
                }
                ssize_t r = recv(fd, buf, sizeof(buf), 0);
                if (r > 0)
                    send(fd, buf, static_cast<size_t>(r), MSG_NOSIGNAL);
                else if (r == 0)
                {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                }
            }
        }
        close(ep);
        close(l);
    }
    void Stop()
    {
        bStop = true;
        t.join();
    }
};

// Owner of a handover-mode server link: each socket goes into a long link
// that echoes, or is closed at once (accept-rate runs).
struct LinkServer
{
    struct Session
    {
        CLongLinkPrivate link;
    };
    BOOL bAsync = TRUE;
    bool bEcho = true;
    i32 iHandle = -1;
    std::atomic<u64> accepted{0};
    std::mutex mu;
    std::vector<std::unique_ptr<Session>> sessions;

    static BOOL OnData(void* p, char* pData, u32 dwLen, u32 dwStatus)
    {
        Session* s = static_cast<Session*>(p);
        if (dwStatus != 0)
            return dwStatus == 10;
        LINK_SEND_BUF b{pData, 0, dwLen};
        s->link.SendData(&b, 0);
        return TRUE;
    }
    static BOOL OnAccept(void* p, SERVER_LINK_MSG* m)
    {
        LinkServer* self = static_cast<LinkServer*>(p);
        if (m->dwMsgType != SERVER_LINK_MSG_NEW)
            return TRUE;
        self->accepted++;
        if (!self->bEcho)
        {
            close((int)m->acceptSock);
            m->acceptSock = ZEM_INVALID_SOCKET;
            return TRUE;
        }
        auto s = std::make_unique<Session>();
        LINK_COND_EX c;
        memset(&c, 0, sizeof(c));
        c.struCond.enumLinkType = ENUM_LINK_TCP;
        c.struCond.dwServerMode = ENUM_SERVER_TCP;
        c.struCond.socket = (u32)m->acceptSock;
        if (!s->link.CreateGeneralLink(&c, self->bAsync))
            return FALSE;
        if (!s->link.StartRecvThread(OnData, s.get(), 32768) || !s->link.EnableRecvCallback(1) ||
            !s->link.ResumeRecvThread())
        {
            s->link.Stop();
            m->acceptSock = ZEM_INVALID_SOCKET;
            return FALSE;
        }
        std::lock_guard<std::mutex> g(self->mu);
        self->sessions.push_back(std::move(s));
        return TRUE;
    }
    u16 Start(bool bDoEcho, BOOL bAsyncMode)
    {
        bEcho = bDoEcho;
        bAsync = bAsyncMode;
        SERVER_LINK_COND c{};
        c.pIP = (char*)"127.0.0.1";
        c.byProType = ENUM_SERVER_LINK_TCP;
        c.byManagerMode = SERVER_LINK_MODE_HANDOVER;
        c.fnDataCallBack = OnAccept;
        c.pUserData = this;
        iHandle = Interim_CreateServerLink(&c);
        return iHandle >= 0 ? Interim_GetServerLinkPort(iHandle) : 0;
    }
    void Stop()
    {
        Interim_DestroyServerLink(iHandle);
        std::lock_guard<std::mutex> g(mu);
        for (auto& s : sessions)
            s->link.Stop();
        sessions.clear();
    }
};

} // namespace

int main()
{
    rlimit rl{65536, 65536};
    setrlimit(RLIMIT_NOFILE, &rl);
    if (!GetCoreGlobalCtrl()->Init())
    {
        fprintf(stderr, "core start failed\n");
        return 1;
    }
    const int kRounds = 3;
    printf("loopback, %.1f s a run, %d rounds, order rotated (min / median / max); echo: %zu-byte messages, one in flight "
           "per connection\n", SECONDS, kRounds, MSG);
    bool bOk = true;
    for (int n : {1, 64, 512})
    {
        // The accept side's figure, with the connects the client saw complete kept beside it.
        std::vector<double> seen[2];
        auto fnAccept = [&](int iSide, const ConnectRate& r, double dCpu, BenchFigure* f) {
            seen[iSide].push_back(r.dConnected);
            f->dRate = r.dAccepted;
            f->dCpuUs = r.qwAccepted > 0 ? dCpu * 1e6 / (double)r.qwAccepted : 0;
            return r.qwAccepted > 0;
        };
        std::vector<BenchSide> sides = {
            {"accept " + std::to_string(n) + ", hand-written epoll", [&](BenchFigure* f) {
                 HandServer hs;
                 hs.Start(false);
                 double c0 = CpuSeconds(RUSAGE_SELF);
                 ConnectRate r = RunConnects(hs.wPort, n, SECONDS, hs.accepted);
                 double c = CpuSeconds(RUSAGE_SELF) - c0;
                 hs.Stop();
                 return fnAccept(0, r, c, f);
             }},
            {"accept " + std::to_string(n) + ", server link (handover)", [&](BenchFigure* f) {
                 LinkServer ls;
                 u16 wPort = ls.Start(false, TRUE);
                 double c0 = CpuSeconds(RUSAGE_SELF);
                 ConnectRate r = RunConnects(wPort, n, SECONDS, ls.accepted);
                 double c = CpuSeconds(RUSAGE_SELF) - c0;
                 ls.Stop();
                 return wPort != 0 && fnAccept(1, r, c, f);
             }},
        };
        std::vector<std::vector<BenchFigure>> figs;
        bOk = RunRounds(sides, kRounds, &figs);
        if (!bOk)
            break;
        PrintRounds(sides, figs, "accepted/s", "conn", 0);
        for (int i = 0; i < 2; ++i)
        {
            std::sort(seen[i].begin(), seen[i].end());
            printf("    %s: the client saw %.0f/s complete (median)\n", sides[i].name.c_str(), seen[i][seen[i].size() / 2]);
        }
    }
    for (int n : {1, 64, 512})
    {
        if (!bOk)
            break;
        auto fnLink = [&](BOOL bAsync, BenchFigure* f) {
            LinkServer ls;
            u16 wPort = ls.Start(true, bAsync);
            std::vector<int> cli = ConnectClients(wPort, n);
            // Every accepted socket is in its long link before the clock starts.
            for (int i = 0; i < 1000 && ls.accepted.load() < cli.size(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bool b = wPort != 0 && RunEcho(cli, (size_t)n, SECONDS, f);
            for (int c : cli)
                close(c);
            ls.Stop();
            return b;
        };
        std::vector<BenchSide> sides = {
            {"echo " + std::to_string(n) + ", hand-written epoll", [&](BenchFigure* f) {
                 HandServer hs;
                 hs.Start(true);
                 std::vector<int> cli = ConnectClients(hs.wPort, n);
                 bool b = RunEcho(cli, (size_t)n, SECONDS, f);
                 for (int c : cli)
                     close(c);
                 hs.Stop();
                 return b;
             }},
            {"echo " + std::to_string(n) + ", server link + async long links", [&](BenchFigure* f) { return fnLink(TRUE, f); }},
            {"echo " + std::to_string(n) + ", server link + long-link threads", [&](BenchFigure* f) { return fnLink(FALSE, f); }},
        };
        std::vector<std::vector<BenchFigure>> figs;
        bOk = RunRounds(sides, kRounds, &figs);
        if (bOk)
            PrintRounds(sides, figs, "echoes/s", "echo", 0);
    }
    GetCoreGlobalCtrl()->Fini();
    return bOk ? 0 : 1;
}
