// Log files: names, opening, rotation at the size limit, clean-up and zip packing.
#include "log/log_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "log/log_service.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_time.h"

namespace Ostrix {

// ---- names and directories ----

BOOL LogFile_FormatDir(const char* pDir, char* pOut, u32 dwOutLen)
{
    if (pDir == NULL || pOut == NULL || dwOutLen < 2)
        return FALSE;
    u32 n = 0;
    for (const char* p = pDir; *p != '\0'; ++p)
    {
        char c = (*p == '\\') ? '/' : *p;
        if (c == '/' && n > 0 && pOut[n - 1] == '/')
            continue;
        if (n + 2 >= dwOutLen)
            return FALSE;
        pOut[n++] = c;
    }
    if (n == 0 || pOut[n - 1] != '/')
        pOut[n++] = '/';
    pOut[n] = '\0';
    return TRUE;
}

BOOL LogFile_MakeDirs(const char* pDir)
{
    if (pDir == NULL || pDir[0] == '\0')
        return FALSE;
    char szPath[LOG_PATH_LEN];
    size_t nLen = strlen(pDir);
    if (nLen >= sizeof(szPath))
        return FALSE;
    memcpy(szPath, pDir, nLen + 1);
    for (size_t i = 1; i <= nLen; ++i)
    {
        if (szPath[i] == '/' || szPath[i] == '\0')
        {
            char c = szPath[i];
            szPath[i] = '\0';
            ZEM_MakeDir(szPath);   // an existing part fails harmlessly
            szPath[i] = c;
        }
    }
    ZEM_DIR_T* pList = ZEM_OpenDir(pDir);
    if (pList == NULL)
        return FALSE;
    ZEM_CloseDir(pList);
    return TRUE;
}

BOOL LogFile_BuildName(char* pOut, u32 dwOutLen, const char* pDir, const char* pPrefix,
                       ZEM_TIME_T tTime)
{
    ZEM_TIME_EXP_T stExp;
    memset(&stExp, 0, sizeof(stExp));
    ZEM_TimeToExpTimeLocal(tTime, &stExp);
    int n = snprintf(pOut, dwOutLen, "%s%s%04d%02d%02d_%02d%02d%02d%03d_w%s", pDir, pPrefix,
                     stExp.tm_year + 1900, stExp.tm_mon + 1, stExp.tm_mday, stExp.tm_hour,
                     stExp.tm_min, stExp.tm_sec, stExp.tm_usec / 1000, ".log");
    return n > 0 && (u32)n < dwOutLen;
}

BOOL LogFile_FinishedName(const char* pPath, char* pOut, u32 dwOutLen)
{
    const char* pMark = strstr(pPath, "_w.log");
    if (pMark == NULL)
        return FALSE;
    int n = snprintf(pOut, dwOutLen, "%.*s.log", (int)(pMark - pPath), pPath);
    return n > 0 && (u32)n < dwOutLen;
}

BOOL LogFile_ArchiveName(const char* pPath, char* pOut, u32 dwOutLen)
{
    const char* pMark = strstr(pPath, "_w.log");
    if (pMark == NULL)
        pMark = strstr(pPath, ".log");
    if (pMark == NULL)
        return FALSE;
    int n = snprintf(pOut, dwOutLen, "%.*s.zip", (int)(pMark - pPath), pPath);
    return n > 0 && (u32)n < dwOutLen;
}

BOOL LogFile_IsOwnName(const char* pName, const char* pPrefix, const char* pExt)
{
    size_t nName = strlen(pName);
    size_t nPrefix = strlen(pPrefix);
    if (nName >= LOG_OWN_NAME_MAX || nName < nPrefix + 4)
        return FALSE;
    if (strncmp(pName, pPrefix, nPrefix) != 0)
        return FALSE;
    const char* pDot = strstr(pName, pExt);
    return pDot != NULL && pDot + strlen(pExt) == pName + nName;
}

// ---- zip writer ----

namespace {

typedef void* zipFile;
struct tm_zip
{
    unsigned int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year;
};
struct zip_fileinfo
{
    tm_zip tmz_date;
    unsigned long dosDate;
    unsigned long internal_fa;
    unsigned long external_fa;
};

typedef zipFile (*PFN_zipOpen2)(const char*, int, const char**, void*);
typedef int (*PFN_zipOpenNewFileInZip3_64)(zipFile, const char*, const zip_fileinfo*, const void*,
                                           unsigned int, const void*, unsigned int, const char*,
                                           int, int, int, int, int, int, const char*,
                                           unsigned long, int);
typedef int (*PFN_zipWriteInFileInZip)(zipFile, const void*, unsigned int);
typedef int (*PFN_zipCloseFileInZip)(zipFile);
typedef int (*PFN_zipClose)(zipFile, const char*);
typedef const char* (*PFN_zlibVersion)();

struct ZipApi
{
    BOOL bReady = FALSE;
    PFN_zipOpen2 fnOpen2 = NULL;
    PFN_zipOpenNewFileInZip3_64 fnOpenNew = NULL;
    PFN_zipWriteInFileInZip fnWrite = NULL;
    PFN_zipCloseFileInZip fnCloseFile = NULL;
    PFN_zipClose fnClose = NULL;
};

const ZipApi& GetZipApi()
{
    static ZipApi s_stApi;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // zlib must be present and of the same major version the writer expects.
        ZEM_HANDLE hZlib = ZEM_LoadDSo("libz.so.1");
        if (hZlib == ZEM_INVALID_HANDLE)
            return;
        PFN_zlibVersion fnVersion = (PFN_zlibVersion)ZEM_GetDsoSym(hZlib, "zlibVersion");
        const char* pVersion = fnVersion != NULL ? fnVersion() : NULL;
        if (pVersion == NULL || pVersion[0] != '1' || pVersion[1] != '.')
            return;
        ZEM_HANDLE hZip = ZEM_LoadDSo("libminizip.so.1");
        if (hZip == ZEM_INVALID_HANDLE)
            return;
        s_stApi.fnOpen2 = (PFN_zipOpen2)ZEM_GetDsoSym(hZip, "zipOpen2");
        s_stApi.fnOpenNew = (PFN_zipOpenNewFileInZip3_64)ZEM_GetDsoSym(hZip, "zipOpenNewFileInZip3_64");
        s_stApi.fnWrite = (PFN_zipWriteInFileInZip)ZEM_GetDsoSym(hZip, "zipWriteInFileInZip");
        s_stApi.fnCloseFile = (PFN_zipCloseFileInZip)ZEM_GetDsoSym(hZip, "zipCloseFileInZip");
        s_stApi.fnClose = (PFN_zipClose)ZEM_GetDsoSym(hZip, "zipClose");
        s_stApi.bReady = s_stApi.fnOpen2 != NULL && s_stApi.fnOpenNew != NULL &&
                         s_stApi.fnWrite != NULL && s_stApi.fnCloseFile != NULL &&
                         s_stApi.fnClose != NULL;
        // Both libraries stay loaded for the life of the process.
    });
    return s_stApi;
}

