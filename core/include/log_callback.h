// The record and callbacks the core's log service hands to the host.
#pragma once

#include "zem_types.h"

// The record handed to the host's log callback.
struct tagLOG_CB_INFO
{
    const char* pLogText;   // the line with header and CR LF, NUL-terminated
    u32 dwLen;
    u32 dwLevel;
    u8  byRes[116];
};

typedef void (*LOG_CALLBACK)(const tagLOG_CB_INFO* pInfo, void* pUser);
typedef void (*LOG_FILEOPEN_CALLBACK)(void* pUser);
