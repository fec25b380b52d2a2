// Log service: level filter, ring buffer, writer thread and its outputs.
#include "log/log_service.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_string.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

const char* LevelName(i32 iLevel)
{
    switch (iLevel)
    {
    case 0: return "DISABLE";
    case 1: return "ERR";
    case 2: return "DBG";
    case 3: return "INF";
    default: return iLevel < 0 ? "ERR" : "INF";
    }
}

} // namespace

CLogService::CLogService()
    : m_bInit(FALSE), m_bSem(FALSE), m_stWakeSem(), m_stStartMutex(), m_bRunning(FALSE),
      m_bUseCfgFile(FALSE), m_dwLogMod(LOG_MODE_OFF), m_dwSavedLogMod(LOG_MODE_OFF),
      m_iLogLevel(0), m_iSavedLogLevel(0), m_dwSetRank(1), m_bReopen(FALSE),
      m_dwMaxFileSize(LOG_DEFAULT_FILE_SIZE), m_wCfgReserved(LOG_DEFAULT_RESERVED),
      m_wCfgPerZip(LOG_DEFAULT_PER_ZIP), m_bConsole(FALSE), m_bDebugger(FALSE), m_bFile(FALSE),
      m_bConsoleBanner(TRUE), m_bDebuggerBanner(TRUE), m_hWriter(ZEM_INVALID_THREAD),
      m_bStop(FALSE), m_stBufMutex(), m_pRing(NULL), m_dwWritePos(0), m_dwBudget(0),
      m_dwMaxLogFileReserved(LOG_DEFAULT_RESERVED), m_stFileMutex(), m_hFile(ZEM_INVALID_FILE),
      m_dwLogIndex(0), m_bZipFine(FALSE), m_dwMaxZipReserved(LOG_DEFAULT_RESERVED),
      m_dwFilesPerZip(LOG_DEFAULT_PER_ZIP), m_iLogCallbackLevel(0), m_fnLogCallBack(NULL),
      m_pLogCallBackUser(NULL), m_fnFileOpen(NULL), m_pFileOpenUser(NULL), m_bOpening(FALSE),
      m_tLastOpen(0)
{
    memset(m_szLogDir, 0, sizeof(m_szLogDir));
    memset(m_szSavedLogDir, 0, sizeof(m_szSavedLogDir));
    memset(m_szPrefix, 0, sizeof(m_szPrefix));
    memcpy(m_szPrefix, LOG_DEFAULT_PREFIX, strlen(LOG_DEFAULT_PREFIX));
    memset(m_szBanner, 0, sizeof(m_szBanner));
    memset(m_szCurPath, 0, sizeof(m_szCurPath));
}

CLogService::~CLogService()
{
    if (m_bInit)
    {
        Stop(TRUE);
        ZEM_MutexDestroy(&m_stFileMutex);
        ZEM_MutexDestroy(&m_stBufMutex);
        ZEM_MutexDestroy(&m_stStartMutex);
        m_bInit = FALSE;
    }
    if (m_bSem)
    {
        ZEM_SemDestroy(&m_stWakeSem);
        m_bSem = FALSE;
    }
}

BOOL CLogService::Init()
{
    if (!m_bInit)
    {
        if (ZEM_MutexCreate(&m_stStartMutex) != 0)
            return FALSE;
        if (ZEM_MutexCreate(&m_stBufMutex) != 0)
        {
            ZEM_MutexDestroy(&m_stStartMutex);
            return FALSE;
        }
        if (ZEM_MutexCreate(&m_stFileMutex) != 0)
        {
            ZEM_MutexDestroy(&m_stBufMutex);
            ZEM_MutexDestroy(&m_stStartMutex);
            return FALSE;
        }
        m_bInit = TRUE;
    }
    if (!m_bSem)
    {
        if (ZEM_SemCreate(&m_stWakeSem, 0) != 0)
            return FALSE;
        m_bSem = TRUE;
    }
    return TRUE;
}

BOOL CLogService::AnyOutput() const
{
    return m_bConsole || m_bDebugger || m_bFile || m_fnLogCallBack != NULL;
}

