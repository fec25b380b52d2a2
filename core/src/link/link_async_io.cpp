// Completion-queue binding of a link's socket.
#include "link/link_async_io.h"

#include <atomic>
#include <cstring>
#include <new>

#include "link/async_manager.h"
#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "security/ssl_trans_interface.h"
#include "zem_asyncio.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

// Runs a link's socket on a shared completion queue: receives, sends and a connect are posted
// here, and their completions come back through static callbacks. Each posted receive, connect and
// send record carries a tag built from the manager's handle and the socket, and the callback locks
// that handle, finds the object and checks the tag before touching it. Start binds the socket,
// ResumeRecvThread posts the first stream receive, and each delivered receive posts the next until
// the owner's callback returns FALSE. Sends are counted in pieces and bytes, so Stop can wait for
// them and a sender can be told when the queue has drained. Stop unbinds, closes the socket, gives
// up the handle and then frees the buffers, in that order.
#define LINK_TRACE_ID 1
// Upper limit in milliseconds for which a graceful Stop waits for pending sends; what is still
// queued after that no longer holds up the close.
#define LINK_AIO_SEND_DRAIN_MS 1000

namespace Ostrix {

// Posted send data: a copy (byData), or a sender's handed-over buffer freed
// by fnFree; kept until the last of its pieces completed.
struct LINK_AIO_SEND_REQ
{
    // Built from handle and socket like a receive tag, but stored in the record, because the
    // completion of a send gets the record's address as its user data instead of the tag.
    u64          qwTag;
    // Reference count: one for the poster plus one for each piece in flight. Three posted pieces
    // give 4 until the poster lets go, and whoever takes it from 1 to 0 frees the record.
    std::atomic<i32> nPieces;
    u32          dwLen;
    LINK_SEND_FREE_CB fnFree;
    void*        pOwner;
    // Grows while pieces are posted and is read by the holder of the last reference. The poster's
    // own reference keeps that read from happening before the last piece has been added.
    u64          qwCounted;   // bytes posted from this record (in the link's queue count)
    // Start of the data, which runs on past the struct; NewSendReq allocates the header and the
    // payload as one block.
    u8           byData[1];
};

// Returns a record whose single reference belongs to the caller, or nullptr when memory runs out.
// With a null pBuf the payload space is reserved but not filled, which PostPiecesRest uses to
// gather several pieces; with length 0 the record merely holds a handed-over buffer.
static LINK_AIO_SEND_REQ* NewSendReq(const char* pBuf, u32 uiLen)
{
    LINK_AIO_SEND_REQ* p = (LINK_AIO_SEND_REQ*)Memory_NewArray((u32)(offsetof(LINK_AIO_SEND_REQ, byData) + uiLen));
    if (p == nullptr)
        return nullptr;
    p->qwTag = 0;
    p->nPieces = 1;   // the poster's own reference
    p->dwLen = uiLen;
    p->fnFree = nullptr;
    p->pOwner = nullptr;
    p->qwCounted = 0;
    if (pBuf != nullptr && uiLen != 0)
        memcpy(p->byData, pBuf, uiLen);
    return p;
}

// The owner's free callback runs first, so a handed-over buffer goes back at the moment its record
// dies. Records that hold a copy have no callback.
static void FreeSendReq(LINK_AIO_SEND_REQ* p)
{
    if (p->fnFree != nullptr)
        p->fnFree(p->pOwner);
    Memory_DelArray(p);
}

// Drops one reference, and the holder of the last one settles the byte count and frees the record.
// The poster calls this after posting; if the pieces have all completed by then, the drained
// callback runs on the posting thread and not on a completion thread.
void CLinkAsyncIO::ReleaseSendReq(LINK_AIO_SEND_REQ* p, CLinkAsyncIO* pOwner)
{
    // fetch_add returns the value before the change, so 1 means this was the last reference.
    if (p->nPieces.fetch_add(-1) != 1)
        return;
    if (pOwner != nullptr)
        pOwner->SendBytesDone(p->qwCounted);
    FreeSendReq(p);
}

// Takes a finished record's bytes off the queue count and fires the drained callback when the rest
// is at or below the armed mark. With 300 bytes queued, 100 done and a mark of 256, 200 are left,
// so the callback runs. Bytes leave per record, not per piece, so a large record counts in full
// until its last piece is done.
void CLinkAsyncIO::SendBytesDone(u64 qwBytes)
{
    if (qwBytes == 0)
        return;
    u64 qwLeft = m_qwQueuedSend.fetch_sub(qwBytes) - qwBytes;
    u64 qwMark = m_qwDrainMark.load();
    // The exchange to 0 lets a single thread win when several completions pass the mark together,
    // so one arming gives at most one call.
    if (qwMark != 0 && qwLeft <= qwMark && m_qwDrainMark.compare_exchange_strong(qwMark, 0))
    {
        LINK_SEND_DRAINED_CB fn = m_fnDrained.load();
        if (fn != nullptr)
            fn(m_pDrainedUser.load());
    }
}

u64 CLinkAsyncIO::GetQueuedSendBytes() { return m_qwQueuedSend.load(); }

// Asks for one call of fnDrained when the queued bytes fall to qwMark or less. TRUE means the call
// will come or has just been made; FALSE means it will not come, either because the queue is
// already low enough or because the mark or the callback is missing, so the caller has to carry on
// by itself.
BOOL CLinkAsyncIO::ArmSendDrained(u64 qwMark, LINK_SEND_DRAINED_CB fnDrained, void* pUser)
{
    if (qwMark == 0 || fnDrained == nullptr)
        return FALSE;
    // Callback and user pointer are stored before the mark, because a completion looks at the mark
    // first and must find both in place once it sees one.
    m_fnDrained.store(fnDrained);
    m_pDrainedUser.store(pUser);
    m_qwDrainMark.store(qwMark);
    // The count is read again after arming: a completion that ran just before the mark was stored
    // saw no mark and made no call, and without this check the caller could wait for a call that
    // never comes.
    if (m_qwQueuedSend.load() > qwMark)
        return TRUE;
    // Already drained: disarm, unless a completion has just taken the call.
    u64 qwArmed = qwMark;
    return m_qwDrainMark.compare_exchange_strong(qwArmed, 0) ? FALSE : TRUE;
}

CLinkAsyncIO::CLinkAsyncIO()
    : m_socketAsyncIO(ZEM_INVALID_SOCKET), m_pRecvBuf(nullptr), m_dwRecvBufSize(LINK_AIO_RECV_BUF_SIZE), m_dwRecvBufLen(0),
      m_hAsyncIOQueue(0), m_fnRecv(nullptr), m_pUser(nullptr), m_dwRes(0), m_nUnCompCount(0), m_bBindAsync(0),
      m_bFirstComp(0), m_bInit(1), m_iAsyncHandle(-1), m_pSSLTrans(nullptr), m_byShutdown(0), m_nUserID(-1),
      m_bCmdAsync(0), m_bNoWait(0), m_iConnectState(0), m_dwCmdRecvLen(0), m_pPlainBuf(nullptr), m_bRecvGiveBack(0), m_bRecvWaiting(0), m_nPendingSend(0),
      m_qwQueuedSend(0), m_qwDrainMark(0), m_fnDrained(nullptr), m_pDrainedUser(nullptr)
{
    memset(&m_stConnectAddr, 0, sizeof(m_stConnectAddr));
    // Without the mutex the object stays unusable: m_bInit turns to 0, and Start, Stop and the
    // send methods refuse to work.
    if (ZEM_MutexCreate(&m_csLock, 0) != 0)
        m_bInit = 0;
}

CLinkAsyncIO::~CLinkAsyncIO()
{
    // A binding that is still open is closed the graceful way, so destruction can block while
    // pending sends drain and completions come in.
    if (m_bBindAsync)
        Stop(FALSE);
    Memory_DelArray(m_pRecvBuf);
    m_pRecvBuf = nullptr;
    Memory_DelArray(m_pPlainBuf);
    m_pPlainBuf = nullptr;
    if (m_bInit)
        ZEM_MutexDestroy(&m_csLock);
    m_bInit = 0;
}

// The pointer is borrowed: it is not deleted here and Stop clears it, so it has to be set again
// for a new binding. Each receive completion looks at it to choose between plain and decrypted
// delivery.
void CLinkAsyncIO::SetSSLTrans(CSSLTransInterface* pSSLTrans) { m_pSSLTrans = pSSLTrans; }
CSSLTransInterface* CLinkAsyncIO::GetSSLTrans() { return m_pSSLTrans; }
// The value 1 makes a graceful Stop pause for 5 ms between shutting the socket down and closing
// it.
void CLinkAsyncIO::SetShutdownFlag(u8 byShutdown) { m_byShutdown = byShutdown; }
// Makes Stop skip both of its waits, for pending sends and for outstanding completions. Start
// clears the flag, so it has to be set after Start.
void CLinkAsyncIO::SetNoWaitFlag(BOOL bNoWait) { m_bNoWait = bNoWait ? 1 : 0; }
// Drops the socket without closing it. Later receive posts then do nothing, and Stop finds no
// socket to close.
void CLinkAsyncIO::ForgetSocket() { m_socketAsyncIO.store((ZEM_SOCKET)ZEM_INVALID_SOCKET); }
BOOL CLinkAsyncIO::IsBind() { return m_bBindAsync != 0; }
BOOL CLinkAsyncIO::IsSocketValid() { return m_socketAsyncIO.load() != ZEM_INVALID_SOCKET; }
BOOL CLinkAsyncIO::IsCmdAsync() { return m_bCmdAsync != 0; }
ZEM_SOCKET CLinkAsyncIO::GetSocket() { return m_socketAsyncIO.load(); }
i32 CLinkAsyncIO::GetAsyncHandle() { return m_iAsyncHandle; }
i32 CLinkAsyncIO::GetUnCompCount() { return m_nUnCompCount.load(std::memory_order_acquire); }
i32 CLinkAsyncIO::GetPendingSendCount() { return m_nPendingSend.load(std::memory_order_acquire); }
// 0 while the connect is pending, 1 once it succeeded, -1 once it failed.
i32 CLinkAsyncIO::GetConnectState() { return m_iConnectState.load(std::memory_order_acquire); }
u32 CLinkAsyncIO::GetCmdRecvLen() { return m_dwCmdRecvLen.load(std::memory_order_acquire); }

// Command mode has no receive callback and no buffer of its own; callers post single operations
// and poll for their results. Passing FALSE ends in a refusal, since the stream overload then
// finds a null callback.
BOOL CLinkAsyncIO::Start(ZEM_SOCKET s, BOOL bCmdAsync)
{
    m_bCmdAsync = bCmdAsync ? 1 : 0;
    return Start(s, nullptr, nullptr, 0);
}

// Binds the socket and prepares the buffer but posts no receive; ResumeRecvThread does that, which
// leaves the owner time to finish its set-up before the first callback. On failure the socket is
// not closed and stays with the caller.
BOOL CLinkAsyncIO::Start(ZEM_SOCKET s, LINK_RECV_CB fnRecv, void* pUser, u32 dwRecvBufSize)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Start, m_bInit is False", LogPtr(this));
        return FALSE;
    }
    if (m_bBindAsync)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Start, m_bBindAsync is False", LogPtr(this));
        return FALSE;
    }
    u32 dwStart = ZEM_GetTimeTick();
    if (!m_bCmdAsync)
    {
        // Stream mode needs both the callback and a user pointer that is not null. A buffer size
        // of 0 keeps the size already set.
        if (fnRecv == nullptr || pUser == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Start, Invalid Param, pRecvFun[0x%lX], pInfo[0x%lX]",
                      LogPtr(this), LogPtr(fnRecv), LogPtr(pUser));
            return FALSE;
        }
        m_fnRecv = fnRecv;
        m_pUser = pUser;
        if (dwRecvBufSize != 0)
            m_dwRecvBufSize = dwRecvBufSize;
    }
    CAsyncManager* pMgr = GetAsyncManager();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Start, GetAsyncManager Failed", LogPtr(this));
        return FALSE;
    }
    // The handle comes before anything is posted, because each tag carries it and the callbacks
    // find this object through it.
    i32 iHandle = pMgr->CreateHandle(this);
    if (iHandle < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Start, CreateHandle Failed", LogPtr(this));
        return FALSE;
    }
    m_iAsyncHandle = iHandle;
    m_socketAsyncIO.store((ZEM_SOCKET)s);
    m_hAsyncIOQueue = pMgr->GetQueue();
    BOOL bOK = FALSE;
    u32 dwCost1 = 0;
    if (m_hAsyncIOQueue == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::Start, GetProtocolAsyncIO Failed, m_socketAsyncIO[%d], syserror[%d]",
                  LogPtr(this), (i32)s, ZEM_GetSystemLastError());
    }
    else
    {
        dwCost1 = ZEM_GetTimeTick() - dwStart;
        if (ZEM_AsyncIO_BindIOHandleToQueueEx(s, m_hAsyncIOQueue) != 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkAsyncIO::Start, ZEM_AsyncIO_BindIOHandleToQueueEx Failed, m_socketAsyncIO[%d], "
                      "m_hAsyncIOQueue[%d], syserror[%d]",
                      LogPtr(this), (i32)s, (i32)(uintptr_t)m_hAsyncIOQueue, ZEM_GetSystemLastError());
        }
        else
        {
            u32 dwAll = ZEM_GetTimeTick() - dwStart;
            // A slow start is logged with its time split in two: the first figure covers getting
            // the handle and the queue, the second the binding itself.
            if (dwAll > 1000)
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Start, m_socketAsyncIO[%d], Coast1[%d], Coast2[%d]",
                          LogPtr(this), (i32)s, dwCost1, dwAll - dwCost1);
            bOK = TRUE;
            if (!m_bCmdAsync)
            {
                // The buffer starts small and grows while receives fill it.
                m_dwRecvBufLen = m_dwRecvBufSize < LINK_AIO_RECV_FIRST_SIZE ? m_dwRecvBufSize : LINK_AIO_RECV_FIRST_SIZE;
                m_pRecvBuf = (u8*)Memory_NewArray(m_dwRecvBufLen);
                if (m_pRecvBuf == nullptr)
                {
                    Log_Write(LOG_LEVEL_ERR,
                              "[0x%lX]CLinkAsyncIO::Start, New m_pRecvBuf Failed, m_dwRecvBufSize[%d], syserror[%d]",
                              LogPtr(this), m_dwRecvBufSize, ZEM_GetSystemLastError());
                    // The socket is already bound at this point, so the binding is undone here;
                    // the shared failure path below gives back just the handle and the fields.
                    ZEM_AsyncIO_UnBindIOHandleEx(s, m_hAsyncIOQueue);
                    bOK = FALSE;
                }
                else
                {
                    memset(m_pRecvBuf, 0, m_dwRecvBufLen);
                }
            }
        }
    }
    // Single exit for failures after the handle was created. It clears the socket and the queue
    // and returns the handle, so a later Start begins from an unbound object.
    if (!bOK)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        m_socketAsyncIO.store((ZEM_SOCKET)ZEM_INVALID_SOCKET);
        m_hAsyncIOQueue = 0;
        pMgr->DestroyHandle(iHandle);
        m_iAsyncHandle = -1;
        return FALSE;
    }
    // State left from an earlier binding is cleared before m_bBindAsync is set, above all the
    // no-wait flag and an armed drain mark, which would otherwise act on the new socket.
    m_bFirstComp = 0;
    m_bRecvWaiting = 0;
    m_dwRes = 0;
    m_bNoWait = 0;
    m_qwQueuedSend = 0;
    m_qwDrainMark = 0;
    m_bBindAsync = 1;
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkAsyncIO::Start, SUCC, socketAsynIO[%d], m_bCmdAsync[%d]",
                   LogPtr(this), (i32)s, m_bCmdAsync);
    return TRUE;
}

