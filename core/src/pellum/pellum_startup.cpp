// Core function interface: start-up, settings and last error.
#include "pellum_startup.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "zem_error.h"
#include "pellum/pellum_check_init.h"

using Ostrix::CCoreGlobalCtrlBase;
using Ostrix::CCtrlBusyGuard;

// Start-up and release

BOOL Pellum_SetInitCfg(u32 enumType, void* pInBuff)
{
    return GetCoreGlobalCtrl()->SetInitConfig(enumType, pInBuff);
}

BOOL Pellum_Init()
{
    return GetCoreGlobalCtrl()->Init();
}

BOOL Pellum_Fini()
{
    return GetCoreGlobalCtrl()->Fini();
}

BOOL Pellum_PrintCfgInfo()
{
    GetCoreGlobalCtrl()->PrintCfgInfo();
    return TRUE;
}

u32 Pellum_GetVersion()
{
    PELLUM_CHECK_INIT(0);
    return PELLUM_CORE_VERSION;
}

// Last error

u32 Pellum_GetLastError()
{
    return GetCoreGlobalCtrl()->GetLastError();
}

void Pellum_GetLastErrorEx(u32* pdwValue1, u32* pdwValue2)
{
    GetCoreGlobalCtrl()->GetLastErrorEx(pdwValue1, pdwValue2);
}

void Pellum_SetLastErrorEx(u32 dwValue1, u32 dwValue2)
{
    GetCoreGlobalCtrl()->SetLastErrorEx(dwValue1, dwValue2);
}

u32 Pellum_GetSysLastError()
{
    return ZEM_GetSystemLastError();
}

// Settings of the global object

BOOL Pellum_SetSDKLocalCfg(u32 dwType, void* pInBuff)
{
    PELLUM_CHECK_INIT(FALSE);
    return pCtrl->SetSDKLocalCfg(dwType, pInBuff);
}

BOOL Pellum_GetSDKLocalCfg(u32 dwType, void* pOutBuff)
{
    PELLUM_CHECK_INIT(FALSE);
    return pCtrl->GetSDKLocalCfg(dwType, pOutBuff);
}

BOOL Pellum_SetDllPath(i32 iDllIndex, const char* pPath)
{
    return GetCoreGlobalCtrl()->SetDllLoadPath(iDllIndex, pPath);
}

BOOL Pellum_SetDllDir(i32 iDllIndex, const char* pDir)
{
    return GetCoreGlobalCtrl()->SetDllLoadDir(iDllIndex, pDir);
}

ZEM_HANDLE Pellum_LoadDSo(i32 iDllIndex)
{
    return GetCoreGlobalCtrl()->LoadDSo(iDllIndex);
}

BOOL Pellum_GetNagleFlag(u32* pbNagle)
{
    PELLUM_CHECK_INIT(FALSE);
    if (pbNagle == nullptr)
        return FALSE;
    return pCtrl->GetNagleFlag(pbNagle);
}

BOOL Pellum_SetNagleFlag(u32 bNagle)
{
    PELLUM_CHECK_INIT(FALSE);
    if (bNagle != 0 && bNagle != 1)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return pCtrl->SetNagleFlag(bNagle);
}

u32 Pellum_GetNagleCode()
{
    PELLUM_CHECK_INIT(6);
    return pCtrl->GetNagleCode();
}

BOOL Pellum_SetConnectTimeOut(u32 dwTimeOut, u32 dwTryCount)
{
    PELLUM_CHECK_INIT(FALSE);
    return pCtrl->SetConnectTimeOut(dwTimeOut, dwTryCount);
}

i32 Pellum_GetConnectTimeOut(u32* pdwTimeOut, u32* pdwTryCount)
{
    PELLUM_CHECK_INIT(-1);
    if (pdwTimeOut == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    pCtrl->GetConnectTimeOut(pdwTimeOut, pdwTryCount);
    return 0;
}

u32 Pellum_GetRecvTimeOut()
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->GetRecvTimeOut();
}