i32 CLogService::Write(i32 iLevel, const char* pText)
{
    if (pText == NULL || !m_bInit || !m_bSem)
        return 0;
    // Level filter first: a line that is off costs two compares, no formatting.
    if (iLevel > m_iLogLevel)
    {
        if (m_fnLogCallBack == NULL || iLevel > m_iLogCallbackLevel)
            return 0;
    }
    if (!AnyOutput())
        return 0;
    if (!m_bRunning && !StartWriter())
        return 0;

    char szLine[LOG_LINE_MAX + 1];
    memset(szLine, 0, sizeof(szLine));
    ZEM_TIME_EXP_T stExp;
    memset(&stExp, 0, sizeof(stExp));
    int iHead;
    if (ZEM_TimeToExpTimeLocal(ZEM_TimeNow(), &stExp) == 0)
        iHead = snprintf(szLine, LOG_TEXT_LIMIT + 1, "[%04d-%02d-%02d %02d:%02d:%02d.%03d][%s] ",
                         stExp.tm_year + 1900, stExp.tm_mon + 1, stExp.tm_mday, stExp.tm_hour,
                         stExp.tm_min, stExp.tm_sec, stExp.tm_usec / 1000, LevelName(iLevel));
    else
        iHead = snprintf(szLine, LOG_TEXT_LIMIT + 1, "[LocalTime out of range][%s] ",
                         LevelName(iLevel));
    if (iHead < 0 || iHead > LOG_TEXT_LIMIT)
        return 0;

    // The text goes in as data; a text longer than the room left is cut at the limit.
    size_t nText = strnlen(pText, LOG_TEXT_LIMIT - (size_t)iHead);
    memcpy(szLine + iHead, pText, nText);
    u32 dwLen = (u32)iHead + (u32)nText;
    szLine[dwLen++] = '\r';
    szLine[dwLen++] = '\n';
    return QueueLine(szLine, dwLen, iLevel);
}

i32 CLogService::QueueLine(const char* pLine, u32 dwLen, i32 iLevel)
{
    zem::zem_guard oLock(&m_stBufMutex);
    if (!m_bRunning || m_bStop || m_pRing == NULL || m_dwBudget < dwLen)
    {
        return 0;
    }
    u32 dwFirst = LOG_RING_SIZE - m_dwWritePos;
    if (dwFirst >= dwLen)
    {
        memcpy(m_pRing + m_dwWritePos, pLine, dwLen);
        m_dqQueue.push_back(tagINTER_LOG_INFO{m_dwWritePos, dwLen, iLevel});
        m_dwWritePos += dwLen;
    }
    else
    {
        memcpy(m_pRing + m_dwWritePos, pLine, dwFirst);
        m_dqQueue.push_back(tagINTER_LOG_INFO{m_dwWritePos, dwFirst, iLevel});
        memcpy(m_pRing, pLine + dwFirst, dwLen - dwFirst);
        m_dqQueue.push_back(tagINTER_LOG_INFO{0, dwLen - dwFirst, iLevel});
        m_dwWritePos = dwLen - dwFirst;
    }
    if (m_dwWritePos >= LOG_RING_SIZE)
        m_dwWritePos = 0;
    m_dwBudget -= dwLen;
    BOOL bPost = m_dwBudget < LOG_BUDGET;
    oLock.release();
    if (bPost)
        ZEM_SemPost(&m_stWakeSem);
    return 1;
}

BOOL CLogService::StartWriter()
{
    if (!m_bInit)
        return FALSE;
    zem::zem_guard oLock(&m_stStartMutex);
    if (m_bRunning)
    {
        // Another thread started it first: the line still goes in.
        return TRUE;
    }
    zem::zem_guard oLock3(&m_stBufMutex);
    if (m_pRing == NULL)
        m_pRing = new (std::nothrow) char[LOG_RING_SIZE];
    if (m_pRing == NULL)
    {
        return FALSE;
    }
    m_dwWritePos = 0;
    m_dwBudget = LOG_BUDGET;
    m_dqQueue.clear();
    m_bStop = FALSE;
    m_bRunning = TRUE;
    oLock3.release();

    m_hWriter = ZEM_Thread_Create(&CLogService::WriterProc, this, LOG_WRITER_STACK, 0, 0, 0);
    if (m_hWriter == ZEM_INVALID_THREAD)
    {
        zem::zem_guard oLock2(&m_stBufMutex);
        m_bRunning = FALSE;
        delete[] m_pRing;
        m_pRing = NULL;
        oLock2.release();
        return FALSE;
    }
    return TRUE;
}

