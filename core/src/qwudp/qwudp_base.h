// Reliable-UDP member base class and the layer's two scoped locks.
#pragma once

#include "member_mgr_base.h"
#include "qwudp/qwudp_types.h"
#include "zem_addr.h"
#include "zem_mutex.h"

namespace Ostrix {

class CQWUDPLinkMgr;

// Abstract member of the QWUDP table; the defaults answer "not supported".
class CQWUdpBase : public CMemberBase
{
public:
    CQWUdpBase();
    virtual ~CQWUdpBase();

    virtual BOOL CheckResource() override;
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  ShutDown(i32 iHow);
    virtual BOOL Bind(QWUDP_SOCK_ADDR* pAddr);
    virtual BOOL ConnectRemote(QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut);
    virtual BOOL Listen(void* pUserData, QWUDP_RECV_DATA_CB fnRecvCB);
    virtual BOOL SendFin();
    virtual i32  SendTo(const void* pBuf, i32 iBufLen, QWUDP_SOCK_ADDR* pAddr, u32 nTimeOut);
    virtual BOOL SetSockBuffSize(i32 iSndBuffSize, i32 iRcvBuffSize);
    virtual i32  Reserved(u32 dwArg1, u32 dwArg2);
    virtual void SetAcceptIndex(i32 iIndex);
    virtual i32  GetFatherLink();
    virtual i32  RecvFrom(void* pBuf, i32 iBufLen, ZEM_ADDR_T* pAddr, u32 nTimeOut);
    virtual ZEM_SOCKET GetSocket() = 0;
    virtual BOOL CloseChildLink(i32 iQWUDPHandle);
};

// Scoped shared lock of one slot of the QWUDP table.
class CRWGuard
{
public:
    explicit CRWGuard(i32 iQWUDPHandle);
    virtual ~CRWGuard();
    BOOL IsLocked() const { return m_bLocked; }

private:
    // The manager the lock was taken through: it is released through the
    // same one, whatever a later look-up would find.
    CQWUDPLinkMgr* m_pMgr;
    i32  m_iQWUDPHandle;
    BOOL m_bLocked;
};

// The member of a handle as class T, or NULL (free slot or another class);
// the caller holds the slot's lock.
template <typename T> T* QWUDP_GetMember(i32 iQWUDPHandle);

} // namespace Ostrix

#include "qwudp/qwudp_link_mgr.h"

namespace Ostrix {

template <typename T> T* QWUDP_GetMember(i32 iQWUDPHandle)
{
    CQWUDPLinkMgr* pMgr = QWUDP_GetLinkMgr();
    if (pMgr == nullptr || iQWUDPHandle < 0 || iQWUDPHandle >= QWUDP_MAX_HANDLE)
        return nullptr;
    return dynamic_cast<T*>(pMgr->GetMember(iQWUDPHandle));
}

} // namespace Ostrix
