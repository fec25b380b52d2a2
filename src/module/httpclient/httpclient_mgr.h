// HTTP/1.1 client session and HTTP/2 client connection tables.
#pragma once

#include "family_session_mgr.h"
#include "httpclient/http2_client.h"
#include "httpclient/http_client_session.h"

// Capacity of the family's HttpClientMgr table.
#define LANYX_CAP_HTTP_CLIENT 40960

// Capacity of the family's H2ClientMgr table.
#define LANYX_CAP_H2_CLIENT 40960

namespace Ostrix {

class CHttpClientMgr : public CFamilySessionMgr
{
public:
    explicit CHttpClientMgr(u32 dwTotalNum);
    virtual ~CHttpClientMgr();

    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(void* pParam);
    BOOL Destroy(i32 iHandle);
    BOOL Stop(i32 iHandle);
};

class CH2ClientMgr : public CFamilySessionMgr
{
public:
    explicit CH2ClientMgr(u32 dwTotalNum);
    virtual ~CH2ClientMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(H2_CONNECT_PARAM* pTarget, u32* pdwStatus);
    BOOL SendWithRecv(i32 iHandle, H2_REQUEST* pReq, CH2BuffStorage* pOut, u32* pdwStreamId, BOOL* pbUnprocessed = nullptr);
    u32  GetValueByName(i32 iHandle, const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize);
    BOOL Destroy(i32 iHandle);
    void PostToReleasePool(i32 iHandle);

    // The heartbeat proxy (made on first need), -1 when it cannot be made.
    i32  GetHeartbeatProxy();
    // Use count of one handle's connection, -1 without one.
    i32  GetUseCount(i32 iHandle);

private:
    BOOL IsNotSupportH2(const H2_CONNECT_PARAM* pTarget);
    void AddNotSupportH2(const H2_CONNECT_PARAM* pTarget);
    BOOL ReleaseUnusedSession();
    BOOL CreateThreadPool();
    static void* ReleaseWork(void* pParam);

    u8*  m_pNotH2;
    u32  m_dwNotH2Count;
    u32  m_dwNotH2Used;   // records before this one may be taken
    u32  m_dwNotH2Pos;
    BOOL m_bInit;
    ZEM_MUTEX_T m_stMutex;
    ZEM_MUTEX_T m_stPoolMutex;   // the release pool's creation only
    std::atomic<i32> m_iHeartbeatProxy;
    std::atomic<ZEM_THREADPOOLFLEX_T> m_hReleasePool;
    std::atomic<u32> m_bEnding;   // the manager is being destroyed: no more release posts
};

} // namespace Ostrix

// The family's managers, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CHttpClientMgr* GetHttpClientMgr();
Ostrix::CH2ClientMgr* GetH2ClientMgr();