i32 CLogService::Stop(BOOL bWait)
{
    if (!m_bInit)
        return 1;
    (void)bWait;
    zem::zem_guard oLock(&m_stStartMutex);
    if (m_bRunning)
    {
        zem::zem_guard oLock2(&m_stBufMutex);
        m_bRunning = FALSE;
        m_bStop = TRUE;
        oLock2.release();
        // The writer reads the ring until it ends, so it is always waited for
        // before the ring is freed.
        if (m_hWriter != ZEM_INVALID_THREAD)
        {
            ZEM_SemPost(&m_stWakeSem);
            ZEM_Thread_Wait(m_hWriter);
            m_hWriter = ZEM_INVALID_THREAD;
        }
        SetLogToFile(FALSE, NULL, 0, 0);
        zem::zem_guard oLock3(&m_stBufMutex);
        m_dqQueue.clear();
        delete[] m_pRing;
        m_pRing = NULL;
    }
    oLock.release();

    zem::zem_guard oLock2(&m_stFileMutex);
    ClearLists();
    m_dwLogIndex = 0;
    memset(m_szCurPath, 0, sizeof(m_szCurPath));
    return 1;
}

u32 CLogService::WriterProc(void* pParam)
{
    static_cast<CLogService*>(pParam)->WriterLoop();
    return 0;
}

void CLogService::WriterLoop()
{
    std::deque<tagINTER_LOG_INFO> dqBatch;
    for (;;)
    {
        ZEM_SemTimedWait(&m_stWakeSem, LOG_WRITER_WAIT_MS);
        BOOL bStop;
        zem::zem_guard oLock(&m_stBufMutex);
        if (!m_dqQueue.empty())
        {
            dqBatch.swap(m_dqQueue);
            m_dwBudget = LOG_BUDGET;
        }
        bStop = m_bStop;
        oLock.release();

        if (!dqBatch.empty())
        {
            if (AnyOutput())
                DeliverBatch(dqBatch);
            dqBatch.clear();
            zem::zem_guard oLock2(&m_stFileMutex);
            if (m_hFile != ZEM_INVALID_FILE)
                ZEM_FlushFile(m_hFile);
        }
        else if (bStop)
        {
            break;
        }
    }
    zem::zem_guard oLock(&m_stFileMutex);
    if (m_hFile != ZEM_INVALID_FILE)
        ZEM_FlushFile(m_hFile);
}

