// The runtime's own log module.
#include "zem_logmodule.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "zem_error.h"
#include "zem_file.h"
#include "zem_mutex.h"
#include "zem_thread.h"

namespace
{

const char* const kLevelName[] = {"DISABLE", "ERR", "DBG", "INF"};
// The limit counts the prefix as well: a prefix of 80 characters leaves 1965 for the message. With
// CR, LF and the zero byte a stored line takes at most 2048 bytes.
constexpr size_t kMaxLine = 2045;   // prefix and text, without CR LF and zero

struct _LOG
{
    // Points into the ring, which owns the bytes; an entry is only valid until its space goes back
    // to m_dwFree.
    char* pLine;
    u32 dwLen;      // with CR LF and the zero byte
};

// Takes log lines from any thread and hands them to one writer thread. Write formats a line on the
// caller's stack, copies it into a ring buffer and queues its address; WriterProc sends the front
// line to the open outputs and then gives the bytes back. The first accepted line starts the
// thread, and closing the last output or ZEM_Log_Fini stops it. m_startLock is the outermost lock:
// Start and Stop take the queue or file lock while holding it, so it must not be requested under
// either of those.
class LogService
{
public:
    LogService()
    {
        ZEM_MutexCreate(&m_stQueueLock);
        m_szDir[0] = 0;
    }

    i32 Start();
    void Stop(bool bWait);
    i32 Write(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, va_list ap);
    i32 OpenFileOutput(const char* pDir, u32 dwMaxSize, BOOL bWrap);
    void CloseFileOutput();
    void AfterOutputClosed();
    BOOL Flush(u32 dwMs);

    // Atomic because Write reads it without m_startLock; only Start and Stop change it, and they
    // hold that lock.
    std::atomic<u8> m_bStarted{0};
    std::atomic<i32> m_iLevel{3};
    zem::zem_cs_mutex m_startLock;
    // While set, Start refuses, so a late Write cannot bring the writer back. ZEM_Log_Init clears
    // it.
    std::atomic<u8> m_bShutDown{0};
    std::atomic<u8> m_bConsole{0};
    std::atomic<u8> m_bDebug{0};
    std::atomic<u8> m_bFile{0};

private:
    static u32 WriterProc(void* pParam);
    void WriteFileLine(const char* pLine, u32 dwLen);

