// Server-side ALPN selection for accepted TLS sessions: the server's own list, per session.
#include "security/ssl_server_alpn.h"

#include <cstring>
#include <map>
#include <vector>

#include "log_write.h"
#include "zem_mutex.h"

namespace {

// Contexts are shared by the sessions of one certificate, so the context's callback finds each
// session's list by its SSL object.
zem::zem_cs_mutex& ListsMutex()
{
    static zem::zem_cs_mutex* s_pMutex = new zem::zem_cs_mutex;
    return *s_pMutex;
}

std::map<const SSL*, std::vector<u8>>& Lists()
{
    static std::map<const SSL*, std::vector<u8>> s_Lists;
    return s_Lists;
}

// OpenSSL's answers of an ALPN select callback.
const int kAlpnOk = 0;
const int kAlpnNoAck = 3;

BOOL WellFormed(const u8* pList, u32 dwLen)
{
    u32 dwPos = 0;
    while (dwPos < dwLen) {
        if (pList[dwPos] == 0 || pList[dwPos] > dwLen - dwPos - 1) return FALSE;
        dwPos += 1u + pList[dwPos];
    }
    return dwLen > 0;
}

int SelectCallback(SSL* pSSL, const unsigned char** ppOut, unsigned char* pOutLen, const unsigned char* pIn,
                   unsigned int dwInLen, void* /*pArg*/)
{
    zem::zem_guard lk(ListsMutex());
    auto it = Lists().find(pSSL);
    if (it == Lists().end()) return kAlpnNoAck;
    i32 iAt = SSLServerAlpnPick(it->second.data(), (u32)it->second.size(), pIn, dwInLen);
    if (iAt < 0) return kAlpnNoAck;
    // The answer points into the client's offer, which lives through the handshake.
    *ppOut = pIn + iAt + 1;
    *pOutLen = pIn[iAt];
    return kAlpnOk;
}

}  // namespace

i32 SSLServerAlpnPick(const u8* pServer, u32 dwServerLen, const u8* pClient, u32 dwClientLen)
{
    if (pServer == nullptr || pClient == nullptr || !WellFormed(pServer, dwServerLen)) return -1;
    for (u32 s = 0; s < dwServerLen; s += 1u + pServer[s]) {
        for (u32 c = 0; c < dwClientLen;) {
            u32 dwLen = pClient[c];
            if (dwLen == 0 || dwLen > dwClientLen - c - 1) return -1;  // malformed offer
            if (dwLen == pServer[s] && memcmp(pClient + c + 1, pServer + s + 1, dwLen) == 0) return (i32)c;
            c += 1 + dwLen;
        }
    }
    return -1;
}

BOOL Interim_SSLServerOfferAlpn(Ostrix::CSSLTransInterface* pTrans, const u8* pList, u32 dwLen)
{
    if (pTrans == nullptr || pTrans->GetSSL() == nullptr || pList == nullptr || dwLen > SSL_SERVER_ALPN_MAX ||
        !WellFormed(pList, dwLen)) {
        Log_Write(LOG_LEVEL_ERR, "Interim_SSLServerOfferAlpn, Invalid Param, pTrans[0x%lX], dwLen[%d]", LogPtr(pTrans), dwLen);
        return FALSE;
    }
    zem::zem_guard lk(ListsMutex());
    Lists()[pTrans->GetSSL()].assign(pList, pList + dwLen);
    // The same callback on every context; setting it again changes nothing.
    pTrans->SSLTrans_CTX_set_alpn_select_cb(&SelectCallback, nullptr);
    return TRUE;
}

void Interim_SSLServerForgetAlpn(Ostrix::CSSLTransInterface* pTrans)
{
    if (pTrans == nullptr || pTrans->GetSSL() == nullptr) return;
    zem::zem_guard lk(ListsMutex());
    Lists().erase(pTrans->GetSSL());
}
