// Memory pools switched off: no manager, every allocation on the core heap.
#include <gtest/gtest.h>

#include "base/global/core_global_ctrl.h"
#include "member_mgr_base.h"
#include "base/memory/memory_mgr.h"

namespace {

class CHeapMember : public Ostrix::CMemberBase
{
public:
    BOOL Start(void*) override { return TRUE; }
};

class CHeapMgr : public Ostrix::CMemberMgrBase
{
public:
    CHeapMgr() : CMemberMgrBase(8) { m_bPool = CreateMemoryPool(sizeof(CHeapMember), 16, 0, 0, 0); }
    Ostrix::CMemberBase* NewMemoryObject(uintptr_t) override { return new (GetMemPoolIndex()) CHeapMember; }
    BOOL m_bPool = FALSE;
};

void SetPools(u32 bNoMemPool)
{
    u32 block[65] = {bNoMemPool};
    ASSERT_TRUE(GetCoreGlobalCtrl()->SetInitConfig(ENUM_PELLUM_INIT_CFG_MEMPOOL, block));
}

} // namespace

TEST(MemoryPoolsOff, EverythingGoesToTheHeap)
{
    SetPools(1);
    EXPECT_FALSE(GetCoreGlobalCtrl()->IsUseMemPool());
    EXPECT_EQ(nullptr, GetMemoryMgr());
    EXPECT_EQ(-1, Object_GetClassPoolIndex(MEMPOOL_CLASS_OBJECT_RECORD));
    EXPECT_EQ(-1, Object_GetClassPoolIndex(MEMPOOL_CLASS_PRIVATE_SMALL));

    // A manager of its own refuses pools.
    Ostrix::CMemoryMgr mgr;
    EXPECT_EQ(-1, mgr.CreateMemoryPool(64, 8, 0, 0, 0));
    EXPECT_EQ(nullptr, mgr.NewMemory(8, 0));
    alignas(16) u8 byBlock[64] = {0};   // a block with room for a pool header
    EXPECT_TRUE(mgr.DelMemory(byBlock + 32));

    {
        CHeapMgr members;
        EXPECT_TRUE(members.m_bPool);
        EXPECT_EQ(-1, members.GetMemPoolIndex());
        i32 h = members.AllocIndex2(0, nullptr);
        ASSERT_EQ(0, h);
        Ostrix::CMemberBase* p = members.GetMember(h);
        ASSERT_NE(nullptr, p->GetObjectPrivate());
        EXPECT_EQ(0u, p->GetObjectPrivate()->bObjectFromPool);
        EXPECT_TRUE(p->CheckResource());
        EXPECT_TRUE(members.FreeIndex(h, TRUE));
        EXPECT_EQ(1, members.AllocIndex2(0, nullptr));
    }  // the live member is stopped and returned to the heap

    void* p = Memory_NewArray(64);
    ASSERT_NE(nullptr, p);
    Memory_DelArray(p);
    SetPools(0);
    EXPECT_TRUE(GetCoreGlobalCtrl()->IsUseMemPool());
}
