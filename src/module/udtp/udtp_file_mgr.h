// The one process-wide owner of UDTP transfers: the request queue and its
// workers, open files, file sessions, object tasks, the servers' callbacks
// and the idle release.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <string>

#include "QZLanyx.h"
#include "udtp/udtp_file_session.h"
#include "udtp/udtp_file_task.h"
#include "udtp/udtp_request.h"
#include "udtp/udtp_shared.h"
#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_threadpool_flex.h"

// Period of the release of finished tasks and of sessions without tasks.
#define UDTP_IDLE_PERIOD_MS        NET_UDTP_IDLE_PERIOD_MS
// Download tasks running at once (each has a work thread); a request that
// would start one more is dropped.
#define UDTP_TASKS_MAX             NET_UDTP_TASKS_MAX
// Requests waiting for a worker; further ones are dropped.
#define UDTP_QUEUE_MAX             NET_UDTP_QUEUE_MAX
#define UDTP_PROCESS_THREAD_STACK  (256 * 1024)
#define UDTP_POOL_IDLE_MS          10000
// Bound of the waits for task routines to end (server stop, manager stop).
#define UDTP_TASK_END_WAIT_MS      5000

namespace Ostrix {

class CFileMgr : public singleton<CFileMgr>
{
public:
    CFileMgr();
    ~CFileMgr() override;

    BOOL Start();
    void Stop();
    // The server's parameter copy (the manager frees it); one for a socket
    // already registered replaces it.
    void AddServerParam(u32 dwSocket, NET_UDTP_PARAM* pParam);
    // A stopping server: its parameters go, its tasks and sessions end and
    // its queued requests are dropped; returns once no task of it runs.
    void RemoveServerParam(u32 dwSocket);
    void AddRequest(const DownloadRequest& stRequest);
    static BOOL IsRecvAll(const char* pText);
    i32  ObjRead(u32 dwSocket, UDTP_OBJ_RANGE* pRange, void** ppData, u32* pdwLen);
    i32  ObjSend(u32 dwSocket, UDTP_OBJ_RANGE* pRange, u32 dwResult);
    // The idle timer's work: sessions without tasks and finished tasks go.
    void ReleaseIdle();
    // Task routines running, per server socket.
    void RoutineEnter(u32 dwSocket);
    void RoutineLeave(u32 dwSocket);
    u32  RunningRoutines();
    // One of the UDTP_TASKS_MAX task slots; FALSE when all are taken.
    BOOL ReserveTask();
    void ReleaseTask();
    u32  SessionCount();
    u32  TaskCount();

private:
    static u32   ProcessThread(void* pParam);
    static void* processProc(void* pParam);
    static void  IdleTimer(u32 dwTimerId, uintptr_t dwUser);
    void HandleRequest(DownloadRequest& stRequest);
    BOOL GetSessionKey(const DownloadRequest& stRequest, std::string* pKey);
    UDTP_OPEN_FILE* OpenFile(const std::string& strPath);
    void FilePath(const DownloadRequest& stRequest, const std::string& strKey);
    BOOL FileAck(const std::string& strKey);
    void ObjectPath(const DownloadRequest& stRequest, const std::string& strKey);
    void WaitRoutines(u32 dwSocket, BOOL bAll);

    zem::zem_mutex                             m_paramLock;
    std::map<u32, NET_UDTP_PARAM*>             m_mapServerParam;
    zem::zem_mutex                             m_queueLock;
    std::deque<DownloadRequest>                m_queRequest;
    std::atomic<u32>                           m_bStop;
    ZEM_HANDLE                                 m_hProcessThread;
    ZEM_SEM_T                                  m_hSem;
    BOOL                                       m_bSemCreated;
    zem::zem_mutex                             m_fileLock;
    std::map<std::string, UDTP_OPEN_FILE*>     m_mapFile;
    zem::zem_mutex                             m_sessionLock;
    std::map<std::string, CFileSession*>       m_mapSession;
    std::atomic<i32>                           m_iTimerId;
    zem::zem_mutex                             m_taskLock;
    std::map<std::string, smartptr<CFileTask>> m_mapTask;
    zem::zem_mutex                             m_runLock;
    std::map<u32, u32>                         m_mapRunning;
    u32                                        m_dwRunning;
    std::atomic<u32>                           m_dwTasks;
    BOOL                                       m_bStarted;
};

} // namespace Ostrix
