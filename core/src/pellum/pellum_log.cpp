// Core function interface: log, trace and diagnostics.
#include "pellum_log.h"
#include "log/log_service.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "base/utils/core_utils.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "zem_thread.h"
#include "security/zlib_api.h"
#include "pellum/pellum_check_init.h"

using Ostrix::CCoreGlobalCtrlBase;
using Ostrix::CCtrlBusyGuard;
using Ostrix::CLogService;

namespace {

// 1021 characters plus CR, LF and the closing NUL come to 1024 bytes, so Pellum_WriteLogRaw can
// add a line end without running past that size.
#define PELLUM_RAW_TEXT_MAX   1021
#define PELLUM_BANNER_SIZE    1024

// Zlib warned flags of Pellum_SetLogParam and Pellum_SetLogParamV2.
BOOL g_bZlibWarned = FALSE;
// A separate flag per entry point lets each of the two functions report a bad zlib once under its
// own name.
BOOL g_bZlibWarnedV2 = FALSE;

// One formatted text into the core service (or the log hook while one is set).
i32 WriteText(i32 iLevel, const char* pText)
{
    // The location handed on is this line, so the file and line given to Pellum_WriteLogEx or
    // Pellum_WriteLogText do not reach the service.
    return Log_WriteText(iLevel, __FILE__, __LINE__, pText);
}

// Formats into a cleared buffer.
int FormatText(char (&szText)[PELLUM_LOG_FORMAT_SIZE], const char* pFmt, va_list ap)
{
    memset(szText, 0, sizeof(szText));
    // The result is the length the whole text would need, not the length stored. A negative value
    // means a formatting error, and a value of at least the buffer size means the text was cut.
    // Callers treat the second case differently.
    return vsnprintf(szText, sizeof(szText), pFmt, ap);
}

// Opens (bEnable) or closes a console or debugger output of the service.
void SwitchOutput(CLogService* pService, u32 dwOutput, u32 bEnable)
{
    if (bEnable)
        Log_OpenOutput(pService, dwOutput, nullptr, 0, 0);
    else
        Log_CloseOutput(pService, dwOutput);
}

void FormatVersionLine(char* pOut, u32 dwSize)
{
    snprintf(pOut, dwSize, "QZPellum version is %d.%d.%d.%d, %s. Async:%d.", 1, 1, 0, 13, "2024_08_02",
             (i32)GetCoreGlobalCtrl()->IsAsyncIO());
}

// Numeric comparison of dotted version texts: <0, 0, >0.
int CompareVersionText(const char* pA, const char* pB)
{
    // Runs until both texts are used up. A missing part counts as 0 because strtol gives 0 for an
    // empty text, so "1.2" equals "1.2.0". Parts compare as numbers: "1.2.11" is above "1.2.9",
    // which a plain text comparison would get wrong.
    while (*pA != '\0' || *pB != '\0')
    {
        char* pEndA = nullptr;
        char* pEndB = nullptr;
        long a = strtol(pA, &pEndA, 10);
        long b = strtol(pB, &pEndB, 10);
        if (a != b)
            return a < b ? -1 : 1;
        pA = (*pEndA == '.') ? pEndA + 1 : pEndA;
        pB = (*pEndB == '.') ? pEndB + 1 : pEndB;
        // Neither number was followed by a dot, so there are no further parts to compare and the
        // versions count as equal.
        if (pEndA == pA && pEndB == pB && *pA != '.' && *pB != '.')
            break;
        // strtol would not move past a character that starts no number. Stopping here ends the
        // loop, and the result rests on the parts already found equal: "1.2.x" against "1.2.1"
        // gives 0.
        if (*pA != '\0' && (*pA < '0' || *pA > '9'))
            break;
        if (*pB != '\0' && (*pB < '0' || *pB > '9'))
            break;
    }
    return 0;
}

// 1 acceptable, 0 unacceptable, -1 no zlib table.
i32 ZlibState(const char** ppVersion, const char** ppPath)
{
    // With no table the two output pointers stay as they were, which is why callers preset them to
    // empty texts. Otherwise they point at the table's own texts, not at copies.
    Ostrix::CZlibAPI* pZlib = GetZlibAPI();
    if (pZlib == nullptr)
        return -1;
    *ppVersion = pZlib->m_szCurZlibVersion;
    *ppPath = pZlib->m_szCurZlibPath;
    // An unknown version is refused here without a comparison, but the path is already set and can
    // still be logged.
    if (pZlib->m_szCurZlibVersion[0] == '\0')
        return 0;
    return CompareVersionText(pZlib->m_szCurZlibVersion, ZLIB_REQ_VERSION) >= 0 ? 1 : 0;
}

// Reports the zlib state without stopping the caller, which applies its settings either way. A bad
// version is logged once until a good one clears the flag: the states bad, bad, good, bad give two
// lines. A missing table is logged on each call and leaves the flag alone.
void ZlibCheck(const char* pName, BOOL* pbWarned)
{
    const char* pVersion = "";
    const char* pPath = "";
    i32 iState = ZlibState(&pVersion, &pPath);
    if (iState < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, GetZlibAPI Failed", pName);
        return;
    }
    if (iState > 0)
    {
        *pbWarned = FALSE;
        return;
    }
    if (!*pbWarned)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, Zlib CompareVersion Failed, m_szCurZlibVersion[%s], m_szCurZlibPath[%s]",
                  pName, pVersion, pPath);
        *pbWarned = TRUE;
    }
}

} // namespace

