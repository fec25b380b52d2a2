// Reference counts of the UDTP building blocks.
#include "udtp/udtp_shared.h"

namespace Ostrix {

void shared_object::AddRef()
{
    m_dwRef.fetch_add(1, std::memory_order_relaxed);
}

void shared_object::Release(BOOL bKeep)
{
    if (m_dwRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (bKeep)
        return;
    if (m_bDestroyed.exchange(1) != 0)
        return;
    delete this;
}

} // namespace Ostrix
