// Reliable-UDP member base class and the layer's two scoped locks.
#include "qwudp/qwudp_base.h"

#include "qwudp/qwudp_link_mgr.h"

namespace Ostrix {

CQWUdpBase::CQWUdpBase() {}
CQWUdpBase::~CQWUdpBase() {}

BOOL CQWUdpBase::CheckResource() { return CMemberBase::CheckResource(); }
BOOL CQWUdpBase::Start(void* pParams) { return CMemberBase::Start(pParams); }
BOOL CQWUdpBase::Stop() { return CMemberBase::Stop(); }
i32  CQWUdpBase::ShutDown(i32) { return -1; }
BOOL CQWUdpBase::Bind(QWUDP_SOCK_ADDR*) { return FALSE; }
BOOL CQWUdpBase::ConnectRemote(QWUDP_SOCK_ADDR*, u32) { return FALSE; }
BOOL CQWUdpBase::Listen(void*, QWUDP_RECV_DATA_CB) { return FALSE; }
BOOL CQWUdpBase::SendFin() { return FALSE; }
i32  CQWUdpBase::SendTo(const void*, i32, QWUDP_SOCK_ADDR*, u32) { return 0; }
BOOL CQWUdpBase::SetSockBuffSize(i32, i32) { return FALSE; }
i32  CQWUdpBase::Reserved(u32, u32) { return 0; }
void CQWUdpBase::SetAcceptIndex(i32) {}
i32  CQWUdpBase::GetFatherLink() { return -1; }
i32  CQWUdpBase::RecvFrom(void*, i32, ZEM_ADDR_T*, u32) { return -1; }
BOOL CQWUdpBase::CloseChildLink(i32) { return TRUE; }

CRWGuard::CRWGuard(i32 iQWUDPHandle) : m_pMgr(QWUDP_GetLinkMgr()), m_iQWUDPHandle(iQWUDPHandle), m_bLocked(FALSE)
{
    if (m_pMgr != nullptr && iQWUDPHandle >= 0 && iQWUDPHandle < QWUDP_MAX_HANDLE)
        m_bLocked = m_pMgr->ReadLockMember(iQWUDPHandle);
}

CRWGuard::~CRWGuard()
{
    if (m_bLocked)
        m_pMgr->ReadUnlockMember(m_iQWUDPHandle);
}

} // namespace Ostrix