// Posts the first stream receive. It needs a completed stream Start, and in command mode it fails
// because no receive buffer exists.
BOOL CLinkAsyncIO::ResumeRecvThread()
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::ResumeRecvThread, m_bInit is False", LogPtr(this));
        return FALSE;
    }
    if (!m_bBindAsync)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::ResumeRecvThread, m_bBindAsync is False", LogPtr(this));
        return FALSE;
    }
    if (m_pRecvBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::ResumeRecvThread, m_pRecvBuf == NULL", LogPtr(this));
        return FALSE;
    }
    if (!AsyncIOPostRecv((char*)m_pRecvBuf, m_dwRecvBufLen, FALSE))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::ResumeRecvThread, AsyncIOPostRecv Failed", LogPtr(this));
        return FALSE;
    }
    return TRUE;
}

// Posts one receive, with the stream or the command callback. The buffer has to stay in place
// until the completion, because the system writes into it after this call has returned.
BOOL CLinkAsyncIO::AsyncIOPostRecv(char* pBuf, u32 dwLen, BOOL bCmd)
{
    ZEM_SOCKET s = m_socketAsyncIO.load();
    // With the socket gone nothing is posted, yet the result is TRUE, so a receive path that meets
    // a closing link ends without reporting an error to the owner.
    if (s == ZEM_INVALID_SOCKET)
        return TRUE;
    u64 qwTag = LinkAsyncMakeTag(m_iAsyncHandle, LINK_AIO_OP_RECV, s);
    // Counted before the post, since the completion can run on another thread before
    // ZEM_AsyncIO_RecvEx returns; counting afterwards would let the number drop below zero for a
    // moment. A failed post takes the count back.
    m_nUnCompCount.fetch_add(1);
    if (ZEM_AsyncIO_RecvEx(s, pBuf, dwLen, (void*)(uintptr_t)qwTag, bCmd ? AsynIOCmdCallBack : AsyncIOCallBack) != 0)
    {
        m_nUnCompCount.fetch_sub(1);
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::AsyncIOPostRecv, ZEM_AsyncIO_RecvEx Failed, m_socketAsyncIO[%d], "
                  "syserror[%d], m_nUserID[%d]",
                  LogPtr(this), (i32)s, ZEM_GetSystemLastError(), m_nUserID);
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        return FALSE;
    }
    return TRUE;
}

