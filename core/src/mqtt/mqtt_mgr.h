// MQTT broker managers: listen sessions and server sessions.
#pragma once

#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {

class CMqttListenMgr : public CMemberMgrBase
{
public:
    explicit CMqttListenMgr(u32 dwTotalNum);
    virtual ~CMqttListenMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

class CMqttServerMgr : public CMemberMgrBase
{
public:
    explicit CMqttServerMgr(u32 dwTotalNum);
    virtual ~CMqttServerMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

private:
    BOOL m_bInitSucc;
};

} // namespace Ostrix
