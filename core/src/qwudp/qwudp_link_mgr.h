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
    // Condition: the address of a QWUDP_CREATE_RECORD.
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
    // Member pool block: the larger of a connection and a stream link.
    virtual void GetMemoryPoolParam(u32* pdwMaxMemberSize, u32* pdwOnceAllocCount, u32* pdwMaxAllocCount,
                                    u32* pbReleaseOnEmpty, i32* piReleaseInterval);

    // Creates and starts a member from a QWUDP_CREATE_RECORD: its handle, or -1
    // (also while the core stops).
    i32  Create(void* pCreateRecord);
    // Stops and deletes a member under its slot's exclusive lock.
    BOOL Destroy(i32 iQWUDPHandle);
    // Destroys every member still open: the core's stop, while this manager
    // is still the one its members find.
    void DestroyAll();

    i32 GetCmdPoolIndex() { return m_nClassQWUdpCommandMemPoolIndex; }

private:
    i32  m_nClassQWUdpCommandMemPoolIndex;
    BOOL m_bCreatedPool;
};

// The one manager of the layer (made on first use), or NULL. The layer's own
// threads find it for as long as it is published: the core's stop joins
// them before it unpublishes it, while other threads are refused from the
// stop's start.
CQWUDPLinkMgr* QWUDP_GetLinkMgr();
// Marks the calling thread as one of the layer's own (QWUDP_Thread_Create).
void QWUDP_MarkLayerThread();

} // namespace Ostrix
