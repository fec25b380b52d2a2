// Time-consuming tests: per-step counts and average times, reported once per
// period on the manager's timer proxy.
#include "base/timer/time_consuming.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "timer_proxy.h"
#include "zem_string.h"

namespace Ostrix {

namespace {

// Entry point of the periodic report: Start registers it with the test as user data, and the proxy
// calls it on a pool thread while holding the slot's mutex. The return value does not end the
// registration, because Start sets byRemoveOnZero to 0; the slot is given up through Stop.
u32 ProxyCallBack(void* pUserData)
{
    if (pUserData == nullptr)
        return 0;
    static_cast<CTimeConsuming*>(pUserData)->Report();
    return 1;
}

} // namespace

CTimeConsuming::CTimeConsuming()
    : m_dwTagNum(0), m_dwSum{}, m_dwCount{}, m_dwUser(0), m_pName(nullptr), m_dwNameLen(0), m_iProxyID(-1)
{
}

// Frees the name but does not unregister. A registered test must go through Stop first, or the
// proxy would call Report on a deleted object.
CTimeConsuming::~CTimeConsuming()
{
    Reset();
}

// Leaves m_iProxyID alone; Stop handles it. With m_dwTagNum at 0, AddTag and AddTags refuse
// further samples.
void CTimeConsuming::Reset()
{
    m_dwTagNum = 0;
    for (u32 i = 0; i < TIME_CONSUMING_MAX_TAG; ++i)
    {
        m_dwSum[i].store(0u, std::memory_order_relaxed);
        m_dwCount[i].store(0u, std::memory_order_relaxed);
    }
    m_dwUser = 0;
    m_dwNameLen = 0;
    if (m_pName != nullptr)
    {
        Memory_DelArray(m_pName);
        m_pName = nullptr;
    }
}

BOOL CTimeConsuming::Start(void* pParams)
{
    TIME_CONSUMING_PARAM* p = static_cast<TIME_CONSUMING_PARAM*>(pParams);
    if (p == nullptr || p->pName == nullptr || p->dwUser == 0 || p->dwTagNum == 0 ||
        p->dwTagNum > TIME_CONSUMING_MAX_TAG)
        return FALSE;
    // Scans at most 256 bytes. A longer name yields 256, which exceeds the limit of 255 and is
    // refused without looking for its end.
    size_t nLen = strnlen(p->pName, TIME_CONSUMING_MAX_NAME + 1);
    if (nLen == 0 || nLen > TIME_CONSUMING_MAX_NAME)
        return FALSE;
    CTimeConsumingMgr* pMgr = GetTimeConsumingMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimeConsuming::Start, GetTimeConsumingMgr Failed");
        return FALSE;
    }
    char* pName = (char*)Memory_NewArray((u32)nLen + 1);
    if (pName == nullptr)
        return FALSE;
    // The test keeps its own copy, so the caller's string need not outlive this call.
    memcpy(pName, p->pName, nLen);
    pName[nLen] = '\0';
    m_pName = pName;
    m_dwNameLen = (u32)nLen;
    m_dwUser = p->dwUser;
    m_dwTagNum = p->dwTagNum;

    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    // The member index doubles as the proxy slot. The manager creates its proxy with its own
    // dwTotalNum, so each index has a slot and no two tests share one.
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.byRemoveOnZero = 0;
    stReg.pUserData = this;
    stReg.fnDataCallBack = ProxyCallBack;
    // Comes after the name and tag count are set, because Report may run on another thread once
    // the slot is filled.
    if (!Interim_RigisterTimerProxy(pMgr->GetProxyID(), &stReg))
    {
        m_dwTagNum = 0;
        Memory_DelArray(m_pName);
        m_pName = nullptr;
        m_dwNameLen = 0;
        return FALSE;
    }
    m_iProxyID = pMgr->GetProxyID();
    return TRUE;
}

BOOL CTimeConsuming::Stop()
{
    // The proxy of the registration is kept by the test: Stop also runs while the
    // manager itself is being deleted, when the global getter must not be asked.
    if (m_iProxyID < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimeConsuming::Stop, GetTimeConsumingMgr Failed");
        Reset();
        return FALSE;
    }
    // Must precede Reset. Unregistering takes the slot's mutex, so a report in progress on a pool
    // thread finishes before the name it reads is freed.
    Interim_UnRigisterTimerProxy(m_iProxyID, (u32)GetIndex());
    m_iProxyID = -1;
    Reset();
    return TRUE;
}

// iTag counts from 0, while the log counts from 1: tag 0 appears as Tag1.
BOOL CTimeConsuming::AddTag(i32 iTag, i32 iMs)
{
    if (iTag < 0 || (u32)iTag >= m_dwTagNum || iTag >= TIME_CONSUMING_MAX_TAG)
        return FALSE;
    m_dwSum[iTag].fetch_add((u32)iMs, std::memory_order_relaxed);
    m_dwCount[iTag].fetch_add(1u, std::memory_order_relaxed);
    return TRUE;
}

BOOL CTimeConsuming::AddTags(const i32* pMs, u32 dwNum)
{
    if (pMs == nullptr || dwNum == 0 || dwNum > m_dwTagNum)
        return FALSE;
    for (u32 i = 0; i < dwNum; ++i)
    {
        // A negative time marks a step that did not run. {12, -1, 30} adds to tags 0 and 2 and
        // leaves the sum and count of tag 1 unchanged.
        if (pMs[i] < 0)
            continue;
        m_dwSum[i].store(m_dwSum[i].load(std::memory_order_relaxed) + (u32)pMs[i], std::memory_order_relaxed);
        m_dwCount[i].store(m_dwCount[i].load(std::memory_order_relaxed) + 1u, std::memory_order_relaxed);
    }
    return TRUE;
}

