// HPACK header coding: prefixed integers, strings, static table, Huffman decoding, dynamic table.
#pragma once

#include "zem_mutex.h"
#include "zem_types.h"

// HTTP/2 error code a header block that cannot be decoded leads to.
#define H2_COMPRESSION_ERROR  0x9

#define HPACK_STATIC_COUNT        61
#define HPACK_FIRST_DYNAMIC       62
#define HPACK_DEFAULT_TABLE_SIZE  4096
#define HPACK_ENTRY_OVERHEAD      32

namespace Ostrix {
class CDynamicStable;
}

// Prefixed integer (N flag bits above the prefix). Adds the bytes read to *pdwConsumed; on a
// truncated or oversized integer *pdwConsumed is left as it was and 0 is returned.
u32  DecodeHpackInteger(u32 dwFlagBits, const u8* pData, u32 dwAvail, u32* pdwConsumed);
BOOL EncodeHPACKLen(u32 dwValue, u32 dwFlagBits, u8 byPattern, u8* pOut, u32 dwOutSize, u32* pdwWritten);
BOOL EncodeHPACKString(const u8* pData, u32 dwLen, u32 dwFlagBits, u8 byPattern, u8* pOut, u32 dwOutSize,
                       u32* pdwWritten);
u32  LookupStaticHeaderIndex(const char* pName, u32 dwNameLen);
u32  GetStaticFieldIndex(const char* pName, u32 dwNameLen, const char* pValue, BOOL* pbNameOnly);
u8   GetStatusIndexByte(u32 dwStatus);
BOOL GetValueByIndex(u32 dwIndex, const u8* pBlock, u32 dwBlockLen, char* pOut, u32 dwOutSize, BOOL* pbIndexedHit);
BOOL GetValueByName(const char* pName, const u8* pBlock, u32 dwBlockLen, char* pOut, u32 dwOutSize);
BOOL GetValueFromStaticStable(const char* pName, u32 dwNameLen, char* pOut, u32 dwOutSize);
BOOL UpdateDynamicStable(const u8* pBlock, u32 dwBlockLen, Ostrix::CDynamicStable* pTable);

// One field as the encoders send it: 0x90 for accept-encoding "gzip, deflate", a static name as an
// indexed-name literal with incremental indexing, any other name as a literal name; strings are not Huffman-coded.
BOOL HpackEncodeField(const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen, u8* pOut, u32 dwOutSize,
                      u32* pdwWritten);
// :status as its indexed byte for 200, 204, 206, 304, 400, 404, 500, else as an indexed-name literal.
BOOL HpackEncodeStatus(u32 dwStatus, u8* pOut, u32 dwOutSize, u32* pdwWritten);

// Huffman-decodes dwLen octets; FALSE on a bad code, EOS or padding that is not the EOS prefix.
BOOL HpackHuffmanDecode(const u8* pIn, u32 dwLen, u8* pOut, u32 dwOutSize, u32* pdwOutLen);
// One string literal at pData (length prefix with the Huffman flag, then the octets), decoded into pOut.
BOOL HpackReadString(const u8* pData, u32 dwAvail, u32* pdwConsumed, u8* pOut, u32 dwOutSize, u32* pdwOutLen);

typedef void (*HPACK_FIELD_CB)(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen, void* pUser);

// Decodes a whole header block against the peer's table, calling pfnField for each field in order.
// Result 0, or H2_COMPRESSION_ERROR (the connection must end with GOAWAY).
u32 HpackDecodeBlock(const u8* pBlock, u32 dwBlockLen, Ostrix::CDynamicStable* pTable, HPACK_FIELD_CB pfnField,
                     void* pUser);

namespace Ostrix {

// The table of fields a peer indexed; index 62 is the newest entry.
class CDynamicStable
{
public:
    // pShared: the owner's mutex, which then guards the table too (the owner makes and destroys it);
    // nullptr: the table makes its own.
    explicit CDynamicStable(ZEM_MUTEX_T* pShared = nullptr);
    ~CDynamicStable();
    CDynamicStable(const CDynamicStable&) = delete;
    CDynamicStable& operator=(const CDynamicStable&) = delete;

    BOOL CheckResource();
    u32  AddEntry(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen);
    BOOL UpdateIndex(u32 dwIndex, const u8* pValue, u32 dwValueLen);
    u32  FindValueByName(const u8* pName, u32 dwNameLen, u8* pOut, u32 dwOutSize);
    void EvictOldest();

    // Copies of the entry at a dynamic index into the caller's buffers; FALSE past the table.
    BOOL GetEntry(u32 dwIndex, u8* pName, u32 dwNameSize, u32* pdwNameLen, u8* pValue, u32 dwValueSize,
                  u32* pdwValueLen);
    // Dynamic table size update from the peer; FALSE when above m_dwMaxSize.
    BOOL SetCapacity(u32 dwCapacity);
    u32  GetSize();
    u32  GetCount();
    // The mutex that guards the table (the shared one when given).
    ZEM_MUTEX_T* Mutex() const { return m_pMutex; }

    u32 m_dwMaxSize;

private:
    // One block per entry: this record, then the name's bytes, then the value's.
    struct Entry
    {
        Entry* pNext;
        u32    dwNameLen;
        u32    dwValueLen;
        u8*    Name() { return (u8*)(this + 1); }
        u8*    Value() { return Name() + dwNameLen; }
    };
    // A new unlinked entry holding copies of the bytes; nullptr when memory is short.
    static Entry* MakeEntry(const u8* pName, u32 dwNameLen, const u8* pValue, u32 dwValueLen);
    void   EvictOldestLocked();
    void   FitLocked();
    Entry* EntryAtLocked(u32 dwIndex);

    u32          m_dwSize;
    Entry*       m_pHead;
    ZEM_MUTEX_T* m_pMutex;
    u32          m_dwCapacity;
    u8           m_bInit;
    u8           m_bOwnMutex;
};

}  // namespace Ostrix
