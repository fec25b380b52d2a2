// Secure-link managers: listen sessions and server sessions over QWUDP.
#pragma once

#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {

class CSecureLinkListenMgr : public CMemberMgrBase
{
public:
    explicit CSecureLinkListenMgr(u32 dwTotalNum);
    virtual ~CSecureLinkListenMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

class CSecureServerLinkMgr : public CMemberMgrBase
{
public:
    explicit CSecureServerLinkMgr(u32 dwTotalNum);
    virtual ~CSecureServerLinkMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

private:
    BOOL m_bInitSucc;
};

} // namespace Ostrix
