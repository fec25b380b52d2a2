// Performance monitor over /proc/self/status: thread count, virtual size and
// resident set of the process, sampled on a thread of its own.
#include "base/thread/performance.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_string.h"
#include "zem_thread.h"

namespace Ostrix {

#define PERFORMANCE_THREAD_STACK  0x20000
#define PERFORMANCE_STATUS_FILE   "/proc/self/status"
#define PERFORMANCE_STATUS_MAX    8192

// Whether a failed query was logged since the last construction.
static std::atomic<u32> s_bQueryFailLogged{0};

static const char* const kCounterName[PERFORMANCE_COUNTER_NUM] = {"Thread Count", "Virtual Bytes", "Working Set"};
// Field of /proc/self/status and its scale to the counter's unit.
static const struct
{
    const char* pField;
    double dScale;
} kCounterField[PERFORMANCE_COUNTER_NUM] = {{"Threads:", 1.0}, {"VmSize:", 1024.0}, {"VmRSS:", 1024.0}};

// Reads a small file of /proc whole into pBuf; the byte count, -1 on failure.
static i32 ReadProcFile(const char* pPath, char* pBuf, u32 dwLen)
{
    ZEM_FILE hFile = ZEM_OpenFile(pPath, ZEM_FOPEN_READ, 0);
    if (hFile == ZEM_INVALID_FILE)
        return -1;
    u32 dwTotal = 0;
    while (dwTotal + 1 < dwLen)
    {
        u32 dwRead = 0;
        if (ZEM_ReadFile(hFile, pBuf + dwTotal, dwLen - 1 - dwTotal, &dwRead) != 0)
        {
            ZEM_CloseFile(hFile);
            return -1;
        }
        if (dwRead == 0)
            break;
        dwTotal += dwRead;
    }
    pBuf[dwTotal] = '\0';
    ZEM_CloseFile(hFile);
    return (i32)dwTotal;
}

static void LogQueryFailOnce(const char* pFmt, const char* pPath, u32 dwRet, BOOL bRet)
{
    u32 dwClear = 0;
    if (!s_bQueryFailLogged.compare_exchange_strong(dwClear, 1))
        return;
    if (bRet)
        Log_Write(LOG_LEVEL_ERR, pFmt, dwRet, pPath);
    else if (pPath != nullptr)
        Log_Write(LOG_LEVEL_ERR, pFmt, pPath);
    else
        Log_Write(LOG_LEVEL_ERR, "%s", pFmt);
}

CPerformanceBase::CPerformanceBase()
    : m_bCounterReady(0), m_bRunning(0), m_bStopped(1), m_hThread(0), m_dwInterval(0), m_dwSampleCount(0)
{
    memset(m_pCounterPath, 0, sizeof(m_pCounterPath));
    memset(&m_struSample, 0, sizeof(m_struSample));
    s_bQueryFailLogged.store(0);
    if (!m_struSignal.Create())
    {
        Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::CPerformanceBase, m_struSignal Create Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
}

CPerformanceBase::~CPerformanceBase()
{
    Fini();
}

BOOL CPerformanceBase::Init()
{
    if (m_bCounterReady)
        return TRUE;
    // Instance name: program file name without folder and extension, "_", process id.
    char szExe[ZEM_MAX_PATH] = {0};
    if (ZEM_GetCurExePath(szExe, sizeof(szExe)) != 0)
        ZEM_Strscpy(szExe, "unknown", sizeof(szExe));
    const char* pName = strrchr(szExe, '/');
    pName = pName != nullptr ? pName + 1 : szExe;
    char szBase[ZEM_MAX_PATH];
    ZEM_Strscpy(szBase, pName, sizeof(szBase));
    char* pDot = strrchr(szBase, '.');
    if (pDot != nullptr && pDot != szBase)
        *pDot = '\0';
    char szStat[64] = {0};
    i32 iPid = ReadProcFile("/proc/self/stat", szStat, sizeof(szStat)) > 0 ? atoi(szStat) : 0;
    char szInstance[ZEM_MAX_PATH + 16];
    snprintf(szInstance, sizeof(szInstance), "%s_%d", szBase, iPid);

    for (u32 i = 0; i < PERFORMANCE_COUNTER_NUM; ++i)
    {
        i32 iLen = snprintf(nullptr, 0, "\\Process(%s)\\%s", szInstance, kCounterName[i]);
        if (iLen <= 0)
        {
            Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::Start, PdhMakeCounterPath 1, Failed");
            Fini();
            return FALSE;
        }
        char* pPath = new (std::nothrow) char[iLen + 1];
        if (pPath == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::Start, PdhMakeCounterPath 2, Failed");
            Fini();
            return FALSE;
        }
        memset(pPath, 0, iLen + 1);
        if (snprintf(pPath, iLen + 1, "\\Process(%s)\\%s", szInstance, kCounterName[i]) != iLen)
        {
            Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::Start, PdhMakeCounterPath 3, Failed");
            delete[] pPath;
            Fini();
            return FALSE;
        }
        m_pCounterPath[i] = pPath;
    }
    m_bCounterReady = 1;
    return TRUE;
}

BOOL CPerformanceBase::PerformanceMonitorConfig(u32 bUsePerfmMonitor, u32 dwMonitorInterval)
{
    if (!Init())
        return FALSE;
    if (dwMonitorInterval < PERFORMANCE_MIN_INTERVAL)
        dwMonitorInterval = PERFORMANCE_MIN_INTERVAL;
    else if (dwMonitorInterval > PERFORMANCE_MAX_INTERVAL)
        dwMonitorInterval = PERFORMANCE_MAX_INTERVAL;
    if (!bUsePerfmMonitor)
        return Stop();
    if (dwMonitorInterval == m_dwInterval && !m_bStopped)
        return TRUE;
    m_dwInterval.store(dwMonitorInterval, std::memory_order_release);
    return Start();
}

BOOL CPerformanceBase::Start()
{
    if (!m_bCounterReady)
    {
        Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::Start, Not Init");
        return FALSE;
    }
    if (!m_bRunning.load(std::memory_order_acquire))
    {
        m_bRunning.store(1, std::memory_order_release);
        if (m_hThread == 0)
        {
            m_hThread = ZEM_Thread_Create(QueryPerformanceStatic, this, PERFORMANCE_THREAD_STACK, 0, 0, 0);
            if (m_hThread == 0)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "MULQ_Performance_Monitor,CPerformanceBase::Start, ZEM_Thread_Create Failed, syserror[%d]",
                          ZEM_GetSystemLastError());
                m_bRunning.store(0, std::memory_order_release);
                return FALSE;
            }
        }
        m_bStopped.store(0, std::memory_order_release);
        return TRUE;
    }
    m_struSignal.Post();
    return TRUE;
}

