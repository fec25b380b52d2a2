// Key holders: one RSA-1024 and one RSA-2048 pair, and one EC pair on each of
// P-256, P-384 and SM2, refreshed by their own threads. Key bytes never go
// into log lines.
#include <cstring>

#include <atomic>
#include <new>

#include "security/crypto_key_holder.h"
#include "security/crypto_qob.h"
#include "security/openssl_api.h"
#include "log_write.h"
#include "base/global/core_global_ctrl.h"
#include "security/ssl_trans_interface.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_thread.h"

namespace Ostrix {

namespace {

// Start and stop of a holder's refresh thread, shared by both holders: the
// mutex is created, the first pair generated, then the thread started; the
// log lines name the holder (pszClass) and its generator (pszCreate).
struct HolderThread
{
    // Start and Stop each build this struct on the stack; it owns nothing, and the pointers below
    // refer to members of the holder.
    const char*     pszClass;
    const char*     pszCreate;
    ZEM_MUTEX_T*    pMutex;
    ZEM_HANDLE*     phThread;
    // Polled by the UpdateKey loop; atomic because Stop sets it from another thread.
    std::atomic<BOOL>* pbStop;
    // TRUE from a completed Start until Stop; the hand-out methods test it too.
    BOOL*           pbInitSucc;
};

// Returns TRUE with the holder running, also when it already ran. After a failure the mutex is
// gone again and *pbInitSucc is still FALSE, so a later call begins at the first step.
BOOL StartHolder(const HolderThread& h, BOOL (*pfnCreate)(void*), ZEM_THREAD_PROC pfnUpdate, void* pSelf)
{
    if (*h.pbInitSucc)
        return TRUE;
    // The mutex comes first because pfnCreate locks it: CreateRSAKey through PutPair,
    // CreateECDHKey for its whole run.
    if (ZEM_MutexCreate(h.pMutex) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "%s::Start, ZEM_MutexCreate failed! syserror[%d]", h.pszClass,
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    // The first pair is made on the caller's thread, so Start lasts as long as a full generation.
    // The stop flag is cleared before the thread is created: after an earlier Stop it is still
    // TRUE, and UpdateKey would leave its loop at once.
    if (!pfnCreate(pSelf))
    {
        ZEM_MutexDestroy(h.pMutex);
        Log_Write(LOG_LEVEL_ERR, "%s::Start, %s Failed", h.pszClass, h.pszCreate);
        return FALSE;
    }
    *h.pbStop = FALSE;
    *h.phThread = ZEM_Thread_Create(pfnUpdate, pSelf, KEY_HOLDER_STACK_SIZE, 0, 0, 0);
    // Without a thread there is no refresh, so the start fails although a pair exists; the next
    // Start generates over it.
    if (*h.phThread == 0)
    {
        ZEM_MutexDestroy(h.pMutex);
        Log_Write(LOG_LEVEL_ERR, "%s::Start, ZEM_Thread_Create Failed!, syserror[%d]", h.pszClass,
                  ZEM_GetSystemLastError());
        return FALSE;
    }
    *h.pbInitSucc = TRUE;
    return TRUE;
}

// Undoes StartHolder: mark the holder stopped, raise the flag, join the thread, destroy the mutex.
// Without a Start before it, it does nothing and returns TRUE, which lets the destructors call
// Stop unconditionally.
BOOL StopHolder(const HolderThread& h)
{
    if (!*h.pbInitSucc)
        return TRUE;
    *h.pbInitSucc = FALSE;
    (h.pbStop)->store(TRUE, std::memory_order_release);
    if (*h.phThread != 0)
    {
        // The loop sleeps between its looks at the flag, so this wait can last a round of
        // KEY_HOLDER_ROUND_MS, and longer while a generation is under way.
        ZEM_Thread_Wait(*h.phThread);
        *h.phThread = 0;
    }
    // Comes after the join, since the refresh thread can lock the mutex until it returns.
    ZEM_MutexDestroy(h.pMutex);
    return TRUE;
}

} // namespace

// A parsed private key shared by the decrypts running on it (OpenSSL allows
// concurrent private operations on one key); the last reference frees it.
struct HeldRSAKey
{
    RSA*             pRsa;
    // One reference is the holder's while the key is in place, plus one per running decrypt. With
    // two decrypts running it is 3; a refresh takes it to 2, and the later of the two decrypts
    // frees the key.
    std::atomic<u32> dwRefs;
};

// Gives back one reference; null is accepted, which covers a holder without a parsed key.
static void DropRSAKey(HeldRSAKey* pHeld)
{
    // fetch_sub returns the count before the subtraction, so 1 means the last reference.
    // Acquire-release ordering puts the other threads' use of the key before the free.
    if (pHeld != nullptr && pHeld->dwRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        GetGlobalOpenSSLAPI()->SSLTrans_RSA_free(pHeld->pRsa);
        delete pHeld;
    }
}

// The parsed form of a DER private key, nullptr when it does not parse (the
// decrypts then parse the bytes themselves and report the failure).
static HeldRSAKey* ParseRSAKey(const u8* pKey, u32 dwLen)
{
    const COpenSSLAPI* pApi = GetGlobalOpenSSLAPI();
    // d2i advances the pointer it is given, hence the local copy.
    const unsigned char* p = pKey;
    RSA* pRsa = dwLen != 0 ? pApi->SSLTrans_d2i_RSAPrivateKey(nullptr, &p, (long)dwLen) : nullptr;
    if (pRsa == nullptr)
        return nullptr;
    // Running out of memory also ends in nullptr: the pair stays usable, at the price of a parse
    // per decrypt.
    HeldRSAKey* pHeld = new (std::nothrow) HeldRSAKey;
    if (pHeld == nullptr)
    {
        pApi->SSLTrans_RSA_free(pRsa);
        return nullptr;
    }
    pHeld->pRsa = pRsa;
    // The holder's own reference, given back by ReplaceRSAKey or the destructor.
    pHeld->dwRefs = 1;
    return pHeld;
}

// Puts pNew in place of the held key *ppHeld; decrypts still running on the
// old one keep it until they drop it.
static void ReplaceRSAKey(HeldRSAKey** ppHeld, HeldRSAKey* pNew)
{
    // PutPair calls this with the key mutex held, so TakeParsedKey cannot fetch the old pointer
    // between the drop and the store.
    DropRSAKey(*ppHeld);
    *ppHeld = pNew;
}

// RSA holder

CRSAKey::CRSAKey()
{
    memset(m_byPubKey, 0, sizeof(m_byPubKey));
    memset(m_byPriKey, 0, sizeof(m_byPriKey));
    m_dwPubKeyLen = 0;
    m_dwPriKeyLen = 0;
    memset(&m_KeyMutex, 0, sizeof(m_KeyMutex));
    m_hThread = 0;
    m_bStop = FALSE;
    m_bInitSucc = FALSE;
    memset(m_byPubKey2048, 0, sizeof(m_byPubKey2048));
    memset(m_byPriKey2048, 0, sizeof(m_byPriKey2048));
    m_dwPubKeyLen2048 = 0;
    m_dwPriKeyLen2048 = 0;
    // Rounds of the UpdateKey loop from one generation to the next.
    m_dwRefreshRounds = KEY_HOLDER_REFRESH_ROUNDS;
    m_dwRefreshCount = 0;
    m_dwKeyBits = 1024;
    // Null until PutPair installs a parsed key; a decrypt that finds null here takes the parsing
    // path.
    m_pRsa = nullptr;
    m_pRsa2048 = nullptr;
    // Counts successful decrypts made with a held parsed key, not those on the parsing path.
    m_dwParsedKeyUses = 0;
}

CRSAKey::~CRSAKey()
{
    // The thread is joined first, as a refresh still running would replace the parsed keys dropped
    // below.
    Stop();
    DropRSAKey(m_pRsa);
    DropRSAKey(m_pRsa2048);
    memset(m_byPriKey, 0, sizeof(m_byPriKey));
    memset(m_byPriKey2048, 0, sizeof(m_byPriKey2048));
}

BOOL CRSAKey::Start()
{
    HolderThread h = {"CRSAKey", "CreateRSAKey", &m_KeyMutex, &m_hThread, &m_bStop, &m_bInitSucc};
    // The lambda captures nothing, so it converts to the plain function pointer StartHolder takes.
    return StartHolder(h, [](void* p) { return ((CRSAKey*)p)->CreateRSAKey(); }, UpdateKey, this);
}

BOOL CRSAKey::Stop()
{
    HolderThread h = {"CRSAKey", "CreateRSAKey", &m_KeyMutex, &m_hThread, &m_bStop, &m_bInitSucc};
    return StopHolder(h);
}

// Sets the size of the smaller pair for the next generation; the pair in place stays. Both limits
// are allowed values, and a refused one leaves the old size.
BOOL CRSAKey::SetKeyBits(u32 dwBits)
{
    if (dwBits < RSA_KEY_BITS_MIN || dwBits > 1024)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::SetKeyBits, Invalid dwBits[%u]", dwBits);
        return FALSE;
    }
    m_dwKeyBits.store(dwBits, std::memory_order_release);
    return TRUE;
}

// Pairs are generated and parsed unlocked; the lock covers only putting a new
// pair in place, so hand-outs and decrypts never wait for a generation.
BOOL CRSAKey::CreateRSAKey()
{
    // Runs in Start on the caller's thread and later in UpdateKey. The smaller pair is installed
    // before the 2048-bit one is generated, so a failure of the second returns FALSE with the new
    // smaller pair already in use.
    CQobCryptInterface* p = Interim_CreateQOBEncrypt();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::CreateRSAKey, Interim_CreateQOBEncrypt Failed");
        return FALSE;
    }
    BOOL bRet = TRUE;
    // Generated into scratch stores first: a failure keeps the previous pair.
    u8 byPub[sizeof(m_byPubKey2048)];
    // Sized for the 2048-bit pair, so the same scratch buffers serve both generations.
    u8 byPri[sizeof(m_byPriKey2048)];
    u32 dwPub = 0, dwPri = 0;
    // The lengths are held against the smaller member arrays because PutPair copies without a
    // check of its own.
    if (p->GenerateRSAKeyBits((i32)GetKeyBits(), byPub, &dwPub, byPri, &dwPri) != 1 || dwPub > sizeof(m_byPubKey) ||
        dwPri > sizeof(m_byPriKey))
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::CreateRSAKey, GenerateRSAKey Failed");
        bRet = FALSE;
    }
    else
    {
        PutPair(FALSE, byPub, dwPub, byPri, dwPri);
        if (p->GenerateRSAKey2048(byPub, &dwPub, byPri, &dwPri) != 1 || dwPub > sizeof(m_byPubKey2048) ||
            dwPri > sizeof(m_byPriKey2048))
        {
            Log_Write(LOG_LEVEL_ERR, "CRSAKey::CreateRSAKey, GenerateRSAKey2048 Failed");
            bRet = FALSE;
        }
        else
        {
            PutPair(TRUE, byPub, dwPub, byPri, dwPri);
        }
    }
    memset(byPri, 0, sizeof(byPri));
    Interim_DestroyQOBEncrypt(p);
    // Counts runs that replaced both pairs; a half-done one is left out.
    if (bRet)
        m_dwRefreshCount.fetch_add(1, std::memory_order_acq_rel);
    return bRet;
}