const char* BaseName(const char* pPath)
{
    const char* p = strrchr(pPath, '/');
    return p != NULL ? p + 1 : pPath;
}

// Adds one file; 1 added, 0 missing, -1 failure.
int AddMember(const ZipApi& rApi, zipFile hZip, const char* pPath, const zip_fileinfo& rInfo,
              char* pBuf)
{
    ZEM_FILE hFile = ZEM_OpenFile(pPath, ZEM_FOPEN_READ | ZEM_FOPEN_BINARY, ZEM_FATTR_READONLY);
    if (hFile == ZEM_INVALID_FILE)
        return ZEM_AccessFile(pPath, 0) != 0 ? 0 : -1;
    if (rApi.fnOpenNew(hZip, BaseName(pPath), &rInfo, NULL, 0, NULL, 0, NULL, 8, -1, 0, -15, 8,
                       0, NULL, 0, 0) != 0)
    {
        ZEM_CloseFile(hFile);
        return -1;
    }
    int iRet = 1;
    for (;;)
    {
        u32 dwRead = 0;
        if (ZEM_ReadFile(hFile, pBuf, LOG_ZIP_READ_SIZE, &dwRead) != 0)
        {
            iRet = -1;
            break;
        }
        if (dwRead == 0)
            break;
        if (rApi.fnWrite(hZip, pBuf, dwRead) != 0)
        {
            iRet = -1;
            break;
        }
    }
    if (rApi.fnCloseFile(hZip) != 0)
        iRet = -1;
    ZEM_CloseFile(hFile);
    return iRet;
}

} // namespace

