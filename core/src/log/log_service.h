// The core's log service: level filter, time-stamped lines in a ring buffer, and a
// writer thread delivering them to the console, the debugger output, log files and a
// host callback.
#pragma once

#include <atomic>
#include <deque>

#include "zem_types.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "log/log_file.h"
#include "log_callback.h"

#define LOG_RING_SIZE        2097152u
#define LOG_BUDGET           1048576u
#define LOG_LINE_MAX         1024
#define LOG_TEXT_LIMIT       1022
#define LOG_BANNER_SIZE      1024
#define LOG_WRITER_STACK     262144u
#define LOG_WRITER_WAIT_MS   25u
#define LOG_SERVICE_MAX      16

// Output types of Log_OpenOutput / Log_CloseOutput.
#define LOG_OUTPUT_CONSOLE   0
#define LOG_OUTPUT_DEBUGGER  1
#define LOG_OUTPUT_FILE      2

// One queued line: its place in the ring, its length and its level.
struct tagINTER_LOG_INFO
{
    u32 dwAddr;
    u32 dwLen;
    i32 iLevel;
};
static_assert(sizeof(tagINTER_LOG_INFO) == 12, "tagINTER_LOG_INFO is 12 bytes");

// Size and count settings of Log_SetLogToFileCfg.
struct tagLOG_FILE_CFG
{
    u16 wReservedCount;     // files (or archives) kept
    u16 wFilesPerZip;       // files per archive
    u16 wFileSizeMB;        // maximum file size in MB
};
static_assert(sizeof(tagLOG_FILE_CFG) == 6, "tagLOG_FILE_CFG is 6 bytes");


namespace Ostrix {

class CLogService
{
public:
    CLogService();
    ~CLogService();
    CLogService(const CLogService&) = delete;
    CLogService& operator=(const CLogService&) = delete;

    // Creates the mutexes and the wake semaphore; TRUE when both exist.
    BOOL Init();

    // Whether a line of iLevel passes the level test (the first test of Write).
    BOOL IsLevelOn(i32 iLevel) const
    {
        return iLevel <= m_iLogLevel ||
               (m_fnLogCallBack != NULL && iLevel <= m_iLogCallbackLevel);
    }
    // Keeps *pHint at the most verbose level this service accepts, so that a
    // caller can drop a filtered-out line without touching the service.
    void SetLevelHint(std::atomic<i32>* pHint)
    {
        m_pLevelHint = pHint;
        PublishLevelHint();
    }
    // Queues one line; 1 queued, 0 refused or dropped.
    i32 Write(i32 iLevel, const char* pText);
    // Stops the writer (waiting for it with bWait), switches the file output off,
    // frees the ring and forgets the file and archive lists. Returns 1.
    i32 Stop(BOOL bWait);

    // File output.
    BOOL SetLogToFile(BOOL bOn, const char* pDir, u32 dwMaxSize, u32 dwMode);
    BOOL OpenLogDir(const char* pDir, u32 dwMaxSize);
    BOOL WriteFile(const char* pData, u32 dwLen);
    BOOL WriteRawText(const char* pText);

    // Settings (the flat Log_* calls below use these).
    i32  SetLogParam(u32 dwLevel, const char* pDir, u32 dwMode, u32 dwRank);
    i32  SetLogToFileCfg(BOOL bUseCfg, u32 dwLevel, const char* pDir, u32 dwMode,
                         const tagLOG_FILE_CFG* pCfg);
    i32  OpenOutput(u32 dwType, const char* pDir, u32 dwMaxSize, u32 dwMode);
    i32  CloseOutput(u32 dwType);
    void EnableDebugOutput(BOOL bFlag);
    i32  SetLevel(i32 iLevel);
    i32  GetLevel();
    i32  SetCallBack(u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser);
    i32  SetFileOpenCallBack(LOG_FILEOPEN_CALLBACK fnCallBack, void* pUser);
    i32  SetFilePrefix(const char* pPrefix);
    i32  SetBanner(const char* pText);
    const char* GetLogDir() const { return m_szLogDir; }
    BOOL IsUseCfg() const { return m_bUseCfgFile; }
    i32  PrintParam();

    // Read-only views for tests and the parameter line.
    BOOL IsRunning() const { return m_bRunning; }
    BOOL IsZipFine() const { return m_bZipFine; }
    u32  GetLogIndex() const { return m_dwLogIndex; }
    u32  GetLogMod() const { return m_dwLogMod; }
    u32  GetFileCount();
    u32  GetArchiveCount();
    BOOL GetCurrentPath(char* pOut, u32 dwOutLen);

private:
    BOOL StartWriter();
    i32  QueueLine(const char* pLine, u32 dwLen, i32 iLevel);
    BOOL AnyOutput() const;
    static u32 WriterProc(void* pParam);
    void WriterLoop();
    void DeliverBatch(std::deque<tagINTER_LOG_INFO>& rBatch);

    // Files (under the file mutex).
    void CloseOutputFile();
    BOOL OpenNewFile();
    BOOL RotateFile(const char*& rpData, u32& rdwLen, u64 qwSize);
    void RenameLogFile();
    void CleanUp();
    BOOL PackFiles();
    void FileOff();
    void ClearLists();

private:
    BOOL m_bInit;
    BOOL m_bSem;
    ZEM_SEM_T m_stWakeSem;
    ZEM_MUTEX_T m_stStartMutex;
    std::atomic<BOOL> m_bRunning;