// Thread body; pSelf is the holder. It sleeps round by round instead of for the whole refresh
// period, so that Stop is noticed in between. With m_dwRefreshRounds at 3, two wake-ups just count
// down and the third generates.
u32 CRSAKey::UpdateKey(void* pSelf)
{
    CRSAKey* p = (CRSAKey*)pSelf;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::UpdateKey, pSelf == NULL");
        return 0;
    }
    u32 dwCount = p->m_dwRefreshRounds;
    while (!p->m_bStop.load(std::memory_order_acquire))
    {
        ZEM_Sleep(KEY_HOLDER_ROUND_MS);
        if (--dwCount == 0)
        {
            // Reloaded before the attempt, so a failed generation is tried again after a full
            // period, not in the next round.
            dwCount = p->m_dwRefreshRounds;
            if (!p->CreateRSAKey())
                Log_Write(LOG_LEVEL_ERR, "CRSAKey::UpdateKey, CreateRSAKey Failed");
        }
    }
    return 0;
}

// Serves both key sizes. No buffer sizes are passed, so the caller's buffers must have room for
// the stored lengths; a FALSE return leaves them untouched.
static BOOL CopyPair(const char* pName, BOOL bStarted, ZEM_MUTEX_T* pMutex, const u8* pPub, u32 dwPub, const u8* pPri,
                     u32 dwPri, u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    if (!bStarted)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::%s, m_bInitSucc is False", pName);
        return FALSE;
    }
    if (pPubKey == nullptr || pPubKeyLen == nullptr || pPriKey == nullptr || pPriKeyLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CRSAKey::%s, Invalid Param, pPubKey[0x%lX], pPubKeyLen[0x%lX], pPriKey[0x%lX], pPriKeyLen[0x%lX]",
                  pName, LogPtr(pPubKey), LogPtr(pPubKeyLen), LogPtr(pPriKey), LogPtr(pPriKeyLen));
        return FALSE;
    }
    zem::zem_guard lock(pMutex);
    memcpy(pPubKey, pPub, dwPub);
    *pPubKeyLen = dwPub;
    memcpy(pPriKey, pPri, dwPri);
    *pPriKeyLen = dwPri;
    return TRUE;
}