// Posts one piece and takes a reference on its record. The lock keeps Stop from closing the socket
// between the load and the post. Callers that already hold it take it a second time here, so the
// mutex has to allow nesting on one thread.
BOOL CLinkAsyncIO::AsyncIOPostSend(LINK_AIO_SEND_REQ* pReq, const u8* pData, u32 dwLen)
{
    zem::zem_guard oLock(&m_csLock);
    ZEM_SOCKET s = m_socketAsyncIO.load();
    if (s == ZEM_INVALID_SOCKET)
    {
        return TRUE;
    }
    m_nUnCompCount.fetch_add(1);
    m_nPendingSend.fetch_add(1);
    pReq->nPieces.fetch_add(1);
    pReq->qwCounted += dwLen;
    m_qwQueuedSend.fetch_add(dwLen);
    // A failed post gets no completion, so each counter raised above is lowered again here. The
    // record cannot reach zero in doing so, because the poster still holds its own reference.
    if (ZEM_AsyncIO_SendEx(s, pData, dwLen, pReq, AsyncIOSendCallBack) != 0)
    {
        m_nUnCompCount.fetch_sub(1);
        m_nPendingSend.fetch_sub(1);
        pReq->nPieces.fetch_sub(1);
        pReq->qwCounted -= dwLen;
        m_qwQueuedSend.fetch_sub(dwLen);
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::AsyncIOPostSend, ZEM_AsyncIO_SendEx Failed, m_socketAsyncIO[%d], "
                  "syserror[%d], m_nUserID[%d]",
                  LogPtr(this), (i32)s, ZEM_GetSystemLastError(), m_nUserID);
        return FALSE;
    }
    return TRUE;
}

