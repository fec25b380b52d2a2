// UDTP download tasks.
#include "udtp/udtp_file_task.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QZLanyx.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "udtp/udtp_file_mgr.h"
#include "udtp/udtp_file_session.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

namespace Ostrix {

CFileTask::CFileTask(CFileSession* pSession, UDTP_OPEN_FILE* pFile, const DownloadRequest& stRequest, u32 dwSocket)
    : m_dwSocket(dwSocket),
      m_strPeerIP(stRequest.strPeerIP),
      m_dwPeerPort(stRequest.dwPeerPort),
      m_dwWaitMs(UDTP_DEFAULT_WAIT_MS),
      m_dwWaits(UDTP_DEFAULT_WAITS),
      m_dwRetry(0),
      m_pSession(pSession),
      m_pFile(pFile),
      m_stRequest(stRequest),
      m_hWorkThread(0),
      m_dwWorkThreadId(0),
      m_bBusy(0),
      m_bFinished(0),
      m_dwContentLength(0),
      m_bSemCreated(FALSE),
      m_bRequestComplete(0),
      m_iCurSeq(-1),
      m_bAnswered(0),
      m_qwReceived(stRequest.strRequest.size()),
      m_qwSentBytes(0)
{
    memset(&m_stPeer, 0, sizeof(m_stPeer));
    Pellum_MakeAddr(m_strPeerIP.find(':') != std::string::npos ? 23 : 2, m_strPeerIP.c_str(), (u16)m_dwPeerPort, &m_stPeer);
    m_pContentType = UdtpContentType(m_stRequest.strContent);
    ParseRequest(stRequest.strRequest);
    m_strTaskKey = UdtpTaskKey(m_strPeerIP, m_dwPeerPort, m_strSession);
    if (!CFileMgr::instance()->ReserveTask())
    {
        Log_Write(LOG_LEVEL_ERR, "CFileTask, %d tasks running, request of [%s] dropped", UDTP_TASKS_MAX, m_strTaskKey.c_str());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        m_bFinished.store(1);
        return;
    }
    if (ZEM_SemCreate(&m_hSem, 0) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "ZEM_SemCreate failed[%d]", Pellum_GetLastError());
        m_bFinished.store(1);
        CFileMgr::instance()->ReleaseTask();
        return;
    }
    m_bSemCreated = TRUE;
    // The first pass starts at once.
    ZEM_SemPost(&m_hSem);
    // The work thread holds a reference of its own until its routine ends.
    AddRef();
    m_hWorkThread = ZEM_Thread_Create(&CFileTask::WorkThread, this, UDTP_TASK_THREAD_STACK, 0, 0, 0);
    if (m_hWorkThread == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "ZEM_Thread_Create m_hWorkThread failed[%d]", Pellum_GetLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        m_bFinished.store(1);
        CFileMgr::instance()->ReleaseTask();
        Release(TRUE);
    }
}

void CFileTask::NoteAnswer(u32 dwBytes)
{
    m_qwReceived.fetch_add(dwBytes);
    // Only a datagram after a reply went out shows the peer is there.
    if (m_qwSentBytes.load() > 0)
        m_bAnswered.store(1);
}

u64 CFileTask::UnansweredRoom() const
{
    u64 qwAllowed = m_qwReceived.load() * UDTP_UNANSWERED_FACTOR;
    u64 qwSent = m_qwSentBytes.load();
    return qwAllowed > qwSent ? qwAllowed - qwSent : 0;
}

CFileTask::~CFileTask()
{
    Log_Write(LOG_LEVEL_INF, "CFileTask finish [%s] [%s]", m_strTaskKey.c_str(), m_stRequest.strPeerIP.c_str());
    m_bFinished.store(1);
    if (m_hWorkThread != 0)
    {
        // The last reference dropped on the work thread itself: it ends on its own.
        if (m_dwWorkThreadId.load() == ZEM_Thread_GetSelfId())
        {
            ZEM_Thread_Release(m_hWorkThread);
        }
        else
        {
            ZEM_SemPost(&m_hSem);
            ZEM_Thread_Wait(m_hWorkThread);
        }
        m_hWorkThread = 0;
    }
    if (m_bSemCreated)
        ZEM_SemDestroy(&m_hSem);
}

