// Resident size, thread count and live heap of the test process, read before,
// during and after a hostile run; a sampler keeps the peaks of a run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "sanitizer_probe.h"

namespace LanyxTest {

struct ProcSample
{
    size_t uRssKiB = 0;
    int    iThreads = 0;
    size_t uHeap = 0;
};

inline ProcSample SampleProcess()
{
    ProcSample s;
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
    {
        if (line.rfind("VmRSS:", 0) == 0)
            s.uRssKiB = std::stoul(line.substr(6));
        else if (line.rfind("Threads:", 0) == 0)
            s.iThreads = std::stoi(line.substr(8));
    }
    s.uHeap = LiveHeapBytes();
    return s;
}

// Samples every few milliseconds from construction to Stop; Peak holds the
// largest value of each field seen.
class PeakSampler
{
public:
    PeakSampler() : m_thread([this] { Run(); }) {}
    ~PeakSampler() { Stop(); }
    ProcSample Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    void Run()
    {
        while (!m_bStop)
        {
            ProcSample s = SampleProcess();
            if (s.uRssKiB > m_peak.uRssKiB)
                m_peak.uRssKiB = s.uRssKiB;
            if (s.iThreads > m_peak.iThreads)
                m_peak.iThreads = s.iThreads;
            if (s.uHeap > m_peak.uHeap)
                m_peak.uHeap = s.uHeap;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ProcSample        m_peak;
    std::atomic<bool> m_bStop{false};
    std::thread       m_thread;
};

inline void PrintSamples(const char* what, const ProcSample& before, const ProcSample& peak, const ProcSample& after)
{
    printf("%s: resident %zu / %zu / %zu KiB, threads %d / %d / %d, live heap %zu / %zu / %zu bytes "
           "(before / peak / after)\n",
           what, before.uRssKiB, peak.uRssKiB, after.uRssKiB, before.iThreads, peak.iThreads, after.iThreads,
           before.uHeap, peak.uHeap, after.uHeap);
}

// A peer on a loopback port that sends prefix at once, then trickle one byte
// every iIntervalMs (from its start again when it runs out), dropping what
// comes back. The ms until the server ended the connection, or -1 when it was
// still open after iLimitMs (or the connect failed: -2).
inline int TrickleUntilClosed(unsigned short wPort, const std::string& prefix, const std::string& trickle,
                              int iIntervalMs, int iLimitMs)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (sockaddr*)&a, sizeof(a)) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -2;
    }
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    bool bClosed = !prefix.empty() && send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL) != (ssize_t)prefix.size();
    size_t uNext = 0;
    int iNextSend = iIntervalMs;
    while (!bClosed && elapsed() < iLimitMs)
    {
        pollfd p{fd, POLLIN, 0};
        int iWait = iNextSend - elapsed();
        if (poll(&p, 1, iWait > 0 ? iWait : 0) > 0)
        {
            char buf[4096];
            bClosed = recv(fd, buf, sizeof(buf), 0) <= 0;
            continue;
        }
        if (!trickle.empty() && elapsed() >= iNextSend)
        {
            bClosed = send(fd, trickle.data() + uNext, 1, MSG_NOSIGNAL) != 1;
            uNext = (uNext + 1) % trickle.size();
            iNextSend += iIntervalMs;
        }
        else if (trickle.empty())
        {
            iNextSend += iIntervalMs;
        }
    }
    int iMs = elapsed();
    close(fd);
    return bClosed ? iMs : -1;
}

// TRUE when now is back near base: at most iSpareThreads more threads, and
// the live heap (outside the sanitizers, which keep freed pages resident,
// also the resident size) within 20 % of the baseline resident size.
inline bool IsReleased(const ProcSample& base, const ProcSample& now, int iSpareThreads = 1)
{
    const size_t uSlack = base.uRssKiB * 1024 / 5;
    bool bRss = true;
#if !defined(LANYX_TEST_ASAN) && !defined(LANYX_TEST_TSAN)
    bRss = now.uRssKiB * 1024 <= base.uRssKiB * 1024 + uSlack;
#endif
    return now.iThreads <= base.iThreads + iSpareThreads && now.uHeap <= base.uHeap + uSlack && bRss;
}

// TRUE once the peer sees the connection end (end of stream or reset) within iMs.
inline bool SeesClose(int fd, int iMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buf[4096];
        if (recv(fd, buf, sizeof(buf), 0) <= 0)
            return true;
    }
}

// The head of one answer (up to its blank line), or what came within iMs.
inline std::string ReadHead(int fd, int iMs)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
    while (out.find("\r\n\r\n") == std::string::npos) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[2048];
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            break;
        out.append(buf, (size_t)r);
    }
    return out;
}

inline bool SendAll(int fd, const std::string& s)
{
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
}

} // namespace LanyxTest