// Hands out a copy, private key included. The caller gives the private bytes back to DecryptData,
// where TakeParsedKey recognises them.
BOOL CRSAKey::GetRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    return CopyPair("GetRSAKey", m_bInitSucc, &m_KeyMutex, m_byPubKey, m_dwPubKeyLen, m_byPriKey, m_dwPriKeyLen,
                    pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

BOOL CRSAKey::GetRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen)
{
    return CopyPair("GetRSAKey2048", m_bInitSucc, &m_KeyMutex, m_byPubKey2048, m_dwPubKeyLen2048, m_byPriKey2048,
                    m_dwPriKeyLen2048, pPubKey, pPubKeyLen, pPriKey, pPriKeyLen);
}

// Bytes, lengths and parsed key change under one lock, so TakeParsedKey compares against the bytes
// its parsed key came from. A null from ParseRSAKey is installed too, which retires the old parsed
// key.
void CRSAKey::PutPair(BOOL b2048, const u8* pPub, u32 dwPub, const u8* pPri, u32 dwPri)
{
    // Parsed before the lock: decrypts of the old pair go on meanwhile.
    HeldRSAKey* pKey = ParseRSAKey(pPri, dwPri);
    zem::zem_guard lock(&m_KeyMutex);
    memcpy(b2048 ? m_byPubKey2048 : m_byPubKey, pPub, dwPub);
    (b2048 ? m_dwPubKeyLen2048 : m_dwPubKeyLen) = dwPub;
    memcpy(b2048 ? m_byPriKey2048 : m_byPriKey, pPri, dwPri);
    (b2048 ? m_dwPriKeyLen2048 : m_dwPriKeyLen) = dwPri;
    ReplaceRSAKey(b2048 ? &m_pRsa2048 : &m_pRsa, pKey);
}