void CLogService::DeliverBatch(std::deque<tagINTER_LOG_INFO>& rBatch)
{
    const BOOL bConsole = m_bConsole;
    const BOOL bDebugger = m_bDebugger;
    const BOOL bFile = m_bFile;
    const LOG_CALLBACK fnCallBack = m_fnLogCallBack;
    void* const pUser = m_pLogCallBackUser;
    const i32 iCbLevel = m_iLogCallbackLevel;
    const i32 iLevel = m_iLogLevel;

    // Per-line outputs. A line split at the end of the ring is joined again so that
    // every output sees it whole.
    if (bConsole || bDebugger || fnCallBack != NULL)
    {
        char szLine[LOG_LINE_MAX + 1];
        for (size_t i = 0; i < rBatch.size(); ++i)
        {
            const tagINTER_LOG_INFO& r = rBatch[i];
            u32 dwLen = r.dwLen > LOG_LINE_MAX ? LOG_LINE_MAX : r.dwLen;
            memcpy(szLine, m_pRing + r.dwAddr, dwLen);
            if (r.dwAddr + r.dwLen == LOG_RING_SIZE && i + 1 < rBatch.size() &&
                rBatch[i + 1].dwAddr == 0 && (dwLen == 0 || szLine[dwLen - 1] != '\n'))
            {
                const tagINTER_LOG_INFO& rNext = rBatch[++i];
                u32 dwMore = rNext.dwLen;
                if (dwLen + dwMore > LOG_LINE_MAX)
                    dwMore = LOG_LINE_MAX - dwLen;
                memcpy(szLine + dwLen, m_pRing, dwMore);
                dwLen += dwMore;
            }
            szLine[dwLen] = '\0';

            if (bConsole)
            {
                if (m_bConsoleBanner)
                {
                    m_bConsoleBanner = FALSE;
                    if (m_szBanner[0] != '\0')
                        fputs(m_szBanner, stdout);
                }
                fwrite(szLine, 1, dwLen, stdout);
            }
            if (bDebugger)
            {
                if (m_bDebuggerBanner)
                {
                    m_bDebuggerBanner = FALSE;
                    if (m_szBanner[0] != '\0')
                        ZEM_DebugOutput("%s", m_szBanner);
                }
                ZEM_DebugOutput("%s", szLine);
            }
            if (fnCallBack != NULL && r.iLevel <= iCbLevel)
            {
                tagLOG_CB_INFO stInfo;
                memset(&stInfo, 0, sizeof(stInfo));
                if (dwLen > LOG_LINE_MAX - 1)
                {
                    dwLen = LOG_LINE_MAX - 1;
                    szLine[dwLen] = '\0';
                }
                stInfo.pLogText = szLine;
                stInfo.dwLen = dwLen;
                stInfo.dwLevel = (u32)r.iLevel;
                fnCallBack(&stInfo, pUser);
            }
        }
        if (bConsole)
            fflush(stdout);
    }

    if (!bFile)
        return;
    // A line split at the end of the ring is joined again before it reaches the file,
    // so that a rotation never cuts it in two.
    char szCarry[LOG_LINE_MAX];
    u32 dwCarry = 0;
    auto Put = [&](const char* p, u32 n) {
        if (dwCarry > 0)
        {
            const char* pLf = (const char*)memchr(p, '\n', n);
            u32 dwHead = pLf != NULL ? (u32)(pLf - p) + 1 : n;
            char szJoin[2 * LOG_LINE_MAX];
            u32 dwJoin = dwHead > LOG_LINE_MAX ? LOG_LINE_MAX : dwHead;
            memcpy(szJoin, szCarry, dwCarry);
            memcpy(szJoin + dwCarry, p, dwJoin);
            WriteFile(szJoin, dwCarry + dwJoin);
            dwCarry = 0;
            p += dwHead;
            n -= dwHead;
        }
        if (n == 0)
            return;
        u32 dwTail = 0;
        if (p[n - 1] != '\n')
        {
            const char* pEnd = p + n;
            const char* q = pEnd;
            while (q > p && q[-1] != '\n')
                --q;
            dwTail = (u32)(pEnd - q);
            if (dwTail > LOG_LINE_MAX)
                dwTail = 0;   // not a split line: write it as it is
        }
        if (n > dwTail)
            WriteFile(p, n - dwTail);
        if (dwTail > 0)
        {
            memcpy(szCarry, p + n - dwTail, dwTail);
            dwCarry = dwTail;
        }
    };
    zem::zem_guard oLock(&m_stFileMutex);
    if (fnCallBack != NULL)
    {
        for (const tagINTER_LOG_INFO& r : rBatch)
        {
            if (r.iLevel <= iLevel)
                Put(m_pRing + r.dwAddr, r.dwLen);
        }
    }
    else
    {
        // Runs contiguous in the ring go out with one write each.
        size_t i = 0;
        while (i < rBatch.size())
        {
            u32 dwStart = rBatch[i].dwAddr;
            u32 dwEnd = dwStart + rBatch[i].dwLen;
            ++i;
            while (i < rBatch.size() && rBatch[i].dwAddr == dwEnd)
            {
                dwEnd += rBatch[i].dwLen;
                ++i;
            }
            Put(m_pRing + dwStart, dwEnd - dwStart);
        }
    }
    if (dwCarry > 0)
        WriteFile(szCarry, dwCarry);
}

// ---- settings ----

