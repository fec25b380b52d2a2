// The runtime's own log: a ring buffer drained by one writer thread to the
// console, the debug output and numbered rotating files.
#pragma once

#include "zem_types.h"

#define ZEM_LOG_LEVEL_DISABLE 0
#define ZEM_LOG_LEVEL_ERR     1
#define ZEM_LOG_LEVEL_DBG     2
#define ZEM_LOG_LEVEL_INF     3

#define ZEM_LOG_OUTPUT_CONSOLE 0
#define ZEM_LOG_OUTPUT_DEBUG   1
#define ZEM_LOG_OUTPUT_FILE    2

#define ZEM_LOG_RING_SIZE      0x200000u
#define ZEM_LOG_FILE_DEFAULT   0x200000u

// Results of the log calls.
#define ZEM_LOG_OK             0
#define ZEM_LOG_E_START       (-1)
#define ZEM_LOG_E_SHUTDOWN    (-2)
#define ZEM_LOG_E_LEVEL       (-3)
#define ZEM_LOG_E_NOROOM      (-4)
#define ZEM_LOG_E_NOOUTPUT    (-5)
#define ZEM_LOG_E_PARAM       (-6)
#define ZEM_LOG_E_FORMAT      (-7)
#define ZEM_LOG_E_OPENFILE    (-8)

// Flags non-zero: ZEM_Log_Init; bit 0 opens the debug output, bit 1 the file
// output in pDir (default size, no numbering wrap); level 3. Flags 0: closes
// the debug and file outputs and shuts the module down (ZEM_Log_Fini(1)).
i32 ZEM_Log_Setup(u32 dwFlags, const char* pDir);
// 0, or -6 for an unknown kind. Only the file output uses the other arguments
// (directory, maximum size, 0 = 2 MB, numbering wrap at 100).
i32 ZEM_Log_OpenOutput(i32 iKind, const char* pDir, u32 dwMaxSize, BOOL bWrap);
// 0, or -6. When no output is left the writer is stopped.
i32 ZEM_Log_CloseOutput(i32 iKind);
i32 ZEM_Log_SetLevel(i32 iLevel);
void ZEM_Log_Init();
// Sets the shut-down flag to bShutDown and stops the writer, waiting for it.
void ZEM_Log_Fini(BOOL bShutDown);
// 0 queued; negative: see the ZEM_LOG_E_* codes.
i32 ZEM_Log_Write(i32 iLevel, const char* pFile, i32 iLine, const char* pFmt, ...)
    __attribute__((format(printf, 4, 5)));
// Waits (at most dwMilliseconds) until the writer has output every queued
// line; TRUE when the queue is empty.
BOOL ZEM_Log_Flush(u32 dwMilliseconds);
