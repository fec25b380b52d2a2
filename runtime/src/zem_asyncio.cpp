// Completion queues on epoll: queues, workers, socket operations.
#include "zem_asyncio.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "zem_asyncio_pollgroup.h"
#include "zem_asyncio_pool.h"
#include "zem_error.h"
#include "zem_mutex.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

// Fewest workers per epoll instance of a queue (one of them polls at a time,
// the others stand by for a held-up poller), and the most instances of one
// queue. Only pollers run completions.
#define AIO_WORKERS_PER_EPOLL  2
#define AIO_MAX_EPOLLS         64

// What a worker starts with: its queue record and its place in the queue's
// thread and semaphore tables.
struct AioWorkerStart
{
    SZEM_IOCPINFO_T* pInfo;
    i32 iIndex;
};

// Engine of one queue: the epoll instances, the wake-up counter and the list
// of work that did not come from a socket event.
struct ZEM_AIO_ENGINE
{
    // Sockets are spread over several epoll instances, a group of workers
    // each with one poller at a time.
    zem::AioPollGroup aGroups[AIO_MAX_EPOLLS];
    int iShards = 0;
    std::atomic<u32> uBindSeq{0};
    std::atomic<u32> uWorkerSeq{0};
    int iEpoll = -1;            // aGroups[0].iEpoll
    int iWake = -1;             // eventfd in semaphore mode: one token per item
    std::mutex mtxReady;
    std::deque<struct AioReadyItem> dqReady;
    SZEM_IOCPINFO_T* pInfo = nullptr;
    std::vector<AioWorkerStart> vecStarts;   // one per worker, sized before any starts
    // Workers still running, and whether the destroyer left them behind (the
    // last of them then frees the queue).
    std::mutex mtxLife;
    int iLive = 0;
    bool bAbandoned = false;
};

namespace
{

enum ReadyKind
{
    READY_DELIVER = 0,  // call the callback with the stored result
    READY_PERFORM = 1,  // run the file operation, then deliver
    READY_DRIVE = 2,    // run the pending operations of a socket direction
    READY_QUIT = 3,
};

} // namespace

struct AioReadyItem
{
    int iKind;
    IO_DATA* pRec;
    int iFd;
    u32 dwGen;
    int iDir;
};

namespace
{

const u64 WAKE_KEY = ~0ull;
const int DIR_READ = 0;
const int DIR_WRITE = 1;

struct DirState
{
    IO_DATA* pHead = nullptr;
    IO_DATA* pTail = nullptr;
    bool bReady = false;        // the last event said ready, no would-block since
    bool bRunning = false;      // a worker drives this direction
    bool bAgain = false;        // posted to while running
    bool bScheduled = false;    // a drive request is queued
    u32 dwSeq = 0;              // counts readiness events
    bool bPeerEnd = false;      // read side: the peer's end (or an error) was signalled
};

// One per descriptor that was ever bound (128 bytes: every open socket has
// one, so it is kept small).
struct SockSlot
{
    std::mutex mtx;
    ZEM_AIO_ENGINE* pEngine = nullptr;
    u32 dwGen = 0;
    int iInSyscall = 0;
    int iEpollFd = -1;          // the engine's epoll instance holding the socket
    bool bBound = false;
    bool bStream = true;
    DirState aDir[2];
};
static_assert(sizeof(SockSlot) <= 128, "a socket slot stays within 128 bytes");

// Signalled when a slot's last system call ends after it was unbound; a
// closer waits on it under its slot's lock for its own slot's count. Shared
// by every slot (closers are rare), so a slot needs no condition of its own.
// Made once and kept, so workers still running at exit never meet it destroyed.
std::condition_variable_any& SlotIdle()
{
    static std::condition_variable_any* s_pIdle = new std::condition_variable_any;
    return *s_pIdle;
}

// Slots by descriptor, in chunks that are never freed.
const int SLOT_CHUNK_BITS = 12;
const int SLOT_CHUNK = 1 << SLOT_CHUNK_BITS;
const int SLOT_CHUNKS = 1024;
std::atomic<SockSlot*> g_apSlotChunks[SLOT_CHUNKS];
std::mutex g_mtxSlotAlloc;

SockSlot* FindSlot(int fd)
{
    if (fd < 0 || fd >= SLOT_CHUNK * SLOT_CHUNKS)
        return nullptr;
    SockSlot* pChunk = g_apSlotChunks[fd >> SLOT_CHUNK_BITS].load(std::memory_order_acquire);
    return pChunk ? &pChunk[fd & (SLOT_CHUNK - 1)] : nullptr;
}

SockSlot* GetSlot(int fd)
{
    SockSlot* p = FindSlot(fd);
    if (p != nullptr || fd < 0 || fd >= SLOT_CHUNK * SLOT_CHUNKS)
        return p;
    std::lock_guard<std::mutex> lock(g_mtxSlotAlloc);
    std::atomic<SockSlot*>& rChunk = g_apSlotChunks[fd >> SLOT_CHUNK_BITS];
    if (rChunk.load(std::memory_order_relaxed) == nullptr)
    {
        SockSlot* pChunk = new (std::nothrow) SockSlot[SLOT_CHUNK];
        if (pChunk == nullptr)
            return nullptr;
        rChunk.store(pChunk, std::memory_order_release);
    }
    return FindSlot(fd);
}

// Process-wide state.
zem::zem_cs_mutex g_csGuard;
bool g_bGlobals = false;
ZEM_MUTEX_T g_stMapLock;
std::unordered_map<ZEM_HANDLE, SZEM_IOCPINFO_T*> g_mapQueues;

// The queue the calling worker serves, and work it runs after the current
// callback returns.
thread_local ZEM_AIO_ENGINE* tl_pEngine = nullptr;
thread_local std::vector<AioReadyItem>* tl_pDeferred = nullptr;
// The calling worker's place in its queue's tables (-1: not started as one).
thread_local i32 tl_iWorkerIndex = -1;
// Workers created and not yet past their routine, in the process.
std::atomic<i32> g_iLiveWorkers{0};

void DebugLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void DebugLine(const char* fmt, ...)
{
    char szBuf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(szBuf, sizeof(szBuf), fmt, ap);
    va_end(ap);
    ZEM_DebugOutput("%s", szBuf);
}

void SetError(u32 dwError) { ZEM_SetSystemLastError(dwError); }

// Hands an item to the workers of the engine.
void QueueReady(ZEM_AIO_ENGINE* pEngine, const AioReadyItem& item)
{
    if (tl_pEngine == pEngine && tl_pDeferred != nullptr && item.iKind != READY_QUIT &&
        item.iKind != READY_PERFORM)
    {
        tl_pDeferred->push_back(item);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pEngine->mtxReady);
        pEngine->dqReady.push_back(item);
    }
    u64 one = 1;
    ssize_t n;
    do
        n = write(pEngine->iWake, &one, sizeof(one));
    while (n < 0 && errno == EINTR);
}

