// Key holders: ready RSA and EC key pairs, refreshed on a thread of their own.
#pragma once

#include <atomic>

#include "crypto_params.h"
#include "zem_mutex.h"
#include "zem_types.h"

// Refresh period: rounds of 10 ms (about one minute).
#define KEY_HOLDER_ROUND_MS       10
#define KEY_HOLDER_REFRESH_ROUNDS 6000
#define KEY_HOLDER_STACK_SIZE     0x40000

namespace Ostrix {

struct HeldRSAKey;

class CRSAKey
{
public:
    CRSAKey();
    virtual ~CRSAKey();

    BOOL Start();
    BOOL Stop();
    BOOL GetRSAKey(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
    BOOL GetRSAKey2048(u8* pPubKey, u32* pPubKeyLen, u8* pPriKey, u32* pPriKeyLen);
    BOOL DecryptData(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen, u8* pOutputBuf,
                     u32* pOutputBufLen);
    BOOL DecryptData2048(const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf, u32 dwInputBufLen,
                         u8* pOutputBuf, u32* pOutputBufLen);
    BOOL CreateRSAKey();
    static u32 UpdateKey(void* pSelf);

    // Rounds of 10 ms between refreshes (tests shorten it before Start).
    void SetRefreshRounds(u32 dwRounds) { m_dwRefreshRounds = dwRounds ? dwRounds : 1; }
    // Modulus of the first pair (default 1024; 512 to 1024, others are
    // refused): the next CreateRSAKey makes a pair of that size. Fuzzing uses
    // a small one, whose private operation is cheaper.
    BOOL SetKeyBits(u32 dwBits);
    u32 GetKeyBits() const { return m_dwKeyBits.load(std::memory_order_acquire); }
    // Completed refreshes since Start (tests).
    u32 GetRefreshCount() const { return m_dwRefreshCount.load(std::memory_order_acquire); }
    BOOL IsStarted() const { return m_bInitSucc; }
    // Decrypts that used the held parsed key of the current pair (tests).
    u32 GetParsedKeyUses() const { return m_dwParsedKeyUses.load(std::memory_order_acquire); }

private:
    // Puts a new pair (sizes checked by the caller) and its parsed private
    // key in place of the first pair's or, with b2048, the 2048-bit pair's.
    void PutPair(BOOL b2048, const u8* pPub, u32 dwPub, const u8* pPri, u32 dwPri);
    // The parsed key of pPriKey when those are the current pair's private
    // bytes (a reference the caller drops), else nullptr.
    HeldRSAKey* TakeParsedKey(BOOL b2048, const u8* pPriKey, u32 dwPriKeyLen);
    BOOL Decrypt(const char* pName, BOOL b2048, const u8* pPriKey, u32 dwPriKeyLen, const u8* pInputBuf,
                 u32 dwInputBufLen, u8* pOutputBuf, u32* pOutputBufLen);

    std::atomic<u32> m_dwKeyBits;
    u8          m_byPubKey[256];
    u8          m_byPriKey[1024];
    u32         m_dwPubKeyLen;
    u32         m_dwPriKeyLen;
    ZEM_MUTEX_T m_KeyMutex;
    ZEM_HANDLE  m_hThread;
    std::atomic<BOOL> m_bStop;
    BOOL        m_bInitSucc;
    u8          m_byPubKey2048[512];
    u8          m_byPriKey2048[2048];
    u32         m_dwPubKeyLen2048;
    u32         m_dwPriKeyLen2048;
    u32         m_dwRefreshRounds;
    std::atomic<u32> m_dwRefreshCount;
    // Each pair's private key parsed once when the pair is made, shared by
    // concurrent decrypts (each holds a reference while it runs).
    HeldRSAKey* m_pRsa;
    HeldRSAKey* m_pRsa2048;
    std::atomic<u32> m_dwParsedKeyUses;
};

class CECDHKey
{
public:
    CECDHKey();
    virtual ~CECDHKey();

    BOOL Start();
    BOOL Stop();
    BOOL GetECDHKey(i32 iType, ECDH_KEY_PARAM* pECDHKey);
    BOOL CreateECDHKey();
    static u32 UpdateKey(void* pSelf);

    void SetRefreshRounds(u32 dwRounds) { m_dwRefreshRounds = dwRounds ? dwRounds : 1; }
    u32 GetRefreshCount() const { return m_dwRefreshCount.load(std::memory_order_acquire); }
    BOOL IsStarted() const { return m_bInitSucc; }

private:
    u8  m_byP256Pub[512];
    u8  m_byP256PubDer[512];
    u8  m_byP256Pri[512];
    u32 m_dwP256PubLen;
    u32 m_dwP256PubDerLen;
    u32 m_dwP256PriLen;
    u8  m_byP384Pub[512];
    u8  m_byP384Pri[512];
    u32 m_dwP384PubLen;
    u32 m_dwP384PriLen;
    u8  m_bySM2Pub[512];
    u8  m_bySM2PubOther[512];
    u8  m_bySM2Pri[512];
    u32 m_dwSM2PubLen;
    u32 m_dwSM2PubOtherLen;
    u32 m_dwSM2PriLen;
    ZEM_MUTEX_T m_KeyMutex;
    ZEM_HANDLE  m_hThread;
    std::atomic<BOOL> m_bStop;
    BOOL        m_bInitSucc;
    u32         m_dwRefreshRounds;
    std::atomic<u32> m_dwRefreshCount;
};

} // namespace Ostrix
