// Wait contexts of the UDTP download tasks.
#include "udtp/udtp_context.h"

#include "log_write.h"
#include "zem_sync.h"

namespace Ostrix {

CContext::CContext(const std::string& strKey) : m_strKey(strKey), m_iResult(0), m_hEvent(0), m_bPending(FALSE) {}

CContext::~CContext()
{
    if (m_hEvent != 0)
        ZEM_EventDestroy(m_hEvent);
}

void CContext::Notify(i32 iResult)
{
    m_lock.lock();
    m_iResult = iResult;
    m_bPending = TRUE;
    if (m_hEvent != 0)
        ZEM_EventSet(m_hEvent);
    m_lock.unlock();
}

i32 CContext::Wait(u32 dwMilliseconds)
{
    m_lock.lock();
    if (m_bPending)
    {
        m_bPending = FALSE;
        i32 iResult = m_iResult;
        m_lock.unlock();
        return iResult;
    }
    if (m_hEvent != 0)
        ZEM_EventDestroy(m_hEvent);
    m_hEvent = ZEM_EventCreate(FALSE);
    ZEM_HANDLE hEvent = m_hEvent;
    m_lock.unlock();
    if (hEvent == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "create event failed");
        return UDTP_WAIT_NO_EVENT;
    }
    // Only this wait replaces or closes the event, so it stays valid here.
    ZEM_EventWait(hEvent, dwMilliseconds);
    m_lock.lock();
    i32 iResult = UDTP_WAIT_TIMEOUT;
    if (m_bPending)
    {
        m_bPending = FALSE;
        iResult = m_iResult;
    }
    m_lock.unlock();
    if (iResult == UDTP_WAIT_TIMEOUT)
        Log_Write(LOG_LEVEL_DBG, "Wait timeout, Seq:%s, nMills:%d", m_strKey.c_str(), dwMilliseconds);
    return iResult;
}

smartptr<CContext> CContexMgr::Find(const std::string& strKey)
{
    m_lock.lock();
    smartptr<CContext> ctx;
    auto it = m_mapContext.find(strKey);
    if (it != m_mapContext.end())
        ctx = it->second;
    m_lock.unlock();
    return ctx;
}

i32 CContexMgr::Add(const smartptr<CContext>& ctx)
{
    if (ctx.IsNull())
        return -1;
    m_lock.lock();
    m_mapContext.emplace(ctx->GetKey(), ctx);
    m_lock.unlock();
    return 0;
}

i32 CContexMgr::Remove(const std::string& strKey)
{
    return Remove(strKey, nullptr);
}

i32 CContexMgr::Remove(const std::string& strKey, const CContext* pContext)
{
    smartptr<CContext> gone;  // released after the lock
    m_lock.lock();
    i32 iRet = -1;
    auto it = m_mapContext.find(strKey);
    if (it != m_mapContext.end() && (pContext == nullptr || it->second.get() == pContext))
    {
        gone = it->second;
        m_mapContext.erase(it);
        iRet = 0;
    }
    m_lock.unlock();
    return iRet;
}

} // namespace Ostrix
