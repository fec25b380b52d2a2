// Per-stream byte collection of an HTTP/2 connection: head and body bytes keyed by stream id.
#pragma once

#include <atomic>

#include "zem_mutex.h"
#include "zem_types.h"

#define H2_STREAM_TABLE_SIZE 128
// Entries made at a table's first stream; it doubles while all are in use,
// up to the size it is made for.
#define H2_STREAM_TABLE_FIRST 8

namespace Ostrix {

// The header and body bytes of one stream.
class CH2BuffStorage
{
public:
    CH2BuffStorage();
    ~CH2BuffStorage();
    CH2BuffStorage(const CH2BuffStorage&) = delete;
    CH2BuffStorage& operator=(const CH2BuffStorage&) = delete;

    BOOL GetHeadBuff(const u8* pData, u32 dwLen);
    BOOL GetBodyBuff(const u8* pData, u32 dwLen);
    // Frees the owned buffers and clears the record.
    void Reset();
    // Takes over the buffers of pFrom (pFrom is left empty).
    void TakeFrom(CH2BuffStorage* pFrom);

    u8* m_pHead;
    u32 m_dwHeadLen;
    u32 m_bHeadOwned;
    u8* m_pBody;
    u32 m_dwBodyLen;
    u32 m_bBodyOwned;
    u8  m_byWeight;
    // Room of the owned buffers: appends grow them geometrically (a body of many DATA frames).
    u32 m_dwHeadCap;
    u32 m_dwBodyCap;
};

// Fixed table of streams being collected; mode 0 moves storages in and out, mode 1 appends bytes.
class CRWContainer
{
public:
    CRWContainer(u32 dwSize, u32 dwMode);
    ~CRWContainer();
    CRWContainer(const CRWContainer&) = delete;
    CRWContainer& operator=(const CRWContainer&) = delete;

    BOOL SetCanWrite(u32 dwStreamId);
    BOOL Push(u32 dwStreamId, CH2BuffStorage* pStorage, BOOL bEnd);
    BOOL Pull(u32 dwStreamId, CH2BuffStorage* pOut, BOOL bFree);
    void Remove(u32 dwStreamId);
    void Clear();
    // Streams complete and not yet pulled (read without the lock).
    u32  GetCount();

private:
    struct Entry
    {
        BOOL            bInUse;
        BOOL            bReady;
        u8*             pKey;
        CH2BuffStorage* pStorage;
    };
    BOOL   CheckResource();
    Entry* FindLocked(u32 dwStreamId, BOOL bReadyOnly);
    static BOOL KeyIs(const Entry& e, u32 dwStreamId);

    // A free entry, made or grown to when all are in use; NULL when the table is full.
    Entry* FreeEntryLocked();
    // Frees every entry with its buffers (the next SetCanWrite makes them again).
    void   ReleaseEntriesLocked();

    Entry*      m_pEntries;     // made by SetCanWrite, freed once no entry is in use
    u32         m_dwSize;       // entries made
    u32         m_dwWanted;     // entries the table may grow to
    u32         m_dwMode;
    std::atomic<u32> m_dwCount;  // changed under m_stMutex
    u32         m_dwInUse;      // entries in use: a lookup stops once it has seen them all
    BOOL        m_bInit;
    ZEM_MUTEX_T m_stMutex;
};

}  // namespace Ostrix
