// Byte buffer of one received MQTT frame: fixed capacity, append, read position.
#pragma once

#include <cstring>

#include "base/memory/memory_mgr.h"
#include "zem_types.h"

namespace Ostrix {

class CMqttFrameQueue;

// Capacity held inside the object: most control frames need no storage of
// their own.
#define MQTT_BUFFER_INLINE_LEN 64

class CBuffer
{
public:
    explicit CBuffer(u32 dwSize) : m_dwSize(dwSize), m_dwDataLen(0), m_dwOffset(0), m_pBuffer(nullptr)
    {
        if (dwSize != 0)
        {
            m_pBuffer = NewStorage(dwSize);
            if (m_pBuffer != nullptr)
                memset(m_pBuffer, 0, dwSize);
        }
    }
    CBuffer(const CBuffer& other)
        : m_dwSize(other.m_dwSize), m_dwDataLen(other.m_dwDataLen), m_dwOffset(other.m_dwOffset), m_pBuffer(nullptr)
    {
        if (m_dwSize != 0)
        {
            m_pBuffer = NewStorage(m_dwSize);
            if (m_pBuffer != nullptr && other.m_pBuffer != nullptr)
                memcpy(m_pBuffer, other.m_pBuffer, m_dwSize);
            else if (m_pBuffer != nullptr)
                memset(m_pBuffer, 0, m_dwSize);
        }
    }
    CBuffer& operator=(const CBuffer&) = delete;
    ~CBuffer() { Release(); }

    void Release()
    {
        if (m_pBuffer != nullptr && m_pBuffer != m_byInline)
            Memory_DelArray(m_pBuffer);
        m_pBuffer = nullptr;
    }
    BOOL IsValid() const { return m_pBuffer != nullptr; }
    BOOL Append(const void* pSrc, u32 dwLen)
    {
        if (pSrc == nullptr || m_pBuffer == nullptr || (u64)m_dwDataLen + dwLen > m_dwSize)
            return FALSE;
        memcpy(m_pBuffer + m_dwDataLen, pSrc, dwLen);
        m_dwDataLen += dwLen;
        return TRUE;
    }
    // Raises the capacity to dwSize, keeping the data (storage follows the
    // bytes that arrive, never a header's claim alone).
    BOOL Grow(u32 dwSize)
    {
        if (dwSize <= m_dwSize)
            return m_pBuffer != nullptr;
        u8* pNew = (u8*)Memory_NewArray(dwSize);
        if (pNew == nullptr)
            return FALSE;
        memset(pNew, 0, dwSize);
        if (m_pBuffer != nullptr)
            memcpy(pNew, m_pBuffer, m_dwDataLen);
        // Release forgets inline storage and frees heap storage alike.
        Release();
        m_pBuffer = pNew;
        m_dwSize = dwSize;
        return TRUE;
    }
    u32 GetRemain() const { return m_dwOffset < m_dwDataLen ? m_dwDataLen - m_dwOffset : 0; }
    void Skip(u32 dwLen)
    {
        if (dwLen >= GetRemain())
            m_dwOffset = m_dwDataLen;
        else
            m_dwOffset += dwLen;
    }
    u8* GetPtr(u32 i) const
    {
        if (m_pBuffer == nullptr || (u64)m_dwOffset + i >= m_dwSize)
            return nullptr;
        return m_pBuffer + m_dwOffset + i;
    }
    u8 GetByte(u32 i) const { return m_pBuffer[m_dwOffset + i]; }
    u8* GetBuffer() const { return m_pBuffer; }
    u32 GetSize() const { return m_dwSize; }
    u32 GetOffset() const { return m_dwOffset; }
    u32 GetDataLen() const { return m_dwDataLen; }
    void ResetOffset() { m_dwOffset = 0; }
    void Swap(CBuffer& other);

private:
    friend class CMqttFrameQueue;

    u8* NewStorage(u32 dwSize) { return dwSize <= sizeof(m_byInline) ? m_byInline : (u8*)Memory_NewArray(dwSize); }

    u32 m_dwSize;
    u32 m_dwDataLen;
    u32 m_dwOffset;
    u8* m_pBuffer;   // m_byInline or heap storage
    // While the buffer waits in a frame queue: the next frame's buffer and
    // this frame's fixed-header length (the queue's own, never copied or swapped).
    CBuffer* m_pQueueNext = nullptr;
    u32 m_dwQueueHeadLen = 0;
    u8  m_byInline[MQTT_BUFFER_INLINE_LEN];
};

} // namespace Ostrix