ZEM_AIO_ENGINE* FindEngine(ZEM_HANDLE hQueue)
{
    if (hQueue == 0 || !g_bGlobals)
        return nullptr;
    ZEM_AIO_ENGINE* pEngine = nullptr;
    zem::zem_guard oLock(&g_stMapLock);
    auto it = g_mapQueues.find(hQueue);
    if (it != g_mapQueues.end() && it->second != nullptr)
        pEngine = it->second->pEngine;
    return pEngine;
}

// Calls the record's callback and gives the record back.
void Deliver(IO_DATA* p)
{
    if (p->dwOpType == ZEM_AIO_OP_ACCEPT && p->dwError != 0 && p->sockAccept != ZEM_INVALID_SOCKET)
    {
        close(static_cast<int>(p->sockAccept));
        p->sockAccept = ZEM_INVALID_SOCKET;
    }
    if (p->pfnCallBack != nullptr)
    {
        if (p->dwOpType == ZEM_AIO_OP_USER)
            p->pfnCallBack(p->dwValue, p->uiResult, p->pUserData);
        else if (p->dwError != 0)
            p->pfnCallBack(p->dwError, 0, p->pUserData);
        else if (p->dwOpType == ZEM_AIO_OP_ACCEPT)
            p->pfnCallBack(0, p->sockAccept, p->pUserData);
        else
            p->pfnCallBack(0, p->uiResult, p->pUserData);
    }
    ZEM_AsyncIO_GiveRecord(p);
}

enum PerformResult
{
    PERFORM_DONE,
    PERFORM_WOULDBLOCK,
    PERFORM_PROGRESS,
};

void Fail(IO_DATA* p, int iErrno)
{
    p->dwError = ZEM_TranslateErrno(iErrno);
    if (p->dwError == 0)
        p->dwError = ZEM_WSAECONNRESET;
    p->uiResult = 0;
}

void AddrFromSys(const sockaddr_storage& ss, socklen_t len, void* pOut)
{
    ZEM_ADDR_T addr;
    memset(&addr, 0, sizeof(addr));
    ZEM_AddrFromSys(&ss, len, &addr);
    memcpy(pOut, &addr, sizeof(addr));
}

// One attempt at the system call of a socket operation.
PerformResult Perform(int fd, IO_DATA* p)
{
    for (;;)
    {
        ssize_t n = 0;
        switch (p->dwOpType)
        {
        case ZEM_AIO_OP_SEND:
            if (p->dwDone >= p->dwLen)
            {
                p->uiResult = p->dwLen;
                return PERFORM_DONE;
            }
            n = send(fd, p->pBuf + p->dwDone, p->dwLen - p->dwDone, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
            {
                p->dwDone += static_cast<u32>(n);
                if (p->dwDone < p->dwLen)
                    return PERFORM_PROGRESS;
                p->uiResult = p->dwLen;
                return PERFORM_DONE;
            }
            break;
        case ZEM_AIO_OP_RECV:
            n = recv(fd, p->pBuf, p->dwLen, MSG_DONTWAIT);
            if (n >= 0)
            {
                p->uiResult = static_cast<uintptr_t>(n);
                return PERFORM_DONE;
            }
            break;
        case ZEM_AIO_OP_RECVWAIT:
            // Driven only while the read side is ready: the next receive reads.
            p->uiResult = 0;
            return PERFORM_DONE;
        case ZEM_AIO_OP_SENDTO:
        {
            sockaddr_storage ss;
            u32 len = sizeof(ss);
            if (ZEM_AddrToSys(p->pAddr, &ss, &len) != 0)
            {
                p->dwError = ZEM_WSAEAFNOSUPPORT;
                return PERFORM_DONE;
            }
            n = sendto(fd, p->pBuf, p->dwLen, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss),
                       static_cast<socklen_t>(p->iAddrLen > 0 && (u32)p->iAddrLen < len ? p->iAddrLen : len));
            if (n >= 0)
            {
                p->uiResult = static_cast<uintptr_t>(n);
                return PERFORM_DONE;
            }
            break;
        }
        case ZEM_AIO_OP_RECVFROM:
        {
            sockaddr_storage ss;
            socklen_t len = sizeof(ss);
            n = recvfrom(fd, p->pBuf, p->dwLen, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
            if (n >= 0)
            {
                if (p->pAddr != nullptr)
                {
                    AddrFromSys(ss, len, p->pAddr);
                    p->iAddrLen = (p->pAddr->wFamily == 2) ? 16 : 28;
                }
                p->uiResult = static_cast<uintptr_t>(n);
                return PERFORM_DONE;
            }
            break;
        }
        case ZEM_AIO_OP_CONNECT:
        {
            pollfd pfd = {fd, POLLOUT, 0};
            int r = poll(&pfd, 1, 0);
            if (r == 0)
                return PERFORM_WOULDBLOCK;
            int iErr = 0;
            socklen_t len = sizeof(iErr);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &iErr, &len) != 0)
                iErr = errno;
            if (iErr != 0)
                Fail(p, iErr);
            p->uiResult = 0;
            return PERFORM_DONE;
        }
        case ZEM_AIO_OP_ACCEPT:
        {
            sockaddr_storage ss;
            socklen_t len = sizeof(ss);
            int iNew = accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
            if (iNew >= 0)
            {
                int iTarget = static_cast<int>(p->sockAccept);
                if (dup3(iNew, iTarget, O_CLOEXEC) < 0)
                {
                    int e = errno;
                    close(iNew);
                    Fail(p, e);
                    return PERFORM_DONE;
                }
                close(iNew);
                if (p->pBuf != nullptr)
                {
                    memset(p->pBuf, 0, ZEM_AIO_ACCEPT_BUF_LEN);
                    sockaddr_storage local;
                    socklen_t llen = sizeof(local);
                    if (getsockname(iTarget, reinterpret_cast<sockaddr*>(&local), &llen) == 0)
                        AddrFromSys(local, llen, p->pBuf);
                    AddrFromSys(ss, len, p->pBuf + ZEM_AIO_ACCEPT_ADDR_LEN);
                }
                p->uiResult = p->sockAccept;
                return PERFORM_DONE;
            }
            // A connection aborted before it was taken: take the next one.
            if (errno == ECONNABORTED || errno == EPROTO)
                continue;
            break;
        }
        default:
            p->dwError = ZEM_WSAEINVAL;
            return PERFORM_DONE;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return PERFORM_WOULDBLOCK;
        Fail(p, errno);
        return PERFORM_DONE;
    }
}

