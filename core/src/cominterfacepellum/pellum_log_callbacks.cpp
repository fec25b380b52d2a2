// Core function interface: performance monitor switch, exception and message callbacks.
#include "pellum_log.h"

#include "core_global_ctrl.h"
#include "log_write.h"
#include "msg_callback.h"
#include "performance.h"
#include "pellum_check_init.h"

using Ostrix::CCoreGlobalCtrlBase;
using Ostrix::CCtrlBusyGuard;

// Performance monitor

BOOL Pellum_PerformanceMonitor(u32 bUsePerfmMonitor, u32 dwMonitorInterval)
{
    PELLUM_CHECK_INIT(FALSE);
    Ostrix::CPerformanceBase* pPerf = pCtrl->GetPerformanceBase();
    if (pPerf == nullptr)
    {
        pCtrl->SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "Pellum_PerformanceMonitor, pHandle is NULL");
        return FALSE;
    }
    if (dwMonitorInterval == 0)
        dwMonitorInterval = PELLUM_PERFM_DEFAULT_MS;
    if (dwMonitorInterval < PELLUM_PERFM_MIN_MS || dwMonitorInterval > PELLUM_PERFM_MAX_MS)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_PerformanceMonitor, Invalid Param dwMonitorInterval[%d]", dwMonitorInterval);
        pCtrl->SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!pPerf->PerformanceMonitorConfig(bUsePerfmMonitor, dwMonitorInterval))
    {
        pCtrl->SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR,
                  "Pellum_PerformanceMonitor, PerformanceMonitorConfig Failed, bUsePerfmMonitor[%d], "
                  "dwMonitorInterval[%d]",
                  bUsePerfmMonitor, dwMonitorInterval);
        return FALSE;
    }
    return TRUE;
}

// Exception and message callbacks

BOOL Pellum_SetExceptionCallBack_V30(u32 dwMsgId, void* hWnd, MSG_CALLBACK_FUNC fnCallBack, void* pUser)
{
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetExceptionCallBack_V30, GetMsgCallBack Failed");
        return FALSE;
    }
    if (pMsg->SetExceptionMessOrCallBack(dwMsgId, hWnd, fnCallBack, pUser) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetExceptionCallBack_V30, SetExceptionMessOrCallBack Failed");
        return FALSE;
    }
    return TRUE;
}

i32 Pellum_MsgOrCallBack(u32 dwA, u32 dwB, u32 dwC, u32 dwError)
{
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_MsgOrCallBack, GetMsgCallBackBase Failed");
        return 0;
    }
    return pMsg->PostMessageOrCallBack(dwA, dwB, dwC, dwError);
}

BOOL Pellum_SetExceptionCallback(const PELLUM_EXCEPTION_CALLBACK_PARAM* pParam)
{
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetExceptionCallback, GetMsgCallBackBase Failed");
        return FALSE;
    }
    if (!pMsg->SetExceptionCallback(pParam))
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetExceptionCallback, SetExceptionCallback Failed");
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "Pellum_SetExceptionCallback, SetExceptionCallback SUCC");
    return TRUE;
}

BOOL Pellum_PostException(const PELLUM_EXCEPTION_PARAM* pParam)
{
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_PostException, GetMsgCallBackBase Failed");
        return FALSE;
    }
    if (!pMsg->PostException(pParam))
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_PostException, PostException Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL Pellum_SetModuleExceptionCallback(const PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM* pParam)
{
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetModuleExceptionCallback, GetMsgCallBackBase Failed");
        return FALSE;
    }
    if (!pMsg->SetModuleExceptionCallback(pParam))
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetModuleExceptionCallback, SetModuleExceptionCallback Failed");
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "Pellum_SetModuleExceptionCallback, SetModuleExceptionCallback SUCC");
    return TRUE;
}

BOOL Pellum_PostModuleException(const PELLUM_MODULE_EXCEPTION_PARAM* pParam)
{
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_PostModuleException, GetMsgCallBackBase Failed");
        return FALSE;
    }
    if (!pMsg->PostModuleException(pParam))
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_PostModuleException, PostException Failed");
        return FALSE;
    }
    return TRUE;
}
