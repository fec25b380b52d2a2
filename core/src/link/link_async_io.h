// Completion-queue binding of a link's socket: stream receive into an own
// buffer with a callback per delivery, and command mode (posted connect, send
// and receive into the caller's buffers).
#pragma once

#include <atomic>

#include "link_cond.h"
#include "zem_addr.h"
#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class CSSLTransInterface;

// Operations carried in a completion tag.
#define LINK_AIO_OP_RECV     0
#define LINK_AIO_OP_SEND     1
#define LINK_AIO_OP_CONNECT  3

#define LINK_AIO_RECV_BUF_SIZE  262144
// First stream receive buffer; it doubles up to the size given at Start.
#define LINK_AIO_RECV_FIRST_SIZE 2048
#define LINK_AIO_SEND_PIECE     16384
// Pieces in which SendPieces posts what the socket did not take at once.
#define LINK_AIO_SEND_REST_PIECE 262144

// Bytes of the pieces; past 0x7FFFFFFF when a piece has a length without bytes.
u64 Link_PiecesLength(const LINK_SEND_PIECE* aPieces, u32 dwCount);

// Completion tag: bits 0..31 the manager handle + 1, bits 32..35 the
// operation, bits 36..63 the low 28 bits of the socket. Never 0.
inline u64 LinkAsyncMakeTag(i32 iHandle, u32 dwOp, ZEM_SOCKET s)
{
    return ((u64)(u32)(iHandle + 1)) | ((u64)(dwOp & 0xF) << 32) | ((u64)(s & 0xFFFFFFF) << 36);
}
inline i32 LinkAsyncTagHandle(u64 qwTag) { return (i32)(u32)(qwTag & 0xFFFFFFFFu) - 1; }
inline u32 LinkAsyncTagOp(u64 qwTag) { return (u32)((qwTag >> 32) & 0xF); }
inline u32 LinkAsyncTagSocket(u64 qwTag) { return (u32)(qwTag >> 36); }

struct LINK_AIO_SEND_REQ;

class CLinkAsyncIO
{
public:
    CLinkAsyncIO();
    virtual ~CLinkAsyncIO();
    // Posts the first stream receive; 1/0.
    virtual BOOL ResumeRecvThread();

    // Binds the socket (stream mode with fnRecv and pUser, command mode without).
    BOOL Start(ZEM_SOCKET s, LINK_RECV_CB fnRecv, void* pUser, u32 dwRecvBufSize);
    // Command start: m_bCmdAsync := bCmdAsync, then Start(s, NULL, NULL, 0).
    BOOL Start(ZEM_SOCKET s, BOOL bCmdAsync);
    // Unbinds and closes the socket (abortive when bAbort); 1/0.
    BOOL Stop(BOOL bAbort = FALSE);

    // Posts a copy of the data in pieces of at most 16384 bytes; 1 when all were posted.
    BOOL SendData(const char* pBuf, u32 uiLen);
    BOOL SendCmdDataSync(const char* pBuf, u32 uiLen);
    // Sends the pieces in order (stream mode). While no posted send is pending
    // they go straight from the caller's buffers to the socket without
    // waiting; what the socket does not take is posted behind (copied, or from
    // the handed-over buffer), so bytes never reorder. 1 when everything was
    // sent or posted.
    BOOL SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, const LINK_SEND_HANDOVER* pHandOver = nullptr);
    // Posts one receive into the caller's buffer, which must live until the completion.
    BOOL RecvCmdDataSync(char* pBuf, u32 uiLen);
    BOOL ConnLinkAsync(ZEM_ADDR_T* pServerAddr, i32 iUserID);

    // Stream mode over plain TCP: between deliveries that emptied the socket
    // no receive buffer is held; a buffer-less wait stands in, and the buffer
    // comes back when bytes arrive. Set before the first receive.
    void SetRecvGiveBack(BOOL bGiveBack) { m_bRecvGiveBack = bGiveBack ? 1 : 0; }
    void SetSSLTrans(CSSLTransInterface* pSSLTrans);
    CSSLTransInterface* GetSSLTrans();
    void SetShutdownFlag(u8 byShutdown);
    void SetNoWaitFlag(BOOL bNoWait);
    void ForgetSocket();
    BOOL IsBind();
    BOOL IsSocketValid();
    BOOL IsCmdAsync();
    ZEM_SOCKET GetSocket();
    i32  GetAsyncHandle();
    i32  GetUnCompCount();
    i32  GetPendingSendCount();
    // Bytes held for posted sends not yet completed (copies and handed-over
    // buffers alike, counted until their last piece completed).
    u64  GetQueuedSendBytes();
    // Arms one call of fnDrained(pUser), from the send completion that brings
    // the queued bytes to qwMark (> 0) or below; FALSE (nothing armed) when
    // they are there already. One arming at a time.
    BOOL ArmSendDrained(u64 qwMark, LINK_SEND_DRAINED_CB fnDrained, void* pUser);
    // Connect completion of command mode: 0 pending, 1 done, -1 failed.
    i32  GetConnectState();
    u32  GetCmdRecvLen();

    // Completion routines.
    static i32 AsyncIOCallBack(u32 dwError, uintptr_t dwBytes, void* pUserData);
    static i32 AsynIOCmdCallBack(u32 dwError, uintptr_t dwBytes, void* pUserData);
    static i32 AsyncIOSendCallBack(u32 dwError, uintptr_t dwBytes, void* pUserData);

    BOOL CheckAsyncCallbackUserData(u64 qwTag);