// Whether the operation's system calls never wait: the data calls pass
// MSG_DONTWAIT, so they run with the slot lock held.
bool PerformsUnderLock(const IO_DATA* p)
{
    return p->dwOpType == ZEM_AIO_OP_SEND || p->dwOpType == ZEM_AIO_OP_RECV || p->dwOpType == ZEM_AIO_OP_RECVWAIT ||
           p->dwOpType == ZEM_AIO_OP_SENDTO || p->dwOpType == ZEM_AIO_OP_RECVFROM;
}

// Performs the pending operations of one direction in posting order and
// calls their callbacks in the same order. Runs on a worker, with the slot
// lock held and the slot bound with dwGen; returns with the lock held.
void DriveLocked(SockSlot* pSlot, std::unique_lock<std::mutex>& lock, int fd, u32 dwGen, int iDir)
{
    DirState& d = pSlot->aDir[iDir];
    d.bScheduled = false;
    if (d.bRunning)
    {
        d.bAgain = true;
        return;
    }
    d.bRunning = true;
    IO_DATA* pDoneHead = nullptr;
    IO_DATA* pDoneTail = nullptr;
    for (;;)
    {
        d.bAgain = false;
        while (d.pHead != nullptr && d.bReady && pSlot->bBound && pSlot->dwGen == dwGen)
        {
            IO_DATA* p = d.pHead;
            u32 dwSeq = d.dwSeq;
            PerformResult r;
            if (PerformsUnderLock(p))
            {
                // A closer waits on the lock instead of on iInSyscall.
                r = Perform(fd, p);
            }
            else
            {
                pSlot->iInSyscall++;
                lock.unlock();
                r = Perform(fd, p);
                lock.lock();
                if (--pSlot->iInSyscall == 0 && !pSlot->bBound)
                    SlotIdle().notify_all();
            }
            if (r == PERFORM_DONE)
            {
                d.pHead = p->pNext;
                if (d.pHead == nullptr)
                    d.pTail = nullptr;
                p->pNext = nullptr;
                if (pDoneTail)
                    pDoneTail->pNext = p;
                else
                    pDoneHead = p;
                pDoneTail = p;
                // A short stream read leaves nothing behind it, unless the
                // peer's end came with the data (no later edge reports it).
                if (p->dwOpType == ZEM_AIO_OP_RECV && pSlot->bStream && p->dwError == 0 &&
                    p->uiResult < p->dwLen && p->uiResult > 0 && dwSeq == d.dwSeq && !d.bPeerEnd)
                    d.bReady = false;
            }
            else if (r == PERFORM_WOULDBLOCK && dwSeq == d.dwSeq)
            {
                d.bReady = false;
            }
        }
        if (pDoneHead != nullptr)
        {
            lock.unlock();
            while (pDoneHead != nullptr)
            {
                IO_DATA* p = pDoneHead;
                pDoneHead = p->pNext;
                p->pNext = nullptr;
                Deliver(p);
            }
            pDoneTail = nullptr;
            lock.lock();
            if (pSlot->dwGen != dwGen)
                return;     // closed and reused: the new binding owns the state
            continue;
        }
        if (pSlot->dwGen != dwGen)
            return;
        if (d.bAgain)
            continue;
        break;
    }
    d.bRunning = false;
}

void Drive(int fd, u32 dwGen, int iDir)
{
    SockSlot* pSlot = FindSlot(fd);
    if (pSlot == nullptr)
        return;
    std::unique_lock<std::mutex> lock(pSlot->mtx);
    if (!pSlot->bBound || pSlot->dwGen != dwGen)
        return;
    DriveLocked(pSlot, lock, fd, dwGen, iDir);
}