void CTimeConsuming::Report()
{
    u32 dwAvg[TIME_CONSUMING_MAX_TAG] = {};
    u32 dwCnt[TIME_CONSUMING_MAX_TAG] = {};
    u32 dwTags = m_dwTagNum < TIME_CONSUMING_MAX_TAG ? m_dwTagNum : TIME_CONSUMING_MAX_TAG;
    for (u32 i = 0; i < dwTags; ++i)
    {
        u32 dwSum = m_dwSum[i].load(std::memory_order_relaxed);
        dwCnt[i] = m_dwCount[i].load(std::memory_order_relaxed);
        // Whole-number average, 0 for a tag without samples. Times of 10, 12 and 13 give 35 / 3 =
        // 11 and print as [3][11]ms.
        dwAvg[i] = dwCnt[i] != 0 ? dwSum / dwCnt[i] : 0;
        // Zeroed so that the next report covers its own period and not the whole run.
        m_dwSum[i].store(0u, std::memory_order_relaxed);
        m_dwCount[i].store(0u, std::memory_order_relaxed);
    }
    char szLine[TIME_CONSUMING_LINE_MAX + 1];
    ZEM_Strscpy(szLine, m_pName != nullptr ? m_pName : "", sizeof(szLine));
    size_t nLen = strlen(szLine);
    for (u32 i = 0; i < dwTags; ++i)
    {
        char szEntry[64];
        int n = snprintf(szEntry, sizeof(szEntry), ", Tag%d[%d][%d]ms", (i32)(i + 1), (i32)dwCnt[i], (i32)dwAvg[i]);
        // Keeps room for the terminator, which the copy below includes. An entry has at most 34
        // characters, so a 255-character name with 8 tags needs 527 of the 1023.
        if (n < 0 || nLen + (size_t)n > TIME_CONSUMING_LINE_MAX)
            break;
        memcpy(szLine + nLen, szEntry, (size_t)n + 1);
        nLen += (size_t)n;
    }
    Log_Write(LOG_LEVEL_DBG, "%s", szLine);
}

CTimeConsumingMgr::CTimeConsumingMgr(u32 dwTotalNum)
    : CMemberMgrBase(dwTotalNum), m_bProxyCreated(FALSE), m_iProxyID(-1)
{
    CTimerProxyMgr* pProxyMgr = GetTimerProxyMgr();
    if (pProxyMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimeConsumingMgr::CTimeConsumingMgr, GetTimerProxyMgr Failed");
        return;
    }
    TIMER_PROXY_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    stParam.dwTotalNum = dwTotalNum;
    stParam.dwInterval = TIME_CONSUMING_INTERVAL_MS;
    stParam.fnGetInterval = nullptr;
    stParam.byThreadNum = 1;
    // Without the keep flag the proxy's exchange thread starts with the first registered test and
    // ends with the last.
    stParam.byKeepThread = 0;
    m_iProxyID = pProxyMgr->CreateProxy(&stParam);
    // A negative ID means no proxy was made; CheckResource then reports the manager as unusable.
    m_bProxyCreated = (m_iProxyID >= 0);
}

CTimeConsumingMgr::~CTimeConsumingMgr()
{
    if (m_iProxyID >= 0)
    {
        CTimerProxyMgr* pProxyMgr = GetTimerProxyMgr();
        if (pProxyMgr == nullptr)
            Log_Write(LOG_LEVEL_ERR, "CTimeConsumingMgr::~CTimeConsumingMgr, GetTimerProxyMgr Failed");
        else
            pProxyMgr->DestroyProxy(m_iProxyID);
    }
    m_iProxyID = -1;
    m_bProxyCreated = FALSE;
}

BOOL CTimeConsumingMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource() && m_bProxyCreated;
}

// The condition is ignored because all tests are built alike; their settings arrive later, in
// Start.
CMemberBase* CTimeConsumingMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CTimeConsuming* p = new (-1) CTimeConsuming();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CTimeConsumingMgr::NewMemoryObject, new CTimeConsumingTag Exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

// Only the second argument matters to a test: Start reads it as its TIME_CONSUMING_PARAM, so
// pParam must stay valid during the call.
i32 CTimeConsumingMgr::Create(TIME_CONSUMING_PARAM* pParam)
{
    return AllocIndex2((uintptr_t)pParam, pParam);
}

BOOL CTimeConsumingMgr::Destroy(i32 iHandle)
{
    return FreeIndex(iHandle, TRUE);
}

i32 CTimeConsumingMgr::GetProxyID()
{
    return m_iProxyID;
}

CTimeConsuming* CTimeConsumingMgr::GetTest(i32 iHandle)
{
    return static_cast<CTimeConsuming*>(GetMember(iHandle));
}

} // namespace Ostrix

// Callers must expect NULL; CTimeConsuming::Start turns it into a failed start.
Ostrix::CTimeConsumingMgr* GetTimeConsumingMgr()
{
    // Outside the core's lifetime a manager made on demand would outlive the release.
    Ostrix::CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    return pCtrl->IsInitDone() ? pCtrl->GetTimeConsumingMgr() : nullptr;
}
