// Entry points of the KVT packet-quality library, bound by name after the
// library frame has loaded it.
#pragma once

#include "zem_types.h"

struct KVT_FUNC_TABLE
{
    void* pfnKVT_Create;
    void* pfnKVT_Destroy;
    void* pfnKVT_Start;
    void* pfnKVT_Stop;
    void* pfnKVT_RegisterDataCallBack;
    void* pfnKVT_InputData;
    void* pfnKVT_InputRawData;
    void* pfnKVT_SetParam;
    void* pfnKVT_GetStat;
    void* pfnKVT_SetLogFile;
    void* pfnKVT_RegisterDataInfoCallBack;
    void* pfnKVT_RegisterRecoveriedDataCallBack;
    void* pfnKVT_RegisterLogCallBack;
    void* pfnKVT_SetMediaSrcID;
    void* pfnKVT_SetMinMaxBitrate;
    void* pfnKVT_SetMediaDelay;
    void* pfnKVT_SetMediaNTPTimeAndTimeStamp;
    void* pfnKVT_SetState;
};
static_assert(sizeof(KVT_FUNC_TABLE) == 18 * sizeof(void*), "KVT_FUNC_TABLE (LP64)");

// The entry-point table, made zero-filled on first use; NULL when the
// library is not started.
KVT_FUNC_TABLE* GetKvtFuncTable();
