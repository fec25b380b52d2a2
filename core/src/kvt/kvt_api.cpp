// Process-wide table of the KVT library's entry points.
#include "kvt/kvt_api.h"

#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "zem_dso.h"

namespace Ostrix {

namespace {
CKvtAPI g_KvtAPI = {};

template <typename F> void Bind(ZEM_HANDLE h, const char* pName, F* pSlot)
{
    *pSlot = reinterpret_cast<F>(ZEM_GetDsoSym(h, pName));
}
} // namespace

CKvtAPI* GetKvtAPI()
{
    return &g_KvtAPI;
}

void CKvtAPI::Clear()
{
    *this = CKvtAPI{};
}

BOOL CKvtAPI::LoadAPI(ZEM_HANDLE hKvtCom)
{
    if (hKvtCom == ZEM_INVALID_HANDLE)
    {
        Log_Write(LOG_LEVEL_ERR, "CKvtAPI::LoadAPI, hKvtCom == ZEM_INVALID_HANDLE");
        Pellum_SetLastError(OSTRIX_ERR_KVT_NOT_LOADED);
        return FALSE;
    }
    Bind(hKvtCom, "KVT_Create", &m_pfnCreate);
    Bind(hKvtCom, "KVT_Destroy", &m_pfnDestroy);
    Bind(hKvtCom, "KVT_GetStat", &m_pfnGetStat);
    Bind(hKvtCom, "KVT_InputData", &m_pfnInputData);
    Bind(hKvtCom, "KVT_InputRawData", &m_pfnInputRawData);
    Bind(hKvtCom, "KVT_RegisterDataCallBack", &m_pfnRegisterDataCallBack);
    Bind(hKvtCom, "KVT_SetParam", &m_pfnSetParam);
    Bind(hKvtCom, "KVT_Start", &m_pfnStart);
    Bind(hKvtCom, "KVT_Stop", &m_pfnStop);
    Bind(hKvtCom, "KVT_SetNotifyParam", &m_pfnSetNotifyParam);
    Bind(hKvtCom, "KVT_GetVersion", &m_pfnGetVersion);
    return TRUE;
}

i32 CKvtAPI::Create(i32 iCreateParam, i32 iDefault)
{
    return m_pfnCreate != nullptr ? m_pfnCreate(iCreateParam) : iDefault;
}

i32 CKvtAPI::Destroy(i32 iHandle, i32 iDefault)
{
    return m_pfnDestroy != nullptr ? m_pfnDestroy(iHandle) : iDefault;
}

i32 CKvtAPI::Start(i32 iHandle, i32 iDefault)
{
    return m_pfnStart != nullptr ? m_pfnStart(iHandle) : iDefault;
}

i32 CKvtAPI::Stop(i32 iHandle, i32 iDefault)
{
    return m_pfnStop != nullptr ? m_pfnStop(iHandle) : iDefault;
}

i32 CKvtAPI::RegisterDataCallBack(i32 iHandle, void* fnCallBack, void* pUser, i32 iDefault)
{
    return m_pfnRegisterDataCallBack != nullptr ? m_pfnRegisterDataCallBack(iHandle, fnCallBack, pUser) : iDefault;
}

i32 CKvtAPI::InputData(i32 iHandle, i32 iValue, void* pData, u32 dwLen, i32 iDefault)
{
    return m_pfnInputData != nullptr ? m_pfnInputData(iHandle, iValue, pData, dwLen) : iDefault;
}

i32 CKvtAPI::InputRawData(i32 iHandle, void* pPackParam, KVT_RAW_RECORD* pData, i32 iDefault)
{
    return m_pfnInputRawData != nullptr ? m_pfnInputRawData(iHandle, pPackParam, pData) : iDefault;
}

i32 CKvtAPI::SetParam(i32 iHandle, void* pParam, i32 iDefault)
{
    return m_pfnSetParam != nullptr ? m_pfnSetParam(iHandle, pParam) : iDefault;
}

i32 CKvtAPI::GetStat(i32 iHandle, i32 iValue, void* pStat, i32 iDefault)
{
    return m_pfnGetStat != nullptr ? m_pfnGetStat(iHandle, iValue, pStat) : iDefault;
}

i32 CKvtAPI::SetNotifyParam(i32 iHandle, void* pParam, i32 iDefault)
{
    return m_pfnSetNotifyParam != nullptr ? m_pfnSetNotifyParam(iHandle, pParam) : iDefault;
}

i32 CKvtAPI::GetVersion(char* pBuf, u32 dwSize, i32 iDefault)
{
    return m_pfnGetVersion != nullptr ? m_pfnGetVersion(pBuf, dwSize) : iDefault;
}

} // namespace Ostrix
