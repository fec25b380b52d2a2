// Root classes of the core: objects and private parts that live in the
// memory pools (pool index >= 0) or on the core heap (negative index).
#pragma once

#include <cstddef>
#include <new>

#include "zem_types.h"

namespace Ostrix {

// Root of every private part. The record attached to each CObjectBase is one
// of these too.
class CObjectBasePrivate
{
public:
    CObjectBasePrivate();
    virtual ~CObjectBasePrivate();

    // poolIndex >= 0: a block of that pool, else the core heap. NULL on failure.
    static void* operator new(size_t size, i32 poolIndex) noexcept;
    // Runs the destructor, then gives the block back where it came from.
    static void  operator delete(CObjectBasePrivate* p, std::destroying_delete_t);
    // Used only when a constructor ends by an exception.
    static void  operator delete(void* p, i32 poolIndex);
    // Refused: a pool index is required. NULL.
    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) = delete;
    static void  operator delete[](void* p) = delete;

    u32 bObjectFromPool;  // in an attached record: its object came from a pool
    u32 bSelfFromPool;    // this record's own block came from a pool (1), the
                          // heap (0), or it sits in its object's heap block
                          // (OBJECT_RECORD_IN_OBJECT)
};

// bSelfFromPool of a record placed behind its heap object, in the same block.
const u32 OBJECT_RECORD_IN_OBJECT = 2;

// Root of the core's public classes. The class allocation attaches a
// CObjectBasePrivate record that says where the object's block came from.
class CObjectBase
{
public:
    CObjectBase();
    virtual ~CObjectBase();

    // poolIndex >= 0: a block of that pool and a record from the object-record
    // pool; else one core heap block with the record behind the object. NULL
    // on failure; never throws.
    static void* operator new(size_t size, i32 poolIndex) noexcept;
    // Runs the destructor, deletes the attached record and gives the block back.
    static void  operator delete(CObjectBase* p, std::destroying_delete_t);
    // Used only when a constructor ends by an exception.
    static void  operator delete(void* p, i32 poolIndex);
    // Refused: a pool index is required. NULL.
    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) = delete;
    static void  operator delete[](void* p) = delete;

    CObjectBasePrivate* GetObjectPrivate() const { return m_pObjectPrivate; }

private:
    CObjectBasePrivate* m_pObjectPrivate;
};

} // namespace Ostrix

// Pool index of a default pool class kept by the core's global object; -1 when
// pools are off or the class has no pool.
i32 Object_GetClassPoolIndex(i32 enumDefaultMemPool);
