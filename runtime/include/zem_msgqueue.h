// In-process message queues: a table of priority queues of copied blocks, and
// zem::zem_msgq, a FIFO of block pointers.
#pragma once

#include <deque>

#include "zem_mutex.h"
#include "zem_sync.h"
#include "zem_types.h"

#define ZEM_MSG_DATA_LEN   8096
#define ZEM_MSGQ_MAX_NUM   100

typedef struct ZEM_MSG_BLOCK_T
{
    u32 dwMsgType;
    i32 iPriority;   // higher values are received first
    i32 iLen;        // send: data bytes; receive: room on entry, length on return
    u8  byData[ZEM_MSG_DATA_LEN];
} ZEM_MSG_BLOCK_T;
static_assert(sizeof(ZEM_MSG_BLOCK_T) == 8108, "message block");

// A queue of the table (the address of its record).
typedef void* ZEM_MSGQ_T;

// 0 / -1 (table full, creation failed, or the table is not set up).
i32 ZEM_MsgQCreate(ZEM_MSGQ_T* phQueue);
// Frees every queued message. -1 for null.
i32 ZEM_MsgQDestroy(ZEM_MSGQ_T hQueue);
// Never waits (the time-out is ignored). -1 for null arguments, a queue not in
// use, a length outside 0..8096 or no memory.
i32 ZEM_MsgQSend(ZEM_MSGQ_T hQueue, const ZEM_MSG_BLOCK_T* pBlock, u32 dwTimeOut);
// Takes the message of highest priority, waiting up to dwTimeOut ms
// (0xFFFFFFFF: no limit; 0: no wait). A caller's area smaller than the message
// drops the message and returns -1.
i32 ZEM_MsgQRecv(ZEM_MSGQ_T hQueue, ZEM_MSG_BLOCK_T* pBlock, u32 dwTimeOut);

// Table set-up and release, driven by ZEM_Init / ZEM_Fini.
i32 ZEM_MsgQ_TableInit();
void ZEM_MsgQ_TableFini();

namespace zem
{

// FIFO of block pointers; never looks inside or frees the blocks.
class zem_msgq
{
public:
    zem_msgq();
    virtual ~zem_msgq();
    zem_msgq(const zem_msgq&) = delete;
    zem_msgq& operator=(const zem_msgq&) = delete;

    // -1 for null, else 0.
    i32 send(ZEM_MSG_BLOCK_T* pBlock);
    // Negative time-out: no limit. 0 with the oldest pointer, -1 on time-out.
    i32 recv(ZEM_MSG_BLOCK_T** ppBlock, i32 iTimeOut);
    // Removes every pointer (the blocks are not freed).
    void clear();

private:
    zem_recursive_mutex m_lock;
    zem_sem m_sem;
    std::deque<ZEM_MSG_BLOCK_T*>* m_pQueue;
};

} // namespace zem
