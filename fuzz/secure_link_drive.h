// Drives one secure-link server session per input: the input cut into
// datagrams by 2-byte lengths, each handed over as the endpoint does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "fuzz_core.h"
#include "securelink/secure_link_mgr.h"
#include "securelink/secure_link_types.h"
#include "securelink/secure_server_session.h"
#include "security/crypto_key_holder.h"

namespace LanyxFuzz {

inline volatile u32 g_dwSecureSink;

// Every delivered byte must be readable: the first one that is not is read,
// so that the sanitizer reports it.
inline void SecureOnData(i32, SECURE_RECV_DATA* p, void*)
{
    if (p->dwDataLen > SECURE_RECV_BUF_LEN)
        abort();
    if (p->dwDataLen == 0)
        return;
    if (const void* pBad = __asan_region_is_poisoned(p->pData, p->dwDataLen))
        g_dwSecureSink = *(const volatile u8*)pBad;
}

// The RSA key holder (and with it the crypto library) starts before the
// core's stop is registered: at exit the core stops first, so the holder's
// refresh thread ends, and the crypto library frees that thread's state,
// before the library's own clean-up runs.
inline Ostrix::CRSAKey* StartSecureCore()
{
    Ostrix::CRSAKey* pRSA = GetCoreGlobalCtrl()->Init() ? GetCoreGlobalCtrl()->GetRSAEncrypt() : nullptr;
    if (pRSA == nullptr)
        abort();
    atexit([] { GetCoreGlobalCtrl()->Fini(); });
    return pRSA;
}

// Input: a mode byte (bit 0: the session is keyed when made), then datagrams.
// With bSkipHello, datagrams that carry the hello magic are left out.
inline int DriveSecureSession(const uint8_t* pData, size_t uSize, bool bSkipHello)
{
    using namespace Ostrix;
    if (uSize < 1 || uSize > 3 * SECURE_RECV_BUF_LEN)
        return -1;
    CSecureServerLinkMgr* pMgr = GetCoreGlobalCtrl()->GetSecureLinkMgr();
    SECURE_SERVER_LINK_PARAM stParam;
    memset(&stParam, 0, sizeof(stParam));
    strcpy(stParam.szIP, "127.0.0.1");
    stParam.wPort = 9;
    stParam.bWithoutQWUDP = 1;
    stParam.fnDataCB = SecureOnData;
    stParam.iListenHandle = -1;
    stParam.iQWUDPHandle = -1;   // answers go nowhere
    const i32 h = pMgr->Create(&stParam);
    if (h < 0)
        abort();
    const u8 byMode = pData[0];
    if ((byMode & 1) != 0 && pMgr->ReadLockMember(h))
    {
        CSecureServerLinkSession* p = dynamic_cast<CSecureServerLinkSession*>(pMgr->GetMember(h));
        static const u8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        if (p != nullptr)
            p->AcceptLinkKey(kKey, sizeof(kKey));
        pMgr->ReadUnlockMember(h);
    }
    // One record for the input's datagrams, as the endpoint fills it for a
    // source; the session writes back only its link block, reset per datagram.
    SERVER_LINK_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    strcpy(stMsg.szPeerIP, "127.0.0.1");
    stMsg.wPeerPort = 9;
    // Datagrams: a 2-byte length, then that many bytes (the rest when short).
    size_t uAt = 1;
    while (uAt < uSize)
    {
        size_t uLen = uSize - uAt;
        if (uLen >= 2)
        {
            const size_t uWant = ((size_t)pData[uAt] << 8) | pData[uAt + 1];
            uAt += 2;
            uLen = uWant < uSize - uAt ? uWant : uSize - uAt;
        }
        else
        {
            uAt += uLen;
            uLen = 0;
        }
        // An empty datagram never reaches a session: the endpoint drops it.
        if (uLen == 0)
            continue;
        if (bSkipHello && uLen >= SECURE_MAGIC_LEN && memcmp(pData + uAt, SECURE_HELLO_MAGIC, SECURE_MAGIC_LEN) == 0)
        {
            uAt += uLen;
            continue;
        }
        // A copy of exactly the datagram's size, as the endpoint hands it over.
        u8* pGram = (u8*)malloc(uLen);
        memcpy(pGram, pData + uAt, uLen);
        memset(&stMsg.struLinkInfo, 0, sizeof(stMsg.struLinkInfo));
        stMsg.struLinkInfo.bWithoutQWUDP = 1;
        stMsg.pData = (char*)pGram;
        stMsg.dwDataLen = (u32)uLen;
        const i32 iRet = pMgr->InputData(h, &stMsg, 0);
        free(pGram);
        uAt += uLen;
        if (iRet == ENUM_PROCDATA_DESTROY_SESSION)
            break;
    }
    pMgr->Destroy(h);
    return 0;
}

} // namespace LanyxFuzz
