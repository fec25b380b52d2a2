// Secure-link managers: listen sessions and server sessions over QWUDP.
#pragma once

#include "member_mgr_base.h"
#include "securelink/secure_link_types.h"
#include "server_link_cond.h"
#include "zem_types.h"

namespace Ostrix {

class CSecureLinkListenMgr : public CMemberMgrBase
{
public:
    explicit CSecureLinkListenMgr(u32 dwTotalNum);
    virtual ~CSecureLinkListenMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(SECURE_CREATE_PARAM* pParam);
    BOOL Destroy(i32 iSecureListenHandle);
};

class CSecureServerLinkMgr : public CMemberMgrBase
{
public:
    explicit CSecureServerLinkMgr(u32 dwTotalNum);
    virtual ~CSecureServerLinkMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(SECURE_SERVER_LINK_PARAM* pLinkParam);
    BOOL Destroy(i32 iSecureHandle);
    // TRUE while the session is neither keyed nor has delivered anything.
    BOOL IsHalfOpen(i32 iSecureHandle);
    // ENUM_PROCDATA_STATUS of the session's InputData under its slot's read lock.
    i32  InputData(i32 iSecureHandle, SERVER_LINK_MSG* pRecvData, u32 dwRes);
    BOOL SetDataCB(i32 iSecureHandle, SECURE_RECV_DATA_CB fnDataCB);
    BOOL ForceStopByLinkHandle(i32 iSecureListenHandle);
    // The session's connection went with its endpoint (listener stop).
    void ForgetQWUDP(i32 iSecureHandle);

private:
    BOOL m_bInitSucc;
};

} // namespace Ostrix
