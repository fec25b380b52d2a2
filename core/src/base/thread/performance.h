// Performance monitor: samples the process's thread count, virtual size and
// resident set at an interval on a thread of its own and logs them.
#pragma once

#include <atomic>

#include "thread_ctrl.h"
#include "zem_types.h"

#define PERFORMANCE_MIN_INTERVAL  5000
#define PERFORMANCE_MAX_INTERVAL  120000
#define PERFORMANCE_COUNTER_NUM   3

namespace Ostrix {

// One sample: thread count, virtual size and resident set in KB.
struct PERFORMANCE_SAMPLE
{
    u32 dwThreadCount;
    u32 dwVirtualBytes;
    u32 dwWorkingSet;
};
static_assert(sizeof(PERFORMANCE_SAMPLE) == 12, "performance sample");

class CPerformanceBase
{
public:
    CPerformanceBase();
    ~CPerformanceBase();

    BOOL Init();
    BOOL PerformanceMonitorConfig(u32 bUsePerfmMonitor, u32 dwMonitorInterval);
    BOOL Start();
    BOOL Stop();
    BOOL Fini();

    // One sample into pSample; FALSE (nothing written) when a value cannot be read.
    BOOL QueryPerformanceWin(PERFORMANCE_SAMPLE* pSample);
    // Value of one counter path, -1.0 on failure.
    double PdhQuery(const char* pPath);

    // State for tests.
    u32  GetInterval();
    BOOL IsRunning();
    BOOL HasThread();
    u32  GetSampleCount();
    void GetLastSample(PERFORMANCE_SAMPLE* pSample);

private:
    static u32 QueryPerformanceStatic(void* pParam);
    void QueryPerformance();

    u32         m_bCounterReady;
    std::atomic<u32> m_bRunning;
    std::atomic<u32> m_bStopped;
    ZEM_HANDLE  m_hThread;
    std::atomic<u32> m_dwInterval;
    CCoreSignal m_struSignal;
    char*       m_pCounterPath[PERFORMANCE_COUNTER_NUM];
    PERFORMANCE_SAMPLE m_struSample;
    std::atomic<u32> m_dwSampleCount;
};

// Creates a monitor and registers it in the global object's list; NULL when full.
CPerformanceBase* CreatePerformanceBase();
void DestroyPerformanceBase(CPerformanceBase* p);

} // namespace Ostrix
