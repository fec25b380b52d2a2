// Client side shared by the echo benchmarks: one thread, its own epoll loop,
// one message of dwMsg bytes in flight per connection.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "zem_types.h"

// Runs for dSeconds; returns the echoes counted and, when pdElapsed is given,
// the seconds the loop really took.
inline u64 RunEchoClients(const std::vector<int>& cli, size_t dwMsg, double dSeconds, double* pdElapsed = nullptr)
{
    int ep = epoll_create1(0);
    std::vector<char> msg(dwMsg, 'm');
    std::vector<size_t> got(cli.size(), 0);
    for (size_t i = 0; i < cli.size(); i++)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, cli[i], &ev);
        send(cli[i], msg.data(), dwMsg, MSG_NOSIGNAL);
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
            if (r <= 0)
                continue;
            got[i] += static_cast<size_t>(r);
            while (got[i] >= dwMsg)
            {
                got[i] -= dwMsg;
                n++;
                send(cli[i], msg.data(), dwMsg, MSG_NOSIGNAL);
            }
        }
    }
    if (pdElapsed != nullptr)
        *pdElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(ep);
    return n;
}
