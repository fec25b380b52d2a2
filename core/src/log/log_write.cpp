// Log write path: format on the caller's thread, hand the text to the core's log
// service (or to the log hook while one is set).
#include "log_write.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "log/log_service.h"

namespace {

const i32 LOG_FMT_BUF = 1024;           // formatting buffer, plus a terminator
const i32 LOG_FILELINE_LIMIT = 1021;    // text limit of Log_WriteFileLine
const i32 LOG_RAW_LIMIT = 1022;         // text limit of Log_WriteRaw

// The hook, when set, takes the line instead of the service; else the pinned
// service writes it (0 when the service does not exist or is being released).
i32 WriteFormatted(Ostrix::CCoreGlobalCtrlBase* pCtrl, i32 iLevel, const char* pFile, i32 iLine,
                   const char* pText)
{
    if (pCtrl->HasLogHook())
    {
        pCtrl->CallLogHook(iLevel, pFile, iLine, pText);
        return 0;
    }
    Ostrix::CCoreLogPin pin;
    return pin.Get() != NULL ? pin.Get()->Write(iLevel, pText) : 0;
}

// A line the service would refuse by level is not formatted at all.
BOOL LevelOn(Ostrix::CCoreGlobalCtrlBase* pCtrl, i32 iLevel)
{
    if (pCtrl->HasLogHook())
        return TRUE;
    if (iLevel > pCtrl->CoreLogLevelHint())
        return FALSE;
    Ostrix::CCoreLogPin pin;
    return pin.Get() != NULL && pin.Get()->IsLevelOn(iLevel);
}

// Formats into a cleared buffer, writing at most nLimit bytes with the terminator.
int FormatText(char (&szText)[LOG_FMT_BUF + 1], size_t nLimit, const char* pFmt, va_list ap)
{
    memset(szText, 0, sizeof(szText));
    return vsnprintf(szText, nLimit, pFmt, ap);
}

} // namespace

i32 Log_WriteText(i32 iLevel, const char* pFile, i32 iLine, const char* pText)
{
    return WriteFormatted(GetCoreGlobalCtrl(), iLevel, pFile, iLine, pText);
}

BOOL Log_IsLevelOn(i32 iLevel)
{
    return LevelOn(GetCoreGlobalCtrl(), iLevel);
}

Ostrix::CLogService* Log_PinCoreService(u32* pSlot)
{
    return GetCoreGlobalCtrl()->PinLogService(pSlot);
}

void Log_UnpinCoreService(u32 dwSlot)
{
    GetCoreGlobalCtrl()->UnpinLogService(dwSlot);
}

i32 Log_WriteFileLine(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
{
    if (pFmt == NULL)
        return -7;
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!LevelOn(pCtrl, iLevel))
        return 0;
    char szText[LOG_FMT_BUF + 1];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, LOG_FILELINE_LIMIT + 1, pFmt, ap);
    va_end(ap);
    if (n < 0)
        return -7;
    // A longer text has been cut at the limit by vsnprintf and still goes out.
    return WriteFormatted(pCtrl, iLevel, pFile, iLine, szText);
}

i32 Log_Write(i32 iLevel, const char* pFmt, ...)
{
    if (pFmt == NULL)
        return 0;
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!LevelOn(pCtrl, iLevel))
        return 0;
    char szText[LOG_FMT_BUF + 1];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, sizeof(szText), pFmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    // Same text as Log_WriteFileLine's "%s" of this buffer: cut at its limit.
    szText[LOG_FILELINE_LIMIT] = '\0';
    return WriteFormatted(pCtrl, iLevel, __FILE__, __LINE__, szText);
}

i32 Log_WriteTrace(u32 dwTraceId, const char* pFmt, ...)
{
    if (dwTraceId == 0 || pFmt == NULL)
        return 0;
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (!pCtrl->IsTraceID(dwTraceId))
        return 0;
    char szText[LOG_FMT_BUF + 1];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, sizeof(szText), pFmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    return Log_Write(LOG_LEVEL_DBG, "%s", szText);
}

BOOL Log_WriteRaw(const char* pFmt, ...)
{
    if (pFmt == NULL)
        return FALSE;
    char szText[LOG_FMT_BUF + 1];
    va_list ap;
    va_start(ap, pFmt);
    int n = FormatText(szText, LOG_RAW_LIMIT + 1, pFmt, ap);
    va_end(ap);
    if (n < 0)
        return FALSE;
    if (n > LOG_RAW_LIMIT)
        n = LOG_RAW_LIMIT;
    if (n >= 2 && n < LOG_RAW_LIMIT)
    {
        szText[n] = '\r';
        szText[n + 1] = '\n';
    }
    Ostrix::CCoreLogPin pin;
    return pin.Get() != NULL ? pin.Get()->WriteRawText(szText) : FALSE;
}
