// Write side of a TLS session in memory-buffer mode: records appended to a
// reference-counted block that senders take whole.
#include "security/ssl_cipher_sink.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "base/memory/memory_mgr.h"
#include "zem_dso.h"
#include "zem_mutex.h"

// Gathers the TLS records of one session through a custom OpenSSL write BIO whose callback appends
// them to the sink's current block. LoadEntries must run before NewBio, because it resolves the
// library calls and builds the method NewBio needs. Bytes leave by Drain, which copies them, or by
// Take, which hands out a counted reference returned through SSLCipher_Release. Before an append,
// Room reuses, compacts or replaces the block, and freed blocks of standard size pass through a
// process-wide cache. The sink takes no lock of its own, so its owner must serialise calls on it.
#define SSL_BIO_TYPE_SINK      0x0400   // source/sink kind
#define SSL_BIO_CTRL_PENDING   10
#define SSL_BIO_CTRL_FLUSH     11
#define SSL_BIO_CTRL_WPENDING  13

namespace Ostrix {

namespace {

typedef BIO_METHOD* (*PFN_BIO_METH_NEW)(int iType, const char* pName);
typedef int (*PFN_BIO_METH_SET_WRITE)(BIO_METHOD* pMethod, int (*fnWrite)(BIO*, const char*, int));
typedef int (*PFN_BIO_METH_SET_CTRL)(BIO_METHOD* pMethod, long (*fnCtrl)(BIO*, int, long, void*));
typedef void (*PFN_BIO_SET_DATA)(BIO* pBio, void* pData);
typedef void* (*PFN_BIO_GET_DATA)(BIO* pBio);
typedef void (*PFN_BIO_SET_INIT)(BIO* pBio, int iInit);
typedef BIO* (*PFN_BIO_NEW)(const BIO_METHOD* pMethod);

// Filled by LoadEntries and used by the BIO callbacks without a null check: a BIO is created only
// when s_pMethod is set, which needs all of them resolved.
PFN_BIO_SET_DATA s_fnSetData = nullptr;
PFN_BIO_GET_DATA s_fnGetData = nullptr;
PFN_BIO_SET_INIT s_fnSetInit = nullptr;
PFN_BIO_NEW      s_fnBioNew = nullptr;
BIO_METHOD*      s_pMethod = nullptr;

int SinkWrite(BIO* pBio, const char* pData, int n)
{
    CSSLCipherSink* pSink = (CSSLCipherSink*)s_fnGetData(pBio);
    return pSink != nullptr ? pSink->Append(pData, n) : -1;
}

long SinkCtrl(BIO* pBio, int iCmd, long lArg, void* pArg)
{
    (void)lArg;
    (void)pArg;
    // OpenSSL flushes the write BIO during a handshake and takes 0 or less as failure, so this
    // must answer 1 although nothing needs flushing.
    if (iCmd == SSL_BIO_CTRL_FLUSH)
        return 1;
    if (iCmd == SSL_BIO_CTRL_WPENDING)
    {
        CSSLCipherSink* pSink = (CSSLCipherSink*)s_fnGetData(pBio);
        return pSink != nullptr ? (long)pSink->Pending() : 0;
    }
    return 0;
}

// Freed blocks of the standard sizes, one stack per size.
struct BLOCK_CACHE
{
    zem::zem_cs_mutex csLock;
    u32 dwCount = 0;
    SSL_CIPHER_BLOCK* aBlock[SSL_CIPHER_CACHE_BLOCKS];
};

// Set once the caches are gone (process exit or unload): blocks go straight back to the heap.
std::atomic<bool> s_bCacheGone{false};

struct BLOCK_CACHES
{
    BLOCK_CACHE aCache[SSL_CIPHER_CLASSES];
    ~BLOCK_CACHES()
    {
        // Set before the stacks are emptied, so a block released later goes to the heap instead of
        // into a destroyed cache.
        s_bCacheGone.store(true, std::memory_order_release);
        for (BLOCK_CACHE& c : aCache)
            while (c.dwCount > 0)
                Memory_DelArray(c.aBlock[--c.dwCount]);
    }
};

// The cache of a size class, or nullptr for none or once the caches are gone.
BLOCK_CACHE* CacheOf(int iClass)
{
    static BLOCK_CACHES s_stCaches;
    if (iClass < 0 || s_bCacheGone.load(std::memory_order_acquire))
        return nullptr;
    return &s_stCaches.aCache[iClass];
}

// Size class of a capacity, or -1 when it is none of the standard sizes.
int ClassOf(u32 dwCap)
{
    // The sizes are 20480, 40960, 81920, 163840, 327680 and 655360: 81920 gives class 2, 700000
    // gives -1.
    for (int i = 0; i < SSL_CIPHER_CLASSES; i++)
        if (dwCap == SSL_CIPHER_FIRST_CAP << i)
            return i;
    return -1;
}

SSL_CIPHER_BLOCK* NewBlock(u32 dwCap)
{
    BLOCK_CACHE* pCache = CacheOf(ClassOf(dwCap));
    SSL_CIPHER_BLOCK* p = nullptr;
    if (pCache != nullptr)
    {
        pCache->csLock.lock();
        if (pCache->dwCount > 0)
            p = pCache->aBlock[--pCache->dwCount];
        pCache->csLock.unlock();
    }
    if (p == nullptr)
    {
        // Header and bytes are one allocation; byData marks where the dwCap bytes begin.
        p = (SSL_CIPHER_BLOCK*)Memory_NewArray((u32)(offsetof(SSL_CIPHER_BLOCK, byData) + dwCap));
        if (p == nullptr)
            return nullptr;
        // Fresh raw memory holds no atomic object yet, while a cached block still has the one made
        // here.
        new (&p->nRefs) std::atomic<i32>(1);
    }
    p->nRefs.store(1, std::memory_order_relaxed);
    p->dwCap = dwCap;
    p->dwLen = 0;
    return p;
}

} // namespace

void SSLCipher_Release(void* pBlock)
{
    SSL_CIPHER_BLOCK* p = (SSL_CIPHER_BLOCK*)pBlock;
    // fetch_sub returns the count before the subtraction, so 1 means the last reference. The
    // acq_rel order completes the other holders' accesses before the block is reused or freed.
    if (p == nullptr || p->nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    BLOCK_CACHE* pCache = CacheOf(ClassOf(p->dwCap));
    if (pCache != nullptr)
    {
        pCache->csLock.lock();
        BOOL bKept = pCache->dwCount < SSL_CIPHER_CACHE_BLOCKS;
        if (bKept)
            pCache->aBlock[pCache->dwCount++] = p;
        pCache->csLock.unlock();
        if (bKept)
            return;
    }
    Memory_DelArray(p);
}

void CSSLCipherSink::LoadEntries(ZEM_HANDLE hEAYCom)
{
    PFN_BIO_METH_NEW fnMethNew = (PFN_BIO_METH_NEW)ZEM_GetDsoSym(hEAYCom, "BIO_meth_new");
    PFN_BIO_METH_SET_WRITE fnSetWrite = (PFN_BIO_METH_SET_WRITE)ZEM_GetDsoSym(hEAYCom, "BIO_meth_set_write");
    PFN_BIO_METH_SET_CTRL fnSetCtrl = (PFN_BIO_METH_SET_CTRL)ZEM_GetDsoSym(hEAYCom, "BIO_meth_set_ctrl");
    s_fnSetData = (PFN_BIO_SET_DATA)ZEM_GetDsoSym(hEAYCom, "BIO_set_data");
    s_fnGetData = (PFN_BIO_GET_DATA)ZEM_GetDsoSym(hEAYCom, "BIO_get_data");
    s_fnSetInit = (PFN_BIO_SET_INIT)ZEM_GetDsoSym(hEAYCom, "BIO_set_init");
    s_fnBioNew = (PFN_BIO_NEW)ZEM_GetDsoSym(hEAYCom, "BIO_new");
    // Stays null unless all steps below succeed; NewBio then returns null and the connection falls
    // back to a memory BIO.
    s_pMethod = nullptr;
    if (fnMethNew == nullptr || fnSetWrite == nullptr || fnSetCtrl == nullptr || s_fnSetData == nullptr ||
        s_fnGetData == nullptr || s_fnSetInit == nullptr || s_fnBioNew == nullptr)
        return;
    // One method for the process; the library keeps it until it is unloaded.
    BIO_METHOD* pMethod = fnMethNew(SSL_BIO_TYPE_SINK, "lanyx cipher sink");
    if (pMethod != nullptr && fnSetWrite(pMethod, SinkWrite) == 1 && fnSetCtrl(pMethod, SinkCtrl) == 1)
        s_pMethod = pMethod;
}

CSSLCipherSink::CSSLCipherSink()
    : m_pBlock(nullptr), m_dwStart(0), m_bOut(FALSE), m_dwCapHint(SSL_CIPHER_FIRST_CAP), m_pStage(nullptr)
{
}

CSSLCipherSink::~CSSLCipherSink()
{
    SSLCipher_Release(m_pBlock);
    Memory_DelArray(m_pStage);
}

BIO* CSSLCipherSink::NewBio()
{
    if (s_pMethod == nullptr)
        return nullptr;
    BIO* pBio = s_fnBioNew(s_pMethod);
    if (pBio == nullptr)
        return nullptr;
    // The BIO keeps a bare pointer, so the sink must outlive it. OpenSSL refuses reads and writes
    // on a BIO whose init flag is 0.
    s_fnSetData(pBio, this);
    s_fnSetInit(pBio, 1);
    return pBio;
}

u8* CSSLCipherSink::Stage()
{
    if (m_pStage == nullptr)
        m_pStage = (u8*)Memory_NewArray(SSL_CIPHER_RECORD_PLAIN);
    return m_pStage;
}

BOOL CSSLCipherSink::Room(u32 dwNeed)
{
    // While m_bOut is set nothing is pending: Take moved m_dwStart to the end, and an append
    // passes here before it adds bytes.
    if (m_pBlock != nullptr && m_bOut)
    {
        // The taken bytes are the taker's: reuse the block once it came back.
        if (m_pBlock->nRefs.load(std::memory_order_acquire) == 1)
        {
            m_pBlock->dwLen = 0;
        }
        else
        {
            SSLCipher_Release(m_pBlock);
            m_pBlock = nullptr;
        }
        m_dwStart = 0;
        m_bOut = FALSE;
    }
    if (m_pBlock != nullptr && m_pBlock->dwCap - m_pBlock->dwLen >= dwNeed)
        return TRUE;
    u32 dwPending = Pending();
    // Drained space at the front can be enough. With dwCap 20480, dwLen 20000, m_dwStart 15000 and
    // a need of 3000, moving the 5000 pending bytes leaves 15480 free.
    if (m_pBlock != nullptr && m_dwStart > 0 && m_pBlock->dwCap - dwPending >= dwNeed)
    {
        memmove(m_pBlock->byData, m_pBlock->byData + m_dwStart, dwPending);
        m_pBlock->dwLen = dwPending;
        m_dwStart = 0;
        return TRUE;
    }
    u64 qwWant = (u64)dwPending + dwNeed;
    if (qwWant > 0x7FFFFFFFull)
        return FALSE;
    // A standard size when one holds it, else just what is needed.
    u64 qwCap = m_dwCapHint;
    // With 5000 pending, 40000 needed and a hint of 20480, the capacity doubles to 81920. A total
    // of 700000 stops the doubling at 655360 and is then allocated exactly.
    while (qwCap < qwWant && qwCap < SSL_CIPHER_KEEP_MAX)
        qwCap *= 2;
    if (qwCap < qwWant)
        qwCap = qwWant;
    SSL_CIPHER_BLOCK* pNew = NewBlock((u32)qwCap);
    if (pNew == nullptr)
        return FALSE;
    if (dwPending != 0)
        memcpy(pNew->byData, m_pBlock->byData + m_dwStart, dwPending);
    pNew->dwLen = dwPending;
    // Comes after the copy, since the pending bytes still lie in the old block. A taker's own
    // reference keeps its bytes alive.
    SSLCipher_Release(m_pBlock);
    m_pBlock = pNew;
    m_dwStart = 0;
    m_dwCapHint = qwCap < SSL_CIPHER_KEEP_MAX ? (u32)qwCap : SSL_CIPHER_KEEP_MAX;
    return TRUE;
}

int CSSLCipherSink::Append(const void* pData, int n)
{
    if (n <= 0)
        return 0;
    if (!Room((u32)n))
        return -1;
    memcpy(m_pBlock->byData + m_pBlock->dwLen, pData, (size_t)n);
    m_pBlock->dwLen += (u32)n;
    return n;
}

int CSSLCipherSink::Drain(void* pOut, int iOutLen)
{
    u32 dwPending = Pending();
    if (dwPending == 0 || iOutLen <= 0 || pOut == nullptr)
        return 0;
    u32 n = dwPending < (u32)iOutLen ? dwPending : (u32)iOutLen;
    memcpy(pOut, m_pBlock->byData + m_dwStart, n);
    m_dwStart += n;
    // Rewinding an emptied block lets the next records start at its front without a move or a new
    // block.
    if (m_dwStart == m_pBlock->dwLen && !m_bOut)
    {
        m_pBlock->dwLen = 0;
        m_dwStart = 0;
    }
    return (int)n;
}

BOOL CSSLCipherSink::Take(SSL_CIPHER_TAKEN* pTaken)
{
    memset(pTaken, 0, sizeof(*pTaken));
    u32 dwPending = Pending();
    if (dwPending == 0)
        return FALSE;
    pTaken->pData = m_pBlock->byData + m_dwStart;
    pTaken->dwLen = dwPending;
    pTaken->pBlock = m_pBlock;
    if (m_pBlock->dwCap > SSL_CIPHER_KEEP_MAX)
    {
        // A large block goes with the taker alone (the sink's reference moves to it).
        m_pBlock = nullptr;
        m_dwStart = 0;
        m_bOut = FALSE;
        return TRUE;
    }
    // Sink and taker now share the block. The bytes count as handed out, and the next Room checks
    // whether the taker has given its reference back.
    m_pBlock->nRefs.fetch_add(1, std::memory_order_relaxed);
    m_dwStart = m_pBlock->dwLen;
    m_bOut = TRUE;
    return TRUE;
}

} // namespace Ostrix
