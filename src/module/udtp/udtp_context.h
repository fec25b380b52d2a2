// Wait contexts: how a download task waits for its client's answer, and the
// process-wide table that finds a task's context by its key.
#pragma once

#include <map>
#include <string>

#include "udtp/udtp_shared.h"
#include "zem_mutex.h"
#include "zem_types.h"

// Results of a wait.
#define UDTP_WAIT_RECV_ALL  200
#define UDTP_WAIT_RETRANS   206
#define UDTP_WAIT_TIMEOUT   258
#define UDTP_WAIT_NO_EVENT  (-1)

namespace Ostrix {

class CContext : public shared_object
{
public:
    explicit CContext(const std::string& strKey);
    ~CContext() override;

    // Stores the result and wakes a wait in progress; with none in progress
    // the next wait returns the result at once.
    void Notify(i32 iResult);
    i32  Wait(u32 dwMilliseconds);
    const std::string& GetKey() const { return m_strKey; }

private:
    std::string    m_strKey;
    i32            m_iResult;
    ZEM_HANDLE     m_hEvent;
    BOOL           m_bPending;
    zem::zem_mutex m_lock;
};

class CContexMgr : public singleton<CContexMgr>
{
public:
    smartptr<CContext> Find(const std::string& strKey);
    // -1 for an empty pointer; a key already present keeps its context.
    i32 Add(const smartptr<CContext>& ctx);
    // -1 when the key is absent.
    i32 Remove(const std::string& strKey);
    // Removes the key only while it still maps to pContext.
    i32 Remove(const std::string& strKey, const CContext* pContext);

private:
    zem::zem_mutex                            m_lock;
    std::map<std::string, smartptr<CContext>> m_mapContext;
};

} // namespace Ostrix