void RunItem(const AioReadyItem& item)
{
    switch (item.iKind)
    {
    case READY_DELIVER:
        Deliver(item.pRec);
        break;
    case READY_PERFORM:
    {
        IO_DATA* p = item.pRec;
        int fd = static_cast<int>(p->sock);
        ssize_t n;
        do
        {
            n = (p->dwOpType == ZEM_AIO_OP_WRITEFILE) ? pwrite(fd, p->pBuf, p->dwLen, 0)
                                                      : pread(fd, p->pBuf, p->dwLen, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
        {
            p->dwError = ZEM_TranslateFileErrno(errno);
        }
        else if (n == 0 && p->dwLen > 0 && p->dwOpType == ZEM_AIO_OP_READFILE)
        {
            p->dwError = ZEM_ERR_HANDLE_EOF;
        }
        else
        {
            p->uiResult = static_cast<uintptr_t>(n);
        }
        Deliver(p);
        break;
    }
    case READY_DRIVE:
        Drive(item.iFd, item.dwGen, item.iDir);
        break;
    default:
        break;
    }
}

// A readiness event of a bound socket.
void OnEvent(u64 key, u32 dwEvents)
{
    int fd = static_cast<int>(key & 0xFFFFFFFFu);
    u32 dwGen = static_cast<u32>(key >> 32);
    SockSlot* pSlot = FindSlot(fd);
    if (pSlot == nullptr)
        return;
    bool abRun[2] = {false, false};
    std::unique_lock<std::mutex> lock(pSlot->mtx);
    if (!pSlot->bBound || pSlot->dwGen != dwGen)
        return;
    const u32 dwAny = EPOLLERR | EPOLLHUP;
    if (dwEvents & (EPOLLIN | EPOLLRDHUP | EPOLLPRI | dwAny))
    {
        pSlot->aDir[DIR_READ].bReady = true;
        pSlot->aDir[DIR_READ].dwSeq++;
        if (dwEvents & (EPOLLRDHUP | dwAny))
            pSlot->aDir[DIR_READ].bPeerEnd = true;
        abRun[DIR_READ] = pSlot->aDir[DIR_READ].pHead != nullptr;
    }
    if (dwEvents & (EPOLLOUT | dwAny))
    {
        pSlot->aDir[DIR_WRITE].bReady = true;
        pSlot->aDir[DIR_WRITE].dwSeq++;
        abRun[DIR_WRITE] = pSlot->aDir[DIR_WRITE].pHead != nullptr;
    }
    // Each ready direction is driven under the same lock; the read side's
    // callbacks may have closed or rebound the socket before the write side.
    for (int i = 0; i < 2; i++)
    {
        if (!abRun[i])
            continue;
        if (!pSlot->bBound || pSlot->dwGen != dwGen)
            return;
        DriveLocked(pSlot, lock, fd, dwGen, i);
    }
}

// vecBatch is the worker's second list: the two trade their storage, so a
// round of deferred work allocates nothing once both have grown.
void RunDeferred(std::vector<AioReadyItem>& vec, std::vector<AioReadyItem>& vecBatch)
{
    while (!vec.empty())
    {
        vecBatch.clear();
        vecBatch.swap(vec);
        for (const AioReadyItem& item : vecBatch)
            RunItem(item);
    }
    vecBatch.clear();
}

// Detaches a bound slot (lock held) and hands its operations back with 995.
void AbortSlotLocked(SockSlot* pSlot, std::unique_lock<std::mutex>& lock, int fd)
{
    ZEM_AIO_ENGINE* pEngine = pSlot->pEngine;
    pSlot->bBound = false;
    pSlot->dwGen++;
    if (pEngine != nullptr && pSlot->iEpollFd >= 0)
        epoll_ctl(pSlot->iEpollFd, EPOLL_CTL_DEL, fd, nullptr);
    pSlot->iEpollFd = -1;
    // A worker inside the system call on this descriptor finishes first.
    SlotIdle().wait(lock, [pSlot] { return pSlot->iInSyscall == 0; });
    std::vector<IO_DATA*> vecAbort;
    for (DirState& d : pSlot->aDir)
    {
        for (IO_DATA* p = d.pHead; p != nullptr;)
        {
            IO_DATA* pNext = p->pNext;
            p->pNext = nullptr;
            p->dwError = ZEM_ERR_OPERATION_ABORTED;
            p->uiResult = 0;
            vecAbort.push_back(p);
            p = pNext;
        }
        d = DirState();
    }
    pSlot->pEngine = nullptr;
    if (pEngine == nullptr)
        return;
    for (IO_DATA* p : vecAbort)
        QueueReady(pEngine, AioReadyItem{READY_DELIVER, p, -1, 0, 0});
}

// Appends a socket operation to its direction and makes sure it will run.
i32 PostSocketOp(ZEM_SOCKET s, IO_DATA* p, int iDir)
{
    int fd = static_cast<int>(s);
    SockSlot* pSlot = FindSlot(fd);
    if (pSlot == nullptr)
    {
        SetError(fcntl(fd, F_GETFD) < 0 ? ZEM_WSAENOTSOCK : ZEM_WSAEINVAL);
        return -1;
    }
    std::unique_lock<std::mutex> lock(pSlot->mtx);
    if (!pSlot->bBound)
    {
        lock.unlock();
        SetError(fcntl(fd, F_GETFD) < 0 ? ZEM_WSAENOTSOCK : ZEM_WSAEINVAL);
        return -1;
    }
    p->sock = s;
    p->pNext = nullptr;
    DirState& d = pSlot->aDir[iDir];
    if (d.pTail)
        d.pTail->pNext = p;
    else
        d.pHead = p;
    d.pTail = p;
    if (d.bRunning)
    {
        d.bAgain = true;
        return 0;
    }
    if (!d.bReady || d.bScheduled)
        return 0;
    d.bScheduled = true;
    ZEM_AIO_ENGINE* pEngine = pSlot->pEngine;
    u32 dwGen = pSlot->dwGen;
    lock.unlock();
    QueueReady(pEngine, AioReadyItem{READY_DRIVE, nullptr, fd, dwGen, iDir});
    return 0;
}

IO_DATA* NewRecord(u32 dwType, void* pUser, ZEM_ASYNCIO_CALLBACK pfn, const char* pszNoMem)
{
    IO_DATA* p = ZEM_AsyncIO_TakeRecord();
    if (p == nullptr)
    {
        if (pszNoMem != nullptr)
            ZEM_DebugOutput("%s", pszNoMem);
        SetError(ZEM_ERR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    p->dwOpType = dwType;
    p->pUserData = pUser;
    p->pfnCallBack = pfn;
    p->sockAccept = ZEM_INVALID_SOCKET;
    return p;
}

i32 PostRecord(ZEM_SOCKET s, IO_DATA* p, int iDir)
{
    if (PostSocketOp(s, p, iDir) != 0)
    {
        ZEM_AsyncIO_GiveRecord(p);
        return -1;
    }
    return 0;
}

// Ends the workers of a queue record: one quit record each, a bounded wait.
// Map lock held by the caller when the record is in the map.
bool PostQuitRecords(SZEM_IOCPINFO_T* pInfo, i32 iCount)
{
    for (i32 i = 0; i < iCount; i++)
    {
        IO_DATA* q = static_cast<IO_DATA*>(calloc(1, sizeof(IO_DATA)));
        if (q == nullptr)
        {
            ZEM_DebugOutput("ZEM_AsyncIO_DestroyQueueEx new IO_DATA, EMERG!!!\n");
            return false;
        }
        q->dwOpType = ZEM_AIO_OP_QUIT;
        q->pQueueInfo = pInfo;
        q->iWorkerIndex = i;
        QueueReady(pInfo->pEngine, AioReadyItem{READY_QUIT, q, -1, 0, 0});
    }
    return true;
}

bool WaitWorkers(SZEM_IOCPINFO_T* pInfo, i32 iCount)
{
    bool bStopped = false;
    for (i32 i = 0; i < iCount; i++)
    {
        if (pInfo->phThreads[i] == 0)
            continue;
        if (!bStopped && ZEM_SemTimedWait(&pInfo->pSems[i], 3000) == 0)
        {
            ZEM_Thread_Wait(pInfo->phThreads[i]);
            pInfo->phThreads[i] = 0;
            continue;
        }
        // Not ended in time: leave it (and every later one) running.
        bStopped = true;
    }
    return !bStopped;
}

// Every worker has ended (or is ending): the threads the destroy did not wait
// for are joined now; the calling worker gives its own thread's handle up.
void ReleaseWorkerThreads(SZEM_IOCPINFO_T* pInfo, i32 iSelf)
{
    if (pInfo->phThreads == nullptr)
        return;
    for (i32 i = 0; i < pInfo->iWorkerCount; i++)
    {
        ZEM_HANDLE h = pInfo->phThreads[i];
        if (h == 0)
            continue;
        pInfo->phThreads[i] = 0;
        if (i != iSelf)
            ZEM_Thread_Wait(h);
        else
            ZEM_Thread_Release(h);
    }
}

// bWorkersEnded: every worker has ended, their remaining threads are joined.
void FreeQueueRecord(SZEM_IOCPINFO_T* pInfo, bool bWorkersEnded, i32 iSelf = -1)
{
    if (bWorkersEnded)
        ReleaseWorkerThreads(pInfo, iSelf);
    if (pInfo->pSems != nullptr)
    {
        for (i32 i = 0; i < pInfo->iWorkerCount; i++)
            if (pInfo->pSems[i] != 0)
                ZEM_SemDestroy(&pInfo->pSems[i]);
        delete[] pInfo->pSems;
    }
    delete[] pInfo->phThreads;
    delete pInfo;
}

bool CloseEngine(ZEM_AIO_ENGINE* pEngine)
{
    if (pEngine == nullptr)
        return false;
    bool bOk = true;
    for (int i = 0; i < pEngine->iShards; i++)
        if (close(pEngine->aGroups[i].iEpoll) != 0)
            bOk = false;
    close(pEngine->iWake);
    // Items nobody will run: their records go back.
    for (const AioReadyItem& item : pEngine->dqReady)
    {
        if (item.iKind == READY_QUIT)
            free(item.pRec);
        else if (item.pRec != nullptr)
            ZEM_AsyncIO_GiveRecord(item.pRec);
    }
    delete pEngine;
    return bOk;
}

// Sockets still bound to a queue being destroyed: their operations complete
// with 995 on the destroying thread (no worker is left to run them).
void DetachEngineSockets(ZEM_AIO_ENGINE* pEngine)
{
    std::vector<IO_DATA*> vecAbort;
    for (int c = 0; c < SLOT_CHUNKS; c++)
    {
        SockSlot* pChunk = g_apSlotChunks[c].load(std::memory_order_acquire);
        if (pChunk == nullptr)
            continue;
        for (int i = 0; i < SLOT_CHUNK; i++)
        {
            SockSlot* pSlot = &pChunk[i];
            std::unique_lock<std::mutex> lock(pSlot->mtx);
            if (!pSlot->bBound || pSlot->pEngine != pEngine)
                continue;
            pSlot->bBound = false;
            pSlot->dwGen++;
            SlotIdle().wait(lock, [pSlot] { return pSlot->iInSyscall == 0; });
            for (DirState& d : pSlot->aDir)
            {
                for (IO_DATA* p = d.pHead; p != nullptr; p = p->pNext)
                    vecAbort.push_back(p);
                d = DirState();
            }
            pSlot->pEngine = nullptr;
            pSlot->iEpollFd = -1;
        }
    }
    for (IO_DATA* p : vecAbort)
    {
        p->pNext = nullptr;
        p->dwError = ZEM_ERR_OPERATION_ABORTED;
        p->uiResult = 0;
        Deliver(p);
    }
}

} // namespace

i32 ZEM_AsyncIO_InitGlobals()
{
    zem::zem_guard guard(g_csGuard);
    if (g_bGlobals)
        return 0;
    if (ZEM_MutexCreate(&g_stMapLock, 0) != 0)
        return -1;
    if (ZEM_AsyncIO_PoolCreateLock() != 0)
    {
        ZEM_MutexDestroy(&g_stMapLock);
        return -1;
    }
    g_bGlobals = true;
    return 0;
}

void ZEM_AsyncIO_FiniGlobals()
{
    zem::zem_guard guard(g_csGuard);
    if (!g_bGlobals)
        return;
    ZEM_AsyncIO_ReleasePool();
    // The queue map stays usable for queues that still exist.
    ZEM_AsyncIO_PoolDestroyLock();
    g_bGlobals = false;
    ZEM_MutexDestroy(&g_stMapLock);
}

u32 AysncIO_WorkRoutine_Local(void* pParam)
{
    SZEM_IOCPINFO_T* pInfo = static_cast<SZEM_IOCPINFO_T*>(pParam);
    ZEM_AIO_ENGINE* pEngine = pInfo->pEngine;
    std::vector<AioReadyItem> vecDeferred;
    std::vector<AioReadyItem> vecBatch;
    tl_pEngine = pEngine;
    tl_pDeferred = &vecDeferred;
    ZEM_AsyncIO_PoolAttachThread();
    epoll_event aEvents[64];
    IO_DATA* pQuit = nullptr;
    zem::AioPollGroup& group = pEngine->aGroups[pEngine->uWorkerSeq.fetch_add(1) % (u32)pEngine->iShards];
    const void* pSelf = &vecDeferred;
    group.BecomePoller(pSelf);
    while (pQuit == nullptr)
    {
        if (!group.IsPoller(pSelf))
            group.BecomePoller(pSelf);     // replaced while held up: stand by
        int n = epoll_wait(group.iEpoll, aEvents, 64, -1);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // The queue was closed under a worker that outlived the wait.
            char szBuf[256];
            snprintf(szBuf, sizeof(szBuf),
                     "AysncIO_WorkRoutine_LocalGetQueuedCompletionStatus pIOData == NULL %d, errno = %d ,sockfd = %d\n",
                     n, errno, -1);
            ZEM_DebugOutput("%s", szBuf);
            if (errno == EBADF || errno == EINVAL)
                break;
            continue;
        }
        const u64 uRound = group.BeginRound();
        for (int i = 0; i < n; i++)
        {
            if (aEvents[i].data.u64 != WAKE_KEY)
            {
                OnEvent(aEvents[i].data.u64, aEvents[i].events);
                RunDeferred(vecDeferred, vecBatch);
                continue;
            }
            if (pQuit != nullptr)
                continue;   // one quit record per worker
            u64 dwToken = 0;
            if (read(pEngine->iWake, &dwToken, sizeof(dwToken)) != (ssize_t)sizeof(dwToken))
                continue;
            AioReadyItem item;
            {
                std::lock_guard<std::mutex> lock(pEngine->mtxReady);
                if (pEngine->dqReady.empty())
                    continue;
                item = pEngine->dqReady.front();
                pEngine->dqReady.pop_front();
            }
            if (item.iKind == READY_QUIT)
            {
                pQuit = item.pRec;
                continue;   // finish the events of this round first
            }
            RunItem(item);
            RunDeferred(vecDeferred, vecBatch);
        }
        group.EndRound(uRound);
    }
    group.Leave(pSelf);
    tl_pEngine = nullptr;
    tl_pDeferred = nullptr;
    ZEM_AsyncIO_PoolDetachThread();
    bool bLast = false;
    {
        std::lock_guard<std::mutex> lock(pEngine->mtxLife);
        // The worker signals its own semaphore: the destroyer joins the
        // thread of the same index next, whichever quit record it took.
        if (pQuit != nullptr)
            ZEM_SemPost(&pInfo->pSems[tl_iWorkerIndex >= 0 ? tl_iWorkerIndex : pQuit->iWorkerIndex]);
        bLast = --pEngine->iLive == 0 && pEngine->bAbandoned;
    }
    free(pQuit);
    if (bLast)
    {
        FreeQueueRecord(pInfo, true, tl_iWorkerIndex);
        CloseEngine(pEngine);
    }
    return 0;
}

namespace
{

u32 AioWorkerEntry(void* pParam)
{
    const AioWorkerStart* pStart = static_cast<const AioWorkerStart*>(pParam);
    tl_iWorkerIndex = pStart->iIndex;
    u32 dwRet = AysncIO_WorkRoutine_Local(pStart->pInfo);
    g_iLiveWorkers.fetch_sub(1);
    return dwRet;
}

} // namespace

ZEM_HANDLE ZEM_AsyncIO_CreateQueueEx_New(i32 iWorkerCount)
{
    if (ZEM_AsyncIO_InitGlobals() != 0)
        return 0;
    if (iWorkerCount < 0)
        iWorkerCount = 0;
    ZEM_AIO_ENGINE* pEngine = new (std::nothrow) ZEM_AIO_ENGINE;
    if (pEngine == nullptr)
        return 0;
    const int iShards = ZEM_AsyncIO_PollerCount(iWorkerCount, ZEM_GetCPUNumber());
    pEngine->iWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    bool bOk = pEngine->iWake >= 0;
    for (int i = 0; bOk && i < iShards; i++)
    {
        pEngine->aGroups[i].iEpoll = epoll_create1(EPOLL_CLOEXEC);
        if (pEngine->aGroups[i].iEpoll < 0)
        {
            bOk = false;
            break;
        }
        pEngine->iShards = i + 1;
        // Every instance watches the wake-up counter; with several, one
        // waiting worker is woken per token rather than one per instance.
        epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN | (iShards > 1 ? static_cast<u32>(EPOLLEXCLUSIVE) : 0u);
        ev.data.u64 = WAKE_KEY;
        bOk = epoll_ctl(pEngine->aGroups[i].iEpoll, EPOLL_CTL_ADD, pEngine->iWake, &ev) == 0;
    }
    if (!bOk)
    {
        int e = errno;
        ZEM_SetSystemLastErrorFromErrno(e);
        DebugLine("[debug] ZEM_AsyncIO_CreateQueueEx_New CreateIoCompletionPort error %d\n",
                  ZEM_GetSystemLastError());
        for (int i = 0; i < pEngine->iShards; i++)
            close(pEngine->aGroups[i].iEpoll);
        if (pEngine->iWake >= 0)
            close(pEngine->iWake);
        delete pEngine;
        return 0;
    }
    pEngine->iEpoll = pEngine->aGroups[0].iEpoll;
    ZEM_HANDLE hPort = reinterpret_cast<ZEM_HANDLE>(pEngine);

    SZEM_IOCPINFO_T* pInfo = new (std::nothrow) SZEM_IOCPINFO_T();
    if (pInfo == nullptr)
    {
        DebugLine("[debug] ZEM_AsyncIO_CreateQueueEx_New new SZEM_IOCPINFO error %d\n", ENOMEM);
        CloseEngine(pEngine);
        return 0;
    }
    pInfo->hPort = hPort;
    pInfo->iWorkerCount = iWorkerCount;
    pInfo->pEngine = pEngine;
    pEngine->pInfo = pInfo;
    pEngine->vecStarts.resize(iWorkerCount > 0 ? iWorkerCount : 0);
    for (i32 i = 0; i < iWorkerCount; i++)
        pEngine->vecStarts[i] = AioWorkerStart{pInfo, i};
    pInfo->pSems = new (std::nothrow) ZEM_SEM_T[iWorkerCount > 0 ? iWorkerCount : 1]();
    pInfo->phThreads = new (std::nothrow) ZEM_HANDLE[iWorkerCount > 0 ? iWorkerCount : 1]();
    if (pInfo->pSems == nullptr || pInfo->phThreads == nullptr)
    {
        DebugLine("[debug] ZEM_AsyncIO_CreateQueueEx_New new %s error %d\n",
                  pInfo->pSems == nullptr ? "ZEM_SEM_T" : "ZEM_HANDLE", ENOMEM);
        FreeQueueRecord(pInfo, false);
        CloseEngine(pEngine);
        return 0;
    }
    for (i32 i = 0; i < iWorkerCount; i++)
    {
        if (ZEM_SemCreate(&pInfo->pSems[i], 1) != 0)
        {
            DebugLine("[debug] ZEM_AsyncIO_CreateQueueEx_New ZEM_SemCreate ZEM_SEM_T error %d\n",
                      ZEM_GetSystemLastError());
            FreeQueueRecord(pInfo, false);
            CloseEngine(pEngine);
            return 0;
        }
    }
    for (i32 i = 0; i < iWorkerCount; i++)
    {
        ZEM_SemWait(&pInfo->pSems[i]);
        {
            std::lock_guard<std::mutex> lock(pEngine->mtxLife);
            pEngine->iLive++;
        }
        g_iLiveWorkers.fetch_add(1);
        pInfo->phThreads[i] = ZEM_Thread_Create(AioWorkerEntry, &pEngine->vecStarts[i], 0, 0, 0, 0);
        if (pInfo->phThreads[i] == 0)
        {
            g_iLiveWorkers.fetch_sub(1);
            DebugLine("[debug] ZEM_AsyncIO_CreateQueueEx_New ZEM_Thread_Create error %d\n",
                      ZEM_GetSystemLastError());
            ZEM_SemPost(&pInfo->pSems[i]);
            {
                std::lock_guard<std::mutex> lock(pEngine->mtxLife);
                pEngine->iLive--;
            }
            if (PostQuitRecords(pInfo, i))
                WaitWorkers(pInfo, i);
            FreeQueueRecord(pInfo, false);
            CloseEngine(pEngine);
            return 0;
        }
    }
    zem::zem_guard oLock(&g_stMapLock);
    g_mapQueues[hPort] = pInfo;
    return hPort;
}

i32 ZEM_AsyncIO_PollerCount(i32 iWorkerCount, u32 dwProcessors)
{
    i32 iShards = iWorkerCount / AIO_WORKERS_PER_EPOLL;
    const i32 iHalf = static_cast<i32>((dwProcessors > 1024 ? 1024 : dwProcessors) + 1) / 2;
    if (iShards > iHalf)
        iShards = iHalf;
    if (iShards < 1)
        iShards = 1;
    if (iShards > AIO_MAX_EPOLLS)
        iShards = AIO_MAX_EPOLLS;
    return iShards;
}

i32 ZEM_AsyncIO_QueuePollers(ZEM_HANDLE hQueue)
{
    ZEM_AIO_ENGINE* pEngine = FindEngine(hQueue);
    return pEngine != nullptr ? pEngine->iShards : 0;
}

i32 ZEM_AsyncIO_LiveWorkers()
{
    return g_iLiveWorkers.load();
}

u32 ZEM_AsyncIO_QueueTakeovers(ZEM_HANDLE hQueue)
{
    ZEM_AIO_ENGINE* pEngine = FindEngine(hQueue);
    if (pEngine == nullptr)
        return 0;
    u32 dwSum = 0;
    for (int i = 0; i < pEngine->iShards; i++)
        dwSum += pEngine->aGroups[i].Takeovers();
    return dwSum;
}

ZEM_HANDLE ZEM_AsyncIO_CreateQueueEx(i32 iWorkerCount, i32 iIgnored)
{
    return ZEM_AsyncIO_CreateQueueEx_New(iWorkerCount);
}

ZEM_HANDLE ZEM_AsyncIO_CreateQueue()
{
    long nCpu = sysconf(_SC_NPROCESSORS_ONLN);
    if (nCpu < 1)
        nCpu = 1;
    return ZEM_AsyncIO_CreateQueueEx_New(static_cast<i32>(nCpu * 2 + 2));
}

i32 ZEM_AsyncIO_DestroyQueueEx(ZEM_HANDLE hQueue)
{
    if (hQueue == 0 || !g_bGlobals)
        return -1;
    zem::zem_guard oLock(&g_stMapLock);
    auto it = g_mapQueues.find(hQueue);
    if (it == g_mapQueues.end())
    {
        return -1;
    }
    SZEM_IOCPINFO_T* pInfo = it->second;
    if (pInfo == nullptr)
    {
        g_mapQueues.erase(it);
        oLock.release();
        return CloseEngine(reinterpret_cast<ZEM_AIO_ENGINE*>(hQueue)) ? 1 : 0;
    }
    if (!PostQuitRecords(pInfo, pInfo->iWorkerCount))
    {
        return -1;
    }
    WaitWorkers(pInfo, pInfo->iWorkerCount);
    ZEM_AIO_ENGINE* pEngine = pInfo->pEngine;
    g_mapQueues.erase(hQueue);
    oLock.release();
    DetachEngineSockets(pEngine);
    {
        std::lock_guard<std::mutex> lock(pEngine->mtxLife);
        if (pEngine->iLive > 0)
        {
            // A worker is still inside a callback: it ends at its quit record
            // and frees the queue then.
            pEngine->bAbandoned = true;
            return 1;
        }
    }
    FreeQueueRecord(pInfo, true);
    return CloseEngine(pEngine) ? 1 : 0;
}

i32 ZEM_AsyncIO_BindIOHandleToQueueEx(ZEM_SOCKET s, ZEM_HANDLE hQueue)
{
    int fd = static_cast<int>(s);
    ZEM_AIO_ENGINE* pEngine = FindEngine(hQueue);
    if (pEngine == nullptr)
    {
        SetError(ZEM_ERR_INVALID_HANDLE);
        return -1;
    }
    int iFlags = fcntl(fd, F_GETFL);
    if (s == ZEM_INVALID_SOCKET || iFlags < 0 || fcntl(fd, F_SETFL, iFlags | O_NONBLOCK) != 0)
    {
        SetError(ZEM_WSAENOTSOCK);
        return -1;
    }
    int iType = 0;
    socklen_t len = sizeof(iType);
    bool bSocket = getsockopt(fd, SOL_SOCKET, SO_TYPE, &iType, &len) == 0;
    SockSlot* pSlot = GetSlot(fd);
    if (pSlot == nullptr)
    {
        SetError(ZEM_WSAENOBUFS);
        return -1;
    }
    std::unique_lock<std::mutex> lock(pSlot->mtx);
    // A slot still bound belongs to a descriptor closed behind our back.
    if (pSlot->bBound)
        AbortSlotLocked(pSlot, lock, fd);
    pSlot->dwGen++;
    for (DirState& d : pSlot->aDir)
        d = DirState();
    pSlot->bStream = bSocket ? (iType == SOCK_STREAM) : true;
    pSlot->pEngine = pEngine;
    if (bSocket)
    {
        epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = (static_cast<u64>(pSlot->dwGen) << 32) | static_cast<u32>(fd);
        int iEpoll = pEngine->aGroups[pEngine->uBindSeq.fetch_add(1) % (u32)pEngine->iShards].iEpoll;
        if (epoll_ctl(iEpoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        {
            int e = errno;
            pSlot->pEngine = nullptr;
            ZEM_SetSystemLastErrorFromErrno(e);
            return -1;
        }
        pSlot->iEpollFd = iEpoll;
    }
    pSlot->bBound = true;
    return 0;
}

i32 ZEM_AsyncIO_UnBindIOHandleEx(ZEM_SOCKET s, ZEM_HANDLE hQueue)
{
    return 0;
}

void ZEM_AsyncIO_OnSocketClose(ZEM_SOCKET s)
{
    int fd = static_cast<int>(s);
    SockSlot* pSlot = FindSlot(fd);
    if (pSlot == nullptr)
        return;
    std::unique_lock<std::mutex> lock(pSlot->mtx);
    if (pSlot->bBound)
        AbortSlotLocked(pSlot, lock, fd);
}

i32 ZEM_AsyncIO_SendEx(ZEM_SOCKET s, const void* pBuf, u32 dwLen, void* pUser,
                       ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (s == 0 || pfnCallBack == nullptr)
    {
        ZEM_DebugOutput("ZEM_AsyncIO_SendEx Invalid param\n");
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_SEND, pUser, pfnCallBack, nullptr);
    if (p == nullptr)
        return -1;
    p->pBuf = static_cast<u8*>(const_cast<void*>(pBuf));
    p->dwLen = pBuf ? dwLen : 0;
    return PostRecord(s, p, DIR_WRITE);
}

i32 ZEM_AsyncIO_RecvEx(ZEM_SOCKET s, void* pBuf, u32 dwLen, void* pUser,
                       ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (s == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_RECV, pUser, pfnCallBack, nullptr);
    if (p == nullptr)
        return -1;
    p->pBuf = static_cast<u8*>(pBuf);
    p->dwLen = pBuf ? dwLen : 0;
    return PostRecord(s, p, DIR_READ);
}

i32 ZEM_AsyncIO_RecvWaitEx(ZEM_SOCKET s, void* pUser, ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (s == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_RECVWAIT, pUser, pfnCallBack, nullptr);
    if (p == nullptr)
        return -1;
    p->pBuf = nullptr;
    p->dwLen = 0;
    return PostRecord(s, p, DIR_READ);
}

i32 ZEM_AsyncIO_SendToEx(ZEM_SOCKET s, const void* pBuf, u32 dwLen, void* pUser,
                         ZEM_ADDR_T* pTo, ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (s == 0 || pTo == nullptr || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_SENDTO, pUser, pfnCallBack, "ZEM_AsyncIO_SendToEx no memory\n");
    if (p == nullptr)
        return -1;
    p->pBuf = static_cast<u8*>(const_cast<void*>(pBuf));
    p->dwLen = pBuf ? dwLen : 0;
    p->pAddr = pTo;
    p->iAddrLen = (pTo->wFamily == 2) ? 16 : 28;
    return PostRecord(s, p, DIR_WRITE);
}

i32 ZEM_AsyncIO_RecvFromEx(ZEM_SOCKET s, void* pBuf, u32 dwLen, void* pUser,
                           ZEM_ADDR_T* pFrom, ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (s == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_RECVFROM, pUser, pfnCallBack, "ZEM_AsyncIO_RecvFromEx no memory\n");
    if (p == nullptr)
        return -1;
    p->pBuf = static_cast<u8*>(pBuf);
    p->dwLen = pBuf ? dwLen : 0;
    p->pAddr = pFrom;
    if (pFrom != nullptr)
        p->iAddrLen = (pFrom->wFamily == 2) ? 16 : 28;
    return PostRecord(s, p, DIR_READ);
}

i32 ZEM_AsyncIO_ConnectEx(ZEM_SOCKET s, ZEM_ADDR_T* pAddr, void* pSendBuf, u32 dwSendLen,
                          void* pUser, ZEM_ASYNCIO_CALLBACK pfnCallBack, u32 dwReserved)
{
    if (s == 0 || pAddr == nullptr || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    int fd = static_cast<int>(s);
    SockSlot* pSlot = FindSlot(fd);
    if (pSlot == nullptr || !pSlot->bBound)
    {
        SetError(fcntl(fd, F_GETFD) < 0 ? ZEM_WSAENOTSOCK : ZEM_WSAEINVAL);
        return -1;
    }
    sockaddr_storage ss;
    u32 len = sizeof(ss);
    if (ZEM_AddrToSys(pAddr, &ss, &len) != 0)
    {
        SetError(ZEM_WSAEAFNOSUPPORT);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_CONNECT, pUser, pfnCallBack, "ZEM_AsyncIO_ConnectEx no memory\n");
    if (p == nullptr)
        return -1;
    p->pAddr = pAddr;
    int r;
    do
        r = connect(fd, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINPROGRESS)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        ZEM_AsyncIO_GiveRecord(p);
        return -1;
    }
    return PostRecord(s, p, DIR_WRITE);
}

i32 ZEM_AsyncIO_Accept(ZEM_SOCKET sListen, void* pOutBuf, ZEM_SOCKET sAccept, void* pUser,
                       ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (sListen == 0 || sAccept == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_ACCEPT, pUser, pfnCallBack, "ZEM_AsyncIO_Accept no memory\n");
    if (p == nullptr)
        return -1;
    p->sockAccept = sAccept;
    p->pBuf = static_cast<u8*>(pOutBuf);
    return PostRecord(sListen, p, DIR_READ);
}

i32 ZEM_AsyncIO_AcceptEx(ZEM_SOCKET sListen, ZEM_SOCKET sIgnored, void* pOutBuf, u32 dwIgnored,
                         void* pUser, ZEM_ASYNCIO_CALLBACK pfnCallBack, u32 dwReserved)
{
    if (sListen == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_WSAEINVAL);
        return -1;
    }
    int iAccept = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (iAccept < 0)
    {
        ZEM_SetSystemLastErrorFromErrno(errno);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_ACCEPT, pUser, pfnCallBack, "ZEM_AsyncIO_AcceptEx no memory\n");
    if (p == nullptr)
    {
        close(iAccept);
        return -1;
    }
    p->sockAccept = static_cast<ZEM_SOCKET>(iAccept);
    p->pBuf = static_cast<u8*>(pOutBuf);
    if (PostRecord(sListen, p, DIR_READ) != 0)
    {
        u32 dwErr = ZEM_GetSystemLastError();
        close(iAccept);
        SetError(dwErr);
        return -1;
    }
    return 0;
}

namespace
{

i32 PostFileOp(ZEM_FILE hFile, u32 dwType, void* pBuf, u32 dwLen, void* pUser,
               ZEM_ASYNCIO_CALLBACK pfnCallBack, const char* pszNoMem)
{
    int fd = static_cast<int>(hFile);
    if (hFile == ZEM_INVALID_FILE || fcntl(fd, F_GETFD) < 0)
    {
        SetError(ZEM_ERR_INVALID_HANDLE);
        return -1;
    }
    // The file's queue: the one it was bound to.
    SockSlot* pSlot = FindSlot(fd);
    ZEM_AIO_ENGINE* pEngine = nullptr;
    if (pSlot != nullptr)
    {
        std::lock_guard<std::mutex> lock(pSlot->mtx);
        if (pSlot->bBound)
            pEngine = pSlot->pEngine;
    }
    if (pEngine == nullptr)
    {
        SetError(ZEM_ERR_INVALID_PARAMETER);
        return -1;
    }
    IO_DATA* p = NewRecord(dwType, pUser, pfnCallBack, pszNoMem);
    if (p == nullptr)
        return -1;
    p->sock = hFile;
    p->pBuf = static_cast<u8*>(pBuf);
    p->dwLen = pBuf ? dwLen : 0;
    QueueReady(pEngine, AioReadyItem{READY_PERFORM, p, -1, 0, 0});
    return 0;
}

} // namespace

i32 ZEM_AsyncIO_WriteFileEx(ZEM_FILE hFile, const void* pBuf, u32 dwLen, void* pUser,
                            ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (hFile == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_ERR_INVALID_PARAMETER);
        return -1;
    }
    return PostFileOp(hFile, ZEM_AIO_OP_WRITEFILE, const_cast<void*>(pBuf), dwLen, pUser,
                      pfnCallBack, "ZEM_AsyncIO_WriteFileEx no memory\n");
}

i32 ZEM_AsyncIO_ReadFileEx(ZEM_FILE hFile, void* pBuf, u32 dwLen, void* pUser,
                           ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (hFile == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_ERR_INVALID_PARAMETER);
        return -1;
    }
    return PostFileOp(hFile, ZEM_AIO_OP_READFILE, pBuf, dwLen, pUser, pfnCallBack,
                      "ZEM_AsyncIO_ReadFileEx no memory\n");
}

i32 ZEM_AsyncIO_PostQueuedCompleteStatusEx(ZEM_HANDLE hQueue, ZEM_HANDLE hHandle, u32 dwValue,
                                           u32 dwBytes, void* pUser,
                                           ZEM_ASYNCIO_CALLBACK pfnCallBack)
{
    if (hHandle == 0 || pfnCallBack == nullptr)
    {
        SetError(ZEM_ERR_INVALID_PARAMETER);
        return -1;
    }
    ZEM_AIO_ENGINE* pEngine = FindEngine(hQueue);
    if (pEngine == nullptr)
    {
        SetError(ZEM_ERR_INVALID_HANDLE);
        return -1;
    }
    IO_DATA* p = NewRecord(ZEM_AIO_OP_USER, pUser, pfnCallBack,
                           "ZEM_AsyncIO_PostQueuedCompleteStatusEx no memory\n");
    if (p == nullptr)
        return -1;
    p->dwValue = dwValue;
    p->uiResult = dwBytes;
    {
        std::lock_guard<std::mutex> lock(pEngine->mtxReady);
        pEngine->dqReady.push_back(AioReadyItem{READY_DELIVER, p, -1, 0, 0});
    }
    u64 one = 1;
    ssize_t n;
    do
        n = write(pEngine->iWake, &one, sizeof(one));
    while (n < 0 && errno == EINTR);
    return 0;
}
