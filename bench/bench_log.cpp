// Log service throughput: lines per second from 8 threads into one file service,
// and the cost of a line whose level is off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/global/core_global_ctrl.h"
#include "log/log_service.h"
#include "log_write.h"

using Ostrix::CLogService;

namespace {

CLogService* g_pFileService = nullptr;
std::string g_strDir;

void SetUpFileService(const benchmark::State& state)
{
    if (state.thread_index() != 0)
        return;
    char szTmpl[] = "/tmp/lanyx_benchlog_XXXXXX";
    g_strDir = std::string(mkdtemp(szTmpl)) + "/";
    g_pFileService = new CLogService();
    g_pFileService->Init();
    // Large files, nothing packed or deleted while measuring.
    Ostrix::CLogZip::SetForceOff(TRUE);
    g_pFileService->SetLogToFile(TRUE, g_strDir.c_str(), 512u * 1048576u, LOG_MODE_NOCOVER);
    g_pFileService->SetLevel(LOG_LEVEL_INF);
}

void TearDownFileService(const benchmark::State& state)
{
    if (state.thread_index() != 0)
        return;
    g_pFileService->Stop(TRUE);
    delete g_pFileService;
    g_pFileService = nullptr;
    std::string cmd = "rm -rf '" + g_strDir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "cleanup failed\n");
}

// Accepted lines per second; lines refused while the writer's budget is full are
// counted apart (the caller never waits for the disk).
void BM_LogLinesToFile(benchmark::State& state)
{
    char szText[128];
    snprintf(szText, sizeof(szText), "CBench::Run, SUCC, thread[%d], value[0x%X], some payload text",
             state.thread_index(), 0x1234);
    int64_t nAccepted = 0, nRefused = 0;
    for (auto _ : state)
    {
        if (g_pFileService->Write(LOG_LEVEL_INF, szText) == 1)
            ++nAccepted;
        else
            ++nRefused;
    }
    state.SetItemsProcessed(nAccepted);
    state.counters["refused"] = benchmark::Counter((double)nRefused, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_LogLinesToFile)->Threads(8)->UseRealTime()->Setup(SetUpFileService)->Teardown(TearDownFileService)
    ->MinTime(1.0);

// Paced: each thread waits while the budget is full, so every line reaches the file.
void BM_LogLinesToFileAllDelivered(benchmark::State& state)
{
    char szText[128];
    snprintf(szText, sizeof(szText), "CBench::Run, SUCC, thread[%d], value[0x%X], some payload text",
             state.thread_index(), 0x1234);
    for (auto _ : state)
    {
        while (g_pFileService->Write(LOG_LEVEL_INF, szText) != 1)
            usleep(100);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLinesToFileAllDelivered)->Threads(8)->UseRealTime()->Setup(SetUpFileService)
    ->Teardown(TearDownFileService)->MinTime(1.0);

// A line above the threshold: refused before any formatting.
void BM_LogFilteredOut(benchmark::State& state)
{
    CLogService svc;
    svc.Init();
    svc.SetLevel(LOG_LEVEL_ERR);
    for (auto _ : state)
        benchmark::DoNotOptimize(svc.Write(LOG_LEVEL_INF, "CBench::Run, filtered, value[1]"));
}
BENCHMARK(BM_LogFilteredOut);

// The same through Log_Write and the core's own service: no formatting either.
void BM_LogWriteFilteredOut(benchmark::State& state)
{
    if (!GetCoreGlobalCtrl()->Init())
    {
        state.SkipWithError("core start-up failed");
        return;
    }
    Log_SetLevel(GetCoreGlobalCtrl()->GetLogService(), LOG_LEVEL_ERR);
    for (auto _ : state)
        benchmark::DoNotOptimize(Log_Write(LOG_LEVEL_INF, "CBench::Run, filtered, value[%d], name[%s]", 1, "x"));
    GetCoreGlobalCtrl()->Fini();
}
BENCHMARK(BM_LogWriteFilteredOut);

// The same from 8 threads at once (all callers share the core's service).
void SetUpCore(const benchmark::State& state)
{
    if (state.thread_index() == 0 && GetCoreGlobalCtrl()->Init())
        Log_SetLevel(GetCoreGlobalCtrl()->GetLogService(), LOG_LEVEL_ERR);
}

void TearDownCore(const benchmark::State& state)
{
    if (state.thread_index() == 0)
        GetCoreGlobalCtrl()->Fini();
}

void BM_LogWriteFilteredOutThreads(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Log_Write(LOG_LEVEL_INF, "CBench::Run, filtered, value[%d], name[%s]", 1, "x"));
}
BENCHMARK(BM_LogWriteFilteredOutThreads)->Threads(8)->UseRealTime()->Setup(SetUpCore)->Teardown(TearDownCore);

} // namespace

BENCHMARK_MAIN();