// Copies the caller's bytes, so pBuf may be reused as soon as this returns. pdwPosted tells how
// many bytes were queued when a later piece fails; pieces posted before the failure stay posted.
BOOL CLinkAsyncIO::PostSendCopy(const char* pBuf, u32 uiLen, BOOL bCmd, u32* pdwPosted)
{
    *pdwPosted = 0;
    LINK_AIO_SEND_REQ* pReq = NewSendReq(pBuf, uiLen);
    if (pReq == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    pReq->qwTag = LinkAsyncMakeTag(m_iAsyncHandle, bCmd ? LINK_AIO_OP_SEND | 0x4 : LINK_AIO_OP_SEND, m_socketAsyncIO.load());
    // All pieces of one call are posted together (SendPieces checks between calls).
    zem::zem_guard oLock(&m_csLock);
    BOOL bOK = PostInPieces(pReq, pReq->byData, uiLen, LINK_AIO_SEND_PIECE, pdwPosted);
    // The lock is dropped before the record is released, because the release may call the owner's
    // drained callback.
    oLock.release();
    ReleaseSendReq(pReq, this);
    return bOK;
}

// Cuts a block into posts of at most dwPieceMax bytes: 2500 bytes with a limit of 1000 become
// 1000, 1000 and 500. It stops at the first failure, so no later bytes follow a gap.
BOOL CLinkAsyncIO::PostInPieces(LINK_AIO_SEND_REQ* pReq, const u8* pData, u32 dwLen, u32 dwPieceMax, u32* pdwPosted)
{
    for (u32 dwOff = 0; dwOff < dwLen;)
    {
        u32 dwPiece = dwLen - dwOff > dwPieceMax ? dwPieceMax : dwLen - dwOff;
        if (!AsyncIOPostSend(pReq, pData + dwOff, dwPiece))
            return FALSE;
        dwOff += dwPiece;
        if (pdwPosted != nullptr)
            *pdwPosted = dwOff;
    }
    return TRUE;
}

// Adds up the lengths in 64 bits, so that many large pieces cannot wrap around. A piece with a
// length but no buffer counts as 0x80000000, which alone lifts the total above the 0x7FFFFFFF that
// SendPieces accepts, so one bad piece rejects the whole call. A null array gives 0, which is
// rejected too.
u64 Link_PiecesLength(const LINK_SEND_PIECE* aPieces, u32 dwCount)
{
    u64 qwTotal = 0;
    for (u32 i = 0; aPieces != nullptr && i < dwCount; i++)
        qwTotal += aPieces[i].pBuf != nullptr || aPieces[i].dwLen == 0 ? aPieces[i].dwLen : 0x80000000ull;
    return qwTotal;
}

// Queues what the direct send left over, starting dwSkip bytes into piece dwFirst. Take pieces of
// 100, 50 and 1000 bytes with dwKeepFrom 2: if 120 bytes went out, dwFirst is 1 and dwSkip 20, so
// 30 bytes are copied and the 1000 are posted from their own memory. The caller holds the lock,
// which keeps the two parts next to each other.
BOOL CLinkAsyncIO::PostPiecesRest(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwFirst, u32 dwSkip, u32 dwKeepFrom,
                                  LINK_AIO_SEND_REQ* pKeep)
{
    u64 qwTag = LinkAsyncMakeTag(m_iAsyncHandle, LINK_AIO_OP_SEND, m_socketAsyncIO.load());
    // The copied part: what is left of the pieces before dwKeepFrom.
    u32 dwCopy = 0;
    for (u32 i = dwFirst; i < dwCount && i < dwKeepFrom; i++)
        dwCopy += aPieces[i].dwLen - (i == dwFirst ? dwSkip : 0);
    BOOL bOK = TRUE;
    if (dwCopy != 0)
    {
        // The leftovers are gathered into one record because the caller may reuse these pieces
        // once the send returns.
        LINK_AIO_SEND_REQ* pReq = NewSendReq(nullptr, dwCopy);
        if (pReq == nullptr)
        {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        pReq->qwTag = qwTag;
        u32 dwAt = 0;
        for (u32 i = dwFirst; i < dwCount && i < dwKeepFrom; i++)
        {
            u32 dwOff = i == dwFirst ? dwSkip : 0;
            if (aPieces[i].dwLen > dwOff)
                memcpy(pReq->byData + dwAt, aPieces[i].pBuf + dwOff, aPieces[i].dwLen - dwOff);
            dwAt += aPieces[i].dwLen - dwOff;
        }
        bOK = PostInPieces(pReq, pReq->byData, dwCopy, LINK_AIO_SEND_REST_PIECE);
        ReleaseSendReq(pReq, this);
    }
    // The handed-over pieces go from their own bytes.
    if (pKeep != nullptr)
        pKeep->qwTag = qwTag;
    // Starts at the later of the two positions: if the direct send already got into the
    // handed-over pieces, nothing was copied and dwSkip applies here. If posting the copied part
    // failed, the loop does not run, since these bytes must not overtake it. Without a handover
    // dwKeepFrom equals dwCount, so the null pKeep is not used.
    for (u32 i = dwFirst > dwKeepFrom ? dwFirst : dwKeepFrom; i < dwCount && bOK; i++)
    {
        u32 dwOff = i == dwFirst ? dwSkip : 0;
        if (aPieces[i].dwLen > dwOff)
            bOK = PostInPieces(pKeep, (const u8*)aPieces[i].pBuf + dwOff, aPieces[i].dwLen - dwOff,
                               LINK_AIO_SEND_REST_PIECE);
    }
    return bOK;
}

// Sends straight from the pieces as far as the socket takes them and queues the rest. A
// handed-over buffer belongs to this call from the start, whatever the result: its free callback
// runs here or when its last posted piece completes, so the caller must not free it after a
// failure.
BOOL CLinkAsyncIO::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, const LINK_SEND_HANDOVER* pHandOver)
{
    u64 qwTotal = Link_PiecesLength(aPieces, dwCount);
    // The handed-over buffer is held by a record of its own until its last posted piece completed.
    LINK_AIO_SEND_REQ* pKeep = nullptr;
    u32 dwKeepFrom = dwCount;
    if (pHandOver != nullptr)
    {
        pKeep = NewSendReq(nullptr, 0);
        if (pKeep == nullptr)
        {
            // There is no record yet to do the freeing, so the buffer is given back directly.
            pHandOver->fnFree(pHandOver->pOwner);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        pKeep->fnFree = pHandOver->fnFree;
        pKeep->pOwner = pHandOver->pOwner;
        // Pieces before this index are copied if they have to wait; those from it on lie in the
        // handed-over buffer and are posted in place.
        dwKeepFrom = pHandOver->dwFirstPiece;
    }
    if (!m_bInit || m_bCmdAsync || aPieces == nullptr || qwTotal == 0 || qwTotal > 0x7FFFFFFFull)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::SendPieces, Invalid Param, dwCount[%d], qwTotal[%llu]",
                  LogPtr(this), dwCount, (unsigned long long)qwTotal);
        if (pKeep != nullptr)
            ReleaseSendReq(pKeep, this);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The lock keeps other sends of the link out until the rest is posted;
    // Stop takes it before it closes the socket.
    zem::zem_guard oLock(&m_csLock);
    ZEM_SOCKET s = m_socketAsyncIO.load();
    u32 dwFirst = 0;     // first piece not wholly sent
    u32 dwSkip = 0;      // its bytes already sent
    u64 qwSent = 0;
    BOOL bOK = s != ZEM_INVALID_SOCKET;
    if (!bOK)
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    // Posted sends still pending go first: everything of this call is queued behind them.
    while (bOK && dwFirst < dwCount && GetPendingSendCount() == 0)
    {
        ZEM_SEND_VEC_T aVec[ZEM_SEND_VEC_MAX];
        i32 iVec = 0;
        u64 qwWant = 0;
        for (u32 i = dwFirst; i < dwCount && iVec < ZEM_SEND_VEC_MAX; i++)
        {
            u32 dwOff = i == dwFirst ? dwSkip : 0;
            aVec[iVec].pBuf = aPieces[i].pBuf + dwOff;
            aVec[iVec].dwLen = aPieces[i].dwLen - dwOff;
            qwWant += aVec[iVec].dwLen;
            iVec++;
        }
        i32 n = ZEM_SendNoWaitV(s, aVec, iVec);
        if (n < 0)
        {
            u32 dwSys = ZEM_GetSystemLastError();
            // A full socket is no failure: bOK stays TRUE and the rest is queued below.
            if (dwSys == ZEM_WSAEWOULDBLOCK)
                break;
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkAsyncIO::SendPieces, send Failed, m_socketAsyncIO[%d], syserror[%d]",
                      LogPtr(this), (i32)s, dwSys);
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            bOK = FALSE;
            break;
        }
        qwSent += (u32)n;
        // Step over what the socket took.
        u32 dwTaken = (u32)n;
        // Moves the position past the bytes taken. With pieces of 100 and 50 and 120 bytes taken,
        // the first is stepped over, 20 remain, and dwSkip becomes 20 in the second. Empty pieces
        // are passed as well, since the comparison with 0 holds.
        while (dwFirst < dwCount && dwTaken >= aPieces[dwFirst].dwLen - dwSkip)
        {
            dwTaken -= aPieces[dwFirst].dwLen - dwSkip;
            dwFirst++;
            dwSkip = 0;
        }
        dwSkip += dwTaken;
        if ((u64)(u32)n < qwWant)
            break;      // the socket is full
    }
    if (bOK && qwSent < qwTotal)
        bOK = PostPiecesRest(aPieces, dwCount, dwFirst, dwSkip, dwKeepFrom, pKeep);
    oLock.release();
    // The poster's reference: the buffer is freed now unless a posted piece still holds it.
    if (pKeep != nullptr)
        ReleaseSendReq(pKeep, this);
    if (!bOK)
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::SendPieces, Failed, NeedSendLen[%llu], RealSendLen[%llu]",
                  LogPtr(this), (unsigned long long)qwTotal, (unsigned long long)qwSent);
    return bOK;
}

