// Session table shared by the exported families, and the descriptors that
// register a family's entries in the frame's family table.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "lanyxglobal.h"
#include "log_write.h"
#include "member_mgr_base.h"
#include "pellum_startup.h"
#include "zem_types.h"

namespace Ostrix {

// Member table of one family's sessions; the library's global control object
// creates it on the family's first call and deletes it at the last release.
// By default the table makes no object of its own: the family allocates its
// sessions and registers them (AllocIndex). A family whose table makes its
// sessions (AllocIndex2) overrides NewMemoryObject.
class CFamilySessionMgr : public CMemberMgrBase
{
public:
    explicit CFamilySessionMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}
    ~CFamilySessionMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override { return nullptr; }

protected:
    // NewMemoryObject's check of its creation record: a null dwCond logs
    // pszNullLog, sets OSTRIX_ERR_INVALID_PARAM and gives TRUE (make nothing).
    static BOOL RejectNullCond(uintptr_t dwCond, const char* pszNullLog)
    {
        if (dwCond != 0)
            return FALSE;
        Log_Write(LOG_LEVEL_ERR, "%s", pszNullLog);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return TRUE;
    }

    // NewMemoryObject's result: a session that could not be made (pObj NULL)
    // logs pszFailLog and sets OSTRIX_ERR_RESOURCE.
    static CMemberBase* CheckNewSession(CMemberBase* pObj, const char* pszFailLog)
    {
        if (pObj == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "%s", pszFailLog);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        }
        return pObj;
    }
};

// Creator and destroyer of a manager entry: a table of dwCapacity members,
// kept only when its CheckResource passes (last error 41 otherwise).
template <class Mgr>
void* LanyxCreateFamilyMgr(u32 dwCapacity)
{
    Mgr* pMgr = new (std::nothrow) Mgr(dwCapacity);
    if (pMgr != nullptr && !pMgr->CheckResource())
    {
        delete pMgr;
        pMgr = nullptr;
    }
    if (pMgr == nullptr)
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    return pMgr;
}

template <class Mgr>
void LanyxDestroyFamilyMgr(void* pObj)
{
    delete static_cast<Mgr*>(pObj);
}

// Creator and destroyer of an entry-point table: a zero-filled plain record
// (no last error when it cannot be made), freed as raw storage.
template <class Rec>
void* LanyxCreateFamilyRecord(u32)
{
    static_assert(std::is_trivial_v<Rec>, "an entry-point table is a plain record");
    void* pMem = ::operator new(sizeof(Rec), std::nothrow);
    if (pMem != nullptr)
        memset(pMem, 0, sizeof(Rec));
    return pMem;
}

inline void LanyxDestroyFamilyRecord(void* pObj)
{
    ::operator delete(pObj);
}

// A family's descriptor of its manager Mgr, on line eId of the family table
// (named pszName there).
template <class Mgr>
constexpr LANYX_FAMILY_DESC LanyxFamilyMgrDesc(const char* pszName, LANYX_FAMILY_ID eId, u32 dwCapacity)
{
    static_assert(std::is_base_of_v<CFamilySessionMgr, Mgr>, "a family's manager is a CFamilySessionMgr");
    return LANYX_FAMILY_DESC{pszName, eId, dwCapacity, &LanyxCreateFamilyMgr<Mgr>, &LanyxDestroyFamilyMgr<Mgr>};
}

// A family's descriptor of an entry-point table Rec.
template <class Rec>
constexpr LANYX_FAMILY_DESC LanyxFamilyRecordDesc(const char* pszName, LANYX_FAMILY_ID eId)
{
    return LANYX_FAMILY_DESC{pszName, eId, 0, &LanyxCreateFamilyRecord<Rec>, &LanyxDestroyFamilyRecord};
}

// The entry of a family's descriptor, made on first use; NULL when the library
// is not started or the entry could not be made.
template <class T>
T* LanyxFamilyEntry(const LANYX_FAMILY_DESC& rDesc)
{
    return static_cast<T*>(GetUtilsGlobalCtrl()->GetFamilyObject(rDesc));
}

} // namespace Ostrix

// Declares a family's plain manager Ostrix::C<Name> (a CFamilySessionMgr whose
// NewMemoryObject, defined in the family's <family>_mgr.cpp, makes the
// sessions) and its accessor Get<Name>(), defined by LANYX_DEFINE_FAMILY_MGR.
#define LANYX_FAMILY_MGR_CLASS(Name)                                                       \
    namespace Ostrix {                                                                     \
    class C##Name : public CFamilySessionMgr                                               \
    {                                                                                      \
    public:                                                                                \
        using CFamilySessionMgr::CFamilySessionMgr;                                        \
        CMemberBase* NewMemoryObject(uintptr_t dwCond) override;                           \
    };                                                                                     \
    }                                                                                      \
    Ostrix::C##Name* Get##Name()

// Defines a family's descriptor of its manager and the manager's accessor
// Get<Name>() (declared in the family's <family>_mgr.h), for the line <Name>
// of the family table.
#define LANYX_DEFINE_FAMILY_MGR(Name, Type, Capacity)                                      \
    static constexpr Ostrix::LANYX_FAMILY_DESC s_st##Name##Desc =                          \
        Ostrix::LanyxFamilyMgrDesc<Type>(#Name, Ostrix::LANYX_FAMILY_##Name, Capacity);    \
    Type* Get##Name()                                                                      \
    {                                                                                      \
        return Ostrix::LanyxFamilyEntry<Type>(s_st##Name##Desc);                           \
    }

// The same for an entry-point table: Get<Name>() returns the record.
#define LANYX_DEFINE_FAMILY_RECORD(Name, Type)                                             \
    static constexpr Ostrix::LANYX_FAMILY_DESC s_st##Name##Desc =                          \
        Ostrix::LanyxFamilyRecordDesc<Type>(#Name, Ostrix::LANYX_FAMILY_##Name);           \
    Type* Get##Name()                                                                      \
    {                                                                                      \
        return Ostrix::LanyxFamilyEntry<Type>(s_st##Name##Desc);                           \
    }
