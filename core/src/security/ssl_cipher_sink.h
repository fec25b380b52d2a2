// Write side of a TLS session in memory-buffer mode: the session's records are
// appended to a reference-counted block that a sender takes whole and sends
// from, and that is reused once every taker gave it back.
#pragma once

#include <atomic>

#include "security/openssl_api.h"
#include "zem_types.h"

namespace Ostrix {

// Plain bytes of a gathered write.
struct SSL_PLAIN_PIECE
{
    const char* pBuf;
    u32         dwLen;
};

// Records handed out by Take: pBlock is one reference, given back with SSLCipher_Release.
struct SSL_CIPHER_TAKEN
{
    const u8* pData;
    u32       dwLen;
    void*     pBlock;
};

// Plain bytes per record of a gathered write.
#define SSL_CIPHER_RECORD_PLAIN 16384u
// Block sizes: the first one doubled up to SSL_CIPHER_CLASSES - 1 times. Blocks
// of these sizes stay with the sink for the next sends and, once freed, wait in
// a process-wide cache (up to SSL_CIPHER_CACHE_BLOCKS per size) for the next
// sink that needs one, so their pages stay in place; larger ones go back to
// the heap.
#define SSL_CIPHER_FIRST_CAP    20480u
#define SSL_CIPHER_CLASSES      6
#define SSL_CIPHER_KEEP_MAX     (SSL_CIPHER_FIRST_CAP << (SSL_CIPHER_CLASSES - 1))
#define SSL_CIPHER_CACHE_BLOCKS 16

// Cipher text of a sink; freed with its last reference.
struct SSL_CIPHER_BLOCK
{
    std::atomic<i32> nRefs;
    u32 dwCap;
    u32 dwLen;
    u8  byData[1];
};

class CSSLCipherSink
{
public:
    CSSLCipherSink();
    ~CSSLCipherSink();

    // Resolves the custom BIO entry points in the crypto library (caller holds SSLLibLock).
    static void LoadEntries(ZEM_HANDLE hEAYCom);
    // A write BIO feeding this sink, or NULL when the library has no custom BIOs.
    BIO* NewBio();

    // The BIO's write: appends n bytes; n, or -1 when memory ran out.
    int  Append(const void* pData, int n);
    // Bytes of cipher text not yet drained or taken.
    u32  Pending() const { return m_pBlock != nullptr ? m_pBlock->dwLen - m_dwStart : 0; }
    // Copies up to iOutLen pending bytes out; the rest stays for the next call.
    int  Drain(void* pOut, int iOutLen);
    // Hands out every pending byte; FALSE (pTaken cleared) when nothing is pending.
    BOOL Take(SSL_CIPHER_TAKEN* pTaken);
    // Plain staging of one record for gathered writes (NULL when memory ran out).
    u8*  Stage();

private:
    // A block of at least dwNeed free bytes behind the pending ones; FALSE when memory ran out.
    BOOL Room(u32 dwNeed);

    SSL_CIPHER_BLOCK* m_pBlock;
    u32  m_dwStart;       // first pending byte of m_pBlock
    BOOL m_bOut;          // m_pBlock's bytes before m_dwStart are held by a taker
    u32  m_dwCapHint;     // capacity of the last block, for its successor
    u8*  m_pStage;
};

// Gives back a block reference from Take; the last reference frees the block.
void SSLCipher_Release(void* pBlock);

} // namespace Ostrix