i32 CLogService::SetLogParam(u32 dwLevel, const char* pDir, u32 dwMode, u32 dwRank)
{
    if (dwLevel > 3 || (pDir != NULL && strlen(pDir) > LOG_DIR_MAX))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl != NULL && pCtrl->IsUseLogConfigFile())
    {
        Pellum_SetLastError(OSTRIX_ERR_LOG_CONFIG_FILE);
        return 0;
    }
    if (dwRank < m_dwSetRank)
        return 1;
    m_dwSetRank = dwRank;

    BOOL bRet;
    if (dwLevel == 0 || dwMode == 0)
    {
        m_bDebugger = FALSE;
        bRet = SetLogToFile(FALSE, NULL, 0, 0);
        if (!AnyOutput())
            Stop(TRUE);
    }
    else
    {
        m_bDebugger = TRUE;
        m_iLogLevel = (i32)dwLevel;
        PublishLevelHint();
        bRet = SetLogToFile(TRUE, pDir, 0, dwMode);
    }
    if (bRet)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return bRet ? 1 : 0;
}

i32 CLogService::SetLogToFileCfg(BOOL bUseCfg, u32 dwLevel, const char* pDir, u32 dwMode,
                                 const tagLOG_FILE_CFG* pCfg)
{
    zem::zem_guard oLock(&m_stFileMutex);
    char szDir[LOG_PATH_LEN];
    memset(szDir, 0, sizeof(szDir));
    if (pDir != NULL)
        ZEM_Strscpy(szDir, pDir, sizeof(szDir));
    if (bUseCfg)
    {
        m_dwMaxFileSize = (pCfg != NULL && pCfg->wFileSizeMB != 0)
                              ? (u32)pCfg->wFileSizeMB * 1048576u : LOG_DEFAULT_FILE_SIZE;
        m_wCfgReserved = (pCfg != NULL && pCfg->wReservedCount != 0) ? pCfg->wReservedCount
                                                                      : LOG_DEFAULT_RESERVED;
        m_wCfgPerZip = (pCfg != NULL && pCfg->wFilesPerZip != 0) ? pCfg->wFilesPerZip
                                                                  : LOG_DEFAULT_PER_ZIP;
        if (!m_bUseCfgFile)
        {
            m_dwSavedLogMod = m_dwLogMod;
            m_iSavedLogLevel = m_iLogLevel;
            memcpy(m_szSavedLogDir, m_szLogDir, sizeof(m_szSavedLogDir));
            m_bUseCfgFile = TRUE;
        }
    }
    else
    {
        if (!m_bUseCfgFile)
        {
            return 1;
        }
        dwMode = m_dwSavedLogMod;
        dwLevel = (u32)m_iSavedLogLevel;
        memcpy(szDir, m_szSavedLogDir, sizeof(szDir));
        m_dwMaxFileSize = LOG_DEFAULT_FILE_SIZE;
        m_wCfgReserved = LOG_DEFAULT_RESERVED;
        m_wCfgPerZip = LOG_DEFAULT_PER_ZIP;
        m_bUseCfgFile = FALSE;
    }
    if (dwLevel >= 1 && dwLevel <= 3)
        m_iLogLevel = (i32)dwLevel;
    PublishLevelHint();
    if (dwLevel == 0)
    {
        SetLogToFile(FALSE, NULL, 0, 0);
        return 1;
    }
    m_dwLogMod = dwMode;
    SetLogToFile(TRUE, szDir[0] != '\0' ? szDir : NULL, m_dwMaxFileSize, dwMode);
    return 1;
}

i32 CLogService::OpenOutput(u32 dwType, const char* pDir, u32 dwMaxSize, u32 dwMode)
{
    switch (dwType)
    {
    case LOG_OUTPUT_CONSOLE:  m_bConsole = TRUE; return 1;
    case LOG_OUTPUT_DEBUGGER: m_bDebugger = TRUE; return 1;
    case LOG_OUTPUT_FILE:     SetLogToFile(TRUE, pDir, dwMaxSize, dwMode); return 1;
    default: return 0;
    }
}

i32 CLogService::CloseOutput(u32 dwType)
{
    switch (dwType)
    {
    case LOG_OUTPUT_CONSOLE:  m_bConsole = FALSE; break;
    case LOG_OUTPUT_DEBUGGER: m_bDebugger = FALSE; break;
    case LOG_OUTPUT_FILE:     SetLogToFile(FALSE, NULL, 0, 0); break;
    default: return 0;
    }
    if (!AnyOutput())
        Stop(TRUE);
    return 1;
}

void CLogService::EnableDebugOutput(BOOL bFlag)
{
    m_bDebugger = bFlag != 0;
}

i32 CLogService::SetLevel(i32 iLevel)
{
    m_iLogLevel = iLevel;
    PublishLevelHint();
    return 0;
}