// Returns the held key with a reference added, which the caller gives back through DropRSAKey, or
// nullptr when the bytes are not those of the pair in place.
HeldRSAKey* CRSAKey::TakeParsedKey(BOOL b2048, const u8* pPriKey, u32 dwPriKeyLen)
{
    if (!m_bInitSucc)
        return nullptr;
    zem::zem_guard lock(&m_KeyMutex);
    HeldRSAKey* pKey = b2048 ? m_pRsa2048 : m_pRsa;
    const u8* pHeld = b2048 ? m_byPriKey2048 : m_byPriKey;
    const u32 dwHeld = b2048 ? m_dwPriKeyLen2048 : m_dwPriKeyLen;
    // The lengths must agree before memcmp runs, so it does not read past the caller's bytes.
    if (pKey == nullptr || dwPriKeyLen != dwHeld || memcmp(pPriKey, pHeld, dwHeld) != 0)
        return nullptr;
    // Added under the lock while the holder's own reference still counts, so the count cannot have
    // reached zero; relaxed ordering is enough for that.
    pKey->dwRefs.fetch_add(1, std::memory_order_relaxed);
    return pKey;
}

namespace {

// Reads one DER head at *pdwAt: the tag must be byTag; the content's length
// is returned (the content lies inside the bytes), *pdwAt moves past the head.
BOOL ReadDerHead(const u8* p, u32 dwLen, u32* pdwAt, u8 byTag, u32* pdwContent)
{
    // Works on a copy of the offset, so both outputs keep their values on a FALSE return.
    u32 at = *pdwAt;
    if (at + 2 > dwLen || p[at] != byTag)
        return FALSE;
    u32 dwContent = p[at + 1];
    at += 2;
    // The top bit marks the long form, where the low seven bits count the length bytes that
    // follow. 30 82 02 5C has two of them and gives 0x025C = 604; 02 81 81 has one and gives 129;
    // 02 03 is the short form and gives 3.
    if (dwContent & 0x80)
    {
        const u32 dwBytes = dwContent & 0x7F;
        // A count of 0 is the indefinite form, which DER does not allow. Three bytes reach
        // 0xFFFFFF at most, so the shifts below stay inside a u32.
        if (dwBytes == 0 || dwBytes > 3 || at + dwBytes > dwLen)
            return FALSE;
        dwContent = 0;
        for (u32 i = 0; i < dwBytes; ++i)
            dwContent = (dwContent << 8) | p[at++];
    }
    // at is not above dwLen here, so the subtraction cannot wrap.
    if (dwContent > dwLen - at)
        return FALSE;
    *pdwAt = at;
    *pdwContent = dwContent;
    return TRUE;
}

// Bytes of the modulus of a DER RSA private key (its second integer, leading
// zeros left out); 0 when the bytes do not read as one.
u32 RSAModulusBytes(const u8* p, u32 dwLen)
{
    u32 at = 0, dwContent = 0;
    // The sequence head is entered, not skipped: its content begins with the version integer,
    // which the second read picks up.
    if (!ReadDerHead(p, dwLen, &at, 0x30, &dwContent) || !ReadDerHead(p, dwLen, &at, 0x02, &dwContent))
        return 0;
    at += dwContent;   // the version
    if (!ReadDerHead(p, dwLen, &at, 0x02, &dwContent))
        return 0;
    // DER integers are signed, so a modulus with its top bit set has a zero byte in front. A
    // 1024-bit one has 129 content bytes and counts as 128, a 2048-bit one 257 and 256.
    while (dwContent > 0 && p[at] == 0)
    {
        ++at;
        --dwContent;
    }
    return dwContent;
}

} // namespace