    BOOL m_bUseCfgFile;
    std::atomic<u32> m_dwLogMod;
    u32  m_dwSavedLogMod;
    std::atomic<i32> m_iLogLevel;
    i32  m_iSavedLogLevel;
    u32  m_dwSetRank;
    char m_szLogDir[LOG_PATH_LEN];
    char m_szSavedLogDir[LOG_PATH_LEN];
    BOOL m_bReopen;
    u32  m_dwMaxFileSize;
    u16  m_wCfgReserved;
    u16  m_wCfgPerZip;
    char m_szPrefix[LOG_PREFIX_MAX + 1];
    char m_szBanner[LOG_BANNER_SIZE];
    std::atomic<BOOL> m_bConsole;
    std::atomic<BOOL> m_bDebugger;
    std::atomic<BOOL> m_bFile;
    BOOL m_bConsoleBanner;
    BOOL m_bDebuggerBanner;
    ZEM_HANDLE m_hWriter;
    std::atomic<BOOL> m_bStop;

    ZEM_MUTEX_T m_stBufMutex;
    char* m_pRing;
    u32  m_dwWritePos;
    u32  m_dwBudget;
    std::deque<tagINTER_LOG_INFO> m_dqQueue;

    u32  m_dwMaxLogFileReserved;
    ZEM_MUTEX_T m_stFileMutex;
    ZEM_FILE m_hFile;
    std::deque<tagLOG_FILE_PATH> m_dqFiles;
    std::atomic<u32> m_dwLogIndex;
    char m_szCurPath[LOG_PATH_LEN];
    std::atomic<BOOL> m_bZipFine;
    u32  m_dwMaxZipReserved;
    u32  m_dwFilesPerZip;
    std::deque<tagLOG_FILE_PATH> m_dqZips;

    std::atomic<i32> m_iLogCallbackLevel;
    std::atomic<LOG_CALLBACK> m_fnLogCallBack;
    std::atomic<i32>* m_pLevelHint = nullptr;

    void PublishLevelHint()
    {
        if (m_pLevelHint == nullptr)
            return;
        i32 iLevel = m_iLogLevel;
        if (m_fnLogCallBack != NULL && m_iLogCallbackLevel > iLevel)
            iLevel = m_iLogCallbackLevel;
        m_pLevelHint->store(iLevel, std::memory_order_relaxed);
    }
    std::atomic<void*> m_pLogCallBackUser;
    LOG_FILEOPEN_CALLBACK m_fnFileOpen;
    void* m_pFileOpenUser;

    BOOL m_bOpening;            // banner and file-opened callback are being written
    ZEM_TIME_T m_tLastOpen;     // time used for the newest file name
};

} // namespace Ostrix

// Flat calls of the log module. A NULL service yields 0 unless stated.
Ostrix::CLogService* Log_CreateService();
void Log_DestroyService(Ostrix::CLogService* pService);
i32  Log_SetLogParam(Ostrix::CLogService* pService, u32 dwLevel, const char* pDir,
                     u32 dwMode, u32 dwRank);
i32  Log_SetLogToFileCfg(Ostrix::CLogService* pService, BOOL bUseCfg, u32 dwLevel,
                         const char* pDir, u32 dwMode, const tagLOG_FILE_CFG* pCfg);
i32  Log_OpenOutput(Ostrix::CLogService* pService, u32 dwType, const char* pDir,
                    u32 dwMaxSize, u32 dwMode);
i32  Log_CloseOutput(Ostrix::CLogService* pService, u32 dwType);
i32  Log_EnableDebugOutput(Ostrix::CLogService* pService, BOOL bFlag);
// Both return -6 for a NULL service.
i32  Log_SetLevel(Ostrix::CLogService* pService, i32 iLevel);
i32  Log_GetLevel(Ostrix::CLogService* pService);
i32  Log_SetCallBack(Ostrix::CLogService* pService, u32 dwLevel, LOG_CALLBACK fnCallBack,
                     void* pUser);
i32  Log_SetFileOpenCallBack(Ostrix::CLogService* pService, LOG_FILEOPEN_CALLBACK fnCallBack,
                             void* pUser);
i32  Log_SetFilePrefix(Ostrix::CLogService* pService, const char* pPrefix);
i32  Log_SetBanner(Ostrix::CLogService* pService, const char* pText);
const char* Log_GetLogDir(Ostrix::CLogService* pService);
BOOL Log_IsUseCfg(Ostrix::CLogService* pService);
// Copies the default directory (no terminator) when the buffer is larger; 1, else 0.
i32  Log_GetDefaultDir(char* pBuf, u32 dwSize);
i32  Log_PrintParam(Ostrix::CLogService* pService);
BOOL Log_WriteRawToService(Ostrix::CLogService* pService, const char* pText);

// The core's log service pinned for one write (NULL when it does not exist, also
// while and after the core releases it); see CCoreGlobalCtrlBase::PinLogService.
Ostrix::CLogService* Log_PinCoreService(u32* pSlot);
void Log_UnpinCoreService(u32 dwSlot);

namespace Ostrix {

class CCoreLogPin
{
public:
    CCoreLogPin() : m_pService(Log_PinCoreService(&m_dwSlot)) {}
    ~CCoreLogPin()
    {
        if (m_pService != nullptr)
            Log_UnpinCoreService(m_dwSlot);
    }
    CCoreLogPin(const CCoreLogPin&) = delete;
    CCoreLogPin& operator=(const CCoreLogPin&) = delete;
    CLogService* Get() const { return m_pService; }

private:
    u32 m_dwSlot;
    CLogService* m_pService;
};

} // namespace Ostrix
