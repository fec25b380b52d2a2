// Byte ring of fixed capacity for one producer and one consumer thread.
#include "base/memory/cycle_buffer.h"

#include <atomic>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "zem_error.h"

namespace Ostrix {

// Stores bytes in a ring where every transfer is all or nothing: a call moves all the bytes it is
// asked for or none. A mutex covers the storage and both positions, while the byte count is atomic
// so that IsEmpty and GetDataLen can read it without the lock. Write copies in at the write
// position, Read and ReadAll copy out at the read position, in up to two pieces around the end.
// Equal positions mean either empty or full, and the count tells which. Each operation first asks
// InitCheck whether both the mutex and the storage were created.
CCycleBufferPrivate::CCycleBufferPrivate(u32 dwBuffLen)
    : m_pBuff(nullptr), m_dwBuffLen(dwBuffLen), m_dwDataLen(0), m_dwWritePos(0), m_dwReadPos(0), m_bInitResult(FALSE)
{
    if (ZEM_MutexCreate(&m_stMutex) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCycleBufferPrivate::CCycleBufferPrivate, ZEM_MutexCreate Failed, syserror[%d]",
                  ZEM_GetSystemLastError());
        return;
    }
    m_pBuff = (u8*)Memory_NewArray(dwBuffLen);
    if (m_pBuff == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CCycleBufferPrivate::CCycleBufferPrivate, New m_pBuff Failed, m_dwBuffLen[%d]",
                  dwBuffLen);
        ZEM_MutexDestroy(&m_stMutex);
        return;
    }
    // Set last, when mutex and storage both exist. The failure paths above undo their own work, so
    // the destructor has nothing to free while this is FALSE.
    m_bInitResult = TRUE;
}

CCycleBufferPrivate::~CCycleBufferPrivate()
{
    if (m_bInitResult)
    {
        Memory_DelArray(m_pBuff);
        m_pBuff = nullptr;
        ZEM_MutexDestroy(&m_stMutex);
        m_bInitResult = FALSE;
    }
}

CCycleBuffer::CCycleBuffer(u32 dwBuffLen) : m_pPrivate(nullptr)
{
    m_pPrivate = new (Object_GetClassPoolIndex(MEMPOOL_CLASS_PRIVATE_LARGE)) CCycleBufferPrivate(dwBuffLen);
    if (m_pPrivate == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CCycleBuffer::CCycleBuffer, new CCycleBufferPrivate exception!! dwBuffSize[%d]",
                  dwBuffLen);
}

CCycleBuffer::~CCycleBuffer()
{
    if (m_pPrivate != nullptr)
    {
        delete m_pPrivate;
        m_pPrivate = nullptr;
    }
}

BOOL CCycleBuffer::InitCheck()
{
    return m_pPrivate != nullptr && m_pPrivate->m_bInitResult;
}

// Appends all dwLen bytes or none. A ring that is exactly full refuses even a zero-length write;
// otherwise zero bytes succeed and leave the position where it was.
BOOL CCycleBuffer::Write(const u8* pData, u32 dwLen)
{
    if (!InitCheck())
    {
        Log_Write(LOG_LEVEL_ERR, "CCycleBuffer::Write, InitCheck Failed");
        return FALSE;
    }
    CCycleBufferPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "CCycleBuffer::Write, ZEM_MutexLock Failed, syserror[%d]", ZEM_GetSystemLastError());
        return FALSE;
    }
    const u32 L = p->m_dwBuffLen;
    const u32 W = p->m_dwWritePos;
    const u32 R = p->m_dwReadPos;
    BOOL bRet = FALSE;
    if (!p->m_bInitResult || p->m_pBuff == nullptr || L == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CCycleBuffer::Write, Failed, m_bInitResult[%d], m_pBuff[0x%lX], m_dwBuffLen[%d]",
                  p->m_bInitResult, LogPtr(p->m_pBuff), L);
    }
    else if (W == R && p->m_dwDataLen == L)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CCycleBuffer::Write, Failed, m_dwWritePos[%d], m_dwReadPos[%d], m_dwDataLen[%d], m_dwBuffLen[%d]",
                  W, R, p->m_dwDataLen.load(), L);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
    }
    else if (dwLen > 0 && pData == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    }
    else if (W < R)
    {
        // A write that would close the gap exactly is refused: with W at 2 and R at 6, 3 bytes are
        // taken and 4 are not.
        if (dwLen >= R - W)
        {
            Log_Write(LOG_LEVEL_ERR, "CCycleBuffer::Write, Failed, m_dwWritePos[%d], m_dwReadPos[%d], dwLen[%d]", W, R,
                      dwLen);
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        }
        else
        {
            memcpy(p->m_pBuff + W, pData, dwLen);
            p->m_dwWritePos = (W + dwLen) % L;
            bRet = TRUE;
        }
    }
    else if (dwLen <= L - W)
    {
        // W >= R with dwLen up to the end of the buffer: always fits (it fills the
        // ring only when it ends at the end of the buffer while R is 0).
        memcpy(p->m_pBuff + W, pData, dwLen);
        p->m_dwWritePos = (W + dwLen) % L;
        bRet = TRUE;
    }
    else
    {
        // The data must wrap and still end short of R. With L 8, W 6 and R 3 the limit is 8 - 3 =
        // 5, so 4 bytes pass: 2 go to the end, 2 to the start, and W becomes 2.
        if (dwLen >= L - (W - R))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "CCycleBuffer::Write, Failed, m_dwWritePos[%d], m_dwReadPos[%d], dwLen[%d], m_dwBuffLen[%d]", W,
                      R, dwLen, L);
            Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        }
        else
        {
            u32 dwFirst = L - W;
            memcpy(p->m_pBuff + W, pData, dwFirst);
            memcpy(p->m_pBuff, pData + dwFirst, dwLen - dwFirst);
            p->m_dwWritePos = dwLen - dwFirst;
            bRet = TRUE;
        }
    }
    if (bRet)
        p->m_dwDataLen.store(p->m_dwDataLen + dwLen, std::memory_order_relaxed);
    return bRet;
}