i32 CLogService::GetLevel()
{
    return m_bRunning ? m_iLogLevel.load() : 0;
}

i32 CLogService::SetCallBack(u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser)
{
    if (dwLevel > 3)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    m_iLogCallbackLevel = (i32)dwLevel;
    m_pLogCallBackUser = pUser;
    m_fnLogCallBack = fnCallBack;
    PublishLevelHint();
    return 1;
}

i32 CLogService::SetFileOpenCallBack(LOG_FILEOPEN_CALLBACK fnCallBack, void* pUser)
{
    zem::zem_guard oLock(&m_stFileMutex);
    m_fnFileOpen = fnCallBack;
    m_pFileOpenUser = pUser;
    return 1;
}

i32 CLogService::SetFilePrefix(const char* pPrefix)
{
    if (pPrefix == NULL)
        return 0;
    size_t n = strlen(pPrefix);
    if (n > LOG_PREFIX_MAX)
        return 0;
    zem::zem_guard oLock(&m_stFileMutex);
    memset(m_szPrefix, 0, sizeof(m_szPrefix));
    if (n == 0)
        memcpy(m_szPrefix, LOG_DEFAULT_PREFIX, strlen(LOG_DEFAULT_PREFIX));
    else
        memcpy(m_szPrefix, pPrefix, n);
    return 1;
}

i32 CLogService::SetBanner(const char* pText)
{
    if (pText == NULL || strlen(pText) >= LOG_BANNER_SIZE)
        return 0;
    zem::zem_guard oLock(&m_stFileMutex);
    memset(m_szBanner, 0, sizeof(m_szBanner));
    memcpy(m_szBanner, pText, strlen(pText));
    return 1;
}

i32 CLogService::PrintParam()
{
    char szLine[512];
    const uintptr_t uCb = (uintptr_t)m_fnLogCallBack.load();
    if (m_dwLogMod == LOG_MODE_COVER)
        snprintf(szLine, sizeof(szLine),
                 "LogParam, UseCfgFile[%d], LogMod=Cover(AutoDel=TRUE), LogIndex[%d], LogLevel[%d], "
                 "ZipFine[%d], MaxLogFileReserved[%d], LogCallBack[0x%lX], LogCallbackLevel[%d]\r\n",
                 m_bUseCfgFile, (int)m_dwLogIndex.load(), m_iLogLevel.load(), m_bZipFine.load(),
                 (int)m_dwMaxLogFileReserved, (unsigned long)uCb, m_iLogCallbackLevel.load());
    else if (m_dwLogMod == LOG_MODE_NOCOVER)
        snprintf(szLine, sizeof(szLine),
                 "LogParam, UseCfgFile[%d], LogMod=NoCover(AutoDel=FALSE), LogIndex[%d], LogLevel[%d], "
                 "ZipFine[%d], MaxLogFileReserved[%d], LogCallBack[0x%lX], LogCallbackLevel[%d]\r\n",
                 m_bUseCfgFile, (int)m_dwLogIndex.load(), m_iLogLevel.load(), m_bZipFine.load(),
                 (int)m_dwMaxLogFileReserved, (unsigned long)uCb, m_iLogCallbackLevel.load());
    else
        snprintf(szLine, sizeof(szLine),
                 "LogParam, UseCfgFile[%d], LogMod[%d], LogIndex[%d], LogLevel[%d], ZipFine[%d], "
                 "MaxLogFileReserved[%d], LogCallBack[0x%lX], LogCallbackLevel[%d]\r\n",
                 m_bUseCfgFile, (int)m_dwLogMod.load(), (int)m_dwLogIndex.load(), m_iLogLevel.load(), m_bZipFine.load(),
                 (int)m_dwMaxLogFileReserved, (unsigned long)uCb, m_iLogCallbackLevel.load());
    return WriteRawText(szLine) ? 1 : 0;
}

u32 CLogService::GetFileCount()
{
    zem::zem_guard oLock(&m_stFileMutex);
    u32 n = (u32)m_dqFiles.size();
    return n;
}

u32 CLogService::GetArchiveCount()
{
    zem::zem_guard oLock(&m_stFileMutex);
    u32 n = (u32)m_dqZips.size();
    return n;
}

