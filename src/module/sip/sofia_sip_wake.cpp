// The service loop's wait on the library's root and the wake-up that ends it
// from another thread (a message to the root's task, which the library's
// port delivers through its own mailbox).
#include <algorithm>

#include "sip/sofia_sip_interface.h"

namespace {

#define SOFIA_WAKE_FN(idx, fn) reinterpret_cast<decltype(&::fn)>(SofiaWakeEntry(idx))

// The message only ends the wait: what it woke the loop for runs after.
void WakeNothing(su_root_magic_t*, su_msg_r, su_msg_arg_t*)
{
}

} // namespace

namespace Ostrix {

void CSofiaSipInterface::SipWait(u32 dwMs, u32 dwStepMs)
{
    if (m_dwLoaded == 0 || m_pRoot == nullptr)
    {
        LoadedOrError("CSofiaSipInterface::SipWait");
        return;
    }
    auto pfnStep = SOFIA_WAKE_FN(SOFIA_K_SU_ROOT_STEP, su_root_step);
    if (pfnStep == nullptr || SofiaWakeEntry(SOFIA_K_SU_MSG_SEND) == nullptr)
    {
        SipSleep(std::min(dwMs, dwStepMs));
        return;
    }
    pfnStep(m_pRoot, (su_duration_t)std::min(dwMs, (u32)0x7FFFFFFF));
}

BOOL CSofiaSipInterface::SipWake()
{
    auto pfnTask = SOFIA_WAKE_FN(SOFIA_K_SU_ROOT_TASK, su_root_task);
    auto pfnCreate = SOFIA_WAKE_FN(SOFIA_K_SU_MSG_CREATE, su_msg_create);
    auto pfnSend = SOFIA_WAKE_FN(SOFIA_K_SU_MSG_SEND, su_msg_send);
    auto* pNull = static_cast<const _su_task_t*>(SofiaWakeEntry(SOFIA_K_SU_TASK_NULL));
    if (m_pRoot == nullptr || pfnTask == nullptr || pfnCreate == nullptr || pfnSend == nullptr || pNull == nullptr)
        return FALSE;
    su_msg_r msg = {nullptr};
    if (pfnCreate(msg, pfnTask(m_pRoot), pNull, &WakeNothing, 0) != 0)
        return FALSE;
    return pfnSend(msg) == 0 ? TRUE : FALSE;
}

} // namespace Ostrix
