// Core function interface: performance monitor switch, exception and message callbacks.
#include "pellum_log.h"

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "msg_callback.h"
#include "base/thread/performance.h"
#include "pellum/pellum_check_init.h"

using Ostrix::CCoreGlobalCtrlBase;
using Ostrix::CCtrlBusyGuard;

// Performance monitor

BOOL Pellum_PerformanceMonitor(u32 bUsePerfmMonitor, u32 dwMonitorInterval)
{
    PELLUM_CHECK_INIT(FALSE);
    Ostrix::CPerformanceBase* pPerf = pCtrl->GetPerformanceBase();
    // The initialised core may still have no performance object, which gets its own error code.
    if (pPerf == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "Pellum_PerformanceMonitor, pHandle is NULL");
        return FALSE;
    }
    // The default replaces 0 before the range test; in the other order, 0 could be refused as too
    // small.
    if (dwMonitorInterval == 0)
        dwMonitorInterval = PELLUM_PERFM_DEFAULT_MS;
    // A value outside the limits is refused, not moved to the nearest limit, and the monitor is
    // left untouched.
    if (dwMonitorInterval < PELLUM_PERFM_MIN_MS || dwMonitorInterval > PELLUM_PERFM_MAX_MS)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_PerformanceMonitor, Invalid Param dwMonitorInterval[%d]", dwMonitorInterval);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // A refusal by the monitor itself sets the same error code as a bad interval, so the log line
    // is what tells the two apart.
    if (!pPerf->PerformanceMonitorConfig(bUsePerfmMonitor, dwMonitorInterval))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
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
    // Works without the initialisation check used by Pellum_PerformanceMonitor; the null test on
    // the callback object is the guard here. Failures are logged, but this function sets no last
    // error.
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "Pellum_SetExceptionCallBack_V30, GetMsgCallBack Failed");
        return FALSE;
    }
    // This call reports success with 0, the reverse of the BOOL methods used through CallMsgBase.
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
    // The callback object's result is passed on unchanged. A caller cannot tell a returned 0 from
    // the missing object above except by the log.
    return pMsg->PostMessageOrCallBack(dwA, dwB, dwC, dwError);
}

namespace {

// One call on the core's message callback object; pFunc and pMethod name the
// caller and the call in the log, bLogSucc adds a line on success.
template <class PARAM>
BOOL CallMsgBase(const char* pFunc, const char* pMethod, BOOL (Ostrix::CMsgCallBackBase::*pfnCall)(const PARAM*),
                 const PARAM* pParam, BOOL bLogSucc)
{
    // The object is fetched anew for each call and not kept. PARAM is deduced from both the method
    // pointer and pParam, so pairing a method with the wrong parameter type does not compile.
    Ostrix::CMsgCallBackBase* pMsg = GetCoreGlobalCtrl()->GetMsgCallBackBase();
    if (pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "%s, GetMsgCallBackBase Failed", pFunc);
        return FALSE;
    }
    // The brackets around pMsg->*pfnCall are required, since a function call binds tighter than
    // ->*. pParam is passed on without a null test here.
    if (!(pMsg->*pfnCall)(pParam))
    {
        Log_Write(LOG_LEVEL_ERR, "%s, %s Failed", pFunc, pMethod);
        return FALSE;
    }
    if (bLogSucc)
        Log_Write(LOG_LEVEL_DBG, "%s, %s SUCC", pFunc, pMethod);
    return TRUE;
}

} // namespace

BOOL Pellum_SetExceptionCallback(const PELLUM_EXCEPTION_CALLBACK_PARAM* pParam)
{
    // Registration passes TRUE, so a successful change of the callback leaves a debug line.
    return CallMsgBase("Pellum_SetExceptionCallback", "SetExceptionCallback",
                       &Ostrix::CMsgCallBackBase::SetExceptionCallback, pParam, TRUE);
}

BOOL Pellum_PostException(const PELLUM_EXCEPTION_PARAM* pParam)
{
    // Posting passes FALSE: a delivered exception adds no line, while a failed one is still logged
    // as an error.
    return CallMsgBase("Pellum_PostException", "PostException", &Ostrix::CMsgCallBackBase::PostException, pParam,
                       FALSE);
}

BOOL Pellum_SetModuleExceptionCallback(const PELLUM_MODULE_EXCEPTION_CALLBACK_PARAM* pParam)
{
    // Follows the same path as Pellum_SetExceptionCallback, but with the module parameter type and
    // method.
    return CallMsgBase("Pellum_SetModuleExceptionCallback", "SetModuleExceptionCallback",
                       &Ostrix::CMsgCallBackBase::SetModuleExceptionCallback, pParam, TRUE);
}

BOOL Pellum_PostModuleException(const PELLUM_MODULE_EXCEPTION_PARAM* pParam)
{
    return CallMsgBase("Pellum_PostModuleException", "PostException",
                       &Ostrix::CMsgCallBackBase::PostModuleException, pParam, FALSE);
}