// TRUE means that the data was copied and queued, not that it reached the peer; a later failure of
// the transfer is not reported by this method.
BOOL CLinkAsyncIO::SendData(const char* pBuf, u32 uiLen)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::SendData, m_bInit is False", LogPtr(this));
        return FALSE;
    }
    if (pBuf == nullptr || uiLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::SendData, Invalid Param, pSendBuf[0x%lX], uiSendLen[%d]",
                  LogPtr(this), (unsigned long)pBuf, uiLen);
        return FALSE;
    }
    u32 dwPosted = 0;
    if (!PostSendCopy(pBuf, uiLen, FALSE, &dwPosted))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::SendData, Failed, NeedSendLen[%d], RealSendLen[%d]",
                  LogPtr(this), uiLen, dwPosted);
        return FALSE;
    }
    return TRUE;
}

// Despite the name this returns once the data is queued. It differs from SendData in the operation
// bits of the tag; the completion follows the same path.
BOOL CLinkAsyncIO::SendCmdDataSync(const char* pBuf, u32 uiLen)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::SendCmdDataSync, m_bInit is False", LogPtr(this));
        return FALSE;
    }
    if (pBuf == nullptr || uiLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::SendCmdDataSync, Invalid Param, pSendBuf[0x%lX], uiSendLen[%d]",
                  LogPtr(this), (unsigned long)pBuf, uiLen);
        return FALSE;
    }
    u32 dwPosted = 0;
    if (!PostSendCopy(pBuf, uiLen, TRUE, &dwPosted))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::SendCmdDataSync, AsyncIOPostSend, Failed, uiSendLen[%d], nRealSendLen[%d]",
                  LogPtr(this), uiLen, dwPosted);
        return FALSE;
    }
    return TRUE;
}

// Posts one receive into the caller's buffer and returns at once. The buffer has to live until the
// completion; the caller polls GetUnCompCount and then reads GetCmdRecvLen, where a failed receive
// leaves 0.
BOOL CLinkAsyncIO::RecvCmdDataSync(char* pBuf, u32 uiLen)
{
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvCmdDataSync, m_bInit is False", LogPtr(this));
        return FALSE;
    }
    if (!m_bBindAsync)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvCmdDataSync, m_bBindAsync is False", LogPtr(this));
        return FALSE;
    }
    // Cleared before the post, because the completion may store its length before the post has
    // returned.
    m_dwCmdRecvLen.store(0, std::memory_order_release);
    if (!AsyncIOPostRecv(pBuf, uiLen, TRUE))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvCmdDataSync, AsyncIOPostRecv Failed", LogPtr(this));
        return FALSE;
    }
    return TRUE;
}

BOOL CLinkAsyncIO::ConnLinkAsync(ZEM_ADDR_T* pServerAddr, i32 iUserID)
{
    return AsyncIOPostConnect(pServerAddr, iUserID);
}

BOOL CLinkAsyncIO::AsyncIOPostConnect(ZEM_ADDR_T* pAddr, i32 iUserID)
{
    ZEM_SOCKET s = m_socketAsyncIO.load();
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::AsyncIOPostConnect, Invalid m_socketAsyncIO",
                  LogPtr(this));
        return FALSE;
    }
    if (pAddr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::AsyncIOPostConnect, Invalid Param, pCallBack[0x%lX], pUserData[0x%lX]",
                  LogPtr(this), LogPtr(AsynIOCmdCallBack), 0ul);
        return FALSE;
    }
    // User number for the log lines of this object; it takes no part in matching completions.
    m_nUserID = iUserID;
    m_stConnectAddr = *pAddr;   // the record must live until the completion
    // Back to pending before the post, so that a quick completion is not overwritten and an
    // earlier result is not read as the new one.
    m_iConnectState.store(0, std::memory_order_release);
    u64 qwTag = LinkAsyncMakeTag(m_iAsyncHandle, LINK_AIO_OP_CONNECT, s);
    m_nUnCompCount.fetch_add(1);
    if (ZEM_AsyncIO_ConnectEx(s, &m_stConnectAddr, nullptr, 0, (void*)(uintptr_t)qwTag, AsynIOCmdCallBack, 0) != 0)
    {
        m_nUnCompCount.fetch_sub(1);
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::AsyncIOPostConnect, ZEM_AsyncIO_ConnectEx Failed, syserror[%d], m_nUserID[%d]",
                  LogPtr(this), ZEM_GetSystemLastError(), m_nUserID);
        return FALSE;
    }
    return TRUE;
}

// Tells whether a completion belongs to the present binding. It compares the handle and the low 28
// bits of the socket, which is as much as the tag is compared on: socket 0x12345678 is matched as
// 0x2345678. This keeps a late completion of an earlier socket from being counted on a new one.
BOOL CLinkAsyncIO::CheckAsyncCallbackUserData(u64 qwTag)
{
    ZEM_SOCKET s = m_socketAsyncIO.load();
    // Once Stop has taken the socket out there is nothing to compare with. Such completions are
    // accepted so that they still lower the counters Stop is waiting on.
    if (s == ZEM_INVALID_SOCKET)
        return TRUE;
    u32 wSocket = LinkAsyncTagSocket(qwTag);
    u32 wSocketTemp = (u32)(s & 0xFFFFFFF);
    i32 nAsyncHandle = LinkAsyncTagHandle(qwTag);
    if (wSocket != wSocketTemp)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::CheckAsyncCallbackUserData, wSocket[%d] != wSocketTemp[%d], "
                  "m_socketAsyncIO[%d], nAsyncHandle[%d], pUserData[0x%llX], m_nUserID[%d]",
                  LogPtr(this), wSocket, wSocketTemp, (i32)s, nAsyncHandle, (unsigned long long)qwTag,
                  m_nUserID);
        return FALSE;
    }
    if (nAsyncHandle != m_iAsyncHandle)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkAsyncIO::CheckAsyncCallbackUserData, nAsyncHandle[%d] != m_iAsyncHandle[%d], "
                  "m_socketAsyncIO[%d], pUserData[0x%llX], m_nUserID[%d]",
                  LogPtr(this), nAsyncHandle, m_iAsyncHandle.load(), (i32)s, (unsigned long long)qwTag, m_nUserID);
        return FALSE;
    }
    return TRUE;
}

