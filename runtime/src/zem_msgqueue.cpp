// Table of priority message queues, and zem::zem_msgq.
#include "zem_msgqueue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "zem_time.h"

namespace
{

// Keeps a fixed table of priority queues, whose handles are pointers to table entries, and a
// separate first-in first-out queue of block pointers counted by a semaphore. The table mutex
// covers taking and giving back entries, while send and receive work on an entry's list under that
// entry's stMutex. A send copies the block into a heap node, links it by priority and wakes the
// waiting receivers; a receive unlinks the head node, copies it out and frees it.
// ZEM_MsgQ_TableInit has to succeed before ZEM_MsgQCreate can hand out a queue.
struct MSG_NODE_S
{
    ZEM_MSG_BLOCK_T stBlock;
    MSG_NODE_S* pNext;
};

struct MSGQ_S
{
    i32 bInUse;
    ZEM_MUTEX_T stMutex;
    i32 iCount;
    ZEM_MUTEX_T stNotFullMutex;
    ZEM_MUTEX_T stNotEmptyMutex;
    ZEM_COND_T pNotFull;
    ZEM_COND_T pNotEmpty;
    // Sorted by iPriority with the highest first; equal priorities stay in arrival order.
    MSG_NODE_S* pHead;
};

bool g_bTableSetUp = false;
ZEM_MUTEX_T g_stTableMutex;
MSGQ_S g_astQueue[ZEM_MSGQ_MAX_NUM];

// Turns a handle back into its entry. Null or a pointer outside the table gives nullptr; whether
// the entry is in use is left to the caller to check.
MSGQ_S* QueueOf(ZEM_MSGQ_T h)
{
    MSGQ_S* p = static_cast<MSGQ_S*>(h);
    if (p < &g_astQueue[0] || p >= &g_astQueue[ZEM_MSGQ_MAX_NUM])
        return nullptr;
    return p;
}

// Table mutex held.
void DestroyLocked(MSGQ_S* p)
{
    if (!p->bInUse)
        return;
    for (MSG_NODE_S* n = p->pHead; n;)
    {
        // The link is read before the node is freed, since it lives inside the node.
        MSG_NODE_S* pNext = n->pNext;
        free(n);
        n = pNext;
    }
    ZEM_MutexDestroy(&p->stMutex);
    ZEM_MutexDestroy(&p->stNotFullMutex);
    ZEM_MutexDestroy(&p->stNotEmptyMutex);
    ZEM_CondDestroy(&p->pNotFull);
    ZEM_CondDestroy(&p->pNotEmpty);
    p->pNotFull = p->pNotEmpty = nullptr;
    p->iCount = 0;
    p->pHead = nullptr;
    p->bInUse = 0;
}

} // namespace

i32 ZEM_MsgQ_TableInit()
{
    if (ZEM_MutexCreate(&g_stTableMutex) != 0)
        return -1;
    for (MSGQ_S& q : g_astQueue)
    {
        q.bInUse = 0;
        q.iCount = 0;
        q.pHead = nullptr;
    }
    g_bTableSetUp = true;
    return 0;
}

void ZEM_MsgQ_TableFini()
{
    if (!g_bTableSetUp)
        return;
    zem::zem_guard oLock(&g_stTableMutex);
    for (MSGQ_S& q : g_astQueue)
        DestroyLocked(&q);
    // The guard must let go before the mutex is destroyed; its destructor then finds nothing left
    // to unlock.
    oLock.release();
    ZEM_MutexDestroy(&g_stTableMutex);
    g_bTableSetUp = false;
}

