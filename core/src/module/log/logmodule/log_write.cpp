// Log write path. Until the log service exists every line is dropped.
#include "log_write.h"

#include <cstdarg>
#include <cstdio>

i32 Log_WriteFileLine(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
{
    char szText[1025] = {0};
    va_list ap;
    va_start(ap, pFmt);
    int n = vsnprintf(szText, 1022, pFmt, ap);
    va_end(ap);
    if (n < 0 || n > 1021)
        return -7;
    return 0;
}

i32 Log_Write(i32 iLevel, const char* pFmt, ...)
{
    char szText[1025] = {0};
    va_list ap;
    va_start(ap, pFmt);
    vsnprintf(szText, 1025, pFmt, ap);
    va_end(ap);
    return Log_WriteFileLine(iLevel, __FILE__, __LINE__, "%s", szText);
}

i32 Log_WriteTrace(u32 dwTraceId, const char* pFmt, ...)
{
    return 0;
}

BOOL Log_WriteRaw(const char* pFmt, ...)
{
    return FALSE;
}
