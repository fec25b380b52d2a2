// File downloads of one task key: the open file and the key's task.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "udtp/udtp_file_task.h"
#include "udtp/udtp_shared.h"
#include "zem_mutex.h"

namespace Ostrix {

class CFileSession
{
public:
    CFileSession(u32 dwSocket, const std::string& strPath, UDTP_OPEN_FILE* pFile);
    // Ends every task (finished flag, wait context told 200).
    ~CFileSession();

    // A task for the request under its key; a live task of the key stays.
    BOOL AddTask(const DownloadRequest& stRequest);
    // FALSE when the key has no live task.
    BOOL UpdateTask(const std::string& strKey, const DownloadRequest& stRequest);
    void OnRecvAll(const std::string& strKey);
    // Drops tasks that ended (time-out included); the number dropped.
    u32  ReleaseFinishedTasks();
    BOOL HasTasks();
    u32  GetSocket() const { return m_dwSocket; }

    static BOOL ReadFileLength(CFileTask* pTask);
    static BOOL ReadFileRange(RangeContent* pRange, CFileTask* pTask);

private:
    u32                                         m_dwSocket;
    std::string                                 m_strPath;
    UDTP_OPEN_FILE*                             m_pFile;
    zem::zem_mutex                              m_taskLock;
    std::map<std::string, smartptr<CFileTask>>  m_mapTask;
};

} // namespace Ostrix
