// TFTP server manager: makes the sessions with the manager's timer proxy.
#include "tftp/tftp_server_mgr.h"

#include "log_write.h"
#include "tftp/tftp_server_session.h"

namespace Ostrix {

CMemberBase* CTFTPServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CTFTPServerSession* p = new (GetMemPoolIndex()) CTFTPServerSession(m_iTimerProxyID);
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "new tftp session exception!!");
    return p;
}

} // namespace Ostrix
