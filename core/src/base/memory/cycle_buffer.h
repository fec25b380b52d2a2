// Byte ring of fixed capacity for one producer and one consumer thread.
#pragma once

#include <atomic>

#include "object_base.h"
#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {

class CCycleBufferPrivate : public CObjectBasePrivate
{
public:
    explicit CCycleBufferPrivate(u32 dwBuffLen);
    virtual ~CCycleBufferPrivate();

    u8* m_pBuff;
    u32 m_dwBuffLen;
    std::atomic<u32> m_dwDataLen;
    u32 m_dwWritePos;
    u32 m_dwReadPos;
    ZEM_MUTEX_T m_stMutex;
    u32 m_bInitResult;
};

class CCycleBuffer : public CObjectBase
{
public:
    explicit CCycleBuffer(u32 dwBuffLen);
    virtual ~CCycleBuffer();
    CCycleBuffer(const CCycleBuffer&) = delete;
    CCycleBuffer& operator=(const CCycleBuffer&) = delete;

    BOOL InitCheck();
    BOOL Write(const u8* pData, u32 dwLen);
    BOOL Read(u8* pBuf, u32 dwLen);
    // Bytes taken (all stored), 0 when empty, -1 when not ready.
    i32  ReadAll(u8* pBuf);
    BOOL IsEmpty();
    u32  GetDataLen();
    BOOL Clear();

private:
    CCycleBufferPrivate* m_pPrivate;
};

} // namespace Ostrix