i32 ZEM_MsgQCreate(ZEM_MSGQ_T* phQueue)
{
    if (!phQueue || !g_bTableSetUp)
        return -1;
    zem::zem_guard oLock(&g_stTableMutex);
    MSGQ_S* p = nullptr;
    for (MSGQ_S& q : g_astQueue)
    {
        if (!q.bInUse)
        {
            p = &q;
            break;
        }
    }
    if (!p)
    {
        return -1;
    }
    // Counts the objects made so far, as the && chain stops at the first failure. If the third
    // mutex fails, iMade is 2 and only the first two mutexes are destroyed below.
    int iMade = 0;
    bool bOk = ZEM_MutexCreate(&p->stMutex) == 0 && ++iMade &&
               ZEM_MutexCreate(&p->stNotEmptyMutex) == 0 && ++iMade &&
               ZEM_MutexCreate(&p->stNotFullMutex) == 0 && ++iMade &&
               ZEM_CondCreate(&p->pNotFull) == 0 && ++iMade &&
               ZEM_CondCreate(&p->pNotEmpty) == 0 && ++iMade;
    if (!bOk)
    {
        if (iMade > 0) ZEM_MutexDestroy(&p->stMutex);
        if (iMade > 1) ZEM_MutexDestroy(&p->stNotEmptyMutex);
        if (iMade > 2) ZEM_MutexDestroy(&p->stNotFullMutex);
        if (iMade > 3) ZEM_CondDestroy(&p->pNotFull);
        return -1;
    }
    p->iCount = 0;
    p->pHead = nullptr;
    // Set only once all five objects exist, so a failed create leaves the entry free for the next
    // caller.
    p->bInUse = 1;
    *phQueue = p;
    return 0;
}

i32 ZEM_MsgQDestroy(ZEM_MSGQ_T hQueue)
{
    MSGQ_S* p = QueueOf(hQueue);
    if (!p || !g_bTableSetUp)
        return -1;
    zem::zem_guard oLock(&g_stTableMutex);
    DestroyLocked(p);
    return 0;
}

i32 ZEM_MsgQSend(ZEM_MSGQ_T hQueue, const ZEM_MSG_BLOCK_T* pBlock, u32 dwTimeOut)
{
    MSGQ_S* p = QueueOf(hQueue);
    if (!p || !pBlock || !p->bInUse)
        return -1;
    // The length drives the memcpy below, so it must fit byData; 0 is accepted and copies nothing.
    if (pBlock->iLen < 0 || pBlock->iLen > ZEM_MSG_DATA_LEN)
        return -1;
    MSG_NODE_S* n = static_cast<MSG_NODE_S*>(malloc(sizeof(MSG_NODE_S)));
    if (!n)
        return -1;
    n->stBlock.dwMsgType = pBlock->dwMsgType;
    n->stBlock.iPriority = pBlock->iPriority;
    n->stBlock.iLen = pBlock->iLen;
    memcpy(n->stBlock.byData, pBlock->byData, (size_t)pBlock->iLen);
    n->pNext = nullptr;

    zem::zem_guard oLock(&p->stMutex);
    if (!p->pHead || n->stBlock.iPriority > p->pHead->stBlock.iPriority)
    {
        n->pNext = p->pHead;
        p->pHead = n;
    }
    else
    {
        MSG_NODE_S* pAfter = p->pHead;
        // The >= steps past equal priorities, which keeps them in order. With 5, 3, 3, 1 queued, a
        // new 3 goes in just before the 1.
        while (pAfter->pNext && pAfter->pNext->stBlock.iPriority >= n->stBlock.iPriority)
            pAfter = pAfter->pNext;
        n->pNext = pAfter->pNext;
        pAfter->pNext = n;
    }
    ++p->iCount;
    oLock.release();

    zem::zem_guard oLock2(&p->stNotEmptyMutex);
    ZEM_CondBroadcast(&p->pNotEmpty);
    return 0;
}

