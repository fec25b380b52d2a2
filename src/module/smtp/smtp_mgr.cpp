// SMTP client session table: makes the sessions; the family's entry in the family table.
#include "smtp/smtp_mgr.h"

#include "log_write.h"
#include "pellum_startup.h"
#include "smtp/smtp_client_session.h"

namespace Ostrix {

CMemberBase* CSmtpClientMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    return CheckNewSession(new (-1) CSmtpClientSession(),
                           "CSmtpClientMgr::NewMemoryObject, new CSmtpClientSession Failed");
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(SmtpClientMgr, Ostrix::CSmtpClientMgr, LANYX_CAP_SMTP_CLIENT)
