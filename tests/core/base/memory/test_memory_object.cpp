// Object base and pooled allocation over the core's global pools.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/global/core_global_ctrl.h"
#include "member_mgr_base.h"
#include "base/memory/memory_mgr.h"
#include "object_base.h"

using Ostrix::CMemoryMgr;
using Ostrix::CObjectBase;
using Ostrix::CObjectBasePrivate;

namespace {

// Raised only by constructors that get past the throw, so an unchanged value shows that no object
// was built.
int g_iConstructed = 0;

class CTestObject : public CObjectBase
{
public:
    explicit CTestObject(bool bThrow = false)
    {
        if (bThrow)
        {
            throw std::runtime_error("constructor failed");
        }
        ++g_iConstructed;
        std::memset(m_byData, 0xA5, sizeof(m_byData));
    }
    u8 m_byData[100];
};

class CTestPrivate : public CObjectBasePrivate
{
public:
    u64 m_qwValue = 42;
};

// Reads the pool index stored in the four bytes right before the payload. p must therefore be the
// start of a block that has such a header; memcpy avoids an aliasing problem.
i32 HeaderOf(const void* p)
{
    i32 n = 0;
    std::memcpy(&n, (const u8*)p - 4, 4);
    return n;
}

// A pool that has not been built yet has no object to ask and counts as 0 units in use.
u32 InUse(i32 iIndex)
{
    Ostrix::CMemPool* pPool = GetMemoryMgr()->GetMemPool(iIndex);
    return pPool != nullptr ? pPool->GetActualUse() : 0;
}

class ObjectBase : public ::testing::Test
{
protected:
    // The global pools come first because the record pool's index is looked up among them. The
    // test's own pool has units the size of CTestObject, so other types put into it must not be
    // larger.
    void SetUp() override
    {
        ASSERT_TRUE(GetCoreGlobalCtrl()->IsUseMemPool());
        ASSERT_NE(nullptr, GetMemoryMgr());
        ASSERT_TRUE(GetCoreGlobalCtrl()->CreateGlobalMemoryPool());
        m_iRecordPool = Object_GetClassPoolIndex(MEMPOOL_CLASS_OBJECT_RECORD);
        ASSERT_GE(m_iRecordPool, 0);
        m_iPool = GetMemoryMgr()->CreateMemoryPool(sizeof(CTestObject), 16, 0, 0, 0);
        ASSERT_GE(m_iPool, 0);
    }
    void TearDown() override
    {
        GetMemoryMgr()->ReleaseMemoryPool(m_iPool);
        GetCoreGlobalCtrl()->ReleaseGlobalMemoryPool();
    }
    i32 m_iRecordPool = -1;
    i32 m_iPool = -1;
};

} // namespace

TEST_F(ObjectBase, PooledObjectReturnsBothBlocks)
{
    // The placement argument is a pool index. One new-expression takes two blocks, the object from
    // m_iPool and its record from the record pool, and one delete must return both.
    CTestObject* p = new (m_iPool) CTestObject;
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(m_iPool, HeaderOf(p));
    EXPECT_EQ(0u, (uintptr_t)p % 16);
    CObjectBasePrivate* pRecord = p->GetObjectPrivate();
    ASSERT_NE(nullptr, pRecord);
    EXPECT_EQ(1u, pRecord->bObjectFromPool);
    EXPECT_EQ(1u, pRecord->bSelfFromPool);
    EXPECT_EQ(m_iRecordPool, HeaderOf(pRecord));
    EXPECT_EQ(1u, InUse(m_iPool));
    EXPECT_EQ(1u, InUse(m_iRecordPool));
    EXPECT_EQ(0xA5, p->m_byData[99]);
    delete p;
    EXPECT_EQ(0u, InUse(m_iPool));
    EXPECT_EQ(0u, InUse(m_iRecordPool));
}