// Write calls

i32 Pellum_WriteLog(i32 iLevel, const char* pFmt, ...)
{
    // The level is tested before formatting, so a switched-off level costs neither the buffer
    // clearing nor the formatting.
    if (pFmt == nullptr || !Log_IsLevelOn(iLevel))
        return 0;
    char szText[PELLUM_LOG_FORMAT_SIZE];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, pFmt, ap);
    va_end(ap);
    // Just a formatting error drops the text. One that is too long is written in its cut form,
    // unlike in Pellum_WriteLogEx.
    if (n < 0)
        return 0;
    return WriteText(iLevel, szText);
}

void Pellum_WriteLogEx(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
{
    (void)pFile;
    (void)iLine;
    if (pFmt == nullptr || !Log_IsLevelOn(iLevel))
        return;
    char szText[PELLUM_LOG_FORMAT_SIZE];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, pFmt, ap);
    va_end(ap);
    // Drops a text that does not fit instead of writing it cut. A length equal to the buffer size
    // is already too long, because the NUL takes the last byte.
    if (n < 0 || n >= (int)sizeof(szText))
        return;
    WriteText(iLevel, szText);
}

// Takes a finished text, so percent signs in it are not treated as format fields here. No level
// test is made before handing it on.
i32 Pellum_WriteLogText(i32 iLevel, const char* pFile, i32 iLine, const char* pText)
{
    (void)pFile;
    (void)iLine;
    if (pText == nullptr)
        return 0;
    return WriteText(iLevel, pText);
}

void Pellum_WriteTraceLog(u32 dwTraceID, const char* pFmt, ...)
{
    // Trace lines need both a listed ID and the debug level. ID 0 does not pass, since
    // Pellum_IsTraceID refuses it.
    if (pFmt == nullptr || !Pellum_IsTraceID(dwTraceID) || !Log_IsLevelOn(LOG_LEVEL_DBG))
        return;
    char szText[PELLUM_LOG_FORMAT_SIZE];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, pFmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    WriteText(LOG_LEVEL_DBG, szText);
}