    ZEM_HANDLE m_hWriter = 0;
    std::atomic<u8> m_bQuit{0};
    ZEM_MUTEX_T m_stQueueLock;
    char* m_pRing = nullptr;
    u32 m_dwWritePos = 0;
    // Bytes neither queued nor skipped. Write lowers it and the writer raises it by the same sum,
    // both under m_stQueueLock.
    u32 m_dwFree = 0;
    std::deque<_LOG> m_queue;
    std::deque<u32> m_skipped;   // bytes skipped at the ring's end before each line
    zem::zem_cs_mutex m_fileLock;
    ZEM_FILE m_hFile = ZEM_INVALID_FILE;
    // Zero-based; file names carry this number plus one. CloseFileOutput leaves it alone, so a
    // reopened output goes on with the same number.
    u32 m_dwFileNo = 0;
    u8 m_bWrap = 1;
    u32 m_dwMaxSize = 0;
    u64 m_qwFileSize = 0;
    char m_szDir[260];
};

LogService& Service()
{
    // Lives until the process ends; never destroyed under a running writer.
    static LogService* s_pService = new LogService;
    return *s_pService;
}

i32 LogService::Start()
{
    zem::zem_guard guard(m_startLock);
    // Checked under the lock, so several threads logging their first line at once start a single
    // writer.
    if (m_bStarted.load())
        return 0;
    if (m_bShutDown.load())
        return ZEM_LOG_E_SHUTDOWN;
    // A ring left from an attempt whose thread could not be created is used again.
    if (!m_pRing)
    {
        m_pRing = static_cast<char*>(malloc(ZEM_LOG_RING_SIZE));
        if (!m_pRing)
            return ZEM_LOG_E_START;
        zem::zem_guard oLock(&m_stQueueLock);
        m_dwWritePos = 0;
        m_dwFree = ZEM_LOG_RING_SIZE;
        m_queue.clear();
        m_skipped.clear();
    }
    // Must be cleared before the thread exists, or a new writer could see the old request and
    // leave at once.
    m_bQuit = 0;
    m_hWriter = ZEM_Thread_Create(WriterProc, this, 0x20000, 0, 0, 0);
    if (!m_hWriter)
        return ZEM_LOG_E_START;
    m_bStarted = 1;
    return 0;
}

void LogService::Stop(bool bWait)
{
    zem::zem_guard guard(m_startLock);
    if (!m_bStarted.load())
        return;
    // Cleared before the quit request so that new lines are turned away while the writer works off
    // the queue.
    m_bStarted = 0;
    m_bQuit = 1;
    if (!bWait)
        return;   // process exit: the writer dies with the process
    // The ring and the file stay in place until the writer has ended, because it still reads lines
    // from one and writes them to the other. The queue lock is not held here, since the writer
    // needs it to finish.
    ZEM_Thread_Wait(m_hWriter);
    m_hWriter = 0;
    CloseFileOutput();
    zem::zem_guard oLock(&m_stQueueLock);
    m_queue.clear();
    m_skipped.clear();
    free(m_pRing);
    m_pRing = nullptr;
}

i32 LogService::Write(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, va_list ap)
{
    if (!pFile || !pFmt)
        return ZEM_LOG_E_PARAM;
    // Higher numbers are more detailed: with the level at 1, ERR passes and DBG (2) is refused.
    // The default of 3 lets every named level through.
    if (iLevel > m_iLevel.load())
        return ZEM_LOG_E_LEVEL;
    // Tested before Start, so a program without an open output gets neither ring nor thread.
    if (!m_bConsole.load() && !m_bDebug.load() && !m_bFile.load())
        return ZEM_LOG_E_NOOUTPUT;
    if (!m_bStarted.load())
    {
        i32 iRet = Start();
        if (iRet != 0)
            return iRet;
    }

    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm stTm;
    localtime_r(&ts.tv_sec, &stTm);
    const char* pBase = pFile;
    // Both separators count, so "src/net\a.cpp" is logged as "a.cpp".
    for (const char* c = pFile; *c; ++c)
        if (*c == '/' || *c == '\\')
            pBase = c + 1;
    const char* pName = (iLevel >= 0 && iLevel <= 3) ? kLevelName[iLevel] : "";

    char szLine[kMaxLine + 3 + 1];
    int iPrefix = snprintf(szLine, sizeof(szLine), "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%s][FILE:%s][LINE:%d] ",
                           (unsigned)stTm.tm_year + 1900, (unsigned)stTm.tm_mon + 1, (unsigned)stTm.tm_mday,
                           (unsigned)stTm.tm_hour, (unsigned)stTm.tm_min, (unsigned)stTm.tm_sec,
                           (unsigned)(ts.tv_nsec / 1000000), pName, pBase, iLine);
    if (iPrefix < 0 || (size_t)iPrefix > kMaxLine)
        return ZEM_LOG_E_FORMAT;
    int iText = vsnprintf(szLine + iPrefix, kMaxLine + 1 - (size_t)iPrefix, pFmt, ap);
    // vsnprintf returns the length the full text would need, so a message that is too long is
    // refused as a whole instead of being cut.
    if (iText < 0 || (size_t)iPrefix + (size_t)iText > kMaxLine)
        return ZEM_LOG_E_FORMAT;
    size_t n = (size_t)iPrefix + (size_t)iText;
    szLine[n++] = '\r';
    szLine[n++] = '\n';
    szLine[n++] = 0;
    const u32 dwLen = (u32)n;

    zem::zem_guard oLock(&m_stQueueLock);
    // Asked again under the queue lock, because Stop may have run since the first test and it
    // frees the ring under this lock.
    if (!m_bStarted.load() || !m_pRing)
    {
        return ZEM_LOG_E_SHUTDOWN;
    }
    // Bytes at the ring's end too short for the line are skipped and count
    // as used until the writer has passed them.
    u32 dwSkip = ZEM_LOG_RING_SIZE - m_dwWritePos < dwLen ? ZEM_LOG_RING_SIZE - m_dwWritePos : 0;
    if (m_dwFree < dwLen + dwSkip)
    {
        return ZEM_LOG_E_NOROOM;
    }
    if (dwSkip)
        m_dwWritePos = 0;
    memcpy(m_pRing + m_dwWritePos, szLine, dwLen);
    try
    {
        m_queue.push_back(_LOG{m_pRing + m_dwWritePos, dwLen});
        m_skipped.push_back(dwSkip);
    }
    catch (...)
    {
        // The two queues must stay the same length, as the writer reads both fronts together. If
        // only the second push failed, the line is taken out again.
        if (m_queue.size() > m_skipped.size())
            m_queue.pop_back();
        oLock.release();
        ZEM_Log_Write(1, __FILE__, __LINE__, "push_back allo exception");
        return ZEM_LOG_E_NOROOM;
    }
    m_dwWritePos += dwLen;
    m_dwFree -= dwLen + dwSkip;
    return 0;
}

u32 LogService::WriterProc(void* pParam)
{
    LogService* s = static_cast<LogService*>(pParam);
    for (;;)
    {
        zem::zem_guard oLock(&s->m_stQueueLock);
        if (s->m_queue.empty())
        {
            oLock.release();
            // The quit flag is looked at only when the queue was found empty, so a stop request
            // does not cut off a backlog.
            if (s->m_bQuit.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The entry stays at the front during output and only its values are copied. Its bytes are
        // not yet counted as free, so Write cannot overwrite them although the lock is released,
        // and slow output does not block callers.
        _LOG stLog = s->m_queue.front();
        const u32 dwSkip = s->m_skipped.front();
        oLock.release();

        // Console and file get the line without its zero byte; the debug output below relies on
        // that byte to end the string.
        const u32 dwText = stLog.dwLen - 1;
        if (s->m_bConsole.load())
        {
            fwrite(stLog.pLine, 1, dwText, stdout);
            fflush(stdout);
        }
        if (s->m_bDebug.load())
            ZEM_DebugOutput("%s", stLog.pLine);
        if (s->m_bFile.load())
            s->WriteFileLine(stLog.pLine, dwText);

        zem::zem_guard oLock2(&s->m_stQueueLock);
        // Removed only after the output is done, which lets Flush take an empty queue to mean that
        // nothing is still being written.
        s->m_queue.pop_front();
        s->m_skipped.pop_front();
        s->m_dwFree += stLog.dwLen + dwSkip;
    }
    return 0;
}

void LogService::WriteFileLine(const char* pLine, u32 dwLen)
{
    zem::zem_guard guard(m_fileLock);
    // CloseFileOutput may have run since the writer's own test; it also empties m_szDir, so going
    // on would build a path without the directory.
    if (!m_bFile.load())
        return;
    char szWriting[300], szClosed[300];
    snprintf(szWriting, sizeof(szWriting), "%s%s%d%s%s", m_szDir, "zem_log_", (int)m_dwFileNo + 1, "_w", ".log");
    snprintf(szClosed, sizeof(szClosed), "%s%s%d%s", m_szDir, "zem_log_", (int)m_dwFileNo + 1, ".log");
    // The file is changed before a line that would pass the limit. With a limit of 1000 and 950
    // bytes written, a line of 50 still fits and one of 51 opens the next file.
    if (m_hFile != ZEM_INVALID_FILE && m_qwFileSize + dwLen > m_dwMaxSize)
    {
        ZEM_CloseFile(m_hFile);
        m_hFile = ZEM_INVALID_FILE;
        ZEM_RenameFile(szWriting, szClosed);
        // With wrapping, the names run from 1 to 100: number 99 (file 100) is followed by 0 (file
        // 1). Without it the number keeps growing.
        m_dwFileNo = m_bWrap ? (m_dwFileNo + 1) % 100 : m_dwFileNo + 1;
        snprintf(szWriting, sizeof(szWriting), "%s%s%d%s%s", m_szDir, "zem_log_", (int)m_dwFileNo + 1, "_w", ".log");
        snprintf(szClosed, sizeof(szClosed), "%s%s%d%s", m_szDir, "zem_log_", (int)m_dwFileNo + 1, ".log");
    }
    if (m_hFile == ZEM_INVALID_FILE)
    {
        // A closed file of an earlier pass with this number goes first.
        if (ZEM_AccessFile(szClosed, 0) == 0)
            ZEM_DeleteFile(szClosed);
        m_hFile = ZEM_OpenFile(szWriting, ZEM_FOPEN_WRITE | ZEM_FOPEN_CREATE | ZEM_FOPEN_TRUNCATE, 0);
        if (m_hFile == ZEM_INVALID_FILE)
        {
            ZEM_DebugOutput("LogService OpenFile[%s] failed", szWriting);
            return;
        }
        m_qwFileSize = 0;
    }
    const char* p = pLine;
    u32 dwLeft = dwLen;
    while (dwLeft > 0)
    {
        u32 dwWritten = 0;
        if (ZEM_WriteFile(m_hFile, p, dwLeft, &dwWritten) != 0 || dwWritten == 0)
            break;
        p += dwWritten;
        dwLeft -= dwWritten;
    }
    // Counts only the bytes that were really written, so a failed write does not bring the next
    // file closer.
    m_qwFileSize += dwLen - dwLeft;
}

i32 LogService::OpenFileOutput(const char* pDir, u32 dwMaxSize, BOOL bWrap)
{
    zem::zem_guard guard(m_fileLock);
    const char* pSrc = (pDir && *pDir) ? pDir : "./zemlog/";
    size_t n = strlen(pSrc);
    // 256 characters plus an added slash and the zero byte take 258 of the 260 bytes in m_szDir.
    if (n > 256)
        return ZEM_LOG_E_PARAM;
    for (size_t i = 0; i < n; ++i)
        m_szDir[i] = pSrc[i] == '\\' ? '/' : pSrc[i];
    if (m_szDir[n - 1] != '/')
        m_szDir[n++] = '/';
    m_szDir[n] = 0;
    m_dwMaxSize = dwMaxSize ? dwMaxSize : ZEM_LOG_FILE_DEFAULT;
    ZEM_MakeDir(m_szDir);   // one level; failure ignored
    m_bWrap = bWrap ? 1 : 0;
    // Set last, once directory and limit are ready. The file itself is opened by the writer with
    // the first line.
    m_bFile = 1;
    return 0;
}

void LogService::CloseFileOutput()
{
    zem::zem_guard guard(m_fileLock);
    if (m_hFile != ZEM_INVALID_FILE)
    {
        ZEM_CloseFile(m_hFile);
        m_hFile = ZEM_INVALID_FILE;
    }
    m_szDir[0] = 0;
    m_dwMaxSize = 0;
    m_bFile = 0;
    m_bWrap = 1;
}

void LogService::AfterOutputClosed()
{
    if (!m_bConsole.load() && !m_bDebug.load() && !m_bFile.load())
        Stop(true);
}

// Polls every millisecond until the writer has removed the last line. The queue is tested before
// the clock, so a time of 0 still gives one honest answer.
BOOL LogService::Flush(u32 dwMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMs);
    for (;;)
    {
        zem::zem_guard oLock(&m_stQueueLock);
        bool bEmpty = m_queue.empty();
        oLock.release();
        if (bEmpty)
            return TRUE;
        if (std::chrono::steady_clock::now() >= tEnd)
            return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

i32 ZEM_Log_OpenOutput(i32 iKind, const char* pDir, u32 dwMaxSize, BOOL bWrap)
{
    LogService& s = Service();
    switch (iKind)
    {
    case ZEM_LOG_OUTPUT_CONSOLE: s.m_bConsole = 1; return 0;
    case ZEM_LOG_OUTPUT_DEBUG: s.m_bDebug = 1; return 0;
    case ZEM_LOG_OUTPUT_FILE: return s.OpenFileOutput(pDir, dwMaxSize, bWrap);
    default: return ZEM_LOG_E_PARAM;
    }
}

// Lines still queued do not reach an output that is closed before the writer gets to them; call
// ZEM_Log_Flush first when they matter.
i32 ZEM_Log_CloseOutput(i32 iKind)
{
    LogService& s = Service();
    switch (iKind)
    {
    case ZEM_LOG_OUTPUT_CONSOLE: s.m_bConsole = 0; break;
    case ZEM_LOG_OUTPUT_DEBUG: s.m_bDebug = 0; break;
    case ZEM_LOG_OUTPUT_FILE: s.CloseFileOutput(); break;
    default: return ZEM_LOG_E_PARAM;
    }
    s.AfterOutputClosed();
    return 0;
}

i32 ZEM_Log_SetLevel(i32 iLevel)
{
    Service().m_iLevel = iLevel;
    return 0;
}

void ZEM_Log_Init()
{
    Service().m_bShutDown = 0;
}

// With bShutDown zero the stop is temporary: the next accepted line starts the writer again.
// Otherwise writes return ZEM_LOG_E_SHUTDOWN until ZEM_Log_Init. The flag is set before Stop so
// that no write restarts the thread in between.
void ZEM_Log_Fini(BOOL bShutDown)
{
    LogService& s = Service();
    s.m_bShutDown = bShutDown ? 1 : 0;
    s.Stop(true);
}

// Bit 0 opens the debug output and bit 1 the file output, so 3 opens both, the file with the
// default size and without wrapping. Zero closes these two and shuts the log down.
i32 ZEM_Log_Setup(u32 dwFlags, const char* pDir)
{
    if (dwFlags != 0)
    {
        ZEM_Log_Init();
        if (dwFlags & 1)
            ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_DEBUG, nullptr, 0, FALSE);
        if (dwFlags & 2)
            ZEM_Log_OpenOutput(ZEM_LOG_OUTPUT_FILE, pDir, 0, FALSE);
        ZEM_Log_SetLevel(3);
        return 0;
    }
    ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_DEBUG);
    ZEM_Log_CloseOutput(ZEM_LOG_OUTPUT_FILE);
    ZEM_Log_Fini(TRUE);
    return 0;
}

i32 ZEM_Log_Write(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
{
    va_list ap;
    va_start(ap, pFmt);
    i32 iRet = Service().Write(iLevel, pFile, iLine, pFmt, ap);
    va_end(ap);
    return iRet;
}

BOOL ZEM_Log_Flush(u32 dwMilliseconds)
{
    return Service().Flush(dwMilliseconds);
}
