// Resident size, thread count and live heap of the test process, read before,
// during and after a hostile run; a sampler keeps the peaks of a run.
#pragma once

#include <atomic>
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

} // namespace LanyxTest