BOOL CPerformanceBase::Stop()
{
    if (!m_bRunning.load(std::memory_order_acquire))
        return TRUE;
    m_bRunning.store(0, std::memory_order_release);
    m_bStopped.store(1, std::memory_order_release);
    m_struSignal.Post();
    if (m_hThread != 0)
    {
        if (ZEM_Thread_Wait(m_hThread) != 0)
            return FALSE;
        m_hThread = 0;
    }
    return TRUE;
}

BOOL CPerformanceBase::Fini()
{
    BOOL bRet = Stop();
    for (u32 i = 0; i < PERFORMANCE_COUNTER_NUM; ++i)
    {
        delete[] m_pCounterPath[i];
        m_pCounterPath[i] = nullptr;
    }
    m_bCounterReady = 0;
    m_struSignal.Destroy();
    return bRet;
}

u32 CPerformanceBase::QueryPerformanceStatic(void* pParam)
{
    if (pParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::QueryPerformanceStatic, param is NULL");
        return 0;
    }
    static_cast<CPerformanceBase*>(pParam)->QueryPerformance();
    return 0;
}

void CPerformanceBase::QueryPerformance()
{
    while (m_bRunning.load(std::memory_order_acquire))
    {
        QueryPerformanceWin(&m_struSample);
        m_dwSampleCount.fetch_add(1, std::memory_order_acq_rel);
        Log_Write(LOG_LEVEL_INF,
                  "CPerformanceBase::QueryPerformance, ThreadCount[%d], VirtualBytes[%13d]KByte, WorkingSet[%13d]KByte",
                  m_struSample.dwThreadCount, m_struSample.dwVirtualBytes, m_struSample.dwWorkingSet);
        m_struSignal.TimedWait(m_dwInterval.load(std::memory_order_acquire));
    }
}

