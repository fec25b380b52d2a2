// Reliable-UDP link manager: the table of QWUDP members.
#pragma once

#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {

class CQWUDPLinkMgr : public CMemberMgrBase
{
public:
    explicit CQWUDPLinkMgr(u32 dwMaxCount);
    virtual ~CQWUDPLinkMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32 GetCmdPoolIndex() { return m_iCmdPoolIndex; }

private:
    i32 m_iCmdPoolIndex;
};

} // namespace Ostrix