i32 ZEM_MsgQRecv(ZEM_MSGQ_T hQueue, ZEM_MSG_BLOCK_T* pBlock, u32 dwTimeOut)
{
    MSGQ_S* p = QueueOf(hQueue);
    if (!p || !pBlock || !p->bInUse)
        return -1;
    u32 dwStart = ZEM_GetTimeTick();
    u32 dwRemain = dwTimeOut;

    ZEM_MutexLock(&p->stMutex);
    while (!p->pHead)
    {
        if (dwTimeOut == 0)
        {
            ZEM_MutexUnlock(&p->stMutex);
            return -1;
        }
        // Take the not-empty mutex before letting go of the queue, so a send
        // cannot broadcast between the check and the wait.
        zem::zem_guard oLock(&p->stNotEmptyMutex);
        ZEM_MutexUnlock(&p->stMutex);
        i32 iWait = ZEM_CondTimedWait(&p->pNotEmpty, &p->stNotEmptyMutex, dwRemain);
        oLock.release();
        if (iWait != 0)
            return -1;
        if (dwTimeOut != ZEM_INFINITE)
        {
            // The wait may end with the queue empty again, as a broadcast wakes every waiter and
            // another may take the message. The time spent is then charged: of 100 ms, a wake
            // after 30 leaves 70. Unsigned subtraction stays right when the tick counter wraps.
            const u32 dwNow = ZEM_GetTimeTick();
            const u32 dwElapsed = dwNow - dwStart;
            if (dwElapsed > dwRemain)
                return -1;
            dwRemain -= dwElapsed;
            dwStart = dwNow;
            if (dwRemain == 0)
                return -1;
        }
        ZEM_MutexLock(&p->stMutex);
    }
    MSG_NODE_S* n = p->pHead;
    p->pHead = n->pNext;
    --p->iCount;
    pBlock->dwMsgType = n->stBlock.dwMsgType;
    pBlock->iPriority = n->stBlock.iPriority;
    i32 iRet = 0;
    // On entry pBlock->iLen is the room in the caller's buffer, on success the message length.
    // When the room is too small, type and priority have been filled in but iLen and the data are
    // left alone.
    if (pBlock->iLen < n->stBlock.iLen)
    {
        iRet = -1; // too small: the message is dropped
    }
    else
    {
        pBlock->iLen = n->stBlock.iLen;
        memcpy(pBlock->byData, n->stBlock.byData, (size_t)n->stBlock.iLen);
        zem::zem_guard oLock(&p->stNotFullMutex);
        ZEM_CondBroadcast(&p->pNotFull);
    }
    free(n);
    ZEM_MutexUnlock(&p->stMutex);
    return iRet;
}

namespace zem
{

zem_msgq::zem_msgq() : m_sem(0), m_pQueue(new (std::nothrow) std::deque<ZEM_MSG_BLOCK_T*>) {}

zem_msgq::~zem_msgq()
{
    m_lock.lock();
    delete m_pQueue;
    m_pQueue = nullptr;
    m_lock.unlock();
}

// Queues the pointer itself, not a copy, so the block must stay alive until a receiver has it. The
// semaphore is posted only after the push, so a woken receiver can find the block.
i32 zem_msgq::send(ZEM_MSG_BLOCK_T* pBlock)
{
    if (!pBlock || !m_pQueue)
        return -1;
    m_lock.lock();
    try
    {
        m_pQueue->push_back(pBlock);
    }
    catch (...)
    {
        m_lock.unlock();
        return -1;
    }
    m_lock.unlock();
    m_sem.post();
    return 0;
}

i32 zem_msgq::recv(ZEM_MSG_BLOCK_T** ppBlock, i32 iTimeOut)
{
    if (!ppBlock || !m_pQueue)
        return -1;
    const bool bForever = iTimeOut < 0;
    i64 llRemain = iTimeOut;
    for (;;)
    {
        const u64 ullStart = ZEM_GetTimeTick64();
        if (m_sem.wait(bForever ? -1 : (i32)llRemain) != 0)
            return -1;
        m_lock.lock();
        // A wake does not prove there is a block: clear() empties the deque but leaves the
        // semaphore count. After three sends and a clear, three waits succeed on an empty queue,
        // and the loop absorbs them.
        if (!m_pQueue->empty())
        {
            *ppBlock = m_pQueue->front();
            m_pQueue->pop_front();
            m_lock.unlock();
            return 0;
        }
        m_lock.unlock();
        if (!bForever)
        {
            llRemain -= (i64)(ZEM_GetTimeTick64() - ullStart);
            if (llRemain <= 0)
                return -1;
        }
    }
}

// Drops the pointers without freeing the blocks they point to.
void zem_msgq::clear()
{
    if (!m_pQueue)
        return;
    m_lock.lock();
    m_pQueue->clear();
    m_lock.unlock();
}

} // namespace zem
