// UDTP file sessions and the reads of their open file.
#include "udtp/udtp_file_session.h"

#include "log_write.h"
#include "pellum_startup.h"
#include "udtp/udtp_context.h"

namespace Ostrix {

CFileSession::CFileSession(u32 dwSocket, const std::string& strPath, UDTP_OPEN_FILE* pFile)
    : m_dwSocket(dwSocket), m_strPath(strPath), m_pFile(pFile)
{
}

CFileSession::~CFileSession()
{
    m_taskLock.lock();
    std::map<std::string, smartptr<CFileTask>> tasks;
    tasks.swap(m_mapTask);
    m_taskLock.unlock();
    for (auto& kv : tasks)
    {
        kv.second->SetFinished();
        smartptr<CContext> ctx = CContexMgr::instance()->Find(kv.first);
        if (!ctx.IsNull())
            ctx->Notify(UDTP_WAIT_RECV_ALL);
    }
}

BOOL CFileSession::AddTask(const DownloadRequest& stRequest)
{
    CFileTask* pTask = new (std::nothrow) CFileTask(this, m_pFile, stRequest, m_dwSocket);
    if (pTask == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "alloc memory failed!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    smartptr<CFileTask> task(pTask);
    if (task->IsFinished())
        return FALSE;  // no task slot or no work thread
    smartptr<CFileTask> replaced;
    m_taskLock.lock();
    auto it = m_mapTask.find(task->GetTaskKey());
    if (it == m_mapTask.end())
    {
        m_mapTask.emplace(task->GetTaskKey(), task);
    }
    else if (it->second->IsFinished())
    {
        replaced = it->second;
        it->second = task;
    }
    else
    {
        task->SetFinished();
    }
    m_taskLock.unlock();
    return TRUE;
}

BOOL CFileSession::UpdateTask(const std::string& strKey, const DownloadRequest& stRequest)
{
    m_taskLock.lock();
    smartptr<CFileTask> task;
    auto it = m_mapTask.find(strKey);
    if (it != m_mapTask.end())
        task = it->second;
    m_taskLock.unlock();
    if (task.IsNull() || task->IsFinished())
        return FALSE;
    task->ResetRetry();
    task->UpdateTask(stRequest);
    return TRUE;
}

void CFileSession::OnRecvAll(const std::string& strKey)
{
    m_taskLock.lock();
    smartptr<CFileTask> task;
    auto it = m_mapTask.find(strKey);
    if (it != m_mapTask.end())
    {
        task = it->second;
        m_mapTask.erase(it);
    }
    m_taskLock.unlock();
    if (!task.IsNull())
        task->SetFinished();
    smartptr<CContext> ctx = CContexMgr::instance()->Find(strKey);
    if (!ctx.IsNull())
        ctx->Notify(UDTP_WAIT_RECV_ALL);
}

u32 CFileSession::ReleaseFinishedTasks()
{
    return Ostrix::ReleaseFinishedTasks(m_taskLock, m_mapTask);
}

BOOL CFileSession::HasTasks()
{
    m_taskLock.lock();
    BOOL bHas = !m_mapTask.empty();
    m_taskLock.unlock();
    return bHas;
}

BOOL CFileSession::ReadFileLength(CFileTask* pTask)
{
    UDTP_OPEN_FILE* pFile = pTask->GetFile();
    if (pFile == nullptr)
        return FALSE;
    pFile->lock.lock();
    u64 qwPos = 0;
    BOOL bOk = ZEM_FileSeek(pFile->hFile, 0, 0, ZEM_SEEK_END, &qwPos) == 0;
    pFile->lock.unlock();
    // Offsets on the wire are 32-bit: larger files are served up to 4 GiB - 1.
    u32 dwLength = bOk ? (u32)std::min<u64>(qwPos, 0xFFFFFFFFull) : 0;
    pTask->SetContentLength(dwLength);
    if (dwLength == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "ReadFileLength::file length is zero [%s]", pFile->strPath.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL CFileSession::ReadFileRange(RangeContent* pRange, CFileTask* pTask)
{
    UDTP_OPEN_FILE* pFile = pTask->GetFile();
    if (pFile == nullptr)
        return FALSE;
    u32 dwLength = pTask->GetContentLength();
    if (dwLength == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "ReadFileRange::file length is zero [%s]", pFile->strPath.c_str());
        return FALSE;
    }
    if (pRange->dwEnd == 0 || pRange->dwEnd >= dwLength)
        pRange->dwEnd = dwLength - 1;
    if (pRange->dwBegin > pRange->dwEnd)
    {
        Log_Write(LOG_LEVEL_ERR, "ReadFile ignore [%d] [%d]", pRange->dwBegin, pRange->dwEnd);
        return FALSE;
    }
    u32 dwWant = pRange->dwEnd - pRange->dwBegin + 1;
    std::string buf;
    try
    {
        buf.assign((size_t)dwWant + 1, '\0');
    }
    catch (...)
    {
        Log_Write(LOG_LEVEL_ERR, "new buf Error[%d][%d]", pRange->dwBegin, pRange->dwEnd);
        return FALSE;
    }
    u32 dwRead = 0;
    pFile->lock.lock();
    u64 qwPos = 0;
    BOOL bOk = ZEM_FileSeek(pFile->hFile, pRange->dwBegin, 0, ZEM_SEEK_SET, &qwPos) == 0;
    while (bOk && dwRead < dwWant)
    {
        u32 dwOnce = 0;
        bOk = ZEM_ReadFile(pFile->hFile, buf.data() + dwRead, dwWant - dwRead, &dwOnce) == 0;
        if (dwOnce == 0)
            break;
        dwRead += dwOnce;
    }
    pFile->lock.unlock();
    if (!bOk)
    {
        Log_Write(LOG_LEVEL_ERR, "read file failed, path[%s],Error[%d]", pFile->strPath.c_str(), Pellum_GetLastError());
        return FALSE;
    }
    buf.resize(dwRead);
    pRange->strContent.swap(buf);
    return TRUE;
}

} // namespace Ostrix
