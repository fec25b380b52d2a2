// TFTP server manager: makes the sessions with the manager's timer proxy.
#include "tftp/tftp_mgr.h"

#include <cstring>

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_threads_links.h"
#include "timer_proxy.h"
#include "tftp/tftp_server_session.h"

namespace Ostrix {

CTFTPServerMgr::~CTFTPServerMgr()
{
    if (m_iTimerProxyID != -1) {
        Pellum_DestroryTimerProxy(m_iTimerProxyID);
        m_iTimerProxyID = -1;
    }
}

BOOL CTFTPServerMgr::CheckResource()
{
    if (m_iTimerProxyID != -1) {
        return TRUE;
    }
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = LANYX_TFTP_PROXY_MEMBERS;
    stParam.dwInterval = LANYX_TFTP_PROXY_INTERVAL;
    m_iTimerProxyID = Pellum_CreateTimerProxy(&stParam);
    return m_iTimerProxyID != -1;
}

CMemberBase* CTFTPServerMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CTFTPServerSession* p = new (GetMemPoolIndex()) CTFTPServerSession(m_iTimerProxyID);
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "new tftp session exception!!");
    return p;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(TFTPServerMgr, Ostrix::CTFTPServerMgr, LANYX_CAP_TFTP_SERVER)