// The owner's answer steers the receive chain: TRUE asks for more, FALSE ends it. With no callback
// set the answer is TRUE.
BOOL CLinkAsyncIO::CallUserRecvCB(char* pData, u32 dwLen, u32 dwStatus)
{
    if (m_fnRecv == nullptr)
        return TRUE;
    return m_fnRecv(m_pUser, pData, dwLen, dwStatus);
}

// Decodes a completion tag into handle and operation; the manager, or nullptr
// for an empty tag or (logged under pszFunc) a missing manager.
static CAsyncManager* TagManager(u64 qwTag, const char* pszFunc, i32* piHandle, u32* pdwOp)
{
    if (qwTag == 0)
        return nullptr;
    *piHandle = LinkAsyncTagHandle(qwTag);
    *pdwOp = LinkAsyncTagOp(qwTag);
    CAsyncManager* pMgr = GetAsyncManager();
    if (pMgr == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CLinkAsyncIO::%s, GetAsyncManager Failed", pszFunc);
    return pMgr;
}

// Completion of a stream receive or of a wait for data. The slot stays locked while the owner's
// callback runs, which keeps another thread's Stop from getting past DestroyHandle and freeing the
// buffers in use.
i32 CLinkAsyncIO::AsyncIOCallBack(u32 dwError, uintptr_t dwBytes, void* pUserData)
{
    u64 qwTag = (u64)(uintptr_t)pUserData;
    i32 iHandle = 0;
    u32 dwOp = 0;
    CAsyncManager* pMgr = TagManager(qwTag, "AsyncIOCallBack", &iHandle, &dwOp);
    if (pMgr == nullptr)
        return 0;
    if (!pMgr->LockHandle(iHandle))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::AsyncIOCallBack, LockMember Failed iAsyncHandle[%d], pUsrData[0x%llX]",
                  0ul, iHandle, (unsigned long long)qwTag);
        return 0;
    }
    CLinkAsyncIO* p = pMgr->GetObjectByHandle(iHandle);
    if (p != nullptr)
    {
        // While a wait for data is out there is no receive buffer, so m_bRecvWaiting has to let
        // that completion through. With neither of them the stream has nothing to receive into and
        // the completion is just counted off.
        if ((p->m_pRecvBuf != nullptr || p->m_bRecvWaiting) && p->CheckAsyncCallbackUserData(qwTag))
        {
            if (dwOp == LINK_AIO_OP_RECV)
                p->RecvStreamDataSync(dwError, (u32)dwBytes);
            else if (dwOp != 1 && dwOp != 2)
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::AsyncIOCallBack, Unknown OpType[%d]", LogPtr(p),
                          dwOp);
        }
        // The owner may have stopped the binding inside its callback.
        if (pMgr->GetObjectByHandle(iHandle) == p)
            p->m_nUnCompCount.fetch_sub(1);
    }
    else
    {
        Log_Write(LOG_LEVEL_DBG,
                  "CLinkAsyncIO::AsyncIOCallBack, pInstance is NULL, iAsyncHandle[%d], pUsrData[0x%llX], OpType[%d]",
                  iHandle, (unsigned long long)qwTag, dwOp);
    }
    pMgr->UnlockHandle(iHandle);
    return 0;
}

// Completion of a connect or a command receive. It stores the result for polling and calls no
// owner code, so the object cannot go away under it and needs no second look-up.
i32 CLinkAsyncIO::AsynIOCmdCallBack(u32 dwError, uintptr_t dwBytes, void* pUserData)
{
    u64 qwTag = (u64)(uintptr_t)pUserData;
    i32 iHandle = 0;
    u32 dwOp = 0;
    CAsyncManager* pMgr = TagManager(qwTag, "AsynIOCmdCallBack", &iHandle, &dwOp);
    if (pMgr == nullptr)
        return 0;
    if (!pMgr->LockHandle(iHandle))
        return 0;
    CLinkAsyncIO* p = pMgr->GetObjectByHandle(iHandle);
    if (p != nullptr && p->CheckAsyncCallbackUserData(qwTag))
    {
        if (dwOp == LINK_AIO_OP_CONNECT)
            p->m_iConnectState.store(dwError == 0 ? 1 : -1, std::memory_order_release);
        else if (dwOp == LINK_AIO_OP_RECV && dwError == 0)
            p->m_dwCmdRecvLen.store((u32)dwBytes, std::memory_order_release);
        // Lowered after the result is stored, so a poller that sees the count fall finds the
        // connect state or the length already in place.
        p->m_nUnCompCount.fetch_sub(1);
    }
    pMgr->UnlockHandle(iHandle);
    return 0;
}

// Completion of one send piece. The record itself is the user data, so it can be released even
// when the link or the manager is gone; the link's counters are touched only if the handle still
// leads to a matching object.
i32 CLinkAsyncIO::AsyncIOSendCallBack(u32 dwError, uintptr_t dwBytes, void* pUserData)
{
    (void)dwError;
    (void)dwBytes;
    LINK_AIO_SEND_REQ* pReq = (LINK_AIO_SEND_REQ*)pUserData;
    if (pReq == nullptr)
        return 0;
    i32 iHandle = LinkAsyncTagHandle(pReq->qwTag);
    CAsyncManager* pMgr = GetAsyncManager();
    BOOL bDropped = FALSE;
    BOOL bLast = FALSE;
    if (pMgr != nullptr && pMgr->LockHandle(iHandle))
    {
        CLinkAsyncIO* p = pMgr->GetObjectByHandle(iHandle);
        if (p != nullptr && p->CheckAsyncCallbackUserData(pReq->qwTag))
        {
            p->m_nPendingSend.fetch_sub(1);
            p->m_nUnCompCount.fetch_sub(1);
            // The record's bytes leave the link's queue count while the link is held.
            bDropped = TRUE;
            // The reference is dropped inside the lock so that SendBytesDone still has a live link
            // to work on. bDropped then prevents a second drop below.
            bLast = pReq->nPieces.fetch_add(-1) == 1;
            if (bLast)
                p->SendBytesDone(pReq->qwCounted);
        }
        pMgr->UnlockHandle(iHandle);
    }
    if (!bDropped)
        bLast = pReq->nPieces.fetch_add(-1) == 1;
    // The data stays allocated until the system is done with every piece.
    if (bLast)
        FreeSendReq(pReq);
    return 0;
}