void CFileTask::ParseRequest(const std::string& strRequest)
{
    std::string strSession;
    if (!UdtpHeaderValue(strRequest, UDTP_HDR_SESSION, &strSession))
        return;
    i32 iSeq = 0;
    m_rangeLock.lock();
    m_strSession = strSession;
    if (!UdtpReadSeq(strRequest, &iSeq))
    {
        m_rangeLock.unlock();
        return;
    }
    m_iCurSeq.store(iSeq);
    std::string strRanges;
    if (UdtpHeaderValue(strRequest, UDTP_HDR_RANGE, &strRanges))
        UdtpParseRanges(strRanges, iSeq, &m_rangeList);
    m_rangeLock.unlock();
    u32 dwWaitMs = m_dwWaitMs.load(), dwWaits = m_dwWaits.load();
    UdtpReadTimeout(strRequest, &dwWaitMs, &dwWaits);
    m_dwWaitMs.store(dwWaitMs);
    m_dwWaits.store(dwWaits);
}

BOOL CFileTask::UpdateTask(const DownloadRequest& stRequest)
{
    NoteAnswer((u32)stRequest.strRequest.size());
    smartptr<CContext> ctx = CContexMgr::instance()->Find(m_strTaskKey);
    i32 iSeq = 0;
    if (!UdtpReadSeq(stRequest.strRequest, &iSeq))
        return FALSE;
    if (iSeq < m_iCurSeq.load())
    {
        Log_Write(LOG_LEVEL_ERR, "UpdateTask::[%d] is processing, [%d] is ignored by [%s]", m_iCurSeq.load(), iSeq,
                  m_strTaskKey.c_str());
        return FALSE;
    }
    ParseRequest(stRequest.strRequest);
    if (stRequest.strRequest.find(UDTP_SENT_ALL) != std::string::npos)
    {
        Log_Write(LOG_LEVEL_DBG, "recv [Sent-All: yes] [%s]", m_strTaskKey.c_str());
        m_bRequestComplete.store(1);
    }
    else
    {
        m_bRequestComplete.store(0);
    }
    // The wait is woken only once the ranges to serve next are in place.
    if (!ctx.IsNull())
        ctx->Notify(UDTP_WAIT_RETRANS);
    ZEM_SemPost(&m_hSem);
    return TRUE;
}

void CFileTask::OnRecvAll()
{
    smartptr<CContext> ctx = CContexMgr::instance()->Find(m_strTaskKey);
    if (!ctx.IsNull())
        ctx->Notify(UDTP_WAIT_RECV_ALL);
}

