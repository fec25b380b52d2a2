// Core function interface: log, trace and diagnostics.
#pragma once

#include "zem_types.h"
#include "log_callback.h"
#include "msg_callback.h"

namespace Ostrix { class CLogService; }

// Record of Pellum_SetLogParamV2.
struct PELLUM_LOG_PARAM_V2
{
    u32   dwLogLevel;       // 0-3
    u32   bAutoDel;         // nonzero: cover mode, 0: no-cover
    char* pLogDir;
    u16   wLogFileNum;      // files kept, 0: 10
    u16   wZipFileNum;      // files per archive, 0: 50
    u16   wLogFileSizeMB;   // largest file in MB, 0: 2
};
static_assert(sizeof(PELLUM_LOG_PARAM_V2) == 24, "PELLUM_LOG_PARAM_V2 (LP64)");

// Output types of Pellum_SetLogPrint.
#define PELLUM_LOG_PRINT_CONSOLE   1
#define PELLUM_LOG_PRINT_DEBUGGER  2

// Largest formatted text of the write calls.
#define PELLUM_LOG_FORMAT_SIZE     1024
// Bytes dumped by Pellum_DumpDataByHex and piece size of Pellum_DumpDataByString.
#define PELLUM_DUMP_HEX_MAX        128
#define PELLUM_DUMP_STRING_PIECE   500
// Performance monitor interval limits (ms).
#define PELLUM_PERFM_DEFAULT_MS    5000
#define PELLUM_PERFM_MIN_MS        5000
#define PELLUM_PERFM_MAX_MS        120000

// Write calls
i32  Pellum_WriteLog(i32 iLevel, const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
void Pellum_WriteLogEx(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
    __attribute__((format(printf, 4, 5)));
i32  Pellum_WriteLogText(i32 iLevel, const char* pFile, i32 iLine, const char* pText);
void Pellum_WriteTraceLog(u32 dwTraceID, const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
i32  Pellum_WriteLogRaw(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));
i32  Pellum_WriteServiceLog(Ostrix::CLogService* pService, i32 iLevel, const char* pText);

// Trace list
BOOL Pellum_AddTraceID(u32 dwTraceID);
BOOL Pellum_DelTraceID(u32 dwTraceID);
BOOL Pellum_ClearTraceID();
BOOL Pellum_IsTraceID(u32 dwTraceID);

// Settings of the core log service
BOOL Pellum_SetLogParam(u32 bEnable, u32 dwLogLevel, const char* pLogDir, u32 bAutoDel);
BOOL Pellum_SetLogParamV2(u32 bEnable, PELLUM_LOG_PARAM_V2* pParam);
BOOL Pellum_SetLogFile(u32 dwLogLevel, const char* pLogDir, u32 bAutoDel);
BOOL Pellum_SetLogToFileEx(u32 dwLogLevel, const char* pLogDir, u32 dwMode);
BOOL Pellum_SetLogServiceParam(Ostrix::CLogService* pService, u32 dwLogLevel,
                               const char* pLogDir, u32 dwMode);
BOOL Pellum_SetLogPrint(u32 dwLogLevel, u32 dwType, u32 bEnable, u32 dwRes1, u32 dwRes2);
BOOL Pellum_SetDebugOutput(u32 bEnable);
BOOL Pellum_EnableDebugOutput(u32 bEnable);
BOOL Pellum_SetServiceDebugOutput(Ostrix::CLogService* pService, u32 bEnable);
i32  Pellum_GetLogLevel();
BOOL Pellum_SetLogPrefix(const char* pPrefix);
BOOL Pellum_SetLogFilePrefix(Ostrix::CLogService* pService, const char* pPrefix);
// FALSE (last error 43, nothing stored) when the version line and pText do not
// fit the banner, FALSE before the start-up; otherwise Log_SetBanner's result.
i32  Pellum_SetLogBanner(const char* pText);
i32  Pellum_SetLogFileOpenCallBack(LOG_FILEOPEN_CALLBACK fnCallBack, void* pUser);
BOOL Pellum_SetLogCallBack(u32 dwLevel, LOG_CALLBACK fnCallBack, void* pUser);
BOOL Pellum_GetDefaultLogDir(char* pBuf, u32 dwBufSize);

// Log services
Ostrix::CLogService* Pellum_CreateLogService();
BOOL Pellum_DestroyLogService(Ostrix::CLogService* pService);

// Dumps and diagnostics
BOOL Pellum_DumpDataByHex(const u8* pData, u32 dwLen);
i32  Pellum_DumpDataByString(u32 dwTraceID, const u8* pData, i32 iLen);
BOOL Pellum_PerformanceMonitor(u32 bUsePerfmMonitor, u32 dwMonitorInterval);
void Pellum_Assert();

// Exception and message callbacks (window handle and user data are pointers on this platform)
BOOL Pellum_SetExceptionCallBack_V30(u32 dwMsgId, void* hWnd, MSG_CALLBACK_FUNC fnCallBack, void* pUser);
i32  Pellum_MsgOrCallBack(u32 dwA, u32 dwB, u32 dwC, u32 dwError);
BOOL Pellum_SetExceptionCallback(const PELLUM_EXCEPTION_CALLBACK_PARAM* pParam);
BOOL Pellum_PostException(const PELLUM_EXCEPTION_PARAM* pParam);
BOOL Pellum_SetModuleExceptionCallback(const PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM* pParam);
BOOL Pellum_PostModuleException(const PELLUM_MODULE_EXCEPTION_PARAM* pParam);
