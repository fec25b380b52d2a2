// Time-consuming tests: per-step counts and average times, reported every period.
#pragma once

#include <atomic>

#include "member_mgr_base.h"
#include "zem_types.h"

#define TIME_CONSUMING_MAX_TAG      8
#define TIME_CONSUMING_MAX_NAME     255
#define TIME_CONSUMING_TEST_NUM     64
#define TIME_CONSUMING_INTERVAL_MS  5000
#define TIME_CONSUMING_LINE_MAX     1023

struct TIME_CONSUMING_PARAM
{
    u32 dwTagNum;           // 1 to 8
    u32 dwUser;             // nonzero
    const char* pName;      // 1 to 255 characters
};

namespace Ostrix {

class CTimeConsuming : public CMemberBase
{
public:
    CTimeConsuming();
    virtual ~CTimeConsuming();

    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;

    BOOL AddTag(i32 iTag, i32 iMs);
    BOOL AddTags(const i32* pMs, u32 dwNum);
    void Report();

private:
    void Reset();

    u32   m_dwTagNum;
    std::atomic<u32> m_dwSum[TIME_CONSUMING_MAX_TAG];
    std::atomic<u32> m_dwCount[TIME_CONSUMING_MAX_TAG];
    u32   m_dwUser;
    char* m_pName;
    u32   m_dwNameLen;
    i32   m_iProxyID;       // proxy the test is registered with, -1 when none
};

class CTimeConsumingMgr : public CMemberMgrBase
{
public:
    explicit CTimeConsumingMgr(u32 dwTotalNum);
    virtual ~CTimeConsumingMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(TIME_CONSUMING_PARAM* pParam);
    BOOL Destroy(i32 iHandle);
    i32  GetProxyID();
    // The test of a handle (no lock; the caller keeps the test alive).
    CTimeConsuming* GetTest(i32 iHandle);

private:
    BOOL m_bProxyCreated;
    i32  m_iProxyID;
};

} // namespace Ostrix

// The global object's manager (created on first use while the core is started);
// NULL outside the core's lifetime.
Ostrix::CTimeConsumingMgr* GetTimeConsumingMgr();
