// UDTP server table.
#include "udtp/udtp_mgr.h"

#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "udtp/udtp_file_mgr.h"
#include "udtp/udtp_server.h"

namespace Ostrix {

CUdtpMgr::CUdtpMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum)
{
    CFileMgr* pFileMgr = CFileMgr::instance();
    if (pFileMgr != nullptr)
        pFileMgr->Start();
}

CUdtpMgr::~CUdtpMgr()
{
    CFileMgr* pFileMgr = CFileMgr::instance();
    if (pFileMgr != nullptr)
        pFileMgr->Stop();
}

CMemberBase* CUdtpMgr::NewMemoryObject(uintptr_t dwCond)
{
    if (RejectNullCond(dwCond, "CUdtpMgr::NewMemoryObject, pCond == NULL"))
        return nullptr;
    CUdtpServer* p = new (-1) CUdtpServer();
    if (p == nullptr)
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    return p;
}

} // namespace Ostrix

LANYX_DEFINE_FAMILY_MGR(UdtpMgr, Ostrix::CUdtpMgr, LANYX_CAP_UDTP)