// A key the holder made is decrypted with its parsed form; any other key (a
// pair replaced since it was handed out, a caller's own) is parsed for the call.
// A ciphertext is as long as the modulus (PKCS #1: any other length is a
// decryption error, found before the private operation).
BOOL CRSAKey::Decrypt(const char* pName, BOOL b2048, const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf,
                      u32 dwInputBufLen, u8* pOutputBuf, u32* pOutputBufLen)
{
    if (pPriKey == nullptr || pInputBuf == nullptr || pOutputBuf == nullptr || pOutputBufLen == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CRSAKey::%s, Invalid Param, pPriKey[0x%lX], pInputBuf[0x%lX], pOutputBuf[0x%lX], "
                  "pOutputBufLen[0x%lX]",
                  pName, LogPtr(pPriKey), LogPtr(pInputBuf), LogPtr(pOutputBuf), LogPtr(pOutputBufLen));
        return FALSE;
    }
    if (dwPriKeyLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::%s, Invalid Param, dwPriKeyLen[0]", pName);
        return FALSE;
    }
    const u32 dwModulus = RSAModulusBytes(pPriKey, dwPriKeyLen);
    // 0 means that no modulus could be read; the length test is then left out and the decrypt
    // itself has to report the key.
    if (dwModulus != 0 && dwInputBufLen != dwModulus)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::%s, Invalid dwInputBufLen[%d], modulus bytes[%d]", pName, dwInputBufLen,
                  dwModulus);
        return FALSE;
    }
    int iRet = 0;
    // The reference keeps the key alive when a refresh replaces the pair meanwhile; the mutex is
    // not held during the private operation.
    if (HeldRSAKey* pKey = TakeParsedKey(b2048, pPriKey, dwPriKeyLen))
    {
        // PKCS #1 v1.5 padding, as the parsing path's decrypt.
        const int iLen = GetGlobalOpenSSLAPI()->SSLTrans_RSA_private_decrypt((int)dwInputBufLen, pInputBuf,
                                                                            pOutputBuf, pKey->pRsa, 1);
        // Given back before the result is looked at, so both outcomes release it.
        DropRSAKey(pKey);
        if (iLen == -1)
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_DecryptByPrivateKey, SSLTrans_RSA_private_decrypt Failed",
                      LogPtr(this));
        else
            m_dwParsedKeyUses.fetch_add(1, std::memory_order_acq_rel);
        // RSA_private_decrypt returns the plaintext length, which may be 0, so -1 alone is a
        // failure. It is mapped to the 1 that the parsing path gives for success.
        iRet = iLen == -1 ? 0 : 1;
    }
    else
    {
        CQobCryptInterface* p = Interim_CreateQOBEncrypt();
        if (p == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "CRSAKey::%s, Interim_CreateQOBEncrypt Failed", pName);
            return FALSE;
        }
        p->SetPrivateKey(pPriKey, (i32)dwPriKeyLen);
        iRet = p->DecryptByPrivateKey((i32)dwInputBufLen, pInputBuf, pOutputBuf);
        Interim_DestroyQOBEncrypt(p);
    }
    if (iRet != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "CRSAKey::%s, DecryptByPrivateKey Failed, dwInputBufLen[%d]", pName, dwInputBufLen);
        return FALSE;
    }
    return TRUE;
}