i32 Pellum_WriteLogRaw(const char* pFmt, ...)
{
    if (pFmt == nullptr)
        return 0;
    char szText[PELLUM_LOG_FORMAT_SIZE];
    memset(szText, 0, sizeof(szText));
    va_list ap;
    va_start(ap, pFmt);
    // The size includes the NUL, so at most 1021 characters are stored.
    int n = vsnprintf(szText, PELLUM_RAW_TEXT_MAX + 1, pFmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    // n may be larger than what was stored, so it must be cut before it serves as an index. A text
    // of 3000 characters gives n = 1021, CR and LF go to 1021 and 1022, and the cleared buffer
    // supplies the NUL at 1023.
    if (n > PELLUM_RAW_TEXT_MAX)
        n = PELLUM_RAW_TEXT_MAX;
    // A text of 0 or 1 characters goes out without a line end.
    if (n >= 2)
    {
        szText[n] = '\r';
        szText[n + 1] = '\n';
    }
    // The pin is a local object, so it is held until the write below has returned.
    Ostrix::CCoreLogPin pin;
    return Log_WriteRawToService(pin.Get(), szText);
}

i32 Pellum_WriteServiceLog(CLogService* pService, i32 iLevel, const char* pText)
{
    if (pService == nullptr || pText == nullptr)
        return 0;
    // Goes straight to the given service and not through WriteText, and makes no level test of its
    // own.
    return pService->Write(iLevel, pText);
}

// Trace list

BOOL Pellum_AddTraceID(u32 dwTraceID)
{
    return GetCoreGlobalCtrl()->AddTraceID(dwTraceID);
}

BOOL Pellum_DelTraceID(u32 dwTraceID)
{
    return GetCoreGlobalCtrl()->DelTraceID(dwTraceID);
}

BOOL Pellum_ClearTraceID()
{
    return GetCoreGlobalCtrl()->ClearTraceID();
}

BOOL Pellum_IsTraceID(u32 dwTraceID)
{
    // ID 0 counts as not traced even if it was added to the list.
    if (dwTraceID == 0)
        return FALSE;
    return GetCoreGlobalCtrl()->IsTraceID(dwTraceID);
}

// Settings of the core log service

BOOL Pellum_SetLogParam(u32 bEnable, u32 dwLogLevel, const char* pLogDir, u32 bAutoDel)
{
    // The macro supplies pCtrl for the code below. Its argument is the value returned when the
    // core is not initialised.
    PELLUM_CHECK_INIT(FALSE);
    // The level is unsigned, so the upper bound is enough; 0 is accepted.
    if (dwLogLevel > LOG_LEVEL_INF)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZlibCheck("Pellum_SetLogParam", &g_bZlibWarned);
    // Automatic deletion is coded as 1 for on and 2 for off, not as TRUE and FALSE. The service
    // call reports success with a positive value.
    return Log_SetLogToFileCfg(pCtrl->GetLogService(), bEnable ? TRUE : FALSE, dwLogLevel, pLogDir,
                               bAutoDel ? 1 : 2, nullptr) > 0;
}

BOOL Pellum_SetLogParamV2(u32 bEnable, PELLUM_LOG_PARAM_V2* pParam)
{
    PELLUM_CHECK_INIT(FALSE);
    if (pParam == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pParam->dwLogLevel > LOG_LEVEL_INF)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetLogParamV2, Error Param LogLevel[%d]", pParam->dwLogLevel);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZlibCheck("Pellum_SetLogParamV2", &g_bZlibWarnedV2);
    tagLOG_FILE_CFG stCfg;
    // Count, zip grouping and size limits travel in stCfg, while level, directory and deletion
    // mode are separate arguments as in Pellum_SetLogParam.
    stCfg.wReservedCount = pParam->wLogFileNum;
    stCfg.wFilesPerZip = pParam->wZipFileNum;
    stCfg.wFileSizeMB = pParam->wLogFileSizeMB;
    return Log_SetLogToFileCfg(pCtrl->GetLogService(), bEnable ? TRUE : FALSE, pParam->dwLogLevel, pParam->pLogDir,
                               pParam->bAutoDel ? 1 : 2, &stCfg) > 0;
}

BOOL Pellum_SetLogFile(u32 dwLogLevel, const char* pLogDir, u32 bAutoDel)
{
    PELLUM_CHECK_INIT(FALSE);
    if (dwLogLevel > LOG_LEVEL_INF)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const char* pVersion = "";
    const char* pPath = "";
    // Calls ZlibState directly rather than ZlibCheck, so a bad zlib is logged on each call. The
    // settings are still applied.
    i32 iState = ZlibState(&pVersion, &pPath);
    if (iState < 0)
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetLogParam, GetZlibAPI Failed");
    else if (iState == 0)
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetLogFile, CompareVersion Failed");
    // Level 0 forces mode 0 whatever bAutoDel says. Level 3 with bAutoDel 0 gives mode 2.
    u32 dwMode = (dwLogLevel == 0) ? 0 : (bAutoDel ? 1 : 2);
    return Log_SetLogParam(pCtrl->GetLogService(), dwLogLevel, pLogDir, dwMode, 2) > 0;
}

BOOL Pellum_SetLogToFileEx(u32 dwLogLevel, const char* pLogDir, u32 dwMode)
{
    PELLUM_CHECK_INIT(FALSE);
    if (dwMode > 2 || dwLogLevel > LOG_LEVEL_INF)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    CLogService* pService = pCtrl->GetLogService();
    // A service that takes its settings from a configuration file is not changed from here. The
    // test comes before the first change, so a refusal leaves level and outputs as they were.
    if (Log_IsUseCfg(pService))
    {
        Pellum_SetLastError(OSTRIX_ERR_LOG_CONFIG_FILE);
        return FALSE;
    }
    Log_SetLevel(pService, (i32)dwLogLevel);
    // The debugger output is opened even for level 0, which closes just the file output below.
    Pellum_SetDebugOutput(TRUE);
    // Mode 0 is passed on as 1, modes 1 and 2 both as 2.
    if (dwLogLevel != 0)
        Log_OpenOutput(pService, LOG_OUTPUT_FILE, pLogDir, 0, dwMode == 0 ? 1 : 2);
    else
        Log_CloseOutput(pService, LOG_OUTPUT_FILE);
    char szVersion[256];
    FormatVersionLine(szVersion, sizeof(szVersion));
    // Written after the file output has been opened, so that the line can reach the new log.
    Log_Write(LOG_LEVEL_INF, "%s", szVersion);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL Pellum_SetLogServiceParam(CLogService* pService, u32 dwLogLevel, const char* pLogDir, u32 dwMode)
{
    PELLUM_CHECK_INIT(FALSE);
    if (dwMode > 2 || dwLogLevel > LOG_LEVEL_INF)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwFileMode = (dwMode == 0) ? 1 : 2;
    if (Log_SetLogParam(pService, dwLogLevel, pLogDir, dwFileMode, 2) <= 0)
        return FALSE;
    CLogService* pCore = pCtrl->GetLogService();
    // The core service gets the same level, directory and mode as pService. If this step fails,
    // pService keeps the settings it was given above.
    if (Log_SetLogParam(pCore, dwLogLevel, pLogDir, dwFileMode, 1) <= 0)
        return FALSE;
    char szLine[PELLUM_LOG_FORMAT_SIZE];
    FormatVersionLine(szLine, sizeof(szLine));
    pService->Write(LOG_LEVEL_INF, szLine);
    const char* pDir = Log_GetLogDir(pCore);
    // szLine can be reused because the version line has been written by now. The null test matters
    // because a null pointer is not valid for %s.
    snprintf(szLine, sizeof(szLine), "The storage path of core log: %s", pDir != nullptr ? pDir : "");
    pService->Write(LOG_LEVEL_INF, szLine);
    return TRUE;
}

BOOL Pellum_SetLogPrint(u32 dwLogLevel, u32 dwType, u32 bEnable, u32 dwRes1, u32 dwRes2)
{
    (void)dwRes1;
    (void)dwRes2;
    PELLUM_CHECK_INIT(FALSE);
    CLogService* pService = pCtrl->GetLogService();
    // Levels outside 1 to 3 are not an error: they leave the current level alone, so a caller can
    // switch an output without touching it.
    if (dwLogLevel >= 1 && dwLogLevel <= 3)
        Log_SetLevel(pService, (i32)dwLogLevel);
    // All ones marks "no output chosen". An unknown dwType keeps this value, switches nothing and
    // still returns TRUE.
    u32 dwOutput = 0xFFFFFFFFu;
    if (dwType == PELLUM_LOG_PRINT_CONSOLE)
        dwOutput = LOG_OUTPUT_CONSOLE;
    else if (dwType == PELLUM_LOG_PRINT_DEBUGGER)
        dwOutput = LOG_OUTPUT_DEBUGGER;
    if (dwOutput != 0xFFFFFFFFu)
        SwitchOutput(pService, dwOutput, bEnable);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL Pellum_SetDebugOutput(u32 bEnable)
{
    PELLUM_CHECK_INIT(FALSE);
    SwitchOutput(pCtrl->GetLogService(), LOG_OUTPUT_DEBUGGER, bEnable);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL Pellum_EnableDebugOutput(u32 bEnable)
{
    PELLUM_CHECK_INIT(FALSE);
    Log_EnableDebugOutput(pCtrl->GetLogService(), bEnable ? TRUE : FALSE);
    return TRUE;
}

BOOL Pellum_SetServiceDebugOutput(CLogService* pService, u32 bEnable)
{
    PELLUM_CHECK_INIT(FALSE);
    Log_EnableDebugOutput(pService, bEnable ? TRUE : FALSE);
    return TRUE;
}

i32 Pellum_GetLogLevel()
{
    PELLUM_CHECK_INIT(-1);
    CLogService* pService = pCtrl->GetLogService();
    // -1 stands for both an uninitialised core and a missing service, because 0 is itself an
    // accepted level.
    if (pService == nullptr)
        return -1;
    return Log_GetLevel(pService);
}

BOOL Pellum_SetLogPrefix(const char* pPrefix)
{
    PELLUM_CHECK_INIT(FALSE);
    Log_SetFilePrefix(pCtrl->GetLogService(), pPrefix);
    return TRUE;
}

BOOL Pellum_SetLogFilePrefix(CLogService* pService, const char* pPrefix)
{
    PELLUM_CHECK_INIT(FALSE);
    Log_SetFilePrefix(pService, pPrefix);
    return TRUE;
}

i32 Pellum_SetLogBanner(const char* pText)
{
    PELLUM_CHECK_INIT(FALSE);
    if (pText == nullptr)
        pText = "";
    char szVersion[256];
    FormatVersionLine(szVersion, sizeof(szVersion));
    // The 4 counts the two CR LF pairs, and >= keeps one byte for the NUL. With a version line of
    // 50 characters, a text of 969 fits (1023 in all) and one of 970 is refused.
    if (strlen(szVersion) + strlen(pText) + 4 >= PELLUM_BANNER_SIZE)
    {
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    // "version CR LF text CR LF", within the size checked above.
    char szBanner[PELLUM_BANNER_SIZE];
    size_t uVersion = strlen(szVersion);
    size_t uText = strlen(pText);
    memcpy(szBanner, szVersion, uVersion);
    memcpy(szBanner + uVersion, "\r\n", 2);
    memcpy(szBanner + uVersion + 2, pText, uText);
    // Copies 3 bytes to take the literal's NUL along, which ends the banner.
    memcpy(szBanner + uVersion + 2 + uText, "\r\n", 3);
    return Log_SetBanner(pCtrl->GetLogService(), szBanner);
}

i32 Pellum_SetLogFileOpenCallBack(LOG_FILEOPEN_CALLBACK fnCallBack, void* pUser)
{
    PELLUM_CHECK_INIT(FALSE);
    return Log_SetFileOpenCallBack(pCtrl->GetLogService(), fnCallBack, pUser);
}

BOOL Pellum_SetLogCallBack(u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser)
{
    return GetCoreGlobalCtrl()->SetLogCallBack(dwLevel, fnCallBack, pUser);
}

BOOL Pellum_GetDefaultLogDir(char* pBuf, u32 dwBufSize)
{
    return Log_GetDefaultDir(pBuf, dwBufSize) > 0;
}

// Log services

CLogService* Pellum_CreateLogService()
{
    PELLUM_CHECK_INIT(nullptr);
    return Log_CreateService();
}

BOOL Pellum_DestroyLogService(CLogService* pService)
{
    PELLUM_CHECK_INIT(FALSE);
    Log_DestroyService(pService);
    return TRUE;
}

// Dumps and diagnostics

BOOL Pellum_DumpDataByHex(const u8* pData, u32 dwLen)
{
    if (pData == nullptr || dwLen == 0)
        return FALSE;
    // Long data is cut to the limit. The log line carries both dwLen and dwCount, so a cut dump
    // can be recognised.
    u32 dwCount = dwLen < PELLUM_DUMP_HEX_MAX ? dwLen : PELLUM_DUMP_HEX_MAX;
    // Each byte takes two digits and a space, plus one NUL at the end: 16 bytes need 49.
    char* pText = (char*)Memory_NewArray(3 * dwCount + 1);
    if (pText == nullptr)
        return FALSE;
    for (u32 i = 0; i < dwCount; ++i)
        snprintf(pText + 3 * i, 4, "%02X ", pData[i]);
    pText[3 * dwCount] = '\0';
    Pellum_WriteLog(LOG_LEVEL_DBG, "Pellum_DumpDataByHex[%d][0x%lX][%d][%d][%s]", (i32)ZEM_Thread_GetSelfId(),
                    LogPtr(pData), dwLen, dwCount, pText);
    // The text can be freed here because Pellum_WriteLog has formatted it into its own buffer.
    Memory_DelArray(pText);
    return TRUE;
}

i32 Pellum_DumpDataByString(u32 dwTraceID, const u8* pData, i32 iLen)
{
    if (pData == nullptr || iLen <= 0 || !Pellum_IsTraceID(dwTraceID))
        return 0;
    char szPiece[PELLUM_DUMP_STRING_PIECE + 1];
    // Splits the data into one log line per piece, the last one possibly shorter. The pieces are
    // logged as texts, so a zero byte hides the rest of its piece.
    for (i32 iOff = 0; iOff < iLen; iOff += PELLUM_DUMP_STRING_PIECE)
    {
        i32 iPiece = iLen - iOff < PELLUM_DUMP_STRING_PIECE ? iLen - iOff : PELLUM_DUMP_STRING_PIECE;
        memcpy(szPiece, pData + iOff, (size_t)iPiece);
        szPiece[iPiece] = '\0';
        Pellum_WriteLog(LOG_LEVEL_DBG, "Pellum_DumpDataByString[0x%lX][%d][%d][%s]", LogPtr(pData),
                        iLen, iPiece, szPiece);
    }
    return 0;
}

void Pellum_Assert()
{
    Utils_Assert();
}

