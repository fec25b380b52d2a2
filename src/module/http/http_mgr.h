// HTTP server listener and session tables.
#pragma once

#include "family_session_mgr.h"
#include "http/http_listen.h"
#include "http/http_server_session.h"

// Capacity of the family's HttpListenMgr table.
#define LANYX_CAP_HTTP_LISTEN 512

// Capacity of the family's HttpServerMgr table.
#define LANYX_CAP_HTTP_SERVER 40960

namespace Ostrix {

class CHttpListenMgr : public CFamilySessionMgr
{
public:
    explicit CHttpListenMgr(u32 dwTotalNum);
    virtual ~CHttpListenMgr();
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(NET_HTTPSERVER_LISTEN_PARAM_EX* pParam);
    BOOL Destroy(i32 iHandle);
    // Timer proxy of listener iListenHandle, -1 for a negative handle, a free
    // slot or a listener without one; no slot lock (called from its sessions).
    i32  GetProxy(i32 iListenHandle);
    ZEM_THREADPOOLFLEX_T GetHandshakePool() const { return m_hHandshakePool; }

private:
    ZEM_THREADPOOLFLEX_T m_hHandshakePool;
};

class CHttpServerMgr : public CFamilySessionMgr
{
public:
    explicit CHttpServerMgr(u32 dwTotalNum);
    virtual ~CHttpServerMgr();

    virtual BOOL CheckResource() override;
    virtual CMemberBase* NewMemoryObject(uintptr_t dwCond) override;

    i32  Create(HTTP_SERVER_SESSION_PARAM* pParam);
    BOOL CheckHandle(i32 iHandle);
    // Asynchronous destruction; qwSerial 0 takes whatever session holds the
    // handle, otherwise only the session of that identity.
    BOOL Destroy(i32 iHandle, u64 qwSerial = 0);
    BOOL DestroySession(i32 iHandle);
    BOOL DestroyByListenHandle(i32 iListenHandle);
    BOOL PostDrain(i32 iHandle, u64 qwSerial);
    // Sessions in use and, for one listener (-1: all), their count.
    u32  CountSessions(i32 iListenHandle);

private:
    BOOL CreateThreadPool();
    static void* ReleaseWork(void* pParam);
    void NoteSessionCount();
    void ReturnBurstMemory();

    ZEM_THREADPOOLFLEX_T m_hReleasePool;
    std::atomic<u32>     m_dwPeakSessions;   // most sessions open since the last give-back
    std::atomic<u32>     m_bBurstOpen;       // a burst gave back memory and has sessions left
};

} // namespace Ostrix

// The family's managers, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CHttpListenMgr* GetHttpListenMgr();
Ostrix::CHttpServerMgr* GetHttpServerMgr();