// FALSE picks the smaller held pair for the comparison; a key of another size still goes through
// the parsing path.
BOOL CRSAKey::DecryptData(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen, u8* pOutputBuf,
                          u32* pOutputBufLen)
{
    return Decrypt("DecryptData", FALSE, pPriKey, dwPriKeyLen, pInputBuf, dwInputBufLen, pOutputBuf, pOutputBufLen);
}

BOOL CRSAKey::DecryptData2048(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                              u8* pOutputBuf, u32* pOutputBufLen)
{
    return Decrypt("DecryptData2048", TRUE, pPriKey, dwPriKeyLen, pInputBuf, dwInputBufLen, pOutputBuf, pOutputBufLen);
}

// EC holder

CECDHKey::CECDHKey()
{
    memset(m_byP256Pub, 0, sizeof(m_byP256Pub));
    memset(m_byP256PubDer, 0, sizeof(m_byP256PubDer));
    memset(m_byP256Pri, 0, sizeof(m_byP256Pri));
    m_dwP256PubLen = m_dwP256PubDerLen = m_dwP256PriLen = 0;
    memset(m_byP384Pub, 0, sizeof(m_byP384Pub));
    memset(m_byP384Pri, 0, sizeof(m_byP384Pri));
    m_dwP384PubLen = m_dwP384PriLen = 0;
    memset(m_bySM2Pub, 0, sizeof(m_bySM2Pub));
    memset(m_bySM2PubOther, 0, sizeof(m_bySM2PubOther));
    memset(m_bySM2Pri, 0, sizeof(m_bySM2Pri));
    m_dwSM2PubLen = m_dwSM2PubOtherLen = m_dwSM2PriLen = 0;
    memset(&m_KeyMutex, 0, sizeof(m_KeyMutex));
    m_hThread = 0;
    m_bStop = FALSE;
    m_bInitSucc = FALSE;
    m_dwRefreshRounds = KEY_HOLDER_REFRESH_ROUNDS;
    m_dwRefreshCount = 0;
}

