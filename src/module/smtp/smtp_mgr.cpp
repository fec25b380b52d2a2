// SMTP client session table: makes the sessions; the family's entry in the family table.
#include "smtp/smtp_mgr.h"

#include "log_write.h"
#include "pellum_startup.h"
#include "smtp/smtp_client_session.h"

namespace Ostrix {

CMemberBase* CSmtpClientMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CSmtpClientSession* p = new (-1) CSmtpClientSession();
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CSmtpClientMgr::NewMemoryObject, new CSmtpClientSession Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(SmtpClientMgr, Ostrix::CSmtpClientMgr, LANYX_CAP_SMTP_CLIENT)
