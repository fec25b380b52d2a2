// FTP upload session table: makes the sessions; the family's entry in the family table.
#include "ftp/ftp_mgr.h"

#include "log_write.h"
#include "pellum_startup.h"
#include "ftp/ftp_client_session.h"

namespace Ostrix {

CMemberBase* CFtpClientMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return CheckNewSession(new (-1) CFtpClientSession(),
                           "CFtpClientMgr::NewMemoryObject, new CFtpClientSession Failed");
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(FtpClientMgr, Ostrix::CFtpClientMgr, LANYX_CAP_FTP_CLIENT)