CECDHKey::~CECDHKey()
{
    // Joined before the clearing below, since CreateECDHKey writes the same buffers.
    Stop();
    memset(m_byP256Pri, 0, sizeof(m_byP256Pri));
    memset(m_byP384Pri, 0, sizeof(m_byP384Pri));
    memset(m_bySM2Pri, 0, sizeof(m_bySM2Pri));
}

BOOL CECDHKey::Start()
{
    HolderThread h = {"CECDHKey", "CreateECDHKey", &m_KeyMutex, &m_hThread, &m_bStop, &m_bInitSucc};
    return StartHolder(h, [](void* p) { return ((CECDHKey*)p)->CreateECDHKey(); }, UpdateKey, this);
}

BOOL CECDHKey::Stop()
{
    HolderThread h = {"CECDHKey", "CreateECDHKey", &m_KeyMutex, &m_hThread, &m_bStop, &m_bInitSucc};
    return StopHolder(h);
}

// Generates straight into the members, so the lock is held for the three curves and GetECDHKey
// waits meanwhile, unlike the RSA hand-outs. A failure ends the sequence: curves before it have
// their new pair, those after it keep the old one.
BOOL CECDHKey::CreateECDHKey()
{
    zem::zem_guard lock(&m_KeyMutex);
    CSSLTransInterface* pTrans = Interim_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CECDHKey::CreateECDHKey, Interim_CreateSSLTransEx Failed");
        return FALSE;
    }
    BOOL bRet = FALSE;
    // Runs once; break leads to the common clean-up.
    do
    {
        // P-256 is also asked for a DER public key; the other two curves pass null for it.
        if (pTrans->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_256_R1, m_byP256Pub, &m_dwP256PubLen, m_byP256Pri,
                                                   &m_dwP256PriLen, m_byP256PubDer, &m_dwP256PubDerLen) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "CECDHKey::CreateECDHKey, GenerateECDHPubPriKey TYPE_SECP_256_R1 Failed");
            break;
        }
        if (pTrans->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_384_R1, m_byP384Pub, &m_dwP384PubLen, m_byP384Pri,
                                                   &m_dwP384PriLen, nullptr, nullptr) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "CECDHKey::CreateECDHKey, GenerateECDHPubPriKey TYPE_SECP_384_R1 Failed");
            break;
        }
        if (pTrans->SSLTrans_GenerateECDHPubPriKey(TYPE_SECP_SM2, m_bySM2Pub, &m_dwSM2PubLen, m_bySM2Pri,
                                                   &m_dwSM2PriLen, nullptr, nullptr) != 1)
        {
            Log_Write(LOG_LEVEL_ERR, "CECDHKey::CreateECDHKey, GenerateECDHPubPriKey TYPE_SECP_SM2 Failed");
            break;
        }
        bRet = TRUE;
    } while (0);
    Interim_DestroySSLTrans(pTrans);
    if (bRet)
        m_dwRefreshCount.fetch_add(1, std::memory_order_acq_rel);
    return bRet;
}

u32 CECDHKey::UpdateKey(void* pSelf)
{
    CECDHKey* p = (CECDHKey*)pSelf;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CECDHKey::UpdateKey, pSelf == NULL");
        return 0;
    }
    u32 dwCount = p->m_dwRefreshRounds;
    while (!p->m_bStop.load(std::memory_order_acquire))
    {
        ZEM_Sleep(KEY_HOLDER_ROUND_MS);
        if (--dwCount == 0)
        {
            dwCount = p->m_dwRefreshRounds;
            // Looked at again after the sleep, so a Stop made during it does not wait for one more
            // generation.
            if (p->m_bStop.load(std::memory_order_acquire))
                break;
            if (!p->CreateECDHKey())
                Log_Write(LOG_LEVEL_ERR, "CECDHKey::UpdateKey, CreateECDHKey Failed");
        }
    }
    return 0;
}