// Entry for a completed stream receive. Errors, closes, finished waits and links without a TLS
// session go on to RecvStreamData; cipher text is decrypted here and delivered as plain data,
// possibly in several calls for one receive.
void CLinkAsyncIO::RecvStreamDataSync(u32 dwError, u32 dwBytes)
{
    if (dwBytes == 0 || dwError != 0 || m_pSSLTrans == nullptr)
    {
        RecvStreamData(dwError, dwBytes);
        return;
    }
    m_bFirstComp = 1;
    // Allocated at the first cipher text, so plain links do not pay for it. It has the full size
    // asked at Start, not the current size of the growing receive buffer.
    if (m_pPlainBuf == nullptr)
    {
        m_pPlainBuf = (u8*)Memory_NewArray(m_dwRecvBufSize);
        if (m_pPlainBuf == nullptr)
        {
            CallUserRecvCB(nullptr, 0, LINK_RECV_STATUS_ERROR);
            return;
        }
    }
    i32 iMore = 0;
    for (;;)
    {
        i32 n = m_pSSLTrans->SSLTrans_read_with_BIO(m_pRecvBuf, (i32)dwBytes, m_pPlainBuf, (i32)m_dwRecvBufSize, &iMore);
        if (n > 0)
        {
            // On FALSE the method leaves without touching a member, since the owner may have
            // stopped the link in the callback.
            if (!CallUserRecvCB((char*)m_pPlainBuf, (u32)n, LINK_RECV_STATUS_DATA))
                return;
            if (iMore > 0)
                continue;
            // Everything decrypted so far was delivered: wait for more cipher text.
            n = -1;
        }
        // -1 stands for more cipher text needed: nothing is reported and the next receive is
        // posted. A record split over two receives comes this way.
        if (n == -1)
        {
            GrowRecvBuf(dwBytes);
            if (!AsyncIOPostRecv((char*)m_pRecvBuf, m_dwRecvBufLen, FALSE))
            {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvStreamDataSync, AsyncIOPostRecv Failed",
                          LogPtr(this));
                if (!CallUserRecvCB(nullptr, 0, LINK_RECV_STATUS_ERROR))
                    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvStreamDataSync, CallUserRecvCB Failed",
                              LogPtr(this));
            }
            return;
        }
        // The session ended (close notify) or failed.
        u32 dwStatus = n == 0 ? LINK_RECV_STATUS_CLOSED : LINK_RECV_STATUS_ERROR;
        if (!CallUserRecvCB(nullptr, 0, dwStatus))
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvStreamDataSync, CallUserRecvCB Failed, nLength[%d], nStatus[%d]",
                      LogPtr(this), n, dwStatus);
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkAsyncIO::RecvStreamDataSync, nLength[%d], nStatus[%d]",
                  LogPtr(this), n, dwStatus);
        return;
    }
}

// Handles a plain completion: a finished wait, an error, a close by the peer, or data. Only after
// data that the owner accepted is another receive posted, apart from the one repeat for an aborted
// first receive.
void CLinkAsyncIO::RecvStreamData(u32 dwError, u32 dwBytes)
{
    if (m_bRecvWaiting)
    {
        RecvWaitDone(dwError);
        return;
    }
    if (dwError != 0)
    {
        // If the very first receive of a binding is aborted, it is posted once more. The flag set
        // here makes a second abort take the normal error path, so this cannot loop.
        if (dwError == ZEM_ERR_OPERATION_ABORTED && !m_bFirstComp)
        {
            m_bFirstComp = 1;
            if (!AsyncIOPostRecv((char*)m_pRecvBuf, m_dwRecvBufLen, FALSE))
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvStreamData, AsyncIOPostRecv Failed",
                          LogPtr(this));
            return;
        }
        // Reported only while the socket is still set. When Stop or ForgetSocket has cleared it,
        // the failed receive is the expected end and the owner hears nothing.
        if (m_socketAsyncIO.load() != ZEM_INVALID_SOCKET)
        {
            // A failed receive (reset, network error) is a socket error.
            Log_WriteTrace(LINK_TRACE_ID,
                           "[0x%lX]CLinkAsyncIO::RecvStreamData, CallUserRecvCB ZIRBO_SOCKETCLOSE_ERROR, "
                           "m_socketAsyncIO[%d]",
                           LogPtr(this), (i32)m_socketAsyncIO.load());
            // A peer's reset is how many clients end a connection; other
            // receive failures are errors.
            if (!CallUserRecvCB((char*)m_pRecvBuf, dwBytes, LINK_RECV_STATUS_ERROR))
                Log_Write(dwError == ZEM_WSAECONNRESET ? LOG_LEVEL_DBG : LOG_LEVEL_ERR,
                          "[0x%lX]CLinkAsyncIO::RecvStreamData, CallUserRecvCB 1 Failed, m_socketAsyncIO[%d]",
                          LogPtr(this), (i32)m_socketAsyncIO.load());
        }
        m_bFirstComp = 1;
        return;
    }
    m_bFirstComp = 1;
    if (dwBytes == 0)
    {
        // A zero-byte completion: the peer closed the connection.
        Log_WriteTrace(LINK_TRACE_ID,
                       "[0x%lX]CLinkAsyncIO::RecvStreamData, CallUserRecvCB ZIRBO_NETWORK_RECV_ERROR, m_socketAsyncIO[%d]",
                       LogPtr(this), (i32)m_socketAsyncIO.load());
        // The receiver normally ends here (FALSE): an orderly close is no error.
        if (!CallUserRecvCB((char*)m_pRecvBuf, 0, LINK_RECV_STATUS_CLOSED))
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkAsyncIO::RecvStreamData, CallUserRecvCB 2 Failed, m_socketAsyncIO[%d]",
                      LogPtr(this), (i32)m_socketAsyncIO.load());
        return;
    }
    if (!CallUserRecvCB((char*)m_pRecvBuf, dwBytes, LINK_RECV_STATUS_DATA))
    {
        Log_WriteTrace(LINK_TRACE_ID,
                       "[0x%lX]CLinkAsyncIO::RecvStreamData, CallUserRecvCB False, ZIRBO_NOERROR, m_socketAsyncIO[%d]",
                       LogPtr(this), (i32)m_socketAsyncIO.load());
        return;
    }
    // This is the moment to swap the buffer: the data was delivered and no receive is outstanding
    // that could write into the old one.
    GrowRecvBuf(dwBytes);
    if (!PostNextRecv(dwBytes))
    {
        Log_WriteTrace(LINK_TRACE_ID,
                       "[0x%lX]CLinkAsyncIO::RecvStreamData, AsyncIOPostRecv Failed, ZIRBO_NETWORK_RECV_ERROR, "
                       "m_socketAsyncIO[%d]",
                       LogPtr(this), (i32)m_socketAsyncIO.load());
        if (!CallUserRecvCB(nullptr, 0, LINK_RECV_STATUS_ERROR))
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkAsyncIO::RecvStreamData, CallUserRecvCB ZIRBO_NETWORK_RECV_ERROR Failed, "
                      "m_socketAsyncIO[%d]",
                      LogPtr(this), (i32)m_socketAsyncIO.load());
    }
}

// Posts the next receive or, with m_bRecvGiveBack set on a plain link, frees the buffer and waits
// for data without one, so that an idle link holds no receive memory. RecvWaitDone allocates it
// again when data arrives.
BOOL CLinkAsyncIO::PostNextRecv(u32 dwFilled)
{
    // A receive that filled the buffer leaves bytes behind it: read on.
    if (!m_bRecvGiveBack || m_pSSLTrans != nullptr || dwFilled >= m_dwRecvBufLen)
        return AsyncIOPostRecv((char*)m_pRecvBuf, m_dwRecvBufLen, FALSE);
    ZEM_SOCKET s = m_socketAsyncIO.load();
    if (s == ZEM_INVALID_SOCKET)
        return TRUE;
    Memory_DelArray(m_pRecvBuf);
    m_pRecvBuf = nullptr;
    // Set before the wait is posted, because its completion may come at once and, with no buffer,
    // is let through by this flag alone.
    m_bRecvWaiting = 1;
    u64 qwTag = LinkAsyncMakeTag(m_iAsyncHandle, LINK_AIO_OP_RECV, s);
    m_nUnCompCount.fetch_add(1);
    if (ZEM_AsyncIO_RecvWaitEx(s, (void*)(uintptr_t)qwTag, AsyncIOCallBack) == 0)
        return TRUE;
    m_nUnCompCount.fetch_sub(1);
    m_bRecvWaiting = 0;
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::PostNextRecv, ZEM_AsyncIO_RecvWaitEx Failed, m_socketAsyncIO[%d], syserror[%d]",
              LogPtr(this), (i32)s, ZEM_GetSystemLastError());
    Pellum_SetLastError(OSTRIX_ERR_SOCKET);
    return FALSE;
}

