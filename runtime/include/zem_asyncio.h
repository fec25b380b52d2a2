// Asynchronous socket and file I/O on completion queues.
//
// A queue is a set of epoll instances, each served by a group of worker
// threads of which one polls at a time (zem_asyncio_pollgroup.h). Each
// posted operation completes exactly once, on a worker, by a call of its
// callback with (error, bytes, user data). Operations of one socket and one
// direction are performed and completed in posting order; a stream send
// completes with its whole length or with an error. Closing a bound socket
// through ZEM_CloseSocket completes its pending operations with 995 before the
// descriptor can be reused; a reset by the peer arrives as 10054.
#pragma once

#include "zem_types.h"
#include "zem_addr.h"
#include "zem_sync.h"

// Completion routine: (error code, bytes transferred, user data); the result
// is ignored. User completions hand their value as the error code; accepts
// hand the accepted socket (full width) as the byte count.
typedef i32 (*ZEM_ASYNCIO_CALLBACK)(u32 dwErrorCode, uintptr_t dwBytes, void* pUserData);

// Operation types of IO_DATA.
enum
{
    ZEM_AIO_OP_SEND = 0,
    ZEM_AIO_OP_RECV = 1,
    ZEM_AIO_OP_SENDTO = 2,
    ZEM_AIO_OP_RECVFROM = 3,
    ZEM_AIO_OP_CONNECT = 4,
    ZEM_AIO_OP_ACCEPT = 5,
    ZEM_AIO_OP_WRITEFILE = 6,
    ZEM_AIO_OP_READFILE = 7,
    ZEM_AIO_OP_USER = 8,
    ZEM_AIO_OP_QUIT = 9,
    ZEM_AIO_OP_RECVWAIT = 10,
};

// Bytes of the accept output buffer: local then remote address, 32 each.
#define ZEM_AIO_ACCEPT_ADDR_LEN 32
#define ZEM_AIO_ACCEPT_BUF_LEN  64

struct ZEM_AIO_ENGINE;

// The queue record.
typedef struct SZEM_IOCPINFO_T
{
    ZEM_HANDLE  hPort;          // the queue handle
    i32         iWorkerCount;
    ZEM_HANDLE* phThreads;      // one per worker
    ZEM_SEM_T*  pSems;          // one per worker: signalled when it has ended
    ZEM_AIO_ENGINE* pEngine;    // epoll instance, wake-up descriptor, ready list
} SZEM_IOCPINFO_T;

// Status block of a record: zero at posting.
typedef struct ZEM_OVERLAPPED_T
{
    u32 Internal;
    u32 InternalHigh;
    u32 Offset;
    u32 OffsetHigh;
    u32 hEvent;
} ZEM_OVERLAPPED_T;
static_assert(sizeof(ZEM_OVERLAPPED_T) == 20, "five 32-bit words");

// One record per posted operation.
typedef struct IO_DATA
{
    ZEM_OVERLAPPED_T     stOverlapped;
    u32                  dwOpType;
    void*                pUserData;
    ZEM_SOCKET           sockAccept;    // accepts
    ZEM_ADDR_T*          pAddr;         // connects and datagram operations
    i32                  iAddrLen;      // datagram receives: sender's length
    u32                  dwValue;       // user completions
    SZEM_IOCPINFO_T*     pQueueInfo;    // quit records
    ZEM_ASYNCIO_CALLBACK pfnCallBack;
    i32                  iWorkerIndex;  // quit records

    // Engine state of the operation.
    struct IO_DATA*      pNext;
    ZEM_SOCKET           sock;          // socket or file of the operation
    u8*                  pBuf;
    u32                  dwLen;
    u32                  dwDone;        // bytes moved so far
    u32                  dwError;       // completion error
    u32                  dwFlags;       // ZEM_AIO_REC_* bits
    uintptr_t            uiResult;      // completion bytes (accepts: the socket)
} IO_DATA;

// Record flag: cut from the pre-allocated block.
#define ZEM_AIO_REC_PREMEM 0x1u

// Sets up the process-wide state (queue map, record-pool mutex); idempotent,
// called by ZEM_Init and by every queue creation. 0 or -1.
i32 ZEM_AsyncIO_InitGlobals();
// Releases the record pool and the mutexes; queues that still exist are not
// touched.
void ZEM_AsyncIO_FiniGlobals();

// Queues. The handle is full width; 0 means failure.
ZEM_HANDLE ZEM_AsyncIO_CreateQueueEx_New(i32 iWorkerCount);
ZEM_HANDLE ZEM_AsyncIO_CreateQueueEx(i32 iWorkerCount, i32 iIgnored);
// Workers: processors * 2 + 2.
ZEM_HANDLE ZEM_AsyncIO_CreateQueue();
// -1 for 0 or a handle that is no queue; else non-zero after the workers ended.
i32 ZEM_AsyncIO_DestroyQueueEx(ZEM_HANDLE hQueue);