// iType picks the curve and dwKeyType the form of the public key; the lengths copied go back in
// pECDHKey. A FALSE return leaves the caller's buffers untouched.
BOOL CECDHKey::GetECDHKey(i32 iType, ECDH_KEY_PARAM* pECDHKey)
{
    if (!m_bInitSucc)
    {
        Log_Write(LOG_LEVEL_ERR, "CECDHKey::GetECDHKey, m_bInitSucc is False");
        return FALSE;
    }
    if (pECDHKey == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CECDHKey::GetECDHKey, NULL == pECDHKey");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pECDHKey->pPriKeyBuf == nullptr || pECDHKey->pPubKeyBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CECDHKey::GetECDHKey, Invalid pPriKeyBuf[0x%lX], pPubKeyBuf[0x%lX]",
                  LogPtr(pECDHKey->pPriKeyBuf), LogPtr(pECDHKey->pPubKeyBuf));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const u8* pPri = nullptr;
    u32 dwPri = 0;
    const u8* pPub = nullptr;
    u32 dwPub = 0;
    // Held from the choice of the pair to the copy, so private key, public key and lengths come
    // from the same generation.
    zem::zem_guard lock(&m_KeyMutex);
    switch (iType)
    {
    case TYPE_SECP_256_R1:
        pPri = m_byP256Pri;
        dwPri = m_dwP256PriLen;
        // On this curve a dwKeyType other than the DER one gives the plain form, without an error.
        if (pECDHKey->dwKeyType == ECDH_KEY_FORM_P256_DER)
        {
            pPub = m_byP256PubDer;
            dwPub = m_dwP256PubDerLen;
        }
        else
        {
            pPub = m_byP256Pub;
            dwPub = m_dwP256PubLen;
        }
        // The public buffer must fit the larger of m_dwP256PubLen and the chosen form's length.
        if (pECDHKey->dwPriKeyBufSize < dwPri || pECDHKey->dwPubKeyBufSize < m_dwP256PubLen ||
            pECDHKey->dwPubKeyBufSize < dwPub)
        {
            Log_Write(LOG_LEVEL_ERR, "GetECDHKey, Buf no enough");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        break;
    case TYPE_SECP_384_R1:
        pPri = m_byP384Pri;
        dwPri = m_dwP384PriLen;
        pPub = m_byP384Pub;
        dwPub = m_dwP384PubLen;
        if (pECDHKey->dwPriKeyBufSize < dwPri || pECDHKey->dwPubKeyBufSize < dwPub)
        {
            Log_Write(LOG_LEVEL_ERR, "GetECDHKey, Buf no enough");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        break;
    case TYPE_SECP_SM2:
        pPri = m_bySM2Pri;
        dwPri = m_dwSM2PriLen;
        if (pECDHKey->dwPriKeyBufSize < dwPri || pECDHKey->dwPubKeyBufSize < m_dwSM2PubLen)
        {
            Log_Write(LOG_LEVEL_ERR, "GetECDHKey, Buf no enough");
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (pECDHKey->dwKeyType == ECDH_KEY_FORM_SM2_OTHER)
        {
            pPub = m_bySM2PubOther;
            dwPub = m_dwSM2PubOtherLen;
        }
        else if (pECDHKey->dwKeyType == ECDH_KEY_FORM_SM2_POINT)
        {
            pPub = m_bySM2Pub;
            dwPub = m_dwSM2PubLen;
        }
        else
        {
            // Unlike P-256, SM2 accepts just the two named forms.
            Log_Write(LOG_LEVEL_ERR, "GetECDHKey, Wrong SM2 KeyType[%d]", pECDHKey->dwKeyType);
            return FALSE;
        }
        break;
    default:
        return FALSE;
    }
    memcpy(pECDHKey->pPubKeyBuf, pPub, dwPub);
    pECDHKey->dwPubKeyLen = dwPub;
    memcpy(pECDHKey->pPriKeyBuf, pPri, dwPri);
    pECDHKey->dwPriKeyLen = dwPri;
    return TRUE;
}

} // namespace Ostrix