BOOL Pellum_SetRecvTimeOut(u32 dwTimeOut)
{
    PELLUM_CHECK_INIT(FALSE);
    return pCtrl->SetRecvTimeOut(dwTimeOut);
}

u32 Pellum_GetTimeOutMode()
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->GetTimeOutMode();
}

u32 Pellum_IsAsyncIO()
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->IsAsyncIO();
}

// Local addresses

namespace {

// A refreshed copy of one local address list (after the start check).
template <class T>
BOOL ReadLocalList(CCoreGlobalCtrlBase* pCtrl, T (*pList)[16],
                   i32 (CCoreGlobalCtrlBase::*pfnRead)(T (*)[16], u32*, u32*), u32* pdwValidNum,
                   u32* pbEnableBind)
{
    if (pList == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    pCtrl->RefreshLocalIP();
    u32 dwNum = 0, bBind = 0;
    if ((pCtrl->*pfnRead)(pList, &dwNum, &bBind) != 0)
        return FALSE;
    if (pdwValidNum != nullptr)
        *pdwValidNum = dwNum;
    if (pbEnableBind != nullptr)
        *pbEnableBind = bBind;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

// The default address of one family's list; pWhat names the call in the log line.
BOOL SetDefaultIndex(CCoreGlobalCtrlBase* pCtrl, i32 (CCoreGlobalCtrlBase::*pfnSet)(u32, u32), const char* pWhat,
                     u32 dwIPIndex, u32 bEnableBind)
{
    if ((pCtrl->*pfnSet)(dwIPIndex, bEnableBind) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "%s Failed, dwIPIndex[%d], bEnableBind[%d]", pWhat, dwIPIndex, bEnableBind);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

} // namespace

BOOL Pellum_GetLocalIP(char szIP[16][16], u32* pdwValidNum, u32* pbEnableBind)
{
    PELLUM_CHECK_INIT(FALSE);
    return ReadLocalList(pCtrl, szIP, &CCoreGlobalCtrlBase::GetLocalIPv4List, pdwValidNum, pbEnableBind);
}

BOOL Pellum_GetLocalIPv6(u8 byIP[16][16], u32* pdwValidNum, u32* pbEnableBind)
{
    PELLUM_CHECK_INIT(FALSE);
    return ReadLocalList(pCtrl, byIP, &CCoreGlobalCtrlBase::GetLocalIPv6List, pdwValidNum, pbEnableBind);
}

BOOL Pellum_SetValidIP(u32 dwIPIndex, u32 bEnableBind)
{
    PELLUM_CHECK_INIT(FALSE);
    return SetDefaultIndex(pCtrl, &CCoreGlobalCtrlBase::SetDefaultIPv4Index, "Pellum_SetValidIP, SetDefaultIPv4Index", dwIPIndex,
                           bEnableBind);
}

BOOL Pellum_SetLocalIPv6(u32 dwIPIndex, u32 bEnableBind)
{
    PELLUM_CHECK_INIT(FALSE);
    return SetDefaultIndex(pCtrl, &CCoreGlobalCtrlBase::SetDefaultIPv6Index, "Pellum_SetLocalIPv6, SetDefaultIPv6Index", dwIPIndex,
                           bEnableBind);
}

BOOL Pellum_GetValidIP(VALID_IP_INFO* pInfo)
{
    PELLUM_CHECK_INIT(FALSE);
    if (pInfo == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return pCtrl->GetValidIP(pInfo);
}

i32 Pellum_RefreshLocalIP()
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->RefreshLocalIP();
}

i32 Pellum_GetDefaultIPv4Str(char szIP[16])
{
    PELLUM_CHECK_INIT(-1);
    return pCtrl->GetDefaultIPv4Str(szIP);
}

i32 Pellum_GetDefaultIPv6Addr(u8 byIP[16])
{
    PELLUM_CHECK_INIT(-1);
    return pCtrl->GetDefaultIPv6Addr(byIP);
}

u32 Pellum_IsEnableBind()
{
    PELLUM_CHECK_INIT(0);
    return pCtrl->IsEnableBind();
}
