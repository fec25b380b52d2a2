// Building blocks of the UDTP service: intrusively counted objects, the
// guarded smart pointer over them and the process-wide singleton.
#pragma once

#include <atomic>
#include <new>

#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class shared_object
{
public:
    shared_object() : m_dwRef(0), m_bDestroyed(0) {}
    virtual ~shared_object() = default;
    shared_object(const shared_object&) = delete;
    shared_object& operator=(const shared_object&) = delete;

    void AddRef();
    // The last release deletes the object unless bKeep is set or it was
    // deleted through a release before.
    void Release(BOOL bKeep = FALSE);
    u32  RefCount() const { return m_dwRef.load(); }

private:
    std::atomic<u32> m_dwRef;
    std::atomic<u8>  m_bDestroyed;
};

// Holds one reference; its own lock makes copying from it and assigning to
// it safe between threads.
template <class T>
class smartptr
{
public:
    smartptr() : m_p(nullptr) {}
    explicit smartptr(T* p) : m_p(p)
    {
        if (m_p != nullptr)
            m_p->AddRef();
    }
    smartptr(const smartptr& rOther) : m_p(rOther.Take()) {}
    ~smartptr()
    {
        if (m_p != nullptr)
            m_p->Release();
    }
    smartptr& operator=(const smartptr& rOther)
    {
        if (this == &rOther)
            return *this;
        T* pNew = rOther.Take();
        m_lock.lock();
        T* pOld = m_p;
        m_p = pNew;
        m_lock.unlock();
        if (pOld != nullptr)
            pOld->Release();
        return *this;
    }
    bool IsNull() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }

private:
    // A new reference to the held object, under this pointer's lock.
    T* Take() const
    {
        m_lock.lock();
        T* p = m_p;
        if (p != nullptr)
            p->AddRef();
        m_lock.unlock();
        return p;
    }

    T* m_p;
    mutable zem::zem_mutex m_lock;
};

// One instance per type, made on first use.
template <class T>
class singleton
{
public:
    virtual ~singleton() = default;

    static T* instance()
    {
        T* p = s_pInstance.load(std::memory_order_acquire);
        if (p != nullptr)
            return p;
        Lock().lock();
        p = s_pInstance.load(std::memory_order_relaxed);
        if (p == nullptr)
        {
            p = new (std::nothrow) T();
            s_pInstance.store(p, std::memory_order_release);
        }
        Lock().unlock();
        return p;
    }

private:
    static zem::zem_mutex& Lock()
    {
        static zem::zem_mutex s_lock;
        return s_lock;
    }
    static inline std::atomic<T*> s_pInstance{nullptr};
};

} // namespace Ostrix