u32 CFileTask::WorkThread(void* pParam)
{
    auto* pTask = (CFileTask*)pParam;
    if (pTask == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CDownloadTask::workThread, param error");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    pTask->m_dwWorkThreadId.store(ZEM_Thread_GetSelfId());
    CFileMgr* pMgr = CFileMgr::instance();
    u32 dwSocket = pTask->m_dwSocket;
    pMgr->RoutineEnter(dwSocket);
    pTask->WorkRoutine();
    pMgr->RoutineLeave(dwSocket);
    pMgr->ReleaseTask();
    pTask->Release();
    return 0;
}

void CFileTask::WorkRoutine()
{
    Log_Write(LOG_LEVEL_INF, "WorkRoutine begin [%s]", m_strTaskKey.c_str());
    m_bRequestComplete.store(1);
    CContexMgr* pCtxMgr = CContexMgr::instance();
    smartptr<CContext> ctx = pCtxMgr->Find(m_strTaskKey);
    if (ctx.IsNull())
    {
        pCtxMgr->Add(smartptr<CContext>(new (std::nothrow) CContext(m_strTaskKey)));
        ctx = pCtxMgr->Find(m_strTaskKey);
    }
    switch (m_stRequest.iContentType)
    {
    case BY_FILE:
        if (GetContentLength() == 0)
        {
            Log_Write(LOG_LEVEL_INF, "read file length: [%s]", m_stRequest.strContent.c_str());
            CFileSession::ReadFileLength(this);
        }
        break;
    case BY_OBJ:
        SetContentLength(m_stRequest.dwContentLength);
        break;
    case BY_PIC:
        SetContentLength((u32)std::min<size_t>(m_stRequest.dwContentLength, m_stRequest.strContent.size()));
        break;
    default:
        Log_Write(LOG_LEVEL_ERR, "GetContentLength invalid type: [%d]", m_stRequest.iContentType);
        break;
    }
    u32 dwLength = GetContentLength();
    m_rangeLock.lock();
    BOOL bSeq = TRUE;
    i32 iSeq = 0;
    if (m_rangeList.empty())
    {
        bSeq = UdtpReadSeq(m_stRequest.strRequest, &iSeq);
        if (!bSeq)
            Log_Write(LOG_LEVEL_ERR, "can not find seq [%s]", m_strTaskKey.c_str());
    }
    if (bSeq)
    {
        std::vector<RangeContent> dropped;
        UdtpNormaliseRanges(&m_rangeList, dwLength, iSeq, &dropped);
        for (const RangeContent& r : dropped)
            Log_Write(LOG_LEVEL_DBG, "Reply Chunks ignore [%d] [%d]", r.dwBegin, r.dwEnd);
    }
    m_rangeLock.unlock();

    while (!IsFinished())
    {
        ZEM_SemTimedWait(&m_hSem, UDTP_TASK_SEM_WAIT_MS);
        if (IsFinished())
            break;
        m_rangeLock.lock();
        BOOL bEmpty = m_rangeList.empty();
        m_rangeLock.unlock();
        if (bEmpty)
        {
            ZEM_Sleep(10);
            continue;
        }
        m_bBusy.store(1);
        std::vector<RangeContent> ranges;
        m_rangeLock.lock();
        if (m_bRequestComplete.load())
            ranges.swap(m_rangeList);
        m_rangeLock.unlock();
        Log_Write(LOG_LEVEL_DBG, "range size [%d] [%s]", (i32)ranges.size(), m_strTaskKey.c_str());
        ServeRanges(ranges, ctx);
        WaitForClient(ctx);
        if (m_dwRetry.load() >= m_dwWaits.load())
        {
            Log_Write(LOG_LEVEL_INF, "reach timeout, finish task [%s]", m_strTaskKey.c_str());
            SetFinished();
        }
        m_bBusy.store(0);
    }
    pCtxMgr->Remove(m_strTaskKey, ctx.get());
    Log_Write(LOG_LEVEL_INF, "WorkRoutine end [%s]", m_strTaskKey.c_str());
}

void CFileTask::ServeRanges(std::vector<RangeContent>& ranges, const smartptr<CContext>& ctx)
{
    (void)ctx;
    u32 dwLength = GetContentLength();
    u32 dwCounter = 0;
    std::string strSession;
    m_rangeLock.lock();
    strSession = m_strSession;
    m_rangeLock.unlock();
    for (size_t idx = 0; idx < ranges.size() && !IsFinished(); ++idx)
    {
        RangeContent& range = ranges[idx];
        if (NewerSeq(range.iSeq))
        {
            Log_Write(LOG_LEVEL_DBG, "seq is updated [%d] [%d] [%s]", range.iSeq, m_iCurSeq.load(), m_strTaskKey.c_str());
            return;
        }
        if (!UdtpNormaliseRange(&range, dwLength))
        {
            Log_Write(LOG_LEVEL_DBG, "Reply Chunks ignore [%d] [%d]", range.dwBegin, range.dwEnd);
            continue;
        }
        BOOL bLastRange = idx + 1 == ranges.size();
        i64 iSent = 0;
        BOOL bPreempted = FALSE;
        for (u64 qwStart = range.dwBegin, qwNext = 0; qwStart <= range.dwEnd && !bPreempted && !IsFinished(); qwStart = qwNext)
        {
            if (NewerSeq(range.iSeq))
            {
                Log_Write(LOG_LEVEL_DBG, "seq is updated 2 [%d] [%d]", range.iSeq, m_iCurSeq.load());
                bPreempted = TRUE;
                break;
            }
            // A peer that has not answered gets no more read than may go to it.
            u64 qwBlock = Answered() ? (u64)UDTP_BLOCK_SIZE : std::min<u64>(UDTP_BLOCK_SIZE, std::max<u64>(UnansweredRoom(), UDTP_DATAGRAM_CONTENT));
            u32 dwBlockEnd = (u32)std::min<u64>(range.dwEnd, qwStart + qwBlock - 1);
            qwNext = (u64)dwBlockEnd + 1;
            RangeContent block{range.iSeq, (u32)qwStart, dwBlockEnd, std::string()};
            if (!GetRangeContentByChunk(&block))
            {
                Log_Write(LOG_LEVEL_ERR, "GetRangeContentByChunk error [%d] [%d] [%d][%d][%s]", range.dwBegin, range.dwEnd,
                          block.dwBegin, block.dwEnd, m_strTaskKey.c_str());
                continue;
            }
            Log_Write(LOG_LEVEL_DBG, "send chunk begin [%d][%d][%s]", block.dwBegin, block.dwEnd, m_strTaskKey.c_str());
            const std::string& content = block.strContent;
            u64 qwBlockLen = (u64)dwBlockEnd - qwStart + 1;
            for (u64 qwOff = 0; qwOff < qwBlockLen && !IsFinished(); qwOff += UDTP_DATAGRAM_CONTENT)
            {
                if (NewerSeq(range.iSeq))
                {
                    Log_Write(LOG_LEVEL_DBG, "seq is updated 3 [%d] [%d]", range.iSeq, m_iCurSeq.load());
                    bPreempted = TRUE;
                    break;
                }
                // Never past what was read: a short block sends fewer datagrams.
                if (qwOff >= content.size())
                    break;
                u64 qwAvail = std::min<u64>({(u64)UDTP_DATAGRAM_CONTENT, qwBlockLen - qwOff, content.size() - qwOff});
                u32 dwFirst = (u32)(qwStart + qwOff);
                BOOL bCut = FALSE;
                if (!Answered())
                {
                    // Head, end-of-pass line and empty line of a datagram like this one.
                    std::string strProbe;
                    UdtpFormatHead(strSession, range.iSeq, dwFirst, (u32)(dwFirst + qwAvail - 1), dwLength, m_pContentType,
                                   &strProbe);
                    u64 qwOver = strProbe.size() + strlen(UDTP_SENT_ALL) + strlen(UDTP_LINE_END);
                    u64 qwRoom = UnansweredRoom();
                    if (qwRoom <= qwOver)
                    {
                        Log_Write(LOG_LEVEL_INF, "peer has not answered, pass ends at [%d] [%s]", dwFirst, m_strTaskKey.c_str());
                        return;
                    }
                    // No further datagram would fit: this one ends the pass.
                    if (2 * qwOver + qwAvail + 1 > qwRoom)
                    {
                        qwAvail = std::min<u64>(qwAvail, qwRoom - qwOver);
                        bCut = TRUE;
                    }
                }
                u32 dwLast = (u32)(dwFirst + qwAvail - 1);
                ChunkContent chunk;
                if (!UdtpFormatHead(strSession, range.iSeq, dwFirst, dwLast, dwLength, m_pContentType, &chunk.strHead))
                {
                    Log_Write(LOG_LEVEL_ERR, "reply head too long [%s]", m_strTaskKey.c_str());
                    return;
                }
                chunk.strContent.assign(content, (size_t)qwOff, (size_t)qwAvail);
                BOOL bEndOfRange = dwBlockEnd == range.dwEnd && (qwOff + qwAvail >= content.size());
                if ((bEndOfRange && bLastRange) || bCut)
                {
                    Log_Write(LOG_LEVEL_DBG, "send [Sent-All: yes] [%d] [%d] [%d] [%s]", range.iSeq, dwFirst, dwLast,
                              m_strTaskKey.c_str());
                    chunk.strHead += UDTP_SENT_ALL;
                    m_replyChunkList.clear();
                    m_replyChunkList.push_back(chunk);
                }
                i32 iResult = SendChunk(chunk);
                iSent += (i64)iResult - (i64)chunk.strHead.size() - 2;
                if (dwCounter++ % 10 == 0)
                    ZEM_USleep(1);
                if (bCut && !(bEndOfRange && bLastRange))
                {
                    Log_Write(LOG_LEVEL_INF, "peer has not answered, pass ends at [%d] [%s]", dwLast, m_strTaskKey.c_str());
                    bPreempted = TRUE;
                    break;
                }
            }
            Log_Write(LOG_LEVEL_DBG, "send chunk end [%d][%d][%s]", block.dwBegin, block.dwEnd, m_strTaskKey.c_str());
        }
        i64 iSize = (i64)range.dwEnd - range.dwBegin + 1;
        u32 dwResult = iSent == iSize ? UDTP_OBJ_SEND_ALL : (iSent < 1 || iSent > iSize ? UDTP_OBJ_SEND_NOTHING
                                                                                        : UDTP_OBJ_SEND_PART);
        Log_Write(LOG_LEVEL_DBG, "range[%d-%d] send result: [%d] [%s] [%d] [%d]", range.dwBegin, range.dwEnd, dwResult,
                  m_strTaskKey.c_str(), (i32)iSent, (i32)iSize);
        if (m_stRequest.iContentType == BY_OBJ)
            ReportObjSend(range, dwResult);
        if (bPreempted)
            return;
    }
}

void CFileTask::WaitForClient(const smartptr<CContext>& ctx)
{
    // A peer that has not answered gets one short wait and no resend.
    if (!Answered() && !IsFinished() && m_bBusy.load())
    {
        i32 iResult = ctx.IsNull() ? UDTP_WAIT_NO_EVENT : ctx->Wait(UDTP_UNANSWERED_MS);
        if (iResult == UDTP_WAIT_RECV_ALL || iResult == UDTP_WAIT_RETRANS || IsFinished())
            return;
        if (ctx.IsNull())
            ZEM_Sleep(UDTP_UNANSWERED_MS);
        if (!Answered())
        {
            Log_Write(LOG_LEVEL_INF, "peer has not answered, finish task [%s]", m_strTaskKey.c_str());
            SetFinished();
            return;
        }
    }
    while (!IsFinished() && m_dwRetry.load() < m_dwWaits.load() && m_bBusy.load())
    {
        i32 iResult = ctx.IsNull() ? UDTP_WAIT_NO_EVENT : ctx->Wait(m_dwWaitMs.load());
        if (iResult == UDTP_WAIT_RECV_ALL)
        {
            Log_Write(LOG_LEVEL_INF, "receive [Recv-All: yes] request [%s]", m_strTaskKey.c_str());
            return;
        }
        if (iResult == UDTP_WAIT_RETRANS)
        {
            Log_Write(LOG_LEVEL_INF, "receive retransmission request [%s][%d]", m_strTaskKey.c_str(), m_iCurSeq.load());
            return;
        }
        if (IsFinished())
            return;
        Log_Write(LOG_LEVEL_DBG, "receive [Recv-All: yes] failed [%s][%d]", m_strTaskKey.c_str(), iResult);
        m_dwRetry.fetch_add(1);
        if (m_replyChunkList.empty())
            Log_Write(LOG_LEVEL_DBG, "m_replyChunkList is empty [%s]", m_strTaskKey.c_str());
        else
            SendChunk(m_replyChunkList.front());
        if (ctx.IsNull())
            ZEM_Sleep(m_dwWaitMs.load());
    }
}

BOOL CFileTask::GetRangeContentByChunk(RangeContent* pRange)
{
    switch (m_stRequest.iContentType)
    {
    case BY_FILE:
        return CFileSession::ReadFileRange(pRange, this);
    case BY_OBJ:
    {
        const std::string& key = m_stRequest.strContent;
        char* pKey = (char*)calloc(1, key.size() + 1);
        if (pKey == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "alloc mem failed!");
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        memcpy(pKey, key.data(), key.size());
        UDTP_OBJ_RANGE stRange;
        memset(&stRange, 0, sizeof(stRange));
        stRange.pKey = pKey;
        stRange.dwKeyLen = (u32)key.size();
        stRange.dwBegin = pRange->dwBegin;
        stRange.dwEnd = pRange->dwEnd;
        void* pData = nullptr;
        u32 dwLen = 0;
        Log_Write(LOG_LEVEL_DBG, "get chunk begin [%d][%d][%s]", pRange->dwBegin, pRange->dwEnd, m_strTaskKey.c_str());
        CFileMgr::instance()->ObjRead(m_dwSocket, &stRange, &pData, &dwLen);
        Log_Write(LOG_LEVEL_DBG, "get chunk end [%d][%d][%s]", pRange->dwBegin, pRange->dwEnd, m_strTaskKey.c_str());
        free(pKey);
        if (pData == nullptr || dwLen == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "read content from tav error: [%s][%d][%d][%d][0x%p]", m_strTaskKey.c_str(),
                      pRange->dwBegin, pRange->dwEnd, dwLen, pData);
            return FALSE;
        }
        // Never more than the range asked for.
        u64 qwWant = (u64)pRange->dwEnd - pRange->dwBegin + 1;
        pRange->strContent.assign((const char*)pData, (size_t)std::min<u64>(dwLen, qwWant));
        return TRUE;
    }
    case BY_PIC:
    {
        u32 dwSize = GetContentLength();
        Log_Write(LOG_LEVEL_DBG, "BY_PIC [%d] [%d] [%d]", pRange->dwBegin, pRange->dwEnd, dwSize);
        if (pRange->dwBegin < dwSize && pRange->dwBegin <= pRange->dwEnd)
        {
            if (pRange->dwEnd >= dwSize)
                pRange->dwEnd = dwSize - 1;
            pRange->strContent.assign(m_stRequest.strContent, pRange->dwBegin, pRange->dwEnd - pRange->dwBegin + 1);
            return TRUE;
        }
        Log_Write(LOG_LEVEL_ERR, "BY_PIC Updated [%d] [%d] [%d]", pRange->dwBegin, pRange->dwEnd, dwSize);
        return FALSE;
    }
    default:
        Log_Write(LOG_LEVEL_ERR, "GetRangeContentByChunk invalid type: [%d]", m_stRequest.iContentType);
        return FALSE;
    }
}

