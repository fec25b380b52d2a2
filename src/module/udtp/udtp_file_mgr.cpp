// UDTP file manager.
#include "udtp/udtp_file_mgr.h"

#include <cstring>
#include <vector>

#include "log_write.h"
#include "pellum_startup.h"
#include "udtp/udtp_context.h"
#include "udtp/udtp_protocol.h"
#include "zem_file.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"
#include "zem_timer.h"

namespace Ostrix {

CFileMgr::CFileMgr()
    : m_bStop(0), m_hProcessThread(0), m_bSemCreated(FALSE), m_iTimerId(-1), m_dwRunning(0), m_dwTasks(0), m_bStarted(FALSE)
{
}

CFileMgr::~CFileMgr()
{
    Stop();
}

BOOL CFileMgr::Start()
{
    if (m_bStarted)
        return TRUE;
    m_bStop = 0;
    if (ZEM_SemCreate(&m_hSem, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "ZEM_SemCreate failed[%d]", Pellum_GetLastError());
        return FALSE;
    }
    m_bSemCreated = TRUE;
    m_hProcessThread = ZEM_Thread_Create(&CFileMgr::ProcessThread, this, UDTP_PROCESS_THREAD_STACK, 0, 0, 0);
    if (m_hProcessThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "zem create thread failed!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        ZEM_SemDestroy(&m_hSem);
        m_bSemCreated = FALSE;
        return FALSE;
    }
    if (m_iTimerId == -1)
    {
        u32 dwId = 0;
        if (ZEM_SetTimer(&CFileMgr::IdleTimer, (uintptr_t)this, UDTP_IDLE_PERIOD_MS, &dwId, TRUE) != 0)
            Log_Write(LOG_LEVEL_ERR, "ZEM_SetTimer failed");
        else
            m_iTimerId.store((i32)dwId);
    }
    m_bStarted = TRUE;
    return TRUE;
}

void CFileMgr::Stop()
{
    if (!m_bStarted)
        return;
    m_bStarted = FALSE;
    m_bStop = 1;
    if (m_iTimerId != -1)
    {
        ZEM_KillTimer((u32)m_iTimerId.load());
        m_iTimerId = -1;
    }
    if (m_bSemCreated)
    {
        ZEM_SemPost(&m_hSem);
        if (m_hProcessThread != 0)
            ZEM_Thread_Wait(m_hProcessThread);
        m_hProcessThread = 0;
        ZEM_SemDestroy(&m_hSem);
        m_bSemCreated = FALSE;
    }
    m_queueLock.lock();
    m_queRequest.clear();
    m_queueLock.unlock();

    m_sessionLock.lock();
    std::map<std::string, CFileSession*> sessions;
    sessions.swap(m_mapSession);
    m_sessionLock.unlock();
    for (auto& kv : sessions)
        delete kv.second;

    m_taskLock.lock();
    std::map<std::string, smartptr<CFileTask>> tasks;
    tasks.swap(m_mapTask);
    m_taskLock.unlock();
    for (auto& kv : tasks)
    {
        kv.second->SetFinished();
        kv.second->OnRecvAll();
    }
    tasks.clear();
    // Files close only once no task reads them.
    WaitRoutines(0, TRUE);

    m_fileLock.lock();
    for (auto& kv : m_mapFile)
    {
        ZEM_CloseFile(kv.second->hFile);
        delete kv.second;
    }
    m_mapFile.clear();
    m_fileLock.unlock();

    m_paramLock.lock();
    for (auto& kv : m_mapServerParam)
        delete kv.second;
    m_mapServerParam.clear();
    m_paramLock.unlock();
}

void CFileMgr::AddServerParam(u32 dwSocket, NET_UDTP_PARAM* pParam)
{
    m_paramLock.lock();
    auto it = m_mapServerParam.find(dwSocket);
    if (it != m_mapServerParam.end())
    {
        Log_Write(LOG_LEVEL_INF, "CFileMgr::AddServerParam, socket[%d] registered again", dwSocket);
        delete it->second;
        it->second = pParam;
    }
    else
    {
        m_mapServerParam.emplace(dwSocket, pParam);
    }
    m_paramLock.unlock();
}

void CFileMgr::RemoveServerParam(u32 dwSocket)
{
    // No callback of the server runs once its parameters are gone.
    m_paramLock.lock();
    auto it = m_mapServerParam.find(dwSocket);
    if (it != m_mapServerParam.end())
    {
        delete it->second;
        m_mapServerParam.erase(it);
    }
    m_paramLock.unlock();

    m_queueLock.lock();
    for (auto q = m_queRequest.begin(); q != m_queRequest.end();)
        q = q->dwSocket == dwSocket ? m_queRequest.erase(q) : q + 1;
    m_queueLock.unlock();

    std::vector<CFileSession*> sessions;
    m_sessionLock.lock();
    for (auto s = m_mapSession.begin(); s != m_mapSession.end();)
    {
        if (s->second->GetSocket() == dwSocket)
        {
            sessions.push_back(s->second);
            s = m_mapSession.erase(s);
        }
        else
        {
            ++s;
        }
    }
    m_sessionLock.unlock();
    for (CFileSession* p : sessions)
        delete p;

    std::vector<smartptr<CFileTask>> tasks;
    m_taskLock.lock();
    for (auto t = m_mapTask.begin(); t != m_mapTask.end();)
    {
        if (t->second->GetSocket() == dwSocket)
        {
            tasks.push_back(t->second);
            t = m_mapTask.erase(t);
        }
        else
        {
            ++t;
        }
    }
    m_taskLock.unlock();
    for (auto& t : tasks)
    {
        t->SetFinished();
        t->OnRecvAll();
    }
    tasks.clear();
    // The socket closes after this: no task may send on its number then.
    WaitRoutines(dwSocket, FALSE);
}

void CFileMgr::WaitRoutines(u32 dwSocket, BOOL bAll)
{
    u32 dwStart = ZEM_GetTimeTick();
    for (;;)
    {
        m_runLock.lock();
        u32 dwLeft = bAll ? m_dwRunning : (m_mapRunning.count(dwSocket) ? m_mapRunning[dwSocket] : 0);
        m_runLock.unlock();
        if (dwLeft == 0)
            return;
        if (ZEM_GetTimeTick() - dwStart > UDTP_TASK_END_WAIT_MS)
        {
            Log_Write(LOG_LEVEL_ERR, "CFileMgr::WaitRoutines, %d task(s) still running, socket[%d]", dwLeft, dwSocket);
            return;
        }
        ZEM_Sleep(5);
    }
}

void CFileMgr::RoutineEnter(u32 dwSocket)
{
    m_runLock.lock();
    m_mapRunning[dwSocket]++;
    m_dwRunning++;
    m_runLock.unlock();
}

void CFileMgr::RoutineLeave(u32 dwSocket)
{
    m_runLock.lock();
    if (--m_mapRunning[dwSocket] == 0)
        m_mapRunning.erase(dwSocket);
    m_dwRunning--;
    m_runLock.unlock();
}

u32 CFileMgr::RunningRoutines()
{
    m_runLock.lock();
    u32 n = m_dwRunning;
    m_runLock.unlock();
    return n;
}

BOOL CFileMgr::ReserveTask()
{
    u32 n = m_dwTasks.load();
    do
    {
        if (n >= UDTP_TASKS_MAX)
            return FALSE;
    } while (!m_dwTasks.compare_exchange_weak(n, n + 1));
    return TRUE;
}

void CFileMgr::ReleaseTask()
{
    m_dwTasks.fetch_sub(1);
}

u32 CFileMgr::SessionCount()
{
    m_sessionLock.lock();
    u32 n = (u32)m_mapSession.size();
    m_sessionLock.unlock();
    return n;
}

u32 CFileMgr::TaskCount()
{
    m_taskLock.lock();
    u32 n = (u32)m_mapTask.size();
    m_taskLock.unlock();
    return n;
}

void CFileMgr::AddRequest(const DownloadRequest& stRequest)
{
    m_queueLock.lock();
    if (m_queRequest.size() >= UDTP_QUEUE_MAX)
    {
        m_queueLock.unlock();
        Log_Write(LOG_LEVEL_ERR, "CFileMgr::AddRequest, %d requests queued, request of [%s:%d] dropped", UDTP_QUEUE_MAX,
                  stRequest.strPeerIP.c_str(), stRequest.dwPeerPort);
        return;
    }
    m_queRequest.push_back(stRequest);
    m_queueLock.unlock();
    if (m_bSemCreated)
        ZEM_SemPost(&m_hSem);
}

BOOL CFileMgr::IsRecvAll(const char* pText)
{
    return pText != nullptr && strstr(pText, UDTP_RECV_ALL) != nullptr;
}

i32 CFileMgr::ObjRead(u32 dwSocket, UDTP_OBJ_RANGE* pRange, void** ppData, u32* pdwLen)
{
    i32 iRet = -1;
    m_paramLock.lock();
    auto it = m_mapServerParam.find(dwSocket);
    if (it == m_mapServerParam.end())
        Log_Write(LOG_LEVEL_ERR, "TavObjReadCb error 2 [%d]", dwSocket);
    else if (it->second->fnObjReadCallBack == nullptr)
        Log_Write(LOG_LEVEL_ERR, "TavObjReadCb error 1 [%d]", dwSocket);
    else
        iRet = it->second->fnObjReadCallBack(pRange, ppData, pdwLen, it->second->pUserData);
    m_paramLock.unlock();
    return iRet;
}

i32 CFileMgr::ObjSend(u32 dwSocket, UDTP_OBJ_RANGE* pRange, u32 dwResult)
{
    i32 iRet = -1;
    m_paramLock.lock();
    auto it = m_mapServerParam.find(dwSocket);
    if (it == m_mapServerParam.end())
        Log_Write(LOG_LEVEL_ERR, "TavObjSendCb error 2 [%d]", dwSocket);
    else if (it->second->fnObjSendCallBack == nullptr)
        Log_Write(LOG_LEVEL_ERR, "TavObjSendCb error 1 [%d]", dwSocket);
    else
        iRet = it->second->fnObjSendCallBack(pRange, dwResult, it->second->pUserData);
    m_paramLock.unlock();
    return iRet;
}

u32 CFileMgr::ProcessThread(void* pParam)
{
    auto* self = (CFileMgr*)pParam;
    Log_Write(LOG_LEVEL_INF, "process thread start");
    ZEM_THREADPOOLFLEX_T hPool =
        ZEM_ThreadPoolFlex_Create((i32)ZEM_GetCPUNumber() * 2 + 2, UDTP_POOL_IDLE_MS, &CFileMgr::processProc, 0);
    while (!self->m_bStop)
    {
        if (ZEM_SemTimedWait(&self->m_hSem, 100) == 0 && !self->m_bStop)
        {
            if (hPool == nullptr || ZEM_ThreadPoolFlex_Work(hPool, self) != 0)
                processProc(self);
        }
    }
    if (hPool != nullptr)
        ZEM_ThreadPoolFlex_Destroy(hPool);
    Log_Write(LOG_LEVEL_INF, "process thread exit");
    return 0;
}

void* CFileMgr::processProc(void* pParam)
{
    auto* self = (CFileMgr*)pParam;
    if (self == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CFileMgr::processProc, param error");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return nullptr;
    }
    self->m_queueLock.lock();
    if (self->m_queRequest.empty())
    {
        self->m_queueLock.unlock();
        return nullptr;
    }
    Log_Write(LOG_LEVEL_DBG, "request task count [%d]", (i32)self->m_queRequest.size());
    DownloadRequest stRequest = std::move(self->m_queRequest.front());
    self->m_queRequest.pop_front();
    self->m_queueLock.unlock();
    self->HandleRequest(stRequest);
    return nullptr;
}

BOOL CFileMgr::GetSessionKey(const DownloadRequest& stRequest, std::string* pKey)
{
    const std::string& text = stRequest.strRequest;
    std::string strSession;
    if (!UdtpHeaderValue(text, UDTP_HDR_SESSION, &strSession))
    {
        if (text.find(UDTP_HDR_SESSION) == std::string::npos)
            Log_Write(LOG_LEVEL_ERR, "can not find session [%s]", text.c_str());
        else
            Log_Write(LOG_LEVEL_ERR, "can not find session [%s] [%s:%d]", text.c_str(), stRequest.strPeerIP.c_str(),
                      stRequest.dwPeerPort);
        return FALSE;
    }
    if (!UdtpSessionFits(strSession))
    {
        Log_Write(LOG_LEVEL_ERR, "session too long for a reply head, length[%d] [%s:%d]", (i32)strSession.size(),
                  stRequest.strPeerIP.c_str(), stRequest.dwPeerPort);
        return FALSE;
    }
    *pKey = UdtpTaskKey(stRequest.strPeerIP, stRequest.dwPeerPort, strSession);
    return TRUE;
}

void CFileMgr::HandleRequest(DownloadRequest& stRequest)
{
    std::string strKey;
    if (!GetSessionKey(stRequest, &strKey))
    {
        Log_Write(LOG_LEVEL_ERR, "request content invalid [%s]", stRequest.strRequest.c_str());
        return;
    }
    if (stRequest.iContentType == BY_FILE)
    {
        FilePath(stRequest, strKey);
        return;
    }
    // An acknowledgement carries no type: a file session of the key takes it first.
    if (stRequest.iContentType == UDTP_TYPE_ACK && FileAck(strKey))
        return;
    ObjectPath(stRequest, strKey);
}

UDTP_OPEN_FILE* CFileMgr::OpenFile(const std::string& strPath)
{
    m_fileLock.lock();
    auto it = m_mapFile.find(strPath);
    if (it != m_mapFile.end())
    {
        UDTP_OPEN_FILE* p = it->second;
        m_fileLock.unlock();
        return p;
    }
    ZEM_FILE h = ZEM_OpenFile(strPath.c_str(), ZEM_FOPEN_READ, ZEM_FATTR_READONLY);
    if (h == ZEM_INVALID_FILE)
    {
        m_fileLock.unlock();
        Log_Write(LOG_LEVEL_ERR, "open file for read failed, path[%s],Error[%d]", strPath.c_str(), Pellum_GetLastError());
        return nullptr;
    }
    auto* p = new (std::nothrow) UDTP_OPEN_FILE();
    if (p == nullptr)
    {
        ZEM_CloseFile(h);
        m_fileLock.unlock();
        return nullptr;
    }
    p->hFile = h;
    p->strPath = strPath;
    m_mapFile.emplace(strPath, p);
    m_fileLock.unlock();
    return p;
}

void CFileMgr::FilePath(const DownloadRequest& stRequest, const std::string& strKey)
{
    UDTP_OPEN_FILE* pFile = OpenFile(stRequest.strContent);
    if (pFile == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "can not find download file [%s]", stRequest.strContent.c_str());
        return;
    }
    m_sessionLock.lock();
    auto it = m_mapSession.find(strKey);
    CFileSession* pSession = it != m_mapSession.end() ? it->second : nullptr;
    if (pSession == nullptr)
    {
        Log_Write(LOG_LEVEL_INF, "GetFileSession::cannot find task in session [%s]", strKey.c_str());
        pSession = new (std::nothrow) CFileSession(stRequest.dwSocket, stRequest.strContent, pFile);
        if (pSession == nullptr)
        {
            m_sessionLock.unlock();
            Log_Write(LOG_LEVEL_ERR, "new CFileSession error [%s]", strKey.c_str());
            return;
        }
        if (!pSession->AddTask(stRequest))
        {
            m_sessionLock.unlock();
            delete pSession;
            return;
        }
        m_mapSession.emplace(strKey, pSession);
        m_sessionLock.unlock();
        return;
    }
    // The session table's lock keeps the session alive through the call.
    Log_Write(LOG_LEVEL_DBG, "update task [%s][%s]", strKey.c_str(), stRequest.strContent.c_str());
    if (!pSession->UpdateTask(strKey, stRequest))
        pSession->AddTask(stRequest);
    m_sessionLock.unlock();
}

