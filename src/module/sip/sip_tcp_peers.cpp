// Peers of the TCP connections accepted on one listening address, from the
// system's connection table: rows "sl local rem st ...", addresses in hex
// words of host order, ports in hex.
#include "sip/sip_tcp_peers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zem_addr.h"
#include "zem_file.h"

namespace {

#define SIP_TCP_STATE_LISTEN 0x0A

// Address bytes of an "ADDR:PORT" field (8 or 32 hex digits of 32-bit words
// in host order); FALSE for another form.
BOOL ParseEnd(const char* p, size_t n, u8* pAddr, size_t* puLen, u16* pwPort)
{
    const char* pColon = static_cast<const char*>(memchr(p, ':', n));
    if (pColon == nullptr)
        return FALSE;
    size_t uHex = (size_t)(pColon - p);
    if (uHex != 8 && uHex != 32)
        return FALSE;
    for (size_t w = 0; w < uHex / 8; ++w)
    {
        char szWord[9];
        memcpy(szWord, p + w * 8, 8);
        szWord[8] = '\0';
        u32 dwWord = (u32)strtoul(szWord, nullptr, 16);
        memcpy(pAddr + w * 4, &dwWord, 4);
    }
    *puLen = uHex / 2;
    *pwPort = (u16)strtoul(std::string(pColon + 1, p + n).c_str(), nullptr, 16);
    return TRUE;
}

// Next blank-separated field of a row.
BOOL NextField(const char*& p, const char* pEnd, const char** ppField, size_t* pn)
{
    while (p < pEnd && (*p == ' ' || *p == '\t'))
        ++p;
    const char* pStart = p;
    while (p < pEnd && *p != ' ' && *p != '\t')
        ++p;
    *ppField = pStart;
    *pn = (size_t)(p - pStart);
    return *pn > 0;
}

} // namespace

void SipParseTcpTable(const char* pTable, const char* pLocalIp, u16 wLocalPort, std::vector<SIP_TCP_PEER>& vOut)
{
    vOut.clear();
    u8 byLocal[16];
    if (pLocalIp == nullptr || ZEM_InetPton(pLocalIp, byLocal) != 0)
        return;
    size_t uLocalLen = strchr(pLocalIp, ':') != nullptr ? 16 : 4;
    // A listener on the any-address accepts on every local address.
    static const u8 s_byZero[16] = {0};
    const BOOL bAnyLocal = memcmp(byLocal, s_byZero, uLocalLen) == 0;
    for (const char* pRow = pTable; pRow != nullptr && *pRow != '\0';)
    {
        const char* pEnd = strchr(pRow, '\n');
        if (pEnd == nullptr)
            pEnd = pRow + strlen(pRow);
        const char* p = pRow;
        pRow = *pEnd == '\n' ? pEnd + 1 : pEnd;
        const char *pSl, *pLocal, *pRemote, *pState;
        size_t nSl, nLocal, nRemote, nState;
        if (!NextField(p, pEnd, &pSl, &nSl) || !NextField(p, pEnd, &pLocal, &nLocal) ||
            !NextField(p, pEnd, &pRemote, &nRemote) || !NextField(p, pEnd, &pState, &nState))
            continue;
        u8 byAddr[16], byPeer[16];
        size_t uLen = 0, uPeerLen = 0;
        u16 wPort = 0, wPeerPort = 0;
        if (!ParseEnd(pLocal, nLocal, byAddr, &uLen, &wPort) || !ParseEnd(pRemote, nRemote, byPeer, &uPeerLen, &wPeerPort))
            continue;
        if (uLen != uLocalLen || wPort != wLocalPort || (!bAnyLocal && memcmp(byAddr, byLocal, uLen) != 0) ||
            strtoul(std::string(pState, nState).c_str(), nullptr, 16) == SIP_TCP_STATE_LISTEN)
            continue;
        SIP_TCP_PEER peer;
        memset(&peer, 0, sizeof(peer));
        if (ZEM_InetNtop(uLen == 4 ? ZEM_AF_INET : ZEM_AF_INET6, byPeer, peer.szHost, sizeof(peer.szHost)) == nullptr)
            continue;
        peer.wPort = wPeerPort;
        vOut.push_back(peer);
    }
}

BOOL SipListAcceptedPeers(const char* pLocalIp, u16 wLocalPort, std::vector<SIP_TCP_PEER>& vOut)
{
    const char* pPath = strchr(pLocalIp, ':') != nullptr ? "/proc/net/tcp6" : "/proc/net/tcp";
    ZEM_FILE hFile = ZEM_OpenFile(pPath, ZEM_FOPEN_READ, 0);
    if (hFile == ZEM_INVALID_FILE)
        return FALSE;
    std::string text;
    char buf[16384];
    u32 dwRead = 0;
    while (ZEM_ReadFile(hFile, buf, sizeof(buf), &dwRead) == 0 && dwRead > 0)
        text.append(buf, dwRead);
    ZEM_CloseFile(hFile);
    SipParseTcpTable(text.c_str(), pLocalIp, wLocalPort, vOut);
    return TRUE;
}