BOOL CCycleBuffer::Read(u8* pBuf, u32 dwLen)
{
    if (!InitCheck())
        return FALSE;
    CCycleBufferPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (!oLock.IsLocked())
        return FALSE;
    BOOL bRet = FALSE;
    const u32 L = p->m_dwBuffLen;
    const u32 R = p->m_dwReadPos;
    // Asking for more than is stored fails without taking a part of it. On an empty ring even a
    // zero-length read fails, while on a filled one it succeeds and needs no buffer.
    if (p->m_bInitResult && p->m_pBuff != nullptr && L != 0 && p->m_dwDataLen != 0 && dwLen <= p->m_dwDataLen &&
        (dwLen == 0 || pBuf != nullptr))
    {
        // With L 8, R 6 and dwLen 5, 2 bytes come from the end and 3 from the start, and R becomes
        // 11 % 8 = 3.
        u32 dwFirst = (dwLen <= L - R) ? dwLen : L - R;
        memcpy(pBuf, p->m_pBuff + R, dwFirst);
        memcpy(pBuf + dwFirst, p->m_pBuff, dwLen - dwFirst);
        p->m_dwReadPos = (R + dwLen) % L;
        p->m_dwDataLen.store(p->m_dwDataLen - dwLen, std::memory_order_relaxed);
        bRet = TRUE;
    }
    return bRet;
}

// No size is passed in, so pBuf must have room for the whole capacity: a producer can add bytes
// between a GetDataLen call and this one.
i32 CCycleBuffer::ReadAll(u8* pBuf)
{
    if (!InitCheck())
        return -1;
    CCycleBufferPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (!oLock.IsLocked())
        return -1;
    i32 iRet = -1;
    const u32 L = p->m_dwBuffLen;
    const u32 R = p->m_dwReadPos;
    if (p->m_bInitResult && p->m_pBuff != nullptr && L != 0)
    {
        u32 n = p->m_dwDataLen;
        if (n != 0 && pBuf != nullptr)
        {
            u32 dwFirst = (n <= L - R) ? n : L - R;
            memcpy(pBuf, p->m_pBuff + R, dwFirst);
            memcpy(pBuf + dwFirst, p->m_pBuff, n - dwFirst);
            p->m_dwReadPos = p->m_dwWritePos;
            p->m_dwDataLen.store(p->m_dwDataLen - n, std::memory_order_relaxed);
            iRet = (i32)n;
        }
        else
        {
            iRet = (n == 0) ? 0 : -1;
        }
    }
    return iRet;
}

BOOL CCycleBuffer::IsEmpty()
{
    // An unusable buffer is reported as not empty, although GetDataLen gives 0 for it.
    return InitCheck() && m_pPrivate->m_dwDataLen.load(std::memory_order_relaxed) == 0;
}

u32 CCycleBuffer::GetDataLen()
{
    return InitCheck() ? m_pPrivate->m_dwDataLen.load(std::memory_order_relaxed) : 0;
}

BOOL CCycleBuffer::Clear()
{
    if (!InitCheck())
        return FALSE;
    CCycleBufferPrivate* p = m_pPrivate;
    zem::zem_guard oLock(&p->m_stMutex);
    if (!oLock.IsLocked())
        return FALSE;
    // Besides dropping the data, the reset to 0 lets one write fill the whole ring. An empty ring
    // whose positions stand at 3 takes at most L - 1 bytes in one call.
    p->m_dwDataLen.store(0u, std::memory_order_relaxed);
    p->m_dwWritePos = 0;
    p->m_dwReadPos = 0;
    return TRUE;
}

} // namespace Ostrix