static std::atomic<int> g_iZipForceOff{0};

BOOL CLogZip::IsAvailable()
{
    return !g_iZipForceOff.load() && GetZipApi().bReady;
}

void CLogZip::SetForceOff(BOOL bOff)
{
    g_iZipForceOff.store(bOff ? 1 : 0);
}

BOOL CLogZip::Pack(const char* pZipPath, const tagLOG_FILE_PATH* pFiles, u32 dwCount,
                   u8* pbAdded)
{
    const ZipApi& rApi = GetZipApi();
    if (!rApi.bReady || pZipPath == NULL || pFiles == NULL || pbAdded == NULL)
        return FALSE;
    memset(pbAdded, 0, dwCount);
    zipFile hZip = rApi.fnOpen2(pZipPath, 0, NULL, NULL);
    if (hZip == NULL)
        return FALSE;

    zip_fileinfo stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    ZEM_TIME_EXP_T stExp;
    memset(&stExp, 0, sizeof(stExp));
    ZEM_TimeToExpTimeLocal(ZEM_TimeNow(), &stExp);
    stInfo.tmz_date.tm_sec = (unsigned)stExp.tm_sec;
    stInfo.tmz_date.tm_min = (unsigned)stExp.tm_min;
    stInfo.tmz_date.tm_hour = (unsigned)stExp.tm_hour;
    stInfo.tmz_date.tm_mday = (unsigned)stExp.tm_mday;
    stInfo.tmz_date.tm_mon = (unsigned)stExp.tm_mon;
    stInfo.tmz_date.tm_year = (unsigned)(stExp.tm_year + 1900);

    BOOL bOk = TRUE;
    char* pBuf = new (std::nothrow) char[LOG_ZIP_READ_SIZE];
    if (pBuf == NULL)
        bOk = FALSE;
    for (u32 i = 0; bOk && i < dwCount; ++i)
    {
        int iRet = AddMember(rApi, hZip, pFiles[i].szPath, stInfo, pBuf);
        if (iRet < 0)
            bOk = FALSE;
        else
            pbAdded[i] = (u8)iRet;
    }
    delete[] pBuf;
    if (rApi.fnClose(hZip, NULL) != 0)
        bOk = FALSE;
    if (!bOk)
    {
        ZEM_DeleteFile(pZipPath);
        memset(pbAdded, 0, dwCount);
    }
    return bOk;
}

// ---- file output of the service ----

void CLogService::ClearLists()
{
    m_dqFiles.clear();
    m_dqZips.clear();
}

void CLogService::CloseOutputFile()
{
    if (m_hFile != ZEM_INVALID_FILE)
    {
        ZEM_FlushFile(m_hFile);
        ZEM_CloseFile(m_hFile);
        m_hFile = ZEM_INVALID_FILE;
    }
}

void CLogService::FileOff()
{
    m_bFile = FALSE;
    CloseOutputFile();
    memset(m_szLogDir, 0, sizeof(m_szLogDir));
    m_dwMaxFileSize = 0;
    ClearLists();
}

BOOL CLogService::SetLogToFile(BOOL bOn, const char* pDir, u32 dwMaxSize, u32 dwMode)
{
    if (!m_bInit)
        return FALSE;
    zem::zem_guard oLock(&m_stFileMutex);
    BOOL bRet = TRUE;
    if (bOn)
    {
        m_bZipFine = CLogZip::IsAvailable();
        u32 dwPrev = m_dwLogMod;
        m_dwLogMod = dwMode;
        bRet = OpenLogDir(pDir, dwMaxSize);
        if (!bRet)
            m_dwLogMod = dwPrev;
    }
    else
    {
        FileOff();
        m_dwLogMod = LOG_MODE_OFF;
    }
    return bRet;
}