void CFileTask::ReportObjSend(const RangeContent& range, u32 dwResult)
{
    const std::string& key = m_stRequest.strContent;
    char* pKey = (char*)calloc(1, key.size() + 1);
    if (pKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "alloc mem failed!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    memcpy(pKey, key.data(), key.size());
    UDTP_OBJ_RANGE stRange;
    memset(&stRange, 0, sizeof(stRange));
    stRange.pKey = pKey;
    stRange.dwKeyLen = (u32)key.size();
    stRange.dwBegin = range.dwBegin;
    stRange.dwEnd = range.dwEnd;
    CFileMgr::instance()->ObjSend(m_dwSocket, &stRange, dwResult);
    free(pKey);
}

i32 CFileTask::SendChunk(const ChunkContent& chunk)
{
    std::string dgram;
    dgram.reserve(chunk.strHead.size() + 2 + chunk.strContent.size());
    dgram += chunk.strHead;
    dgram += UDTP_LINE_END;
    dgram += chunk.strContent;
    // The socket is non-blocking: a full send buffer is waited out briefly.
    for (u32 dwTry = 0;; ++dwTry)
    {
        i32 iRet = ZEM_SendTo((ZEM_SOCKET)m_dwSocket, dgram.data(), (i32)dgram.size(), &m_stPeer);
        if (iRet >= 0)
            m_qwSentBytes.fetch_add(dgram.size());
        if (iRet >= 0 || ZEM_GetSystemLastError() != 10035 || dwTry >= UDTP_SEND_RETRIES || IsFinished())
            return iRet;
        ZEM_FD_SET_T stWrite;
        ZEM_FdZero(&stWrite);
        ZEM_FdSet((ZEM_SOCKET)m_dwSocket, &stWrite);
        ZEM_TIMEVAL_T stWait{0, UDTP_SEND_WAIT_US};
        ZEM_Select(0, nullptr, &stWrite, nullptr, &stWait);
    }
}

u32 ReleaseFinishedTasks(zem::zem_mutex& lock, std::map<std::string, smartptr<CFileTask>>& mapTask)
{
    std::vector<smartptr<CFileTask>> gone;
    lock.lock();
    for (auto it = mapTask.begin(); it != mapTask.end();)
    {
        if (it->second->IsFinished())
        {
            Log_Write(LOG_LEVEL_INF, "release idle task [%s]", it->first.c_str());
            gone.push_back(it->second);
            it = mapTask.erase(it);
        }
        else
        {
            ++it;
        }
    }
    lock.unlock();
    return (u32)gone.size();
}

} // namespace Ostrix