// Makes the socket non-blocking and associates it with the queue. 0 / -1.
i32 ZEM_AsyncIO_BindIOHandleToQueueEx(ZEM_SOCKET s, ZEM_HANDLE hQueue);
// Does nothing (the association ends when the socket is closed); 0.
i32 ZEM_AsyncIO_UnBindIOHandleEx(ZEM_SOCKET s, ZEM_HANDLE hQueue);

// Posts: 0 when the operation is pending, -1 when it was refused at once
// (system error set; the callback is then never called). The buffer stays
// owned by the operation until its completion.
i32 ZEM_AsyncIO_SendEx(ZEM_SOCKET s, const void* pBuf, u32 dwLen, void* pUser,
                       ZEM_ASYNCIO_CALLBACK pfnCallBack);
i32 ZEM_AsyncIO_RecvEx(ZEM_SOCKET s, void* pBuf, u32 dwLen, void* pUser,
                       ZEM_ASYNCIO_CALLBACK pfnCallBack);
// A stream receive without a buffer: completes with 0 bytes and no error
// once the socket has something to read (data, the peer's end or an error),
// which the receive posted next takes; the caller holds no buffer meanwhile.
i32 ZEM_AsyncIO_RecvWaitEx(ZEM_SOCKET s, void* pUser, ZEM_ASYNCIO_CALLBACK pfnCallBack);
i32 ZEM_AsyncIO_SendToEx(ZEM_SOCKET s, const void* pBuf, u32 dwLen, void* pUser,
                         ZEM_ADDR_T* pTo, ZEM_ASYNCIO_CALLBACK pfnCallBack);
// The sender's address is written to pFrom (may be NULL), which must live
// until the completion.
i32 ZEM_AsyncIO_RecvFromEx(ZEM_SOCKET s, void* pBuf, u32 dwLen, void* pUser,
                           ZEM_ADDR_T* pFrom, ZEM_ASYNCIO_CALLBACK pfnCallBack);
// No data is sent with the connect; the send buffer and its length are ignored.
i32 ZEM_AsyncIO_ConnectEx(ZEM_SOCKET s, ZEM_ADDR_T* pAddr, void* pSendBuf, u32 dwSendLen,
                          void* pUser, ZEM_ASYNCIO_CALLBACK pfnCallBack, u32 dwReserved);
// The accepted connection takes the accept socket's descriptor; pOutBuf
// (64 bytes, may be NULL) receives the local and the remote address records.
i32 ZEM_AsyncIO_Accept(ZEM_SOCKET sListen, void* pOutBuf, ZEM_SOCKET sAccept, void* pUser,
                       ZEM_ASYNCIO_CALLBACK pfnCallBack);
// As ZEM_AsyncIO_Accept with an accept socket of its own.
i32 ZEM_AsyncIO_AcceptEx(ZEM_SOCKET sListen, ZEM_SOCKET sIgnored, void* pOutBuf, u32 dwIgnored,
                         void* pUser, ZEM_ASYNCIO_CALLBACK pfnCallBack, u32 dwReserved);
// File operations at offset 0, performed on a worker of the queue given by
// ZEM_AsyncIO_BindIOHandleToQueueEx for the file (or any queue when unbound).
i32 ZEM_AsyncIO_WriteFileEx(ZEM_FILE hFile, const void* pBuf, u32 dwLen, void* pUser,
                            ZEM_ASYNCIO_CALLBACK pfnCallBack);
i32 ZEM_AsyncIO_ReadFileEx(ZEM_FILE hFile, void* pBuf, u32 dwLen, void* pUser,
                           ZEM_ASYNCIO_CALLBACK pfnCallBack);
// A user completion: arrives as (dwValue, dwBytes, pUser).
i32 ZEM_AsyncIO_PostQueuedCompleteStatusEx(ZEM_HANDLE hQueue, ZEM_HANDLE hHandle, u32 dwValue,
                                           u32 dwBytes, void* pUser,
                                           ZEM_ASYNCIO_CALLBACK pfnCallBack);

// Called by ZEM_CloseSocket before the descriptor is closed: detaches the
// socket from its queue and completes its pending operations with 995.
void ZEM_AsyncIO_OnSocketClose(ZEM_SOCKET s);

// Worker thread routine (parameter: the queue record).
u32 AysncIO_WorkRoutine_Local(void* pParam);

// Diagnostics: times a stand-by worker of the queue took over from a poller
// held up in one round (0 for a handle that is no queue).
u32 ZEM_AsyncIO_QueueTakeovers(ZEM_HANDLE hQueue);
// Epoll instances (one poller each) of a queue of iWorkerCount workers on
// dwProcessors processors: one per two workers and at most one per two
// processors, so the pollers leave half the machine to the threads that
// feed them (a poller preempted mid-round makes its sockets wait a time
// slice). Every worker still runs: the others of an instance stand by.
i32 ZEM_AsyncIO_PollerCount(i32 iWorkerCount, u32 dwProcessors);
// Diagnostics: epoll instances of the queue (0 for a handle that is no queue).
i32 ZEM_AsyncIO_QueuePollers(ZEM_HANDLE hQueue);
// Diagnostics: worker routines running in the process (a queue's workers
// count until their routine has returned, after a left-behind one freed it).
i32 ZEM_AsyncIO_LiveWorkers();