BOOL CFileMgr::FileAck(const std::string& strKey)
{
    m_sessionLock.lock();
    auto it = m_mapSession.find(strKey);
    if (it == m_mapSession.end())
    {
        m_sessionLock.unlock();
        return FALSE;
    }
    CFileSession* pSession = it->second;
    m_mapSession.erase(it);
    m_sessionLock.unlock();
    pSession->OnRecvAll(strKey);
    delete pSession;
    return TRUE;
}

void CFileMgr::ObjectPath(const DownloadRequest& stRequest, const std::string& strKey)
{
    BOOL bAck = stRequest.iContentType == UDTP_TYPE_ACK;
    smartptr<CFileTask> task;
    m_taskLock.lock();
    auto it = m_mapTask.find(strKey);
    if (it != m_mapTask.end() && !it->second->IsFinished())
        task = it->second;
    m_taskLock.unlock();
    if (task.IsNull())
    {
        if (bAck)
            return;
        CFileTask* pTask = new (std::nothrow) CFileTask(nullptr, nullptr, stRequest, stRequest.dwSocket);
        if (pTask == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "alloc memory failed!");
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return;
        }
        smartptr<CFileTask> fresh(pTask);
        if (fresh->IsFinished())
            return;  // no task slot or no work thread
        smartptr<CFileTask> replaced;
        m_taskLock.lock();
        auto at = m_mapTask.find(strKey);
        if (at == m_mapTask.end())
            m_mapTask.emplace(strKey, fresh);
        else if (at->second->IsFinished())
        {
            replaced = at->second;
            at->second = fresh;
        }
        else
            fresh->SetFinished();  // another worker made the key's task first
        m_taskLock.unlock();
        return;
    }
    task->ResetRetry();
    if (!bAck)
    {
        task->UpdateTask(stRequest);
        return;
    }
    task->SetFinished();
    task->OnRecvAll();
    m_taskLock.lock();
    auto at = m_mapTask.find(strKey);
    if (at != m_mapTask.end() && at->second.get() == task.get())
        m_mapTask.erase(at);
    m_taskLock.unlock();
}

void CFileMgr::ReleaseIdle()
{
    if (m_bStop)
        return;
    std::vector<CFileSession*> idle;
    m_sessionLock.lock();
    for (auto it = m_mapSession.begin(); it != m_mapSession.end();)
    {
        it->second->ReleaseFinishedTasks();
        if (!it->second->HasTasks())
        {
            Log_Write(LOG_LEVEL_INF, "release idle session");
            idle.push_back(it->second);
            it = m_mapSession.erase(it);
        }
        else
        {
            ++it;
        }
    }
    m_sessionLock.unlock();
    for (CFileSession* p : idle)
        delete p;
    Ostrix::ReleaseFinishedTasks(m_taskLock, m_mapTask);
}

void CFileMgr::IdleTimer(u32 dwTimerId, uintptr_t dwUser)
{
    auto* self = (CFileMgr*)dwUser;
    if (self == nullptr || (i32)dwTimerId != self->m_iTimerId.load())
        return;
    self->ReleaseIdle();
}

} // namespace Ostrix
