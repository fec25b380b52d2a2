// One UDTP transfer to one client: reads the requested ranges, sends them as
// reply datagrams, waits for the client's answer and resends when it is silent.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "udtp/udtp_context.h"
#include "udtp/udtp_protocol.h"
#include "udtp/udtp_request.h"
#include "udtp/udtp_shared.h"
#include "zem_addr.h"
#include "zem_file.h"
#include "zem_mutex.h"
#include "zem_sync.h"

#define UDTP_TASK_THREAD_STACK  (256 * 1024)
#define UDTP_TASK_SEM_WAIT_MS   1000
// Waits for room in the socket's send buffer before a datagram is given up.
#define UDTP_SEND_RETRIES       40
#define UDTP_SEND_WAIT_US       20000
// Reflection bound: to a peer that has not answered (no later request of the
// task, no acknowledgement) at most this many times the bytes it sent go out;
// a pass that reaches the bound ends early, its last datagram marked as the
// pass's end so that the client asks for the rest.
#define UDTP_UNANSWERED_FACTOR  NET_UDTP_UNANSWERED_FACTOR
// A task whose peer has not answered ends this long after its pass, with no
// resend.
#define UDTP_UNANSWERED_MS      NET_UDTP_UNANSWERED_MS

namespace Ostrix {

class CFileSession;

// A file open for the UDTP service; its lock makes each seek-and-read of any
// task on it one step.
struct UDTP_OPEN_FILE
{
    ZEM_FILE       hFile;
    std::string    strPath;
    zem::zem_mutex lock;
};

// One reply datagram.
struct ChunkContent
{
    std::string strHead;
    std::string strContent;
};

class CFileTask : public shared_object
{
public:
    CFileTask(CFileSession* pSession, UDTP_OPEN_FILE* pFile, const DownloadRequest& stRequest, u32 dwSocket);
    ~CFileTask() override;

    // A later request of the task's key: FALSE when its CSeq is older.
    BOOL UpdateTask(const DownloadRequest& stRequest);
    void OnRecvAll();
    void SetFinished() { m_bFinished.store(1); }
    BOOL IsFinished() const { return m_bFinished.load() != 0; }
    void ResetRetry() { m_dwRetry.store(0); }
    // The peer's further datagram of this task (request or acknowledgement):
    // its bytes add to the reflection allowance and the peer counts as answered.
    void NoteAnswer(u32 dwBytes);
    BOOL Answered() const { return m_bAnswered.load() != 0; }
    u32  GetContentLength() const { return m_dwContentLength.load(); }
    void SetContentLength(u32 dwLength) { m_dwContentLength.store(dwLength); }
    const std::string& GetTaskKey() const { return m_strTaskKey; }
    u32  GetSocket() const { return m_dwSocket; }
    UDTP_OPEN_FILE* GetFile() const { return m_pFile; }

private:
    void ParseRequest(const std::string& strRequest);
    BOOL NewerSeq(i32 iSeq) const { return iSeq < m_iCurSeq.load(); }
    void WorkRoutine();
    void ServeRanges(std::vector<RangeContent>& ranges, const smartptr<CContext>& ctx);
    void WaitForClient(const smartptr<CContext>& ctx);
    BOOL GetRangeContentByChunk(RangeContent* pRange);
    i32  SendChunk(const ChunkContent& chunk);
    // Bytes that may still go to a peer that has not answered.
    u64  UnansweredRoom() const;
    void ReportObjSend(const RangeContent& range, u32 dwResult);
    static u32 WorkThread(void* pParam);

    u32                       m_dwSocket;
    std::string               m_strPeerIP;
    u32                       m_dwPeerPort;
    ZEM_ADDR_T                m_stPeer;
    std::string               m_strSession;
    std::string               m_strTaskKey;
    zem::zem_mutex            m_rangeLock;
    std::vector<RangeContent> m_rangeList;
    std::vector<ChunkContent> m_replyChunkList;
    std::atomic<u32>          m_dwWaitMs;
    std::atomic<u32>          m_dwWaits;
    std::atomic<u32>          m_dwRetry;
    CFileSession*             m_pSession;  // kept for the owner; reads go through m_pFile
    UDTP_OPEN_FILE*           m_pFile;
    DownloadRequest           m_stRequest;
    const char*               m_pContentType;
    ZEM_HANDLE                m_hWorkThread;
    std::atomic<u32>          m_dwWorkThreadId;
    std::atomic<u8>           m_bBusy;
    std::atomic<u8>           m_bFinished;
    std::atomic<u32>          m_dwContentLength;
    ZEM_SEM_T                 m_hSem;
    BOOL                      m_bSemCreated;
    std::atomic<u8>           m_bRequestComplete;
    std::atomic<i32>          m_iCurSeq;
    std::atomic<u8>           m_bAnswered;
    std::atomic<u64>          m_qwReceived;  // bytes of the peer's datagrams
    std::atomic<u64>          m_qwSentBytes; // bytes of every datagram sent
};

// Takes the finished tasks out of mapTask under lock (a log line each) and drops
// them after it; how many went.
u32 ReleaseFinishedTasks(zem::zem_mutex& lock, std::map<std::string, smartptr<CFileTask>>& mapTask);

} // namespace Ostrix