TEST_F(ObjectBase, HeapObjectAndPlainAllocation)
{
    CTestObject* p = new (-1) CTestObject;
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, p->GetObjectPrivate());
    EXPECT_EQ(0u, p->GetObjectPrivate()->bObjectFromPool);
    // The record sits in the object's own block, right behind it.
    EXPECT_EQ(Ostrix::OBJECT_RECORD_IN_OBJECT, p->GetObjectPrivate()->bSelfFromPool);
    // The record starts less than 16 bytes after the object's end, which leaves room only for
    // alignment padding. The record pool must therefore stay unused.
    EXPECT_GE((const char*)p->GetObjectPrivate(), (const char*)p + sizeof(CTestObject));
    EXPECT_LT((const char*)p->GetObjectPrivate(), (const char*)p + sizeof(CTestObject) + 16);
    EXPECT_EQ(0u, InUse(m_iRecordPool));
    delete p;  // both blocks go back to the heap (the sanitizer checks it)

    // Plain allocation is refused (the allocation function itself: a plain
    // new-expression has no deallocation function for a throwing constructor).
    int before = g_iConstructed;
    EXPECT_EQ(nullptr, CTestObject::operator new(sizeof(CTestObject)));
    EXPECT_EQ(nullptr, CTestPrivate::operator new(sizeof(CTestPrivate)));
    EXPECT_EQ(before, g_iConstructed);
    // An object without a record (not made by the class allocation) is not freed.
    CTestObject onStack;
    EXPECT_EQ(nullptr, onStack.GetObjectPrivate());
}

TEST_F(ObjectBase, PrivatePartKeepsItsPool)
{
    i32 iClass1 = Object_GetClassPoolIndex(MEMPOOL_CLASS_PRIVATE_LARGE);
    ASSERT_GE(iClass1, 0);
    CTestPrivate* p = new (iClass1) CTestPrivate;
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1u, p->bSelfFromPool);
    EXPECT_EQ(42u, p->m_qwValue);
    EXPECT_EQ(1u, InUse(iClass1));
    delete p;
    EXPECT_EQ(0u, InUse(iClass1));

    // Index -1 means the heap, so the flag is 0 and delete must not look for a pool.
    CTestPrivate* h = new (-1) CTestPrivate;
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0u, h->bSelfFromPool);
    delete h;
}

TEST_F(ObjectBase, NoRecordMeansNoObject)
{
    // Use up the record pool.
    std::vector<void*> records;
    // Takes records until the pool refuses. The count checked below, 0x14000 or 81920, is the
    // pool's full capacity.
    for (;;)
    {
        void* r = GetMemoryMgr()->NewMemory(sizeof(CObjectBasePrivate), m_iRecordPool);
        if (r == nullptr)
        {
            break;
        }
        records.push_back(r);
    }
    ASSERT_EQ(0x14000u, records.size());
    int before = g_iConstructed;
    // The object block can be had but its record cannot, so the allocation returns null and the
    // new-expression skips the constructor. The block already taken must go back, or each failed
    // attempt would leak a unit.
    EXPECT_EQ(nullptr, new (m_iPool) CTestObject);
    EXPECT_EQ(before, g_iConstructed);
    EXPECT_EQ(0u, InUse(m_iPool)) << "the object block was given back";
    for (void* r : records)
    {
        GetMemoryMgr()->DelMemory(r);
    }
    CTestObject* p = new (m_iPool) CTestObject;
    EXPECT_NE(nullptr, p);
    delete p;
}

TEST_F(ObjectBase, ThrowingConstructorGivesBlocksBack)
{
    // When a constructor throws, the language calls the operator delete that matches the placement
    // arguments. That call has to return both the object block and the record.
    EXPECT_THROW(new (m_iPool) CTestObject(true), std::runtime_error);
    EXPECT_EQ(0u, InUse(m_iPool));
    EXPECT_EQ(0u, InUse(m_iRecordPool));
    EXPECT_THROW(new (-1) CTestObject(true), std::runtime_error);
}

TEST_F(ObjectBase, MemberPrivatePartFromClassZero)
{
    struct CMember : public Ostrix::CMemberBase
    {
    };
    i32 iClass0 = Object_GetClassPoolIndex(MEMPOOL_CLASS_PRIVATE_SMALL);
    ASSERT_GE(iClass0, 0);
    // The starting count is kept so that the test checks only the change. Building the member adds
    // one private part, and deleting it must bring the count back.
    u32 before = InUse(iClass0);
    CMember* p = new (m_iPool) CMember;
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->CheckResource());
    EXPECT_EQ(before + 1, InUse(iClass0));
    delete p;
    EXPECT_EQ(before, InUse(iClass0));
}