BOOL CPerformanceBase::QueryPerformanceWin(PERFORMANCE_SAMPLE* pSample)
{
    if (pSample == nullptr || !m_bCounterReady)
        return FALSE;
    double dValue[PERFORMANCE_COUNTER_NUM];
    for (u32 i = 0; i < PERFORMANCE_COUNTER_NUM; ++i)
    {
        dValue[i] = PdhQuery(m_pCounterPath[i]);
        if (dValue[i] == -1.0)
        {
            Log_Write(LOG_LEVEL_ERR, "MULQ_Performance_Monitor,CPerformanceBase::QueryPerformanceWin, PdhQuery Failed!");
            return FALSE;
        }
    }
    pSample->dwThreadCount = (u32)dValue[0];
    // KB values beyond 32 bits (sanitizer reservations) saturate instead of wrapping.
    u64 qwVirtual = (u64)dValue[1] >> 10;
    u64 qwWorking = (u64)dValue[2] >> 10;
    pSample->dwVirtualBytes = qwVirtual > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)qwVirtual;
    pSample->dwWorkingSet = qwWorking > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)qwWorking;
    return TRUE;
}

double CPerformanceBase::PdhQuery(const char* pPath)
{
    i32 iCounter = -1;
    for (u32 i = 0; pPath != nullptr && i < PERFORMANCE_COUNTER_NUM; ++i)
    {
        size_t nName = strlen(kCounterName[i]);
        size_t nPath = strlen(pPath);
        if (nPath > nName && pPath[nPath - nName - 1] == '\\' && strcmp(pPath + nPath - nName, kCounterName[i]) == 0)
            iCounter = (i32)i;
    }
    if (iCounter < 0)
    {
        LogQueryFailOnce("MULQ_Performance_Monitor,CPerformanceBase::PdhQuery, PdhAddCounter Failed,Counter Path: %s",
                         pPath != nullptr ? pPath : "", 0, FALSE);
        return -1.0;
    }
    char szStatus[PERFORMANCE_STATUS_MAX];
    i32 iRead = ReadProcFile(PERFORMANCE_STATUS_FILE, szStatus, sizeof(szStatus));
    if (iRead < 0)
    {
        LogQueryFailOnce("MULQ_Performance_Monitor,CPerformanceBase::PdhQuery, PdhOpenQuery Failed", nullptr, 0, FALSE);
        return -1.0;
    }
    if (iRead == 0)
    {
        LogQueryFailOnce(
            "MULQ_Performance_Monitor,CPerformanceBase::PdhQuery, PdhCollectQueryData Failed, ret[0x%X], Counter Path: %s",
            pPath, ZEM_GetSystemLastError(), TRUE);
        return -1.0;
    }
    const char* pField = kCounterField[iCounter].pField;
    size_t nField = strlen(pField);
    for (const char* pLine = szStatus; pLine != nullptr && *pLine != '\0';)
    {
        if (strncmp(pLine, pField, nField) == 0)
        {
            char* pEnd = nullptr;
            double dValue = strtod(pLine + nField, &pEnd);
            if (pEnd != pLine + nField)
                return dValue * kCounterField[iCounter].dScale;
            break;
        }
        pLine = strchr(pLine, '\n');
        if (pLine != nullptr)
            ++pLine;
    }
    LogQueryFailOnce(
        "MULQ_Performance_Monitor,CPerformanceBase::PdhQuery, PdhGetFormattedCounterValue Failed,Counter Path: %s", pPath,
        0, FALSE);
    return -1.0;
}

u32 CPerformanceBase::GetInterval()
{
    return m_dwInterval.load(std::memory_order_acquire);
}

BOOL CPerformanceBase::IsRunning()
{
    return m_bRunning.load(std::memory_order_acquire) != 0;
}

BOOL CPerformanceBase::HasThread()
{
    return m_hThread != 0;
}

u32 CPerformanceBase::GetSampleCount()
{
    return m_dwSampleCount.load(std::memory_order_acquire);
}

void CPerformanceBase::GetLastSample(PERFORMANCE_SAMPLE* pSample)
{
    if (pSample != nullptr)
        *pSample = m_struSample;
}

CPerformanceBase* CreatePerformanceBase()
{
    CPerformanceBase* p = new (std::nothrow) CPerformanceBase();
    if (p == nullptr)
        return nullptr;
    if (GetCoreGlobalCtrl()->RegisterPerformance(p) < 0)
    {
        delete p;
        return nullptr;
    }
    return p;
}

void DestroyPerformanceBase(CPerformanceBase* p)
{
    if (p == nullptr)
        return;
    GetCoreGlobalCtrl()->UnregisterPerformance(p);
    p->Stop();
    delete p;
}

} // namespace Ostrix