private:
    BOOL AsyncIOPostRecv(char* pBuf, u32 dwLen, BOOL bCmd);
    BOOL AsyncIOPostSend(LINK_AIO_SEND_REQ* pReq, const u8* pData, u32 dwLen);
    BOOL AsyncIOPostConnect(ZEM_ADDR_T* pAddr, i32 iUserID);
    BOOL PostSendCopy(const char* pBuf, u32 uiLen, BOOL bCmd, u32* pdwPosted);
    // Posts dwLen bytes at pData (held by pReq) in sends of at most dwPieceMax;
    // *pdwPosted (when given) counts the bytes posted.
    BOOL PostInPieces(LINK_AIO_SEND_REQ* pReq, const u8* pData, u32 dwLen, u32 dwPieceMax, u32* pdwPosted = nullptr);
    // Posts the pieces from piece dwFirst, byte dwSkip on: copies of those
    // before dwKeepFrom, the rest from their own bytes (held by pKeep).
    BOOL PostPiecesRest(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwFirst, u32 dwSkip, u32 dwKeepFrom,
                        LINK_AIO_SEND_REQ* pKeep);
    // Drops one reference of a send record; the last one gives its bytes
    // back to the queue count (pOwner: the link, when still bound) and frees it.
    static void ReleaseSendReq(LINK_AIO_SEND_REQ* pReq, CLinkAsyncIO* pOwner);
    void SendBytesDone(u64 qwBytes);
    void RecvStreamDataSync(u32 dwError, u32 dwBytes);
    void RecvStreamData(u32 dwError, u32 dwBytes);
    BOOL CallUserRecvCB(char* pData, u32 dwLen, u32 dwStatus);
    void GrowRecvBuf(u32 dwFilled);
    // Posts the next stream receive after dwFilled bytes were delivered: the
    // buffer-less wait when the buffer may go back, the buffer otherwise.
    BOOL PostNextRecv(u32 dwFilled);
    // A buffer-less wait completed: the buffer again, and the receive into it.
    void RecvWaitDone(u32 dwError);
    void DebugStopStatus();

    std::atomic<ZEM_SOCKET> m_socketAsyncIO;   // read by completion callbacks while Stop takes it away
    u8*          m_pRecvBuf;
    u32          m_dwRecvBufSize;    // largest receive buffer
    u32          m_dwRecvBufLen;     // bytes of the current one
    ZEM_HANDLE   m_hAsyncIOQueue;
    LINK_RECV_CB m_fnRecv;
    void*        m_pUser;
    u32          m_dwRes;
    std::atomic<i32> m_nUnCompCount;
    std::atomic<u32> m_bBindAsync;
    ZEM_MUTEX_T  m_csLock;
    std::atomic<u32> m_bFirstComp;
    u32          m_bInit;
    std::atomic<i32> m_iAsyncHandle;
    CSSLTransInterface* m_pSSLTrans;
    u8           m_byShutdown;
    i32          m_nUserID;
    u32          m_bCmdAsync;
    u32          m_bNoWait;
    std::atomic<i32> m_iConnectState;
    std::atomic<u32> m_dwCmdRecvLen;
    ZEM_ADDR_T   m_stConnectAddr;
    u8*          m_pPlainBuf;        // decrypted stream data (TLS sessions)
    u32          m_bRecvGiveBack;    // see SetRecvGiveBack
    u32          m_bRecvWaiting;     // the posted receive is the buffer-less wait (m_pRecvBuf NULL)
    std::atomic<i32> m_nPendingSend;     // posted send pieces not yet completed
    std::atomic<u64> m_qwQueuedSend;     // bytes of the send records still held
    std::atomic<u64> m_qwDrainMark;      // 0, or the armed mark of the drained call
    std::atomic<LINK_SEND_DRAINED_CB> m_fnDrained;
    std::atomic<void*> m_pDrainedUser;
};

} // namespace Ostrix