BOOL CLogService::GetCurrentPath(char* pOut, u32 dwOutLen)
{
    if (pOut == NULL || dwOutLen == 0)
        return FALSE;
    zem::zem_guard oLock(&m_stFileMutex);
    BOOL bRet = strlen(m_szCurPath) < dwOutLen;
    if (bRet)
        ZEM_Strscpy(pOut, m_szCurPath, dwOutLen);
    return bRet;
}

} // namespace Ostrix

using Ostrix::CLogService;

CLogService* Log_CreateService()
{
    CLogService* pService = new (std::nothrow) CLogService();
    if (pService == NULL)
        return NULL;
    if (!pService->Init())
    {
        delete pService;
        return NULL;
    }
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl == NULL || pCtrl->RegisterLogService(pService) < 0)
    {
        delete pService;
        return NULL;
    }
    return pService;
}

void Log_DestroyService(CLogService* pService)
{
    if (pService == NULL)
        return;
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl != NULL)
        pCtrl->UnregisterLogService(pService);
    pService->Stop(TRUE);
    delete pService;
}

i32 Log_SetLogParam(CLogService* pService, u32 dwLevel, const char* pDir, u32 dwMode, u32 dwRank)
{
    return pService != NULL ? pService->SetLogParam(dwLevel, pDir, dwMode, dwRank) : 0;
}

i32 Log_SetLogToFileCfg(CLogService* pService, BOOL bUseCfg, u32 dwLevel, const char* pDir,
                        u32 dwMode, const tagLOG_FILE_CFG* pCfg)
{
    return pService != NULL ? pService->SetLogToFileCfg(bUseCfg, dwLevel, pDir, dwMode, pCfg) : 0;
}

i32 Log_OpenOutput(CLogService* pService, u32 dwType, const char* pDir, u32 dwMaxSize, u32 dwMode)
{
    return pService != NULL ? pService->OpenOutput(dwType, pDir, dwMaxSize, dwMode) : 0;
}

i32 Log_CloseOutput(CLogService* pService, u32 dwType)
{
    return pService != NULL ? pService->CloseOutput(dwType) : 0;
}

i32 Log_EnableDebugOutput(CLogService* pService, BOOL bFlag)
{
    if (pService == NULL)
        return 0;
    pService->EnableDebugOutput(bFlag);
    return 1;
}

i32 Log_SetLevel(CLogService* pService, i32 iLevel)
{
    return pService != NULL ? pService->SetLevel(iLevel) : -6;
}

i32 Log_GetLevel(CLogService* pService)
{
    return pService != NULL ? pService->GetLevel() : -6;
}

i32 Log_SetCallBack(CLogService* pService, u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser)
{
    return pService != NULL ? pService->SetCallBack(dwLevel, fnCallBack, pUser) : 0;
}

i32 Log_SetFileOpenCallBack(CLogService* pService, LOG_FILEOPEN_CALLBACK fnCallBack, void* pUser)
{
    return pService != NULL ? pService->SetFileOpenCallBack(fnCallBack, pUser) : 0;
}

i32 Log_SetFilePrefix(CLogService* pService, const char* pPrefix)
{
    return pService != NULL ? pService->SetFilePrefix(pPrefix) : 0;
}

i32 Log_SetBanner(CLogService* pService, const char* pText)
{
    return pService != NULL ? pService->SetBanner(pText) : 0;
}

const char* Log_GetLogDir(CLogService* pService)
{
    return pService != NULL ? pService->GetLogDir() : NULL;
}

BOOL Log_IsUseCfg(CLogService* pService)
{
    return pService != NULL ? pService->IsUseCfg() : FALSE;
}

i32 Log_GetDefaultDir(char* pBuf, u32 dwSize)
{
    const size_t n = strlen(LOG_DEFAULT_DIR);
    if (pBuf == NULL || dwSize <= n)
        return 0;
    memcpy(pBuf, LOG_DEFAULT_DIR, n);
    return 1;
}

i32 Log_PrintParam(CLogService* pService)
{
    return pService != NULL ? pService->PrintParam() : 0;
}

BOOL Log_WriteRawToService(CLogService* pService, const char* pText)
{
    return pService != NULL ? pService->WriteRawText(pText) : FALSE;
}