BOOL CLogService::OpenLogDir(const char* pDir, u32 dwMaxSize)
{
    if (pDir != NULL && strlen(pDir) > LOG_DIR_MAX)
    {
        Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
        if (pCtrl != NULL)
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    zem::zem_guard oLock(&m_stFileMutex);
    char szDir[LOG_PATH_LEN];
    memset(szDir, 0, sizeof(szDir));
    if (pDir != NULL && pDir[0] != '\0')
    {
        if (!LogFile_FormatDir(pDir, szDir, sizeof(szDir)))
        {
            return FALSE;
        }
    }
    else
    {
        memcpy(szDir, LOG_DEFAULT_DIR, strlen(LOG_DEFAULT_DIR));
        m_bReopen = TRUE;
    }
    if (strcmp(szDir, m_szLogDir) != 0)
    {
        m_bReopen = TRUE;
        ClearLists();
        memcpy(m_szLogDir, szDir, sizeof(m_szLogDir));
    }
    m_dwMaxFileSize = dwMaxSize != 0 ? dwMaxSize : LOG_DEFAULT_FILE_SIZE;
    LogFile_MakeDirs(m_szLogDir);

    if (m_dwLogMod == LOG_MODE_NOCOVER && !m_bZipFine)
    {
        ClearLists();
        m_bFile = TRUE;
        return TRUE;
    }

    ZEM_DIR_T* pList = ZEM_OpenDir(m_szLogDir);
    if (pList == NULL)
    {
        Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
        if (pCtrl != NULL)
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    std::deque<tagLOG_FILE_PATH> dqLogs, dqZips;
    auto Listed = [](const std::deque<tagLOG_FILE_PATH>& rList, const char* pPath) {
        for (const tagLOG_FILE_PATH& r : rList)
            if (strcmp(r.szPath, pPath) == 0)
                return true;
        return false;
    };
    ZEM_DIR_ENTRY_T stEntry;
    while (ZEM_ReadDir(pList, &stEntry) == 0)
    {
        if (stEntry.stStat.dwType != ZEM_DTYPE_FILE)
            continue;
        tagLOG_FILE_PATH stPath;
        memset(&stPath, 0, sizeof(stPath));
        if (snprintf(stPath.szPath, sizeof(stPath.szPath), "%s%s", m_szLogDir, stEntry.szName) >=
            (int)sizeof(stPath.szPath))
            continue;
        if (LogFile_IsOwnName(stEntry.szName, m_szPrefix, ".log"))
        {
            if (!Listed(m_dqFiles, stPath.szPath))
                dqLogs.push_back(stPath);
        }
        else if (LogFile_IsOwnName(stEntry.szName, m_szPrefix, ".zip"))
        {
            if (!Listed(m_dqZips, stPath.szPath))
                dqZips.push_back(stPath);
        }
    }
    auto ByName = [](const tagLOG_FILE_PATH& a, const tagLOG_FILE_PATH& b) {
        return strcmp(a.szPath, b.szPath) < 0;
    };
    if (!dqLogs.empty())
    {
        dqLogs.insert(dqLogs.end(), m_dqFiles.begin(), m_dqFiles.end());
        std::sort(dqLogs.begin(), dqLogs.end(), ByName);
        m_dqFiles.swap(dqLogs);
    }
    if (!dqZips.empty())
    {
        dqZips.insert(dqZips.end(), m_dqZips.begin(), m_dqZips.end());
        std::sort(dqZips.begin(), dqZips.end(), ByName);
        m_dqZips.swap(dqZips);
    }
    ZEM_CloseDir(pList);
    CleanUp();
    m_bFile = TRUE;
    return TRUE;
}

BOOL CLogService::OpenNewFile()
{
    // Names are unique and increasing: never reuse the time of the previous file,
    // and never take a name that exists on disk (its finished form included).
    ZEM_TIME_T tNow = ZEM_TimeNow();
    ZEM_TIME_T tName = (tNow / 1000 > m_tLastOpen / 1000) ? tNow : m_tLastOpen + 1000;
    char szPath[LOG_PATH_LEN];
    char szDone[LOG_PATH_LEN];
    for (int i = 0;; ++i, tName += 1000)
    {
        if (!LogFile_BuildName(szPath, sizeof(szPath), m_szLogDir, m_szPrefix, tName))
            return FALSE;
        if (i >= 1000)
            break;
        if (ZEM_AccessFile(szPath, 0) == 0)
            continue;
        if (LogFile_FinishedName(szPath, szDone, sizeof(szDone)) && ZEM_AccessFile(szDone, 0) == 0)
            continue;
        break;
    }
    ZEM_FILE hFile = ZEM_OpenFile(szPath, ZEM_FOPEN_WRITE | ZEM_FOPEN_CREATE | ZEM_FOPEN_TRUNCATE,
                                  ZEM_FATTR_WRITE);
    if (hFile == ZEM_INVALID_FILE)
        return FALSE;
    m_tLastOpen = tName;
    m_hFile = hFile;
    memset(m_szCurPath, 0, sizeof(m_szCurPath));
    memcpy(m_szCurPath, szPath, strlen(szPath));
    if (m_dwLogMod == LOG_MODE_COVER || m_bZipFine)
    {
        tagLOG_FILE_PATH stPath;
        memset(&stPath, 0, sizeof(stPath));
        memcpy(stPath.szPath, szPath, strlen(szPath));
        m_dqFiles.push_back(stPath);
    }
    ++m_dwLogIndex;

    m_bOpening = TRUE;
    if (m_szBanner[0] != '\0')
        WriteFile(m_szBanner, (u32)strlen(m_szBanner));
    if (m_fnFileOpen != NULL)
        m_fnFileOpen(m_pFileOpenUser);
    m_bOpening = FALSE;
    return TRUE;
}

void CLogService::RenameLogFile()
{
    char szNew[LOG_PATH_LEN];
    if (!LogFile_FinishedName(m_szCurPath, szNew, sizeof(szNew)))
        return;
    if (!m_dqFiles.empty())
    {
        tagLOG_FILE_PATH& rLast = m_dqFiles.back();
        memset(rLast.szPath, 0, sizeof(rLast.szPath));
        memcpy(rLast.szPath, szNew, strlen(szNew));
    }
    if (ZEM_RenameFile(m_szCurPath, szNew) != 0)
        ZEM_DebugOutput("%s", "CLogService::RenameLogFile---rename Failed");
}

BOOL CLogService::RotateFile(const char*& rpData, u32& rdwLen, u64 qwSize)
{
    u64 qwRoom = qwSize < m_dwMaxFileSize ? m_dwMaxFileSize - qwSize : 0;
    u32 dwScan = rdwLen < qwRoom ? rdwLen : (u32)qwRoom;
    for (u32 i = dwScan; i > 0; --i)
    {
        if (rpData[i - 1] == '\n')
        {
            u32 dwWritten = 0;
            if (ZEM_WriteFile(m_hFile, rpData, i, &dwWritten) != 0)
            {
                u32 dwErr = ZEM_GetSystemLastError();
                if (dwErr == 39 || dwErr == 112 || dwErr == 15604)
                    return FALSE;
            }
            rpData += i;
            rdwLen -= i;
            break;
        }
    }
    CloseOutputFile();
    RenameLogFile();
    if (!OpenNewFile())
        return FALSE;
    CleanUp();
    return TRUE;
}

BOOL CLogService::WriteFile(const char* pData, u32 dwLen)
{
    if (!m_bInit || pData == NULL)
        return FALSE;
    zem::zem_guard oLock(&m_stFileMutex);
    if (!m_bFile)
    {
        return FALSE;
    }
    if (m_bReopen && !m_bOpening)
    {
        m_bReopen = FALSE;
        CloseOutputFile();
    }
    if (m_hFile == ZEM_INVALID_FILE && !OpenNewFile())
    {
        return FALSE;
    }
    u64 qwSize = 0;
    ZEM_FileSeek(m_hFile, 0, 0, ZEM_SEEK_END, &qwSize);
    // The opening banner and summary never rotate; an empty file takes any line.
    if (!m_bOpening && qwSize > 0 && qwSize + dwLen > m_dwMaxFileSize)
    {
        if (!RotateFile(pData, dwLen, qwSize))
        {
            CloseOutputFile();
            return FALSE;
        }
    }
    if (dwLen > 0)
    {
        u32 dwWritten = 0;
        ZEM_WriteFile(m_hFile, pData, dwLen, &dwWritten);   // write errors are not reported
    }
    return TRUE;
}

BOOL CLogService::WriteRawText(const char* pText)
{
    if (pText == NULL || pText[0] == '\0')
        return FALSE;
    return WriteFile(pText, (u32)strlen(pText));
}

void CLogService::CleanUp()
{
    const BOOL bCover = m_dwLogMod == LOG_MODE_COVER;
    if (bCover && m_bZipFine)
    {
        m_dwFilesPerZip = m_wCfgPerZip != 0 ? m_wCfgPerZip : LOG_DEFAULT_PER_ZIP;
        m_dwMaxZipReserved = m_wCfgReserved != 0 ? m_wCfgReserved : LOG_DEFAULT_RESERVED;
    }
    else if (bCover)
    {
        m_dwMaxLogFileReserved = m_wCfgReserved != 0 ? m_wCfgReserved : LOG_DEFAULT_RESERVED;
    }
    else if (m_dwLogMod == LOG_MODE_NOCOVER && m_bZipFine)
    {
        m_dwFilesPerZip = m_wCfgPerZip != 0 ? m_wCfgPerZip : LOG_DEFAULT_PER_ZIP;
        m_dwMaxZipReserved = LOG_NOCOVER_LIMIT;
    }
    else if (m_dwLogMod == LOG_MODE_NOCOVER)
    {
        m_dwMaxLogFileReserved = LOG_NOCOVER_LIMIT;
        m_dwMaxZipReserved = LOG_NOCOVER_LIMIT;
    }
    else
    {
        return;
    }

    for (;;)
    {
        const u32 dwLimit = m_bZipFine ? m_dwFilesPerZip : m_dwMaxLogFileReserved;
        if (m_dqFiles.size() <= dwLimit)
            break;
        if (m_bZipFine && PackFiles())
            continue;
        BOOL bDeleted = FALSE;
        if (bCover)
        {
            while (m_dqFiles.size() > m_dwMaxLogFileReserved)
            {
                ZEM_DeleteFile(m_dqFiles.front().szPath);
                m_dqFiles.pop_front();
                bDeleted = TRUE;
            }
        }
        if (!bDeleted)
            break;
    }
    if (bCover)
    {
        while (m_dqZips.size() > m_dwMaxZipReserved)
        {
            ZEM_DeleteFile(m_dqZips.front().szPath);
            m_dqZips.pop_front();
        }
    }
}

BOOL CLogService::PackFiles()
{
    if (m_dqFiles.empty())
        return FALSE;
    char szZip[LOG_PATH_LEN];
    if (!LogFile_ArchiveName(m_dqFiles.front().szPath, szZip, sizeof(szZip)))
    {
        m_bZipFine = FALSE;
        return FALSE;
    }
    u32 dwCount = (u32)std::min<size_t>(m_dqFiles.size(), m_dwFilesPerZip);
    std::vector<tagLOG_FILE_PATH> vTake(m_dqFiles.begin(), m_dqFiles.begin() + dwCount);
    std::vector<u8> vAdded(dwCount, 0);
    if (!CLogZip::Pack(szZip, vTake.data(), dwCount, vAdded.data()))
    {
        // The archive is gone; every source stays where it is.
        m_bZipFine = FALSE;
        return FALSE;
    }
    // The archive is closed: only now do its members leave the disk.
    for (u32 i = 0; i < dwCount; ++i)
    {
        if (vAdded[i])
            ZEM_DeleteFile(vTake[i].szPath);
        m_dqFiles.pop_front();
    }
    if (m_dwLogMod == LOG_MODE_COVER)
    {
        tagLOG_FILE_PATH stZip;
        memset(&stZip, 0, sizeof(stZip));
        memcpy(stZip.szPath, szZip, strlen(szZip));
        m_dqZips.push_back(stZip);
    }
    return TRUE;
}

} // namespace Ostrix
