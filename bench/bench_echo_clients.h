// Client side shared by the echo benchmarks: one thread, its own epoll loop,
// one message of dwMsg bytes in flight per connection.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "zem_types.h"

// Runs for dSeconds; returns the echoes counted and, when pdElapsed is given,
// the seconds the loop really took. Connection i sends bytes of its own value
// ('a' + i % 26); every echoed byte is checked, and a wrong byte, a closed
// connection or a failed send counts in *pqwErrors (the connection is then
// dropped from the loop).
inline u64 RunEchoClients(const std::vector<int>& cli, size_t dwMsg, double dSeconds, double* pdElapsed,
                          u64* pqwErrors)
{
    int ep = epoll_create1(0);
    std::vector<std::vector<char>> msg(cli.size());
    std::vector<size_t> got(cli.size(), 0);
    u64 qwErrors = 0;
    auto fnSend = [&](size_t i) {
        if (send(cli[i], msg[i].data(), dwMsg, MSG_NOSIGNAL) != (ssize_t)dwMsg)
            qwErrors++;
    };
    for (size_t i = 0; i < cli.size(); i++)
    {
        msg[i].assign(dwMsg, (char)('a' + i % 26));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, cli[i], &ev);
        fnSend(i);
    }
    u64 n = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::duration<double>(dSeconds);
    epoll_event evs[256];
    char buf[4096];
    while (std::chrono::steady_clock::now() < end)
    {
        int k = epoll_wait(ep, evs, 256, 100);
        for (int j = 0; j < k; j++)
        {
            size_t i = evs[j].data.u64;
            ssize_t r = recv(cli[i], buf, sizeof(buf), MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (r <= 0)
            {
                qwErrors++;
                epoll_ctl(ep, EPOLL_CTL_DEL, cli[i], nullptr);
                continue;
            }
            for (ssize_t b = 0; b < r; b++)
                if (buf[b] != msg[i][0])
                {
                    qwErrors++;
                    break;
                }
            got[i] += static_cast<size_t>(r);
            while (got[i] >= dwMsg)
            {
                got[i] -= dwMsg;
                n++;
                fnSend(i);
            }
        }
    }
    if (pdElapsed != nullptr)
        *pdElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(ep);
    *pqwErrors += qwErrors;
    return n;
}
