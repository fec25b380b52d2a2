// Process-wide table of the KVT library's entry points, bound by name at load.
#pragma once

#include "zem_types.h"

namespace Ostrix {

struct KVT_RAW_RECORD
{
    void* pData;
    u32   dwLen;
};

typedef i32 (*KVT_CREATE_FN)(i32 iCreateParam);
typedef i32 (*KVT_HANDLE_FN)(i32 iHandle);
typedef i32 (*KVT_REGISTER_CB_FN)(i32 iHandle, void* fnCallBack, void* pUser);
typedef i32 (*KVT_INPUT_DATA_FN)(i32 iHandle, i32 iValue, void* pData, u32 dwLen);
typedef i32 (*KVT_INPUT_RAW_FN)(i32 iHandle, void* pPackParam, KVT_RAW_RECORD* pData);
typedef i32 (*KVT_SET_PARAM_FN)(i32 iHandle, void* pParam);
typedef i32 (*KVT_GET_STAT_FN)(i32 iHandle, i32 iValue, void* pStat);
typedef i32 (*KVT_SET_NOTIFY_FN)(i32 iHandle, void* pParam);
typedef i32 (*KVT_GET_VERSION_FN)(char* pBuf, u32 dwSize);

class CKvtAPI
{
public:
    // Binds the entry points of hKvtCom; a missing name leaves its slot empty.
    BOOL LoadAPI(ZEM_HANDLE hKvtCom);
    void Clear();

    // Each call returns iDefault when its entry point is not bound.
    i32 Create(i32 iCreateParam, i32 iDefault);
    i32 Destroy(i32 iHandle, i32 iDefault);
    i32 Start(i32 iHandle, i32 iDefault);
    i32 Stop(i32 iHandle, i32 iDefault);
    i32 RegisterDataCallBack(i32 iHandle, void* fnCallBack, void* pUser, i32 iDefault);
    i32 InputData(i32 iHandle, i32 iValue, void* pData, u32 dwLen, i32 iDefault);
    i32 InputRawData(i32 iHandle, void* pPackParam, KVT_RAW_RECORD* pData, i32 iDefault);
    i32 SetParam(i32 iHandle, void* pParam, i32 iDefault);
    i32 GetStat(i32 iHandle, i32 iValue, void* pStat, i32 iDefault);
    i32 SetNotifyParam(i32 iHandle, void* pParam, i32 iDefault);
    i32 GetVersion(char* pBuf, u32 dwSize, i32 iDefault);

    KVT_CREATE_FN      m_pfnCreate;
    KVT_HANDLE_FN      m_pfnDestroy;
    KVT_HANDLE_FN      m_pfnStart;
    KVT_HANDLE_FN      m_pfnStop;
    KVT_REGISTER_CB_FN m_pfnRegisterDataCallBack;
    KVT_INPUT_DATA_FN  m_pfnInputData;
    KVT_INPUT_RAW_FN   m_pfnInputRawData;
    KVT_SET_PARAM_FN   m_pfnSetParam;
    KVT_GET_STAT_FN    m_pfnGetStat;
    KVT_SET_NOTIFY_FN  m_pfnSetNotifyParam;
    KVT_GET_VERSION_FN m_pfnGetVersion;
};

// The one table of the process (zero until the library is loaded).
CKvtAPI* GetKvtAPI();

} // namespace Ostrix
