// Log write path: format on the caller's thread, hand the text to the core's log
// service (or to the log hook while one is set).
#include "log_write.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core_global_ctrl.h"
#include "log_service.h"

namespace {

const i32 LOG_FMT_BUF = 1024;           // formatting buffer, plus a terminator
const i32 LOG_FILELINE_LIMIT = 1021;    // text limit of Log_WriteFileLine
const i32 LOG_RAW_LIMIT = 1022;         // text limit of Log_WriteRaw

Ostrix::CLogService* CoreLogService()
{
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    return pCtrl != NULL ? pCtrl->GetLogService() : NULL;
}

} // namespace

i32 Log_WriteFileLine(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
{
    if (pFmt == NULL)
        return -7;
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl == NULL)
        return 0;
    if (!pCtrl->HasLogHook())
    {
        Ostrix::CLogService* pService = pCtrl->GetLogService();
        if (pService == NULL || !pService->IsLevelOn(iLevel))
            return 0;
    }
    char szText[LOG_FMT_BUF + 1];
    memset(szText, 0, sizeof(szText));
    va_list ap;
    va_start(ap, pFmt);
    int n = vsnprintf(szText, LOG_FILELINE_LIMIT + 1, pFmt, ap);
    va_end(ap);
    if (n < 0)
        return -7;
    // A longer text has been cut at the limit by vsnprintf and still goes out.
    if (pCtrl->HasLogHook())
    {
        pCtrl->CallLogHook(iLevel, pFile, iLine, szText);
        return 0;
    }
    Ostrix::CLogService* pService = pCtrl->GetLogService();
    return pService != NULL ? pService->Write(iLevel, szText) : 0;
}

i32 Log_Write(i32 iLevel, const char* pFmt, ...)
{
    if (pFmt == NULL)
        return 0;
    // A line the service would refuse by level is not formatted at all.
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl == NULL)
        return 0;
    if (!pCtrl->HasLogHook())
    {
        Ostrix::CLogService* pService = pCtrl->GetLogService();
        if (pService == NULL || !pService->IsLevelOn(iLevel))
            return 0;
    }
    char szText[LOG_FMT_BUF + 1];
    memset(szText, 0, sizeof(szText));
    va_list ap;
    va_start(ap, pFmt);
    int n = vsnprintf(szText, sizeof(szText), pFmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    return Log_WriteFileLine(iLevel, __FILE__, __LINE__, "%s", szText);
}

i32 Log_WriteTrace(u32 dwTraceId, const char* pFmt, ...)
{
    if (dwTraceId == 0 || pFmt == NULL)
        return 0;
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl == NULL || !pCtrl->IsTraceID(dwTraceId))
        return 0;
    char szText[LOG_FMT_BUF + 1];
    memset(szText, 0, sizeof(szText));
    va_list ap;
    va_start(ap, pFmt);
    int n = vsnprintf(szText, sizeof(szText), pFmt, ap);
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
    memset(szText, 0, sizeof(szText));
    va_list ap;
    va_start(ap, pFmt);
    int n = vsnprintf(szText, LOG_RAW_LIMIT + 1, pFmt, ap);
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
    Ostrix::CLogService* pService = CoreLogService();
    return pService != NULL ? pService->WriteRawText(szText) : FALSE;
}
