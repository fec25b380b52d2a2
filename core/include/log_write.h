// The core's log write calls: every core class writes its log lines here.
#pragma once

#include <cstdint>

#include "zem_types.h"

#define LOG_LEVEL_DISABLE 0
#define LOG_LEVEL_ERR     1
#define LOG_LEVEL_DBG     2
#define LOG_LEVEL_INF     3

// A whole pointer (object or function) as the argument of a "0x%lX" field.
template <typename T> inline unsigned long LogPtr(T* p)
{
    static_assert(sizeof(unsigned long) == sizeof(uintptr_t), "unsigned long holds a pointer");
    return (unsigned long)reinterpret_cast<uintptr_t>(p);
}

i32  Log_WriteFileLine(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
    __attribute__((format(printf, 4, 5)));
i32  Log_Write(i32 iLevel, const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
i32  Log_WriteTrace(u32 dwTraceId, const char* pFmt, ...) __attribute__((format(printf, 2, 3)));
BOOL Log_WriteRaw(const char* pFmt, ...) __attribute__((format(printf, 1, 2)));

// A formatted line to the log hook while one is set, else to the core's log
// service (0 when the service does not exist or is being released).
i32  Log_WriteText(i32 iLevel, const char* pFile, i32 iLine, const char* pText);
// Whether a line of iLevel would be written (always while a log hook is set).
BOOL Log_IsLevelOn(i32 iLevel);
