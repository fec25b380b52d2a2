// RTSP server, RTSP session and RTP session tables.
#pragma once

#include "family_session_mgr.h"
#include "rtspserver/rtp/rtp_session.h"
#include "rtspserver/rtsp_server.h"
#include "rtspserver/rtsp_session.h"

// Capacity of the family's RtspServerMgr table.
#define LANYX_CAP_RTSP_SERVER 512

// Capacity of the family's RtspSessionMgr table.
#define LANYX_CAP_RTSP_SESSION 1024

// Workers that run the RTSP sessions' receive turns (and so the host's
// callbacks), shared by every server: threads follow the turns under way, not
// the connections. Idle workers retire after RTSP_WORKER_IDLE_MS.
#define RTSP_WORKER_THREADS   NET_RTSP_WORKER_THREADS
#define RTSP_WORKER_IDLE_MS   5000
#define RTSP_WORKER_STACK     (256 * 1024)
// Completion-queue workers that wait for the sessions' sockets; they only
// hand a readable session to a worker.
#define RTSP_QUEUE_WORKERS    2

// Capacity of the family's RtpSessionMgr table.
#define LANYX_CAP_RTP_SESSION 1024

namespace Ostrix {

class CRtspServerMgr : public CFamilySessionMgr
{
public:
    explicit CRtspServerMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}
    ~CRtspServerMgr() override;
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
};

class CRtspSessionMgr : public CFamilySessionMgr
{
public:
    explicit CRtspSessionMgr(u32 dwTotalNum);
    ~CRtspSessionMgr() override;
    BOOL CheckResource() override;
    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
    ZEM_HANDLE Queue() const { return m_hQueue; }
    ZEM_THREADPOOLFLEX_T Workers() const { return m_hWorkers; }
    // The request and idle time-outs of pServer's sessions that wait for input.
    void CheckDeadlines(CRtspServer* pServer);
    // Closes every session accepted by pServer.
    void CloseSessionsOf(CRtspServer* pServer);
    // Ends the oldest session that finished no request, else the one idle
    // longest; FALSE when none could go.
    BOOL EvictOne();

private:
    ZEM_HANDLE m_hQueue;
    ZEM_THREADPOOLFLEX_T m_hWorkers;
};

class CRtpSessionMgr : public CFamilySessionMgr
{
public:
    explicit CRtpSessionMgr(u32 dwTotalNum) : CFamilySessionMgr(dwTotalNum) {}
    ~CRtpSessionMgr() override = default;

    CMemberBase* NewMemoryObject(uintptr_t dwCond) override;
    i32  Create(RTP_SESSION_PARAM* pParam);
    BOOL Destroy(i32 iHandle);
    i32  FindMCast(const char* pGroup, u16 wPort, const char* pBind, const char* pConference);
};

} // namespace Ostrix

// The family's managers, made on first use; NULL when the library is not
// started or the manager could not be made.
Ostrix::CRtspServerMgr* GetRtspServerMgr();
Ostrix::CRtspSessionMgr* GetRtspSessionMgr();
Ostrix::CRtpSessionMgr* GetRtpSessionMgr();