// Ends a wait for data: nothing has been read yet, so a new buffer is allocated and a real receive
// is posted to fetch the bytes.
void CLinkAsyncIO::RecvWaitDone(u32 dwError)
{
    // Cleared first, because on an error RecvStreamData is called again below and would come
    // straight back here while the flag is set.
    m_bRecvWaiting = 0;
    if (dwError != 0)
    {
        // The wait ended by a failure or the close of the binding: as a failed receive.
        RecvStreamData(dwError, 0);
        return;
    }
    m_pRecvBuf = (u8*)Memory_NewArray(m_dwRecvBufLen);
    if (m_pRecvBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvWaitDone, New m_pRecvBuf Failed, m_dwRecvBufLen[%d]",
                  LogPtr(this), m_dwRecvBufLen);
        CallUserRecvCB(nullptr, 0, LINK_RECV_STATUS_ERROR);
        return;
    }
    if (!AsyncIOPostRecv((char*)m_pRecvBuf, m_dwRecvBufLen, FALSE))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::RecvWaitDone, AsyncIOPostRecv Failed", LogPtr(this));
        CallUserRecvCB(nullptr, 0, LINK_RECV_STATUS_ERROR);
    }
}

// A receive that filled the buffer doubles it, up to the size asked at Start;
// the bytes were delivered, so nothing is copied. A failed allocation keeps
// the current buffer.
void CLinkAsyncIO::GrowRecvBuf(u32 dwFilled)
{
    if (dwFilled < m_dwRecvBufLen || m_dwRecvBufLen >= m_dwRecvBufSize)
        return;
    // With a buffer of 4096 and a limit of 10000 the sizes go 4096, 8192, 10000; the last step is
    // cut to the limit.
    u32 dwNew = m_dwRecvBufLen * 2 < m_dwRecvBufSize ? m_dwRecvBufLen * 2 : m_dwRecvBufSize;
    u8* pNew = (u8*)Memory_NewArray(dwNew);
    if (pNew == nullptr)
        return;
    Memory_DelArray(m_pRecvBuf);
    m_pRecvBuf = pNew;
    m_dwRecvBufLen = dwNew;
}

// Waits for outstanding completions with a bound: up to 51 rounds of 10 ms, or 5 seconds if the
// sleeps take longer than asked. When the time is up it logs the count and returns, so Stop goes
// on either way.
void CLinkAsyncIO::DebugStopStatus()
{
    u32 dwStart = ZEM_GetTimeTick();
    for (i32 i = 0; i < 51 && GetUnCompCount() != 0 && ZEM_GetTimeTick() - dwStart < 5000; ++i)
        ZEM_Sleep(10);
    if (GetUnCompCount() != 0)
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkAsyncIO::DebugStopStatus, m_nUnCompCount[%d], m_iAsyncHandle[%d]",
                  LogPtr(this), GetUnCompCount(), m_iAsyncHandle.load());
}

// Ends the binding and closes the socket; bAbort drops unsent data instead of waiting for it. A
// second call finds no binding and returns FALSE. Afterwards callback, user pointer and TLS
// session are cleared, so a new Start has to be given them again.
BOOL CLinkAsyncIO::Stop(BOOL bAbort)
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkAsyncIO::Stop, m_socketAsyncIO[%d]", LogPtr(this),
                   (i32)m_socketAsyncIO.load());
    if (!m_bInit)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkAsyncIO::Stop, m_bInit is False", LogPtr(this));
        return FALSE;
    }
    if (!m_bBindAsync)
    {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkAsyncIO::Stop, m_bBindAsync is False", LogPtr(this));
        return FALSE;
    }
    u32 dwT0 = ZEM_GetTimeTick();
    ZEM_AsyncIO_UnBindIOHandleEx(m_socketAsyncIO.load(), m_hAsyncIOQueue);
    // Let posted sends reach the system before the socket goes (graceful close).
    if (!bAbort && !m_bNoWait)
    {
        u32 dwStart = ZEM_GetTimeTick();
        while (GetPendingSendCount() > 0 && ZEM_GetTimeTick() - dwStart < LINK_AIO_SEND_DRAIN_MS)
            ZEM_Sleep(1);
    }
    u32 dwT1 = ZEM_GetTimeTick();
    // Taken after the drain wait, so that senders are not shut out during it. Under the lock no
    // send can be halfway between reading the socket and posting on it.
    zem::zem_guard oLock(&m_csLock);
    // Swapped out before the close, so that receives and sends from here on see no socket and
    // cannot use a number the system may already have given to another connection.
    ZEM_SOCKET s = m_socketAsyncIO.exchange((ZEM_SOCKET)ZEM_INVALID_SOCKET);
    if (s != ZEM_INVALID_SOCKET)
    {
        if (bAbort)
        {
            // A linger time of zero makes the close reset the connection and discard what was not
            // sent.
            ZEM_LingerOn(s, 0);
            ZEM_CloseSocket(s, FALSE);
        }
        else
        {
            ZEM_ShutDown(s, ZEM_SD_BOTH);
            if (m_byShutdown == 1)
                ZEM_Sleep(5);
            ZEM_CloseSocket(s, FALSE);
        }
    }
    oLock.release();
    u32 dwT2 = ZEM_GetTimeTick();
    // Comes after the close, which makes the outstanding operations complete. Command links skip
    // it, as do links with the no-wait flag.
    if (!m_bCmdAsync && !m_bNoWait)
        DebugStopStatus();
    u32 dwT3 = ZEM_GetTimeTick();
    CAsyncManager* pMgr = GetAsyncManager();
    // Has to come before the buffers are freed: from here on a late completion no longer finds
    // this object through its handle.
    if (pMgr != nullptr && m_iAsyncHandle >= 0)
        pMgr->DestroyHandle(m_iAsyncHandle);
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkAsyncIO::Stop, m_socketAsyncIO[%d], Cost1[%d], Cost2[%d], Cost3[%d], Cost4[%d]",
              LogPtr(this), (i32)s, dwT1 - dwT0, dwT2 - dwT1, dwT3 - dwT2, ZEM_GetTimeTick() - dwT3);
    m_iAsyncHandle = -1;
    m_bBindAsync = 0;
    // A completion still running for this binding holds the slot mutex, which
    // DestroyHandle took above; none can reach the buffers after this point.
    Memory_DelArray(m_pRecvBuf);
    m_pRecvBuf = nullptr;
    Memory_DelArray(m_pPlainBuf);
    m_pPlainBuf = nullptr;
    m_hAsyncIOQueue = 0;
    m_fnRecv = nullptr;
    m_pUser = nullptr;
    m_pSSLTrans = nullptr;
    return TRUE;
}

} // namespace Ostrix
